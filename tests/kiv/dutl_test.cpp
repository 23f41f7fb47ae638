// Value operations: casts, comparison, assignment and storage, type names,
// size estimates, the template registry and the diagnostic dump.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kiv/bnry.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "platform/platform_errno.h"
#include "tests/kiv/kiv_fixture.h"
#include "tests/support/capture.h"

using namespace kivtest;

namespace {

// Exercises the operations on value cells: casting, comparing, assigning, copying, moving,
// freeing, naming, sizing, interning and dumping. Most tests read a cell from a short text and
// write the result back to compare it. In that notation a letter gives the type and a capital one
// an unset value: a5 is an integer, l2,ab a string with its length, s a binary in hex, and o a
// generic followed by what it holds. Tests that depend on ownership open a second pool and ask
// which pool records a block. Temporary cells are shared state, so their count is reset before
// each test.
class DutlTest : public PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    dval_reset_tmp();
  }
  // A cell of the target type (its value does not matter).
  dval target(int bt) {
    dval c = cell();
    dval_set(&c, bt, 0, pool, 0);
    return c;
  }
  // The source is read afresh for each cast because a cast without the copy flag may change it.
  // Resetting the temporaries each time keeps their count from adding up over a long table; the
  // result is written out before another cast can reuse its cell. A failed cast shows as "<null>".
  std::string cast(const std::string& from, int bt, int copy = 1) {
    dval src = read(from);
    dval t = target(bt);
    dval* r = dutl_cast(pool, &src, &t, copy);
    dval_reset_tmp();
    return r ? write(*r) : "<null>";
  }
};

TEST_F(DutlTest, CastTable) {
  struct {
    // An unset source gives an unset value of the target type, so A to string is L. Strings are
    // read as C integers with prefix: 0x1A is 26 and 010 is octal 8. Text without digits gives 0,
    // and 4294967295 is clamped to 2147483647. For booleans a fixed set of words counts as true,
    // matched exactly: "Yes" and "TRUE " with its space are both false.
    const char* from;
    // Binaries hold the value's bytes with the lowest first: 258 is 1 * 256 + 2 and becomes
    // 02010000. A short binary is filled up with zeros, so 0501 gives 5 + 256 = 261.
    int to;
    // Floats are cut towards zero, so -2.7 gives -2; NaN and values out of range give -2147483648.
    // 16777217 is 2^24 + 1, one more than a float can hold exactly, hence 16777216. The text of
    // 0.1 shows the float widened to double with 16 significant digits.
    const char* result;
  } cases[] = {
      {"a5", BT_BOOLEAN, "b1"},          {"a0", BT_BOOLEAN, "b0"},
      {"a-3", BT_BOOLEAN, "b1"},         {"a5", BT_ENUM, "c5"},
      {"a5", BT_BSITE, "d5"},            {"a5", BT_COLLECTOR, "e5"},
      {"a5", BT_CONNECTOR, "f5"},        {"a5", BT_CV, "g5"},
      {"a5", BT_PROCESSOR, "h5"},        {"a5", BT_PRODUCT, "i5"},
      {"a5", BT_TIME, "j5"},             {"a5", BT_FLOAT, "k5"},
      {"a16777217", BT_FLOAT, "k16777216"},
      {"a-7", BT_STRING, "l2,-7"},       {"a258", BT_BINARY, "s4,02010000"},
      {"a-1", BT_BINARY, "s4,FFFFFFFF"}, {"k1", BT_BINARY, "s4,0000803F"},
      {"b1", BT_INTEGER, "a1"},          {"c3", BT_INTEGER, "a3"},
      {"d4", BT_INTEGER, "a4"},          {"g7", BT_INTEGER, "a7"},
      {"j100", BT_INTEGER, "a100"},      {"b1", BT_STRING, "l4,TRUE"},
      {"b0", BT_STRING, "l5,FALSE"},     {"j0", BT_STRING, "l24,Thu Jan  1 00:00:00 1970"},
      {"j1166610600", BT_STRING, "l24,Wed Dec 20 10:30:00 2006"},
      {"k-2.7", BT_INTEGER, "a-2"},      {"k2.7", BT_INTEGER, "a2"},
      {"k-0.5", BT_INTEGER, "a0"},       {"k3e9", BT_INTEGER, "a-2147483648"},
      {"k-3e9", BT_INTEGER, "a-2147483648"}, {"knan", BT_INTEGER, "a-2147483648"},
      {"kinf", BT_INTEGER, "a-2147483648"},  {"k0.1", BT_STRING, "l18,0.1000000014901161"},
      {"k-2.5", BT_STRING, "l4,-2.5"},
      {"l4,0x1A", BT_INTEGER, "a26"},    {"l3,010", BT_INTEGER, "a8"},
      {"l3, 42", BT_INTEGER, "a42"},     {"l10,4294967295", BT_INTEGER, "a2147483647"},
      {"l3,abc", BT_INTEGER, "a0"},      {"l3,yes", BT_BOOLEAN, "b1"},
      {"l3,Yes", BT_BOOLEAN, "b0"},      {"l4,TRUE", BT_BOOLEAN, "b1"},
      {"l4,true", BT_BOOLEAN, "b1"},     {"l1,T", BT_BOOLEAN, "b1"},
      {"l1,t", BT_BOOLEAN, "b1"},        {"l3,YES", BT_BOOLEAN, "b1"},
      {"l1,Y", BT_BOOLEAN, "b1"},        {"l1,y", BT_BOOLEAN, "b1"},
      {"l1,1", BT_BOOLEAN, "b1"},        {"l1,0", BT_BOOLEAN, "b0"},
      {"l5,TRUE ", BT_BOOLEAN, "b0"},    {"l0,", BT_BOOLEAN, "b0"},
      {"l4,i123", BT_TIME, "j123"},      {"l20,2006-12-20T10:30:00Z", BT_TIME, "j1166610600"},
      {"l3,2.5", BT_FLOAT, "k2.5"},      {"l2,ab", BT_BINARY, "s2,6162"},
      {"l0,", BT_BINARY, "s0,"},         {"s4,05000000", BT_INTEGER, "a5"},
      {"s2,0501", BT_INTEGER, "a261"},   {"s0,", BT_INTEGER, "a0"},
      {"s4,0000803F", BT_FLOAT, "k1"},   {"s2,6162", BT_STRING, "l2,ab"},
      {"s2,6100", BT_STRING, "l2,a' "},  {"a5", BT_GENERIC, "oa5"},
      {"l2,ab", BT_GENERIC, "ol2,ab"},   {"s1,FF", BT_GENERIC, "os1,FF"},
      {"oa5", BT_INTEGER, "a5"},         {"ol2,ab", BT_STRING, "l2,ab"},
      {"a5", BT_INTEGER, "a5"},          {"l2,ab", BT_STRING, "l2,ab"},
      {"A", BT_STRING, "L"},             {"L", BT_INTEGER, "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(cast(c.from, c.to), c.result) << c.from << " to " << c.to;
}

TEST_F(DutlTest, CastResultsOwnStorageInThePool) {
  dval src = int_cell(BT_INTEGER, 12);
  dval t = target(BT_STRING);
  // A change of type needs new storage, so the result owns a block in the pool even though no copy
  // was asked for.
  dval* r = dutl_cast(pool, &src, &t, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(dval_get_flags(r), INIT | ABSP);
  EXPECT_EQ(dval_get_uval(r), pool);
  EXPECT_TRUE(mtx_has_block(pool, dstr_of(r)));
  dval b = target(BT_BINARY);
  dval* r2 = dutl_cast(pool, &src, &b, 0);
  // The next conversion overwrites this cell, so a caller has to take what it needs from one
  // result before casting again.
  EXPECT_EQ(r2, r);  // one shared result cell
  dval i = target(BT_INTEGER);
  dval* r3 = dutl_cast(pool, &src, &i, 0);
  EXPECT_EQ(r3, &src);  // same type, no copy: the value itself
  dval* r4 = dutl_cast(pool, &src, &i, 1);
  EXPECT_NE(r4, &src);
  // Of the four casts, the same-type cast with the copy flag is the one that took a temporary
  // cell; conversions use the shared result cell.
  EXPECT_EQ(dval_nexttmp(), 1);
}

TEST_F(DutlTest, NegativeTimeGivesEmptyTextAndError22) {
  // Cleared first so that the 22 below must come from this cast. The cast itself still succeeds,
  // with an empty string.
  platform_errno = 0;
  EXPECT_EQ(cast("j-1", BT_STRING), "l0,");
  EXPECT_EQ(platform_errno, 22);
}

TEST_F(DutlTest, GenericCasts) {
  // A generic holding a string cast to integer fails and keeps the string.
  dval g = read("ol2,ab");
  dval t = target(BT_INTEGER);
  EXPECT_EQ(dutl_cast(pool, &g, &t, 0), nullptr);
  // Read before take_message, which removes the message from the stack.
  EXPECT_EQ(emi_topsev(0), 2);
  EXPECT_EQ(take_message(), DUTL_MSG_GNRC_CAST);
  EXPECT_EQ(write(g), "ol2,ab");

  // Without the copy flag the generic itself becomes the string.
  dval s = target(BT_STRING);
  // The result is the source cell, now a plain string. A caller that still needs the generic has
  // to ask for a copy.
  EXPECT_EQ(dutl_cast(pool, &g, &s, 0), &g);
  EXPECT_EQ(write(g), "l2,ab");

  // With it a copy comes back and the generic stays.
  dval g2 = read("ol2,cd");
  dval* r = dutl_cast(pool, &g2, &s, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(write(*r), "l2,cd");
  EXPECT_NE(dstr_of(r), dstr_of(&g2));
  EXPECT_EQ(write(g2), "ol2,cd");

  // An unset generic yields null without a message.
  dval u = read("O");
  EXPECT_EQ(dutl_cast(pool, &u, &t, 1), nullptr);
  // A null result alone does not mean an error; the message stack tells an unset generic from a
  // failed cast.
  EXPECT_TRUE(emi_empty(0));
  // A set void generic is of no type but void.
  dval v = read("oq");
  EXPECT_EQ(dutl_cast(pool, &v, &t, 1), nullptr);
  EXPECT_EQ(take_message(), DUTL_MSG_GNRC_CAST);
}

TEST_F(DutlTest, UnlistedCastsAreProgrammingErrors) {
  // A pair of types without a conversion aborts instead of returning null, so callers must know
  // that the pair is supported.
  EXPECT_DEATH(cast("b1", BT_FLOAT), "Assertion failed");
  EXPECT_DEATH(cast("d1", BT_CV), "Assertion failed");
  EXPECT_DEATH(cast("l1,a", BT_ENUM), "Assertion failed");
}

TEST_F(DutlTest, CompareTable) {
  // Two unset values are equal even when their types differ, as L and K show; a set one against an
  // unset one gives 2. Generics are compared by what they hold, and differing held types give 2.
  struct {
    const char* a;
    const char* b;
    // -1 and 1 give an order, 2 means different without one, as for booleans, binaries and mixed
    // types. NaN gives -1 from either side, so the result is no sound order for sorting floats
    // that may be NaN. Strings are compared up to the first NUL, so two that differ after it give
    // 0, while binaries compare by length and all bytes.
    int result;
  } cases[] = {
      {"A", "A", 0},         {"A", "a1", 2},          {"a1", "A", 2},
      {"L", "K", 0},         {"a1", "a2", -1},        {"a2", "a1", 1},
      {"a5", "a5", 0},       {"a-1", "a1", -1},       {"j10", "j20", -1},
      {"c3", "c3", 0},       {"g9", "g8", 1},         {"b1", "b0", 2},
      {"b1", "b1", 0},       {"k1.5", "k2", -1},      {"k2", "k1.5", 1},
      {"k1", "k1", 0},       {"knan", "k1", -1},      {"k1", "knan", -1},
      {"l2,ab", "l2,ac", -1}, {"l1,b", "l2,ab", 1},   {"l2,ab", "l2,ab", 0},
      {"l0,", "l0,", 0},     {"l1,`i", "l1,a", 1},    {"l3,a' b", "l3,a' c", 0},
      {"s2,0102", "s2,0102", 0}, {"s2,0102", "s2,0103", 2}, {"s1,01", "s2,0100", 2},
      {"s0,", "s0,", 0},     {"oa3", "oa3", 0},       {"oa3", "ol1,3", 2},
      {"oa3", "oa4", -1},    {"ol1,b", "ol1,a", 1},   {"oq", "oq", 0},
      {"q", "q", 0},         {"Q", "q", 2},           {"l1,a", "a1", 2},
  };
  for (const auto& c : cases) {
    dval a = read(c.a), b = read(c.b);
    EXPECT_EQ(dutl_compare(&a, &b), c.result) << c.a << " vs " << c.b;
  }
  // Two set tables are never equal.
  dval t1 = cell(), t2 = cell();
  dval_set(&t1, BT_TABLE, INIT | ABSP, pool, nullptr);
  dval_set(&t2, BT_TABLE, INIT | ABSP, pool, nullptr);
  // Both cells have the same pool and the same null pointer, yet they count as different.
  EXPECT_EQ(dutl_compare(&t1, &t2), 2);
  dval p = int_cell(BT_POINTER, 1);
  // Pointers cannot be compared at all; even a cell against itself aborts.
  EXPECT_DEATH(dutl_compare(&p, &p), "Assertion failed");
}

TEST_F(DutlTest, AssignScalarsCopiesTheCell) {
  dval dst = int_cell(BT_INTEGER, 1), src = int_cell(BT_INTEGER, 9);
  EXPECT_TRUE(dutl_assign(&dst, &src, 0));
  EXPECT_EQ(dval_get_ival(&dst), 9);
  dval f = cell(), g = float_cell(1.5f);
  // The destination names no valid pool, which is fine for a float because it owns no storage.
  dval_set(&f, BT_FLOAT, 0, MTXID_BAD, 0);
  dutl_assign(&f, &g, 1);
  EXPECT_EQ(write(f), "k1.5");
}

TEST_F(DutlTest, AssignStringsCopyOrMoveBetweenPools) {
  mtxid other = MTX_OPEN(other);
  dval src = string_cell("hello");
  // Copying into a set destination keeps its block.
  dval dst = cell();
  // "old text" has 8 characters and needs 9 bytes with its NUL, so "hello" with 6 fits into the
  // existing block.
  dstr_make_value(other, &dst, "old text", 8);
  dstr* before = dstr_of(&dst);
  ASSERT_TRUE(dutl_assign(&dst, &src, 1));
  EXPECT_EQ(dstr_of(&dst), before);
  EXPECT_STREQ(dstr_getstr(&dst), "hello");
  EXPECT_NE(dstr_of(&src), dstr_of(&dst));

  // Moving: the destination takes the block, recorded in its own pool.
  dstr* block = dstr_of(&src);
  // Without the copy flag the block changes hands: it leaves the source's pool, is recorded in the
  // destination's, and the destination's former block is freed.
  ASSERT_TRUE(dutl_assign(&dst, &src, 0));
  EXPECT_EQ(dstr_of(&dst), block);
  EXPECT_EQ(dval_get_ptr(&src), nullptr);
  // The source keeps its flags but has lost its block, so after a move the flags do not prove that
  // there is text behind the pointer.
  EXPECT_EQ(dval_get_flags(&src), INIT | ABSP);
  EXPECT_TRUE(mtx_has_block(other, block));
  EXPECT_FALSE(mtx_has_block(pool, block));
  EXPECT_FALSE(mtx_has_block(other, before));  // the old block was freed
  mtx_close(pool);
  pool = MTX_OPEN(again);
  // Still readable after the source's pool has closed, so the block really belongs to the other
  // pool.
  EXPECT_STREQ(dstr_getstr(&dst), "hello");
  mtx_close(other);
}

TEST_F(DutlTest, AssignIntoUnsetStringCreatesInItsOwnPool) {
  mtxid other = MTX_OPEN(other);
  dval dst = cell();
  // Unset, but already bound to the other pool; the copy must be made there and not where the
  // source lives.
  dval_set(&dst, BT_STRING, SINX, other, 0);
  dval src = string_cell("x");
  ASSERT_TRUE(dutl_assign(&dst, &src, 1));
  EXPECT_EQ(dval_get_flags(&dst), INIT | ABSP);
  EXPECT_TRUE(mtx_has_block(other, dstr_of(&dst)));
  mtx_close(other);
}

TEST_F(DutlTest, GenericDestinations) {
  mtxid other = MTX_OPEN(other);
  dval g = cell();
  dval_set(&g, BT_GENERIC, 0, other, 0);
  dval s = string_cell("ab");
  ASSERT_TRUE(dutl_assign(&g, &s, 1));
  EXPECT_EQ(write(g), "ol2,ab");
  EXPECT_EQ(dval_get_uval(&g), other);
  EXPECT_TRUE(mtx_has_block(other, dstr_of(&g)));

  // A scalar replaces the string, freeing it; the generic keeps its pool.
  dstr* old = dstr_of(&g);
  dval i = int_cell(BT_INTEGER, 4);
  ASSERT_TRUE(dutl_assign(&g, &i, 1));
  EXPECT_EQ(write(g), "oa4");
  // An integer needs no pool, but the id has to stay, because the next string assigned to this
  // generic is allocated there.
  EXPECT_EQ(dval_get_uval(&g), other);
  EXPECT_FALSE(mtx_has_block(other, old));

  // A generic source gives its held value, copied.
  dval g2 = read("ol3,xyz");
  // Generics do not nest: the held string is copied over, not the generic around it.
  ASSERT_TRUE(dutl_assign(&g, &g2, 1));
  EXPECT_EQ(write(g), "ol3,xyz");
  EXPECT_NE(dstr_of(&g), dstr_of(&g2));
  EXPECT_EQ(write(g2), "ol3,xyz");

  // Freeing leaves a void generic with the flags it had.
  dutl_free(&g);
  EXPECT_EQ(dval_get_typeword(&g), 0x11830000u);
  // A freed generic is a set void, written oq, and not an unset one, which would be O.
  EXPECT_EQ(write(g), "oq");
  mtx_close(other);
}

TEST_F(DutlTest, CopyMoveAndFree) {
  mtxid other = MTX_OPEN(other);
  // Covers types with storage, a generic holding a string, a scalar and unset or void values; the
  // last kinds must pass through copy and move without a block.
  for (const char* text : {"l3,abc", "s2,0AFF", "ol1,z", "a7", "L", "O", "q"}) {
    dval src = read(text);
    dval copy = cell();
    ASSERT_TRUE(dutl_copy_into(other, &src, &copy)) << text;
    EXPECT_EQ(write(copy), text);
    EXPECT_EQ(dutl_compare(&copy, &src), 0) << text;
    // Asks for the type inside a generic, so that ol1,z is checked for its own block just like a
    // plain string.
    if (dval_bt_has_storage(dval_get_gnrcbt(&src)) && dval_is_set(&src)) {
      EXPECT_NE(dval_get_ptr(&copy), dval_get_ptr(&src)) << text;
      EXPECT_TRUE(mtx_has_block(other, dval_get_ptr(&copy))) << text;
      EXPECT_EQ(dval_get_uval(&copy), other);
    }
    dval moved = cell();
    // Taken before the move, which clears the source's pointer.
    void* block = dval_get_ptr(&src);
    ASSERT_TRUE(dutl_move(other, &src, &moved)) << text;
    EXPECT_EQ(write(moved), text);
    if (dval_bt_has_storage(dval_get_gnrcbt(&src)) && block) {
      EXPECT_EQ(dval_get_ptr(&moved), block);
      EXPECT_EQ(dval_get_ptr(&src), nullptr);
      EXPECT_TRUE(mtx_has_block(other, block));
      EXPECT_FALSE(mtx_has_block(pool, block));
      ASSERT_TRUE(dutl_free(&moved));
      EXPECT_FALSE(mtx_has_block(other, block)) << text;
    }
  }
  mtx_close(other);
}

TEST_F(DutlTest, TypeNamesAndSizes) {
  struct {
    const char* text;
    const char* name;
    // A cell counts 12, and a block adds 8 plus its capacity. "abc" gives 12 + 8 + 8 = 28 and ten
    // characters give 12 + 8 + 11 = 31. Binaries have no closing NUL, so ten bytes give 30. Unset
    // values count the cell alone.
    int32_t size;
  } cases[] = {
      {"a1", "integer", 12},      {"A", "integer", 12},     {"b1", "boolean", 12},
      {"j5", "time", 12},         {"k1", "float", 12},      {"l3,abc", "string", 28},
      {"l10,abcdefghij", "string", 31}, {"L", "string", 12}, {"s3,000000", "binary", 28},
      {"s10,00000000000000000000", "binary", 30}, {"S", "binary", 12},
      {"oa3", "integer", 12},     {"ol2,ab", "string", 28}, {"O", "void", 12},
      {"q", "void", 12},          {"g3", "compver", 12},
  };
  for (const auto& c : cases) {
    dval v = read(c.text);
    EXPECT_STREQ(dutl_type_name(&v), c.name) << c.text;
    EXPECT_EQ(dutl_size(&v), c.size) << c.text;
  }
  std::string nested;
  dval g = read("oa1");
  // With the nested flag the name is that of the generic itself, while dutl_type_name gives the
  // type it holds.
  dutl_type_name_append(&g, 1, nested);
  EXPECT_EQ(nested, "generic");
}

TEST_F(DutlTest, IsTypeAndSameType) {
  dval i = read("a1"), g = read("oa1"), s = read("l1,x"), u = read("L");
  EXPECT_TRUE(dutl_is_type(&i, BT_INTEGER, 0));
  EXPECT_FALSE(dutl_is_type(&i, BT_STRING, 0));
  EXPECT_TRUE(dutl_is_type(&g, BT_GENERIC, BT_INTEGER));
  EXPECT_FALSE(dutl_is_type(&g, BT_GENERIC, BT_STRING));
  // A generic does not pass for the type it holds; the held type has to be asked for through the
  // second argument.
  EXPECT_FALSE(dutl_is_type(&g, BT_INTEGER, 0));
  // Set and unset values of one type are the same type.
  EXPECT_TRUE(dutl_same_type(&s, &u));
  EXPECT_FALSE(dutl_same_type(&s, &i));
  EXPECT_TRUE(dutl_same_type(&g, &g));
}

TEST_F(DutlTest, TemplatesAreInterned) {
  dval s1 = read("L"), s2 = read("L"), i = read("A");
  dval* a = dutl_intern_template(&s1, nullptr);
  ASSERT_NE(a, nullptr);
  // Equal types give the same address, so templates can be compared by pointer.
  EXPECT_EQ(dutl_intern_template(&s2, nullptr), a);
  dval* b = dutl_intern_template(&i, nullptr);
  EXPECT_NE(b, a);
  // A second type makes a pair with an entry of its own, stored as two adjacent cells in the order
  // given.
  dval* pair = dutl_intern_template(&s1, &i);
  EXPECT_NE(pair, a);
  EXPECT_EQ(dutl_intern_template(&s2, &i), pair);
  EXPECT_EQ(dval_get_basetype(&pair[0]), BT_STRING);
  EXPECT_EQ(dval_get_basetype(&pair[1]), BT_INTEGER);
  // A set template is copied, storage and all, and outlives its source pool.
  dval set = read("l2,ab");
  dval* c = dutl_intern_template(&set, nullptr);
  EXPECT_NE(dstr_of(c), dstr_of(&set));
  mtx_close(pool);
  pool = MTX_OPEN(again);
  // The template has its own copy of the text, so it outlives the pool its source was read in.
  EXPECT_STREQ(dstr_getstr(c), "ab");
}

TEST_F(DutlTest, DumpPrintsTheCellAndItsStorage) {
  dval s = read("l2,ab");
  dval b = read("s3,000102");
  // The second argument is the nesting level: the binary at level 1 is indented two spaces more
  // than the string at level 0.
  std::string out = stream_text([&](FILE* f) {
    dutl_dump(&s, 0, f);
    dutl_dump(&b, 1, f);
  });
  char want[400];
  // Addresses and the pool id differ from run to run, so the expected text is built from the live
  // cells. For a string the dump shows length and text, for a binary just the length.
  snprintf(want, sizeof want,
           " dval(0x%lx): bt = string   mtx = %d (2147483647) flags = INIT ABSP  ptrval = 0x%lx\n"
           "   len = 2, str = [ab]\n"
           "   dval(0x%lx): bt = binary   mtx = %d (2147483647) flags = INIT ABSP  ptrval = 0x%lx\n"
           "     len = 3\n",
           (unsigned long)(uintptr_t)&s, pool, (unsigned long)(uintptr_t)dval_get_ptr(&s),
           (unsigned long)(uintptr_t)&b, pool, (unsigned long)(uintptr_t)dval_get_ptr(&b));
  EXPECT_EQ(out, want);
}

}  // namespace
