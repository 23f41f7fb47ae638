/*
 * Checks that quoting an argument and splitting a command line are inverse to each other, and pins
 * the splitting rules case by case. Norvale_QuoteArg builds the lines, which are then split either
 * in this process by Norvale_cmd_to_Argv or by a real child that prints its arguments.
 * Norvale_cmd_to_Argv works in the caller's arrays, with argc holding the number of slots on entry
 * and the number of words on return. The nrv_SplitCommandLine forms instead hand back a vector of
 * their own and put the running program's path in front.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "norvale/src/norvale.h"
#include "tests/support/sandbox.h"
#include "win32/w32_drive.h"

namespace fs = std::filesystem;

namespace {

// Splits with Norvale_cmd_to_Argv into ample room.
std::vector<std::string> split(const std::string& line) {
  // A line of n characters has at most about n/2 words, so n + 3 slots also hold the program name
  // and the ending null. An empty line still needs two of them.
  std::vector<char*> argv(line.size() + 3);
  std::vector<char> buf(line.size() * 4 + 16);
  int argc = (int)argv.size();
  // This must be EXPECT, because the ASSERT macros return without a value and cannot be used in a
  // function that returns one.
  EXPECT_EQ(Norvale_cmd_to_Argv(line.c_str(), &argc, argv.data(), buf.data(), (int)buf.size()), 1)
      << line;
  std::vector<std::string> out;
  for (int i = 0; i < argc; i++) out.push_back(argv[i]);
  EXPECT_EQ(argv[argc], nullptr);
  return out;
}

// Shared by the in-process and the child round trips. A string added here is covered by both, and
// the expected argc follows from the array's size.
const char* const kAwkward[] = {
    "", " ", "plain", "a b", "\ta\t", "a\"b", "\"", "\"\"", "\\", "\\\\", "a\\", "a\\\\",
    "C:\\Program Files\\", "C:\\Program Files\\x", "a\\\"b", "\\\"", "\\\\\"", "x\"\"y",
    "trailing ", "  multiple   blanks  ", "\"quoted all\"", "new\nline", "*?<>|&;$`(){}",
    "%PATH% $HOME", "'single'", "é ü", "\\\\server\\share\\", "-o=\"v w\"",
};

}  // namespace

TEST(NrvQuote, ExamplesOfTheLayer) {
  EXPECT_STREQ(Norvale_QuoteArg("a \"b\" c"), "\"a \\\"b\\\" c\"");
  // The blank forces outer quotes, so the final backslash is doubled; a single one would escape
  // the closing quote.
  EXPECT_STREQ(Norvale_QuoteArg("C:\\Program Files\\"), "\"C:\\Program Files\\\\\"");
  EXPECT_STREQ(Norvale_QuoteArg("C:\\dir\\file"), "C:\\dir\\file");  // nothing to quote
  // Without the quotes an empty argument would vanish from the line.
  EXPECT_STREQ(Norvale_QuoteArg(""), "\"\"");
  EXPECT_STREQ(Norvale_QuoteArg("a\"b"), "\"a\\\"b\"");
  // The input is a, backslash, quote, b. The backslash is doubled and the quote gets one of its
  // own, which makes three in a row.
  EXPECT_STREQ(Norvale_QuoteArg("a\\\"b"), "\"a\\\\\\\"b\"");
  EXPECT_EQ(Norvale_QuoteArg(nullptr), nullptr);
}

TEST(NrvQuote, RoundTripOverAwkwardArguments) {
  std::string line = "prog";
  std::vector<std::string> expect = {"prog"};
  for (const char* a : kAwkward) {
    // Each argument is tried alone first, so a failure names the culprit. The joined line then
    // shows that none of them runs into its neighbours.
    EXPECT_EQ(split(std::string("prog ") + Norvale_QuoteArg(a)),
              (std::vector<std::string>{"prog", a}))
        << "[" << a << "]";
    line += ' ';
    line += Norvale_QuoteArg(a);
    expect.push_back(a);
  }
  EXPECT_EQ(split(line), expect);
}

class NrvQuoteChild : public Sandbox {};

TEST_F(NrvQuoteChild, RoundTripThroughARealChild) {
  // The link puts the test program under the sandbox home, where the path T:\home\bin can reach
  // it.
  fs::create_symlink(test_prog("prog_argv"), home_ + "/bin/prog_argv");
  std::string prog = "T:\\home\\bin\\prog_argv";
  std::string line = Norvale_QuoteArg(prog.c_str());
  std::string expect = "argc=" + std::to_string(1 + std::size(kAwkward)) + "\nargv[0]=<" + prog + ">\n";
  int i = 1;
  for (const char* a : kAwkward) {
    line += ' ';
    line += Norvale_QuoteArg(a);
    expect += "argv[" + std::to_string(i++) + "]=<" + a + ">\n";
  }
  char* out = norvale_Process_Output(line.c_str(), nullptr, nullptr, 0, 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out), expect);

  // The vector form quotes the same way.
  std::vector<const char*> argv = {"ignored"};
  for (const char* a : kAwkward) argv.push_back(a);
  argv.push_back(nullptr);
  // The expected text is unchanged, so the child must see the program path as argv[0] and not the
  // vector's first entry.
  out = norvale_Process_Output(prog.c_str(), argv.data(), nullptr, 0, 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out), expect);
}

// The first word follows simpler rules than the rest. An empty line still gives one empty word,
// and a closing quote does not end a word, so "a b"c is one argument.
TEST(NrvSplit, WindowsRules) {
  struct {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"p", {"p"}},
      {"", {""}},
      {"\"C:\\Program Files\\p.exe\" a", {"C:\\Program Files\\p.exe", "a"}},
      {"\"C:\\dir\\\" a", {"C:\\dir\\", "a"}},  // the program name has no escapes
      {"p  a\t\tb  ", {"p", "a", "b"}},
      {"p a\\\\\\\\\"b c\"", {"p", "a\\\\b c"}},   // 4 backslashes, quote: 2 and toggle
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},          // 3 backslashes, quote: 1 and a quote
      {"p a\\\\b", {"p", "a\\\\b"}},              // not before a quote: literal
      {"p \"a\"\"b\"", {"p", "a\"b"}},            // doubled quote inside quotes
      {"p \"a b\"c d", {"p", "a bc", "d"}},
      {"p \"unclosed arg", {"p", "unclosed arg"}},
      {"p \"\" \"\"", {"p", "", ""}},
  };
  for (auto& c : cases) EXPECT_EQ(split(c.line), c.words) << c.line;
}

TEST(NrvSplit, RefusesTooLittleRoom) {
  const char* line = "prog one two";  // 3 words, 10 characters
  char* argv[8];
  char buf[64];
  int argc = 4;  // three words and the ending null
  // The need is 10 characters plus 4 for each of 3 words, 22 in all: 23 bytes are enough, while 21
  // below are not, though the split words would fit.
  EXPECT_EQ(Norvale_cmd_to_Argv(line, &argc, argv, buf, 23), 1);
  EXPECT_EQ(argc, 3);
  argc = 3;
  EXPECT_EQ(Norvale_cmd_to_Argv(line, &argc, argv, buf, sizeof buf), 0);  // no slot for null
  argc = 8;
  EXPECT_EQ(Norvale_cmd_to_Argv(line, &argc, argv, buf, 12), 0);  // below the line + 1
  EXPECT_EQ(Norvale_cmd_to_Argv(line, &argc, argv, buf, 21), 0);  // chars + 4 per word
}

TEST(NrvSplitDeath, AssertsItsArguments) {
  char* argv[4];
  char buf[16];
  int argc = 4;
  // The pattern is searched for in the dying child's error output, so these texts depend on the
  // parameter names in the asserted expressions.
  EXPECT_DEATH(Norvale_cmd_to_Argv(nullptr, &argc, argv, buf, 16), "lpszCmdLine");
  EXPECT_DEATH(Norvale_cmd_to_Argv("a", nullptr, argv, buf, 16), "arg_Argc");
  EXPECT_DEATH(Norvale_cmd_to_Argv("a", &argc, nullptr, buf, 16), "arg_Argv");
  EXPECT_DEATH(Norvale_cmd_to_Argv("a", &argc, argv, buf, 0), "bufsize > 0");
}

TEST(NrvSplit, SelfPutsTheProgramFirst) {
  char* argv[8];
  char buf[8192];
  int argc = 8;
  ASSERT_EQ(nrv_cmd_to_Argv_self("x \"y z\"", &argc, argv, buf, sizeof buf), 1);
  ASSERT_EQ(argc, 3);
  std::string self;
  // The kernel's link gives a host path, which has to be turned into the Windows form before it
  // can equal argv[0].
  ASSERT_EQ(w32_win_path(fs::read_symlink("/proc/self/exe").c_str(), self), 1);
  EXPECT_EQ(std::string(argv[0]), self);
  EXPECT_EQ(std::string(argv[1]), "x");
  EXPECT_EQ(std::string(argv[2]), "y z");

  int n = 0;
  char** words = nullptr;
  nrv_SplitCommandLine("", &n, &words);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(std::string(words[0]), self);
}

TEST(NrvSplitCommandLine, WholeLineOfAnyLength) {
  std::string line;
  // Separators alternate between two blanks and a tab, and one also ends the line. None may
  // produce an empty word, so the 500 words plus the program give 501. The line comes to 4140
  // characters, well past the size asserted next.
  for (int i = 0; i < 500; i++) line += "word" + std::to_string(i) + (i % 2 ? "\t" : "  ");
  ASSERT_GT(line.size(), 1025u);
  int argc = 0;
  char** argv = nullptr;
  nrv_SplitCommandLine(line.c_str(), &argc, &argv);
  ASSERT_EQ(argc, 501);
  EXPECT_EQ(std::string(argv[1]), "word0");
  EXPECT_EQ(std::string(argv[500]), "word499");
  EXPECT_EQ(argv[501], nullptr);

  nrv_SplitCommandLine("a \"b c\"", &argc, &argv);  // quotes group nothing here
  ASSERT_EQ(argc, 4);
  EXPECT_EQ(std::string(argv[2]), "\"b");
  EXPECT_EQ(std::string(argv[3]), "c\"");
}

TEST(NrvSplitCommandLine, QuotedFormGroupsAndStopsAtNewline) {
  int argc = 0;
  char** argv = nullptr;
  // Three words and the program make 4. The newline ends the line, so "ignored" is dropped, and
  // quotes inside a word join its parts: x"y z"w becomes xy zw.
  nrv_SplitCommandLineQuoted("-f \"my file\" x\"y z\"w\nignored", &argc, &argv);
  ASSERT_EQ(argc, 4);
  EXPECT_EQ(std::string(argv[1]), "-f");
  EXPECT_EQ(std::string(argv[2]), "my file");
  EXPECT_EQ(std::string(argv[3]), "xy zw");
  // A null line counts as an empty one and leaves just the program.
  nrv_SplitCommandLineQuoted(nullptr, &argc, &argv);
  EXPECT_EQ(argc, 1);
}
