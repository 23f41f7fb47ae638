// Fatal assertions and nil-pointer checks.
#include "util/kiv_assert.h"

#include <gtest/gtest.h>

namespace {

TEST(KivAssertDeath, AssertNamesConditionFileAndLine) {
  int x = 1;
  EXPECT_DEATH(KIV_ASSERT(x == 2), "^Assertion failed: x == 2, file .*kiv_assert_test.cpp, line [0-9]+\n$");
  // A condition that holds must let the process go on. A fatal stop here would end the whole test
  // program, outside any death-test child.
  KIV_ASSERT(x == 1);
}

TEST(KivAssertDeath, NilPrintsTheFixedText) {
  const char* p = nullptr;
  EXPECT_DEATH(KIV_NIL(p), "^Illegal nil pointer: file .*kiv_assert_test.cpp, line [0-9]+\n$");
  const char* q = "x";
  KIV_NIL(q);
}

}  // namespace
