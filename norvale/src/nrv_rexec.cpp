// nrv_rexec: the BSD rexec client.  It connects to the server (retrying a
// refused connection with a doubling back-off), optionally sets up a second
// connection for the command's standard error, sends the user, the password
// and the command, and waits for the server's verdict byte.  ZEP_NET_DEBUG
// traces every step on standard error, the password only as stars.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "norvale/src/norvale_files.h"
#include "norvale/src/nrv_net.h"

namespace {

constexpr unsigned kBackoffMax = 16;  // seconds; a refusal after this fails
constexpr int kTimeoutRetries = 3;

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* format, ...) {
  const char* on = getenv("ZEP_NET_DEBUG");
  if (!on || !*on) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
  fflush(stderr);
}

std::string stars(const char* secret) { return std::string(strlen(secret), '*'); }

// The error printer: the text, ": " and the text of the error number.
void report(const char* text, int err) { fprintf(stderr, "%s: %s\n", text, strerror(err)); }

// Listens for the server's connection for standard error, sends its port
// and accepts it; the connection must come from the server's address.
bool open_secondary(int s, uint32_t server, int* out) {
  int ls = nrv_net_stream();
  if (ls < 0) {
    trace("Socket 2 open failed.\n");
    return false;
  }
  if (listen(ls, 1) != 0) {
    report("listen", errno);
    nrv_net_close(ls);
    trace("Socket 2 open failed.\n");
    return false;
  }
  struct sockaddr_in local = {};
  socklen_t len = sizeof local;
  if (getsockname(ls, reinterpret_cast<struct sockaddr*>(&local), &len) != 0 ||
      len != sizeof local) {
    report("getsockname", errno);
    nrv_net_close(ls);
    trace("getsockname() failed.\n");
    return false;
  }
  unsigned port = ntohs(local.sin_port);
  trace("Listen on (port %u) - socket %d\n", port, ls);
  char num[16];
  snprintf(num, sizeof num, "%u", port);
  trace("[Send] '%s' on socket %d\n", num, s);
  if (!nrv_net_send_text(s, num)) {
    report("send", errno);
    trace("Send failed.\n");
    nrv_net_close(ls);
    return false;
  }
  struct sockaddr_in peer = {};
  socklen_t plen = sizeof peer;
  int a;
  while ((a = accept4(ls, reinterpret_cast<struct sockaddr*>(&peer), &plen, SOCK_CLOEXEC)) < 0 &&
         errno == EINTR) {
  }
  if (a < 0) {
    report("accept", errno);
    trace("Close failed.\n");
    nrv_net_close(ls);
    return false;
  }
  trace("Accept new connection (%d) from socket %d\n", a, ls);
  trace("Close socket %d\n", ls);
  nrv_net_close(ls);
  if (plen != sizeof peer || peer.sin_family != AF_INET || peer.sin_addr.s_addr != server) {
    fprintf(stderr, "socket: protocol failure in circuit setup.\n");
    nrv_net_close(a);
    return false;
  }
  *out = a;
  return true;
}

bool send_field(int s, const char* text, const char* shown, const char* what) {
  trace("[Send] '%s' on socket %d\n", shown, s);
  if (nrv_net_send_text(s, text)) return true;
  report(what, errno);
  trace("Send failed.\n");
  return false;
}

// 1 readable, 0 no reply within the time, -1 failure.
int wait_readable(int s, int timeout_ms) {
  struct pollfd p = {s, POLLIN, 0};
  int rc;
  while ((rc = poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
  }
  return rc > 0 ? 1 : rc;
}

enum class Outcome { done, timeout, failed };

struct Request {
  const char* host;
  uint32_t server;
  const char* user;
  const char* password;
  const char* command;
  int* secondary;
};

// One conversation on a connected socket; *s2 receives the second
// connection as soon as there is one.
Outcome converse(int s, const Request& r, int timeout_ms, int* s2) {
  if (r.secondary) {
    if (!open_secondary(s, r.server, s2)) return Outcome::failed;
  } else if (!send_field(s, "", "", "send")) {
    return Outcome::failed;
  }
  if (!send_field(s, r.user, r.user, "send username") ||
      !send_field(s, r.password, stars(r.password).c_str(), "send password") ||
      !send_field(s, r.command, r.command, "send command"))
    return Outcome::failed;

  int ready = wait_readable(s, timeout_ms);
  if (ready == 0) {
    report("select timeout", ETIMEDOUT);
    trace("Waiting timeout on socket %d\n", s);
    return Outcome::timeout;
  }
  char c = 0;
  int got = ready < 0 ? -1 : nrv_net_read_byte(s, &c);
  if (got != 1) {
    report(r.host, got == 0 ? ECONNRESET : errno);
    trace("Read failed on socket %d\n", s);
    return Outcome::failed;
  }
  if (c == 0) {
    trace("rexec succeeded.\n");
    return Outcome::done;
  }
  // The server's complaint, up to its line end, goes to standard error.
  trace("[Receive] ");
  fputc(c, stderr);
  while (nrv_net_read_byte(s, &c) == 1) {
    trace("[Receive] %c\n", c);
    fputc(c, stderr);
    if (c == '\n') break;
  }
  fflush(stderr);
  trace(" on socket %d\n", s);
  return Outcome::failed;
}

}  // namespace

int nrv_rexec(const char** host, int port, const char* user, const char* password,
              const char* command, int* secondary) {
  const char* asked = host && *host ? *host : "";
  trace("Looking for host %s\n", asked);
  std::string official;
  std::vector<uint32_t> addrs;
  if (!host || !nrv_net_resolve(asked, official, addrs)) {
    trace("Host (%s) Lookup failed.\n", asked);
    return -1;
  }
  *host = nrv_net_official(official);
  trace("Using official host name %s\n", *host);

  nrv_ReadNetrc(*host, &user, &password);
  Request r{*host, addrs[0], user ? user : "", password ? password : "", command ? command : "",
            secondary};
  trace("User name: %s\n", r.user);
  trace("Password: %s", stars(r.password).c_str());

  const struct nrv_net_hooks& hooks = nrv_net_hooks_in_force();
  unsigned backoff = 1;
  int timeout_ms = hooks.reply_timeout_ms;
  int retries = kTimeoutRetries;
  for (int pass = 0;; pass++) {
    trace(pass == 0 ? "\n" : "Retry ...\n");
    int s = nrv_net_stream();
    if (s < 0) {
      report("rexec: socket", errno);
      trace("Socket open failed.\n");
      return -1;
    }
    trace("Connecting to server (port %u)\n", (unsigned)port);
    if (nrv_net_connect(s, r.server, port) != 0) {
      int err = errno;
      trace("Connect failed.\n");
      nrv_net_close(s);
      if (err == ECONNREFUSED && backoff <= kBackoffMax) {
        hooks.sleep(backoff);
        backoff *= 2;
        continue;
      }
      report(*host, err);
      trace("rexec failed.\n");
      return -1;
    }
    trace("Connected to server (socket %d)\n", s);

    int s2 = -1;
    Outcome o = converse(s, r, timeout_ms, &s2);
    if (o == Outcome::done) {
      if (secondary) *secondary = s2;
      return s;
    }
    nrv_net_close(s2);
    nrv_net_close(s);
    if (o == Outcome::timeout && retries > 0) {
      retries--;
      timeout_ms += hooks.reply_timeout_ms;
      continue;
    }
    if (o == Outcome::timeout) trace("Failed\n");
    trace("rexec failed.\n");
    return -1;
  }
}
