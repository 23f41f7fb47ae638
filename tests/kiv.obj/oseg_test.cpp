// Segments: references, growth, the 65,534-entry limit, blocks in files and
// byte order.
#include "kiv.obj/oseg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "emi/emi.h"
#include "tests/kiv.obj/image_builder.h"

using namespace imgtest;

namespace {

class OsegTest : public ImageTest {};

TEST(OsegKinds, TableGivesFileAndMemorySizes) {
  struct Row {
    int id;
    const char* name;
    int32_t file_size;
  } rows[] = {{1, "MSYM", 20}, {2, "DSYM", 16}, {3, "FSYM", 24}, {4, "TSYM", 12},
              {5, "TSPC", 16}, {6, "STRS", 1},  {7, "ILST", 4},  {8, "DVAL", 12},
              {9, "INST", 8},  {10, "LINK", 36}, {11, "SREF", 12}};
  for (const Row& r : rows) {
    const oseg_kind* k = oseg_kind_of(r.id);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->segid, r.id);
    EXPECT_STREQ(k->name, r.name);
    EXPECT_EQ(k->file_size, r.file_size);
    // DVAL is the one kind here whose memory size is not a fixed number. A file cell is three
    // 32-bit words, 12 bytes, while the cell in memory takes whatever the compiler gives the dval
    // struct.
    EXPECT_EQ(k->mem_size, r.id == OSID_DVAL ? int32_t(sizeof(dval)) : r.file_size);
  }
  // Ids 0 and 12 lie just outside the valid range 1 to 11. The lookup answers them with null,
  // whereas oseg_makeinx stops the process for the same ids.
  EXPECT_EQ(oseg_kind_of(0), nullptr);
  EXPECT_EQ(oseg_kind_of(12), nullptr);
  EXPECT_EQ(msym_size(), 20);
  EXPECT_EQ(dsym_size(), 16);
  EXPECT_EQ(fsym_size(), 24);
  EXPECT_EQ(tsym_size(), 12);
  EXPECT_EQ(tspc_size(), 16);
  EXPECT_EQ(ilst_size(), 4);
  EXPECT_EQ(inst_size(), 8);
  EXPECT_EQ(link_size(), 36);
  EXPECT_EQ(sref_size(), 12);
}

TEST(OsegRefs, MakeSplitAdvanceAndPrint) {
  // A reference keeps the segment id in its upper half and the entry index in the lower 16 bits: 9
  // and 0 give 0x90000, 11 and 0xFFFE give 0xBFFFE.
  EXPECT_EQ(oseg_makeinx(9, 0), 0x90000);
  EXPECT_EQ(oseg_makeinx(11, 0xFFFE), 0xBFFFE);
  EXPECT_EQ(oseg_inx2id(0x3002A), 3);
  // The low half of 0x3002A is 0x2A, decimal 42, and what stands above it is the id 3.
  EXPECT_EQ(oseg_inx2index(0x3002A), 42);
  EXPECT_EQ(oseg_inxadd(0x30002, 5), 0x30007);
  char buf[OSEG_INXSTR_SIZE];
  EXPECT_STREQ(oseg_inxstr(-1, buf), "(bad)");
  // The text shows the index alone, in decimal, padded on the right to three characters. Longer
  // numbers are not cut, so 0x1234 gives "4660", and the segment id 7 appears in neither.
  EXPECT_STREQ(oseg_inxstr(0x70005, buf), "5  ");
  EXPECT_STREQ(oseg_inxstr(0x71234, buf), "4660");
}

TEST(OsegRefsDeath, OutOfRange) {
  // The pattern is matched against the text of the failed assertion, so rewording that expression
  // in the code under test breaks this test even when the check itself is unchanged.
  EXPECT_DEATH(oseg_makeinx(0, 1), "IN_RANGE\\(\\(\\(int\\)segid\\), OSID_MIN, OSID_MAX\\)");
  EXPECT_DEATH(oseg_makeinx(12, 1), "IN_RANGE\\(\\(\\(int\\)segid\\), OSID_MIN, OSID_MAX\\)");
  // 0xFFFF is refused as an index, so 0xFFFE is the highest one a reference can carry.
  EXPECT_DEATH(oseg_makeinx(1, 0xFFFF), "IN_RANGE\\(index, OSEGINX_MIN, OSEGINX_MAX\\)");
  EXPECT_DEATH(oseg_inx2id(0xC0000), "IN_RANGE");
  EXPECT_DEATH(oseg_inx2index(0x1FFFF), "0xFFFF");
  // Adding 1 to index 0xFFFE would give the refused 0xFFFF. The range check on the new index stops
  // this before a larger step could carry into the segment id.
  EXPECT_DEATH(oseg_inxadd(0x1FFFE, 1), "IN_RANGE\\(index");
}

TEST_F(OsegTest, NewSegmentAndGrowth) {
  OSEG* s = oseg_new(pool, OSID_ILST, 4);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->pool, pool);
  EXPECT_EQ(s->capacity, 8);
  EXPECT_EQ(s->numused, 0);
  EXPECT_EQ(s->signature, OSEG_SIGNATURE);
  // Capacity grows by a quarter until it exceeds what is needed.
  std::vector<int32_t> caps;
  for (int32_t i = 0; i < 20; i++) {
    // Append returns the reference of the entry it has just stored, here index i.
    EXPECT_EQ(oseg_append(s, &i, 1), oseg_makeinx(OSID_ILST, i));
    caps.push_back(s->capacity);
  }
  // Capacity has to stay above the number used. Seven entries fit in 8, and the eighth makes it 8
  // + 2 = 10. The tenth gives 10 + 2 = 12, the twelfth 12 + 3 = 15, the fifteenth 15 + 3 = 18 and
  // the eighteenth 18 + 4 = 22, with each quarter rounded down.
  std::vector<int32_t> want = {8, 8, 8, 8, 8, 8, 8, 10, 10, 12, 12, 15, 15, 15, 18, 18, 18, 22,
                               22, 22};
  EXPECT_EQ(caps, want);
  for (int32_t i = 0; i < 20; i++)
    EXPECT_EQ(*static_cast<int32_t*>(oseg_addr(s, oseg_makeinx(OSID_ILST, i))), i);
  // Several at once.
  int32_t many[100] = {};
  // For a run of entries the result is the reference of the first one, index 20, not of the last.
  EXPECT_EQ(oseg_append(s, many, 100), oseg_makeinx(OSID_ILST, 20));
  EXPECT_EQ(s->numused, 120);
  EXPECT_GT(s->capacity, 120);
}

TEST_F(OsegTest, AppendBeyondTheLimit) {
  OSEG* s = oseg_new(pool, OSID_ILST, 4);
  std::vector<int32_t> block(65534, 7);
  // Exactly 65,534 entries still succeed, and no message is left behind.
  EXPECT_EQ(oseg_append(s, block.data(), 65534), oseg_makeinx(OSID_ILST, 0));
  EXPECT_EQ(s->numused, 65534);
  EXPECT_TRUE(emi_empty(0));
  int32_t one = 9;
  EXPECT_EQ(oseg_append(s, &one, 1), -1);  // the 65,535th entry
  EXPECT_EQ(emi_top(0), 1200);
  EXPECT_STREQ(emi_gettop(0), "Maximum segment size exceeded");
  emi_clear(0);
  // The entry stays appended.
  EXPECT_EQ(s->numused, 65535);
  EXPECT_EQ(static_cast<int32_t*>(s->data)[65534], 9);
  // The string segment counts bytes.
  OSEG* t = oseg_new(pool, OSID_STRS, 1);
  // An entry of STRS is one byte, so the same limit is reached by 65,535 bytes of text, here in a
  // single call.
  std::vector<char> text(65535, 'a');
  EXPECT_EQ(oseg_append(t, text.data(), 65535), -1);
  EXPECT_EQ(take_msg(), 1200);
}

TEST_F(OsegTest, ConcatAddrAdvanceTruncate) {
  OSEG* a = oseg_new(pool, OSID_ILST, 4);
  OSEG* b = oseg_new(pool, OSID_ILST, 4);
  int32_t x[3] = {1, 2, 3}, y[2] = {4, 5};
  oseg_append(a, x, 3);
  EXPECT_EQ(oseg_concat(a, b), -1);  // b empty
  oseg_append(b, y, 2);
  // The result refers to the place in a where the first entry of b landed. a held three entries,
  // so that is index 3.
  EXPECT_EQ(oseg_concat(a, b), oseg_makeinx(OSID_ILST, 3));
  EXPECT_EQ(a->numused, 5);
  // A plain 0 carries segment id 0, which is no kind at all, yet it is accepted and stands for the
  // start of the segment's data.
  auto* first = static_cast<int32_t*>(oseg_addr(a, 0));
  EXPECT_EQ(first, a->data);
  // The distance counts entries, not bytes: four on from the first is index 4, which holds the
  // second value of y.
  EXPECT_EQ(*static_cast<int32_t*>(oseg_advance(a, first, 4)), 5);
  EXPECT_EQ(oseg_truncate(a, 2), 1);
  EXPECT_EQ(a->numused, 2);
  EXPECT_EQ(oseg_truncate(a, 0), 1);
}

TEST_F(OsegTest, AssertionsOnMisuse) {
  OSEG* a = oseg_new(pool, OSID_ILST, 4);
  int32_t x = 1;
  oseg_append(a, &x, 1);
  // Each death check runs its statement in a child process, so a still holds its one entry for the
  // checks that follow.
  EXPECT_DEATH(oseg_addr(a, oseg_makeinx(OSID_ILST, 1)), "index < oseg->numused");
  EXPECT_DEATH(oseg_addr(a, oseg_makeinx(OSID_INST, 0)), "oseg_inx2id\\(oseginx\\) == oseg->segid");
  // Truncation can shrink a segment or leave it alone, but not extend it: a has one entry, so a
  // size of 2 is refused.
  EXPECT_DEATH(oseg_truncate(a, 2), "size >= 0 && size <= oseg->numused");
  EXPECT_DEATH(oseg_append(a, &x, 0), "count > 0");
  OSEG* b = oseg_new(pool, OSID_INST, 8);
  EXPECT_DEATH(oseg_concat(a, b), "elmtsize");
  EXPECT_DEATH(oseg_append(nullptr, &x, 1), "Illegal nil pointer: file .*, line [0-9]+");
  OSEG* c = oseg_new(pool, OSID_ILST, 4);
  c->signature = 0;  // as oseg_free leaves it
  EXPECT_DEATH(oseg_append(c, &x, 1), "signature");
}

TEST_F(OsegTest, FreeReleasesTheBlocks) {
  int32_t before = mtx_block_count(pool);
  OSEG* s = oseg_new(pool, OSID_INST, 8);
  // An empty segment already costs two blocks, the OSEG itself and the array for its first 8
  // entries. oseg_free has to give back both.
  EXPECT_EQ(mtx_block_count(pool), before + 2);
  oseg_free(s);
  EXPECT_EQ(mtx_block_count(pool), before);
}

TEST_F(OsegTest, ByteOrderInPlace) {
  OSEG* s = oseg_new(pool, OSID_SREF, 12);
  // The values are chosen so that a swapped or shifted byte shows: in big-endian order the first
  // word reads 00 06 00 01 and the second 01 02 03 04.
  SREF r{0x00060001, 0x01020304, 7};
  oseg_append(s, &r, 1);
  EXPECT_EQ(oseg_hton(s), 1);
  auto* b = static_cast<unsigned char*>(s->data);
  EXPECT_EQ(b[0], 0x00);
  EXPECT_EQ(b[1], 0x06);
  EXPECT_EQ(b[4], 0x01);
  EXPECT_EQ(b[7], 0x04);
  EXPECT_EQ(be32_get(b + 8), 7u);
  EXPECT_EQ(oseg_ntoh(s), 1);
  EXPECT_EQ(memcmp(s->data, &r, sizeof r), 0);
  // Strings are bytes and stay as they are.
  OSEG* t = oseg_new(pool, OSID_STRS, 1);
  // The count of 5 takes in the terminating zero, which the string comparison below relies on.
  oseg_append(t, "abcd", 5);
  oseg_hton(t);
  EXPECT_STREQ(static_cast<char*>(t->data), "abcd");
  // The conversion picks the entry layout by segid, so an id outside the table has to stop it.
  // This comes last because s is no longer usable afterwards.
  s->segid = 0;
  EXPECT_DEATH(oseg_hton(s), "IN_RANGE");
}

TEST_F(OsegTest, EmptySegmentIsTheHeaderAlone) {
  OSEG* s = oseg_new(pool, OSID_TSPC, 16);
  MFIL* f = mfil_open("$_754_$seg", "w");
  ASSERT_EQ(oseg_write(s, f), 1);
  mfil_close(f);
  std::vector<unsigned char> bytes = memfile_bytes("$_754_$seg");
  // The header is seven big-endian words, 28 bytes. The second word is the segment id and the
  // third the size of an entry in the file.
  EXPECT_EQ(words(bytes, 0, 7),
            (std::vector<uint32_t>{0, 5, 16, 0, 0, 0, 0x4F534547}));
  f = mfil_open("$_754_$seg", "r");
  OSEG* back = oseg_read(pool, f);
  mfil_close(f);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->segid, 5);
  EXPECT_EQ(back->elmtsize, 16);
  EXPECT_EQ(back->numused, 0);
  // A segment read back empty differs from a new one, which starts with room for 8 entries.
  EXPECT_EQ(back->capacity, 0);
  EXPECT_EQ(back->data, nullptr);
  // Appending to it allocates.
  TSPC t{0, 0, -1, -1};
  // A quarter of 0 is 0, so growth by a quarter alone could not get from capacity 0 to room for
  // one entry.
  EXPECT_EQ(oseg_append(back, &t, 1), oseg_makeinx(OSID_TSPC, 0));
}

TEST_F(OsegTest, EveryKindRoundTripsWordByWord) {
  OIMG* img = sample_image(pool);
  for (int id = 1; id <= 11; id++) {
    SCOPED_TRACE(id);
    OSEG* s = seg_of(img, id);
    MFIL* f = mfil_open("$_754_$kind", "w");
    ASSERT_EQ(oseg_write(s, f), 1);
    mfil_close(f);
    std::vector<unsigned char> bytes = memfile_bytes("$_754_$kind");
    // The expected length uses the file size of an entry, not s->elmtsize, because the two may
    // differ for DVAL.
    size_t body = size_t(s->numused) * size_t(oseg_kinds[id].file_size);
    ASSERT_EQ(bytes.size(), 28 + body);
    if (id == OSID_STRS) {
      EXPECT_EQ(memcmp(&bytes[28], s->data, body), 0);
    } else if (id == OSID_DVAL) {
      // Cells may be laid out differently in memory and in the file, so they are compared field by
      // field at a stride of 12 bytes.
      auto* cells = static_cast<dval*>(s->data);
      for (int32_t i = 0; i < s->numused; i++) {
        EXPECT_EQ(be32_get(&bytes[28 + 12 * i]), cells[i].type);
        EXPECT_EQ(be32_get(&bytes[28 + 12 * i + 4]), uint32_t(cells[i].uval));
        EXPECT_EQ(be32_get(&bytes[28 + 12 * i + 8]), uint32_t(cells[i].w.word));
      }
    } else {
      auto* w = static_cast<uint32_t*>(s->data);
      // The remaining kinds consist of 32-bit words. The comparison also shows that oseg_write
      // leaves the segment in host order. For LINK it holds as long as the sample's working fields
      // are fresh, since the file gets fresh ones in any case.
      for (size_t i = 0; i < body / 4; i++) EXPECT_EQ(be32_get(&bytes[28 + 4 * i]), w[i]) << i;
    }
    f = mfil_open("$_754_$kind", "r");
    OSEG* back = oseg_read(pool, f);
    mfil_close(f);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->numused, s->numused);
    EXPECT_EQ(back->elmtsize, s->elmtsize);
    EXPECT_EQ(memcmp(back->data, s->data, size_t(s->numused) * size_t(s->elmtsize)), 0);
  }
}

TEST_F(OsegTest, DvalCellsWidenAndNarrow) {
  OSEG* s = oseg_new(pool, OSID_DVAL, sizeof(dval));
  // -1 and the largest positive value show a lost sign: -1 is stored as 0xFFFFFFFF and has to come
  // back as -1, not as 4294967295.
  dval cells[2] = {int_cell(-1), int_cell(0x7FFFFFFF)};
  oseg_append(s, cells, 2);
  MFIL* f = mfil_open("$_754_$dval", "w");
  oseg_write(s, f);
  mfil_close(f);
  std::vector<unsigned char> bytes = memfile_bytes("$_754_$dval");
  EXPECT_EQ(bytes.size(), 28u + 24u);
  // The header in the file states the file size of a cell, 12. After reading, elmtsize holds the
  // memory size instead.
  EXPECT_EQ(be32_get(&bytes[8]), 12u);
  EXPECT_EQ(be32_get(&bytes[28 + 8]), 0xFFFFFFFFu);
  f = mfil_open("$_754_$dval", "r");
  OSEG* back = oseg_read(pool, f);
  mfil_close(f);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->elmtsize, int32_t(sizeof(dval)));
  EXPECT_EQ(dval_get_ival(&static_cast<dval*>(back->data)[0]), -1);
  EXPECT_EQ(dval_get_ival(&static_cast<dval*>(back->data)[1]), 0x7FFFFFFF);
}

TEST_F(OsegTest, LinkWorkingFieldsAreFreshInFiles) {
  OSEG* s = oseg_new(pool, OSID_LINK, 36);
  LINK l{LT_CFUNC, 0x10002, 0x30004, 1, 17, 3, 0x90005, 44, 45};  // as linked in memory
  oseg_append(s, &l, 1);
  MFIL* f = mfil_open("$_754_$link", "w");
  oseg_write(s, f);
  mfil_close(f);
  std::vector<unsigned char> bytes = memfile_bytes("$_754_$link");
  // The first three words describe the link and are kept. The linked flag, wrapper and both names
  // become 0, and module and entry become -1.
  EXPECT_EQ(words(bytes, 28, 9), (std::vector<uint32_t>{3, 0x10002, 0x30004, 0, 0, 0xFFFFFFFF,
                                                        0xFFFFFFFF, 0, 0}));
  EXPECT_EQ(static_cast<LINK*>(s->data)->wrapper, 17u);  // memory untouched
  // A file holding working values reads as fresh entries.
  be32_put(&bytes[28 + 12], 1);
  be32_put(&bytes[28 + 16], 99);
  be32_put(&bytes[28 + 20], 5);
  be32_put(&bytes[28 + 28], 1234);
  put_memfile("$_754_$link", bytes);
  f = mfil_open("$_754_$link", "r");
  OSEG* back = oseg_read(pool, f);
  mfil_close(f);
  ASSERT_NE(back, nullptr);
  const LINK* e = static_cast<LINK*>(back->data);
  EXPECT_EQ(e->linktype, LT_CFUNC);
  EXPECT_EQ(link_is_linked(e), 0);
  EXPECT_EQ(e->wrapper, 0u);
  EXPECT_EQ(e->module, -1);
  EXPECT_EQ(e->entry, -1);
  EXPECT_EQ(e->modname, 0u);
  EXPECT_EQ(e->funcname, 0u);
}

TEST_F(OsegTest, ShortAndUnwritableBlocks) {
  OSEG* s = oseg_new(pool, OSID_INST, 8);
  oseg_append(s, inst_make(OP_POP, 0, 0, 0, 0), 1);
  put_memfile("$_754_$ro", {});
  // The file is opened for reading, which makes the write fail. The same handle then serves for
  // the read of an empty file.
  MFIL* f = mfil_open("$_754_$ro", "r");
  EXPECT_EQ(oseg_write(s, f), 0);
  EXPECT_EQ(emi_top(0), 1201);
  EXPECT_STREQ(emi_gettop(0), "Error writing to file");
  emi_clear(0);
  EXPECT_EQ(oseg_read(pool, f), nullptr);  // nothing there
  EXPECT_EQ(emi_top(0), 1202);
  EXPECT_STREQ(emi_gettop(0), "Error reading from file");
  emi_clear(0);
  mfil_close(f);
  // A block whose entries are cut short.
  f = mfil_open("$_754_$short", "w");
  oseg_write(s, f);
  mfil_close(f);
  std::vector<unsigned char> bytes = memfile_bytes("$_754_$short");
  // The block is 28 + 8 = 36 bytes long. With 35 left the header still reads in full, and the
  // failure comes at the entries, after memory has been allocated.
  bytes.pop_back();
  put_memfile("$_754_$short", bytes);
  int32_t blocks = mtx_block_count(pool);
  f = mfil_open("$_754_$short", "r");
  EXPECT_EQ(oseg_read(pool, f), nullptr);
  mfil_close(f);
  EXPECT_EQ(take_msg(), 1202);
  EXPECT_EQ(mtx_block_count(pool), blocks);  // nothing left behind
}

TEST_F(OsegTest, BadSignatureStopsTheProcess) {
  // 28 bytes make a complete header, so the read does not fail for length but reaches the
  // signature check, which ends the process instead of returning null.
  put_memfile("$_754_$badsig", std::vector<unsigned char>(28, 0));
  EXPECT_EXIT(
      {
        MFIL* f = mfil_open("$_754_$badsig", "r");
        oseg_read(pool, f);
      },
      ::testing::ExitedWithCode(1), "Cannot read Kivran library.");
}

}  // namespace
