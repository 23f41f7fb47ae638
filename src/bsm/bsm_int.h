// Steps shared by the bind-site manager's units: argument checks, the
// access-control seam, the owner's modify time, the method cache of one
// bind-site type and method runs.  Not for other units.
#pragma once
#include <string>

#include "am/ama.h"
#include "am/ama_disp.h"
#include "kiv/dval.h"
#include "kiv/engsvc.h"
#include "util/mtx.h"

namespace bsm_int {

// A negative id from interpreted code is refused with 4301 naming what it
// is: false.
bool id_ok(int32_t id, const char* what);

// Access control through the attribute manager's seam.
bool access(cvid cv, int bits);
bool secur(const char* op, cvid cv);
bool audit(const char* op, cvid cv);
// The owner's modify time, through the component-version manager's entry
// of the service table (the seam's step while that entry is empty).
bool touch(cvid cv);

// The object belongs to the built-in model ("KV").
bool in_builtin_model(cvid cv);
// The project must be an assembly (7804) outside the built-in model (7807).
bool project_ok(cvid project);

// The method attributes of one bind-site type.
enum method { M_BIND, M_PRE_REBIND, M_REBIND, M_POST_REBIND, M_COUNT };
// The atid of the type's method ({-1,-1} failure, {0,0} none), through the
// cache of the last type asked for.
atid method_of(cvid type, method m);
const char* method_name(method m);
// Runs the method's code with the arguments; want is checked as ama_dispatch
// checks it.  1 on success.
int run(atid at, const char* name, const ama_arg* args, int nargs, mtxid pool, dval* result);

inline ama_arg arg_bs(bsid bs) { return {BT_BSITE, bs, nullptr, nullptr}; }

// A work pool closed with its scope.
using WorkPool = MtxScope;

// The bind-step and unbind used by the delete (bsm_bind.cpp).
int bind_step(bsid bs, cvid project, cvid child);
// Unbinds bs in project (the orphan pass first where it is due).
int unbind(bsid bs, cvid project);

}  // namespace bsm_int
