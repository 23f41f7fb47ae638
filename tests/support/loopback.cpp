/*
 * Gives the fake servers a listener whose waits can be interrupted. wait_readable() polls the
 * wanted descriptor together with a wake-up pipe, and accept() and read_field() both go through
 * it, so one stop() from another thread ends them all.
 */
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

Loopback::Loopback(int port, int timeout_ms) : timeout_ms_(timeout_ms) {
  if (pipe2(wake_, O_CLOEXEC) != 0) return;
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return;
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in sa = loopback_address((uint16_t)port);
  socklen_t len = sizeof sa;
  // getsockname overwrites sa with the real address, which supplies the port when 0 was asked for.
  // A failed step leaves listen_fd_ at -1, so listening() is false.
  if (bind(s, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 || listen(s, 8) != 0 ||
      getsockname(s, reinterpret_cast<struct sockaddr*>(&sa), &len) != 0) {
    close(s);
    return;
  }
  listen_fd_ = s;
  port_ = ntohs(sa.sin_port);
}

Loopback::~Loopback() {
  loopback_close(listen_fd_);
  loopback_close(wake_[0]);
  loopback_close(wake_[1]);
}

void Loopback::stop() {
  // The flag is set before the byte is written, so a woken waiter finds it set. Nobody reads the
  // byte, so later polls return at once too.
  stop_ = true;
  if (wake_[1] >= 0) {
    char c = 0;
    (void)!write(wake_[1], &c, 1);
  }
}

bool Loopback::wait_readable(int fd) {
  struct pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  int rc;
  while ((rc = poll(p, 2, timeout_ms_)) < 0 && errno == EINTR) {
  }
  return rc > 0 && !stop_ && (p[0].revents & (POLLIN | POLLHUP | POLLERR));
}

int Loopback::accept(struct sockaddr_in* peer) {
  if (stop_ || !wait_readable(listen_fd_)) return -1;
  socklen_t len = sizeof *peer;
  return accept4(listen_fd_, reinterpret_cast<struct sockaddr*>(peer), peer ? &len : nullptr,
                 SOCK_CLOEXEC);
}

bool Loopback::read_field(int conn, std::string& field) {
  field.clear();
  // Reading single bytes leaves whatever follows the NUL for the next reader. The longest field
  // accepted is 65535 bytes, as its NUL must still fit the limit.
  while (field.size() < kFieldMax) {
    if (!wait_readable(conn)) return false;
    char c;
    if (recv(conn, &c, 1, 0) != 1) return false;
    if (c == 0) return true;
    field += c;
  }
  return false;
}

struct sockaddr_in loopback_address(uint16_t port) {
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sa;
}

void loopback_send_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would end
    // the test process.
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += (size_t)n;
  }
}

void loopback_close(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}
