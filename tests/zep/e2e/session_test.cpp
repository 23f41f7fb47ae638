// A session's engine started through the host service's remote-execution
// server: the server runs as a program of its own under the PAM and NSS
// wrappers ("zadmin", uid 2001, is the administrator; "alice" logs on), on
// the engine fixture's database directory.  The started engine is the real
// main program on the stand-in object libraries; its endpoint is on
// loopback.  The client speaks the server's protocol itself, as the
// session starter's native side does.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "crfc/crfc.h"
#include "kiv/dval.h"
#include "kiv/rfc/rfc_seam.h"
#include "tests/support/child_lines.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/wrapped_users.h"
#include "tests/zep/e2e/e2e_admin.h"

namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

// One connection to the server: the logon block and a batch sent at once,
// then the answers and the text that follows them read as they come.
class ResConn {
 public:
  explicit ResConn(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~ResConn() {
    if (fd_ >= 0) close(fd_);
  }
  bool send_all(const std::string& b) {
    for (size_t at = 0; at < b.size();) {
      ssize_t n = send(fd_, b.data() + at, b.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += size_t(n);
    }
    return true;
  }
  // Reads until the buffer holds n bytes, the peer closes or ms pass; false
  // when fewer came.
  bool fill(size_t n, int ms) {
    for (int waited = 0; buf_.size() < n && waited < ms; waited += 100) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char b[4096];
      ssize_t r = recv(fd_, b, sizeof b, 0);
      if (r <= 0) break;
      buf_.append(b, size_t(r));
    }
    return buf_.size() >= n;
  }
  // The next 4-byte answer (host byte order), -100 when none came.
  int answer() {
    if (!fill(4, 10000)) return -100;
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = v << 8 | uint8_t(buf_[size_t(i)]);
    buf_.erase(0, 4);
    return int(v);
  }
  // The rest of the first line starting with the prefix, "" when none came
  // within 20 seconds.
  std::string after(const std::string& prefix) {
    for (int round = 0; round < 200; round++) {
      size_t at = buf_.compare(0, prefix.size(), prefix) == 0 ? 0 : buf_.find("\n" + prefix);
      if (at != 0 && at != std::string::npos) at++;
      size_t nl = at == std::string::npos ? at : buf_.find('\n', at);
      if (nl != std::string::npos) return buf_.substr(at + prefix.size(), nl - at - prefix.size());
      if (!fill(buf_.size() + 1, 100) && !peer_open()) return "";
    }
    return "";
  }
  // True until the peer has closed its side (bytes still coming are read).
  bool peer_open() {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return true;
    char b[4096];
    ssize_t r = recv(fd_, b, sizeof b, 0);
    if (r > 0) buf_.append(b, size_t(r));
    return r > 0;
  }
  const std::string& seen() const { return buf_; }

 private:
  int fd_ = -1;
  std::string buf_;
};

class HostServiceSession : public EngineSandbox {
 protected:
  void SetUp() override {
    EngineSandbox::SetUp();
    if (HasFatalFailure()) return;
#if defined(__SANITIZE_ADDRESS__)
    // The wrappers open the C library with RTLD_DEEPBIND, which the
    // address sanitizer's run-time refuses.
    GTEST_SKIP() << "the PAM and NSS wrappers do not run under AddressSanitizer";
#endif
    if (std::string why = wrapped_users_unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (geteuid() != 0) GTEST_SKIP() << "starting the engine as the administrator needs root";
    // The engine reads the host the server names it from the database's
    // info file.
    std::string info = read_file("dbs/zepdb/db/DBINFO");
    write_file("dbs/zepdb/db/DBINFO", info + "HOSTNAME=127.0.0.1\n");

    wrapped_users_write(root_, true);

    // The installation the server starts the engine from.
    fs::create_directories(home_ + "/bin/util");
    fs::create_directories(home_ + "/lib");
    fs::copy_file(test_prog("loopback_engine"), home_ + "/bin/util/zep_eng_dvn");
    for (const char* lib : {"servlib.a", "wirelib.a", "libAPIkv.a"})
      fs::copy_file(std::string(ZEP_KIVLIBS_DIR) + "/" + lib, home_ + "/lib/" + lib);
    fs::create_directories(home_ + "/log");
    write_file("ess.log", "");
    write_file("repevent.log", "");
    // The engine runs as the administrator: it walks the sandbox, writes
    // into the database directory and records its events.
    e2e_open_to_admin(root_, home_);
    for (const char* f : {"ess.log", "repevent.log"}) chmod(host(f).c_str(), 0666);

    wrapped_users_setenv(root_);
    const std::pair<const char*, std::string> env[] = {
        {"ESS_ADMIN", ". zadmin adminpw"},
        {"ESS_LOG", host("ess.log")},
        {"ESS_RELEASE", "7.2"},
        {"ESS_ROUTER_DOWN", home_ + "/log/router_down"},
        {"ZEP_IP_ALT", "127.0.0.1"},
    };
    for (const auto& e : env) setenv(e.first, e.second.c_str(), 1);
    // The server stops when its standard input ends.
    server_ = child_lines_fed({ZEP_REXEC_SERVER}, &stop_);
    ASSERT_NE(server_, nullptr);
    unsetenv("LD_PRELOAD");
    port_ = atoi(server_->after("port ", 20000).c_str());
    ASSERT_GT(port_, 0) << read_file("ess.log");
  }
  void TearDown() override {
    if (stop_ >= 0) {
      close(stop_);
      EXPECT_EQ(server_->after("stopped", 20000), " 1");
    }
    server_.reset();
    crfc_reset_for_tests();
    EngineSandbox::TearDown();
  }

  std::unique_ptr<ChildLines> server_;
  int stop_ = -1;
  int port_ = 0;
};

}  // namespace

TEST_F(HostServiceSession, StartedEngineServesTheFixtureDatabaseAndEndsOnStop) {
  ResConn c(port_);
  ASSERT_TRUE(c.send_all("ZEP_ESS HEADER\0\1\0alice\0alicepw\0"s
                         "StartEngine:u1 u2 T:\\dbs\\zepdb\\db w4 w5\0\0"s));
  ASSERT_EQ(c.answer(), 0) << read_file("ess.log");  // logged on
  ASSERT_EQ(c.answer(), 0) << read_file("ess.log");  // started
  // The engine's standard output is this connection.
  std::string address = c.after("address ");
  ASSERT_FALSE(address.empty()) << c.seen() << read_file("ess.log");

  rfc_set_bind_loopback(true);
  ASSERT_EQ(crfc_init(), 1);
  ASSERT_EQ(crfc_connect(address.c_str(), nullptr, nullptr), 1);
  int32_t priv = 12345;
  ASSERT_EQ(crfc_call_by_name(address.c_str(), BT_INTEGER, &priv, "engine_startup", "privilege",
                              BT_VOID, 10),
            1);
  EXPECT_EQ(priv, 0);  // the call carried no privilege
  crfc_call_by_name(address.c_str(), BT_VOID, "engine_startup", "stop", BT_VOID, 10);
  // The engine ends: its end of the connection closes.
  bool open = true;
  for (int i = 0; i < 200 && open; i++) {
    pollfd p = {-1, 0, 0};
    poll(&p, 0, 100);
    open = c.peer_open();
  }
  EXPECT_FALSE(open) << c.seen();
  // It adopted the fixture's database, as the administrator.
  EXPECT_NE(read_file("repevent.log").find("set_database T:\\dbs\\zepdb/db"), std::string::npos)
      << read_file("repevent.log");
  struct stat st;
  ASSERT_EQ(stat(host("dbs/zepdb/temp").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kAdminUid);
}
