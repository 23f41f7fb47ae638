// Entry kinds: construction, fields, instruction words, lookups and lists.
#include <gtest/gtest.h>

#include <string>

#include "emi/emi.h"
#include "kiv.obj/strs.h"
#include "tests/kiv.obj/image_builder.h"

using namespace imgtest;

namespace {

// Exercises the entries that make up an object image: creating them in a pool, reading and setting
// fields, packing instruction words, and finding symbols, source lines, lists and strings. Single
// entries are made directly from the pool, while lookups run on segments, either those of the
// sample image or small ones filled by appending. References between entries are integers holding
// a segment id and an index, and the lookups resolve them against the segment they are given. The
// base fixture supplies a new pool per test and closes it afterwards.
class EntryTest : public ImageTest {};

TEST_F(EntryTest, NewEntriesAndFields) {
  // Each argument has a different value, so a constructor that mixed up two fields would be
  // noticed. The order here is name, tlst, dlst, flst, mlst.
  MSYM* m = msym_new(pool, 1, 2, 3, 4, 5);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(mtx_has_block(pool, m));
  EXPECT_EQ(msym_get_name(m), 1);
  EXPECT_EQ(msym_get_tlst(m), 2);
  EXPECT_EQ(msym_get_dlst(m), 3);
  EXPECT_EQ(msym_get_flst(m), 4);
  EXPECT_EQ(msym_get_mlst(m), 5);
  EXPECT_EQ(msym_set_mlst(m, 9), 1);
  EXPECT_EQ(m->mlst, 9);

  DSYM* d = dsym_new(pool, 0xC4, 6, 7, 8);
  EXPECT_EQ(dsym_get_flavor(d), 0xC4u);
  EXPECT_EQ(dsym_get_name(d), 6);
  EXPECT_EQ(dsym_get_tspec(d), 7);
  EXPECT_EQ(dsym_get_loc(d), 8);
  EXPECT_EQ(dsym_set_loc(d, 1), 1);
  EXPECT_EQ(d->loc, 1);

  FSYM* f = fsym_new(pool, 1, 2, 3, 4, 5, 6);
  EXPECT_EQ(fsym_get_flavor(f), 1u);
  EXPECT_EQ(fsym_get_tspec(f), 3);
  EXPECT_EQ(fsym_get_inst(f), 4);
  EXPECT_EQ(fsym_get_flst(f), 5);
  EXPECT_EQ(fsym_get_llst(f), 6);
  EXPECT_EQ(fsym_set_tspec(f, 30), 1);
  EXPECT_EQ(fsym_get_tspec(f), 30);

  TSYM* t = tsym_new(pool, 4, 5, 6);
  EXPECT_EQ(tsym_get_flavor(t), 4u);
  EXPECT_EQ(tsym_get_name(t), 5);
  EXPECT_EQ(tsym_get_tspec(t), 6);

  TSPC* p = tspc_new(pool, 1, 2, 3, 4);
  EXPECT_EQ(tspc_get_builtin(p), 1);
  EXPECT_EQ(tspc_get_name(p), 2);
  EXPECT_EQ(tspc_get_alst(p), 3);
  EXPECT_EQ(tspc_get_dvalinx(p), 4);

  SREF* r = sref_new(pool, 1, 20, 3);
  EXPECT_EQ(sref_get_file(r), 1);
  EXPECT_EQ(sref_get_line(r), 20);
  EXPECT_EQ(sref_get_instoff(r), 3);

  // Only the type and the two symbol references are given. The constructor fills in the rest:
  // module and entry start at -1, the other fields at 0.
  LINK* l = link_new(pool, LT_RFUNC, 0x10001, 0x30002);
  EXPECT_EQ(link_get_linktype(l), LT_RFUNC);
  EXPECT_EQ(link_get_msym(l), 0x10001);
  EXPECT_EQ(link_get_lsym(l), 0x30002);
  EXPECT_EQ(link_is_linked(l), 0);
  EXPECT_EQ(link_get_wrapper(l), 0u);
  EXPECT_EQ(link_get_module(l), -1);
  EXPECT_EQ(link_get_entry(l), -1);
  EXPECT_EQ(link_get_modname(l), 0u);
  EXPECT_EQ(link_get_funcname(l), 0u);
  EXPECT_EQ(link_set_linked(l, 1), 1);
  EXPECT_EQ(link_is_linked(l), 1);
  EXPECT_DEATH(msym_get_name(nullptr), "Illegal nil pointer");
}

TEST_F(EntryTest, InstructionWord) {
  // The word packs four bytes from the top down: opcode 54 is 0x36, the argument 0x03, the mode
  // 0x52 and adm 0x07, together 0x36035207. The mode itself is the type 5 in the upper half and
  // the modifier 2 in the lower. The operand is kept outside the word.
  INST* i = inst_new(pool, OP_CCALL, 3, inst_admode(AMT_SEGMENT, AMM_OFF), 7, 0xA0004);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->word, 0x36035207u);
  EXPECT_EQ(inst_get_opcode(i), 54);
  EXPECT_EQ(inst_get_arg(i), 3);
  EXPECT_EQ(inst_get_admode(i), 0x52);
  EXPECT_EQ(inst_adm_type(inst_get_admode(i)), AMT_SEGMENT);
  EXPECT_EQ(inst_adm_mods(inst_get_admode(i)), AMM_OFF);
  EXPECT_EQ(inst_get_adm(i), 7);
  EXPECT_EQ(inst_get_operand(i), 0xA0004);
  // 0x1FF loses its ninth bit and becomes 0xFF; without the mask it would spill into the opcode
  // byte.
  EXPECT_EQ(inst_set_arg(i, 0x1FF), 1);  // masked to a byte
  EXPECT_EQ(i->word, 0x36FF5207u);
  EXPECT_EQ(inst_set_opcode(i, OP_JUMP), 1);
  EXPECT_EQ(inst_set_admode(i, inst_admode(AMT_RELATIVE, 0)), 1);
  EXPECT_EQ(inst_set_adm(i, 0), 1);
  EXPECT_EQ(inst_set_operand(i, -3), 1);
  // The argument byte FF is left from the earlier call, since each setter replaces just its own
  // byte.
  EXPECT_EQ(i->word, 0x30FF4000u);
  EXPECT_EQ(i->operand, -3);
  INST* s = inst_make(OP_POP, 1, 0x20, 2, 5);
  EXPECT_EQ(s->word, 0x00012002u);
  // The second call overwrites the first result, so an instruction from inst_make has to be
  // copied, for instance by oseg_append, before the next one is made.
  EXPECT_EQ(inst_make(OP_PBINARY, 0, 0, 0, 0), s);  // one static instruction
  EXPECT_EQ(s->word, 0x41000000u);
}

TEST(InstNames, OpcodesAndModes) {
  // The position in the table is the opcode, so a name added or removed in the middle shifts all
  // that follow.
  const char* all[] = {
      "POP", "PUSH", "IPUSH", "FPUSH", "LPUSH", "CPUSH", "SPUSH", "MKCOMP", "APUSH", "INC",
      "PINC", "DEC", "PDEC", "ADD", "NPADD", "SUB", "MUL", "DIV", "MOD", "CONCAT", "NEGATE",
      "PAT", "MATCH", "LESS", "GTR", "LEQ", "GEQ", "EQUAL", "NEQ", "NOT", "AND", "OR", "XOR",
      "CMPL", "ASSIGN", "PASSIGN", "PARRAY", "ARRAY", "PTABLE", "TABLE", "PSTRING", "STRING",
      "BSITE", "COLL", "CONN", "CV", "PROC", "CAST", "JUMP", "FCALL", "PFCALL", "RFCALL",
      "PRFCALL", "FRET", "CCALL", "PCCALL", "INIT", "2ASC", "FLOAT", "RPUSH", "PROD", "GENERIC",
      "PPUSH", "TCAST", "BINARY", "PBINARY"};
  // Also protects the loop below, which indexes the table up to INST_NOPCODES.
  ASSERT_EQ(sizeof all / sizeof all[0], size_t(INST_NOPCODES));
  for (int op = 0; op < INST_NOPCODES; op++) EXPECT_STREQ(inst_opname(op), all[op]) << op;
  EXPECT_EQ(OP_CCALL, 54);
  EXPECT_EQ(OP_JUMP, 48);
  EXPECT_STREQ(inst_opname(66), "66");
  // The low four bits are IND 1, OFF 2, INX 4 and NP 8, appended in that order after the type. For
  // 0x7A the type 7 has no name and prints as a number, and A is 8 + 2, giving 7+OFF+NP.
  struct Mode {
    int admode;
    const char* text;
  } modes[] = {{0x00, "UNK"},     {0x10, "IMM"},          {0x20, "STK"},
               {0x30, "FRM"},     {0x40, "REL"},          {0x50, "SEG"},
               {0x51, "SEG+IND"}, {0x22, "STK+OFF"},      {0x34, "FRM+INX"},
               {0x18, "IMM+NP"},  {0x5F, "SEG+IND+OFF+INX+NP"}, {0x7A, "7+OFF+NP"}};
  for (const Mode& m : modes) EXPECT_STREQ(inst_admstr(m.admode), m.text) << m.admode;
  EXPECT_STREQ(link_typename(LT_DATA), "DATA");
  EXPECT_STREQ(link_typename(LT_TYPE), "TYPE");
  EXPECT_STREQ(link_typename(LT_FUNC), "FUNC");
  EXPECT_STREQ(link_typename(LT_CFUNC), "CFUNC");
  EXPECT_STREQ(link_typename(LT_RFUNC), "RFUNC");
}

TEST_F(EntryTest, InstIndex) {
  OIMG* img = sample_image(pool);
  OSEG* code = seg_of(img, OSID_INST);
  auto* first = static_cast<INST*>(oseg_addr(code, 0));
  // Turns an entry's address back into its plain index, without the segment id.
  EXPECT_EQ(inst_index(code, first), 0);
  EXPECT_EQ(inst_index(code, static_cast<INST*>(oseg_advance(code, first, 3))), 3);
}

TEST_F(EntryTest, SymbolLookups) {
  OIMG* img = sample_image(pool);
  OSEG* fsyms = seg_of(img, OSID_FSYM);
  OSEG* strs = seg_of(img, OSID_STRS);
  // The last argument widens the search: 0 finds exported functions only, 1 finds local ones as
  // well.
  FSYM* main_fn = fsym_find(fsyms, strs, "main", 0);
  ASSERT_NE(main_fn, nullptr);
  EXPECT_EQ(main_fn, oseg_addr(fsyms, oseg_makeinx(OSID_FSYM, 0)));
  EXPECT_EQ(fsym_find(fsyms, strs, "helper", 0), nullptr);  // not exported
  EXPECT_EQ(fsym_find(fsyms, strs, "helper", 1), oseg_addr(fsyms, oseg_makeinx(OSID_FSYM, 1)));
  // Names are compared whole, so a leading part of "main" does not match.
  EXPECT_EQ(fsym_find(fsyms, strs, "mai", 1), nullptr);
  EXPECT_EQ(fsym_find(fsyms, strs, "", 1), nullptr);
  EXPECT_EQ(fsym_find_inst(fsyms, oseg_makeinx(OSID_INST, 2)),
            oseg_addr(fsyms, oseg_makeinx(OSID_FSYM, 1)));
  // Instruction 1 lies inside "main", but the search matches only the instruction a function
  // starts at.
  EXPECT_EQ(fsym_find_inst(fsyms, oseg_makeinx(OSID_INST, 1)), nullptr);
  OSEG* dsyms = seg_of(img, OSID_DSYM);
  EXPECT_EQ(dsym_find(dsyms, strs, "count"), oseg_addr(dsyms, oseg_makeinx(OSID_DSYM, 0)));
  EXPECT_EQ(dsym_find(dsyms, strs, "main"), nullptr);
  // A private data symbol is not found; a bad name reference never matches.
  static_cast<DSYM*>(dsyms->data)->flavor = FLV_GLOB | FLV_PRIVATE;
  EXPECT_EQ(dsym_find(dsyms, strs, "count"), nullptr);
  // The offset lies beyond the string segment, so the entry has no readable name and is passed
  // over.
  static_cast<FSYM*>(fsyms->data)->name = oseg_makeinx(OSID_STRS, 0xFFFE);
  EXPECT_EQ(fsym_find(fsyms, strs, "main", 1), nullptr);
  // Both the global and the public flag are required; other flags such as FLV_VALUE make no
  // difference.
  EXPECT_TRUE(flavor_is_exported(FLV_GLOB | FLV_PUBLIC | FLV_VALUE));
  EXPECT_FALSE(flavor_is_exported(FLV_MEMB | FLV_PUBLIC));
  EXPECT_FALSE(flavor_is_exported(FLV_GLOB | FLV_PRIVATE));
}

TEST_F(EntryTest, SourceReferenceLookup) {
  OSEG* s = new_seg(pool, OSID_SREF);
  // The result is not null but points at no valid entry, so a caller has to check for an empty
  // segment first.
  EXPECT_EQ(sref_find(s, 5), s->data);  // empty: the data start
  // Entries are in order of their third field, the first instruction they cover. The search
  // returns the last one starting at or before the index: 4 still belongs to the entry at 2, and 5
  // to the next. Indexes 0 and 1 precede them all and get the first entry.
  SREF r[3] = {{0, 10, 2}, {0, 11, 5}, {0, 14, 9}};
  oseg_append(s, r, 3);
  auto* e = static_cast<SREF*>(s->data);
  struct {
    int32_t index;
    int entry;
  } cases[] = {{0, 0}, {1, 0}, {2, 0}, {4, 0}, {5, 1}, {8, 1}, {9, 2}, {1000, 2}};
  for (auto& c : cases) EXPECT_EQ(sref_find(s, c.index), &e[c.entry]) << c.index;
}

TEST_F(EntryTest, IndexLists) {
  OSEG* il = new_seg(pool, OSID_ILST);
  EXPECT_EQ(ilst_add(il, oseg_makeinx(OSID_DSYM, 1)), oseg_makeinx(OSID_ILST, 0));
  OSEG* empty = new_seg(pool, OSID_ILST);
  // A list ends with -1, so this single entry is a complete empty list.
  ilst_add(empty, -1);
  // No -1 entry yet: the empty list is appended.
  EXPECT_EQ(ilst_addlist(il, empty), oseg_makeinx(OSID_ILST, 1));
  EXPECT_EQ(il->numused, 2);
  // Now it is shared.
  EXPECT_EQ(ilst_addlist(il, empty), oseg_makeinx(OSID_ILST, 1));
  EXPECT_EQ(il->numused, 2);
  OSEG* list = new_seg(pool, OSID_ILST);
  ilst_add(list, oseg_makeinx(OSID_DSYM, 2));
  ilst_add(list, oseg_makeinx(OSID_DSYM, 3));
  ilst_add(list, -1);
  // The three entries, terminator included, are copied to indexes 2 to 4, and the reference to the
  // first of them is returned.
  EXPECT_EQ(ilst_addlist(il, list), oseg_makeinx(OSID_ILST, 2));
  EXPECT_EQ(il->numused, 5);
  EXPECT_EQ(ilst_get_inx(static_cast<ILST*>(oseg_addr(il, oseg_makeinx(OSID_ILST, 3)))),
            oseg_makeinx(OSID_DSYM, 3));
}

TEST_F(EntryTest, StringReferences) {
  OSEG* s = new_seg(pool, OSID_STRS);
  EXPECT_EQ(strs_get(s, 0), nullptr);  // no bytes at all
  oseg_append(s, "ab\0cd", 5);         // "cd" has no NUL
  EXPECT_STREQ(strs_get(s, 0), "ab");
  EXPECT_STREQ(strs_get(s, oseg_makeinx(OSID_STRS, 0)), "ab");
  // An offset may point into the middle of a string and then yields its remainder.
  EXPECT_STREQ(strs_get(s, oseg_makeinx(OSID_STRS, 1)), "b");
  EXPECT_STREQ(strs_get(s, oseg_makeinx(OSID_STRS, 2)), "");
  // The bytes "cd" run to the end of the segment without a NUL, so null is returned rather than a
  // pointer that would be read past the end.
  EXPECT_EQ(strs_get(s, oseg_makeinx(OSID_STRS, 3)), nullptr);
  EXPECT_EQ(strs_get(s, oseg_makeinx(OSID_STRS, 5)), nullptr);
  EXPECT_EQ(strs_get(s, oseg_makeinx(OSID_DSYM, 0)), nullptr);  // another segment
  EXPECT_EQ(strs_get(s, -1), nullptr);
  EXPECT_EQ(strs_get(nullptr, 0), nullptr);
  // The variant for printing, which replaces null with a fixed text.
  EXPECT_STREQ(strs_name(s, -1), "(bad)");
  OSEG* notstr = new_seg(pool, OSID_ILST);
  // A segment of another kind is refused even when the reference itself is 0.
  EXPECT_EQ(strs_get(notstr, 0), nullptr);
}

}  // namespace
