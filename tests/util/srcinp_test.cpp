/*
 * Drives a stack of input sources, files and memory texts, that is read one character at a time
 * from the top level. When an inner source ends, reading goes on in the level below, which keeps
 * its own name, line, column and line text. Characters can be pushed back, which also undoes the
 * position. The fixture holds one stack in src_, its helpers read from it and compare its
 * position, and TearDown closes it. Failures are checked through return values and the emi message
 * stack.
 */
#include "util/srcinp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "emi/emi.h"
#include "tests/support/sandbox.h"
#include "util/kiv_assert.h"
#include "util/mfil.h"

namespace {

class Srcinp : public Sandbox {
 protected:
  // The source is closed before the base class tears down its part, and emi is cleared so that
  // messages from tests of failures do not reach the next test.
  void TearDown() override {
    if (src_) srcinp_close(src_);
    emi_clear(0);
    Sandbox::TearDown();
  }

  // Stores the new source in src_ without closing an earlier one, so call it once per test.
  SRC* open_text(const char* text, const char* name = "main", int32_t line = 1,
                 int32_t column = 0) {
    src_ = srcinp_open(SRC_KIND_TEXT, text, name, line, column, MTXID_BAD);
    EXPECT_NE(src_, nullptr);
    return src_;
  }

  // Reads n characters.
  std::string read(int n) {
    std::string s;
    // At the end of input srcinp_getc returns 0, and reading too far therefore adds NULs to the
    // string, which makes the comparison fail.
    for (int i = 0; i < n; i++) s += char(srcinp_getc(src_));
    return s;
  }
  std::string read_all() {
    std::string s;
    for (int c; (c = srcinp_getc(src_)) != 0;) s += char(c);
    return s;
  }

  // Where the stack stands: name, line, column and current line text.
  void expect_at(const char* name, int32_t line, int32_t column, const char* text) {
    EXPECT_STREQ(srcinp_name(src_), name);
    EXPECT_EQ(srcinp_line(src_), line);
    EXPECT_EQ(srcinp_column(src_), column);
    EXPECT_STREQ(srcinp_linetext(src_), text);
  }

  SRC* src_ = nullptr;
};

TEST_F(Srcinp, NestedFileAndMemorySources) {
  write_file("inc.txt", "x1\nx2\n");
  ASSERT_EQ(mfil_write_memfile("$_754_$mem", "m1\r\nm2", 6), 1);
  open_text("ab\ncd;\nef", "main", 10, 0);

  EXPECT_EQ(read(4), "ab\nc");
  expect_at("main", 11, 1, "c");

  // A file read through its Windows path, at line 1.
  ASSERT_EQ(srcinp_push(src_, SRC_KIND_FILE, "T:\\inc.txt", "inc", 1, 0), 1);
  EXPECT_EQ(read(4), "x1\nx");
  expect_at("inc", 2, 1, "x");

  // A memory text inside it, starting at column 4 of line 7; its name is the
  // default one.
  ASSERT_EQ(srcinp_push(src_, SRC_KIND_TEXT2, "t\tu", "", 7, 4), 1);
  EXPECT_EQ(read(3), "t\tu");
  // The enclosing level is called "inc", but an empty name falls back to that of the first source.
  EXPECT_STREQ(srcinp_name(src_), "main");
  EXPECT_EQ(srcinp_line(src_), 7);
  // From column 4, t leads to 5, the tab to 8 and u to 9.
  EXPECT_EQ(srcinp_column(src_), 9);

  // A memory file named like a file; its CR LF reads as one newline.
  ASSERT_EQ(srcinp_push(src_, SRC_KIND_FILE, "$_754_$mem", "mem", 1, 0), 1);
  EXPECT_EQ(read(5), "m1\nm2");
  expect_at("mem", 2, 2, "m2");

  // The ends of the inner sources lead back out, each level as it was left.
  EXPECT_EQ(read(3), "2\nd");
  expect_at("main", 11, 2, "cd");
  EXPECT_EQ(read_all(), ";\nef");
  expect_at("main", 12, 2, "ef");  // level 0 still answers at the end
  EXPECT_EQ(srcinp_getc(src_), 0);
}

TEST_F(Srcinp, TabsExpandToMultiplesOfEight) {
  open_text("a\tbc\t\tz\n");
  EXPECT_EQ(read(2), "a\t");
  expect_at("main", 1, 8, "a       ");
  EXPECT_EQ(read(5), "bc\t\tz");
  // From column 8, b and c lead to 10, the first tab to 16, the second to 24 and z to 25.
  expect_at("main", 1, 25, "a       bc              z");
  EXPECT_EQ(read(1), "\n");
  expect_at("main", 2, 0, "");
}

TEST_F(Srcinp, UngetcUndoesNewlineTabAndCharacter) {
  open_text("one\n\ttwo");
  EXPECT_EQ(read(4), "one\n");
  expect_at("main", 2, 0, "");
  ASSERT_EQ(srcinp_ungetc(src_, '\n'), 1);
  // Undoing a newline needs the text and column of the line before, so both must outlive the step
  // to a new line.
  expect_at("main", 1, 3, "one");
  EXPECT_EQ(read(3), "\n\tt");
  expect_at("main", 2, 9, "        t");
  ASSERT_EQ(srcinp_ungetc(src_, 't'), 1);
  expect_at("main", 2, 8, "        ");
  ASSERT_EQ(srcinp_ungetc(src_, '\t'), 1);
  // One pushed-back tab takes away all eight blanks it had produced.
  expect_at("main", 2, 0, "");
  EXPECT_EQ(read_all(), "\ttwo");
}

TEST_F(Srcinp, UngetcAtColumnZeroKeepsTheColumn) {
  open_text("b");
  // This character was never read. It is still delivered first, and the column stays at 0 instead
  // of going negative.
  ASSERT_EQ(srcinp_ungetc(src_, 'a'), 1);
  EXPECT_EQ(srcinp_column(src_), 0);
  EXPECT_EQ(read_all(), "ab");
  EXPECT_EQ(srcinp_ungetc(src_, 'c'), 0);  // the stack is empty now
  EXPECT_EQ(srcinp_ungetc(src_, 0), 0);
}

TEST_F(Srcinp, PushBackGrowsWithoutLimit) {
  open_text("");
  std::string back;
  for (int i = 0; i < 100; i++) back += char('a' + i % 26);
  ASSERT_EQ(srcinp_push(src_, SRC_KIND_TEXT, "z", "", 1, 0), 1);
  for (char c : back) ASSERT_EQ(srcinp_ungetc(src_, c), 1);
  EXPECT_GT(src_->pushback_capacity, 100);
  // What was pushed back last is read first, so the 100 letters come out reversed, ahead of the
  // source's own text.
  EXPECT_EQ(read_all(), std::string(back.rbegin(), back.rend()) + "z");
}

TEST_F(Srcinp, PopKeepsWhatALowerLevelPushedBack) {
  open_text("abc");
  EXPECT_EQ(read(1), "a");
  ASSERT_EQ(srcinp_ungetc(src_, 'a'), 1);
  ASSERT_EQ(srcinp_push(src_, SRC_KIND_TEXT, "xyz", "inner", 1, 0), 1);
  EXPECT_EQ(read(1), "x");
  ASSERT_EQ(srcinp_ungetc(src_, 'q'), 1);
  ASSERT_EQ(srcinp_ungetc(src_, 'r'), 1);
  ASSERT_EQ(srcinp_pop(src_), 1);  // drops "rq" and the rest of "xyz"
  EXPECT_STREQ(srcinp_name(src_), "main");
  // The a pushed back on level 0 before the inner push is still waiting, so the text starts again
  // from its first letter.
  EXPECT_EQ(read_all(), "abc");
}

TEST_F(Srcinp, MemoryTextIsCopied) {
  char text[] = "keep";
  open_text(text);
  strcpy(text, "lost");
  EXPECT_EQ(read_all(), "keep");
}

TEST_F(Srcinp, LongLinesGrowTheLineBuffers) {
  std::string line(1000, 'x');
  line[500] = '\t';
  open_text((line + "\n").c_str());
  EXPECT_EQ(read(1000), line);
  // The tab at column 500 leads to 504, the next multiple of eight, hence four blanks. The 499
  // letters after it end at column 1003.
  std::string expanded = line.substr(0, 500) + std::string(4, ' ') + line.substr(501);
  EXPECT_EQ(srcinp_column(src_), 1003);
  EXPECT_EQ(srcinp_linetext(src_), expanded);
  EXPECT_EQ(read(1), "\n");
  ASSERT_EQ(srcinp_ungetc(src_, '\n'), 1);
  EXPECT_EQ(srcinp_linetext(src_), expanded);
}

TEST_F(Srcinp, StartingColumnBeyondTheBufferSize) {
  open_text("abc", "main", 1, 300);
  EXPECT_EQ(read(2), "ab");
  EXPECT_EQ(srcinp_column(src_), 302);
  srcinp_set_column(src_, 5000);
  srcinp_set_line(src_, 42);
  EXPECT_EQ(read(1), "c");
  EXPECT_EQ(srcinp_line(src_), 42);
  EXPECT_EQ(srcinp_column(src_), 5001);
  // The line buffer keeps room for a full tab beyond the current column, even when that column was
  // set by hand.
  EXPECT_GT(src_->level[0].line_size, 5001 + SRC_TAB_WIDTH);
}

TEST_F(Srcinp, GetlineTerminatesAndLeavesTheRestUnread) {
  open_text("abcdef\ngh");
  char buf[5];
  // At most size - 1 characters are stored, followed by a NUL. A newline ends the line and is
  // kept, as in "ef\n". A return of 0 means the end of input or, as below, a buffer with room for
  // the NUL only.
  EXPECT_EQ(srcinp_getline(src_, buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(srcinp_getline(src_, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "ef\n");
  EXPECT_EQ(srcinp_getline(src_, buf, 1), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(srcinp_getline(src_, buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "gh");
  EXPECT_EQ(srcinp_getline(src_, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
}

TEST_F(Srcinp, FileBytesInTextMode) {
  // The length 9 is needed because of the NUL inside. On reading, CR LF becomes one newline, a
  // lone CR stays, and the NUL is dropped, since 0 stands for the end of input.
  write_file("f.txt", std::string("a\r\nb\rc\0d\r", 9));
  src_ = srcinp_open(SRC_KIND_FILE, "T:\\f.txt", "f", 1, 0, MTXID_BAD);
  ASSERT_NE(src_, nullptr);
  EXPECT_EQ(read_all(), "a\nb\rcd\r");
}

TEST_F(Srcinp, NamesAndIds) {
  open_text("", "first");
  int32_t first = srcinp_nameid(src_);
  EXPECT_NE(first, 0);
  ASSERT_EQ(srcinp_push(src_, SRC_KIND_TEXT, "", "second", 1, 0), 1);
  int32_t second = srcinp_nameid(src_);
  EXPECT_NE(second, first);
  ASSERT_EQ(srcinp_push(src_, SRC_KIND_TEXT, "", "first", 1, 0), 1);
  // An id belongs to the name and not to the level: using "first" again gives the same id.
  EXPECT_EQ(srcinp_nameid(src_), first);
  ASSERT_EQ(srcinp_push(src_, SRC_KIND_TEXT, "", nullptr, 1, 0), 1);
  EXPECT_EQ(srcinp_nameid(src_), first);
  EXPECT_STREQ(srcinp_idname(src_, second), "second");
  EXPECT_EQ(srcinp_idname(src_, 0), nullptr);
  EXPECT_EQ(srcinp_idname(src_, 999), nullptr);
}

TEST_F(Srcinp, UnnamedFirstSourceHasNoName) {
  open_text("a", "");
  EXPECT_EQ(srcinp_nameid(src_), 0);
  EXPECT_EQ(srcinp_name(src_), nullptr);
}

TEST_F(Srcinp, PushBeyondTwentyLevelsEmptiesTheStack) {
  open_text("outer");
  // open_text already takes level 0, so this fills the levels from 1 up to the last one.
  for (int i = 1; i < SRC_MAX_LEVELS; i++)
    ASSERT_EQ(srcinp_push(src_, SRC_KIND_TEXT, "inner", "", 1, 0), 1) << i;
  EXPECT_EQ(src_->stp, SRC_MAX_LEVELS - 1);
  EXPECT_EQ(srcinp_push(src_, SRC_KIND_TEXT, "one too many", "", 1, 0), 0);
  EXPECT_EQ(emi_top(0), SRC_MSG_TOO_DEEP);
  EXPECT_EQ(emi_topsev(0), 2);
  // The handle is still good, but the stack gives only the end of input.
  EXPECT_EQ(src_->stp, -1);
  EXPECT_EQ(srcinp_getc(src_), 0);
  EXPECT_EQ(srcinp_ungetc(src_, 'a'), 0);
}

TEST_F(Srcinp, MissingFile) {
  open_text("abc");
  EXPECT_EQ(read(1), "a");
  EXPECT_EQ(srcinp_push(src_, SRC_KIND_FILE, "T:\\absent.txt", "absent", 1, 0), 0);
  EXPECT_EQ(emi_top(0), SRC_MSG_NO_FILE);
  EXPECT_EQ(emi_topsev(0), 2);
  EXPECT_EQ(src_->stp, 0);  // the level below is untouched
  expect_at("main", 1, 1, "a");
  EXPECT_EQ(read_all(), "bc");
  // Cleared so that the next emi_top shows the message of srcinp_open and not the one left by the
  // failed push.
  emi_clear(0);

  EXPECT_EQ(srcinp_open(SRC_KIND_FILE, "T:\\absent.txt", "x", 1, 0, MTXID_BAD), nullptr);
  EXPECT_EQ(emi_top(0), SRC_MSG_NO_FILE);
}

TEST_F(Srcinp, LivesInAChildOfTheGivenPool) {
  mtxid parent = MTX_OPEN("test parent");
  // Kept in a local variable, since the test closes it itself and TearDown would close src_ a
  // second time.
  SRC* src = srcinp_open(SRC_KIND_TEXT, "abc", "p", 1, 0, parent);
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(mtx_parent(src->pool), parent);
  mtxid pool = src->pool;
  srcinp_close(src);
  EXPECT_FALSE(mtx_is_open(pool));
  EXPECT_TRUE(mtx_is_open(parent));
  mtx_close(parent);
}

using SrcinpDeath = Srcinp;

TEST_F(SrcinpDeath, Assertions) {
  SRC forged = {};
  EXPECT_DEATH(srcinp_getc(&forged), "src->signature == SRC_SIGNATURE");
  EXPECT_DEATH(srcinp_getc(nullptr), "Illegal nil pointer");
  open_text("");
  while (src_->stp >= 0) srcinp_pop(src_);
  // With no level left, srcinp_pop stops on an assertion, whereas srcinp_getc just returns 0.
  EXPECT_DEATH(srcinp_pop(src_), "src->stp >= 0");
}

}  // namespace
