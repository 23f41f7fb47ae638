// The execution stack (see xstk.h).
#include "kiv/xstk.h"

#include <cstring>

#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv/dutl.h"
#include "kiv/exec_refs.h"
#include "kiv/xcon.h"

// Keeps the execution stack's cells in one growable segment: pushes append at numused and enlarge
// the segment when it is full, and the other functions find cells from numused and the base
// address. Positions are passed as stack pointers because they stay right when growth moves the
// cells, while cell addresses do not. A creation that fails halfway gives the record back to the
// pool before returning null.
XSTK* xstk_create(mtxid pool) {
  auto* s = static_cast<XSTK*>(mtx_alloc(pool, sizeof(XSTK)));
  OSEG* seg = s ? oseg_new(pool, OSID_DVAL, int32_t(sizeof(dval))) : nullptr;
  if (!seg) {
    if (s) mtx_free(pool, s);
    EMI_PUSH(1, EXEC_MSG_NOMEM);
    return nullptr;
  }
  s->pool = pool;
  s->seg = seg;
  s->signature = XSTK_SIGNATURE;
  return s;
}

int xstk_destroy(XSTK* s) {
  xstk_check(s);
  // The references go while the record still exists: ref_cell reads the stack of each entry it
  // checks, so one left behind would lead it to freed memory.
  exec_forget_stack(s);
  s->signature = 0;
  oseg_free(s->seg);
  mtx_free(s->pool, s);
  return 1;
}

// Room for n more cells; the segment's own growth, limited to the stack's.
static int xstk_grow(XSTK* s, int32_t n) {
  OSEG* seg = s->seg;
  if (int64_t(seg->numused) + n > XSTK_MAX_CELLS) {
    EMI_PUSH(2, OSEG_MSG_TOO_BIG);
    return 0;
  }
  // Doubles until the request fits: with 8 cells, all used, and 20 more wanted, 8 becomes 16, then
  // 32. Doubling 32768 gives 65536, which is cut to 65534; the check above has already made sure
  // the request fits in that.
  int64_t want = seg->capacity > 0 ? seg->capacity : XSTK_INITIAL_CELLS;
  while (want < seg->numused + n) want *= 2;
  if (want > XSTK_MAX_CELLS) want = XSTK_MAX_CELLS;
  void* data = seg->data ? mtx_realloc(seg->pool, seg->data, size_t(want) * sizeof(dval))
                         : mtx_alloc(seg->pool, size_t(want) * sizeof(dval));
  if (!data) {
    EMI_PUSH(1, EXEC_MSG_NOMEM);
    return 0;
  }
  seg->data = data;
  seg->capacity = int32_t(want);
  return 1;
}

int xstk_push_any(XSTK* s, const dval* cells, int32_t count) {
  xstk_check(s);
  KIV_ASSERT(count >= 0);
  OSEG* seg = s->seg;
  if (seg->numused + count > seg->capacity) {
    // The source may lie on this stack, which is about to move.
    dval held[8];
    const dval* src = cells;
    const dval* base = xstk_cells(s);
    bool on_stack = base && cells >= base && cells < base + seg->numused;
    // Growing may free the place cells points into. Up to 8 cells are therefore copied aside
    // first, and a longer run is found again afterwards by its offset.
    ptrdiff_t off = on_stack ? cells - base : 0;
    if (on_stack && count <= 8) {
      memcpy(held, cells, size_t(count) * sizeof(dval));
      src = held;
    }
    if (!xstk_grow(s, count)) return 0;
    if (on_stack && count > 8) src = xstk_cells(s) + off;
    memmove(xstk_cells(s) + seg->numused, src, size_t(count) * sizeof(dval));
  } else if (count > 0) {
    memmove(xstk_cells(s) + seg->numused, cells, size_t(count) * sizeof(dval));
  }
  seg->numused += count;
  return 1;
}

int xstk_set_size(XSTK* s, int32_t size) {
  xstk_check(s);
  KIV_ASSERT(size >= 0 && size <= s->seg->numused);
  // The mask changes no valid size, since XSTK_MAX_CELLS (65534) is below 0xFFFF.
  s->seg->numused = size & 0xFFFF;
  return 1;
}

dval* xstk_cell_below(const XSTK* s, int32_t depth) {
  int32_t size = xstk_size(s);
  int32_t offset = depth;
  if (!(size - offset > 0 && offset >= 0)) kiv_assert_fail("size-offset > 0", __FILE__, __LINE__);
  return xstk_cells(s) + size - 1 - depth;
}

int32_t xstk_ptr_add(const XSTK* s, int32_t ptr, int32_t offset) {
  if (ptr == XSTKPTR_BAD) ptr = xstk_size(s) + XSTKPTR_BASE - 1;
  return ptr + offset;
}

dval* xstk_cell_at(const XSTK* s, int32_t ptr, int32_t offset) {
  // XSTKPTR_BASE has no bits in the low 16, so the mask turns 0x80003 into index 3.
  int32_t index = (ptr == XSTKPTR_BAD ? xstk_size(s) - 1 : (ptr & 0xFFFF)) + offset;
  KIV_ASSERT(index >= 0 && index < xstk_size(s));
  return xstk_cells(s) + index;
}

int32_t xstk_ptr_diff(int32_t a, int32_t b) { return (a & 0xFFFF) - (b & 0xFFFF); }

int32_t xstk_ptr_of(const XSTK* s, const dval* cell) {
  const dval* base = xstk_cells(s);
  KIV_ASSERT(base && cell >= base && cell < base + xstk_size(s));
  return int32_t(cell - base) + XSTKPTR_BASE;
}

int xstk_store(XSTK* s, int32_t ptr, const dval* cell) {
  xstk_check(s);
  dval* dst = ptr == XSTKPTR_BAD ? xstk_top(s) : xstk_cell_at(s, ptr, 0);
  dval_copy_one(dst, cell);
  return 1;
}

int xstk_relocate(XSTK* s, const void* old_start, const void* old_end, const void* new_start) {
  xstk_check(s);
  if (old_start == new_start) return 1;
  auto lo = uintptr_t(old_start), hi = uintptr_t(old_end);
  // Unsigned arithmetic wraps, so a move downwards works too: from 0x5000 to 0x3000, a pointer to
  // 0x5010 becomes 0x3010.
  uintptr_t delta = uintptr_t(new_start) - lo;
  dval* c = xstk_cells(s);
  for (int32_t i = 0, n = xstk_size(s); i < n; ++i) {
    dval* d = c + i;
    if ((d->type >> 24) != uint32_t(BT_POINTER) || (d->type & DVAL_GENERIC) || !(d->type & ABSP))
      continue;
    if (d->w.word >= lo && d->w.word <= hi) d->w.word += delta;
  }
  return 1;
}

void xstk_dump(const XSTK* s, int32_t count, FILE* out) {
  xstk_check(s);
  int32_t size = xstk_size(s);
  if (count <= 0 || count > size) count = size;
  fprintf(out, "Top %d stack entries are:\n", int(count));
  for (int32_t i = size - count; i < size; ++i) dutl_dump(xstk_cells(s) + i, 0, out);
}
