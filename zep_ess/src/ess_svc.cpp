// The host service program: arguments, service entry, control handler,
// status reports, the service body and the remote-execution role.
#include "zep_ess/src/ess_svc.h"

#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>

#include "win32/w32_console.h"
#include "win32/w32_drive.h"
#include "win32/w32_error.h"
#include "win32/w32_service.h"
#include "win32/w32_time.h"
#include "zep_ess/src/ess_daemon.h"
#include "zep_ess/src/ess_log.h"
#include "zep_ess/src/ess_reg.h"
#include "zep_ess/src/ess_rexec_host.h"
#include "zep_ess/src/rexec_sock.h"
#include "zep_ess/src/ess_router.h"

namespace {

// Runs the service either under the service manager or in the foreground, both ending in the same
// service body. The body sets up the environment from the registry, then picks the server or the
// daemon role from the service name and returns when that role ends. Stop requests arrive on the
// control or console handler and reach the role through one stop event. Status reports share one
// record under a mutex and are skipped in the foreground.
constexpr uint32_t SERVER_STOP_HINT_MS = 15000;
constexpr uint32_t SERVER_STEP_MS = 3000;
constexpr uint32_t DEBUG_PAUSE_HINT_MS = 360000;
constexpr uint32_t DEBUG_PAUSE_MS = 60000;

std::atomic<bool> g_foreground{false};
SERVICE_STATUS_HANDLE g_status_handle = nullptr;
std::mutex g_status_lock;  // the control thread reports too
SERVICE_STATUS g_status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
std::string g_service;
EssEvent g_stop;

void control_handler(uint32_t control) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    {
      // The inner scope ends before the stop call, which reports status and takes this same
      // non-recursive mutex; holding it across the call would deadlock.
      std::lock_guard<std::mutex> g(g_status_lock);
      g_status.dwCurrentState = SERVICE_STOP_PENDING;
    }
    ess_service_stop();
  }
}

int console_handler(uint32_t event) {
  // Zero passes other console events on to the next handler.
  if (event != W32_CTRL_C_EVENT && event != W32_CTRL_BREAK_EVENT) return 0;
  ess_service_stop();
  return 1;
}

// Starts Winsock (nothing to start here).
bool wsa_startup() { return true; }

void server_role() {
  ess_report_status(SERVICE_START_PENDING, 0, ESS_START_HINT_MS);
  if (!wsa_startup()) {
    ess_debug("WSAStartup failed");
    return;
  }
  ess_report_status(SERVICE_START_PENDING, 0, ESS_START_HINT_MS);
  // Declared before the server, which keeps using its address, so that it is destroyed after it.
  EssRexecHost host;
  CRExecSock server(&host);
  // The computer name for the registration; a router not up yet is found
  // by the server's retries.
  ess_rc_init();
  if (!server.fInit()) {
    ess_debug("RExecSock Initialization failed");
    return;
  }
  ess_report_status(SERVICE_START_PENDING, 0, ESS_START_HINT_MS);
  // Reported only once the server has initialised; on the failure returns above, service_main goes
  // straight to the stopped report.
  ess_report_status(SERVICE_RUNNING, 0, 0);
  ess_event(ESS_EV_STARTED, {"Ess"});
  while (!g_stop.is_set() && !server.fWaitThread(0)) g_stop.wait(ESS_WAIT_SLICE_MS);
  if (!g_stop.is_set()) ess_event(ESS_EV_FATAL_ASSERT, {"SockHandler died prematurely"});
  ess_report_status(SERVICE_STOP_PENDING, 0, SERVER_STOP_HINT_MS);
  ess_debug("calling RES vInitiateShutdown");
  server.vInitiateShutdown();
  for (;;) {
    ess_debug("calling WaitForMultipleObject");
    uint64_t start = GetTickCount64();
    // Each round lasts about 3000 ms before a new stop-pending report, which is inside the 5000 ms
    // hint of the previous one, so the manager keeps seeing progress.
    while (!(g_stop.is_set() && server.fWaitThread(0)) &&
           GetTickCount64() - start < SERVER_STEP_MS)
      g_stop.wait(ESS_WAIT_SLICE_MS);
    if (g_stop.is_set() && server.fWaitThread(0)) break;
    ess_debug("calling WaitForMultipleObject result time_out");
    ess_report_status(SERVICE_STOP_PENDING, 0, ESS_STOP_HINT_MS);
  }
  ess_debug("WaitForMultipleObject result done");
}

// ZEP_HOME from the product key into the environment; false after the event.
bool home_into_env(std::string& home) {
  const char* key = ess_product_key();
  // A missing key, an unreadable value and an empty value all end in the same event, with the key
  // as its insert where one is known.
  if (!key || !ess_reg_string("ZEP_HOME", ESS_HOME_VALUE_MAX, home) || home.empty()) {
    ess_event(ESS_EV_NO_HOME_KEY, {key ? key : ""});
    return false;
  }
  if (!ess_rc_env_set("ZEP_HOME", home.c_str())) {
    ess_event(ESS_EV_SET_ENV, {"ZEP_HOME"});
    return false;
  }
  ess_debug("set %s=\"%s\"", "ZEP_HOME", home.c_str());
  return true;
}

// A home of "C:\zep" gives "C:\zep\temp". mkdir makes only the last level, so the home directory
// itself must exist; the new directory is open to its owner alone.
bool make_temp_dir(const std::string& home) {
  std::string tmp = home + "\\temp";
  if (!ess_rc_env_set("TMP", tmp.c_str())) {
    ess_event(ESS_EV_SET_ENV, {"TMP"});
    return false;
  }
  std::string host;
  struct stat st;
  if (!w32_host_path(tmp.c_str(), host) ||
      (stat(host.c_str(), &st) != 0 && mkdir(host.c_str(), 0700) != 0)) {
    ess_event(ESS_EV_TEMP_DIR, {tmp.c_str()});
    return false;
  }
  ess_debug("Temp directory: \"%s\"", tmp.c_str());
  return true;
}

void service_main(uint32_t, char** argv) {
  const char* name = argv && argv[0] ? argv[0] : g_service.c_str();
  ess_log_open(name);
  // Registered before the first report, because without the handle ess_report_status sends
  // nothing.
  g_status_handle = RegisterServiceCtrlHandler(name, control_handler);
  ess_report_status(SERVICE_START_PENDING, 0, ESS_START_HINT_MS);
  ess_service_body(name);
  ess_debug("about to shutdown log");
  ess_log_close();
  // Must stay last: once the manager sees the stopped state, the process may be ended at any time.
  // Early returns from the body come here too.
  ess_report_status(SERVICE_STOPPED, 0, 0);
}

int foreground(const char* name) {
  // Set first, so that no later step tries to report to a service manager.
  g_foreground = true;
  g_service = name;
  ess_log_open(name);
  fprintf(stderr, "DEBUG: Attach debugger now\n");
  SetConsoleCtrlHandler(console_handler, 1);
  ess_service_body(name);
  // Removed before the log is closed, since a Ctrl-C handled here writes a debug line.
  SetConsoleCtrlHandler(console_handler, 0);
  ess_log_close();
  return 0;
}

}  // namespace

EssEvent& ess_stop_event() { return g_stop; }

void ess_report_status(uint32_t state, uint32_t exit_code, uint32_t wait_hint) {
  if (g_foreground) return;
  std::lock_guard<std::mutex> g(g_status_lock);
  g_status.dwCurrentState = state;
  // While the start is pending no controls are accepted, so the manager sends no stop until a
  // later state is reported.
  g_status.dwControlsAccepted =
      state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
  g_status.dwWin32ExitCode = exit_code;
  g_status.dwWaitHint = wait_hint;
  bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  // Each pending report must raise the checkpoint to show progress: three start reports give 1, 2
  // and 3, running resets it to 0, and the first stop report gives 1 again.
  g_status.dwCheckPoint = pending ? g_status.dwCheckPoint + 1 : 0;
  if (g_status_handle) SetServiceStatus(g_status_handle, &g_status);
}

void ess_service_stop() {
  // Reported before the event is set, so the manager hears of the stop before the role starts to
  // wind down.
  ess_report_status(SERVICE_STOP_PENDING, 0, ESS_STOP_HINT_MS);
  g_stop.set();
  ess_debug("ServiceStop");
  ess_report_status(SERVICE_STOP_PENDING, 0, ESS_STOP_HINT_MS);
}

// "Zep_Main_Ess" gives "Ess", and a name ending in "_" gives an empty role.
std::string ess_role_of(const char* service) {
  const char* us = service ? strrchr(service, '_') : nullptr;
  return us ? us + 1 : "";
}

bool ess_is_server_role(const std::string& role) { return strcasecmp(role.c_str(), "Ess") == 0; }

void ess_service_body(const char* service) {
  ess_report_status(SERVICE_START_PENDING, 0, ESS_START_HINT_MS);
  std::string home;
  if (!home_into_env(home) || !make_temp_dir(home)) return;
  // Stays 0 when the value cannot be read, which also rules out the debugger pause below.
  uint32_t level = 0;
  if (ess_reg_dword("DebugLevel", &level)) ess_set_debug_level(int(level));
  // The key cannot be null here: home_into_env succeeded only because it was found, and it is
  // kept.
  ess_debug("%s", ess_product_key());
  if (level > 1) {
    // No speaker to beep on; the pause leaves time to attach a debugger.
    ess_report_status(SERVICE_START_PENDING, 0, DEBUG_PAUSE_HINT_MS);
    // Waiting on the stop event rather than sleeping lets a stop request cut the pause short.
    ess_stop_event().wait(DEBUG_PAUSE_MS);
  }
  ESS_ASSERT(service && *service, "no service name");
  // Only the underscore is required: "Zep" is refused, while "Zep_" goes on to the daemon role
  // with an empty role name.
  if (!strchr(service, '_')) {
    ess_debug("Invalid Service Name %s", service);
    return;
  }
  if (!home_into_env(home)) return;
  // The stop event exists from the program's start, so that a stop asked
  // for during the start is not lost.
  ess_report_status(SERVICE_START_PENDING, 0, ESS_START_HINT_MS);
  ess_report_status(SERVICE_START_PENDING, 0, ESS_START_HINT_MS);
  std::string role = ess_role_of(service);
  if (ess_is_server_role(role))
    server_role();
  else
    ess_daemon_role(role.c_str());
}

int ess_main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);  // broken pipes and sockets are errors, not deaths
  if (argc < 2) return 1;
  const char* first = argv[1];
  if ((first[0] == '-' || first[0] == '/') && strcasecmp(first + 1, "debug") == 0) {
    if (argc < 3) return 1;
    return foreground(argv[2]);
  }
  if (first[0] == '-' || first[0] == '/') return 1;
  // Set before the dispatcher runs, as service_main falls back on it when it gets no name.
  g_service = first;
  SERVICE_TABLE_ENTRY table[] = {{first, service_main}, {nullptr, nullptr}};
  // Blocks until the service has stopped. It fails when the program was not started by the service
  // manager, for instance from a console, and the service then runs in the foreground.
  if (!StartServiceCtrlDispatcher(table)) return foreground(first);
  return 0;
}
