// The remote-call test fixture (see rfc_fixture.h).
#include "tests/kiv/rfc/rfc_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "emi/emi.h"

// Puts the layer into a known state around each test and supplies two kinds of peer. RawClient
// talks to the layer's port with plain socket calls from within the test process, while
// PeerProcess runs a separate program and reads its output through a pipe. The layer's event loop
// also runs in the test process, so a test has to turn it before a RawClient can see an answer.
// Once use_fake_clock is called, the layer's time comes from fake_now_ms, which fake_poll moves
// on.
int64_t RfcTest::fake_now_ms = 0;
int rfc_test_echo_calls = 0;

namespace {
int64_t fake_now() { return RfcTest::fake_now_ms; }
int fake_poll(pollfd* fds, nfds_t n, int ms) {
  // The real poll gets a zero timeout. With nothing ready, ms = 500 adds 500 to the fake time;
  // ready sockets cost no time, and a negative ms returns 0 without moving the clock.
  int r = ::poll(fds, n, 0);
  if (r == 0 && ms > 0) RfcTest::fake_now_ms += ms;
  return r;
}
}  // namespace

void RfcTest::SetUp() {
  Sandbox::SetUp();
  setenv("ZEP_IP_ALT", "127.0.0.1", 1);
  rfc_reset_for_tests();
  rfc_set_bind_loopback(true);
  rfc_test_echo_calls = 0;
  emi_clear(0);
}

void RfcTest::TearDown() {
  rfc_reset_for_tests();
  rfc_set_clock(nullptr);
  rfc_set_resolver(nullptr);
  emi_clear(0);
  Sandbox::TearDown();
}

void RfcTest::use_fake_clock() {
  fake_now_ms = int64_t(time(nullptr)) * 1000;
  // Static, so the pointer handed to the layer stays valid after this function returns.
  static const rfc_clock clock = {fake_now, fake_poll};
  rfc_set_clock(&clock);
}

void RfcTest::start_layer(int nonblocking, int size) {
  ASSERT_EQ(Rfc_init(0, nonblocking, size), 1);
  Rfc_set_request_handler(rfc_test_echo);
  ASSERT_EQ(Rfc_listen(0, nullptr, nullptr), 1);
}

void RfcTest::pass(int times) {
  for (int i = 0; i < times; i++) Rfc_event_loop(nullptr, 0, -1);
}

std::vector<int32_t> RfcTest::take_messages() {
  std::vector<int32_t> ids;
  // An id of 0 ends the loop and is not stored.
  for (int32_t id; (id = emi_pop(0)) != 0;) ids.push_back(id);
  return ids;
}

// Copies one byte more than len, so the payload needs a readable byte behind its end; reply_len
// leaves that byte out. The copy is made in the caller's pool.
int rfc_test_echo(mtxid pool, const char* payload, int32_t len, char** reply, int32_t* reply_len) {
  rfc_test_echo_calls++;
  *reply = static_cast<char*>(mtx_copy(pool, payload, size_t(len) + 1));
  *reply_len = len;
  return 1;
}

// --- Raw clients ---------------------------------------------------------------------------

RawClient::RawClient(int port, bool greet, const std::string& address) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(uint16_t(port));
  // After a failed connect the address stays empty and no greeting is sent; the destructor still
  // closes the descriptor.
  if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return;
  sockaddr_in me{};
  socklen_t n = sizeof me;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&me), &n);
  address_ = address.empty() ? "raw:" + std::to_string(ntohs(me.sin_port)) + ":127.0.0.1" : address;
  if (greet) send(rfc_make_greeting(address_));
}

RawClient::~RawClient() {
  if (fd_ >= 0) close(fd_);
}

void RawClient::send(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
    // test process. A partial send goes on from off.
    ssize_t k = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (k <= 0) return;
    off += size_t(k);
  }
}

std::string RawClient::receive(int ms, bool frame) {
  std::string got;
  char buf[4096];
  for (int rounds = 0; rounds < 1000; rounds++) {
    // The prefix length does not include the head, so both are added before the size is compared.
    // Bytes behind the frame that came in the same recv stay in the result.
    if (frame && got.size() >= size_t(RFC_FRAME_HEAD)) {
      int64_t len = rfc_prefix_length(got.data());
      if (len > 0 && got.size() >= size_t(len + RFC_FRAME_HEAD)) break;
    }
    pollfd p{fd_, POLLIN, 0};
    // ms limits each single wait, so data that keeps trickling in can make the whole call last
    // longer.
    if (::poll(&p, 1, ms) <= 0) break;
    ssize_t k = recv(fd_, buf, sizeof buf, 0);
    if (k <= 0) break;
    got.append(buf, size_t(k));
  }
  return got;
}

bool RawClient::closed_within(int ms) {
  char buf[256];
  for (int rounds = 0; rounds < 100; rounds++) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    // Pending data is read and dropped to get to the end of the stream behind it. A receive error
    // such as a reset counts as closed too.
    ssize_t k = recv(fd_, buf, sizeof buf, 0);
    if (k <= 0) return true;
  }
  return false;
}

std::string rfc_test_request(long seq, const std::string& sender, const std::string& payload,
                             const char* kind) {
  return rfc_make_frame(seq, "", 0, kind, "rfc", sender.c_str(), payload.data(),
                        int32_t(payload.size()));
}

std::string rfc_test_hex(const std::string& bytes) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  // unsigned char keeps bytes from 0x80 up positive, so the shift gives a valid index: 0xc0
  // becomes "c0".
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// --- Peer processes ---------------------------------------------------------------------------

PeerProcess::PeerProcess(const std::vector<std::string>& args) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return;
  std::string prog = test_prog("rfc_peer");
  pid_ = fork();
  if (pid_ == 0) {
    // Both pipe ends are close-on-exec, but the copy dup2 puts on descriptor 1 is not, so that is
    // the one the new program keeps.
    dup2(p[1], 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(prog.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(prog.c_str(), argv.data());
    // _exit skips the exit handlers and buffered output inherited from the test process.
    _exit(127);
  }
  // While the parent held this write end open, reading would never see end of file after the
  // child's exit.
  close(p[1]);
  out_ = p[0];
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
}

std::string PeerProcess::line(int ms) {
  char buf[4096];
  for (int rounds = 0; rounds < 1000; rounds++) {
    // Bytes behind the line end wait in buf_ for the next call. An unfinished last line is not
    // returned.
    size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::string l = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return l;
    }
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return "";
    ssize_t k = read(out_, buf, sizeof buf);
    if (k <= 0) return "";
    buf_.append(buf, size_t(k));
  }
  return "";
}

std::string PeerProcess::address(int ms) {
  std::string l = line(ms);
  // The line is consumed even when it is not an address line; 8 is the length of the "address "
  // prefix.
  return l.rfind("address ", 0) == 0 ? l.substr(8) : "";
}

int PeerProcess::wait_exit() {
  int status = 0;
  // Once the child is reaped, -1 keeps the destructor from signalling a process id the system may
  // have reused.
  if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
