// The clib builtin table: a handful of run-time library services.
#include <sys/random.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kiv/ccall_wrap.h"
#include "kiv/mod_unix.h"
#include "norvale/src/norvale.h"
#include "norvale/src/norvale_files.h"
#include "platform/Env.h"
#include "platform/Path.h"
#include "platform/platform_errno.h"
#include "util/automnt.h"

namespace {

constexpr int MKTEMP_TRIES = 100;

void exit_(int32_t code) {
  fflush(nullptr);
  exit(code);
}
const char* getcwd_() { return automnt_fix(Path_GetCurrent()); }
const char* getenv_(const char* name) { return Env_Get(name); }
int32_t inenv(const char* name) { return Env_Get(name) != nullptr; }
void putenv_(const char* text) { Env_SetTraditional(text); }
const char* getlogin_() { return Env_GetUserName(); }
const char* getosuser() {
  const char* n = nrv_getlogin();
  return n ? n : "";
}

// The password field is the layer's "*", never a real one.
const char* getpw(int32_t uid) {
  static std::string line;
  struct nrv_passwd* pw = nrv_getpwuid(uid);
  if (!pw) return "";
  auto s = [](const char* t) { return t ? t : ""; };
  char ids[32];
  snprintf(ids, sizeof ids, "%d:%d", pw->pw_uid, pw->pw_gid);
  line = std::string(s(pw->pw_name)) + ":*:" + ids + ":" + s(pw->pw_gecos) + ":" + s(pw->pw_dir) +
         ":" + s(pw->pw_shell) + "\n";
  return line.c_str();
}

// The template's trailing X characters become random letters and digits;
// the name is answered only when nothing of that name exists.
const char* mktemp_(const char* name_template) {
  static std::string name;
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string t = name_template ? name_template : "";
  size_t x = t.size();
  while (x > 0 && t[x - 1] == 'X') x--;
  if (t.size() - x < 6) {
    platform_errno = EINVAL;
    return "";
  }
  for (int tries = 0; tries < MKTEMP_TRIES; tries++) {
    unsigned char random[64];
    if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return "";
    name = t;
    for (size_t i = x; i < name.size(); i++)
      name[i] = letters[random[(i - x) % sizeof random] % (sizeof letters - 1)];
    if (nrv_access(name.c_str(), 0) != 0 && errno == ENOENT) return name.c_str();
  }
  platform_errno = EEXIST;
  return "";
}

void sleep_(int32_t seconds) { nrv_sleep(seconds > 0 ? unsigned(seconds) : 0); }

// The command line is split by the Windows rules and run from that vector,
// never through a shell.  Its exit status (exit code << 8), or -1 when it
// could not be run.
int32_t system_(const char* command) {
  if (!command || !*command) return -1;
  nrv_sighold(NRV_SIGCHLD);
  int status = 0;
  int ran = norvale_Process_Run(command, nullptr, &status, 5);
  nrv_sigrelse(NRV_SIGCHLD);
  return ran ? status : -1;
}

}  // namespace

const ccall_entry mod_clib_table[] = {
    CCALL_ROW("clib:Clib_exit", exit_),
    CCALL_ROW("clib:Clib_getcwd", getcwd_),
    CCALL_ROW("clib:Clib_getenv", getenv_),
    CCALL_ROW("clib:Clib_inenv", inenv),
    CCALL_ROW("clib:Clib_putenv", putenv_),
    CCALL_ROW("clib:Clib_getlogin", getlogin_),
    CCALL_ROW("clib:Clib_getosuser", getosuser),
    CCALL_ROW("clib:Clib_getpw", getpw),
    CCALL_ROW("clib:Clib_mktemp", mktemp_),
    CCALL_ROW("clib:Clib_sleep", sleep_),
    CCALL_ROW("clib:Clib_system", system_),
    CCALL_END,
};
