// zep_ess run as a service: its states, its roles and the daemons it
// supervises, with real processes on loopback.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "tests/zep_ess/ess_fixture.h"

namespace {

using Ess = EssSandbox;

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

// Names that run no role: the service ends by itself with its report.
TEST_F(Ess, NamesWithoutARoleEndTheService) {
  set_dword("DebugLevel", 1);
  struct Case {
    const char* name;
    const char* event;
  } cases[] = {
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
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\d+/\d+/\d{4} \d+:\d\d:\d\d [AP]M  address localhost:\d+:127\.0\.0\.1\r\n)")))
      << log;
  EXPECT_NE(log.find("router_stop\r\n"), std::string::npos);
  EXPECT_NE(events("zep_router").find("router daemon stopped"), std::string::npos);
  EXPECT_EQ(events("zep_router").find("Forcing termination"), std::string::npos);
}

// A router that ignores its stop call is called ten times, then ended.
TEST_F(Ess, DeafDaemonIsEndedAfterTenStopCalls) {
  set_dword("DebugLevel", 1);
  set_value("RouterCommand",
            std::string("\"") + ZEP_ROUTER_PROG + "\" -home " + home_ + " -loopback -deaf");
  start_service("zep_router");
  ASSERT_TRUE(wait_event("zep_router", "router service has started", 10));
  for (int i = 0; i < 100 && read_file("home/log/zep_router.log").find("address") == std::string::npos; i++)
    usleep(50000);
  ASSERT_EQ(w32_service_control("zep_router", SERVICE_CONTROL_STOP), 1);
  ASSERT_TRUE(wait_end(30));
  std::string log = read_file("home/log/zep_router.log");
  size_t calls = 0;
  for (size_t at = 0; (at = log.find("router_stop ignored", at)) != std::string::npos; at++) calls++;
  EXPECT_EQ(calls, 10u);
  EXPECT_NE(events("zep_router").find("Forcing termination of daemon"), std::string::npos);
}

// The object registrar runs under zep_kvi with its default command line;
// with no router its stop skips the call and ends it at once.
TEST_F(Ess, ObjregRunsUnderTheRunnerAndIsEndedAtOnceWithoutRouter) {
  set_dword("DebugLevel", 1);
  namespace fs = std::filesystem;
  fs::copy_file(ZEP_KVI_PROG, host("home/bin/zep_kvi"));
  fs::copy_file(ZEP_LEDGERLIB, host("home/lib/ledgerlib.a"));
  fs::copy_file(ZEP_DEMOLIB, host("home/lib/wirelib.a"));
  fs::copy_file(ZEP_KVI_LIB_ONE, host("home/lib/libAPIkv.a"));
  start_service("zep_objreg");
  ASSERT_TRUE(wait_event("zep_objreg", "objreg service has started", 10));
  std::string log_name = "home/log/zep_objreg_ESSHOST.log";
  for (int i = 0; i < 100 && read_file(log_name).find("waiting") == std::string::npos; i++)
    usleep(50000);
  EXPECT_TRUE(std::regex_search(read_file(log_name),
                                std::regex(R"((^|\n)\d+/\d+/\d{4} \d+:\d\d:\d\d [AP]M  objreg: waiting for events\r\n)")))
      << read_file(log_name) << events("zep_objreg");
  ASSERT_EQ(w32_service_control("zep_objreg", SERVICE_CONTROL_STOP), 1);
  ASSERT_TRUE(wait_end(10));
  std::string ev = events("zep_objreg");
  EXPECT_NE(ev.find("\"T:\\home\\bin\\zep_kvi.exe \"-l \"T:\\home\\lib\\ledgerlib.a\" -l "
                    "\"T:\\home\\lib\\wirelib.a\" -l \"T:\\home\\lib\\libAPIkv.a\" objreg "
                    "Wait_for_events"),
            std::string::npos);
  EXPECT_NE(ev.find("router not running"), std::string::npos);
  EXPECT_NE(ev.find("Forcing termination of daemon"), std::string::npos);
  EXPECT_EQ(ev.find("Stopping with RFC call to objreg:objreg_stop\r\n"), ev.find("Stopping with RFC"));
}

// The web server without ServerPort: two events, and the service ends.
TEST_F(Ess, WebServerWithoutPortEndsWithTwoEvents) {
  start_service("zep_server");
  ASSERT_TRUE(wait_end(15));
  std::string ev = events("zep_server");
  size_t a = ev.find("error 0xc0000021 Can not get server port number\r\n");
  size_t b = ev.find("error 0xc0000008 server daemon couldn't be started.");
  ASSERT_NE(a, std::string::npos) << ev;
  ASSERT_NE(b, std::string::npos) << ev;
  EXPECT_LT(a, b);
}

}  // namespace
