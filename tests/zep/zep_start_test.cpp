// The session starter, run in a child of the test on a scratch home whose
// lib directory holds the test's ciserver, ciutil and uiemi
// (listings/start_ui.kvs) as tierlib.a and stubs for the other libraries.
// The child's router is an in-memory one whose host table names a fake
// host service for the engine host "enghost".
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "norvale/src/norvale.h"
#include "norvale/src/norvale_files.h"
#include "platform/posts.h"
#include "tests/support/fake_ess.h"
#include "tests/support/fake_router.h"
#include "tests/support/sandbox.h"
#include "zep/cihelp.h"
#include "zep/zep_start.h"

namespace {

namespace fs = std::filesystem;

// A fake host service that serves once the run's child is forked.
FakeEssOptions deferred() {
  // Deferred, so that constructing the fake starts nothing. StartRun start() needs that because it
  // forks first and calls start() on the fake in the parent afterwards.
  FakeEssOptions o;
  o.deferred = true;
  return o;
}

int resolve_loopback(const char* host, char* official, size_t size, uint32_t* addrs, int* count) {
  snprintf(official, size, "%s", host);
  addrs[0] = htonl(INADDR_LOOPBACK);
  *count = 1;
  return 1;
}
void no_sleep(unsigned) {}

// What one run of the starter left behind, read after the child has ended. A status of -1 means
// that the child did not exit normally, for example because a signal killed it. The strings are
// empty when their files were not written.
struct StartRun {
  int status = -1;
  std::string err;  // standard error before the log took it
  std::string log;  // the user-interface log
  std::string who;  // "<user> <home>" of the POSIX layer after a start
};

class ZepStart : public Sandbox {
 protected:
  // One stub archive is copied under four names, and only tierlib.a is the test's own library. No
  // zep.ini is written here, so a test that needs options writes the file before it calls start().
  void SetUp() override {
    Sandbox::SetUp();
    fs::create_directories(home_ + "/lib");
    fs::copy_file(ZEP_START_UI_LIB, home_ + "/lib/tierlib.a");
    for (const char* lib : {"termlib.a", "facelib.a", "wirelib.a", "libAPIkv.a"})
      fs::copy_file(ZEP_STUB_LIB, home_ + "/lib/" + lib);
    fs::create_directories(host("user"));
    fs::create_directories(host("proj/db"));
    ini_ = host("user/zep.ini");
    log_ = host("user/zep_ui.log");
  }

  // Runs the starter with a host service scripted by ess (none: no host
  // service on the engine host).
  StartRun start(std::vector<std::string> args, const std::vector<std::string>& env = {},
                 FakeEss* ess = nullptr) {
    std::string err_file = host("stderr.txt");
    // The starter changes its environment, descriptors, router and network hooks for the whole
    // process. In a forked child these changes end with the run, so a test can start it several
    // times from the same state.
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Both streams go to the one file, so calls the test libraries print on standard output
      // before the log takes over are found in err too.
      dup2(fd, 2);
      dup2(fd, 1);
      setenv("ZEP_UILOG", log_.c_str(), 1);
      for (const std::string& e : env) {
        // Cuts at the first "=", so "ZEP_T_TOKEN=TrustedClient:tok" sets ZEP_T_TOKEN to
        // "TrustedClient:tok". Each entry must hold an "=".
        size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
      }
      // Static and constructed before the starter runs, so exit() destroys it only after the exit
      // handlers registered later have run.
      static FakeRouter router;
      // The port is already known here although the fake serves only later, so the child's copy of
      // the table can name it. Without ess the table is left as it was constructed.
      if (ess)
        router.hosts = {{{"process", "zep_ess"},
                         {"ComputerName", "ENGHOST"},
                         {"host", "127.0.0.1"},
                         {"essport", std::to_string(ess->port())}}};
      Post_SetRouter(&router);
      struct nrv_net_hooks h = {};
      h.sleep = no_sleep;
      h.resolve = resolve_loopback;
      nrv_net_set_hooks(&h);
      // The vector points into the strings of args, which must therefore not change once argv is
      // filled. The characters have to be writable, because the starter overwrites the password in
      // place.
      args.insert(args.begin(), "zep_start");
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      // If the starter ends the process itself, nothing below runs, who.txt is not written and who
      // stays empty in the parent.
      int r = zep_start_main(int(args.size()), argv.data());
      // Who the POSIX layer runs as once the session is up.
      const nrv_passwd* pw = nrv_getpwuid(nrv_getuid());
      FILE* f = fopen(host("who.txt").c_str(), "w");
      if (f && pw) fprintf(f, "%s %s", pw->pw_name, pw->pw_dir);
      if (f) fclose(f);
      // Leaves through exit() so that the exit handlers run and the child never continues into the
      // parent's part of the test. Only the low eight bits reach the parent: a result of -1 would
      // arrive as 255.
      exit(r);
    }
    // The fake host service serves only once the child exists: a child
    // forked from a process with a running thread may inherit a lock held.
    if (ess) ess->start();
    StartRun run;
    int status = 0;
    // Blocks until the child has ended, so the files read below are complete.
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = read_file("stderr.txt");
    run.log = fs::exists(log_) ? read_file("user/zep_ui.log") : "";
    run.who = fs::exists(host("who.txt")) ? read_file("who.txt") : "";
    // Removed so that a later run in the same test cannot report this run's user. The log is left
    // in place, and a test that needs a fresh one removes it itself.
    fs::remove(host("who.txt"));
    return run;
  }
  // The order matters: AcceptedDatabaseMustBeReachableHere replaces the value of -d by its index,
  // 7.
  std::vector<std::string> base() {
    return {"-f", ini_, "-h", "enghost", "-n", "ann", "-d", host("proj"), "-home", host("user")};
  }

  std::string ini_, log_;
};

// Moves on by one character after each match, so overlapping matches count: "aa" is found twice in
// "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

}  // namespace

// The ending completes a message to a full stop and one line feed, adding only what is lacking. A
// message that already ends its line gets nothing, and an empty one gets both.
TEST(ZepStartText, MessageEndings) {
  struct {
    const char* text;
    const char* ending;
  } cases[] = {{"Done.", "\n"}, {"Done", ".\n"}, {"Done\n", ""}, {"", ".\n"}};
  for (const auto& c : cases) EXPECT_STREQ(start_message_ending(c.text), c.ending) << c.text;
}

// Result 0 has no message. Results 4, 7, 8, 9, 11 and 12 have their own, and the others tried,
// including the out-of-range 99 and -1, fall back to 15626.
TEST(ZepStartText, ValidationResultsChooseTheirMessage) {
  struct {
    int result, message;
  } cases[] = {
      {0, 0},      {1, 15626}, {2, 15626}, {3, 15626},  {4, 15627},  {5, 15626},
      {6, 15626},  {7, 15628}, {8, 15629}, {9, 15632},  {10, 15626}, {11, 15631},
      {12, 15630}, {13, 15626}, {99, 15626}, {-1, 15626},
  };
  for (const auto& c : cases) EXPECT_EQ(start_validation_message(c.result), c.message) << c.result;
}

// The returned line leaves out the program name and still holds the password; only the argument
// vector is overwritten, one asterisk for each character, so the six of "s3cret" become six.
TEST(ZepStartText, PasswordIsWipedFromTheArgumentVector) {
  std::string a0 = "zep_start", a1 = "-h", a2 = "host", a3 = "/pw", a4 = "s3cret", a5 = "-pw";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), nullptr};
  std::string line = start_take_command_line(6, argv);
  EXPECT_EQ(line, "-h host /pw s3cret -pw");
  EXPECT_STREQ(argv[4], "******");
  EXPECT_STREQ(argv[5], "-pw");  // a trailing switch has no value to wipe
}

// Only 101 selects the 16-bit file name; 0 gets the same file as 102 and 103. The result is a
// path, so its end is compared.
TEST(ZepStartText, HelpFileByOperatingSystem) {
  struct {
    int os;
    const char* file;
  } cases[] = {{101, "zep16.hlp"}, {102, "zep.hlp"}, {103, "zep.hlp"}, {0, "zep.hlp"}};
  for (const auto& c : cases) {
    std::string f = cihelp_file_for(c.os);
    EXPECT_EQ(f.substr(f.size() - strlen(c.file)), c.file);
    EXPECT_NE(f.find("help"), std::string::npos) << f;
  }
}

// Each inner list holds the answers for one attempt, the logon first and the database directory
// second. {{1}, {0, 0}} refuses the first password and accepts the one typed at the prompt. Status
// 255 marks a session that started, 1 a refusal.
TEST_F(ZepStart, ValidationResultsOfAScriptedHostService) {
  struct {
    std::vector<std::vector<int32_t>> scripts;
    std::vector<std::string> env;
    int status;
    std::string message;  // in the log; empty: the session started
    size_t prompts;
  } cases[] = {
      {{{0, 0}}, {}, 255, "", 0},
      {{{0, 1}}, {}, 1, "Database " + host("proj") + " does not exist on host enghost", 0},
      {{{0, 12}}, {}, 1, "does not have a compatible database version. \nPlease check", 0},
      {{{9}}, {}, 1, "does not exist on host enghost", 0},
      {{{4}}, {}, 1, "User ann does not exist on host enghost", 0},
      {{{5}}, {}, 1, "enghost is not a valid engine server.", 0},
      // A refused password is asked again, unless quiet.
      {{{1}, {0, 0}}, {"ZEP_T_PASSWORD=second\n"}, 255, "Unable to validate the password.", 1},
      {{{1}}, {"ZEP_QUIET_MODE=1"}, 1, "Unable to validate the password.", 0},
      // The prompt's input has ended: no endless asking.
      {{{1}}, {}, 1, "User ann does not exist on host enghost", 1},
  };
  for (const auto& c : cases) {
    FakeEssOptions o;
    o.scripts = c.scripts;
    o.deferred = true;
    FakeEss ess(o);
    std::vector<std::string> args = base();
    args.insert(args.end(), {"-pw", "first"});
    // Runs append to the log, so without this a message or prompt from an earlier case would be
    // counted in this one.
    fs::remove(log_);
    StartRun r = start(args, c.env, &ess);
    ess.finish();
    EXPECT_EQ(r.status, c.status) << c.message << "\n" << r.err << r.log;
    if (!c.message.empty()) {
      EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    }
    EXPECT_EQ(count(r.log, "call quiet_read_password"), c.prompts) << r.log;
    if (c.status == 255) {
      EXPECT_NE(r.log.find("call ci_start []"), std::string::npos) << r.log;
      EXPECT_NE(r.log.find("call ci_main"), std::string::npos) << r.log;
      EXPECT_NE(r.log.find("call delete_addr_file"), std::string::npos) << r.log;  // exit handler
    }
  }
}

// Mixes "/h" with the "-" switches, since both forms are accepted. The words left over at the end
// reach the session as one string, "extra words", and "-web" selects ci_start_web in place of
// ci_start.
TEST_F(ZepStart, SwitchesGoIntoThePreferences) {
  FakeEss ess(deferred());
  std::vector<std::string> args = {"-f",    ini_,          "/h",  "enghost", "-n",     "ann",
                                   "-d",    host("proj"),  "-r",  "dev",     "-u",     "D:\\ui",
                                   "-home", host("user"),  "-rc", "-m",      "-q",     "-web",
                                   "-eng_zep_home", "E:\\run", "-pw", "pw1", "extra", "words"};
  StartRun r = start(args, {}, &ess);
  ess.finish();
  EXPECT_EQ(r.status, 255) << r.err << r.log;
  EXPECT_NE(r.log.find("call ci_start_web [extra words]"), std::string::npos) << r.log;
  std::string prefs = read_file("user/zep.ini");
  for (const char* want : {"engine_host = enghost", "initial_role = dev", "User = ann",
                           "ui_database_dir = D:\\ui", "ZEP_HOME = E:\\run"})
    EXPECT_NE(prefs.find(want), std::string::npos) << want << " in\n" << prefs;
  EXPECT_EQ(prefs.find("pw1"), std::string::npos) << prefs;  // never written
}

// The host service's acceptance is not enough: the -d directory must also exist on the client,
// unless -u names a client path.
TEST_F(ZepStart, AcceptedDatabaseMustBeReachableHere) {
  FakeEss ess(deferred());
  std::vector<std::string> args = base();
  args[7] = host("nowhere");  // the value of -d
  args.insert(args.end(), {"-pw", "x"});
  StartRun r = start(args, {}, &ess);
  ess.finish();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.log.find("Server Database Path " + host("nowhere") +
                       " is not accessible from this Client.  Please specify a Client Database "
                       "Path."),
            std::string::npos)
      << r.log;
  // A client database directory makes it acceptable, and names the client's path.
  FakeEss again(deferred());
  args.insert(args.end(), {"-u", "D:\\ui"});
  // Judged by its status alone, because the log still holds the refusal of the first run.
  r = start(args, {}, &again);
  again.finish();
  EXPECT_EQ(r.status, 255) << r.err << r.log;
}

// With engine_daemon set in the preferences the starter asks no host service, and start() gets
// none here.
TEST_F(ZepStart, EngineDaemonHostSkipsValidation) {
  write_file("user/zep.ini", "[Options]\nengine_daemon = esd\n");
  std::vector<std::string> args = base();
  args.insert(args.end(), {"-pw", "secret"});
  StartRun r = start(args);  // no host service anywhere: validation would fail
  EXPECT_EQ(r.status, 255) << r.err << r.log;
  EXPECT_EQ(count(r.log, "call quiet_read_password"), 0u) << r.log;
  // Without "pw" the password is asked first.
  r = start(base(), {"ZEP_T_PASSWORD=typed"});
  EXPECT_EQ(r.status, 255) << r.err << r.log;
  // The log covers both runs. The first added no prompt, so the one found belongs to this run.
  EXPECT_EQ(count(r.log, "call quiet_read_password [password: ]"), 1u) << r.log;
}

// These arguments name no user, which is what lets the trusted-client check happen.
TEST_F(ZepStart, TrustedClients) {
  std::vector<std::string> args = {"-f", ini_, "-h", "enghost", "-d", host("proj"), "-home",
                                   host("user")};
  StartRun r = start(args, {"ZEP_T_TOKEN=TrustedClient:tok", "ZEP_T_TC=0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE((r.err + r.log).find("The engine host machines must have ESS or ESD services running "
                                 "to support trusted clients."),
            std::string::npos)
      << r.err << r.log;
  // A trusted client whose host runs no host service starts without validation.
  r = start(args, {"ZEP_T_TOKEN=TrustedClient:tok", "ZEP_T_TC=1"});
  EXPECT_EQ(r.status, 255) << r.err << r.log;
  // (asked before the log took standard output)
  EXPECT_NE(r.err.find("call host_support_TC [enghost]"), std::string::npos) << r.err;
  // "-n" switches the check off.
  args.insert(args.end(), {"-n", "ann", "-pw", "x"});
  // The engine daemon option removes the need for a host service, so this run can start with the
  // same ZEP_T_TC=0 that stopped the first.
  write_file("user/zep.ini", "[Options]\nengine_daemon = esd\n");
  r = start(args, {"ZEP_T_TOKEN=TrustedClient:tok", "ZEP_T_TC=0"});
  EXPECT_EQ(r.status, 255) << r.err << r.log;
  EXPECT_EQ(r.log.find("call is_client_trusted"), std::string::npos) << r.log;
}

TEST_F(ZepStart, LimitsAreRefusedNeverCut) {
  // Grows to at least 1100 characters, past the limit of 1024. Each name carries the length so
  // far, giving lib0.a, lib7.a, lib14.a and so on, all different.
  std::string long_libs;
  while (long_libs.size() < 1100) long_libs += "lib" + std::to_string(long_libs.size()) + ".a ";
  struct {
    std::vector<std::string> extra;
    std::string message;
  } cases[] = {
      {{"-pw", std::string(513, 'p')}, "Parsing error: the password is longer than 512 characters"},
      {{"-pw"}, "Parsing error: Switch 'pw' requires a value!"},
      {{"-x", std::string(257, 'w')}, "Parsing error: the start arguments are longer than 256"},
      {{"-l", "/nonexistent/x.a"}, "Can't add Kivran library '"},
  };
  write_file("user/zep.ini", "[Options]\nengine_daemon = esd\n");
  for (const auto& c : cases) {
    std::vector<std::string> args = base();
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // Gives the other cases a password so that they are not held up by the prompt; the "-pw" cases
    // must keep their own faulty switch.
    if (c.extra[0] != "-pw") args.insert(args.end(), {"-pw", "ok"});
    StartRun r = start(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE((r.err + r.log).find(c.message), std::string::npos) << r.err << r.log;
    // Looks for 300 of the 513 characters, so a long piece of the password in the output fails the
    // test as well as the whole.
    EXPECT_EQ((r.err + r.log).find(std::string(300, 'p')), std::string::npos);
  }
  write_file("user/zep.ini", "[Options]\nengine_daemon = esd\nlibraries = " + long_libs + "\n");
  StartRun r = start(base());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE((r.err + r.log).find("library list is longer than 1024 characters"), std::string::npos)
      << r.err << r.log;
}

TEST_F(ZepStart, UserInterfaceLogIsAppendedAcrossRuns) {
  write_file("user/zep.ini", "[Options]\nengine_daemon = esd\n");
  std::vector<std::string> args = base();
  args.insert(args.end(), {"-pw", "x", "first"});
  EXPECT_EQ(start(args).status, 255);
  // Only the last word changes, which tells the two runs apart in the shared log.
  args.back() = "second";
  StartRun r = start(args);
  EXPECT_EQ(r.status, 255);
  size_t one = r.log.find("call ci_start [first]");
  size_t two = r.log.find("call ci_start [second]");
  ASSERT_NE(one, std::string::npos) << r.log;
  ASSERT_NE(two, std::string::npos) << r.log;
  EXPECT_LT(one, two);
}

TEST_F(ZepStart, UserAndHomeBecomeThePosixLayersOwn) {
  std::string long_name(40, 'u');
  struct {
    std::vector<std::string> extra;
    std::string who;
  } cases[] = {
      {{}, "ann " + host("user")},
      {{"-n", long_name}, std::string(32, 'u') + " " + host("user")},  // at most 32 characters
  };
  for (const auto& c : cases) {
    FakeEss ess(deferred());
    std::vector<std::string> args = base();
    args.insert(args.end(), {"-pw", "x"});
    // Added after the "-n ann" of base(), so the case also shows that the later of two -n switches
    // wins. Of its 40 characters 32 remain.
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    StartRun r = start(args, {}, &ess);
    ess.finish();
    EXPECT_EQ(r.status, 255) << r.err << r.log;
    EXPECT_EQ(r.who, c.who) << r.err << r.log;
  }
}
