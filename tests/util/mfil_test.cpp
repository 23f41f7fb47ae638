/*
 * Checks the stream layer over memory files and disk files: modes, positions, growth, unlinking
 * and the fatal handle checks. A name that starts with the memory prefix refers to a buffer that
 * outlives its streams, so many tests write through one stream or mfil_write_memfile and compare
 * the bytes seen by a fresh stream. Streams on one memory file share its length and buffer through
 * file_info, while each keeps its own position. Most memory tests use the one name MEM, and
 * OpenCreatesOnlyForWriting expects it to be absent when it starts.
 */
#include "util/mfil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/capture.h"
#include "tests/support/sandbox.h"
#include "util/be32.h"
#include "util/kiv_assert.h"

namespace {

const std::string MEM = std::string(MFIL_MEMFILE_PREFIX) + "x";

// Reads from the current position until mfil_read returns 0. The item size is 1, so the result is
// a byte count: 1025 bytes arrive as sixteen pieces of 64 and one of 1. The caller still owns the
// stream.
std::string read_all(MFIL* f) {
  std::string s;
  char buf[64];
  for (int n; (n = mfil_read(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  return s;
}

// Bytes of a memory file, through a fresh stream.
std::string contents(const std::string& name) {
  MFIL* f = mfil_open(name.c_str(), "r");
  if (!f) return "<none>";
  std::string s = read_all(f);
  mfil_close(f);
  return s;
}

}  // namespace

TEST(Mfil, Prefix) {
  EXPECT_STREQ(mfil_memfile_prefix(), "$_754_$");
  // The bare prefix already counts as a memory name; one character fewer, or anything in front of
  // it, does not.
  EXPECT_TRUE(mfil_is_memfile("$_754_$"));
  EXPECT_TRUE(mfil_is_memfile("$_754_$abc"));
  EXPECT_FALSE(mfil_is_memfile("$_754_"));
  EXPECT_FALSE(mfil_is_memfile("x$_754_$"));
  EXPECT_FALSE(mfil_is_memfile("C:\\a"));
}

TEST(Mfil, OpenCreatesOnlyForWriting) {
  EXPECT_EQ(mfil_open(MEM.c_str(), "r"), nullptr);  // nothing created it yet
  EXPECT_EQ(mfil_open(MEM.c_str(), "r+"), nullptr);
  EXPECT_EQ(mfil_open(MEM.c_str(), "rb"), nullptr);
  MFIL* f = mfil_open(MEM.c_str(), "w");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->location, MFIL_MEMORY);
  EXPECT_EQ(f->file_info->used, 0u);
  EXPECT_EQ(f->file_info->capacity, MFIL_INITIAL_CAPACITY);
  EXPECT_EQ(f->file_info->signature, MFIL_SIGNATURE);
  EXPECT_EQ(mfil_tell(f), 0);
  EXPECT_NE(mfil_close(f), 0);
  // The memory file outlives its stream.
  f = mfil_open(MEM.c_str(), "r");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(read_all(f), "");
  mfil_close(f);
}

TEST(Mfil, ModeRules) {
  struct {
    const char* mode;
    bool opens, reads, writes;
  } cases[] = {
      {"r", true, true, false},     {"rb", true, true, true},  // "rb" may write
      {"r+", true, true, true},     {"w", true, false, true},  // "w" may not read
      {"w+", true, true, true},     {"a", false, false, false}, {"wb", false, false, false},
      {"r+b", false, false, false}, {"", false, false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Written anew for each case, because the "w" modes truncate and the writing modes overwrite
    // what the case before left. It also means a refused mode fails on a file that exists.
    ASSERT_EQ(mfil_write_memfile(MEM.c_str(), "abc", 3), 1);
    MFIL* f = mfil_open(MEM.c_str(), c.mode);
    EXPECT_EQ(f != nullptr, c.opens);
    if (!f) continue;
    // One item of 3 bytes, so success counts 1; the read below asks for 3 items of 1 byte and
    // counts 3.
    EXPECT_EQ(mfil_write("xyz", 3, 1, f), c.writes ? 1 : 0);
    ASSERT_EQ(mfil_seek(f, 0, 0), 1);
    char buf[3] = {};
    // In mode "w" the file holds "xyz" and the position is back at 0, so a result of 0 comes from
    // the mode and not from the end of the file.
    EXPECT_EQ(mfil_read(buf, 1, 3, f), c.reads ? 3 : 0);
    mfil_close(f);
  }
}

TEST(Mfil, SecondWriteOpenTruncatesWhileFirstStaysUsable) {
  MFIL* a = mfil_open(MEM.c_str(), "w+");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(mfil_write("0123456789", 10, 1, a), 1);
  MFIL* b = mfil_open(MEM.c_str(), "w");
  ASSERT_NE(b, nullptr);
  // One file_info serves both streams, so the truncation by b is seen through a as well. The
  // positions stay apart: a is still at 10, b at 0.
  EXPECT_EQ(a->file_info, b->file_info);
  EXPECT_EQ(b->file_info->used, 0u);
  EXPECT_EQ(contents(MEM), "");
  // The first stream goes on at its own position.
  ASSERT_EQ(mfil_seek(a, 0, 0), 1);
  ASSERT_EQ(mfil_write("xy", 2, 1, a), 1);
  EXPECT_EQ(contents(MEM), "xy");
  // b has not moved from 0, so its byte replaces the "x" that a wrote.
  ASSERT_EQ(mfil_write("q", 1, 1, b), 1);
  EXPECT_EQ(contents(MEM), "qy");
  // A write beyond the end by the older stream leaves zeros, not old bytes.
  ASSERT_EQ(mfil_write("0123456789", 10, 1, a), 1);
  MFIL* c = mfil_open(MEM.c_str(), "w");
  ASSERT_NE(c, nullptr);
  mfil_close(c);
  // a stood at 2 after "xy", and the ten digits took it to 12. Opening c cut the length to 0, so
  // this write has to zero bytes 0 to 11 before it stores "Z" at 12.
  ASSERT_EQ(mfil_write("Z", 1, 1, a), 1);
  EXPECT_EQ(contents(MEM), std::string(12, '\0') + "Z");
  mfil_close(a);
  mfil_close(b);
}

TEST(Mfil, ReadWriteAndPartialItems) {
  MFIL* f = mfil_open(MEM.c_str(), "w+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(mfil_write("abcdefghij", 2, 5, f), 5);
  EXPECT_EQ(mfil_tell(f), 10);
  ASSERT_EQ(mfil_seek(f, 0, 0), 1);
  char buf[16] = {};
  EXPECT_EQ(mfil_read(buf, 4, 3, f), 2);  // 10 bytes copied, two whole items
  EXPECT_EQ(std::string(buf, 10), "abcdefghij");
  // The position moves by the 10 bytes copied, not by the 8 that make up the two whole items, so
  // the odd 2 bytes are consumed too.
  EXPECT_EQ(mfil_tell(f), 10);
  EXPECT_EQ(mfil_read(buf, 1, 1, f), 0);  // at the end

  // Sizes and counts that ask for nothing, or more than 32 bits of bytes.
  struct {
    // In 32-bit arithmetic 0x40000000 * 4 would wrap to 0, and INT32_MAX * 2 to -2 if signed, so
    // the check cannot rest on a wrapped product.
    int size, count;
  } nothing[] = {{0, 1}, {-1, 1}, {1, 0}, {1, -1}, {0x40000000, 4}, {INT32_MAX, 2}};
  for (auto& c : nothing) {
    EXPECT_EQ(mfil_read(buf, c.size, c.count, f), 0) << c.size << "x" << c.count;
    EXPECT_EQ(mfil_write(buf, c.size, c.count, f), 0) << c.size << "x" << c.count;
  }
  // The stream stands at the end, so a write let through above would have raised the length past
  // 10.
  EXPECT_EQ(f->file_info->used, 10u);
  mfil_close(f);
}

TEST(Mfil, GrowsByAQuarterPlusTheShortfall) {
  MFIL* f = mfil_open(MEM.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::string block(1024, 'a');
  ASSERT_EQ(mfil_write(block.data(), 1024, 1, f), 1);
  // An exact fit does not grow the buffer; the next byte does.
  EXPECT_EQ(f->file_info->capacity, 1024u);
  ASSERT_EQ(mfil_write("b", 1, 1, f), 1);
  EXPECT_EQ(f->file_info->capacity, 1024u + 256u + 1u);
  ASSERT_EQ(mfil_seek(f, 5000, 0), 1);  // a seek beyond the capacity grows too
  // The quarter is rounded down: 1281 / 4 gives 320. With the shortfall of 3719 the new capacity
  // is 5320. The length stays at 1025, since a seek only makes room.
  EXPECT_EQ(f->file_info->capacity, 1281u + 320u + (5000u - 1281u));
  EXPECT_EQ(f->file_info->used, 1025u);
  mfil_close(f);
  EXPECT_EQ(contents(MEM).size(), 1025u);
}

TEST(Mfil, SeekPastTheEnd) {
  MFIL* f = mfil_open(MEM.c_str(), "w+");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(mfil_write("0123456789", 1, 10, f), 10);
  ASSERT_EQ(mfil_seek(f, 20, 0), 1);
  char buf[32];
  EXPECT_EQ(mfil_read(buf, 1, 1, f), 0);
  EXPECT_EQ(f->file_info->used, 10u);  // only writing changes the length
  EXPECT_EQ(mfil_tell(f), 20);
  ASSERT_EQ(mfil_write("X", 1, 1, f), 1);
  // Ten bytes, then zeros for offsets 10 to 19, then "X" at 20: the length becomes 21, which the
  // seeks from the end below count on.
  EXPECT_EQ(contents(MEM), std::string("0123456789") + std::string(10, '\0') + "X");

  // Origins: start, current position, end; targets before the start are refused.
  struct {
    long offset;
    int origin;
    int ok;
    long pos;
  } seeks[] = {
      {5, 0, 1, 5},  {3, 1, 1, 8},   {-2, 1, 1, 6}, {0, 2, 1, 21}, {-21, 2, 1, 0},
      {-1, 0, 0, 0}, {-22, 2, 0, 0}, {1, 3, 0, 0},  {1, -1, 0, 0},
  };
  // The rows build on each other, so their order matters: 5, then 5 + 3 = 8, then 8 - 2 = 6. The
  // fifth row lands on 21 - 21 = 0, and the refused ones after it must leave the position there.
  for (auto& s : seeks) {
    EXPECT_EQ(mfil_seek(f, s.offset, s.origin), s.ok) << s.offset << "," << s.origin;
    EXPECT_EQ(mfil_tell(f), s.pos) << s.offset << "," << s.origin;
  }
  mfil_close(f);
}

TEST(Mfil, SeekPastTheEndZeroesStaleBytes) {
  // A shorter rewrite leaves old bytes behind the end; a later seek beyond the
  // end must not expose them.
  ASSERT_EQ(mfil_write_memfile(MEM.c_str(), "abcdefgh", 8), 1);
  ASSERT_EQ(mfil_write_memfile(MEM.c_str(), "xy", 2), 1);
  MFIL* f = mfil_open(MEM.c_str(), "r+");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(mfil_seek(f, 6, 0), 1);
  // The gap covers offsets 2 to 5, where "cdef" stood. It must read as four zeros, with "Z" at 6
  // and a length of 7.
  ASSERT_EQ(mfil_write("Z", 1, 1, f), 1);
  mfil_close(f);
  EXPECT_EQ(contents(MEM), std::string("xy") + std::string(4, '\0') + "Z");
}

TEST(Mfil, Membuf) {
  ASSERT_EQ(mfil_write_memfile(MEM.c_str(), "hello", 5), 1);
  MFIL* f = mfil_open(MEM.c_str(), "r");
  ASSERT_NE(f, nullptr);
  unsigned char* buf = mfil_membuf(f);
  ASSERT_NE(buf, nullptr);
  // The buffer starts with the length in four bytes, highest first, and the contents follow at
  // offset 4.
  const unsigned char header[] = {0, 0, 0, 5};
  EXPECT_EQ(memcmp(buf, header, 4), 0);
  EXPECT_EQ(memcmp(buf + 4, "hello", 5), 0);
  EXPECT_EQ(be32_get(buf), 5u);
  mfil_close(f);
}

TEST(Mfil, WriteMemfile) {
  EXPECT_EQ(mfil_write_memfile("C:\\plain", "x", 1), 0);  // not a memory-file name
  EXPECT_EQ(mfil_write_memfile(MEM.c_str(), "abc", 3), 1);
  EXPECT_EQ(contents(MEM), "abc");
  EXPECT_EQ(mfil_write_memfile(MEM.c_str(), "", 0), 1);  // now holds exactly nothing
  EXPECT_EQ(contents(MEM), "");
  std::string big(5000, 'q');
  big[4999] = '\0';  // bytes, not text
  EXPECT_EQ(mfil_write_memfile(MEM.c_str(), big.data(), 5000), 1);
  // The comparison covers all 5000 bytes, so a final NUL lost to text handling would show as a
  // length of 4999.
  EXPECT_EQ(contents(MEM), big);
}

TEST(Mfil, Unlink) {
  ASSERT_EQ(mfil_write_memfile(MEM.c_str(), "abc", 3), 1);
  MFIL* f = mfil_open(MEM.c_str(), "r");
  ASSERT_NE(f, nullptr);
  // Both ids are copied out now because f and its file_info must not be used after the unlink.
  mtxid file_pool = f->file_info->pool, stream_pool = f->pool;
  // The stream's pool hangs below the file's, so closing the file's pool also closes the streams
  // open on it.
  EXPECT_EQ(mtx_parent(stream_pool), file_pool);
  EXPECT_NE(mfil_unlink(MEM.c_str()), 0);  // with a stream still open on it
  EXPECT_FALSE(mtx_is_open(file_pool));
  EXPECT_FALSE(mtx_is_open(stream_pool));
  EXPECT_EQ(mfil_unlink(MEM.c_str()), 0);
  EXPECT_EQ(mfil_unlink("C:\\plain"), 0);
  EXPECT_EQ(mfil_open(MEM.c_str(), "r"), nullptr);
  // The name can be created afresh.
  ASSERT_EQ(mfil_write_memfile(MEM.c_str(), "new", 3), 1);
  EXPECT_EQ(contents(MEM), "new");
}

TEST(Mfil, UnlinkAll) {
  std::string names[] = {MEM + "1", MEM + "2", MEM + "3"};
  for (auto& n : names) ASSERT_EQ(mfil_write_memfile(n.c_str(), "abc", 3), 1);
  MFIL* f = mfil_open(names[0].c_str(), "r");
  ASSERT_NE(f, nullptr);
  mtxid stream_pool = f->pool;
  mfil_unlink_all();
  EXPECT_FALSE(mtx_is_open(stream_pool));
  for (auto& n : names) EXPECT_EQ(mfil_open(n.c_str(), "r"), nullptr) << n;
  // The registry stays usable.
  ASSERT_EQ(mfil_write_memfile(names[1].c_str(), "again", 5), 1);
  EXPECT_EQ(contents(names[1]), "again");
  // Creating one name again must not bring back the others.
  EXPECT_EQ(contents(names[0]), "<none>");
}

// Each block runs in a child process, so what it writes, closes or unlinks does not reach the
// parent's memory files.
TEST(MfilDeathTest, StaleHandles) {
  // A stream whose memory file was unlinked, a closed stream, a forged one.
  EXPECT_DEATH(
      {
        mfil_write_memfile(MEM.c_str(), "abc", 3);
        MFIL* f = mfil_open(MEM.c_str(), "r");
        mfil_unlink(MEM.c_str());
        char c;
        mfil_read(&c, 1, 1, f);
      },
      "stream_signature\\(f\\) == MFIL_SIGNATURE");
  EXPECT_DEATH(
      {
        MFIL* f = mfil_open(MEM.c_str(), "w");
        mfil_close(f);
        mfil_tell(f);
      },
      "stream_signature\\(f\\) == MFIL_SIGNATURE");
  EXPECT_DEATH(
      {
        mfil_write_memfile(MEM.c_str(), "abc", 3);
        MFIL* f = mfil_open(MEM.c_str(), "r");
        mfil_unlink_all();
        mfil_membuf(f);
      },
      "stream_signature\\(f\\) == MFIL_SIGNATURE");
  MFIL forged{};
  EXPECT_DEATH(mfil_tell(&forged), "stream_signature\\(f\\) == MFIL_SIGNATURE");
  // A null pointer is caught by the nil check, with its own text, before any signature is read.
  EXPECT_DEATH(mfil_close(nullptr), "Illegal nil pointer");
}

// Runs the disk tests in the Sandbox fixture, where a file opened as T:\data.bin is read back as
// data.bin.
class MfilDisk : public Sandbox {};

TEST_F(MfilDisk, ReadWriteSeek) {
  // Memory files refuse "wb"; disk files accept it, so the mode table above does not apply here.
  MFIL* f = mfil_open("T:\\data.bin", "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->location, MFIL_DISK);
  EXPECT_EQ(mfil_membuf(f), nullptr);
  EXPECT_EQ(mfil_write("abcdef", 3, 2, f), 2);
  EXPECT_EQ(mfil_write("x", 0, 1, f), 0);
  EXPECT_EQ(mfil_tell(f), 6);
  EXPECT_NE(mfil_close(f), 0);
  // Read only after the close, since written bytes may wait in the stream's buffer until then.
  EXPECT_EQ(read_file("data.bin"), "abcdef");

  f = mfil_open("T:\\data.bin", "rb");
  ASSERT_NE(f, nullptr);
  char buf[8] = {};
  EXPECT_EQ(mfil_seek(f, -2, 2), 1);
  EXPECT_EQ(mfil_read(buf, 1, 8, f), 2);
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(mfil_seek(f, 1, 0), 1);
  // Two items of 2 bytes from offset 1: the result counts items, while four bytes arrive.
  EXPECT_EQ(mfil_read(buf, 2, 2, f), 2);
  EXPECT_EQ(std::string(buf, 4), "bcde");
  EXPECT_EQ(mfil_seek(f, 0, 5), 0);
  EXPECT_EQ(mfil_seek(f, -100, 0), 0);
  EXPECT_EQ(mfil_read(buf, 1, 0, f), 0);
  EXPECT_NE(mfil_close(f), 0);
}

TEST_F(MfilDisk, OpenFailurePrintsTheErrorNumber) {
  Capture err(2);
  EXPECT_EQ(mfil_open("T:\\missing\\file", "r"), nullptr);
  EXPECT_EQ(mfil_open("Q:\\unmapped", "r"), nullptr);
  // Error 2 is ENOENT, expected both for a missing directory and for a drive that is not mapped.
  EXPECT_EQ(err.take(), "open file failed 2\nopen file failed 2\n");
}

TEST_F(MfilDisk, FailedCloseIsNotRepeated) {
  // Buffered bytes that cannot be flushed make fclose fail.
  MFIL* f = mfil_open("C:\\dev\\full", "w");
  ASSERT_NE(f, nullptr);
  // Succeeds because the byte only enters the buffer; the device refuses it at the flush inside
  // the close.
  ASSERT_EQ(mfil_write("x", 1, 1, f), 1);
  EXPECT_EQ(mfil_close(f), 0);
  EXPECT_EQ(f->file, nullptr);  // the run-time stream is gone either way
  // After the failed close f is still a valid handle without a file, so calls on it report failure
  // instead of stopping the process.
  EXPECT_EQ(mfil_write("x", 1, 1, f), 0);
  EXPECT_EQ(mfil_tell(f), -1);
  // The run-time stream must not be closed twice, which would be undefined behaviour. After this
  // call f itself is gone.
  EXPECT_NE(mfil_close(f), 0);  // now only releases the handle
}
