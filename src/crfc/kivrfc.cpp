/*
 * Finds the router through an address file and calls its functions to register, look up and change
 * process entries. The address sits in a shared buffer, and an empty buffer means it is still to
 * be read. Requests flatten a process record into a null-ended list of names and values, which two
 * helpers send by typed call, one for yes/no answers and one for string arrays. Those helpers open
 * no connection; kivrfc_init and kivrfc_connect_register do. Pair results are copied out of the
 * call pool into stores of their own, while located addresses stay in the pool.
 */
#include "crfc/kivrfc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "crfc/crfc.h"
#include "kiv/dval.h"
#include "kiv/rfc/rfc.h"
#include "platform/FileSys.h"
#include "platform/Path.h"

namespace {

char g_router_addr[KIVRFC_ROUTER_ADDR_MAX + 1];

bool is_cut(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void kivrfc_read_router_addr(void) {
  // Cleared first, so that a failed re-read leaves no address instead of the old one.
  g_router_addr[0] = '\0';
  const char* home = getenv("ZEP_HOME");
  if (!home || !*home) {
    printf("Unknown ZEP_HOME environment variable.\n");
    return;
  }
  std::string etc = Path_AddName(home, "etc");
  std::string name = Path_AddName(etc.c_str(), "_router.adr");
  FILE* f = FileSys_Open(name.c_str(), "rb");
  if (!f) {
    printf("Cannot open router address file: %s\n", name.c_str());
    return;
  }
  char buf[KIVRFC_ROUTER_ADDR_MAX + 1];
  size_t n = fread(buf, 1, KIVRFC_ROUTER_ADDR_MAX, f);
  fclose(f);
  // Leading blanks and line ends are skipped, so that such a file still
  // gives the address alone rather than the whole text.
  size_t start = 0;
  while (start < n && is_cut(buf[start])) start++;
  // With two blanks, host:5000 and a line end in the file, start is 2 and end is 11, and 9 bytes
  // are copied. buf has no terminator, so n bounds both scans; at most 256 bytes are kept, which
  // leaves room for the zero.
  size_t end = start;
  while (end < n && !is_cut(buf[end]) && buf[end] != '\0') end++;
  memcpy(g_router_addr, buf + start, end - start);
  g_router_addr[end - start] = '\0';
}

const char* kivrfc_router_addr(void) {
  // A failed read is not remembered: while the buffer is empty, each call tries the file again and
  // prints the message again.
  if (!g_router_addr[0]) kivrfc_read_router_addr();
  return g_router_addr[0] ? g_router_addr : nullptr;
}


// --- Router calls ---------------------------------------------------------------

namespace {

bool g_registered = false;
const char ROUTER[] = "router";
const char NEXT_ENTRY[] = "== next ==";

}  // namespace

void kivrfc_reset(void) {
  g_router_addr[0] = '\0';
  g_registered = false;
}

namespace {

// Pair storage of kivrfc_attributes and kivrfc_query_all: held until the
// next call of the same kind, as large as the router's reply.
struct pair_store {
  // Each level points into the one before: pairs into texts, lists into pairs, entries into lists.
  // A level must therefore be complete, or have its room reserved, before the next one takes
  // pointers.
  std::vector<std::string> texts;
  std::vector<kivrfc_pair> pairs;
  std::vector<kivrfc_pair*> lists;
  std::vector<kivrfc_pair**> entries;
};
pair_store g_attrs, g_query;

// The texts of one reply, as owned strings (the call pool goes with the next
// call).
void keep_texts(pair_store& st, char** flat) {
  st = pair_store();
  for (char** p = flat; p && *p; p++) st.texts.emplace_back(*p);
  // Pointers into pairs and lists are taken as they grow: no reallocation.
  st.pairs.reserve(st.texts.size() / 2 + 1);
  // Enough for the pointers and the closing nulls: at most half the texts become pairs, and each
  // list beyond the first costs a separator text. The five texts a, 1, separator, b, 2 reserve 7
  // places and use 4.
  st.lists.reserve(st.texts.size() + 2);
}

// The pairs of texts [from, to) appended to the store, as a null-ended list;
// the index of the list's first pointer.
size_t add_pairs(pair_store& st, size_t from, size_t to) {
  size_t first_pair = st.pairs.size();
  // A name left without a value at the end of the range is dropped.
  for (size_t i = from; i + 1 < to; i += 2)
    st.pairs.push_back({st.texts[i].c_str(), st.texts[i + 1].c_str()});
  size_t first = st.lists.size();
  for (size_t i = first_pair; i < st.pairs.size(); i++) st.lists.push_back(&st.pairs[i]);
  st.lists.push_back(nullptr);
  return first;
}

// A router function with one string array argument (and the own address
// when with_self) and a boolean answer.
int call_bool(const char* func, const std::vector<const char*>& list, bool with_self) {
  const char* addr = kivrfc_router_addr();
  if (!addr) return 0;
  int32_t ok = 0;
  int sent = with_self
                 ? crfc_call_by_name(addr, BT_BOOLEAN, &ok, ROUTER, func, BT_ARRAY, BT_STRING,
                                     list.data(), BT_STRING, Rfc_self_addr(), BT_VOID, 0)
                 : crfc_call_by_name(addr, BT_BOOLEAN, &ok, ROUTER, func, BT_ARRAY, BT_STRING,
                                     list.data(), BT_VOID, 0);
  return sent && ok ? 1 : 0;
}

// A router function with one argument cell and a string array answer.
char** call_strings(const char* func, int arg_bt, const void* arg) {
  const char* addr = kivrfc_router_addr();
  if (!addr) return nullptr;
  char** out = nullptr;
  int sent = arg_bt == BT_STRING
                 ? crfc_call_by_name(addr, BT_ARRAY, BT_STRING, &out, ROUTER, func, BT_STRING,
                                     static_cast<const char*>(arg), BT_VOID, 0)
                 : crfc_call_by_name(addr, BT_ARRAY, BT_STRING, &out, ROUTER, func, BT_ARRAY,
                                     BT_STRING, static_cast<const char* const*>(arg), BT_VOID, 0);
  return sent ? out : nullptr;
}

}  // namespace

// Borrows the record's pointers and copies no text, so the record must outlive the list. A null
// ends the list for the call, so a null value goes in as an empty text and a null field is left
// out together with its name.
std::vector<const char*> kivrfc_attr_list(const kivrfc_proc* proc) {
  std::vector<const char*> list;
  for (const kivrfc_pair* p = proc->extra; p && p->name; p++) {
    list.push_back(p->name);
    list.push_back(p->value ? p->value : "");
  }
  const std::pair<const char*, const char*> fixed[] = {
      {"process", proc->process}, {"user", proc->user}, {"pid", proc->pid}};
  for (const auto& f : fixed) {
    if (!f.second) continue;
    list.push_back(f.first);
    list.push_back(f.second);
  }
  list.push_back(nullptr);
  return list;
}

int kivrfc_register(const kivrfc_proc* proc) {
  return call_bool("register_new", kivrfc_attr_list(proc), true);
}

int kivrfc_init(const kivrfc_proc* proc) {
  if (g_registered) return 1;
  if (!crfc_init()) {
    printf("Cannot initialize crfc lib !!\n");
    return 0;
  }
  const char* addr = kivrfc_router_addr();
  if (!proc || !proc->process) return 1;
  if (!addr || !crfc_connect(addr, nullptr, nullptr)) return 0;
  // Only a true answer is remembered; after a refusal the next call goes through the steps again.
  g_registered = kivrfc_register(proc) == 1;
  return g_registered ? 1 : 0;
}

int kivrfc_connect_register(const kivrfc_proc* proc) {
  kivrfc_read_router_addr();
  const char* addr = kivrfc_router_addr();
  if (!addr || !crfc_init() || !crfc_connect(addr, nullptr, nullptr)) return 0;
  return proc ? kivrfc_register(proc) : 1;
}

int kivrfc_router_connected(void) {
  const char* addr = kivrfc_router_addr();
  return addr ? crfc_connected(addr) : 0;
}

int kivrfc_router_disconnect(void) {
  const char* addr = kivrfc_router_addr();
  return addr ? crfc_free_conn(addr) : 0;
}

char** kivrfc_locate(const kivrfc_proc* proc) {
  return call_strings("locate_new", BT_ARRAY, kivrfc_attr_list(proc).data());
}

kivrfc_pair** kivrfc_attributes(const char* address) {
  const std::string addr = address ? address : "";  // may live in the call pool
  char** flat = call_strings("attributes_new", BT_STRING, addr.c_str());
  if (!flat) return nullptr;
  keep_texts(g_attrs, flat);
  size_t first = add_pairs(g_attrs, 0, g_attrs.texts.size());
  // A process without attributes gives a list holding just the null, distinct from the null
  // pointer of a failed call.
  return &g_attrs.lists[first];
}

kivrfc_pair*** kivrfc_query_all(const kivrfc_proc* proc) {
  char** flat = call_strings("query_all_new", BT_ARRAY, kivrfc_attr_list(proc).data());
  if (!flat) return nullptr;
  pair_store& st = g_query;
  keep_texts(st, flat);
  // The lists are laid out first (the vector must not move afterwards), then
  // the entries point into them.
  std::vector<size_t> starts;
  size_t from = 0;
  // Runs one step past the last text to close the final entry. For a, 1, separator, b, 2 the lists
  // start at 0 and 2. A separator at the very end adds no empty entry, and an empty reply leaves
  // just the closing null.
  for (size_t i = 0; i <= st.texts.size(); i++) {
    if (i < st.texts.size() && st.texts[i] != NEXT_ENTRY) continue;
    if (i > from || i < st.texts.size()) starts.push_back(add_pairs(st, from, i));
    from = i + 1;
  }
  for (size_t s : starts) st.entries.push_back(&st.lists[s]);
  st.entries.push_back(nullptr);
  return st.entries.data();
}

int add_new_attrs_new(const kivrfc_proc* proc) {
  return call_bool("add_new_attrs_new", kivrfc_attr_list(proc), true);
}

int delete_attrs(const char* const* names) {
  std::vector<const char*> list;
  for (const char* const* p = names; p && *p; p++) list.push_back(*p);
  list.push_back(nullptr);
  return call_bool("delete_attrs", list, true);
}

int kivrfc_check_router(int seconds) {
  time_t start = time(nullptr);
  while (kivrfc_router_connected()) {
    crfc_event_pass(seconds);
    if (seconds == -1) break;
    if (seconds != 0 && time(nullptr) - start >= seconds) break;
  }
  return kivrfc_router_connected();
}

int kivrfc_verify_trusted_client_token(const char* text, const char* user, const char* token) {
  static const char PREFIX[] = "TrustedClient:";
  // Compares 14 characters, the prefix without its terminating zero; the token is then sent whole,
  // prefix included.
  if (!token || strncmp(token, PREFIX, sizeof PREFIX - 1) != 0) return 0;
  const char* addr = kivrfc_router_addr();
  if (!addr) return 0;
  int32_t ok = 0;
  int sent = crfc_call_by_name(addr, BT_BOOLEAN, &ok, ROUTER, "verify_trusted_client_token",
                               BT_STRING, text ? text : "", BT_STRING, user ? user : "",
                               BT_STRING, token, BT_VOID, 0);
  return sent && ok ? 1 : 0;
}

const char* kivrfc_self_addr(void) { return Rfc_self_addr(); }

const char* kivrfc_host_ipaddr(void) {
  // Static so that the returned text outlives the call; cleared so that a failed lookup gives an
  // empty text and not the previous address.
  static std::string ip;
  ip.clear();
  char name[200];
  snprintf(name, sizeof name, "%s", Rfc_host_name());
  const char* official = Rfc_host_unalias(name);
  if (official) ip = Rfc_hostaddr_from_name(official);
  return ip.c_str();
}
