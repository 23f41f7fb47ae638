// Arithmetic, comparison and logic on scalars, and the float functions.
// Integers wrap modulo 2^32 (computed on uint32_t); floats are computed in
// double and rounded to single precision when stored.
#include <cmath>
#include <cstdint>
#include <utility>

#include "kiv/dutl.h"
#include "kiv/op_typed.h"
#include "kiv/op_util.h"
#include "kiv/xstk.h"

namespace {

bool is_number(int bt) { return bt == BT_INTEGER || bt == BT_FLOAT; }

// The base type and the word of a decoded operand (never null), read in
// line: every instruction of an arithmetic loop asks for them.
int bt_of(const dval* d) { return (d->type & DVAL_GENERIC) ? BT_GENERIC : int(d->type >> 24); }

uint32_t word_of(const dval* d) { return uint32_t(d->w.word); }

// A set integer that is not generic.
bool set_integer(const dval* d) {
  return (d->type & (DVAL_GENERIC | INIT)) == INIT && (d->type >> 24) == uint32_t(BT_INTEGER);
}

dval number(int bt, uint32_t w) { return op_util_scalar(bt, int32_t(w)); }

// --- Unary: INC, PINC, DEC, PDEC (written back), NEGATE, CMPL --------------------

// --- Binary: ADD, NPADD, SUB, MUL, DIV, MOD, AND, OR, XOR ------------------------------

int integer_result(xcon* x, int op, uint32_t l, uint32_t r, uint32_t* out) {
  switch (op) {
    case OP_ADD:
    case OP_NPADD: *out = l + r; return 1;
    case OP_SUB: *out = l - r; return 1;
    case OP_MUL: *out = l * r; return 1;
    case OP_DIV:
    case OP_MOD:
      if (r == 0) return op_util_fail(x, "integer division by zero");
      if (l == 0x80000000u && r == 0xFFFFFFFFu)
        return op_util_fail(x, "integer overflow in division (-2147483648 by -1)");
      *out = uint32_t(op == OP_DIV ? int32_t(l) / int32_t(r) : int32_t(l) % int32_t(r));
      return 1;
    case OP_AND: *out = l & r; return 1;
    case OP_OR: *out = l | r; return 1;
    default: *out = l ^ r; return 1;
  }
}

int float_result(xcon* x, int op, const dval* ld, const dval* rd, dval* out) {
  double l = dval_get_float(ld), r = dval_get_float(rd);
  switch (op) {
    case OP_ADD:
    case OP_NPADD: *out = op_util_float(float(l + r)); return 1;
    case OP_SUB: *out = op_util_float(float(l - r)); return 1;
    case OP_MUL: *out = op_util_float(float(l * r)); return 1;
    case OP_DIV: *out = op_util_float(float(l / r)); return 1;
    case OP_MOD: return op_util_fail(x, "modulo of floats");
    case OP_AND: *out = number(BT_FLOAT, word_of(ld) & word_of(rd)); return 1;
    case OP_OR: *out = number(BT_FLOAT, word_of(ld) | word_of(rd)); return 1;
    default: *out = number(BT_FLOAT, word_of(ld) ^ word_of(rd)); return 1;
  }
}

// --- Comparison: LESS, GTR, LEQ, GEQ, EQUAL, NEQ ----------------------------------------

// --- Logic: NOT -----------------------------------------------------------------------

// --- FLOAT: the float functions ----------------------------------------------------

}  // namespace

int op_unary(xcon* x) {
  int op = op_util_opcode(x);
  bool step = op == OP_INC || op == OP_PINC || op == OP_DEC || op == OP_PDEC;
  opdesc od;
  if (!op_util_decode(x, &od, 1, step)) return 0;
  int bt = bt_of(od.cell);
  if (!is_number(bt)) return op_util_wrong_type(x, "an integer or float operand", od.cell);
  uint32_t k = uint32_t(op_util_arg(x));
  bool down = op == OP_DEC || op == OP_PDEC;
  dval r;
  if (op == OP_CMPL) {
    r = number(bt, ~word_of(od.cell));
  } else if (bt == BT_INTEGER) {
    uint32_t v = word_of(od.cell);
    r = number(bt, op == OP_NEGATE ? 0u - v : down ? v - k : v + k);
  } else {
    double f = dval_get_float(od.cell);
    r = op_util_float(float(op == OP_NEGATE ? -f : down ? f - double(k) : f + double(k)));
  }
  if (step) {
    // The variable keeps its type word; it becomes set with the new value.
    // (The type word is written only when it changes: a later wide read of
    // the cell would stall on a narrow store.)
    if (!(od.cell->type & INIT)) od.cell->type |= INIT;
    od.cell->w = r.w;
    op_util_writeback(x, od);
  }
  if ((op == OP_INC || op == OP_DEC || op == OP_NEGATE || op == OP_CMPL) && !op_util_push(x, r))
    return 0;
  return exec_next(x);
}

int op_binop(xcon* x) {
  int op = op_util_opcode(x);
  const dval *l, *r;
  if (!op_util_pair(x, &l, &r)) return 0;
  int bt = bt_of(l);
  if (!is_number(bt) || bt != bt_of(r))
    return op_util_wrong_type(x, "integer or float operands of one type", l, r);
  dval res;
  if (bt == BT_INTEGER) {
    uint32_t w = 0;
    if (!integer_result(x, op, word_of(l), word_of(r), &w)) return 0;
    res = number(bt, w);
  } else if (!float_result(x, op, l, r, &res)) {
    return 0;
  }
  if (op == OP_NPADD) {
    if (!op_util_push(x, res)) return 0;
  } else {
    op_util_replace_top(x, res);
  }
  return exec_next(x);
}

int op_compare(xcon* x) {
  int op = op_util_opcode(x);
  const dval *l, *r;
  // As op_util_pair, but a set integer on top is read where it lies (only
  // read, so no scratch copy is needed).
  opdesc right, left;
  if (!op_util_decode(x, &right, 1, 0)) return 0;
  if (!op_util_need(x, 1)) return 0;
  const dval* top = xstk_top(x->stack);
  if (set_integer(top)) {
    l = top;
  } else {
    if (!op_util_top(x, &left)) return 0;
    l = left.cell;
  }
  r = right.cell;
  if (op_util_arg(x) == 1) std::swap(l, r);
  int bt = bt_of(l);
  if (bt != bt_of(r) || bt == BT_BAD || bt == BT_POINTER)
    return op_util_wrong_type(x, "operands of one type", l, r);
  int c;  // 2: different and unordered
  if (set_integer(l) && set_integer(r)) {
    // Two set integers, as dutl_compare orders them.
    int32_t a = int32_t(word_of(l)), b = int32_t(word_of(r));
    c = a < b ? -1 : a > b ? 1 : 0;
  } else {
    c = dutl_compare(l, r);
  }
  bool v;
  switch (op) {
    case OP_LESS: v = c == -1; break;
    case OP_GTR: v = c == 1; break;
    case OP_LEQ: v = c == -1 || c == 0; break;
    case OP_GEQ: v = c == 1 || c == 0; break;
    case OP_EQUAL: v = c == 0; break;
    default: v = c != 0; break;
  }
  op_util_replace_top(x, op_util_scalar(BT_BOOLEAN, v));
  return exec_next(x);
}

int op_not(xcon* x) {
  opdesc od;
  if (!op_util_decode(x, &od, 1, 0)) return 0;
  if (dval_get_basetype(od.cell) != BT_BOOLEAN)
    return op_util_wrong_type(x, "a boolean operand", od.cell);
  return op_util_push(x, op_util_scalar(BT_BOOLEAN, dval_get_ival(od.cell) == 0)) ? exec_next(x) : 0;
}

int op_float(xcon* x) {
  opdesc od;
  if (!op_util_decode(x, &od, 1, 0)) return 0;
  if (dval_get_basetype(od.cell) != BT_FLOAT) return op_util_wrong_type(x, "a float operand", od.cell);
  double f = dval_get_float(od.cell), r;
  switch (inst_get_arg(x->pc)) {
    case op_meth::SIN: r = std::sin(f); break;
    case op_meth::COS: r = std::cos(f); break;
    case op_meth::TAN: r = std::sin(f) / std::cos(f); break;
    case op_meth::ASIN: r = std::asin(f); break;
    case op_meth::ACOS: r = std::acos(f); break;
    case op_meth::ATAN: r = std::atan(f); break;
    case op_meth::LOG: r = std::log(f); break;
    case op_meth::EXP: r = std::exp(f); break;
    case op_meth::SQRT: r = std::sqrt(f); break;
    case op_meth::ABS: r = std::fabs(f); break;
    default: return op_util_fail(x, "unknown function " + std::to_string(inst_get_arg(x->pc)));
  }
  return op_util_push(x, op_util_float(float(r))) ? exec_next(x) : 0;
}
