// Feeds arbitrary bytes to both readers of the value text form.  Every text
// a reader accepts must write back to a text that reads to an equal value
// and writes the same text again; tables must find each of their keys, and a
// deep copy must stand on its own.  Refused texts must leave a message.
#include <cmath>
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

// Tables compare as unordered, and so do floats that are not numbers.
bool unordered(const dval* cell) {
  return any_value(cell, [](const dval* c) {
    if (!dval_is_set(c)) return false;
    int bt = dval_get_gnrcbt(c);
    return bt == BT_TABLE || (bt == BT_FLOAT && std::isnan(dval_get_float(c)));
  });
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
    if (read(pool, w1, variant, &r) != w1.data() + w1.size())
      fail("a written text does not read back whole", w1);
    std::string w2 = write(pool, &r, variant);
    if (w1 != w2) fail("the text changes when read again", w1, w2);
    bool unord = unordered(&v);
    if (!unord && dutl_compare(&v, &r) != 0) fail("the value read back differs", w1);
    check_tables(&r, w1);
    // A deep copy in a pool of its own outlives the original.
    mtxid other = MTX_OPEN(copy);
    dval c = {};
    if (!dutl_copy_into(other, &r, &c)) fail("copying failed", w1);
    dutl_free(&r);
    dutl_free(&v);
    std::string w3 = write(pool, &c, variant);
    if (!unord && w3 != w1) fail("the copy writes another text", w1, w3);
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
