/*
 * Checks the message sink in two ways: by capturing standard output and standard error, and by
 * installing a handler that records each piece with its type. The handler, the allocator and the
 * recorded pieces are shared by the whole process, so a test that replaces one of them puts it
 * back before it ends. The debug switch is read once, at the first message, so tests that depend
 * on ZEP_DEBUG each need a process of their own. File messages are cut into pieces, and the later
 * tests fix where the cuts fall and which piece carries the prefix.
 */
#include "platform/message.h"

#include <gtest/gtest.h>
#include <stdio_ext.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/sandbox.h"

namespace {

// A handler that records what reaches it.
struct Piece {
  // The type decides which of the two texts is filled; the other stays empty.
  int type;
  std::string text;   // byte texts
  std::wstring wide;  // wide texts
};
std::vector<Piece> g_pieces;

void record(const void* text, int type) {
  // The pointer is untyped, so the type number alone says whether it leads to bytes or wide
  // characters. The text is copied, which keeps the record readable after the handler returns.
  if (type >= MSG_WDEBUG && type <= MSG_WSTDERR) {
    g_pieces.push_back({type, "", static_cast<const wchar_t*>(text)});
  } else {
    g_pieces.push_back({type, static_cast<const char*>(text), L""});
  }
}

// An allocator that refuses requests over a limit.
size_t g_alloc_limit = SIZE_MAX;
void* limited_alloc(size_t size) { return size > g_alloc_limit ? nullptr : malloc(size); }

struct TypeRow {
  int type;
  const char* out;
  const char* err;
};

}  // namespace

TEST(Message, EveryTypeWritesItsPrefixToItsStream) {
  // Has to happen before the first message of the process, or the debug row would write nothing.
  setenv("ZEP_DEBUG", "1", 1);
  const TypeRow rows[] = {
      {MSG_DEBUG, "", "t\n"},
      {MSG_OUT, "t\n", ""},
      {MSG_WARNING, "", "WARNING:  t\n"},
      {MSG_ERROR, "", "ERROR:  t\n"},
      {MSG_FATAL, "", "FATAL ERROR:  t\n"},
      {MSG_STDERR, "", "t\n"},
  };
  for (const TypeRow& row : rows) {
    Captured narrow = capture_both([&] { Msg_Print(row.type, "%s\n", "t"); });
    EXPECT_EQ(narrow.out, row.out) << "type " << row.type;
    EXPECT_EQ(narrow.err, row.err) << "type " << row.type;
    // Wide types stand in the same order as the byte types, so adding MSG_WDEBUG gives a type's
    // wide partner.
    const int wide_type = row.type + MSG_WDEBUG;
    Captured wide = capture_both([&] { Msg_PrintW(wide_type, L"%ls\n", L"t"); });
    EXPECT_EQ(wide.out, row.out) << "type " << wide_type;
    EXPECT_EQ(wide.err, row.err) << "type " << wide_type;
  }
}

TEST(Message, WideTextsAreWrittenAsUtf8) {
  Captured c = capture_both([] { Msg_PrintW(MSG_WERROR, L"caf\u00e9 %d \u20ac\n", 7); });
  EXPECT_EQ(c.err, "ERROR:  caf\xc3\xa9 7 \xe2\x82\xac\n");
  EXPECT_EQ(c.out, "");
}

TEST(Message, DebugWithoutZepDebugWritesNothingButFlushes) {
  unsetenv("ZEP_DEBUG");
  static char err_buffer[256];
  // Standard error is normally unbuffered, so nothing could be pending in it without this. The
  // buffer is static because the stream goes on using it after the call.
  setvbuf(stderr, err_buffer, _IOFBF, sizeof err_buffer);
  Captured c = capture_both([] {
    fputs("pending-out", stdout);
    fputs("pending-err", stderr);
    ASSERT_GT(__fpending(stdout), 0u);
    ASSERT_GT(__fpending(stderr), 0u);
    // The text is dropped, but both streams are still emptied, which keeps earlier output in its
    // place.
    Msg_Print(MSG_DEBUG, "hidden\n");
    EXPECT_EQ(__fpending(stdout), 0u);
    EXPECT_EQ(__fpending(stderr), 0u);
    Msg_PrintW(MSG_WDEBUG, L"hidden\n");
  });
  EXPECT_EQ(c.out, "pending-out");
  EXPECT_EQ(c.err, "pending-err");
  setvbuf(stderr, nullptr, _IONBF, 0);
}

TEST(Message, DebugSwitchIsFixedAtTheFirstMessage) {
  unsetenv("ZEP_DEBUG");
  (void)capture_both([] { Msg_Print(MSG_OUT, "x"); });
  // The message above has already fixed the switch with the variable unset, so setting it now
  // changes nothing.
  setenv("ZEP_DEBUG", "1", 1);
  Captured later = capture_both([] { Msg_Print(MSG_DEBUG, "late debug\n"); });
  EXPECT_EQ(later.err, "");
}

TEST(Message, UnknownTypesWriteTheNoticeThenTheText) {
  // The two values lie on either side of the known types. The text is still written, to standard
  // error and without a prefix.
  for (int type : {12, -1}) {
    Captured c = capture_both([&] { Msg_Print(type, "body %d\n", 3); });
    EXPECT_EQ(c.err, "Unknown message type = " + std::to_string(type) + ".\nbody 3\n");
    EXPECT_EQ(c.out, "");
  }
}

TEST(Message, DefaultHandlerWritesPercentSignsUnchanged) {
  Captured c = capture_both([] {
    // The handler receives finished text. Used as a format again, "%d" would read an argument that
    // was not passed.
    Msg_Default("100%d done\n", MSG_WARNING);
    Msg_Print(MSG_OUT, "%s", "50%d\n");
  });
  EXPECT_EQ(c.err, "WARNING:  100%d done\n");
  EXPECT_EQ(c.out, "50%d\n");
}

TEST(Message, HandlerReceivesEveryTextWithItsType) {
  g_pieces.clear();
  Msg_SetHandler(record);
  Msg_Print(MSG_ERROR, "n=%d", 42);
  Msg_PrintW(MSG_WOUT, L"w=%d", 43);
  // Put back before the assertions, since a failing ASSERT_EQ leaves the test at once and would
  // leave the recorder installed.
  Msg_SetHandler(Msg_Default);
  ASSERT_EQ(g_pieces.size(), 2u);
  EXPECT_EQ(g_pieces[0].type, MSG_ERROR);
  EXPECT_EQ(g_pieces[0].text, "n=42");
  EXPECT_EQ(g_pieces[1].type, MSG_WOUT);
  EXPECT_EQ(g_pieces[1].wide, L"w=43");
  Captured c = capture_both([] { Msg_Print(MSG_OUT, "back\n"); });
  EXPECT_EQ(c.out, "back\n");
}

TEST(Message, TextsOfEveryLengthArriveWhole) {
  Msg_SetHandler(record);
  // The lengths lie on and beside 1024 and 2048, where an error of one in counting the terminator
  // would show, and far beyond them. Length 0 must still reach the handler as one empty piece.
  for (size_t length : {0, 1, 1023, 1024, 1025, 2047, 2048, 5000, 70000}) {
    g_pieces.clear();
    const std::string text(length, 'x');
    Msg_Print(MSG_OUT, "%s", text.c_str());
    ASSERT_EQ(g_pieces.size(), 1u);
    EXPECT_EQ(g_pieces[0].text, text) << length;
    g_pieces.clear();
    const std::wstring wide(length, L'y');
    Msg_PrintW(MSG_WOUT, L"%ls", wide.c_str());
    ASSERT_EQ(g_pieces.size(), 1u);
    EXPECT_EQ(g_pieces[0].wide, wide) << length;
  }
  Msg_SetHandler(Msg_Default);
}

TEST(Message, LowMemoryCutsTheTextOrSendsTheFourNotices) {
  Msg_SetAllocator(limited_alloc);
  Msg_SetHandler(record);
  const std::string text(3000, 'z');

  // Too little memory for the whole text: the start of it, as much as fits.
  g_alloc_limit = 1500;
  g_pieces.clear();
  Msg_Print(MSG_WARNING, "%s", text.c_str());
  ASSERT_EQ(g_pieces.size(), 1u);
  EXPECT_EQ(g_pieces[0].type, MSG_WARNING);
  EXPECT_GE(g_pieces[0].text.size(), 1024u);
  EXPECT_LT(g_pieces[0].text.size(), 1500u);
  EXPECT_EQ(g_pieces[0].text, std::string(g_pieces[0].text.size(), 'z'));

  // Nothing granted: below 1024 the sink gives up with four notices.
  for (bool wide : {false, true}) {
    g_alloc_limit = 0;
    g_pieces.clear();
    if (wide) {
      const std::wstring wtext(3000, L'z');
      Msg_PrintW(MSG_WWARNING, L"big %ls", wtext.c_str());
    } else {
      Msg_Print(MSG_WARNING, "big %s", text.c_str());
    }
    ASSERT_EQ(g_pieces.size(), 4u);
    EXPECT_EQ(g_pieces[0].text, "Not enough memory to create entire error message.\n");
    EXPECT_EQ(g_pieces[1].text, "Format of error message:  ");
    // The format is sent as it was given, with its arguments left out. The notices are byte text
    // of type MSG_ERROR even when the message was a wide warning.
    EXPECT_EQ(g_pieces[2].text, wide ? "big %ls" : "big %s");
    EXPECT_EQ(g_pieces[3].text, "\n\n");
    for (const Piece& p : g_pieces) EXPECT_EQ(p.type, MSG_ERROR);
  }
  g_alloc_limit = SIZE_MAX;
  Msg_SetHandler(Msg_Default);
  Msg_SetAllocator(nullptr);
}

TEST(Message, FormattingFailureIsReportedFirst) {
  g_pieces.clear();
  Msg_SetHandler(record);
  Msg_Print(MSG_OUT, "%ls", L"\u00e9");  // not representable in the C locale
  // A byte text in a wide format has to be converted, and the byte 0xff cannot be.
  Msg_PrintW(MSG_WOUT, L"%s", "\xff");
  Msg_SetHandler(Msg_Default);
  // Each failed call gives two pieces: the notice as a byte error, then whatever was formed, under
  // the type the caller asked for.
  ASSERT_EQ(g_pieces.size(), 4u);
  EXPECT_EQ(g_pieces[0].type, MSG_ERROR);
  EXPECT_EQ(g_pieces[0].text, "Error forming error message\n");
  EXPECT_EQ(g_pieces[1].type, MSG_OUT);
  EXPECT_EQ(g_pieces[2].text, "Error forming error message\n");
  EXPECT_EQ(g_pieces[3].type, MSG_WOUT);
}

// A caller may look at errno after reporting a problem, so neither printing nor a file that fails
// to open may disturb it.
TEST(Message, SinkKeepsTheCallersErrorCode) {
  errno = ENOENT;
  (void)capture_both([] {
    Msg_Print(MSG_ERROR, "x\n");
    Msg_PrintFile(MSG_ERROR, "Q:\\no\\such\\drive");
  });
  EXPECT_EQ(errno, ENOENT);
}

class MessageFile : public Sandbox {};

TEST_F(MessageFile, PiecesGoAsPlainTypeAndTheLastCarriesThePrefix) {
  // 2050 bytes are exactly two pieces of 1025. Both go out without a prefix, and an empty third
  // piece follows to carry the error type.
  write_file("big.txt", std::string(2050, 'a'));
  g_pieces.clear();
  Msg_SetHandler(record);
  Msg_PrintFile(MSG_ERROR, "T:\\big.txt");
  Msg_SetHandler(Msg_Default);
  ASSERT_EQ(g_pieces.size(), 3u);
  EXPECT_EQ(g_pieces[0].type, MSG_STDERR);
  EXPECT_EQ(g_pieces[0].text, std::string(1025, 'a'));
  EXPECT_EQ(g_pieces[1].type, MSG_STDERR);
  EXPECT_EQ(g_pieces[1].text, std::string(1025, 'a'));
  EXPECT_EQ(g_pieces[2].type, MSG_ERROR);
  EXPECT_EQ(g_pieces[2].text, "");

  Captured c = capture_both([] { Msg_PrintFile(MSG_ERROR, "T:\\big.txt"); });
  // The prefix belongs to the last piece, so for a long file it comes after the earlier text and
  // not at the start.
  EXPECT_EQ(c.err, std::string(2050, 'a') + "ERROR:  ");
}

TEST_F(MessageFile, StreamsAndPrefixesOfSentFiles) {
  // The byte 0xff is not valid UTF-8 and has to pass through the byte version unchanged.
  write_file("small.txt", "line\n\xff\n");
  write_file("empty.txt", "");
  const TypeRow rows[] = {
      {MSG_OUT, "line\n\xff\n", ""},
      {MSG_WARNING, "", "WARNING:  line\n\xff\n"},
      {MSG_STDERR, "", "line\n\xff\n"},
  };
  for (const TypeRow& row : rows) {
    Captured c = capture_both([&] { Msg_PrintFile(row.type, "T:\\small.txt"); });
    EXPECT_EQ(c.out, row.out) << row.type;
    EXPECT_EQ(c.err, row.err) << row.type;
  }
  // An empty file still sends its one last piece, so the prefix appears alone.
  Captured empty = capture_both([] { Msg_PrintFile(MSG_WARNING, "T:\\empty.txt"); });
  EXPECT_EQ(empty.err, "WARNING:  ");
  Captured out_pieces = capture_both([&] {
    // 1100 bytes need a second piece, and on standard output the two must join without anything
    // between them.
    write_file("long.txt", std::string(1100, 'o'));
    Msg_PrintFile(MSG_OUT, "T:\\long.txt");
  });
  EXPECT_EQ(out_pieces.out, std::string(1100, 'o'));
}

TEST_F(MessageFile, MissingFileIsAnErrorMessage) {
  Captured c = capture_both([] {
    // The failure is reported as an error on standard error, although the file was meant for
    // standard output.
    Msg_PrintFile(MSG_OUT, "T:\\missing.txt");
    Msg_PrintFileW(MSG_WOUT, "T:\\missing.txt");
  });
  EXPECT_EQ(c.err, "ERROR:  Could not open file T:\\missing.txt\n"
                   "ERROR:  Could not open file T:\\missing.txt\n");
  EXPECT_EQ(c.out, "");
}

TEST_F(MessageFile, WideFilesGoInWidePieces) {
  // 1025 characters of two bytes each, then one more.
  std::string text;
  // Pieces are measured in characters: 1026 characters are 2052 bytes and are cut after 1025
  // characters, never inside a pair of bytes.
  for (int i = 0; i < 1026; ++i) text += "\xc3\xa9";
  write_file("wide.txt", text);
  g_pieces.clear();
  Msg_SetHandler(record);
  Msg_PrintFileW(MSG_WWARNING, "T:\\wide.txt");
  Msg_PrintFileW(MSG_WOUT, "T:\\wide.txt");
  Msg_SetHandler(Msg_Default);
  ASSERT_EQ(g_pieces.size(), 4u);
  EXPECT_EQ(g_pieces[0].type, MSG_WSTDERR);
  EXPECT_EQ(g_pieces[0].wide, std::wstring(1025, L'\u00e9'));
  EXPECT_EQ(g_pieces[1].type, MSG_WWARNING);
  EXPECT_EQ(g_pieces[1].wide, L"\u00e9");
  // Standard output has no prefix to hold back, so both pieces keep the caller's type.
  EXPECT_EQ(g_pieces[2].type, MSG_WOUT);
  EXPECT_EQ(g_pieces[3].type, MSG_WOUT);

  Captured c = capture_both([] { Msg_PrintFileW(MSG_WERROR, "T:\\wide.txt"); });
  // The first 2050 bytes are the 1025 characters of the first piece; the prefix then stands before
  // the one that is left.
  EXPECT_EQ(c.err, text.substr(0, 2050) + "ERROR:  \xc3\xa9");
}

TEST_F(MessageFile, WideFileKeepsBytesThatAreNotUtf8) {
  // The literal is split because "\xffb" would be read as a single escape with b as another
  // hexadecimal digit.
  write_file("latin.txt", "a\xff" "b");
  g_pieces.clear();
  Msg_SetHandler(record);
  Msg_PrintFileW(MSG_WOUT, "T:\\latin.txt");
  Msg_SetHandler(Msg_Default);
  ASSERT_EQ(g_pieces.size(), 1u);
  // A byte that does not decode becomes the character with the same number, so the text keeps its
  // length of three.
  EXPECT_EQ(g_pieces[0].wide, L"a\u00ffb");
}
