// The emi builtin table: interpreted code's access to the error-message
// stack (emi/emi.h).
#include <string_view>

#include "emi/emi.h"
#include "kiv/ccall_wrap.h"
#include "kiv/mod_unix.h"
#include "platform/platform_errno.h"

namespace {

// Lets interpreted code push, append, format and inspect messages on the error stack. The wrappers
// pack their three text arguments into the list form of the emi calls, and the ones that add a
// message first refuse a severity outside 0 to 4. The remaining rows bind emi functions directly.
constexpr size_t EMI_GET_MAX = 1024;

// Severities index the handler slots: anything else is refused.
bool severity_ok(int32_t sev) {
  if (sev >= 0 && sev <= 4) return true;
  platform_errno = EINVAL;
  return false;
}

void push_(int32_t sev, const char* file, int32_t line, int32_t status, int32_t id,
           const char* a1, const char* a2, const char* a3) {
  // A refused message leaves the stack as it was; only platform_errno tells of it.
  if (!severity_ok(sev)) return;
  // A string_view measures its text at once, so none of the three may be null.
  const std::string_view args[] = {a1, a2, a3};
  emi_push_list(sev, file, line, status, id, args, 3);
}

void append_(int32_t tag, int32_t sev, const char* file, int32_t line, int32_t status, int32_t id,
             const char* a1, const char* a2, const char* a3) {
  if (!severity_ok(sev)) return;
  const std::string_view args[] = {a1, a2, a3};
  emi_append_list(tag, sev, file, line, status, id, args, 3);
}

const char* get_(int32_t id, const char* a1, const char* a2, const char* a3) {
  // Shared by all calls: the returned text is good until the next one.
  static char buffer[EMI_GET_MAX];
  buffer[0] = '\0';
  char* place = buffer;
  const std::string_view args[] = {a1, a2, a3};
  // A failed lookup may leave a partial text, so the buffer is emptied again.
  if (!emi_get_list(&place, sizeof buffer, id, args, 3)) buffer[0] = '\0';
  return buffer;
}

int32_t empty_(int32_t tag) { return emi_empty(tag) ? 1 : 0; }

}  // namespace

const ccall_entry mod_emi_table[] = {
    CCALL_ROW("emi:Emi_push", push_),
    CCALL_ROW("emi:Emi_append", append_),
    CCALL_ROW("emi:Emi_gettop", emi_gettop),
    CCALL_ROW("emi:Emi_pop", emi_pop),
    CCALL_ROW("emi:Emi_top", emi_top),
    CCALL_ROW("emi:Emi_empty", empty_),
    CCALL_ROW("emi:Emi_clear", emi_clear),
    CCALL_ROW("emi:Emi_get", get_),
    CCALL_ROW("emi:Emi_topsev", emi_topsev),
    CCALL_ROW("emi:Emi_flush", emi_flush),
    CCALL_END,
};
