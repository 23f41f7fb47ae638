// The acs builtin table (see mod_acs.h).  The adapters refuse a null text
// with 3901, as a wrong kind is refused, and lists shorter than the counts
// given with them with 4301; every other answer is access control's own.
#include "acs/mod_acs.h"

#include <initializer_list>

#include "acs/acs.h"
#include "acs/acs_rules.h"
#include "acs/acs_scan.h"
#include "kiv/ccall_wrap.h"

namespace {

using texts = ccall_array<const char*>;
using ints = ccall_array<int32_t>;

// 1 when every text is there; else 3901 naming the builtin.
bool present(ccall_result* r, std::initializer_list<const char*> args) {
  for (const char* a : args)
    if (!a) {
      ccall_err_argtype(r->name);
      return false;
    }
  return true;
}

// A list as access control takes it: null-terminated, null for none.
char** list_of(texts t) { return const_cast<char**>(t.data); }

std::optional<int32_t> chk_role(ccall_result* r, const char* role) {
  if (!present(r, {role})) return std::nullopt;
  return acs_chk_role(role);
}

// The values go with the names one by one, so there must be one for each.
std::optional<int32_t> chk_secur(ccall_result* r, const char* oper, int32_t cv, texts names,
                                 texts values) {
  if (!present(r, {oper})) return std::nullopt;
  if (values.count < names.count)
    return acs_refuse("Fewer argument values than argument names.");
  return acs_chk_secur(oper, cv, list_of(names), list_of(values));
}

std::optional<int32_t> chk_tran(ccall_result* r, int32_t cv, const char* status) {
  if (!present(r, {status})) return std::nullopt;
  return acs_chk_tran(cv, status);
}

void enable(int32_t flag) { acs_enable(flag); }

// Integer lists carry no end mark, so each count is measured here against
// every list it covers.
int32_t init_access(texts names, ints codes, int32_t nstatus, texts tran_names, ints from,
                    ints to, int32_t ntrans) {
  bool fits = nstatus <= names.count && nstatus <= codes.count && ntrans <= tran_names.count &&
              ntrans <= from.count && ntrans <= to.count;
  if (!fits) return acs_refuse("Status or transition lists shorter than their counts.");
  return acs_init_access(list_of(names), codes.data, nstatus, list_of(tran_names), from.data,
                         to.data, ntrans);
}

std::optional<int32_t> status_to_int(ccall_result* r, const char* name) {
  if (!present(r, {name})) return std::nullopt;
  return acs_status_to_int(name);
}

std::optional<int32_t> token_init(ccall_result* r, const char* text) {
  if (!present(r, {text})) return std::nullopt;
  return acs_token_init(text);
}

std::optional<int32_t> privileges_by_role(ccall_result* r, const char* role) {
  if (!present(r, {role})) return std::nullopt;
  return int32_t(acs_get_privileges_by_role(role));
}

}  // namespace

const ccall_entry mod_acs_table[] = {
    CCALL_ROW("acs:Acs_chk_access", acs_chk_access),
    CCALL_ROW("acs:Acs_chk_role", chk_role),
    CCALL_ROW("acs:Acs_chk_secur", chk_secur),
    CCALL_ROW("acs:Acs_chk_tran", chk_tran),
    CCALL_ROW("acs:Acs_enable", enable),
    CCALL_ROW("acs:Acs_init_access", init_access),
    CCALL_ROW("acs:Acs_init_secur", acs_init_secur),
    CCALL_ROW("acs:Acs_int_to_status", acs_int_to_status),
    CCALL_ROW("acs:Acs_status_to_int", status_to_int),
    CCALL_ROW("acs:Acs_token_cleanup", acs_token_cleanup),
    CCALL_ROW("acs:Acs_token_get", acs_token_get),
    CCALL_ROW("acs:Acs_token_init", token_init),
    CCALL_ROW("acs:Acs_token_text", acs_token_text),
    CCALL_ROW("acs:Acs_get_privileges_by_role", privileges_by_role),
    CCALL_END,
};
