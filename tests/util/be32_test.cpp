/*
 * Checks be32_put and be32_get separately against the same big-endian bytes, so that a mistake
 * common to both cannot cancel itself out.
 */
#include "util/be32.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Be32, RoundTrip) {
  struct {
    uint32_t v;
    unsigned char bytes[4];
  } cases[] = {
      {0, {0, 0, 0, 0}},
      {5, {0, 0, 0, 5}},
      {0x01020304, {1, 2, 3, 4}},
      {0xFFFFFFFE, {0xFF, 0xFF, 0xFF, 0xFE}},
      {0x80000000, {0x80, 0, 0, 0}},
  };
  for (auto& c : cases) {
    unsigned char buf[4];
    be32_put(buf, c.v);
    EXPECT_EQ(memcmp(buf, c.bytes, 4), 0) << c.v;
    EXPECT_EQ(be32_get(c.bytes), c.v);
  }
}
