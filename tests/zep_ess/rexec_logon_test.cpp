// Logon forms and the repeat guard, with a logon back end that counts the
// calls that reach the system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "javahelper/jh_token.h"
#include "rexec_logon.h"
#include "tests/support/sandbox.h"
#include "tests/zep_ess/rexec_test_host.h"
#include "win32/w32_error.h"

namespace {

// One "user/password" entry for each call that got as far as the back end. It is global because
// the back end is a plain function and has no object to keep it in.
std::vector<std::string> g_calls;

// "root" with the password "right" is the only account that holds.
uint32_t counting_backend(const char* user, const char* password) {
  // Recorded before the decision, so failed logons count as well.
  g_calls.push_back(std::string(user) + "/" + password);
  return std::string(user) == "root" && std::string(password) == "right" ? 0
                                                                         : W32_ERROR_LOGON_FAILURE;
}

class RexecLogon : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    g_calls.clear();
    // The guard remembers failures across calls within the process; without this reset, one test's
    // failures could get another test's logon refused.
    rexec_guard_reset();
    w32_logon_set_backend(counting_backend);
  }
  void TearDown() override {
    w32_logon_set_backend(nullptr);
    Sandbox::TearDown();
  }
  // Creates the secret below the sandbox's home and reads it back, so that a test can build tokens
  // with the same secret the code under test finds under T:\home.
  std::string make_secret() {
    std::string secret, why;
    EXPECT_TRUE(jh_token_make_secret(jh_token_secret_path(home_)));
    EXPECT_TRUE(jh_token_read_secret(jh_token_secret_path(home_), secret, why)) << why;
    return secret;
  }
  RexecTestHost host_;
};

// The first step multiplies by 31 and the second by 29: (97 * 31 + 98) * 29 + 99 = 90144. The byte
// 0xff has to count as -1, giving 0xffffffff; taken as unsigned it would give 255. Whether plain
// char is signed depends on the platform, so the hash cannot rely on it.
TEST_F(RexecLogon, GuardHashUsesSignedCharacters) {
  EXPECT_EQ(rexec_guard_hash("", "", ""), 0u);
  EXPECT_EQ(rexec_guard_hash("a", "", ""), 97u);
  EXPECT_EQ(rexec_guard_hash("a", "b", "c"), (97u * 31 + 98) * 29 + 99);
  EXPECT_EQ(rexec_guard_hash("", "", "\xff"), uint32_t(-1));
}

// The steps depend on each other. Three failures with "bad" reach the system, and the fourth and
// fifth are refused without a call. "other" ends that run, so "bad" gets through again, and it
// does so once more after the successful logon.
TEST_F(RexecLogon, SameFailingCredentialsReachTheSystemThreeTimes) {
  struct Step {
    const char* password;
    bool reaches;
  } steps[] = {
      {"bad", true}, {"bad", true}, {"bad", true}, {"bad", false}, {"bad", false},
      {"other", true},  // different credentials reach the system again
      {"bad", true},    {"right", true}, {"bad", true},
  };
  for (const Step& s : steps) {
    size_t before = g_calls.size();
    W32Token* t = nullptr;
    int ok = rexec_os_logon(host_, "", "root", s.password, &t);
    EXPECT_EQ(g_calls.size() - before, s.reaches ? 1u : 0u) << s.password;
    EXPECT_EQ(ok, std::string(s.password) == "right" ? 1 : 0);
    // The back end reports a logon failure, while the guard's own refusal sets access denied, so
    // the two can be told apart.
    if (!ok && !s.reaches) {
      EXPECT_EQ(GetLastError(), W32_ERROR_ACCESS_DENIED);
    }
    w32_close_token(t);
  }
}

// The password is right in each row, so the domain alone decides. An empty domain and a dot both
// stand for this computer.
TEST_F(RexecLogon, DomainsOtherThanThisComputerAreUnknown) {
  struct Case {
    const char* domain;
    int ok;
    uint32_t error;
  } cases[] = {{"", 1, 0}, {".", 1, 0}, {"ELSEWHERE", 0, W32_ERROR_NO_SUCH_DOMAIN}};
  for (const Case& c : cases) {
    W32Token* t = nullptr;
    EXPECT_EQ(LogonUser("root", c.domain, "right", LOGON32_LOGON_INTERACTIVE,
                        LOGON32_PROVIDER_DEFAULT, &t),
              c.ok)
        << c.domain;
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    if (t) {
      EXPECT_EQ(t->uid, 0u);
    }
    w32_close_token(t);
  }
}

TEST_F(RexecLogon, TimeTokenNeedsTheSecretTheUserAndTheWindow) {
  int64_t now = 1700000000;
  std::string home = "T:\\home";
  // No secret exists yet, so no token can hold. This check must stay ahead of make_secret.
  EXPECT_FALSE(rexec_time_token_ok(home, "alice", "ZTMK:alice:1700000000:00", now));
  std::string secret = make_secret();
  // The window is 300 seconds: a token from 1699999700 still holds, while one from 1700000301 lies
  // a second too far ahead. In the last row, substr(14) cuts off "TrustedClient:", which is 14
  // characters long, and puts the rest behind the time token's prefix.
  struct Case {
    std::string token;
    const char* user;
    bool ok;
  } cases[] = {
      {rexec_time_token_make(secret, "alice", now), "alice", true},
      {rexec_time_token_make(secret, "alice", now - 300), "alice", true},
      {rexec_time_token_make(secret, "alice", now + 301), "alice", false},
      {rexec_time_token_make(secret, "alice", now), "bob", false},
      {rexec_time_token_make(std::string(32, 'k'), "alice", now), "alice", false},
      // A trusted-client token is no time token, though the mac is the same secret's.
      {"ZTMK:" + jh_token_make(secret, "alice", now).substr(14), "alice", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rexec_time_token_ok(home, c.user, c.token, now), c.ok) << c.token;
}

// The forms in order: the first that holds wins and later ones are not tried.
class OrderHost : public RexecTestHost {
 public:
  // Notes the attempt, then lets the real check decide, so a made-up token fails here and the next
  // form gets its turn.
  bool verify_trusted(const char* user, const char* token) override {
    tried.push_back("trusted");
    return RexecTestHost::verify_trusted(user, token);
  }
  bool java_check(const char* token) override {
    tried.push_back("java");
    return std::string(token).find("java") != std::string::npos;
  }
  // Fixed to the second the tokens below are made for, so their window never depends on the real
  // clock.
  int64_t now_seconds() override { return 1700000000; }
  std::vector<std::string> tried;
};

TEST_F(RexecLogon, FormsAreTriedInOrder) {
  std::string secret = make_secret();
  setenv("ESS_ROUTER_TRUSTS", "1", 1);
  OrderHost h;
  std::string time_token = rexec_time_token_make(secret, "root", 1700000000);
  std::string trusted = jh_token_make(secret, "root", 1700000000);
  std::string java = "TrustedClient:root:1:java-checked";
  std::string java_other = "TrustedClient:bob:1:java-checked";
  // The tried list shows which host checks were asked, and system_calls whether the password went
  // to the back end. The token naming bob falls through to the system logon, where it is just a
  // wrong password: one call and no form. The plain password does not look like a token, so
  // neither host check sees it.
  struct Case {
    std::string user, password, domains;
    RexecLogonForm form;
    std::vector<std::string> tried;
    size_t system_calls;
  } cases[] = {
      {"root", time_token, "", RexecLogonForm::time_token, {}, 0},
      {"root", trusted, "", RexecLogonForm::trusted_client, {"trusted"}, 0},
      {"root", java, "", RexecLogonForm::java_token, {"trusted", "java"}, 0},
      // A Java token naming another user is not shown to the helper.
      {"root", java_other, "", RexecLogonForm::none, {"trusted"}, 1},
      {"root", "right", "", RexecLogonForm::os_logon, {}, 1},
      {"root", "right", "", RexecLogonForm::os_logon, {}, 1},
  };
  for (const Case& c : cases) {
    h.tried.clear();
    g_calls.clear();
    W32Token* t = nullptr;
    EXPECT_EQ(rexec_logon(h, "T:\\home", "", c.domains, c.user, c.password, &t), c.form)
        << c.password;
    EXPECT_EQ(h.tried, c.tried) << c.password;
    EXPECT_EQ(g_calls.size(), c.system_calls) << c.password;
    // A system token comes from the password logon alone; the token forms leave the pointer null.
    EXPECT_EQ(t != nullptr, c.form == RexecLogonForm::os_logon);
    w32_close_token(t);
  }
  // The administrator's domain first, then each user domain in order.
  g_calls.clear();
  W32Token* t = nullptr;
  // The user domains form one blank-separated list, here "NEAR .", so the order tried is FAR, NEAR
  // and then the dot, which succeeds.
  EXPECT_EQ(rexec_logon(h, "T:\\home", "FAR", "NEAR " + std::string("."), "root", "right", &t),
            RexecLogonForm::os_logon);
  EXPECT_EQ(g_calls.size(), 1u);  // FAR and NEAR are not this computer: the system is not asked
  w32_close_token(t);
}

}  // namespace
