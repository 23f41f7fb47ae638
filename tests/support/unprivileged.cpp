#include "tests/support/unprivileged.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
constexpr int kCannotDrop = 254;
}

int run_unprivileged(const std::function<int()>& check) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (geteuid() == 0) {
      struct passwd* pw = getpwnam("nobody");
      if (!pw || setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 ||
          setuid(pw->pw_uid) != 0 || geteuid() == 0)
        _exit(kCannotDrop);
    }
    int rc = check();
    _exit(rc < 0 || rc >= kCannotDrop ? kCannotDrop - 1 : rc);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  int rc = WEXITSTATUS(status);
  return rc == kCannotDrop ? -1 : rc;
}
