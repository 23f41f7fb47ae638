// The host service's units in this process: command lines as text, the
// log's time-stamp rule, the process registry, desktops and the router
// client's registration.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "crfc/kivrfc.h"
#include "tests/zep_ess/ess_fixture.h"
#include "win32/w32_process.h"
#include "zep_ess/src/ess_daemon.h"
#include "zep_ess/src/ess_proc.h"
#include "zep_ess/src/ess_router.h"
#include "zep_ess/src/ess_wait.h"
#include "win32/w32_time.h"

namespace {

using EssUnits = EssSandbox;

// Each expected text is compared whole, because spacing and quoting are part of the result: the
// program path carries a blank inside its closing quote, and -l follows that quote with no blank
// between. The found entry is dereferenced unchecked, so every role in the table must be one that
// ess_daemon_find knows.
TEST(EssText, DefaultCommandLines) {
  const std::string home = "C:\\zep";
  struct Case {
    const char* role;
    const char* want;
  } cases[] = {
      {"router",
       "\"C:\\zep\\bin\\zep_kvi.exe \"-l \"C:\\zep\\lib\\wirelib.a\" -l "
       "\"C:\\zep\\lib\\libAPIkv.a\" router main"},
      {"objreg",
       "\"C:\\zep\\bin\\zep_kvi.exe \"-l \"C:\\zep\\lib\\ledgerlib.a\" -l "
       "\"C:\\zep\\lib\\wirelib.a\" -l \"C:\\zep\\lib\\libAPIkv.a\" objreg Wait_for_events"},
  };
  for (const Case& c : cases) EXPECT_EQ(ess_daemon_default_command(*ess_daemon_find(c.role), home), c.want);
  // Roles are matched by exact case, and an unknown one answers null.
  EXPECT_EQ(ess_daemon_find("Router"), nullptr);
  // The same host name goes into both log calls, but only objreg's file name carries it; the
  // router's stays zep_router.log.
  EXPECT_EQ(ess_daemon_log_path(*ess_daemon_find("objreg"), home, "HOST"),
            "C:\\zep\\log\\zep_objreg_HOST.log");
  EXPECT_EQ(ess_daemon_log_path(*ess_daemon_find("router"), home, "HOST"),
            "C:\\zep\\log\\zep_router.log");
  EXPECT_EQ(ess_query_command(home, "getServerProtocol"),
            "\"C:\\zep\\jre\\bin\\java.exe\" -cp \"C:\\zep\\etc;C:\\zep\\lib\\zepjava.jar;\" "
            "com.brannwick.cm.server.ZepServer getServerProtocol");
}

TEST(EssText, WebServerCommandLine) {
  // The extra options bring their own leading blank, since they are put straight behind the port.
  // With an empty string, as in the second call, exactly one blank is left between -Djetty.port=1
  // and the class name.
  std::string cmd = ess_web_command("C:\\z", 8080, " -Djetty.keystore=\"C:\\k\"", "cm_https.xml");
  EXPECT_EQ(cmd,
            "\"C:\\z\\jre\\bin\\java.exe\" -Xrs -cp \"C:\\z\\jetty\\lib\\commons-logging-api.jar;"
            "C:\\z\\jetty\\lib\\Velloc.jar;C:\\z\\jetty\\lib\\kelvor.jar;"
            "C:\\z\\jetty\\lib\\javax.servlet.jar;C:\\z\\jetty\\lib\\org.mortbay.jetty.jar;"
            "C:\\z\\jetty\\ext\\ant.jar;C:\\z\\jetty\\ext\\commons-el.jar;"
            "C:\\z\\jetty\\ext\\commons-logging.jar;C:\\z\\jetty\\ext\\jasper-compiler.jar;"
            "C:\\z\\jetty\\ext\\jasper-runtime.jar;C:\\z\\jre\\lib\\tools.jar;C:\\z\\etc;"
            "C:\\z\\lib\\zepjava.jar;C:\\z\\lib\\truezip.jar;C:\\z\\lib\\icu4j.jar;"
            "C:\\z\\lib\\prylcommonlib.jar;C:\\z\\lib\\pryljndilib.jar;"
            "C:\\z\\lib\\prylloggerlib.jar;C:\\z\\lib\\prylcryptolib.jar;"
            "C:\\z\\lib\\NetscapeBer.jar\" -Djetty.home=\"C:\\z\\jetty\" -Djetty.port=8080 "
            "-Djetty.keystore=\"C:\\k\" org.mortbay.jetty.Server \"C:\\z\\jetty\\etc\\cm_https.xml\"");
  EXPECT_NE(ess_web_command("C:\\z", 1, "", "cm.xml").find("-Djetty.port=1 org.mortbay"),
            std::string::npos);
}

// a, then b without a line feed, then c continuing b's line.
TEST(EssText, LogTimeStampRule) {
  // The flag carries the line state from one call to the next. In the first call both a and b
  // begin a line and get the stamp. The text ends inside b's line, so c gets no stamp although the
  // output has a line break before it. The line feed after c sets the flag again, so the next text
  // would be stamped.
  bool start = true;
  std::string out = ess_log_lines("a\nb", 3, &start, "S");
  out += ess_log_lines("c\n", 2, &start, "S");
  EXPECT_EQ(out, "S  a\r\nS  b\r\nc\r\n");
  EXPECT_TRUE(start);
}

TEST(EssText, AddressOnHostMatchesWholeFields) {
  struct Case {
    const char* addr;
    const char* ip;
    bool want;
  } cases[] = {
      {"10.0.0.1:4000:10.0.0.1", "10.0.0.1", true},
      {"10.0.0.12:4000:10.0.0.12", "10.0.0.1", false},
      {"hosta:4000:10.0.0.1", "10.0.0.1", true},
      {"hosta:4000:10.0.0.2:10.0.0.1", "10.0.0.1", true},
      {"hosta:10:10.0.0.2", "10", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ess_rc_addr_on_host(c.addr, c.ip), c.want) << c.addr;
}

TEST_F(EssUnits, EnvironmentReplacedInPlaceAndSortedIgnoringCase) {
  CProcInfo p;
  ASSERT_EQ(p.load_env(), 1);
  ASSERT_EQ(p.set_var("ZEPA", "2"), 1);
  ASSERT_EQ(p.set_var("ZEP_A", "1"), 1);
  ASSERT_EQ(p.set_var("zepa", "3"), 1);  // replaces ZEPA in its place
  char buf[8];
  // The size goes in as the buffer's capacity and comes back as the bytes the value needs with its
  // terminator, so "3" gives 2. With a capacity of 1 the call fails but still reports 2, which
  // tells the caller what to provide.
  size_t size = sizeof buf;
  ASSERT_EQ(p.get_var("ZEPa", buf, &size), 1);
  EXPECT_STREQ(buf, "3");
  EXPECT_EQ(size, 2u);
  size = 1;
  EXPECT_EQ(p.get_var("ZEPA", buf, &size), 0);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(p.set_var("", "x"), 0);
  ASSERT_EQ(p.set_var("ZEP_A", ""), 1);  // removed
  size = sizeof buf;
  EXPECT_EQ(p.get_var("ZEP_A", buf, &size), 0);
  // ZEP_A is set again after its removal, so it is now younger than zepa. Finding it first in the
  // block therefore shows sorting and not the order of insertion.
  ASSERT_EQ(p.set_var("ZEP_A", "1"), 1);
  std::vector<std::string> block = p.env_block();
  // Gives an entry's position in the block; an entry that is absent counts as the block's size.
  auto at = [&](const char* e) { return std::find(block.begin(), block.end(), e) - block.begin(); };
  EXPECT_LT(at("ZEP_A=1"), at("zepa=3"));

  int fds[2];
  // Close-on-exec keeps the child from inheriting stray copies of the pipe's ends beyond the one
  // that start hands over as its output.
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  ASSERT_EQ(p.start(nullptr, "/usr/bin/env", 0, -1, fds[1]), 1);
  // Our copy of the write end must go before the read loop, or read would never see the end of the
  // output and the loop would hang.
  close(fds[1]);
  std::string out;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof chunk)) > 0) out.append(chunk, size_t(n));
  close(fds[0]);
  int code = -1;
  // The pipe is drained before the wait; a child blocked on a full pipe would otherwise never end.
  ASSERT_EQ(w32_wait_process(p.pid(), true, &code), 1);
  EXPECT_EQ(code, 0);
  // The line feeds on both sides make this match a whole line, not the tail of a longer name or
  // the start of a longer value.
  size_t a = out.find("\nZEP_A=1\n"), b = out.find("\nzepa=3\n");
  ASSERT_NE(a, std::string::npos) << out;
  ASSERT_NE(b, std::string::npos) << out;
  EXPECT_LT(a, b);
  EXPECT_EQ(p.desktop(), "");
}

TEST_F(EssUnits, FullEnvironmentRefusesMore) {
  CProcInfo p;
  ASSERT_EQ(p.load_env(), 1);
  int added = 0;
  // How many additions fit depends on what load_env brought in, so the loop runs until the first
  // refusal and the check looks at the total instead. The bound of 2000 has to stay above the free
  // room.
  for (int i = 0; i < 2000 && p.set_var(("V" + std::to_string(i)).c_str(), "x"); i++) added++;
  EXPECT_EQ(p.env().size(), ESS_ENV_CAPACITY);
  EXPECT_EQ(p.set_var("ONE_MORE", "x"), 0);
  EXPECT_EQ(p.set_var("V0", "y"), 1);  // replacing still works
}

TEST_F(EssUnits, SecondDesktopAfterTwentyFiveSessions) {
  std::vector<std::string> names;
  // Calls 0 to 24 share the first desktop and call 25, the twenty-sixth, opens the second. The
  // part before the backslash changes with it, not just the desktop's number.
  for (int i = 0; i < 26; i++) names.push_back(ess_alloc_desktop());
  EXPECT_EQ(names[0].substr(names[0].find('\\')), "\\EssDesktop1");
  EXPECT_EQ(names[24], names[0]);
  EXPECT_EQ(names[25].substr(names[25].find('\\')), "\\EssDesktop2");
  EXPECT_NE(names[25].substr(0, names[25].find('\\')), names[0].substr(0, names[0].find('\\')));
}

TEST_F(EssUnits, SessionsPerDesktopFromTheRegistry) {
  // With the limit at 2, a and b fill the first desktop and c has to open the second.
  set_dword("SessionsPerDesktop", 2);
  std::string a = ess_alloc_desktop(), b = ess_alloc_desktop(), c = ess_alloc_desktop();
  EXPECT_EQ(a, b);
  EXPECT_EQ(c.substr(c.find('\\')), "\\EssDesktop2");
}

std::string attr(const char* name) {
  kivrfc_pair** attrs = kivrfc_attributes(kivrfc_self_addr());
  for (kivrfc_pair** p = attrs; p && *p; p++)
    if (strcmp((*p)->name, name) == 0) return (*p)->value;
  return "<none>";
}

// host and host_addr stay those of the first registration; a new router
// gets the new port.
TEST_F(EssUnits, RegistrationKeepsHostAndRepublishesThePort) {
  start_router();
  ASSERT_EQ(ess_rc_init(), 1);
  ASSERT_EQ(ess_rc_register(1111, "hostA", ""), 1);
  EXPECT_EQ(attr("essport"), "1111");
  EXPECT_EQ(attr("process"), "zep_ess");
  EXPECT_EQ(attr("policy"), "one_per_machine");
  EXPECT_EQ(attr("ComputerName"), "ESSHOST");
  // Only the port is taken from a repeated registration. An empty host_addr counts as registered
  // too: "x" does not fill it in later.
  ASSERT_EQ(ess_rc_register(2222, "hostB", "x"), 1);
  EXPECT_EQ(attr("essport"), "2222");
  EXPECT_EQ(attr("host"), "hostA");
  EXPECT_EQ(attr("host_addr"), "");

  // The router restarts: the connection is lost, the next registration
  // reaches the new router with the new port.
  kill(routers_.back(), SIGKILL);
  // The loss of the connection is noticed some time after the kill, so this polls for up to 50
  // times 20 ms, about a second.
  for (int i = 0; i < 50 && ess_rc_check_router(); i++) usleep(20000);
  EXPECT_EQ(ess_rc_check_router(), 0);
  start_router();
  ASSERT_EQ(ess_rc_register(3333, "hostC", "y"), 1);
  EXPECT_EQ(attr("essport"), "3333");
  EXPECT_EQ(attr("host"), "hostA");
  std::string ip;
  ASSERT_TRUE(ess_rc_host_addr(ip, 64));
  std::string where;
  ASSERT_TRUE(ess_rc_locate("zep_ess", ip.c_str(), where));
  EXPECT_EQ(where, kivrfc_self_addr());
  // A name nobody registered is still a successful query. The variable holds our own address from
  // the call before, so the empty result shows that it is overwritten.
  ASSERT_TRUE(ess_rc_locate("nobody", ip.c_str(), where));
  EXPECT_EQ(where, "");
}

}  // namespace

namespace {

uint64_t g_fake_ms = 0;
uint64_t fake_tick() { return g_fake_ms; }
void fake_sleep(uint32_t ms) { g_fake_ms += ms; }

// Waits run on the stand-in's clock: a ten-second retry passes at once on
// a fake clock, and a set event ends any wait.
TEST(EssWait, WaitsRunOnTheClockSeam) {
  w32_time_set_hooks(fake_tick, fake_sleep);
  EssEvent stop;
  EXPECT_FALSE(stop.wait(10000));
  // The fake clock started at 0, so its reading is the time waited. The wait sleeps in slices and
  // may overshoot, but by less than one slice.
  EXPECT_GE(g_fake_ms, 10000u);
  EXPECT_LT(g_fake_ms, 10000u + ESS_WAIT_SLICE_MS);
  stop.set();
  uint64_t before = g_fake_ms;
  // The event is looked at before any sleep: it is already set, so even an endless wait returns
  // with the clock unmoved.
  EXPECT_TRUE(stop.wait(ESS_INFINITE));
  EXPECT_EQ(g_fake_ms, before);
  // The hooks hold for the whole process, so they are taken out again for the tests that follow.
  w32_time_set_hooks(nullptr, nullptr);
}

}  // namespace
