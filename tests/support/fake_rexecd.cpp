/*
 * Serves up to opt_.connections clients one after another on a thread of its own. For each, run()
 * accepts and serve() reads the fields, makes the call-back if the first field asks for one,
 * stores the record and then answers as the options say. requests_ is shared with the caller and
 * guarded by lock_; finish() joins the thread before copying it. Child processes are waited for
 * here too, within the same timeout.
 */
#include "tests/support/fake_rexecd.h"

#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

constexpr int kReservedLow = 512, kReservedHigh = 1023;

// Binds a socket to a free reserved port, highest first.
bool bind_reserved(int s) {
  for (int p = kReservedHigh; p >= kReservedLow; p--) {
    struct sockaddr_in sa = loopback_address((uint16_t)p);
    if (bind(s, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) == 0) return true;
    // Only a port in use is worth another try; an error such as missing privilege would come back
    // for each lower port.
    if (errno != EADDRINUSE) return false;
  }
  return false;
}

}  // namespace

FakeRexecd::FakeRexecd(const FakeRexecdOptions& options)
    : opt_(options), net_(options.port, options.timeout_ms) {
  if (net_.listening()) thread_ = std::thread([this] { run(); });
}

FakeRexecd::~FakeRexecd() {
  net_.stop();
  if (thread_.joinable()) thread_.join();
}

std::vector<FakeRexecRequest> FakeRexecd::finish() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
}

void FakeRexecd::run() {
  for (int i = 0; i < opt_.connections; i++) {
    struct sockaddr_in peer = {};
    int conn = net_.accept(&peer);
    if (conn < 0) break;
    serve(conn, peer);
    close(conn);
  }
}

int FakeRexecd::call_back(const struct sockaddr_in& peer, int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  struct sockaddr_in from = loopback_address(0);
  bool bound = true;
  // A given address wins over the reserved port and leaves the port to the system, as from keeps
  // port 0. With neither, the socket stays unbound and connect picks both.
  if (!opt_.call_back_from.empty())
    bound = inet_pton(AF_INET, opt_.call_back_from.c_str(), &from.sin_addr) == 1 &&
            bind(s, reinterpret_cast<struct sockaddr*>(&from), sizeof from) == 0;
  else if (opt_.rsh && opt_.call_back_reserved)
    bound = bind_reserved(s);
  if (!bound) {
    close(s);
    return -1;
  }
  struct sockaddr_in to = peer;
  to.sin_port = htons((uint16_t)port);
  if (connect(s, reinterpret_cast<struct sockaddr*>(&to), sizeof to) != 0) {
    close(s);
    return -1;
  }
  return s;
}

void FakeRexecd::serve(int conn, const struct sockaddr_in& peer) {
  FakeRexecRequest r;
  r.client_port = ntohs(peer.sin_port);
  int err_conn = -1;
  bool got = net_.read_field(conn, r.port);
  // An empty or non-numeric first field gives 0 from atoi, so no call-back is tried.
  if (got && atoi(r.port.c_str()) > 0) {
    // The call-back precedes the remaining reads because a client may wait for it before it sends
    // them. A failed one is only recorded in called_back; the request is still read and answered.
    err_conn = call_back(peer, atoi(r.port.c_str()));
    r.called_back = err_conn >= 0;
  }
  r.complete = got && net_.read_field(conn, r.user) && net_.read_field(conn, r.secret) &&
               net_.read_field(conn, r.command);
  {
    std::lock_guard<std::mutex> g(lock_);
    // Stored before the answer goes out, and for incomplete requests too, so each accepted
    // connection leaves a record.
    requests_.push_back(r);
  }
  if (r.complete && !opt_.answer) {
    // Silent: hold the connection until the client gives up.
    char c;
    while (net_.wait_readable(conn) && recv(conn, &c, 1, 0) > 0) {
    }
  } else if (r.complete) {
    loopback_send_all(conn, opt_.reply);
    // Output follows a zero verdict only. With a reply of "\1no\n" the client gets those four
    // bytes and then the close.
    if (!opt_.reply.empty() && opt_.reply[0] == 0) {
      if (opt_.run_shell) {
        run_shell(conn, err_conn, r.command);
      } else {
        loopback_send_all(conn, opt_.output);
        if (err_conn >= 0) loopback_send_all(err_conn, opt_.error_output);
      }
    }
  }
  loopback_close(err_conn);
}

void FakeRexecd::run_shell(int conn, int err_conn, const std::string& command) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, conn, 0);
  posix_spawn_file_actions_adddup2(&fa, conn, 1);
  // Without a second connection, errors share the main one with the output. The copies on 0 to 2
  // survive the exec, while the originals are close-on-exec, so the shell keeps no extra
  // descriptor that would hold a connection open.
  posix_spawn_file_actions_adddup2(&fa, err_conn >= 0 ? err_conn : conn, 2);
  posix_spawn_file_actions_addchdir_np(&fa, "/");  // as a server starts in a home of its own
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, "/bin/sh", &fa, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return;
  // Bounded wait for this one child; it is killed when its time is up.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(opt_.timeout_ms);
  int status;
  // Zero means the child still runs. A poll every 5 ms, rather than a blocking wait, lets stop()
  // and the deadline take effect.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (net_.stopped() || std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child so that no zombie stays behind.
      waitpid(pid, &status, 0);
      return;
    }
    usleep(5000);
  }
}

uint16_t fake_closed_port() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in sa = loopback_address(0);
  socklen_t len = sizeof sa;
  bind(s, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa);
  // Port 0 let the system choose, so the number is read back before the close. The socket never
  // listens.
  getsockname(s, reinterpret_cast<struct sockaddr*>(&sa), &len);
  close(s);
  return ntohs(sa.sin_port);
}
