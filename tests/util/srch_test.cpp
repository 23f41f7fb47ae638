/*
 * Compares srch_find, a search for the first occurrence of one byte string in another, with a
 * plain scan over each start position. A table with known answers checks both searches, and a
 * random sweep then relies on the scan alone. Lengths are passed explicitly, so NULs and bytes
 * above 127 count like others.
 */
#include "util/srch.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

int brute_force(const std::string& buf, const std::string& pat) {
  // An empty pattern is never found, unlike in std::string::find, which would return the starting
  // position.
  if (pat.empty() || pat.size() > buf.size()) return -1;
  for (size_t i = 0; i + pat.size() <= buf.size(); ++i)
    if (buf.compare(i, pat.size(), pat) == 0) return static_cast<int>(i);
  return -1;
}

int find(const std::string& buf, const std::string& pat) {
  return srch_find(buf.data(), static_cast<int>(buf.size()), pat.data(),
                   static_cast<int>(pat.size()));
}

}  // namespace

TEST(Srch, CasesAgreeWithBruteForce) {
  using namespace std::string_literals;
  struct {
    std::string buf, pat;
    int want;
  } cases[] = {
      {"xxabcabc", "abc", 2},
      {"xxabcabc", "", -1},
      {"", "", -1},
      {"ab", "abc", -1},
      {"abc", "abc", 0},
      {"aaaaab", "aab", 3},
      {"abababac", "abac", 4},
      {"hello world", "world", 6},
      {"hello world", "word", -1},
      {"needle at end!", "end!", 10},
      {"a", "a", 0},
      {"ba", "a", 1},
      {"xyz", "q", -1},
      {"\xe9t\xe9 \xff\x80", "\xff\x80", 4},  // bytes above 127
      {"a\0b\0c"s, "\0c"s, 3},                // NULs are ordinary bytes
      {"abcabdabcabc", "abcabc", 6},
      {"mississippi", "issip", 4},
      {"mississippi", "ssi", 2},
      {"aaaa", "aa", 0},
  };
  for (auto& c : cases) {
    EXPECT_EQ(find(c.buf, c.pat), c.want) << c.buf << " / " << c.pat;
    EXPECT_EQ(brute_force(c.buf, c.pat), c.want) << c.buf << " / " << c.pat;
  }
}

TEST(Srch, SweepAgreesWithBruteForce) {
  // Small alphabets make many partial matches and shifts.
  std::mt19937 rng(1234);
  // With 256 the drawn number is the byte itself, covering all values; smaller alphabets use
  // letters from a upwards. Lengths may be 0, so empty buffers and patterns occur too.
  for (int alphabet : {2, 3, 5, 256}) {
    std::uniform_int_distribution<int> ch(0, alphabet - 1), blen(0, 40), plen(0, 6);
    for (int round = 0; round < 3000; ++round) {
      std::string buf(blen(rng), '\0'), pat(plen(rng), '\0');
      for (char& c : buf) c = static_cast<char>(alphabet == 256 ? ch(rng) : 'a' + ch(rng));
      for (char& c : pat) c = static_cast<char>(alphabet == 256 ? ch(rng) : 'a' + ch(rng));
      // Plant the pattern now and then, so most rounds can succeed.
      if (round % 3 == 0 && pat.size() <= buf.size())
        buf.replace(std::uniform_int_distribution<size_t>(0, buf.size() - pat.size())(rng),
                    pat.size(), pat);
      // The planted place is not used as the answer, because the pattern may also occur earlier by
      // chance.
      ASSERT_EQ(find(buf, pat), brute_force(buf, pat))
          << "alphabet " << alphabet << " round " << round;
    }
  }
}

// One assertion covers both lengths, so each call makes just one of them negative.
TEST(SrchDeathTest, NegativeLengths) {
  EXPECT_DEATH(srch_find("abc", -1, "a", 1), "buf_len >= 0 && pat_len >= 0");
  EXPECT_DEATH(srch_find("abc", 3, "a", -1), "buf_len >= 0 && pat_len >= 0");
}
