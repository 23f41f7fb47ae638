// libstdc++'s <regex>, the oracle of one test, trips a false maybe-uninitialized
// warning when built with the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "util/regexp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "emi/emi.h"

namespace {

std::vector<std::string> printed;  // texts handed to the severity-4 handler

// Matches the handler signature that emi_hndl_push takes, which is why the texts go to a
// namespace-level vector. Each text is copied into a string, so it can be checked after the
// handler has returned.
int record(int, int, const char* text) {
  printed.push_back(text);
  return 0;
}

// Gives each test an empty list of messages and a pool of its own. Programs are allocated in that
// pool, so tests may leave them unfreed and let TearDown release them.
class RegexpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    printed.clear();
    ASSERT_EQ(emi_hndl_push(4, __FILE__, __LINE__, record, nullptr, nullptr), 1);
    pool_ = MTX_OPEN("regexp test");
  }
  void TearDown() override { mtx_close(pool_); }
  mtxid pool_ = MTXID_BAD;
};

using Span = std::pair<int, int>;  // start offset and length; {-1, -1} unmatched
// The start of a real match is never negative, so this value cannot be confused with one, not even
// with an empty match such as {0, 0}.
constexpr Span NONE = {-1, -1};

// Group 0 and the groups after it, as offsets into the subject.
std::vector<Span> spans(const regexp* r, const char* subject, int groups) {
  // Offsets are taken against subject, so it must be the same pointer that was given to
  // regexp_exec. regexp_sub counts groups from 0, which puts its group n at out[n + 1], behind the
  // whole match. A negative length means unmatched, and the pointers are then ignored.
  std::vector<Span> out;
  const char *s = nullptr, *e = nullptr;
  int len = regexp_matched(r, &s, &e);
  out.push_back(len < 0 ? NONE : Span{int(s - subject), len});
  for (int n = 0; n < groups; ++n) {
    len = regexp_sub(r, n, &s, &e);
    out.push_back(len < 0 ? NONE : Span{int(s - subject), len});
    if (len >= 0) {
      EXPECT_EQ(e - s, len);
    }
  }
  return out;
}

}  // namespace

TEST_F(RegexpTest, MatchCases) {
  // nsub is the expected regexp_nsub, which counts matched groups only up to the first one that
  // took no part. For "(a)(b)?(c)" on "ac" the third group matches, yet the count is 1 because the
  // second did not.
  struct Case {
    const char* pattern;
    const char* subject;
    std::vector<Span> want;  // empty: no match; else group 0, then groups 1...
    int nsub;
  };
  // Two cases traced: "(a|ab)(c|bcd)" on "abcd" first sets group 1 to "a", then c fails against b
  // and bcd fits, giving {0, 1} and {1, 3}. "a*ab" on "aaab" lets a* take three letters, fails to
  // find another a, gives one back and matches all four.
  const Case cases[] = {
      // The first alternative that lets the rest match wins.
      {"a|ab", "ab", {{0, 1}}, 0},
      {"ab|a", "ab", {{0, 2}}, 0},
      {"(a|ab)(c|bcd)", "abcd", {{0, 4}, {0, 1}, {1, 3}}, 2},
      // Repetition: greedy, giving back one at a time.
      {"x*", "", {{0, 0}}, 0},
      {"x*", "yyy", {{0, 0}}, 0},
      {"a*ab", "aaab", {{0, 4}}, 0},
      {"abc*", "abccc", {{0, 5}}, 0},
      {"abc*", "xab", {{1, 2}}, 0},  // the * applies to the c only
      {"abc*", "ac", {}, 0},
      {"ab+", "abbbc", {{0, 4}}, 0},
      {"ab+", "ac", {}, 0},
      {"colou?r", "color", {{0, 5}}, 0},
      {"colou?r", "colour", {{0, 6}}, 0},
      {"a?", "b", {{0, 0}}, 0},
      {".*c", "abcabc", {{0, 6}}, 0},
      // Groups; a repeated group records its last repetition.
      {"(ab)+", "xababab", {{1, 6}, {5, 2}}, 1},
      {"(a|b)*c", "ababc", {{0, 5}, {3, 1}}, 1},
      {"(a)(b)?(c)", "ac", {{0, 2}, {0, 1}, NONE, {1, 1}}, 1},
      {"(a*)b", "b", {{0, 1}, {0, 0}}, 1},
      {"((a)b)c", "abc", {{0, 3}, {0, 2}, {0, 1}}, 2},
      {"(x)?y", "y", {{0, 1}, NONE}, 0},
      // Anchors.
      {"^abc", "abcd", {{0, 3}}, 0},
      {"^abc", "xabc", {}, 0},
      {"abc$", "xabc", {{1, 3}}, 0},
      {"abc$", "abcx", {}, 0},
      {"^$", "", {{0, 0}}, 0},
      {"$", "ab", {{2, 0}}, 0},
      {"a|^b", "cb", {}, 0},
      // Classes.
      {"[]a]", "x]", {{1, 1}}, 0},
      {"[]a]", "xa", {{1, 1}}, 0},
      {"[]a]", "xb", {}, 0},
      {"[a-]", "x-", {{1, 1}}, 0},
      {"[a-]", "xa", {{1, 1}}, 0},
      {"[-a]", "-", {{0, 1}}, 0},
      {"[a-c]+", "xxbcad", {{2, 3}}, 0},
      {"[^a]", "aab", {{2, 1}}, 0},
      {"[^a]", "aa", {}, 0},  // never the NUL
      {"[^]]", "]]x", {{2, 1}}, 0},
      {"[\x80-\xff]+", "ab\xe9\xff", {{2, 2}}, 0},
      {"a.c", "abc", {{0, 3}}, 0},
      {"a.c", "ac", {}, 0},
      // Escapes and ordinary characters.
      {"a\\.c", "abc a.c", {{4, 3}}, 0},
      {"\\(x\\)", "(x)", {{0, 3}}, 0},
      {"\\\\", "a\\b", {{1, 1}}, 0},
      {"]", "a]", {{1, 1}}, 0},
      {"a{2}", "a{2}", {{0, 4}}, 0},
      // A must-contain literal or a known first character never changes a result.
      {"a*bcd", "xxbcd", {{2, 3}}, 0},
      {"x*bcd", "xxbcd", {{0, 5}}, 0},
      {"x+bcd", "axxbc", {}, 0},
      {"hello", "say hello", {{4, 5}}, 0},
      // Nine groups are allowed.
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)",
       "abcdefghi",
       {{0, 9}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}},
       9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.subject);
    regexp* r = regexp_compile(pool_, c.pattern);
    ASSERT_NE(r, nullptr);
    // The first entry of want is the whole match, so the rest are groups. With an empty want this
    // is -1, but then the value is not used.
    int groups = int(c.want.size()) - 1;
    EXPECT_EQ(regexp_exec(r, c.subject), c.want.empty() ? 0 : 1);
    if (c.want.empty()) {
      EXPECT_EQ(regexp_matched(r, nullptr, nullptr), -1);
    } else {
      EXPECT_EQ(spans(r, c.subject, groups), c.want);
      EXPECT_EQ(regexp_nsub(r), c.nsub);
    }
    // The one-call form compiles, runs and frees its own program, and has to give the same verdict
    // as the separate steps.
    EXPECT_EQ(regexp_match(pool_, c.pattern, c.subject), c.want.empty() ? 0 : 1);
    regexp_free(r);
  }
  EXPECT_TRUE(printed.empty());
}

// Each bad pattern must give a null program and exactly one message. Repeating an operand that can
// match nothing is refused because such a loop could go round without consuming input; "(a*)?"
// below is accepted since ? tries its operand at most once.
TEST_F(RegexpTest, CompileErrors) {
  struct {
    const char* pattern;
    const char* error;
  } cases[] = {
      {"(a*)*", "*+ operand could be empty"},
      {"(a?)+", "*+ operand could be empty"},
      {"()*", "*+ operand could be empty"},
      {"(^)*", "*+ operand could be empty"},
      {"a**", "nested *?+"},
      {"a*?", "nested *?+"},
      {"(a)+*", "nested *?+"},
      {"*a", "?+* follows nothing"},
      {"a|+b", "?+* follows nothing"},
      {"(?)", "?+* follows nothing"},
      {"(a", "unmatched ()"},
      {"((a)", "unmatched ()"},
      {"a)", "unmatched ()"},
      {"[a", "unmatched []"},
      {"[", "unmatched []"},
      {"[]", "unmatched []"},
      {"[z-a]", "invalid [] range"},
      {"[b-a]", "invalid [] range"},
      {"abc\\", "trailing \\"},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "too many ()"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    printed.clear();
    EXPECT_EQ(regexp_compile(pool_, c.pattern), nullptr);
    ASSERT_EQ(printed.size(), 1u);  // printed at once
    EXPECT_EQ(printed[0],
              std::string("regular expression compilation error: ") + c.pattern + ": " + c.error);
    // The message went straight to the handler, so nothing may be left waiting on the emi stack.
    EXPECT_TRUE(emi_empty(0));
    printed.clear();
    // A bad pattern returns 0, the same as a subject that does not match; only the printed message
    // tells the two apart.
    EXPECT_EQ(regexp_match(pool_, c.pattern, "a"), 0);
    EXPECT_EQ(printed.size(), 1u);
  }
  // Patterns that are fine.
  printed.clear();
  for (const char* ok : {"[a-a]", "[a-b]", "[]-a]", "(a*)?", "(a|)", "a|", "|"}) {
    EXPECT_NE(regexp_compile(pool_, ok), nullptr) << ok;
  }
  EXPECT_EQ(printed, std::vector<std::string>{});
}

TEST_F(RegexpTest, ErrorTextShowsTheFirst100Characters) {
  // The unmatched parenthesis is character 151, so the message shows 100 p's and not the character
  // that caused the error.
  std::string pattern = std::string(150, 'p') + "(";
  EXPECT_EQ(regexp_compile(pool_, pattern.c_str()), nullptr);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0],
            "regular expression compilation error: " + std::string(100, 'p') + ": unmatched ()");
  printed.clear();
  // Without a pattern there is no text to show, which leaves the place between the two colons
  // empty.
  EXPECT_EQ(regexp_compile(pool_, nullptr), nullptr);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], "regular expression compilation error: : NULL argument");
}

TEST_F(RegexpTest, ProgramSizeLimit) {
  // Magic byte, BRANCH, EXACTLY with the literal and its NUL, END: n + 11 bytes.
  std::string fits(REGEXP_MAX_CODE - 11, 'a');
  // This literal fills the limit exactly: of the 11 extra bytes one is the magic byte, one the NUL
  // and nine belong to the three nodes. One more letter must be refused.
  regexp* r = regexp_compile(pool_, fits.c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(regexp_exec(r, fits.c_str()), 1);
  EXPECT_EQ(regexp_matched(r, nullptr, nullptr), int(fits.size()));
  std::string too_big = fits + "a";
  EXPECT_EQ(regexp_compile(pool_, too_big.c_str()), nullptr);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0],
            "regular expression compilation error: " + too_big.substr(0, 100) + ": regexp too big");
}

TEST_F(RegexpTest, LongSubjects) {
  // Each repetition of a group is a choice point; a long run must not exhaust
  // the call stack.
  std::string subject;
  // Makes 400000 characters, so the group repeats 200000 times before $ can match. Only the last
  // repetition is recorded, at size - 2 with length 2.
  for (int i = 0; i < 200000; ++i) subject += "ab";
  regexp* r = regexp_compile(pool_, "(ab)*$");
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(regexp_exec(r, subject.c_str()), 1);
  const char *s, *e;
  EXPECT_EQ(regexp_matched(r, &s, &e), int(subject.size()));
  EXPECT_EQ(regexp_sub(r, 0, &s, &e), 2);
  EXPECT_EQ(s - subject.c_str(), int(subject.size()) - 2);
  // As a pattern this reads "([^"\]|\\.)*" with the outer quotes included. A backslash is an
  // ordinary character inside the class, so the class excludes both quote and backslash, and an
  // escaped quote can only be taken by the second alternative.
  r = regexp_compile(pool_, "\"([^\"\\]|\\\\.)*\"");  // a quoted text with escapes
  ASSERT_NE(r, nullptr);
  std::string quoted = "x\"" + std::string(300000, 'q') + "\\\"\"y";
  ASSERT_EQ(regexp_exec(r, quoted.c_str()), 1);
  // The whole subject matches except the x in front and the y behind. The escaped quote does not
  // end the match; the plain one after it does.
  EXPECT_EQ(regexp_matched(r, &s, &e), int(quoted.size()) - 2);
}

// A failing exec returns 0 like a plain mismatch and reports through the same text as the
// compiler. The message names the pattern when there is a program to take it from, and leaves it
// empty for a null program.
TEST_F(RegexpTest, ExecErrors) {
  regexp* r = regexp_compile(pool_, "abc");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(regexp_exec(r, nullptr), 0);
  EXPECT_EQ(regexp_exec(nullptr, "abc"), 0);
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_EQ(printed[0], "regular expression compilation error: abc: NULL parameter");
  EXPECT_EQ(printed[1], "regular expression compilation error: : NULL parameter");
  printed.clear();
  // The first program byte must hold REGEXP_MAGIC. Overwriting it makes regexp_exec refuse the
  // program instead of running it.
  r->program[0] = 0;
  EXPECT_EQ(regexp_exec(r, "abc"), 0);
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], "regular expression compilation error: abc: corrupted program");
}

// Shows what the compiler notes down to speed up a search. A pattern that starts with a literal
// gives regstart, one that starts with ^ sets reganch, and one that starts with a * or +
// repetition gives regmust, the longest literal a match has to contain: "defg" rather than "ab" in
// "x+ab(c)defg". Two alternatives at the top level give none of these, since neither has to be the
// one that matches.
TEST_F(RegexpTest, OptimisationData) {
  struct {
    const char* pattern;
    char start;
    int anch;
    const char* must;
  } cases[] = {
      {"abc", 'a', 0, nullptr}, {"^abc", 0, 1, nullptr},  {"a|b", 0, 0, nullptr},
      {"^a|b", 0, 0, nullptr},  {"x*abc", 0, 0, "abc"},   {"x+ab(c)defg", 0, 0, "defg"},
      {"(x)*abc", 0, 0, "abc"}, {"x?abc", 0, 0, nullptr}, {"(abc)", 0, 0, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    regexp* r = regexp_compile(pool_, c.pattern);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->regstart, c.start);
    EXPECT_EQ(r->reganch, c.anch);
    EXPECT_EQ(r->program[0], REGEXP_MAGIC);
    if (c.must) {
      ASSERT_NE(r->regmust, nullptr);
      // regmust is read by its length regmlen, so this check does not depend on where a NUL
      // follows.
      EXPECT_EQ(std::string(r->regmust, r->regmlen), c.must);
    } else {
      EXPECT_EQ(r->regmust, nullptr);
    }
  }
}

TEST_F(RegexpTest, SubOutsideTheGroups) {
  regexp* r = regexp_compile(pool_, "(a)(x)?");
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(regexp_exec(r, "a"), 1);
  const char *s = nullptr, *e = nullptr;
  EXPECT_EQ(regexp_sub(r, 0, &s, &e), 1);
  EXPECT_EQ(regexp_sub(r, 1, &s, &e), -1);  // did not take part
  // Indexes run from 0 to 8 for nine groups. An index below 0, above 8, or within the range but
  // beyond this pattern's two groups gets the same -1 as a group that took no part.
  for (int n : {-2, -1, 8, 9, 10, 100}) EXPECT_EQ(regexp_sub(r, n, &s, &e), -1) << n;
  EXPECT_EQ(regexp_nsub(r), 1);
  // A failed exec leaves no stale positions.
  EXPECT_EQ(regexp_exec(r, "zzz"), 0);
  EXPECT_EQ(regexp_matched(r, &s, &e), -1);
  EXPECT_EQ(regexp_sub(r, 0, &s, &e), -1);
  EXPECT_EQ(regexp_nsub(r), 0);
}

TEST_F(RegexpTest, AnchoredExec) {
  regexp* r = regexp_compile(pool_, "b|an");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(regexp_exec(r, "xan"), 1);
  // The search form finds "an" at offset 1, while the anchored form tries offset 0 only and fails
  // on the x.
  EXPECT_EQ(regexp_exec_anchored(r, "xan"), 0);
  EXPECT_EQ(regexp_exec_anchored(r, "ank"), 1);
  const char* s = nullptr;
  EXPECT_EQ(regexp_matched(r, &s, nullptr), 2);
  // At offset 0 the first alternative, b, matches at once, so the length is 1 and "an" further on
  // plays no part.
  EXPECT_EQ(regexp_exec_anchored(r, "bank"), 1);
  EXPECT_EQ(regexp_matched(r, nullptr, nullptr), 1);
}

TEST_F(RegexpTest, ProgramLivesInItsPool) {
  mtxid pool = MTX_OPEN("one program");
  int32_t before = mtx_block_count(pool);
  regexp* r = regexp_compile(pool, "a(b)c");
  ASSERT_NE(r, nullptr);
  // A program is one block, so a single regexp_free brings the count back to where it was.
  EXPECT_EQ(mtx_block_count(pool), before + 1);
  regexp_free(r);
  EXPECT_EQ(mtx_block_count(pool), before);
  EXPECT_EQ(regexp_match(pool, "b", "abc"), 1);
  EXPECT_EQ(mtx_block_count(pool), before);  // regexp_match frees its program
  mtx_close(pool);
}

namespace {

// Random patterns over a, b, c: literals, runs, ".", classes, groups with
// alternatives, "*", "+", "?" and anchors.
std::string random_pattern(std::mt19937& rng, int depth) {
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  std::string s;
  for (int pieces = 1 + pick(3); pieces > 0; --pieces) {
    // Above depth 0 the draws 5 and 6 reach the default branch and build a group. At depth 0 only
    // 0 to 4 can be drawn, so the recursion ends there.
    switch (pick(depth > 0 ? 7 : 5)) {
      case 0:
      case 1:
        s += "abc"[pick(3)];
        break;
      case 2:
        s += ".";
        break;
      case 3:
        s += pick(2) ? "[ab]" : "[^a]";
        break;
      case 4:
        // Two letters form one piece, so a repetition mark added below applies to the second
        // letter only.
        s += std::string{"abc"[pick(3)], "abc"[pick(3)]};
        break;
      default:
        s += "(" + random_pattern(rng, depth - 1);
        if (pick(2)) s += "|" + random_pattern(rng, depth - 1);
        s += ")";
    }
    // Draws 0, 1 and 2 of six pick *, + or ?, so about half of the pieces are repeated. One mark
    // at most is added, which avoids the "nested *?+" error.
    if (int q = pick(6); q < 3) s += "*+?"[q];
  }
  // This also runs for the inner patterns, so anchors can turn up inside groups and in single
  // alternatives.
  if (pick(8) == 0) s = "^" + s;
  if (pick(8) == 0) s += "$";
  return s;
}

}  // namespace

TEST_F(RegexpTest, AgreesWithABacktrackingOracle) {
  // The standard library's ECMAScript engine also takes the first alternative
  // that lets the rest match and is greedy, so on this syntax both find the
  // same match; groups agree unless a group is repeated (ECMAScript resets
  // the groups inside each repetition).
  std::mt19937 rng(2024);
  int compared = 0;
  for (int round = 0; round < 4000; ++round) {
    // Depth 2 can nest up to 3 + 3 * 2 * 3 = 21 groups. Patterns with more than nine are rejected
    // by the compiler and skipped like those with an empty repeated operand.
    std::string pat = random_pattern(rng, 2);
    regexp* r = regexp_compile(pool_, pat.c_str());
    if (!r) continue;  // e.g. "(a?)*", which the oracle accepts
    std::regex oracle(pat, std::regex::ECMAScript);
    // Looking for a closing parenthesis followed by a mark is enough, because the generator writes
    // no escapes and puts no parentheses into classes.
    bool repeated_group = false;
    for (size_t i = 0; i + 1 < pat.size(); ++i)
      repeated_group |= pat[i] == ')' && strchr("*+?", pat[i + 1]);
    for (int k = 0; k < 5; ++k) {
      // Subjects have 0 to 7 letters from a to d. The letter d is not written in a pattern, so
      // only "." and "[^a]" can match it.
      std::string subject;
      for (int n = std::uniform_int_distribution<int>(0, 7)(rng); n > 0; --n)
        subject += "abcd"[std::uniform_int_distribution<int>(0, 3)(rng)];
      SCOPED_TRACE(pat + " / " + subject);
      std::smatch m;
      bool want = std::regex_search(subject, m, oracle);
      ASSERT_EQ(regexp_exec(r, subject.c_str()), want ? 1 : 0);
      compared++;
      if (!want) continue;
      const char* base = subject.c_str();
      const char *s, *e;
      ASSERT_EQ(regexp_matched(r, &s, &e), m.length(0));
      ASSERT_EQ(s - base, m.position(0));
      // The verdict, start and length of the whole match have been compared by now; only the group
      // positions are left out.
      if (repeated_group) continue;
      for (size_t g = 1; g < m.size(); ++g) {
        int len = regexp_sub(r, int(g) - 1, &s, &e);
        // An unmatched group has length 0 in std::smatch, the same as an empty one, so matched
        // decides when -1 is expected.
        ASSERT_EQ(len, m[g].matched ? m.length(g) : -1) << "group " << g;
        if (len >= 0) {
          ASSERT_EQ(s - base, m.position(g)) << "group " << g;
        }
      }
    }
    regexp_free(r);
  }
  // 4000 patterns with five subjects each give at most 20000 comparisons. More than half must
  // really take place, so that skipped patterns cannot hollow out the test.
  EXPECT_GT(compared, 10000);
  printed.clear();
}
