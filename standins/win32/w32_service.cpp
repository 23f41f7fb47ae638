// Services of the Win32 stand-in: the table in the registry, the
// dispatcher and status reports over files in W32_SCM_DIR.
#include "win32/w32_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "win32/w32_error.h"
#include "win32/w32_process.h"
#include "win32/w32_registry.h"

// Runs a service and talks to it over plain files: the registry supplies the command line, and
// W32_SCM_DIR holds a control FIFO, a status log and a pid file. w32_service_start makes the FIFO
// and empties the log before launching the image, because StartServiceCtrlDispatcher refuses to
// run without the FIFO. The dispatcher then reads controls on the calling thread while the
// service's main runs on a second one, and g_handler carries the handler registered there to the
// reading loop. Reports go the other way: SetServiceStatus appends lines that w32_service_statuses
// parses back.
struct W32_ServiceStatus {
  std::string name;
  LPHANDLER_FUNCTION handler;
};

namespace {

const char SERVICES_KEY[] = "SYSTEM\\CurrentControlSet\\Services\\";
constexpr unsigned CMDLINE_MAX = 8192;

// Words of an image path: blanks separate them, double quotes group.
std::vector<std::string> split_image(const char* s) {
  std::vector<std::string> out;
  std::string word;
  // "any" marks that a word has begun even if it is still empty, so a quoted empty string yields
  // an argument while a run of blanks yields none. For example, "/opt/my app"/svc -k "" gives
  // three words: /opt/my app/svc, -k and an empty one.
  bool quoted = false, any = false;
  for (; *s; s++) {
    if (*s == '"') {
      quoted = !quoted;
      any = true;
    } else if ((*s == ' ' || *s == '\t') && !quoted) {
      if (any) out.push_back(word);
      word.clear();
      any = false;
    } else {
      word += *s;
      any = true;
    }
  }
  if (any) out.push_back(word);
  return out;
}

// The handler of the one service this process runs.
std::atomic<LPHANDLER_FUNCTION> g_handler{nullptr};

// Returns an empty string when there is no directory or no usable name, which callers must test
// before using the path. A slash is refused so that the name stays a single file name inside the
// directory.
std::string scm_file(const char* name, const char* ext) {
  const char* dir = getenv("W32_SCM_DIR");
  if (!dir || !*dir || !name || !*name || strchr(name, '/')) return "";
  return std::string(dir) + "/" + name + ext;
}

// Reads control lines from the FIFO until the service's main returns.
void control_loop(int fd, const std::atomic<bool>* done) {
  std::string pending;
  while (!done->load()) {
    // The timeout bounds how long a finished main goes unnoticed: nothing is written to the FIFO
    // when done turns true, so the loop looks at it at least about every 100 ms while idle.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) continue;
    // A read may end inside a line or bring several: after "1\n4", control 1 is handed over and
    // "4" waits here for its newline.
    pending.append(buf, size_t(n));
    size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      uint32_t control = uint32_t(strtoul(pending.substr(0, nl).c_str(), nullptr, 10));
      pending.erase(0, nl + 1);
      // Loaded anew for each line, since main registers its handler on the other thread while this
      // loop already runs. A control that arrives before that is dropped.
      LPHANDLER_FUNCTION h = g_handler.load();
      if (h) h(control);
    }
    // Complete lines are gone by now, so this discards only an unfinished line that has outgrown
    // 256 bytes.
    if (pending.size() > 256) pending.clear();
  }
}

}  // namespace

int StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table) {
  std::string fifo = table ? scm_file(table->lpServiceName, ".ctl") : "";
  struct stat st;
  if (fifo.empty() || stat(fifo.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
    SetLastError(W32_ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return 0;
  }
  // Opened for reading and writing, so that no writer means no end of file.
  int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    w32_set_error_from_errno();
    return 0;
  }
  std::string pid = scm_file(table->lpServiceName, ".pid");
  if (FILE* f = fopen(pid.c_str(), "we")) {
    fprintf(f, "%d\n", int(getpid()));
    fclose(f);
  }
  std::atomic<bool> done{false};
  std::string name = table->lpServiceName;
  // The lambda captures locals by reference, so the join below must come before this function
  // returns. The copied name gives main a writable argument 0.
  std::thread main_thread([&] {
    char* argv[2] = {name.data(), nullptr};
    table->lpServiceProc(1, argv);
    done = true;
  });
  control_loop(fd, &done);
  main_thread.join();
  close(fd);
  return 1;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* name, LPHANDLER_FUNCTION handler) {
  if (!name || !handler) {
    SetLastError(W32_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  g_handler = handler;
  // A second registration overwrites this object, so a handle returned earlier stays valid but
  // reports under the new name.
  static W32_ServiceStatus one;  // one service per process
  one.name = name;
  one.handler = handler;
  return &one;
}

int SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* s) {
  std::string path = handle && s ? scm_file(handle->name.c_str(), ".status") : "";
  if (path.empty()) {
    SetLastError(W32_ERROR_INVALID_HANDLE);
    return 0;
  }
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    w32_set_error_from_errno();
    return 0;
  }
  char line[128];
  int n = snprintf(line, sizeof line, "%u %u %u %u %u\n", s->dwCurrentState, s->dwControlsAccepted,
                   s->dwWin32ExitCode, s->dwCheckPoint, s->dwWaitHint);
  // The lock keeps reports from different threads or processes apart; it works between threads too
  // because each call opens its own descriptor.
  flock(fd, LOCK_EX);
  bool ok = write(fd, line, size_t(n)) == n;
  flock(fd, LOCK_UN);
  close(fd);
  if (!ok) w32_set_error_from_errno();
  return ok ? 1 : 0;
}

long w32_service_install(const char* name, const char* image_path) {
  if (!name || !*name || !image_path) return W32_ERROR_INVALID_PARAMETER;
  HKEY key = nullptr;
  long rc = RegCreateKeyEx(HKEY_LOCAL_MACHINE, (std::string(SERVICES_KEY) + name).c_str(), nullptr,
                           REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, &key, nullptr);
  if (rc) return rc;
  // The extra byte stores the terminator, which the registry counts as part of a string.
  rc = RegSetValueEx(key, "ImagePath", REG_SZ, image_path, unsigned(strlen(image_path) + 1));
  RegCloseKey(key);
  return rc;
}

int w32_service_start(const char* name, int* pid) {
  std::string fifo = scm_file(name, ".ctl");
  if (fifo.empty()) {
    SetLastError(W32_ERROR_INVALID_PARAMETER);
    return 0;
  }
  HKEY key = nullptr;
  long rc = RegOpenKeyEx(HKEY_LOCAL_MACHINE, (std::string(SERVICES_KEY) + name).c_str(), 0,
                         KEY_READ, &key);
  char image[CMDLINE_MAX];
  // One byte is held back for the terminator added below: a value of 8191 bytes stored without one
  // still ends at index 8191.
  unsigned size = sizeof image - 1, type = 0;
  if (!rc) rc = RegQueryValueEx(key, "ImagePath", &type, image, &size);
  if (key) RegCloseKey(key);
  if (rc) {
    SetLastError(uint32_t(rc));
    return 0;
  }
  image[size < sizeof image ? size : sizeof image - 1] = '\0';
  std::vector<std::string> args = split_image(image);
  if (args.empty()) {
    SetLastError(W32_ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A FIFO left by an earlier run would make mkfifo fail with EEXIST.
  unlink(fifo.c_str());
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    w32_set_error_from_errno();
    return 0;
  }
  std::string status = scm_file(name, ".status");
  // Truncating drops the reports of the previous run, so the list read back begins with this
  // start.
  int fd = open(status.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  return w32_create_process(args[0].c_str(), args, -1, -1, -1, pid);
}

int w32_service_control(const char* name, uint32_t control) {
  std::string fifo = scm_file(name, ".ctl");
  // With O_NONBLOCK, opening a FIFO that nobody reads fails at once with ENXIO instead of waiting
  // for a service to appear.
  int fd = fifo.empty() ? -1 : open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    w32_set_error_from_errno();
    return 0;
  }
  char line[16];
  int n = snprintf(line, sizeof line, "%u\n", control);
  bool ok = write(fd, line, size_t(n)) == n;
  if (!ok) w32_set_error_from_errno();
  close(fd);
  return ok ? 1 : 0;
}

std::vector<SERVICE_STATUS> w32_service_statuses(const char* name) {
  std::vector<SERVICE_STATUS> out;
  std::string path = scm_file(name, ".status");
  FILE* f = path.empty() ? nullptr : fopen(path.c_str(), "re");
  if (!f) return out;
  // The service-specific exit code is not part of a status line and stays 0 in each entry. Reading
  // stops at the first line that does not yield five numbers.
  SERVICE_STATUS s{};
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  while (fscanf(f, "%u %u %u %u %u", &s.dwCurrentState, &s.dwControlsAccepted,
                &s.dwWin32ExitCode, &s.dwCheckPoint, &s.dwWaitHint) == 5)
    out.push_back(s);
  fclose(f);
  return out;
}
