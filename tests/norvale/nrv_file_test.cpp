// Access, rename and the small file calls of the emulated layer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "norvale/src/norvale_files.h"
#include "tests/support/sandbox.h"
#include "tests/support/unprivileged.h"

namespace {

class NrvFile : public Sandbox {
 protected:
  // lstat looks at the name itself, so even a link whose target is gone counts as existing.
  bool exists(const std::string& rel) {
    struct stat st;
    return lstat(host(rel).c_str(), &st) == 0;
  }
  bool is_dir(const std::string& rel) {
    struct stat st;
    return stat(host(rel).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
};

TEST_F(NrvFile, AccessModes) {
  write_file("f", "x");
  ASSERT_EQ(mkdir(host("d").c_str(), 0755), 0);
  // On a path that exists only the single values 0, 1, 2 and 4 succeed. The combinations 6 and 3
  // fail, as do 8 and -1, and a missing path fails for each valid mode tried.
  struct Case {
    const char* path;
    int mode;
    int result;
  } cases[] = {
      {"T:\\f", 0, 0},  {"T:\\f", 2, 0},  {"T:\\f", 4, 0},   {"T:\\f", 1, 0},
      {"T:\\f", 6, -1}, {"T:\\f", 3, -1}, {"T:\\f", 8, -1},  {"T:\\f", -1, -1},
      {"T:\\d", 1, 0},  {"T:\\d", 0, 0},  {"T:\\no", 0, -1}, {"T:\\no", 1, -1},
      {"T:\\no", 4, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(nrv_access(c.path, c.mode), c.result) << c.path << " " << c.mode;
  errno = 0;
  nrv_access("T:\\f", 6);
  EXPECT_EQ(errno, EINVAL);
  // errno still holds EINVAL from the call before, so ENOENT must come from this one.
  nrv_access("T:\\no", 0);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(NrvFile, AccessRefusesAnUnprivilegedUser) {
  // The emulated user is the superuser, yet the host decides.
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  // The files are made and given their modes before privileges are dropped, because the superuser
  // would pass the permission checks whatever the modes say.
  write_file("ro", "x");
  write_file("secret", "x");
  ASSERT_EQ(chmod(host("ro").c_str(), 0444), 0);
  ASSERT_EQ(chmod(host("secret").c_str(), 0), 0);
  // The lambda returns a different number for each step that fails, so rc names the step. A
  // negative rc means the switch of user did not work, and the test is skipped.
  int rc = run_unprivileged([] {
    if (nrv_access("T:\\ro", 2) != -1 || errno != EACCES) return 1;
    if (nrv_access("T:\\ro", 4) != 0) return 2;
    if (nrv_access("T:\\ro", 1) != 0) return 3;  // a regular file
    if (nrv_access("T:\\secret", 4) != -1 || errno != EACCES) return 4;
    return 0;
  });
  if (rc < 0) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(rc, 0);
}

TEST_F(NrvFile, RenameReplacesWhatIsInTheWay) {
  struct Case {
    const char* name;
    bool source_dir;
    int target;  // 0 none, 1 file, 2 empty directory, 3 full directory
    int result;
    int err;
  } cases[] = {
      {"file onto nothing", false, 0, 0, 0},
      {"file onto file", false, 1, 0, 0},
      {"file onto empty directory", false, 2, 0, 0},
      {"file onto full directory", false, 3, -1, ENOTEMPTY},
      {"directory onto nothing", true, 0, 0, 0},
      {"directory onto file", true, 1, 0, 0},
      {"directory onto empty directory", true, 2, 0, 0},
      {"directory onto full directory", true, 3, -1, ENOTEMPTY},
  };
  for (const Case& c : cases) {
    // A finished case leaves dst behind, and src too when the rename was refused, so both go
    // before the next case is built.
    remove_tree(host("src"));
    remove_tree(host("dst"));
    if (c.source_dir) {
      // src was just removed, so write_file has to create the directory along with the file.
      write_file("src/inside", "moved");
    } else {
      write_file("src", "moved");
    }
    if (c.target == 1) write_file("dst", "old");
    if (c.target == 2) {
      ASSERT_EQ(mkdir(host("dst").c_str(), 0755), 0);
    }
    // One file inside is enough to make the directory count as full, and it later shows whether a
    // refused rename touched it.
    if (c.target == 3) write_file("dst/keep", "old");

    errno = 0;
    // A wrong result stops the test here, since the checks below choose what to expect from
    // c.result.
    ASSERT_EQ(nrv_rename("T:\\src", "T:\\dst"), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_FALSE(exists("src")) << c.name;
      EXPECT_EQ(read_file(c.source_dir ? "dst/inside" : "dst"), "moved") << c.name;
    } else {
      EXPECT_EQ(errno, c.err) << c.name;
      // A refused rename must leave both sides: the source still exists and the file in the target
      // keeps its text.
      EXPECT_TRUE(exists("src")) << c.name;
      EXPECT_EQ(read_file("dst/keep"), "old") << c.name;
    }
  }
}

TEST_F(NrvFile, RenameThatCannotSucceedKeepsTheTarget) {
  write_file("dst", "old");
  errno = 0;
  EXPECT_EQ(nrv_rename("T:\\missing", "T:\\dst"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(read_file("dst"), "old");
  // A directory cannot move into itself; nothing is removed for it.
  write_file("a/b", "inner");
  // The target is an existing file inside the source. A rename that cleared its target before
  // noticing this would lose the file, so its text is read back.
  EXPECT_EQ(nrv_rename("T:\\a", "T:\\a\\b"), -1);
  EXPECT_EQ(read_file("a/b"), "inner");
  EXPECT_EQ(nrv_rename("Q:\\x", "T:\\dst"), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(NrvFile, ChdirMovesTheCurrentDirectoryOrSetsTheError) {
  write_file("d/f", "here");
  ASSERT_EQ(nrv_chdir("T:\\d"), 0);
  // The name has no drive or directory, and f exists only in d, so this succeeds only if the
  // current directory really moved.
  EXPECT_EQ(nrv_access("f", 4), 0);
  errno = 0;
  EXPECT_EQ(nrv_chdir("T:\\nowhere"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(nrv_access("f", 4), 0);  // still in T:\d
  write_file("plain", "x");
  EXPECT_EQ(nrv_chdir("T:\\plain"), -1);
  EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(NrvFile, ReadlinkFailsAndChownChangesNothing) {
  write_file("f", "x");
  char buf[16];
  errno = 0;
  // Like the POSIX call on something that is not a link, this gives EINVAL for an existing file
  // and ENOENT for a missing one.
  EXPECT_EQ(nrv_readlink("T:\\f", buf, sizeof buf), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(nrv_readlink("T:\\missing", buf, sizeof buf), -1);
  EXPECT_EQ(errno, ENOENT);

  struct stat before, after;
  // The owner is read on the host before and after, because the calls report success and only the
  // host can show that nothing changed.
  ASSERT_EQ(stat(host("f").c_str(), &before), 0);
  EXPECT_EQ(nrv_chown("T:\\f", 65534, 65534), 0);
  EXPECT_EQ(nrv_chown("T:\\f", 1, 1), 0);
  ASSERT_EQ(stat(host("f").c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
}

TEST_F(NrvFile, TruncateSetsTheSize) {
  write_file("f", "0123456789");
  ASSERT_EQ(nrv_truncate("T:\\f", 3), 0);
  EXPECT_EQ(read_file("f"), "012");
  EXPECT_EQ(nrv_truncate("T:\\missing", 3), -1);
  EXPECT_EQ(errno, ENOENT);

  int fd = open(host("f").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(nrv_ftruncate(fd, 5), 0);
  close(fd);
  // Growing from 3 to 5 bytes fills the gap with zeros. The length is passed explicitly because a
  // string built from the bare literal would stop at the first zero, after 3 characters.
  EXPECT_EQ(read_file("f"), std::string("012\0\0", 5));
  EXPECT_EQ(nrv_ftruncate(-1, 5), -1);
}

TEST_F(NrvFile, PreadLeavesThePositionAlone) {
  write_file("f", "0123456789");
  int fd = open(host("f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 2, SEEK_SET), 2);
  // nrv_pread adds no terminator; the zeroed buffer supplies one after the three bytes "567".
  char buf[8] = {0};
  EXPECT_EQ(nrv_pread(fd, buf, 3, 5), 3);
  EXPECT_STREQ(buf, "567");
  // Offset 8 of a 10-byte file leaves two bytes, whatever the size asked for.
  EXPECT_EQ(nrv_pread(fd, buf, 8, 8), 2);  // short at the end
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 2);
  close(fd);

  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  // A pipe has no positions, so this must fail at once. An ordinary read would block, as the pipe
  // is empty and its write end is still open.
  EXPECT_EQ(nrv_pread(p[0], buf, 1, 0), -1);
  close(p[0]);
  close(p[1]);
}

TEST_F(NrvFile, MkstempCreatesAFreshPrivateFile) {
  // Arrays rather than literals, because the call writes the chosen name over the X's.
  char a[] = "T:\\tmpXXXXXX";
  char b[] = "T:\\tmpXXXXXX";
  int fa = nrv_mkstemp(a);
  int fb = nrv_mkstemp(b);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  EXPECT_STRNE(a, "T:\\tmpXXXXXX");
  EXPECT_STRNE(a, b);
  EXPECT_EQ(strncmp(a, "T:\\tmp", 6), 0);
  struct stat st;
  // Skipping the three characters "T:\" leaves the path relative to the sandbox, which host and
  // read_file take.
  ASSERT_EQ(stat(host(a + 3).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(fcntl(fa, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(write(fa, "abc", 3), 3);
  close(fa);
  close(fb);
  EXPECT_EQ(read_file(a + 3), "abc");

  // Five X's are too few, none is no template, and six that are not at the end do not count.
  for (const char* bad : {"T:\\tmpXXXXX", "T:\\tmp", "T:\\XXXXXXa"}) {
    std::string t = bad;
    errno = 0;
    EXPECT_EQ(nrv_mkstemp(t.data()), -1) << bad;
    EXPECT_EQ(errno, EINVAL) << bad;
  }
  char missing[] = "T:\\nodir\\tmpXXXXXX";
  EXPECT_EQ(nrv_mkstemp(missing), -1);
}

TEST_F(NrvFile, MkdirAppliesTheModeLessTheMask) {
  // The mask takes bits away: 0777 less 027 is 0750, and 0555 less 027 is 0550.
  mode_t old = umask(027);
  ASSERT_EQ(nrv_mkdir("T:\\d", 0777), 0);
  ASSERT_EQ(nrv_mkdir("T:\\ro", 0555), 0);
  // umask returns the mask it replaces, so one call both checks that 027 is still in force and
  // restores the old mask.
  EXPECT_EQ(umask(old), 027u);  // the mask was never changed
  struct stat st;
  ASSERT_EQ(stat(host("d").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  ASSERT_EQ(stat(host("ro").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0550u);
  errno = 0;
  EXPECT_EQ(nrv_mkdir("T:\\d", 0777), -1);
  EXPECT_EQ(errno, EEXIST);
}

}  // namespace
