// The host-service client against a fake host service that records every
// byte, and the remote-shell fallback against the fake rexec server.
#include "platform/res.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "norvale/src/norvale_files.h"
#include "platform/posts.h"
#include "platform/prodadm.h"
#include "tests/norvale/nrv_home_fixture.h"
#include "tests/support/capture.h"
#include "tests/support/fake_ess.h"
#include "tests/support/fake_rexecd.h"
#include "tests/support/fake_router.h"

namespace {

using namespace std::string_literals;

// Every name resolves to 127.0.0.1, except those beginning with "unknown".
int resolve_loopback(const char* host, char* official, size_t size, uint32_t* addrs, int* count) {
  // 0 means that the name could not be resolved and 1 that it was. Tests pick a name such as
  // "unknown1" to reach the failing path.
  if (strncmp(host, "unknown", 7) == 0) return 0;
  snprintf(official, size, "%s", host);
  // The address is stored in network byte order.
  addrs[0] = htonl(INADDR_LOOPBACK);
  *count = 1;
  return 1;
}
// Replaces the network layer's waiting, so that retries take no time.
void no_sleep(unsigned) {}

// The s suffix keeps the zero bytes inside the literal, 17 bytes in all. Built from a plain C
// string, the text would end at the first zero, after 14.
const std::string kLogon = "ZEP_ESS HEADER\0\x01\0"s;

class Res : public NrvHome {
 protected:
  void SetUp() override {
    NrvHome::SetUp();
    // Clearing the structure leaves the hooks that are not set below null.
    struct nrv_net_hooks h = {};
    h.sleep = no_sleep;
    h.resolve = resolve_loopback;
    nrv_net_set_hooks(&h);
    Post_SetRouter(&router_);
  }
  // The router pointer is dropped while router_ still exists, because the member is destroyed with
  // the fixture. Clearing the sign-on check keeps one test's callback out of the next.
  void TearDown() override {
    Post_SetRouter(nullptr);
    res_SetSsoCheck(nullptr);
    NrvHome::TearDown();
  }
  // The router's host table names the fake service for "enghost".
  void serve_enghost(const FakeEss& ess) {
    // The port is known only once the fake service runs, so the table is filled from it. Assigning
    // replaces earlier entries. Tests ask for "enghost", which matches "ENGHOST" ignoring case.
    router_.hosts = {{{"process", "zep_ess"},
                      {"ComputerName", "ENGHOST"},
                      {"host", "localhost"},
                      {"essport", std::to_string(ess.port())}}};
  }
  // The password is a writable buffer because a retried logon can replace its content.
  int validate(FakeEss& ess, const char* dir, char* password) {
    serve_enghost(ess);
    return res_Validate(RES_KIND_ESS, "enghost", "ann", password, dir, nullptr);
  }
  FakeRouter router_;
};

TEST_F(Res, ValidateSendsTheLogonAndTheRequestByteForByte) {
  FakeEss ess({});
  char password[RES_PASSWORD_SIZE] = "pw1";
  // The request carries the directory with "/db" added, so "/data/proj" arrives as
  // "/data/proj/db".
  EXPECT_EQ(validate(ess, "/data/proj", password), RES_OK);
  auto got = ess.finish();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].substr(0, RES_ESS_HEADER_LEN), kLogon);
  EXPECT_EQ(got[0], kLogon + "ann\0pw1\0ValidateDBDir:/data/proj/db\0"s);
}

TEST_F(Res, AnswersBecomeResultCodes) {
  // In a script the first number answers the logon and the second the request. {0, 12} therefore
  // accepts the logon and then fails the request with 12, which is returned unchanged. {1} and {9}
  // stop at the logon, so no request is expected in the sent bytes. A directory that already ends
  // in "/db" does not get it twice.
  struct Case {
    std::vector<int32_t> script;
    const char* dir;
    int want;
    std::string sent;  // after the logon's user and password
  } cases[] = {
      {{0, 0}, "/data/proj/db", RES_OK, "ValidateDBDir:/data/proj/db\0"s},
      {{0, 1}, "C:\\proj", RES_DIR_INVALID, "ValidateDBDir:C:\\proj/db\0"s},
      {{0, 12}, "/p", 12, "ValidateDBDir:/p/db\0"s},
      {{1}, "/p", RES_LOGON_REFUSED, ""},
      {{9}, "/p", 9, ""},
  };
  for (const Case& c : cases) {
    FakeEssOptions o;
    o.scripts = {c.script};
    FakeEss ess(o);
    char password[RES_PASSWORD_SIZE] = "pw";
    EXPECT_EQ(validate(ess, c.dir, password), c.want) << c.dir;
    auto got = ess.finish();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], kLogon + "ann\0pw\0"s + c.sent);
  }
}

TEST_F(Res, RefusedLogonIsRetriedWithTheNetrcEntry) {
  // The entry is for "localhost", the host value in the router's table, and not for the name
  // "enghost" that the caller gives.
  write_home("NETRC", "machine localhost login bob password fromnetrc\n");
  FakeEssOptions o;
  // Each inner list serves one connection: the first refuses the logon, the second accepts both
  // the logon and the request.
  o.scripts = {{1}, {0, 0}};
  FakeEss ess(o);
  char password[RES_PASSWORD_SIZE] = "wrong";
  EXPECT_EQ(validate(ess, "/p", password), RES_OK);
  // The caller's buffer now holds the password that worked.
  EXPECT_STREQ(password, "fromnetrc");
  auto got = ess.finish();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], kLogon + "ann\0wrong\0"s);
  EXPECT_EQ(got[1], kLogon + "bob\0fromnetrc\0ValidateDBDir:/p/db\0"s);
}

TEST_F(Res, KindAndHostSelection) {
  char password[RES_PASSWORD_SIZE] = "pw";
  // Both of these calls run before the host table is filled, so the second fails although its kind
  // is valid.
  EXPECT_EQ(res_Validate(7, "enghost", "ann", password, "/p", nullptr), RES_HOST_UNKNOWN);
  EXPECT_EQ(res_Validate(RES_KIND_ESS, "enghost", "ann", password, "/p", nullptr),
            RES_HOST_UNKNOWN);  // not in the host table
  FakeEss ess({});
  serve_enghost(ess);
  EXPECT_EQ(res_CheckEss("EngHost"), 1);
  EXPECT_EQ(res_CheckEss("localhost"), 1);  // its "host" matches too
  // A host that is not in the table gives 2, so the result cannot be used as a plain true or
  // false.
  EXPECT_EQ(res_CheckEss("other"), 2);
  char name[RES_ESS_HOST_MAX + 1];
  int port = 0;
  ASSERT_EQ(res_GetEssHost("enghost", name, sizeof name, &port), 1);
  EXPECT_STREQ(name, "localhost");
  EXPECT_EQ(port, ess.port());
  EXPECT_EQ(res_Validate(RES_KIND_CHOOSE, "enghost", "ann", password, "/p", nullptr), RES_OK);
  // The resolver refuses "unknown-host", so the failure shows that this later entry was taken and
  // not "localhost".
  router_.hosts[0].push_back({"host", "unknown-host"});  // the last "host" is used
  EXPECT_EQ(res_Validate(RES_KIND_ESS, "enghost", "ann", password, "/p", nullptr),
            RES_HOST_UNKNOWN);
}

TEST_F(Res, StartEngineSendsTheEnvironmentAndCopiesTheOutput) {
  FakeEssOptions o;
  // Four answers are needed: one for the logon, one for each of the two variables sent, and one
  // for the start.
  o.scripts = {{0, 0, 0, 0}};
  o.engine_output = "engine line 1\nline 2\n";
  FakeEss ess(o);
  serve_enghost(ess);
  // Both spellings of ZEP_HOME are left out of what is sent, so the name is compared ignoring
  // case. The null pointer ends the list.
  const char* env[] = {"A=1", "zep_home=x", "ZEP_HOME=y", "B=2", nullptr};
  char password[RES_PASSWORD_SIZE] = "pw";
  Capture out(1);
  EXPECT_EQ(res_StartEngine(RES_KIND_ESS, "enghost", "ann", password, "-db /p", env), RES_OK);
  EXPECT_EQ(out.take(), "engine line 1\nline 2\n");
  auto got = ess.finish();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], kLogon + "ann\0pw\0SetEnv:A=1\0SetEnv:B=2\0StartEngine:-db /p\0"s);
}

TEST_F(Res, RefusedStartGivesTen) {
  FakeEssOptions o;
  // Without an environment no SetEnv comes in between, so the 1 answers the start request itself.
  o.scripts = {{0, 1}};
  FakeEss ess(o);
  serve_enghost(ess);
  char password[RES_PASSWORD_SIZE] = "pw";
  EXPECT_EQ(res_StartEngine(RES_KIND_ESS, "enghost", "ann", password, "x", nullptr),
            RES_START_REFUSED);
}

TEST_F(Res, ClosedPortGivesFive) {
  char password[RES_PASSWORD_SIZE] = "pw";
  // A host that resolves but does not accept the connection is a network failure. With a name that
  // does not resolve, the port makes no difference.
  EXPECT_EQ(res_ValidateOnEss(fake_closed_port(), "localhost", "ann", password, "/p"),
            RES_NET_FAILED);
  EXPECT_EQ(res_ValidateOnEss(fake_closed_port(), "unknown1", "ann", password, "/p"),
            RES_HOST_UNKNOWN);
}

TEST_F(Res, ShellValidationChecksBothDirectories) {
  const std::string proj = root_ + "/proj", other = root_ + "/other";
  // Only proj gets a db directory. The first row still passes with other as second directory, so
  // that one merely has to exist.
  std::filesystem::create_directories(proj + "/db");
  std::filesystem::create_directories(other);
  // The first directory is accepted both as the project and as its db directory, and an empty
  // second one is not checked. Each missing directory has its own result code.
  struct Case {
    std::string dir, dir2;
    int want;
  } cases[] = {
      {proj, other, RES_OK},
      {proj + "/db", "", RES_OK},
      {root_ + "/missing", "", RES_DIR_INVALID},
      {proj, root_ + "/missing", RES_DIR2_INVALID},
  };
  for (const Case& c : cases) {
    FakeRexecdOptions o;
    // The fake server runs the commands it is sent, so the checks look at the directories made
    // above.
    o.run_shell = true;
    o.connections = 20;
    FakeRexecd server(o);
    EXPECT_EQ(
        res_ValidateByShell(server.port(), "alpha", "bob", "pw", c.dir.c_str(), c.dir2.c_str()),
        c.want)
        << c.dir << " " << c.dir2;
  }
  FakeRexecdOptions o;
  // The reply begins with a byte of value 1 ahead of the message, and this is taken as a refused
  // logon, not as a bad directory.
  o.reply = "\1Login incorrect.\n";
  FakeRexecd refusing(o);
  EXPECT_EQ(res_ValidateByShell(refusing.port(), "alpha", "bob", "pw", proj.c_str(), ""),
            RES_LOGON_REFUSED);
  EXPECT_EQ(res_ValidateByShell(refusing.port(), "unknown1", "bob", "pw", proj.c_str(), ""),
            RES_HOST_UNKNOWN);
}

int g_sso_calls = 0;
// Accepts one fixed text and counts its calls, so the test can tell how often the fallback was
// reached.
int sso_accepts(const char* text) {
  g_sso_calls++;
  return strcmp(text, "token-ok") == 0;
}

TEST_F(Res, ShellStartFallsBackToSignOnAndTheChangeAccount) {
  res_SetSsoCheck(sso_accepts);
  FakeRexecdOptions o;
  o.run_shell = true;
  o.connections = 20;
  // No stored password works and the check refuses: 5 without a message.
  {
    FakeRexecd server(o);
    Capture err(2);
    EXPECT_EQ(res_StartEngineByShell(server.port(), "alpha", "bob", "bad", "echo hi", nullptr),
              RES_NET_FAILED);
    EXPECT_EQ(err.take(), "");
  }
  // Signed on, but no change account: its two lines.
  {
    FakeRexecd server(o);
    Capture err(2);
    EXPECT_EQ(res_StartEngineByShell(server.port(), "alpha", "bob", "token-ok", "echo hi", nullptr),
              RES_NET_FAILED);
    EXPECT_EQ(err.take(),
              "Ostrand Pellam startup information not found (2)\n"
              "Please check Ostrand Pellam pmuser information\n");
  }
  // Signed on with a change account: the command runs as it.
  ASSERT_EQ(prodadm_SaveChangeUserInfo("pmuser", "pmpw"), 1);
  FakeRexecd server(o);
  Capture out(1);
  EXPECT_EQ(
      res_StartEngineByShell(server.port(), "alpha", "bob", "token-ok", "echo engine-up", nullptr),
      RES_OK);
  EXPECT_EQ(out.take(), "engine-up\n");
  // Each of the three starts asked the check once, including the one it refused.
  EXPECT_EQ(g_sso_calls, 3);
}

}  // namespace
