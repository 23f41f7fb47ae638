// Shared helpers of the value tests: a pool per test, cells from texts,
// texts from cells, the last pushed message, and a minimal array unit for
// the string operations that return arrays while the real one is absent.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emi/emi.h"
#include "kiv/dstr.h"
#include "kiv/dtype_ops.h"
#include "kiv/dutl.h"
#include "kiv/dval.h"
#include "util/mtx.h"

namespace kivtest {

// A zeroed cell.
inline dval cell() {
  dval c;
  memset(static_cast<void*>(&c), 0, sizeof c);
  c.uval = MTXID_BAD;
  return c;
}

inline dval int_cell(int bt, int32_t v) {
  dval c = cell();
  dval_set(&c, bt, INIT, MTXID_BAD, v);
  return c;
}

inline dval float_cell(float f) {
  dval c = int_cell(BT_FLOAT, 0);
  dval_set_float(&c, f);
  return c;
}

// The id of the top message, which is then cleared from the stack.
inline int32_t take_message() {
  int32_t id = emi_top(0);
  emi_clear(0);
  return id;
}

// --- A minimal array unit ---------------------------------------------------
// Slot 0 holds the template, slot k element k-1; everything lives in the
// array's pool.  Installed only when no array unit is linked in.
struct fake_ary {
  int32_t cap;
  int32_t n;  // elements
  dval cells[];
};

inline fake_ary* fake_block(const dval* a) { return static_cast<fake_ary*>(dval_get_ptr(a)); }

inline int fake_realize(dval* a, int32_t n) {
  const dval* templ = static_cast<const dval*>(dval_get_ptr(a));
  int32_t cap = n + 1 < 4 ? 4 : n + 1;
  auto* b = static_cast<fake_ary*>(mtx_alloc(a->uval, sizeof(fake_ary) + cap * sizeof(dval)));
  if (!b) return 0;
  b->cap = cap;
  b->n = 0;
  for (int32_t i = 0; i < cap; i++) {
    b->cells[i] = *templ;
    b->cells[i].uval = a->uval;
  }
  dval_set(a, BT_ARRAY, INIT | ABSP, a->uval, b);
  return 1;
}

inline dval* fake_elem(dval* a, int32_t i, int create) {
  if (!dval_is_set(a) && (!create || !fake_realize(a, i + 1))) return nullptr;
  fake_ary* b = fake_block(a);
  if (i < 0 || (i >= b->n && !create)) return nullptr;
  if (i + 2 > b->cap) {
    int32_t cap = i + 2;
    b = static_cast<fake_ary*>(mtx_realloc(a->uval, b, sizeof(fake_ary) + cap * sizeof(dval)));
    for (int32_t k = b->cap; k < cap; k++) b->cells[k] = b->cells[0];
    b->cap = cap;
    dval_set_ptr(a, b);
  }
  if (i >= b->n) b->n = i + 1;
  return &b->cells[i + 1];
}

inline int32_t fake_count(const dval* a) { return dval_is_set(a) ? fake_block(a)->n : 0; }

inline int fake_elem_type(const dval* a) {
  const dval* t = dval_is_set(a) ? &fake_block(a)->cells[0] : static_cast<const dval*>(dval_get_ptr(a));
  return dval_get_basetype(t);
}

inline void use_array_unit() {
  static const dtype_array_hooks hooks = {fake_realize, fake_elem, fake_count, fake_elem_type};
  if (!dtype_find(BT_ARRAY)) dtype_set_array_hooks(&hooks);
}

// The strings of a string array.
inline std::vector<std::string> strings_of(const dval* a) {
  std::vector<std::string> out;
  const dtype_array_hooks* h = dtype_array();
  auto* ary = const_cast<dval*>(a);
  for (int32_t i = 0; i < h->count(a); i++) {
    const dstr* b = dstr_of(h->elem(ary, i, 0));
    out.emplace_back(b ? std::string(dstr_text(b), size_t(dstr_length(b))) : "<unset>");
  }
  return out;
}

// A test with its own pool.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { pool = MTX_OPEN(test); }
  void TearDown() override {
    emi_clear(0);
    mtx_close(pool);
  }

public:
  // The value read from a text (the text variant unless wire).
  dval read(const std::string& text, bool wire = false) {
    dval c = cell();
    const char* end = text.data() + text.size();
    const char* p = wire ? dutl_wire2dval(pool, text.data(), end, &c)
                         : dutl_asc2dval(pool, text.data(), end, &c);
    EXPECT_EQ(p, end) << "reading " << text;
    return c;
  }

  // The text form of a value.
  std::string write(const dval& c, bool wire = false) {
    dstr* out = wire ? dutl_dval2wire(pool, nullptr, &c) : dutl_dval2asc(pool, nullptr, &c);
    return out ? std::string(dstr_text(out), size_t(dstr_length(out))) : "<null>";
  }

  dval string_cell(const std::string& s) {
    dval c = cell();
    dstr_make_value(pool, &c, s.data(), int32_t(s.size()));
    return c;
  }

  mtxid pool = MTXID_BAD;
};

}  // namespace kivtest
