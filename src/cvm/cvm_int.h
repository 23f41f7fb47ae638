// What the component-version manager's units share: id checks, work pools,
// the method dispatch in this manager's form, security argument sets,
// events, and the bind-site manager's steps reached through the engine's
// service table.
#pragma once
#include <string>
#include <vector>

#include "am/ama_disp.h"
#include "cvm/cvm.h"
#include "kiv/dval.h"
#include "util/mtx.h"

namespace cvm_int {

// A pool below the component-version pool for one operation.
struct WorkPool : MtxScope {
  WorkPool(const char* file = __builtin_FILE(), int line = __builtin_LINE()) : MtxScope(cvm_get_mtxid(), file, line) {}
};

// False, with 4301 naming what, for a negative id (or 0 unless zero_ok).
bool good_id(cvid cv, const char* what, bool zero_ok = false);
// The full name for messages ("" when unreadable).
std::string name_of(cvid cv);
// The session's user; null with 4301 when there is none.
const char* session_user();

// A method attribute of holder run as this manager runs them: failed (no
// message of its own), none (the caller's built-in runs) or code.  A value
// result must have base type want (7207 with the method's name otherwise).
ama_ran dispatch_value(cvid holder, const char* method, const ama_arg* args, int nargs, int want, dval* result);
// A hook: true when there is none or its code answered true.
bool hook(cvid holder, const char* method, const ama_arg* args, int nargs);

// Named arguments of a security check or audit.
struct SecArgs {
  std::vector<std::string> names, values;
  std::vector<char*> n, v;  // the null-terminated forms
  void add(const char* name, const char* value) {
    names.emplace_back(name);
    values.emplace_back(value ? value : "");
  }
  char** name_list();
  char** value_list();
};
SecArgs create_args(const char* subsys, const char* cvtype, const char* name, const char* version);
int chk_secur(const char* op, cvid cv, SecArgs& args);
int audit(const char* op, cvid cv, SecArgs& args);

// Events: the argument a component version, a text, or none.
void event_cv(int kind, cvid obj, cvid arg);
void event_text(int kind, cvid obj, const char* text);

// Bind-site steps of the bind-site manager (4301 when it is not installed).
bsid bsm_create(const char* tag, cvid owner, cvid type, const char* descriptor, bsid next);
int bsm_delete(bsid bs);

// The type's newline list attribute: the names (at most CVM_LIST_NAMES_MAX
// in CVM_LIST_TEXT_MAX characters, else 7211); false on a failed read.
bool newline_list(cvid type, const char* attr, std::vector<std::string>* names);

// A text result in the component-version pool.
int text_result(dval* result, const char* text);

}  // namespace cvm_int
