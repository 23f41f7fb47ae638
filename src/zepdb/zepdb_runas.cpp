// The run of zepdb itself again under the administrator account, for a
// command started by the local system account.  The child gets this
// program's own vector, word for word, so a word holding a blank or a
// quote stays one argument; the line built from it serves the trace and
// the length limit only.  The password lives in one buffer that is wiped
// once the logon has used it.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "norvale/src/norvale.h"
#include "platform/prodadm.h"
#include "win32/w32_desktop.h"
#include "win32/w32_error.h"
#include "win32/w32_logon.h"
#include "win32/w32_process.h"
#include "zepdb/zepdb_cmd.h"
#include "zepdb/zepdb_front.h"

extern char** environ;

namespace {

constexpr int kInfoSize = 513;
constexpr unsigned kMaximumAllowed = 0x02000000;

// Everything the run holds, given back on every path.
struct RunAs {
  W32Token* token = nullptr;
  HWINSTA original = nullptr;
  HWINSTA station = nullptr;
  HDESK desktop = nullptr;
  char info[kInfoSize] = {};

  ~RunAs() {
    memset(info, 0, sizeof info);
    if (token) w32_close_token(token);
    if (desktop) CloseDesktop(desktop);
    if (station) {
      if (original && !SetProcessWindowStation(original))
        Msg_Print(ZEPDB_ERROR, "reset original process winsta failed %d\n", int(GetLastError()));
      CloseWindowStation(station);
    }
  }
};

// The administrator's logon: 1 with the token, else 0 after the messages.
int log_on(RunAs& run, std::string& user) {
  int got = prodadm_GetAdminUserInfo(run.info, sizeof run.info);
  if (got < 0) {
    Msg_Print(ZEPDB_ERROR, "Cannot get admin user name.\n");
    return 0;
  }
  if (got > 0) {
    Msg_Print(ZEPDB_ERROR, "Not enough buffer to get admin user info.\n");
    return 0;
  }
  const char *name = nullptr, *domain = nullptr, *password = nullptr;
  if (!prodadm_InfoUser(run.info, &name) || !*name) {
    Msg_Print(ZEPDB_ERROR, "Cannot get admin user name.\n");
    return 0;
  }
  if (!prodadm_InfoDomain(run.info, &domain)) {
    Msg_Print(ZEPDB_ERROR, "Cannot get admin user domain.\n");
    return 0;
  }
  if (!prodadm_InfoPassword(run.info, &password)) {
    Msg_Print(ZEPDB_ERROR, "Cannot get admin user password.\n");
    return 0;
  }
  user = name;
  int ok = LogonUser(name, domain, password, LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT,
                     &run.token);
  int code = int(GetLastError());
  std::string shown_domain = domain;
  memset(run.info, 0, sizeof run.info);
  prodadm_FreeAdminUserInfo();  // the process's own copy holds the password too
  if (ok) return 1;
  Msg_Print(ZEPDB_ERROR, "LogonUser failed. Domain:%s USER:%s.\n", shown_domain.c_str(),
            user.c_str());
  Msg_Print(ZEPDB_ERROR, "Cannot check password for admin user (%s).\n", user.c_str());
  Msg_Print(ZEPDB_ERROR, "couldn't log on as zep_root %d", code);
  return 0;
}

}  // namespace

int zepdb_run_as_admin(int argc, const char* const* argv) {
  char self[ZEPDB_LINE_MAX + 1];
  uint32_t n = GetModuleFileName(self, sizeof self);
  if (n == 0 || n >= sizeof self) {
    Msg_Print(ZEPDB_ERROR, "Command (%s %s) is too long.\n", argc > 0 ? argv[0] : "", "");
    return 0;
  }
  std::vector<std::string> words{self};
  std::string line = Norvale_QuoteArg(self);
  for (int i = 1; i < argc; i++) {
    words.emplace_back(argv[i]);
    line += ' ';
    line += Norvale_QuoteArg(argv[i]);
  }
  if (line.size() > ZEPDB_LINE_MAX) {
    Msg_Print(ZEPDB_ERROR, "Command (%s %s) is too long.\n", self, argc > 1 ? argv[1] : "");
    return 0;
  }
  Msg_Print(ZEPDB_TRACE, "Execute as zep_root: %s\n", line.c_str());

  RunAs run;
  std::string user;
  if (!log_on(run, user)) return 0;

  run.original = GetProcessWindowStation();
  run.station = CreateWindowStation("zepdbwinsta", 0, kMaximumAllowed, nullptr);
  if (!run.station) {
    Msg_Print(ZEPDB_ERROR, "create winsta failed %d\n", int(GetLastError()));
    return 0;
  }
  if (!SetProcessWindowStation(run.station)) {
    Msg_Print(ZEPDB_ERROR, "set process winsta failed %d\n", int(GetLastError()));
    return 0;
  }
  run.desktop = CreateDesktop("zepdbdesk", nullptr, nullptr, 0, kMaximumAllowed, nullptr);
  if (!run.desktop) {
    Msg_Print(ZEPDB_ERROR, "create desk failed %d\n", int(GetLastError()));
    return 0;
  }
  Msg_Print(ZEPDB_TRACE, "open the following desktop %s\n", "zepdbwinsta\\zepdbdesk");

  std::vector<std::string> env;
  for (char** e = environ; *e; e++) env.emplace_back(*e);
  W32Child child;
  if (!w32_start_child(run.token, self, words, env, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO,
                       false, &child)) {
    Msg_Print(ZEPDB_ERROR, "Cannot execute as admin user (%s), error is %d.\n", user.c_str(),
              int(GetLastError()));
    return 0;
  }
  int code = 0;
  if (w32_wait_process(child.pid, true, &code) != 1) {
    Msg_Print(ZEPDB_ERROR, "wait for child process failed.\n");
    return 0;
  }
  return code == 0 ? 1 : 0;
}
