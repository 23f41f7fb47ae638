// ASSIGN and PASSIGN: the value on top into the operand.
//
// The types must agree unless the target is generic (4309 otherwise).  A
// target that is still room for a local (an unset void cell that SPUSH made)
// takes the value's type, with its storage in the activation pool.
#include "emi/emi.h"
#include "kiv/dutl.h"
#include "kiv/op_util.h"
#include "kiv/xstk.h"

namespace {

bool is_room(const dval* d) {
  return dval_get_basetype(d) == BT_VOID && !dval_is_set(d);
}

// Copies (or, with take, moves) the source into the target.  1 or 0.
int store(xcon* x, dval* target, dval* source, bool take) {
  int ok;
  if (dval_get_basetype(target) == BT_BAD || dval_get_basetype(source) == BT_BAD)
    return op_util_fail(x, "a value of no type");  // only broken code makes one
  if (is_room(target)) {
    mtxid pool = op_util_pool(x);
    if (pool == MTXID_BAD) return 0;
    ok = take ? dutl_move(pool, source, target) : dutl_copy_into(pool, source, target);
  } else if (!dval_is_generic(target) && !dutl_same_type(target, source)) {
    EMI_PUSH(2, EXEC_MSG_TYPE_ASSIGN);
    return 0;
  } else {
    ok = dutl_assign(target, source, !take);
  }
  return ok ? 1 : op_util_no_memory();
}

}  // namespace

int op_assign(xcon* x) {
  bool keep = inst_get_opcode(x->pc) == OP_ASSIGN;
  opdesc target, source;
  if (!op_util_decode(x, &target, 1, 1) || !op_util_top(x, &source)) return 0;
  if (!op_util_same_cell(target, source)) {
    // PASSIGN takes the storage over when the top cell itself is the value.
    bool take = !keep && source.loc == OL_STACK && source.stackptr == xstk_top_ptr(x->stack);
    if (!store(x, target.cell, source.cell, take)) return 0;
    op_util_writeback(x, target);
  }
  if (!keep) xstk_pop(x->stack, 1);
  return exec_next(x);
}
