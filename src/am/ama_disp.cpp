// The method-dispatch core and the super-type walker.
#include "am/ama_disp.h"

#include <string>
#include <vector>

#include "am/ama.h"
#include "am/ama_seams.h"
#include "am/amac.h"
#include "emi/emi.h"
#include "kiv/interp.h"

namespace {
int g_depth = 0;  // method runs in progress

// BT_VOID accepts even an unset result. BT_GENERIC asks only whether the value is generic; other
// types must equal the base type it holds.
bool has_type(const dval* result, int want) {
  if (want == BT_VOID) return true;
  if (!dval_is_set(result)) return false;
  if (want == BT_GENERIC) return dval_is_generic(result);
  return dval_get_gnrcbt(result) == want;
}
}  // namespace

int ama_bool_result(const dval* result) { return dval_is_set(result) && dval_get_ival(result) != 0; }

kivargs* ama_make_args(mtxid pool, const ama_arg* args, int nargs) {
  kivargs* a = interp_newargs(pool);
  if (!a) return nullptr;
  for (int i = 0; i < nargs; i++) {
    const ama_arg& g = args[i];
    int ok = 1;
    // Base type 0 passes the cell's value as it stands; a null cell becomes a generic void, so the
    // argument keeps its position.
    if (g.bt == 0) {
      dval v{};
      if (g.cell) {
        v = *g.cell;
      } else {
        dval_set(&v, BT_VOID, INIT, MTXID_BAD, 0);
        dval_set_generic(&v, 1);
      }
      ok = interp_dvalarg(a, &v);
    } else if (g.bt == BT_STRING) {
      ok = interp_strarg(a, g.text ? g.text : "");
    } else {
      ok = interp_intarg(a, g.ival, g.bt);
    }
    // The count is tested after each append, so a record that reaches INTERP_MAXARGS is refused
    // too. The partial record is freed here; a returned one is the caller's to free.
    if (!ok || a->numargs >= INTERP_MAXARGS) {
      interp_freeargs(a);
      return nullptr;
    }
  }
  return a;
}

int ama_run_guarded(atid at, const char* fn, kivargs* args, mtxid pool, dval* result) {
  // Depths 0 to 63 may enter, so 64 runs can nest and the 65th is refused before the counter
  // moves.
  if (g_depth >= AMA_MAX_DEPTH) {
    EMI_PUSH(2, 4301, "method call nesting too deep (" + std::to_string(g_depth) + ")");
    return 0;
  }
  g_depth++;
  int ok = ama_run_method(at, fn, args, pool, result);
  g_depth--;
  return ok;
}

ama_ran ama_dispatch(cvid holder, const char* method, const ama_arg* args, int nargs, mtxid pool, int want,
                     dval* result) {
  atid m = ama_get_method(holder, method);
  if (m.id == -1) return ama_ran::failed;
  if (m.id == 0) return ama_ran::none;
  // A failed argument record cancels without a message.
  kivargs* a = ama_make_args(pool, args, nargs);
  if (!a) return ama_ran::failed;
  dval local{};
  // With a null result the local still gives the type check something to read.
  dval* out = result ? result : &local;
  int ok = ama_run_guarded(m, method, a, pool, out);
  interp_freeargs(a);
  if (!ok) return ama_ran::failed;
  if (!has_type(out, want)) {
    EMI_PUSH(2, 13505, method);
    return ama_ran::failed;
  }
  return ama_ran::code;
}

int ama_walk_supers_fn(cvid cv, int (*step)(cvid, void*), void* data) {
  std::vector<cvid> seen;
  for (cvid cur = cv; cur > 0;) {
    // Checked before the step runs, so no object is stepped twice: for a chain A, B, A the step
    // sees A and B, then the walk answers -1.
    for (cvid s : seen) {
      if (s == cur) {
        const char* name = ama_cvm().fullname(cv);
        EMI_PUSH(2, 4301, std::string("super_type chain of ") + (name ? name : "?") + " is cyclic");
        return -1;
      }
    }
    // The start and 64 super types may be stepped; a 66th object ends the walk.
    if (static_cast<int>(seen.size()) > AMA_MAX_DEPTH) {
      const char* name = ama_cvm().fullname(cv);
      EMI_PUSH(2, 4301, std::string("super_type chain of ") + (name ? name : "?") + " is cyclic");
      return -1;
    }
    seen.push_back(cur);
    if (step(cur, data)) return 1;
    cur = ama_cvm().super_type(cur);
    if (cur < 0) return -1;
  }
  return 0;
}
