// The kivlib builtins that run programs: commands with their output or exit
// status, background starts with output to files, pipes to a running
// command, and interpreted callbacks for ended children and signals.
//
// Programs start from argument vectors (a command line is split by the
// Windows rules in the POSIX layer), never through a shell.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kiv/callback.h"
#include "kiv/mod_handle.h"
#include "kiv/mod_kivio.h"
#include "kiv/mod_kivlib.h"
#include "kiv/mod_unix.h"
#include "norvale/src/norvale.h"
#include "norvale/src/norvale_files.h"
#include "platform/Path.h"
#include "platform/platform_errno.h"

namespace {

constexpr int SHOW = 5, HIDE = 0;
constexpr int PIPE_READ_MAX = 4095;
constexpr int FLAG_REQUIRED = 1, FLAG_IN = 2, FLAG_OUT = 4, FLAG_ERR = 8, FLAG_ERR_KEEP = 16;
constexpr const char* HOME_ECHO = "echo $HOME/";

// Reports a start that failed: the family name, the command and the
// run-time library's text of the last error.
std::string cannot_execute(const char* family, const char* command) {
  std::string text = std::string(family) + ": Cannot execute command '" + command + "'";
  perror(text.c_str());
  return text + "\n";
}

// The vector of a program and its argument list: element 0 stands for the
// program and is not passed on.
std::vector<const char*> vector_of(const char* program, ccall_array<const char*> args) {
  std::vector<const char*> v;
  if (args.count > 0)
    v.assign(args.data, args.data + args.count);
  else
    v.push_back(program);
  v.push_back(nullptr);
  return v;
}

// Waits for pid while the event loop turns; its exit status.
int32_t wait_serving(int pid) {
  int former = callback_get_rfc_poll();
  callback_set_rfc_poll(1);
  int status = callback_wait_child(pid);
  callback_set_rfc_poll(former);
  return status;
}

struct StartOptions {
  bool show = false, hide = false, append = false, inherit = false;
};

int32_t start_background(const char* program, const char* const* argv, const char* out,
                         const char* err, StartOptions o) {
  callback_catch_sigchld();
  nrv_sighold(NRV_SIGCHLD);
  int show = (o.hide && !o.show) ? HIDE : SHOW;
  if (o.inherit) show |= NRV_SHOW_INHERIT;
  int pid = norvale_Process_ForkexecRedirect(program, argv, out, err, o.append ? 1 : 0, show);
  if (pid > 0) callback_forget_child(pid);
  nrv_sigrelse(NRV_SIGCHLD);
  if (pid <= 0) {
    cannot_execute("Kivlib_exec_async", program);
    return -1;
  }
  return pid;
}

int32_t start_program(const char* program, ccall_array<const char*> args, const char* out,
                      const char* err, StartOptions o) {
  std::vector<const char*> v = vector_of(program, args);
  return start_background(program, v.data(), out, err, o);
}

// --- Pipes ---------------------------------------------------------------------------------------
struct Pipe {
  int in = -1;   // the caller writes the command's standard input here
  int out = -1;  // and reads its standard output here
  int err = -1;  // and its standard error (the command clients' pipes, flag 8)
  int pid = 0;
  int eof = 0;
};
// The engine's pipes and the command clients' pipes (with their error
// pipe): two tables, so one kind never takes the other's slots.
Pipe engine_pipes[KIVLIB_MAX_PIPES];
Pipe client_pipes[KIVLIB_MAX_PIPES];

void release_pipe(void* p) {
  Pipe* s = static_cast<Pipe*>(p);
  if (s->in >= 0) close(s->in);
  if (s->out >= 0) close(s->out);
  if (s->err >= 0) close(s->err);
  s->in = s->out = s->err = -1;
  s->pid = 0;
}

Pipe* pipe_of(int32_t id) {
  Pipe* p = static_cast<Pipe*>(modh_get(modh_kind::pipe, uint32_t(id)));
  if (!p) platform_errno = EBADF;
  return p;
}

// Writes everything; a command that has gone away is a failed write, not
// a broken-pipe signal.
void write_all(int fd, const char* text, size_t n) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  bool broken = false;
  while (n > 0) {
    ssize_t w = write(fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      broken = errno == EPIPE;
      break;
    }
    text += w;
    n -= size_t(w);
  }
  if (broken) {
    timespec zero{0, 0};
    sigtimedwait(&block, nullptr, &zero);  // the signal the failed write raised
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

namespace kivlib_proc {

void exec_error(const char* builtin, const char* command) { cannot_execute(builtin, command); }

const char* exec_cmd(const char* command) {
  static std::string out;
  if (strncmp(command, HOME_ECHO, strlen(HOME_ECHO)) == 0) {
    platform_errno = EINVAL;
    return "";
  }
  callback_catch_sigchld();
  int status = 0;
  const char* text = norvale_Process_Output(command, nullptr, &status, 0, SHOW);
  if (!text) return (out = cannot_execute("Kivlib_exec_cmd", command)).c_str();
  // The exited-children stack is left alone: it may hold the status of a
  // background child whose callback is registered later.
  out = text;
  return out.c_str();
}

const char* exec_sync(const char* program, ccall_array<const char*> args) {
  static std::string out;
  callback_catch_sigchld();
  std::vector<const char*> v = vector_of(program, args);
  int status = 0;
  const char* file = norvale_Process_Output(program, v.data(), &status, 1, HIDE);
  if (!file) return (out = cannot_execute("Kivlib_exec_sync", program)).c_str();
  std::string name = file;
  const char* text = kivio_read_whole(name.c_str(), true, nullptr);
  out = text ? text : "";
  Path_Destroy(name.c_str());
  return out.c_str();
}

int32_t system_run(const char* command, int show) {
  callback_catch_sigchld();
  int status = 0;
  if (!norvale_Process_Run(command, nullptr, &status, show)) {
    cannot_execute("Kivlib_exec_system", command);
    return -1;
  }
  return status;
}
int32_t exec_system(const char* command) { return system_run(command, SHOW); }
int32_t exec_system_hide(const char* command) { return system_run(command, HIDE); }

int32_t exec_system2(const char* command) {
  callback_catch_sigchld();
  int pid = norvale_Process_Forkexec(command, nullptr, SHOW);
  if (pid <= 0) {
    cannot_execute("Kivlib_exec_system2", command);
    return -1;
  }
  return wait_serving(pid);
}

int32_t exec_async(const char* program, ccall_array<const char*> args, const char* out,
                   const char* err) {
  return start_program(program, args, out, err, {.show = true});
}
int32_t exec_async_append(const char* program, ccall_array<const char*> args, const char* out,
                          const char* err) {
  return start_program(program, args, out, err, {.show = true, .append = true});
}
int32_t exec_async_hide(const char* program, ccall_array<const char*> args, const char* out,
                        const char* err) {
  return start_program(program, args, out, err, {.hide = true});
}
int32_t exec_async_ex(const char* program, ccall_array<const char*> args, const char* out,
                      const char* err, ccall_array<const char*> options) {
  StartOptions o;
  for (int32_t i = 0; i < options.count; i++) {
    const char* t = options.data[i];
    if (!t) continue;
    if (strcmp(t, "inherit") == 0) o.inherit = true;
    if (strcmp(t, "append") == 0) o.append = true;
    if (strcmp(t, "show") == 0) o.show = true;
    if (strcmp(t, "hide") == 0) o.hide = true;
  }
  return start_program(program, args, out, err, o);
}
int32_t exec_async_str(const char* command, const char* out, const char* err) {
  return start_background(command, nullptr, out, err, {.show = true});
}

int32_t exec_serial(const char* program, ccall_array<const char*> args, const char* out,
                    const char* err) {
  int32_t pid = exec_async(program, args, out, err);
  return pid < 0 ? -1 : wait_serving(pid);
}
int32_t exec_serial_append(const char* program, ccall_array<const char*> args, const char* out,
                           const char* err) {
  int32_t pid = exec_async_append(program, args, out, err);
  return pid < 0 ? -1 : wait_serving(pid);
}

// Not supported on this platform.
const char* exec_cmd_input(const char*, const char*) {
  platform_errno = ENOSYS;
  return "";
}
int32_t exec_pipe(const char*, const char*) {
  platform_errno = ENOSYS;
  return -1;
}

}  // namespace kivlib_proc

namespace {

// Starts a command (argv null) or a program with pipes to it.  newer: the
// command clients' pipes (flag 8 a pipe from standard error, which else
// joins the output pipe unless flag 16 is given; a full table answers -1).
int32_t start_pipe(const char* command, const char* const* argv, int32_t flags, bool newer) {
  if (((flags & FLAG_OUT) || (newer && (flags & FLAG_ERR))) && !(flags & FLAG_REQUIRED)) {
    platform_errno = EINVAL;
    return -1;
  }
  Pipe* pipes = newer ? client_pipes : engine_pipes;
  int slot = 0;
  while (slot < KIVLIB_MAX_PIPES && pipes[slot].pid != 0) slot++;
  if (slot == KIVLIB_MAX_PIPES) return newer ? -1 : KIVLIB_MAX_PIPES;
  callback_catch_sigchld();
  Pipe& p = pipes[slot];
  p = Pipe{};
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  bool made = (!(flags & FLAG_IN) || pipe2(in, O_CLOEXEC) == 0) &&
              (!(flags & FLAG_OUT) || pipe2(out, O_CLOEXEC) == 0) &&
              (!newer || !(flags & FLAG_ERR) || pipe2(err, O_CLOEXEC) == 0);
  int child_err = err[1];
  if (newer && !(flags & FLAG_ERR) && (flags & FLAG_OUT) && !(flags & FLAG_ERR_KEEP))
    child_err = out[1];
  int pid = made ? norvale_Process_ForkexecInOut(command, argv, in[0], out[1], child_err, SHOW) : -1;
  for (int fd : {in[0], out[1], err[1]})
    if (fd >= 0) close(fd);
  if (pid <= 0) {
    for (int fd : {in[1], out[0], err[0]})
      if (fd >= 0) close(fd);
    cannot_execute("Kivlib_open_pipe", command);
    return -1;
  }
  p.in = in[1];
  p.out = out[0];
  p.err = err[0];
  p.pid = pid;
  uint32_t id = modh_new(modh_kind::pipe, &p, release_pipe);
  if (!id) {
    int child = p.pid;
    release_pipe(&p);
    callback_wait_child(child);
    platform_errno = EMFILE;
    return -1;
  }
  return int32_t(id);
}

}  // namespace

namespace kivlib_proc {

int32_t open_pipe(const char* command, int32_t flags) {
  return start_pipe(command, nullptr, flags, false);
}

void put_pipe(const char* text, int32_t id) {
  Pipe* p = pipe_of(id);
  if (p && p->in >= 0) write_all(p->in, text, strlen(text));
}

const char* get_pipe(int32_t id, int32_t count) {
  static char buffer[PIPE_READ_MAX + 1];
  Pipe* p = pipe_of(id);
  if (!p || p->eof || p->out < 0) return "";
  size_t want = count <= 0 || count > PIPE_READ_MAX ? PIPE_READ_MAX : size_t(count);
  ssize_t n;
  do n = read(p->out, buffer, want);
  while (n < 0 && errno == EINTR);
  if (n == 0) p->eof = 1;
  buffer[n > 0 ? n : 0] = '\0';
  return buffer;
}

int32_t pipe_out_stream(int32_t id, const char* mode) {
  Pipe* p = pipe_of(id);
  if (!p || p->out < 0) return 0;
  int fd = fcntl(p->out, F_DUPFD_CLOEXEC, 3);
  FILE* f = fd >= 0 ? fdopen(fd, mode) : nullptr;
  if (!f) {
    if (fd >= 0) close(fd);
    return 0;
  }
  return int32_t(kivio_stream_new(f, !strchr(mode, 'b')));
}

int32_t pipe_eof(int32_t id) {
  Pipe* p = pipe_of(id);
  return p ? p->eof : 0;
}

int32_t close_pipe(int32_t id) {
  Pipe* p = pipe_of(id);
  if (!p) return -1;
  int pid = p->pid;
  modh_free(modh_kind::pipe, uint32_t(id));
  return callback_wait_child(pid);
}

// The command clients' pipe builtins.
int32_t open_pipe_newer(const char* command, int32_t flags) {
  return start_pipe(command, nullptr, flags, true);
}
int32_t open_pipev(const char* program, ccall_array<const char*> args, int32_t flags) {
  std::vector<const char*> v = vector_of(program, args);
  return start_pipe(program, v.data(), flags, true);
}
int32_t pipe_get_pid(int32_t id) {
  Pipe* p = pipe_of(id);
  return p ? p->pid : -1;
}
void close_pipe_nowait(int32_t id) {
  if (!modh_free(modh_kind::pipe, uint32_t(id))) platform_errno = EBADF;
}

void process_notify(int32_t pid, const char* module, const char* function) {
  callback_set_child(pid, module, function);
}

void signal_notify(int32_t sig, const char* module, const char* function) {
  int layer = mod_unix_signal(sig);
  if (layer < 0 || layer == NRV_SIGCHLD) {
    platform_errno = EINVAL;
    return;
  }
  callback_set_signal(layer, module, function);
}

}  // namespace kivlib_proc
