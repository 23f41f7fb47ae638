/*
 * Checks fsi_file_size on the sandbox's T: drive with either slash: an empty file gives 0, but a
 * missing file, an unmapped drive, an empty name or nullptr gives -1.
 */
#include "util/fsi.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/sandbox.h"

class FsiTest : public Sandbox {};

TEST_F(FsiTest, FileSize) {
  write_file("a.txt", "12345");
  write_file("empty", "");
  write_file("big", std::string(70000, 'x'));
  EXPECT_EQ(fsi_file_size("T:\\a.txt"), 5);
  EXPECT_EQ(fsi_file_size("T:/a.txt"), 5);
  EXPECT_EQ(fsi_file_size("T:\\empty"), 0);
  EXPECT_EQ(fsi_file_size("T:\\big"), 70000);
  EXPECT_EQ(fsi_file_size("T:\\missing"), -1);
  EXPECT_EQ(fsi_file_size("Q:\\unmapped"), -1);
  EXPECT_EQ(fsi_file_size(""), -1);
  EXPECT_EQ(fsi_file_size(nullptr), -1);
}
