// The engine services table and the helpers of it that need no engine.
#include "kiv/engsvc.h"

#include <cstdio>

namespace {
const engsvc* g_table = nullptr;
acs_status_lookup_fn g_status_lookup = nullptr;
}  // namespace

const engsvc* engsvc_set(const engsvc* table) {
  const engsvc* old = g_table;
  g_table = table;
  return old;
}

const engsvc* engsvc_get() { return g_table; }

acs_status_lookup_fn acs_set_status_lookup(acs_status_lookup_fn fn) {
  acs_status_lookup_fn old = g_status_lookup;
  g_status_lookup = fn;
  return old;
}

const char* acs_int_to_status(int code) {
  if (code == 0) return "";
  if (g_status_lookup) {
    if (const char* name = g_status_lookup(code)) return name;
  }
  // "0x" and at most eight hex digits.
  thread_local char buf[16];
  snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(code));
  return buf;
}

int32_t* dbad_empty_entids(mtxid pool) {
  auto* list = static_cast<int32_t*>(mtx_alloc(pool, sizeof(int32_t)));
  if (list) list[0] = 0;
  return list;
}

char** dbad_empty_strarr(mtxid pool) {
  auto* list = static_cast<char**>(mtx_alloc(pool, sizeof(char*)));
  if (list) list[0] = nullptr;
  return list;
}
