// The trace policy: calls that never appear in a trace, and calls whose
// arguments and result carry secrets.
#include "kiv/trace_policy.h"

#include <cctype>
#include <cstring>

#include "kiv/dstr.h"
#include "platform/secret.h"
#include "util/kiv_assert.h"
#include "util/mtx.h"

namespace {

// (module, function) pairs never traced; an empty function: every function.
struct quiet_pair {
  const char* module;
  const char* func;
};
constexpr quiet_pair quiet_calls[] = {
    {"zeputil", "quiet_readline"},
    {"ciutil", "quiet_readline"},
    {"ciutil", "quiet_read_password"},
    {"zeputil", "quiet_read_password"},
    {"Net_Kwrap", ""},
    {"tokens", ""},
};

// Builtins never traced: function names beginning with these.
constexpr const char* quiet_native_prefixes[] = {
    "Net_Ccall",
    "Krfc_zeprc_write_password",
    "Krfc_zeprc_read_password",
};

// Calls that take or return secrets without saying so in their name.
constexpr const char* sensitive_names[] = {
    "prod_Ccall_SaveChangeUserInfo",  // change-request user and password
    "Krfc_rfc_connect_esd_engine",    // host-service password
    "Kivlib_create_signed_message",   // signing key
    "Kivlib_read_signed_message",     // signing key
    "Kivio_fgetpassword",             // the password read
};

// Masked calls running now.
int g_masked_calls = 0;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool is_number_type(int bt) { return bt >= BT_INTEGER && bt <= BT_FLOAT; }

}  // namespace

int trace_name_sensitive(std::string_view name) {
  // "module:function": the function part decides the list; the words are
  // looked for in the whole name.
  std::string_view func = name;
  if (size_t colon = name.rfind(':'); colon != std::string_view::npos)
    func = name.substr(colon + 1);
  for (const char* s : sensitive_names)
    if (func == s) return 1;
  return secret_name(name) || secret_name(func);
}

trace_policy trace_policy_of(std::string_view module, std::string_view func) {
  for (const quiet_pair& q : quiet_calls)
    if (module == q.module && (!*q.func || func == q.func)) return {false, false, false};
  if (module == TRACE_NATIVE_MODULE)
    for (const char* p : quiet_native_prefixes)
      if (starts_with(func, p)) return {false, false, false};
  bool secret = g_masked_calls > 0 || trace_name_sensitive(func) || trace_name_sensitive(module);
  return {true, secret, secret};
}

int trace_mask_enter(std::string_view module, std::string_view func) {
  if (!trace_policy_of(module, func).mask_args) return 0;
  ++g_masked_calls;
  return 1;
}

void trace_mask_leave() {
  KIV_ASSERT(g_masked_calls > 0);
  --g_masked_calls;
}

const dval* trace_shown_arg(const trace_policy& p, const dval* cell) {
  if (!p.mask_args || !cell || is_number_type(dval_get_gnrcbt(cell))) return cell;
  // One "***" block for the life of the process; without one the mask is an
  // unset string, which a trace shows as "string(?)".
  static dstr* block = [] {
    mtxid pool = MTX_OPEN(mask);
    return pool == MTXID_BAD ? nullptr : dstr_create(pool, TRACE_MASK, 0);
  }();
  static dval mask;
  dval_set(&mask, BT_STRING, block ? INIT | ABSP : ABSP, MTXID_BAD, block);
  dval_set_generic(&mask, dval_is_generic(cell));
  return &mask;
}
