// The value text form: exact texts of every base type in both variants, the
// reader's edge cases, and malformed texts refused with their messages.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "kiv/bnry.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "tests/kiv/kiv_fixture.h"

using namespace kivtest;

namespace {

// The fixture supplies the cell makers that the case table below calls. Cells that own storage
// have to be made in the pool of the running test, so the table keeps functions taking the fixture
// instead of finished cells.
class TextFormTest : public PoolTest {
 public:
  // The byte count comes from the string's size and not from a terminator, so a binary with NUL
  // bytes inside keeps its full length.
  dval binary_cell(const std::string& bytes) {
    dval c = cell();
    bnry_make_value(pool, &c, reinterpret_cast<const unsigned char*>(bytes.data()),
                    int32_t(bytes.size()));
    return c;
  }
  // Works on its own copy of the cell: the generic mark goes on top of the base type already
  // there, and the caller's cell stays unmarked.
  dval generic(dval c) {
    dval_set_generic(&c, 1);
    return c;
  }
  // An unset cell carries a base type but no flags, so INIT is missing.
  dval unset(int bt) {
    dval c = cell();
    // Types with storage, and generics, name the pool even when unset, as the reader does for the
    // values it returns; the others get MTXID_BAD.
    dval_set(&c, bt, 0, dval_bt_has_storage(bt) || bt == BT_GENERIC ? pool : MTXID_BAD, 0);
    return c;
  }
};

// One row of the round-trip table. An empty wire text means that both variants are written alike,
// which holds for all but the rows with binary bytes.
struct Case {
  const char* what;
  std::function<dval(TextFormTest&)> make;
  std::string text;  // the text variant
  std::string wire;  // the wire variant, when it differs
};

// Every base type that has a text form of its own, set and unset.
std::vector<Case> cases() {
  using T = TextFormTest;
  // The makers capture by value because the functions they return outlive this call's arguments.
  // Numbers and floats need no pool, so these two ignore the fixture, while strings, binaries and
  // unset cells go through it.
  auto i = [](int bt, int32_t v) { return [=](T&) { return int_cell(bt, v); }; };
  auto f = [](float x) { return [=](T&) { return float_cell(x); }; };
  auto s = [](std::string v) { return [=](T& t) { return t.string_cell(v); }; };
  auto b = [](std::string v) { return [=](T& t) { return t.binary_cell(v); }; };
  auto u = [](int bt) { return [=](T& t) { return t.unset(bt); }; };
  using namespace std::string_literals;
  // The leading character is the base type's number plus 0x60 when the value is set and plus 0x40
  // when it is not: a string is type 12, hence 'l' (0x6C) and 'L' (0x4C). Floats show up to 16
  // significant digits of the value widened to double. String counts are of the raw bytes, so
  // "it's" has count 4 although its text takes five characters after the comma.
  return {
      {"unset integer", u(BT_INTEGER), "A", ""},
      {"integer", i(BT_INTEGER, 42), "a42", ""},
      {"negative integer", i(BT_INTEGER, -7), "a-7", ""},
      {"largest integer", i(BT_INTEGER, INT32_MAX), "a2147483647", ""},
      {"smallest integer", i(BT_INTEGER, INT32_MIN), "a-2147483648", ""},
      {"unset boolean", u(BT_BOOLEAN), "B", ""},
      {"false", i(BT_BOOLEAN, 0), "b0", ""},
      {"true", i(BT_BOOLEAN, 1), "b1", ""},
      {"enum", i(BT_ENUM, 3), "c3", ""},
      {"unset enum", u(BT_ENUM), "C", ""},
      {"bindsite", i(BT_BSITE, 12), "d12", ""},
      {"unset bindsite", u(BT_BSITE), "D", ""},
      {"collector", i(BT_COLLECTOR, 1), "e1", ""},
      {"connector", i(BT_CONNECTOR, 2), "f2", ""},
      {"compver", i(BT_CV, 7), "g7", ""},
      {"unset compver", u(BT_CV), "G", ""},
      {"processor", i(BT_PROCESSOR, 8), "h8", ""},
      {"product", i(BT_PRODUCT, 9), "i9", ""},
      {"unset product", u(BT_PRODUCT), "I", ""},
      {"time", i(BT_TIME, 1700000000), "j1700000000", ""},
      {"unset time", u(BT_TIME), "J", ""},
      {"unset float", u(BT_FLOAT), "K", ""},
      {"float 0.1", f(0.1f), "k0.1000000014901161", ""},
      {"float with exponent", f(std::ldexp(1.0f, -20)), "k9.5367431640625e-07", ""},
      {"float -2.7", f(-2.7f), "k-2.700000047683716", ""},
      {"float zero", f(0.0f), "k0", ""},
      {"float 1e10", f(1e10f), "k10000000000", ""},
      {"largest float", f(3.40282347e38f), "k3.402823466385289e+38", ""},
      {"infinite float", f(INFINITY), "kinf", ""},
      {"negative infinite float", f(-INFINITY), "k-inf", ""},
      {"unset string", u(BT_STRING), "L", ""},
      {"empty string", s(""), "l0,", ""},
      {"plain string", s("ab"), "l2,ab", ""},
      {"apostrophe", s("it's"), "l4,it'Gs", ""},
      {"double quote", s("\""), "l1,'B", ""},
      {"backquote", s("`"), "l1,\"@", ""},
      {"newline", s("\n"), "l1,'*", ""},
      {"NUL inside", s("a\0b"s), "l3,a' b", ""},
      {"control characters", s("\x01\x1f"), "l2,'!'?", ""},
      {"DEL", s("\x7f"), "l1,\x7f", ""},
      {"byte 0x85", s("\x85"), "l1,\"e", ""},
      {"byte 0x80 and 0x9F", s("\x80\x9f"), "l2,\"`\"\x7f", ""},
      {"byte 0xE9", s("\xe9"), "l1,`i", ""},
      {"byte 0xA0 and 0xFF", s("\xa0\xff"), "l2,` `\x7f", ""},
      {"blank and tilde", s(" ~"), "l2, ~", ""},
      {"unset generic", u(BT_GENERIC), "O", ""},
      {"generic integer", [](T& t) { return t.generic(int_cell(BT_INTEGER, 3)); }, "oa3", ""},
      {"generic string", [](T& t) { return t.generic(t.string_cell("ab")); }, "ol2,ab", ""},
      {"set void generic", [](T& t) {
         // Setting BT_GENERIC leaves void as the content type. With INIT added the writer goes on
         // to the content and gives "oq", where the unset generic stops at "O".
         dval c = t.unset(BT_GENERIC);
         dval_set_flags(&c, INIT);
         return c;
       }, "oq", ""},
      {"generic binary", [](T& t) { return t.generic(t.binary_cell("\x0a\xff")); }, "os2,0AFF",
       "os2,\x0a\xff"},
      {"unset void", u(BT_VOID), "Q", ""},
      {"void", i(BT_VOID, 0), "q", ""},
      {"unset binary", u(BT_BINARY), "S", ""},
      {"empty binary", b(""), "s0,", ""},
      {"binary 01 FF", b("\x01\xff"), "s2,01FF", "s2,\x01\xff"},
      {"binary 00 7F FF", b("\x00\x7f\xff"s), "s3,007FFF", "s3,\x00\x7f\xff"s},
      {"binary of NULs", b("\0\0"s), "s2,0000", "s2,\0\0"s},
  };
}

// Each row is written, read from the expected text and written again, so a fault common to writer
// and reader still shows against the fixed text.
TEST_F(TextFormTest, EveryBaseTypeWritesAndReadsBackInBothVariants) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    dval v = c.make(*this);
    for (bool wire : {false, true}) {
      const std::string& want = wire && !c.wire.empty() ? c.wire : c.text;
      EXPECT_EQ(write(v, wire), want) << (wire ? "wire" : "text");
      dval back = read(want, wire);
      // Comparing whole type words also covers the flags and the generic mark, which equal
      // contents alone would not prove.
      EXPECT_EQ(dval_get_typeword(&back), dval_get_typeword(&v)) << want;
      EXPECT_EQ(dutl_compare(&back, &v), 0) << want;
      EXPECT_EQ(write(back, wire), want);
      // Read values own storage in the reading pool.
      if (dval_bt_has_storage(dval_get_gnrcbt(&back)) || want == "O") {
        // For a generic, the content type decides whether there is storage. The unset generic is
        // named apart because its content type is void, which has none, yet its cell must still
        // name the pool.
        EXPECT_EQ(dval_get_uval(&back), pool) << want;
      }
    }
  }
}

// NaN is unequal to itself, so it can't go through the table. Its spelling is left open here; what
// must hold is that the text reads back as a NaN and is then written the same way.
TEST_F(TextFormTest, NotANumberRoundTrips) {
  dval v = float_cell(std::nanf(""));
  std::string t = write(v);
  dval back = read(t);
  EXPECT_TRUE(std::isnan(dval_get_float(&back))) << t;
  EXPECT_EQ(write(back), t);
}

// The reader returns the position just past the value and leaves the rest alone. Numbers saturate
// but still use up all their digits: "a99999999999" consumes 12 characters and gives 2147483647.
// An exponent mark without digits is not consumed, so "k1.5e" stops after 4 characters.
TEST_F(TextFormTest, ReaderStopsWhereTheValueEnds) {
  struct {
    const char* text;
    size_t consumed;
    const char* value;  // the value read, written back
  } cases[] = {
      {"a-12", 4, "a-12"},
      {"a5a6", 2, "a5"},
      {"a1-2", 4, "a1"},  // every '-' and digit belongs to the number
      {"A5", 1, "A"},
      {"a", 1, "a0"},
      {"a99999999999", 12, "a2147483647"},
      {"a-99999999999", 13, "a-2147483648"},
      {"b1c2", 2, "b1"},
      {"k9.5367431640625e-07a1", 20, "k9.5367431640625e-07"},
      {"k1.5e", 4, "k1.5"},
      {"k-2.5E+2x", 8, "k-250"},
      {"l2,abl1,c", 5, "l2,ab"},
      {"s1,FFa", 5, "s1,FF"},
      {"qQ", 1, "q"},
      {"oa3a4", 3, "oa3"},
  };
  for (const auto& c : cases) {
    dval v = cell();
    const char* p = dutl_asc2dval(pool, c.text, &v);
    // This has to be an ASSERT, since the next line subtracts from the pointer and a refused text
    // gives nullptr.
    ASSERT_NE(p, nullptr) << c.text;
    EXPECT_EQ(size_t(p - c.text), c.consumed) << c.text;
    EXPECT_EQ(write(v), c.value) << c.text;
  }
  // Reading twice gives the two values in turn.
  const char* text = "a5a6";
  dval v = cell();
  const char* p = dutl_asc2dval(pool, text, &v);
  EXPECT_EQ(dval_get_ival(&v), 5);
  // The pointer returned by the first read is the start of the second, which is how a run of
  // values without separators is taken apart.
  EXPECT_EQ(dutl_asc2dval(pool, p, &v), text + 4);
  EXPECT_EQ(dval_get_ival(&v), 6);
}

// The buffer goes on with valid characters after each end passed in, so only the explicit end can
// stop the reader. "a123" limited to three characters gives 12.
TEST_F(TextFormTest, ReaderHonoursTheExplicitEnd) {
  const char text[] = "a123l3,abcs2,0AFF";
  dval v = cell();
  EXPECT_EQ(dutl_asc2dval(pool, text, text + 3, &v), text + 3);
  EXPECT_EQ(dval_get_ival(&v), 12);
  // A string or binary cut by the end is refused.
  EXPECT_EQ(dutl_asc2dval(pool, text + 4, text + 9, &v), nullptr);
  EXPECT_EQ(take_message(), DUTL_MSG_BAD_STRING);
  EXPECT_EQ(dutl_asc2dval(pool, text + 10, text + 16, &v), nullptr);
  EXPECT_EQ(take_message(), DUTL_MSG_BAD_STRING);
  // Nothing at all to read.
  EXPECT_EQ(dutl_asc2dval(pool, text, text, &v), nullptr);
  EXPECT_EQ(take_message(), DUTL_MSG_BAD_TEXT);
  // Raw wire bytes may be anything, NUL and type characters included.
  std::string wire("s4,\0a\0l", 7);
  dval b = read(wire, true);
  EXPECT_EQ(bnry_length(bnry_of(&b)), 4);
  EXPECT_EQ(memcmp(bnry_getbytes(&b), "\0a\0l", 4), 0);
}

// The low 16 bits of the type word belong to whoever holds the cell, so a reader may replace only
// the base type and flags above them. The rows cover set, unset, stored and generic values, since
// each could write the type word in its own way.
TEST_F(TextFormTest, ReadersKeepTheLowBitsOfTheTypeWord) {
  for (const char* text : {"a5", "A", "k1", "l2,ab", "L", "s1,00", "oa1", "O", "q"}) {
    dval v = cell();
    v.type = 0xABCD;
    ASSERT_NE(dutl_asc2dval(pool, text, &v), nullptr) << text;
    EXPECT_EQ(dval_get_typeword(&v) & 0xFFFF, 0xABCDu) << text;
  }
}

TEST_F(TextFormTest, SmallHexDigitsAreRead) {
  dval v = read("s2,0aff");
  EXPECT_EQ(write(v), "s2,0AFF");
}

// A leading character that names no readable type gives 5300, and a bad count, escape or byte
// sequence gives 5400. The low five bits of the character are the type, so 'T' (0x54) is 20, '@'
// is 0 and 0x7F is 31. Inside a generic the inner value picks the message: "oR" gives 5300 but
// "ol3,ab" gives 5400.
TEST_F(TextFormTest, MalformedTextsAreRefusedWithTheirMessages) {
  struct {
    std::string text;
    bool wire;
    int32_t message;
  } cases[] = {
      {"R", false, 5300},              // pointer
      {"T", false, 5300},              // type 20
      {"@", false, 5300},              // type 0
      {"r5", false, 5300},
      {"\x7f", false, 5300},           // type 31
      {"l3,ab", false, 5400},          // ends early
      {"lx,ab", false, 5400},          // no length
      {"l2ab", false, 5400},           // no comma
      {"l", false, 5400},
      {"l2,a'", false, 5400},          // escape without its character
      {"l4000000000,abc", false, 5400},  // more than the text can hold
      {"l-1,a", false, 5400},
      {"s2,0g11", false, 5400},        // not a hex digit
      {"s3,0AFF", false, 5400},        // ends early
      {"s2,0AF", false, 5400},
      {"sx,", false, 5400},
      {"s9,ab", true, 5400},           // raw bytes end early
      {"s2147483647,", true, 5400},
      {"o", false, 5300},              // generic of nothing
      {"oR", false, 5300},
      {"ol3,ab", false, 5400},
  };
  for (const auto& c : cases) {
    dval v = cell();
    const char* end = c.text.data() + c.text.size();
    const char* p = c.wire ? dutl_wire2dval(pool, c.text.data(), end, &v)
                           : dutl_asc2dval(pool, c.text.data(), end, &v);
    EXPECT_EQ(p, nullptr) << c.text;
    EXPECT_EQ(emi_topsev(0), 2) << c.text;
    EXPECT_EQ(take_message(), c.message) << c.text;
  }
  // The form without an explicit end must refuse an empty text and a null pointer in the same way,
  // with a message and not a crash.
  dval v = cell();
  EXPECT_EQ(dutl_asc2dval(pool, "", &v), nullptr);
  EXPECT_EQ(take_message(), 5300);
  EXPECT_EQ(dutl_asc2dval(pool, nullptr, &v), nullptr);
  EXPECT_EQ(take_message(), 5300);
}

// The same two inputs give 5300 and 5400 in the test above, so these are the texts behind those
// numbers. Clearing in between keeps the first message out of the second check.
TEST_F(TextFormTest, MessageTextsAreTheTableRows) {
  dval v = cell();
  dutl_asc2dval(pool, "R", &v);
  EXPECT_STREQ(emi_gettop(0), "illegal string representation of Kivran data");
  emi_clear(0);
  dutl_asc2dval(pool, "l3,ab", &v);
  EXPECT_STREQ(emi_gettop(0), "illegal format for ASCII-encoded Kivran string");
}

// The value inside counts as a level too: DUTL_MAX_DEPTH - 1 generics around "a1" are accepted,
// and one more is refused. A cell has a single generic mark, so nested generics collapse into one
// generic integer. The run of 100000 checks that depth in the input is cut off by the cap and not
// by the stack.
TEST_F(TextFormTest, NestingIsCapped) {
  std::string ok = std::string(DUTL_MAX_DEPTH - 1, 'o') + "a1";
  dval v = read(ok);
  EXPECT_EQ(dval_get_ival(&v), 1);
  EXPECT_TRUE(dval_is_generic(&v));
  std::string deep = std::string(DUTL_MAX_DEPTH, 'o') + "a1";
  EXPECT_EQ(dutl_asc2dval(pool, deep.c_str(), &v), nullptr);
  EXPECT_EQ(take_message(), 5300);
  std::string huge(100000, 'o');
  EXPECT_EQ(dutl_asc2dval(pool, huge.c_str(), &v), nullptr);
  EXPECT_EQ(take_message(), 5300);
}

// Each writer returns the block to continue with, so the result has to replace out before the next
// call. Both variants can be mixed in one block.
TEST_F(TextFormTest, WritingAppendsToAnExistingBlock) {
  dstr* out = dstr_create(pool, "x", 0);
  dval a = int_cell(BT_INTEGER, 5);
  dval s = string_cell("hi");
  out = dutl_dval2asc(pool, out, &a);
  out = dutl_dval2wire(pool, out, &s);
  EXPECT_STREQ(dstr_text(out), "xa5l2,hi");
}

// Long runs are scanned in blocks: an escaped byte at either edge of a block,
// or in the short tail, is written as its two characters and read back.
TEST_F(TextFormTest, EscapesAtBlockEdgesRoundTrip) {
  // The lengths and positions lie on both sides of 16 and 64, so the escaped byte comes last in
  // one block, first in the next, or in the tail. Positions beyond the string are skipped.
  for (size_t n : {1, 15, 16, 17, 63, 64, 65, 200}) {
    for (size_t at : {size_t(0), n / 2, n - 1, size_t(15), size_t(16), size_t(63), size_t(64)}) {
      if (at >= n) continue;
      // Besides the three quote characters, these are the first and last bytes of each escaped
      // range. The variable is unsigned so that 0x80 and above compare as large values and not as
      // negative ones.
      for (unsigned char c : {0x27, 0x22, 0x60, 0x00, 0x1F, 0x80, 0x9F, 0xA0, 0xFF}) {
        std::string plain(n, 'a');
        plain[at] = char(c);
        SCOPED_TRACE(std::to_string(n) + " bytes, " + std::to_string(c) + " at " + std::to_string(at));
        dval v = string_cell(plain);
        // The quotes are tested before the ranges because 0x27 would otherwise fall into the c <
        // 0xA0 branch and get the wrong prefix. As examples, 0x1F becomes ' and 0x3F, 0x9F becomes
        // \" and 0x7F, and 0xFF becomes ` and 0x7F.
        std::string escaped = c == 0x27   ? "'G"
                              : c == 0x22 ? "'B"
                              : c == 0x60 ? "\"@"
                              : c < 0x20  ? std::string{'\'', char(c + 0x20)}
                              : c < 0xA0  ? std::string{'"', char(c - 0x20)}
                                          : std::string{'`', char(c - 0x80)};
        // The count stays n, the raw length, although the escape makes the text after the comma n
        // + 1 characters long.
        std::string want = "l" + std::to_string(n) + "," + plain.substr(0, at) + escaped +
                           plain.substr(at + 1);
        for (bool wire : {false, true}) {
          EXPECT_EQ(write(v, wire), want);
          dval back = read(want, wire);
          EXPECT_EQ(dutl_compare(&back, &v), 0);
        }
      }
    }
  }
}

// A pointer in a text is bad input and earns a message, but a caller that asks to write one has
// broken the contract, so the writer asserts. EXPECT_DEATH runs each call in a child process,
// which lets the test go on.
TEST_F(TextFormTest, UnwritableTypesAreProgrammingErrors) {
  dval p = int_cell(BT_POINTER, 0);
  EXPECT_DEATH(write(p), "Assertion failed");
  dval bad = cell();
  EXPECT_DEATH(write(bad), "Assertion failed");
}

// Where long has 64 bits, plain strtol would return 4294967295 for "0xFFFFFFFF"; here the result
// is clamped to INT32_MAX. Base 0 takes the base from the prefix, so "010" is 8. Leading blanks
// count as consumed, and a text without a number gives 0 with the end back at its start.
TEST(NumberScanTest, Strtol32SaturatesLikeA32BitLong) {
  struct {
    const char* text;
    int base;
    int32_t value;
    size_t consumed;
  } cases[] = {
      {"0x1A", 0, 26, 4},        {"010", 0, 8, 3},          {"  -42z", 0, -42, 5},
      {"0xFFFFFFFF", 0, INT32_MAX, 10}, {"-2147483649", 10, INT32_MIN, 11},
      {"2147483647", 10, INT32_MAX, 10}, {"abc", 0, 0, 0},       {"99999999999999999999", 0, INT32_MAX, 20},
  };
  for (const auto& c : cases) {
    const char* end;
    EXPECT_EQ(kv_strtol32(c.text, &end, c.base), c.value) << c.text;
    EXPECT_EQ(size_t(end - c.text), c.consumed) << c.text;
  }
}

// A count without a single digit gives nullptr, whether the scan starts on another character or at
// the end. Too large a count is clamped to INT32_MAX, with all its digits still consumed.
TEST(NumberScanTest, CountsNeedADigit) {
  const char t[] = "123,x";
  int32_t n;
  EXPECT_EQ(dutl_scan_count(t, t + 5, &n), t + 3);
  EXPECT_EQ(n, 123);
  EXPECT_EQ(dutl_scan_count(t + 3, t + 5, &n), nullptr);
  EXPECT_EQ(dutl_scan_count(t, t, &n), nullptr);
  const char big[] = "99999999999";
  EXPECT_EQ(dutl_scan_count(big, big + 11, &n), big + 11);
  EXPECT_EQ(n, INT32_MAX);
}

// The values sit where the number of digits changes, plus INT32_MIN, whose magnitude does not fit
// in an int32_t. The comparison uses the returned length, so it doesn't rely on a terminator being
// written.
TEST(NumberScanTest, IntegersAreWrittenAsPrintfWritesThem) {
  for (int32_t v : {0, 7, 9, 10, 42, 99, 100, 101, 999, 1000, 65536, 1000000000, INT32_MAX, -1, -9,
                    -10, -100, -2147483647, INT32_MIN}) {
    char want[16], got[16] = {};
    snprintf(want, sizeof want, "%d", int(v));
    int n = dutl_int_text(got, v);
    EXPECT_EQ(std::string(got, size_t(n)), want);
  }
}

}  // namespace
