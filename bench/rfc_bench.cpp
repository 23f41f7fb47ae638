// Speed of remote calls between two processes over loopback TCP: 20,000
// synchronous calls of a function with a 100-byte string argument, beside
// 20,000 ping-pongs of 100 bytes over a plain TCP connection between two
// processes, run in alternating batches; prints calls per second and the
// ratio of the two times.  Then 1,000 connections call the server at once:
// every call must be answered and the server must keep running (skipped
// with the argument "calls").
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emi/emi.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/rfc/rfc.h"
#include "kiv/rfc/rfc_int.h"
#include "kiv/rfc/rfc_seam.h"

namespace {

// Forks two children, a remote-call server and a plain TCP echo server, and then acts as the
// client of both. The first child reports its address through a pipe once it is listening; the
// second inherits a socket that is already listening, so neither start needs a delay or a retry.
// Both timed loops wait for each answer before sending again, which makes their rates comparable
// round trips. One payload, built beforehand, serves the timed calls and the final burst of
// connections.
constexpr int CALLS = 20000;
constexpr int BATCHES = 10;
constexpr int BYTES = 100;
constexpr int CONNECTIONS = 1000;
constexpr int SERVER_SECONDS = 300;

using Clock = std::chrono::steady_clock;

// Raises the soft limit to n and leaves it alone if it is already that high. The hard limit moves
// only when it is below n, which needs privilege: soft 1024 and hard 8192 with n = 4096 become
// 4096 and 8192.
void raise_fd_limit(rlim_t n) {
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur >= n) return;
  rlimit want{n, rl.rlim_max < n ? n : rl.rlim_max};
  setrlimit(RLIMIT_NOFILE, &want);
}

void init_layer(int size) {
  setenv("ZEP_IP_ALT", "127.0.0.1", 1);
  rfc_set_bind_loopback(true);
  if (Rfc_init(0, 1, size) != 1) {
    emi_flush(0);
    exit(2);
  }
}

// The served function: returns its string argument.
int echo_arg(mtxid pool, const char* payload, int32_t len, char** reply, int32_t* reply_len) {
  // Rfc_parse_call takes a writable buffer, while the payload is const. The reply is copied into
  // the caller's pool because this string is gone on return.
  std::string copy(payload, size_t(len));
  rfc_call_fields f;
  if (!Rfc_parse_call(copy.data(), len, &f)) return 0;
  *reply = static_cast<char*>(mtx_copy(pool, f.args, size_t(f.args_len) + 1));
  *reply_len = f.args_len;
  return 1;
}

// A child serving remote calls; its address comes back through the pipe.
pid_t start_server(std::string* address) {
  int p[2];
  if (pipe(p) != 0) exit(2);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    raise_fd_limit(4096);
    init_layer(8);
    Rfc_set_request_handler(echo_arg);
    Rfc_listen(0, nullptr, nullptr);
    // The address is sent only after Rfc_listen, so the parent's blocking read also waits until
    // the server can be reached. The newline marks its end and is cut off by the parent.
    std::string a = std::string(Rfc_self_addr()) + "\n";
    if (write(p[1], a.data(), a.size()) < 0) _exit(2);
    close(p[1]);
    time_t end = time(nullptr) + SERVER_SECONDS;
    // An orphaned child is normally adopted by process 1, so this ends the server if the benchmark
    // dies early; the time limit is a second stop. Both are checked only between calls of
    // Rfc_event_loop.
    while (time(nullptr) < end && getppid() != 1) {
      Rfc_event_loop(nullptr, 0, 1);
      emi_flush(0);
    }
    // _exit leaves out the exit handlers and stdio buffers inherited from the parent.
    _exit(0);
  }
  // With the parent's write end closed, read returns 0 if the child dies before writing; otherwise
  // it would block for good.
  close(p[1]);
  char buf[600] = {};
  ssize_t n = read(p[0], buf, sizeof buf - 1);
  close(p[0]);
  if (n <= 0) exit(2);
  *address = std::string(buf, size_t(n - 1));
  return pid;
}

// A child echoing 100-byte messages on one plain TCP connection.
pid_t start_raw_server(int* port) {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof sa;
  // The port is still zero here, so the kernel picks a free one and getsockname reads it back.
  // Listening before the fork lets a client's connection queue up before the child reaches accept.
  if (bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(l, 1) != 0) exit(2);
  getsockname(l, reinterpret_cast<sockaddr*>(&sa), &n);
  *port = ntohs(sa.sin_port);
  pid_t pid = fork();
  if (pid == 0) {
    int c = accept(l, nullptr, nullptr);
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char buf[BYTES];
    for (;;) {
      size_t got = 0;
      // TCP keeps no message boundaries, so a message may arrive in pieces; all 100 bytes are
      // gathered before the echo. A closed connection ends the child.
      while (got < sizeof buf) {
        ssize_t k = recv(c, buf + got, sizeof buf - got, 0);
        if (k <= 0) _exit(0);
        got += size_t(k);
      }
      if (send(c, buf, sizeof buf, MSG_NOSIGNAL) != BYTES) _exit(0);
    }
  }
  close(l);
  return pid;
}

int raw_connect(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(uint16_t(port));
  if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) exit(2);
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

// Builds the call once, outside the timed loops, so converting the argument to its wire form is
// not measured. The result is a std::string because the pool holding the wire text is closed
// before returning.
std::string call_payload() {
  mtxid pool = mtx_open();
  std::string text(BYTES, 'a');
  dval v{};
  dstr_make_value(pool, &v, text.data(), BYTES);
  dstr* w = dutl_dval2wire(pool, nullptr, &v);
  std::string payload = Rfc_call_prefix(0, 12, "bench", "echo");
  payload.append(dstr_text(w), size_t(dstr_length(w)));
  mtx_close(pool);
  return payload;
}

// Opening and closing a pool for each call is part of the measured time. The expected reply is the
// argument's wire form, 105 bytes for the 100-byte string.
double rfc_batch(const std::string& address, const std::string& payload, int calls) {
  auto t0 = Clock::now();
  for (int i = 0; i < calls; i++) {
    mtxid pool = mtx_open();
    char* reply = nullptr;
    int32_t len = 0;
    if (!Rfc_call(pool, address.c_str(), 0, payload.data(), int32_t(payload.size()), &reply,
                  &len) ||
        len != BYTES + 5) {
      emi_flush(0);
      fprintf(stderr, "call %d failed\n", i);
      exit(1);
    }
    mtx_close(pool);
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Sends the next message only after the whole echo is back, so one message at a time is under way,
// as with the remote calls.
double raw_batch(int s, int rounds) {
  char buf[BYTES];
  memset(buf, 'a', sizeof buf);
  auto t0 = Clock::now();
  for (int i = 0; i < rounds; i++) {
    if (send(s, buf, sizeof buf, MSG_NOSIGNAL) != BYTES) exit(1);
    size_t got = 0;
    while (got < sizeof buf) {
      ssize_t k = recv(s, buf + got, sizeof buf - got, 0);
      if (k <= 0) exit(1);
      got += size_t(k);
    }
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// 1,000 raw connections send one request each, all before any reply is
// read; the number of replies that came back.
int many_connections(const std::string& address, const std::string& payload) {
  int port = Rfc_get_addr_port(address.c_str());
  std::vector<int> socks;
  for (int i = 0; i < CONNECTIONS; i++) {
    int s = raw_connect(port);
    std::string me = "client" + std::to_string(i) + ":" + std::to_string(20000 + i) + ":127.0.0.1";
    std::string bytes = rfc_make_greeting(me) +
                        rfc_make_frame(i + 1, "", 0, "request", "rfc", me.c_str(), payload.data(),
                                       int32_t(payload.size()));
    socks.push_back(s);
    if (send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size())) exit(1);
  }
  std::vector<std::string> got(socks.size());
  int replies = 0;
  auto end = Clock::now() + std::chrono::seconds(60);
  std::vector<pollfd> p(socks.size());
  while (replies < CONNECTIONS && Clock::now() < end) {
    for (size_t i = 0; i < socks.size(); i++) p[i] = pollfd{socks[i], POLLIN, 0};
    // The one-second timeout brings the loop back to its deadline check even when no socket has
    // data.
    if (poll(p.data(), p.size(), 1000) <= 0) continue;
    for (size_t i = 0; i < socks.size(); i++) {
      if (!(p[i].revents & POLLIN) || got[i] == "done") continue;
      char buf[4096];
      ssize_t k = recv(socks[i], buf, sizeof buf, 0);
      if (k <= 0) continue;
      got[i].append(buf, size_t(k));
      rfc_msg m;
      // The order matters: the fixed head must be complete before rfc_prefix_length reads it, and
      // the length it gives must have arrived before the frame is parsed. A reply counts only if
      // it carries its own connection's number, i + 1.
      if (got[i].size() >= size_t(RFC_FRAME_HEAD) &&
          got[i].size() >= size_t(rfc_prefix_length(got[i].data()) + RFC_FRAME_HEAD) &&
          rfc_parse_msg(got[i].data(), int32_t(got[i].size()), &m) && m.seq == long(i + 1)) {
        got[i] = "done";
        replies++;
      }
    }
  }
  for (int s : socks) close(s);
  return replies;
}

}  // namespace

int main(int argc, char** argv) {
  bool calls_only = argc > 1 && strcmp(argv[1], "calls") == 0;
  // Set before the forks so the children inherit it: writing to a closed connection then returns
  // an error instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
  raise_fd_limit(4096);
  std::string address;
  pid_t server = start_server(&address);
  int raw_port = 0;
  pid_t raw_server = start_raw_server(&raw_port);
  // Runs after both forks, so neither child inherits this process's remote-call state.
  init_layer(4);
  if (!Rfc_connect(address.c_str(), nullptr, nullptr)) {
    emi_flush(0);
    return 2;
  }
  int raw = raw_connect(raw_port);
  std::string payload = call_payload();
  double rfc_time = 0, raw_time = 0;
  // Ten rounds of 2,000 calls and 2,000 ping-pongs spread slow changes in machine load over both
  // sums.
  for (int b = 0; b < BATCHES; b++) {
    rfc_time += rfc_batch(address, payload, CALLS / BATCHES);
    raw_time += raw_batch(raw, CALLS / BATCHES);
  }
  // Closing this connection ends the echo child's loop. It stays a zombie until waitpid, so the
  // later kill still names the right process.
  close(raw);
  printf("remote calls:  %8.0f calls/s (%d calls, %d-byte string)\n", CALLS / rfc_time, CALLS,
         BYTES);
  printf("raw ping-pong: %8.0f round trips/s (%d round trips, %d bytes)\n", CALLS / raw_time,
         CALLS, BYTES);
  printf("ratio (remote-call time / raw time): %.2f\n", rfc_time / raw_time);

  if (calls_only) {
    kill(server, SIGKILL);
    kill(raw_server, SIGKILL);
    waitpid(server, nullptr, 0);
    waitpid(raw_server, nullptr, 0);
    return 0;
  }
  auto t0 = Clock::now();
  int replies = many_connections(address, payload);
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  int status = 0;
  // With WNOHANG, 0 means the child has not exited; a server that stopped during the burst gives
  // its process id instead.
  bool alive = waitpid(server, &status, WNOHANG) == 0;
  printf("%d connections calling at once: %d answered in %.2f s, server %s\n", CONNECTIONS,
         replies, secs, alive ? "running" : "stopped");
  kill(server, SIGKILL);
  kill(raw_server, SIGKILL);
  waitpid(server, nullptr, 0);
  waitpid(raw_server, nullptr, 0);
  // Success needs both conditions: 999 replies from a running server still give exit status 1.
  return replies == CONNECTIONS && alive ? 0 : 1;
}
