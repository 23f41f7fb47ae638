// The execution stack: the value cells an interpreted call chain works on.
// One stack is shared by every context of one top-level call.  Its cells
// live in a growable object segment (segment number 8, DVAL cells), so a
// push may move them: an address of a stack cell is valid only until the
// next push.  Keep stack pointers, not addresses, across pushes.
//
// Positions are stack pointers: XSTKPTR_BASE + cell index (index 0 is the
// bottom cell).  The top pointer is size + 0x7FFFF; XSTKPTR_BAD is -1 and,
// where an operation takes a pointer "or -1", means the top.
//
// Every operation asserts the stack's signature.  Single-threaded.
#pragma once
#include <cstdint>
#include <cstdio>

#include "kiv.obj/oseg.h"
#include "kiv/dval.h"
#include "util/kiv_assert.h"
#include "util/mtx.h"

constexpr int32_t XSTKPTR_BAD = -1;
constexpr int32_t XSTKPTR_BASE = 0x80000;
constexpr int32_t XSTK_INITIAL_CELLS = 8;
// A push that would take the stack to more cells fails with 1200.
constexpr int32_t XSTK_MAX_CELLS = 65534;

struct XSTK {
  mtxid pool;          // holds the record and the segment
  OSEG* seg;           // the cells (segment id 8, sizeof(dval) per entry)
  uint32_t signature;  // XSTK_SIGNATURE while valid
};

// A new empty stack in pool; null (after 4310) when memory runs out.
XSTK* xstk_create(mtxid pool);
// Frees the segment and the record, and drops every registered reference
// that lives on this stack.  1.
int xstk_destroy(XSTK* s);

inline void xstk_check(const XSTK* s) {
  KIV_NIL(s);
  KIV_ASSERT(s->signature == XSTK_SIGNATURE);
}
inline int32_t xstk_size(const XSTK* s) {
  xstk_check(s);
  return s->seg->numused;
}
inline dval* xstk_cells(const XSTK* s) { return static_cast<dval*>(s->seg->data); }

// --- Pushing and popping ------------------------------------------------------------
// Pushes count cells (copied; the source may lie on this stack).  1, or 0
// after 1200 "Maximum segment size exceeded" (or 4310 when memory runs out).
int xstk_push_any(XSTK* s, const dval* cells, int32_t count);
inline int xstk_push(XSTK* s, const dval* cells, int32_t count) {
  xstk_check(s);
  OSEG* seg = s->seg;
  if (count == 1 && seg->numused < seg->capacity) {
    static_cast<dval*>(seg->data)[seg->numused++] = *cells;
    return 1;
  }
  return xstk_push_any(s, cells, count);
}
// Drops count cells without releasing what they own.  1.
inline int xstk_pop(XSTK* s, int32_t count) {
  xstk_check(s);
  int32_t size = s->seg->numused;
  if (!(size >= count && count >= 0)) kiv_assert_fail("stksize >= count && count >= 0", __FILE__, __LINE__);
  s->seg->numused = size - count;
  return 1;
}
int xstk_set_size(XSTK* s, int32_t size);  // 0 <= size <= current size.  1.

// --- Reading ------------------------------------------------------------------
// size + 0x80000: the pointer the next pushed cell will have.
inline int32_t xstk_frame_ptr(const XSTK* s) { return xstk_size(s) + XSTKPTR_BASE; }
// size + 0x7FFFF; asserts a cell.
inline int32_t xstk_top_ptr(const XSTK* s) {
  int32_t size = xstk_size(s);
  if (!(size > 0)) kiv_assert_fail("size > 0", __FILE__, __LINE__);
  return size + XSTKPTR_BASE - 1;
}
// The top cell; asserts "size > 0".
inline dval* xstk_top(const XSTK* s) {
  int32_t size = xstk_size(s);
  if (!(size > 0)) kiv_assert_fail("size > 0", __FILE__, __LINE__);
  return xstk_cells(s) + size - 1;
}

// The cell at depth (0 is the top); asserts that it exists.
dval* xstk_cell_below(const XSTK* s, int32_t depth);
// pointer + offset (the top pointer + offset for -1).
int32_t xstk_ptr_add(const XSTK* s, int32_t ptr, int32_t offset);
// The cell at (pointer's index, or the top index for -1) + offset; asserts
// that it lies on the stack.
dval* xstk_cell_at(const XSTK* s, int32_t ptr, int32_t offset);
// Difference of the low 16 bits of two pointers.
int32_t xstk_ptr_diff(int32_t a, int32_t b);
// Index of a stack pointer, and whether a pointer names a cell of the stack.
inline int32_t xstk_ptr_index(int32_t ptr) { return ptr - XSTKPTR_BASE; }
inline bool xstk_ptr_valid(const XSTK* s, int32_t ptr) {
  return ptr >= XSTKPTR_BASE && ptr - XSTKPTR_BASE < xstk_size(s);
}
// The stack pointer of a cell address of this stack.
int32_t xstk_ptr_of(const XSTK* s, const dval* cell);

// Overwrites the cell at the pointer (the top for -1).  1.
int xstk_store(XSTK* s, int32_t ptr, const dval* cell);
// Moves every non-generic pointer cell with ABSP whose address lies in
// [old_start, old_end] by (new_start - old_start).  1.
int xstk_relocate(XSTK* s, const void* old_start, const void* old_end, const void* new_start);
// "Top %d stack entries are:\n" and the dump of the top count cells, bottom
// first (all cells when count is 0 or exceeds the size).
void xstk_dump(const XSTK* s, int32_t count, FILE* out);
