// The security-text scanner: token kinds and texts, the line-start state,
// the ends of a scan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acs/acs_scan.h"

namespace {

// Kinds as the cases show them: 0 end, 1 word, 2 quoted text, 3 "=", 5 ":", 6 ";" and 7 ",". Only
// words and quoted texts carry text.
struct Tok {
  int kind;
  std::string text;
  bool operator==(const Tok&) const = default;
};

// GoogleTest finds this function through the namespace of Tok, and a failed comparison then prints
// readable tokens.
void PrintTo(const Tok& t, std::ostream* os) { *os << "{" << t.kind << ",\"" << t.text << "\"}"; }

// Every token up to and including the first end.
std::vector<Tok> scan(const std::string& text, bool fresh_line = true) {
  std::vector<Tok> out;
  EXPECT_EQ(acs_token_open(text.data(), text.size(), fresh_line), 1);
  // The bound keeps a scanner that never reports an end from hanging the test; the list then lacks
  // its end token and the comparison fails.
  for (int i = 0; i < 1000; ++i) {
    int kind = acs_token_get();
    out.push_back({kind, acs_token_text()});
    if (kind == ACS_TOK_END) break;
  }
  return out;
}

// Quoted tokens keep their quotes and backslashes. A "#" opens a comment only as the very first
// character of a line, so "  #w" is a word. Quote, backslash, quote and one more character form
// the end marker, four characters long. A quoted text of the same length loses to it, so '\'' ends
// the scan, while the five characters of '\'x' make a quoted token.
TEST(AcsScan, TokensByLongestMatch) {
  const std::string long_word(300, 'w');
  struct Case {
    std::string text;
    std::vector<Tok> tokens;
  } cases[] = {
      {"a='b c'", {{1, "a"}, {3, ""}, {2, "'b c'"}, {0, ""}}},
      {"10:*/*:*::no;", {{1, "10"}, {5, ""}, {1, "*/*"}, {5, ""}, {1, "*"}, {5, ""}, {5, ""},
                         {1, "no"}, {6, ""}, {0, ""}}},
      {"a,b", {{1, "a"}, {7, ""}, {1, "b"}, {0, ""}}},
      {"# note; not read\nw", {{1, "w"}, {0, ""}}},
      {"#only", {{0, ""}}},
      {"x # y#z\n#c\n", {{1, "x"}, {1, "#"}, {1, "y#z"}, {0, ""}}},
      {"  #w", {{1, "#w"}, {0, ""}}},
      {" \t\f\n a", {{1, "a"}, {0, ""}}},
      {"\"q\\\"r\" s", {{2, "\"q\\\"r\""}, {1, "s"}, {0, ""}}},
      {"'a\"b' \"c'd\"", {{2, "'a\"b'"}, {2, "\"c'd\""}, {0, ""}}},
      {"'cut off", {{2, "'cut off"}, {0, ""}}},
      {"'\n'", {{2, "'\n'"}, {0, ""}}},
      // The end marker wins only where the quoted text is no longer.
      {"a '\\'x b", {{1, "a"}, {2, "'\\'x b"}, {0, ""}}},
      {"a '\\'' b", {{1, "a"}, {0, ""}}},
      {"'\\'x", {{0, ""}}},
      {"'\\''", {{0, ""}}},
      {"'\\'x'", {{2, "'\\'x'"}, {0, ""}}},
      {"'\\'\n'", {{2, "'\\'\n'"}, {0, ""}}},
      // Characters that end a text.
      {"a\r\nb", {{1, "a"}, {0, ""}}},
      {"a[b]", {{1, "a"}, {0, ""}}},
      {"a]", {{1, "a"}, {0, ""}}},
      {"a\\b", {{1, "a"}, {0, ""}}},
      {"a\x01 b", {{1, "a"}, {0, ""}}},
      {"a\x7f", {{1, "a"}, {0, ""}}},
      {"a\vb", {{1, "a"}, {0, ""}}},
      {std::string("a\0b", 3), {{1, "a"}, {0, ""}}},
      // Bytes from 0x80 up are word characters; words have no length limit.
      {"caf\xc3\xa9=\xff", {{1, "caf\xc3\xa9"}, {3, ""}, {1, "\xff"}, {0, ""}}},
      {long_word + ";", {{1, long_word}, {6, ""}, {0, ""}}},
      {"", {{0, ""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(scan(c.text), c.tokens) << c.text;
}

// The word after the long token shows that the scanner keeps its place in the text while the
// buffer grows.
TEST(AcsScan, TokenBufferGrowsPastItsFirstSize) {
  std::string big = "'" + std::string(5 * ACS_TOKEN_BUF, 'q') + "'";
  EXPECT_EQ(scan(big + " w"), (std::vector<Tok>{{2, big}, {1, "w"}, {0, ""}}));
}

// The "[" ends the scan, and the b behind it is never returned, however often a token is asked
// for. After the cleanup, asking still gives an end, and a null text is refused.
TEST(AcsScan, EndedScanStaysEnded) {
  ASSERT_EQ(acs_token_init("a [ b"), 1);
  EXPECT_EQ(acs_token_get(), ACS_TOK_WORD);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(acs_token_get(), ACS_TOK_END);
    EXPECT_STREQ(acs_token_text(), "");
  }
  acs_token_cleanup();
  EXPECT_EQ(acs_token_get(), ACS_TOK_END);
  EXPECT_EQ(acs_token_init(nullptr), 0);
}

// No cleanup comes between the two openings, and the word "second" must not turn up in the new
// scan.
TEST(AcsScan, OpeningAScanClosesTheOpenOne) {
  ASSERT_EQ(acs_token_init("first second"), 1);
  EXPECT_EQ(acs_token_get(), ACS_TOK_WORD);
  ASSERT_EQ(acs_token_init("other"), 1);
  EXPECT_EQ(acs_token_get(), ACS_TOK_WORD);
  EXPECT_STREQ(acs_token_text(), "other");
  EXPECT_EQ(acs_token_get(), ACS_TOK_END);
  acs_token_cleanup();
}

TEST(AcsScan, LineStartCarriesOverUnlessAFreshLineIsAsked) {
  struct Case {
    std::string before;
    bool fresh;
    std::vector<Tok> tokens;  // of "#c d"
  } cases[] = {
      {"x", false, {{1, "#c"}, {1, "d"}, {0, ""}}},
      {"x\n", false, {{0, ""}}},
      {"x", true, {{0, ""}}},
  };
  for (const Case& c : cases) {
    // Run for the state it leaves: "x" stops in mid-line, so a following "#c" is a word, while
    // "x\n" stops at a line start, so "#c d" is a comment.
    scan(c.before);
    EXPECT_EQ(scan("#c d", c.fresh), c.tokens) << c.before << c.fresh;
  }
  // The first text a process scans starts on a fresh line.
}

TEST(AcsScan, FirstTextStartsAtALineStart) {
  ASSERT_EQ(acs_token_init("#c\nw"), 1);
  EXPECT_EQ(acs_token_get(), ACS_TOK_WORD);
  EXPECT_STREQ(acs_token_text(), "w");
  acs_token_cleanup();
}

// Early means that text was left unread. A marker as the last thing in the text leaves nothing, so
// it counts as a normal end, but with " b" behind it the result is 1. Characters that end a text
// give 1 even in last place, as in "a[".
TEST(AcsScan, StoppedEarlyTellsACutTextFromItsEnd) {
  struct Case {
    std::string text;
    int early;
  } cases[] = {
      {"a b;", 0},        {"a # b", 0},     {"a '\\'x", 0},   {"a '\\'x \n\t", 0},
      {"a '\\'' b", 1},   {"a\r\n", 1},     {"a[", 1},        {std::string("a\0", 2), 1},
  };
  for (const Case& c : cases) {
    scan(c.text);
    EXPECT_EQ(acs_token_stopped_early(), c.early) << c.text;
  }
}

}  // namespace
