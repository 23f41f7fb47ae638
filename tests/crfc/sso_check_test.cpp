// The single sign-on check against our helper, with the installation's
// secret in a scratch home.
#include "crfc/sso_check.h"

#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "crfc/kivrfc.h"
#include "javahelper/jh_token.h"
#include "platform/res.h"
#include "tests/support/capture.h"
#include "tests/support/fake_rexecd.h"
#include "tests/support/helper_home.h"
#include "win32/w32_time.h"

namespace {

class SsoCheck : public HelperHome {
 protected:
  void SetUp() override {
    HelperHome::SetUp();
    write_file("home/etc/_router.adr", "routerhost:4711:127.0.0.1\n");
    kivrfc_reset();
    ASSERT_TRUE(jh_token_make_secret(jh_token_secret_path(home_)));
    std::string why;
    // Reads back the secret just made in this home, so that the tokens built here are signed with
    // the one the helper will use.
    ASSERT_TRUE(jh_token_read_secret(jh_token_secret_path(home_), secret_, why)) << why;
  }
  void TearDown() override {
    // The clock hooks are global; without this a test that set them would leave its false clock to
    // the tests that follow.
    w32_time_set_hooks(nullptr, nullptr);
    HelperHome::TearDown();
  }
  // age_s moves the time of making into the past: token("ann", 301) is a token made 301 seconds
  // ago.
  std::string token(const std::string& user, int64_t age_s = 0) const {
    return jh_token_make(secret_, user, static_cast<int64_t>(time(nullptr)) - age_s);
  }
  std::string secret_;
};

TEST_F(SsoCheck, ValidTokenPasses) { EXPECT_EQ(sso_run_check(token("ann").c_str()), 1); }

TEST_F(SsoCheck, InstalledForTheShellStart) {
  // With no stored password the shell start falls back to the check: a
  // forged token ends it at once, a valid one goes on to the change account
  // (here missing).
  sso_install();
  std::string forged = token("ann");
  // Swaps the last character for one that is surely different, whichever it was; always writing
  // '0' could leave the token unchanged.
  forged.back() = forged.back() == '0' ? '1' : '0';
  Capture err(2);
  // Both starts end with RES_NET_FAILED, so the error output has to tell them apart: nothing for
  // the forged token, the account message for the valid one.
  EXPECT_EQ(res_StartEngineByShell(fake_closed_port(), "localhost", "ann", forged.c_str(), "true",
                                   nullptr),
            RES_NET_FAILED);
  EXPECT_EQ(err.take(), "");
  Capture err2(2);
  EXPECT_EQ(res_StartEngineByShell(fake_closed_port(), "localhost", "ann", token("ann").c_str(),
                                   "true", nullptr),
            RES_NET_FAILED);
  EXPECT_NE(err2.take().find("Please check Ostrand Pellam pmuser information\n"),
            std::string::npos);
  // Takes the check out again, as it is installed for the whole process.
  res_SetSsoCheck(nullptr);
}

TEST_F(SsoCheck, ForgedExpiredOrMalformedTokensFail) {
  std::string forged = token("ann");
  // Puts another user's name into a valid token, so that the name no longer fits what was signed.
  forged.replace(forged.find("ann"), 3, "root");
  const std::string cases[] = {
      forged,
      jh_token_make(std::string(32, 'x'), "ann", time(nullptr)),
      token("ann", 301),
      "TrustedClient:ann",
      "secret password",
      "",
  };
  for (const std::string& t : cases) EXPECT_EQ(sso_run_check(t.c_str()), 0) << t;
}

TEST_F(SsoCheck, NoSsoSkipsTheCheck) {
  setenv("ZEP_NO_SSO", "1", 1);
  std::filesystem::remove(home_ + "/jre/bin/javaw");  // nothing may be started
  // Skipping is not passing: even a valid token gets 0.
  EXPECT_EQ(sso_run_check(token("ann").c_str()), 0);
}

TEST_F(SsoCheck, SecretThatOthersMayReadFailsTheCheck) {
  chmod(jh_token_secret_path(home_).c_str(), 0644);
  Capture err(2);
  EXPECT_EQ(sso_run_check(token("ann").c_str()), 0);
  EXPECT_NE(err.take().find("secret may be used by others"), std::string::npos);
}

TEST_F(SsoCheck, MissingHelperFails) {
  std::filesystem::remove(home_ + "/jre/bin/javaw");
  Capture err(2);
  EXPECT_EQ(sso_run_check(token("ann").c_str()), 0);
}

// A clock that runs a second per pause, so that the wait limits pass quickly.
uint64_t g_fake_ms = 0;
uint64_t fake_tick() { return g_fake_ms; }
// Ignores the length asked for: each pause counts as 1000 ms but really takes about one, which
// still leaves the helper time to run.
void fake_sleep(uint32_t) {
  g_fake_ms += 1000;
  usleep(1000);
}

TEST_F(SsoCheck, HangingHelperIsEndedAndFails) {
  std::string javaw = home_ + "/jre/bin/javaw";
  std::filesystem::remove(javaw);
  // With exec the sleep takes the place of the shell, so ending the one process that was started
  // leaves no sleep behind.
  std::ofstream(javaw) << "#!/bin/sh\nexec sleep 60\n";
  chmod(javaw.c_str(), 0700);
  w32_time_set_hooks(fake_tick, fake_sleep);
  time_t before = time(nullptr);
  EXPECT_EQ(sso_run_check(token("ann").c_str()), 0);
  // Only the pauses move this clock, so reaching SSO_WAIT_MS shows that the check waited out its
  // whole limit before it gave up.
  EXPECT_GE(g_fake_ms, SSO_WAIT_MS);
  EXPECT_LT(time(nullptr) - before, 10);  // ended, not waited for
}

TEST_F(SsoCheck, RouterPortIsTheNumberAfterTheFirstColon) {
  struct Case {
    const char* file;
    const char* port;
  } cases[] = {{"hostx:4711:10.0.0.1\n", "4711"}, {"hostx", "0"}, {nullptr, "0"}};
  for (const Case& c : cases) {
    std::filesystem::remove(home_ + "/etc/_router.adr");
    if (c.file) write_file("home/etc/_router.adr", c.file);
    kivrfc_reset();
    // Catches the message printed when the address file is missing. That case and an address
    // without a colon both give the port "0", not a null pointer.
    Capture out(1);
    EXPECT_STREQ(sso_router_port(), c.port) << (c.file ? c.file : "(none)");
  }
}

}  // namespace
