// Filling a new database: from a dump file (load) or a pack file (unpack).
#include <unistd.h>

#include <cstring>
#include <string>

#include "dbutil/dvndb_util.h"
#include "platform/Path.h"
#include "zepdb/dvn_run.h"
#include "zepdb/dvndb.h"
#include "zepdb/zepdb_create.h"
#include "zepdb/zepdb_front.h"
#include "zepdb/zepdb_info_file.h"
#include "zepdb/zepdb_workers.h"

namespace {

// The words that differ between load and unpack.
struct Fill {
  const char* what;          // "load" or "unpack"
  const char* no_path;       // "A database path is required for load.\n"
  // Compared exactly with the input argument. On a match the marker itself is passed on in place
  // of a file name.
  const char* stdin_marker;  // "stdin" or "-"
  // Used as a format with one %s for the absolute file name.
  const char* missing;       // "Dumpfile does not exist: %s.\n"
  const char* starting;      // "loading database %s.\n"
  // Printed for a cancel during prepare, when nothing has been made yet. The next text serves the
  // steps after the create, where an undo may follow.
  const char* canceled;      // "Database load canceled.\n"
  const char* cleaning;      // "Database load canceled.  Cleaning up.\n"
  // A format taking two strings in this order: the database path, then the server.
  const char* no_connection;
};

const Fill kLoad = {"load",
                    "A database path is required for load.\n",
                    "stdin",
                    "Dumpfile does not exist: %s.\n",
                    "loading database %s.\n",
                    "Database load canceled.\n",
                    "Database load canceled.  Cleaning up.\n",
                    "Cannot load database %s since information needed to connect to the database server %s cannot "
                    "be set.\n"};
const Fill kUnpack = {"unpack",
                      "A database path is required for unpack.\n",
                      "-",
                      "Packfile does not exist: %s.\n",
                      "Unpacking database %s.\n",
                      "Database unpack canceled.\n",
                      "Database unpack canceled.  Cleaning up.\n",
                      "Cannot unpack database %s since information needed to connect to the database server %s "
                      "cannot be set.\n"};

// Steps 1 to 4 of both: the path, the input file and the server.
bool prepare(const Fill& f, const char* input, const char* path, const char* server, int overwrite, int nocreate,
             std::string& file, std::string& srv) {
  // Makes no change to the database directory, so its callers simply return 0 when it fails, with
  // nothing to undo.
  if (!path || !*path) {
    Msg_Print(ZEPDB_ERROR, "%s", f.no_path);
    return false;
  }
  const char* last = Path_GetNameLast(path);
  if (!zepdb_valid_db_name(path)) {
    Msg_Print(ZEPDB_ERROR, "The name '%s' is not a valid database name.\n", last ? last : "");
    return false;
  }
  if (!zepdb_parent_exists(path, "Parent database directory does not exist: %s.\n")) return false;
  bool there = Path_IsThere(path) != 0;
  // A path that is there needs overwrite or nocreate; one that is not there is refused with
  // overwrite. With neither option the path has to be new.
  if (there && !overwrite && !nocreate) {
    Msg_Print(ZEPDB_ERROR, "Database path already exists: %s.\n", path);
    return false;
  }
  if (!there && overwrite) {
    Msg_Print(ZEPDB_ERROR, "Database path does not exists: %s.\n", path);
    return false;
  }
  if (!Path_IsUNC(path)) {
    Msg_Print(ZEPDB_ERROR, "Path specified for database is not a UNC path: %s\n", path);
    return false;
  }
  // The marker must not be made absolute or looked for on disk. Any other input is stored as an
  // absolute path.
  if (input && !strcmp(input, f.stdin_marker)) {
    file = f.stdin_marker;
  } else {
    const char* absolute = input ? Path_MakeAbsolute(input) : nullptr;
    if (!absolute) {
      Msg_Print(ZEPDB_ERROR, "Error making path absolute: %s\n", input ? input : "");
      return false;
    }
    file = absolute;
    if (!Path_IsFile(file.c_str())) {
      Msg_Print(ZEPDB_ERROR, f.missing, file.c_str());
      return false;
    }
  }
  Msg_Print(ZEPDB_NOTE, f.starting, path);
  if (zepdb_canceled(f.canceled)) return false;
  // Settles the server once. The resolved name in srv goes to both the create and the load, so a
  // default server cannot differ between them.
  if (!zepdbcr_server(server, srv, nullptr)) return false;
  if (!Dvndbut_set_auth_params(srv.c_str())) {
    Msg_Print(ZEPDB_ERROR, f.no_connection, path, srv.c_str());
    return false;
  }
  return true;
}

bool unprotect(const char* path) {
  if (zepdb_unprotect_db(path)) return true;
  Msg_Print(ZEPDB_ERROR, "Database unprotect failed for %s.\n", path);
  return false;
}

// The empty database to fill; false when create failed (it cleaned up).
bool create(const char* path, const std::string& srv, const char* dbspace, int overwrite, ZepdbMade& made) {
  // Passes no file limit and empty as 1, which leaves the new database protected until unprotect
  // runs after the load. overwrite becomes the existing mode of the create.
  if (zepdbcr_create(srv.c_str(), path, dbspace, nullptr, 1, overwrite, made)) return true;
  Msg_Print(ZEPDB_ERROR, "Database create failed for database %s.\n", path);
  return false;
}

}  // namespace

// Runs prepare, create, Dvndbut_load and unprotect in that order. With nocreate the create is
// skipped and the database at path is filled as it stands.
int zepdb_load_db(const char* dumpfile, const char* path, const char* server, const char* dbspace, int overwrite,
                  int nocreate) {
  if (!zepdb_require_admin("Must be CM Administrator to load a database.\n")) return 0;
  std::string file, srv;
  if (!prepare(kLoad, dumpfile, path, server, overwrite, nocreate, file, srv)) return 0;
  ZepdbMade made;
  // A failed create has cleaned up already, so returning without zepdbcr_undo avoids undoing
  // twice.
  if (!nocreate && !create(path, srv, dbspace, overwrite, made)) return 0;
  bool ok = !zepdbcr_step("load", kLoad.cleaning) && Dvndbut_load(path, srv.c_str(), file.c_str(), 0);
  if (ok) {
    Msg_Print(ZEPDB_TRACE, "Successfully loaded database.\n");
    ok = unprotect(path);
  }
  if (ok) {
    Msg_Print(ZEPDB_NOTE, "Database loaded successfully.\n");
    return 1;
  }
  // With nocreate nothing was made here, so a failed load leaves the database alone. Otherwise the
  // product database is dropped; mode 2 also removes the new directory, while mode 1 keeps the one
  // that was there and gets its DBINFO back.
  if (!nocreate) zepdbcr_undo(overwrite ? 1 : 2, made);
  return 0;
}

// Like the load, but the dump comes out of the pack file first. ok gates each stage, so after one
// failure the later ones are skipped and control falls through to the undo.
int zepdb_unpack_db(const char* packfile, const char* path, const char* server, const char* dbspace,
                    int overwrite) {
  if (!zepdb_require_admin("Must be CM Administrator to unpack a database.\n")) return 0;
  std::string file, srv;
  if (!prepare(kUnpack, packfile, path, server, overwrite, 0, file, srv)) return 0;
  ZepdbMade made;
  if (!create(path, srv, dbspace, overwrite, made)) return 0;
  // From here a failure removes the database, directory and all.
  made.dir = true;
  // An ordinary input was made absolute in prepare, so a file value of "-" can come only from the
  // marker.
  bool from_stdin = file == kUnpack.stdin_marker;
  bool ok = !zepdbcr_step("extract", kUnpack.cleaning);
  if (ok) {
    if (from_stdin)
      Msg_Print(ZEPDB_NOTE, "Extracting pack file from standard input.\n");
    else
      Msg_Print(ZEPDB_NOTE, "Extracting pack file %s.\n", file.c_str());
    Msg_Print(ZEPDB_TRACE, "About to create command for execution\n");
    ok = Dvndb_unpack_extract(path, file.c_str()) != 0;
  }
  // The extraction is expected to leave the dump under this name in the database directory; for a
  // path ending in \dev it ends in \dev\DBdump.Z.
  std::string dump = std::string(path) + "\\DBdump.Z";
  if (ok) ok = !zepdbcr_step("unpack_load", kUnpack.cleaning);
  if (ok) {
    Msg_Print(ZEPDB_TRACE, "Packfile extracted successfully.\n");
    ok = Dvndbut_load(path, srv.c_str(), dump.c_str(), 1) != 0;
  }
  if (ok) {
    // unlink needs the host's form of the name, which dvn_host supplies. An empty answer or a
    // failed unlink gives just a warning, because the data is already loaded by then.
    std::string host = dvn_host(dump);
    if (!host.empty() && unlink(host.c_str()) == 0)
      Msg_Print(ZEPDB_TRACE, "Removed file DBdump.Z.\n");
    else
      Msg_Print(ZEPDB_WARNING, "Cannot remove file DBdump.Z\n");
    Msg_Print(ZEPDB_TRACE, "Successfully loaded database.\n");
    ok = unprotect(path);
  }
  if (ok) {
    Msg_Print(ZEPDB_NOTE, "Database unpacked successfully.\n");
    return 1;
  }
  // Mode 2 together with made.dir removes the directory even when overwrite was given. If the
  // product database cannot be dropped, the directory stays and a saved DBINFO is put back.
  zepdbcr_undo(2, made);
  return 0;
}
