// A fake SOCKS 4 and 5 proxy for tests: listens on 127.0.0.1, serves one
// client on its own thread, records every byte of the negotiation and, when
// it grants the connection, relays to a loopback port the test chose (never
// to the target the client asked for).  Every wait is bounded in time.
#pragma once
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/loopback.h"

struct FakeSocksOptions {
  unsigned char socks4_reply = 0x5A;  // second byte of the SOCKS 4 reply
  unsigned char method = 0;           // SOCKS 5 method chosen (0xFF: none)
  unsigned char auth_status = 0;      // SOCKS 5 user/password status
  unsigned char connect_status = 0;   // SOCKS 5 connect reply status
  int relay_port = 0;                 // loopback port to relay to (0: none)
  int timeout_ms = 5000;
};

class FakeSocks {
 public:
  explicit FakeSocks(const FakeSocksOptions& options);
  ~FakeSocks();
  FakeSocks(const FakeSocks&) = delete;
  FakeSocks& operator=(const FakeSocks&) = delete;

  uint16_t port() const { return net_.port(); }
  // Waits for the client to be served; the negotiation bytes received.
  std::string finish();

 private:
  void run();
  bool negotiate(int conn);
  bool read_n(int conn, size_t n, std::string& out);

  FakeSocksOptions opt_;
  Loopback net_;
  std::mutex lock_;
  std::string received_;
  std::thread thread_;
};
