// Process creation with environment, identity and a start gate: fork, then
// only async-signal-safe calls in the child before execve.
#include "win32/w32_spawn.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <strings.h>

#include "win32/w32_env.h"
#include "win32/w32_error.h"
#include "win32/w32_process.h"

// Starts host programs for Win32-style requests and looks up the identity they may run as.
// w32_spawn builds all strings and pointer arrays before fork; the child then only arranges
// descriptors, signals and identity and executes the program. Two close-on-exec pipes join the
// processes: report carries an errno value back from a failed step, and gate holds a suspended
// child until w32_resume writes one byte. After a suspended start the w32_child owns the gate's
// write end, which w32_resume closes.
extern char** environ;

namespace {

// An empty list differs from null: it gives the child no variables at all.
std::vector<std::string> child_env(const std::vector<std::string>* env) {
  std::vector<std::string> out;
  if (!env) {
    for (char** e = environ; e && *e; e++) out.emplace_back(*e);
  } else {
    out = *env;
  }
  for (std::string& e : out)
    if (strncasecmp(e.c_str(), "PATH=", 5) == 0) e = "PATH=" + w32_path_list_to_host(e.c_str() + 5);
  return out;
}

// The pointers lead into texts, which must stay alive and unchanged until execve.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (std::string& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

// _exit skips the exit handlers and stdio buffers copied from the parent, which would otherwise
// run or be flushed twice.
[[noreturn]] void child_fail(int report, int err) {
  ssize_t ignored = write(report, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

}  // namespace

int w32_spawn(const w32_start& s, w32_child* child) {
  std::string host;
  if (!w32_find_program(s.program, host)) return 0;
  std::vector<std::string> args = s.argv;
  if (args.empty()) args.push_back(s.program);
  w32_args_for_program(host, args);
  std::vector<std::string> env = child_env(s.env);
  std::vector<char*> argp = pointers(args), envp = pointers(env);

  int report[2], gate[2] = {-1, -1};
  if (pipe2(report, O_CLOEXEC) != 0) {
    w32_set_error_from_errno();
    return 0;
  }
  if (s.suspended && pipe2(gate, O_CLOEXEC) != 0) {
    w32_set_error_from_errno();
    close(report[0]);
    close(report[1]);
    return 0;
  }
  // Copies of the chosen handles above the standard slots, so that one
  // naming another's slot cannot be overwritten first.
  int fds[3] = {s.in, s.out, s.err}, copies[3] = {-1, -1, -1};
  for (int i = 0; i < 3; i++)
    if (fds[i] >= 0) copies[i] = fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
  const w32_identity* as = s.as;
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    // The child's own copy of the write end would keep its read of the gate from ever seeing end
    // of file.
    if (gate[1] >= 0) close(gate[1]);
    // dup2 leaves close-on-exec off, so slots 0 to 2 survive execve while the copies do not.
    for (int i = 0; i < 3; i++)
      if (copies[i] >= 0 && dup2(copies[i], i) < 0) child_fail(report[1], errno);
    sigset_t none;
    sigemptyset(&none);
    // The mask and ignored signals would be inherited through execve, so both are reset.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; sig++) signal(sig, SIG_DFL);
    if (as) {
      // The user changes last, since without root the groups could no longer be set.
      if (setgroups(as->groups.size(), as->groups.data()) != 0 || setgid(as->gid) != 0 ||
          setuid(as->uid) != 0)
        child_fail(report[1], errno);
    }
    if (gate[0] >= 0) {
      char c = 0;
      ssize_t n;
      do n = read(gate[0], &c, 1);
      while (n < 0 && errno == EINTR);
      if (n != 1) _exit(1);  // closed without a resume: never runs
    }
    execve(host.c_str(), argp.data(), envp.data());
    child_fail(report[1], errno);
  }
  // The closes below may change errno.
  int fork_err = errno;
  for (int c : copies)
    if (c >= 0) close(c);
  // While this end is open, the read below cannot see the end of file that marks a successful
  // execve.
  close(report[1]);
  if (gate[0] >= 0) close(gate[0]);
  if (pid < 0) {
    close(report[0]);
    if (gate[1] >= 0) close(gate[1]);
    errno = fork_err;
    w32_set_error_from_errno();
    return 0;
  }
  // A suspended child reports a failed identity change before the gate; an
  // exec failure of a suspended child shows only as its exit status 127.
  int err = 0;
  ssize_t n = 0;
  // A suspended child waits for the gate, so reading here would block both processes; n stays 0.
  if (!s.suspended) {
    do n = read(report[0], &err, sizeof err);
    while (n < 0 && errno == EINTR);
  }
  close(report[0]);
  if (n == ssize_t(sizeof err)) {
    int code = 0;
    w32_wait_process(pid, true, &code);
    // Set after the wait, which may itself change errno.
    errno = err;
    w32_set_error_from_errno();
    return 0;
  }
  child->pid = pid;
  child->gate = gate[1];
  return 1;
}

int w32_resume(w32_child* child) {
  if (!child || child->gate < 0) return 0;
  char c = 1;
  ssize_t n = write(child->gate, &c, 1);
  close(child->gate);
  child->gate = -1;
  return n == 1 ? 1 : 0;
}

int w32_identity_of_user(const char* user, w32_identity* out) {
  if (!user || !*user || !out) {
    SetLastError(W32_ERROR_NONE_MAPPED);
    return 0;
  }
  std::vector<char> buf(16384);
  passwd pw, *found = nullptr;
  if (getpwnam_r(user, &pw, buf.data(), buf.size(), &found) != 0 || !found) {
    SetLastError(W32_ERROR_NONE_MAPPED);
    return 0;
  }
  int n = 64;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  // When 64 entries are too few, the call fails and stores the needed count in n, so the second
  // call fits.
  if (getgrouplist(user, pw.pw_gid, groups.data(), &n) < 0) {
    groups.resize(size_t(n));
    getgrouplist(user, pw.pw_gid, groups.data(), &n);
  }
  groups.resize(size_t(n > 0 ? n : 0));
  out->uid = pw.pw_uid;
  out->gid = pw.pw_gid;
  out->groups = groups;
  out->user = user;
  return 1;
}

int w32_terminate_process(int pid, unsigned) {
  // kill treats 0 and negative numbers as process groups or broadcasts, so they are refused first.
  if (pid <= 0 || kill(pid, SIGKILL) != 0) {
    if (pid <= 0) errno = EINVAL;
    w32_set_error_from_errno();
    return 0;
  }
  return 1;
}
