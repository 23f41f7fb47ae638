/*
 * Runs nrv_getopt over small word lists and compares what it reports: the letters with their
 * arguments, the index where it stopped and the text on the error stream. The parse helper drives
 * the loop to its end and gathers all three in a Seen. nrv_optind is global and parse does not
 * reset it, so a test that parses repeatedly sets it back to 1.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norvale/src/norvale.h"
#include "tests/support/capture.h"

namespace {

struct Seen {
  std::vector<std::string> events;  // "a", "b=value", "?" ...
  int end_index = 0;
  std::string err;
};

Seen parse(std::vector<const char*> words, const char* letters) {
  words.insert(words.begin(), "prog");
  words.push_back(nullptr);
  Seen s;
  Capture err(2);
  int c;
  // The closing null is not counted: five words and "prog" make seven entries and a count of 6.
  while ((c = nrv_getopt((int)words.size() - 1, const_cast<char* const*>(words.data()), letters)) != -1) {
    std::string e(1, (char)c);
    if (c != '?' && nrv_optarg) e += "=" + std::string(nrv_optarg);
    s.events.push_back(e);
  }
  s.end_index = nrv_optind;
  s.err = err.take();
  return s;
}

}  // namespace

TEST(NrvGetopt, LettersWithAndWithoutArguments) {
  Seen s = parse({"-a", "-bvalue", "-b", "value", "x"}, "ab:");
  EXPECT_EQ(s.events, (std::vector<std::string>{"a", "b=value", "b=value"}));
  EXPECT_EQ(s.end_index, 5);  // at x
  EXPECT_EQ(s.err, "");
}

TEST(NrvGetopt, GroupedLettersAndSlashes) {
  Seen s = parse({"-ab", "/c", "-dX", "rest"}, "abcd:");
  EXPECT_EQ(s.events, (std::vector<std::string>{"a", "b", "c", "d=X"}));
  EXPECT_EQ(s.end_index, 4);
}

TEST(NrvGetopt, WhatEndsTheOptions) {
  // A lone "-" or "/" is an operand and stops the scan at its own index, while "--" is consumed,
  // so the third list word is where that case ends.
  struct {
    std::vector<const char*> words;
    int end;
  } cases[] = {
      {{}, 1}, {{"-"}, 1}, {{"/"}, 1}, {{"plain", "-a"}, 1}, {{"-a", "--", "-a"}, 3},
  };
  for (auto& c : cases) {
    nrv_optind = 1;
    Seen s = parse(c.words, "a");
    EXPECT_EQ(s.end_index, c.end) << c.words.size();
  }
}

TEST(NrvGetopt, IllegalAndMissingArgument) {
  // A colon is never an option, even though it stands in the letter list.
  Seen s = parse({"-x:", "-b"}, "ab:");
  EXPECT_EQ(s.events, (std::vector<std::string>{"?", "?", "?"}));
  EXPECT_EQ(s.err,
            "prog: illegal option -- x\nprog: illegal option -- :\n"
            "prog: option requires an argument -- b\n");
  EXPECT_EQ(nrv_optopt, 'b');
}
