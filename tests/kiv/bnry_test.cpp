// Binary blocks, binary cells and their hexadecimal and raw forms.
#include "kiv/bnry.h"

#include <gtest/gtest.h>

#include <string>

#include "kiv/dstr.h"
#include "tests/kiv/kiv_fixture.h"

using namespace kivtest;
using namespace std::string_literals;

namespace {

// Checks binary blocks on their own and as the content of cells. The fixture builds blocks and
// cells in the test's pool and reads blocks back by their length, so zero bytes inside the data
// take part in each comparison. Calls that may replace a block return the one to use from then on,
// and the tests store that result before going on. The cell tests open a second pool to see that
// content given to a cell ends up in that cell's pool.
class BnryTest : public PoolTest {
 protected:
  bnry* block(const std::string& bytes) {
    return bnry_create(pool, reinterpret_cast<const unsigned char*>(bytes.data()),
                       int32_t(bytes.size()));
  }
  static std::string bytes_of(const bnry* b) {
    return std::string(reinterpret_cast<const char*>(bnry_bytes(b)), size_t(bnry_length(b)));
  }
  dval binary_cell(const std::string& bytes) {
    dval c = cell();
    bnry_make_value(pool, &c, reinterpret_cast<const unsigned char*>(bytes.data()),
                    int32_t(bytes.size()));
    return c;
  }
};

TEST_F(BnryTest, CapacityAndZeroedBytes) {
  struct {
    std::string bytes;
    // Up to 8 bytes get a capacity of 8; beyond that it is the exact size, as 10 shows.
    int32_t capacity;
  } cases[] = {{"", 8}, {"abc", 8}, {"abcdefgh", 8}, {"abcdefghij", 10}};
  for (const auto& c : cases) {
    bnry* b = block(c.bytes);
    EXPECT_EQ(b->capacity, c.capacity);
    EXPECT_EQ(bytes_of(b), c.bytes);
    for (int32_t i = b->length; i < b->capacity; i++) EXPECT_EQ(b->bytes[i], 0);
  }
  // A null source with a length gives that many zero bytes.
  bnry* z = bnry_create(pool, nullptr, 5);
  EXPECT_EQ(bytes_of(z), std::string(5, '\0'));
  bnry* b = block("abcdefgh");
  bnry_clear(b);
  EXPECT_EQ(bnry_length(b), 0);
  for (int32_t i = 0; i < b->capacity; i++) EXPECT_EQ(b->bytes[i], 0);
}

TEST_F(BnryTest, AppendSetAndDup) {
  bnry* b = block("abc");
  // The length is passed because the data starts with a zero byte: 3 + 7 makes the 10 bytes
  // checked below.
  b = bnry_append(pool, b, reinterpret_cast<const unsigned char*>("\0de\0fgh"), 7);
  EXPECT_EQ(bytes_of(b), "abc\0de\0fgh"s);
  EXPECT_EQ(b->capacity, 10);  // exactly what is needed
  // A count of zero or less adds nothing, whatever the source pointer is.
  b = bnry_append(pool, b, nullptr, 0);
  b = bnry_append(pool, b, reinterpret_cast<const unsigned char*>("x"), -3);
  EXPECT_EQ(bnry_length(b), 10);
  b = bnry_append_bnry(pool, b, b);  // its own bytes
  EXPECT_EQ(bytes_of(b), "abc\0de\0fghabc\0de\0fgh"s);
  // The source lies inside the block being overwritten: offset 3 is the first zero byte, and four
  // bytes from there are kept.
  b = bnry_set_bytes(pool, b, bnry_bytes(b) + 3, 4);
  EXPECT_EQ(bytes_of(b), "\0de\0"s);
  b = bnry_set_bnry(pool, b, block("xy"));
  EXPECT_EQ(bytes_of(bnry_dup(pool, b)), "xy");
}

TEST_F(BnryTest, SubRanges) {
  // A count past the end is cut, so 1,10 gives bcde. A count of -1 takes the rest, but -4 gives
  // nothing. A negative start counts as 0 and leaves the count alone: -2,2 gives ab.
  struct {
    int32_t start, count;
    std::string result;
  } cases[] = {{5, -1, ""},   {1, 10, "bcde"}, {0, -1, "abcde"}, {-2, 2, "ab"},
               {2, 0, ""},    {2, -4, ""},     {4, 1, "e"},      {9, 1, ""}};
  bnry* b = block("abcde");
  for (const auto& c : cases)
    EXPECT_EQ(bytes_of(bnry_sub(pool, b, c.start, c.count)), c.result) << c.start << "," << c.count;
}

TEST_F(BnryTest, TruncateAndSetLength) {
  struct {
    int (*op)(bnry*, int32_t);
    int32_t n;
    // The result is 1 when the length was set and 0 when the call was refused. Truncating abc to 3
    // is refused because that is not shorter, and a length of 9 because the capacity is 8.
    // Negative lengths become 0.
    int result;
    int32_t length;
  } cases[] = {
      {bnry_truncate, 2, 1, 2},   {bnry_truncate, 3, 0, 3},   {bnry_truncate, 5, 0, 3},
      {bnry_truncate, -1, 1, 0},  {bnry_set_length, 6, 1, 6}, {bnry_set_length, 8, 1, 8},
      {bnry_set_length, 9, 0, 3}, {bnry_set_length, -4, 1, 0}, {bnry_set_length, 1, 1, 1},
  };
  for (const auto& c : cases) {
    bnry* b = block("abc");
    EXPECT_EQ(c.op(b, c.n), c.result) << c.n;
    EXPECT_EQ(bnry_length(b), c.length) << c.n;
  }
  // Bytes beyond a never-longer length are 0; shortened bytes keep their content.
  bnry* b = block("abc");
  bnry_set_length(b, 6);
  EXPECT_EQ(bytes_of(b), "abc\0\0\0"s);
  bnry_truncate(b, 1);
  bnry_set_length(b, 3);
  EXPECT_EQ(bytes_of(b), "abc");
}

TEST_F(BnryTest, HexAndRawForms) {
  dval v = binary_cell("\x00\x7f\xff"s);
  dstr* hex = bnry_to_hex(pool, nullptr, &v);
  EXPECT_STREQ(dstr_text(hex), "007FFF");
  EXPECT_GE(hex->capacity, 101);
  dstr* more = bnry_to_hex(pool, dstr_create(pool, "x", 0), &v);
  EXPECT_STREQ(dstr_text(more), "x007FFF");
  dval unset = cell();
  // A binary cell that was never given a value adds no digits, so the target text stays as it was.
  dval_set(&unset, BT_BINARY, 0, pool, nullptr);
  EXPECT_STREQ(dstr_text(bnry_to_hex(pool, dstr_create(pool, "y", 0), &unset)), "y");

  // Digits of either case are read in pairs. An odd last digit is dropped, so abc gives one byte,
  // and reading stops at the first pair that is not hexadecimal, so the 34 after zz is not used.
  struct {
    const char* text;
    std::string bytes;
  } cases[] = {{"0aFf", "\x0a\xff"}, {"007FFF", "\x00\x7f\xff"s}, {"abc", "\xab"},
               {"", ""},             {"12zz34", "\x12"}};
  for (const auto& c : cases)
    EXPECT_EQ(bytes_of(bnry_from_hex(pool, dstr_create(pool, c.text, 0))), c.bytes) << c.text;

  dstr* raw = bnry_to_raw(pool, nullptr, &v);
  EXPECT_EQ(std::string(dstr_text(raw), size_t(dstr_length(raw))), "\x00\x7f\xff"s);
}

TEST_F(BnryTest, ConcatValue) {
  mtxid other = MTX_OPEN(other);
  dval dst = cell();
  dval_set(&dst, BT_BINARY, 0, other, nullptr);
  dval src = binary_cell("ab");
  ASSERT_TRUE(bnry_concat_value(&dst, &src));
  EXPECT_EQ(dval_get_flags(&dst), INIT | ABSP);
  EXPECT_TRUE(mtx_has_block(other, bnry_of(&dst)));
  // Source and destination are the same cell, so its bytes must survive the growth: ab becomes
  // abab.
  ASSERT_TRUE(bnry_concat_value(&dst, &dst));
  EXPECT_EQ(bytes_of(bnry_of(&dst)), "abab");
  mtx_close(other);
}

TEST_F(BnryTest, AssignCopiesOrMoves) {
  mtxid other = MTX_OPEN(other);
  dval src = binary_cell("\x01\x02");
  dval dst = cell();
  dval_set(&dst, BT_BINARY, 0, other, nullptr);
  ASSERT_TRUE(bnry_assign(&dst, &src, 1));
  EXPECT_NE(bnry_of(&dst), bnry_of(&src));
  EXPECT_EQ(bytes_of(bnry_of(&dst)), "\x01\x02");
  // Kept before the move, which leaves the source cell with a null pointer.
  bnry* block = bnry_of(&src);
  // With 0 the block itself changes hands: same address, now owned by the destination's pool.
  ASSERT_TRUE(bnry_assign(&dst, &src, 0));
  EXPECT_EQ(bnry_of(&dst), block);
  EXPECT_TRUE(mtx_has_block(other, block));
  EXPECT_EQ(dval_get_ptr(&src), nullptr);
  EXPECT_EQ(bnry_getbytes(&dst)[1], 2);
  dval s = string_cell("x");
  EXPECT_DEATH(bnry_getbytes(&s), "Assertion failed");
  mtx_close(other);
}

}  // namespace
