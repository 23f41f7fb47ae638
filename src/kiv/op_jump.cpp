// JUMP: the jumps, by the kind in the argument byte; the operand is the
// distance in instructions from the JUMP itself.
#include <utility>

#include "kiv/dutl.h"
#include "kiv/op_util.h"
#include "kiv/xstk.h"

namespace {

enum jump_kind {
  JUMP_ALWAYS = 0,       // nothing popped
  JUMP_TRUE = 1,         // pop the boolean, jump when true
  JUMP_FALSE = 2,        // pop the boolean, jump when false
  JUMP_TRUE_KEEP = 3,    // true: jump keeping it; false: pop it
  JUMP_FALSE_KEEP = 4,   // false: jump keeping it; true: pop it
  JUMP_EQUAL = 5,        // compare the top with the cell below, pop the top
  JUMP_LOOP = 6,         // limit, step, current: jump while not past the limit
  JUMP_NOT_EQUAL = 7,    // as 5, jump when not equal
};

int jump(xcon* x) {
  x->pc += x->pc->operand;
  if (!(x->pc != nullptr)) kiv_assert_fail("!nil(xcon->pc)", __FILE__, __LINE__);
  return 1;
}

// The boolean on top: 1 true, 0 false, -1 after a message.
int top_boolean(xcon* x) {
  // A set boolean on top is read where it lies (no scratch copy).
  if (!op_util_need(x, 1)) return -1;
  const dval* c = xstk_top(x->stack);
  if ((c->type & (DVAL_GENERIC | INIT)) == INIT && (c->type >> 24) == uint32_t(BT_BOOLEAN))
    return uint32_t(c->w.word) != 0;
  opdesc top;
  if (!op_util_top(x, &top)) return -1;
  // The type word and the value read in line: a loop's every round tests one.
  uint32_t t = top.cell->type;
  if ((t & DVAL_GENERIC) || (t >> 24) != uint32_t(BT_BOOLEAN)) {
    op_util_wrong_type(x, "a boolean on top", top.cell);
    return -1;
  }
  return uint32_t(top.cell->w.word) != 0;
}

// Whether two cells are equal for the jumps: values of different types are
// not; a generic compares by the value it holds.  -1 after a message.
int equal_cells(xcon* x, const dval* a, const dval* b) {
  int ta = dval_get_gnrcbt(a), tb = dval_get_gnrcbt(b);
  if (ta == BT_BAD || ta == BT_POINTER || tb == BT_BAD || tb == BT_POINTER) {
    op_util_wrong_type(x, "comparable values", a, b);
    return -1;
  }
  if (ta != tb) return 0;
  // The comparison looks into a generic only when it comes first.
  if (dval_is_generic(b) && !dval_is_generic(a)) std::swap(a, b);
  return dutl_compare(a, b) == 0;
}

// Kind 6: the loop test on limit (depth 2), step (depth 1), current (top).
int loop_test(xcon* x) {
  opdesc limit, step, cur;
  if (!op_util_at(x, 2, &limit, 0) || !op_util_at(x, 1, &step, 0) || !op_util_at(x, 0, &cur, 0))
    return -1;
  int bt = dval_get_basetype(cur.cell);
  if ((bt != BT_INTEGER && bt != BT_FLOAT) || dval_get_basetype(limit.cell) != bt ||
      dval_get_basetype(step.cell) != bt) {
    op_util_wrong_type(x, "an integer or float limit, step and value", cur.cell,
                       dval_get_basetype(limit.cell) != bt ? limit.cell : step.cell);
    return -1;
  }
  bool up = bt == BT_FLOAT ? dval_get_float(step.cell) > 0 : dval_get_ival(step.cell) > 0;
  int c = dutl_compare(cur.cell, limit.cell);
  return up ? c != 1 : c != -1;
}

}  // namespace

int op_jump(xcon* x) {
  if (inst_adm_type(int((x->pc->word >> 8) & 0xFF)) != AMT_RELATIVE)
    return op_util_fail(x, "jump without a relative target");
  XSTK* s = x->stack;
  int kind = op_util_arg(x);
  switch (kind) {
    case JUMP_ALWAYS:
      return jump(x);
    case JUMP_TRUE:
    case JUMP_FALSE: {
      int v = top_boolean(x);
      if (v < 0) return 0;
      xstk_pop(s, 1);
      return v == (kind == JUMP_TRUE) ? jump(x) : exec_next(x);
    }
    case JUMP_TRUE_KEEP:
    case JUMP_FALSE_KEEP: {
      int v = top_boolean(x);
      if (v < 0) return 0;
      if (v == (kind == JUMP_TRUE_KEEP)) return jump(x);
      xstk_pop(s, 1);
      return exec_next(x);
    }
    case JUMP_EQUAL:
    case JUMP_NOT_EQUAL: {
      opdesc top, below;
      if (!op_util_at(x, 0, &top, 0) || !op_util_at(x, 1, &below, 0)) return 0;
      int eq = equal_cells(x, top.cell, below.cell);
      if (eq < 0) return 0;
      xstk_pop(s, 1);
      return eq == (kind == JUMP_EQUAL) ? jump(x) : exec_next(x);
    }
    case JUMP_LOOP: {
      int v = loop_test(x);
      if (v < 0) return 0;
      return v ? jump(x) : exec_next(x);
    }
    default:
      return op_util_fail(x, "unknown jump kind " + std::to_string(kind));
  }
}
