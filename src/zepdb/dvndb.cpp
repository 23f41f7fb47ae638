// The back end's operations on an existing product database.
#include <cstdio>
#include <cstring>
#include <string>

#include "dbutil/dbu_util.h"
#include "dbutil/dvndb_util.h"
#include "dvclient/dvclient.h"
#include "platform/interrupt.h"
#include "platform/message.h"
#include "zepdb/dvndb.h"

namespace {

constexpr const char* kProductName = "Kelvor Ostrand Marlune";
constexpr int kNameSize = 256;

// The server-side name of a database directory, or false with the message.
bool name_of(const char* path, char* name, const char* error) {
  if (!Dvndbut_get_dvn_dbname(path, name, kNameSize)) {
    Msg_Print(MSG_ERROR, error, path ? path : "");
    return false;
  }
  return true;
}

// The name and the connection settings of a database directory.
bool named(const char* path, char* name, const char* name_error, const char* conn_error) {
  if (!name_of(path, name, name_error)) return false;
  if (!Dvndbut_init_db(path)) {
    Msg_Print(MSG_ERROR, conn_error, name);
    return false;
  }
  return true;
}

// A failed close is only a warning here and does not change the caller's result;
// Dvndb_update_statistics handles its own close more strictly.
void close_or_warn(const char* name) {
  if (!dbu_close()) Msg_Print(MSG_WARNING, "Could not close database %s.\n", name);
}

}  // namespace

int Dvndb_delete(const char* path) {
  // The settings come first here, unlike in named(), so this message can show only the path.
  // Checking the name and the interrupted flag is left to Dvndb_drop.
  if (!Dvndbut_init_db(path)) {
    Msg_Print(MSG_ERROR,
              "Cannot delete database %s since information needed to connect to the database server cannot be "
              "set.\n",
              path ? path : "");
    return 0;
  }
  char name[kNameSize];
  if (!name_of(path, name, "Cannot get database name for %s\n")) return 0;
  Msg_Print(MSG_DEBUG, "database name is %s\n", name);
  return Dvndb_drop(name);
}

int Dvndb_is_active(const char* path) {
  char name[kNameSize];
  if (!named(path, name, "Cannot get database name for %s\n",
             "Cannot determine if database %s is active since information needed to connect to the database "
              "server cannot be set.\n"))
    return 3;
  return dbu_active(name);
}

int Dvndb_update_control(const char* path, const char* key, const char* value) {
  // Matching is case-sensitive, and a null or unknown key gives 0, which is refused before any
  // connection is made.
  int id = key && !strcmp(key, "VERSION") ? DBU_CTL_VERSION : key && !strcmp(key, "DBPATH") ? DBU_CTL_PATH : 0;
  if (!id) {
    Msg_Print(MSG_ERROR, "%s is not a known keyword in the control table.\n", key ? key : "");
    return 0;
  }
  char name[kNameSize];
  if (!named(path, name, "Cannot get database name for %s.  Unable to update VERSION of database.\n",
             "Cannot update VERSION of database %s since information needed to connect to the database server "
              "cannot be set.\n"))
    return 0;
  Msg_Print(MSG_DEBUG, "Updating control table.\n");
  if (!dbu_open(name, 0, 1)) {
    Msg_Print(MSG_ERROR, "Could not open database %s to update control table with new VERSION.\n", name);
    return 0;
  }
  // The entries follow the order of the question marks. The value is bound rather than pasted into
  // the statement, so it may contain quotes; null is stored as an empty string. The id is passed
  // by address and must outlive the dv_exec call.
  dv_var in[] = {dv_text(value ? value : ""), dv_int(&id)};
  dv_exec("update control set info = ? where id = ?", in, 2);
  // The code is read before closing, since the close may overwrite dv_sqlca.
  bool ok = dv_sqlca.sqlcode == 0;
  if (!ok) Msg_Print(MSG_ERROR, "Failed to update control table with VERSION.\n");
  close_or_warn(name);
  return ok;
}

int Dvndb_set_next_cvid(const char* path, int number) {
  char name[kNameSize];
  if (!named(path, name, "Cannot get database name for %s.\n",
             "Cannot increase the next cvid of database %s since information needed to connect to the database "
              "server cannot be set.\n"))
    return 0;
  Msg_Print(MSG_DEBUG, "Updating compver table.\n");
  if (!dbu_open(name, 0, 1)) {
    Msg_Print(MSG_ERROR, "Could not open database %s to set the next cvid.\n", name);
    return 0;
  }
  long last = dbu_fetch_long_val("SELECT MAX(id) FROM compver");
  Msg_Print(MSG_DEBUG, "Last cvid is %d.\n", static_cast<int>(last));
  // The new number must be above every id in use. With a highest id of 502, 502 is refused and 503
  // is accepted. A negative result counts as a failed query, so it fails without the "should be
  // greater" message.
  bool ok = last >= 0 && last < number;
  if (last >= 0 && !ok) Msg_Print(MSG_ERROR, "next cvid should be greater than %d (the last cvid).\n", static_cast<int>(last));
  if (ok) {
    Msg_Print(MSG_OUT, "Setting next cvid to %d for database %s.\n", number, name);
    char alter[96];
    snprintf(alter, sizeof alter, "ALTER TABLE compver MODIFY (id serial (%d))", number);
    ok = dbu_exec(alter);
    if (!ok) Msg_Print(MSG_ERROR, "Failed to alter table compver.\n");
  }
  close_or_warn(name);
  return ok;
}

int Dvndb_update_statistics(const char* path, int low) {
  char name[kNameSize];
  if (!named(path, name, "Cannot get database name for %s\n",
             "Cannot update statistics database %s since information needed to connect to the database server "
              "cannot be set.\n"))
    return 0;
  if (interrupt_IsSet()) {
    Msg_Print(MSG_OUT, "Database update statistics canceled.\n");
    return 0;
  }
  if (!dbu_open(name, 0, 1)) {
    Msg_Print(MSG_ERROR, "Could not open database %s.", name);
    return 0;
  }
  Msg_Print(MSG_OUT, "\nRunning update statistics on DORVANE database %s\n", name);
  if (!low) Msg_Print(MSG_OUT, "This operation might take awhile, please be patient!\n");
  // The argument is inverted: low set passes 0, otherwise 1 is passed for the longer run announced
  // above.
  if (!dbu_update_statistics(low ? 0 : 1)) {
    // Ctrl-C is ignored and the flag cleared first, so that the close does not run with an
    // interrupt still pending.
    interrupt_IgnoreCtrlC();
    interrupt_Clear();
    dbu_close();
    return 0;
  }
  Msg_Print(MSG_OUT, "%s database %s update statistics successfully\n", kProductName, path);
  // Here a failed close makes the whole command fail, even though the success message has already
  // been printed.
  if (!dbu_close()) {
    Msg_Print(MSG_WARNING, "Could not close database %s.\n", name);
    return 0;
  }
  return 1;
}

int Dvndb_size(const char* path) {
  char name[kNameSize];
  if (!named(path, name, "Cannot get database name for %s\n",
             "Cannot determine the size of database %s.\n"))
    return 0;
  // The "@" stays in the string, so shop@srv1 leads to sysmaster@srv1, on the same server as the
  // database being measured. A name without a server gives plain sysmaster.
  std::string server = strchr(name, '@') ? strchr(name, '@') : "";
  std::string sysmaster = "sysmaster" + server;
  if (!dbu_open(sysmaster.c_str(), 0, 1)) {
    Msg_Print(MSG_ERROR, "Could not open database %s.  Cannot calculate the size of database %s.\n", "sysmaster",
              name);
    return 0;
  }
  // The database's name in lower case, without its server.
  std::string db = std::string(name).substr(0, std::string(name).find('@'));
  for (char& c : db) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  const char* query = "select sum(size) from sysextents where dbsname = ?";
  Msg_Print(MSG_DEBUG, "%s\n", query);
  // The indicator is needed because a sum over no rows is null, not zero. An unknown database
  // therefore ends as -1, while the failures before the query return 0.
  int pages = -1, ind = 0;
  dv_var in[] = {dv_text(db.c_str())};
  dv_var out[] = {dv_int(&pages, &ind)};
  dv_select_into(query, in, 1, out, 1);
  if (dv_sqlca.sqlcode != 0 || ind < 0) pages = -1;
  if (!dbu_close()) Msg_Print(MSG_WARNING, "Could not close database %s.\n", "sysmaster");
  return pages;
}
