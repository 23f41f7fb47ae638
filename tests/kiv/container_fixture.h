// Shared fixture of the container tests: a pool per test, cell builders,
// reading and writing the value text form, the top message of the error
// stack, and a reference tracker that records what storage code reports.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "emi/emi.h"
#include "kiv/bnry.h"
#include "kiv/cpst.h"
#include "kiv/dary.h"
#include "kiv/dstr.h"
#include "kiv/dtype_ops.h"
#include "kiv/dutl.h"
#include "kiv/dval.h"
#include "kiv/tabl.h"
#include "util/mtx.h"
#include "tests/support/capture.h"

inline dval zero_cell() {
  dval c;
  memset(static_cast<void*>(&c), 0, sizeof c);
  return c;
}

inline dval scalar(int bt, int32_t v, bool set = true) {
  dval c = zero_cell();
  dval_set(&c, bt, set ? INIT : 0, MTXID_BAD, v);
  return c;
}

inline dval int_cell(int32_t v) { return scalar(BT_INTEGER, v); }

// An unset template of a type with storage, uval the pool.
inline dval unset_of(int bt, mtxid pool) {
  dval c = zero_cell();
  dval_set(&c, bt, 0, pool, nullptr);
  return c;
}

// Records the reference tracking reports.
struct RefCall {
  char kind;  // 'r' relocate, 'i' invalidate
  const void* a;
  const void* b;
  const void* c;
};
inline std::vector<RefCall>& ref_calls() {
  static std::vector<RefCall> calls;
  return calls;
}
inline const dval_ref_hooks* recording_hooks() {
  static const dval_ref_hooks hooks = {
      [] { return 1; },
      [](const void* a, const void* b, const void* c) {
        ref_calls().push_back({'r', a, b, c});
        return 1;
      },
      [](const void* a, const void* b) {
        ref_calls().push_back({'i', a, b, nullptr});
        return 1;
      },
  };
  return &hooks;
}

class ValueTest : public ::testing::Test {
 protected:
  mtxid pool = MTXID_BAD;
  std::deque<dval> kept_;

  void SetUp() override {
    pool = MTX_OPEN(test);
    ASSERT_NE(pool, MTXID_BAD);
    emi_clear(0);
  }
  void TearDown() override {
    dval_set_ref_hooks(nullptr);
    emi_clear(0);
    mtx_close(pool);
  }


 public:
  // Reads the whole text (it must be accepted and consumed).
  dval read(const std::string& text, int variant = DUTL_TEXT, mtxid in = MTXID_BAD) {
    dval c = zero_cell();
    const char* b = text.data();
    const char* e = b + text.size();
    const char* q = variant == DUTL_TEXT ? dutl_asc2dval(in == MTXID_BAD ? pool : in, b, e, &c)
                                         : dutl_wire2dval(in == MTXID_BAD ? pool : in, b, e, &c);
    EXPECT_EQ(q, e) << "reading " << text << " (message " << emi_top(0) << ")";
    return c;
  }
  // The message a refused text pushes (0 when it is accepted).
  int32_t refusal(const std::string& text, int variant = DUTL_TEXT) {
    emi_clear(0);
    dval c = zero_cell();
    const char* b = text.data();
    const char* q = variant == DUTL_TEXT ? dutl_asc2dval(pool, b, b + text.size(), &c)
                                         : dutl_wire2dval(pool, b, b + text.size(), &c);
    return q ? 0 : emi_top(0);
  }
  std::string write(const dval& c, int variant = DUTL_TEXT) {
    dstr* s = dutl_write_value(pool, nullptr, &c, variant);
    EXPECT_NE(s, nullptr);
    return s ? std::string(dstr_text(s), size_t(dstr_length(s))) : std::string();
  }
  dval str_cell(const std::string& s) {
    dval c = zero_cell();
    EXPECT_TRUE(dstr_make_value(pool, &c, s.data(), int32_t(s.size())));
    return c;
  }
  dval bin_cell(const std::string& bytes) {
    dval c = zero_cell();
    EXPECT_TRUE(bnry_make_value(pool, &c, reinterpret_cast<const unsigned char*>(bytes.data()),
                                int32_t(bytes.size())));
    return c;
  }
  // An unset array of the element template, in the pool.
  dval array_of(const dval& elem) {
    dval a = zero_cell();
    dval* t = dutl_intern_template(&elem, nullptr);
    EXPECT_NE(t, nullptr);
    dval_set(&a, BT_ARRAY, ABSP, pool, t);
    return a;
  }
  dval table_of(const dval& key, const dval& value) {
    dval a = zero_cell();
    dval* t = dutl_intern_template(&key, &value);
    EXPECT_NE(t, nullptr);
    dval_set(&a, BT_TABLE, ABSP, pool, t);
    return a;
  }
  // Appends copies of the values to an array.
  void push(dval* ary, std::initializer_list<dval> values) {
    for (dval v : values) {
      dval* e = dary_elem(ary, dary_count(ary), 1);
      ASSERT_NE(e, nullptr);
      ASSERT_TRUE(dutl_assign(e, &v, 1));
    }
  }
  void put(dval* table, dval key, dval value) {
    dval* v = tabl_lookup(table, &key, 1);
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(dutl_assign(v, &value, 1));
  }
  // A set composite (ABSP in the pool) of copies of the members; composite
  // members are laid out in place.
  dval comp(const std::vector<dval>& members) {
    int32_t size = 1;
    for (const dval& m : members) size += dval_get_basetype(&m) == BT_COMP ? 1 + cpst_size(&m) : 1;
    auto* body = static_cast<dval*>(mtx_alloc(pool, sizeof(dval) * size_t(size)));
    memset(static_cast<void*>(body), 0, sizeof(dval) * size_t(size));
    dval_set(&body[0], BT_INTEGER, INIT, MTXID_BAD, size);
    int32_t i = 1;
    for (const dval& m : members) {
      if (dval_get_basetype(&m) == BT_COMP) {
        EXPECT_TRUE(cpst_copy_inplace(pool, &m, &body[i]));
        i += 1 + cpst_size(&m);
      } else {
        EXPECT_TRUE(dutl_copy_into(pool, &m, &body[i]));
        i++;
      }
    }
    dval c = zero_cell();
    dval_set(&c, BT_COMP, INIT | ABSP, pool, body);
    return c;
  }
  // What dutl_dump prints for the cell.
  std::string dump_text(const dval& c) {
    return stream_text([&](FILE* out) { dutl_dump(&c, 0, out); });
  }
  // A cell that lives until the end of the test.
  dval* ptr_to(const dval& c) {
    kept_.push_back(c);
    return &kept_.back();
  }
  std::string str_of(const dval* c) {
    const dstr* b = dstr_of(c);
    return b ? std::string(dstr_text(b), size_t(dstr_length(b))) : std::string("<none>");
  }
};
