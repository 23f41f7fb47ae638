/*
 * Checks the value cell down to its bits, then the texts for base types and declaration
 * attributes. A cell is handled as three words: a type word shared by owner bits, flags and base
 * type, a uval, and a pointer word that holds a number, a float or an address. The tests set one
 * part and read the others back, to show that a setter leaves its neighbours alone. The scratch
 * cell and the temporary stack are shared state, so results there must be used before the next
 * call, and the stack is reset first.
 */
#include "kiv/dval.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "kiv.tree/decl.h"
#include "tests/kiv/kiv_fixture.h"
#include "tests/support/capture.h"

using kivtest::cell;

namespace {

// Takes a plain function pointer, so the lambdas passed in can't capture anything.
std::string dump_text(void (*dump)(FILE*)) {
  return stream_text(dump);
}

// In 0x0C031234 the top byte is the base type (12, string), the next holds the flags (INIT and
// ABSP give 3) and the low half is the owner's.
TEST(DvalTest, TypeWordFieldsAndGenericCells) {
  dval c = cell();
  c.type = 0x1234;  // bits 0-15 belong to the cell's owner
  dval_set(&c, BT_STRING, INIT | ABSP, 7, nullptr);
  EXPECT_EQ(dval_get_typeword(&c), 0x0C031234u);
  EXPECT_EQ(dval_get_basetype(&c), BT_STRING);
  EXPECT_EQ(dval_get_flags(&c), INIT | ABSP);
  EXPECT_EQ(dval_get_uval(&c), 7);

  dval_set_basetype(&c, BT_GENERIC);
  // Generic is a bit of its own, 0x80 in the flag byte, while the top byte keeps the content type.
  // Switching to BT_GENERIC resets that content to void (0x11) and keeps the flags, which gives
  // 0x1183.
  EXPECT_EQ(dval_get_typeword(&c), 0x11830000u | 0x1234u);
  EXPECT_EQ(dval_get_basetype(&c), BT_GENERIC);
  EXPECT_EQ(dval_get_gnrcbt(&c), BT_VOID);
  dval_set_gnrcbt(&c, BT_INTEGER);
  EXPECT_EQ(dval_get_basetype(&c), BT_GENERIC);
  EXPECT_EQ(dval_get_gnrcbt(&c), BT_INTEGER);
  // Dropping the generic mark turns the content type into the cell's ordinary base type.
  dval_set_generic(&c, 0);
  EXPECT_EQ(dval_get_basetype(&c), BT_INTEGER);

  dval_set_flags(&c, RELP | SINX);
  EXPECT_EQ(dval_get_flags(&c), RELP | SINX);
  // Marking as owned replaces the flags instead of adding to them: RELP and SINX are gone
  // afterwards.
  dval_mark_owned(&c);
  EXPECT_EQ(dval_get_flags(&c), INIT | ABSP);
  EXPECT_EQ(dval_get_typeword(&c) & 0xFFFF, 0x1234u);
}

TEST(DvalTest, PointerWordHoldsNumbersFloatsAndAddresses) {
  dval c = cell();
  dval_set_ival(&c, -5);
  EXPECT_EQ(dval_get_ival(&c), -5);
  dval_set_float(&c, 0.1f);
  EXPECT_EQ(dval_get_float(&c), 0.1f);
  // A float is stored as its bit pattern, so reading the same word as an integer gives the bits of
  // 0.1f and no conversion.
  EXPECT_EQ(uint32_t(dval_get_ival(&c)), 0x3DCCCCCDu);
  // A whole address survives, whatever the width of a pointer.
  auto* far = reinterpret_cast<void*>(~uintptr_t(0) - 15);
  dval_set_ptr(&c, far);
  EXPECT_EQ(dval_get_ptr(&c), far);
  // The uval is a separate word, so setting it must not disturb the address.
  dval_set_uval(&c, 9);
  EXPECT_EQ(dval_get_ptr(&c), far);
}

TEST(DvalTest, CreateMakeAndCopy) {
  mtxid pool = MTX_OPEN(t);
  dval* c = dval_create(pool, BT_INTEGER, INIT, MTXID_BAD, 42);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(mtx_has_block(pool, c));
  EXPECT_EQ(dval_get_ival(c), 42);
  // dval_make hands out the same cell on each call, so its content has to be read before the next
  // call overwrites it.
  dval* m = dval_make(BT_TIME, INIT, MTXID_BAD, 9);
  EXPECT_EQ(dval_get_basetype(m), BT_TIME);
  EXPECT_EQ(dval_make(BT_BOOLEAN, 0, MTXID_BAD, 0), m);  // one shared cell

  dval run[3] = {cell(), cell(), cell()};
  for (int i = 0; i < 3; i++) dval_set(&run[i], BT_INTEGER, INIT, MTXID_BAD, i);
  // Cells 0, 1, 2 become 0, 0, 1. A simple forward copy would read run[1] after overwriting it and
  // leave 0 in run[2].
  dval_copy_n(dval_index(run, 1), run, 2);  // overlapping
  EXPECT_EQ(dval_get_ival(&run[1]), 0);
  EXPECT_EQ(dval_get_ival(&run[2]), 1);
  mtx_close(pool);
}

// The stack takes exactly MAX_TMP_DVALS copies, and one more is fatal. That push dies in a child
// process, so the fill count here is unchanged until the reset.
TEST(DvalTest, TemporaryCellStack) {
  dval_reset_tmp();
  dval c = kivtest::int_cell(BT_INTEGER, 3);
  for (int i = 0; i < MAX_TMP_DVALS; i++) {
    dval* t = dval_push_tmp(&c);
    EXPECT_EQ(dval_get_ival(t), 3);
  }
  EXPECT_EQ(dval_nexttmp(), MAX_TMP_DVALS);
  EXPECT_DEATH(dval_push_tmp(&c), "Assertion failed: tmp_fill < MAX_TMP_DVALS");
  dval_reset_tmp();
  EXPECT_EQ(dval_nexttmp(), 0);
}

TEST(DvalTest, ProgrammingErrorsAreFatal) {
  dval c = cell();
  EXPECT_DEATH(dval_set_uval(&c, -1), "Assertion failed: uval >= 0");
  EXPECT_DEATH(dval_set_flags(&c, 0x1000000), "Assertion failed");
  EXPECT_DEATH(dval_get_ival(nullptr), "Illegal nil pointer: file .*dval.cpp, line [0-9]+");
}

// Each cell starts with its type word, uval and pointer word, four bytes each with the high byte
// first. Here they are 0x01010000, MTXID_BAD as 0x7FFFFFFF, and -5 as 0xFFFFFFFB.
TEST(DvalTest, SegmentWordsAreBigEndian) {
  dval in[2] = {kivtest::int_cell(BT_INTEGER, -5), cell()};
  dval_set(&in[1], BT_STRING, SINX, MTXID_BAD, 17);
  unsigned char bytes[2 * DVAL_FILE_SIZE];
  dval_seg_hton(bytes, in, 2);
  const unsigned char want[12] = {0x01, 0x01, 0x00, 0x00, 0x7f, 0xff,
                                  0xff, 0xff, 0xff, 0xff, 0xff, 0xfb};
  EXPECT_EQ(memcmp(bytes, want, 12), 0);
  dval out[2];
  dval_seg_ntoh(out, bytes, 2);
  // Unlike the text readers, this sets the whole type word, owner bits included; out was never
  // initialised.
  EXPECT_EQ(dval_get_typeword(&out[0]), 0x01010000u);
  EXPECT_EQ(dval_get_ival(&out[0]), -5);
  EXPECT_EQ(dval_get_flags(&out[1]), SINX);
  EXPECT_EQ(dval_get_ival(&out[1]), 17);
}

TEST(DvalTest, FlagsTextAndDumps) {
  EXPECT_STREQ(dval_flags_text(0), "(none)");
  EXPECT_STREQ(dval_flags_text(INIT | ABSP | RELP | SINX), "INIT ABSP RELP SINX ");
  EXPECT_STREQ(dval_flags_text(RELP), "RELP ");

  // Static, so that the captureless lambdas below can reach it.
  static dval seg[2];
  seg[0] = kivtest::int_cell(BT_INTEGER, 5);
  seg[1] = cell();
  dval_set(&seg[1], BT_GENERIC, 0, 3, 0);
  EXPECT_EQ(dump_text([](FILE* f) { dval_dump_segment(seg, 2, f); }),
            "  Dump of DVAL segment (2):\n"
            "    dval(0x0): bt = integer  uval = 0x7fffffff flags = INIT  ptrval = 0x5       \n"
            "    dval(0x1): bt = generic void     uval = 0x3 flags = (none) ptrval = 0x0       \n");

  std::string line = dump_text([](FILE* f) { dval_dump(&seg[0], 1, f); });
  char want[160];
  // The expected line is built at run time because a single dump shows the cell's address, where
  // the segment dump shows its index.
  snprintf(want, sizeof want,
           "   dval(0x%lx): bt = integer  mtx = 2147483647 (2147483647) flags = INIT  ptrval = 0x5\n",
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&seg[0])));
  EXPECT_EQ(line, want);
}

// --- Base-type names and declaration attributes --------------------------------

TEST(DeclTest, BaseTypeNamesReadBack) {
  // Reading each name back to its own number also proves that no two base types share a name.
  for (int bt = 1; bt <= BT_LAST; bt++) {
    EXPECT_EQ(decl_bt_by_name(decl_bt_name(bt)), bt);
    EXPECT_TRUE(decl_is_bt_name(decl_bt_name(bt))) << bt;
  }
  const std::pair<int, const char*> named[] = {
      {BT_INTEGER, "integer"}, {BT_STRING, "string"}, {BT_GENERIC, "generic"}, {BT_COMP, "*composite*"},
      {BT_BINARY, "binary"}};
  for (const auto& [bt, name] : named) EXPECT_STREQ(decl_bt_name(bt), name);
  // Numbers that name no base type, and texts that name none.
  for (int bt : {0, BT_LAST + 1, -1}) EXPECT_STREQ(decl_bt_name(bt), "*bad*");
  // "*bad*" is only a placeholder for output and must not be accepted as a name, although
  // "*composite*", also in stars, is a real one.
  EXPECT_FALSE(decl_is_bt_name("*bad*"));
  for (const char* text : {"Integer", "nothing", ""}) EXPECT_EQ(decl_bt_by_name(text), 0) << text;
  EXPECT_EQ(decl_bt_by_name(nullptr), 0);
}

// The attribute word holds a storage class from bit 6 up and three two-bit fields below it. 0xC0
// is class 3, "glob", and 0x4, 0x20 and 0x2 give public, var and val. A field of 0 or 3 prints
// nothing, but its separating blank stays, so "frml" is followed by three blanks.
TEST(DeclTest, AttributeText) {
  struct {
    uint32_t attr;
    int long_form;
    const char* text;
  } cases[] = {
      {0xC0 | 0x4 | 0x20 | 0x2, 0, "glob public var val"},
      {0xC0 | 0x4 | 0x20 | 0x2, 1, "glob public variable value"},
      {0x40 | 0x8 | 0x10 | 0x1, 0, "loc private const ref"},
      {0x40 | 0x8 | 0x10 | 0x1, 1, "loc private constant reference"},
      {0x80, 0, "frml   "},
      {0x100 | 0xC | 0x30 | 0x3, 0, "memb   "},
      {0, 0, "ext   "},
      {0x140, 0, "   "},  // storage class 5 has no name
  };
  for (const auto& c : cases) EXPECT_STREQ(decl_attr_text(c.attr, c.long_form), c.text) << c.attr;
}

}  // namespace
