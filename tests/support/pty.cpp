/*
 * Creates the master side of a pseudo-terminal and collects what its terminal side shows.
 */
#include "tests/support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

int pty_open(std::string* terminal) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return -1;
  const char* name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
  if (!name) {
    close(master);
    return -1;
  }
  *terminal = name;
  return master;
}

std::string pty_shown(int master, const std::string& want, int ms) {
  std::string seen;
  // Each round counts as 50 ms even when data arrives sooner, so ms = 200 allows at most four
  // reads.
  for (int waited = 0; waited < ms && seen.find(want) == std::string::npos; waited += 50) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char b[256];
    ssize_t n = read(master, b, sizeof b);
    if (n <= 0) break;
    seen.append(b, size_t(n));
  }
  return seen;
}
