/*
 * Checks that a fetched blob becomes a terminated string in a memory pool and that the client's
 * buffer is released.
 */
#include "dbutil/dbi_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The data comes from malloc because the conversion frees it; size leaves out the terminator.
dv_blob fetched(const std::string& bytes) {
  dv_blob b{static_cast<char*>(malloc(bytes.size() + 1)), static_cast<int>(bytes.size()), 0};
  memcpy(b.data, bytes.c_str(), bytes.size() + 1);
  return b;
}

TEST(DbiUtil, BlobBecomesATerminatedTextInThePool) {
  mtxid pool = mtx_open();
  ASSERT_NE(pool, MTXID_BAD);
  dv_blob b = fetched("value text");
  char* text = dbi_blob_to_string(&b, nullptr, pool);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "value text");
  EXPECT_EQ(b.data, nullptr);  // the client's buffer is freed
  EXPECT_EQ(b.size, -1);
  // A longer value grows the old text.
  dv_blob big = fetched(std::string(3000, 'v'));
  // Growing may move the text, so the returned pointer replaces the old one.
  text = dbi_blob_to_string(&big, text, pool);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(strlen(text), 3000u);
  // An indicator of -1 marks a null, which becomes an empty string.
  dv_blob null{nullptr, 0, -1};
  text = dbi_blob_to_string(&null, nullptr, pool);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");
  mtx_close(pool);
}

}  // namespace
