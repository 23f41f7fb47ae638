/*
 * Gives up root in a forked child, runs the check there and returns its result through the exit
 * code, with 254 reserved for a failed drop.
 */
#include "tests/support/unprivileged.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "tests/support/child.h"

namespace {
constexpr int kCannotDrop = 254;
}

int run_unprivileged(const std::function<int()>& check) {
  int rc = run_in_child([&] {
    if (geteuid() == 0) {
      struct passwd* pw = getpwnam("nobody");
      // Groups go first: after setuid the process may no longer change them.
      if (!pw || setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 ||
          setuid(pw->pw_uid) != 0 || geteuid() == 0)
        return kCannotDrop;
    }
    int result = check();
    return result < 0 || result >= kCannotDrop ? kCannotDrop - 1 : result;
  }).exit_code();
  return rc == kCannotDrop ? -1 : rc;
}
