// Feeds arbitrary bytes to both readers of the value text form.  Every text
// a reader accepts must write back to a text that reads to the same value
// (tables and not-a-number floats included) and writes the same text again; tables must find each of their keys, and a
// deep copy must stand on its own.  Refused texts must leave a message.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "emi/emi.h"
#include "kiv/cpst.h"
#include "kiv/dary.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/dval.h"
#include "kiv/tabl.h"
#include "util/mtx.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& a, const std::string& b = "") {
  fprintf(stderr, "value text fuzz: %s\n  [%s]\n  [%s]\n", what, a.c_str(), b.c_str());
  abort();
}

const char* read(mtxid pool, const std::string& text, int variant, dval* dst) {
  const char* b = text.data();
  const char* e = b + text.size();
  return variant == DUTL_TEXT ? dutl_asc2dval(pool, b, e, dst) : dutl_wire2dval(pool, b, e, dst);
}

std::string write(mtxid pool, const dval* cell, int variant) {
  dstr* s = dutl_write_value(pool, nullptr, cell, variant);
  if (!s) fail("writing failed", "");
  return std::string(dstr_text(s), size_t(dstr_length(s)));
}

// Calls f on every value nested in cell (cell included); walking stops and
// answers true as soon as f does.
template <class F>
bool any_value(const dval* cell, F f) {
  if (f(cell)) return true;
  int bt = dval_get_gnrcbt(cell);
  if (!dval_is_set(cell)) {
    // Unset arrays and tables carry their templates.
    if (!(dval_get_flags(cell) & ABSP) || dval_is_generic(cell)) return false;
    if (bt == BT_ARRAY) return any_value(dary_elements(cell), f);
    if (bt != BT_TABLE) return false;
    const dval *k, *v;
    tabl_templates(cell, &k, &v);
    return any_value(k, f) || any_value(v, f);
  }
  switch (bt) {
    case BT_ARRAY: {
      if (!dval_get_ptr(cell)) return false;
      const DARY* d = dary_block(cell);
      for (int32_t k = 0; k < d->asize; k++)
        if (any_value(dary_slot(d, k), f)) return true;
      return false;
    }
    case BT_TABLE: {
      const TABL* t = tabl_record(cell);
      return any_value(&t->def, f) || any_value(&t->keys, f) || any_value(&t->values, f);
    }
    case BT_COMP: {
      const dval* body = cpst_body(cell);
      for (const dval* m = body + 1; m < body + cpst_size(cell); m = cpst_next(m))
        if (any_value(m, f)) return true;
      return false;
    }
    default: return false;
  }
}

bool same_value(const dval* a, const dval* b);

// Unset arrays and tables: their templates.
bool same_templates(const dval* a, const dval* b) {
  int bt = dval_get_gnrcbt(a);
  if (!(dval_get_flags(a) & ABSP) || !(dval_get_flags(b) & ABSP)) return true;
  if (bt == BT_ARRAY) return same_value(dary_elements(a), dary_elements(b));
  if (bt != BT_TABLE) return true;
  const dval *ka, *va, *kb, *vb;
  tabl_templates(a, &ka, &va);
  tabl_templates(b, &kb, &vb);
  return same_value(ka, kb) && same_value(va, vb);
}

bool same_arrays(const dval* a, const dval* b) {
  if (!dval_get_ptr(a) || !dval_get_ptr(b)) return dval_get_ptr(a) == dval_get_ptr(b);
  const DARY *da = dary_block(a), *db = dary_block(b);
  if (da->asize != db->asize || da->esize != db->esize) return false;
  for (int32_t k = 0; k < da->asize; k++)
    if (!same_value(dary_slot(da, k), dary_slot(db, k))) return false;
  return true;
}

// Tables by size, maximum, default and each key's value.
bool same_tables(const dval* a, const dval* b) {
  const TABL *ta = tabl_record(a), *tb = tabl_record(b);
  if (ta->size != tb->size || ta->max != tb->max || !same_value(&ta->def, &tb->def)) return false;
  if (!same_value(&ta->keys, &tb->keys)) return false;
  for (int32_t i = 0; i < ta->size; i++) {
    const dval* key = dary_elem(const_cast<dval*>(&ta->keys), i, 0);
    const dval* found = key ? tabl_lookup(const_cast<dval*>(b), key, 0) : nullptr;
    if (!found || !same_value(dary_elem(const_cast<dval*>(&ta->values), i, 0), found)) return false;
  }
  return true;
}

bool same_composites(const dval* a, const dval* b) {
  if (cpst_size(a) != cpst_size(b)) return false;
  const dval *ma = cpst_body(a) + 1, *mb = cpst_body(b) + 1;
  const dval* end = cpst_body(a) + cpst_size(a);
  for (; ma < end; ma = cpst_next(ma), mb = cpst_next(mb))
    if (!same_value(ma, mb)) return false;
  return true;
}

// Values are the same when their types, set states and contents agree:
// tables as above, floats (not-a-number included) by their bits.
bool same_value(const dval* a, const dval* b) {
  // An unset generic is written "O", whatever type it held.
  if (dval_is_generic(a) && dval_is_generic(b) && !dval_is_set(a) && !dval_is_set(b)) return true;
  if (dval_is_generic(a) != dval_is_generic(b) || dval_get_gnrcbt(a) != dval_get_gnrcbt(b) ||
      dval_is_set(a) != dval_is_set(b))
    return false;
  if (dval_is_generic(a)) {
    dval ha = *a, hb = *b;
    dval_set_generic(&ha, 0);
    dval_set_generic(&hb, 0);
    return same_value(&ha, &hb);
  }
  int bt = dval_get_gnrcbt(a);
  if (!dval_is_set(a)) return same_templates(a, b);
  switch (bt) {
    case BT_ARRAY: return same_arrays(a, b);
    case BT_TABLE: return same_tables(a, b);
    case BT_COMP: return same_composites(a, b);
    case BT_STRING:
    case BT_BINARY: return dutl_compare(a, b) == 0;
    case BT_VOID: return true;
    default: return dval_get_ival(a) == dval_get_ival(b);  // floats by their bits
  }
}

// The text form cannot tell a float's exponent from a set collector written
// right after it ("k1" then "e5" reads back as the float "k1e5"): values
// holding both are checked for safe reading only.
bool ambiguous(const dval* cell) {
  bool flt = false, coll = false;
  any_value(cell, [&](const dval* c) {
    if (dval_is_set(c)) {
      flt |= dval_get_gnrcbt(c) == BT_FLOAT;
      coll |= dval_get_gnrcbt(c) == BT_COLLECTOR;
    }
    return flt && coll;
  });
  return flt && coll;
}

// Every key of every set table finds its own slot.
void check_tables(dval* cell, const std::string& text) {
  any_value(cell, [&](const dval* c) {
    if (!dval_is_set(c) || dval_get_gnrcbt(c) != BT_TABLE) return false;
    auto* table = const_cast<dval*>(c);
    TABL* t = tabl_record(table);
    for (int32_t i = 0; i < t->size; i++) {
      const dval* key = dary_elem(&t->keys, i, 0);
      if (!key || tabl_lookup(table, key, 0) != dary_elem(&t->values, i, 0))
        fail("a table does not find its key", text);
    }
    return false;
  });
}

void check(const std::string& input, int variant) {
  mtxid pool = MTX_OPEN(fuzz);
  dval v = {};
  const char* q = read(pool, input, variant, &v);
  if (!q) {
    if (emi_empty(0)) fail("refused without a message", input);
  } else if (q <= input.data() || q > input.data() + input.size()) {
    fail("bad end position", input);
  } else if (!ambiguous(&v)) {
    std::string w1 = write(pool, &v, variant);
    dval r = {};
    if (read(pool, w1, variant, &r) != w1.data() + w1.size()) {
      // The type registry lives as long as the process: after a long run its
      // budget may be spent, and a text needing a type not held yet is then
      // refused.  That is no fault of the writer: the same read must pass
      // with room in the registry.
      emi_clear(0);
      size_t budget = dutl_set_template_budget(SIZE_MAX);
      const char* end = read(pool, w1, variant, &r);
      dutl_set_template_budget(budget);
      if (end != w1.data() + w1.size()) fail("a written text does not read back whole", w1);
      dutl_free(&r);
      dutl_free(&v);
      emi_clear(0);
      dval_reset_tmp();
      mtx_close(pool);
      return;
    }
    std::string w2 = write(pool, &r, variant);
    if (w1 != w2) fail("the text changes when read again", w1, w2);
    if (!same_value(&v, &r)) fail("the value read back differs", w1);
    check_tables(&r, w1);
    // A deep copy in a pool of its own outlives the original.
    mtxid other = MTX_OPEN(copy);
    dval c = {};
    if (!dutl_copy_into(other, &r, &c)) fail("copying failed", w1);
    // (A copied table's eviction cursor starts again, so its text may differ.)
    if (!same_value(&r, &c)) fail("the copy differs", w1, write(pool, &c, variant));
    dutl_free(&r);
    dutl_free(&v);
    std::string w3 = write(pool, &c, variant);
    check_tables(&c, w3);
    mtx_close(other);
  }
  emi_clear(0);
  dval_reset_tmp();
  mtx_close(pool);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  check(input, DUTL_TEXT);
  check(input, DUTL_WIRE);
  return 0;
}
