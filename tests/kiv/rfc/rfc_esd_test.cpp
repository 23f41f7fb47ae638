// Engine start through a daemon, with real processes on loopback: the
// fake daemon of tests/support starts test_engine, which takes the daemon
// connection over; the client's next call to the engine is served there.
#include "kiv/rfc/rfc_esd.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "emi/emi.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/dval.h"
#include "kiv/rfc/rfc_int.h"
#include "kiv/rfc/rfc_seam.h"
#include "tests/support/child_lines.h"
#include "tests/support/helper_home.h"

namespace {

// Each test starts from a reset layer, then start_daemon launches the fake daemon as a child and
// keeps the address it prints, and start hands that address to Rfc_connect_esd_engine. start
// therefore depends on start_daemon having run. A started engine shows up as the one entry of the
// connection table, which is where the first test gets the address for its call. What reached the
// daemon is checked through the lines it prints, and failed starts through the top message of the
// emi stack.
class EsdStart : public HelperHome {
 protected:
  void SetUp() override {
    HelperHome::SetUp();
    rfc_reset_for_tests();
    setenv("ZEP_IP_ALT", "127.0.0.1", 1);
    setenv("ZEP_ENGLOG", "T:\\user\\eng.log", 1);
    rfc_set_bind_loopback(true);
    ASSERT_EQ(Rfc_init(0, 0, 8), 1);
  }
  void start_daemon(const char* mode) {
    // make_unique builds the new child before the assignment destroys the previous one, so on a
    // second call within a test both exist for a moment.
    daemon_ = std::make_unique<ChildLines>(std::vector<std::string>{
        test_prog("fake_esd"), mode, test_prog("test_engine"), "s3cret", "30"});
    addr_ = daemon_->after("address ");
    ASSERT_FALSE(addr_.empty());
  }
  int start() {
    return Rfc_connect_esd_engine("first", addr_.c_str(), "ann", "s3cret", "db1", "log1",
                                  nullptr, nullptr);
  }
  std::string top() {
    // A null top becomes an empty string, because building std::string from null is undefined. The
    // text is copied before emi_clear empties the stack.
    std::string t = emi_gettop(0) ? emi_gettop(0) : "";
    emi_clear(0);
    return t;
  }
  std::unique_ptr<ChildLines> daemon_;
  std::string addr_;
};

// The address of the one connection in the table.
std::string only_connection() {
  // Slots with an empty address are passed over. The first filled one wins, so the result is only
  // meaningful while the table holds a single connection.
  for (const rfc_conn& c : rfc_st().table)
    if (!c.addr.empty()) return c.addr;
  return "";
}

TEST_F(EsdStart, EngineStartsAndServesTheNextCall) {
  start_daemon("ok");
  // gtest evaluates top() only when the assertion fails, so a successful start leaves the message
  // stack alone.
  ASSERT_EQ(start(), 0) << top();
  // The daemon reports engine name, log, database and user, which is not the argument order used
  // in start().
  for (const char* want : {"datum first", "datum log1", "datum db1", "datum ann", "password ok"})
    EXPECT_EQ(daemon_->line(), want);
  std::string engine = only_connection();
  ASSERT_FALSE(engine.empty());
  EXPECT_EQ(Rfc_connected(engine.c_str()), 1);

  mtxid pool = mtx_open();
  dval arg{};
  ASSERT_TRUE(dstr_make_value(pool, &arg, "hello", 5));
  std::string payload = Rfc_call_prefix(0, BT_STRING, "m", "f");
  dstr* wire = dutl_dval2wire(pool, nullptr, &arg);
  payload.append(dstr_text(wire), size_t(dstr_length(wire)));
  char* reply = nullptr;
  int32_t len = 0;
  ASSERT_EQ(Rfc_call(pool, engine.c_str(), 10, payload.data(), int32_t(payload.size()), &reply,
                     &len),
            1)
      << top();
  ASSERT_NE(reply, nullptr);
  // The reply equals the argument's wire form alone, without the call prefix. The comparison comes
  // before mtx_close because wire was made in that pool.
  EXPECT_EQ(std::string(reply, size_t(len)), std::string(dstr_text(wire), size_t(dstr_length(wire))));
  mtx_close(pool);

  // The engine's "a\nb" reaches the log with the line end converted.
  std::string log;
  // Another process writes the log, so this polls up to 200 times with 10 ms sleeps, about two
  // seconds, and stops once the text matches.
  for (int i = 0; i < 200 && log != "a\r\nb"; i++) {
    usleep(10000);
    log = read_file("user/eng.log");
  }
  EXPECT_EQ(log, "a\r\nb");
  EXPECT_EQ(file_mode(host("user/eng.log")), 0600);
}

TEST_F(EsdStart, FailedStartsGiveTheirMessage) {
  struct Case {
    const char* mode;
    const char* text;
  } cases[] = {{"refuse", "no engines today"}, {"fail", "cannot open the database"}};
  for (const Case& c : cases) {
    start_daemon(c.mode);
    EXPECT_EQ(start(), 1) << c.mode;
    std::string msg = top();
    EXPECT_NE(msg.find("ESD unable to start engine."), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.text), std::string::npos) << msg;
    // A failed start must leave no table entry behind, and the next round relies on that too.
    EXPECT_EQ(Rfc_connection_count(), 0);
  }
}

TEST_F(EsdStart, UnreachableDaemon) {
  // An unreached daemon gives -1, distinct from the 1 of a daemon that answered but started no
  // engine.
  EXPECT_EQ(Rfc_connect_esd_engine("f", "localhost:1:127.0.0.1", "u", "p", "d", "l", nullptr,
                                   nullptr),
            -1);
  emi_clear(0);
}

TEST_F(EsdStart, TerminateEndsTheDaemon) {
  start_daemon("ok");
  EXPECT_EQ(Rfc_terminate_esd(addr_.c_str()), 1);
  EXPECT_EQ(daemon_->line(), "endnow");
  EXPECT_EQ(Rfc_connection_count(), 0);
  EXPECT_EQ(Rfc_send_ui_success(), 1);  // not started by a daemon
}

}  // namespace
