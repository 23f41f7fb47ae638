// nrv_rcmd and nrv_rresvport: the BSD rsh client, which speaks from a
// reserved port (512 .. 1023) so that the server may trust the local user
// name.  A refused connection is retried with a doubling back-off, then the
// host's next address is tried.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "norvale/src/norvale_files.h"
#include "norvale/src/nrv_net.h"

namespace {

constexpr int kReservedLow = 512;
constexpr int kReservedHigh = 1023;
constexpr int kSocketTries = 8;
constexpr unsigned kBackoffMax = 32;  // seconds; a refusal after this moves on

void report(const char* text, int err) { fprintf(stderr, "%s: %s\n", text, strerror(err)); }

// Sets up the server's connection for standard error: a reserved port below
// the first one, its number sent to the server, and the server's connection
// from a reserved port of its own.
int open_secondary(int s, int lport, int* out) {
  int port2 = lport - 1;
  int ls = nrv_rresvport(&port2);
  if (ls < 0) return -1;
  if (listen(ls, 1) != 0) {
    nrv_net_close(ls);
    return -1;
  }
  char num[16];
  snprintf(num, sizeof num, "%d", port2);
  if (!nrv_net_send_text(s, num)) {
    report("send: setting up stderr", errno);
    nrv_net_close(ls);
    return -1;
  }
  struct pollfd p[2] = {{s, POLLIN, 0}, {ls, POLLIN, 0}};
  errno = 0;
  int rc;
  while ((rc = poll(p, 2, -1)) < 0 && errno == EINTR) {
  }
  if (rc < 0 || !(p[1].revents & POLLIN)) {
    if (rc < 0 && errno != 0)
      report("select: setting up stderr", errno);
    else
      fprintf(stderr, "select: protocol failure in setup.\n");
    nrv_net_close(ls);
    return -1;
  }
  struct sockaddr_in peer = {};
  socklen_t len = sizeof peer;
  int a;
  while ((a = accept4(ls, reinterpret_cast<struct sockaddr*>(&peer), &len, SOCK_CLOEXEC)) < 0 &&
         errno == EINTR) {
  }
  nrv_net_close(ls);
  if (a < 0) {
    report("accept", errno);
    return -1;
  }
  int from = ntohs(peer.sin_port);
  if (len != sizeof peer || peer.sin_family != AF_INET || from < kReservedLow ||
      from > kReservedHigh) {
    fprintf(stderr, "socket: protocol failure in circuit setup.\n");
    nrv_net_close(a);
    return -1;
  }
  *out = a;
  return 0;
}

}  // namespace

int nrv_rresvport(int* port) {
  for (int p = *port; p >= kReservedLow; p--) {
    int s = -1;
    for (int i = 0; i < kSocketTries && (s = nrv_net_stream()) < 0; i++) usleep(1000);
    if (s < 0) {
      fprintf(stderr, "socket function failed after %d times retrying\n", kSocketTries);
      return -1;
    }
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)p);
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) == 0) {
      *port = p;
      return s;
    }
    int err = errno;
    nrv_net_close(s);
    if (err != EADDRINUSE) {
      errno = err;
      return -1;
    }
  }
  errno = EAGAIN;
  return -1;
}

int nrv_rcmd(const char** host, int port, const char* local_user, const char* remote_user,
             const char* command, int* secondary) {
  std::string official;
  std::vector<uint32_t> addrs;
  if (!host || !nrv_net_resolve(*host ? *host : "", official, addrs)) return -1;
  *host = nrv_net_official(official);

  const struct nrv_net_hooks& hooks = nrv_net_hooks_in_force();
  int lport = kReservedHigh;
  unsigned backoff = 1;
  size_t at = 0;
  int s;
  for (;;) {
    s = nrv_rresvport(&lport);
    if (s < 0) {
      if (errno == EAGAIN)
        fprintf(stderr, "socket: All ports in use\n");
      else
        report("rcmd: socket", errno);
      return -1;
    }
    if (nrv_net_connect(s, addrs[at], port) == 0) break;
    int err = errno;
    nrv_net_close(s);
    if (err == ECONNREFUSED && backoff <= kBackoffMax) {
      hooks.sleep(backoff);
      backoff *= 2;
      continue;
    }
    if (at + 1 < addrs.size()) {
      fprintf(stderr, "connect to address %s: %s\n", nrv_net_dotted(addrs[at]).c_str(),
              strerror(err));
      at++;
      fprintf(stderr, "Trying %s...\n", nrv_net_dotted(addrs[at]).c_str());
      continue;
    }
    report(*host, err);
    return -1;
  }

  int s2 = -1;
  if (secondary && open_secondary(s, lport, &s2) != 0) {
    nrv_net_close(s);
    return -1;
  }
  if (!secondary && !nrv_net_send_text(s, "")) {
    report(*host, errno);
    nrv_net_close(s);
    return -1;
  }
  nrv_net_send_text(s, local_user);
  nrv_net_send_text(s, remote_user);
  nrv_net_send_text(s, command);

  // A failed send shows as a failed read: the server has gone.
  char c = 0;
  int got = nrv_net_read_byte(s, &c);
  if (got == 1 && c == 0) {
    if (secondary) *secondary = s2;
    return s;
  }
  if (got == 1) {
    // The server's complaint (after its first byte) up to its line end.
    while (nrv_net_read_byte(s, &c) == 1) {
      fputc(c, stderr);
      if (c == '\n') break;
    }
    fflush(stderr);
  } else {
    report(*host, got == 0 ? ECONNRESET : errno);
  }
  nrv_net_close(s2);
  nrv_net_close(s);
  return -1;
}
