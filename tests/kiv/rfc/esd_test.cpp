// Engine-start pieces that need no remote-call layer: the engine
// environment, the failure report and the engine-log copier.
#include "kiv/rfc/esd.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "emi/emi.h"
#include "platform/pref_process.h"
#include "tests/support/helper_home.h"

namespace {

using namespace std::string_literals;

// Fixture around a Unix socket pair: the tested code writes to sv_[0] and sent() reads from
// sv_[1], except in the copier tests, which feed sv_[0] and hand sv_[1] to the copier. A slot
// holding -1 is closed or given away, so TearDown leaves it alone.
class Esd : public HelperHome {
 protected:
  void SetUp() override {
    HelperHome::SetUp();
    setenv("USERPROFILE", "T:\\user", 1);
    // The tests compare exact bytes and default file names, so settings inherited from the shell
    // running the tests must not leak in.
    for (const char* v :
         {"ZEP_DEBUG", "ZEP_TRACE", "ZEP_ENG_TRACE", "RFC_DUMP", "ESD_DUMP", "ZEP_ENGLOG"})
      unsetenv(v);
    ASSERT_TRUE(pref_Init(nullptr));
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
  }
  void TearDown() override {
    for (int fd : sv_)
      if (fd >= 0) close(fd);
    emi_clear(0);
    HelperHome::TearDown();
  }
  // Everything sent on sv_[0] so far.
  std::string sent() {
    // Ending the write side lets the loop below reach end of input instead of blocking. Nothing
    // can be sent on sv_[0] afterwards, so a test calls this once, after its last send.
    shutdown(sv_[0], SHUT_WR);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = recv(sv_[1], buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  int sv_[2] = {-1, -1};
};

TEST_F(Esd, EnvironmentNeverCarriesTheHome) {
  ASSERT_NE(pref_Get(ESD_ENGINE_ENV_SECTION, "ZEP_HOME"), nullptr);  // a built-in entry
  ASSERT_TRUE(esd_send_engine_env(sv_[0]));
  // What remains is only the closing frame: the tag and an eight-digit length of zero.
  EXPECT_EQ(sent(), "!ENGINE!00000000");
}

TEST_F(Esd, SetDebugVariablesTravelWithTheEnvironment) {
  setenv("ZEP_DEBUG", "1", 1);
  // A variable set to the empty string still counts as set: it travels as "ESD_DUMP=", nine bytes,
  // while the variables that SetUp unset do not appear.
  setenv("ESD_DUMP", "", 1);
  esd_env_to_prefs();
  ASSERT_TRUE(esd_send_engine_env(sv_[0]));
  EXPECT_EQ(sent(), "!ENGINE!00000011ZEP_DEBUG=1!ENGINE!00000009ESD_DUMP=!ENGINE!00000000");
}

TEST_F(Esd, FailureReport) {
  ASSERT_TRUE(Rfc_send_engine_failed(sv_[0], "no database"));
  EXPECT_EQ(sent(), "!FAILED!00000011no database");
}

TEST_F(Esd, CopierTurnsLineEndsIntoCarriageReturnLineEnd) {
  int fd = esd_open_englog();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(file_mode(user_ + "/zep_eng.log"), 0600);
  std::string big(ESD_LOG_PIECE, 'x');
  big[0] = '\0';  // a zero byte is output like any other
  big[ESD_LOG_PIECE - 1] = '\n';
  // Three bytes longer than ESD_LOG_PIECE, so the input does not fit one piece and its last line
  // end lies beyond the first piece's length.
  std::string in = "a\nb" + big;
  ASSERT_EQ(send(sv_[0], in.data(), in.size(), 0), static_cast<ssize_t>(in.size()));
  // The copier runs on this thread and needs end of input to return. Both slots become -1 so that
  // TearDown does not close the descriptors again.
  close(sv_[0]);
  sv_[0] = -1;
  rfc_englog_copier(sv_[1], fd);
  sv_[1] = -1;
  EXPECT_EQ(read_file("user/zep_eng.log"), "a\r\nb" + big.substr(0, ESD_LOG_PIECE - 1) + "\r\n");
}

TEST_F(Esd, CopierThreadWritesPendingBytesFirst) {
  setenv("ZEP_ENGLOG", "T:\\user\\eng.log", 1);
  int fd = esd_open_englog();
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(esd_start_englog_copier(sv_[1], fd, "p\n", 2));
  sv_[1] = -1;
  ASSERT_EQ(send(sv_[0], "q\n", 2, 0), 2);
  close(sv_[0]);
  sv_[0] = -1;
  std::string got;
  // The copier thread writes on its own time, so the file is polled for up to 500 rounds of 10 ms,
  // about five seconds. The pending "p" must come before the "q" read from the socket.
  for (int i = 0; i < 500 && got != "p\r\nq\r\n"; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    got = read_file("user/eng.log");
  }
  EXPECT_EQ(got, "p\r\nq\r\n");
}

TEST_F(Esd, UnopenableLogGivesItsMessage) {
  setenv("ZEP_ENGLOG", "T:\\missing\\eng.log", 1);
  EXPECT_EQ(esd_open_englog(), -1);
  EXPECT_EQ(emi_top(0), 6553);
  // The message names the path as it was configured, and errno 2 is ENOENT, for the missing
  // directory.
  EXPECT_STREQ(emi_gettop(0), "open failed - 'T:\\missing\\eng.log' (errno = 2)");
}

}  // namespace
