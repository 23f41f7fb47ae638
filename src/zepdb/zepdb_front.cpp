// zepdb's frame for its workers: the product name, the administrator check,
// the interrupted flag's helpers and where messages go.
#include "zepdb/zepdb_front.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dbutil/dbu_util.h"
#include "platform/platform_errno.h"
#include "platform/prodadm.h"
#include "win32/w32_drive.h"
#include "win32/w32_identity.h"

namespace {

char g_dbms[ZEPDB_DBMS_MAX + 1] = ZEPDB_DBMS_DORVANE;

// The check of the installed helper library says whether the administrator
// account exists; the caller must also be that account.
bool caller_is(const char* admin) {
  char me[256];
  uint32_t size = sizeof me;
  if (!admin || !GetUserName(me, &size)) return false;
  const char* name = strrchr(admin, '\\');
  return strcasecmp(me, name ? name + 1 : admin) == 0;
}

}  // namespace

const char* zepdb_dbms(void) { return g_dbms; }

void zepdb_set_dbms(const char* name) {
  snprintf(g_dbms, sizeof g_dbms, "%s", name ? name : ZEPDB_DBMS_DORVANE);
}

int zepdb_caller_is_admin(void) { return caller_is(prodadm_GetAdminUserName()) ? 1 : 0; }

int zepdb_dbms_is(const char* name) { return strcmp(g_dbms, name) == 0; }

const char* zepdb_admin_name(void) {
  const char* name = prodadm_GetAdminUserName();
  return name && *name ? name : ZEPDB_ADMIN_DEFAULT;
}

int zepdb_check_admin(void) {
  Msg_Print(ZEPDB_TRACE, "Checking admin user.\n");
  platform_errno = 0;
  if (prodadm_CheckAdminUser()) {
    if (caller_is(prodadm_GetAdminUserName())) return 1;
    platform_errno = 0;
  }
  switch (platform_errno) {
    case 0:
      Msg_Print(ZEPDB_ERROR, "User is not admin user (%s).\n", zepdb_admin_name());
      platform_errno = 0;  // the lookup of the name may have set it
      break;
    case ENOENT:
      Msg_Print(ZEPDB_ERROR, "Failed to load DLL needed to check admin user.\n");
      break;
    case EINVAL:
      Msg_Print(ZEPDB_ERROR, "Program error: invalid argument.\n");
      break;
    case ERANGE:
      Msg_Print(ZEPDB_ERROR, "Failed to get name of admin user.\n");
      break;
    default:
      Msg_Print(ZEPDB_ERROR, "Failed to check admin user for unknown reason.\n");
      break;
  }
  return 0;
}

int zepdb_require_admin(const char* error_text) {
  if (zepdb_check_admin()) return 1;
  if (platform_errno == 0 && error_text) {
    Msg_Print(ZEPDB_ERROR, error_text, zepdb_admin_name());
  }
  return 0;
}

int zepdb_canceled(const char* note) {
  if (!interrupt_IsSet()) return 0;
  if (note) Msg_Print(ZEPDB_NOTE, "%s", note);
  return 1;
}

void zepdb_cleanup_mode(void) {
  interrupt_IgnoreCtrlC();
  interrupt_Clear();
}

void zepdb_route_stderr(void) { Msg_SetHandler(dbu_msg_handler); }

// The file is opened first, so that standard error stays where it was when
// the name cannot be opened.
int zepdb_route_file(const char* path) {
  std::string host;
  if (!path || !w32_host_path(path, host)) return 0;
  int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  fflush(stderr);
  int moved = dup2(fd, STDERR_FILENO);
  close(fd);
  if (moved < 0) return 0;
  Msg_SetHandler(dbu_msg_handler);
  return 1;
}

void zepdb_route_default(void) { Msg_SetHandler(Msg_Default); }
