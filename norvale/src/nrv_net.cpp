// Shared parts of the remote-execution clients: the test seam, the host
// lookup and small socket helpers (close-on-exec sockets, sends without the
// broken-pipe signal).
#include "norvale/src/nrv_net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "norvale/src/norvale.h"

namespace {

// Resolves host names to IPv4 addresses and carries out the basic steps of a stream connection:
// open, connect, send text, read bytes, close. Lookups go through g_hooks, which starts with the
// defaults below and can be replaced at run time. Addresses stay in network order from lookup to
// connect, and failures come back as return values.
constexpr int kReplyTimeoutMs = 60000;

void default_sleep(unsigned seconds) { nrv_sleep(seconds); }

// On entry *count is the capacity of addrs, on success the number stored; further addresses are
// dropped.
int default_resolve(const char* host, char* official, size_t size, uint32_t* addrs, int* count) {
  struct addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  struct addrinfo* list = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &list);
  if (rc != 0) {
    // EAI_SYSTEM means the real reason is in errno, so gai_strerror would not tell it.
    fprintf(stderr, "%s: %s\n", host, rc == EAI_SYSTEM ? strerror(errno) : gai_strerror(rc));
    return 0;
  }
  const char* name = list->ai_canonname ? list->ai_canonname : host;
  snprintf(official, size, "%s", name);
  int n = 0;
  // The AF_INET hint limits the list to IPv4 entries, which makes the cast to sockaddr_in valid.
  for (struct addrinfo* a = list; a && n < *count; a = a->ai_next)
    addrs[n++] = reinterpret_cast<struct sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
  *count = n;
  freeaddrinfo(list);
  return 1;
}

struct nrv_net_hooks g_hooks = {default_sleep, default_resolve, kReplyTimeoutMs};

}  // namespace

void nrv_net_set_hooks(const struct nrv_net_hooks* hooks) {
  // Each member falls back to its default on its own, so a null hooks restores all three.
  g_hooks.sleep = hooks && hooks->sleep ? hooks->sleep : default_sleep;
  g_hooks.resolve = hooks && hooks->resolve ? hooks->resolve : default_resolve;
  g_hooks.reply_timeout_ms =
      hooks && hooks->reply_timeout_ms > 0 ? hooks->reply_timeout_ms : kReplyTimeoutMs;
}

const struct nrv_net_hooks& nrv_net_hooks_in_force() { return g_hooks; }

int nrv_net_resolve(const char* host, std::string& official, std::vector<uint32_t>& addrs) {
  if (!host || !*host) {
    fprintf(stderr, "%s: %s\n", host ? host : "", strerror(EINVAL));
    return 0;
  }
  char name[NI_MAXHOST];
  uint32_t found[NRV_NET_MAX_ADDRS];
  int count = NRV_NET_MAX_ADDRS;
  if (!g_hooks.resolve(host, name, sizeof name, found, &count)) return 0;
  // A hook may succeed yet find no address; that counts as an unknown host, so success here means
  // at least one address. The outputs are untouched on failure.
  if (count <= 0) {
    fprintf(stderr, "%s: %s\n", host, gai_strerror(EAI_NONAME));
    return 0;
  }
  official = name;
  addrs.assign(found, found + count);
  return 1;
}

const char* nrv_net_official(const std::string& name) {
  // One buffer per thread: a later call invalidates only pointers obtained on the same thread.
  thread_local std::string buf;
  buf = name;
  return buf.c_str();
}

int nrv_net_stream() { return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int nrv_net_connect(int s, uint32_t addr, int port) {
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons((uint16_t)port);
  sa.sin_addr.s_addr = addr;
  int rc;
  while ((rc = connect(s, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa)) != 0 &&
         errno == EINTR) {
  }
  return rc == 0 ? 0 : -1;
}

bool nrv_net_send_text(int s, const char* text) {
  if (!text) text = "";
  // The NUL is counted, so "ab" sends three bytes and a null text sends one. The loop continues
  // after a partial send.
  size_t len = strlen(text) + 1, done = 0;
  while (done < len) {
    ssize_t n = send(s, text + done, len - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += (size_t)n;
  }
  return true;
}

int nrv_net_read_byte(int s, char* c) {
  ssize_t n;
  // Taking a single byte per call leaves whatever follows it in the socket for the next reader.
  while ((n = recv(s, c, 1, 0)) < 0 && errno == EINTR) {
  }
  return n == 1 ? 1 : n == 0 ? 0 : -1;
}

void nrv_net_close(int s) {
  if (s < 0) return;
  int err = errno;
  close(s);
  errno = err;
}

std::string nrv_net_dotted(uint32_t addr) {
  struct in_addr a;
  a.s_addr = addr;
  char buf[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "?";
}
