/*
 * Runs the tools' SQL through one process-wide session record, S, and reads each outcome from the
 * client's status in dv_sqlca. A connection is opened first; statements then run directly or, for
 * the control table, as prepared statements. Transactions nest by a counter: the outermost
 * dbu_start begins the work, and the commit or cancel that brings the counter back to 0 ends it.
 * dbu_lock chains these steps and returns a level that the caller later hands to dbu_unlock.
 */
#include "dbutil/dbu_util.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "dbutil/db_table.h"
#include "dbutil/dvndb_util.h"
#include "dvclient/dvclient.h"
#include "platform/Env.h"
#include "platform/message.h"
#include "util/kiv_assert.h"

namespace {

// The flag canceled is set while an inner level has been canceled and outer levels are still open.
// The flag committing covers the time of the commit call itself, when tx_level is already 0. An
// empty version means that it has not been read yet.
struct session {
  bool open = false;
  std::string name;
  int tx_level = 0;
  bool canceled = false;
  bool committing = false;
  int lock_mode = 0;
  int iso_level = 1;
  int verbose = 0;
  char version[DBU_VERSION_SIZE] = "";
  char version_d[DBU_VERSION_SIZE] = "";
};
session S;

// The names keep the assertion texts readable.
int& dbu_tx_level = S.tx_level;

// Positive codes do not count as failures, so a caller that needs exactly 0 tests for it, as
// dbu_fetch_long_val does.
bool failed() { return dv_sqlca.sqlcode < 0; }

// A statement prepared once per connection under a fixed name.
bool prepared(const char* name, const char* text) {
  if (dv_find(name)) return true;
  dv_prepare(name, text);
  return !failed();
}

// Reads a control row: 1 found, 0 missing (or null), -1 failed.
int control_read(int id, std::string& out) {
  out.clear();
  if (!prepared("dbu_get_control_qid", "select info from control where id = ?")) return -1;
  dv_blob info{};
  dv_var in[] = {dv_int(&id)};
  dv_var outv[] = {dv_blobvar(&info)};
  dv_execute("dbu_get_control_qid", in, 1, outv, 1);
  // Tested before failed(), so that a missing row is told apart from an error.
  if (dv_sqlca.sqlcode == DV_NOTFOUND) return 0;
  if (failed()) return -1;
  // A null info leaves out empty, yet the row still counts as found, which makes dbu_set_control
  // update it instead of inserting a second row. The text stops at the first zero byte or at the
  // blob's size.
  if (info.ind >= 0 && info.data) out.assign(info.data, strnlen(info.data, info.size));
  dv_blob_free(&info);
  return 1;
}

// A missing row is a success with an empty text. On failure the buffer is left untouched.
int get_row(int id, char* buffer, int size, const char* function) {
  std::string text;
  if (control_read(id, text) < 0) {
    dbu_sqlerr(function);
    return 0;
  }
  // Equal sizes are refused too, because the terminator needs a byte: a text of 20 characters
  // needs a buffer of 21.
  if (static_cast<int>(text.size()) >= size) {
    Msg_Print(MSG_ERROR, "Insufficient buffer size for dbu_get_control function.\n");
    return 0;
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  return 1;
}

// Returns 0 in both cases, so that dbu_open can report and leave in one statement.
int print_sqlerr_unless(int quiet, const char* function) {
  if (!quiet) dbu_sqlerr(function);
  return 0;
}

}  // namespace

int dbu_get_control(int id, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  return get_row(id, buffer, size, "dbu_get_control");
}

int dbu_set_control(int id, const char* text) {
  // A null text is stored as the empty text, and a text beyond DBU_CONTROL_INFO_MAX is cut without
  // a message.
  std::string cut = std::string(text ? text : "").substr(0, DBU_CONTROL_INFO_MAX);
  std::string old;
  int found = control_read(id, old);
  if (found < 0) {
    dbu_sqlerr("dbu_set_control");
    return 0;
  }
  // The values are bound by position, so each array follows the order of the question marks in its
  // own statement.
  dv_var in_upd[] = {dv_text(cut.c_str()), dv_int(&id)};
  dv_var in_ins[] = {dv_int(&id), dv_text(cut.c_str())};
  if (found) {
    if (prepared("dbu_set_control_uid", "update control set info = ? where id = ?"))
      dv_execute("dbu_set_control_uid", in_upd, 2, nullptr, 0);
  } else if (prepared("dbu_set_control_iid", "insert into control ( id , nextid , info ) values ( ? , 0 , ? )")) {
    dv_execute("dbu_set_control_iid", in_ins, 2, nullptr, 0);
  }
  // One test covers both steps, since prepared() returns false only with a negative code still in
  // dv_sqlca.
  if (failed()) {
    dbu_sqlerr("dbu_set_control");
    return 0;
  }
  return 1;
}

int dbu_delete_control(int id) {
  std::string old;
  int found = control_read(id, old);
  // Deleting a row that does not exist is a success. A failed read falls through to the test of
  // failed() below.
  if (found == 0) return 1;
  if (found > 0 && prepared("dbu_delete_control_did", "delete from control where id = ?")) {
    dv_var in[] = {dv_int(&id)};
    dv_execute("dbu_delete_control_did", in, 1, nullptr, 0);
  }
  if (failed()) {
    dbu_sqlerr("dbu_delete_control");
    return 0;
  }
  return 1;
}

const char* dbu_get_dbversion() {
  // The version is read once and then served from the session; dbu_set_dbversion and dbu_close
  // empty it to force a new read. An empty result is not remembered, so the next call asks the
  // database again.
  if (!S.version[0] && !get_row(DBU_CTL_VERSION, S.version, sizeof S.version, "dbu_get_dbversion"))
    S.version[0] = 0;
  if (!S.version[0]) Msg_Print(MSG_ERROR, "Version not found in database.\n");
  return S.version;
}

const char* dbu_get_dbversion_d() {
  // Reads the database on each call and uses a buffer of its own, so the text returned by
  // dbu_get_dbversion stays as it was.
  if (!get_row(DBU_CTL_VERSION, S.version_d, sizeof S.version_d, "dbu_get_dbversion_d")) S.version_d[0] = 0;
  if (!S.version_d[0]) Msg_Print(MSG_ERROR, "Version not found in database.\n");
  return S.version_d;
}

int dbu_set_dbversion(const char* text) {
  S.version[0] = 0;  // read again on the next call
  return dbu_set_control(DBU_CTL_VERSION, text);
}

int dbu_get_dbpath(char* buffer, int size) { return dbu_get_control(DBU_CTL_PATH, buffer, size); }
int dbu_set_dbpath(const char* text) { return dbu_set_control(DBU_CTL_PATH, text); }
int dbu_get_schema_version(char* buffer, int size) { return dbu_get_control(DBU_CTL_SCHEMA, buffer, size); }
int dbu_set_schema_version(const char* text) { return dbu_set_control(DBU_CTL_SCHEMA, text); }

// Connects and records the session, but sets S.open and S.name only once the client has succeeded.
// With quiet set the messages here are left out; a null or empty name returns 0 without a message
// in either case.
int dbu_open(const char* name, int mode, int quiet) {
  if (!name || !*name) return 0;
  if (!dvndbut_init_db_server(name)) {
    if (!quiet)
      Msg_Print(MSG_ERROR, "Could not create connection initilization structures for database %s.\n", name);
    return 0;
  }
  dv_register_services(nullptr);
  if (mode != 0 && mode != 1) {
    if (!quiet) Msg_Print(MSG_ERROR, "unknown mode %d in function %s\n", mode, "dbu_open");
    return 0;
  }
  dv_open(name, mode);
  if (failed()) return print_sqlerr_unless(quiet, "dbu_open");
  S.open = true;
  S.name = name;
  return 1;
}

int dbu_connect(const char* name, int mode) { return dbu_open(name, mode, 0); }
int dbu_open_quiet(const char* name, int mode) { return dbu_open(name, mode, 1); }
int dbu_is_open() { return S.open; }

int dbu_close() {
  if (!S.open) {
    Msg_Print(MSG_ERROR, "Database is not opened yet.\n");
    return 0;
  }
  // Unfinished work is rolled back before the connection closes. The level alone would miss a
  // commit in progress, because dbu_commit lowers it to 0 first.
  if (S.committing || S.tx_level > 0) {
    Msg_Print(MSG_WARNING, S.committing ? "Closing database while committing work.\n"
                                        : "Closing database while in a transaction.\n");
    dv_rollback();
  }
  // The transaction state is cleared even when the close fails, while S.open turns false only
  // after success.
  S.tx_level = 0;
  S.canceled = S.committing = false;
  dv_close();
  if (failed()) {
    dbu_sqlerr("dbu_close");
    return 0;
  }
  S.open = false;
  S.version[0] = 0;
  return 1;
}

// Returns 1 when the database is in use, 2 when it could be opened and was closed again, and 3
// when that could not be found out.
int dbu_active(const char* name) {
  if (!name || !*name) return 3;
  if (!dvndbut_init_db_server(name)) {
    Msg_Print(MSG_ERROR, "Could not create connection initilization structures for database %s.\n", name);
    return 3;
  }
  // An open session answers 1 at once, whatever name was given, so the trial open and close below
  // never touch its connection.
  if (S.open) return 1;
  dv_register_services(nullptr);
  dv_open(name, 1);
  if (dv_sqlca.sqlcode == DV_IN_USE) return 1;
  if (failed()) return 3;
  dv_close();
  return 2;
}

int dbu_is_cm() {
  if (!S.open) {
    Msg_Print(MSG_ERROR, "Database is not opened yet.\n");
    return 0;
  }
  // Gives 1 only when all five names are found; a failed query yields -1 and therefore 0.
  return dbu_fetch_long_val(
             "select count(*) from systables where tabname in "
             "(\"attrib\", \"bind\", \"bsite\", \"compver\", \"relate\")") == 5;
}

int dbu_set_lock_mode(int mode) {
  // Modes 0 and 1 send the same statement, but dbu_get_lock_mode returns the number that was asked
  // for.
  const char* text = mode == 0 || mode == 1 ? "set lock mode to wait" : mode == 2 ? "set lock mode to not wait" : nullptr;
  if (!text) {
    Msg_Print(MSG_ERROR, "ERROR: unknown lock mode: %d in function %s\n", mode, "dbu_set_lock_mode");
    return 0;
  }
  dv_exec_immediate(text);
  if (failed()) {
    dbu_sqlerr("dbu_set_lock_mode");
    return 0;
  }
  S.lock_mode = mode;
  return 1;
}

int dbu_get_lock_mode() { return S.lock_mode; }

int dbu_set_iso_level(int level) {
  static const char* const texts[] = {"set isolation to dirty read", "set isolation to committed read",
                                      "set isolation to cursor stability", "set isolation to repeatable read"};
  if (level < 0 || level > 3) {
    Msg_Print(MSG_ERROR, "ERROR: unknown isolation level: %d in function %s\n", level, "dbu_set_iso_level");
    return 0;
  }
  dv_exec_immediate(texts[level]);
  if (failed()) {
    dbu_sqlerr("dbu_set_iso_level");
    return 0;
  }
  // Stored only after the server has accepted the statement, so that dbu_get_iso_level does not
  // report a refused level.
  S.iso_level = level;
  return 1;
}

int dbu_get_iso_level() { return S.iso_level; }
void dbu_set_verbose(int flag) { S.verbose = flag; }
int dbu_get_verbose() { return S.verbose; }

// Returns the new level, which the caller must pass to dbu_commit or dbu_cancel. Only level 1
// sends a begin. After an inner cancel it returns 0 until the outermost level has been canceled
// too.
int dbu_start() {
  if (S.canceled) return 0;
  if (dbu_tx_level == 0) {
    Msg_Print(MSG_DEBUG, "Starting transaction (begin work;).\n");
    dv_begin();
    if (failed()) {
      dbu_sqlerr("dbu_start");
      return 0;
    }
  }
  return ++dbu_tx_level;
}

// Levels must end in reverse order of their start. After dbu_start has returned 1 and then 2,
// dbu_commit(2) only lowers the level and dbu_commit(1) sends the commit. Once an inner level was
// canceled it returns 0 and keeps the level, so the caller must go on with dbu_cancel.
int dbu_commit(int txlevel) {
  KIV_ASSERT(txlevel > 0 && txlevel == dbu_tx_level);
  if (S.canceled) return 0;
  if (--dbu_tx_level > 0) return 1;
  S.committing = true;
  Msg_Print(MSG_DEBUG, "Committing transaction. (commit work;)\n");
  dv_commit();
  if (failed()) {
    // Reported before the rollback, because dbu_sqlerr reads the status that the next client call
    // replaces.
    dbu_sqlerr("dbu_commit");
    // A failed commit leaves the work open: roll it back so that the session
    // can begin again.
    dv_rollback();
    S.committing = false;
    return 0;
  }
  S.committing = false;
  return 1;
}

// Accepts an outer level as well, which drops the inner ones with it. At level 3, dbu_cancel(2)
// leaves level 1 and the canceled mark, and the work stays open; dbu_cancel(1) rolls everything
// back and clears the mark.
int dbu_cancel(int txlevel) {
  KIV_ASSERT(txlevel > 0 && txlevel <= dbu_tx_level);
  S.canceled = true;
  dbu_tx_level = txlevel - 1;
  if (dbu_tx_level > 0) return 1;
  S.canceled = false;
  Msg_Print(MSG_DEBUG, "Canceling transaction. (rollback work;)\n");
  dv_rollback();
  if (failed()) {
    dbu_sqlerr("dbu_cancel");
    return 0;
  }
  return 1;
}

int dbu_intransac() { return dbu_tx_level > 0; }

int dbu_exec(const char* statement) {
  dv_exec_immediate(statement);
  if (failed()) {
    dbu_sqlerr("dbu_exec");
    return 0;
  }
  return 1;
}

// Unlike dbu_exec it prints nothing and hands the two codes to the caller; either pointer may be
// null.
int dbu_exec_err(const char* statement, int* sqlcode, int* isam) {
  dv_exec_immediate(statement);
  if (sqlcode) *sqlcode = dv_sqlca.sqlcode;
  if (isam) *isam = dv_sqlca.isam;
  return !failed();
}

// Fetches the first column of the first row. The result is -1 for a failure, for no row and for a
// null, so a query whose real value can be -1 cannot be told from these.
long dbu_fetch_long_val(const char* statement) {
  int value = 0, ind = 0;
  dv_var out[] = {dv_int(&value, &ind)};
  dv_prepare("long_val_query", statement);
  // Each step runs only if the one before succeeded, so the code of the first failure is still
  // there for the report.
  if (!failed()) dv_declare("long_val_cursor", "long_val_query");
  if (!failed()) dv_open_cursor("long_val_cursor", nullptr, 0);
  if (!failed()) dv_fetch("long_val_cursor", out, 1);
  bool ok = dv_sqlca.sqlcode == 0;
  if (failed()) dbu_sqlerr("dbu_fetch_long_val");
  // The cleanup calls overwrite the status, so it is saved here and put back for callers that look
  // at dv_sqlca.
  int sql = dv_sqlca.sqlcode, isam = dv_sqlca.isam;
  dv_close_cursor("long_val_cursor");
  dv_free("long_val_cursor");
  dv_free("long_val_query");
  dv_sqlca = {sql, isam};
  return ok && ind >= 0 ? value : -1;
}

// Must be called before any other client call, since it reads the codes of the last one. An ISAM
// code without a text here leaves the first line empty, but both numbers are still printed.
void dbu_sqlerr(const char* function) {
  int isam = dv_sqlca.isam;
  const char* line = isam == DV_ISAM_BUSY    ? "Database is busy. Please retry your operation."
                     : isam == DV_ISAM_FULL  ? "Dbspace is full. Please expand the dbspace on the database server, "
                                               "then retry your operation."
                     : isam == DV_ISAM_USERS ? "Number of users exceed the maximum users allowed for the database "
                                               "server. Please retry your operation later."
                     : isam == DV_ISAM_DUPKEY
                         ? "Cannot insert new record - Duplicate value for key. Use a different CV part name or "
                           "attribute name that does not already exist."
                         : "";
  char sql[16], is[16];
  snprintf(sql, sizeof sql, "%d", dv_sqlca.sqlcode);
  snprintf(is, sizeof is, "%d", isam);
  Msg_Print(MSG_ERROR, "%s\nFunction: %s\nDORVANE: %s, ISAM: %s\n\n", line, function ? function : "", sql, is);
}

// Returns the transaction level, or -1 on failure. The locks last as long as the transaction, so
// the caller keeps the level and ends with dbu_unlock.
int dbu_lock(const char* name) {
  Msg_Print(MSG_OUT, "opening database %s...\n", name ? name : "");
  if (!dbu_connect(name, 0)) {
    Msg_Print(MSG_ERROR, "Failed to select database %s, aborting\n", name ? name : "");
    return -1;
  }
  if (!dbu_set_lock_mode(0)) {
    Msg_Print(MSG_ERROR, "Failed to set lock mode to wait.\n");
    return -1;
  }
  // From here on name is neither null nor empty, because dbu_open refuses both.
  if (!*dbu_get_dbversion()) {
    Msg_Print(MSG_ERROR, "Failed to identify a version number for database %s\n", name);
    return -1;
  }
  int level = dbu_start();
  if (!level) {
    dbu_sqlerr("begin work");
    return -1;
  }
  Msg_Print(MSG_DEBUG, "locking tables...\n");
  static const char* const tables[] = {"attrib", "bind", "bsite", "compver", "control", "relate"};
  for (const char* t : tables) {
    std::string text = std::string(" lock table ") + t + " in share mode";
    dv_exec_immediate(text.c_str());
    if (failed()) {
      dbu_sqlerr((std::string("lock ") + t).c_str());
      // Gives up the locks taken so far, so that a failure halfway leaves none behind when this is
      // the outermost level.
      dbu_unlock(level);
      return -1;
    }
    Msg_Print(MSG_DEBUG, "locked %s\n", t);
  }
  Msg_Print(MSG_OUT, "locked database %s\n", name);
  return level;
}

int dbu_unlock(int level) {
  Msg_Print(MSG_DEBUG, "unlocking tables...\n");
  // Locks are released by rolling back, so changes made in the same transaction are undone with
  // them.
  if (!dbu_cancel(level)) return 0;
  Msg_Print(MSG_OUT, "unlocked database.\n");
  return 1;
}

// Mode 1 runs the full plan and any other value the low one. The first failing statement ends the
// run, and the statements before it are not undone.
int dbu_update_statistics(int mode) {
  bool full = mode == 1;
  if (full) {
    Msg_Print(MSG_OUT, "Updating statistics ...\n");
    Msg_Print(MSG_DEBUG, "UPDATE STATISTICS MEDIUM in every tables.\n");
    Msg_Print(MSG_DEBUG, "UPDATE STATISTICS HIGH for the first column in each index of tables.\n");
    Msg_Print(MSG_DEBUG, "UPDATE STATISTICS LOW for all columns in each multi-columns index of tables.\n");
  } else {
    Msg_Print(MSG_OUT, "Updating statistics low ...\n");
  }
  int count = 0;
  const std::string* plan = dbtbl_statistics_plan(full, &count);
  for (int i = 0; i < count; i++) {
    Msg_Print(MSG_DEBUG, "%s\n", plan[i].c_str());
    if (!dbu_exec(plan[i].c_str())) {
      Msg_Print(MSG_ERROR, full ? "Failed to update statistics on DORVANE database %s\n"
                                : "Failed to update statistics low on DORVANE database %s\n",
                S.name.c_str());
      return 0;
    }
  }
  return 1;
}

// The text is untyped because type decides whether it holds narrow or wide characters. An unknown
// type is printed as narrow text.
void dbu_msg_handler(const void* text, int type) {
  static const char* const prefixes[] = {"", "", "WARNING:  ", "ERROR:  ", "FATAL ERROR:  ", ""};
  if (type < MSG_DEBUG || type > MSG_WSTDERR) {
    fprintf(stderr, "Unknown message type = %d.\n", type);
    fputs(static_cast<const char*>(text), stderr);
    return;
  }
  // The remainder maps a wide type to the narrow kind six below it, so both share one prefix table
  // and the same debug switch.
  int kind = type % 6;
  if (kind == MSG_DEBUG && !Env_Get("ZEP_DEBUG")) return;
  fputs(prefixes[kind], stderr);
  // Wide text goes through %ls instead of a wide output call, since a stream already used for
  // bytes does not accept wide output.
  if (type < MSG_WDEBUG)
    fputs(static_cast<const char*>(text), stderr);
  else
    fprintf(stderr, "%ls", static_cast<const wchar_t*>(text));
}

void dbu_nop() {}
int dbu_true() { return 1; }

void dbu_reset() {
  // Assigning in place keeps dbu_tx_level valid, as it refers to a field of S. The status is
  // cleared last, so that the outcome of the close does not linger.
  S = session();
  dv_close();
  dv_sqlca = {0, 0};
}
