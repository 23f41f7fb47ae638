// A scripted fake rexec server for tests: one turn per connection, each with
// its own output, and a record of every byte the client sent after its
// request.  It listens on 127.0.0.1, serves its turns in order on one
// thread and bounds every wait in time.
//
// A turn reads the request (four NUL-ended fields, the first empty: no
// standard-error connection), answers with a zero verdict byte and the
// turn's output (or refuses the login), then either hangs up at once or
// goes on reading until the bytes received end with the turn's "until" text
// (or the client hangs up).
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_rexecd.h"
#include "tests/support/loopback.h"

struct FakeTurn {
  std::string output;   // sent after the zero verdict
  std::string until;    // empty: hang up after the output
  bool refuse = false;  // answer "\1Login incorrect.\n" instead and hang up
};

struct FakeTurnRecord {
  FakeRexecRequest request;
  std::string received;  // what came after the request
};

class FakeRexecScript {
 public:
  explicit FakeRexecScript(std::vector<FakeTurn> turns, int timeout_ms = 10000);
  ~FakeRexecScript();  // stops the server and waits for its thread
  FakeRexecScript(const FakeRexecScript&) = delete;
  FakeRexecScript& operator=(const FakeRexecScript&) = delete;

  bool listening() const { return net_.listening(); }
  uint16_t port() const { return net_.port(); }
  // Waits until every turn was served (or its waits ran out) and gives one
  // record per connection served.
  std::vector<FakeTurnRecord> finish();

 private:
  void run();
  void serve(int conn, const FakeTurn& turn);

  std::vector<FakeTurn> turns_;
  Loopback net_;
  std::mutex lock_;
  std::vector<FakeTurnRecord> records_;
  std::thread thread_;
};

// The bytes a shell connection starts with: the line that makes the shell
// echo the delimiter.
inline std::string fake_echo_line() { return std::string("/bin/echo !Net@API#delim$\n") + '\0'; }
// What a shell prints for that line.
inline std::string fake_delimiter() { return "!Net@API#delim$\n"; }
