// Shared helpers of the typed operators.
#include "kiv/op_util.h"

#include <utility>

#include "emi/emi.h"
#include "kiv/cpst.h"
#include "kiv/dutl.h"
#include "kiv/op_typed.h"
#include "kiv/xstk.h"

// --- Failing ----------------------------------------------------------------------

int op_util_fail(xcon* x, const std::string& what) {
  std::string text = std::string("Kivran ") + inst_opname(inst_get_opcode(x->pc)) + ": " + what;
  return exec_fail_text(text.c_str());
}

int op_util_no_memory() {
  EMI_PUSH(1, EXEC_MSG_NOMEM);
  return 0;
}

std::string op_util_type_text(const dval* cell) {
  std::string s = dval_is_generic(cell) ? "generic " : "";
  dutl_type_name_append(cell, 0, s);
  return s;
}

int op_util_wrong_type(xcon* x, const char* need, const dval* a, const dval* b) {
  std::string what = std::string(need) + " expected, " + op_util_type_text(a);
  if (b) what += " and " + op_util_type_text(b);
  return op_util_fail(x, what + " given");
}

// --- Operands -------------------------------------------------------------------------

namespace {

// A composite laid out in place must be read where it lies: its body follows
// it on the stack, not in the scratch copy.
void in_place(xcon* x, opdesc* od) {
  if (od->loc == OL_STACK && (od->cell->type >> 24) == uint32_t(BT_COMP) && cpst_is_inplace(od->cell))
    od->cell = xstk_cells(x->stack) + xstk_ptr_index(od->stackptr);
}

}  // namespace

int op_util_decode(xcon* x, opdesc* od, int pop, int create) {
  if (!exec_decode(od, x, x->pc, pop, create)) return 0;
  in_place(x, od);
  return 1;
}

int op_util_pair(xcon* x, const dval** l, const dval** r) {
  opdesc right, left;
  if (!op_util_decode(x, &right, 1, 0) || !op_util_top(x, &left)) return 0;
  *l = left.cell;
  *r = right.cell;
  if (inst_get_arg(x->pc) == 1) std::swap(*l, *r);
  return 1;
}

int op_util_top(xcon* x, opdesc* od, int create) { return op_util_at(x, 0, od, create); }

int op_util_at(xcon* x, int32_t depth, opdesc* od, int create) {
  op_util_need(x, depth + 1);
  int32_t ptr = xstk_top_ptr(x->stack) - depth;
  if (!exec_decode_tos(od, x, ptr, 0, create)) return 0;
  in_place(x, od);
  return 1;
}

dval* op_util_home(xcon* x, const opdesc& od) {
  if (od.loc != OL_STACK) return od.cell;
  if (!xstk_ptr_valid(x->stack, od.stackptr)) return nullptr;
  return xstk_cells(x->stack) + xstk_ptr_index(od.stackptr);
}

void op_util_writeback(xcon* x, const opdesc& od) {
  dval* home = op_util_home(x, od);
  if (home && home != od.cell) *home = *od.cell;
}

bool op_util_same_cell(const opdesc& a, const opdesc& b) {
  if (a.loc == OL_STACK || b.loc == OL_STACK)
    return a.loc == b.loc && a.stackptr == b.stackptr;
  return a.cell == b.cell;
}

// --- Results -----------------------------------------------------------------------

mtxid op_util_pool(xcon* x) { return exec_get_mtxid(x); }

dval op_util_scalar(int bt, int32_t v) {
  dval d;
  d.type = (uint32_t(bt) << 24) | INIT;
  d.uval = MTXID_BAD;
  d.w.word = uintptr_t(intptr_t(v));  // integers sign-extended, as dval_set does
  return d;
}

dval op_util_float(float f) {
  dval d = op_util_scalar(BT_FLOAT, 0);
  dval_set_float(&d, f);
  return d;
}

dval op_util_owned(int bt, mtxid pool, void* block) {
  dval d;
  d.type = (uint32_t(bt) << 24) | INIT | ABSP;
  d.uval = pool;
  d.w.ptr = block;
  return d;
}

dval op_util_comp_head(mtxid pool) {
  dval d;
  d.type = (uint32_t(BT_COMP) << 24) | INIT | RELP;
  d.uval = pool;
  d.w.word = 1;
  return d;
}

int op_util_push(xcon* x, const dval& v) {
  // The scratch cell: nothing on the stack can alias it while it is pushed.
  dval* s = exec_scratch();
  *s = v;
  return xstk_push(x->stack, s, 1);
}

void op_util_replace_top(xcon* x, const dval& v) {
  dval* s = exec_scratch();
  *s = v;
  xstk_store(x->stack, XSTKPTR_BAD, s);
}

void op_util_need(xcon* x, int32_t n) {
  if (!(n >= 0 && xstk_size(x->stack) >= n))
    kiv_assert_fail("stack holds the operator's cells", __FILE__, __LINE__);
}

// --- Installing ----------------------------------------------------------------------

int op_typed_install() {
  op_stack_install();
  op_arith_install();
  op_jump_install();
  op_assign_install();
  op_conv_install();
  op_string_install();
  op_array_install();
  op_table_install();
  op_binary_install();
  return 1;
}
