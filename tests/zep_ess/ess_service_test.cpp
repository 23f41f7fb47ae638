// zep_ess run as a service: its states, its roles and the daemons it
// supervises, with real processes on loopback.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "crfc/crfc.h"
#include "crfc/kivrfc_posts.h"
#include "platform/prodadm.h"
#include "tests/zep_ess/ess_fixture.h"
#include "win32/w32_process.h"
#include "win32/w32_spawn.h"
#include "zep_ess/src/ess_daemon.h"

namespace {

using Ess = EssSandbox;

// The length of the time stamp ("12/27/2026 5:03:09 AM  ") at the start of
// a log line, or 0.
size_t stamp_length(const std::string& line) {
  size_t i = 0;
  auto digits = [&](size_t min, size_t max) {
    size_t n = 0;
    while (i < line.size() && isdigit((unsigned char)line[i]) && n < max) i++, n++;
    return n >= min;
  };
  auto lit = [&](const char* t) {
    size_t n = strlen(t);
    if (line.compare(i, n, t) != 0) return false;
    i += n;
    return true;
  };
  bool ok = digits(1, 2) && lit("/") && digits(1, 2) && lit("/") && digits(4, 4) && lit(" ") &&
            digits(1, 2) && lit(":") && digits(2, 2) && lit(":") && digits(2, 2) && lit(" ") &&
            (lit("AM") || lit("PM")) && lit("  ");
  return ok ? i : 0;
}

// The log's lines (without CR LF), each with whether it was stamped.
std::vector<std::pair<bool, std::string>> log_lines(const std::string& log) {
  std::vector<std::pair<bool, std::string>> out;
  for (size_t at = 0, nl; (nl = log.find("\r\n", at)) != std::string::npos; at = nl + 2) {
    std::string line = log.substr(at, nl - at);
    size_t n = stamp_length(line);
    out.emplace_back(n > 0, line.substr(n));
  }
  return out;
}

// The states a role reports through its start and its stop.
TEST_F(Ess, ServerRolesReportEveryStateAndStopOnControl) {
  for (const char* name : {"zep_Ess", "zep_ess"}) {
    SCOPED_TRACE(name);
    start_service(name);
    ASSERT_TRUE(wait_state(name, SERVICE_RUNNING, 10));
    ASSERT_EQ(w32_service_control(name, SERVICE_CONTROL_STOP), 1);
    ASSERT_TRUE(wait_end(15));
    std::vector<uint32_t> states;
    for (const SERVICE_STATUS& s : w32_service_statuses(name))
      if (states.empty() || states.back() != s.dwCurrentState) states.push_back(s.dwCurrentState);
    std::vector<uint32_t> want = {SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING,
                                  SERVICE_STOPPED};
    EXPECT_EQ(states, want);
    std::vector<SERVICE_STATUS> all = w32_service_statuses(name);
    EXPECT_EQ(all.front().dwControlsAccepted, 0u);
    EXPECT_EQ(all.front().dwWaitHint, 3000u);
    EXPECT_EQ(all.back().dwCheckPoint, 0u);
    EXPECT_NE(events(name).find("Ess service has started\r\n"), std::string::npos);
  }
}

// Names that run no role, and a daemon that ends by itself: the service
// ends with its report.
TEST_F(Ess, ServicesThatEndByThemselves) {
  set_dword("DebugLevel", 1);
  set_value("RouterCommand", "/bin/true");
  struct Case {
    const char* name;
    const char* event;
  } cases[] = {
      {"zep_router",
       "error 0xc0000009 router daemon process stopped unexpectedly.\r\nPlease check"},
      {"zep_Router",
       "error 0xc0000008 Router daemon couldn't be started.\r\nPlease check the previous "
       "eventlog entries"},
      {"zeprouter", "DebugMessage:\r\nInvalid Service Name zeprouter\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_service(c.name);
    ASSERT_TRUE(wait_end(15));
    EXPECT_NE(events(c.name).find(c.event), std::string::npos) << events(c.name);
    EXPECT_TRUE(wait_state(c.name, SERVICE_STOPPED, 1));
  }
}

// The router daemon runs RouterCommand exactly, its output goes to
// zep_router.log, and a stop call ends it.
TEST_F(Ess, RouterCommandRunsTheRouterAndItsStopCallEndsIt) {
  set_dword("DebugLevel", 1);
  std::string cmd = std::string("\"") + ZEP_ROUTER_PROG + "\" -home " + home_ + " -loopback";
  set_value("RouterCommand", cmd);
  start_service("zep_router");
  ASSERT_TRUE(wait_state("zep_router", SERVICE_RUNNING, 10));
  ASSERT_TRUE(wait_event("zep_router", "router service has started", 10));
  EXPECT_NE(events("zep_router").find("DebugMessage:\r\n" + cmd + "\r\n"), std::string::npos);
  for (int i = 0; i < 100 && read_file("home/log/zep_router.log").find("address") == std::string::npos; i++)
    usleep(50000);
  ASSERT_EQ(w32_service_control("zep_router", SERVICE_CONTROL_STOP), 1);
  ASSERT_TRUE(wait_end(20));
  std::string log = read_file("home/log/zep_router.log");
  ASSERT_FALSE(log_lines(log).empty()) << log;
  EXPECT_TRUE(log_lines(log)[0].first) << log;
  EXPECT_EQ(log_lines(log)[0].second.rfind("address localhost:", 0), 0u) << log;
  EXPECT_NE(log.find("router_stop\r\n"), std::string::npos);
  EXPECT_NE(events("zep_router").find("router daemon stopped"), std::string::npos);
  EXPECT_EQ(events("zep_router").find("Forcing termination"), std::string::npos);
}

// The object registrar runs under zep_kvi (by default, or with
// ObjRegCommand); its stop call ends it, a deaf one is ended after ten calls,
// and without a router it is ended at once.
TEST_F(Ess, ObjregDaemonIsStoppedByItsCallOrEnded) {
  namespace fs = std::filesystem;
  fs::copy_file(ZEP_KVI_PROG, host("home/bin/zep_kvi"));
  fs::copy_file(ZEP_LEDGERLIB, host("home/lib/ledgerlib.a"));
  fs::copy_file(ZEP_DEMOLIB, host("home/lib/wirelib.a"));
  fs::copy_file(ZEP_KVI_LIB_ONE, host("home/lib/libAPIkv.a"));
  const std::string deaf =
      "\"T:\\home\\bin\\zep_kvi.exe \"-l \"T:\\home\\lib\\ledgerlib.a\" objreg Wait_deaf";
  struct Case {
    bool router;
    const char* command;  // ObjRegCommand, or null for the default
    size_t calls;         // objreg_stop calls the daemon saw
    bool forced;
  } cases[] = {
      {true, nullptr, 1, false},
      {true, deaf.c_str(), 10, true},
      {false, nullptr, 0, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    std::string service = "zep" + std::to_string(n++) + "_objreg";
    const std::string log_name = "home/log/zep_objreg_ESSHOST.log";
    for (const std::string& f : {log_name, std::string("home/etc/_router.adr")})
      unlink(host(f).c_str());
    if (c.router) start_router();
    set_dword("DebugLevel", 1);
    set_value("ObjRegCommand", c.command ? c.command : "");
    start_service(service);
    ASSERT_TRUE(wait_state(service, SERVICE_RUNNING, 10));
    for (int i = 0; i < 100 && read_file(log_name).find("waiting") == std::string::npos; i++)
      usleep(50000);
    usleep(300000);  // its registration reaches the router
    ASSERT_EQ(w32_service_control(service.c_str(), SERVICE_CONTROL_STOP), 1);
    ASSERT_TRUE(wait_end(30));
    std::string log = read_file(log_name), ev = events(service);
    // The daemon's output without the time stamps and line ends (a chunk
    // may end inside a line; the trace is on too).
    std::string stream;
    for (const auto& line : log_lines(log)) stream += line.second;
    EXPECT_NE(stream.find(")objreg: waiting for events"), std::string::npos) << log;
    size_t calls = 0;
    for (size_t at = 0; (at = stream.find(")objreg: objreg_stop", at)) != std::string::npos; at++)
      calls++;
    EXPECT_EQ(calls, c.calls) << log;
    EXPECT_EQ(ev.find("Forcing termination of daemon") != std::string::npos, c.forced) << ev;
    EXPECT_EQ(ev.find("objreg daemon stopped") != std::string::npos, !c.forced) << ev;
    EXPECT_EQ(ev.find("router not running") != std::string::npos, !c.router) << ev;
    if (!c.command) {
      EXPECT_NE(ev.find("\"T:\\home\\bin\\zep_kvi.exe \"-l \"T:\\home\\lib\\ledgerlib.a\" -l "
                        "\"T:\\home\\lib\\wirelib.a\" -l \"T:\\home\\lib\\libAPIkv.a\" objreg "
                        "Wait_for_events"),
                std::string::npos);
    }
    if (c.router) kill(routers_.back(), SIGKILL);
  }
}

// Web-server starts that fail: the reason, then 0xc0000008, and the
// service ends.
TEST_F(Ess, WebServerStartFailures) {
  struct Case {
    bool port;
    const char* protocol;  // null: no Java program at all
    const char* first;
  } cases[] = {
      {false, "http", "error 0xc0000021 Can not get server port number\r\n"},
      {true, "ftp", "DebugMessage:\r\nUnknow protocol: ftp\r\n"},
      {true, nullptr, "error 0xc000001f Failed to execute the command (\"T:\\home\\jre\\bin\\java.exe\" -cp"},
  };
  set_dword("DebugLevel", 1);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    std::string service = "zep" + std::to_string(n++) + "_server";
    std::filesystem::remove_all(host("home/jre"));
    if (c.protocol) {
      std::filesystem::create_directories(host("home/jre/bin"));
      std::filesystem::copy_file(ZEP_JAVAW_PROG, host("home/jre/bin/java"));
      write_file("home/etc/zep_server.answers", std::string("protocol=") + c.protocol + "\n");
    }
    if (c.port) set_dword("ServerPort", 8080);
    start_service(service);
    ASSERT_TRUE(wait_end(15));
    std::string ev = events(service);
    size_t a = ev.find(c.first);
    size_t b = ev.find("error 0xc0000008 server daemon couldn't be started.");
    ASSERT_NE(a, std::string::npos) << ev;
    ASSERT_NE(b, std::string::npos) << ev;
    EXPECT_LT(a, b);
  }
}

}  // namespace

namespace {

// The web server's command line comes from the server class's answers; it
// runs as the administrator and is ended at once when the service stops.
TEST_F(EssSandbox, WebServerStartsWithTheJavaAnswers) {
  namespace fs = std::filesystem;
  fs::create_directories(host("home/jre/bin"));
  fs::copy_file(ZEP_JAVAW_PROG, host("home/jre/bin/java"));
  write_file("home/etc/zep_server.answers",
             "protocol=https\nkeystore=T:\\home\\etc\\ks\njava.option.additional=-Dx=1\n");
  // The administrator is a user of nss_wrapper's files, known only to
  // zep_ess (and its children); nss_wrapper cannot run under the
  // sanitizers, which take a user of the system instead.
  chmod(root_.c_str(), 0755);
#ifdef __SANITIZE_ADDRESS__
  const char* admin = "nobody";
  w32_identity who;
  ASSERT_EQ(w32_identity_of_user(admin, &who), 1);
  const std::string uid = std::to_string(who.uid);
#else
  const char* admin = "zepadm";
  const std::string uid = "4321";
  write_file("passwd", "zepadm:x:4321:4321:admin:/nonexistent:/bin/false\n");
  write_file("group", "zepadm:x:4321:\n");
  setenv("NSS_WRAPPER_PASSWD", host("passwd").c_str(), 1);
  setenv("NSS_WRAPPER_GROUP", host("group").c_str(), 1);
#endif
  start_router();
  kivrfc_install_posts();
  ASSERT_EQ(crfc_init(), 1);
  ASSERT_EQ(prodadm_SaveAdminUserInfo("", admin, "not kept"), 1);
#ifndef __SANITIZE_ADDRESS__
  setenv("LD_PRELOAD", "libnss_wrapper.so", 1);
#endif
  set_dword("DebugLevel", 1);
  set_dword("ServerPort", 8123);
  start_service("zep_server");
  unsetenv("LD_PRELOAD");
  ASSERT_TRUE(wait_event("zep_server", "server service has started", 20)) << events("zep_server");
  std::string want = ess_web_command("T:\\home", 8123, "-Dx=1 -Djetty.keystore=\"T:\\home\\etc\\ks\"",
                                     "cm_https.xml");
  EXPECT_NE(events("zep_server").find("DebugMessage:\r\n" + want + "\r\n"), std::string::npos)
      << events("zep_server");
  for (int i = 0; i < 100 && read_file("home/log/server.log").find("web server") == std::string::npos; i++)
    usleep(50000);
  std::string log = read_file("home/log/server.log");
  EXPECT_NE(log.find("web server (uid " + uid + "):"), std::string::npos) << log;
  EXPECT_NE(log.find("[-Djetty.port=8123] [-Dx=1] [-Djetty.keystore=T:\\home\\etc\\ks] "
                     "[org.mortbay.jetty.Server] [" + host("home/jetty/etc/cm_https.xml") + "]"),
            std::string::npos)
      << log;
  ASSERT_EQ(w32_service_control("zep_server", SERVICE_CONTROL_STOP), 1);
  ASSERT_TRUE(wait_end(10));
  EXPECT_NE(events("zep_server").find("Forcing termination of daemon"), std::string::npos);
  EXPECT_EQ(events("zep_server").find("not kept"), std::string::npos);
}

}  // namespace

namespace {

// Arguments: "-debug"/"/DEBUG" run in the foreground (Ctrl-C stops), any
// other switch or none ends the program at once.
TEST_F(EssSandbox, ForegroundRunStopsOnCtrlC) {
  struct Case {
    std::vector<std::string> args;
    bool runs;
  } cases[] = {
      {{"-debug", "zep_router"}, true},
      {{"/DEBUG", "zep_router"}, true},
      {{"-x", "zep_router"}, false},
      {{}, false},
  };
  set_dword("DebugLevel", 1);
  set_value("RouterCommand", std::string("\"") + ZEP_ROUTER_PROG + "\" -home " + home_ + " -loopback");
  for (const Case& c : cases) {
    std::vector<std::string> argv = {ZEP_ESS_PROG};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Each run starts with no event file and no router log, so the wait for
    // the router's address below sees this run's router, not the last one's.
    unlink(host("events/zep_router.evt").c_str());
    unlink(host("home/log/zep_router.log").c_str());
    int pid = -1, code = -1;
    ASSERT_EQ(w32_create_process(ZEP_ESS_PROG, argv, -1, -1, -1, &pid), 1);
    if (c.runs) {
      ASSERT_TRUE(wait_event("zep_router", "router service has started", 30));
      for (int i = 0; i < 400 && read_file("home/log/zep_router.log").find("address") == std::string::npos; i++)
        usleep(50000);
      kill(pid, SIGINT);
      ASSERT_TRUE(wait_event("zep_router", "router daemon stopped", 30)) << events("zep_router");
    }
    ASSERT_EQ(w32_wait_process(pid, true, &code), 1);
    EXPECT_EQ(code, c.runs ? 0 : 1);
    EXPECT_TRUE(w32_service_statuses("zep_router").empty());
  }
}

}  // namespace

namespace {

// A stop ends the service within seconds: during the debug pause, and when
// a grandchild of the daemon keeps its output pipe open.
TEST_F(EssSandbox, StopsEndWithinTenSeconds) {
  struct Case {
    uint32_t debug_level;
    const char* command;
    int seconds;
  } cases[] = {
      {2, "/bin/true", 5},
      {1, "/bin/sh -c \"sleep 20 & exec sleep 60\"", 14},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    std::string service = "zep" + std::to_string(n++) + "_objreg";
    set_dword("DebugLevel", c.debug_level);
    set_value("ObjRegCommand", c.command);
    start_service(service);
    if (c.debug_level > 1) {
      ASSERT_TRUE(wait_state(service, SERVICE_START_PENDING, 5));
      for (int i = 0; i < 100; i++) {
        std::vector<SERVICE_STATUS> all = w32_service_statuses(service.c_str());
        if (!all.empty() && all.back().dwWaitHint == 360000) break;
        usleep(50000);
      }
      EXPECT_EQ(w32_service_statuses(service.c_str()).back().dwWaitHint, 360000u);
    } else {
      ASSERT_TRUE(wait_state(service, SERVICE_RUNNING, 10));
    }
    ASSERT_EQ(w32_service_control(service.c_str(), SERVICE_CONTROL_STOP), 1);
    EXPECT_TRUE(wait_end(c.seconds));
  }
}

}  // namespace

namespace {

// A daemon writes "a", then "b" without a line feed, later "c": two
// stamped lines and "c" continuing the second.
TEST_F(EssSandbox, LogCopyStampsLinesAcrossChunks) {
  set_value("RouterCommand",
            "/bin/sh -c \"printf 'a\\nb'; sleep 1; printf 'c\\n'; exec sleep 30\"");
  start_service("zep_router");
  ASSERT_TRUE(wait_state("zep_router", SERVICE_RUNNING, 10));
  for (int i = 0; i < 100 && read_file("home/log/zep_router.log").find("c\r\n") == std::string::npos; i++)
    usleep(50000);
  ASSERT_EQ(w32_service_control("zep_router", SERVICE_CONTROL_STOP), 1);
  ASSERT_TRUE(wait_end(10));
  std::string log = read_file("home/log/zep_router.log");
  std::vector<std::pair<bool, std::string>> want = {{true, "a"}, {true, "b"}, {false, "c"}};
  EXPECT_EQ(log_lines(log), want) << log;
  EXPECT_EQ(log.substr(log.size() - 3), "c\r\n");
}

}  // namespace
