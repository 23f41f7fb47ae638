// Operand handling and result classes of the CV and BSITE operators.
#include "kiv/op_cvbs.h"

#include <cstring>
#include <string>

#include "emi/emi.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/exec_operand.h"
#include "kiv/exec_refs.h"
#include "kiv/trace.h"
#include "kiv/xstk.h"
#include "kiv.obj/inst.h"
#include "util/kiv_assert.h"

namespace {

dval scalar(int bt, int32_t v) {
  dval c;
  memset(static_cast<void*>(&c), 0, sizeof c);
  dval_set(&c, bt, INIT, MTXID_BAD, v);
  return c;
}

// A scratch pool for string-array arguments, closed when the call ends.
struct scratch_pool {
  mtxid id = MTXID_BAD;
  mtxid get() {
    if (id == MTXID_BAD) id = mtx_open();
    return id;
  }
  ~scratch_pool() {
    if (id != MTXID_BAD) mtx_close(id);
  }
};

// Reads parameter i from its stack cell into the argument record.  1, or 0
// after a message.
int take_arg(xcon* x, char kind, int32_t ptr, int i, cvbs_args& a, scratch_pool& scratch) {
  opdesc od;
  if (!exec_decode_tos(&od, x, ptr, 0, 1)) return 0;
  const dval* cell = od.cell;
  switch (kind) {
    case 's':
      if (!dval_is_set(cell)) {
        EMI_PUSH(2, EXEC_MSG_UNINIT);
        return 0;
      }
      if (dval_get_gnrcbt(cell) != BT_STRING) return exec_fail_text("Kivran method argument is not a string");
      a.s[i] = dstr_getstr(cell);
      return 1;
    case 'g':
    case 'G':
      a.g[i] = cell;
      return 1;
    case 'S': {
      mtxid p = scratch.get();
      char** list = p == MTXID_BAD ? nullptr : dutl_dval2strary(p, cell, nullptr);
      if (!list) {
        EMI_PUSH(1, EXEC_MSG_NOMEM);
        return 0;
      }
      a.l[i] = list;
      return 1;
    }
    default:  // c b i o t: the 32-bit value
      a.v[i] = dval_get_ival(cell);
      return 1;
  }
}

// The receiver's new value (classes R, N and P): the cell itself, and the
// stack cell it was copied from when that is still on the stack.
void set_receiver(XSTK* s, const opdesc& od, int bt, int32_t id) {
  dval_set(od.cell, bt, INIT, MTXID_BAD, id);
  if (od.loc == OL_STACK && od.stackptr >= 0 && xstk_ptr_valid(s, od.stackptr) &&
      xstk_cell_at(s, od.stackptr, 0) != od.cell)
    xstk_store(s, od.stackptr, od.cell);
}

int exec_methods(xcon* x, int recv_bt, const cvbs_row* rows, size_t nrows) {
  exec_check(x);
  const int code = inst_get_arg(x->pc);
  const cvbs_row* row = cvbs_find_row(rows, nrows, code);
  if (!row) {
    std::string text = std::string("Kivran ") + (recv_bt == BT_CV ? "compver" : "bindsite") +
                       " method " + std::to_string(code) + " does not exist";
    return exec_fail_text(text.c_str());
  }
  // 1. The receiver.
  opdesc od;
  if (!exec_decode(&od, x, x->pc, 1, row->create)) return 0;
  if (dval_get_basetype(od.cell) != recv_bt)
    return exec_fail_text(recv_bt == BT_CV ? "Kivran compver method on another type"
                                           : "Kivran bindsite method on another type");

  // 2. The call line, with the arguments still on the stack.
  const char* type_name = recv_bt == BT_CV ? "compver" : "bindsite";
  XSTK* s = exec_get_xstk(x);
  const int n = int(strlen(row->params));
  KIV_ASSERT(n <= CVBS_MAX_PARAMS);
  if (xstk_size(s) < n) return exec_fail_text("Kivran method arguments missing from the stack");
  const bool traced = exec_trace_active() && exec_trace_applies(type_name, row->name);
  if (traced) exec_trace_method_call(x, type_name, row->name, od.cell, n);

  // 3. The activation pool; then the object model, which only the engine has.
  cvbs_args a;
  memset(static_cast<void*>(&a), 0, sizeof a);
  a.pool = exec_get_mtxid(x);
  if (a.pool == MTXID_BAD) return 0;
  const engsvc* m = engsvc_get();
  if (!m) {
    EMI_PUSH(1, EXEC_MSG_NO_OBJMODEL);
    return 0;
  }
  if (!row->cls) {
    std::string text = std::string("Kivran ") + type_name + " method " + row->name + " (" +
                       std::to_string(code) + ") is not supported";
    return exec_fail_text(text.c_str());
  }
  a.self = dval_get_ival(od.cell);

  // 4. The arguments, the last on top.
  scratch_pool scratch;
  for (int i = 0; i < n; i++)
    if (!take_arg(x, row->params[i], xstk_top_ptr(s) - (n - 1 - i), i, a, scratch)) return 0;

  // 5. The manager.  Result-filling managers start from an unset string
  // naming the activation pool (where a manager that takes no pool builds
  // the result's storage), so that one that fills nothing leaves no stale
  // value behind.
  dval res;
  memset(static_cast<void*>(&res), 0, sizeof res);
  dval_set(&res, BT_STRING, 0, a.pool, 0);
  a.result = &res;
  intptr_t r = row->call(*m, a);
  if (a.missing) {
    EMI_PUSH(1, EXEC_MSG_NO_OBJMODEL);
    return 0;
  }

  // 6. The result by class.
  switch (row->cls) {
    case 'B':
      res = scalar(BT_BOOLEAN, r != 0);
      break;
    case 'I':
      res = scalar(BT_INTEGER, int32_t(r));
      break;
    case 'C':
      if (r == -1) return 0;
      [[fallthrough]];
    case 'K':
      res = scalar(row->rbt, int32_t(r));
      break;
    case 'R':
      if (r == -1) return 0;
      [[fallthrough]];
    case 'N':
      set_receiver(s, od, recv_bt, int32_t(r));
      res = scalar(BT_BOOLEAN, r != 0);
      break;
    case 'P': {
      if (r == -1) return 0;
      if (!m->cvm_traverse_next) {
        EMI_PUSH(1, EXEC_MSG_NO_OBJMODEL);
        return 0;
      }
      set_receiver(s, od, recv_bt, m->cvm_traverse_next(int(r)));
      res = scalar(BT_INTEGER, int32_t(r));
      break;
    }
    case 'A': {
      auto* ids = reinterpret_cast<int32_t*>(r);
      if (!ids) return 0;
      int ok = dutl_ary2dval(a.pool, reinterpret_cast<const uint32_t*>(ids), row->rbt, &res);
      mtx_free(a.pool, ids);
      if (!ok) return 0;
      break;
    }
    case 'S': {
      auto* texts = reinterpret_cast<char**>(r);
      if (!texts) return 0;
      int ok = dutl_strary2dval(a.pool, texts, &res);
      mtx_free(a.pool, texts);
      if (!ok) return 0;
      break;
    }
    case 'T': {
      auto* text = reinterpret_cast<const char*>(r);
      if (!text) return 0;
      if (!dstr_make_value(a.pool, &res, text, int32_t(strlen(text)))) {
        EMI_PUSH(1, EXEC_MSG_NOMEM);
        return 0;
      }
      break;
    }
    case 'V':
      if (!r) {
        memset(static_cast<void*>(&res), 0, sizeof res);
        dval_set_typeword(&res, EXEC_VOID_RESULT_TYPE);
        dval_set_uval(&res, MTXID_BAD);
      }
      break;
    case 'W':
      if (!r) return 0;
      break;
    case 'F':
      break;
    case 'Z':
      if (!r) res = scalar(BT_TIME, 0);
      break;
    default:
      kiv_assert_fail("FALSE", __FILE__, __LINE__);
  }

  // 7. Drop the arguments, push the result.
  if (traced) exec_trace_method_return(x, type_name, row->name, od.cell, n);
  exec_pop(s, n);
  if (!xstk_push(s, &res, 1)) return 0;
  if (traced) exec_trace_result(x, 1);
  return exec_next(x);
}

}  // namespace

int exec_cv_op(xcon* x) {
  size_t n;
  const cvbs_row* rows = cvbs_cv_rows(&n);
  return exec_methods(x, BT_CV, rows, n);
}

int exec_bsite_op(xcon* x) {
  size_t n;
  const cvbs_row* rows = cvbs_bs_rows(&n);
  return exec_methods(x, BT_BSITE, rows, n);
}
