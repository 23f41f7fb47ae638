// A fake host service for tests: listens on 127.0.0.1, serves a bounded
// number of connections on its own thread, bounds every wait in time and
// records the bytes each client sent.  Each connection answers from its own
// script: the logon's answer first, then one answer per command; after a
// "StartEngine:" answered 0 it sends the engine output and closes.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"

struct FakeEssOptions {
  std::vector<std::vector<int32_t>> scripts = {{0, 0}};  // one per connection
  std::string engine_output;
  int timeout_ms = 10000;
  // The serving thread waits for start(), so that a test can fork a child
  // while the process still has one thread.
  bool deferred = false;
};

class FakeEss {
 public:
  explicit FakeEss(const FakeEssOptions& options);
  ~FakeEss();
  FakeEss(const FakeEss&) = delete;
  FakeEss& operator=(const FakeEss&) = delete;

  uint16_t port() const { return net_.port(); }
  // Starts serving (once) when the fake was made deferred.
  void start();
  // Waits until the connections are served (or the waits ran out) and
  // gives the bytes received on each.
  std::vector<std::string> finish();

 private:
  void run();
  void serve(int conn, const std::vector<int32_t>& script, std::string& got);

  FakeEssOptions opt_;
  Loopback net_;
  std::mutex lock_;
  std::vector<std::string> received_;
  std::thread thread_;
};
