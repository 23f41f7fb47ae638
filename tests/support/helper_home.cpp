/*
 * Adds a helper program and a user's home to the sandbox, and reads file modes.
 */
#include "tests/support/helper_home.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

void HelperHome::SetUp() {
  // The paths below build on home_ and root_, so the base set-up has to run first.
  Sandbox::SetUp();
  fs::create_directories(home_ + "/jre/bin");
  // A copy, not a link: the helper finds the home from its own place.
  fs::copy_file(ZEP_JAVAW_PROG, home_ + "/jre/bin/javaw");
  fs::permissions(home_ + "/jre/bin/javaw", fs::perms::owner_all);
  user_ = root_ + "/user";
  fs::create_directories(user_);
  fs::permissions(user_, fs::perms::owner_all);
  setenv("HOMEDRIVE", "T:", 1);
  setenv("HOMEPATH", "\\user", 1);
  setenv("HOME", user_.c_str(), 1);
  unsetenv("ZEP_NO_SSO");
}

int file_mode(const std::string& host) {
  struct stat st;
  // lstat describes a symbolic link itself, not its target.
  return lstat(host.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}
