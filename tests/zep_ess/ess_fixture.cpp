/*
 * Gives zep_ess the surroundings of a service inside the sandbox: directories for the service
 * manager and the event log, a computer name, and settings under the product's registry key. A
 * test stores its settings first, then start_service installs and starts the process, and the wait
 * functions poll every 50 ms for a state, an event text or the end. service_pid_ and routers_ hold
 * the processes that TearDown must kill before the base class clears up.
 */
#include "tests/zep_ess/ess_fixture.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/prod.h"
#include "win32/w32_process.h"
#include "win32/w32_registry.h"

namespace {

std::string product_key() {
  return std::string("SOFTWARE\\Brannwick\\CM Marlune\\") + prod_GetVersion(PROD_VERSION_RELEASE);
}

// Creates the key if it is missing. The size is in bytes. A failed ASSERT leaves only this helper,
// so the calling test goes on.
void set_raw(const char* name, unsigned type, const void* data, unsigned size) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, product_key().c_str(), nullptr, 0, KEY_ALL_ACCESS,
                           &key, nullptr),
            0);
  ASSERT_EQ(RegSetValueEx(key, name, type, data, size), 0);
  RegCloseKey(key);
}

// Turns \r, \n and \t into their control characters; any other escaped character stands for
// itself, so a doubled backslash becomes one. A lone backslash at the very end is kept.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
  }
  return out;
}

}  // namespace

void EssSandbox::SetUp() {
  Sandbox::SetUp();
  for (const char* d : {"scm", "events", "home/etc", "home/log", "home/bin", "home/lib"})
    std::filesystem::create_directories(host(d));
  setenv("W32_SCM_DIR", host("scm").c_str(), 1);
  setenv("W32_EVENTLOG", host("events").c_str(), 1);
  setenv("W32_COMPUTERNAME", "ESSHOST", 1);
  setenv("ZEP_IP_ALT", "127.0.0.1", 1);
  // Drive T: is the sandbox root, so this is the directory host("home").
  set_value("ZEP_HOME", "T:\\home");
#ifdef __SANITIZE_ADDRESS__
  // The daemons' stop calls wait one second for the daemon to end; the
  // leak check at exit takes longer than that.
  const char* asan = getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
#endif
}

void EssSandbox::TearDown() {
  // The test for a positive pid matters: kill(-1) would signal every process this user may signal.
  if (service_pid_ > 0) {
    kill(service_pid_, SIGKILL);
    int code = 0;
    w32_wait_process(service_pid_, true, &code);
  }
  for (pid_t r : routers_) {
    kill(r, SIGKILL);
    waitpid(r, nullptr, 0);
  }
  Sandbox::TearDown();
}

void EssSandbox::set_value(const char* name, const std::string& text) {
  // The size includes the terminating null: "T:\home" has 7 characters and is stored as 8 bytes.
  set_raw(name, REG_SZ, text.c_str(), unsigned(text.size() + 1));
}

void EssSandbox::set_dword(const char* name, uint32_t v) { set_raw(name, REG_DWORD, &v, 4); }

void EssSandbox::start_service(const std::string& name) {
  // The path is quoted in case it holds spaces, and the service name follows as the program's
  // argument.
  std::string image = std::string("\"") + ZEP_ESS_PROG + "\" " + name;
  ASSERT_EQ(w32_service_install(name.c_str(), image.c_str()), 0);
  ASSERT_EQ(w32_service_start(name.c_str(), &service_pid_), 1);
}

bool EssSandbox::wait_state(const std::string& name, uint32_t state, int seconds) {
  for (int i = 0; i < seconds * 20; i++) {
    // Searches all the reported statuses, not just the latest, so a state that was passed quickly
    // still counts.
    for (const SERVICE_STATUS& s : w32_service_statuses(name.c_str()))
      if (s.dwCurrentState == state) return true;
    usleep(50000);
  }
  return false;
}

bool EssSandbox::wait_end(int seconds) {
  for (int i = 0; i < seconds * 20; i++) {
    int code = 0;
    if (w32_wait_process(service_pid_, false, &code) == 1) {
      // The process is already reaped, so its pid is forgotten and TearDown cannot signal a later
      // process that got the same number.
      service_pid_ = -1;
      return true;
    }
    usleep(50000);
  }
  return false;
}

std::string EssSandbox::events(const std::string& source) {
  std::ifstream f(host("events/" + source + ".evt"));
  std::stringstream ss;
  ss << f.rdbuf();
  return unescape(ss.str());
}

bool EssSandbox::wait_event(const std::string& source, const std::string& text, int seconds) {
  for (int i = 0; i < seconds * 20; i++) {
    if (events(source).find(text) != std::string::npos) return true;
    usleep(50000);
  }
  return false;
}

pid_t EssSandbox::start_router(const std::vector<std::string>& extra) {
  // Removes the address file of an earlier router, which would otherwise end the wait below before
  // the new router has written its own.
  unlink(host("home/etc/_router.adr").c_str());
  std::vector<std::string> argv = {ZEP_ROUTER_PROG, "-home", home_, "-loopback", "-seconds", "60"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  int pid = -1;
  EXPECT_EQ(w32_create_process(ZEP_ROUTER_PROG, argv, -1, -1, -1, &pid), 1);
  for (int i = 0; i < 100 && access(host("home/etc/_router.adr").c_str(), R_OK) != 0; i++)
    usleep(50000);
  routers_.push_back(pid);
  return pid;
}
