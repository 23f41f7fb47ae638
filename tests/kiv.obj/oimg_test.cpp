// Object images: the byte layout, reading back with and without loading
// every segment, segments on demand, and the read and write errors.
#include "kiv.obj/oimg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "emi/emi.h"
#include "tests/kiv.obj/image_builder.h"
#include "tests/support/capture.h"
#include "tests/support/sandbox.h"

using namespace imgtest;

namespace {

class OimgTest : public ImageTest {};

// Appends the word most significant byte first, so the expected bytes don't depend on the host's
// byte order: 12 becomes 00 00 00 0C.
void put_be(std::vector<unsigned char>& b, uint32_t w) {
  unsigned char x[4];
  be32_put(x, w);
  b.insert(b.end(), x, x + 4);
}

// The image file as its layout describes it, from per-segment entry words.
struct Block {
  int id;
  // Size in bytes of one entry as stored in the file. The body holds count entries, already in
  // file byte order.
  uint32_t size;
  uint32_t count;
  std::vector<unsigned char> body;
};

// Builds the expected file without using the writer under test, so a mistake in Oimg_write can't
// hide in the expectation. The order is magic, name length including the NUL, name, the word 12, a
// directory of twelve 16-byte entries, then the segment blocks in the order given.
std::vector<unsigned char> layout(const std::string& name, const std::vector<Block>& blocks) {
  std::vector<unsigned char> b = {'O', 'I', 'M', 'G'};
  put_be(b, uint32_t(name.size() + 1));
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(0);
  put_be(b, 12);
  // Taken before the directory is appended, so its 12 * 16 = 192 bytes are added by hand. For the
  // name "a" the buffer holds 4 + 4 + 2 + 4 = 14 bytes here and the first block starts at 206.
  uint32_t offset = uint32_t(b.size() + 192);
  put_be(b, 0), put_be(b, 0), put_be(b, 0), put_be(b, 0);  // entry 0
  for (const Block& blk : blocks) {
    put_be(b, 0), put_be(b, uint32_t(blk.id)), put_be(b, 0), put_be(b, offset);
    // Each block takes seven header words, 28 bytes, plus its body. This must agree with what the
    // second loop appends, or every later directory offset would be wrong.
    offset += 28 + uint32_t(blk.body.size());
  }
  for (const Block& blk : blocks) {
    put_be(b, 0), put_be(b, uint32_t(blk.id)), put_be(b, blk.size), put_be(b, 0);
    put_be(b, blk.count), put_be(b, 0), put_be(b, 0x4F534547);
    b.insert(b.end(), blk.body.begin(), blk.body.end());
  }
  return b;
}

// Derives the entry count from the words given: twelve words with 24-byte entries give 12 * 4 / 24
// = 2. The division drops a remainder, so the words must fill whole entries.
Block words_block(int id, uint32_t size, std::vector<uint32_t> w) {
  Block blk{id, size, uint32_t(w.size() * 4 / size), {}};
  for (uint32_t x : w) put_be(blk.body, x);
  return blk;
}

// ---------------------------------------------------------------------------

TEST_F(OimgTest, EmptyImageOfOneCharacterNameIs514Bytes) {
  OIMG* img = empty_image(pool, "a");
  std::vector<unsigned char> bytes = write_image(img, "$_754_$empty");
  EXPECT_EQ(bytes.size(), 514u);  // 204 + 2 + 11 * 28
  std::vector<Block> blocks;
  // An empty segment still has a directory entry and a block header with its entry size and a
  // count of 0. Only the body is missing, hence 28 bytes for each of the eleven.
  for (int id = 1; id <= 11; id++)
    blocks.push_back(Block{id, uint32_t(oseg_kinds[id].file_size), 0, {}});
  EXPECT_EQ(bytes, layout("a", blocks));
  EXPECT_EQ(img->start, 0);
  EXPECT_EQ(img->length, 514);
}

TEST_F(OimgTest, ByteLayoutOfAllElevenSegments) {
  OIMG* img = sample_image(pool);
  std::vector<unsigned char> bytes = write_image(img, "$_754_$sample");

  // References in the blocks below carry the segment id in the high half and an index in the low
  // half. For string segment 6 the index is a byte offset into this text: 0x60006 is "main" at 6,
  // 0x60012 is "count" at 18 and 0x60028 is "other" at 40. Changing one string shifts the
  // references to all that follow it.
  static const char texts[] = "\0demo\0main\0helper\0count\0integer\0demo.kv\0other";
  // sizeof counts the NUL that ends the literal, so the last string is terminated in the segment
  // too. With one-byte entries the count equals the 46 bytes.
  Block strs{6, 1, sizeof texts, std::vector<unsigned char>(texts, texts + sizeof texts)};
  std::vector<Block> blocks = {
      words_block(1, 20, {0x60028, 0x70000, 0x70000, 0x70000, 0x70000}),
      words_block(2, 16, {0xE4, 0x60012, 0x50000, 0x80001}),
      words_block(3, 24, {0xD4, 0x60006, 0x50000, 0x90000, 0x70001, 0x70000,  //
                          0x6A, 0x6000B, 0x50000, 0x90002, 0x70000, 0x70000}),
      words_block(4, 12, {0xD4, 0x60018, 0x50000}),
      words_block(5, 16, {1, 0x60018, 0x70000, 0x80000}),
      strs,
      words_block(7, 4, {0xFFFFFFFF, 0x20000, 0xFFFFFFFF}),
      words_block(8, 12, {0x01010000, 0x7FFFFFFF, 0, 0x01010000, 0x7FFFFFFF, 0xFFFFFFFB,
                          0x0C080000, 0, 0x60001}),
      words_block(9, 8, {0x02001000, 7, 0x31015000, 0xA0000, 0x01003903, 0xFFFFFFFE,
                         0x35000000, 0}),
      words_block(10, 36, {2, 0x10000, 0x30000, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0}),
      words_block(11, 12, {0x60020, 10, 0, 0x60020, 12, 2}),
  };
  EXPECT_EQ(bytes, layout("demo", blocks));
  for (int id = 1; id <= 11; id++) EXPECT_EQ(img->segs[id].segid, id);
  EXPECT_EQ(img->segs[1].offset, 4 + 4 + 5 + 4 + 192);
}

TEST_F(OimgTest, WriteLeavesTheImageUsableAndRepeatable) {
  OIMG* img = sample_image(pool);
  std::vector<unsigned char> first = write_image(img, "$_754_$one");
  // Written segments are big-endian in the file, but the image in memory must still read in host
  // order afterwards. Decoding an opcode and a negative integer after the write shows this, and
  // the second write must then give identical bytes.
  const INST* i = static_cast<INST*>(oseg_addr(seg_of(img, OSID_INST), oseg_makeinx(OSID_INST, 1)));
  EXPECT_EQ(inst_get_opcode(i), OP_FCALL);
  const dval* d = static_cast<dval*>(oseg_addr(seg_of(img, OSID_DVAL), oseg_makeinx(OSID_DVAL, 1)));
  EXPECT_EQ(dval_get_ival(d), -5);
  EXPECT_EQ(write_image(img, "$_754_$two"), first);
}

TEST_F(OimgTest, WritesAtTheStreamPosition) {
  OIMG* img = empty_image(pool, "a");
  MFIL* f = mfil_open("$_754_$at", "w");
  ASSERT_EQ(mfil_write("prefix", 6, 1, f), 1);
  ASSERT_EQ(Oimg_write(img, f), 1);
  EXPECT_EQ(mfil_tell(f), 6 + 514);
  mfil_close(f);
  EXPECT_EQ(img->start, 6);
  EXPECT_EQ(img->length, 514);
  // The index adds up as 6 for the prefix, 10 for magic, length and "a" with its NUL, 4 for the
  // header word, 16 to pass entry 0 and 12 to reach the offset field of entry 1. The block itself
  // stands at file position 6 + 206 = 212.
  std::vector<unsigned char> bytes = memfile_bytes("$_754_$at");
  // Offsets count from the image's first byte.
  EXPECT_EQ(be32_get(&bytes[6 + 10 + 4 + 16 + 12]), 206u);
  f = mfil_open("$_754_$at", "r");
  // The read starts wherever the stream stands, so the prefix has to be passed first. Read from 0,
  // the magic would not match.
  ASSERT_EQ(mfil_seek(f, 6, 0), 1);
  OIMG* back = Oimg_read(pool, f, 1);
  mfil_close(f);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->start, 6);
  EXPECT_STREQ(oimg_name(back), "a");
}

// Compares by entry size, count and raw entry bytes, so both images must be in host order. An
// empty segment must come back with null data rather than an empty allocation. Segments of b must
// already be loaded: the ASSERT ends only this helper, not the test that calls it.
void expect_same_segments(OIMG* a, OIMG* b) {
  for (int id = 1; id <= 11; id++) {
    SCOPED_TRACE(id);
    OSEG* x = seg_of(a, id);
    OSEG* y = seg_of(b, id);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->segid, id);
    EXPECT_EQ(y->elmtsize, x->elmtsize);
    EXPECT_EQ(y->numused, x->numused);
    if (x->numused > 0)
      EXPECT_EQ(memcmp(x->data, y->data, size_t(x->numused) * size_t(x->elmtsize)), 0);
    else
      EXPECT_EQ(y->data, nullptr);
  }
}

TEST_F(OimgTest, ReadBackWithLoadAll) {
  OIMG* img = sample_image(pool);
  OIMG* back = round_trip(img, "$_754_$rt", 1);
  ASSERT_NE(back, nullptr);
  for (int id = 1; id <= 11; id++) EXPECT_EQ(back->segs[id].loaded, 1);
  expect_same_segments(img, back);
  // Segments live in the pool given to the read, not in the image's.
  EXPECT_TRUE(mtx_has_block(pool, seg_of(back, OSID_FSYM)));
  EXPECT_FALSE(mtx_has_block(back->pool, seg_of(back, OSID_FSYM)));
  EXPECT_EQ(mtx_parent(back->pool), pool);
}

TEST_F(OimgTest, ReadBackWithoutLoadAllThenOnDemand) {
  OIMG* img = sample_image(pool);
  OIMG* back = round_trip(img, "$_754_$lazy", 0);
  ASSERT_NE(back, nullptr);
  for (int id = 1; id <= 11; id++) {
    EXPECT_EQ(back->segs[id].segid, id);
    EXPECT_EQ(back->segs[id].loaded, 0);
    EXPECT_EQ(back->segs[id].seg, nullptr);
  }
  // Without a stream an unloaded segment cannot be had.
  EXPECT_EQ(Oimg_readseg(MTXID_BAD, back, nullptr, OSID_FSYM), nullptr);
  EXPECT_EQ(take_msg(), 1404);

  MFIL* f = mfil_open("$_754_$lazy", "r");
  // Going from 11 down to 1 makes each load depend on its directory offset, because reading the
  // blocks one after another would give the wrong segment. Odd ids go into the caller's pool and
  // even ids into the image's own.
  for (int id = 11; id >= 1; id--) {
    mtxid into = id % 2 ? pool : MTXID_BAD;  // MTXID_BAD: the image's own pool
    OSEG* s = Oimg_readseg(into, back, f, id);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(mtx_has_block(id % 2 ? pool : back->pool, s));
    EXPECT_EQ(back->segs[id].loaded, 1);
  }
  mfil_close(f);
  expect_same_segments(img, back);
  // Loaded segments come from memory, stream or no stream.
  EXPECT_EQ(Oimg_readseg(MTXID_BAD, back, nullptr, OSID_INST), seg_of(back, OSID_INST));
  EXPECT_TRUE(emi_empty(0));
}

// The same through a disk file.
class OimgDiskTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    pool = mtx_open();
  }
  // The pool and the memory files are released before the sandbox itself is torn down. The memory
  // files need their own removal because the round trip also writes a comparison copy there,
  // outside the sandbox directory.
  void TearDown() override {
    mtx_close(pool);
    mfil_unlink_all();
    Sandbox::TearDown();
  }
  mtxid pool = MTXID_BAD;
};

TEST_F(OimgDiskTest, DiskFileRoundTrip) {
  OIMG* img = sample_image(pool);
  MFIL* f = mfil_open("T:\\demo.img", "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(Oimg_write(img, f), 1);
  EXPECT_EQ(mfil_close(f), 1);
  std::vector<unsigned char> mem = write_image(img, "$_754_$cmp");
  std::string disk = read_file("demo.img");
  EXPECT_EQ(std::vector<unsigned char>(disk.begin(), disk.end()), mem);
  f = mfil_open("T:\\demo.img", "rb");
  // Without load-all only the header and directory are read, so the same stream must stay open
  // until the loop below has fetched every segment by its offset.
  OIMG* back = Oimg_read(pool, f, 0);
  ASSERT_NE(back, nullptr);
  for (int id = 1; id <= 11; id++) ASSERT_NE(Oimg_readseg(pool, back, f, id), nullptr);
  mfil_close(f);
  expect_same_segments(img, back);
}

TEST_F(OimgTest, AbsentDirectoryEntry) {
  std::vector<unsigned char> bytes = write_image(sample_image(pool), "$_754_$abs");
  // Entry 3 claims id 4.
  be32_put(&bytes[17 + 3 * 16 + 4], 4);
  put_memfile("$_754_$abs", bytes);
  OIMG* back = read_back("$_754_$abs", 0);
  ASSERT_NE(back, nullptr);
  MFIL* f = mfil_open("$_754_$abs", "r");
  Captured c = capture_both([&] { EXPECT_EQ(Oimg_readseg(pool, back, f, OSID_FSYM), nullptr); });
  EXPECT_TRUE(emi_empty(0));
  EXPECT_EQ(c.err, "");
  oimg_set_verbose(1);
  c = capture_both([&] { EXPECT_EQ(Oimg_readseg(pool, back, f, OSID_FSYM), nullptr); });
  oimg_set_verbose(0);
  EXPECT_EQ(c.err, "osegid != (int)oimg->segs[osegid].segid in Oimg_readseg\n");
  EXPECT_NE(Oimg_readseg(pool, back, f, OSID_TSYM), nullptr);
  mfil_close(f);
  // Load-all skips the absent entry and reads the rest.
  back = read_back("$_754_$abs", 1);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->segs[3].segid, 0);
  EXPECT_EQ(back->segs[3].loaded, 0);
  EXPECT_EQ(back->segs[4].loaded, 1);
}

TEST_F(OimgTest, TraversalVisitsEntriesOneToEleven) {
  OIMG* img = sample_image(pool);
  write_image(img, "$_754_$trav");
  OIMG* back = read_back("$_754_$trav", 0);
  MFIL* f = mfil_open("$_754_$trav", "r");
  Oimg_readseg(pool, back, f, OSID_STRS);
  Oimg_readseg(pool, back, f, OSID_SREF);
  mfil_close(f);
  std::vector<OSEG*> seen;
  oimgt* t = oimg_segs_open(back);
  ASSERT_NE(t, nullptr);
  // A null result does not mean the end here, because entries that aren't loaded also give null. A
  // caller has to count eleven calls. The twelfth releases the traversal, so t must not be used
  // after it.
  for (int k = 1; k <= 11; k++) seen.push_back(oimg_segs_next(t));
  EXPECT_EQ(oimg_segs_next(t), nullptr);  // frees the traversal
  for (int k = 1; k <= 11; k++)
    EXPECT_EQ(seen[k - 1], k == OSID_STRS || k == OSID_SREF ? back->segs[k].seg : nullptr) << k;
}

// --- Errors ---------------------------------------------------------------------------

TEST_F(OimgTest, UnknownMagicIsIncorrectFileFormat) {
  // Eight readable bytes with the wrong magic give 1405, which keeps "not an image" apart from the
  // 1403 of data that ends too soon.
  put_memfile("$_754_$magic", {'!', '<', 'a', 'r', 'c', 'h', '>', '\n'});
  EXPECT_EQ(read_back("$_754_$magic", 1), nullptr);
  EXPECT_EQ(emi_top(0), 1405);
  EXPECT_STREQ(emi_gettop(0), "Incorrect file format");
}

TEST_F(OimgTest, EmptyOrMissingDataIsAReadError) {
  // An empty file, and a stream at the end of a file.
  put_memfile("$_754_$none", {});
  EXPECT_EQ(read_back("$_754_$none", 1), nullptr);
  EXPECT_EQ(emi_top(0), 1403);
  EXPECT_STREQ(emi_gettop(0), "Error reading from file");
  emi_clear(0);
  // Here the open itself fails, so no stream ever reaches the image reader. An existing but empty
  // file does open, and fails only in the read.
  EXPECT_EQ(mfil_open("$_754_$never_written", "r"), nullptr);
}

TEST_F(OimgTest, SegmentNotInMemoryWithoutAStream) {
  write_image(sample_image(pool), "$_754_$nostream");
  OIMG* back = read_back("$_754_$nostream", 0);
  EXPECT_EQ(Oimg_readseg(pool, back, nullptr, OSID_DVAL), nullptr);
  EXPECT_EQ(emi_top(0), 1404);
  EXPECT_STREQ(emi_gettop(0), "Request for access to segment not in memory");
}

TEST_F(OimgTest, ReplacedLibraryStopsTheProcess) {
  std::vector<unsigned char> bytes = write_image(sample_image(pool), "$_754_$sig");
  size_t fsym_at = be32_get(&bytes[17 + 3 * 16 + 12]);
  // Byte 24 of a block begins its seventh header word, the 0x4F534547 mark. The lazy read below
  // still succeeds because it doesn't look at the blocks, so the damage shows only when the
  // segment is requested.
  bytes[fsym_at + 24] = 'X';
  put_memfile("$_754_$sig", bytes);
  OIMG* back = read_back("$_754_$sig", 0);
  ASSERT_NE(back, nullptr);
  // The statement runs in a child process, so the exit with status 1 ends the child and not the
  // test program. The matcher is applied to what the child printed on stderr.
  EXPECT_EXIT(
      {
        MFIL* f = mfil_open("$_754_$sig", "r");
        Oimg_readseg(pool, back, f, OSID_FSYM);
      },
      ::testing::ExitedWithCode(1),
      ::testing::HasSubstr("Cannot read Kivran library.\nLibrary file was probably updated since "
                           "your interface started.\nPlease restart your interface.\n"));
}

// Every header field that a file can get wrong, each giving a numbered error.
TEST_F(OimgTest, CorruptHeadersGiveReadErrors) {
  std::vector<unsigned char> good = write_image(sample_image(pool), "$_754_$good");
  const size_t dir = 17;  // directory of the 5-byte name "demo"
  size_t fsym_at = be32_get(&good[dir + 3 * 16 + 12]);
  struct Case {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> edit;
    // 0 for damage in the header or directory, which already fails a read that loads nothing. 1
    // for damage in a segment block or its offset, which shows only when that block is read.
    int load_all;
    int32_t msg;
  };
  // Edits at 4, 12 and 13 hit the name length, the NUL of "demo" and the word 12. Edits relative
  // to fsym_at hit the block header: id at 4, entry size at 8, count at 16. The short block keeps
  // its 28 header bytes and only 2 bytes of body.
  std::vector<Case> cases = {
      {"truncated magic", [](auto& b) { b.resize(3); }, 0, 1403},
      {"name length 0", [](auto& b) { be32_put(&b[4], 0); }, 0, 1403},
      {"name length huge", [](auto& b) { be32_put(&b[4], 0xFFFFFFF0); }, 0, 1403},
      {"name beyond file", [](auto& b) { be32_put(&b[4], 60000); }, 0, 1403},
      {"name without NUL", [](auto& b) { b[12] = 'x'; }, 0, 1403},
      {"header word", [](auto& b) { be32_put(&b[13], 13); }, 0, 1403},
      {"short directory", [](auto& b) { b.resize(100); }, 0, 1403},
      {"offset beyond file", [&](auto& b) { be32_put(&b[dir + 3 * 16 + 12], 0x7FFFFFF0); }, 1, 1202},
      {"block of another kind", [&](auto& b) { be32_put(&b[fsym_at + 4], 4); }, 1, 1202},
      {"entry size", [&](auto& b) { be32_put(&b[fsym_at + 8], 12); }, 1, 1202},
      {"segment id 0", [&](auto& b) { be32_put(&b[fsym_at + 4], 0); }, 1, 1202},
      {"segment id 12", [&](auto& b) { be32_put(&b[fsym_at + 4], 12); }, 1, 1202},
      {"count beyond file", [&](auto& b) { be32_put(&b[fsym_at + 16], 100000); }, 1, 1202},
      {"count huge", [&](auto& b) { be32_put(&b[fsym_at + 16], 0xFFFFFFFF); }, 1, 1202},
      {"short block", [&](auto& b) { b.resize(fsym_at + 30); }, 1, 1202},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages a fresh copy, so no edit carries over and the message belongs to this one
    // field.
    std::vector<unsigned char> b = good;
    c.edit(b);
    put_memfile("$_754_$bad", b);
    EXPECT_EQ(read_back("$_754_$bad", c.load_all), nullptr);
    EXPECT_EQ(take_msg(), c.msg);
    // The same failure on demand.
    if (c.load_all) {
      // The header and directory are intact in these cases, so the lazy read must succeed and the
      // failure must wait for the request.
      OIMG* lazy = read_back("$_754_$bad", 0);
      ASSERT_NE(lazy, nullptr);
      MFIL* f = mfil_open("$_754_$bad", "r");
      EXPECT_EQ(Oimg_readseg(pool, lazy, f, OSID_FSYM), nullptr);
      mfil_close(f);
      EXPECT_EQ(take_msg(), c.msg);
      EXPECT_EQ(memfile_bytes("$_754_$bad").size(), b.size());  // nothing grew
    }
  }
}

TEST_F(OimgTest, VerboseDiagnostics) {
  std::vector<unsigned char> b = write_image(sample_image(pool), "$_754_$v");
  // Sends the offset of entry 2 (17 + 32 + 12 = 61) far beyond the file. Load-all and the request
  // on demand meet the same damage but name different functions in their output, which tells a
  // maintainer which path failed.
  be32_put(&b[17 + 2 * 16 + 12], 0x7FFFFFF0);
  put_memfile("$_754_$v", b);
  oimg_set_verbose(1);
  Captured c = capture_both([&] { EXPECT_EQ(read_back("$_754_$v", 1), nullptr); });
  EXPECT_EQ(c.err, "oseg_read returned OBJSEG_BAD in Oimg_read\n");
  OIMG* lazy = read_back("$_754_$v", 0);
  MFIL* f = mfil_open("$_754_$v", "r");
  c = capture_both([&] { EXPECT_EQ(Oimg_readseg(pool, lazy, f, OSID_DSYM), nullptr); });
  mfil_close(f);
  EXPECT_EQ(c.err, "oseg_read returned OBJSEG_BAD in Oimg_readseg\n");
  // The verbose switch is shared by the whole process, so it has to be off again before other
  // tests check stderr. The same failure is then repeated to show that it prints nothing.
  oimg_set_verbose(0);
  f = mfil_open("$_754_$v", "r");
  c = capture_both([&] { EXPECT_EQ(Oimg_readseg(pool, lazy, f, OSID_DSYM), nullptr); });
  mfil_close(f);
  EXPECT_EQ(c.err, "");
}

TEST_F(OimgTest, AddSegmentErrors) {
  OIMG* img = oimg_create(pool, "m");
  ASSERT_NE(img, nullptr);
  OSEG* s = new_seg(pool, OSID_INST);
  EXPECT_EQ(oimg_addseg(img, s), 1);
  EXPECT_EQ(img->segs[OSID_INST].loaded, 1);
  // A segment that was added rather than read has no place in a file yet, so its offset is -1
  // although it counts as loaded.
  EXPECT_EQ(img->segs[OSID_INST].offset, -1);
  // A second segment of the same kind is refused and the first one stays in its entry, so adding
  // never replaces.
  EXPECT_EQ(oimg_addseg(img, new_seg(pool, OSID_INST)), 0);
  EXPECT_EQ(take_msg(), 1401);
  EXPECT_EQ(img->segs[OSID_INST].seg, s);
  s->segid = 12;  // a segment of no kind
  EXPECT_EQ(oimg_addseg(img, s), 0);
  EXPECT_EQ(take_msg(), 1400);
  // The image still holds this segment, so its valid id is put back.
  s->segid = OSID_INST;
}

TEST_F(OimgTest, WritingAnIncompleteImageWritesNothing) {
  OIMG* img = oimg_create(pool, "m");
  // Segment 11 is left out. Oimg_write has to find the gap before its first write, since the file
  // must still be empty afterwards.
  for (int id = 1; id <= 10; id++) oimg_addseg(img, new_seg(pool, id));
  MFIL* f = mfil_open("$_754_$inc", "w");
  EXPECT_EQ(Oimg_write(img, f), 0);
  EXPECT_EQ(take_msg(), 1402);
  mfil_close(f);
  EXPECT_TRUE(memfile_bytes("$_754_$inc").empty());
}

TEST_F(OimgTest, FailedWrites) {
  OIMG* img = sample_image(pool);
  // A read-only memory stream refuses every write: the image's own write fails.
  write_image(img, "$_754_$ro");
  MFIL* f = mfil_open("$_754_$ro", "r");
  EXPECT_EQ(Oimg_write(img, f), 0);
  EXPECT_EQ(take_msg(), 1402);
  mfil_close(f);
  // A device that is full: stdio buffers, so the failure shows at some write
  // of the image (1402) or of a segment block (1201), never as success.
  f = mfil_open("/dev/full", "wb");
  ASSERT_NE(f, nullptr);
  // The long name makes the image 204 + 5001 + 308 = 5513 bytes, more than a common stdio buffer
  // of 4096. A short image could sit in the buffer and fail only at the close, after Oimg_write
  // had reported success.
  std::string name(5000, 'n');
  EXPECT_EQ(Oimg_write(empty_image(pool, name.c_str()), f), 0);
  int32_t id = take_msg();
  EXPECT_TRUE(id == 1402 || id == 1201) << id;
  mfil_close(f);
}

TEST_F(OimgTest, OverlongNameIsRefusedOnWrite) {
  std::string name(OIMG_NAME_MAX, 'n');  // n would be OIMG_NAME_MAX + 1
  OIMG* img = empty_image(pool, name.c_str());
  MFIL* f = mfil_open("$_754_$long", "w");
  EXPECT_EQ(Oimg_write(img, f), 0);
  EXPECT_EQ(take_msg(), 1402);
  mfil_close(f);
  // One character less gives a stored length, with its NUL, of exactly OIMG_NAME_MAX, the largest
  // accepted. The expected size replaces the 2 name bytes counted in 514 with that length.
  name.pop_back();
  EXPECT_EQ(write_image(empty_image(pool, name.c_str()), "$_754_$long2").size(),
            514u + OIMG_NAME_MAX - 2);
  OIMG* back = read_back("$_754_$long2", 1);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(strlen(oimg_name(back)), OIMG_NAME_MAX - 1);
}

// Allocation failures injected at each step in turn: every read and write
// either succeeds with the right result or fails cleanly.
int g_fail_at = -1, g_calls = 0;
// Fails exactly one allocation, the one whose index from 0 equals g_fail_at, and lets later ones
// through. The initial -1 never matches, because counting starts at 0.
int fail_nth(size_t) { return g_calls++ == g_fail_at; }

TEST_F(OimgTest, AllocationFailureAtEveryStep) {
  OIMG* img = sample_image(pool);
  std::vector<unsigned char> want = write_image(img, "$_754_$oom");
  bool read_done = false, write_done = false;
  // Raises the failing index until both the read and the write finish without reaching it. If a
  // read makes 5 allocations, k = 0 to 4 each fail one of them and k = 5 runs undisturbed. The
  // limit of 500 stops a runaway loop, and the check at the end then fails.
  for (int k = 0; k < 500 && !(read_done && write_done); k++) {
    SCOPED_TRACE(k);
    // Both streams are opened before the hook is set, so the injected failures hit only the read
    // and the write.
    MFIL* in = mfil_open("$_754_$oom", "r");
    MFIL* out = mfil_open("$_754_$oom_out", "w");
    g_calls = 0;
    g_fail_at = k;
    mtx_fail_hook old = mtx_set_fail_hook(fail_nth);
    OIMG* back = Oimg_read(pool, in, 1);
    // More than k calls means that index k was reached and failed. The counter is then reset so
    // that the write is tested from its own first allocation.
    int injected_read = g_calls > k;
    g_calls = 0;
    int wrote = Oimg_write(img, out);
    int injected_write = g_calls > k;
    // Removed before any ASSERT can leave the test, so that a failed check doesn't leave
    // allocation failures switched on for later tests.
    mtx_set_fail_hook(old);
    mfil_close(in);
    mfil_close(out);
    if (!injected_read) {
      ASSERT_NE(back, nullptr);
      read_done = true;
    }
    // Success is allowed even when an allocation failed, but then the result must be complete. The
    // same holds for a successful write, whose bytes must equal the undisturbed ones.
    if (back) {
      expect_same_segments(img, back);
    }
    if (!injected_write) {
      ASSERT_EQ(wrote, 1);
      write_done = true;
    }
    if (wrote) {
      EXPECT_EQ(memfile_bytes("$_754_$oom_out"), want);
    }
    emi_clear(0);
  }
  EXPECT_TRUE(read_done && write_done);
}

TEST_F(OimgTest, FreeClosesTheImagePool) {
  OIMG* img = oimg_create(pool, "x");
  mtxid own = img->pool;
  EXPECT_TRUE(mtx_is_open(own));
  oimg_free(img);
  EXPECT_FALSE(mtx_is_open(own));
}

}  // namespace
