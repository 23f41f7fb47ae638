// What the remote-call tests share: a sandbox with the own address fixed to
// the loopback address, the layer reset around each test, a fake clock
// whose waits return at once, raw loopback clients, and rfc_peer children.
#pragma once
#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

#include "kiv/rfc/rfc.h"
#include "kiv/rfc/rfc_int.h"
#include "tests/support/sandbox.h"

class RfcTest : public Sandbox {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The fake clock: every wait that finds nothing ready returns at once and
  // moves the clock on by the time it would have waited.
  void use_fake_clock();

 public:
  static int64_t fake_now_ms;

 protected:

  // Initialises the layer (table of size entries) and starts listening; an
  // echo handler unless told otherwise.
  void start_layer(int nonblocking = 1, int size = 8);
  // Turns the event loop once without waiting.
  void pass(int times = 1);
  // Messages on the stack, top first, removed.
  std::vector<int32_t> take_messages();
};

// The echo handler: replies with the whole payload.  Counts its calls.
int rfc_test_echo(mtxid pool, const char* payload, int32_t len, char** reply, int32_t* reply_len);
extern int rfc_test_echo_calls;

// A raw loopback client of the layer's endpoint.
class RawClient {
 public:
  explicit RawClient(int port, bool greet = true, const std::string& address = "");
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  int fd() const { return fd_; }
  const std::string& address() const { return address_; }
  void send(const std::string& bytes);
  // What arrives within ms milliseconds (up to a complete frame when
  // frame is true); "" when nothing came.
  std::string receive(int ms, bool frame = true);
  // True when the peer has closed the connection within ms.
  bool closed_within(int ms);

 private:
  int fd_ = -1;
  std::string address_;
};

// A raw request frame from a sender address.
std::string rfc_test_request(long seq, const std::string& sender, const std::string& payload,
                             const char* kind = "request");

// A child running rfc_peer with the arguments; its stdout read line by line.
class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& args);
  ~PeerProcess();  // kills the child if it still runs
  // The next line of its output (without the line end), "" when none came
  // within ms.
  std::string line(int ms = 5000);
  // The served address ("address ..." line).
  std::string address(int ms = 5000);
  int wait_exit();

 private:
  int pid_ = -1;
  int out_ = -1;
  std::string buf_;
};

std::string rfc_test_hex(const std::string& bytes);
