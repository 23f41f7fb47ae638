/*
 * Checks the translation between Windows paths and host paths, and the current directory kept for
 * each drive. The expected values take C: as the host's root and T: as the sandbox directory
 * root_. Lookups of relative names depend on the current drive and its directory, so the last test
 * changes those first and then resolves names against them.
 */
#include "win32/w32_drive.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "tests/support/sandbox.h"

class DriveTest : public Sandbox {};

TEST_F(DriveTest, HostPaths) {
  // Covers mixed slashes, doubled and trailing separators, and the device name in either case.
  // ".." stops at the drive's root: T:\..\.. is still root_, not a parent of it.
  struct { const char* win; std::string host; } cases[] = {
      {"C:\\a\\b", "/a/b"},
      {"c:/a//b/", "/a/b"},
      {"T:\\x\\..\\y", root_ + "/y"},
      {"T:\\..\\..", root_},
      {"nul", "/dev/null"},
      {"NUL", "/dev/null"},
  };
  for (auto& c : cases) {
    std::string h;
    ASSERT_EQ(w32_host_path(c.win, h), 1) << c.win;
    EXPECT_EQ(h, c.host) << c.win;
  }
  std::string h;
  errno = 0;
  EXPECT_EQ(w32_host_path("Q:\\a", h), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(w32_host_path("\\\\host\\share\\f", h), 0);
  // The UNC path failed just above because it had no root. With one set and the drive table reset,
  // host and share become directories below it.
  setenv("W32_UNC_ROOT", (root_ + "/unc").c_str(), 1);
  w32_drive_reset();
  ASSERT_EQ(w32_host_path("\\\\host\\share\\f", h), 1);
  EXPECT_EQ(h, root_ + "/unc/host/share/f");
}

TEST_F(DriveTest, WindowsForm) {
  std::string w;
  ASSERT_EQ(w32_win_path("/tmp", w), 1);
  EXPECT_EQ(w, "C:\\tmp");
  // root_ also lies below C:, whose root is /, so two drives could name this path. The more
  // specific T: has to win.
  ASSERT_EQ(w32_win_path((root_ + "/a/b").c_str(), w), 1);
  EXPECT_EQ(w, "T:\\a\\b");
  ASSERT_EQ(w32_win_path(root_.c_str(), w), 1);
  EXPECT_EQ(w, "T:\\");
  EXPECT_EQ(w32_win_path("relative", w), 0);
}

TEST_F(DriveTest, EachDriveKeepsItsDirectory) {
  write_file("sub/f", "x");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string cdir;
  // Taken before the move to T:, to compare with C:'s directory afterwards.
  ASSERT_EQ(w32_drive_current_dir('C', cdir), 1);
  EXPECT_EQ(w32_current_drive(), 'C');

  ASSERT_EQ(w32_set_current_dir("T:\\sub"), 1);
  EXPECT_EQ(w32_current_drive(), 'T');
  std::string w;
  // Drive 0 stands for the current drive, which is T: by now.
  ASSERT_EQ(w32_drive_current_dir(0, w), 1);
  EXPECT_EQ(w, "T:\\sub");
  std::string h;
  ASSERT_EQ(w32_host_path("f", h), 1);
  EXPECT_EQ(h, root_ + "/sub/f");
  // A leading backslash without a drive means the root of the current drive, so the result is
  // root_/top and not root_/sub/top.
  ASSERT_EQ(w32_host_path("\\top", h), 1);
  EXPECT_EQ(h, root_ + "/top");
  // C: still remembers where it was.
  ASSERT_EQ(w32_drive_current_dir('C', w), 1);
  EXPECT_EQ(w, cdir);
  EXPECT_EQ(w32_set_current_dir("T:\\missing"), 0);
  EXPECT_EQ(errno, ENOENT);
}
