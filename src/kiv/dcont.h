// Helpers shared by the container units (arrays, tables, composites): cells
// of containers, records behind them, templates and their text form.
#pragma once
#include <cstdint>
#include <cstring>

#include "emi/emi.h"
#include "kiv/cpst.h"
#include "kiv/dtype_ops.h"
#include "kiv/dutl.h"
#include "kiv/dval.h"
#include "util/kiv_assert.h"
#include "util/mtx.h"

inline dval dcont_blank() {
  dval c;
  memset(static_cast<void*>(&c), 0, sizeof c);
  return c;
}

// Makes the cell a container of type bt (set: its storage; unset: its
// template), keeping bits 0-15 and the generic flag.
inline void dcont_set_cell(dval* cell, int bt, uint32_t flags, mtxid pool, void* ptr) {
  uint32_t keep = cell->type & (DVAL_LOW_MASK | DVAL_GENERIC);
  cell->type &= DVAL_LOW_MASK;
  dval_set(cell, bt, flags, pool, ptr);
  cell->type |= keep;
}

// The record a set container cell of type bt points at, signature checked.
template <class Record>
Record* dcont_record(const dval* cell, int bt, uint32_t signature) {
  KIV_NIL(cell);
  KIV_ASSERT(dval_get_gnrcbt(cell) == bt);
  KIV_ASSERT((dval_get_flags(cell) & (INIT | ABSP)) == (INIT | ABSP));
  auto* r = static_cast<Record*>(dval_get_ptr(cell));
  KIV_NIL(r);
  KIV_ASSERT(r->signature == signature);
  return r;
}

// The template an unset container points at.
inline dval* dcont_template(const dval* cell) {
  KIV_ASSERT(dval_get_flags(cell) & ABSP);
  auto* t = static_cast<dval*>(dval_get_ptr(cell));
  KIV_NIL(t);
  return t;
}

// A composite template (it is laid out in place wherever it is copied).
inline bool dcont_is_comp_template(const dval* t) {
  return !dval_is_generic(t) && dval_get_gnrcbt(t) == BT_COMP && dval_is_set(t);
}

// Cells a template takes in place: 1, or a composite's cell and its body.
inline int32_t dcont_template_cells(const dval* t) {
  return dcont_is_comp_template(t) ? 1 + cpst_size(t) : 1;
}

// dutl_copy_into, with a composite laid out in place copied from where it
// stands (its body follows the cell, so the cell itself must be passed on).
inline int dcont_copy_into(mtxid pool, const dval* src, dval* dst) {
  return cpst_is_inplace(src) ? cpst_copy_into(pool, src, dst) : dutl_copy_into(pool, src, dst);
}

// Nonzero when the character at p is a type character of bt.
inline bool dcont_type_char(const char* p, const dutl_reader* rd, int bt) {
  return p < rd->end && (static_cast<unsigned char>(*p) & 0x1F) == bt;
}

// Reads one or two templates from text and interns them (the temporary
// values are freed); the registry entry, with *end after the text read, or
// null after a message (5300 when the registry has no room for a new type).
inline dval* dcont_read_templates(const char* text, int count, dutl_reader* rd,
                                  const char** end) {
  mtxid scratch = MTX_OPEN(templates);
  if (scratch == MTXID_BAD) return nullptr;
  dval t[2] = {dcont_blank(), dcont_blank()};
  const char* p = text;
  for (int i = 0; p && i < count; i++) p = dutl_read_value(scratch, p, &t[i], rd);
  dval* interned = p ? dutl_intern_template(&t[0], count > 1 ? &t[1] : nullptr) : nullptr;
  if (p && !interned) EMI_PUSH(2, DUTL_MSG_BAD_TEXT);  // no room for another type
  mtx_close(scratch);
  *end = p;
  return interned;
}

// The storage operations of a container that owns one record (arrays,
// tables), for the assignment and move they share.
struct dcont_kind {
  int bt;
  int (*copy_into)(mtxid pool, const dval* src, dval* dst);
  int (*move)(mtxid pool, dval* cell);  // the record passes to pool
  int (*free)(dval* cell);
};

// Copy (a deep copy in dst's pool) or move (src's record passes to dst's
// pool and src's pointer word becomes 0).  The new value is made before a
// set dst is freed: src may live inside dst's storage.
inline int dcont_assign(const dcont_kind& k, dval* dst, dval* src, int copy) {
  KIV_NIL(dst);
  KIV_NIL(src);
  if (dst == src) return 1;
  if (dval_is_set(dst) && dval_is_set(src) && dval_get_ptr(dst) == dval_get_ptr(src)) return 1;
  dval made = *dst;
  if (!dval_is_set(src)) {
    dcont_set_cell(&made, k.bt, ABSP, dval_get_uval(dst), dcont_template(src));
  } else if (copy) {
    KIV_ASSERT(dval_get_uval(dst) != MTXID_BAD);
    if (!k.copy_into(dval_get_uval(dst), src, &made)) return 0;
  } else {
    mtxid pool = dval_get_uval(dst) != MTXID_BAD ? dval_get_uval(dst) : dval_get_uval(src);
    if (!k.move(pool, src)) return 0;
    dcont_set_cell(&made, k.bt, INIT | ABSP, pool, dval_get_ptr(src));
    dval_set_ptr(src, nullptr);
  }
  k.free(dst);
  *dst = made;
  return 1;
}

// The move of the type operations: dst takes src's words in pool; an unset
// container keeps its template, a set one gives up its record.
inline int dcont_move(const dcont_kind& k, mtxid pool, dval* src, dval* dst) {
  if (!k.move(pool, src)) return 0;
  *dst = *src;
  if (dval_is_set(src)) dval_set_ptr(src, nullptr);
  return 1;
}
