// Directory streams of the emulated layer.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "norvale/src/norvale_files.h"
#include "tests/support/sandbox.h"

namespace {

class NrvDir : public Sandbox {
 protected:
  // With "." and ".." these three files give d five entries, the count the position tests build
  // on.
  void SetUp() override {
    Sandbox::SetUp();
    for (const char* name : {"d/a", "d/b", "d/c"}) write_file(name, "x");
  }
  // The names the stream gives from here to its end.
  static std::vector<std::string> rest(struct nrv_dir* dir) {
    std::vector<std::string> names;
    while (struct nrv_dirent* e = nrv_readdir(dir)) names.push_back(e->d_name);
    return names;
  }
};

TEST_F(NrvDir, ReadsEveryEntryOnceWithItsPosition) {
  for (const char* path : {"T:\\d", "T:\\d\\", "T:/d/"}) {
    struct nrv_dir* dir = nrv_opendir(path);
    ASSERT_NE(dir, nullptr) << path;
    std::set<std::string> seen;
    int n = 0;
    // A value no call here sets, so any write to errno while reading or at the end of the stream
    // would show.
    errno = 1234;
    while (struct nrv_dirent* e = nrv_readdir(dir)) {
      // An entry's d_ino is its position before the read, and nrv_telldir afterwards is one more:
      // the first entry has d_ino 0 and leaves the stream at 1.
      EXPECT_EQ(e->d_ino, n) << path;
      EXPECT_EQ(e->d_reclen, 524);
      EXPECT_EQ(e->d_namlen, strlen(e->d_name));
      EXPECT_TRUE(seen.insert(e->d_name).second) << e->d_name;
      EXPECT_EQ(nrv_telldir(dir), ++n);
    }
    EXPECT_EQ(errno, 1234);  // the end sets no error
    EXPECT_EQ(seen, (std::set<std::string>{".", "..", "a", "b", "c"})) << path;
    EXPECT_EQ(nrv_readdir(dir), nullptr);
    EXPECT_EQ(nrv_closedir(dir), 0);
  }
}

TEST_F(NrvDir, SeekToATellGivesTheEntryThatWouldHaveComeNext) {
  struct nrv_dir* dir = nrv_opendir("T:\\d");
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> all = rest(dir);
  ASSERT_EQ(all.size(), 5u);

  // Each pass starts with the stream at its end, so seeking back must revive it. Position 3 gives
  // the last two names; position 5 is just past the last entry and gives none.
  for (long pos = 0; pos <= 5; pos++) {
    nrv_seekdir(dir, pos);
    EXPECT_EQ(nrv_telldir(dir), pos);
    std::vector<std::string> tail = rest(dir);
    EXPECT_EQ(tail, std::vector<std::string>(all.begin() + pos, all.end())) << pos;
  }

  nrv_rewinddir(dir);
  nrv_readdir(dir);
  nrv_readdir(dir);
  // Two reads after the rewind put the stream at 2, so next is the third name. It is kept as a
  // string of its own, which the later read cannot alter.
  long here = nrv_telldir(dir);
  std::string next = nrv_readdir(dir)->d_name;
  nrv_seekdir(dir, here);
  EXPECT_EQ(nrv_readdir(dir)->d_name, next);
  EXPECT_EQ(nrv_closedir(dir), 0);
}

TEST_F(NrvDir, RewindStartsFromTheFirstEntry) {
  struct nrv_dir* dir = nrv_opendir("T:\\d");
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> first = rest(dir);
  nrv_rewinddir(dir);
  EXPECT_EQ(nrv_telldir(dir), 0);
  EXPECT_EQ(rest(dir), first);
  EXPECT_EQ(nrv_closedir(dir), 0);
}

TEST_F(NrvDir, AStreamNeverReadClosesCleanly) {
  struct nrv_dir* dir = nrv_opendir("T:\\d");
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(nrv_closedir(dir), 0);
  dir = nrv_opendir("T:\\d");
  ASSERT_NE(dir, nullptr);
  nrv_readdir(dir);
  nrv_rewinddir(dir);  // the search ended; closing still succeeds
  EXPECT_EQ(nrv_closedir(dir), 0);
}

TEST_F(NrvDir, OpenRefusesMissingPathsFilesAndOverlongPatterns) {
  // Neighbouring failures expect different codes, so each call has to set errno itself for its
  // check to pass.
  errno = 0;
  EXPECT_EQ(nrv_opendir("T:\\missing"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(nrv_opendir("T:\\d\\a"), nullptr);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(nrv_opendir("Q:\\"), nullptr);
  EXPECT_EQ(errno, ENOENT);

  // The pattern (directory, a separator unless it ends in one, "*.*") must
  // fit 516 characters with its terminator.
  std::string a(254, 'a'), b(253, 'b'), c(254, 'c');
  ASSERT_EQ(mkdir(host(a).c_str(), 0755), 0);
  ASSERT_EQ(mkdir(host(a + "/" + b).c_str(), 0755), 0);
  ASSERT_EQ(mkdir(host(a + "/" + c).c_str(), 0755), 0);
  // 3 + 254 + 1 + 253 = 511. Adding a separator and "*.*" gives 515, or 516 with the terminator;
  // the form that already ends in a separator reaches the same 515.
  std::string fits = "T:\\" + a + "\\" + b;  // 511 characters
  // One character more needs 517. The directory exists, so only the length can be the reason for
  // the refusal.
  std::string over = "T:\\" + a + "\\" + c;  // 512
  ASSERT_EQ(fits.size(), 511u);
  for (const std::string& path : {fits, fits + "\\"}) {
    struct nrv_dir* dir = nrv_opendir(path.c_str());
    ASSERT_NE(dir, nullptr) << path.size();
    EXPECT_EQ(strlen(dir->pattern), (size_t)NRV_PATH_MAX - 1);
    EXPECT_EQ(rest(dir).size(), 2u);  // "." and ".."
    EXPECT_EQ(nrv_closedir(dir), 0);
  }
  errno = 0;
  EXPECT_EQ(nrv_opendir(over.c_str()), nullptr);
  EXPECT_EQ(errno, E2BIG);
}

}  // namespace
