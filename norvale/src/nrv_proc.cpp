// Child processes: starting with standard-handle redirection, the table of
// children, the child poll, nrv_waitpid and the synchronous runs.  Only
// this table waits for children, always for one given process.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "norvale/src/norvale.h"
#include "norvale/src/nrv_private.h"
#include "platform/platform_errno.h"
#include "win32/w32_drive.h"
#include "win32/w32_env.h"
#include "win32/w32_process.h"
#include "win32/w32_time.h"

namespace {

enum SlotState { FREE = 0, RUNNING = 1, EXITED = 2, WAITED = 3 };

struct Slot {
  int pid = 0;
  SlotState state = FREE;
  // Redirection files this layer opened for the child (-1 when none); the
  // layer closes them when the child is collected.  Handles a caller gave
  // stay the caller's.
  int out = -1;
  int err = -1;
  int status = 0;  // wait status: exit code << 8
};

struct Table {
  Slot slots[NRV_MAX_CHILDREN];
  int used = 0;
  int poll_cursor = 0;
  int wait_cursor = 0;
};

Table g_table;
nrv_wait_callback_t g_wait_callback = nullptr;

int wait_status(int code) { return (code << 8) & 0xFF00; }

int find_slot(int pid) {
  for (int i = 0; i < NRV_MAX_CHILDREN; i++)
    if (g_table.slots[i].state != FREE && g_table.slots[i].pid == pid) return i;
  return -1;
}

int free_slot() {
  for (int i = 0; i < NRV_MAX_CHILDREN; i++)
    if (g_table.slots[i].state == FREE) return i;
  return -1;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Collects a finished child: frees its slot and closes its handles.
void release(int slot) {
  norvale_Process_Wait(slot);
  g_table.slots[slot] = Slot();
  g_table.used--;
}

// Zero-time check of one running slot; when the child has ended it is
// marked exited and signal 23 is raised.
bool check(Slot& s) {
  int code = 0;
  int r = w32_wait_process(s.pid, false, &code);
  if (r == 0) return false;
  s.state = EXITED;
  s.status = r > 0 ? wait_status(code) : 0;
  nrv_raise(NRV_SIGCHLD);
  return true;
}

// One pass of a synchronous wait: true when the wait is to stop.
bool pump() {
  if (g_wait_callback) return g_wait_callback() != 0;
  Sleep(1);
  return false;
}

// The vector to start and the command line for the log.
bool build_command(const char* command, const char* const* argv, std::vector<std::string>& vec,
                   std::string& line) {
  if (!command || !*command) return false;
  if (argv) {
    vec.assign(1, command);
    line = Norvale_QuoteArg(command);
    for (size_t i = 1; argv[0] && argv[i]; i++) {
      vec.emplace_back(argv[i]);
      line += ' ';
      line += Norvale_QuoteArg(argv[i]);
    }
  } else {
    line = command;
    nrv_split_cmdline(line, vec);
  }
  return !vec.empty() && !vec[0].empty();
}

// Starts a child; own_out / own_err are redirection files of this layer.
int start(const char* command, const char* const* argv, int in, int out, int err, int own_out,
          int own_err) {
  std::vector<std::string> vec;
  std::string line;
  if (!build_command(command, argv, vec, line)) {
    platform_errno = EINVAL;
    return -1;
  }
  nrv_log(0, "norvale_Process_Forkexec32: CreateProcess: %s\n", nrv_log_shown_line(line.c_str()).c_str());
  int slot = free_slot();
  if (slot < 0) {  // a child nobody could wait for is never started
    platform_errno = EAGAIN;
    return -1;
  }
  int pid = 0;
  if (!w32_create_process(vec[0].c_str(), vec, in, out, err, &pid)) {
    int saved = errno;
    nrv_log(0, "norvale_Process_Forkexec32: exec %s failed", nrv_log_shown_line(line.c_str()).c_str());
    platform_errno = saved;
    return -1;
  }
  Slot& s = g_table.slots[slot];
  s = Slot();
  s.pid = pid;
  s.state = RUNNING;
  s.out = own_out;
  s.err = own_err == own_out ? -1 : own_err;
  g_table.used++;
  return pid;
}

// Opens a redirection file: read-write, at its end with append, else
// truncated; never through a link.  *created tells whether it was new.
int open_redirect(const char* name, int append, bool* created) {
  std::string host;
  if (!w32_host_path(name, host)) return -1;
  const int base = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
  int fd = open(host.c_str(), base | O_CREAT | O_EXCL, 0666);
  *created = fd >= 0;
  if (fd < 0 && errno == EEXIST) fd = open(host.c_str(), base | (append ? 0 : O_TRUNC));
  if (fd >= 0 && append) lseek(fd, 0, SEEK_END);
  return fd;
}

void remove_file(const char* name) {
  std::string host;
  if (w32_host_path(name, host)) unlink(host.c_str());
}

// Waits for a started child on the caller's behalf.  1 with its status;
// 0 with error 4 when the pump stopped the wait.
int run_wait(int pid, int* status) {
  int slot = find_slot(pid);
  NRV_ASSERT(slot >= 0);
  g_table.slots[slot].state = WAITED;
  for (;;) {
    nrv_DeliverSignals();
    int code = 0;
    int r = w32_wait_process(pid, false, &code);
    if (r != 0) {
      if (status) *status = r > 0 ? wait_status(code) : 0;
      release(slot);
      return 1;
    }
    if (pump()) {
      g_table.slots[slot].state = RUNNING;
      platform_errno = EINTR;
      return 0;
    }
  }
}

bool in_use(int pid) { return find_slot(pid) >= 0; }

}  // namespace

int nrv_proc_poll_child() {
  if (g_table.used == 0) return 0;
  for (int k = 0; k < NRV_MAX_CHILDREN; k++) {
    int i = (g_table.poll_cursor + k) % NRV_MAX_CHILDREN;
    Slot& s = g_table.slots[i];
    if (s.state != RUNNING) continue;
    g_table.poll_cursor = (i + 1) % NRV_MAX_CHILDREN;
    return check(s) ? 1 : 0;
  }
  return 0;
}

int norvale_Process_Forkexec32(const char* command, const char* const* argv, int in, int out,
                               int err, int /*show*/) {
  return start(command, argv, in, out, err, -1, -1);
}

int norvale_Process_ForkexecOut(const char* command, const char* const* argv, int out, int err,
                                int show) {
  return norvale_Process_Forkexec32(command, argv, -1, out, err, show);
}

int norvale_Process_ForkexecInOut(const char* command, const char* const* argv, int in, int out,
                                  int err, int show) {
  return norvale_Process_Forkexec32(command, argv, in, out, err, show);
}

int norvale_Process_Forkexec(const char* command, const char* const* argv, int show) {
  return norvale_Process_Forkexec32(command, argv, -1, -1, -1, show);
}

int norvale_Process_ForkexecRedirect(const char* command, const char* const* argv,
                                     const char* out_file, const char* err_file, int append,
                                     int /*show*/) {
  if (free_slot() < 0) {  // no file is touched for a child that cannot start
    platform_errno = EAGAIN;
    return -1;
  }
  int out = -1, err = -1;
  bool created = false, err_created = false;
  bool has_out = out_file && *out_file, has_err = err_file && *err_file;
  if (has_out && (out = open_redirect(out_file, append, &created)) < 0) return -1;
  if (has_err) {
    if (has_out && strcasecmp(err_file, out_file) == 0) {
      err = out;  // one file receives both streams
    } else if ((err = open_redirect(err_file, append, &err_created)) < 0) {
      int saved = errno;
      close_fd(out);
      if (created) remove_file(out_file);
      platform_errno = saved;
      return -1;
    }
  }
  int pid = start(command, argv, -1, out, err, out, err);
  if (pid < 0) {
    int saved = errno;
    if (err != out) close_fd(err);
    close_fd(out);
    platform_errno = saved;
  }
  return pid;
}

int norvale_Process_RunRedirect(const char* command, const char* const* argv, int* status,
                                const char* out_file, const char* err_file, int append,
                                int show) {
  int pid = norvale_Process_ForkexecRedirect(command, argv, out_file, err_file, append, show);
  return pid < 0 ? 0 : run_wait(pid, status);
}

int norvale_Process_Run(const char* command, const char* const* argv, int* status, int show) {
  int pid = norvale_Process_Forkexec(command, argv, show);
  return pid < 0 ? 0 : run_wait(pid, status);
}

char* norvale_Process_Output(const char* command, const char* const* argv, int* status,
                             int name_flag, int show) {
  thread_local std::string result;
  char dir[4096];
  uint32_t n = GetTempPath(sizeof dir, dir);
  std::string name = n > 0 && n < sizeof dir ? dir : ".";
  if (name.back() != '/' && name.back() != '\\') name += '/';
  name += "NRVXXXXXX";

  // The file is made in the host directory; its Windows name takes the
  // same six letters.
  std::string host;
  if (!w32_host_path(name.c_str(), host)) return nullptr;
  int fd = mkostemp(host.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  name.replace(name.size() - 6, 6, host.substr(host.size() - 6));

  int pid = norvale_Process_Forkexec32(command, argv, -1, fd, fd, show);
  if (pid < 0) {
    close(fd);
    unlink(host.c_str());
    platform_errno = EINVAL;
    return nullptr;
  }
  int ran = run_wait(pid, status);
  if (!ran) {
    close(fd);
    unlink(host.c_str());
    return nullptr;
  }
  if (name_flag) {
    close(fd);
    result = name;
    return result.data();
  }
  result.clear();
  struct stat st;
  if (fstat(fd, &st) == 0) {
    char buf[65536];
    ssize_t got;
    lseek(fd, 0, SEEK_SET);
    while ((got = read(fd, buf, sizeof buf)) > 0) result.append(buf, (size_t)got);
  }
  close(fd);
  unlink(host.c_str());
  return result.data();
}

int nrv_waitpid(int pid, int* status, int options) {
  if (g_table.used == 0 || (pid > 0 && !in_use(pid))) {
    platform_errno = ECHILD;
    return -1;
  }
  nrv_interrupt_clear();
  for (;;) {
    nrv_DeliverSignals();
    if (nrv_interrupted()) break;
    int found = -1;
    if (pid > 0) {
      int i = find_slot(pid);
      if (i < 0) {  // collected meanwhile by a handler
        platform_errno = ECHILD;
        return -1;
      }
      Slot& s = g_table.slots[i];
      if (s.state == RUNNING) check(s);
      if (s.state == EXITED) found = i;
    } else {
      for (int k = 0; k < NRV_MAX_CHILDREN && found < 0; k++) {
        int i = (g_table.wait_cursor + k) % NRV_MAX_CHILDREN;
        if (g_table.slots[i].state == EXITED) found = i;
      }
      if (found >= 0) g_table.wait_cursor = (found + 1) % NRV_MAX_CHILDREN;
    }
    if (found >= 0) {
      Slot& s = g_table.slots[found];
      int child = s.pid;
      if (status) *status = s.status;
      release(found);
      return child;
    }
    if (options & NRV_WNOHANG) return 0;
    if (pump()) break;
  }
  platform_errno = EINTR;
  return -1;
}

int nrv_wait(int* status) { return nrv_waitpid(-1, status, 0); }

int nrv_wait3(int* status, int options, struct nrv_rusage* usage) {
  if (usage) memset(usage, 0, sizeof *usage);
  return nrv_waitpid(-1, status, options);
}

int nrv_wait4(int pid, int* status, int options, struct nrv_rusage* usage) {
  if (usage) memset(usage, 0, sizeof *usage);
  return nrv_waitpid(pid, status, options);
}

void norvale_Process_Wait(int slot) {
  if (slot < 0 || slot >= NRV_MAX_CHILDREN) return;
  Slot& s = g_table.slots[slot];
  if (s.state == FREE) return;
  nrv_log(0, "norvale_Process_Wait: closing process handle(really) %d\n", s.pid);
  close_fd(s.err);
  close_fd(s.out);
}

void norvale_Process_WaitAll(void) {
  for (int i = 0; i < NRV_MAX_CHILDREN; i++) {
    Slot& s = g_table.slots[i];
    if (s.state == FREE) continue;
    if (s.state == RUNNING) check(s);  // reaps a child that has ended
    release(i);
  }
}

void nrv_set_wait_callback(nrv_wait_callback_t callback) { g_wait_callback = callback; }
