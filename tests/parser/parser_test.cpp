/*
 * Feeds word lists to the command-line parser and checks the status, the options and arguments it
 * collects, and the exact text it prints on standard error. Most tests go through parse(), which
 * routes messages to the default handler, captures the error output and returns both with the
 * result object. That object belongs to the test, which releases it with Parser_free, also after a
 * failed parse. The last test also drives Parser_get_option directly on a state built by hand.
 */
#include "parser/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/message.h"
#include "tests/support/capture.h"

namespace {

// An entry lists the spellings of one option, and results and messages use the first of them. The
// number is 1 when the next word is taken as the option's value. A null name ends the table.
const Parser_option kOptions[] = {
    {"to t", 1}, {"outfile out o", 1}, {"z", 1}, {"y", 0}, {"lock l", 0}, {nullptr, 0}};
// Abbreviations are spelled out one by one, since the look-up does not accept arbitrary prefixes.
const Parser_keyword kCommands[] = {
    {3, "backup backu back bac ba b"}, {7, "dump du"}, {9, "Pack"}, {0, nullptr}};

// Whoever receives this has to pass r to Parser_free; there is no destructor to do it.
struct Parsed {
  int status;
  std::string err;
  Parser_result* r = nullptr;
};

Parsed parse(std::vector<const char*> words, const Parser_option* table = kOptions,
             const char* delims = "-/") {
  Parsed p;
  Msg_SetHandler(Msg_Default);
  // Capturing has to start before the parse and end before the comparison, or messages would reach
  // the real standard error.
  Capture e(2);
  p.status = Parser_parse(table, delims, static_cast<int>(words.size()), words.data(), &p.r);
  p.err = e.take();
  return p;
}

TEST(ParserTest, KeywordsMatchOnlyListedWordsIgnoringCase) {
  // "backu" is listed and gives 3, while "dum" gives -1 although it lies between the listed "du"
  // and "dump".
  struct { const char* word; int id; } cases[] = {
      {"backup", 3}, {"BACK", 3}, {"b", 3}, {"backu", 3}, {"backupx", -1}, {"backs", -1},
      {"Du", 7}, {"dum", -1}, {"pack", 9}, {"PACK", 9}, {"", -1}, {"e", -1}};
  for (auto& c : cases) EXPECT_EQ(Parser_find_keyword(c.word, kCommands), c.id) << c.word;
  EXPECT_EQ(Parser_find_keyword(nullptr, kCommands), -1);
  EXPECT_EQ(Parser_find_keyword("b", nullptr), -1);
  EXPECT_EQ(Parser_find_option("OUT", kOptions), 1);
  EXPECT_EQ(Parser_find_option("ou", kOptions), -1);
  EXPECT_EQ(Parser_find_option("t", nullptr), -1);
}

TEST(ParserTest, OptionsValuesAndArguments) {
  for (const char* form : {"/TO", "-to", "/t", "-T"}) {
    // Five words make two options and two arguments: C:\out is used up as the value of "to", and
    // /y takes no value.
    Parsed p = parse({"C:\\db\\x", form, "C:\\out", "/y", "rest"});
    ASSERT_EQ(p.status, PARSER_OK) << form << p.err;
    EXPECT_STREQ(Parser_get_option_value("to", p.r), "C:\\out");
    // An option without a value reads as "TRUE" when present and, like any absent option, as null
    // when not.
    EXPECT_STREQ(Parser_get_option_value("y", p.r), "TRUE");
    EXPECT_EQ(Parser_get_option_value("z", p.r), nullptr);
    EXPECT_EQ(Parser_get_option_value("nosuch", p.r), nullptr);
    EXPECT_EQ(Parser_get_option_count(p.r), 2);
    ASSERT_EQ(Parser_get_arg_count(p.r), 2);
    // Arguments are numbered from 1 and keep their order, whatever options stand between them.
    EXPECT_STREQ(Parser_get_argument(1, p.r), "C:\\db\\x");
    EXPECT_STREQ(Parser_get_argument(2, p.r), "rest");
    Parser_free(p.r);
  }
  // A value is taken verbatim even when it begins with a delimiter.
  Parsed p = parse({"/to", "-"});
  ASSERT_EQ(p.status, PARSER_OK);
  EXPECT_STREQ(Parser_get_option_value("to", p.r), "-");
  Parser_free(p.r);
}

TEST(ParserTest, UsageErrors) {
  // Unknown options and surplus delimiters are reported as typed. A missing value or a repeated
  // option is reported under the first spelling: "/t" without a value complains about "to".
  // Repeats are found across spellings, so "/o" and "/outfile" collide.
  struct { std::vector<const char*> words; int status; const char* err; } cases[] = {
      {{"/tox"}, PARSER_BAD_OPTION, "ERROR:  Unknown option parsed:  /tox\n"},
      {{"/too"}, PARSER_BAD_OPTION, "ERROR:  Unknown option parsed:  /too\n"},
      {{"-"}, PARSER_BAD_OPTION, "ERROR:  Unknown option parsed:  -\n"},
      {{"/"}, PARSER_BAD_OPTION, "ERROR:  Unknown option parsed:  /\n"},
      {{"--to", "x"}, PARSER_TOO_MANY_DELIMITERS, "ERROR:  Too many delimiters parsed:  --to\n"},
      {{"//to"}, PARSER_TOO_MANY_DELIMITERS, "ERROR:  Too many delimiters parsed:  //to\n"},
      {{"-/to"}, PARSER_TOO_MANY_DELIMITERS, "ERROR:  Too many delimiters parsed:  -/to\n"},
      {{"a", "/t"}, PARSER_BAD_ARGUMENT, "ERROR:  Bad argument parsed:  to\n"},
      {{"/y", "/Y"}, PARSER_BAD_OPTION, "ERROR:  Error:  y option is already defined\n"},
      {{"/to", "a", "/t", "b"}, PARSER_BAD_OPTION, "ERROR:  Error:  to option is already defined\n"},
      {{"/o", "a", "/outfile", "b"}, PARSER_BAD_OPTION,
       "ERROR:  Error:  outfile option is already defined\n"},
  };
  for (auto& c : cases) {
    Parsed p = parse(c.words);
    EXPECT_EQ(p.status, c.status) << c.words[0];
    EXPECT_EQ(p.err, c.err);
    // A failed parse may still have left a result, so it is released on this path too.
    Parser_free(p.r);
  }
}

TEST(ParserTest, NoTableNoDelimitersMakesEveryWordAnArgument) {
  // Without delimiters nothing can be told apart as an option, so "/x" and "-y" stay whole words.
  Parsed p = parse({"/x", "-y", "z"}, nullptr, nullptr);
  ASSERT_EQ(p.status, PARSER_OK);
  EXPECT_EQ(Parser_get_arg_count(p.r), 3);
  EXPECT_STREQ(Parser_get_argument(1, p.r), "/x");
  EXPECT_EQ(Parser_get_option_value("to", p.r), nullptr);
  Parser_free(p.r);
  // A table without delimiters still reads options as arguments.
  p = parse({"/to", "x"}, kOptions, nullptr);
  EXPECT_EQ(Parser_get_arg_count(p.r), 2);
  Parser_free(p.r);
}

TEST(ParserTest, ArgumentNumbersOutOfRange) {
  Parsed p = parse({"one"});
  // Only number 1 exists here, so these are the values just below and above it and a negative one.
  for (int n : {0, 2, -1}) {
    Capture e(2);
    EXPECT_EQ(Parser_get_argument(n, p.r), nullptr);
    EXPECT_EQ(e.take(), "ERROR:  Argument number " + std::to_string(n) + " does not exist\n");
  }
  Parser_free(p.r);
  EXPECT_EQ(Parser_get_arg_count(nullptr), 0);
  EXPECT_EQ(Parser_get_option_count(nullptr), 0);
  Parser_free(nullptr);
}

TEST(ParserTest, ValuesOutliveTheCallersWords) {
  std::string value = "C:\\target";
  std::vector<const char*> words = {"/to", value.c_str()};
  Parsed p = parse(words);
  // The words point into this string, so overwriting it would show in the result if the parser
  // kept the caller's pointers.
  value.assign("overwritten");
  EXPECT_STREQ(Parser_get_option_value("to", p.r), "C:\\target");
  Parser_free(p.r);
}

TEST(ParserTest, GetOptionItemCodes) {
  // A missing state is reported before the null buffers come into play.
  EXPECT_EQ(Parser_get_option(nullptr, nullptr, 0, nullptr, nullptr), PARSER_ITEM_NO_STATE);
  Parsed p = parse({});
  char name[PARSER_NAME_SIZE];
  const char* v;
  int i;
  EXPECT_EQ(Parser_get_option(p.r->state, name, sizeof name, &v, &i), PARSER_ITEM_END);
  Parser_free(p.r);
  // A name that does not fit the buffer is not an option.
  const Parser_option longname[] = {{"abcdefgh a", 0}, {nullptr, 0}};
  p = parse({"/a"}, longname);
  EXPECT_EQ(p.status, PARSER_OK);
  Parser_free(p.r);
  const char* words[] = {"/a"};
  // Built by hand to choose the buffer size: the table, the delimiters, one word, a position of 0
  // and the words themselves.
  Parser_state s{longname, "-/", 1, 0, const_cast<char**>(words)};
  EXPECT_EQ(Parser_get_option(&s, name, 4, &v, &i), PARSER_ITEM_UNKNOWN);
}

}  // namespace
