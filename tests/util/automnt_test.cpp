#include "util/automnt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// The prefix is read once per process; every test runs in a process of its own.

TEST(Automnt, UnsetLeavesPathsAlone) {
  unsetenv("AUTOMOUNT_FIX");
  const char* path = "/tmp_mnt/home/u";
  EXPECT_EQ(automnt_fix(path), path);
}

TEST(Automnt, EmptyLeavesPathsAlone) {
  setenv("AUTOMOUNT_FIX", "", 1);
  const char* path = "/tmp_mnt/home/u";
  EXPECT_EQ(automnt_fix(path), path);
}

TEST(Automnt, RemovesThePrefixKeepingItsSlash) {
  setenv("AUTOMOUNT_FIX", "/tmp_mnt", 1);
  struct {
    const char* path;
    const char* want;
  } rows[] = {
      {"/tmp_mnt/home/u", "/home/u"},
      {"/tmp_mnt/", "/"},
      {"/tmp_mnt", "/tmp_mnt"},  // the prefix is "/tmp_mnt/"
      {"/tmp_mntx/a", "/tmp_mntx/a"},
      {"/home/u", "/home/u"},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_STREQ(automnt_fix(r.path), r.want) << r.path;
  // Read once: a later change of the variable has no effect.
  setenv("AUTOMOUNT_FIX", "/home", 1);
  EXPECT_STREQ(automnt_fix("/home/u"), "/home/u");
}

TEST(Automnt, PrefixWithItsOwnSlash) {
  setenv("AUTOMOUNT_FIX", "/a/", 1);
  EXPECT_STREQ(automnt_fix("/a/b"), "/b");
}

TEST(Automnt, LongPaths) {
  setenv("AUTOMOUNT_FIX", "/m", 1);
  std::string rest = "/" + std::string(2000, 'x');
  EXPECT_EQ(std::string(automnt_fix(("/m" + rest).c_str())), rest);
}

TEST(Automnt, OverlongPrefixIsNotUsed) {
  std::string prefix = "/" + std::string(AUTOMNT_PREFIX_MAX, 'p');
  setenv("AUTOMOUNT_FIX", prefix.c_str(), 1);
  std::string path = prefix + "/u";
  EXPECT_STREQ(automnt_fix(path.c_str()), path.c_str());
}

}  // namespace
