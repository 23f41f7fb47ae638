// Fake rexec and rsh servers for tests.  Each listens on 127.0.0.1, serves
// a bounded number of connections on its own thread and bounds every wait
// in time, recording what each client sent.
//
// A request is four NUL-ended fields: the port of the connection for the
// command's standard error (empty for none), two user fields (rexec: the
// user and the password; rsh: the local and the remote user) and the
// command.  The server calls the client back on that port as soon as it has
// read it (an rsh server from a reserved port), then reads the rest and
// answers with a verdict byte: 0 and the command's output, or 1 and a text
// ended by a line feed.
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"

struct FakeRexecdOptions {
  bool rsh = false;            // call back from a reserved port (512..1023)
  bool call_back_reserved = true;  // rsh: false calls back from an ordinary port
  std::string call_back_from;  // local address of the call-back (another
                               // loopback address), empty for the default
  int port = 0;                // 0: any free port
  int connections = 1;         // connections served before the server ends
  int timeout_ms = 10000;      // bound of every wait
  bool answer = true;          // false: read the request, then keep silent
                               // until the client hangs up
  std::string reply = std::string(1, '\0');  // the verdict and anything after it
  std::string output;          // sent after a zero verdict
  std::string error_output;    // sent on the standard-error connection
  bool run_shell = false;      // instead of output: run the command with
                               // /bin/sh -c, its input and output on the
                               // connection, its errors on the second one
};

struct FakeRexecRequest {
  std::string port;     // the first field
  std::string user;     // rexec: the user; rsh: the local user
  std::string secret;   // rexec: the password; rsh: the remote user
  std::string command;
  bool complete = false;     // all four fields arrived
  bool called_back = false;  // the standard-error connection was made
  uint16_t client_port = 0;  // the port the client connected from
};

class FakeRexecd {
 public:
  explicit FakeRexecd(const FakeRexecdOptions& options);
  ~FakeRexecd();  // stops the server and waits for its thread
  FakeRexecd(const FakeRexecd&) = delete;
  FakeRexecd& operator=(const FakeRexecd&) = delete;

  bool listening() const { return net_.listening(); }
  uint16_t port() const { return net_.port(); }
  // Waits until the server has served its connections (or its waits ran
  // out) and gives what it received, one record per connection.
  std::vector<FakeRexecRequest> finish();

 private:
  void run();
  void serve(int conn, const struct sockaddr_in& peer);
  int call_back(const struct sockaddr_in& peer, int port);
  void run_shell(int conn, int err_conn, const std::string& command);

  FakeRexecdOptions opt_;
  Loopback net_;
  std::mutex lock_;
  std::vector<FakeRexecRequest> requests_;
  std::thread thread_;
};

// A loopback port on which nothing listens, so that connecting is refused.
uint16_t fake_closed_port();
