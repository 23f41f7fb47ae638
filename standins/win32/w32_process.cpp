// Processes of the Win32 stand-in over posix_spawn and waitpid.
#include "win32/w32_process.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "win32/w32_drive.h"
#include "win32/w32_env.h"
#include "win32/w32_error.h"

// Finds programs, starts them with posix_spawn, and waits for one given child. Starting resolves
// the name to a host path, adapts the arguments and PATH for the child, then collects file actions
// and signal settings in a SpawnSetup that cleans up on every return. Steps of the start hand on
// an error number, and the first nonzero one skips the rest and becomes errno and the last error.
// A child's exit status is obtained separately through w32_wait_process.
extern char** environ;

namespace {

bool is_executable(const std::string& host) {
  struct stat st;
  // The regular file test is needed because X_OK on a directory means search permission and would
  // succeed.
  return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(host.c_str(), X_OK) == 0;
}

bool is_drive_abs(std::string_view s) {
  return s.size() >= 3 && isalpha((unsigned char)s[0]) && s[1] == ':' &&
         (s[2] == '\\' || s[2] == '/');
}

bool ends_with_exe(std::string_view s) {
  // The length must exceed 4, so a bare ".exe" does not count and removing the suffix never leaves
  // an empty name.
  return s.size() > 4 && strncasecmp(s.data() + s.size() - 4, ".exe", 4) == 0;
}

// Whether a host path lies at or below a host directory.
bool lies_below(std::string_view path, std::string_view dir) {
  if (dir == "/") return true;
  // The slash test keeps siblings out: "/z/bin2/x" starts with "/z/bin" but does not lie below it.
  return path.size() > dir.size() && path.substr(0, dir.size()) == dir && path[dir.size()] == '/';
}

// The child's environment: ours, with PATH in host form.
std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; e++) {
    if (strncmp(*e, "PATH=", 5) == 0)
      env.push_back("PATH=" + w32_path_list_to_host(*e + 5));
    else
      env.emplace_back(*e);
  }
  return env;
}

// The result points into texts and ends with the null that exec calls expect; texts must outlive
// it unchanged.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (std::string& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

// Owns the spawn attributes, file actions and the temporary descriptors.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  std::vector<int> temps;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    // Closes this process's copies whether or not the spawn succeeded.
    for (int fd : temps) close(fd);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  // Each chosen handle is first copied above 2, so that handles naming one
  // another's slots (out given as 0, say) cannot overwrite each other.
  int choose(int fd, int slot) {
    // With no action added for the slot, the child keeps the parent's own descriptor there.
    if (fd < 0) return 0;
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return errno;
    temps.push_back(copy);
    return posix_spawn_file_actions_adddup2(&actions, copy, slot);
  }
};

}  // namespace

int w32_find_program(const char* program, std::string& host) {
  if (!program || !*program) {
    errno = EINVAL;
    w32_set_error_from_errno();
    return 0;
  }
  std::string p = program;
  // "x.exe" is also tried as "x", and "x" as "x.exe"; the spelling given comes first.
  std::string names[2] = {p, ends_with_exe(p) ? p.substr(0, p.size() - 4) : p + ".exe"};
  for (const std::string& n : names)
    if (w32_host_path(n.c_str(), host) && is_executable(host)) return 1;
  // A name with a slash, backslash or colon already says where it lies, so PATH is not searched
  // for it.
  if (p.find_first_of("\\/:") == std::string::npos) {
    for (const std::string& dir : w32_path_dirs()) {
      // Both spellings are tried in one directory before the next, so an earlier PATH entry wins
      // even with the second spelling.
      for (const std::string& n : names) {
        host = dir + (dir.back() == '/' ? "" : "/") + n;
        if (is_executable(host)) return 1;
      }
    }
  }
  errno = ENOENT;
  w32_set_error_from_errno();
  return 0;
}

bool w32_is_own_program(const std::string& host) {
  const char* home = getenv("ZEP_HOME");
  std::string root;
  // Without a usable ZEP_HOME no program counts as the installation's own, and drive paths in
  // arguments are then converted for all of them.
  if (!home || !*home || !w32_host_path(home, root)) return false;
  // A root of "/" already ends in a slash, so "bin" is added without another.
  return lies_below(host, root + (root == "/" ? "bin" : "/bin"));
}

void w32_args_for_program(const std::string& host, std::vector<std::string>& args) {
  if (w32_is_own_program(host)) return;
  for (std::string& a : args) {
    std::string h;
    // Only an argument that is a drive path from its first character is converted: "C:\a" may
    // change, "/o:C:\a" does not. A path that cannot be mapped stays as it is.
    if (is_drive_abs(a) && w32_host_path(a.c_str(), h)) a = h;
  }
}

int w32_create_process(const char* program, const std::vector<std::string>& argv, int in,
                       int out, int err, int* pid) {
  std::string host;
  if (!w32_find_program(program, host)) return 0;

  std::vector<std::string> args = argv;
  if (args.empty()) args.push_back(program);
  w32_args_for_program(host, args);
  std::vector<std::string> env = child_environment();
  std::vector<char*> argp = pointers(args), envp = pointers(env);

  SpawnSetup s;
  int rc = s.choose(in, 0);
  if (!rc) rc = s.choose(out, 1);
  if (!rc) rc = s.choose(err, 2);
  // File actions run in the order added, so this must follow the three choose calls: closing from
  // 3 up earlier would take away the copies that dup2 reads.
  if (!rc) rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  sigset_t all, none;
  sigfillset(&all);
  // The actions of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set to
  // reset.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  sigemptyset(&none);
  if (!rc) rc = posix_spawnattr_setsigdefault(&s.attr, &all);
  if (!rc) rc = posix_spawnattr_setsigmask(&s.attr, &none);
  if (!rc) rc = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t child = -1;
  if (!rc) rc = posix_spawn(&child, host.c_str(), &s.actions, &s.attr, argp.data(), envp.data());
  if (rc) {
    // The spawn functions return the error number, so it is put into errno for the conversion
    // below.
    errno = rc;
    w32_set_error_from_errno();
    return 0;
  }
  if (pid) *pid = child;
  return 1;
}

int w32_wait_process(int pid, bool block, int* code) {
  if (pid <= 0) {  // one given child only, never "any"
    errno = EINVAL;
    w32_set_error_from_errno();
    return -1;
  }
  int st = 0;
  pid_t r;
  do {
    // With WNOHANG waitpid returns 0 while the child still runs, which is passed on as 0 below.
    r = waitpid(pid, &st, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    w32_set_error_from_errno();
    return -1;
  }
  if (r == 0) return 0;
  // Exit status 3 gives 3, and death by SIGKILL (9) gives 137.
  if (code) *code = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : 0;
  return 1;
}

uint32_t GetCurrentProcessId() { return (uint32_t)getpid(); }

uint32_t GetModuleFileName(char* buf, uint32_t size) {
  char exe[PATH_MAX];
  // readlink adds no terminator, so a byte is kept free for the one set below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string win;
  if (n <= 0) {
    w32_set_error_from_errno();
    return 0;
  }
  exe[n] = 0;
  if (!w32_win_path(exe, win)) {
    w32_set_error_from_errno();
    return 0;
  }
  // The terminator must fit as well, though the returned length leaves it out: a 10-character path
  // needs size 11 and returns 10.
  if (!buf || size < win.size() + 1) {
    SetLastError(W32_ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  memcpy(buf, win.c_str(), win.size() + 1);
  return (uint32_t)win.size();
}
