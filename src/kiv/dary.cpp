// Array values: blocks of slots, element access and growth, insertion and
// removal, copies and moves between pools, comparison, sorting, joining,
// conversions, and the "m"/"M" text form.
#include "kiv/dary.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emi/emi.h"
#include "kiv/cpst.h"
#include "kiv/dcont.h"
#include "kiv/dstr.h"
#include "kiv/dtype_ops.h"
#include "kiv/dutl.h"

namespace {

constexpr size_t HEADER = offsetof(DARY, cells);
// Slots a text reader allocates before it has read any: larger arrays grow
// as their slots arrive, so an announced count costs nothing until it is met.
constexpr int32_t READ_CHUNK = 4096;

bool fits(int64_t capacity, int32_t esize) { return capacity * esize <= INT32_MAX; }

size_t block_bytes(int64_t capacity, int32_t esize) {
  return HEADER + size_t(capacity) * size_t(esize) * sizeof(dval);
}

void set_cell(dval* ary, uint32_t flags, mtxid pool, void* ptr) {
  dcont_set_cell(ary, BT_ARRAY, flags, pool, ptr);
}

dval* template_of(const dval* ary) { return dcont_template(ary); }


// Nonzero when any cell of the run holds or may hold storage.
bool run_has_storage(const dval* cells, int32_t n) {
  for (int32_t i = 0; i < n; i++)
    if (dutl_cell_has_storage(&cells[i])) return true;
  return false;
}

bool template_has_storage(const dval* t) {
  return dcont_is_comp_template(t) ? run_has_storage(cpst_body(t), cpst_size(t))
                             : dutl_cell_has_storage(t) != 0;
}

// Slot 0 owns storage (a set string, say) that new elements must not share.
bool template_owns(const DARY* d) {
  if (!d->has_storage) return false;
  const dval* t = dary_slot(d, 0);
  for (int32_t i = 0; i < d->esize; i++)
    if (dval_is_set(&t[i]) && dval_bt_has_storage(dval_get_gnrcbt(&t[i])) &&
        !cpst_is_inplace(&t[i]))
      return true;
  return false;
}

// Slots from..capacity-1 become copies of the template (unused slots).
void fill_unused(DARY* d, int32_t from) {
  const dval* t = dary_slot(d, 0);
  for (int32_t k = from; k < d->capacity; k++) dval_copy_n(dary_slot(d, k), t, size_t(d->esize));
}

// Slot k comes into use holding the template, with storage of its own.
bool reset_slot(DARY* d, int32_t k) {
  dval* s = dary_slot(d, k);
  dval_copy_n(s, dary_slot(d, 0), size_t(d->esize));
  return !template_owns(d) || cpst_adopt_run(s, d->esize, d->emtx, 1);
}

// Tells the reference tracking that n cells moved from old_start to new_start.
void refs_moved(const void* old_start, size_t n, const void* new_start) {
  if (n == 0 || !dval_tracks_refs()) return;
  auto* o = static_cast<const char*>(old_start);
  dval_relocate_refs(o, o + (n - 1) * sizeof(dval), new_start);
}

void refs_gone(const dval* start, size_t n) {
  if (n > 0 && dval_tracks_refs()) dval_invalidate_refs(start, start + n - 1);
}

// Resizes the block to exactly capacity slots (new slots are not filled).
DARY* resize(dval* ary, DARY* d, int64_t capacity) {
  if (!fits(capacity, d->esize)) return nullptr;
  const dval* old_cells = d->cells;
  size_t used = size_t(d->asize) * size_t(d->esize);
  auto* nd = static_cast<DARY*>(mtx_realloc(d->amtx, d, block_bytes(capacity, d->esize)));
  if (!nd) return nullptr;
  if (ary && nd->cells != old_cells) refs_moved(old_cells, used, nd->cells);
  nd->capacity = int32_t(capacity);
  if (ary) dval_set_ptr(ary, nd);
  return nd;
}

// Room for need slots: the capacity rises by a quarter until it exceeds
// need; the new slots hold the template.
DARY* grow(dval* ary, DARY* d, int64_t need) {
  if (need <= d->capacity) return d;
  int64_t cap = d->capacity;
  while (cap <= need) cap += cap / 4 > 0 ? cap / 4 : 1;
  int32_t old = d->capacity;
  if (!(d = resize(ary, d, cap))) return nullptr;
  fill_unused(d, old);
  return d;
}

}  // namespace

// --- Blocks and cells ---------------------------------------------------------

DARY* dary_create(mtxid pool, int32_t esize, int32_t n) {
  KIV_ASSERT(pool != MTXID_BAD && esize > 0 && n >= 0);
  int64_t cap = int64_t(n) + 1 > DARY_MIN_CAPACITY ? int64_t(n) + 1 : DARY_MIN_CAPACITY;
  if (!fits(cap, esize)) return nullptr;
  size_t bytes = block_bytes(cap, esize);
  auto* d = static_cast<DARY*>(mtx_alloc(pool, bytes));
  if (!d) return nullptr;
  memset(static_cast<void*>(d), 0, bytes);
  d->amtx = pool;
  d->emtx = MTXID_BAD;
  d->capacity = int32_t(cap);
  d->asize = 1;
  d->esize = esize;
  d->has_storage = 0;
  d->signature = DARY_SIGNATURE;
  return d;
}

DARY* dary_block(const dval* ary) { return dcont_record<DARY>(ary, BT_ARRAY, DARY_SIGNATURE); }

int dary_realize(dval* ary, int32_t n) {
  KIV_NIL(ary);
  if (dval_is_set(ary)) return 1;
  const dval* t = template_of(ary);
  mtxid pool = dval_get_uval(ary);
  int32_t esize = dcont_template_cells(t);
  DARY* d = dary_create(pool, esize, n);
  if (!d) return 0;
  if (template_has_storage(t)) {
    if ((d->emtx = MTX_OPEN(elements)) == MTXID_BAD) {
      mtx_free(pool, d);
      return 0;
    }
    mtx_attach(pool, d->emtx);
    d->has_storage = 1;
  }
  // Slot 0 receives the template (a composite in place), with any storage
  // it holds copied into the element pool.
  dval* s0 = dary_slot(d, 0);
  int ok;
  if (esize > 1) {
    ok = cpst_copy_inplace(d->emtx, t, s0);
  } else {
    *s0 = *t;
    ok = cpst_adopt_run(s0, 1, d->emtx, 1);
  }
  if (!ok) {
    if (d->emtx != MTXID_BAD) mtx_close(d->emtx);
    mtx_free(pool, d);
    return 0;
  }
  fill_unused(d, 1);
  set_cell(ary, INIT | ABSP, pool, d);
  return 1;
}

dval* dary_elem(dval* ary, int32_t index, int create) {
  KIV_NIL(ary);
  bool set = dval_is_set(ary);
  if (!set && !create) return EMI_PUSH(2, DARY_MSG_UNSET), nullptr;
  if (index < 0) return EMI_PUSH(1, DARY_MSG_NO_ELEM), nullptr;
  // An unset array is first realized with room for index elements, then
  // grown like any other.
  if (!set && !dary_realize(ary, index)) return nullptr;
  DARY* d = dary_block(ary);
  if (create) {
    if (!(d = grow(ary, d, int64_t(index) + 2))) return nullptr;
    if (index + 1 >= d->asize) {
      if (template_owns(d))
        for (int32_t k = d->asize; k <= index + 1; k++)
          if (!reset_slot(d, k)) return nullptr;
      d->asize = index + 2;
    }
  } else if (index >= d->asize - 1) {
    return EMI_PUSH(2, DARY_MSG_UNSET_ELEM), nullptr;
  }
  return dary_slot(d, index + 1);
}

int32_t dary_count(const dval* ary) {
  KIV_NIL(ary);
  return dval_is_set(ary) ? dary_block(ary)->asize - 1 : 0;
}

dval* dary_elements(const dval* ary) {
  KIV_NIL(ary);
  KIV_ASSERT(dval_get_flags(ary) & ABSP);
  if (dval_is_set(ary)) return dary_slot(dary_block(ary), 0);
  return template_of(ary);
}

int dary_elem_type(const dval* ary) { return dval_get_basetype(dary_elements(ary)); }

mtxid dary_mtxid(const dval* ary) {
  KIV_NIL(ary);
  return dval_is_set(ary) ? dary_block(ary)->emtx : MTXID_BAD;
}

// --- Changing elements --------------------------------------------------------

namespace {

constexpr uint32_t TYPE_BITS = 0xFF000000u | DVAL_GENERIC;

// The commonest insertion, a copy of a set string appended to a set array
// of strings, done as dary_elem and the copying assignment would do it:
// the new slot (an unused one, a copy of the template) takes a copy of the
// block in the template's pool, or with share the block itself shared.  -1
// when the insertion is not of that kind, else dary_insert's result.
int append_string(dval* ary, int32_t index, const dval* v, bool share) {
  constexpr uint32_t STRING = uint32_t(BT_STRING) << 24;
  if ((v->type & (TYPE_BITS | INIT | ABSP)) != (STRING | INIT | ABSP) || !v->w.ptr ||
      !dval_is_set(ary))
    return -1;
  DARY* d = dary_block(ary);
  if (d->esize != 1 || index != d->asize - 1 || (dary_slot(d, 0)->type & (TYPE_BITS | INIT)) != STRING)
    return -1;
  if (!(d = grow(ary, d, int64_t(index) + 2))) return 0;
  d->asize = index + 2;
  dval* e = dary_slot(d, index + 1);
  KIV_ASSERT(e->uval != MTXID_BAD);
  dstr* b = share ? dstr_share(e->uval, v) : nullptr;
  if (!b && !(b = dstr_dup(e->uval, static_cast<const dstr*>(v->w.ptr)))) return 0;
  dval_set_ptr(e, b);
  dval_mark_owned(e);
  return 1;
}

}  // namespace

int dary_insert(dval* ary, int32_t index, dval* value, int copy) {
  KIV_NIL(ary);
  KIV_NIL(value);
  if (index < 0) return EMI_PUSH(2, DARY_MSG_NO_ELEM), 0;
  // The value may be an element of this very array: its cell moves below.
  dval v = *value;
  if (int r = copy ? append_string(ary, index, &v, copy == DARY_SHARE) : -1; r >= 0) return r;
  int32_t count = dary_count(ary);
  int32_t n = count > index ? count : index;
  if (!dary_elem(ary, n, 1)) return 0;
  DARY* d = dary_block(ary);
  size_t es = size_t(d->esize);
  if (n > index) {
    dval* from = dary_slot(d, index + 1);
    dval_copy_n(from + es, from, size_t(n - index) * es);
    refs_moved(from, size_t(n - index) * es, from + es);
  }
  if (!reset_slot(d, index + 1)) return 0;
  return dutl_assign(dary_slot(d, index + 1), copy ? &v : value, copy);
}

int dary_remove(mtxid pool, dval* ary, int32_t index, dval* dst) {
  KIV_NIL(ary);
  int32_t n = dary_count(ary);
  if (index < 0 || index >= n) return EMI_PUSH(2, DARY_MSG_NO_ELEM), 0;
  DARY* d = dary_block(ary);
  size_t es = size_t(d->esize);
  dval* e = dary_slot(d, index + 1);
  refs_gone(e, es);
  if (d->has_storage && dval_tracks_refs()) dutl_release(e);
  // Without a destination the element's storage stays in the element pool
  // until the array is cleared or freed.
  if (dst && !dutl_move(pool, e, dst)) return 0;
  if (index < n - 1) {
    dval_copy_n(e, e + es, size_t(n - 1 - index) * es);
    refs_moved(e + es, size_t(n - 1 - index) * es, e);
  }
  dval_copy_n(dary_slot(d, n), dary_slot(d, 0), es);
  d->asize--;
  return 1;
}

int dary_pop(dval* ary) {
  KIV_NIL(ary);
  int32_t n = dary_count(ary);
  if (n == 0) return 0;
  DARY* d = dary_block(ary);
  refs_gone(dary_slot(d, n), size_t(d->esize));
  dval_copy_n(dary_slot(d, n), dary_slot(d, 0), size_t(d->esize));
  d->asize--;
  return 1;
}

int dary_copy_slot(dval* ary, int32_t from, int32_t to) {
  int32_t n = dary_count(ary);
  KIV_ASSERT(from >= 0 && from < n && to >= 0 && to < n);
  if (from == to) return 1;
  DARY* d = dary_block(ary);
  dval_copy_n(dary_slot(d, to + 1), dary_slot(d, from + 1), size_t(d->esize));
  refs_moved(dary_slot(d, from + 1), size_t(d->esize), dary_slot(d, to + 1));
  return 1;
}

int dary_concat(const dval* src, dval* dst) {
  KIV_NIL(src);
  KIV_NIL(dst);
  if (!dval_is_set(src)) return EMI_PUSH(2, DARY_MSG_UNSET), 0;
  int32_t n = dary_count(src), base = dary_count(dst);
  if (n == 0) return dary_realize(dst, 0);
  if (int64_t(base) + n > INT32_MAX - 2 || !dary_elem(dst, base + n - 1, 1)) return 0;
  // Elements are fetched anew each time: src may be dst itself, whose block
  // has just grown.
  auto* s = const_cast<dval*>(src);
  for (int32_t i = 0; i < n; i++)
    if (!dutl_assign(dary_elem(dst, base + i, 0), dary_elem(s, i, 0), 1)) return 0;
  return 1;
}

namespace {

int sort_compare(const void* a, const void* b) {
  int r = dutl_compare(static_cast<const dval*>(a), static_cast<const dval*>(b));
  return r == 2 ? 1 : r;
}

}  // namespace

int dary_sort(dval* ary) {
  KIV_NIL(ary);
  KIV_ASSERT(dval_get_flags(ary) & ABSP);
  if (!dval_is_set(ary)) return 1;
  DARY* d = dary_block(ary);
  if (d->esize != 1) return 0;
  qsort(dary_slot(d, 1), size_t(d->asize - 1), sizeof(dval), sort_compare);
  return 1;
}

int dary_join(mtxid pool, const dval* ary, const dval* joiner, dval* result) {
  KIV_NIL(ary);
  KIV_NIL(joiner);
  KIV_NIL(result);
  if (dary_elem_type(ary) != BT_STRING) return EMI_PUSH(2, DARY_MSG_JOIN), 0;
  const dstr* j = dval_is_set(joiner) ? dstr_read(joiner) : nullptr;
  int32_t jlen = j ? dstr_length(j) : 0;
  int32_t n = dary_count(ary);
  auto text_of = [&](int32_t i) -> const dstr* {
    const dval* e = dary_slot(dary_block(ary), i + 1);
    return dval_is_set(e) ? dstr_read(e) : nullptr;
  };
  int64_t total = n > 1 ? int64_t(n - 1) * jlen : 0;
  for (int32_t i = 0; i < n; i++)
    if (const dstr* s = text_of(i)) total += dstr_length(s);
  if (total > DSTR_MAX_LENGTH) return 0;
  dstr* out = dstr_create(pool, nullptr, 0);
  if (out && total > 0) out = dstr_reserve(pool, out, int32_t(total));
  for (int32_t i = 0; out && i < n; i++) {
    if (i > 0 && jlen > 0) out = dstr_append(pool, out, dstr_text(j), jlen);
    const dstr* s = text_of(i);
    if (out && s && dstr_length(s) > 0) out = dstr_append(pool, out, dstr_text(s), dstr_length(s));
  }
  if (!out) return 0;
  result->type &= DVAL_LOW_MASK;
  dval_set(result, BT_STRING, INIT | ABSP, pool, out);
  return 1;
}

// --- Storage ----------------------------------------------------------------------

int dary_clear(dval* ary) {
  KIV_NIL(ary);
  if (!dval_is_set(ary)) return dary_realize(ary, 0);
  DARY* d = dary_block(ary);
  dary_release(ary);
  int ok = 1;
  if (d->emtx != MTXID_BAD) {
    // One pool clear frees every element's storage; a template that owns
    // storage of its own is kept aside meanwhile.
    dval* s0 = dary_slot(d, 0);
    size_t es = size_t(d->esize);
    mtxid keep = MTXID_BAD;
    dval* saved = nullptr;
    if (template_owns(d)) {
      if ((keep = MTX_OPEN(template)) == MTXID_BAD) return 0;
      saved = static_cast<dval*>(mtx_alloc(keep, es * sizeof(dval)));
      if (!saved) {
        mtx_close(keep);
        return 0;
      }
      dval_copy_n(saved, s0, es);
      ok = cpst_adopt_run(saved, d->esize, keep, 1);
    }
    mtx_clear(d->emtx);
    if (saved) {
      dval_copy_n(s0, saved, es);
      if (!ok || !cpst_adopt_run(s0, d->esize, d->emtx, 1)) ok = 0;
      mtx_close(keep);
    }
  }
  d->asize = 1;
  fill_unused(d, 1);
  return ok;
}

int dary_free(dval* ary) {
  KIV_NIL(ary);
  // Nothing to free for an unset array or one whose block has moved away.
  if (!dval_is_set(ary) || !dval_get_ptr(ary)) return 1;
  DARY* d = dary_block(ary);
  if (d->emtx != MTXID_BAD) mtx_close(d->emtx);
  d->signature = 0;
  mtx_free(d->amtx, d);
  dval_set_ptr(ary, nullptr);
  return 1;
}

int dary_release(dval* ary) {
  KIV_NIL(ary);
  if (!dval_is_set(ary) || !dval_get_ptr(ary) || !dval_tracks_refs()) return 1;
  DARY* d = dary_block(ary);
  refs_gone(d->cells, size_t(d->asize) * size_t(d->esize));
  if (d->has_storage)
    for (int32_t k = 1; k < d->asize; k++) dutl_release(dary_slot(d, k));
  return 1;
}

int dary_move(mtxid pool, dval* ary) {
  KIV_NIL(ary);
  if (!dval_is_set(ary)) {
    dval_set_uval(ary, pool);
    return 1;
  }
  DARY* d = dary_block(ary);
  if (d->amtx != pool) {
    if (!mtx_move(pool, d->amtx, d)) return 0;
    if (d->emtx != MTXID_BAD) mtx_attach(pool, d->emtx);
    d->amtx = pool;
  }
  dval_set_uval(ary, pool);
  return 1;
}

int dary_deep_copy(mtxid pool, const dval* src, dval* dst) {
  KIV_NIL(src);
  KIV_NIL(dst);
  if (!dval_is_set(src)) {
    set_cell(dst, ABSP, pool, template_of(src));
    return 1;
  }
  const DARY* s = dary_block(src);
  DARY* d = dary_create(pool, s->esize, s->asize - 1);
  if (!d) return 0;
  if (s->has_storage) {
    if ((d->emtx = MTX_OPEN(elements)) == MTXID_BAD) {
      mtx_free(pool, d);
      return 0;
    }
    mtx_attach(pool, d->emtx);
    d->has_storage = 1;
  }
  size_t cells = size_t(s->asize) * size_t(s->esize);
  dval_copy_n(d->cells, s->cells, cells);
  if (!cpst_adopt_run(d->cells, int32_t(cells), d->emtx, 1)) {
    if (d->emtx != MTXID_BAD) mtx_close(d->emtx);
    mtx_free(pool, d);
    return 0;
  }
  d->asize = s->asize;
  fill_unused(d, d->asize);
  set_cell(dst, INIT | ABSP, pool, d);
  return 1;
}

namespace {
const dcont_kind array_kind = {BT_ARRAY, dary_deep_copy, dary_move, dary_free};
}  // namespace

int dary_assign(dval* dst, dval* src, int copy) { return dcont_assign(array_kind, dst, src, copy); }

int dary_compare(const dval* a, const dval* b) {
  KIV_NIL(a);
  KIV_NIL(b);
  if (!dval_is_set(a) || !dval_is_set(b)) return dval_is_set(a) == dval_is_set(b) ? 0 : 2;
  const DARY *x = dary_block(a), *y = dary_block(b);
  if (x == y) return 0;
  if (dary_elem_type(a) != dary_elem_type(b) || x->esize != y->esize || x->asize != y->asize)
    return 2;
  for (int32_t k = 0; k < x->asize; k++)
    if (dutl_compare(dary_slot(x, k), dary_slot(y, k)) != 0) return 2;
  return 0;
}

int dary_same_type(const dval* a, const dval* b) {
  return dutl_same_type(dary_elements(a), dary_elements(b));
}

// --- Conversions ------------------------------------------------------------------

dval* dary_from_composite(mtxid pool, const dval* comp, const dval* target) {
  KIV_NIL(comp);
  KIV_NIL(target);
  const dval* t = dary_elements(target);
  // Arrays of composites cannot be made from a composite's members.
  if (dcont_is_comp_template(t)) return EMI_PUSH(2, DARY_MSG_COMP_CAST), nullptr;
  int32_t n = cpst_member_count(comp);
  KIV_ASSERT(n < DARY_MAX_COMP_MEMBERS);
  const dval* body = cpst_body(comp);
  const dval* end = body + cpst_size(comp);
  for (const dval* m = body + 1; m < end; m = cpst_next(m))
    if (!dutl_same_type(m, t)) return EMI_PUSH(2, DARY_MSG_COMP_CAST), nullptr;
  dval* r = dval_push_tmp(target);
  set_cell(r, ABSP, pool, const_cast<dval*>(t));
  if (!dary_realize(r, n)) return nullptr;
  int32_t i = 0;
  for (const dval* m = body + 1; m < end; m = cpst_next(m), i++) {
    dval* e = dary_elem(r, i, 1);
    if (!e || !dutl_assign(e, const_cast<dval*>(m), 1)) return nullptr;
  }
  return r;
}

int dary_from_generic_list(mtxid pool, const uint32_t* words, const int* types, dval* dst) {
  KIV_NIL(words);
  KIV_NIL(types);
  KIV_NIL(dst);
  int32_t n = 0;
  while (words[n]) n++;
  dval g = dcont_blank();
  dval_set(&g, BT_GENERIC, 0, MTXID_BAD, 0);
  dval* t = dutl_intern_template(&g, nullptr);
  if (!t) return 0;
  set_cell(dst, ABSP, pool, t);
  if (!dary_realize(dst, n)) return 0;
  for (int32_t i = 0; i < n; i++) {
    KIV_ASSERT(types[i] > BT_BAD && types[i] <= BT_LAST && !dval_bt_has_storage(types[i]) &&
               types[i] != BT_GENERIC && types[i] != BT_POINTER);
    dval* e = dary_elem(dst, i, 1);
    if (!e) return 0;
    mtxid emtx = dval_get_uval(e);
    e->type &= DVAL_LOW_MASK;
    dval_set(e, types[i], INIT, emtx, int32_t(words[i]));
    dval_set_generic(e, 1);
  }
  return 1;
}

// --- Registered operations: the text form and diagnostics --------------------------

namespace {

// Keeps at least some room at the end of out, doubling it when it runs low,
// so that writing many small elements does not resize the block each time.
dstr* room(mtxid pool, dstr* out) {
  constexpr int32_t SPARE = 64;
  if (!out || out->capacity - out->used >= SPARE) return out;
  return dstr_reserve(pool, out, out->used > SPARE ? out->used : SPARE);
}

dstr* op_write(mtxid pool, dstr* out, const dval* cell, int variant) {
  if (!out && !(out = dstr_create(pool, nullptr, 0))) return nullptr;
  if (!dval_is_set(cell)) {
    if (!(out = dstr_append_char(pool, out, 'M'))) return nullptr;
    return dutl_write_value(pool, out, template_of(cell), variant);
  }
  const DARY* d = dary_block(cell);
  char head[32];
  int n = snprintf(head, sizeof head, "m%d,%d", d->asize, d->esize);
  out = dstr_append(pool, out, head, n);
  for (int32_t k = 0; out && k < d->asize; k++) {
    out = room(pool, out);
    if (out) out = dutl_write_value(pool, out, dary_slot(d, k), variant);
  }
  return out;
}

const char* bad_text() { return EMI_PUSH(2, DARY_MSG_BAD_TEXT), nullptr; }

// "M" and the template: the template is interned and the cell left unset.
const char* read_unset(mtxid pool, const char* text, dval* dst, dutl_reader* rd) {
  const char* p;
  dval* interned = dcont_read_templates(text + 1, 1, rd, &p);
  if (!interned) return nullptr;
  dval_set(dst, BT_ARRAY, ABSP, pool, interned);
  return p;
}

// One slot of esize cells at cell.
const char* read_slot(mtxid emtx, const char* p, dval* cell, int32_t esize, dutl_reader* rd) {
  if (p >= rd->end) return bad_text();
  // A composite slot must be a composite filling the slot exactly; a
  // single-cell slot cannot hold one.
  if ((esize > 1) != dcont_type_char(p, rd, BT_COMP)) return bad_text();
  if (esize == 1) return dutl_read_value(emtx, p, cell, rd);
  if (rd->depth >= DUTL_MAX_DEPTH) return EMI_PUSH(2, DUTL_MSG_BAD_TEXT), nullptr;
  rd->depth++;
  const char* q = cpst_read_inplace(emtx, p, cell, esize, rd);
  rd->depth--;
  if (q && cpst_cells(cell) != esize) return bad_text();
  return q;
}

const char* op_read(mtxid pool, const char* text, dval* dst, dutl_reader* rd) {
  if (static_cast<unsigned char>(*text) < 0x60) return read_unset(pool, text, dst, rd);
  int32_t slots, esize;
  const char* p = dutl_scan_count(text + 1, rd->end, &slots);
  if (!p || p >= rd->end || *p != ',') return bad_text();
  if (!(p = dutl_scan_count(p + 1, rd->end, &esize))) return bad_text();
  // Every cell of every slot takes at least one character of the text.
  if (slots < 1 || esize < 1 || esize > CPST_MAX_BODY + 1 ||
      int64_t(slots) * esize > rd->end - p)
    return bad_text();
  DARY* d = dary_create(pool, esize, slots < READ_CHUNK ? slots : READ_CHUNK);
  if (!d) return nullptr;
  mtxid emtx = MTX_OPEN(elements);
  if (emtx == MTXID_BAD) return nullptr;
  mtx_attach(pool, emtx);
  size_t es = size_t(esize);
  for (int32_t k = 0; k < slots; k++) {
    if (k >= d->capacity) {
      int64_t cap = int64_t(d->capacity) * 2 < int64_t(slots) + 1 ? int64_t(d->capacity) * 2
                                                                  : int64_t(slots) + 1;
      int32_t old = d->capacity;
      if (!(d = resize(nullptr, d, cap))) return nullptr;
      memset(static_cast<void*>(dary_slot(d, old)), 0, size_t(d->capacity - old) * es * sizeof(dval));
    }
    dval* s = dary_slot(d, k);
    if (!(p = read_slot(emtx, p, s, esize, rd))) return nullptr;
    // Every element has the template's type.
    if (k > 0 && !dutl_same_type(s, dary_slot(d, 0))) return bad_text();
  }
  d->asize = slots;
  int64_t final_cap = int64_t(slots) + 1 > DARY_MIN_CAPACITY ? int64_t(slots) + 1 : DARY_MIN_CAPACITY;
  if (d->capacity != final_cap && !(d = resize(nullptr, d, final_cap))) return nullptr;
  // The element pool stays only when the template's cells may hold storage.
  size_t cells = size_t(slots) * es;
  if (run_has_storage(dary_slot(d, 0), esize)) {
    d->emtx = emtx;
    d->has_storage = 1;
  } else {
    mtx_close(emtx);
  }
  cpst_adopt_run(d->cells, int32_t(cells), d->emtx, 0);
  fill_unused(d, slots);
  dval_set(dst, BT_ARRAY, INIT | ABSP, pool, d);
  return p;
}

int op_move(mtxid pool, dval* src, dval* dst) { return dcont_move(array_kind, pool, src, dst); }

void op_dump(const dval* cell, int depth, FILE* out) {
  if (!dval_is_set(cell)) {
    if (dval_get_flags(cell) & ABSP) dutl_dump(template_of(cell), depth, out);
    return;
  }
  const DARY* d = dary_block(cell);
  fprintf(out, "%*s asize = %d, esize = %d, amtx = %d (%d), emtx = %d (%d)\n", 2 * depth, "",
          d->asize, d->esize, d->amtx, mtx_parent(d->amtx), d->emtx, mtx_parent(d->emtx));
  for (int32_t k = 0; k < d->asize; k++) dutl_dump(dary_slot(d, k), depth + 1, out);
}

int32_t op_size(const dval* cell) {
  const DARY* d = dary_block(cell);
  int64_t total = 40;
  for (int32_t k = 0; k < d->capacity; k++) total += dutl_size(dary_slot(d, k));
  return total > INT32_MAX ? INT32_MAX : int32_t(total);
}

void op_type_name(const dval* cell, std::string& out) {
  out += '(';
  if (dval_get_flags(cell) & ABSP) dutl_type_name_append(dary_elements(cell), 1, out);
  out += ')';
}

int op_release(dval* cell) { return dary_release(cell); }

const dtype_ops array_ops = {
    dary_deep_copy, dary_free, dary_assign, op_move, dary_compare, dary_same_type, nullptr,
    op_write,       op_read,   op_dump,     op_size, op_release,   op_type_name,
};

const dtype_array_hooks array_hooks = {dary_realize, dary_elem, dary_count, dary_elem_type};

}  // namespace

void dary_register_type() {
  dtype_register(BT_ARRAY, &array_ops);
  dtype_set_array_hooks(&array_hooks);
}
