// The daemon roles: start the daemon, copy its output into its log, stop
// it by remote call when the service stops, stop the service when it ends.
#include "zep_ess/src/ess_daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "win32/w32_drive.h"
#include "win32/w32_error.h"
#include "win32/w32_identity.h"
#include "win32/w32_process.h"
#include "win32/w32_service.h"
#include "win32/w32_time.h"
#include "zep_ess/src/ess_log.h"
#include "zep_ess/src/ess_proc.h"
#include "zep_ess/src/ess_reg.h"
#include "zep_ess/src/ess_router.h"
#include "zep_ess/src/ess_svc.h"

namespace {

// Twice STOP_WAIT_MS, so the wait after a stop call ends before the time promised to the service
// manager runs out.
constexpr uint32_t STOP_CALL_HINT_MS = 2000;
constexpr uint32_t STOP_WAIT_MS = 1000;
constexpr uint32_t STOP_STEP_MS = 1000;
constexpr uint32_t COPY_GRACE_MS = 10000;  // for the copier once the child has ended
constexpr uint32_t ADMIN_RETRY_MS = 10000;
constexpr int POLL_MS = 100;

// A row gives the role, the registry value that can replace the command, the log path format,
// whether to run as the administrator, and the module and function of the stop call. The objreg
// format takes two strings and the others one, which ess_daemon_log_path relies on. Without a stop
// module a daemon is terminated directly. The row with a null role ends the search.
const EssDaemon g_table[] = {
    {"router", "RouterCommand", "%s\\log\\zep_router.log", false, "router", "router_stop"},
    {"objreg", "ObjRegCommand", "%s\\log\\zep_objreg_%s.log", false, "objreg", "objreg_stop"},
    {"server", "HelpSrvCommand", "%s\\log\\server.log", true, nullptr, nullptr},
    {nullptr, nullptr, nullptr, false, nullptr, nullptr},
};

// Whether the next chunk begins a log line (shared by the copy thread's
// chunks; one daemon per service process).
bool g_at_line_start = true;

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// --- The child's process -------------------------------------------------------

struct Child {
  CProcInfo proc;
  bool ended = false;
  // Whether it has ended (reaped once).
  bool poll_end() {
    // Without a process id the child counts as ended, which covers one that never started. The
    // flag stays set because a process can be reaped only once; asking again could concern a
    // stranger that got the same id.
    if (ended || proc.pid() <= 0) return ended = true;
    int code = 0;
    if (w32_wait_process(proc.pid(), false, &code) != 0) ended = true;
    return ended;
  }
  // Waits up to ms for the end.
  bool wait_end(uint32_t ms) {
    // The child is looked at before the clock, so one that has already ended gives true even with
    // ms at 0.
    uint64_t start = GetTickCount64();
    while (!poll_end()) {
      if (GetTickCount64() - start >= ms) return false;
      Sleep(ESS_WAIT_SLICE_MS);
    }
    return true;
  }
  void kill() {
    // Checks first, so that a child already reaped is not signalled by its old id. The blocking
    // wait afterwards reaps the terminated one.
    if (poll_end()) return;
    w32_terminate_process(proc.pid(), 1);
    int code = 0;
    w32_wait_process(proc.pid(), true, &code);
    ended = true;
  }
};

// Standard input for the children that reads as empty. The result can be -1, which start_with_pipe
// hands on and does not close.
int null_input() {
  std::string host;
  w32_host_path("NUL", host);
  return open(host.c_str(), O_RDONLY | O_CLOEXEC);
}

// Starts a command with its output on a new pipe; the read end, or -1.
int start_with_pipe(CProcInfo& proc, const w32_identity* token, const std::string& cmd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ess_debug("CreatePipe failed!");
    return -1;
  }
  int in = null_input();
  int ok = proc.start(token, cmd.c_str(), 0, in, fds[1]);
  if (in >= 0) close(in);
  // The parent must give up its write end, or reading would never reach the end of the output.
  close(fds[1]);
  if (!ok) {
    close(fds[0]);
    return -1;
  }
  return fds[0];
}

// --- The web server's queries ---------------------------------------------------

// Runs a query of the server class; its first answer line.  The output is
// drained while the query runs, so that one writing more than the pipe
// holds still ends; the first buffer-1 bytes count.
bool run_query_checked(const std::string& home, const char* query, std::string& answer) {
  std::string cmd = ess_query_command(home, query);
  CProcInfo proc;
  int rd = start_with_pipe(proc, nullptr, cmd);
  if (rd < 0) {
    ess_event(ESS_EV_EXEC, {cmd.c_str()});
    return false;
  }
  std::string out;
  bool eof = false, ended = false;
  int code = -1;
  // Both conditions are needed: output may still be in the pipe after the process has ended, and a
  // process may close its output before it ends.
  while (!ended || !eof) {
    // A stop request during a query kills the query and reaps it, so the service need not wait for
    // a slow answer.
    if (ess_stop_event().is_set()) {
      ess_report_status(SERVICE_STOP_PENDING, 0, ESS_STOP_HINT_MS);
      if (!ended) {
        w32_terminate_process(proc.pid(), 1);
        w32_wait_process(proc.pid(), true, &code);
      }
      close(rd);
      return false;
    }
    if (!ended && w32_wait_process(proc.pid(), false, &code) != 0) ended = true;
    pollfd p{rd, POLLIN, 0};
    if (!eof && poll(&p, 1, POLL_MS) > 0) {
      char buf[512];
      ssize_t n = read(rd, buf, sizeof buf);
      // A read error is treated like the end of the output. Bytes past the limit are still read,
      // then dropped, to keep the writer from blocking.
      if (n <= 0) eof = true;
      else if (out.size() < ESS_QUERY_ANSWER - 1)
        out.append(buf, std::min(size_t(n), ESS_QUERY_ANSWER - 1 - out.size()));
    } else if (eof) {
      Sleep(ESS_WAIT_SLICE_MS);
    }
  }
  close(rd);
  ess_debug("commad finished - '%s'", cmd.c_str());
  // A non-zero exit status fails the query even if it printed an answer; the output then goes into
  // the event.
  if (code != 0) {
    ess_event(ESS_EV_EXEC_FAILED, {cmd.c_str(), out.c_str()});
    return false;
  }
  // "http\r\nmore" gives "http". Without a line end the whole output is taken, and empty output
  // gives an empty answer that still counts as success.
  answer = out.substr(0, out.find_first_of("\r\n"));
  return true;
}

// --- Starting a daemon -----------------------------------------------------------

// Waits for the administrator's information in the router posts (every 10
// seconds, ending with a stop) and takes the administrator's identity.
bool admin_identity(w32_identity& id) {
  char info[ESS_ADMIN_INFO_SIZE];
  while (!ess_rc_admin_info(info)) {
    ess_event(ESS_EV_NO_ADMIN, {});
    if (ess_stop_event().wait(ADMIN_RETRY_MS)) return false;
  }
  // Only the user is taken: the service runs as root and becomes the
  // administrator by its user id; no password is kept.
  const char* user = ess_rc_admin_user(info);
  bool ok = user && w32_identity_of_user(user, &id);
  // Must follow the identity lookup, which still needs the user taken from info. Unlike a plain
  // memset, this call is not dropped by the optimizer although the buffer is not read again.
  explicit_bzero(info, sizeof info);
  ess_rc_admin_forget();
  if (!ok) {
    ess_event(ESS_EV_ADMIN_LOGON, {});
    ess_debug("LogonUser failed");
  }
  return ok;
}

// Asks the server class for its settings with one process per query, so a failure or a stop in any
// of them ends the start. Only "http" and "https" are accepted, and https needs the key store as
// well.
bool web_server_command(const std::string& home, std::string& cmd) {
  uint32_t port = 0;
  if (!ess_reg_dword("ServerPort", &port)) {
    ess_event(ESS_EV_TEXT, {"Can not get server port number"});
    return false;
  }
  std::string extra, protocol, store;
  if (!run_query_checked(home, "getPreference java.option.additional", extra)) return false;
  if (!run_query_checked(home, "getServerProtocol", protocol)) return false;
  const char* config = nullptr;
  if (protocol == "http") {
    config = "cm.xml";
  } else if (protocol == "https") {
    config = "cm_https.xml";
    if (!run_query_checked(home, "getLocalKeyStore", store)) return false;
    // With "-Xmx1g" and the store C:\k this gives -Xmx1g -Djetty.keystore="C:\k". With no options
    // it begins with a space, which ess_web_command strips.
    extra += " -Djetty.keystore=" + quoted(store);
  } else {
    ess_debug("Unknow protocol: %s", protocol.c_str());
    return false;
  }
  cmd = ess_web_command(home, port, extra, config);
  if (cmd.size() > ESS_COMMAND_MAX) {
    ess_debug("Command line too long");
    return false;
  }
  std::string logdir;
  if (w32_host_path((home + "\\log").c_str(), logdir)) {
    // Changes the directory of the service process itself. A failure is only logged and the start
    // goes on.
    if (chdir(logdir.c_str()) != 0) ess_debug("SetCurrentDirectory failed");
  }
  return true;
}

// Starts the daemon of a row; the read end of its output pipe, or -1.
int start_daemon(const EssDaemon& d, CProcInfo& proc) {
  std::string home;
  if (!ess_rc_env_get("ZEP_HOME", home) || home.empty()) {
    ess_event(ESS_EV_NO_HOME_ENV, {});
    return -1;
  }
  std::string cmd;
  bool have_override = ess_reg_string(d.override_value, ESS_COMMAND_MAX, cmd) && !cmd.empty();
  if (!have_override) {
    if (strcmp(d.role, "server") == 0) {
      if (!web_server_command(home, cmd)) return -1;
    } else {
      cmd = ess_daemon_default_command(d, home);
      if (cmd.size() > ESS_COMMAND_MAX) {
        ess_debug("Command line too long");
        return -1;
      }
    }
  }
  w32_identity admin;
  if (d.as_admin && !admin_identity(admin)) return -1;
  // Must come before the start, as the variables are part of what the new process is given.
  if (ess_debug_level() > 0) {
    proc.set_var("ZEP_TRACE", "all");
    proc.set_var("ZEP_DEBUG", "1");
  }
  ess_debug_text(cmd.c_str());
  return start_with_pipe(proc, d.as_admin ? &admin : nullptr, cmd);
}

// --- The log-copy thread ------------------------------------------------------------

struct LogCopy {
  int fd = -1;
  std::string path;  // Windows path of the log
  std::atomic<bool> ended{false};
  std::atomic<bool> abandon{false};
  std::thread thread;
};

// Opens and closes the log for each chunk, so no descriptor is held between chunks and a removed
// file is created anew. If the file cannot be opened, the chunk is dropped, the event is written
// and the line-start flag stays as it was.
void append_chunk(const std::string& path, const char* data, size_t n) {
  std::string host;
  int fd = -1;
  if (w32_host_path(path.c_str(), host))
    fd = open(host.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_DSYNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    // GetLastError reads the Windows error value, so errno has to be carried over before the text
    // is built.
    w32_set_error_from_errno();
    char text[600];
    snprintf(text, sizeof text, "Failed to open log file %s (%8.8lX)", path.c_str(),
             (unsigned long)GetLastError());
    ess_debug_text(text);
    ess_event(ESS_EV_LOG_FILE, {text});
    return;
  }
  std::string lines = ess_log_lines(data, n, &g_at_line_start, ess_log_stamp().c_str());
  size_t done = 0;
  // write may take only part of the text or be interrupted by a signal; the loop continues from
  // where it stopped and gives up on other errors.
  while (done < lines.size()) {
    ssize_t w = write(fd, lines.data() + done, lines.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += size_t(w);
  }
  close(fd);
}

void copy_loop(LogCopy* c) {
  char buf[ESS_LOG_CHUNK];
  // The poll timeout brings the loop back here at least every 100 ms of silence, so abandon is
  // noticed even when nothing is written to the pipe.
  while (!c->abandon) {
    pollfd p{c->fd, POLLIN, 0};
    int r = poll(&p, 1, POLL_MS);
    if (r == 0 || (r < 0 && errno == EINTR)) continue;
    // A failed poll is turned into -1 and leaves the loop by the same way as a read error or the
    // end of the output.
    ssize_t n = r > 0 ? read(c->fd, buf, sizeof buf) : -1;
    if (n <= 0) break;
    ess_debug_text(std::string(buf, size_t(n)).c_str());
    append_chunk(c->path, buf, size_t(n));
  }
  ess_debug_err(W32_ERROR_BROKEN_PIPE, "Pipe broken");
  ess_debug("Ending logOutput");
  close(c->fd);
  c->fd = -1;
  // Set last, after the descriptor is closed, because the role takes it as the sign that the
  // thread has finished its work.
  c->ended = true;
}

// --- Stopping a daemon ------------------------------------------------------------

void stop_daemon(const char* role, Child& child) {
  ess_debug("Stopping daemon");
  const EssDaemon* d = ess_daemon_find(role);
  if (!d) ess_debug("Invalid Service Name in stopDaemon '%s'", role);
  if (d && d->stop_module && !child.poll_end()) {
    ess_debug("Stopping with RFC call to %s:%s", d->stop_module, d->stop_function);
    ess_report_status(SERVICE_STOP_PENDING, 0, ESS_STOP_HINT_MS);
    std::string ip, addr;
    // The chain stops at the first step that fails. In its second condition the comma reports the
    // status and then tests only whether the router is reachable.
    if (!ess_rc_host_addr(ip, 256)) {
      ess_debug("get_host_addr failed");
    } else if (ess_report_status(SERVICE_STOP_PENDING, 0, ESS_STOP_HINT_MS),
               !ess_rc_router_reachable()) {
      ess_debug("router not running");
    } else if (!ess_rc_locate(role, ip.c_str(), addr) || addr.empty()) {
      ess_debug("get_proc_addr failed for %s", role);
    } else {
      ess_debug("Daemon address is %s", addr.c_str());
      // A call that succeeds without ending the child within a second is repeated, up to
      // ESS_STOP_CALLS times, while a failing call ends the attempts at once. The status reports
      // in between keep the service manager from giving up.
      for (int i = 0; i < ESS_STOP_CALLS; i++) {
        ess_report_status(SERVICE_STOP_PENDING, 0, ESS_STOP_HINT_MS);
        if (!ess_rc_call(addr.c_str(), d->stop_module, d->stop_function)) {
          ess_debug("rfc call failed failed");
          break;
        }
        ess_report_status(SERVICE_STOP_PENDING, 0, STOP_CALL_HINT_MS);
        if (child.wait_end(STOP_WAIT_MS)) {
          ess_debug("%s daemon stopped", role);
          break;
        }
        ess_debug("Timeout");
      }
    }
  }
  if (!child.poll_end()) {
    ess_debug("Forcing termination of daemon");
    child.kill();
  }
}

}  // namespace

// Accepts a null role and gives nullptr for it, as for an unknown one. A result points into the
// static table and stays valid.
const EssDaemon* ess_daemon_find(const char* role) {
  for (const EssDaemon* d = g_table; d->role; d++)
    if (role && strcmp(d->role, role) == 0) return d;
  return nullptr;
}

// Builds the command for router and objreg; objreg loads ledgerlib.a ahead of the two libraries
// that both use. Another role gives an empty string, and the web server's command comes from
// web_server_command instead.
std::string ess_daemon_default_command(const EssDaemon& d, const std::string& home) {
  std::string kvi = "\"" + home + "\\bin\\zep_kvi.exe \"";
  auto lib = [&](const char* name) { return "-l \"" + home + "\\lib\\" + name + "\""; };
  if (strcmp(d.role, "router") == 0)
    return kvi + lib("wirelib.a") + " " + lib("libAPIkv.a") + " router main";
  if (strcmp(d.role, "objreg") == 0)
    return kvi + lib("ledgerlib.a") + " " + lib("wirelib.a") + " " + lib("libAPIkv.a") +
           " objreg Wait_for_events";
  return "";
}

// For objreg, home C:\zep and computer PC1 give C:\zep\log\zep_objreg_PC1.log. A path longer than
// the buffer is cut at 1199 characters.
std::string ess_daemon_log_path(const EssDaemon& d, const std::string& home,
                                const std::string& computer) {
  char buf[1200];
  if (strcmp(d.role, "objreg") == 0)
    snprintf(buf, sizeof buf, d.log_format, home.c_str(), computer.c_str());
  else
    snprintf(buf, sizeof buf, d.log_format, home.c_str());
  return buf;
}

std::string ess_web_command(const std::string& home, unsigned port, const std::string& extra,
                            const char* config) {
  static const char* const jars[] = {
      "jetty\\lib\\commons-logging-api.jar", "jetty\\lib\\Velloc.jar", "jetty\\lib\\kelvor.jar",
      "jetty\\lib\\javax.servlet.jar", "jetty\\lib\\org.mortbay.jetty.jar", "jetty\\ext\\ant.jar",
      "jetty\\ext\\commons-el.jar", "jetty\\ext\\commons-logging.jar",
      "jetty\\ext\\jasper-compiler.jar", "jetty\\ext\\jasper-runtime.jar", "jre\\lib\\tools.jar",
      "etc", "lib\\zepjava.jar", "lib\\truezip.jar", "lib\\icu4j.jar", "lib\\prylcommonlib.jar",
      "lib\\pryljndilib.jar", "lib\\prylloggerlib.jar", "lib\\prylcryptolib.jar",
      "lib\\NetscapeBer.jar"};
  std::string cp;
  // Puts home in front of each entry and a semicolon between them, with none before the first.
  for (const char* j : jars) cp += (cp.empty() ? "" : ";") + home + "\\" + j;
  // With nothing but spaces, find_first_not_of gives npos; the minimum turns that into the size,
  // so substr returns an empty string instead of throwing.
  std::string opts = extra.substr(std::min(extra.find_first_not_of(' '), extra.size()));
  std::string cmd = quoted(home + "\\jre\\bin\\java.exe") + " -Xrs -cp " + quoted(cp) +
                    " -Djetty.home=" + quoted(home + "\\jetty") +
                    " -Djetty.port=" + std::to_string(port);
  if (!opts.empty()) cmd += " " + opts;
  return cmd + " org.mortbay.jetty.Server " + quoted(home + "\\jetty\\etc\\" + config);
}

std::string ess_query_command(const std::string& home, const char* query) {
  // The query is appended without quotes, so "getPreference java.option.additional" reaches the
  // program as two arguments.
  return quoted(home + "\\jre\\bin\\java.exe") + " -cp " +
         quoted(home + "\\etc;" + home + "\\lib\\zepjava.jar;") +
         " com.brannwick.cm.server.ZepServer " + query;
}

std::string ess_log_stamp() {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  // Hours 0 and 12 both show as 12. Seven minutes and nine seconds past midnight on 5 March 2024
  // gives "3/5/2024 12:07:09 AM", and 13 o'clock becomes 1 PM.
  int h12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char buf[64];
  snprintf(buf, sizeof buf, "%d/%d/%d %d:%02d:%02d %s", tm.tm_mon + 1, tm.tm_mday,
           tm.tm_year + 1900, h12, tm.tm_min, tm.tm_sec, tm.tm_hour < 12 ? "AM" : "PM");
  return buf;
}

// Splits a chunk at newlines and ends each piece with CR LF, even one cut off by the end of the
// chunk. With stamp S and the flag true, "ab\ncd" gives "S  ab\r\nS  cd\r\n" and leaves the flag
// false, so a following "ef\n" is written without a stamp and sets it again. An empty chunk leaves
// the flag alone.
std::string ess_log_lines(const char* data, size_t n, bool* at_line_start, const char* stamp) {
  std::string out;
  size_t i = 0;
  while (i < n) {
    if (*at_line_start) out += std::string(stamp) + "  ";
    const char* nl = static_cast<const char*>(memchr(data + i, '\n', n - i));
    size_t end = nl ? size_t(nl - data) : n;
    out.append(data + i, end - i);
    out += "\r\n";
    *at_line_start = nl != nullptr;
    i = nl ? end + 1 : n;
  }
  return out;
}

// Runs for the whole life of the service and returns early only if the start fails. Polling one
// loop takes the place of waiting on several objects: the stop event, the child's end and the
// copier's end.
void ess_daemon_role(const char* role) {
  ess_report_status(SERVICE_START_PENDING, 0, ESS_START_HINT_MS);
  if (!ess_rc_init()) {
    ess_debug("kivrfcinit() failed");
    return;
  }
  const EssDaemon* d = ess_daemon_find(role);
  Child child;
  // An unknown role takes the same way out as a failed start, through -1.
  int rd = d ? start_daemon(*d, child.proc) : -1;
  if (rd < 0) {
    ess_debug("Invalid Service Name %s", role);
    ess_event(ESS_EV_DAEMON_START, {role});
    return;
  }
  std::string home, computer;
  ess_rc_env_get("ZEP_HOME", home);
  w32_computer_name(computer);
  LogCopy copy;
  copy.fd = rd;
  copy.path = ess_daemon_log_path(*d, home, computer);
  bool have_thread = true;
  try {
    copy.thread = std::thread(copy_loop, &copy);
  } catch (...) {
    ess_debug("CreateThread failed!");
    // Without a thread nobody would set copy.ended, so the stop code below must not wait for it.
    have_thread = false;
    close(rd);
  }
  ess_report_status(SERVICE_RUNNING, 0, 0);
  ess_event(ESS_EV_STARTED, {role});
  bool child_reported = false;
  for (;;) {
    // Returns early on a stop request; otherwise its timeout sets the pace at which the child and
    // the copier are checked.
    ess_stop_event().wait(ESS_WAIT_SLICE_MS);
    if (ess_stop_event().is_set()) {
      ess_debug("WaitForMultipleObjects returned %lu", 0ul);
      ess_report_status(SERVICE_STOP_PENDING, 0, ESS_STOP_HINT_MS);
      stop_daemon(role, child);
      // Once the child has ended its copier gets a bounded time: a
      // grandchild may hold the pipe's write end open.
      uint64_t start = GetTickCount64();
      // The time is checked after each step of one second, so a copier still busy is told to give
      // up after about ten. It then notices at its next poll, and the outer condition ends the
      // wait.
      while (have_thread && !copy.ended) {
        ess_report_status(SERVICE_STOP_PENDING, 0, ESS_STOP_HINT_MS);
        uint64_t step = GetTickCount64();
        while (!copy.ended && GetTickCount64() - step < STOP_STEP_MS) Sleep(ESS_WAIT_SLICE_MS);
        if (GetTickCount64() - start >= COPY_GRACE_MS) copy.abandon = true;
      }
      break;
    }
    // A daemon that ends by itself is reported once and the service is asked to stop. The loop
    // then goes on until the stop event is set and leaves through the branch above.
    if (!child_reported && child.poll_end()) {
      ess_debug("WaitForMultipleObjects returned %lu", 1ul);
      ess_event(ESS_EV_DAEMON_DIED, {role});
      child_reported = true;
      ess_service_stop();
      continue;
    }
    // The copier can finish before the child, for instance when the daemon closes its output. It
    // is joined once, and the service goes on watching the child.
    if (have_thread && copy.ended && copy.thread.joinable()) {
      ess_debug("WaitForMultipleObjects returned %lu", 2ul);
      ess_debug("Thread died");
      copy.thread.join();
    }
  }
  // Destroying a thread that is still joinable would end the process, and the thread uses copy,
  // which goes away on return.
  if (copy.thread.joinable()) copy.thread.join();
}
