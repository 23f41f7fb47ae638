// What an engine needs when the host service starts it as the administrator
// ("zadmin", uid 2001): every directory of the sandbox open to walk, the
// database directories and the installation's log directory its own.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

constexpr uid_t kAdminUid = 2001;

inline void e2e_open_to_admin(const std::string& root, const std::string& home) {
  namespace fs = std::filesystem;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_directory()) fs::permissions(e.path(), fs::perms(0755));
  fs::permissions(root, fs::perms(0755));
  const std::string dbs = root + "/dbs";
  for (const auto& e : fs::recursive_directory_iterator(dbs))
    EXPECT_EQ(lchown(e.path().c_str(), kAdminUid, kAdminUid), 0) << e.path();
  EXPECT_EQ(chown(dbs.c_str(), kAdminUid, kAdminUid), 0);
  EXPECT_EQ(chown((home + "/log").c_str(), kAdminUid, kAdminUid), 0);
}
