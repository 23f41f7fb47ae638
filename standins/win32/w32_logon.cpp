// Logons over PAM, tokens as account ids, per-thread impersonation and
// starts as another user behind a gate.
#include "win32/w32_logon.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <signal.h>
#include <strings.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "win32/w32_env.h"
#include "win32/w32_error.h"
#include "win32/w32_identity.h"
#include "win32/w32_process.h"

namespace {

// Checks passwords, turns accounts into tokens, and applies those tokens either to the calling
// thread or to a new child. LogonUser asks the backend set here, or PAM when it is null, and
// builds a token from the passwd and group databases only after the password holds. Impersonation
// changes just the thread's file access ids, and RevertToSelf puts them back. A child started
// suspended waits at a pipe whose write end is kept in W32Child until w32_resume_child or
// w32_kill_child uses it up.
std::atomic<w32_logon_backend_fn> g_backend{nullptr};

int fail(uint32_t code) {
  SetLastError(code);
  return 0;
}

// Answers every prompt of the conversation with the password.
int converse(int n, const struct pam_message** msg, struct pam_response** resp, void* data) {
  if (n <= 0 || n > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  // Zeroed memory leaves a null answer for messages that are no prompts, such as info and error
  // texts.
  auto* r = static_cast<pam_response*>(calloc(size_t(n), sizeof(pam_response)));
  if (!r) return PAM_BUF_ERR;
  for (int i = 0; i < n; i++) {
    int style = msg[i]->msg_style;
    if (style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON) {
      // PAM frees each answer with free, so every prompt gets its own heap copy.
      r[i].resp = strdup(static_cast<const char*>(data));
      if (!r[i].resp) {
        // On failure PAM takes nothing over, so the answers made so far are released here.
        for (int j = 0; j < i; j++) free(r[j].resp);
        free(r);
        return PAM_BUF_ERR;
      }
    }
  }
  *resp = r;
  return PAM_SUCCESS;
}

// A failed logon costs the caller no delay: the server that logs clients on
// serves every connection from one thread.
void no_delay(int, unsigned, void*) {}

bool domain_is_local(const char* domain) {
  if (!domain || !*domain || strcmp(domain, ".") == 0) return true;
  char name[64];
  uint32_t size = sizeof name;
  // A computer name that does not fit the buffer makes the call fail, and the domain then counts
  // as not local.
  return GetComputerName(name, &size) && strcasecmp(name, domain) == 0;
}

W32Token* token_of(const char* user, const char* domain) {
  struct passwd pw, *found = nullptr;
  std::vector<char> buf(16384);
  if (getpwnam_r(user, &pw, buf.data(), buf.size(), &found) != 0 || !found) return nullptr;
  auto* t = new W32Token{pw.pw_uid, pw.pw_gid, {}, user, domain ? domain : ""};
  int n = 64;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  // When the array is too small getgrouplist returns -1 and puts the needed count in n. With 70
  // groups the first call fails, the array grows from 64 to 70, and the second call fills it.
  if (getgrouplist(user, pw.pw_gid, groups.data(), &n) < 0) {
    groups.resize(size_t(n));
    if (getgrouplist(user, pw.pw_gid, groups.data(), &n) < 0) n = 0;
  }
  groups.resize(size_t(n));
  // The list is never left empty: the primary group stands in when no groups could be read.
  t->groups = groups.empty() ? std::vector<gid_t>{pw.pw_gid} : groups;
  return t;
}

// The thread's own supplementary groups, kept at its first impersonation.
thread_local std::vector<gid_t> t_own_groups;
thread_local bool t_own_kept = false;

long set_thread_groups(const std::vector<gid_t>& g) {
  // The raw system call changes the calling thread only. The C library's setgroups would carry the
  // change to every thread of the process.
  return syscall(SYS_setgroups, g.size(), g.data());
}

}  // namespace

void w32_logon_set_backend(w32_logon_backend_fn backend) { g_backend = backend; }

uint32_t w32_logon_pam(const char* user, const char* password) {
  // A writable copy of the password: converse reads it through its data pointer, and it can be
  // wiped afterwards.
  std::string pw = password ? password : "";
  struct pam_conv conv = {converse, pw.data()};
  pam_handle_t* h = nullptr;
  if (pam_start(W32_PAM_SERVICE, user, &conv, &h) != PAM_SUCCESS) return W32_ERROR_LOGON_FAILURE;
  pam_set_item(h, PAM_FAIL_DELAY, reinterpret_cast<const void*>(no_delay));
  int rc = pam_authenticate(h, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  // A correct password is not enough; the account rules, such as expiry, must also admit the user.
  if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(h, PAM_SILENT);
  pam_end(h, rc);
  // explicit_bzero is used because a plain memset before the string's end of life could be
  // optimised away. It comes after pam_end, when no conversation can read the copy any more.
  explicit_bzero(pw.data(), pw.size());
  return rc == PAM_SUCCESS ? 0 : W32_ERROR_LOGON_FAILURE;
}

int LogonUser(const char* user, const char* domain, const char* password, uint32_t type,
              uint32_t provider, W32Token** token) {
  if (token) *token = nullptr;
  if (!user || !*user || type != LOGON32_LOGON_INTERACTIVE || provider != LOGON32_PROVIDER_DEFAULT)
    return fail(W32_ERROR_INVALID_PARAMETER);
  if (!domain_is_local(domain)) return fail(W32_ERROR_NO_SUCH_DOMAIN);
  // Loaded once, so the null test and the call see the same pointer even if another thread changes
  // the backend.
  w32_logon_backend_fn backend = g_backend.load();
  uint32_t rc = backend ? backend(user, password ? password : "")
                        : w32_logon_pam(user, password ? password : "");
  if (rc) return fail(rc);
  // The password held, but without a passwd entry there are no ids to make a token from, so this
  // fails like a wrong password.
  W32Token* t = token_of(user, domain);
  if (!t) return fail(W32_ERROR_LOGON_FAILURE);
  if (token)
    *token = t;
  else
    delete t;
  return 1;
}

W32Token* w32_token_for_user(const char* user) {
  W32Token* t = user && *user ? token_of(user, "") : nullptr;
  if (!t) SetLastError(W32_ERROR_LOGON_FAILURE);
  return t;
}

void w32_close_token(W32Token* token) { delete token; }

int ImpersonateLoggedOnUser(const W32Token* token) {
  if (!token) return fail(W32_ERROR_INVALID_HANDLE);
  // Kept once per thread: when one impersonation follows another without a revert, getgroups would
  // return the first token's groups instead of the thread's own.
  if (!t_own_kept) {
    int n = getgroups(0, nullptr);
    t_own_groups.resize(size_t(n > 0 ? n : 0));
    if (n > 0 && getgroups(n, t_own_groups.data()) < 0) t_own_groups.clear();
    t_own_kept = true;
  }
  // Done first, so that a refusal returns before either file access id has changed.
  if (set_thread_groups(token->groups) != 0) {
    w32_set_error_from_errno();
    return 0;
  }
  setfsgid(token->gid);
  setfsuid(token->uid);
  // setfsuid and setfsgid report no errors, they just return the previous id. Passing -1, which is
  // never valid, changes nothing and so reads back the id now in force.
  if (uid_t(setfsuid(uid_t(-1))) != token->uid || gid_t(setfsgid(gid_t(-1))) != token->gid) {
    // Undoes whichever of the changes did take effect.
    RevertToSelf();
    return fail(W32_ERROR_ACCESS_DENIED);
  }
  return 1;
}

int RevertToSelf() {
  // The effective ids were never touched by impersonation, so they serve as the values to return
  // to.
  setfsuid(geteuid());
  setfsgid(getegid());
  if (t_own_kept) set_thread_groups(t_own_groups);
  return 1;
}

int w32_start_child(const W32Token* token, const char* program,
                    const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    int in, int out, int err, bool suspended, W32Child* child) {
  std::string host;
  if (!child || !w32_find_program(program, host)) return 0;
  std::vector<std::string> envs;
  for (const std::string& e : env) {
    // The name is matched in any case and rewritten, so "Path=..." reaches the child as "PATH=..."
    // in host form.
    if (e.size() >= 5 && strncasecmp(e.c_str(), "PATH=", 5) == 0)
      envs.push_back("PATH=" + w32_path_list_to_host(e.c_str() + 5));
    else
      envs.push_back(e);
  }
  std::vector<std::string> args = argv;
  if (args.empty()) args.push_back(program);
  std::vector<char*> argp, envp;
  // The pointers refer into args and envs, so neither vector may change from here until execve.
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Everything the child needs is made before fork: it only calls
  // async-signal-safe functions.
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  int src[3] = {in, out, err}, copy[3] = {-1, -1, -1};
  bool ok = null_fd >= 0;
  for (int i = 0; ok && i < 3; i++) {
    // Copies numbered 3 or higher keep the dup2 calls in the child from overwriting a source still
    // needed, for example when out is given as 0.
    copy[i] = fcntl(src[i] >= 0 ? src[i] : null_fd, F_DUPFD_CLOEXEC, 3);
    ok = copy[i] >= 0;
  }
  int gate[2] = {-1, -1};
  if (ok && suspended) ok = pipe2(gate, O_CLOEXEC) == 0;
  // Keeps the errno of a failed preparation step, since the close calls below may change it.
  int saved = errno;
  pid_t pid = ok ? fork() : -1;
  if (ok && pid < 0) saved = errno;
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    // A blocked signal mask survives both fork and execve, so the program would otherwise start
    // with the starter's mask.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; s++) sigaction(s, &dfl, nullptr);
    if (token) {
      setsid();
      // Groups and gid go before the uid, because giving up the superuser's uid also gives up the
      // right to change them. Any refusal ends the child, so the program never runs with only some
      // of the token's ids.
      if (syscall(SYS_setgroups, token->groups.size(), token->groups.data()) != 0 ||
          syscall(SYS_setgid, token->gid) != 0 || syscall(SYS_setuid, token->uid) != 0)
        _exit(126);
    }
    // dup2 leaves close-on-exec clear on the new descriptor, so 0, 1 and 2 stay open across execve
    // although the copies have it set.
    for (int i = 0; i < 3; i++)
      if (dup2(copy[i], i) < 0) _exit(126);
    if (suspended) {
      char go = 0;
      ssize_t n;
      // The byte written by w32_resume_child lets the child go on; a signal only restarts the
      // read.
      do n = read(gate[0], &go, 1);
      while (n < 0 && errno == EINTR);
      if (n != 1) _exit(127);  // the starter gave up on it
    }
    // This has to follow the gate read, as it closes the gate along with every other descriptor
    // from 3 up.
    syscall(SYS_close_range, 3U, ~0U, 0U);
    execve(host.c_str(), argp.data(), envp.data());
    _exit(127);
  }
  for (int fd : copy)
    if (fd >= 0) close(fd);
  if (null_fd >= 0) close(null_fd);
  if (gate[0] >= 0) close(gate[0]);
  if (pid < 0) {
    if (gate[1] >= 0) close(gate[1]);
    errno = saved;
    w32_set_error_from_errno();
    return 0;
  }
  child->pid = pid;
  child->gate = gate[1];
  return 1;
}

int w32_resume_child(W32Child* child) {
  if (!child || child->gate < 0) return 0;
  char go = 1;
  ssize_t n;
  do n = write(child->gate, &go, 1);
  while (n < 0 && errno == EINTR);
  close(child->gate);
  // Marks the gate as used, so a second resume returns 0 instead of writing to a closed or reused
  // descriptor.
  child->gate = -1;
  return n == 1;
}

void w32_kill_child(W32Child* child) {
  // The test on pid matters: kill with 0 or -1 would signal a whole process group or every process
  // it may reach.
  if (!child || child->pid <= 0) return;
  if (child->gate >= 0) close(child->gate);  // a waiting child ends on its own
  child->gate = -1;
  kill(child->pid, SIGKILL);
  // The blocking wait collects the killed child, so no zombie is left.
  w32_wait_process(child->pid, true, nullptr);
  child->pid = -1;
}
