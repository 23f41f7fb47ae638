// Segment dumps and instruction printing, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "kiv.obj/strs.h"
#include "tests/kiv.obj/image_builder.h"

using namespace imgtest;

namespace {

// Builds the sample image for each test and compares the printed form of its segments with literal
// text. Most dumps need two segments, the one being printed and the string segment that turns name
// references into text, so the fixture keeps the latter at hand. The remaining tests hand-build
// small segments with bad references, unnamed codes and odd bytes to fix how these are shown.
class DumpTest : public ImageTest {
 protected:
  // The base class must run first, because it opens the pool from which the image is allocated.
  void SetUp() override {
    ImageTest::SetUp();
    img = sample_image(pool);
    strs = seg_of(img, OSID_STRS);
  }
  // Goes through oseg_dump, which picks the printer by the segment's kind; the string segment is
  // passed for all kinds.
  std::string dump(int id) {
    return dump_text([&](FILE* out) { oseg_dump(seg_of(img, id), strs, out); });
  }
  OIMG* img = nullptr;
  OSEG* strs = nullptr;
};

TEST_F(DumpTest, EveryKind) {
  // References carry the segment id in the upper 16 bits and the index in the lower 16. Most
  // fields print only the index, but loc prints the whole reference in hex: 80001 is entry 1 of
  // segment 8. The string labels are byte offsets, so "demo" at 1 takes five bytes with its NUL
  // and "main" follows at 6.
  struct Case {
    int id;
    const char* text;
  } cases[] = {
      {OSID_MSYM,
       "  Dump of MSYM segment (1):\n"
       "    msym(0): other      mlst: 0   dlst: 0   flst: 0   tlst: 0  \n"},
      {OSID_DSYM,
       "  Dump of DSYM segment (2):\n"
       "    dsym(0): count      tspec: 0   loc: 80001 flavor: glob public variable \n"},
      {OSID_FSYM,
       "  Dump of FSYM segment (3):\n"
       "    fsym(0): main       tspec: 0   inst: 0   flst: 1   llst: 0   flavor: glob public constant \n"
       "    fsym(1): helper     tspec: 0   inst: 2   flst: 0   llst: 0   flavor: loc private variable value\n"},
      {OSID_TSYM,
       "  Dump of TSYM segment (4):\n"
       "    tsym(0): integer    tspec: 0   flavor: glob public constant \n"},
      {OSID_TSPC,
       "  Dump of TSPC segment (5):\n"
       "    tspc(0): integer    alst: 0   builtin: yes dvalinx: 0  \n"},
      {OSID_STRS,
       "  Dump of STRS segment (6):\n"
       "    strs(0): \"\"\n"
       "    strs(1): \"demo\"\n"
       "    strs(6): \"main\"\n"
       "    strs(11): \"helper\"\n"
       "    strs(18): \"count\"\n"
       "    strs(24): \"integer\"\n"
       "    strs(32): \"demo.kv\"\n"
       "    strs(40): \"other\"\n"},
      {OSID_ILST,
       "  Dump of ILST segment (7):\n"
       "    ilst(0): (bad index)\n"
       "    ilst(1): segid: 2  index: 0  \n"
       "    ilst(2): (bad index)\n"},
      {OSID_INST,
       "  Dump of INST segment (9):\n"
       "    inst(0x0): opc = IPUSH (0) adm = IMM (0) operand = 0x7\n"
       "    inst(0x1): opc = FCALL (1) adm = SEG (0) operand = 0xa0000\n"
       "    inst(0x2): opc = PUSH (0) adm = FRM+IND+NP (3) operand = 0xfffffffe\n"
       "    inst(0x3): opc = FRET (0) adm = UNK (0) operand = 0x0\n"},
      {OSID_LINK,
       "  Dump of LINK segment (10):\n"
       "    link(0): FUNC  msym: 0x10000 lsym: 0x30000\n"},
      {OSID_SREF,
       "  Dump of SREF segment (11):\n"
       "    sref(0x0): file = demo.kv          line = 10 instoff = 0\n"
       "    sref(0x1): file = demo.kv          line = 12 instoff = 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(dump(c.id), c.text);
  }
  // The value cells are dumped by their own unit.
  EXPECT_EQ(dump(OSID_DVAL), dump_text([&](FILE* out) {
              OSEG* d = seg_of(img, OSID_DVAL);
              dval_dump_segment(static_cast<dval*>(d->data), d->numused, out);
            }));
}

TEST_F(DumpTest, PerKindFunctionsMatchTheDispatcher) {
  // Works for printers that share the three-argument signature. strs_dump needs no separate name
  // segment and is therefore checked on its own below.
  auto per_kind = [&](void (*fn)(const OSEG*, const OSEG*, FILE*), int id) {
    return dump_text([&](FILE* out) { fn(seg_of(img, id), strs, out); });
  };
  EXPECT_EQ(per_kind(msym_dump, OSID_MSYM), dump(OSID_MSYM));
  EXPECT_EQ(per_kind(dsym_dump, OSID_DSYM), dump(OSID_DSYM));
  EXPECT_EQ(per_kind(fsym_dump, OSID_FSYM), dump(OSID_FSYM));
  EXPECT_EQ(per_kind(tsym_dump, OSID_TSYM), dump(OSID_TSYM));
  EXPECT_EQ(per_kind(tspc_dump, OSID_TSPC), dump(OSID_TSPC));
  EXPECT_EQ(per_kind(ilst_dump, OSID_ILST), dump(OSID_ILST));
  EXPECT_EQ(per_kind(inst_dump, OSID_INST), dump(OSID_INST));
  EXPECT_EQ(per_kind(link_dump, OSID_LINK), dump(OSID_LINK));
  EXPECT_EQ(per_kind(sref_dump, OSID_SREF), dump(OSID_SREF));
  EXPECT_EQ(dump_text([&](FILE* out) { strs_dump(strs, out); }), dump(OSID_STRS));
}

TEST_F(DumpTest, InstPrint) {
  OSEG* code = seg_of(img, OSID_INST);
  // Entry 2 has the operand -2, which prints as the unsigned hex value 0xfffffffe.
  const INST* i = static_cast<INST*>(oseg_addr(code, oseg_makeinx(OSID_INST, 2)));
  EXPECT_EQ(dump_text([&](FILE* out) { inst_print(code, i, out); }),
            "inst(0x2): op = PUSH (0) adm = FRM+IND+NP (3) operand = 0xfffffffe\n");
  // The segment serves only to work out the label; without one, the inst(0x2) part is left out and
  // the rest is the same.
  EXPECT_EQ(dump_text([&](FILE* out) { inst_print(nullptr, i, out); }),
            "op = PUSH (0) adm = FRM+IND+NP (3) operand = 0xfffffffe\n");
}

TEST_F(DumpTest, BadReferencesAndUnnamedValues) {
  OSEG* m = new_seg(pool, OSID_MSYM);
  // A list reference of -1 prints as (bad), while 0x7FFFF prints its lower half, 65535, without
  // regard to whether such an entry exists.
  MSYM e{oseg_makeinx(OSID_STRS, 45), -1, 0x7FFFF, -1, -1};  // 45 is the last NUL: ""
  oseg_append(m, &e, 1);
  MSYM f{oseg_makeinx(OSID_STRS, 46), -1, -1, -1, -1};  // beyond the segment
  oseg_append(m, &f, 1);
  EXPECT_EQ(dump_text([&](FILE* out) { msym_dump(m, strs, out); }),
            "  Dump of MSYM segment (1):\n"
            "    msym(0):            mlst: (bad) dlst: 65535 flst: (bad) tlst: (bad)\n"
            "    msym(1): (bad)      mlst: (bad) dlst: (bad) flst: (bad) tlst: (bad)\n");
  // Without a string segment every name is bad.
  EXPECT_NE(dump_text([&](FILE* out) { msym_dump(m, nullptr, out); })
                .find("    msym(0): (bad)      mlst: (bad)"),
            std::string::npos);
  OSEG* code = new_seg(pool, OSID_INST);
  // Opcode 200 has no name and prints as a number. In mode 0xEF the low four bits select all four
  // modifiers, and the type is the three bits above them: 0xE & 7 = 6, also unnamed.
  oseg_append(code, inst_make(200, 255, 0xEF, 255, -1), 1);
  EXPECT_EQ(dump_text([&](FILE* out) { inst_dump(code, nullptr, out); }),
            "  Dump of INST segment (9):\n"
            "    inst(0x0): opc = 200 (255) adm = 6+IND+OFF+INX+NP (255) operand = 0xffffffff\n");
  OSEG* links = new_seg(pool, OSID_LINK);
  // An unnamed link type prints as a number too, but here -1 appears as 0xffffffff and not as
  // (bad).
  LINK l{9, -1, 0x20003, 0, 0, -1, -1, 0, 0};
  oseg_append(links, &l, 1);
  EXPECT_EQ(dump_text([&](FILE* out) { link_dump(links, nullptr, out); }),
            "  Dump of LINK segment (10):\n"
            "    link(0): 9     msym: 0xffffffff lsym: 0x20003\n");
}

TEST_F(DumpTest, StringEscapesAndTrailingBytes) {
  OSEG* s = new_seg(pool, OSID_STRS);
  const char bytes[] = "a\"b\\c\n\t\r\x01\x7f\xe9z\0tail";
  // Subtracting 1 drops the NUL the compiler adds to the literal. The first string fills offsets 0
  // to 11 with its NUL at 12, so the tail is labelled 13.
  oseg_append(s, bytes, sizeof bytes - 1);  // "tail" has no NUL
  EXPECT_EQ(dump_text([&](FILE* out) { strs_dump(s, out); }),
            "  Dump of STRS segment (6):\n"
            "    strs(0): \"a\\\"b\\\\c\\n\\t\\r\\x01\\x7F\\xE9z\"\n"
            "    strs(13): \"tail\" (no NUL)\n");
  OSEG* empty = new_seg(pool, OSID_STRS);
  EXPECT_EQ(dump_text([&](FILE* out) { strs_dump(empty, out); }), "  Dump of STRS segment (6):\n");
}

TEST_F(DumpTest, DumpOfTheWrongKindIsAnAssertion) {
  // The printer checks the segment id before use, so a function segment given to the module
  // printer ends the process.
  EXPECT_DEATH(msym_dump(seg_of(img, OSID_FSYM), strs, stdout), "segid");
}

}  // namespace
