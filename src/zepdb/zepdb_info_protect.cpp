// Protection (DBLOCK), the refresh request (restart_sessions) and the check
// of a database name.
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>

#include "dbutil/dvndb_util.h"
#include "platform/FileSys.h"
#include "platform/Path.h"
#include "zepdb/zepdb_front.h"
#include "zepdb/zepdb_info_file.h"
#include "zepdb/zepdb_workers.h"

namespace {

constexpr int kNameMaxDorvane = 18;
// Both limits apply to the whole name as given, so the quotes of a quoted name count too.
constexpr int kNameMaxOracle = 14;

// <path>\db when it is a directory; else "" after the message.
std::string db_dir(const char* path) {
  // A null path ends in the same message and an empty result. The callers return on that, which is
  // why they can print path afterwards without testing it.
  const char* db = path ? Path_AddName(path, "db") : nullptr;
  std::string dir = db ? db : "";
  if (dir.empty() || !Path_IsDir(dir.c_str())) {
    Msg_Print(ZEPDB_ERROR, "Database path %s does not exist\n", db ? dir.c_str() : (path ? path : ""));
    return "";
  }
  return dir;
}

}  // namespace

int zepdb_protect_db(const char* path) {
  if (!zepdb_require_admin("Must be CM Administrator to protect a database.\n")) return 0;
  std::string dir = db_dir(path);
  if (dir.empty()) return 0;
  Msg_Print(ZEPDB_TRACE, "Protecting database %s\n", path);
  std::string lock = zepdb_own_file(dir, "DBLOCK");
  // An existing lock is success and is left alone, so protecting twice does no harm.
  if (Path_IsFile(lock.c_str())) {
    Msg_Print(ZEPDB_NOTE, "%s is already protected\n", path);
    return 1;
  }
  // An empty file is enough, since the PROTECT keyword looks only at whether DBLOCK exists. It is
  // not opened exclusively, so a lock that appeared after the test above is no error.
  if (!zepdb_write_file(lock, "", false)) {
    Msg_Print(ZEPDB_ERROR, "Error protecting %s.  Could not open file %s\n", path, lock.c_str());
    return 0;
  }
  Msg_Print(ZEPDB_TRACE, "%s is protected\n", path);
  return zepdb_secure_file(lock) ? 1 : 0;
}

int zepdb_unprotect_db(const char* path) {
  if (!zepdb_require_admin("Must be CM Administrator to unprotect a database.\n")) return 0;
  std::string dir = db_dir(path);
  if (dir.empty()) return 0;
  std::string lock = zepdb_own_file(dir, "DBLOCK");
  // Mirrors zepdb_protect_db: with no lock there is nothing to remove, and the call succeeds.
  if (!Path_IsFile(lock.c_str())) {
    Msg_Print(ZEPDB_NOTE, "%s is already unprotected\n", path);
    return 1;
  }
  Msg_Print(ZEPDB_TRACE, "Unprotecting database %s\n", path);
  // unlink() needs the host name, while lock holds the Windows path.
  const char* host = Path_GetHostName(lock.c_str());
  if (!host || unlink(host) != 0) {
    Msg_Print(ZEPDB_ERROR, "Error unprotecting %s\n", path);
    return 0;
  }
  Msg_Print(ZEPDB_TRACE, "%s is unprotected\n", path);
  return 1;
}

// Leaves an empty restart_sessions file in the db directory as the request. There is no test for
// an earlier one: the file is emptied and secured again, so a repeated request succeeds.
int zepdb_refresh_db(const char* path) {
  if (!zepdb_require_admin("Must be CM Administrator to refresh a database.\n")) return 0;
  std::string dir = db_dir(path);
  if (dir.empty()) return 0;
  Msg_Print(ZEPDB_TRACE, "Refreshing database %s\n", path);
  std::string file = zepdb_own_file(dir, "restart_sessions");
  if (!zepdb_write_file(file, "", false)) {
    Msg_Print(ZEPDB_ERROR, "Error refreshing %s.  Could not open file %s\n", path, file.c_str());
    return 0;
  }
  return zepdb_secure_file(file) ? 1 : 0;
}

int zepdb_valid_db_name(const char* path) {
  const char* last = path ? Path_GetNameLast(path) : nullptr;
  if (!last || !*last) {
    Msg_Print(ZEPDB_ERROR, "Path_GetNameLast(%s) returned NULL\n", path ? path : "");
    return 0;
  }
  std::string name = last;
  Msg_Print(ZEPDB_TRACE, "dbname = %s\n", name.c_str());
  char dbms[ZEPDB_DBMS_MAX + 1];
  Dvndbut_dbms_name(dbms);
  // Every answer other than Oracle gets the limit of 18 characters.
  int max = strcmp(dbms, ZEPDB_DBMS_ORACLE) == 0 ? kNameMaxOracle : kNameMaxDorvane;
  if (name.size() > static_cast<size_t>(max)) {
    Msg_Print(ZEPDB_ERROR,
              "The database name given, \"%s\", has too many characters.\nThe name for a database can have a "
              "maximum of %d characters.\n",
              name.c_str(), max);
    return 0;
  }
  if (name[0] == '"') {
    // The closing quote ends the name; inside, printable characters but no
    // quote or backslash.
    if (name.size() < 3 || name.back() != '"') return 0;
    // Runs between the two quotes. A blank is printable, so "my db" in quotes is valid while the
    // same name without quotes is not. The size test above has already refused a pair of quotes
    // with nothing inside.
    for (size_t i = 1; i + 1 < name.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(name[i]);
      if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return 0;
    }
    return 1;
  }
  // A name without quotes may hold digits, but not in front: db_1 passes and 1db fails. Such a
  // refusal gives 0 without a message, unlike an empty or too long name.
  if (!(isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return 0;
  for (char c : name)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_')) return 0;
  return 1;
}
