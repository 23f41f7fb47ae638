// nrv_rcmd and nrv_rresvport against fake rsh servers on the loopback
// interface.  Reserved ports need root; without it these tests skip, except
// the one that shows the refusal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "norvale/src/norvale_files.h"
#include "tests/norvale/nrv_home_fixture.h"
#include "tests/support/capture.h"
#include "tests/support/fake_rexecd.h"
#include "tests/support/unprivileged.h"

namespace {

// Fixture for nrv_rcmd. Each call's standard error ends up in err_, and host_ is both input and
// output: the tests read the official name from it afterwards.
class NrvRcmd : public NrvHome {
 protected:
  // The skip here keeps the test body from running without root. g_sleeps is a global, so it is
  // emptied before the recorder is installed; waits left from an earlier test would otherwise
  // spoil the exact lists compared below.
  void SetUp() override {
    NrvHome::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "reserved ports need root";
    g_sleeps.clear();
    use_recorded_sleeps();
  }
  // host_ is set again on each call because nrv_rcmd may have replaced it with an official name.
  // The capture is taken before returning, so err_ holds just what this one call wrote.
  int rcmd(int port, const char* command, int* secondary = nullptr) {
    host_ = "127.0.0.1";
    Capture err(2);
    int s = nrv_rcmd(&host_, port, "alice", "bob", command, secondary);
    err_ = err.take();
    return s;
  }
  static int local_port(int s) {
    struct sockaddr_in sa = {};
    socklen_t len = sizeof sa;
    getsockname(s, reinterpret_cast<struct sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
  }
  static FakeRexecdOptions rsh(const char* output) {
    FakeRexecdOptions o;
    o.rsh = true;
    o.output = output;
    return o;
  }
  const char* host_ = nullptr;
  std::string err_;
};

TEST_F(NrvRcmd, SpeaksFromAReservedPort) {
  FakeRexecd server(rsh("hi\n"));
  int s = rcmd(server.port(), "uname");
  ASSERT_GE(s, 0) << err_;
  EXPECT_EQ(output_of(s), "hi\n");
  FakeRexecRequest r = expect_request(server, "alice", "bob", "uname");
  EXPECT_EQ(r.port, "");
  EXPECT_GE(r.client_port, 512);
  EXPECT_LE(r.client_port, 1023);
  EXPECT_STREQ(host_, "127.0.0.1");
}

// Runs the same request twice: first with a server that calls back from a reserved port, then with
// one that does not.
TEST_F(NrvRcmd, SecondaryConnectionMustComeFromAReservedPort) {
  FakeRexecdOptions o = rsh("out\n");
  o.error_output = "err\n";
  {
    FakeRexecd server(o);
    int secondary = -1;
    int s = rcmd(server.port(), "cmd", &secondary);
    ASSERT_GE(s, 0) << err_;
    ASSERT_GE(secondary, 0);
    EXPECT_EQ(output_of(s), "out\n");
    EXPECT_EQ(output_of(secondary), "err\n");
    FakeRexecRequest r = expect_request(server, "alice", "bob", "cmd");
    int port2 = atoi(r.port.c_str());
    EXPECT_GE(port2, 512);
    // The main socket already holds its port when the second is reserved, and the search goes
    // downwards. If the first got 1023, the second can be 1022 at most.
    EXPECT_LT(port2, r.client_port);
  }
  // The output sockets of the first run prove the setup works, so this option alone accounts for
  // the failure. The caller's secondary must then stay at -1.
  o.call_back_reserved = false;
  FakeRexecd server(o);
  int secondary = -1;
  EXPECT_EQ(rcmd(server.port(), "cmd", &secondary), -1);
  EXPECT_EQ(secondary, -1);
  EXPECT_EQ(err_, "socket: protocol failure in circuit setup.\n");
}

TEST_F(NrvRcmd, TheServersComplaintGoesToStandardErrorWithoutItsFirstByte) {
  FakeRexecdOptions o = rsh("");
  // The leading byte 1 is a nonzero status, meaning failure. It is dropped, and the text is copied
  // only up to the newline, so "more" does not appear.
  o.reply = "\1Permission denied.\nmore";
  FakeRexecd server(o);
  EXPECT_EQ(rcmd(server.port(), "cmd"), -1);
  EXPECT_EQ(err_, "Permission denied.\n");
}

TEST_F(NrvRcmd, ARefusedConnectionBacksOffThenFails) {
  EXPECT_EQ(rcmd(fake_closed_port(), "cmd"), -1);
  // Each wait doubles the last: 63 seconds in all, recorded and not slept.
  EXPECT_EQ(g_sleeps, (std::vector<unsigned>{1, 2, 4, 8, 16, 32}));
  EXPECT_EQ(err_, "127.0.0.1: Connection refused\n");
}

// Two addresses: 127.0.0.2 (where nothing listens), then 127.0.0.1.
int two_addresses(const char*, char* official, size_t size, uint32_t* addrs, int* count) {
  snprintf(official, size, "twohost");
  // Also a loopback address, so the connection is refused at once. inet_pton stores both addresses
  // in network byte order.
  inet_pton(AF_INET, "127.0.0.2", &addrs[0]);
  inet_pton(AF_INET, "127.0.0.1", &addrs[1]);
  *count = 2;
  return 1;
}

TEST_F(NrvRcmd, AfterTheBackOffTheNextAddressIsTried) {
  struct nrv_net_hooks h = {};
  // The recorder goes into the same table as the resolver, so that the back-off against the first
  // address is still not really slept.
  h.sleep = record_sleep;
  h.resolve = two_addresses;
  nrv_net_set_hooks(&h);
  FakeRexecd server(rsh("second\n"));
  int s = rcmd(server.port(), "cmd");
  ASSERT_GE(s, 0) << err_;
  EXPECT_EQ(output_of(s), "second\n");
  EXPECT_STREQ(host_, "twohost");
  EXPECT_EQ(g_sleeps, (std::vector<unsigned>{1, 2, 4, 8, 16, 32}));
  EXPECT_EQ(err_, "connect to address 127.0.0.2: Connection refused\nTrying 127.0.0.1...\n");
}

// The port argument is read as the place to start and written with the port that was bound.
TEST_F(NrvRcmd, ReservedPortsGoDownFromTheOneAsked) {
  int port = 1023;
  int a = nrv_rresvport(&port);
  ASSERT_GE(a, 0);
  EXPECT_EQ(local_port(a), port);
  EXPECT_LE(port, 1023);
  EXPECT_GE(port, 512);
  EXPECT_TRUE(fcntl(a, F_GETFD) & FD_CLOEXEC);

  // That port is taken now: the next call finds a lower one.
  int taken = port;
  int b = nrv_rresvport(&port);
  ASSERT_GE(b, 0);
  EXPECT_LT(port, taken);
  EXPECT_EQ(local_port(b), port);
  close(a);
  close(b);

  // 511 is just below the lowest reserved port tried, 512, so there is nothing to search. The
  // variable must keep its value on failure.
  int low = 511;
  errno = 0;
  EXPECT_EQ(nrv_rresvport(&low), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(low, 511);
}

// A plain TEST, since the NrvRcmd fixture would skip it for lack of root, the very case it needs.
TEST(NrvRresvport, AnUnprivilegedUserGetsNoReservedPort) {
  int rc = run_unprivileged([] {
    int port = 1023;
    // errno is compared inside the lambda, right after the call that set it; only the 0 or 1 comes
    // out as rc.
    return nrv_rresvport(&port) == -1 && errno == EACCES && port == 1023 ? 0 : 1;
  });
  if (rc < 0) GTEST_SKIP() << "cannot drop privileges";
  EXPECT_EQ(rc, 0);
}

}  // namespace
