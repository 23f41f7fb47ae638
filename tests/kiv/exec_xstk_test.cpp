// The execution stack on its own: pushes, pops, pointers, the size limit,
// relocation of absolute pointers and the dump.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "emi/emi.h"
#include "kiv/dval.h"
#include "kiv/xstk.h"
#include "util/mtx.h"
#include "tests/support/capture.h"

namespace {

dval int_cell(int32_t v) {
  dval d{};
  dval_set(&d, BT_INTEGER, INIT, MTXID_BAD, v);
  return d;
}

class XstkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emi_clear(0);
    pool_ = MTX_OPEN("xstk test");
    s_ = xstk_create(pool_);
    ASSERT_NE(s_, nullptr);
  }
  void TearDown() override {
    xstk_destroy(s_);
    mtx_close(pool_);
    emi_clear(0);
  }
  mtxid pool_ = MTXID_BAD;
  XSTK* s_ = nullptr;
};

TEST_F(XstkTest, PushPopAndPointers) {
  for (int32_t v = 1; v <= 20; ++v) {
    dval d = int_cell(v);
    ASSERT_EQ(xstk_push(s_, &d, 1), 1);
  }
  EXPECT_EQ(xstk_size(s_), 20);
  EXPECT_EQ(xstk_frame_ptr(s_), 0x80000 + 20);
  EXPECT_EQ(xstk_top_ptr(s_), 0x80000 + 19);
  EXPECT_EQ(dval_get_ival(xstk_top(s_)), 20);
  EXPECT_EQ(dval_get_ival(xstk_cell_below(s_, 3)), 17);
  EXPECT_EQ(dval_get_ival(xstk_cell_at(s_, 0x80000, 2)), 3);
  EXPECT_EQ(dval_get_ival(xstk_cell_at(s_, XSTKPTR_BAD, -1)), 19);
  EXPECT_EQ(xstk_ptr_add(s_, XSTKPTR_BAD, -2), 0x80000 + 17);
  EXPECT_EQ(xstk_ptr_diff(0x80005, 0x80002), 3);
  // Several cells at once, taken from the stack itself while it grows.
  ASSERT_EQ(xstk_push(s_, xstk_cell_at(s_, 0x80000, 0), 20), 1);
  EXPECT_EQ(xstk_size(s_), 40);
  EXPECT_EQ(dval_get_ival(xstk_top(s_)), 20);
  dval nine = int_cell(9);
  xstk_store(s_, XSTKPTR_BAD, &nine);
  EXPECT_EQ(dval_get_ival(xstk_top(s_)), 9);
  EXPECT_EQ(xstk_pop(s_, 35), 1);
  EXPECT_EQ(xstk_size(s_), 5);
  EXPECT_EQ(xstk_set_size(s_, 2), 1);
  EXPECT_EQ(xstk_size(s_), 2);
  EXPECT_DEATH(xstk_pop(s_, 3), "stksize >= count && count >= 0");
  EXPECT_DEATH(xstk_cell_below(s_, 2), "size-offset > 0");
}

// 65534 cells fit; the next push is refused with 1200.
TEST_F(XstkTest, SizeLimit) {
  dval d = int_cell(1);
  ASSERT_EQ(xstk_push(s_, &d, 1), 1);
  std::vector<dval> many(XSTK_MAX_CELLS - 1, d);
  ASSERT_EQ(xstk_push(s_, many.data(), int32_t(many.size())), 1);
  EXPECT_EQ(xstk_size(s_), XSTK_MAX_CELLS);
  EXPECT_EQ(xstk_push(s_, &d, 1), 0);
  EXPECT_EQ(emi_top(0), 1200);
  EXPECT_EQ(xstk_size(s_), XSTK_MAX_CELLS);
}

// Absolute pointers into moved storage follow it; other cells stay.
TEST_F(XstkTest, RelocateMovesAbsolutePointersInRange) {
  dval block[4], moved[4];
  dval in{}, out{}, generic{}, value{};
  dval_set(&in, BT_POINTER, INIT | ABSP, MTXID_BAD, &block[2]);
  dval_set(&out, BT_POINTER, INIT | ABSP, MTXID_BAD, &block[3] + 1);
  dval_set(&generic, BT_POINTER, INIT | ABSP, MTXID_BAD, &block[1]);
  dval_set_generic(&generic, 1);
  dval_set(&value, BT_STRING, INIT | ABSP, MTXID_BAD, &block[0]);
  for (dval* d : {&in, &out, &generic, &value}) ASSERT_EQ(xstk_push(s_, d, 1), 1);
  ASSERT_EQ(xstk_relocate(s_, &block[0], &block[3], &moved[0]), 1);
  EXPECT_EQ(dval_get_ptr(xstk_cell_at(s_, 0x80000, 0)), &moved[2]);
  EXPECT_EQ(dval_get_ptr(xstk_cell_at(s_, 0x80000, 1)), &block[3] + 1);
  EXPECT_EQ(dval_get_ptr(xstk_cell_at(s_, 0x80000, 2)), &block[1]);
  EXPECT_EQ(dval_get_ptr(xstk_cell_at(s_, 0x80000, 3)), &block[0]);
}

std::string dump(const XSTK* s, int32_t count) {
  return stream_text([&](FILE* f) { xstk_dump(s, count, f); });
}

// The dump shows the top count cells bottom first; 0 or too many: all.
TEST_F(XstkTest, Dump) {
  for (int32_t v : {7, 8, 9}) {
    dval d = int_cell(v);
    ASSERT_EQ(xstk_push(s_, &d, 1), 1);
  }
  std::string all = dump(s_, 0);
  EXPECT_EQ(all.rfind("Top 3 stack entries are:\n", 0), 0u);
  EXPECT_EQ(dump(s_, 10), all);
  std::string one = dump(s_, 1);
  EXPECT_EQ(one.rfind("Top 1 stack entries are:\n", 0), 0u);
  // The last line of the full dump is the top cell's, which the one-cell dump shows.
  std::string top_line = one.substr(one.find('\n') + 1);
  EXPECT_EQ(all.substr(all.size() - top_line.size()), top_line);
  EXPECT_LT(one.size(), all.size());
}

}  // namespace
