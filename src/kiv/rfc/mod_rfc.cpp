// The rfc builtin table (see mod_rfc.h).  Texts returned are the layer's
// own buffers; the dispatcher copies them.
#include "kiv/rfc/mod_rfc.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "kiv/interp.h"
#include "kiv/ccall_wrap.h"
#include "kiv/rfc/crypt_java.h"
#include "kiv/rfc/esd.h"
#include "kiv/rfc/rfc.h"
#include "kiv/rfc/rfc_esd.h"

namespace {

// The limit leaves out the terminating NUL: a name of 131 characters fits the 132-byte arrays
// below, and one of 132 is refused before it reaches store_names.
constexpr size_t NAME_MAX_LEN = 131;  // characters of a callback module or function

struct callback_names {
  char module[NAME_MAX_LEN + 1] = "";
  char func[NAME_MAX_LEN + 1] = "";
  // Both parts are needed for a call, so the empty pair stored for an empty callback text reads as
  // "no callback".
  bool set() const { return module[0] && func[0]; }
};
// One accept callback and one idle callback for the whole process. The adapters read the names
// when an event arrives, so storing new names also redirects a callback already registered with
// the layer.
callback_names g_accept, g_idle;

// Splits "module:function" (empty: no callback).  False for a text with no
// colon, an empty part, or a part longer than the names hold.
bool rfc_split_callback_text(const char* text, std::string* module, std::string* func) {
  // Cleared first, so an empty text returns true with both parts empty, which connect_data and
  // set() take as no callback.
  module->clear();
  func->clear();
  if (!text || !*text) return true;
  const char* colon = strchr(text, ':');
  // Refuses "mf", ":f" and "m:". A true result therefore means that both parts are filled or both
  // are empty.
  if (!colon || colon == text || !colon[1]) return false;
  module->assign(text, size_t(colon - text));
  // The split is at the first colon: "a:b:c" gives module "a" and function "b:c".
  func->assign(colon + 1);
  return module->size() <= NAME_MAX_LEN && func->size() <= NAME_MAX_LEN;
}

// Callers have checked both lengths against NAME_MAX_LEN, so snprintf cuts nothing off here.
void store_names(callback_names* n, const std::string& module, const std::string& func) {
  snprintf(n->module, sizeof n->module, "%s", module.c_str());
  snprintf(n->func, sizeof n->func, "%s", func.c_str());
}

// Calls module:function with two texts and no result in a pool of its own.
int call_back(const char* module, const char* func, const char* a, const char* b) {
  mtxid pool = mtx_open();
  if (pool == MTXID_BAD) return 0;
  // The first BT_VOID is the result type; the texts follow as type and value pairs, and the last
  // BT_VOID ends the list.
  int ok = interp_call_by_name(pool, BT_VOID, module, func, BT_STRING, a, BT_STRING, b, BT_VOID);
  mtx_close(pool);
  return ok;
}

// The data pointer is ignored because the names live in g_accept. Without a callback the event
// counts as handled (1).
int rfc_listen_adapter(void*, const char* address, const char* event) {
  return g_accept.set() ? call_back(g_accept.module, g_accept.func, address, event) : 1;
}

// The callback data of an outgoing connection: module, NUL, function.
char* rfc_callback_data(const std::string& module, const std::string& func) {
  // The 2 extra bytes are the two terminators: "ab" and "cde" take 7 bytes, with "cde" starting at
  // offset 3, where rfc_connect_adapter finds it by strlen.
  char* block = static_cast<char*>(malloc(module.size() + func.size() + 2));
  if (!block) return nullptr;
  memcpy(block, module.c_str(), module.size() + 1);
  memcpy(block + module.size() + 1, func.c_str(), func.size() + 1);
  return block;
}

int rfc_connect_adapter(void* data, const char* address, const char* event) {
  if (!data) return 1;
  const char* module = static_cast<const char*>(data);
  const char* func = module + strlen(module) + 1;
  int ok = call_back(module, func, address, event);
  // Module and func point into the block, so it can be released only after the call. Once a "lost"
  // event has been handled with success, the pointer must not be passed here again.
  if (ok && strcmp(event, "lost") == 0) free(data);
  return ok;
}

// Limit and idle arrive as texts in whole minutes, made by check_timestamp, and are handed on
// unchanged.
int rfc_timestamp_adapter(void*, const char* limit, const char* idle) {
  return g_idle.set() ? call_back(g_idle.module, g_idle.func, limit, idle) : 1;
}

// The callback data for a callback text: true with *data (null for an
// empty text), false when the text is malformed or memory runs out.
bool connect_data(const char* text, char** data) {
  std::string module, func;
  *data = nullptr;
  if (!rfc_split_callback_text(text, &module, &func)) return false;
  // An empty module implies an empty function here, since the split refuses half-filled texts. The
  // answer is then true with null data, which rfc_connect_adapter accepts as "nothing to call".
  if (module.empty()) return true;
  *data = rfc_callback_data(module, func);
  return *data != nullptr;
}

// --- The builtins --------------------------------------------------------------------

int32_t Krfc_event_loop(int32_t timeout) { return Rfc_event_loop(nullptr, 0, timeout); }

int32_t Krfc_call_by_name(const char* address, const char* module, const char* func, dval* v1,
                          dval* v2) {
  return interp_rfc_call_by_name(address, module, func, v1, v2);
}

const char* Krfc_call_by_name2(const char* address, const char* module, const char* func,
                               dval* args, int32_t timeout) {
  return interp_rfc_call_by_name2(address, module, func, args, timeout);
}

const char* Krfc_call_by_name2_with_priv(const char* address, const char* module,
                                         const char* func, dval* args, int32_t timeout,
                                         int32_t priv) {
  // Rfc_call_prefix writes the active privilege into the payload of a call, so the requested one
  // is made active just for this call and the earlier one put back before returning.
  int32_t saved = Rfc_get_active_privilege();
  Rfc_set_active_privilege(priv);
  const char* out = interp_rfc_call_by_name2(address, module, func, args, timeout);
  Rfc_set_active_privilege(saved);
  return out;
}

const char* Krfc_caller_addr() { return Rfc_caller_addr(); }
void Krfc_set_caller(const char* a) { Rfc_set_caller(a); }
const char* Krfc_master_addr() { return Rfc_master_addr(); }
void Krfc_set_master(const char* a) { Rfc_set_master(a); }
const char* Krfc_self_addr() { return Rfc_self_addr(); }
// The layer's result is dropped: a role longer than 99 characters leaves the old role and
// privilege in force and shows only as a message on the error stack.
void Krfc_set_perm_role(const char* role) { Rfc_set_perm_role(role); }
void Krfc_set_perm_user(const char* user) { Rfc_set_perm_user(user); }
const char* Krfc_host_name() { return Rfc_host_name(); }
const char* Krfc_host_addr() { return Rfc_host_addr(); }
const char* Krfc_host_unalias(const char* host) {
  const char* name = Rfc_host_unalias(host);
  // The layer answers null for an unknown host; interpreted code gets an empty text instead.
  return name ? name : "";
}

// The first argument is ignored and port 0 is passed on. A malformed text returns before
// store_names, so the earlier accept callback stays; an empty text removes the callback but still
// listens.
int32_t Krfc_listen(int32_t, const char* text) {
  std::string module, func;
  if (!rfc_split_callback_text(text, &module, &func)) return 0;
  store_names(&g_accept, module, func);
  return Rfc_listen(0, rfc_listen_adapter, nullptr);
}

int32_t Krfc_rfc_connect(const char* address, const char* text) {
  char* data = nullptr;
  if (!connect_data(text, &data)) return 0;
  // On success the data block belongs to the connection and is released by rfc_connect_adapter; on
  // failure it is still owned here. Freeing null, the case of an empty text, does nothing.
  if (Rfc_connect(address, rfc_connect_adapter, data)) return 1;
  free(data);
  return 0;
}

// A malformed callback text starts nothing and answers -1 (the daemon was
// not contacted), so it is not taken for a start.
int32_t Krfc_rfc_connect_esd_engine(const char* first, const char* daemon, const char* user,
                                    const char* password, const char* database, const char* log,
                                    const char* text) {
  char* data = nullptr;
  if (!connect_data(text, &data)) return -1;
  int r = Rfc_connect_esd_engine(first, daemon, user, password, database, log,
                                 rfc_connect_adapter, data);
  // Only result 0 leaves the block with the layer for the later connection events; with any other
  // result it is released here.
  if (r != 0) free(data);
  return r;
}

int32_t Krfc_rfc_terminate_esd(const char* daemon) { return Rfc_terminate_esd(daemon); }
int32_t Krfc_rfc_send_ESD_engine_failed_msg(int32_t sock, const char* text) {
  return Rfc_send_engine_failed(sock, text);
}
int32_t Krfc_rfc_init(int32_t port, int32_t nonblocking, int32_t size) {
  return Rfc_init(port, nonblocking, size);
}
int32_t Krfc_rfc_init1(const char* address, int32_t nonblocking, int32_t size) {
  return Rfc_init_addr(address, nonblocking, size);
}
int32_t Krfc_rfc_connected(const char* a) { return Rfc_connected(a); }
int32_t Krfc_rfc_free_conn(const char* a) { return Rfc_free_conn(a); }
void Krfc_rfc_free_all_conns() { Rfc_close_all(); }

void Krfc_set_timestamp(const char* module, const char* func, int32_t seconds) {
  // Null names count as empty. The time-out is then armed all the same, but rfc_timestamp_adapter
  // has nothing to call and answers 1.
  std::string m = module ? module : "", f = func ? func : "";
  // Names longer than the stored ones are refused: nothing is armed.
  if (m.size() > NAME_MAX_LEN || f.size() > NAME_MAX_LEN) return;
  store_names(&g_idle, m, f);
  Rfc_set_timestamp(rfc_timestamp_adapter, nullptr, seconds);
}
// Only the limit is zeroed; the stored names and the registered adapter stay. A later
// Krfc_set_timeout with a nonzero value therefore arms the same callback again.
void Krfc_unset_timestamp() { Rfc_unset_timestamp(); }
int32_t Krfc_set_timeout(int32_t seconds) {
  Rfc_set_timeout(seconds);
  // Answers the limit now in force, not the previous one.
  return Rfc_get_timeout();
}
int32_t Krfc_get_timeout() { return Rfc_get_timeout(); }
const char* Krfc_hostaddr_from_name(const char* host) { return Rfc_hostaddr_from_name(host); }
int32_t Krfc_get_addr_port(const char* a) { return Rfc_get_addr_port(a); }
int32_t Krfc_addrs_equal(const char* a, const char* b) { return Rfc_addrs_equal(a, b); }
int32_t Krfc_zeprc_write_password(const char* host, const char* password) {
  return crypt_zeprc_write(host, password);
}
int32_t Krfc_get_active_privilege() { return Rfc_get_active_privilege(); }
int32_t Krfc_set_Rfc_dump(int32_t flag) {
  // The previous flag is returned, so a caller can put it back later.
  int32_t old = Rfc_get_dump();
  Rfc_set_dump(flag);
  return old;
}

}  // namespace

// Each row ties a "rfc:" name to its function. A new builtin needs its row before CCALL_END, which
// ends the table, and the row count stated in the header changes with it.
const ccall_entry mod_rfc_table[] = {
    CCALL_ROW("rfc:Krfc_event_loop", Krfc_event_loop),
    CCALL_ROW("rfc:Krfc_call_by_name", Krfc_call_by_name),
    CCALL_ROW("rfc:Krfc_call_by_name2", Krfc_call_by_name2),
    CCALL_ROW("rfc:Krfc_call_by_name2_with_priv", Krfc_call_by_name2_with_priv),
    CCALL_ROW("rfc:Krfc_caller_addr", Krfc_caller_addr),
    CCALL_ROW("rfc:Krfc_set_caller", Krfc_set_caller),
    CCALL_ROW("rfc:Krfc_master_addr", Krfc_master_addr),
    CCALL_ROW("rfc:Krfc_set_master", Krfc_set_master),
    CCALL_ROW("rfc:Krfc_self_addr", Krfc_self_addr),
    CCALL_ROW("rfc:Krfc_set_perm_role", Krfc_set_perm_role),
    CCALL_ROW("rfc:Krfc_set_perm_user", Krfc_set_perm_user),
    CCALL_ROW("rfc:Krfc_host_name", Krfc_host_name),
    CCALL_ROW("rfc:Krfc_host_addr", Krfc_host_addr),
    CCALL_ROW("rfc:Krfc_host_unalias", Krfc_host_unalias),
    CCALL_ROW("rfc:Krfc_listen", Krfc_listen),
    CCALL_ROW("rfc:Krfc_rfc_connect", Krfc_rfc_connect),
    CCALL_ROW("rfc:Krfc_rfc_connect_esd_engine", Krfc_rfc_connect_esd_engine),
    CCALL_ROW("rfc:Krfc_rfc_terminate_esd", Krfc_rfc_terminate_esd),
    CCALL_ROW("rfc:Krfc_rfc_send_ESD_engine_failed_msg", Krfc_rfc_send_ESD_engine_failed_msg),
    CCALL_ROW("rfc:Krfc_rfc_init", Krfc_rfc_init),
    CCALL_ROW("rfc:Krfc_rfc_init1", Krfc_rfc_init1),
    CCALL_ROW("rfc:Krfc_rfc_connected", Krfc_rfc_connected),
    CCALL_ROW("rfc:Krfc_rfc_free_conn", Krfc_rfc_free_conn),
    CCALL_ROW("rfc:Krfc_rfc_free_all_conns", Krfc_rfc_free_all_conns),
    CCALL_ROW("rfc:Krfc_set_timestamp", Krfc_set_timestamp),
    CCALL_ROW("rfc:Krfc_unset_timestamp", Krfc_unset_timestamp),
    CCALL_ROW("rfc:Krfc_set_timeout", Krfc_set_timeout),
    CCALL_ROW("rfc:Krfc_get_timeout", Krfc_get_timeout),
    CCALL_ROW("rfc:Krfc_hostaddr_from_name", Krfc_hostaddr_from_name),
    CCALL_ROW("rfc:Krfc_get_addr_port", Krfc_get_addr_port),
    CCALL_ROW("rfc:Krfc_addrs_equal", Krfc_addrs_equal),
    CCALL_ROW("rfc:Krfc_zeprc_write_password", Krfc_zeprc_write_password),
    CCALL_ROW("rfc:Krfc_get_active_privilege", Krfc_get_active_privilege),
    CCALL_ROW("rfc:Krfc_set_Rfc_dump", Krfc_set_Rfc_dump),
    CCALL_END,
};
