// nrv_rexec against fake rexec servers on the loopback interface, with the
// back-off sleeps recorded instead of slept.
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "norvale/src/norvale_files.h"
#include "tests/norvale/nrv_home_fixture.h"
#include "tests/support/capture.h"
#include "tests/support/fake_rexecd.h"

namespace {

// Fixture for nrv_rexec. It works like a caller would: host_ goes in as an address and comes back
// as the official name, while err_ keeps what the last call printed.
class NrvRexec : public NrvHome {
 protected:
  void SetUp() override {
    NrvHome::SetUp();
    g_sleeps.clear();
    // A callback left by another test would run during this one's back-off, so it is cleared along
    // with the recorded waits.
    g_on_sleep = nullptr;
    use_recorded_sleeps();
  }
  // Runs nrv_rexec on 127.0.0.1 with stderr captured.
  int rexec(int port, const char* user, const char* password, const char* command,
            int* secondary = nullptr) {
    // Set before each call because nrv_rexec writes through the pointer it is given.
    host_ = "127.0.0.1";
    Capture err(2);
    int s = nrv_rexec(&host_, port, user, password, command, secondary);
    err_ = err.take();
    return s;
  }
  const char* host_ = nullptr;
  std::string err_;
};

TEST_F(NrvRexec, SendsTheRequestAndGivesTheOutputSocket) {
  FakeRexecdOptions o;
  o.output = "hello\n";
  FakeRexecd server(o);
  ASSERT_TRUE(server.listening());

  int s = rexec(server.port(), "alice", "pw", "ls -l");
  ASSERT_GE(s, 0) << err_;
  EXPECT_STREQ(host_, "127.0.0.1");  // the official name
  EXPECT_EQ(output_of(s), "hello\n");
  // An empty port in the request tells the server that no secondary connection is wanted.
  EXPECT_EQ(expect_request(server, "alice", "pw", "ls -l").port, "");
  EXPECT_EQ(err_, "");
  EXPECT_TRUE(g_sleeps.empty());
}

TEST_F(NrvRexec, SecondaryConnectionCarriesStandardError) {
  FakeRexecdOptions o;
  o.output = "out\n";
  o.error_output = "err\n";
  FakeRexecd server(o);
  int secondary = -1;
  int s = rexec(server.port(), "alice", "pw", "cmd", &secondary);
  ASSERT_GE(s, 0) << err_;
  ASSERT_GE(secondary, 0);
  EXPECT_EQ(output_of(s), "out\n");
  EXPECT_EQ(output_of(secondary), "err\n");
  FakeRexecRequest r = expect_request(server, "alice", "pw", "cmd");
  EXPECT_TRUE(r.called_back);
  // Here a secondary was asked for, so the request carries the port on which the client listens
  // for the server's call back.
  EXPECT_GT(atoi(r.port.c_str()), 0);
}

TEST_F(NrvRexec, RealShellRunsTheCommand) {
  FakeRexecdOptions o;
  o.run_shell = true;
  FakeRexecd server(o);
  int secondary = -1;
  // The command reads a line and writes to both outputs, so one run covers three paths: input and
  // standard output share the main socket, and standard error uses the secondary.
  int s = rexec(server.port(), "alice", "pw", "read x; echo got $x; echo oops >&2", &secondary);
  ASSERT_GE(s, 0) << err_;
  ASSERT_EQ(write(s, "line\n", 5), 5);
  EXPECT_EQ(output_of(s), "got line\n");
  EXPECT_EQ(output_of(secondary), "oops\n");
}

TEST_F(NrvRexec, ASecondaryConnectionFromAnotherAddressIsRefused) {
  FakeRexecdOptions o;
  o.call_back_from = "127.0.0.3";
  FakeRexecd server(o);
  int secondary = -1;
  EXPECT_EQ(rexec(server.port(), "alice", "pw", "cmd", &secondary), -1);
  EXPECT_EQ(secondary, -1);
  EXPECT_NE(err_.find("socket: protocol failure in circuit setup.\n"), std::string::npos) << err_;
}

TEST_F(NrvRexec, TheServersComplaintGoesToStandardError) {
  FakeRexecdOptions o;
  o.reply = "\1Login incorrect.\nnot shown";
  FakeRexecd server(o);
  EXPECT_EQ(rexec(server.port(), "alice", "bad", "cmd"), -1);
  // Unlike nrv_rcmd, nrv_rexec prints the status byte 1 along with the message. Both stop at the
  // newline.
  EXPECT_EQ(err_, "\1Login incorrect.\n");
}

TEST_F(NrvRexec, ARefusedConnectionBacksOffThenFails) {
  EXPECT_EQ(rexec(fake_closed_port(), "alice", "pw", "cmd"), -1);
  // Five waits, 31 seconds in all: this series ends at 16, where that of nrv_rcmd goes on to 32.
  EXPECT_EQ(g_sleeps, (std::vector<unsigned>{1, 2, 4, 8, 16}));
  EXPECT_EQ(err_, "127.0.0.1: Connection refused\n");
}

// At file scope because the sleep callback captures nothing, and because the server must outlive
// the callback that creates it.
std::unique_ptr<FakeRexecd> g_late;
uint16_t g_late_port;

TEST_F(NrvRexec, AServerThatComesUpDuringTheBackOffIsReached) {
  // The port has to be closed at first, so that the first attempts are refused and the back-off
  // begins.
  g_late_port = fake_closed_port();
  g_on_sleep = [](unsigned count) {
    // Two attempts fail, with waits of 1 and 2. The server starts during the second wait, so the
    // third attempt connects and no wait of 4 is recorded.
    if (count != 2) return;
    FakeRexecdOptions o;
    o.port = g_late_port;
    o.output = "late\n";
    g_late = std::make_unique<FakeRexecd>(o);
  };
  int s = rexec(g_late_port, "alice", "pw", "cmd");
  ASSERT_GE(s, 0) << err_;
  EXPECT_EQ(output_of(s), "late\n");
  EXPECT_EQ(g_sleeps, (std::vector<unsigned>{1, 2}));
  // Ends the server with the test instead of leaving it to the destruction of globals at program
  // exit.
  g_late.reset();
}

TEST_F(NrvRexec, NoReplyReconnectsThreeTimesWithLongerWaits) {
  use_recorded_sleeps(50);
  FakeRexecdOptions o;
  o.answer = false;
  // The first connection and three reconnections make four. The server takes each request in full
  // but does not answer.
  o.connections = 4;
  FakeRexecd server(o);
  EXPECT_EQ(rexec(server.port(), "alice", "pw", "cmd"), -1);
  auto got = server.finish();
  EXPECT_EQ(got.size(), 4u);
  for (const auto& r : got) EXPECT_TRUE(r.complete);
  size_t reports = 0;
  // Counts the reports in the captured text. Moving one character past each match keeps find from
  // returning the same one for ever.
  for (size_t at = 0; (at = err_.find("select timeout: ", at)) != std::string::npos; at++)
    reports++;
  EXPECT_EQ(reports, 4u) << err_;
  // Each connection was accepted, so the refused-connection back-off was not used; the waiting
  // here was for a reply.
  EXPECT_TRUE(g_sleeps.empty());
}

TEST_F(NrvRexec, NetrcEntryOverridesUserAndPassword) {
  // The machine name equals the host string the fixture passes. The entry wins even though the
  // caller gives a user and a password of its own.
  write_home("NETRC", "machine 127.0.0.1 login netuser password netpw\n");
  FakeRexecd server(FakeRexecdOptions{});
  int s = rexec(server.port(), "alice", "pw", "cmd");
  ASSERT_GE(s, 0) << err_;
  close(s);
  expect_request(server, "netuser", "netpw", "cmd");
}

TEST_F(NrvRexec, TraceShowsEveryStepButNeverThePassword) {
  setenv("ZEP_NET_DEBUG", "1", 1);
  FakeRexecdOptions o;
  // Some error output, together with the secondary pointer, brings the listen and accept steps
  // into the trace.
  o.error_output = "e";
  FakeRexecd server(o);
  int secondary = -1;
  int s = rexec(server.port(), "alice", "s3cret", "cmd", &secondary);
  ASSERT_GE(s, 0) << err_;
  close(s);
  close(secondary);
  const char* expected[] = {
      "Looking for host 127.0.0.1\n",
      "Using official host name 127.0.0.1\n",
      "User name: alice\nPassword: ******\n",
      "Connecting to server (port ",
      "Connected to server (socket ",
      "Listen on (port ",
      "Accept new connection (",
      "[Send] 'alice' on socket ",
      "[Send] '******' on socket ",
      "[Send] 'cmd' on socket ",
      "rexec succeeded.\n",
  };
  // Each search starts where the previous match was found, so the messages must appear in this
  // order, though other text may lie between them. Port and socket numbers vary, which is why
  // those entries stop before them.
  size_t at = 0;
  for (const char* e : expected) {
    size_t found = err_.find(e, at);
    ASSERT_NE(found, std::string::npos) << e << "\n" << err_;
    at = found;
  }
  EXPECT_EQ(err_.find("s3cret"), std::string::npos);

  setenv("ZEP_NET_DEBUG", "", 1);  // empty: no trace
  FakeRexecd quiet(FakeRexecdOptions{});
  s = rexec(quiet.port(), "alice", "s3cret", "cmd");
  ASSERT_GE(s, 0);
  close(s);
  EXPECT_EQ(err_, "");
}

// A resolver result of 0 means the host was not found; the one in the nrv_rcmd tests returns 1 for
// success.
int no_host(const char*, char*, size_t, uint32_t*, int*) { return 0; }

TEST_F(NrvRexec, AHostThatCannotBeFoundFails) {
  setenv("ZEP_NET_DEBUG", "1", 1);
  struct nrv_net_hooks h = {};
  h.sleep = record_sleep;
  h.resolve = no_host;
  nrv_net_set_hooks(&h);
  host_ = "nohost";
  Capture err(2);
  // Called directly because the fixture's rexec would overwrite host_ with 127.0.0.1. After a
  // failed lookup the caller's pointer must still name the host it asked for.
  EXPECT_EQ(nrv_rexec(&host_, 512, "u", "p", "c", nullptr), -1);
  EXPECT_NE(err.take().find("Host (nohost) Lookup failed.\n"), std::string::npos);
  EXPECT_STREQ(host_, "nohost");
}

}  // namespace
