// Status records and file times of the emulated layer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>

#include "norvale/src/norvale.h"
#include "norvale/src/norvale_files.h"
#include "tests/support/sandbox.h"

namespace {

// The sandbox directory appears to the emulated layer as drive T:, while host() gives the real
// path of the same file. Tests can so prepare a file on one side and check it on the other.
class NrvStat : public Sandbox {
 protected:
  // Sets a file's host times directly.
  void set_host_times(const std::string& rel, time_t atime, time_t mtime) {
    // utimensat takes the access time first. Zero nanoseconds leave nothing to round when whole
    // seconds are compared.
    struct timespec ts[2] = {{atime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, host(rel).c_str(), ts, 0), 0);
  }
};

TEST_F(NrvStat, FileRecordHasTheEmulatedOwnerInEveryForm) {
  write_file("a.txt", "hello");
  // The host owner does not show: the record always names the emulated user.
  if (geteuid() == 0) {
    // Only root can give a file away, so the step is left out for other users; the owner checks
    // below still apply.
    ASSERT_EQ(chown(host("a.txt").c_str(), 65534, 65534), 0);
  }
  struct stat hs;
  ASSERT_EQ(stat(host("a.txt").c_str(), &hs), 0);

  struct nrv_stat st;
  ASSERT_EQ(nrv_stat("T:\\a.txt", &st), 0);
  EXPECT_EQ(st.mode & NRV_S_IFMT, NRV_S_IFREG);
  EXPECT_EQ(st.mode & 0777, hs.st_mode & 0777);
  EXPECT_EQ(st.size, 5);
  EXPECT_EQ(st.nlink, 1);
  // The record has 16 bits for the inode number, so a host inode of 65537 would show as 1.
  EXPECT_EQ(st.ino, (uint16_t)hs.st_ino);
  EXPECT_EQ(st.uid, nrv_getuid());
  EXPECT_EQ(st.gid, nrv_getrgid());
  EXPECT_EQ(st.blksize, 512);
  EXPECT_EQ(st.mtime, hs.st_mtim.tv_sec);
  EXPECT_EQ(st.atime, hs.st_atim.tv_sec);
  // On NTFS the change time is the creation time, where the host keeps one.
  struct statx sx;
  // stx_mask tells whether the file system supplied a creation time; without it the host's change
  // time is expected.
  ASSERT_EQ(statx(AT_FDCWD, host("a.txt").c_str(), 0, STATX_BTIME, &sx), 0);
  EXPECT_EQ(st.ctime, (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : hs.st_ctim.tv_sec);

  struct nrv_stat l;
  // Forward slashes name the same file, and for a regular file the link form gives the same
  // record.
  ASSERT_EQ(nrv_lstat("T:/a.txt", &l), 0);
  EXPECT_EQ(l.size, 5);
  EXPECT_EQ(l.mtime, st.mtime);

  struct nrv_stat64 w;
  ASSERT_EQ(nrv_stat64("T:\\a.txt", &w), 0);
  EXPECT_EQ(w.size, 5);
  EXPECT_EQ(w.uid, nrv_getuid());
  ASSERT_EQ(nrv_lstat64("T:\\a.txt", &w), 0);
  EXPECT_EQ(w.mode, st.mode);

  int fd = open(host("a.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct nrv_stat f;
  ASSERT_EQ(nrv_fstat(fd, &f), 0);
  close(fd);
  EXPECT_EQ(f.size, 5);
  EXPECT_EQ(f.uid, nrv_getuid());
  EXPECT_EQ(f.mtime, st.mtime);
  EXPECT_EQ(f.blksize, 512);
}

TEST_F(NrvStat, DirectoriesAndMissingPaths) {
  ASSERT_EQ(mkdir(host("d").c_str(), 0755), 0);
  struct nrv_stat st;
  ASSERT_EQ(nrv_stat("T:\\d", &st), 0);
  EXPECT_EQ(st.mode & NRV_S_IFMT, NRV_S_IFDIR);
  // A trailing backslash must not turn an existing directory into a missing path.
  ASSERT_EQ(nrv_stat("T:\\d\\", &st), 0);
  EXPECT_EQ(st.mode & NRV_S_IFMT, NRV_S_IFDIR);

  // A missing name, a missing parent and an unmapped drive all give the same error.
  for (const char* missing : {"T:\\nothing", "T:\\d\\nothing\\x", "Q:\\unmapped"}) {
    errno = 0;
    EXPECT_EQ(nrv_stat(missing, &st), -1) << missing;
    EXPECT_EQ(errno, ENOENT) << missing;
  }
  EXPECT_EQ(nrv_fstat(-1, &st), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(NrvStat, CommonFormRefusesTwoGibibytes) {
  write_file("big", "");
  write_file("edge", "");
  // 2147483648 bytes, one more than a signed 32-bit size can hold. truncate only sets the length,
  // so no data is written.
  ASSERT_EQ(truncate(host("big").c_str(), 1LL << 31), 0);
  // 2147483647, the largest size the common form still accepts.
  ASSERT_EQ(truncate(host("edge").c_str(), INT32_MAX), 0);

  struct nrv_stat st;
  errno = 0;
  EXPECT_EQ(nrv_stat("T:\\big", &st), -1);
  EXPECT_EQ(errno, EOVERFLOW);
  struct nrv_stat64 w;
  ASSERT_EQ(nrv_stat64("T:\\big", &w), 0);
  EXPECT_EQ(w.size, 1LL << 31);

  ASSERT_EQ(nrv_stat("T:\\edge", &st), 0);
  EXPECT_EQ(st.size, INT32_MAX);
  // The limit applies to an open descriptor as well as to a path.
  int fd = open(host("big").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(nrv_fstat(fd, &st), -1);
  EXPECT_EQ(errno, EOVERFLOW);
  close(fd);
}

TEST_F(NrvStat, TimesWithoutA32BitFormAreUnknown) {
  // Pairs a host time with what the records show. Zero is a real time and stays 0, while -1 stands
  // for unknown. The day before 1970 would fit in 32 bits but is shown as -1 all the same.
  struct Case {
    time_t host;
    int32_t shown;
  } cases[] = {
      {0, 0},
      {86400, 86400},
      {INT32_MAX, INT32_MAX},           // 2038-01-19 03:14:07
      {(time_t)INT32_MAX + 1, -1},       // one second later
      {(time_t)4102444800LL, -1},        // 2100
      {-86400, -1},                      // 1969
  };
  write_file("t", "x");
  for (const Case& c : cases) {
    set_host_times("t", c.host, c.host);
    struct nrv_stat st;
    struct nrv_stat64 w;
    ASSERT_EQ(nrv_stat("T:\\t", &st), 0);
    ASSERT_EQ(nrv_stat64("T:\\t", &w), 0);
    EXPECT_EQ(st.mtime, c.shown) << c.host;
    EXPECT_EQ(st.atime, c.shown) << c.host;
    // The 64-bit form widens the size, not the range of times: it gives -1 in the same cases.
    EXPECT_EQ(w.mtime, c.shown) << c.host;
  }
}

TEST_F(NrvStat, UtimeOnNtfsReadsBackExactly) {
  write_file("f", "x");
  ASSERT_EQ(nrv_IsNTFS("T:\\f"), 1);

  // Access time first, then modification time. The two differ, so a swap would be noticed.
  struct nrv_utimbuf t = {1000000000, 1234567890};
  ASSERT_EQ(nrv_utime("T:\\f", &t), 0);
  struct nrv_stat st;
  ASSERT_EQ(nrv_stat("T:\\f", &st), 0);
  EXPECT_EQ(st.atime, 1000000000);
  EXPECT_EQ(st.mtime, 1234567890);

  // The top of the range in one field and a small value in the other, through the 32-bit form.
  struct nrv_utimbuf32 t32 = {INT32_MAX, 7};
  ASSERT_EQ(nrv_utime32("T:\\f", &t32), 0);
  ASSERT_EQ(nrv_stat("T:\\f", &st), 0);
  EXPECT_EQ(st.atime, INT32_MAX);
  EXPECT_EQ(st.mtime, 7);

  // Without times both become now (a second either way: file times come
  // from the kernel's coarse clock, which may lag the one time() reads).
  time_t before = time(nullptr);
  // Bracketed by two readings of time(), since the exact second cannot be known beforehand.
  ASSERT_EQ(nrv_utime("T:\\f", nullptr), 0);
  time_t after = time(nullptr);
  ASSERT_EQ(nrv_stat("T:\\f", &st), 0);
  EXPECT_GE(st.mtime, before - 1);
  EXPECT_LE(st.mtime, after + 1);
  EXPECT_GE(st.atime, before - 1);
}

TEST_F(NrvStat, UtimeRefusesTimesWithoutA32BitForm) {
  write_file("f", "x");
  set_host_times("f", 100, 200);
  // Each pair has one bad time and one good, with the bad one on either side. 1LL << 32 matters
  // because its low 32 bits are 0: cut down without a check, it would pass as 1970.
  const struct nrv_utimbuf bad[] = {{1LL << 31, 5}, {5, 1LL << 32}, {-1, 5}, {5, -86400}};
  for (const nrv_utimbuf& t : bad) {
    errno = 0;
    EXPECT_EQ(nrv_utime("T:\\f", &t), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  struct nrv_utimbuf32 neg = {-5, 5};
  EXPECT_EQ(nrv_utime32("T:\\f", &neg), -1);
  EXPECT_EQ(errno, EINVAL);
  struct nrv_stat st;
  ASSERT_EQ(nrv_stat("T:\\f", &st), 0);
  // Both times are as set at the start, so a refusal must come before either is written; a
  // half-applied pair would leave a 5 here.
  EXPECT_EQ(st.atime, 100);
  EXPECT_EQ(st.mtime, 200);

  struct nrv_utimbuf ok = {1, 2};
  // The times are valid, so the failure comes from the path.
  EXPECT_EQ(nrv_utime("T:\\missing", &ok), -1);
}

TEST_F(NrvStat, SetFileTimesThroughAStreamLeavesItOpen) {
  write_file("f", "");
  // r+ opens for writing without emptying the file; the e, a glibc extension, sets close-on-exec.
  FILE* f = fopen(host("f").c_str(), "r+e");
  ASSERT_NE(f, nullptr);
  struct nrv_utimbuf t = {11, 22};
  // With no path given, the times are set through the stream, which must remain usable for the
  // write that follows.
  ASSERT_EQ(nrv_SetFileTimes(nullptr, f, &t), 0);
  EXPECT_EQ(fputs("still open", f), 1);
  fclose(f);
  struct nrv_stat st;
  ASSERT_EQ(nrv_stat("T:\\f", &st), 0);
  EXPECT_EQ(st.atime, 11);  // the later write moved only the modification time
  EXPECT_EQ(read_file("f"), "still open");

  // Now by path, with no stream. This brings back the modification time that the write had moved.
  ASSERT_EQ(nrv_SetFileTimes("T:\\f", nullptr, &t), 0);
  ASSERT_EQ(nrv_stat("T:\\f", &st), 0);
  EXPECT_EQ(st.mtime, 22);
  EXPECT_EQ(nrv_SetFileTimes("T:\\missing", nullptr, &t), -1);
}

TEST_F(NrvStat, NtfsTestFindsTheVolumeOfEveryPathForm) {
  write_file("f", "x");
  // Needed first: the forms without a drive letter below are resolved against the current drive.
  ASSERT_EQ(nrv_chdir("T:\\"), 0);
  EXPECT_EQ(nrv_IsNTFS("T:\\f"), 1);
  EXPECT_EQ(nrv_IsNTFS("f"), 1);        // the current drive
  EXPECT_EQ(nrv_IsNTFS("\\f"), 1);
  EXPECT_EQ(nrv_IsNTFS("Q:\\f"), 0);    // not mapped
  EXPECT_EQ(nrv_IsNTFS("\\\\host"), 0);  // no share
  EXPECT_EQ(nrv_IsNTFS(""), 0);
  // Far longer than the 260 characters of MAX_PATH; the answer is 0, as for the empty path,
  // although the current drive is NTFS.
  EXPECT_EQ(nrv_IsNTFS(std::string(600, 'a').c_str()), 0);
}

}  // namespace
