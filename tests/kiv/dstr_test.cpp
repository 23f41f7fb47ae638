// String blocks and the string operations of the executor.
#include "kiv/dstr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/kiv/kiv_fixture.h"

using namespace kivtest;

namespace {

// Runs the string block and string cell operations against small tables of inputs and expected
// texts. The tests build blocks in the fixture's pool, call one operation, then compare the text
// and often the length, because a block carries its length apart from the closing NUL. Operations
// that may grow a block return the block to go on with, while those that shorten it work in place.
// Results delivered through a cell are read back with its accessors. The tests at the end open a
// second pool to see which cell holds which block as cells are shared, written, moved and freed.
class DstrTest : public PoolTest {
 protected:
  dstr* block(const char* text) { return dstr_create(pool, text, 0); }
  std::string text_of(const dval& c) {
    const dstr* b = dstr_of(&c);
    return b ? std::string(dstr_text(b), size_t(dstr_length(b))) : "<none>";
  }
};

TEST_F(DstrTest, CapacityRules) {
  // Capacity counts the closing NUL and does not go below 8: "abcdefg" needs 7 + 1 = 8 and just
  // fits, while "abcdefgh" needs 9 and gets exactly 9.
  struct {
    const char* text;
    int32_t capacity;
  } cases[] = {{"", 8}, {"abc", 8}, {"abcdef", 8}, {"abcdefg", 8}, {"abcdefgh", 9},
               {"abcdefghij", 11}};
  for (const auto& c : cases) {
    dstr* b = block(c.text);
    EXPECT_EQ(b->capacity, c.capacity) << c.text;
    EXPECT_EQ(b->used, int32_t(strlen(c.text)) + 1);
    EXPECT_STREQ(dstr_text(b), c.text);
  }
  dstr* e = dstr_create(pool, nullptr, 0);
  EXPECT_EQ(dstr_length(e), 0);
  EXPECT_EQ(e->text[0], 0);
  // Growth is to exactly what is needed.
  dstr* b = block("abc");
  // A length of 0 means the text is measured up to its NUL. Here 3 + 5 + 1 gives a capacity of 9,
  // and the single character after it makes that 10.
  b = dstr_append(pool, b, "defgh", 0);
  EXPECT_EQ(b->capacity, 9);
  b = dstr_append_char(pool, b, 'i');
  EXPECT_EQ(b->capacity, 10);
  EXPECT_STREQ(dstr_text(b), "abcdefghi");
  b = dstr_append(pool, b, "", 0);
  EXPECT_EQ(dstr_length(b), 9);
  // A block may append its own text.
  b = dstr_append(pool, b, dstr_text(b) + 6, 3);
  // The source was offset 6 of the nine-character block, "ghi", and the append makes the block
  // grow. The source bytes must therefore survive the old block being replaced.
  EXPECT_STREQ(dstr_text(b), "abcdefghighi");
  b = dstr_append_dstr(pool, b, b);
  EXPECT_STREQ(dstr_text(b), "abcdefghighiabcdefghighi");
  // The source again lies inside the block being overwritten: offset 21 of 24 characters leaves
  // "ghi", which has to reach the front undamaged.
  b = dstr_set(pool, b, dstr_text(b) + 21, 0);
  EXPECT_STREQ(dstr_text(b), "ghi");
  dstr_clear(b);
  EXPECT_EQ(dstr_length(b), 0);
  b = dstr_set_dstr(pool, b, block("xyz"));
  EXPECT_STREQ(dstr_text(dstr_dup(pool, b)), "xyz");
  // Explicit lengths may carry NULs.
  dstr* n = dstr_create(pool, "a\0b", 3);
  // A non-zero length wins over the NUL; measuring the text would have stopped after "a" and given
  // 1.
  EXPECT_EQ(dstr_length(n), 3);
}

TEST_F(DstrTest, OverlongTextsAreRefused) {
  dstr* b = block("abc");
  // Three characters plus the maximum go over the limit. The refusal has to come before any
  // copying, since "x" holds far fewer bytes than the length claims.
  EXPECT_EQ(dstr_append(pool, b, "x", DSTR_MAX_LENGTH), nullptr);
  EXPECT_STREQ(dstr_text(b), "abc");  // the old block stays valid
  EXPECT_EQ(dstr_create(pool, "x", -1), nullptr);
}

TEST_F(DstrTest, AllocationFailureKeepsTheBlock) {
  dstr* b = block("abcdefg");
  // With the hook set, allocations fail. The append needs 7 + 4 + 1 = 12 bytes against a capacity
  // of 8, so it cannot finish without a new block.
  mtx_set_fail_hook([](size_t) { return 1; });
  EXPECT_EQ(dstr_append(pool, b, "more", 0), nullptr);
  // The hook is global state and has to go before anything else allocates.
  mtx_set_fail_hook(nullptr);
  EXPECT_STREQ(dstr_text(b), "abcdefg");
}

TEST_F(DstrTest, Substrings) {
  // A negative start is clamped to 0 with the count unchanged, so -3,2 gives "ab" rather than
  // counting from the end. A count of -1 runs to the end of the text, while -5 gives nothing. A
  // count past the end is cut: 4,10 gives "ef".
  struct {
    int32_t start, count;
    const char* result;
  } cases[] = {{-3, 2, "ab"}, {6, 1, ""}, {6, -1, ""}, {2, -1, "cdef"}, {2, 0, ""},
               {2, -5, ""},   {4, 10, "ef"}, {10, 1, ""}, {0, -1, "abcdef"}, {5, 1, "f"}};
  dstr* b = block("abcdef");
  for (const auto& c : cases) {
    dstr* s = dstr_substr(pool, b, c.start, c.count);
    EXPECT_STREQ(dstr_text(s), c.result) << c.start << "," << c.count;
  }
}

TEST_F(DstrTest, RemoveSuffix) {
  // The result tells whether the text ended in the suffix, so an empty suffix gives 1 and changes
  // nothing. A text shorter than the suffix gives 0: "o" is not matched against the tail of ".o".
  struct {
    const char* text;
    const char* suffix;
    int result;
    const char* after;
  } cases[] = {{"abc.o", ".o", 1, "abc"}, {".o", ".o", 1, ""}, {"o", ".o", 0, "o"},
               {"abc.c", ".o", 0, "abc.c"}, {"abc", "", 1, "abc"}};
  for (const auto& c : cases) {
    dstr* b = block(c.text);
    EXPECT_EQ(dstr_remove_suffix(b, c.suffix, 0), c.result) << c.text;
    EXPECT_STREQ(dstr_text(b), c.after);
    EXPECT_EQ(dstr_length(b), int32_t(strlen(c.after)));
  }
}

TEST_F(DstrTest, FindAndIndex) {
  // Matches may overlap: "aa" occurs in "aaaa" at 0, 1 and 2, so the last index is 2. An empty
  // pattern counts as not found and gives -1.
  struct {
    const char* text;
    const char* pattern;
    int32_t first, last;
  } cases[] = {{"abab", "ab", 0, 2}, {"abab", "x", -1, -1}, {"aaaa", "aa", 0, 2},
               {"xyz", "", -1, -1},  {"a", "abc", -1, -1},  {"cab", "ab", 1, 1}};
  for (const auto& c : cases) {
    dstr* b = block(c.text);
    dval r = cell();
    EXPECT_EQ(dstr_find(b, c.pattern, 0), c.first) << c.text;
    dstr_index(b, c.pattern, &r, 0);
    EXPECT_EQ(dval_get_ival(&r), c.first) << c.text;
    // An integer result carries INIT alone; string results, which own a block, carry INIT | ABSP.
    EXPECT_EQ(dval_get_flags(&r), INIT);
    dstr_index(b, c.pattern, &r, 1);
    EXPECT_EQ(dval_get_ival(&r), c.last) << c.text;
  }
}

TEST_F(DstrTest, Reverse) {
  EXPECT_STREQ(dstr_reverse(pool, "abc", 3), "cba");
  EXPECT_STREQ(dstr_reverse(pool, "", 0), "");
  // The length has to agree with the text: 2 for a three-character text aborts. The death check
  // runs in a child process, so the pool here is not affected.
  EXPECT_DEATH(dstr_reverse(pool, "abc", 2), "Assertion failed");
}

TEST_F(DstrTest, GetstrNeedsAStringWithStorage) {
  dval s = string_cell("x");
  EXPECT_STREQ(dstr_getstr(&s), "x");
  dval i = int_cell(BT_INTEGER, 1);
  EXPECT_DEATH(dstr_getstr(&i), "Assertion failed");
  EXPECT_DEATH(dstr_clear(nullptr), "Illegal nil pointer: file .*dstr.cpp, line [0-9]+");
}

TEST_F(DstrTest, RegexpMatchAndIndex) {
  EXPECT_TRUE(dstr_regexp_match(pool, "hello world", "o w"));
  EXPECT_FALSE(dstr_regexp_match(pool, "hello", "^e"));
  // The last index is the rightmost position at which a match can start, not the start of the last
  // separate match. In "a1b22c" the digits "22" begin at 3, yet the answer is 4, because "2" alone
  // matches there. Each position is treated as the start of a text, so "^a" also matches at 2 in
  // "aaa".
  struct {
    const char* text;
    const char* pattern;
    int32_t first, last;
  } cases[] = {{"abcabc", "b", 1, 4}, {"abcabc", "x", -1, -1}, {"aaa", "^a", 0, 2},
               {"a1b22c", "[0-9]+", 1, 4}, {"", "x*", 0, 0}};
  for (const auto& c : cases) {
    dval r = cell();
    ASSERT_TRUE(dstr_regexp_index(pool, block(c.text), c.pattern, &r, 0));
    EXPECT_EQ(dval_get_ival(&r), c.first) << c.text << " " << c.pattern;
    ASSERT_TRUE(dstr_regexp_index(pool, block(c.text), c.pattern, &r, 1));
    EXPECT_EQ(dval_get_ival(&r), c.last) << c.text << " " << c.pattern;
  }
}

TEST_F(DstrTest, BadPatternsFail) {
  dval r = cell();
  dstr* b = block("abc");
  // Keeps whatever the failing calls print out of the test log.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(dstr_regexp_index(pool, b, "(", &r, 0));
  EXPECT_FALSE(dstr_substitute(pool, b, "a(", "x", 1, &r));
  EXPECT_FALSE(dstr_regexp_extract(pool, b, "[", 0, &r));
  testing::internal::GetCapturedStderr();
  // Empties the message stack so that these failures do not show up in a later test.
  emi_clear(0);
}

TEST_F(DstrTest, Extract) {
  // Without groups the result is the whole match; with groups it is the last one, so "(a)(b)"
  // gives "b". Cutting removes just the returned part: "key=value" keeps its "=", and "abab" loses
  // the character at 1 and becomes "aab". An escaped parenthesis is a plain character and makes no
  // group.
  struct {
    const char* text;
    const char* pattern;
    const char* result;
    const char* after_cut;
  } cases[] = {
      {"key=value", "=(.*)", "value", "key="},
      {"ab123cd", "[0-9]+", "123", "abcd"},
      {"abab", "(a)(b)", "b", "aab"},
      {"abc", "x", "", "abc"},
      {"abc", "(x)?b", "", "abc"},
      {"a(b)c", "\\(b\\)", "(b)", "ac"},
  };
  for (const auto& c : cases) {
    dval r = cell();
    // No match, or a group that took no part, still counts as success and gives an empty string. A
    // false result is what a malformed pattern gives.
    ASSERT_TRUE(dstr_regexp_extract(pool, block(c.text), c.pattern, 0, &r));
    EXPECT_EQ(text_of(r), c.result) << c.text << " " << c.pattern;
    dstr* b = block(c.text);
    // With the cut flag the passed block itself is shortened, so it needs a name here to be
    // checked afterwards.
    ASSERT_TRUE(dstr_regexp_extract(pool, b, c.pattern, 1, &r));
    EXPECT_EQ(text_of(r), c.result);
    EXPECT_STREQ(dstr_text(b), c.after_cut);
    EXPECT_EQ(dstr_length(b), int32_t(strlen(c.after_cut)));
  }
}

TEST_F(DstrTest, SubstituteWithGroupsAndCaseChanges) {
  struct {
    const char* text;
    // A pattern that can match nothing matches between characters too. For "baaac" and "a*": empty
    // before b, "aaa", empty before c, empty at the end, which gives "xbxxcx". The empty match
    // directly after "aaa" counts as well.
    const char* pattern;
    const char* replacement;
    int global;
    const char* result;
  } cases[] = {
      {"baaac", "a+", "[\\0]", 1, "b[aaa]c"},
      {"abab", "(a)(b)", "\\2\\1", 0, "baab"},
      {"abab", "(a)(b)", "\\2\\1", 1, "baba"},
      {"x", "x", "\\Uab\\Ecd", 0, "ABcd"},
      {"x", "x", "\\uabc", 0, "Abc"},
      {"x", "x", "\\LAB\\eCD", 0, "abCD"},
      {"ABC", "ABC", "\\lABC", 0, "aBC"},
      {"ab", "ab", "\\U\\lxy", 0, "xY"},
      {"ab", "ab", "\\uxy\\Lz", 0, "Xyz"},
      {"ab", "ab", "\\u\\Exy", 0, "xy"},
      {"hello world", "(h)(ello)", "\\u\\2\\U\\1", 0, "ElloH world"},
      {"hello world", "o", "\\U\\&", 1, "hellO wOrld"},
      {"a", "a", "x\\\\y", 0, "x\\y"},
      {"a", "a", "x\\", 0, "x\\"},
      {"a", "a", "\\q", 0, "\\q"},
      {"a", "a", "[\\9]", 0, "[]"},
      {"a", "(a)|(b)", "[\\2]", 0, "[]"},
      {"a.b.c", "\\.", "/", 1, "a/b/c"},
      {"a.b.c", "\\.", "/", 0, "a/b.c"},
      {"abc", "x*", "-", 1, "-a-b-c-"},
      {"abc", "x*", "-", 0, "-abc"},
      {"baaac", "a*", "x", 1, "xbxxcx"},
      {"", "x*", "-", 1, "-"},
      {"abc", "z", "-", 1, "abc"},
      {"aaa", "^a", "b", 1, "bbb"},
  };
  for (const auto& c : cases) {
    dval r = cell();
    ASSERT_TRUE(dstr_substitute(pool, block(c.text), c.pattern, c.replacement, c.global, &r));
    EXPECT_EQ(text_of(r), c.result) << c.text << " s/" << c.pattern << "/" << c.replacement;
    // The result is an owned string in the given pool even where nothing matched and the text
    // comes out unchanged.
    EXPECT_EQ(dval_get_flags(&r), INIT | ABSP);
    EXPECT_EQ(dval_get_uval(&r), pool);
  }
}

TEST_F(DstrTest, MatchGroups) {
  // Called before any array is built, as in the other tests here that make arrays.
  use_array_unit();
  struct {
    const char* text;
    const char* pattern;
    int global;
    // A pattern with groups lists the groups and leaves out the whole match; one without groups
    // lists the matches. The optional group in "(a)(x)?" that matched nothing adds no element,
    // whereas an empty match does: "x*" on "ab" matches at 0, 1 and 2 and gives three empty
    // strings.
    std::vector<std::string> result;
  } cases[] = {
      {"a1b22c333", "[0-9]+", 1, {"1", "22", "333"}},
      {"a1b22c333", "[0-9]+", 0, {"1"}},
      {"k1=v1;k2=v2", "(k[0-9])=(v[0-9])", 1, {"k1", "v1", "k2", "v2"}},
      {"ab", "x*", 1, {"", "", ""}},
      {"abc", "z", 1, {}},
      {"ab", "(a)(x)?", 1, {"a"}},
      {"aXbX", "(.)X", 1, {"a", "b"}},
  };
  for (const auto& c : cases) {
    dval r = cell();
    // Finding nothing is a success too, with an empty array as the result.
    ASSERT_TRUE(dstr_match_groups(pool, block(c.text), c.pattern, c.global, &r));
    EXPECT_EQ(strings_of(&r), c.result) << c.text << " " << c.pattern;
    EXPECT_EQ(dval_get_basetype(&r), BT_ARRAY);
  }
}

TEST_F(DstrTest, Split) {
  use_array_unit();
  struct {
    const char* text;
    const char* pattern;
    // Empty pieces at either end are kept, and an empty text gives one empty piece. An empty match
    // at the start does not split, so "x*" leaves "ab" whole, but "$" matches at the end and adds
    // an empty piece.
    std::vector<std::string> result;
  } cases[] = {
      {"a,b,", ",", {"a", "b", ""}},
      {"", ",", {""}},
      {"a1b2c", "[0-9]", {"a", "b", "c"}},
      {",a", ",", {"", "a"}},
      {"ab", "x*", {"ab"}},
      {"ab", "$", {"ab", ""}},
      {"a  b c", " +", {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    dval r = cell();
    ASSERT_TRUE(dstr_split(pool, block(c.text), c.pattern, &r));
    EXPECT_EQ(strings_of(&r), c.result) << c.text << " " << c.pattern;
  }
}

TEST_F(DstrTest, StringArraysFromAndToLists) {
  use_array_unit();
  // The null pointer ends the list, so "" is an ordinary element.
  const char* texts[] = {"one", "", "three", nullptr};
  dval a = cell();
  ASSERT_TRUE(dutl_strary2dval(pool, texts, &a));
  EXPECT_EQ(strings_of(&a), (std::vector<std::string>{"one", "", "three"}));
  int32_t n = -1;
  char** list = dutl_dval2strary(pool, &a, &n);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(n, 3);
  EXPECT_STREQ(list[0], "one");
  EXPECT_STREQ(list[2], "three");
  EXPECT_EQ(list[3], nullptr);

  // Elements that are no strings (here arrays of integers) give "".
  const std::string nested = "m3,1MAm3,1Aa1a2m2,1Aa3";
  dval m = cell();
  // The reader returns the position it stopped at; comparing it with the end shows that the whole
  // text was taken.
  ASSERT_EQ(dutl_asc2dval(pool, nested.data(), nested.data() + nested.size(), &m),
            nested.data() + nested.size());
  list = dutl_dval2strary(pool, &m, &n);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(n, 2);
  EXPECT_STREQ(list[0], "");
  EXPECT_STREQ(list[1], "");

  // A zero word ends the input, so zero cannot be an element here: 5, 7, 0 makes two elements. The
  // list read back is closed by a zero again.
  const uint32_t words[] = {5, 7, 0};
  dval w = cell();
  ASSERT_TRUE(dutl_ary2dval(pool, words, BT_INTEGER, &w));
  int32_t* back = dutl_dval2ary(pool, &w, &n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(back[0], 5);
  EXPECT_EQ(back[1], 7);
  EXPECT_EQ(back[2], 0);
  EXPECT_TRUE(dutl_is_type(&w, BT_ARRAY, BT_INTEGER));
  EXPECT_FALSE(dutl_is_type(&w, BT_ARRAY, BT_STRING));

  // Floats go in as raw 32-bit patterns, here 1.0 and 2.0, with a zero word as the end.
  const uint32_t fbits[] = {0x3F800000, 0x40000000, 0};
  dval fl = cell();
  ASSERT_TRUE(dutl_ary2dval(pool, fbits, BT_FLOAT, &fl));
  float* fs = dutl_dval2fltary(pool, &fl, &n);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(fs[0], 1.0f);
  EXPECT_EQ(fs[1], 2.0f);

  const char* values[] = {"a3", nullptr, "l2,hi"};
  dval g = cell();
  // The count is passed because null is a valid entry here: it becomes a void generic instead of
  // ending the list.
  ASSERT_TRUE(dutl_strary2generic(pool, values, 3, &g));
  const dtype_array_hooks* h = dtype_array();
  EXPECT_EQ(write(*h->elem(&g, 0, 0)), "oa3");
  EXPECT_EQ(write(*h->elem(&g, 1, 0)), "oq");
  EXPECT_EQ(write(*h->elem(&g, 2, 0)), "ol2,hi");
  uintptr_t* ptrs = dutl_dval2ptrary(pool, &g, &n);
  // For a string element the list holds the address of the array's own block, not of a copy.
  EXPECT_EQ(ptrs[2], reinterpret_cast<uintptr_t>(dstr_of(h->elem(&g, 2, 0))));
  EXPECT_EQ(ptrs[3], 0u);
  const char* bad[] = {"R"};
  EXPECT_FALSE(dutl_strary2generic(pool, bad, 1, &g));
  EXPECT_EQ(take_message(), 5300);
}

}  // namespace

namespace {

class DstrShareTest : public DstrTest {
 protected:
  // Stops at the first NUL and aborts on a cell that is not a string with storage, so use it on
  // set string cells.
  std::string text(const dval& c) { return dstr_getstr(&c); }
};

}  // namespace

// A shared copy holds the source's block; writing either cell first gives it
// a block of its own, and the other keeps its text.
TEST_F(DstrShareTest, WritersTakeACopyOfTheirOwnFirst) {
  // The macro argument is a label, not a read of the variable being declared; other calls pass
  // names that are no variables.
  mtxid other = MTX_OPEN(other);
  dval x = cell(), y = cell(), z = cell();
  ASSERT_TRUE(dstr_make_value(pool, &x, "abc.txt", 7));
  ASSERT_TRUE(dstr_share_into(other, &x, &y));
  ASSERT_TRUE(dstr_share_into(other, &y, &z));
  EXPECT_EQ(dstr_read(&y), dstr_read(&x));
  EXPECT_EQ(dstr_read(&z), dstr_read(&x));
  EXPECT_EQ(dval_get_uval(&y), other);
  EXPECT_TRUE(dstr_shared(dstr_read(&x)));

  // From here y has a block of its own, so the in-place suffix removal below cannot reach x or z.
  dstr* w = dstr_writable(&y);
  ASSERT_NE(w, nullptr);
  EXPECT_NE(w, dstr_read(&x));
  EXPECT_FALSE(dstr_shared(w));
  EXPECT_TRUE(dstr_remove_suffix(w, ".txt", 0));
  EXPECT_EQ(text(y), "abc");
  EXPECT_EQ(text(x), "abc.txt");
  EXPECT_EQ(text(z), "abc.txt");

  // The source's pool closes: the other holder keeps the text.
  mtx_close(pool);
  pool = MTX_OPEN(again);
  EXPECT_EQ(text(z), "abc.txt");
  // The last holder writes in the block itself.
  const dstr* held = dstr_read(&z);
  // With y on its own block and x gone with its pool, z is the sole holder, so no copy is made and
  // the same block comes back.
  EXPECT_EQ(dstr_writable(&z), held);
  EXPECT_FALSE(dstr_shared(held));
  mtx_close(other);
}

// Freeing, overwriting and moving a shared copy leave the others' text.
TEST_F(DstrShareTest, FreeAssignAndMoveLetGoOfOneHolder) {
  mtxid other = MTX_OPEN(other);
  dval x = cell(), y = cell(), z = cell(), moved = cell();
  ASSERT_TRUE(dstr_make_value(pool, &x, "shared", 6));
  ASSERT_TRUE(dstr_share_into(other, &x, &y));
  ASSERT_TRUE(dstr_share_into(other, &x, &z));
  dval v = cell();
  ASSERT_TRUE(dstr_make_value(pool, &v, "new", 3));
  ASSERT_TRUE(dutl_assign(&y, &v, 1));  // a shared destination is not written
  EXPECT_EQ(text(y), "new");
  // An unshared destination is overwritten in its own block; doing that here would have changed x
  // and z as well.
  EXPECT_EQ(text(x), "shared");
  ASSERT_TRUE(dutl_move(pool, &z, &moved));
  EXPECT_EQ(text(moved), "shared");
  dutl_free(&x);
  EXPECT_EQ(text(moved), "shared");
  // Once z has moved and x is freed, the block is recorded in the pool of the cell that still
  // holds it.
  EXPECT_TRUE(mtx_has_block(pool, dstr_read(&moved)));
  mtx_close(other);
}

// A block whose record is not among its pool's newest is copied, not shared.
TEST_F(DstrShareTest, ABlockDeepInALargePoolIsCopied) {
  mtxid other = MTX_OPEN(other);
  dval x = cell(), y = cell();
  ASSERT_TRUE(dstr_make_value(pool, &x, "deep", 4));
  // Each filler is newer than x's block and pushes its record further back in the pool.
  for (int i = 0; i < 100; i++) block("filler");
  // Sharing still succeeds by falling back to a copy, so callers must not count on getting the
  // same block.
  ASSERT_TRUE(dstr_share_into(other, &x, &y));
  EXPECT_NE(dstr_read(&y), dstr_read(&x));
  EXPECT_FALSE(dstr_shared(dstr_read(&x)));
  EXPECT_EQ(text(y), "deep");
  mtx_close(other);
}
