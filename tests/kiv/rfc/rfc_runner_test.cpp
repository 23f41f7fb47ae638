// The request runner behind the layer: a second process serves the
// interpreted functions of a test library, and this one calls them by
// module and name over UDP and over a connection.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/interp.h"
#include "kiv/rfcreq.h"
#include "kiv/xcon.h"
#include "tests/kiv/rfc/rfc_fixture.h"

namespace {

// Runs exec_rfc_request as the request handler in two arrangements. RfcRunner forks a server that
// loads the test library, listens and sends its address through a pipe; the parent waits for it,
// starts its own layer and calls across processes. RfcRunnerHere serves inside the test process,
// where a RawClient sends the request and the test turns the event loop itself. The fork comes
// before the parent's Rfc_init, so the child starts from the reset layer and does its own setup.
class RfcRunner : public RfcTest {
 protected:
  void SetUp() override {
    RfcTest::SetUp();
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    server_ = fork();
    if (server_ == 0) {
      close(p[0]);
      mtxid pool = mtx_open();
      OSET* set = omgr_newset(pool);
      // Leaving through _exit keeps the forked child out of the test runner's exit handling. The
      // parent then reads end of file and fails at its length check.
      if (!set || omgr_addlib(set, ZEP_CBN_TEST_LIB) != 1) _exit(3);
      interp_start(set, nullptr);
      if (Rfc_init(0, 1, 8) != 1 || !Rfc_listen(0, nullptr, nullptr)) _exit(3);
      Rfc_set_request_handler(exec_rfc_request);
      std::string a = std::string(Rfc_self_addr()) + "\n";
      // Written only once the server listens and has its handler, so the parent cannot call too
      // early.
      if (write(p[1], a.data(), a.size()) < 0) _exit(3);
      // The loop is limited to 60 rounds and also ends when the parent is gone and process 1 has
      // adopted the child.
      for (int i = 0; i < 60 && getppid() != 1; i++) Rfc_event_loop(nullptr, 0, 1);
      _exit(0);
    }
    // With this copy closed, a child that dies early shows as end of file at once instead of after
    // the full ten seconds.
    close(p[1]);
    char buf[600] = {};
    pollfd pf{p[0], POLLIN, 0};
    ASSERT_GT(poll(&pf, 1, 10000), 0);
    ssize_t n = read(p[0], buf, sizeof buf - 1);
    close(p[0]);
    ASSERT_GT(n, 1);
    // Drops the line end the server added.
    address_.assign(buf, size_t(n - 1));
    ASSERT_EQ(Rfc_init(0, 1, 8), 1);
  }
  void TearDown() override {
    if (server_ > 0) {
      kill(server_, SIGKILL);
      waitpid(server_, nullptr, 0);
    }
    RfcTest::TearDown();
  }
  std::string wire_string(const std::string& text) {
    mtxid pool = mtx_open();
    dval v{};
    dstr_make_value(pool, &v, text.data(), int32_t(text.size()));
    dstr* w = dutl_dval2wire(pool, nullptr, &v);
    std::string out(dstr_text(w), size_t(dstr_length(w)));
    mtx_close(pool);
    return out;
  }
  std::string call(const std::string& payload) {
    mtxid pool = mtx_open();
    char* r = nullptr;
    int32_t n = 0;
    int ok = Rfc_call(pool, address_.c_str(), 10, payload.data(), int32_t(payload.size()), &r, &n);
    // Keeps three outcomes apart: a failed call, a call answered without a value (null reply), and
    // a value. The text is copied before the pool closes.
    std::string out = ok ? (r ? std::string(r, size_t(n)) : "<none>") : "<failed>";
    mtx_close(pool);
    emi_flush(0);
    return out;
  }
  pid_t server_ = -1;
  std::string address_;
};

}  // namespace

TEST_F(RfcRunner, InterpretedFunctionsAnswerByModuleAndName) {
  // The first round has no connection and goes over UDP; the second connects first. The order
  // matters, since nothing in the loop closes the connection again.
  for (bool tcp : {false, true}) {
    if (tcp) {
      ASSERT_EQ(Rfc_connect(address_.c_str(), nullptr, nullptr), 1);
    }
    std::string payload = std::string(Rfc_call_prefix(0, 12, "cbn", "echo")) + wire_string("hi there");
    EXPECT_EQ(call(payload), wire_string("hi there")) << tcp;
    // No result wanted: no value comes back, whatever the function returns.
    EXPECT_EQ(call(std::string(Rfc_call_prefix(1, 17, "cbn", "seven"))), "<none>") << tcp;
    // An unknown function is answered with no value.
    EXPECT_EQ(call(std::string(Rfc_call_prefix(0, 1, "cbn", "nothere"))), "<none>") << tcp;
  }
}

TEST_F(RfcRunner, InterpreterPortCallsThroughTheLayer) {
  // Once the layer is up, the interpreter's remote calls and its session
  // values are the layer's.
  Rfc_set_active_privilege(5);
  Rfc_set_perm_user("ann");
  EXPECT_EQ(rfcreq_active_privilege(), 5);
  mtxid pool = mtx_open();
  char* prefix = rfcreq_call_prefix(pool, 0, 12, "cbn", "echo");
  ASSERT_NE(prefix, nullptr);
  // The 5 and ann set through the layer come back in the prefix built by the port, so both use the
  // same session values.
  EXPECT_STREQ(prefix, "0mcbn,echo,5,ann,");
  std::string payload = std::string(prefix) + wire_string("via port");
  char* reply = nullptr;
  int32_t len = 0;
  ASSERT_EQ(rfcreq_call(pool, address_.c_str(), 10, payload.data(), int32_t(payload.size()), &reply,
                        &len),
            1);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(std::string(reply, size_t(len)), wire_string("via port"));
  mtx_close(pool);
}

namespace {
class RfcRunnerHere : public RfcTest {
 protected:
  void SetUp() override {
    RfcTest::SetUp();
    // The object set is the process's for good: made once.
    static OSET* set = nullptr;
    if (!set) {
      // This pool is never closed, because the set made in it serves all later tests of the
      // process.
      set = omgr_newset(mtx_open());
      ASSERT_NE(set, nullptr);
      ASSERT_EQ(omgr_addlib(set, ZEP_CBN_TEST_LIB), 1);
      ASSERT_EQ(omgr_addlib(set, ZEP_RFC_SECURITY_LIB), 1);
      interp_start(set, nullptr);
    }
    start_layer();
    // Has to follow start_layer, which installs the echo handler.
    Rfc_set_request_handler(exec_rfc_request);
  }
};
}  // namespace

TEST_F(RfcRunnerHere, WaitForInterpretedActivityEndsOnceACallWasServed) {
  use_fake_clock();
  RawClient c(Rfc_get_addr_port(Rfc_self_addr()));
  // The client's greeting waits in the socket until this process turns the loop. Fifty turns are
  // the limit, so a missing connection cannot hang the test.
  for (int i = 0; i < 50 && Rfc_connection_count() < 1; i++) Rfc_event_loop(nullptr, 0, -1);
  c.send(rfc_test_request(2, c.address(), Rfc_call_prefix(0, 1, "cbn", "seven")));
  int64_t start = fake_now_ms;
  EXPECT_EQ(Rfc_event_loop(nullptr, 0, RFC_WAIT_ANY_KIVRAN), 0);
  // Idle waits move the fake clock, so a small difference shows that the served call ended the
  // wait and not a timeout.
  EXPECT_LT(fake_now_ms - start, 10000);
  rfc_msg m;
  std::string got = c.receive(2000);
  ASSERT_EQ(rfc_parse_msg(got.data(), int32_t(got.size()), &m), 1);
  EXPECT_EQ(std::string(m.payload, size_t(m.payload_len)), "a7");  // integer 7
}

TEST_F(RfcRunnerHere, RoleSetsThePrivilegeThroughTheSessionLogic) {
  // Starts from a different value, so the 8192 below must come from setting the role.
  Rfc_set_active_privilege(-1);
  ASSERT_EQ(Rfc_set_perm_role("admin"), 1);
  EXPECT_STREQ(Rfc_get_role(), "admin");
  EXPECT_EQ(Rfc_get_active_privilege(), 8192);
}
