// Operand decoding: the operand descriptor, the decoding of an instruction's
// operand and of stack cells, pointer following, and the scratch cells that
// handlers build results in.  The common cases are inline (a frame cell
// without modifiers, a plain top of stack); the rest is in xcon_decode.cpp.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "kiv/xcon.h"

// --- Operands ----------------------------------------------------------------------
constexpr int OL_IMMEDIATE = 1;  // the static immediate cell
constexpr int OL_STACK = 2;      // a stack cell (or a scratch copy of one)
constexpr int OL_SEGMENT = 3;    // an entry of a module's segment
constexpr int OL_ABSOLUTE = 4;   // any other storage: a field, an element, a target

struct opdesc {
  int loc;           // OL_*
  ::dval* cell;       // "dval": the value cell
  int32_t module;    // OL_SEGMENT: the module, else -1
  oseginx segref;    // OL_SEGMENT: the entry, else -1
  int32_t stackptr;  // OL_STACK: the stack pointer, else -1
};

// Decodes the operand of inst (normally x->pc).  pop: a STK operand at
// depth 0 is popped (without release).  create: the cell may be unset (a
// place to write); without it an unset cell is 4300.  1 or 0 after a message.
// A STK operand is a scratch copy of the stack cell (valid for the current
// instruction); its stackptr names the original.
inline int exec_decode(opdesc* od, xcon* x, const INST* inst, int pop, int create);
// Decodes the cell at stackptr (-1: the top) as a STK operand of depth 0.
inline int exec_decode_tos(opdesc* od, xcon* x, int32_t stackptr, int pop, int create);
// The general forms of the two (the inline ones take the common cases).
int exec_decode_any(opdesc* od, xcon* x, const INST* inst, int pop, int create);
int exec_decode_tos_any(opdesc* od, xcon* x, int32_t stackptr, int pop, int create);
// The target of a pointer cell; any other cell itself.  Null only for a
// pointer whose target cannot be reached (invalidated, segment not loaded),
// after 4308 or the loader's message.
dval* exec_deref(xcon* x, dval* cell);

// The static scratch cell that handlers build scalar results in.
inline dval* exec_scratch();
// A scratch copy of a cell for the current instruction (at most
// EXEC_MAX_TMP per instruction).
inline dval* exec_tmp(const dval* cell);

// --- Inline fast paths ----------------------------------------------------------------
namespace exec_detail {
constexpr int32_t TMP_FIRST = 256;  // scratch copies held in the first block
extern int32_t tmp_base, tmp_next;
extern dval tmp_first[TMP_FIRST];
dval* tmp_more(const dval* cell);
extern dval scratch;  // exec_scratch's cell

// A cell that decoding takes as it is: no pointer, set unless create.
inline bool plain_cell(const dval* c, int create) {
  uint32_t t = c->type;
  return ((t >> 24) != uint32_t(BT_POINTER) || (t & DVAL_GENERIC)) && (create || (t & INIT));
}

inline void stack_desc(opdesc* od, dval* cell, int32_t index) {
  od->loc = OL_STACK;
  od->cell = cell;
  od->module = -1;
  od->segref = -1;
  od->stackptr = index + XSTKPTR_BASE;
}
}  // namespace exec_detail

inline dval* exec_scratch() { return &exec_detail::scratch; }

inline dval* exec_tmp(const dval* cell) {
  using namespace exec_detail;
  int32_t i = tmp_next;
  if (i - tmp_base < EXEC_MAX_TMP && i < TMP_FIRST) {
    tmp_next = i + 1;
    tmp_first[i] = *cell;
    return &tmp_first[i];
  }
  return tmp_more(cell);
}

inline int exec_decode(opdesc* od, xcon* x, const INST* inst, int pop, int create) {
  // The common case: a frame cell without modifiers that holds no pointer.
  if (((inst->word >> 8) & 0x7F) == uint32_t(AMT_FRAME << 4) && x->frame != -1) {
    const XSTK* s = x->stack;
    int64_t index = int64_t(x->frame) - XSTKPTR_BASE + inst->operand;
    if (index >= 0 && index < s->seg->numused) {
      dval* c = xstk_cells(s) + index;
      if (exec_detail::plain_cell(c, create)) {
        exec_detail::stack_desc(od, c, int32_t(index));
        return 1;
      }
    }
  }
  return exec_decode_any(od, x, inst, pop, create);
}

inline int exec_decode_tos(opdesc* od, xcon* x, int32_t stackptr, int pop, int create) {
  XSTK* s = x->stack;
  int32_t n = s->seg->numused;
  int32_t index = stackptr == XSTKPTR_BAD ? n - 1 : stackptr - XSTKPTR_BASE;
  if (index >= 0 && index < n) {
    dval* c = xstk_cells(s) + index;
    if (exec_detail::plain_cell(c, create)) {
      exec_detail::stack_desc(od, exec_tmp(c), index);
      if (pop && index == n - 1) s->seg->numused = n - 1;
      return 1;
    }
  }
  return exec_decode_tos_any(od, x, stackptr, pop, create);
}
