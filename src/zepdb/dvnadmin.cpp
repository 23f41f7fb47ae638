// The administrator change, the privilege grant and the unpack's load.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dbutil/dbu_util.h"
#include "dbutil/dvndb_util.h"
#include "platform/Security.h"
#include "platform/interrupt.h"
#include "platform/message.h"
#include "zepdb/dvn_run.h"
#include "zepdb/dvndb.h"

namespace {
constexpr size_t kUserMax = 32;
constexpr int kNameSize = 256;
}  // namespace

// The dbname argument appears only in the trace. The grant runs on the current connection, so the
// caller must have the database open already, as Dvndb_prepare_admin_change does through dbu_lock.
int dbu_grant_dba(const char* dbname, const char* user) {
  // This limit is tighter than the 128 characters that dvndb_name_ok accepts, so both checks are
  // needed. A null user ends here as well.
  if (!user || strlen(user) > kUserMax) {
    Msg_Print(MSG_ERROR, "User name too long (%s)\n", user ? user : "");
    return 0;
  }
  // The user becomes statement text: only a plain identifier passes.
  if (!dvndb_name_ok(user)) {
    Msg_Print(MSG_ERROR, "The user name '%s' is not valid.\n", user);
    return 0;
  }
  std::string grant = std::string("GRANT DBA TO ") + user;
  if (!dbu_exec(grant.c_str())) return 0;
  Msg_Print(MSG_DEBUG, "Granted %s access to database %s\n", user, dbname ? dbname : "");
  return 1;
}

int Dvndb_prepare_admin_change(const char* path, const char* user, const char* domain) {
  char name[kNameSize];
  if (!Dvndbut_get_dvn_dbname(path, name, sizeof name)) {
    Msg_Print(MSG_ERROR, "Cannot get database name for %s\n", path ? path : "");
    return 0;
  }
  const char* canceled = "Admin user name change preparation canceled.\n";
  if (dvn_canceled(canceled)) return 0;
  Dvndbut_send_lock_message(path, "prepare_admin_user_change");
  // A negative level means no lock was taken, so this path returns without unlocking. Any other
  // value must be handed back to dbu_commit or dbu_unlock.
  int level = dbu_lock(name);
  if (level < 0) {
    Msg_Print(MSG_ERROR,
              "Could not lock database %s, prepare_admin_user_change cannot complete.  Exiting zepdb "
              "prepare_admin_user_change command.\n",
              name);
    return 0;
  }
  // A domain CORP with user ann gives the account CORP\ann; a null or empty domain gives just ann.
  const char* dom = domain ? domain : "";
  const char* sep = *dom ? "\\" : "";
  // A cancel that arrives during the grant is caught here, so the command goes to the unlock path
  // instead of the commit.
  bool ok = dbu_grant_dba(name, user) && !dvn_canceled(canceled);
  if (ok) {
    // The user cannot be null at this point, because dbu_grant_dba has already refused that.
    std::string account = std::string(dom) + sep + user;
    if (Sc_AddAccessDir(path, 2, account.c_str(), 0)) {
      Msg_Print(MSG_OUT, "\nDatabase %s prepared for admin user change to %s%s%s\n", path, dom, sep, user);
    } else {
      Msg_Print(MSG_OUT, "Failed to add access permission to database files for %s%s%s\n", dom, sep, user);
      ok = false;
    }
  }
  if (ok) {
    // The result is kept so that the connection is closed whether or not the commit worked, before
    // either outcome is reported.
    bool committed = dbu_commit(level);
    dbu_close();  // the lock's connection ends with the command
    if (!committed) {
      Msg_Print(MSG_ERROR,
                "Could not commit transaction.  The prepare_admin_user_change command did not complete "
                "successfully.\n");
      return 0;
    }
    return 1;
  }
  Msg_Print(MSG_ERROR,
            "Could not prepare database %s for user %s, prepare_admin_user_change cannot complete.  Exiting zepdb "
            "prepare_admin_user_change command.\n",
            name, user ? user : "");
  if (!dbu_unlock(level))
    Msg_Print(MSG_ERROR,
              "Could not unlock database %s.  The prepare_admin_user_change command did not complete "
              "successfully.\n",
              name);
  dbu_close();
  return 0;
}

int Dvndb_unpack(const char* path, const char* server, const char* pack) {
  // Extraction comes first because it leaves the DBdump.Z that the load reads.
  if (!Dvndb_unpack_extract(path, pack)) return 0;
  std::string dump = std::string(path) + "\\DBdump.Z";
  int ok = Dvndbut_load(path, server, dump.c_str(), 1);
  // The dump is removed after a failed load too. The load takes the Windows path, while unlink
  // needs the host path.
  unlink(dvn_host(dump).c_str());
  return ok;
}
