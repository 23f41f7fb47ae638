// The server in this process with a fake clock and a logon back end of
// its own: connections that do not log on in time, and children left
// behind by connections.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <string>

#include "rexec_logon.h"
#include "rexec_sock.h"
#include "tests/support/sandbox.h"
#include "tests/zep_ess/rexec_test_host.h"
#include "win32/w32_error.h"
#include "win32/w32_time.h"

namespace {

using namespace std::string_literals;

std::atomic<uint64_t> g_ms{1000000};
uint64_t fake_tick() { return g_ms.load(); }
void fake_sleep(uint32_t ms) { g_ms += ms; }

uint32_t root_only(const char* user, const char* password) {
  return std::string(user) == "root" && std::string(password) == "right" ? 0
                                                                         : W32_ERROR_LOGON_FAILURE;
}

int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// True when the peer closed within the time (no byte came).
bool closed_within(int fd, int ms) {
  pollfd p = {fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  char b;
  return recv(fd, &b, 1, 0) == 0;
}

class RexecInProc : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    setenv("ESS_ADMIN", ". root right", 1);
    w32_logon_set_backend(root_only);
    w32_time_set_hooks(fake_tick, fake_sleep);
    server_ = std::make_unique<CRExecSock>(&host_);
    ASSERT_TRUE(server_->fInit());
    for (int i = 0; i < 500 && host_.last_port == 0; i++) usleep(10000);
    ASSERT_GT(host_.last_port.load(), 0);
  }
  void TearDown() override {
    server_->vInitiateShutdown();
    EXPECT_TRUE(server_->fWaitThread(10000));
    server_.reset();
    w32_time_set_hooks(nullptr, nullptr);
    w32_logon_set_backend(nullptr);
    Sandbox::TearDown();
  }
  bool wait_connections(int n) {
    for (int i = 0; i < 500; i++) {
      if (server_->connections() == n) return true;
      usleep(10000);
    }
    return false;
  }
  RexecTestHost host_;
  std::unique_ptr<CRExecSock> server_;
};

TEST_F(RexecInProc, ConnectionNotLoggedOnIn30SecondsIsClosed) {
  int idle = connect_to(host_.last_port);
  int ready = connect_to(host_.last_port);
  std::string block = "ZEP_ESS HEADER\0\1\0root\0right\0"s;
  ASSERT_EQ(send(ready, block.data(), block.size(), 0), ssize_t(block.size()));
  char answer[4];
  ASSERT_EQ(recv(ready, answer, 4, MSG_WAITALL), 4);
  ASSERT_TRUE(wait_connections(2));
  g_ms += 29000;
  int poke = connect_to(host_.last_port);  // a pass of the loop
  EXPECT_FALSE(closed_within(idle, 300));
  g_ms += 2000;
  close(poke);
  EXPECT_TRUE(closed_within(idle, 5000));
  EXPECT_FALSE(closed_within(ready, 300));  // a logged-on one stays
  close(idle);
  close(ready);
}

TEST_F(RexecInProc, StopWithFullTableEndsWithin10Seconds) {
  std::vector<int> fds;
  for (int i = 0; i < REXEC_MAX_CONNS; i++) fds.push_back(connect_to(host_.last_port));
  ASSERT_TRUE(wait_connections(REXEC_MAX_CONNS));
  uint64_t start = g_ms.load();
  server_->vInitiateShutdown();
  EXPECT_TRUE(server_->fWaitThread(10000));
  EXPECT_LT(g_ms.load() - start, 10000u);  // no wait ran its course on the fake clock
  for (int fd : fds) {
    EXPECT_TRUE(closed_within(fd, 1000));
    close(fd);
  }
}

TEST_F(RexecInProc, ChildrenLeftByConnectionsAreReaped) {
  int c = connect_to(host_.last_port);
  std::string b = "ZEP_ESS HEADER\0\1\0root\0right\0StartCMD:\""s + test_prog("prog_dump_self") +
                  "\"\0\0"s;
  ASSERT_EQ(send(c, b.data(), b.size(), 0), ssize_t(b.size()));
  char answers[8];
  ASSERT_EQ(recv(c, answers, 8, MSG_WAITALL), 8);
  EXPECT_EQ(std::string(answers, 8), std::string(8, '\0'));
  shutdown(c, SHUT_WR);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = recv(c, buf, sizeof buf, 0)) > 0;) out.append(buf, size_t(n));
  close(c);
  EXPECT_NE(out.find("\nend\n"), std::string::npos) << out;
  // The server reaps the ended child on a later pass: nothing is left here.
  bool reaped = false;
  for (int i = 0; i < 100 && !reaped; i++) {
    close(connect_to(host_.last_port));  // a pass of the loop
    usleep(50000);
    siginfo_t info{};  // looks without reaping
    reaped = waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
  }
  EXPECT_TRUE(reaped);
}

}  // namespace
