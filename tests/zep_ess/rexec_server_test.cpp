// The server as a separate process on loopback, its users from the NSS and
// PAM wrappers: "zadmin" (uid 2001, the administrator) and "alice" (uid
// 2002).  A raw client writes the protocol's exact bytes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "javahelper/jh_token.h"
#include "rexec_logon.h"
#include "rexec_proc.h"
#include "tests/support/child_lines.h"
#include "tests/support/helper_home.h"
#include "tests/support/wrapped_users.h"

namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

constexpr uid_t kAdminUid = 2001, kAliceUid = 2002;

// The s suffix keeps the header's own zero byte, where a plain literal would end at it. For
// "alice" and "pw" the block is 15 header bytes, 2 for the version and its zero, 6 for the user
// and 3 for the password: 26 in all.
std::string logon_block(const std::string& user, const std::string& pw, char version = 1) {
  return "ZEP_ESS HEADER\0"s + version + '\0' + user + '\0' + pw + '\0';
}

// The monotonic clock keeps the deadlines and the measured stop time unaffected by changes to the
// wall clock.
long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// A raw client connection.
struct Client {
  int fd = -1;
  // A failed connect leaves fd at -1. Sends then return at once and reads come back empty, so the
  // failure shows up in the test's first check of an answer.
  explicit Client(int port) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~Client() {
    if (fd >= 0) close(fd);
  }
  // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
  // closed connection into an error instead of a SIGPIPE that would end the whole test program.
  // Errors are not reported here, since some tests write to a server that is about to close.
  void send_bytes(const std::string& b) {
    size_t at = 0;
    while (at < b.size()) {
      ssize_t n = send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += size_t(n);
    }
  }
  // Bytes until n have come, the peer closes or the time runs out.
  std::string read_bytes(size_t n, int ms = 10000) {
    std::string got;
    long end = now_ms() + ms;
    while (got.size() < n) {
      // The time left is worked out again on each pass, so many small pieces share one deadline
      // instead of each getting the full time.
      long left = end - now_ms();
      pollfd p = {fd, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, int(left)) <= 0) break;
      char b[4096];
      // Asking for no more than is still missing leaves the bytes of the next answer, or of a
      // started program's output, in the socket for the next call.
      ssize_t r = recv(fd, b, std::min(sizeof b, n - got.size()), 0);
      if (r <= 0) break;
      got.append(b, size_t(r));
    }
    return got;
  }
  // The next answer, or -100 when none came.
  int answer() {
    std::string b = read_bytes(4);
    if (b.size() != 4) return -100;
    // An answer is four bytes, lowest first: 08 00 00 00 reads as 8. Each byte goes through
    // uint8_t because a char may be signed, and a value of 0x80 or more would otherwise spread its
    // sign over the higher bytes.
    return int(uint32_t(uint8_t(b[0])) | uint32_t(uint8_t(b[1])) << 8 |
               uint32_t(uint8_t(b[2])) << 16 | uint32_t(uint8_t(b[3])) << 24);
  }
  std::string rest() { return read_bytes(1 << 20); }
  bool closed_by_peer() { return read_bytes(1, 10000).empty(); }
};

class RexecServer : public HelperHome {
 protected:
  // A skip here leaves before any server is started. TearDown still runs then, and finds stop_ at
  // -1, so it has nothing to stop.
  void SetUp() override {
    HelperHome::SetUp();
    if (std::string why = wrapped_users_unavailable(); !why.empty()) GTEST_SKIP() << why;
    // Programs run as uid 2001 and 2002 have to pass through these directories to reach their
    // files, so the directories are opened to all users.
    fs::permissions(root_, fs::perms(0755));
    fs::permissions(home_, fs::perms(0755));
    wrapped_users_write(root_, true, "zusers:x:2100:alice\n");
    // The engine the server starts, and a log directory the administrator owns.
    fs::create_directories(home_ + "/bin/util");
    // The engine is a program that prints its own arguments, uid and environment, copied under the
    // engine's name. Tests learn from its output how the server started it.
    fs::copy_file(test_prog("prog_dump_self"), home_ + "/bin/util/zep_eng_dvn");
    for (const char* d : {"/bin", "/bin/util"}) fs::permissions(home_ + d, fs::perms(0755));
    fs::create_directories(home_ + "/log");
    EXPECT_EQ(chown((home_ + "/log").c_str(), kAdminUid, kAdminUid), 0);
    fs::create_directories(host("db/one"));
    fs::permissions(host("db"), fs::perms(0755));
    fs::permissions(host("db/one"), fs::perms(0755));
    // The ORHOST value comes back as argument 12 of the engine's command line in the StartEngine
    // test, so the two must be changed together.
    write_file("db/one/DBINFO", "VERSION=7.0.1A\r\nORHOST=dbhost\r\n");
    chmod(host("db/one/DBINFO").c_str(), 0644);
    // The server writes its log under the administrator's identity.
    write_file("ess.log", "");
    chmod(host("ess.log").c_str(), 0666);

    // Options already set are kept and the new one is added after a colon. AddressSanitizer
    // otherwise refuses to start when a preloaded library comes ahead of its runtime in the load
    // order.
    std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    wrapped_users_setenv(root_);
    const std::pair<const char*, std::string> env[] = {
        {"ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"},
        {"ESS_ADMIN", ". zadmin adminpw"},
        {"ESS_LOG", host("ess.log")},
        {"ESS_RELEASE", "7.0.1A"},
        {"ESS_ROUTER_DOWN", home_ + "/log/router_down"},
    };
    // These go into the test's own environment and reach the server by inheritance, so they count
    // only if set before start_server.
    for (const auto& e : env) setenv(e.first, e.second.c_str(), 1);
  }
  void TearDown() override {
    // The server goes first, because its log and home directory belong to the fixture that the
    // base class then takes down.
    stop_server();
    HelperHome::TearDown();
  }

  // Starts the server with a pipe as its standard input: closing it stops
  // the server.
  void start_server() {
    // The child has to be started before LD_PRELOAD is removed: it keeps the preloaded wrappers,
    // while programs the test process starts later do without them. The port is read from the
    // server's first "port N" line; without one atoi gives 0 and the check below prints the log.
    server_ = child_lines_fed({ZEP_REXEC_SERVER}, &stop_);
    ASSERT_NE(server_, nullptr);
    unsetenv("LD_PRELOAD");
    port_ = atoi(server_->after("port ", 20000).c_str());
    ASSERT_GT(port_, 0) << log();
  }
  // Stops it; the time it took in ms.
  long stop_server() {
    // A second call does nothing, so a test may stop the server itself and TearDown can still call
    // this. Closing the pipe ends the server's read loop. It then prints "stopped 1" if its thread
    // ended within 15 seconds, and the 20 seconds allowed below leave room for that wait.
    if (stop_ < 0) return 0;
    long start = now_ms();
    close(stop_);
    stop_ = -1;
    std::string line = server_->after("stopped", 20000);
    long took = now_ms() - start;
    EXPECT_EQ(line, " 1");
    return took;
  }
  std::string log() {
    std::string t;
    if (FILE* f = fopen(host("ess.log").c_str(), "re")) {
      char b[4096];
      size_t n;
      while ((n = fread(b, 1, sizeof b, f)) > 0) t.append(b, n);
      fclose(f);
    }
    return t;
  }
  // The newline in the key makes the user name match to its end, so "alice" does not count a line
  // for "alice2". The lines come from counted_logon in the server program, one for each system
  // logon tried, whether it succeeds or not.
  size_t logons_of(const std::string& user) {
    std::string l = log(), key = "logon " + user + "\n";
    size_t n = 0;
    for (size_t at = l.find(key); at != std::string::npos; at = l.find(key, at + 1)) n++;
    return n;
  }
  // An existing secret is kept, since the tokens made by a test and the check in RexecTestHost
  // must use the same one. Tests that need tokens call this before they start the server.
  std::string secret() {
    std::string s, why;
    if (access(jh_token_secret_path(home_).c_str(), R_OK) != 0) {
      EXPECT_TRUE(jh_token_make_secret(jh_token_secret_path(home_)));
    }
    EXPECT_TRUE(jh_token_read_secret(jh_token_secret_path(home_), s, why)) << why;
    return s;
  }
  // A client that has logged on.
  std::unique_ptr<Client> logged_on(const std::string& user, const std::string& pw) {
    // The logon's answer is read here, so the next answer() a test calls belongs to its first
    // command. This is an EXPECT because a fatal gtest assertion cannot be used in a function that
    // returns a value.
    auto c = std::make_unique<Client>(port_);
    c->send_bytes(logon_block(user, pw));
    EXPECT_EQ(c->answer(), 0) << user;
    return c;
  }
  // Gives what follows the prefix on each line that starts with it: for "uid=2001" and the prefix
  // "uid=" the result is "2001".
  static std::vector<std::string> lines_of(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
      if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l.substr(prefix.size()));
    return out;
  }

  std::unique_ptr<ChildLines> server_;
  // The writing end of the server's standard input, or -1 while no server is there to be stopped.
  int stop_ = -1;
  int port_ = 0;
};

// The order of the cases matters, because system_logons is a running count over one log. A token
// that fits another user fails the token checks and is then tried as a password, which costs a
// system logon. So alice's count goes 0, 1, 1, 2, 3, 4, while mallory has a count of her own that
// starts at 1.
TEST_F(RexecServer, LogonFormsInOrder) {
  std::string s = secret();
  time_t now = time(nullptr);
  start_server();
  struct Case {
    const char* what;
    std::string user, password;
    int answer;
    size_t system_logons;  // of that user, so far
  } cases[] = {
      {"time token", "alice", rexec_time_token_make(s, "alice", now), 0, 0},
      {"time token of another user", "alice", rexec_time_token_make(s, "bob", now), 7, 1},
      {"Java-checked token", "alice", jh_token_make(s, "alice", now), 0, 1},
      {"Java token of another user", "alice", jh_token_make(s, "bob", now), 7, 2},
      {"system logon", "alice", "alicepw", 0, 3},
      {"wrong password", "alice", "nope", 7, 4},
      {"unknown user", "mallory", "x", 7, 1},
  };
  for (const Case& c : cases) {
    Client cl(port_);
    cl.send_bytes(logon_block(c.user, c.password));
    EXPECT_EQ(cl.answer(), c.answer) << c.what;
    if (c.answer == 7) {
      EXPECT_TRUE(cl.closed_by_peer()) << c.what;
    }
    EXPECT_EQ(logons_of(c.user), c.system_logons) << c.what;
  }
  // ESS_ROUTER_TRUSTS is not set here, so the host's verify_trusted refuses, and the Java token
  // must have been accepted by the check that logs this line.
  EXPECT_NE(log().find("MacUtilities passed"), std::string::npos);
  EXPECT_NE(log().find("event 0x8000000c alice"), std::string::npos);
}

TEST_F(RexecServer, RouterVouchesForTrustedClientTokens) {
  std::string s = secret();
  // Set before the start, because the server sees only the environment it was started with.
  setenv("ESS_ROUTER_TRUSTS", "1", 1);
  start_server();
  Client cl(port_);
  cl.send_bytes(logon_block("alice", jh_token_make(s, "alice", time(nullptr))));
  EXPECT_EQ(cl.answer(), 0);
  EXPECT_EQ(log().find("MacUtilities"), std::string::npos);  // the helper was not asked
  EXPECT_EQ(logons_of("alice"), 0u);
}

// Three tries with the same bad password each reach the system logon. The fourth is refused with
// the same answer but the count stays at 3. A different password is tried again (4), and after it
// "bad" is tried once more (5), so the guard looks at repeats in a row. The right password still
// gets in (6).
TEST_F(RexecServer, RepeatGuardCountsSystemLogons) {
  start_server();
  struct Step {
    const char* password;
    int answer;
    size_t logons;
  } steps[] = {{"bad", 7, 1}, {"bad", 7, 2}, {"bad", 7, 3}, {"bad", 7, 3},
               {"other", 7, 4}, {"bad", 7, 5}, {"alicepw", 0, 6}};
  for (const Step& st : steps) {
    Client cl(port_);
    cl.send_bytes(logon_block("alice", st.password));
    EXPECT_EQ(cl.answer(), st.answer) << st.password;
    EXPECT_EQ(logons_of("alice"), st.logons) << st.password;
  }
}

TEST_F(RexecServer, SplitReadsBadHeadersAndVersions) {
  start_server();
  {
    Client cl(port_);
    std::string b = logon_block("alice", "alicepw");
    // The pause after each byte gives the server time to read it, so the logon block arrives in
    // many small reads instead of one.
    for (char ch : b) {
      cl.send_bytes(std::string(1, ch));
      usleep(2000);
    }
    EXPECT_EQ(cl.answer(), 0);
  }
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"other header", "ZEP_ESS HEADEX\0\1\0alice\0alicepw\0"s},
      {"version 3", logon_block("alice", "alicepw", 3)},
      {"no NUL after the version", "ZEP_ESS HEADER\0\1xalice\0alicepw\0"s},
  };
  for (const Case& c : cases) {
    Client cl(port_);
    cl.send_bytes(c.bytes);
    EXPECT_TRUE(cl.closed_by_peer()) << c.what;  // no answer at all
  }
  EXPECT_NE(log().find("event 0xc0000016"), std::string::npos);
  // A logon block over its cap closes the connection.
  Client big(port_);
  big.send_bytes("ZEP_ESS HEADER\0\1\0"s + std::string(5000, 'u'));
  EXPECT_TRUE(big.closed_by_peer());
}

TEST_F(RexecServer, UnknownCommandInABatchIsNotAnswered) {
  start_server();
  auto c = logged_on("alice", "alicepw");
  // Three commands get two answers: 0 for SetEnv and 0 for ValidateDBDir. A client that expects
  // one answer for each command would wait here for a third.
  c->send_bytes("SetEnv:ZEP_X=1\0NoSuchCommand:x\0ValidateDBDir:T:\\db\\one\0\0"s);
  EXPECT_EQ(c->answer(), 0);
  EXPECT_EQ(c->answer(), 0);
  // An empty read alone could also mean a closed connection. The next command and its answer 8
  // show that the server is still listening.
  EXPECT_EQ(c->read_bytes(1, 300), "");  // nothing more, and still open
  c->send_bytes("ValidateDBDir:T:\\db\\none\0\0"s);
  EXPECT_EQ(c->answer(), 8);
  EXPECT_NE(log().find("debug Invalid Command:NoSuchCommand:x"), std::string::npos);
  EXPECT_NE(log().find("event 0xc0000014 Invalid Command"), std::string::npos);
}

// The name of the variable stays readable in the log and only its value is replaced. The logon
// password is looked for as well, since it came over the same connection. Both answers are read
// first, so the commands have been handled when the log is examined.
TEST_F(RexecServer, SecretsAreHiddenInTheLog) {
  start_server();
  auto c = logged_on("alice", "alicepw");
  c->send_bytes("SetEnv:ZEP_PASSWORD=hunter2\0SetEnv:%s%n%x=1\0\0"s);
  EXPECT_EQ(c->answer(), 0);
  EXPECT_EQ(c->answer(), 0);
  std::string l = log();
  EXPECT_NE(l.find("Command:SetEnv:ZEP_PASSWORD=***"), std::string::npos);
  EXPECT_EQ(l.find("hunter2"), std::string::npos);
  EXPECT_EQ(l.find("alicepw"), std::string::npos);
  EXPECT_NE(l.find("Command:SetEnv:%s%n%x=1"), std::string::npos);  // text, not a format
}

TEST_F(RexecServer, StartEngineRunsAsTheAdministratorAfterItsAnswer) {
  start_server();
  auto c = logged_on("alice", "alicepw");
  // The ignored LD_PRELOAD is answered with 0 like a setting that is kept, so only the log and the
  // engine's environment show the difference. The adjacent literals form one string, and the s
  // suffix on the last applies to the whole of it.
  c->send_bytes("SetEnv:LD_PRELOAD=/tmp/evil.so\0SetEnv:ZEP_USER=alice\0"
                "StartEngine:u1 u2 T:\\db\\one w4 w5\0\0"s);
  // The answers come first: the engine runs only after its own was sent.
  EXPECT_EQ(c->answer(), 0);
  EXPECT_EQ(c->answer(), 0);
  EXPECT_EQ(c->answer(), 0);
  // After the three answers the same connection carries the engine's output, which is read until
  // the engine ends and the connection closes.
  std::string out = c->rest();
  // The prefix stops at the bracket, so each entry keeps its index: "argv[11]=<w4>" becomes
  // "11]=<w4>". This way the comparison also covers the order. Of the five words sent, u1 and u2
  // do not appear, and dbhost comes from DBINFO.
  std::vector<std::string> argv = lines_of(out, "argv[");
  std::vector<std::string> want = {
      "0]=<T:\\home\\bin\\util\\zep_eng_dvn.exe>", "1]=<-d>", "2]=<T:\\db\\one>", "3]=<-l>",
      "4]=<T:\\home\\lib\\servlib.a>", "5]=<-l>", "6]=<T:\\home\\lib\\wirelib.a>", "7]=<-l>",
      "8]=<T:\\home\\lib\\libAPIkv.a>", "9]=<engine_startup>", "10]=<wait>", "11]=<w4>",
      "12]=<dbhost>", "13]=<w5>"};
  EXPECT_EQ(argv, want) << out;
  // Alice logged on, yet the engine runs with the administrator's uid.
  EXPECT_EQ(lines_of(out, "uid="), std::vector<std::string>{std::to_string(kAdminUid)});
  std::vector<std::string> env = lines_of(out, "env=<");
  EXPECT_NE(std::find(env.begin(), env.end(), "ZEP_USER=alice>"), env.end());
  for (const std::string& e : env) EXPECT_EQ(e.find("evil"), std::string::npos) << e;
  EXPECT_TRUE(std::is_sorted(env.begin(), env.end(), ess_env_less));
  EXPECT_NE(log().find("SetEnv ignored for LD_PRELOAD"), std::string::npos);
}

// Answer 10 is for words that look like options, "-l" in the place of w4 and "/ls" in the place of
// w5. Answer 8 is for missing words or a database directory that does not exist. Each case needs a
// new connection because a refusal closes the old one.
TEST_F(RexecServer, StartEngineRefusals) {
  start_server();
  struct Case {
    std::string arg;
    int answer;
  } cases[] = {{"u1 u2 T:\\db\\one -l T:\\evil.a", 10},
               {"u1 u2 T:\\db\\one w4 /ls", 10},
               {"u1 u2", 8},
               {"u1 u2 T:\\db\\none w4 w5", 8}};
  for (const Case& k : cases) {
    auto c = logged_on("alice", "alicepw");
    c->send_bytes("StartEngine:" + k.arg + "\0\0"s);
    EXPECT_EQ(c->answer(), k.answer) << k.arg;
    EXPECT_TRUE(c->closed_by_peer()) << k.arg;
  }
}

TEST_F(RexecServer, StartCmdRunsAsTheUserAndNeedsASystemLogon) {
  std::string s = secret();
  start_server();
  {
    auto c = logged_on("alice", "alicepw");
    // The quotes group words and are then removed: "two words" reaches the program as one argument
    // without them.
    c->send_bytes("StartCMD:\"" + test_prog("prog_dump_self") + "\" one \"two words\"\0\0"s);
    EXPECT_EQ(c->answer(), 0);
    shutdown(c->fd, SHUT_WR);  // the program's standard input ends
    std::string out = c->rest();
    EXPECT_EQ(lines_of(out, "uid="), std::vector<std::string>{std::to_string(kAliceUid)});
    EXPECT_EQ(lines_of(out, "argv[1]="), std::vector<std::string>{"<one>"});
    EXPECT_EQ(lines_of(out, "argv[2]="), std::vector<std::string>{"<two words>"});
  }
  {
    // The time token is good enough for the logon, which answers 0, but it involves no system
    // logon, and StartCMD is refused with 1 without one.
    auto c = logged_on("alice", rexec_time_token_make(s, "alice", time(nullptr)));
    c->send_bytes("StartCMD:\"" + test_prog("prog_dump_self") + "\"\0\0"s);
    EXPECT_EQ(c->answer(), 1);
    EXPECT_EQ(c->rest(), "");  // nothing started
  }
}

TEST_F(RexecServer, StartWebClientMakesItsDirectoriesAndPipesThePassword) {
  start_server();
  // A file left from an earlier session, its name in upper case. It has to be gone afterwards,
  // although the new session's file is named in lower case.
  write_file("home/log/web_sessions/alice/ZEP.INI", "old");
  // The test made these directories under its own identity. Removing the old file needs write
  // access to the directory that holds it, so they are given to the administrator.
  for (const char* d : {"/log/web_sessions", "/log/web_sessions/alice"})
    ASSERT_EQ(chown((home_ + d).c_str(), kAdminUid, kAdminUid), 0);
  auto c = logged_on("alice", "alicepw");
  c->send_bytes("StartWebClient:" + test_prog("prog_dump_self") + "\0\0"s);
  EXPECT_EQ(c->answer(), 0);
  std::string out = c->rest();
  EXPECT_TRUE(fs::is_directory(home_ + "/log/web_sessions/alice"));
  EXPECT_FALSE(fs::exists(home_ + "/log/web_sessions/alice/ZEP.INI"));
  // The password arrives on the program's standard input, and the loop below checks that no
  // argument contains it, since other users can usually see a process's arguments.
  EXPECT_EQ(lines_of(out, "stdin="), std::vector<std::string>{"<alicepw>"});
  EXPECT_EQ(lines_of(out, "argv[").size(), 10u) << out;
  EXPECT_EQ(lines_of(out, "argv[6]="), std::vector<std::string>{"<alice>"});
  for (const std::string& a : lines_of(out, "argv[")) EXPECT_EQ(a.find("alicepw"), std::string::npos);
  std::vector<std::string> env = lines_of(out, "env=<ZEP_INI_FILE=");
  EXPECT_EQ(env, std::vector<std::string>{"T:\\home\\log\\web_sessions\\alice\\zep.ini>"});
}

TEST_F(RexecServer, ResetOnlyFromTheAdministrator) {
  start_server();
  {
    auto c = logged_on("alice", "alicepw");
    c->send_bytes("Reset:\0\0"s);
    EXPECT_EQ(c->answer(), 1);
    EXPECT_TRUE(c->closed_by_peer());
  }
  // Checked before the administrator's turn, because his reset writes this very line.
  EXPECT_EQ(log().find("Registered with router"), std::string::npos);
  auto c = logged_on("zadmin", "adminpw");
  c->send_bytes("Reset:\0\0"s);
  EXPECT_EQ(c->answer(), 0);
  EXPECT_TRUE(c->closed_by_peer());
  // start_server already took the first "port" line, so this one is from the registration after
  // the reset. The port number stays the same.
  EXPECT_EQ(server_->after("port ", 10000), std::to_string(port_));
  EXPECT_NE(log().find("debug Registered with router"), std::string::npos);
  EXPECT_NE(log().find("event 0x4000001d Resetting ESS."), std::string::npos);
}

TEST_F(RexecServer, RouterRestartRepublishesANewPort) {
  start_server();
  auto old = logged_on("alice", "alicepw");
  // Making this file counts as one loss of the router: router_alive deletes it and reports the
  // router gone, and the next call finds no file and reports it alive.
  write_file("home/log/router_down", "");
  Client poke(port_);  // a pass of the loop sees the router gone
  int fresh = atoi(server_->after("port ", 15000).c_str());
  ASSERT_GT(fresh, 0);
  EXPECT_NE(fresh, port_);
  // From here on logged_on connects to the new port, while the old client keeps the connection it
  // has.
  port_ = fresh;
  logged_on("alice", "alicepw");
  // Open connections are not touched.
  old->send_bytes("ValidateDBDir:T:\\db\\one\0\0"s);
  EXPECT_EQ(old->answer(), 0);
}

TEST_F(RexecServer, StopWithFullConnectionTableEndsInTime) {
  start_server();
  std::vector<std::unique_ptr<Client>> open;
  // These clients connect but send no logon, so the server has to stop while 63 connections are
  // still waiting for their first bytes.
  for (int i = 0; i < 63; i++) open.push_back(std::make_unique<Client>(port_));
  EXPECT_LT(stop_server(), 10000);
}

}  // namespace
