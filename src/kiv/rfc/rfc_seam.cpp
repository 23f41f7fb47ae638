// The layer's clock, poll and resolver, with their test replacements.
#include "kiv/rfc/rfc_seam.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <cstring>

namespace {
// Zeroed, so each hook starts null and the wrappers below use the system calls.
rfc_clock g_clock{};
rfc_resolver g_resolver{};
}  // namespace

// The struct is copied, so the caller's may go away afterwards; null puts the real calls back.
void rfc_set_clock(const rfc_clock* clock) { g_clock = clock ? *clock : rfc_clock{}; }
void rfc_set_resolver(const rfc_resolver* r) { g_resolver = r ? *r : rfc_resolver{}; }

int64_t rfc_now_ms() {
  if (g_clock.now_ms) return g_clock.now_ms();
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Wall-clock time, which can step when the system time is set; 2 s and 345,678,901 ns give 2345.
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int rfc_poll(struct pollfd* fds, nfds_t n, int timeout_ms) {
  if (g_clock.poll) return g_clock.poll(fds, n, timeout_ms);
  return ::poll(fds, n, timeout_ms);
}

int rfc_sys_host_name(std::string* out) {
  if (g_resolver.host_name) return g_resolver.host_name(out);
  char buf[HOST_NAME_MAX + 1] = {};
  // The last byte of the zeroed buffer is never offered, so a name cut to fit still ends in NUL.
  if (gethostname(buf, sizeof buf - 1) != 0) return 0;
  *out = buf;
  return 1;
}

int rfc_sys_resolve(const char* name, std::vector<std::string>* ips, std::string* canon) {
  if (g_resolver.resolve) return g_resolver.resolve(name, ips, canon);
  ips->clear();
  canon->clear();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Naming one socket type keeps getaddrinfo from listing an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(name, nullptr, &hints, &res);
  if (rc != 0) return rc;
  for (addrinfo* a = res; a; a = a->ai_next) {
    // getaddrinfo puts the official name in the first entry only; the queried name stands in below
    // when there is none.
    if (a->ai_canonname && canon->empty()) *canon = a->ai_canonname;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
    ips->push_back(text);
  }
  freeaddrinfo(res);
  if (canon->empty()) *canon = name;
  return 0;
}

int rfc_sys_reverse(const char* ip, std::string* name) {
  if (g_resolver.reverse) return g_resolver.reverse(ip, name);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  if (inet_pton(AF_INET, ip, &sa.sin_addr) != 1) return EAI_NONAME;
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name fail instead of coming back as its own dotted
  // text.
  int rc = getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                       NI_NAMEREQD);
  if (rc != 0) return rc;
  *name = host;
  return 0;
}
