// The remote shell against fake rexec and rsh servers on 127.0.0.1: scripted
// ones that record every byte, and one that runs a real /bin/sh.  Every host
// name resolves to 127.0.0.1 through the resolver seam.
#include "platform/Net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Crypt/crypt.h"
#include "norvale/src/norvale.h"
#include "norvale/src/norvale_files.h"
#include "platform/Linklist.h"
#include "tests/norvale/nrv_home_fixture.h"
#include "tests/support/capture.h"
#include "tests/support/fake_rexec_script.h"
#include "tests/support/fake_rexecd.h"

namespace {

using namespace std::string_literals;

// The official name the resolver gives this computer; it holds a quote so
// that the result file's name needs quoting.
const char kLocalOfficial[] = "it's.local";

std::string this_host() {
  // The buffer starts as zeros and one byte is held back, because gethostname need not end a name
  // that it had to cut.
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// Names beginning with "unknown" or a digit do not resolve; this computer's
// name gives kLocalOfficial; any other name gives itself with ".test"
// added (kept when already there).  Every address is 127.0.0.1.
int test_resolve(const char* host, char* official, size_t size, uint32_t* addrs, int* count) {
  std::string h = host;
  if (h.rfind("unknown", 0) == 0 || isdigit((unsigned char)h[0])) return 0;
  // The length must be over 5, so a bare ".test" is not taken as a name with the suffix.
  const bool has_suffix = h.size() > 5 && h.compare(h.size() - 5, 5, ".test") == 0;
  std::string name = h == this_host() ? kLocalOfficial : has_suffix ? h : h + ".test";
  snprintf(official, size, "%s", name.c_str());
  // Addresses are handed over in network byte order.
  addrs[0] = htonl(INADDR_LOOPBACK);
  *count = 1;
  return 1;
}

// Stands in for the real sleep, so waiting in the client costs the tests no time.
void no_sleep(unsigned) {}

// Random bytes that tests can foresee: each call fills its buffer with the
// next of 0xa0, 0xa1, ..., so the first command's file is tagged
// "a0a0a0a0a0a0a0a0" and holds the check "a1a1a1a1a1a1a1a1".
unsigned char g_next_random = 0xa0;
int foreseeable_random(void* buffer, size_t size) {
  // The counter advances once per call and not per byte, so one fill holds a single repeated value
  // and two fills differ.
  memset(buffer, g_next_random++, size);
  return 1;
}
// Eight bytes of 0xa1 in hexadecimal. It fits just the first command started after SetUp, since a
// later one draws other bytes.
const std::string kFirstCheck = "a1a1a1a1a1a1a1a1";

// A sandbox whose user has a home directory (T:\user), with the resolver
// and sleeper above.
class NetTest : public NrvHome {
 protected:
  void SetUp() override {
    NrvHome::SetUp();
    struct nrv_net_hooks h = {};
    h.sleep = no_sleep;
    h.resolve = test_resolve;
    nrv_net_set_hooks(&h);
    // Starts the sequence again for each test; otherwise the first command's tag and check would
    // depend on which tests ran before.
    g_next_random = 0xa0;
    Net_SetRandom(foreseeable_random);
  }
};

// A connection that gives the output and hangs up; one that refuses the
// login.
FakeTurn said(const std::string& output) {
  FakeTurn t;
  t.output = output;
  return t;
}
FakeTurn refused() {
  FakeTurn t;
  t.refuse = true;
  return t;
}

// Turns for the probes a first shell connection to a host makes: a test
// login and "/bin/uname -s", a test login and "/bin/uname -r".
std::vector<FakeTurn> probe_turns(const std::string& sysname, const std::string& release) {
  // An empty turn accepts the login and gives no output, which is what a test login needs. The
  // four turns must stay in this order, because the script answers connections by their position.
  return {FakeTurn{}, said(sysname + "\n"), FakeTurn{}, said(release + "\n")};
}

// A shell connection: the delimiter after a banner, then read until the
// client has sent the text.
FakeTurn shell_turn(const std::string& until, const std::string& banner = "",
                    const std::string& after = "") {
  // The client skips everything up to the delimiter, so the banner must vanish and the text after
  // it must be the first thing a caller reads.
  FakeTurn t = said(banner + fake_delimiter() + after);
  // Makes the server read to the end of the client's text, so that the record can be compared
  // whole.
  t.until = until;
  return t;
}

// What Net_Start's shell connection ends with, and Net_Wait's.
const std::string kStartEnd = "\nexit\n"s + '\0';
const std::string kWaitEnd = "exit\n";

std::vector<FakeTurn> join(std::vector<FakeTurn> a, const std::vector<FakeTurn>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Two overloads with the same body serve the two kinds of fake server, whose records hold the
// command in different places.
std::vector<std::string> commands_of(const std::vector<FakeRexecRequest>& got) {
  std::vector<std::string> out;
  for (const auto& r : got) out.push_back(r.command);
  return out;
}

std::vector<std::string> commands_of(const std::vector<FakeTurnRecord>& got) {
  std::vector<std::string> out;
  for (const auto& r : got) out.push_back(r.request.command);
  return out;
}

// The remote result file of a started command, as the shell is to read it.
std::string result_file(const Net_Command* r) {
  // The name is made of the official host name, the process id, the start value and the random
  // tag. This unquoted form is for calls on the local file system, which the real shell behind the
  // fake server shares.
  return "/tmp/.Net."s + kLocalOfficial + "." + std::to_string(nrv_getpid()) + "." +
         std::to_string(r->start) + "." + r->name_tag;
}
std::string quoted_result_file(const Net_Command* r) {
  // A quote cannot be escaped inside single quotes, so the quoting closes them, adds an escaped
  // quote and opens them again: it's becomes 'it'\''s'.
  return "'/tmp/.Net.it'\\''s.local." + std::to_string(nrv_getpid()) + "." +
         std::to_string(r->start) + "." + r->name_tag + "'";
}

// ---------------------------------------------------------------------------
// Names, users, ports

TEST_F(NetTest, PortsOfTheServices) {
  struct {
    const char* service;
    const char* protocol;
    int port;
  } cases[] = {
      {"exec", "tcp", 512}, {"shell", "tcp", 514}, {"exec", "udp", 0},
      {"login", "tcp", 0},  {"shell", nullptr, 0}, {nullptr, "tcp", 0},
  };
  // Services that are not found give port 0 with errno 2, which is ENOENT. The protocol counts as
  // well: exec is known for tcp but not for udp, and a null service or protocol is simply not
  // found.
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_EQ(Net_GetPort(c.service, c.protocol), c.port) << (c.service ? c.service : "NULL");
    if (c.port == 0) {
      EXPECT_EQ(errno, 2);
    }
  }
  // "turbo" comes from the services table.
  struct servent* s = getservbyname("turbo", "tcp");
  EXPECT_EQ(Net_GetPort("turbo", "tcp"), s ? ntohs((uint16_t)s->s_port) : 0);
}

TEST_F(NetTest, OfficialNames) {
  EXPECT_STREQ(Net_GetOfficialName("alpha"), "alpha.test");
  // The test resolver would answer "localhost.test", so this name must be replaced by the
  // computer's own before the lookup. A null host means this computer too.
  EXPECT_STREQ(Net_GetOfficialName("localhost"), kLocalOfficial);
  EXPECT_STREQ(Net_GetOfficialName(nullptr), kLocalOfficial);
  EXPECT_EQ(Net_GetOfficialName("unknown-host"), nullptr);
  // The resolver above would make ".test" of an empty name, so the refusal must come before it is
  // asked.
  EXPECT_EQ(Net_GetOfficialName(""), nullptr);

  std::string longest(NET_TEXT_MAX - 5, 'h');  // with ".test": 64 characters
  EXPECT_STREQ(Net_GetOfficialName(longest.c_str()), (longest + ".test").c_str());
  // This name is 60 characters and fits by itself; with ".test" it grows to 65, one more than the
  // limit. The call after it fails on the length of the given name already.
  EXPECT_EQ(Net_GetOfficialName((longest + "x").c_str()), nullptr);
  EXPECT_EQ(errno, E2BIG);
  EXPECT_EQ(Net_GetOfficialName(std::string(NET_TEXT_MAX + 1, 'h').c_str()), nullptr);
  EXPECT_EQ(errno, E2BIG);

  EXPECT_TRUE(Net_IsHostKnown("alpha"));
  EXPECT_FALSE(Net_IsHostKnown("unknown-host"));
  // No server is started here, so the answer rests on the host being known and not on a login as
  // this user.
  EXPECT_TRUE(Net_IsUserKnown("alpha", "bob"));
  EXPECT_FALSE(Net_IsUserKnown("unknown-host", "bob"));
}

TEST_F(NetTest, DottedAddressIsLookedUpBackwards) {
  // The resolver refuses names that begin with a digit; the system's own
  // reverse lookup then names the address.
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char name[NI_MAXHOST];
  // NI_NAMEREQD makes the lookup fail when there is no name, where it would otherwise return the
  // digits as text. Without a name there is nothing to compare with, so the test is skipped.
  if (getnameinfo(reinterpret_cast<struct sockaddr*>(&sa), sizeof sa, name, sizeof name, nullptr, 0,
                  NI_NAMEREQD) != 0)
    GTEST_SKIP() << "127.0.0.1 has no name here";
  EXPECT_STREQ(Net_GetOfficialName("127.0.0.1"), name);
  // Begins with a digit, so the resolver refuses it, and it is no valid address that could be
  // looked up backwards.
  EXPECT_EQ(Net_GetOfficialName("1.2.3.x"), nullptr);
}

TEST_F(NetTest, Users) {
  const std::string login = nrv_getlogin();
  ASSERT_FALSE(login.empty());
  // A given user is returned as it is; an empty or null one means the login name of the person
  // running the program.
  EXPECT_STREQ(Net_GetUser("alpha", "bob"), "bob");
  EXPECT_EQ(Net_GetUser("alpha", ""), login);
  EXPECT_EQ(Net_GetUser("alpha", nullptr), login);
  EXPECT_EQ(Net_GetUser("alpha", std::string(NET_TEXT_MAX + 1, 'u').c_str()), nullptr);
  EXPECT_EQ(errno, E2BIG);
}

// ---------------------------------------------------------------------------
// The password table

TEST_F(NetTest, PasswordsAreScrambledWithTheirTerminator) {
  ASSERT_TRUE(Net_AddPassword("secret"));
  const char* coded = Net_GetEncodedPassword(0);
  ASSERT_NE(coded, nullptr);
  // Two letters stand for each byte, and the terminator is coded as well: 7 bytes give 14 letters,
  // plus the zero that ends the coded text.
  char expected[2 * 7 + 1] = {};
  crypt_letters_encode(reinterpret_cast<const unsigned char*>("secret"), 7, expected);
  EXPECT_STREQ(coded, expected);
  for (const char* p = coded; *p; p++) EXPECT_TRUE(isupper((unsigned char)*p)) << coded;

  char clear[NET_TEXT_MAX + 1];
  ASSERT_TRUE(Net_GetPassword(coded, clear, sizeof clear));
  EXPECT_STREQ(clear, "secret");
  // Letters after the scrambled zero are not read.
  ASSERT_TRUE(Net_GetPassword((std::string(coded) + "??").c_str(), clear, sizeof clear));
  EXPECT_STREQ(clear, "secret");

  // Six bytes would hold the letters but not the terminator, so decoding must fail and not return
  // a cut password.
  char small[6];
  EXPECT_FALSE(Net_GetPassword(coded, small, sizeof small));   // "secret" needs 7
  EXPECT_FALSE(Net_GetPassword("ABAB", clear, sizeof clear));  // no zero byte
  EXPECT_FALSE(Net_GetPassword("a!", clear, sizeof clear));    // not the code's letters

  EXPECT_FALSE(Net_AddPassword(std::string(NET_TEXT_MAX + 1, 'p').c_str()));
  EXPECT_EQ(errno, E2BIG);
  // The limit itself is allowed: 64 characters are accepted and 65 are refused.
  EXPECT_TRUE(Net_AddPassword(std::string(NET_TEXT_MAX, 'p').c_str()));
}

TEST_F(NetTest, TableHoldsTenAndClears) {
  for (int i = 0; i < NET_PASSWORDS_MAX; i++)
    ASSERT_TRUE(Net_AddEncodedPassword(("CODE" + std::to_string(i)).c_str()));
  // The table is full after indexes 0 to 9. The extra entry is refused and the stored ones stay as
  // they are.
  EXPECT_FALSE(Net_AddEncodedPassword("ELEVENTH"));
  EXPECT_STREQ(Net_GetEncodedPassword(0), "CODE0");
  EXPECT_STREQ(Net_GetEncodedPassword(9), "CODE9");
  EXPECT_EQ(Net_GetEncodedPassword(10), nullptr);
  EXPECT_EQ(Net_GetEncodedPassword(-1), nullptr);

  Net_ClearPasswords();
  EXPECT_EQ(Net_GetEncodedPassword(0), nullptr);
  // After clearing, numbering starts at 0 again.
  EXPECT_TRUE(Net_AddEncodedPassword("AGAIN"));
  EXPECT_STREQ(Net_GetEncodedPassword(0), "AGAIN");
}

// A program's own codec: the text reversed.
int reverse_coder(const char* in, char* out, size_t size) {
  size_t n = strlen(in);
  // The size counts the terminator, so a text of n characters needs n + 1 bytes. Failure is 0,
  // which the caller must be able to pass on.
  if (n + 1 > size) return 0;
  for (size_t i = 0; i < n; i++) out[i] = in[n - 1 - i];
  out[n] = '\0';
  return 1;
}

TEST_F(NetTest, InstalledCodecReplacesTheBuiltInOne) {
  // Reversing twice gives the original text, so one function can serve as both encoder and
  // decoder.
  Net_SetEncoder(reverse_coder);
  Net_SetDecoder(reverse_coder);
  ASSERT_TRUE(Net_AddPassword("abc"));
  EXPECT_STREQ(Net_GetEncodedPassword(0), "cba");
  char clear[NET_TEXT_MAX + 1];
  ASSERT_TRUE(Net_GetPassword("cba", clear, sizeof clear));
  EXPECT_STREQ(clear, "abc");

  // Null brings the built-in codec back. The entry stored before is not coded anew, so the second
  // password is read at index 1.
  Net_SetEncoder(nullptr);
  Net_SetDecoder(nullptr);
  ASSERT_TRUE(Net_AddPassword("abc"));
  ASSERT_TRUE(Net_GetPassword(Net_GetEncodedPassword(1), clear, sizeof clear));
  EXPECT_STREQ(clear, "abc");
  EXPECT_STRNE(Net_GetEncodedPassword(1), "cba");
}

// ---------------------------------------------------------------------------
// Finding a password

TEST_F(NetTest, NoPasswordMeansRshWithoutATest) {
  // Nothing listens on the port, so a test login would fail there; getting the marker back shows
  // that none was tried.
  EXPECT_STREQ(Net_FindPassword("alpha.test", "bob", nullptr, fake_closed_port()), NET_NO_PASSWORD);
  // The line feeds count: 3 + 1 + 2 + 1 + 8 characters make 15.
  EXPECT_EQ(strlen(NET_NO_PASSWORD), 15u);
  EXPECT_STREQ(NET_NO_PASSWORD, "NUL\nBY\nABSENTEE");
}

TEST_F(NetTest, GivenPasswordThenStoredOnesInOrder) {
  ASSERT_TRUE(Net_AddPassword("first"));
  ASSERT_TRUE(Net_AddPassword("second"));
  ASSERT_TRUE(Net_AddPassword("third"));
  const FakeTurn refuse = refused();
  // Two refusals and one accepted login. The given password comes first, then the stored ones by
  // index, so "second" succeeds and "third" is not sent.
  FakeRexecScript server({refuse, refuse, {}});
  ASSERT_TRUE(server.listening());

  Capture err(2);  // the client reports each refusal
  const char* pw = Net_FindPassword("alpha.test", "bob", "given", server.port());
  err.take();
  EXPECT_STREQ(pw, "second");
  auto got = server.finish();
  ASSERT_EQ(got.size(), 3u);
  const char* tried[] = {"given", "first", "second"};
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].request.user, "bob");
    EXPECT_EQ(got[i].request.secret, tried[i]);
    EXPECT_EQ(got[i].request.command, "");  // a test login runs nothing
  }
}

TEST_F(NetTest, WorkingPasswordIsReturnedAsGiven) {
  FakeRexecScript server(std::vector<FakeTurn>{FakeTurn{}});
  const char* given = "pw";
  // The pointers are compared, not the texts: the caller gets its own string back and not a copy
  // in the table.
  EXPECT_EQ(Net_FindPassword("alpha.test", "bob", given, server.port()), given);
  EXPECT_EQ(server.finish().size(), 1u);
}

TEST_F(NetTest, StoredOnlySkipsTheGivenPassword) {
  ASSERT_TRUE(Net_AddPassword("stored"));
  const FakeTurn refuse = refused();
  FakeRexecScript server({refuse});
  Capture err(2);
  // The marker means that the table alone is searched. Its single entry is refused, so the result
  // is null, and the one recorded connection shows that the marker was not sent as a password.
  EXPECT_EQ(Net_FindPassword("alpha.test", "bob", NET_PASSWORD_STORED, server.port()), nullptr);
  err.take();
  auto got = server.finish();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].request.secret, "stored");
  EXPECT_FALSE(Net_CheckLogin("alpha", "bob", NET_PASSWORD_STORED, fake_closed_port()));
}

// ---------------------------------------------------------------------------
// Connections

TEST_F(NetTest, DefaultPortsPickTheService) {
  // rsh on 514 with the user as local and remote user for a NULL password,
  // rexec on 512 otherwise.
  struct {
    const char* password;
    bool rsh;
    int port;
    const char* secret;
  } cases[] = {
      {nullptr, true, 514, "bob"}, {NET_NO_PASSWORD, true, 514, "bob"}, {"pw", false, 512, "pw"}};
  for (const auto& c : cases) {
    FakeRexecdOptions o;
    o.rsh = c.rsh;
    o.port = c.port;
    o.output = "done\n";
    FakeRexecd server(o);
    // Ports below 1024 normally need special rights to bind, so the test is skipped where it lacks
    // them.
    if (!server.listening()) GTEST_SKIP() << "port " << c.port << " cannot be bound here";
    int s = Net_Connect("alpha.test", "bob", c.password, NET_PORT_DEFAULT, "id");
    ASSERT_GE(s, 0) << c.port;
    EXPECT_EQ(read_all(s), "done\n");
    close(s);
    auto got = server.finish();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].user, "bob");
    EXPECT_EQ(got[0].secret, c.secret);
    EXPECT_EQ(got[0].command, "id");
    if (c.rsh) {
      EXPECT_LT(got[0].client_port, 1024);  // spoken from a reserved port
    }
  }
  // Port 0 is not a request for the default, which has a value of its own, and it is refused.
  EXPECT_EQ(Net_Connect("alpha.test", "bob", "pw", 0, "id"), -1);
}

TEST_F(NetTest, ExecuteReadGivesTheOutput) {
  // Each call takes two connections, a test login and then the command, so two calls use up four
  // turns.
  FakeRexecScript server(
      {FakeTurn{}, said("total 0\nfile one\n\n"), FakeTurn{}, said("0123456789")});
  char buf[64];
  ASSERT_TRUE(Net_ExecuteRead("alpha", "bob", "pw", server.port(), "ls -l", buf, sizeof buf));
  // The output ends in two line feeds and one of them remains.
  EXPECT_STREQ(buf, "total 0\nfile one\n");  // one trailing line feed cut
  char small[5];
  ASSERT_TRUE(Net_ExecuteRead("alpha", "bob", "pw", server.port(), "seq", small, sizeof small));
  EXPECT_STREQ(small, "0123");  // size-1 bytes
  auto got = server.finish();
  EXPECT_EQ(commands_of(got), (std::vector<std::string>{"", "ls -l", "", "seq"}));
  for (const auto& r : got) {
    EXPECT_EQ(r.request.user, "bob");
    EXPECT_EQ(r.request.secret, "pw");
  }

  // A leftover character makes it visible that a failed call empties the buffer and does not leave
  // old text for the caller.
  buf[0] = 'x';
  Capture err(2);
  EXPECT_FALSE(Net_ExecuteRead("alpha", "bob", "pw", fake_closed_port(), "ls", buf, sizeof buf));
  // This name does not resolve, so the call fails without reaching a server.
  EXPECT_FALSE(Net_ExecuteRead("unknown", "bob", "pw", server.port(), "ls", buf, sizeof buf));
  err.take();
  EXPECT_STREQ(buf, "");
}

TEST_F(NetTest, ExecuteReadRunsARealCommand) {
  FakeRexecdOptions o;
  o.run_shell = true;
  // One connection for the test login and one for the command.
  o.connections = 2;
  FakeRexecd server(o);
  char buf[64];
  ASSERT_TRUE(Net_GetSysname("alpha", "bob", "pw", server.port(), buf, sizeof buf));
  struct utsname u;
  ASSERT_EQ(uname(&u), 0);
  EXPECT_STREQ(buf, u.sysname);
  EXPECT_EQ(commands_of(server.finish()), (std::vector<std::string>{"", "/bin/uname -s"}));
}

TEST_F(NetTest, ShellOfTheHostIsLearntOnceFromUname) {
  struct {
    const char* sysname;
    const char* release;
    const char* shell;
  } cases[] = {{"HP-UX", "B.11.00", "/usr/old/bin/sh"},
               {"HP-UX", "B.10.00", "/usr/old/bin/sh"},
               {"HP-UX", "A.09.05", "/bin/sh"},
               {"Linux", "6.1.0", "/bin/sh"}};
  int n = 0;
  for (const auto& c : cases) {
    // What is learnt about a host is kept under its name, so each row needs a name not used
    // before; otherwise it would get the shell of an earlier row.
    const std::string host = "host" + std::to_string(n++) + ".test";
    FakeRexecScript server(join(probe_turns(c.sysname, c.release),
                                {shell_turn(fake_echo_line()), shell_turn(fake_echo_line())}));
    for (int i = 0; i < 2; i++) {  // the second connection uses the stored shell
      // A null command asks for a shell, and the first such connection to a host runs the probes.
      // In these rows HP-UX releases 10 and 11 use the old shell, while release 9 and Linux use
      // /bin/sh.
      int s = Net_Connect(host.c_str(), "bob", "pw", server.port(), nullptr);
      ASSERT_GE(s, 0);
      close(s);
    }
    auto got = server.finish();
    EXPECT_EQ(commands_of(got), (std::vector<std::string>{"", "/bin/uname -s", "", "/bin/uname -r",
                                                          c.shell, c.shell}))
        << c.sysname << " " << c.release;
    // Four probe connections and two shells. If the answer were not kept, the second pass would
    // probe again and make it ten.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[4].received, fake_echo_line());
  }
}

TEST_F(NetTest, FailedProbesGiveBinShWithoutStoringIt) {
  const FakeTurn refuse = refused();
  // The first connection has its test login refused, asks for no uname and falls back to /bin/sh.
  // The second probes again and learns the right shell, which it could not do if the fallback had
  // been stored.
  FakeRexecScript server(
      join({refuse, shell_turn(fake_echo_line())},
           join(probe_turns("HP-UX", "B.11.00"), {shell_turn(fake_echo_line())})));
  Capture err(2);
  for (int i = 0; i < 2; i++) {
    int s = Net_Connect("alpha.test", "bob", "pw", server.port(), nullptr);
    ASSERT_GE(s, 0);
    close(s);
  }
  err.take();
  EXPECT_EQ(commands_of(server.finish()),
            (std::vector<std::string>{"", "/bin/sh", "", "/bin/uname -s", "", "/bin/uname -r",
                                      "/usr/old/bin/sh"}));
}

TEST_F(NetTest, LoginBannerIsPassedOver) {
  // Each banner is followed directly by the real delimiter. After "today!" the input reads
  // "!!Net", so a search that drops the second "!" when the match breaks would miss the start and
  // run past the delimiter.
  const char* banners[] = {
      "",
      "Welcome!\n",
      "Last login: today!",  // ends in the delimiter's first character
      "!Net@API#del\n!Net",  // broken beginnings of the delimiter
      "!!!Net@API#delim",    // all but its line end
  };
  int n = 0;
  for (const char* banner : banners) {
    const std::string host = "banner" + std::to_string(n++) + ".test";
    FakeRexecScript server(
        join(probe_turns("Linux", "6.1"), {shell_turn(fake_echo_line(), banner, "after")}));
    int s = Net_Connect(host.c_str(), "bob", "pw", server.port(), nullptr);
    ASSERT_GE(s, 0) << banner;
    // Exactly the text behind the delimiter may be left: a longer result would mean an early stop,
    // a shorter one that output was swallowed.
    EXPECT_EQ(read_all(s), "after") << banner;
    close(s);
  }
  // The connection ends before the delimiter arrives.
  FakeRexecScript cut(join(probe_turns("Linux", "6.1"), {said("!Net@API#de")}));
  EXPECT_EQ(Net_Connect("cut.test", "bob", "pw", cut.port(), nullptr), -1);
}

// ---------------------------------------------------------------------------
// Commands in a remote shell

TEST_F(NetTest, StartSendsTheEnvironmentQuotedForTheShell) {
  const std::string fits(NET_ENV_QUOTED_MAX - 2, 'f');  // with its quotes: 1021
  const std::string over(NET_ENV_QUOTED_MAX - 1, 'o');  // with its quotes: 1022
  const std::string fits_entry = "FITS=" + fits, over_entry = "OVER=" + over;
  // The entries cover characters that stay special inside double quotes, names that a shell cannot
  // assign, an entry without "=", an excluded name, an empty value and both sides of the length
  // limit.
  const char* env[] = {"VALUE=say \"hi\" \\ $HOME `id` $(id)",
                       "PLAIN=a b",
                       "BAD-NAME=1",
                       "1ST=1",
                       "NOEQ",
                       "SKIP=me",
                       "EMPTY=",
                       fits_entry.c_str(),
                       over_entry.c_str(),
                       nullptr};
  Linklist_t* exclude = nullptr;
  ASSERT_TRUE(Linklist_Create(&exclude, "excluded"));
  ASSERT_TRUE(Linklist_Add(exclude, const_cast<char*>("SKIP")));

  // Seven connections in all: the test login, four probes, the shell that runs the command and the
  // shell that fetches the status. The last reply holds the status and then the check, and both
  // are needed for the result 3.
  FakeRexecScript server(join(
      {FakeTurn{}},
      join(probe_turns("Linux", "6.1"), {shell_turn(kStartEnd), shell_turn(kWaitEnd, "", "3 " + kFirstCheck + "\n")})));
  Net_Command* r = nullptr;
  ASSERT_TRUE(Net_Start(&r, "alpha", "bob", "pw", server.port(), "make all", env, exclude));
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->host, "alpha.test");
  EXPECT_STREQ(r->user, "bob");
  EXPECT_STREQ(r->password, "pw");
  EXPECT_EQ(r->port, server.port());
  // Taken while the command is still held; r is not used again after Net_Wait.
  const std::string file = quoted_result_file(r);
  EXPECT_EQ(Net_Wait(r), 3);

  // An entry ends in a line feed and a zero byte. One that is left out still sends this pair, so
  // the five skipped entries appear below as bare pairs.
  const std::string nl = "\n"s + '\0';
  // clang-format off
  const std::string expected_start =
      fake_echo_line() +
      "VALUE=\"say \\\"hi\\\" \\\\ \\$HOME \\`id\\` \\$(id)\";export VALUE" + nl +
      "PLAIN=\"a b\";export PLAIN" + nl +
      nl +  // BAD-NAME
      nl +  // 1ST
      nl +  // NOEQ
      nl +  // SKIP
      "EMPTY=\"\";export EMPTY" + nl +
      "FITS=\"" + fits + "\";export FITS" + nl +
      nl +  // OVER
      "make all" + '\0' +
      "\ns=$?; set -C; /bin/echo \"$s " + kFirstCheck + "\" > " + file + '\0' +
      "\nexit\n" + '\0';
  // clang-format on
  const std::string expected_wait =
      fake_echo_line() + "/bin/cat " + file + "\n/bin/rm -f " + file + "\nexit\n";

  auto got = server.finish();
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(commands_of(got), (std::vector<std::string>{"", "", "/bin/uname -s", "",
                                                        "/bin/uname -r", "/bin/sh", "/bin/sh"}));
  // The status has to be saved before anything else runs, since the next command would replace $?.
  // After that, set -C makes the shell refuse to write over an existing result file, and the check
  // written next to the status ties the file to this command.
  EXPECT_EQ(got[5].received, expected_start);
  // The file is read first and removed afterwards, in a single shell session.
  EXPECT_EQ(got[6].received, expected_wait);
  Linklist_Destroy(&exclude);
}

TEST_F(NetTest, StartCanSendTheProcessEnvironment) {
  setenv("NET_TEST_VALUE", "va$l", 1);
  setenv("NET_TEST_HIDDEN", "x", 1);
  Linklist_t* exclude = nullptr;
  ASSERT_TRUE(Linklist_Create(&exclude, "excluded"));
  ASSERT_TRUE(Linklist_Add(exclude, const_cast<char*>("NET_TEST_HIDDEN")));
  // Held by pointer so that the server can be taken down before Net_Wait connects for the status.
  auto server = std::make_unique<FakeRexecScript>(
      join({FakeTurn{}}, join(probe_turns("Linux", "6.1"), {shell_turn(kStartEnd)})));
  Net_Command* r = nullptr;
  ASSERT_TRUE(
      Net_Start(&r, "alpha", "bob", "pw", server->port(), "true", NET_ENV_PROCESS, exclude));
  auto got = server->finish();
  server.reset();
  ASSERT_EQ(got.size(), 6u);
  const std::string& sent = got[5].received;
  // The search begins with the end of the entry before, so it cannot match the tail of a longer
  // name. The dollar sign must arrive escaped, or the remote shell would expand $l.
  EXPECT_NE(sent.find("\n"s + '\0' + "NET_TEST_VALUE=\"va\\$l\";export NET_TEST_VALUE\n" + '\0'),
            std::string::npos)
      << sent;
  EXPECT_EQ(sent.find("NET_TEST_HIDDEN"), std::string::npos);
  Capture err(2);
  EXPECT_EQ(Net_Wait(r), -1);  // the server is gone: no status
  Linklist_Destroy(&exclude);
}

TEST_F(NetTest, RealShellGivesTheExitStatus) {
  // A real /bin/sh behind the fake server: the environment arrives intact,
  // the output is read back, the status comes from the result file, which
  // is removed afterwards.
  FakeRexecdOptions o;
  o.run_shell = true;
  o.connections = 7;
  FakeRexecd server(o);
  ASSERT_TRUE(server.listening());
  // A double quote, a backslash, a variable, a command in backquotes and a single quote: any of
  // them would change the value if it reached the shell unescaped.
  const char* env[] = {"GREETING=a\"b\\c$HOME`false`'d", nullptr};
  Net_Command* r = nullptr;
  // The parentheses matter: exit 3 then ends a subshell alone, while a plain exit would end the
  // remote shell before it could write the status.
  ASSERT_TRUE(Net_Start(&r, "alpha", "bob", "pw", server.port(),
                        "printf '%s\\n' \"$GREETING\"; (exit 3)", env, nullptr));
  const std::string file = result_file(r);
  std::string out;
  char buf[8];
  int n;
  // With 8 bytes a call returns at most 7 and a terminator, so the output takes several reads. The
  // end is 0; a negative value would mean an error.
  while ((n = Net_Read(r, buf, sizeof buf)) > 0) {
    EXPECT_EQ(strlen(buf), (size_t)n);
    out += buf;
  }
  EXPECT_EQ(n, 0);
  EXPECT_EQ(out, "a\"b\\c$HOME`false`'d\n");
  // The shell writes the file before it closes the connection, so it exists once the output has
  // ended and until Net_Wait has fetched it.
  EXPECT_EQ(access(file.c_str(), F_OK), 0) << file;  // written by the remote shell
  EXPECT_EQ(Net_Wait(r), 3);
  EXPECT_NE(access(file.c_str(), F_OK), 0) << file;
  EXPECT_EQ(commands_of(server.finish()),
            (std::vector<std::string>{"", "", "/bin/uname -s", "", "/bin/uname -r", "/bin/sh",
                                      "/bin/sh"}));
}

// Someone who plants a file or a link at the result file's name before the
// status is written gets nothing written through it, and the command has no
// status.
TEST_F(NetTest, AFileOrALinkAtTheResultFileIsNeverFollowed) {
  FakeRexecdOptions o;
  o.run_shell = true;
  o.connections = 7 + 3;  // the first command learns the shell
  FakeRexecd server(o);
  ASSERT_TRUE(server.listening());
  const std::string go = root_ + "/go", target = root_ + "/target";
  // The command waits until "go" exists, which gives the test time to put something at the result
  // file's name. After 1000 rounds of 0.01 seconds it gives up, so a failing test does not hang.
  const std::string command = "i=0; while [ ! -e '" + go +
                              "' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done; (exit 3)";
  for (bool link : {true, false}) {
    // The file left by the first round would release the second command at once.
    unlink(go.c_str());
    write_file("target", "keep\n");
    Net_Command* r = nullptr;
    ASSERT_TRUE(Net_Start(&r, "alpha", "bob", "pw", server.port(), command.c_str(), nullptr, nullptr));
    const std::string file = result_file(r);
    if (link) {
      ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
    } else {
      FILE* f = fopen(file.c_str(), "w");
      ASSERT_NE(f, nullptr);
      // Looks like a status of 0 but lacks the check, so it must not be taken for success.
      fputs("0\n", f);
      fclose(f);
    }
    write_file("go", "");
    EXPECT_EQ(Net_Wait(r), -1) << (link ? "link" : "file");
    // Had the shell written through the link, this text would have been replaced by the status.
    EXPECT_EQ(read_file("target"), "keep\n");
    unlink(file.c_str());
  }
  server.finish();
}

TEST_F(NetTest, IsDirQuotesTheDirectory) {
  FakeRexecScript server(join(
      {FakeTurn{}},
      join(probe_turns("Linux", "6.1"), {shell_turn(kStartEnd), shell_turn(kWaitEnd, "", "0 " + kFirstCheck + "\n")})));
  // The directory test runs as a normal command, and its status 0 is what makes the answer true.
  EXPECT_TRUE(Net_IsDir("alpha", "bob", "pw", server.port(), "/data/it's here"));
  auto got = server.finish();
  ASSERT_EQ(got.size(), 7u);
  const std::string sent = got[5].received;
  EXPECT_NE(sent.find(fake_echo_line() + "[ -d '/data/it'\\''s here' ]" + '\0'), std::string::npos)
      << sent;
}

TEST_F(NetTest, IsDirAgainstARealShell) {
  // The first call learns the shell (seven connections); the others take
  // three each: test login, command, status.
  FakeRexecdOptions o;
  o.run_shell = true;
  o.connections = 7 + 3 + 3;
  FakeRexecd server(o);
  const std::string dir = root_ + "/it's here";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string planted = root_ + "/planted";
  // The quote in this name would end the quoting and let the touch run as a command of its own.
  // Quoted properly, it is just the name of a directory that does not exist.
  const std::string attack = root_ + "/x' ] || touch '" + planted + "' || [ '";

  EXPECT_TRUE(Net_IsDir("alpha", "bob", "pw", server.port(), dir.c_str()));
  EXPECT_FALSE(Net_IsDir("alpha", "bob", "pw", server.port(), (root_ + "/missing").c_str()));
  EXPECT_FALSE(Net_IsDir("alpha", "bob", "pw", server.port(), attack.c_str()));
  // A false answer alone would not prove the quoting; the absent file shows that nothing in the
  // name was run.
  EXPECT_NE(access(planted.c_str(), F_OK), 0);
  EXPECT_EQ(server.finish().size(), 13u);
}

TEST_F(NetTest, WaitFailures) {
  // Output drained, then the status connection refused, or a reply that is
  // no number (the result file was missing): -1 either way.
  const FakeTurn refuse = refused();
  // Ten turns: six up to the first command, one refused status connection, then test login,
  // command and status of the second. The second start needs no probes, since the shell of this
  // host is known by then.
  FakeRexecScript server(
      join({FakeTurn{}},
           join(probe_turns("Linux", "6.1"),
                {shell_turn(kStartEnd, "", "output\n"), refuse, FakeTurn{}, shell_turn(kStartEnd),
                 shell_turn(kWaitEnd, "", "cat: /tmp/.Net.x: No such file\n")})));
  Net_Command* r = nullptr;
  ASSERT_TRUE(Net_Start(&r, "alpha", "bob", "pw", server.port(), "true", nullptr, nullptr));
  Capture err(2);
  EXPECT_EQ(Net_Wait(r), -1);
  err.take();
  ASSERT_TRUE(Net_Start(&r, "alpha", "bob", "pw", server.port(), "true", nullptr, nullptr));
  EXPECT_EQ(Net_Wait(r), -1);
  EXPECT_EQ(server.finish().size(), 10u);
  // A null command is answered with -1 as well, so the result of a failed start can be passed on.
  EXPECT_EQ(Net_Wait(nullptr), -1);
}

TEST_F(NetTest, StartRefusals) {
  Net_Command* r = nullptr;
  const FakeTurn refuse = refused();
  // One turn is enough: the refused password is the one case that reaches the server. The others
  // fail on the host name, a null argument or the password's length before connecting.
  FakeRexecScript server({refuse});
  Capture err(2);
  EXPECT_FALSE(Net_Start(&r, "alpha", "bob", "bad", server.port(), "true", nullptr, nullptr));
  err.take();
  EXPECT_FALSE(Net_Start(&r, "unknown", "bob", "pw", server.port(), "true", nullptr, nullptr));
  EXPECT_FALSE(Net_Start(nullptr, "alpha", "bob", "pw", server.port(), "true", nullptr, nullptr));
  EXPECT_FALSE(Net_Start(&r, "alpha", "bob", "pw", server.port(), nullptr, nullptr, nullptr));
  EXPECT_FALSE(Net_Start(&r, "alpha", "bob", std::string(NET_TEXT_MAX + 1, 'p').c_str(),
                         server.port(), "true", nullptr, nullptr));
  // None of the failed starts may leave something behind in the result pointer.
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(server.finish().size(), 1u);
  char buf[2];
  // Negative and not 0, since 0 means that the output has ended.
  EXPECT_LT(Net_Read(nullptr, buf, sizeof buf), 0);
}

// ---------------------------------------------------------------------------
// .netrc

class NetrcTest : public NetTest {
 protected:
  // The default mode lets the owner alone read the file; with a wider one the passwords in it
  // would be ignored.
  void write_netrc(const std::string& text, mode_t mode = 0600) {
    write_home(".netrc", text, mode);
  }
};

TEST_F(NetrcTest, Rules) {
  // Later values replace earlier ones, and host names match without regard to case. A default
  // entry applies as long as no machine entry before it has matched: placed first, its password
  // stays beside the login of the machine entry that follows; placed after the match, it is
  // ignored. Line ends, tabs and unknown words do not end an entry.
  struct {
    const char* text;
    const char* login;     // "-" for unchanged
    const char* password;  // "-" for unchanged
  } cases[] = {
      {"machine other login alice\ndefault login guest\n", "guest", "-"},
      {"machine REMOTE.TEST login alice password pw\n", "alice", "pw"},
      {"machine other login alice password pw\n", "-", "-"},
      {"default login guest password gpw\nmachine remote.test login alice\n", "alice", "gpw"},
      {"machine remote.test login alice\ndefault login guest password gpw\n", "alice", "-"},
      {"machine remote.test\tlogin alice account x macdef y\n\n  password\tpw", "alice", "pw"},
      {"machine remote.test login a1 login a2\n", "a2", "-"},
      {"Machine remote.test login alice\n", "-", "-"},  // keywords are exact
      {"machine remote.test login\n", "-", "-"},
      {"machine\n", "-", "-"},
      {"", "-", "-"},
  };
  for (const auto& c : cases) {
    write_netrc(c.text);
    // A value that no row's file contains, so an untouched variable can be told from one that was
    // set.
    const char* login = "-";
    const char* password = "-";
    Net_ReadNetrc("remote.test", &login, &password);
    EXPECT_STREQ(login, c.login) << c.text;
    EXPECT_STREQ(password, c.password) << c.text;
  }
}

TEST_F(NetrcTest, MissingOrOverlongFileChangesNothing) {
  const char* login = "keep";
  const char* password = "keep";
  Net_ReadNetrc("remote.test", &login, &password);
  EXPECT_STREQ(login, "keep");
  // One word that is too long spoils the whole file: even the valid login in front of it is not
  // taken.
  write_netrc("machine remote.test login alice " + std::string(1100, 'x') + "\n");
  Net_ReadNetrc("remote.test", &login, &password);
  EXPECT_STREQ(login, "keep");
  EXPECT_STREQ(password, "keep");
}

TEST_F(NetrcTest, PasswordFromAFileOthersMayReadIsIgnored) {
  // Mode 0644 lets others read the file. The password is dropped for that, while the login, which
  // is no secret, is still used.
  write_netrc("machine remote.test login alice password pw\n", 0644);
  const char* login = nullptr;
  const char* password = nullptr;
  Capture err(2);
  Net_ReadNetrc("remote.test", &login, &password);
  // Read twice so that the comparison below also shows that the warning is given once and not on
  // each read.
  Net_ReadNetrc("remote.test", &login, &password);
  std::string warned = err.take();
  EXPECT_STREQ(login, "alice");
  EXPECT_EQ(password, nullptr);
  EXPECT_EQ(warned,
            "WARNING:  The passwords in T:\\user/.netrc are ignored: others may read the file.\n");
}

}  // namespace
