// Socket helpers.  Sockets need no start-up on this host, so starting the
// socket library cannot fail.
#include "platform/etc.h"

void etc_InitWinsock() {}

int etc_FdSetIntersects(const fd_set* set, const fd_set* other) {
  if (set == nullptr || other == nullptr) return 0;
  for (int fd = 0; fd < FD_SETSIZE; ++fd) {
    if (FD_ISSET(fd, set)) return FD_ISSET(fd, other) ? 1 : 0;
  }
  return 0;
}
