// Creating and dropping the product database.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dbutil/db_index.h"
#include "dbutil/db_table.h"
#include "dbutil/dbu_util.h"
#include "dbutil/dvndb_util.h"
#include "dbutil/indexm.h"
#include "dvclient/dvclient.h"
#include "platform/Path.h"
#include "platform/interrupt.h"
#include "platform/message.h"
#include "platform/prod.h"
#include "zepdb/dvn_rootmodel.h"
#include "zepdb/dvn_run.h"
#include "zepdb/dvndb.h"

namespace {

constexpr const char* kProductName = "Kelvor Ostrand Marlune";
constexpr const char* kDefaultDbspace = "zep";
constexpr int kNameMax = 128;  // characters of a database, server or dbspace name

// Position matters: entry i is stored under control id DBU_CTL_ACCKEY_DEFAULT + i, so
// modifiable_in lands at offset 3. Inserting or reordering entries would move the later keys to
// other ids.
const char* const kBuiltinKeys[] = {"member_status", "created_in",  "local_to",
                                    "modifiable_in", "platform",    "completed_in",
                                    "crstatus",      "automatic_task_key", "case_preserved_name"};

// Writes <path>\db\dorvanedb: 0600, created afresh, never through a link.
bool write_dorvanedb(const char* path, const std::string& full) {
  std::string host = dvn_host(std::string(path) + "\\db\\dorvanedb");
  if (host.empty()) return false;
  // O_EXCL refuses an existing file, so the old one has to go first. The result is ignored: a
  // missing file is fine, and one that could not be removed makes the open fail. If the name is a
  // link, the link itself is removed and not its target.
  unlink(host.c_str());
  int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string text = full + "\nturbo\ndvsoctcp\n";
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The close is evaluated first, so the descriptor is released even when the write came up short.
  return close(fd) == 0 && ok;
}

// After the database exists: every failure drops it again.
int undo_create(const std::string& full) {
  interrupt_IgnoreCtrlC();
  interrupt_Clear();
  if (dv_is_open()) dv_close();
  Dvndb_drop(full.c_str());
  return 0;
}

bool set_builtin_keys() {
  for (int i = 0; i < static_cast<int>(sizeof kBuiltinKeys / sizeof *kBuiltinKeys); ++i)
    if (!dbu_set_control(DBU_CTL_ACCKEY_DEFAULT + i, kBuiltinKeys[i])) return false;
  return true;
}

}  // namespace

// The name is pasted unquoted into SQL by the callers, so anything outside the allowed characters
// must fail here, including "@". For example, _shop2 passes and 2shop does not. The casts keep
// negative char values out of the ctype calls, where they would be undefined.
bool dvndb_name_ok(const char* name) {
  if (!name || !*name || strlen(name) > static_cast<size_t>(kNameMax)) return false;
  if (!(isalpha(static_cast<unsigned char>(*name)) || *name == '_')) return false;
  for (const char* p = name; *p; ++p)
    if (!(isalnum(static_cast<unsigned char>(*p)) || *p == '_')) return false;
  return true;
}

// Work falls into two phases. Until "create database" succeeds, a failure or cancel simply returns
// 0; after that, every failing exit must go through undo_create.
int Dvndbcr_create(const char* server, const char* path, const char* dbspace, int empty) {
  const char* last = path ? Path_GetNameLast(path) : nullptr;
  if (!last) {
    Msg_Print(MSG_ERROR, "Path_GetNameLast failed on %s\n", path ? path : "");
    return 0;
  }
  std::string full = std::string(last) + "@" + (server ? server : "");
  // Names become statement text: only plain identifiers pass.
  if (!dvndb_name_ok(last)) {
    Msg_Print(MSG_ERROR, "The name '%s' is not a valid database name.\n", last);
    return 0;
  }
  // A null server fails this check too, so the code below can use the pointer directly.
  if (!dvndb_name_ok(server)) {
    Msg_Print(MSG_ERROR, "The name '%s' is not a valid server name.\n", server ? server : "");
    return 0;
  }
  const char* space = dbspace && *dbspace ? dbspace : kDefaultDbspace;
  if (!dvndb_name_ok(space)) {
    Msg_Print(MSG_ERROR, "The dbspace '%s' does not exist on the server.\n", space);
    return 0;
  }
  if (!Dvndbut_set_auth_params(server)) {
    Msg_Print(MSG_ERROR,
              "Cannot create database %s since information needed to connect to the database server %s cannot "
              "be set.\n",
              full.c_str(), server);
    return 0;
  }
  Msg_Print(MSG_DEBUG, "Creating %s file.\n", "dorvanedb");
  if (!write_dorvanedb(path, full)) {
    Msg_Print(MSG_ERROR, "Cannot open file %s.\n", (std::string(path) + "\\db\\dorvanedb").c_str());
    return 0;
  }
  Msg_Print(MSG_DEBUG, "Checking that database %s does not exist...\n", full.c_str());
  if (dvn_canceled("Database create canceled.\n")) return 0;
  int sqlcode = 0, isam = 0;
  std::string probe = "database " + full;
  // The logic is reversed here: opening the database successfully means the name is taken, so the
  // probe's connection is closed and the creation refused.
  if (dbu_exec_err(probe.c_str(), &sqlcode, &isam)) {
    Msg_Print(MSG_ERROR, "Database %s already exists.\n", full.c_str());
    if (!dbu_exec_err("close database", nullptr, nullptr)) Msg_Print(MSG_ERROR, "Failed to close database.\n");
    return 0;
  }
  // Only "no such database" proves that the name is free. Other errors leave the question open, so
  // creation stops.
  if (sqlcode != DV_NO_DATABASE) {
    dbu_sqlerr("Dvndbcr_create");
    return 0;
  }
  // This is the last point where a cancel needs no cleanup.
  if (dvn_canceled("Database create canceled.\n")) return 0;
  Msg_Print(MSG_OUT, "Creating DORVANE database %s in dbspace %s.\n", full.c_str(), space);
  std::string create = "create database " + full + " in " + space + " with log";
  // The new database also becomes the current one: the steps below run their statements without
  // opening it.
  if (!dbu_exec_err(create.c_str(), &sqlcode, &isam)) {
    if (isam == -130) Msg_Print(MSG_ERROR, "The dbspace '%s' does not exist on the server.\n", space);
    Msg_Print(MSG_DEBUG, "The SQL command \"%s\" failed with error number %d (ISAM %d)\n", create.c_str(), sqlcode,
              isam);
    return 0;
  }
  // The action has already run when step is called, because it is evaluated as the argument; the
  // cancel check therefore follows each action. A failed action prints its error and skips the
  // cancel note. Messages without %s just ignore the extra argument.
  auto step = [&](bool ok, const char* error) {
    if (ok && !dvn_canceled("Database create canceled.  Cleaning up.\n")) return true;
    if (!ok) Msg_Print(MSG_ERROR, error, kProductName);
    return false;
  };
  if (interrupt_IsSet()) {
    dvn_canceled("Database create canceled.  Cleaning up.\n");
    return undo_create(full);
  }
  Msg_Print(MSG_DEBUG, "Creating %s Database tables.\n", kProductName);
  bool tables = true;
  // The id list ends with 0, and the loop stops at the first table that cannot be created.
  for (const int* id = dbtbl_identify_all(); tables && *id; ++id) tables = dbtbl_create_by_id(*id);
  if (!step(tables, "Failed to create database tables\n")) return undo_create(full);
  Msg_Print(MSG_DEBUG, "Updating control table.\n");
  // The chain stops at the first failing step, so nothing later is written to the control table.
  if (!step(dbu_set_dbversion(prod_GetVersion(PROD_VERSION_RELEASE)), "Failed to update control table with version.\n") ||
      !step(dbu_set_dbpath(path), "Failed to update control table with path.\n") ||
      !step(dbu_set_schema_version(prod_GetVersion(PROD_VERSION_SCHEMA)),
            "Failed to update control table with version.\n") ||
      !step(set_builtin_keys(), "Failed to set builtin acckey attributes.\n"))
    return undo_create(full);
  // An empty database gets neither rows nor indexes. Otherwise the order is rows, indexes, then
  // serials: the root model inserts fixed ids up to 502, so the next numbers can be set only once
  // those rows are in.
  if (!empty) {
    Msg_Print(MSG_OUT, "Creating %s root model.\n", kProductName);
    if (!step(dvn_root_model_run(), "Failed to load %s default model.\n")) return undo_create(full);
    Msg_Print(MSG_DEBUG, "Creating database indices.\n");
    if (!step(create_index_all(), "Failed to create indices.\n")) return undo_create(full);
    Msg_Print(MSG_DEBUG, "About to set next sequence number for all tables.\n");
    if (!step(dbtbl_reset_serials(), "Failed to set next sequence number for all tables.\n"))
      return undo_create(full);
    Msg_Print(MSG_DEBUG, "Successfully set next sequence number for all tables.\n");
  }
  Msg_Print(MSG_DEBUG, "Closing database.\n");
  if (!dbu_exec("close database")) return undo_create(full);
  return 1;
}

int Dvndb_drop(const char* name) {
  Msg_Print(MSG_OUT, "\nDeleting DORVANE database %s\n", name ? name : "");
  // Since this check comes first, a caller cleaning up after an interrupt has to clear the flag
  // beforehand.
  if (dvn_canceled("Database delete canceled.\n")) return 0;
  std::string n = name ? name : "";
  size_t at = n.find('@');
  // Each side of the "@" is checked separately because dvndb_name_ok rejects the sign itself. Both
  // shop and shop@srv1 pass; an empty name, shop@ and a@b@c fail and never reach the statement.
  bool ok = dvndb_name_ok(n.substr(0, at).c_str()) && (at == std::string::npos || dvndb_name_ok(n.c_str() + at + 1));
  if (ok) ok = dbu_exec(("drop database " + n).c_str());
  if (!ok) {
    Msg_Print(MSG_ERROR, "Failed to delete DORVANE database %s\n", n.c_str());
    return 0;
  }
  Msg_Print(MSG_OUT, "Successfully deleted DORVANE database %s\n", n.c_str());
  return 1;
}
