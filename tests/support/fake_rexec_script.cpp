#include "tests/support/fake_rexec_script.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr size_t kFieldMax = 65536;
constexpr size_t kReceivedMax = 1 << 20;

void send_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += (size_t)n;
  }
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

FakeRexecScript::FakeRexecScript(std::vector<FakeTurn> turns, int timeout_ms)
    : turns_(std::move(turns)), timeout_ms_(timeout_ms) {
  if (pipe2(wake_, O_CLOEXEC) != 0) return;
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return;
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (bind(s, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) != 0 || listen(s, 8) != 0 ||
      getsockname(s, reinterpret_cast<struct sockaddr*>(&sa), &len) != 0) {
    close(s);
    return;
  }
  listen_fd_ = s;
  port_ = ntohs(sa.sin_port);
  thread_ = std::thread([this] { run(); });
}

FakeRexecScript::~FakeRexecScript() {
  stop_ = true;
  if (wake_[1] >= 0) {
    char c = 0;
    (void)!write(wake_[1], &c, 1);
  }
  if (thread_.joinable()) thread_.join();
  close_fd(listen_fd_);
  close_fd(wake_[0]);
  close_fd(wake_[1]);
}

std::vector<FakeTurnRecord> FakeRexecScript::finish() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> g(lock_);
  return records_;
}

bool FakeRexecScript::wait_readable(int fd) {
  struct pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  int rc;
  while ((rc = poll(p, 2, timeout_ms_)) < 0 && errno == EINTR) {
  }
  return rc > 0 && !stop_ && (p[0].revents & (POLLIN | POLLHUP | POLLERR));
}

bool FakeRexecScript::read_field(int conn, std::string& field) {
  field.clear();
  while (field.size() < kFieldMax) {
    if (!wait_readable(conn)) return false;
    char c;
    if (recv(conn, &c, 1, 0) != 1) return false;
    if (c == 0) return true;
    field += c;
  }
  return false;
}

void FakeRexecScript::run() {
  for (const FakeTurn& turn : turns_) {
    if (stop_ || !wait_readable(listen_fd_)) break;
    int conn = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) break;
    serve(conn, turn);
    close(conn);
  }
}

void FakeRexecScript::serve(int conn, const FakeTurn& turn) {
  FakeTurnRecord r;
  FakeRexecRequest& q = r.request;
  q.complete = read_field(conn, q.port) && read_field(conn, q.user) && read_field(conn, q.secret) &&
               read_field(conn, q.command);
  if (q.complete && turn.refuse) {
    send_all(conn, "\1Login incorrect.\n");
  } else if (q.complete) {
    send_all(conn, std::string(1, '\0') + turn.output);
    if (!turn.until.empty()) {
      char buf[512];
      while (!ends_with(r.received, turn.until) && r.received.size() < kReceivedMax &&
             wait_readable(conn)) {
        ssize_t n = recv(conn, buf, sizeof buf, 0);
        if (n <= 0) break;
        r.received.append(buf, (size_t)n);
      }
    }
  }
  std::lock_guard<std::mutex> g(lock_);
  records_.push_back(r);
}
