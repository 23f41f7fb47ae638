// Pointers and the reference registry: references into array, table and
// composite storage follow that storage when it moves and are cleared when
// it goes away.
#include <cstdio>

#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv/dtype_ops.h"
#include "kiv/dutl.h"
#include "kiv/xcon.h"
#include "kiv/xcon_int.h"

namespace {

// A registered reference: the pointer cell at ptr on stack.
struct ref_entry {
  const XSTK* stack;
  int32_t ptr;
};

mtxid g_ref_pool = MTXID_BAD;
ref_entry* g_refs = nullptr;
int g_nrefs = 0;
dval* g_inflight = nullptr;

// The registered pointer cell, or null when its place no longer holds an
// absolute pointer (the stack was cut below it or the cell was reused).
dval* ref_cell(const ref_entry& r) {
  if (!xstk_ptr_valid(r.stack, r.ptr)) return nullptr;
  dval* d = xstk_cells(r.stack) + xstk_ptr_index(r.ptr);
  return xc_is_pointer(d) && (d->type & ABSP) ? d : nullptr;
}

bool in_range(const dval* d, uintptr_t lo, uintptr_t hi) {
  return d->w.word >= lo && d->w.word <= hi;
}

template <class Drop>
void drop_refs(Drop drop) {
  int kept = 0;
  for (int i = 0; i < g_nrefs; ++i)
    if (!drop(g_refs[i])) g_refs[kept++] = g_refs[i];
  g_nrefs = kept;
}

int register_ref(const XSTK* s, int32_t ptr) {
  if (g_ref_pool == MTXID_BAD) {
    mtxid pool = mtx_open();
    void* table = pool == MTXID_BAD ? nullptr : mtx_alloc(pool, sizeof(ref_entry) * EXEC_MAX_REFS);
    if (!table) {
      if (pool != MTXID_BAD) mtx_close(pool);
      EMI_PUSH(1, EXEC_MSG_NOMEM);
      return 0;
    }
    g_ref_pool = pool;
    g_refs = static_cast<ref_entry*>(table);
  }
  xc_refs_cut(s, xstk_size(s));
  if (g_nrefs == EXEC_MAX_REFS) {
    // The registry has no room: refuse the reference rather than lose one.
    EMI_PUSH(1, EXEC_MSG_NOMEM);
    return 0;
  }
  g_refs[g_nrefs++] = ref_entry{s, ptr};
  return 1;
}

}  // namespace

int exec_push_ref(xcon* x, const opdesc* od, int reg) {
  exec_check(x);
  XSTK* s = x->stack;
  int32_t size = xstk_size(s);
  dval p;
  constexpr uint32_t kPtr = (uint32_t(BT_POINTER) << 24) | INIT;
  switch (od->loc) {
    case OL_STACK:
      xc_set(&p, kPtr | RELP, MTXID_BAD, xstk_ptr_index(od->stackptr) - size);
      break;
    case OL_SEGMENT:
      xc_set(&p, kPtr | SINX, od->module, od->segref);
      break;
    case OL_ABSOLUTE:
      xc_set(&p, kPtr | ABSP, MTXID_BAD, intptr_t(od->cell));
      break;
    default:
      // An immediate has no place to point to (broken code).
      return exec_fail_text("Kivran pointer to an immediate operand");
  }
  bool registered = reg && od->loc == OL_ABSOLUTE;
  if (registered && !register_ref(s, size + XSTKPTR_BASE)) return 0;
  if (!xstk_push(s, &p, 1)) {
    if (registered) --g_nrefs;
    return 0;
  }
  return 1;
}

int exec_pop(XSTK* s, int32_t count) {
  xstk_check(s);
  int32_t size = xstk_size(s);
  if (!(size >= count && count >= 0)) kiv_assert_fail("stksize >= count && count >= 0", __FILE__, __LINE__);
  for (int32_t i = size - 1; i >= size - count; --i) {
    dval* d = xstk_cells(s) + i;
    if (xc_is_pointer(d)) {
      if (g_nrefs > 0 && g_refs[g_nrefs - 1].stack == s && g_refs[g_nrefs - 1].ptr == i + XSTKPTR_BASE)
        --g_nrefs;
    } else if ((d->type & ABSP) && d->w.ptr) {
      dutl_release(d);
      dutl_free(d);
    }
  }
  return xstk_pop(s, count);
}

int exec_tracks_refs() { return 1; }

int exec_relocate_refs(const void* old_start, const void* old_end, const void* new_start) {
  if (old_start == new_start) return 1;
  const xcon* cur = exec_current();
  if (cur) xstk_relocate(cur->stack, old_start, old_end, new_start);
  auto lo = uintptr_t(old_start), hi = uintptr_t(old_end);
  uintptr_t delta = uintptr_t(new_start) - lo;
  for (int i = 0; i < g_nrefs; ++i) {
    if (cur && g_refs[i].stack == cur->stack) continue;  // moved with its stack above
    dval* d = ref_cell(g_refs[i]);
    if (d && in_range(d, lo, hi)) d->w.word += delta;
  }
  return 1;
}

int exec_invalidate_refs(const void* start, const void* end) {
  auto lo = uintptr_t(start), hi = uintptr_t(end);
  for (int i = 0; i < g_nrefs; ++i) {
    dval* d = ref_cell(g_refs[i]);
    if (d && d->w.ptr && in_range(d, lo, hi)) {
      d->w.ptr = nullptr;
      fputs("exec: invalidating pointer due to global data modification\n", stdout);
      fflush(stdout);
    }
  }
  // Unregistered pointers of the running stack (and a result on its way to
  // it) into the storage would dangle: clear them too, so that following one
  // reports 4308.
  if (g_inflight && xc_is_pointer(g_inflight) && (g_inflight->type & ABSP) && in_range(g_inflight, lo, hi))
    g_inflight->w.ptr = nullptr;
  if (const xcon* cur = exec_current()) {
    dval* c = xstk_cells(cur->stack);
    for (int32_t i = 0, n = xstk_size(cur->stack); i < n; ++i)
      if (xc_is_pointer(c + i) && (c[i].type & ABSP) && in_range(c + i, lo, hi)) c[i].w.ptr = nullptr;
  }
  return 1;
}

int exec_ref_count() { return g_nrefs; }

void xc_set_inflight(dval* result) { g_inflight = result; }

void exec_forget_stack(const XSTK* s) {
  drop_refs([s](const ref_entry& r) { return r.stack == s; });
}

void xc_refs_cut(const XSTK* s, int32_t size) {
  if (g_nrefs == 0) return;
  int32_t limit = size + XSTKPTR_BASE;
  drop_refs([s, limit](const ref_entry& r) { return r.stack == s && r.ptr >= limit; });
}

void xc_refs_install() {
  static const dval_ref_hooks hooks = {exec_tracks_refs, exec_relocate_refs, exec_invalidate_refs};
  dval_set_ref_hooks(&hooks);
}
