/*
 * Checks the root, error-text and volume helpers through their return values and the exact text
 * they print. The tests expect T: to be a fixed NTFS volume on the same disk as the sandbox root,
 * and Q: to be a drive that cannot be found. Output is captured around the calls whose messages
 * matter.
 */
#include "platform/winutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/statvfs.h>

#include "platform/winerr.h"
#include "tests/support/capture.h"
#include "tests/support/sandbox.h"

class WinUtil : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    setenv("ZEP_DEBUG", "1", 1);
  }
};

TEST_F(WinUtil, Roots) {
  struct { const char* path; const char* root; } cases[] = {
      {"\\\\srv\\share\\dir\\file", "\\\\srv\\share\\"},
      {"\\\\srv\\share", "\\\\srv\\share\\"},
      {"C:\\x\\y", "C:\\"},
      {"t:", "t:\\"},
      {"\\\\srv\\share/dir", "\\\\srv\\share\\"},
      {"\\\\srv", ""},  // no share: no root
      {"\\dir\\file", "C:\\"},  // the current drive
      {"file", "C:\\"},
  };
  for (auto& c : cases) EXPECT_STREQ(winutil_GetRoot(c.path), c.root) << c.path;
}

TEST_F(WinUtil, ErrorTexts) {
  int rc = -1;
  Captured out = capture_both([&] { rc = winerr_Print("CreateFile()", 2); });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out.err, "CreateFile(): The system cannot find the file specified.\n");
  // A code without a known text gives 1 instead of 0, and the number goes into the message.
  out = capture_both([&] { rc = winerr_Print("Thing", 123456); });
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out.err, "Thing: An unknown error occured with error code: 123456\n");
}

TEST_F(WinUtil, Volumes) {
  EXPECT_EQ(winutil_IsNTFS("T:\\some\\file"), 1);
  EXPECT_EQ(winutil_IsFixedDrive("T:\\some\\file"), 1);
  EXPECT_EQ(winutil_IsFixedDrive("Q:\\"), 0);
  Captured out = capture_both([] { EXPECT_EQ(winutil_IsNTFS("Q:\\x"), 0); });
  EXPECT_EQ(out.err, "GetVolumeInformation(): The system cannot find the path specified.\n");

  float mb = -1;
  out = capture_both([&] { EXPECT_EQ(winutil_GetDiskFreeMB("T:\\x", &mb), 1); });
  EXPECT_EQ(out.err, "Calling GetDiskFreeSpaceEx().\n");
  struct statvfs vs;
  ASSERT_EQ(statvfs(root_.c_str(), &vs), 0);
  // Blocks free to ordinary users times the block unit, over the 1048576 bytes of a megabyte. The
  // cast comes first so that the product is formed in floating point.
  double expected = (double)vs.f_bavail * vs.f_frsize / 1048576.0;
  EXPECT_NEAR(mb, expected, 256.0);  // the disk is shared with other work
  // The cast drops any fraction: 1234.5 would become 1234 and differ.
  EXPECT_EQ(mb, (float)(long long)mb);  // whole megabytes
  out = capture_both([&] { EXPECT_EQ(winutil_GetDiskFreeMB("Q:\\x", &mb), 0); });
  EXPECT_EQ(out.err, "Calling GetDiskFreeSpaceEx().\n"
                     "GetDiskFreeSpaceEx(): The system cannot find the path specified.\n");
}
