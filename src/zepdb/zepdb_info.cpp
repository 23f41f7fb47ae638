// Database information: the keyword values of a database directory, and
// the info subcommand that shows or sets them.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dbutil/dbu_util.h"
#include "dbutil/dvndb_util.h"
#include "parser/parser.h"
#include "platform/Path.h"
#include "platform/prodadm.h"
#include "zepdb/dvndb.h"
#include "zepdb/zepdb_front.h"
#include "zepdb/zepdb_info_file.h"
#include "zepdb/zepdb_workers.h"

namespace {

// Room for the longest value a file line may hold, 1024 characters, plus the terminating null.
constexpr int kShowBuffer = 1025;
constexpr const char* kDbinfo = "DBINFO";
constexpr const char* kDbmode = "dbmode.inf";
// Starts in lower case on purpose of the flow in zepdb_info_show: begins() is case sensitive, so
// this text does not match kUnknownPrefix and is printed as an ordinary value, not reported as a
// failed connection.
constexpr const char* kNoAdmin = "unknown (Need to be admin user to get this information)";
constexpr const char* kUnknownPrefix = "UNKNOWN";

// The file-backed keywords.
struct FileRow {
  int number;
  const char* key;
  const char* file;
};
// Gives the file for both directions: read_file_row reads the key from it and zepdb_info_set
// writes the key back to it.
const FileRow kFileRows[] = {
    {ZEPDB_INFO_VERSION, "VERSION", kDbinfo},   {ZEPDB_INFO_PLATFORM, "PLATFORM", kDbinfo},
    {ZEPDB_INFO_HOSTNAME, "HOSTNAME", kDbinfo}, {ZEPDB_INFO_ORHOST, "ORHOST", kDbinfo},
    {ZEPDB_INFO_DBPATH, "DBPATH", kDbinfo},     {ZEPDB_INFO_DATABASE, "DATABASE", kDbinfo},
    {ZEPDB_INFO_SCHEMA, "SCHEMA", kDbinfo},     {ZEPDB_INFO_CASE, "CASE", kDbmode},
    {ZEPDB_INFO_FILELIMIT, "FILELIMIT", kDbmode},
};

const FileRow* file_row(int number) {
  for (const FileRow& r : kFileRows)
    if (r.number == number) return &r;
  return nullptr;
}

// Show keywords: entry i (from 1) is keyword number i - 1.
const Parser_option kShow[] = {{"all", 0},    {"version", 0},   {"platform", 0}, {"hostname", 0},
                               {"dbpath", 0}, {"database", 0},  {"protect", 0},  {"active", 0},
                               {"filelimit", 0}, {"case", 0},   {"size", 0},     {"schema", 0},
                               {"orhost", 0}, {nullptr, 0}};

// Indexed by keyword number, so the order must agree with the ZEPDB_INFO_ numbers and with kShow
// after its "all" entry. For example "active" is entry 7 of kShow, hence number 6, and kLabels[6]
// is "ACTIVE".
const char* const kLabels[ZEPDB_INFO_COUNT] = {"VERSION", "PLATFORM", "HOSTNAME", "DBPATH", "DATABASE", "PROTECT",
                                               "ACTIVE",  "FILELIMIT", "CASE",    "SIZE",   "SCHEMA",   "ORHOST"};

// Set keywords with their stored key and keyword number (-1: none).
struct SetRow {
  const char* name;
  const char* key;
  // A negative number marks a keyword that lives in no file; zepdb_info_set sends it to the
  // database and returns before any lookup by number.
  int number;
};
const SetRow kSet[] = {
    {"version", "VERSION", ZEPDB_INFO_VERSION},       {"hostname", "HOSTNAME", ZEPDB_INFO_HOSTNAME},
    {"dbpath", "DBPATH", ZEPDB_INFO_DBPATH},          {"filelimit", "FILELIMIT", ZEPDB_INFO_FILELIMIT},
    {"case", "CASE", ZEPDB_INFO_CASE},                {"next_cvid", "NEXT_CVID", -1},
    {"schema", "SCHEMA", ZEPDB_INFO_SCHEMA},          {"orhost", "ORHOST", ZEPDB_INFO_ORHOST},
};

// Copies the value with its null or not at all: a buffer of 1025 takes 1024 characters, and a
// longer value leaves the buffer untouched and fails after a message.
bool put(char* buffer, size_t size, const std::string& value) {
  if (value.size() + 1 > size) {
    Msg_Print(ZEPDB_ERROR, "The value %s does not fit in %d characters.\n", value.c_str(),
              static_cast<int>(size) - 1);
    return false;
  }
  memcpy(buffer, value.c_str(), value.size() + 1);
  return true;
}

// The administrator check of the computed values: no message.
bool is_admin() { return prodadm_CheckAdminUser() && zepdb_caller_is_admin(); }

bool begins(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// The parent directory and the path itself must exist.
bool path_exists(const char* path) {
  // The parent goes first, so that the message names the highest of the two levels that is
  // missing.
  if (!zepdb_parent_exists(path, "Parent directory does not exist: %s.\n")) return false;
  if (!Path_IsThere(path)) {
    Msg_Print(ZEPDB_ERROR, "Database path does not exist: %s.\n", path);
    return false;
  }
  return true;
}

// <path>\db\<file>, or "" after the message.
std::string db_file(const char* path, const char* file) {
  // The result is copied into dir at once, because zepdb_own_file calls Path_AddName again; after
  // that db serves only as a null test.
  const char* db = Path_AddName(path, "db");
  std::string dir = db ? db : "";
  std::string joined = db ? zepdb_own_file(dir, file) : "";
  // Names the join that failed: path with "db" when the first one did, otherwise the db directory
  // with the file.
  if (joined.empty())
    Msg_Print(ZEPDB_ERROR, "Path_AddName(%s, %s) returned NULL\n", db ? dir.c_str() : path, db ? file : "db");
  return joined;
}

// Opens the database for the schema row unless one is open; name is set
// when this call opened it.
bool open_for_schema(const char* path, std::string& opened) {
  opened.clear();
  // A connection that is already open is used as it is. opened stays empty, which tells
  // close_opened to leave that connection to whoever opened it.
  if (dbu_is_open()) return true;
  char name[DVNDBUT_WORD_SIZE];
  if (!Dvndbut_get_dvn_dbname(path, name, sizeof name)) {
    Msg_Print(ZEPDB_ERROR, "Cannot get database name for %s\n", path);
    return false;
  }
  // Must come before dbu_connect, since it sets the information needed to reach the database
  // server.
  if (!Dvndbut_init_db(path)) {
    Msg_Print(ZEPDB_ERROR,
              "Cannot get schema version of database %s since information needed to connect to the database "
              "server cannot be set.\n",
              name);
    return false;
  }
  if (!dbu_connect(name, 0)) {
    Msg_Print(ZEPDB_ERROR, "Could not open database %s.\n", name);
    return false;
  }
  opened = name;
  return true;
}

// Pairs with open_for_schema. A failed close is only a warning and does not change the result the
// caller already has.
void close_opened(const std::string& opened) {
  if (!opened.empty() && !dbu_close()) Msg_Print(ZEPDB_WARNING, "Could not close database %s.\n", opened.c_str());
}

bool read_file_row(const char* path, const FileRow& row, std::string& value) {
  std::string file = db_file(path, row.file);
  if (file.empty()) return false;
  std::string text;
  if (!zepdb_info_slurp(file.c_str(), text)) return false;
  switch (zepdb_info_read_key(file.c_str(), text, row.key, value)) {
    case ZepdbKey::found:
      return true;
    case ZepdbKey::failed:
      return false;
    case ZepdbKey::missing:
      break;
  }
  // NONE is stored as the absence of the line: zepdb_info_set_in_file drops FILELIMIT when it is
  // set to NONE, so a missing key must read back as NONE.
  if (row.number == ZEPDB_INFO_FILELIMIT) {
    value = "NONE";
  } else {
    // Any other missing key still counts as success, with an empty value and only a trace message.
    Msg_Print(ZEPDB_TRACE, "Could not find a value for %s in %s.\n", row.key, file.c_str());
  }
  return true;
}

// Declared early because read_active and read_size ask for other keywords through it. The
// recursion ends: SIZE asks for ACTIVE, ACTIVE asks for DATABASE, and DATABASE comes from a file.
bool read_value(const char* path, int number, std::string& value);

bool read_active(const char* path, std::string& value) {
  std::string product;
  if (!read_value(path, ZEPDB_INFO_DATABASE, product)) return false;
  // The product name is read from DBINFO first, so an unsupported database type is answered
  // without asking the server. The text begins with kUnknownPrefix, which zepdb_info_show turns
  // into an error.
  if (product != ZEPDB_DBMS_DORVANE && product != ZEPDB_DBMS_ORACLE) {
    value = "UNKNOWN (database type is not supported)";
  } else if (!is_admin()) {
    value = kNoAdmin;
  } else {
    // 1 means active and 2 inactive; every other answer becomes an UNKNOWN text. zepdb_info_set
    // relies on the same two codes.
    int active = Dvndb_is_active(path);
    value = active == 1   ? "YES (database is active)"
            : active == 2 ? "NO (database is inactive)"
                          : "UNKNOWN (could not determine if database is active)";
  }
  return true;
}

bool read_size(const char* path, std::string& value) {
  std::string active;
  if (!read_value(path, ZEPDB_INFO_ACTIVE, active)) return false;
  // Only the upper case UNKNOWN texts stop here. The answer for a caller who is no administrator
  // begins in lower case, passes this test and is given again by the check below.
  if (begins(active.c_str(), kUnknownPrefix)) {
    value = active;  // the caller reports the connection failure
    return true;
  }
  if (!is_admin()) {
    value = kNoAdmin;
    return true;
  }
  // Zero is treated as a failure just like a negative count, so a size of 0 KBYTES is never shown.
  long long pages = Dvndb_size(path);
  if (pages <= 0) {
    Msg_Print(ZEPDB_ERROR, "Cannot determine the size of database %s.\n", path);
    return false;
  }
  char text[40];
  // Each page counts as 4 KBYTES: 250 pages give "1000 KBYTES".
  snprintf(text, sizeof text, "%lld KBYTES", 4 * pages);
  value = text;
  return true;
}

bool read_schema(const char* path, std::string& value) {
  if (!is_admin()) {
    value = kNoAdmin;
    return true;
  }
  std::string opened;
  if (!open_for_schema(path, opened)) return false;
  char version[DBU_VERSION_SIZE];
  // The result is kept rather than returned at once, so that the connection opened above is closed
  // on failure as well as on success.
  bool ok = dbu_get_schema_version(version, sizeof version) != 0;
  close_opened(opened);
  if (ok) value = version;
  return ok;
}

// Central lookup for one keyword: the switch answers the computed ones, and the rest must have a
// row in kFileRows. The nested reads of read_active and read_size pass through here too, so the
// path is checked again for each of them.
bool read_value(const char* path, int number, std::string& value) {
  value.clear();
  if (!path) {
    Msg_Print(ZEPDB_ERROR, "NULL database path passed to zepdb_info()\n");
    return false;
  }
  if (!path_exists(path)) return false;
  switch (number) {
    case ZEPDB_INFO_PROTECT: {
      std::string lock = db_file(path, "DBLOCK");
      if (lock.empty()) return false;
      // Only the presence of DBLOCK counts; its content is not read. zepdb_protect_db creates the
      // file and zepdb_unprotect_db removes it.
      value = Path_IsFile(lock.c_str()) ? "protected" : "unprotected";
      return true;
    }
    case ZEPDB_INFO_ACTIVE:
      return read_active(path, value);
    case ZEPDB_INFO_SIZE:
      return read_size(path, value);
    case ZEPDB_INFO_SCHEMA:
      return read_schema(path, value);
    default:
      break;
  }
  const FileRow* row = file_row(number);
  // Reached by a number that is neither computed nor file-backed, such as -1 or ZEPDB_INFO_COUNT.
  if (!row) {
    Msg_Print(ZEPDB_ERROR, "Unknown keyword number %d passed to zepdb_info()\n", number);
    return false;
  }
  return read_file_row(path, *row, value);
}

void connection_error(const char* path) {
  Msg_Print(ZEPDB_ERROR,
            "Unable to connect to the database %s.\nThe database might have been deleted from the server or\nthe "
            "database server might not be running.\n\n",
            path);
}

// The letter case of the keyword is ignored, but files and control tables get the upper case key
// of the row, not the word as typed.
const SetRow* set_row(const char* keyword) {
  for (const SetRow& r : kSet)
    if (!strcasecmp(r.name, keyword)) return &r;
  return nullptr;
}

// A value is stored as the rest of its line: it may hold blanks, but no
// line end and no white space at either end, which reading would drop.
bool storable(const char* text) {
  size_t n = strlen(text);
  // The same limit that zepdb_info_read_key applies, so that a stored value can be read back.
  if (n > static_cast<size_t>(ZEPDB_VALUE_MAX)) return false;
  // The test of n comes first because an empty value has no first or last character; an empty
  // value is storable.
  if (n && (isspace(static_cast<unsigned char>(text[0])) || isspace(static_cast<unsigned char>(text[n - 1]))))
    return false;
  return !strpbrk(text, "\r\n");
}

}  // namespace

// Returns 1 with the value in buffer, or 0 with buffer unchanged. The size must not be zero, as
// put() reports size - 1 as the limit.
int zepdb_info(const char* path, int keyword, char* buffer, size_t size) {
  std::string value;
  if (!buffer || size == 0) return 0;
  if (!read_value(path, keyword, value)) return 0;
  return put(buffer, size, value) ? 1 : 0;
}

int zepdb_info_show(const char* path, const char* keyword) {
  // Without a keyword entry 0 is taken, which is "all".
  int entry = keyword ? Parser_find_option(keyword, kShow) : 0;
  if (entry < 0) {
    Msg_Print(ZEPDB_ERROR, "The keyword %s is not valid for zepdb info\n", keyword);
    return 0;
  }
  if (!path_exists(path)) return 0;
  char value[kShowBuffer];
  if (entry == 0) {
    for (int n = 0; n < ZEPDB_INFO_COUNT; ++n) {
      // The first value that fails ends the listing; the lines printed before it stay.
      if (!zepdb_info(path, n, value, sizeof value)) return 0;
      // The prefix means a failed connection only for these two keywords. A file value such as a
      // HOSTNAME of UNKNOWN is printed like any other.
      if ((n == ZEPDB_INFO_ACTIVE || n == ZEPDB_INFO_SIZE) && begins(value, kUnknownPrefix)) {
        connection_error(path);
        Msg_Print(ZEPDB_NOTE, "Cannot retrieve attribute values from database %s.\n", path);
        return 0;
      }
      Msg_Print(ZEPDB_NOTE, "%s = %s\n", kLabels[n], value);
    }
    return 1;
  }
  int number = entry - 1;
  if (!zepdb_info(path, number, value, sizeof value)) {
    Msg_Print(ZEPDB_ERROR, "Error retrieving value of %s from database %s\n", keyword, path);
    return 0;
  }
  if ((number == ZEPDB_INFO_ACTIVE || number == ZEPDB_INFO_SIZE) && begins(value, kUnknownPrefix)) {
    connection_error(path);
    Msg_Print(ZEPDB_NOTE, "Cannot retrieve value of %s from database %s.\n", keyword, path);
    return 0;
  }
  Msg_Print(ZEPDB_NOTE, "%s\n", value);
  return 1;
}

// Checks run from cheap to costly, and all of them come before the first write: administrator,
// keyword, value, database state, then the rules of the single keyword. A refused call therefore
// changes nothing. Returns 1 also when the value was already set.
int zepdb_info_set(const char* path, const char* keyword, const char* value) {
  if (!zepdb_require_admin("Must be CM Administrator to set info for a database.\n")) return 0;
  const SetRow* row = keyword ? set_row(keyword) : nullptr;
  if (!row) {
    Msg_Print(ZEPDB_ERROR, "The keyword %s is not valid for zepdb info when the keyword value is given\n",
              keyword ? keyword : "");
    return 0;
  }
  if (!path || !value) return 0;
  if (!storable(value)) {
    Msg_Print(ZEPDB_ERROR, "The value '%s' cannot be stored for %s.\n", value, keyword);
    return 0;
  }
  int active = Dvndb_is_active(path);
  // Active and inactive databases may both be changed; any other code means the state could not be
  // found out.
  if (active != 1 && active != 2) {
    connection_error(path);
    Msg_Print(ZEPDB_NOTE, "Cannot set value of %s in database %s.\n", keyword, path);
    return 0;
  }
  if (row->number < 0) {
    char* end = nullptr;
    long n = strtol(value, &end, 10);
    // Takes whole decimal numbers from 1 to 2147483647, so the casts to int below lose nothing.
    // "12x" fails because end stops at the x, and an empty value because end has not moved.
    if (end == value || *end || n <= 0 || n > 0x7fffffffL) {
      Msg_Print(ZEPDB_ERROR, "Value '%s' should be a number and greater than 0\n", value);
      return 0;
    }
    if (!Dvndb_set_next_cvid(path, static_cast<int>(n))) {
      Msg_Print(ZEPDB_ERROR, "Could not set the next cvid to %d\n", static_cast<int>(n));
      return 0;
    }
    return 1;
  }
  std::string stored = value;
  if (row->number == ZEPDB_INFO_FILELIMIT) {
    if (!strcasecmp(value, "NONE")) {
      // Any spelling of none becomes "NONE", the text read_file_row gives for a missing line, so
      // the comparison with current below recognises an unchanged limit.
      stored = "NONE";
    } else if (!Path_IsFileLimit(value)) {
      Msg_Print(ZEPDB_ERROR,
                "File limit specified is invalid (%s), should be of form '<file_length>.<ext_length>' or "
                "'NONE'.\n",
                value);
      return 0;
    }
  }
  // Either word is accepted in any letter case and stored as typed. The later comparison is exact,
  // so LOWER over lower counts as a change.
  if (row->number == ZEPDB_INFO_CASE && strcasecmp(value, "lower") && strcasecmp(value, "preserve")) {
    Msg_Print(ZEPDB_ERROR, "The value for CASE must be LOWER or PRESERVE\n");
    return 0;
  }
  char current[kShowBuffer];
  if (!zepdb_info(path, row->number, current, sizeof current)) {
    Msg_Print(ZEPDB_ERROR, "Error retrieving value of %s from database %s\n", keyword, path);
    return 0;
  }
  // Leaves early so that an unchanged value causes no connection, no control table update and no
  // rewrite of the file.
  if (stored == current) {
    Msg_Print(ZEPDB_NOTE, "%s already has the value %s\n", keyword, value);
    return 1;
  }
  // The schema version is set through the database connection, the same place read_schema takes it
  // from, so this branch returns before the file is touched.
  if (row->number == ZEPDB_INFO_SCHEMA) {
    std::string opened;
    if (!open_for_schema(path, opened)) return 0;
    bool ok = dbu_set_schema_version(value) != 0;
    close_opened(opened);
    return ok ? 1 : 0;
  }
  // These two are also kept in the control tables. The tables go first: if their update fails, the
  // file keeps its old value.
  if ((row->number == ZEPDB_INFO_VERSION || row->number == ZEPDB_INFO_DBPATH) &&
      !Dvndb_update_control(path, row->key, value)) {
    Msg_Print(ZEPDB_ERROR, "Could not update the control tables for %s.\n", row->key);
    return 0;
  }
  // file_row cannot give null here: every number in kSet has a row in kFileRows except the
  // negative one, which returned above.
  std::string file = db_file(path, file_row(row->number)->file);
  if (file.empty()) return 0;
  if (Path_IsFile(file.c_str()) && !zepdb_info_set_in_file(file.c_str(), row->key, stored.c_str())) {
    Msg_Print(ZEPDB_ERROR, "Could not set the value of %s to %s.\n", row->key, value);
    return 0;
  }
  return 1;
}

// Builds the complete new text in memory and hands it to zepdb_info_replace, so the file itself is
// not written to while lines are being worked out.
int zepdb_info_set_in_file(const char* file, const char* key, const char* value) {
  std::string text;
  // A null file name is treated as a file that cannot be opened and gets the same message.
  ZepdbRead got = file ? zepdb_read_whole(file, text) : ZepdbRead::no_open;
  if (got == ZepdbRead::no_open) {
    Msg_Print(ZEPDB_ERROR, "Could not open file %s to read\n", file ? file : "");
    return 0;
  }
  if (!key || !value) return 0;
  if (got == ZepdbRead::no_read) {
    Msg_Print(ZEPDB_ERROR, "Cannot read database info file:  %s\n", file);
    return 0;
  }
  std::string old;
  // Decides between appending and replacing. An old value that is too long fails here, after the
  // message of zepdb_info_read_key, and the file stays as it is.
  ZepdbKey had = zepdb_info_read_key(file, text, key, old);
  if (had == ZepdbKey::failed) return 0;
  // FILELIMIT set to NONE is stored by leaving the line out; read_file_row reads that back as
  // NONE.
  bool drop = !strcmp(key, "FILELIMIT") && !strcasecmp(value, "NONE");
  std::string line = std::string(key) + "=" + value + "\n";
  std::string out;
  if (had == ZepdbKey::missing) {
    // A file that does not end in white space gets a line end first.
    out = text;
    if (!out.empty() && !isspace(static_cast<unsigned char>(out.back()))) out += "\n";
    if (!drop) out += line;
  } else {
    // Every line holding the key is replaced; the others stay byte for byte.
    std::string head = std::string(key) + "=";
    size_t i = 0;
    while (i < text.size()) {
      size_t end = text.find('\n', i);
      // next lies just past the line end, so a copied line keeps its own ending; a last line
      // without one runs to the end of the text.
      size_t next = end == std::string::npos ? text.size() : end + 1;
      size_t b = i;
      while (b < next && text[b] != '\n' && isspace(static_cast<unsigned char>(text[b]))) ++b;
      // The "=" in head keeps a longer key from matching: CASE= does not match a line CASEX=1.
      // With CASE set to preserve, "CASE=lower\nFILELIMIT=NONE\n" changes in its first line only.
      if (text.compare(b, head.size(), head) == 0) {
        if (!drop) out += line;
      } else {
        out.append(text, i, next - i);
      }
      i = next;
    }
  }
  if (!zepdb_info_replace(file, out)) return 0;
  Msg_Print(ZEPDB_NOTE, "Changed value of %s to %s\n", key, value);
  return 1;
}
