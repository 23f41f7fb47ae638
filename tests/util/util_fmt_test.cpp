/*
 * Checks the exact text of the number conversions, the single buffer they share, and a bounded
 * sprintf that returns its buffer or null.
 */
#include "util/util_fmt.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cstring>
#include <string>

TEST(UtilFmt, Conversions) {
  EXPECT_STREQ(util_itoa(-5), "-5");
  EXPECT_STREQ(util_itoa(INT_MIN), "-2147483648");
  EXPECT_STREQ(util_ltoa(123456789L), "123456789");
  EXPECT_STREQ(util_ltoa(LONG_MIN), std::to_string(LONG_MIN).c_str());
  // At most 16 significant digits are expected; with 17, 0.1 would read 0.10000000000000001.
  EXPECT_STREQ(util_dtoa(0.1), "0.1");
  EXPECT_STREQ(util_dtoa(1.0 / 3.0), "0.3333333333333333");
  EXPECT_STREQ(util_dtoa(-DBL_MIN), "-2.225073858507201e-308");  // the longest form
  EXPECT_STREQ(util_dtoa(1e300), "1e+300");
  EXPECT_STREQ(util_dtoa(2.0), "2");
}

TEST(UtilFmt, OneSharedBuffer) {
  const char* a = util_itoa(1);
  const char* b = util_dtoa(2.5);
  const char* c = util_ltoa(3);
  // Compares addresses, not text: each conversion overwrites the one before.
  EXPECT_EQ(a, b);
  EXPECT_EQ(b, c);
  EXPECT_STREQ(a, "3");  // the caller copies before the next conversion
}

TEST(UtilFmt, SprintfIsBounded) {
  char buf[8];
  EXPECT_EQ(util_sprintf(buf, sizeof buf, "%d-%s", 12, "ab"), buf);
  EXPECT_STREQ(buf, "12-ab");
  // Seven characters and the terminator fill all 8 bytes.
  EXPECT_EQ(util_sprintf(buf, sizeof buf, "%s", "1234567"), buf);  // exactly fits
  EXPECT_STREQ(buf, "1234567");
  // A text that does not fit is refused, not cut.
  EXPECT_EQ(util_sprintf(buf, sizeof buf, "%s", "12345678"), nullptr);
  // The refused call also clears the earlier "1234567".
  EXPECT_STREQ(buf, "");
  // Size 0 has no room even for a terminator.
  EXPECT_EQ(util_sprintf(buf, 0, "x"), nullptr);
}
