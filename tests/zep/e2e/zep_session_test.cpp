// A user's whole session: "zep start" runs the session starter, which
// validates the user and the database with the host service (zep_ess in
// its remote-execution role, found through our router's host table) and has
// it start an engine on the engine fixture's database; "zep" words then
// reach the engine through the session, and "zep stop" ends the engine and
// the session, whose exit handler removes the address file.  The service
// runs under the PAM and NSS wrappers ("zadmin", uid 2001, is the
// administrator; "alice" logs on); every program listens on loopback.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crfc/crfc.h"
#include "crfc/kivrfc.h"
#include "crfc/kivrfc_posts.h"
#include "kiv/rfc/rfc_seam.h"
#include "platform/prod.h"
#include "platform/prodadm.h"
#include "tests/support/child_lines.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/pty.h"
#include "tests/support/run_program.h"
#include "tests/support/wrapped_users.h"
#include "tests/zep/e2e/e2e_admin.h"
#include "win32/w32_process.h"
#include "win32/w32_registry.h"

namespace {

namespace fs = std::filesystem;

// The attributes the router holds for zep_ess once it has published its
// port; empty when that did not happen within the seconds.
std::map<std::string, std::string> wait_for_ess(int seconds) {
  const kivrfc_proc wanted = {"zep_ess", nullptr, nullptr, nullptr};
  for (int i = 0; i < seconds * 10; i++) {
    std::map<std::string, std::string> out;
    char** found = kivrfc_locate(&wanted);
    if (found && found[0]) {
      kivrfc_pair** attrs = kivrfc_attributes(found[0]);
      for (kivrfc_pair** p = attrs; p && *p; p++) out[(*p)->name] = (*p)->value;
      if (!out["essport"].empty()) return out;
    }
    usleep(100000);
  }
  return {};
}

// The processes (pid and command line) started in the sandbox: their
// environment maps its drive, as every child of this test inherits.  The
// router and the pids given are left out.
std::vector<std::string> sandbox_processes(const std::string& root, std::vector<int> besides) {
  std::vector<std::string> out;
  const std::string mark = std::string("W32_DRIVES=C=/;T=") + root + '\0';
  besides.push_back(getpid());
  DIR* d = opendir("/proc");
  for (dirent* e; d && (e = readdir(d));) {
    int pid = atoi(e->d_name);
    if (pid <= 0 || std::find(besides.begin(), besides.end(), pid) != besides.end()) continue;
    auto slurp = [&](const char* what) {
      std::ifstream f(std::string("/proc/") + e->d_name + "/" + what, std::ios::binary);
      return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    std::string line = slurp("cmdline");
    if (slurp("environ").find(mark) == std::string::npos ||
        line.compare(0, strlen(ZEP_ROUTER_PROG), ZEP_ROUTER_PROG) == 0)
      continue;
    for (char& c : line)
      if (c == '\0') c = ' ';
    out.push_back(std::string(e->d_name) + ": " + line);
  }
  if (d) closedir(d);
  return out;
}

class ZepSession : public EngineSandbox {
 protected:
  void SetUp() override {
    EngineSandbox::SetUp();
    if (HasFatalFailure()) return;
    if (std::string why = wrapped_users_unavailable(); !why.empty()) GTEST_SKIP() << why;
    if (geteuid() != 0) GTEST_SKIP() << "starting the engine as the administrator needs root";
    std::string info = read_file("dbs/zepdb/db/DBINFO");
    write_file("dbs/zepdb/db/DBINFO", info + "HOSTNAME=127.0.0.1\nVERSION=" +
                                           prod_GetVersion(PROD_VERSION_RELEASE) + "\n");
    wrapped_users_write(root_, true);
    install();
    write_file("events/zep_ess.evt", "");
    chmod(host("events/zep_ess.evt").c_str(), 0666);
    setenv("W32_EVENTLOG", host("events").c_str(), 1);
    setenv("ZEP_IP_ALT", "127.0.0.1", 1);
    set_home_value();

    router_ = std::make_unique<ChildLines>(
        std::vector<std::string>{ZEP_ROUTER_PROG, "-home", home_, "-loopback"});
    ASSERT_FALSE(router_->after("address ", 20000).empty());
    rfc_set_bind_loopback(true);
    kivrfc_reset();
    kivrfc_install_posts();
    ASSERT_EQ(crfc_init(), 1);
    // Registered, the test keeps a connection to the router: its calls do
    // not go as datagrams.
    ASSERT_EQ(kivrfc_connect_register(nullptr), 1);
    ASSERT_EQ(prodadm_SaveAdminUserInfo("", "zadmin", "adminpw"), 1);

    wrapped_users_setenv(root_);
    ASSERT_EQ(w32_create_process(ZEP_ESS_PROG, {ZEP_ESS_PROG, "-debug", "zep_Ess"}, -1, -1, -1,
                                 &service_pid_),
              1);
    unsetenv("LD_PRELOAD");
    ess_ = wait_for_ess(30);
    ASSERT_FALSE(ess_.empty()) << read_file("events/zep_ess.evt");

    // The user's side: preferences naming alice and her home.
    fs::create_directories(host("users/alice"));
    write_file("users/alice/zep.ini", "[UNIX information]\nUser = alice\nHome = T:\\users\\alice\n");
    setenv("ZEP_INI_FILE", host("users/alice/zep.ini").c_str(), 1);
    setenv("PATH", (home_ + "/bin:/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    // A session that failed half-way may have left its starter, its client
    // program or its engine: each names the sandbox or the home.
    for (const std::string& p : session_processes()) kill(atoi(p.c_str()), SIGKILL);
    session_.reset();
    if (service_pid_ > 0) {
      // The service stops on Ctrl-C in the foreground.
      kill(service_pid_, SIGINT);
      int code = 0;
      bool ended = false;
      for (int i = 0; i < 300 && !ended; i++) {
        ended = w32_wait_process(service_pid_, false, &code) == 1;
        if (!ended) usleep(50000);
      }
      if (!ended) {
        kill(service_pid_, SIGKILL);
        w32_wait_process(service_pid_, true, &code);
      }
      EXPECT_TRUE(ended);
    }
    router_.reset();
    crfc_reset_for_tests();
    EngineSandbox::TearDown();
  }

  // The installation: the engine, the clients, the stand-in libraries with
  // the test's servlib.a, all readable by the administrator.
  void install() {
    fs::create_directories(home_ + "/bin/util");
    fs::create_directories(home_ + "/log");
    const std::pair<std::string, std::string> files[] = {
        {test_prog("loopback_engine"), "bin/util/zep_eng_dvn"},
        {test_prog("loopback_starter"), "bin/zep_start"},
        {test_prog("loopback_client"), "bin/zep"},
        {ZEP_ENGINE_CLIENT, "bin/zep_engine_client"},
        {ZEP_ASKPASS, "bin/zep_askpass"},
        {ZEP_E2E_SERVLIB, "lib/servlib.a"},
    };
    for (const auto& [from, to] : files) fs::copy_file(from, home_ + "/" + to);
    for (const char* lib :
         {"wirelib.a", "libAPIkv.a", "termlib.a", "facelib.a", "tierlib.a", "zeplib.a"})
      fs::copy_file(std::string(ZEP_KIVLIBS_DIR) + "/" + lib, home_ + "/lib/" + lib);
    write_file("repevent.log", "");
    e2e_open_to_admin(root_, home_);
    chmod(host("repevent.log").c_str(), 0666);
  }
  // The product key's ZEP_HOME, from which the service takes its home.
  void set_home_value() {
    std::string key = std::string("SOFTWARE\\Brannwick\\CM Marlune\\") +
                      prod_GetVersion(PROD_VERSION_RELEASE);
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, 0, KEY_ALL_ACCESS, &k,
                             nullptr),
              0);
    const char value[] = "T:\\home";
    ASSERT_EQ(RegSetValueEx(k, "ZEP_HOME", REG_SZ, value, sizeof value), 0);
    uint32_t one = 1;
    ASSERT_EQ(RegSetValueEx(k, "DebugLevel", REG_DWORD, &one, sizeof one), 0);
    RegCloseKey(k);
  }
  ProgramRun zep(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {home_ + "/bin/zep"};
    argv.insert(argv.end(), words.begin(), words.end());
    return run_program(argv);
  }
  // Waits for "password: " on the terminal, then types the text.
  static bool typed_at_prompt(int master, const std::string& text) {
    return pty_shown(master, "password: ", 60000).find("password: ") != std::string::npos &&
           write(master, text.data(), text.size()) == ssize_t(text.size());
  }
  std::vector<std::string> session_processes() {
    return sandbox_processes(root_, {service_pid_});
  }
  std::string all_events() {
    std::string out;
    for (const auto& e : fs::directory_iterator(host("events")))
      out += e.path().string() + ":\n" + read_file("events/" + e.path().filename().string());
    return out;
  }
  std::string user_file(const char* name) { return host(std::string("users/alice/") + name); }
  // Waits until the file is there (or gone); false when that did not
  // happen within the seconds or the child, when given, ended first.
  bool wait_for(const std::string& path, bool there, int seconds, ChildLines* child = nullptr) {
    for (int i = 0; i < seconds * 10; i++) {
      if (fs::exists(path) == there) return true;
      if (child && child->wait_exit(0) != -1) return false;
      usleep(100000);
    }
    return false;
  }

  std::unique_ptr<ChildLines> router_, session_;
  int service_pid_ = -1;
  std::map<std::string, std::string> ess_;
};

}  // namespace

TEST_F(ZepSession, StartWordsAndStopThroughTheHostService) {
  // "zep start" holds the session: it runs in the background on a
  // terminal of its own, where the password is typed at the prompt.
  std::string terminal;
  int master = pty_open(&terminal);
  ASSERT_GE(master, 0);
  std::vector<std::string> argv = {home_ + "/bin/zep", "start", "-h", ess_["host"], "-d",
                                   "T:\\dbs\\zepdb"};
  session_ = std::make_unique<ChildLines>([&]() {
    setsid();
    int t = open(terminal.c_str(), O_RDWR);  // the session's controlling terminal
    if (t < 0) return 126;
    dup2(t, 0);
    std::vector<char*> v;
    for (std::string& a : argv) v.push_back(a.data());
    v.push_back(nullptr);
    execv(v[0], v.data());
    return 127;
  });
  ASSERT_TRUE(typed_at_prompt(master, "alicepw\n")) << read_file("users/alice/zep_ui.log");
  ASSERT_TRUE(wait_for(user_file("zep_session.adr"), true, 60, session_.get()))
      << read_file("users/alice/zep_ui.log") << read_file("events/zep_ess.evt")
      << read_file("users/alice/zep_eng.log") << all_events();
  struct stat st;
  ASSERT_EQ(stat(user_file("zep_session.adr").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Words reach the engine and come back as plain lines; a refusal is the
  // engine's text on standard error and status 1.
  ProgramRun r = zep({"echo", "one", "two"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "echo one two\n") << r.err;
  r = zep({"refuse", "not today"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR:  not today\n");
  // A word the engine does not serve is refused by the session.
  r = zep({"nosuchword"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "ERROR:  the engine did not answer nosuchword\n");

  // The engine ran as the administrator on the fixture's database and its
  // output is kept in the user's engine log.
  EXPECT_NE(read_file("repevent.log").find("set_database T:\\dbs\\zepdb"), std::string::npos)
      << read_file("repevent.log");
  std::string eng = read_file("users/alice/zep_eng.log");
  EXPECT_NE(eng.find("address "), std::string::npos) << eng;
  EXPECT_NE(eng.find("Function not found: cmdsrv:nosuchword."), std::string::npos) << eng;

  // "zep stop" ends the engine, then the session; the exit handler removes
  // the address file.
  r = zep({"stop"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(session_->wait_exit(30000), -1) << read_file("users/alice/zep_ui.log");
  EXPECT_TRUE(wait_for(user_file("zep_session.adr"), false, 5));
  // Nothing of the session is left running: engine, client program,
  // starter.
  std::vector<std::string> left;
  for (int i = 0; i < 100; i++) {
    left = session_processes();
    if (left.empty()) break;
    usleep(100000);
  }
  EXPECT_TRUE(left.empty()) << left[0];
  // The password went nowhere it could be read.
  for (const char* f : {"users/alice/zep_ui.log", "users/alice/zep_eng.log", "users/alice/zep.ini",
                        "events/zep_ess.evt"})
    EXPECT_EQ(read_file(f).find("alicepw"), std::string::npos) << f;

  // Without a session a word is refused.
  r = zep({"echo", "a", "b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("zep: no session is running: "), std::string::npos) << r.err;
}
