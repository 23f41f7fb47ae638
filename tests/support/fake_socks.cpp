// The fake SOCKS proxy (see fake_socks.h).
#include "tests/support/fake_socks.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// The thread starts in the initializer list, which relies on thread_ being the last member
// declared: net_, lock_ and received_ must exist before run() uses them.
FakeSocks::FakeSocks(const FakeSocksOptions& options)
    : opt_(options), net_(0, options.timeout_ms), thread_([this] { run(); }) {}

FakeSocks::~FakeSocks() {
  net_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeSocks::finish() {
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> g(lock_);
  return received_;
}

// Appends exactly n bytes to out, or returns false with what came so far. Each chunk also goes to
// received_ at once, so a negotiation that breaks off still leaves its bytes on record. A count of
// 0 succeeds without waiting.
bool FakeSocks::read_n(int conn, size_t n, std::string& out) {
  char buf[512];
  while (n > 0) {
    if (!net_.wait_readable(conn)) return false;
    ssize_t k = recv(conn, buf, n < sizeof buf ? n : sizeof buf, 0);
    if (k <= 0) return false;
    out.append(buf, size_t(k));
    {
      std::lock_guard<std::mutex> g(lock_);
      received_.append(buf, size_t(k));
    }
    n -= size_t(k);
  }
  return true;
}

// One negotiation, SOCKS 4 first when the client asks for it; true when the
// connection was granted.
bool FakeSocks::negotiate(int conn) {
  // Two passes allow one refused SOCKS 4 request followed by a SOCKS 5 attempt; a second refusal
  // ends the negotiation.
  for (int request = 0; request < 2; request++) {
    std::string b;
    if (!read_n(conn, 1, b)) return false;
    if (b[0] == 4) {
      if (!read_n(conn, 7, b)) return false;
      do {  // the user id up to its NUL, at most 256 bytes
        // Eight bytes precede the user id, so 264 is 8 + 256, the closing NUL included.
        if (!read_n(conn, 1, b) || b.size() > 264) return false;
      } while (b.back() != '\0');
      std::string reply = {0, char(opt_.socks4_reply), b[2], b[3], b[4], b[5], b[6], b[7]};
      loopback_send_all(conn, reply);
      if (opt_.socks4_reply == 0x5A) return true;
      continue;  // the client may try SOCKS 5 on the same connection
    }
    // The second byte counts the methods that follow. The unsigned cast keeps a count above 127
    // from turning into a huge size.
    if (b[0] != 5 || !read_n(conn, 1, b) || !read_n(conn, size_t((unsigned char)b[1]), b))
      return false;
    loopback_send_all(conn, std::string{5, char(opt_.method)});
    if (opt_.method == 2) {
      std::string a;
      // Version and name length, the name, the password length, the password: "bob" with "xy"
      // takes 2 + 3 + 1 + 2 = 8 bytes. a.back() is the password length because that byte was just
      // appended.
      if (!read_n(conn, 2, a) || !read_n(conn, size_t((unsigned char)a[1]), a) ||
          !read_n(conn, 1, a) || !read_n(conn, size_t((unsigned char)a.back()), a))
        return false;
      loopback_send_all(conn, std::string{1, char(opt_.auth_status)});
      if (opt_.auth_status != 0) return false;
    } else if (opt_.method != 0) {
      return false;
    }
    std::string c;
    if (!read_n(conn, 4, c)) return false;
    // Address type 1 has 4 bytes, type 3 a name with a length byte before it, others count as 16.
    // The port adds 2, so the name "localhost" makes 4 + 1 + 9 + 2 = 16 bytes in all.
    size_t addr = c[3] == 1 ? 4 : c[3] == 3 ? 0 : 16;
    if (c[3] == 3) {
      if (!read_n(conn, 1, c)) return false;
      addr = (unsigned char)c.back();
    }
    if (!read_n(conn, addr + 2, c)) return false;
    loopback_send_all(conn, std::string{5, char(opt_.connect_status), 0, 1, 0, 0, 0, 0, 0, 0});
    return opt_.connect_status == 0;
  }
  return false;
}

void FakeSocks::run() {
  int conn = net_.accept();
  if (conn < 0) return;
  if (negotiate(conn) && opt_.relay_port > 0) {
    int out = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = loopback_address(uint16_t(opt_.relay_port));
    if (connect(out, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      // Relays both ways until one side closes or nothing moves in time.
      char buf[4096];
      for (int rounds = 0; rounds < 10000 && !net_.stopped(); rounds++) {
        pollfd p[2] = {{conn, POLLIN, 0}, {out, POLLIN, 0}};
        if (poll(p, 2, net_.timeout_ms()) <= 0) break;
        bool done = false;
        // Whatever one side sends goes to the other, p[1 - i]. A hang-up is read as well, so that
        // recv returns 0 and ends the relay.
        for (int i = 0; i < 2 && !done; i++) {
          if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
          ssize_t k = recv(p[i].fd, buf, sizeof buf, 0);
          if (k <= 0) done = true;
          else loopback_send_all(p[1 - i].fd, std::string(buf, size_t(k)));
        }
        if (done) break;
      }
    }
    loopback_close(out);
  }
  loopback_close(conn);
}
