// Helpers that the typed operators share: decoding operands and the top of
// the stack, reading and writing the cells they name, building results, and
// failing an instruction with a message.
//
// Operand cells of STK operands are scratch copies (exec_decode); a cell
// that an operator changes is written back through op_util_writeback.  An
// address of a stack cell is valid only until the next push.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "kiv/dval.h"
#include "kiv/exec_operand.h"
#include "kiv/exec_refs.h"
#include "kiv/xcon.h"
#include "kiv/xstk.h"

// --- Failing ----------------------------------------------------------------------
// Pushes 4301 (severity 2) with "Kivran <opcode name>: <what>".  0.
int op_util_fail(xcon* x, const std::string& what);
// A value of the wrong type: "Kivran <opcode>: <need> expected, <types> given",
// the types of the cells named ("generic" for a generic cell).  0.
int op_util_wrong_type(xcon* x, const char* need, const dval* a, const dval* b = nullptr);
// Memory ran out: pushes 4310 (severity 1).  0.
int op_util_no_memory();
// The name of a cell's type in messages ("array(string)", "generic integer").
std::string op_util_type_text(const dval* cell);

// --- Operands -------------------------------------------------------------------------
// exec_decode of the current instruction's operand.  An in-place composite
// on the stack is given as the stack cell itself (its body follows it there).
inline int op_util_decode(xcon* x, opdesc* od, int pop, int create);
// The operands of a binary operator: l from the top, r the instruction's
// operand (popped when it is STK 0), swapped by argument byte 1.
inline int op_util_pair(xcon* x, const dval** l, const dval** r);
// The top of the stack as an operand (pointers followed, not popped).
inline int op_util_top(xcon* x, opdesc* od, int create = 0);
// The cell at depth below the top (0: the top) as an operand.
inline int op_util_at(xcon* x, int32_t depth, opdesc* od, int create);
// The cell an operand names in its own place: the stack cell for OL_STACK
// (null when it has been popped), else the decoded cell.
inline dval* op_util_home(xcon* x, const opdesc& od);
// Copies a changed operand cell back into its place (STK operands are
// scratch copies).
inline void op_util_writeback(xcon* x, const opdesc& od);
// True when two operands name the same cell.
bool op_util_same_cell(const opdesc& a, const opdesc& b);

// The current instruction's opcode and argument byte (pc is on it while its
// handler runs).
inline int op_util_opcode(const xcon* x) { return int(x->pc->word >> 24); }
inline int op_util_arg(const xcon* x) { return int((x->pc->word >> 16) & 0xFF); }

// --- Results -----------------------------------------------------------------------
// The activation pool; MTXID_BAD after 4310.
inline mtxid op_util_pool(xcon* x) { return exec_get_mtxid(x); }
// A scalar cell {bt, INIT, MTXID_BAD, v}, and a float cell.
inline dval op_util_scalar(int bt, int32_t v);
dval op_util_float(float f);
// A set storage cell {bt, INIT|ABSP, pool, block}.
dval op_util_owned(int bt, mtxid pool, void* block);
// The cell of a composite laid out in place: {composite, INIT|RELP, pool, 1}.
dval op_util_comp_head(mtxid pool);
// Pushes one cell.  1, or 0 after 1200.
inline int op_util_push(xcon* x, const dval& v);
// Overwrites the top cell.
inline void op_util_replace_top(xcon* x, const dval& v);
// 1 when the stack holds at least n cells, else 0 after a message (broken
// object code).
[[nodiscard]] inline int op_util_need(xcon* x, int32_t n);

// --- Inline bodies -------------------------------------------------------------------
// The helpers above that every instruction of a loop passes through.

// A composite laid out in place on the stack: the operand becomes the stack
// cell itself.
void op_util_in_place(xcon* x, opdesc* od);

inline int op_util_decode(xcon* x, opdesc* od, int pop, int create) {
  if (!exec_decode(od, x, x->pc, pop, create)) return 0;
  if (od->loc == OL_STACK && (od->cell->type >> 24) == uint32_t(BT_COMP)) op_util_in_place(x, od);
  return 1;
}

inline int op_util_pair(xcon* x, const dval** l, const dval** r) {
  opdesc right, left;
  if (!op_util_decode(x, &right, 1, 0) || !op_util_top(x, &left)) return 0;
  *l = left.cell;
  *r = right.cell;
  if (op_util_arg(x) == 1) std::swap(*l, *r);
  return 1;
}

inline int op_util_top(xcon* x, opdesc* od, int create) { return op_util_at(x, 0, od, create); }

inline int op_util_at(xcon* x, int32_t depth, opdesc* od, int create) {
  if (!op_util_need(x, depth + 1)) return 0;
  int32_t ptr = xstk_top_ptr(x->stack) - depth;
  if (!exec_decode_tos(od, x, ptr, 0, create)) return 0;
  if (od->loc == OL_STACK && (od->cell->type >> 24) == uint32_t(BT_COMP)) op_util_in_place(x, od);
  return 1;
}

inline dval* op_util_home(xcon* x, const opdesc& od) {
  if (od.loc != OL_STACK) return od.cell;
  if (!xstk_ptr_valid(x->stack, od.stackptr)) return nullptr;
  return xstk_cells(x->stack) + xstk_ptr_index(od.stackptr);
}

inline void op_util_writeback(xcon* x, const opdesc& od) {
  dval* home = op_util_home(x, od);
  if (home && home != od.cell) *home = *od.cell;
}

inline dval op_util_scalar(int bt, int32_t v) {
  dval d;
  d.type = (uint32_t(bt) << 24) | INIT;
  d.uval = MTXID_BAD;
  d.w.word = uintptr_t(intptr_t(v));  // integers sign-extended, as dval_set does
  return d;
}

inline int op_util_push(xcon* x, const dval& v) {
  // The scratch cell: nothing on the stack can alias it while it is pushed.
  // The value is stored from the copy held here, not read back from the
  // scratch cell (a wide load just after narrow stores stalls).
  dval c = v;
  dval* s = exec_scratch();
  *s = c;
  XSTK* st = x->stack;
  xstk_check(st);
  OSEG* seg = st->seg;
  if (seg->numused < seg->capacity) {
    xstk_cells(st)[seg->numused++] = c;
    return 1;
  }
  return xstk_push_any(st, s, 1);
}

inline void op_util_replace_top(xcon* x, const dval& v) {
  dval c = v;
  *exec_scratch() = c;
  *xstk_top(x->stack) = c;
}

inline int op_util_need(xcon* x, int32_t n) {
  if (n >= 0 && xstk_size(x->stack) >= n) return 1;
  return op_util_fail(x, "the stack holds fewer than " + std::to_string(n) + " cells");
}
