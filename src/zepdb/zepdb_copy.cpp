// Copying a database: the directory tree, then the rows into a new product
// database on the source's server.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "dbutil/dbu_util.h"
#include "dbutil/dvndb_util.h"
#include "dbutil/indexm.h"
#include "platform/FileSys.h"
#include "platform/Path.h"
#include "platform/prod.h"
#include "platform/winutil.h"
#include "zepdb/dvndb.h"
#include "zepdb/zepdb_create.h"
#include "zepdb/zepdb_front.h"
#include "zepdb/zepdb_info_file.h"
#include "zepdb/zepdb_workers.h"

namespace {

constexpr const char* kCanceled = "Database copy canceled.\n";
constexpr const char* kDefaultDbspace = "zep";
constexpr int kInfoSize = 1025;

// Returning false lets a check report and leave in one statement; in zepdb_copy_db, which returns
// int, it becomes 0. Unused arguments are "", so a format may take none, one or two strings.
bool fail(const char* format, const char* a = "", const char* b = "") {
  Msg_Print(ZEPDB_ERROR, format, a, b);
  return false;
}

// Steps 1 to 3: the checks, in order.
bool check(const char* source, const char* destination, std::string& limit) {
  // The first check that fails gives the only message from this function's own tests, and nothing
  // has been created yet, so a refusal needs no clean-up. Path tests come before the source's
  // stored information is read.
  if (!source || !*source) return fail("A path is required for the source database.\n");
  if (!destination || !*destination) return fail("A path is required for the destination database.\n");
  if (!zepdb_parent_exists(destination, "Destination database parent directory does not exist: %s.\n"))
    return false;
  // The destination must be new, because a later failure hands it to zepdbcr_undo as something
  // this run made.
  if (Path_IsThere(destination)) return fail("Destination database path already exists: %s.\n", destination);
  if (!Path_IsThere(source)) return fail("Source database path %s does not exist\n", source);
  if (!Path_IsUNC(destination))
    return fail("Path specified for destination database is not a UNC path: %s\n", destination);
  if (!winutil_IsNTFS(source)) return fail("Path specified for source database is not on an NTFS drive: %s\n", source);
  if (!winutil_IsNTFS(destination))
    return fail("Path specified for destination database is not on an NTFS drive: %s\n", destination);
  const char* db = Path_AddName(source, "db");
  std::string dir = db ? db : "";
  if (dir.empty() || !Path_IsDir(dir.c_str())) return fail("Database path %s does not exist\n", dir.c_str());
  // The destination's name becomes a server-side database name.
  std::string last = Path_GetNameLast(destination) ? Path_GetNameLast(destination) : "";
  // Line breaks are looked for in the whole path, not only its last part, since the whole path is
  // later stored as the dbpath value.
  if (!zepdb_valid_db_name(destination) || last.empty() || last[0] == '"' || strpbrk(destination, "\r\n"))
    return fail("The name '%s' is not a valid database name.\n", last.c_str());

  char version[kInfoSize], platform[kInfoSize], filelimit[kInfoSize], product[kInfoSize];
  if (!zepdb_info(source, ZEPDB_INFO_VERSION, version, sizeof version) ||
      !zepdb_info(source, ZEPDB_INFO_PLATFORM, platform, sizeof platform) ||
      !zepdb_info(source, ZEPDB_INFO_FILELIMIT, filelimit, sizeof filelimit) ||
      !zepdb_info(source, ZEPDB_INFO_DATABASE, product, sizeof product))
    return fail("Could not retrieve information about database %s\n", source);
  const char* release = prod_GetVersion(PROD_VERSION_RELEASE);
  // strcasecmp gives 0 for equal strings, so a nonzero result refuses the copy. The source must
  // match this program's release, apart from case; an unknown release also refuses.
  if (!release || strcasecmp(version, release))
    return fail("Incompatible database version: %s\n  Expected version: %s\n", version, release ? release : "");
  if (strcasecmp(platform, "WINDOWS_NT"))
    return fail("Incompatible database platform: %s\n  Expected database platform: %s\n", platform, "WINDOWS_NT");
  // Both comparisons must differ before the product is refused; matching either name is enough.
  if (strcasecmp(product, ZEPDB_DBMS_DORVANE) && strcasecmp(product, ZEPDB_DBMS_ORACLE))
    return fail("Unrecognized database %s, cannot copy\n", product);
  // The limit is the source's own, applied to the new name.
  if (!Path_ConformsToFileLimit(last.c_str(), filelimit))
    return fail("Destination database name %s does not conform to %s file name format.\n", last.c_str(), filelimit);
  limit = filelimit;
  return true;
}

// Step 8: the destination's dorvanedb names the new database; the rest of
// the source's file follows byte for byte.
bool rewrite_dorvanedb(const char* source, const char* destination, const std::string& name) {
  std::string from = std::string(source) + "\\db\\dorvanedb", to = std::string(destination) + "\\db\\dorvanedb";
  std::string text;
  if (zepdb_read_whole(from.c_str(), text) != ZepdbRead::ok)
    return fail("Could not open file %s.  Cannot continue with the database copy.\n", from.c_str());
  // These three searches skip leading blanks, then the old name, then the blanks after it. For
  // "old@srv", a blank, a newline and "abc", i goes 0, 7, 9, and the output is the new name, a
  // newline and "abc". An empty file, or one holding only a name, leaves nothing to append, so the
  // output is the new name and its newline.
  size_t i = text.find_first_not_of(" \t\r\n");
  i = i == std::string::npos ? text.size() : text.find_first_of(" \t\r\n", i);
  i = i == std::string::npos ? text.size() : text.find_first_not_of(" \t\r\n", i);
  std::string out = name + "\n" + (i == std::string::npos ? "" : text.substr(i));
  if (!zepdb_info_replace(to.c_str(), out))
    return fail("Could not open file %s.  Cannot continue with the database copy.\n", to.c_str());
  return true;
}

// Steps 6 to 12; mode is the clean-up a failure needs (-1: none).
bool copy(const char* source, const char* destination, const char* dbspace, const std::string& from_name,
          const std::string& server, const std::string& name, ZepdbMade& made, int& mode) {
  // The caller reads mode after a failure, so it must always describe what exists at that moment.
  // It stays -1 until the directory has been made, and then nothing is undone.
  mode = -1;
  Msg_Print(ZEPDB_TRACE, "Creating directory %s.\n", destination);
  if (zepdbcr_step("copy_mkdir", kCanceled) || !FileSys_MkSecureDir(destination, 1))
    return fail("Cannot create directory %s.\n", destination);
  // The directory now exists, so made and mode change together before the next step can fail.
  made.dir = true;
  mode = 0;
  if (zepdbcr_step("copy_files", kCanceled) || !Dvndb_copy_files(source, destination))
    return fail("Could not copy source database directory to destination database directory.\n");
  // This follows the copying of the files, so that the new name is what remains in the
  // destination, and precedes the create call, which is given the directory but not the name.
  if (zepdbcr_step("dorvanedb", kCanceled) || !rewrite_dorvanedb(source, destination, name)) return false;
  if (zepdbcr_step("copy_create", kCanceled)) return false;
  if (!Dvndbcr_create(server.c_str(), destination, dbspace, 1)) return fail("DORVANE database create failed.\n");
  // From here a failure must deal with the product database as well as the directory; made.product
  // tells zepdbcr_undo which one.
  made.product = name;
  mode = 2;
  // The rows are loaded before the indices are built, and the connection for the indices is opened
  // only after the load.
  if (zepdbcr_step("copy_data", kCanceled) || !Dvndb_copy_data(from_name.c_str(), name.c_str()))
    return fail("Could not dump source database or load into destination database.\n");
  if (zepdbcr_step("index", kCanceled)) return false;
  if (!dbu_connect(name.c_str(), 1)) return fail("Cannot open database %s\n", name.c_str());
  // The result is kept instead of returning at once, so that the connection is closed whether or
  // not the indices were created. Only then does an index failure end the copy.
  bool indexed = create_index_all() != 0;
  if (!indexed) Msg_Print(ZEPDB_ERROR, "Cannot create indices for new database.\n");
  if (indexed) Msg_Print(ZEPDB_TRACE, "Successfully created indices.\n");
  if (!dbu_close()) return fail("Cannot close database.\n");
  if (!indexed) return false;
  // DBPATH must name the destination, because other subcommands, such as shutdown, act on the
  // stored path and not on the one they were given.
  if (zepdbcr_step("dbpath", kCanceled) || !zepdb_info_set(destination, "dbpath", destination))
    return fail("Could not change value of DBPATH in DBINFO file for %s\n", destination);
  Msg_Print(ZEPDB_NOTE,
            "\nDatabase %s has DBPATH=%s.  It can be changed (if needed) by using:  \n\n\tzepdb info /keyword "
            "DBPATH /value <newdbpath>\n\n",
            destination, destination);
  return true;
}

}  // namespace

int zepdb_copy_db(const char* source, const char* destination, const char* dbspace) {
  if (!zepdb_require_admin("Must be CM Administrator to copy a database.\n")) return 0;
  std::string limit;
  if (!check(source, destination, limit)) return 0;
  Msg_Print(ZEPDB_NOTE, "Copying database %s to %s\n", source, destination);
  if (zepdb_canceled(kCanceled)) return 0;
  // A null or an empty dbspace both select the default.
  const char* space = dbspace && *dbspace ? dbspace : kDefaultDbspace;
  char from[DVNDBUT_WORD_SIZE], to[DVNDBUT_WORD_SIZE];
  if (!Dvndbut_get_dvn_dbname(source, from, sizeof from))
    return fail("Unable to read database name from dorvane file.\n");
  // The new database goes on the source's server, taken from the text after the first "@".
  // "sales@srv1" gives "srv1"; "sales" and "sales@" are both refused, as no server can be read
  // from them.
  const char* at = strchr(from, '@');
  if (!at || !at[1]) return fail("Database name %s does not contain server name.\n", from);
  std::string server = at + 1;
  if (!Dvndbut_create_database_name(destination, server.c_str(), to, sizeof to))
    return fail("Cannot create DORVANE database %s name\n", destination);
  // made and mode are filled in by copy as it goes, so they are right at whichever step it stops.
  ZepdbMade made;
  made.path = destination;
  int mode = -1;
  if (copy(source, destination, space, from, server, to, made, mode)) {
    Msg_Print(ZEPDB_NOTE, "%s is copied to %s\n", source, destination);
    return 1;
  }
  // Clean-up runs only when there is something to undo. Its own failure adds a message, but the
  // result is 0 either way.
  if (mode >= 0 && !zepdbcr_undo(mode, made)) Msg_Print(ZEPDB_ERROR, "Could not cleanup properly.\n");
  return 0;
}
