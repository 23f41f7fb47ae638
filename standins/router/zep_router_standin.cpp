// zep_router_standin: the system's directory as a native program on the
// remote-call layer.  It serves the functions of the module "router" that
// native programs call: the process registry (register_new, locate_new,
// attributes_new, query_all_new, add_new_attrs_new, delete_attrs), named
// posts (post_message, get_message, del_message), get_help_url and
// verify_trusted_client_token, and router_stop, which ends it; and it writes its address into
// <home>/etc/_router.adr.
//
//   zep_router_standin [-home <dir>] [-seconds <n>] [-loopback] [-help-url <url>] [-deaf]
//
// The home defaults to ZEP_HOME (a host path); -seconds ends the router
// after that long (default: run until killed); -loopback listens on
// 127.0.0.1 only; -deaf makes router_stop print "router_stop ignored" and
// go on.  It prints "address <own address>" once it listens.
#include <poll.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "emi/emi.h"
#include "javahelper/jh_token.h"
#include "kiv/dary.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/dval.h"
#include "kiv/rfc/rfc.h"
#include "kiv/rfc/rfc_seam.h"

namespace {

// A vector and not a map, so the pairs keep the order the process gave them, and attributes_new
// and query_all_new return them in that order.
typedef std::vector<std::pair<std::string, std::string>> attrs;

std::string g_home;
std::string g_help_url;
std::map<std::string, attrs> g_procs;  // by address
std::map<std::string, std::string> g_posts;
bool g_stop = false;  // router_stop was called
bool g_deaf = false;  // -deaf: router_stop is only printed
const int64_t TOKEN_WINDOW_MS = 300000;
const char NEXT_ENTRY[] = "== next ==";

// --- Arguments and results ----------------------------------------------------------

struct request {
  // The arrays read from the arguments and the reply cells are built in this pool.
  mtxid pool;
  std::vector<dval> args;
};

// Gives false for a missing argument or one of another type, but true with an empty text for a
// string that is unset, so a caller can't tell unset from "".
bool arg_text(const request& r, size_t i, std::string& out) {
  if (i >= r.args.size()) return false;
  const dval* c = &r.args[i];
  if (dval_get_basetype(c) == BT_GENERIC && dval_get_gnrcbt(c) == BT_STRING) {
    // The request is const, so the generic mark is taken off a copy, which can then be read like a
    // plain string.
    dval plain = *c;
    dval_set_generic(&plain, 0);
    out = dval_is_set(&plain) ? dstr_getstr(&plain) : "";
    return true;
  }
  if (dval_get_basetype(c) != BT_STRING) return false;
  out = dval_is_set(c) ? dstr_getstr(c) : "";
  return true;
}

// Appends to out and does not clear it. An array that is unset gives no elements and still counts
// as read; only a missing argument or another type gives false.
bool arg_texts(const request& r, size_t i, std::vector<std::string>& out) {
  if (i >= r.args.size()) return false;
  dval ary = r.args[i];
  if (dval_get_basetype(&ary) == BT_GENERIC) dval_set_generic(&ary, 0);
  if (dval_get_basetype(&ary) != BT_ARRAY) return false;
  int32_t n = 0;
  char** list = dval_is_set(&ary) ? dutl_dval2strary(r.pool, &ary, &n) : nullptr;
  for (int32_t k = 0; list && k < n; k++) out.emplace_back(list[k]);
  return true;
}

// Reads a flat list of names and values in turn: {"process", "router", "host", "a"} becomes two
// pairs. The test k + 1 < size keeps an empty list from underflowing and leaves out a last name
// that has no value.
bool arg_attrs(const request& r, size_t i, attrs& out) {
  std::vector<std::string> flat;
  if (!arg_texts(r, i, flat)) return false;
  for (size_t k = 0; k + 1 < flat.size(); k += 2) out.emplace_back(flat[k], flat[k + 1]);
  return true;
}

// The reply: the cell in the wire form (generic when the caller asked so).
int reply_cell(mtxid pool, dval cell, int result_bt, char** reply, int32_t* reply_len) {
  if (result_bt == BT_GENERIC) dval_set_generic(&cell, 1);
  dstr* out = dutl_dval2wire(pool, nullptr, &cell);
  // On failure *reply and *reply_len stay as they were, and the 0 goes back through serve as the
  // result of the call.
  if (!out) return 0;
  *reply = dstr_text(out);
  *reply_len = dstr_length(out);
  return 1;
}

int reply_bool(mtxid pool, bool v, int bt, char** reply, int32_t* len) {
  dval c{};
  dval_set(&c, BT_BOOLEAN, INIT, MTXID_BAD, int32_t(v ? 1 : 0));
  return reply_cell(pool, c, bt, reply, len);
}

int reply_text(mtxid pool, const std::string& text, int bt, char** reply, int32_t* len) {
  dval c{};
  if (!dstr_make_value(pool, &c, text.data(), int32_t(text.size()))) return 0;
  return reply_cell(pool, c, bt, reply, len);
}

int reply_texts(mtxid pool, const std::vector<std::string>& texts, int bt, char** reply,
                int32_t* len) {
  // The pointers are borrowed from texts, which outlives the conversion. No count is passed to
  // dutl_strary2dval, so the closing null marks the end of the list.
  std::vector<const char*> list;
  for (const std::string& t : texts) list.push_back(t.c_str());
  list.push_back(nullptr);
  dval c{};
  if (!dutl_strary2dval(pool, list.data(), &c)) return 0;
  return reply_cell(pool, c, bt, reply, len);
}

// --- The registry -------------------------------------------------------------------

bool matches(const attrs& entry, const attrs& wanted) {
  // Name and value must both be equal, and the order does not matter. With nothing wanted the loop
  // does not run and the result is true, so locate_new and query_all_new with an empty list return
  // the whole registry.
  for (const auto& w : wanted) {
    bool found = false;
    for (const auto& e : entry) found = found || e == w;
    if (!found) return false;
  }
  return true;
}

// Changes the value in place when the name is there, so the attribute keeps its position; a new
// name goes to the end.
void set_attr(attrs& entry, const std::pair<std::string, std::string>& a) {
  for (auto& e : entry)
    if (e.first == a.first) {
      e.second = a.second;
      return;
    }
  entry.push_back(a);
}

// A process may register and change only its own entry: the address it
// gives must be the one its connection greeted with.
bool own_address(const std::string& addr) {
  return !addr.empty() && Rfc_addrs_equal(addr.c_str(), Rfc_caller_addr());
}

// The secret is asked for on each check and not kept in a global. When it can't be read, the
// reason goes to stderr and the caller just gets false.
bool verify_token(const std::string& user, const std::string& token) {
  std::string secret, why, who;
  if (!jh_token_read_secret(jh_token_secret_path(g_home), secret, why)) {
    fprintf(stderr, "zep_router_standin: %s\n", why.c_str());
    return false;
  }
  int64_t now_ms = int64_t(time(nullptr)) * 1000;
  // The token must pass the check and also belong to the user named: a valid token of "ann" is
  // refused for "bob". The name in who is compared only after the check has succeeded.
  return jh_token_check(secret, token, now_ms, TOKEN_WINDOW_MS, &who) == JhToken::valid &&
         who == user;
}

// Each branch tests the function name and reads its arguments in one condition, so a known
// function with wrong arguments falls through to the end like an unknown one. That path returns 0
// with no reply, whereas a refused request, such as a foreign address, is a normal reply of false.
int serve(const std::string& func, const request& r, int bt, char** reply, int32_t* len) {
  mtxid pool = r.pool;
  attrs list;
  std::string a, b, c;
  if (func == "register_new" && arg_attrs(r, 0, list) && arg_text(r, 1, a)) {
    if (!own_address(a)) return reply_bool(pool, false, bt, reply, len);
    // Registering again replaces the whole list, unlike add_new_attrs_new, which merges into it.
    g_procs[a] = list;
    return reply_bool(pool, true, bt, reply, len);
  }
  if (func == "add_new_attrs_new" && arg_attrs(r, 0, list) && arg_text(r, 1, a)) {
    // Uses find and not the index operator, which would create an entry for a process that never
    // registered.
    auto it = g_procs.find(a);
    if (!own_address(a) || it == g_procs.end()) return reply_bool(pool, false, bt, reply, len);
    for (const auto& p : list) set_attr(it->second, p);
    return reply_bool(pool, true, bt, reply, len);
  }
  std::vector<std::string> names;
  if (func == "delete_attrs" && arg_texts(r, 0, names) && arg_text(r, 1, a)) {
    auto it = g_procs.find(a);
    if (!own_address(a) || it == g_procs.end()) return reply_bool(pool, false, bt, reply, len);
    // A name the entry does not have is passed over, and the reply is still true.
    for (const std::string& n : names)
      std::erase_if(it->second, [&](const auto& e) { return e.first == n; });
    return reply_bool(pool, true, bt, reply, len);
  }
  std::vector<std::string> out;
  if (func == "locate_new" && arg_attrs(r, 0, list)) {
    // The map is sorted by address text, so the result has a fixed order that does not depend on
    // who registered first.
    for (const auto& [addr, entry] : g_procs)
      if (matches(entry, list)) out.push_back(addr);
    return reply_texts(pool, out, bt, reply, len);
  }
  if (func == "attributes_new" && arg_text(r, 0, a)) {
    for (const auto& [name, value] : g_procs[a]) {
      out.push_back(name);
      out.push_back(value);
    }
    if (g_procs[a].empty()) g_procs.erase(a);
    return reply_texts(pool, out, bt, reply, len);
  }
  if (func == "query_all_new" && arg_attrs(r, 0, list)) {
    for (const auto& [addr, entry] : g_procs) {
      if (!matches(entry, list)) continue;
      // The reply is one flat list, so a marker separates the processes. Two matches with one
      // attribute each give "process", "a", "== next ==", "process", "b"; a single match has no
      // marker.
      if (!out.empty()) out.push_back(NEXT_ENTRY);
      for (const auto& [name, value] : entry) {
        out.push_back(name);
        out.push_back(value);
      }
    }
    return reply_texts(pool, out, bt, reply, len);
  }
  if (func == "verify_trusted_client_token" && arg_text(r, 0, a) && arg_text(r, 1, b) &&
      arg_text(r, 2, c))
    return reply_bool(pool, verify_token(b, c), bt, reply, len);
  if (func == "post_message" && arg_text(r, 0, a) && arg_text(r, 1, b)) {
    // A second post under the same name overwrites the first. Posts are not tied to a connection
    // and stay until del_message.
    g_posts[a] = b;
    return reply_bool(pool, true, bt, reply, len);
  }
  if (func == "get_message" && arg_text(r, 0, a)) {
    auto it = g_posts.find(a);
    // A name without a post reads as the empty text, the same as a post that is empty.
    return reply_text(pool, it == g_posts.end() ? "" : it->second, bt, reply, len);
  }
  if (func == "del_message" && arg_text(r, 0, a))
    return reply_bool(pool, g_posts.erase(a) > 0, bt, reply, len);
  if (func == "get_help_url") return reply_text(pool, g_help_url, bt, reply, len);
  if (func == "router_stop") {
    printf("router_stop%s\n", g_deaf ? " ignored" : "");
    fflush(stdout);
    // Only sets the flag: main tests it between passes of the event loop, so this call still
    // returns its reply first.
    g_stop = !g_deaf;
    return reply_bool(pool, true, bt, reply, len);
  }
  fprintf(stderr, "zep_router_standin: no function router:%s with these arguments\n",
          func.c_str());
  return 0;
}

// Works on a terminated copy in the pool, since the payload is const and comes with a length.
// Returns 0 for a call that can't be parsed, is for another module or has an argument that can't
// be decoded; otherwise the result is that of serve.
int handler(mtxid pool, const char* payload, int32_t len, char** reply, int32_t* reply_len) {
  char* copy = static_cast<char*>(mtx_alloc(pool, size_t(len) + 1));
  if (!copy) return 0;
  memcpy(copy, payload, size_t(len));
  copy[len] = '\0';
  rfc_call_fields f{};
  if (!Rfc_parse_call(copy, len, &f)) {
    emi_flush(0);
    return 0;
  }
  if (strcmp(f.module, "router") != 0) return 0;
  request r{pool, {}};
  const char* p = f.args;
  const char* end = f.args + f.args_len;
  // Each decoded cell moves p to the next one, and at most 16 are read. A failed decode sets p to
  // null, which ends the loop and makes the test below refuse the call, so serve does not run on a
  // partly decoded list.
  while (p && p < end && r.args.size() < 16) {
    dval arg{};
    dval_set(&arg, BT_BAD, 0, pool, int32_t(0));
    p = dutl_wire2dval(pool, p, end, &arg);
    if (p) r.args.push_back(arg);
  }
  if (!p) {
    emi_flush(0);
    return 0;
  }
  int ok = serve(f.func, r, f.result_bt, reply, reply_len);
  // The function has run and its effects stay; only the reply is dropped.
  if (f.noresult) *reply = nullptr, *reply_len = 0;
  return ok;
}

// A process whose connection ends leaves the registry.
int on_conn(void*, const char* address, const char* event) {
  // Erasing an address that never registered does nothing, so no check is needed for connections
  // that only asked questions.
  if (strcmp(event, "lost") == 0 || strcmp(event, "dropped") == 0) g_procs.erase(address);
  return 1;
}

bool write_address(const std::string& home) {
  std::string etc = home + "/etc";
  // The result is not looked at because the directory usually exists; if it could not be made, the
  // fopen below fails.
  mkdir(etc.c_str(), 0755);
  std::string path = etc + "/_router.adr";
  // Written under another name and then renamed, so a process reading _router.adr gets the old
  // file or the complete new one, not a half-written line.
  std::string tmp = path + ".new";
  FILE* f = fopen(tmp.c_str(), "w");
  if (!f) return false;
  bool ok = fprintf(f, "%s\n", Rfc_self_addr()) > 0;
  // fclose stands before ok so that the file is closed even after a failed write. Buffered text
  // may only reach the disk here, so its result counts too.
  ok = fclose(f) == 0 && ok;
  return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* home = getenv("ZEP_HOME");
  g_home = home ? home : "";
  int seconds = 0;
  bool loopback = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // An option that needs a value but stands last fails this test and ends in the usage message
    // with status 2.
    if (a == "-home" && i + 1 < argc) {
      g_home = argv[++i];
    } else if (a == "-seconds" && i + 1 < argc) {
      seconds = atoi(argv[++i]);
    } else if (a == "-help-url" && i + 1 < argc) {
      g_help_url = argv[++i];
    } else if (a == "-deaf") {
      g_deaf = true;
    } else if (a == "-loopback") {
      loopback = true;
    } else {
      fprintf(stderr,
              "usage: zep_router_standin [-home <dir>] [-seconds <n>] [-loopback] "
              "[-help-url <url>] [-deaf]\n");
      return 2;
    }
  }
  if (g_home.empty()) {
    fprintf(stderr, "zep_router_standin: no installation home (-home or ZEP_HOME)\n");
    return 2;
  }
  if (loopback) {
    setenv("ZEP_IP_ALT", "127.0.0.1", 1);
    rfc_set_bind_loopback(true);
  }
  if (Rfc_init(0, 0, 256) != 1) {
    emi_flush(0);
    return 1;
  }
  Rfc_set_request_handler(handler);
  if (!Rfc_listen(0, on_conn, nullptr)) {
    emi_flush(0);
    return 1;
  }
  // Done only after Rfc_listen has succeeded, so that the address published is one that already
  // listens.
  if (!write_address(g_home)) {
    fprintf(stderr, "zep_router_standin: cannot write %s/etc/_router.adr\n", g_home.c_str());
    return 1;
  }
  // The router is a process of its own registry, so that it can be found
  // (and stopped) by name.
  g_procs[Rfc_self_addr()] = {{"process", "router"}};
  // Printed after the file and the registry entry are in place, so a script that waits for this
  // line can use both. The flush matters when stdout is a pipe, where the line would otherwise
  // stay in the buffer.
  printf("address %s\n", Rfc_self_addr());
  fflush(stdout);
  // Zero means no time limit, which is also what a zero or negative number of seconds gives.
  time_t end = seconds > 0 ? time(nullptr) + seconds : 0;
  // One pass at a time with a short pause, so that router_stop ends the
  // router at once.
  while ((!end || time(nullptr) < end) && !g_stop) {
    Rfc_event_loop(nullptr, 0, -1);
    emi_flush(0);
    poll(nullptr, 0, 2);
  }
  return 0;
}
