/*
 * Tests a scanner driven by lists of pattern and action pairs: aclex_new compiles a list,
 * aclex_start opens a scan over a text, and aclex_next returns one action after another until
 * nullptr. The fixture installs record as message handler, so that a test can check the messages
 * in printed as well as the results. scan_all drives a whole scan and gathers its tokens for
 * comparison.
 */
#include "util/aclex.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "emi/emi.h"

namespace {

using Tokens = std::vector<std::pair<std::string, std::string>>;  // (action, text)

// Global because the handler is a plain function without a context; SetUp empties it before each
// test.
std::vector<std::string> printed;

int record(int, int, const char* text) {
  printed.push_back(text);
  return 0;
}

// Copies each token's text into a string at once, so the result outlives the scan that aclex_end
// closes.
Tokens scan_all(aclex_rules* rules, const char* text) {
  Tokens out;
  lscan* scan = aclex_start(rules, text);
  EXPECT_NE(scan, nullptr);
  if (!scan) return out;
  while (const char* action = aclex_next(scan)) out.emplace_back(action, aclex_token_text(scan));
  EXPECT_EQ(aclex_next(scan), nullptr);  // stays at the end
  aclex_end(scan);
  return out;
}

class AclexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    printed.clear();
    ASSERT_EQ(emi_hndl_push(4, __FILE__, __LINE__, record, nullptr, nullptr), 1);
  }
};

}  // namespace

TEST_F(AclexTest, RulesProduceTokens) {
  // The longest match wins and a tie goes to the earlier rule. On "ab1" WORD matches two
  // characters and ID three, so ID is returned.
  const char* c_like[] = {
      "[a-z]+",      "WORD",       //
      "[a-z]+[0-9]", "ID",         // longer than WORD on ab1
      "[0-9]+",      "NUM",        //
      "[0-9]+",      "NUM2",       // never wins: same length, later rule
      "[ \t\n]+",    "ignore",     //
      "/\\*",        "skipto:*/",  // comments
      "\\*/",        "ignore",     //
      "x$",          "LASTX",      // "$" is the end of the whole text
      nullptr,
  };
  aclex_rules* rules = aclex_new(c_like);
  ASSERT_NE(rules, nullptr);
  // The array has 17 entries: eight pairs and the closing nullptr, which is not a rule.
  EXPECT_EQ(rules->nrules, 8);
  struct {
    const char* text;
    Tokens want;
  } cases[] = {
      {"ab1", {{"ID", "ab1"}}},
      {"ab", {{"WORD", "ab"}}},
      {"ab1 cd 42", {{"ID", "ab1"}, {"WORD", "cd"}, {"NUM", "42"}}},
      {"", {}},
      {"   ", {}},
      {"a#b", {{"WORD", "a"}, {"WORD", "b"}}},  // unmatched characters are skipped
      {"#!?", {}},
      {"12ab", {{"NUM", "12"}, {"WORD", "ab"}}},
      {"a /* b c */ d", {{"WORD", "a"}, {"WORD", "d"}}},
      {"a /* never closed", {{"WORD", "a"}}},
      {"a /* b */ c /* d */ e", {{"WORD", "a"}, {"WORD", "c"}, {"WORD", "e"}}},
      {"/**/x", {{"WORD", "x"}}},
      {"ax", {{"WORD", "ax"}}},
      {"x x", {{"WORD", "x"}, {"WORD", "x"}}},  // LASTX is length 1 like WORD: WORD first
  };
  for (auto& c : cases) EXPECT_EQ(scan_all(rules, c.text), c.want) << c.text;
  aclex_free(rules);
  // Unmatched characters such as "#" are passed over without a message.
  EXPECT_TRUE(printed.empty());
}

TEST_F(AclexTest, EarlierRuleWinsATie) {
  const char* first_kw[] = {"if|then", "KW", "[a-z]+", "WORD", nullptr};
  aclex_rules* rules = aclex_new(first_kw);
  ASSERT_NE(rules, nullptr);
  // Every branch of a rule with a top-level "|" matches at the position only.
  Tokens want = {{"KW", "if"}, {"WORD", "iffy"}, {"KW", "then"}};
  // On "if" both rules match two characters and KW comes first; on "iffy" KW matches two and WORD
  // four, so length decides before order.
  EXPECT_EQ(scan_all(rules, "if iffy then"), want);
  want = {{"KW", "then"}};
  // Were only the first branch tied to the position, "then" could be found while the scan still
  // stood on the first "%".
  EXPECT_EQ(scan_all(rules, "%%then"), want);
  aclex_free(rules);

  const char* end_rule[] = {"[a-z]$", "LAST", "[a-z]", "LETTER", nullptr};
  rules = aclex_new(end_rule);
  ASSERT_NE(rules, nullptr);
  // LAST cannot match "a" or "b", as more text follows. On "c" both rules match one character and
  // LAST is the earlier.
  want = {{"LETTER", "a"}, {"LETTER", "b"}, {"LAST", "c"}};
  EXPECT_EQ(scan_all(rules, "abc"), want);
  aclex_free(rules);
}

TEST_F(AclexTest, TokenTextGrowsWithTheToken) {
  const char* rules_list[] = {"a+", "AS", nullptr};
  aclex_rules* rules = aclex_new(rules_list);
  ASSERT_NE(rules, nullptr);
  // The short "aa" after 5000 characters shows that nothing of the longer token is left in its
  // text.
  std::string text = "b" + std::string(5000, 'a') + "b" + "aa";
  Tokens want = {{"AS", std::string(5000, 'a')}, {"AS", "aa"}};
  EXPECT_EQ(scan_all(rules, text.c_str()), want);
  aclex_free(rules);
}

TEST_F(AclexTest, TheScanWorksOnACopy) {
  const char* rules_list[] = {"[a-z]+", "WORD", nullptr};
  aclex_rules* rules = aclex_new(rules_list);
  ASSERT_NE(rules, nullptr);
  std::string text = "abc def";
  lscan* scan = aclex_start(rules, text.c_str());
  ASSERT_NE(scan, nullptr);
  // The new text is as long as the old and overwrites the same bytes; a scan reading the caller's
  // buffer would now return "zzzzzzz".
  text = "zzzzzzz";
  EXPECT_STREQ(aclex_next(scan), "WORD");
  EXPECT_STREQ(aclex_token_text(scan), "abc");
  EXPECT_STREQ(aclex_next(scan), "WORD");
  EXPECT_STREQ(aclex_token_text(scan), "def");
  EXPECT_EQ(aclex_next(scan), nullptr);
  aclex_end(scan);
  aclex_free(rules);
}

TEST_F(AclexTest, BadRuleLists) {
  // Pattern "b" has no action. An incomplete pair is refused without a message, unlike a pattern
  // that does not compile.
  const char* odd[] = {"a", "A", "b", nullptr};
  EXPECT_EQ(aclex_new(odd), nullptr);
  EXPECT_TRUE(printed.empty());

  const char* bad[] = {"a", "A", "(b", "B", nullptr};
  EXPECT_EQ(aclex_new(bad), nullptr);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], "regular expression compilation error: ^(b: unmatched ()");

  // Patterns up to ACLEX_MAX_PATTERN characters; a longer one is refused.
  printed.clear();
  std::string longest(ACLEX_MAX_PATTERN, 'a');
  const char* ok[] = {longest.c_str(), "LONG", nullptr};
  aclex_rules* rules = aclex_new(ok);
  ASSERT_NE(rules, nullptr);
  EXPECT_EQ(scan_all(rules, longest.c_str()), (Tokens{{"LONG", longest}}));
  aclex_free(rules);
  std::string too_long = longest + "a";
  const char* refused[] = {too_long.c_str(), "LONG", nullptr};
  EXPECT_EQ(aclex_new(refused), nullptr);
  ASSERT_EQ(printed.size(), 1u);
  // The message quotes just the first 100 characters of an overlong pattern.
  EXPECT_EQ(printed[0], "regular expression compilation error: " + longest.substr(0, 100) +
                            ": pattern too long");

  const char* none[] = {nullptr};
  rules = aclex_new(none);
  ASSERT_NE(rules, nullptr);
  EXPECT_EQ(scan_all(rules, "anything"), Tokens{});
  aclex_free(rules);
}

TEST_F(AclexTest, RulesLiveInTheirOwnPool) {
  const char* rules_list[] = {"a", "A", nullptr};
  aclex_rules* rules = aclex_new(rules_list);
  ASSERT_NE(rules, nullptr);
  // Saved now, because rules may no longer be read after aclex_free, while the last check still
  // needs the pool.
  mtxid pool = rules->pool;
  EXPECT_EQ(mtx_parent(pool), MTXID_BAD);
  int32_t blocks = mtx_block_count(pool);
  lscan* scan = aclex_start(rules, "aaa");
  // An open scan holds two blocks of the rules' pool, and aclex_end must give back both.
  EXPECT_EQ(mtx_block_count(pool), blocks + 2);
  aclex_end(scan);
  EXPECT_EQ(mtx_block_count(pool), blocks);
  aclex_free(rules);
  EXPECT_FALSE(mtx_is_open(pool));
}
