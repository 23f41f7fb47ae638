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
  // The opcode name is read through pc, so pc must still be on the failing instruction here.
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
  // A CONCAT of an integer and a string gives "string operands expected, integer and string
  // given"; without b only one type is named.
  std::string what = std::string(need) + " expected, " + op_util_type_text(a);
  if (b) what += " and " + op_util_type_text(b);
  return op_util_fail(x, what + " given");
}

// --- Operands -------------------------------------------------------------------------

// A composite laid out in place must be read where it lies: its body follows
// it on the stack, not in the scratch copy.
void op_util_in_place(xcon* x, opdesc* od) {
  if (cpst_is_inplace(od->cell)) od->cell = xstk_cells(x->stack) + xstk_ptr_index(od->stackptr);
}

bool op_util_same_cell(const opdesc& a, const opdesc& b) {
  // Decoded stack operands are scratch copies, so their cell addresses prove nothing and the stack
  // pointers are compared instead. A stack operand never equals one from elsewhere.
  if (a.loc == OL_STACK || b.loc == OL_STACK)
    return a.loc == b.loc && a.stackptr == b.stackptr;
  return a.cell == b.cell;
}

// --- Results -----------------------------------------------------------------------

dval op_util_float(float f) {
  dval d = op_util_scalar(BT_FLOAT, 0);
  dval_set_float(&d, f);
  return d;
}

dval op_util_owned(int bt, mtxid pool, void* block) {
  dval d;
  // The type goes in the top byte, the flags below it. The block is stored unchecked, so callers
  // such as give_text test for null first.
  d.type = (uint32_t(bt) << 24) | INIT | ABSP;
  d.uval = pool;
  d.w.ptr = block;
  return d;
}

dval op_util_comp_head(mtxid pool) {
  dval d;
  d.type = (uint32_t(BT_COMP) << 24) | INIT | RELP;
  d.uval = pool;
  // No pointer is stored, unlike in op_util_owned, because the body follows this cell on the
  // stack.
  d.w.word = 1;
  return d;
}
