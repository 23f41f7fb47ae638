/*
 * Checks the text format of the dump and load primitives against literal strings, in memory and
 * without a database. written() captures what a piece of dump code writes, and Input feeds a
 * string to the readers. Both set the library's current stream and message handler, which the
 * whole process shares, so a capture has to be over before its text is read back. Malformed input
 * ends the process, so those cases run as death tests.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "platform/message.h"
#include "zepdb/dbu_dump.h"

namespace {

void quiet(const void*, int) {}

// Runs the writing primitives in f and returns what they wrote.
template <class F>
std::string written(F&& f) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  dbu_dump_set_output(out);
  Msg_SetHandler(quiet);
  f();
  dbu_dump_finish();
  dbu_dump_set_output(nullptr);
  // Closing the stream brings buf and len up to date, so the string is built after it. Using len
  // instead of a terminator keeps zero bytes.
  fclose(out);
  std::string s(buf, len);
  free(buf);
  return s;
}

// Feeds text to the reading primitives for the life of the object.
struct Input {
  explicit Input(const std::string& text) : text_(text) {
    // The stream reads straight from text_, so the object keeps its own copy of the text for as
    // long as the stream is open.
    in_ = fmemopen(text_.data(), text_.size(), "r");
    dbu_load_set_input(in_);
    dbu_load_reset();
    Msg_SetHandler(quiet);
  }
  ~Input() {
    dbu_load_set_input(nullptr);
    fclose(in_);
  }
  std::string text_;
  FILE* in_;
};

// Builds the in-memory form of a binary value: a four-byte length, high byte first, then the
// bytes. A value of 300 bytes starts 00 00 01 2c.
std::string bin(const std::string& bytes) {
  std::string v(4, '\0');
  size_t n = bytes.size();
  v[0] = char(n >> 24), v[1] = char(n >> 16), v[2] = char(n >> 8), v[3] = char(n);
  return v + bytes;
}

// A null is the type letter followed by n. An empty text stays distinct from a null one (tx0, an
// empty line, te), while an empty binary value is written as bn, the same as null.
TEST(DumpFormatTest, FieldsAndTheirNullForms) {
  struct { const char* what; std::string out; } cases[] = {
      {"int", written([] { dbu_dump_int("42"); dbu_dump_int(nullptr); })},
      {"float", written([] { dbu_dump_float("1.5"); dbu_dump_float(nullptr); })},
      {"string", written([] { dbu_dump_string("a b"); dbu_dump_string(nullptr); })},
      {"text", written([] { dbu_dump_text("a\nb"); dbu_dump_text(nullptr); dbu_dump_text(""); })},
      {"escapes", written([] { dbu_dump_text("\\\t\r\x1f\xe9"); })},
      {"binary", written([] {
         // The explicit length is needed because the first byte is zero. Each byte becomes two
         // letters from A to P, high half first: 00 ff 10 gives AA PP BA.
         std::string v = bin(std::string("\x00\xff\x10", 3));
         dbu_dump_binary(reinterpret_cast<const unsigned char*>(v.data()));
         dbu_dump_binary(nullptr);
         std::string e = bin("");
         dbu_dump_binary(reinterpret_cast<const unsigned char*>(e.data()));
       })},
      {"framing", written([] {
         dbu_dump_table("release");
         dbu_dump_rs();
         dbu_dump_re();
         dbu_dump_tblend("release");
         dbu_dump_section_start(nullptr);
         dbu_dump_section_start("DEFAULT ACC_KEYS");
         dbu_dump_section_item("platform");
         dbu_dump_section_end();
       })},
  };
  // Entries pair up with cases by index, so both arrays must keep the same order and length. In a
  // text, a control character becomes a backslash and the character 0x20 higher: tab 0x09 gives )
  // and newline 0x0a gives *. The count after tx is taken before escaping.
  const char* expected[] = {
      "i:42\nin\n",
      "f:1.5\nfn\n",
      "s:a b\nsn\n",
      "tx3\na\\*b\nte\ntn\ntx0\n\nte\n",
      "tx5\n\\\\\\)\\-\\?\xe9\nte\n",
      "bi3\nAAPPBA\nbe\nbn\nbn\n",
      "table release\nrs\nre\ntblend release (1)\nSection START\nSection START DEFAULT ACC_KEYS\n"
      "s:platform\nSection END\n",
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].out, expected[i]) << cases[i].what;
}

TEST(DumpFormatTest, LineBreaksCountCharactersNotBytes) {
  // A text line holds 80 source characters. Exactly 80 need no extra break, and 80 escaped
  // newlines still share one line though they take 160 bytes.
  std::string t80(80, 'x'), t81 = std::string(80, '\n') + "y";
  EXPECT_EQ(written([&] { dbu_dump_text(t80.c_str()); }), "tx80\n" + t80 + "\nte\n");
  std::string esc;
  for (int i = 0; i < 80; ++i) esc += "\\*";
  EXPECT_EQ(written([&] { dbu_dump_text(t81.c_str()); }), "tx81\n" + esc + "\ny\nte\n");
  // Binary lines hold 40 bytes, or 80 letters, so the 41st byte starts a second line.
  std::string v = bin(std::string(41, '\x01'));
  std::string line;
  for (int i = 0; i < 40; ++i) line += "AB";
  EXPECT_EQ(written([&] { dbu_dump_binary(reinterpret_cast<const unsigned char*>(v.data())); }),
            "bi41\n" + line + "\nAB\nbe\n");
}

TEST(DumpFormatTest, StringLineEndsAreRemovedWithAWarning) {
  std::string warnings;
  static std::string* sink;
  sink = &warnings;
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  dbu_dump_set_output(out);
  Msg_SetHandler([](const void* t, int type) {
    if (type == MSG_WARNING) *sink += static_cast<const char*>(t);
  });
  dbu_dump_string("x\ny\r");
  dbu_dump_string("plain");
  dbu_dump_finish();
  fclose(out);
  EXPECT_EQ(std::string(buf, len), "s:xy\ns:plain\n");
  free(buf);
  EXPECT_EQ(warnings, "Newline encountered in string attribute, removing newline (new value xy).\n");
}

// Integers take leading zeros up to the field's 63 characters and the whole
// 32-bit range.
TEST(DumpFormatTest, IntegersTakeLeadingZerosAndTheWholeRange) {
  Input in("i:" + std::string(61, '0') + "42\ni:2147483647\ni:-0\n");
  struct { int value; } cases[] = {{42}, {INT32_MAX}, {0}};
  for (auto& c : cases) {
    int i = 7;
    EXPECT_EQ(dbu_load_int(&i), 1);
    EXPECT_EQ(i, c.value);
  }
}

TEST(DumpFormatTest, ReadsEveryFieldKindBack) {
  Input in("i:-2147483648\nin\nf:2.5\nfn\ns:abc\nsn\ntx3\na\\*b\nte\ntn\ntx0\n\nte\n"
           "bi3\nAAPPBA\nbe\nbn\n");
  int i = 7;
  EXPECT_EQ(dbu_load_int(&i), 1);
  EXPECT_EQ(i, INT32_MIN);
  EXPECT_EQ(dbu_load_int(&i), 0);
  EXPECT_EQ(i, INT32_MIN);
  float f = 0;
  EXPECT_EQ(dbu_load_float(&f), 1);
  EXPECT_EQ(f, 2.5f);
  EXPECT_EQ(dbu_load_float(&f), 0);
  char s[8] = "keep";
  EXPECT_EQ(dbu_load_string(s, sizeof s), 1);
  EXPECT_STREQ(s, "abc");
  EXPECT_EQ(dbu_load_string(s, sizeof s), 0);
  EXPECT_STREQ(s, "abc");
  std::string t;
  bool null = false;
  EXPECT_EQ(dbu_load_text(&t, 100, &null), 3);
  EXPECT_EQ(t, "a\nb");
  EXPECT_EQ(dbu_load_text(&t, 100, &null), 0);
  EXPECT_TRUE(null);
  // Null and empty text both return 0, so the null flag is what separates them.
  EXPECT_EQ(dbu_load_text(&t, 100, &null), 0);
  EXPECT_FALSE(null);
  std::string b;
  EXPECT_EQ(dbu_load_binary(&b, 100), 3);
  // The reader rebuilds the four-byte length in front of the bytes but returns the count without
  // it: 3 for a buffer of 7.
  EXPECT_EQ(b, bin(std::string("\x00\xff\x10", 3)));
  EXPECT_EQ(dbu_load_binary(&b, 100), 0);
  EXPECT_EQ(b, bin(""));
}

TEST(DumpFormatTest, HeaderLinesAndLongValues) {
  std::string longv(300, 'v');
  Input in("version " + longv + "\nschemaversion 0112\ntable x\n");
  const char* v = dbu_load_version();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v), longv.substr(0, DBU_HEADER_MAX));  // the rest of the line is dropped
  // The absent platform line is reported as null without using up the schemaversion line, which
  // the next call still has to find.
  EXPECT_EQ(dbu_load_platform(), nullptr);
  ASSERT_NE(dbu_load_schemaversion(), nullptr);
  EXPECT_EQ(dbu_schema_number("0112"), 112);
  EXPECT_EQ(dbu_schema_number("4.5"), -1);
  dbu_load_table("x");
}

TEST(DumpFormatTest, CutStringKeepsItsLimitAndTheNextFieldReads) {
  Input in("s:" + std::string(300, 'q') + "\ni:5\n");
  char s[256];
  // The limit includes the terminator, so 255 characters are kept and -1 reports the cut. The
  // other 45 are skipped up to the line end, or the integer after them would not read.
  EXPECT_EQ(dbu_load_string(s, 256), -1);
  EXPECT_EQ(std::string(s), std::string(255, 'q'));
  int i = 0;
  EXPECT_EQ(dbu_load_int(&i), 1);
  EXPECT_EQ(i, 5);
}

// Generated records written and read back, with bare and CRLF line ends.
TEST(DumpFormatTest, RoundTripsOfGeneratedRecords) {
  std::mt19937 rng(27);
  for (int round = 0; round < 40; ++round) {
    std::string text, bytes, str;
    int len = static_cast<int>(rng() % 300);
    // Texts are passed as C strings, so they avoid the zero byte; binary values may hold it. str
    // stays within 32 to 126 because string fields drop line ends.
    for (int k = 0; k < len; ++k) text += static_cast<char>(1 + rng() % 255);
    for (int k = 0; k < len; ++k) bytes += static_cast<char>(rng() % 256);
    for (int k = 0; k < len % 60; ++k) str += static_cast<char>(32 + rng() % 95);
    int iv = static_cast<int>(rng());
    std::string bv = bin(bytes);
    std::string out = written([&] {
      dbu_dump_table("attrib");
      dbu_dump_rs();
      dbu_dump_int(std::to_string(iv).c_str());
      dbu_dump_string(str.c_str());
      dbu_dump_text(text.c_str());
      dbu_dump_binary(reinterpret_cast<const unsigned char*>(bv.data()));
      dbu_dump_re();
      dbu_dump_tblend("attrib");
    });
    for (bool crlf : {false, true}) {
      std::string dump = out;
      // The insertion moves the newline to p + 1, so stepping by 2 goes past it instead of finding
      // it again.
      if (crlf)
        for (size_t p = 0; (p = dump.find('\n', p)) != std::string::npos; p += 2) dump.insert(p, "\r");
      Input in(dump);
      dbu_load_table("attrib");
      ASSERT_EQ(dbu_load_rs(), 1);
      int i;
      ASSERT_EQ(dbu_load_int(&i), 1);
      EXPECT_EQ(i, iv);
      char s[257];
      ASSERT_EQ(dbu_load_string(s, sizeof s), 1);
      EXPECT_EQ(s, str);
      std::string t, b;
      ASSERT_EQ(dbu_load_text(&t, 1000), len);
      // Carriage returns never survive a read, so the written form escapes them.
      EXPECT_EQ(t, text);
      dbu_load_binary(&b, 1000);
      EXPECT_EQ(b, len ? bv : bin(""));
      dbu_load_re();
      // At the end of the table dbu_load_rs returns 0 but leaves the tblend line for the next
      // call, and the counter stays at 1.
      EXPECT_EQ(dbu_load_rs(), 0);
      dbu_load_tblend("attrib");
      EXPECT_EQ(dbu_load_counter(), 1);
    }
  }
}

// Cut and corrupt input: each ends the process with status 1.
TEST(DumpFormatDeathTest, IllegalDataAborts) {
  // field picks the reader. Less obvious cases: i:1 has no line end, a backslash before a space is
  // no escape, Q lies outside A to P, and the broken tx2 and bi3 bodies split a line before it is
  // full. 2147483648 and -2147483649 are each one past the range.
  struct { const char* input; int field; } cases[] = {
      {"i:12x\n", 'i'},      {"i:\n", 'i'},          {"i:99999999999\n", 'i'}, {"i:1", 'i'},
      {"f:1.5.5e\n", 'f'},  {"s:abc", 's'},         {"q:1\n", 's'},           {"tx3\nab", 't'},
      {"tx2\n\\ a\nte\n", 't'}, {"tx2\nab\nto\n", 't'}, {"txA\n", 't'},        {"tx99999999999\n", 't'},
      {"tx2\na\nb\nte\n", 't'}, {"bi1\nAQ\nbe\n", 'b'}, {"bi2\nAAA", 'b'},       {"bi3\nAAAA\nAA\nbe\n", 'b'},
      {"", 'r'},             {"x\n", 'r'},           {"in", 'i'},
      {"i:-\n", 'i'},        {"i:+1\n", 'i'},         {"i:2147483648\n", 'i'}, {"i:-2147483649\n", 'i'},
      {"i:1-2\n", 'i'},      {"i:0000000000000000000000000000000000000000000000000000000000000001\n", 'i'},
  };
  for (auto& c : cases) {
    // Input installs the quiet handler, so the default one has to be set after it for the error
    // text to appear. A reader that accepts the input reaches exit(0), and that status fails the
    // case.
    EXPECT_EXIT(
        {
          Input in(c.input);
          Msg_SetHandler(Msg_Default);
          int i;
          float f;
          char s[8];
          std::string t;
          switch (c.field) {
            case 'i': dbu_load_int(&i); break;
            case 'f': dbu_load_float(&f); break;
            case 's': dbu_load_string(s, sizeof s); break;
            case 't': dbu_load_text(&t, 100); break;
            case 'b': dbu_load_binary(&t, 100); break;
            default: dbu_load_rs(); break;
          }
          exit(0);
        },
        ::testing::ExitedWithCode(1), "ERROR:  Illegal data in input stream, aborting\n")
        << c.input;
  }
}

TEST(DumpFormatDeathTest, AFullDeviceFailsTheWriter) {
  // Output this short can sit in the stream's buffer, so the write error may not show until
  // dbu_dump_finish.
  EXPECT_EXIT(
      {
        FILE* full = fopen("/dev/full", "w");
        if (!full) exit(0);
        Msg_SetHandler(Msg_Default);
        dbu_dump_set_output(full);
        dbu_dump_rs();
        dbu_dump_int("1");
        dbu_dump_finish();
        exit(0);
      },
      ::testing::ExitedWithCode(1), "ERROR:  Unable to write, aborting\n");
}

}  // namespace
