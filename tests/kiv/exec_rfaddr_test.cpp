// Remote-call addresses given as composites: {address, time-out} is the
// only composite accepted; every other shape is refused before the port
// is called.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/kiv/exec_fixture.h"
#include "tests/kiv/fake_rfc_port.h"

namespace exectest {
namespace {

// Drives assembled rfaddr functions whose remote-call address is a composite and checks what
// reaches a logging fake port. SetUp resets the global log g_port and installs the fake after the
// base fixture is ready, so counts and replies from one test don't leak into the next; TearDown
// uninstalls it first. Tests set the reply before calling, then compare address, time-out and
// payload, or expect a refusal with no port call.
class RfAddr : public ExecRun {
 protected:
  void SetUp() override {
    ExecRun::SetUp();
    g_port = port_log{};
    exec_set_rfc_port(&kLogPort);
  }
  void TearDown() override {
    exec_set_rfc_port(nullptr);
    ExecRun::TearDown();
  }
};

TEST_F(RfAddr, AddressAndTimeoutReachThePort) {
  g_port.reply = wire_of(81);
  g_port.has_reply = true;
  for (int32_t t : {0, 1, 30, 3600}) {
    // Zeroed each round so that the count of 1 below belongs to this call alone; the reply stays
    // set for all four.
    g_port.calls = 0;
    ASSERT_EQ(call("rfaddr", "timed", {t, 9}), 1) << flush().front();
    EXPECT_EQ(g_port.calls, 1);
    EXPECT_EQ(g_port.address, "host:4711:127.0.0.1");
    EXPECT_EQ(g_port.timeout, t);
    EXPECT_EQ(g_port.payload, "0bsrv,work,0,," + wire_of(9));
    EXPECT_TRUE(dval_is_generic(&result_));
    EXPECT_EQ(dval_get_gnrcbt(&result_), BT_INTEGER);
    EXPECT_EQ(result_int(), 81);
  }
}

// A generic holding the composite is followed to it.
TEST_F(RfAddr, AddressHeldInGeneric) {
  g_port.reply = wire_of(82);
  g_port.has_reply = true;
  ASSERT_EQ(call("rfaddr", "timed_generic", {45, 2}), 1) << flush().front();
  EXPECT_EQ(g_port.address, "host:4711:127.0.0.1");
  EXPECT_EQ(g_port.timeout, 45);
  EXPECT_EQ(g_port.payload, "0bsrv,work,0,," + wire_of(2));
  EXPECT_EQ(result_int(), 82);
}

TEST_F(RfAddr, OneWayTakesTheSameTimeout) {
  ASSERT_EQ(call("rfaddr", "send_timed", {12, 4}), 1) << flush().front();
  EXPECT_EQ(g_port.calls, 1);
  EXPECT_EQ(g_port.address, "host:4711:127.0.0.1");
  EXPECT_EQ(g_port.timeout, 12);
  // The payload starts with 1r where the calls that want a result send 0b.
  EXPECT_EQ(g_port.payload, "1rsrv,work,0,," + wire_of(4));
}

// The timed form still wants a non-empty reply for a result.
TEST_F(RfAddr, TimedCallWithEmptyReplyFails) {
  // The reply text is left as SetUp reset it, so a reply arrives but is empty.
  g_port.has_reply = true;
  EXPECT_EQ(call("rfaddr", "timed", {5, 1}), 0);
  EXPECT_EQ(flush().front(), "2:Remote function call failed: srv:work");
  // The recorded 5 shows the address was accepted and the port reached, so the failure comes from
  // the reply.
  EXPECT_EQ(g_port.timeout, 5);
}

struct refused_case {
  const char* function;
  const char* why;
};

TEST_F(RfAddr, OtherShapesAreRefusedBeforeTheCall) {
  const refused_case cases[] = {
      {"only_address", "2 cells"},
      {"four_cells", "4 cells"},
      {"five_cells", "5 cells, one-way"},
      {"six_cells", "6 cells"},
      {"integer_address", "first cell not a string"},
      {"string_timeout", "time-out not an integer"},
      {"string_third", "later cell not an integer"},
  };
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(call("rfaddr", c.function, {7}), 0);
    std::vector<std::string> lines = flush();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "2:Incorrect remote function call");
    // Not reset between cases, so a single stray call also fails every later case.
    EXPECT_EQ(g_port.calls, 0);
  }
}

TEST_F(RfAddr, UnsetAddressIsRefused) {
  EXPECT_EQ(call("rfaddr", "unset_address", {3}), 0);
  // An unset address gets the unset-data message, not the one for a wrong shape.
  EXPECT_EQ(flush().front(), "2:Attempt to access uninitialized data");
  EXPECT_EQ(g_port.calls, 0);
}

}  // namespace
}  // namespace exectest
