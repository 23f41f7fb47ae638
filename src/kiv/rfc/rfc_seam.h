// Test seams of the remote-call layer: the clock and the waiting poll (so
// that keep-alive, idle time-out and retry timers run in milliseconds), and
// the resolver (so that multi-homed hosts, duplicate addresses and the
// address limit can be shown without a network).  Null members keep the
// real calls.
#pragma once
#include <poll.h>

#include <cstdint>
#include <string>
#include <vector>

struct rfc_clock {
  // Milliseconds since 1970.
  int64_t (*now_ms)();
  // poll(2): every wait of the layer goes through it, so a fake one can
  // advance the fake clock by the time it would have waited.
  int (*poll)(struct pollfd* fds, nfds_t n, int timeout_ms);
};

struct rfc_resolver {
  // This host's name; 0 with errno set when there is none.
  int (*host_name)(std::string* out);
  // The IPv4 addresses of a name (dotted texts, in the resolver's order) and
  // its official name; 0, or the resolver's error code.
  int (*resolve)(const char* name, std::vector<std::string>* ips, std::string* canon);
  // The name of a dotted address; 0, or the resolver's error code.
  int (*reverse)(const char* ip, std::string* name);
};

void rfc_set_clock(const rfc_clock* clock);
// Binds the endpoint to 127.0.0.1 instead of every interface (test
// programs listen on loopback only).
void rfc_set_bind_loopback(bool on);
void rfc_set_resolver(const rfc_resolver* resolver);

int64_t rfc_now_ms();
inline int64_t rfc_now() { return rfc_now_ms() / 1000; }
int rfc_poll(struct pollfd* fds, nfds_t n, int timeout_ms);
int rfc_sys_host_name(std::string* out);
int rfc_sys_resolve(const char* name, std::vector<std::string>* ips, std::string* canon);
int rfc_sys_reverse(const char* ip, std::string* name);

// Forgets every process-wide value of the layer (host information, ignore
// list, connections, sockets, hooks, identity), for tests that initialise
// the layer more than once in one process.
void rfc_reset_for_tests();
