// Creating a database directory with its product database, the clean-up
// after a failed construction, and the removal of databases.
#include "zepdb/zepdb_create.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dbutil/dvndb_util.h"
#include "norvale/src/norvale_files.h"
#include "platform/FileSys.h"
#include "platform/Path.h"
#include "platform/prod.h"
#include "platform/winutil.h"
#include "zepdb/dvndb.h"
#include "zepdb/zepdb_front.h"
#include "zepdb/zepdb_info_file.h"
#include "zepdb/zepdb_workers.h"

namespace {

constexpr const char* kProductName = "Kelvor Ostrand Marlune";
constexpr const char* kPlatform = "WINDOWS_NT";
constexpr const char* kCanceled = "Database create canceled.\n";
// Longest answer zepdb_confirm keeps whole. Its buffer adds two characters, one for the line end
// and one for the terminating null, so 127 characters plus a newline just fit in 129 bytes.
constexpr int kAnswerMax = 127;
constexpr int kHostSize = 256;

// Process-wide hook that zepdbcr_step consults. While it is null, a step can fail only through the
// interrupted flag.
int (*g_fault)(const char*) = nullptr;

// Copies the joined path into a string of its own, so several results can be held at once. A null
// result from Path_AddName becomes "".
std::string join(const std::string& dir, const char* name) {
  const char* p = Path_AddName(dir.c_str(), name);
  return p ? p : "";
}

// Reverses the rename check_path does in existing mode. Call it only when made.saved is set, since
// it does not test whether DBINFO.sav is there.
bool restore_dbinfo(const ZepdbMade& made) {
  std::string db = join(made.path, "db");
  std::string info = join(db, "DBINFO"), saved = join(db, "DBINFO.sav");
  if (nrv_rename(saved.c_str(), info.c_str()) != 0) {
    Msg_Print(ZEPDB_ERROR, "Could not rename  %s back to %s\n", saved.c_str(), info.c_str());
    return false;
  }
  Msg_Print(ZEPDB_NOTE, "Rename %s back to %s\n", saved.c_str(), info.c_str());
  return true;
}

bool has_line_end(const char* text) { return strpbrk(text, "\r\n") != nullptr; }

// Steps 1 to 3: the checks before anything is made (existing mode may move
// DBINFO aside already).
bool check_path(const char* path, const char* filelimit, int existing, ZepdbMade& made) {
  if (!path || !*path) {
    Msg_Print(ZEPDB_ERROR, "A path is required for the database.\n");
    return false;
  }
  const char* last = Path_GetNameLast(path);
  std::string name = last ? last : "";
  // The path is later written as the DBPATH= line of DBINFO, where a line end inside it would
  // start a line of its own. That is why it is refused here, before anything is made.
  if (!zepdb_valid_db_name(path) || has_line_end(path)) {
    Msg_Print(ZEPDB_ERROR, "The name '%s' is not a valid database name.\n", name.c_str());
    return false;
  }
  // A quoted name cannot become a server-side database name.
  if (name[0] == '"') {
    Msg_Print(ZEPDB_ERROR, "A quoted database name cannot be created: %s.\n", name.c_str());
    return false;
  }
  // The helper receives the message text as a format, so the parent check reports for itself and
  // nothing is printed here.
  if (!zepdb_parent_exists(path, "Parent directory does not exist: %s.\n")) return false;
  if (Path_IsThere(path)) {
    // Without existing mode a path that is already there ends the create. With it, the old DBINFO
    // is moved aside or a lacking db directory is made, so that build can write into db.
    if (!existing) {
      Msg_Print(ZEPDB_ERROR, "Database path already exists: %s.\n", path);
      return false;
    }
    Msg_Print(ZEPDB_NOTE, "Database path %s exists.\n", path);
    std::string db = join(path, "db");
    if (Path_IsDir(db.c_str())) {
      std::string info = join(db, "DBINFO"), saved = join(db, "DBINFO.sav");
      if (Path_IsFile(info.c_str())) {
        if (nrv_rename(info.c_str(), saved.c_str()) != 0) {
          Msg_Print(ZEPDB_ERROR, "Could not rename %s to %s\n", info.c_str(), saved.c_str());
          return false;
        }
        // Set only once the rename has worked. The checks below can still fail, and zepdbcr_create
        // then uses this flag to decide whether DBINFO has to be moved back.
        made.saved = true;
        Msg_Print(ZEPDB_NOTE, "Rename %s to %s\n", info.c_str(), saved.c_str());
      }
    } else if (zepdbcr_step("db", kCanceled) || !FileSys_MkSecureDir(db.c_str(), 1)) {
      Msg_Print(ZEPDB_ERROR, "Cannot create directory %s.\n", db.c_str());
      return false;
    }
  }
  if (!Path_IsUNC(path)) {
    Msg_Print(ZEPDB_ERROR, "Path specified for database is not a UNC path: %s\n", path);
    return false;
  }
  if (!winutil_IsNTFS(path)) {
    Msg_Print(ZEPDB_ERROR, "Path specified for database is not on an NTFS drive: %s\n", path);
    return false;
  }
  // The form of the limit is tested before the path is measured against it. A null filelimit means
  // no limit and skips both tests.
  if (filelimit && !Path_IsFileLimit(filelimit)) {
    Msg_Print(ZEPDB_ERROR, "File limit specified is invalid (%s), should be of form '%s'.\n", filelimit,
              "<file_length>.<ext_length>");
    return false;
  }
  if (filelimit && !Path_ConformsToFileLimit(path, filelimit)) {
    Msg_Print(ZEPDB_ERROR, "File name specified (%s) does not conform to file limit (%s).\n", path, filelimit);
    return false;
  }
  // Last look at the interrupted flag before the server lookup. A cancel here counts as a failed
  // check, so a DBINFO already moved aside is put back by the caller.
  return !zepdb_canceled(kCanceled);
}

// Steps 6 to 12, after the checks and the server.  mode is set to the
// clean-up a failure needs.
bool build(const char* server, const char* host, const char* path, const char* dbspace, const char* filelimit,
           int empty, int existing, ZepdbMade& made, int& mode) {
  // Mode 0 asks the clean-up for files only, which is right until the product database is
  // attempted.
  mode = 0;
  std::string db = join(path, "db");
  if (!existing) {
    Msg_Print(ZEPDB_TRACE, "Creating directory %s.\n", path);
    // Each changing step asks zepdbcr_step first, so a cancel or an injected failure stops before
    // the change and the record in made still matches what is on disk.
    if (zepdbcr_step("mkdir", kCanceled)) return false;
    if (!FileSys_MkSecureDir(path, 1)) {
      Msg_Print(ZEPDB_ERROR, "Cannot create directory %s.\n", path);
      return false;
    }
    // Recorded before the db subdirectory is attempted, so a failure there still removes the
    // directory just made. A failed creation of path itself leaves it false, and the clean-up then
    // deletes nothing.
    made.dir = true;
    if (zepdbcr_step("dbdir", kCanceled) || !FileSys_MkSecureDir(db.c_str(), 1)) {
      Msg_Print(ZEPDB_ERROR, "Cannot create directory %s.\n", db.c_str());
      return false;
    }
  }
  const char* version = prod_GetVersion(PROD_VERSION_RELEASE);
  std::string v = version ? version : "";
  Msg_Print(ZEPDB_TRACE, "VERSION=%s\nPLATFORM=%s\nDATABASE=%s\nHOSTNAME=%s\nDBPATH=%s\n", v.c_str(), kPlatform,
            zepdb_dbms(), host, path);
  Msg_Print(ZEPDB_TRACE, "Creating DBINFO file.\n");
  std::string info = join(db, "DBINFO");
  // One KEY=value pair per line. The same host value goes into both HOSTNAME and ORHOST, and an
  // unknown version leaves VERSION= empty.
  std::string text = "VERSION=" + v + "\nPLATFORM=" + kPlatform + "\nDATABASE=" + zepdb_dbms() + "\nHOSTNAME=" +
                     host + "\nORHOST=" + host + "\nDBPATH=" + path + "\n";
  if (zepdbcr_step("dbinfo", kCanceled)) return false;
  // Written beside and renamed into place: DBINFO is there whole or not at all.
  if (!zepdb_info_replace(info.c_str(), text)) {
    Msg_Print(ZEPDB_ERROR, "Cannot create file %s.\n", info.c_str());
    return false;
  }
  Msg_Print(ZEPDB_TRACE, "Creating dbmode.inf file.\n");
  std::string mode_file = join(db, "dbmode.inf");
  // In existing mode a dbmode.inf already present is kept as it is, so the filelimit argument is
  // then checked but not written.
  if (!existing || !Path_IsFile(mode_file.c_str())) {
    // The parentheses keep CASE=LOWER in both cases: a filelimit of "8.3" gives the lines
    // FILELIMIT=8.3 and CASE=LOWER, a null one gives CASE=LOWER alone.
    std::string m = (filelimit ? "FILELIMIT=" + std::string(filelimit) + "\n" : "") + "CASE=LOWER\n";
    if (zepdbcr_step("dbmode", kCanceled)) return false;
    if (!zepdb_info_replace(mode_file.c_str(), m)) {
      Msg_Print(ZEPDB_ERROR, "Cannot create file %s\n", mode_file.c_str());
      return false;
    }
  }
  // Protection is set before the product database exists and lifted again only at the end of
  // build, or by the load and unpack code when the database is created empty.
  if (zepdbcr_step("protect", kCanceled)) return false;
  if (!zepdb_protect_db(path)) {
    Msg_Print(ZEPDB_ERROR, "Database protect failed for %s.\n", path);
    return false;
  }
  if (zepdbcr_step("product", kCanceled)) return false;
  // Raised before the call, so a failure from here on asks for the product database to go too.
  // Mode 1 leaves the directory standing because it was there before; mode 2 takes both.
  mode = existing ? 1 : 2;
  if (!Dvndbcr_create(server, path, dbspace, empty)) {
    Msg_Print(ZEPDB_ERROR, "Database create failed.\n");
    return false;
  }
  // Filled in only after Dvndbcr_create succeeded, since zepdbcr_undo drops whatever is named
  // here. For a path ending in "dev" and server "srv1" it is "dev@srv1". While it is empty no drop
  // is tried.
  made.product = std::string(Path_GetNameLast(path)) + "@" + server;
  Msg_Print(ZEPDB_TRACE, "Creating _timetag file.\n");
  std::string timetag = join(path, "_timetag");
  if (zepdbcr_step("timetag", kCanceled)) return false;
  if (!zepdb_write_file(timetag, "", true)) {
    Msg_Print(ZEPDB_ERROR, "Cannot create timetag file.\n");
    return false;
  }
  if (zepdbcr_step("secure_timetag", kCanceled) || !zepdb_secure_file(timetag)) return false;
  // An empty database stays protected on return. Its creator is expected to fill it and then call
  // zepdb_unprotect_db, as the load and unpack code does.
  if (!empty) {
    if (zepdbcr_step("unprotect", kCanceled)) return false;
    if (!zepdb_unprotect_db(path)) {
      Msg_Print(ZEPDB_ERROR, "Database unprotect failed for %s.\n", path);
      return false;
    }
  }
  return true;
}

}  // namespace

void zepdbcr_set_fault(int (*fault)(const char*)) { g_fault = fault; }

int zepdbcr_step(const char* step, const char* canceled_note) {
  // The hook runs before the flag is tested, so an interrupt it raises is seen in the same step. A
  // cancel gives 1 whatever the hook answered.
  int failed = g_fault ? g_fault(step) : 0;
  if (zepdb_canceled(canceled_note)) return 1;
  return failed;
}

// A given server name is taken as it stands and looked up only when the caller wants the host.
// Callers that pass a null host, such as zepdb_drop_db, therefore skip that lookup. With a null or
// empty name both values come from the default server.
bool zepdbcr_server(const char* given, std::string& server, std::string* host) {
  char s[kHostSize], h[kHostSize];
  if (given && *given) {
    server = given;
    if (!host) return true;
    if (!Dvndbut_server_host(given, h, sizeof h)) {
      Msg_Print(ZEPDB_ERROR, "Cannot get hostname for database server %s.\n", given);
      return false;
    }
    *host = h;
    return true;
  }
  if (!Dvndbut_dflt_server(s, sizeof s, h, sizeof h)) {
    Msg_Print(ZEPDB_ERROR, "Cannot get default database server.  Please specify /server option.\n");
    return false;
  }
  server = s;
  if (host) *host = h;
  return true;
}

int zepdbcr_create(const char* server, const char* path, const char* dbspace, const char* filelimit, int empty,
                   int existing, ZepdbMade& made) {
  // Starts from a blank record, so nothing left in the caller's object from an earlier create can
  // be dropped or deleted by the clean-up.
  made = ZepdbMade();
  made.path = path ? path : "";
  // Comes before check_path because that function can already rename DBINFO or make the db
  // directory.
  if (!zepdb_require_admin("Must be CM Administrator to create a database.\n")) return 0;
  if (!check_path(path, filelimit, existing, made)) {
    // At this point the moved DBINFO is the one recorded change, so it is put back directly
    // instead of going through zepdbcr_undo.
    if (made.saved) restore_dbinfo(made);
    return 0;
  }
  std::string srv, host;
  bool ok = zepdbcr_server(server, srv, &host);
  // Runs after check_path, so a failure here or in the server lookup must reach zepdbcr_undo to
  // restore DBINFO. For a new database mode is still 0 and made.dir false, and nothing is deleted.
  if (ok && !zepdb_dbms_is(ZEPDB_DBMS_DORVANE) && !zepdb_dbms_is(ZEPDB_DBMS_ORACLE)) {
    Msg_Print(ZEPDB_ERROR, "Unknown database vendor: %s.\n", zepdb_dbms());
    ok = false;
  }
  int mode = 0;
  if (ok) {
    Msg_Print(ZEPDB_NOTE, "Creating %s database %s.\n", kProductName, path);
    Msg_Print(ZEPDB_TRACE, "Server=%s, hostname=%s, path=%s, dbspace=%s, filelimit=%s, empty=%d.\n", srv.c_str(),
              host.c_str(), path, dbspace ? dbspace : "NULL", filelimit ? filelimit : "NULL", empty);
    ok = build(srv.c_str(), host.c_str(), path, dbspace, filelimit, empty, existing, made, mode);
  }
  if (ok) {
    Msg_Print(ZEPDB_NOTE, "Database create succeeded.\n");
    return 1;
  }
  // For an existing directory the mode follows from the record: 1 drops the product database made
  // here, and -1 matches neither the drop nor the removal, leaving just the DBINFO restore. A new
  // database uses the mode build reached.
  zepdbcr_undo(existing ? (made.product.empty() ? -1 : 1) : mode, made);
  return 0;
}

int zepdb_create_db(const char* server, const char* path, const char* dbspace, const char* filelimit, int empty,
                    int existing) {
  ZepdbMade made;
  return zepdbcr_create(server, path, dbspace, filelimit, empty, existing, made);
}

// Works in a fixed order: drop the product database, remove the directory, put DBINFO back. A
// failed step makes the result 0, but the DBINFO restore is still tried.
int zepdbcr_undo(int mode, const ZepdbMade& made) {
  Msg_Print(ZEPDB_TRACE, "Ignoring interrupts during cleanup.\n");
  zepdb_cleanup_mode();
  bool ok = true;
  // Starts true so that having nothing to drop counts as success. In mode 2 with an empty product
  // the directory is therefore still removed, while a drop that was tried and failed keeps it.
  bool dropped = true;
  if ((mode == 1 || mode == 2) && !made.product.empty()) dropped = Dvndb_drop(made.product.c_str()) != 0;
  ok = dropped;
  // The directory goes only with its product database, and only when made here.
  if ((mode == 0 || mode == 2) && made.dir && dropped) ok = zepdb_remove_files(made.path.c_str()) && ok;
  // The directory may have been removed just above, as after a failed unpack over an existing
  // database, and then there is no place to restore into.
  if (made.saved && Path_IsDir(made.path.c_str())) ok = restore_dbinfo(made) && ok;
  return ok ? 1 : 0;
}

// Unlike zepdbcr_undo this has only the path to go by. Mode 0 removes the files, 1 the product
// database, 2 both through zepdb_delete_db with the question skipped but its other checks kept.
// Another mode ends the process.
int zepdbcr_cleanup(int mode, const char* path) {
  Msg_Print(ZEPDB_TRACE, "Ignoring interrupts during cleanup.\n");
  zepdb_cleanup_mode();
  switch (mode) {
    case 0:
      return zepdb_remove_files(path);
    case 1:
      return Dvndb_delete(path);
    case 2:
      return zepdb_delete_db(path, 1);
    default:
      Msg_Print(ZEPDB_FATAL, "Bad mode argument to zepdbcr_cleanup: %d\n", mode);
      abort();
  }
}

// Does not touch the product database, so callers deal with that first. A null path is reported
// like a failed removal and gives 0.
int zepdb_remove_files(const char* path) {
  Msg_Print(ZEPDB_NOTE, "Deleting database files in %s\n", path ? path : "");
  if (path && Path_Destroy(path)) {
    Msg_Print(ZEPDB_NOTE, "Successfully deleted database files in %s\n", path);
    return 1;
  }
  Msg_Print(ZEPDB_WARNING,
            "Unable to remove all files or directories in database directory %s.\nThe files and directories "
            "must be deleted manually.\n",
            path ? path : "");
  return 0;
}

bool zepdb_confirm(const char* attention, const char* what, const char* command) {
  // The attention text is itself the format and must hold one %s for what.
  Msg_Print(ZEPDB_NOTE, attention, what);
  Msg_Print(ZEPDB_NOTE, "Do you want to continue?  (Y/N) [N]  ");
  fflush(stdout);
  char line[kAnswerMax + 2] = "";
  if (!fgets(line, sizeof line, stdin)) line[0] = '\0';  // no answer: no
  size_t n = strcspn(line, "\r\n");
  // A line is whole when its end was read or the input ended, so "y" without a newline at end of
  // input still counts. A longer line is refused even if it starts with "y".
  bool whole = line[n] != '\0' || feof(stdin);
  // Drop the rest of an over-long line so it is not read as a later answer.
  if (!whole)
    for (int c = getchar(); c != EOF && c != '\n';) c = getchar();
  line[n] = '\0';
  if (whole && (!strcasecmp(line, "y") || !strcasecmp(line, "yes"))) return true;
  Msg_Print(ZEPDB_NOTE, "\nCommand terminated by the user.  Exiting zepdb %s.\n", command);
  return false;
}

// Goes from checks to question to deletion. The files are removed last, so a refused or failed
// step leaves the directory in place.
int zepdb_delete_db(const char* path, int confirmed) {
  if (!zepdb_require_admin("Must be CM Administrator to delete a database.\n")) return 0;
  if (!path || !Path_IsThere(path)) {
    Msg_Print(ZEPDB_ERROR, "Database %s does not exist.  Cannot delete.\n", path ? path : "");
    return 0;
  }
  char product[128];
  if (!zepdb_info(path, ZEPDB_INFO_DATABASE, product, sizeof product)) {
    Msg_Print(ZEPDB_ERROR, "Error retrieving database info from database %s\n", path);
    return 0;
  }
  // strcmp gives non-zero for a difference, so this refuses a product that matches neither name.
  // The name comes from the database's own information, not from the product set in zepdb_dbms.
  if (strcmp(product, ZEPDB_DBMS_DORVANE) && strcmp(product, ZEPDB_DBMS_ORACLE)) {
    Msg_Print(ZEPDB_ERROR, "Unrecognized database %s, cannot delete.\n", product);
    return 0;
  }
  if (!confirmed &&
      !zepdb_confirm("\n\nATTENTION:\tThis command will delete database %s\n\n\t\tIt cannot be recovered after "
                     "being deleted.\n\n",
                     path, "delete"))
    return 0;
  // Asked after the confirmation, so time spent waiting for the answer does not make the status
  // stale. Just the leading "YES" or "UNKNOWN" is compared, so text following it does not matter.
  char active[256];
  if (!zepdb_info(path, ZEPDB_INFO_ACTIVE, active, sizeof active)) {
    Msg_Print(ZEPDB_ERROR, "Error retrieving active status from database %s\n", path);
    return 0;
  }
  if (!strncmp(active, "YES", 3)) {
    Msg_Print(ZEPDB_ERROR, "Database is active.  Cannot delete.\n");
    return 0;
  }
  if (!strncmp(active, "UNKNOWN", 7)) {
    Msg_Print(ZEPDB_ERROR,
              "Could not connect to the database.\nThe database might have already been deleted from the server "
              "or\nthe database server might not be running.\n\nThe database %s cannot be deleted.\n",
              path);
    return 0;
  }
  // The directory is kept when the product database could not be deleted.
  if (!Dvndb_delete(path)) return 0;
  return zepdb_remove_files(path);
}

int zepdb_drop_db(const char* name, const char* server, int confirmed) {
  // The argument becomes statement text: it is checked before anything else.
  const char* last = name ? Path_GetNameLast(name) : nullptr;
  if (!last || !*last) {
    Msg_Print(ZEPDB_ERROR, "Path_GetNameLast failed on %s\n", name ? name : "");
    return 0;
  }
  std::string db = last;
  // The last component, which becomes the database name, and the whole argument are checked
  // separately; both must pass.
  if (!dvndb_name_ok(db.c_str()) || !zepdb_valid_db_name(name)) {
    Msg_Print(ZEPDB_ERROR, "The name '%s' is not a valid database name.\n", db.c_str());
    return 0;
  }
  if (!zepdb_require_admin("Must be CM administrator to drop a database.\n")) return 0;
  std::string srv;
  if (!zepdbcr_server(server, srv, nullptr)) return 0;
  if (!Dvndbut_set_auth_params(srv.c_str())) {
    Msg_Print(ZEPDB_ERROR,
              "Cannot drop database %s since information needed to connect to the database server %s cannot be "
              "set.\n",
              db.c_str(), srv.c_str());
    return 0;
  }
  // Same name@server form that build records in made.product: "dev" on "srv1" gives "dev@srv1". No
  // directory is touched by a drop.
  std::string full = db + "@" + srv;
  if (!confirmed &&
      !zepdb_confirm("\n\nATTENTION:\tThis command will drop database %s\n\n\t\tIt cannot be recovered after "
                     "being droped.\n\n",
                     name, "drop"))
    return 0;
  return Dvndb_drop(full.c_str());
}
