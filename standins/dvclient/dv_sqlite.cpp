// The SQLite back end of the database client.
#include <sqlite3.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <dirent.h>
#include <sys/stat.h>
#include <strings.h>
#include <map>
#include <memory>
// GCC 12 reports std::regex internals as maybe-uninitialized under the
// sanitizers; the warning is about the library, not this code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "dvclient/dv_dialect.h"
#include "dvclient/dv_store.h"
#include "dvclient/dvclient.h"

// Holds the status of the last call that reports one; dv_find, dv_getenv and dv_is_open leave it
// as it was. After a successful insert into a table with a serial column, run also puts the new
// row's serial value into the isam field, so callers must read it before the next call.
dv_sqlca_t dv_sqlca;

namespace {

// "set lock mode to wait" without a time: waits this long before it reports busy.
constexpr int kWaitForeverMs = 600000;
// Covers an input count that differs from the statement's parameters, more outputs than the row
// has columns, and a host variable type that bind_inputs does not handle.
constexpr int kParamMismatch = -254;
constexpr int kCreateDbFailed = -330;
constexpr int kIsamNoDbspace = -130;  // create: the dbspace does not exist
constexpr size_t kTextCacheMax = 512;  // statements kept by text

// A fetched value, kept until the cursor moves past it.
struct cell {
  // The SQLite type code decides which of the other members counts. It starts as SQLITE_NULL, so a
  // cell that was not filled reads as null.
  int type = SQLITE_NULL;
  sqlite3_int64 i = 0;
  double f = 0;
  std::string bytes;
};
using row = std::vector<cell>;

// Owns its compiled SQLite statement and finalizes it when destroyed. Two copies would finalize
// the same handle twice, so keep it behind a unique_ptr. For actions other than DVA_SQL and
// DVA_CREATE_TABLE st stays null and rw alone says what to do.
struct statement {
  std::string text;  // as the caller gave it
  dv_rewrite rw;
  sqlite3_stmt* st = nullptr;
  bool serial_insert = false;  // an insert into a table with a serial column
  ~statement() { sqlite3_finalize(st); }
};

// Refers to its statement by name, not by pointer, so preparing that name again or freeing it
// leaves nothing dangling: the name is looked up anew at each open and put. rows holds the whole
// result, and next is the index of the row the coming fetch returns.
struct cursor {
  std::string statement;
  bool open = false;
  bool insert = false;
  std::vector<row> rows;
  size_t next = 0;
};

// An injected failure for tests; count is the number of matching calls it still has to hit before
// check_fault removes it.
struct fault {
  std::string pattern;
  int count, sqlcode, isam;
};

// The state of the one session this process can have. Statements and cursors are tied to db, so
// disconnect drops them with it; settings, services, faults and the trace hook survive a close and
// are cleared by dv_reset.
struct client {
  std::map<std::string, std::string> settings;
  dv_services services{nullptr, nullptr};
  sqlite3* db = nullptr;
  std::string file;
  dv_store_lock lock;
  std::map<std::string, std::unique_ptr<statement>, std::less<>> named;  // prepared by name
  std::map<std::string, std::unique_ptr<statement>> by_text;  // statements run by text
  std::map<std::string, cursor> cursors;
  std::vector<fault> faults;
  void (*trace)(const char*) = nullptr;
};

// A function-local static is built on first use, so the client also works when it is called from
// the initializer of another static object.
client& C() {
  static client c;
  return c;
}

// Because isam defaults to 0, a call with only a code also wipes the isam value left by an earlier
// call.
void set_status(int sqlcode, int isam = 0) {
  dv_sqlca.sqlcode = sqlcode;
  dv_sqlca.isam = isam;
}

// Maps the last SQLite failure onto the server's codes.
void set_error(int rc) {
  // Both the message and the extended code belong to the connection's latest failure, so this must
  // run before any other SQLite call on the same connection. Without a connection only rc is left
  // to go by.
  const char* msg = C().db ? sqlite3_errmsg(C().db) : "";
  int ext = C().db ? sqlite3_extended_errcode(C().db) : rc;
  // connect turns extended result codes on, so rc may carry detail in its upper bits: 2067 for a
  // broken unique constraint, for example, gives 2067 & 0xff = 19, which is SQLITE_CONSTRAINT. ext
  // keeps the detail for the inner choice.
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
      if (ext == SQLITE_CONSTRAINT_UNIQUE || ext == SQLITE_CONSTRAINT_PRIMARYKEY)
        set_status(DV_DUPLICATE, DV_ISAM_DUPKEY);
      else if (ext == SQLITE_CONSTRAINT_CHECK)
        set_status(DV_TOO_LONG);
      else if (ext == SQLITE_CONSTRAINT_NOTNULL)
        set_status(DV_NO_NULL);
      else
        set_status(DV_FAILED);
      return;
    case SQLITE_BUSY:
      set_status(DV_BUSY, DV_ISAM_BUSY);
      return;
    case SQLITE_LOCKED:
      set_status(DV_BUSY, DV_ISAM_LOCKED);
      return;
    case SQLITE_FULL:
      set_status(DV_WRITE_FAILED, DV_ISAM_FULL);
      return;
    case SQLITE_CANTOPEN:
      set_status(DV_NO_DATABASE);
      return;
    default:
      break;
  }
  // SQLite reports a missing table, a missing column and bad syntax all as the plain SQLITE_ERROR,
  // so only the message text tells them apart. A message that fits none of these becomes
  // DV_FAILED.
  if (std::strstr(msg, "no such table") || std::strstr(msg, "no such index"))
    set_status(DV_NO_TABLE);
  else if (std::strstr(msg, "no such column"))
    set_status(DV_NO_COLUMN);
  else if (std::strstr(msg, "already exists"))
    set_status(DV_EXISTS);
  else if (std::strstr(msg, "syntax error") || std::strstr(msg, "incomplete input"))
    set_status(DV_SYNTAX);
  else
    set_status(DV_FAILED);
}

// Gives an injected fault the chance to replace the real work. The pattern is a plain substring
// looked for in the name or the text, an empty one hits everything, and the oldest matching fault
// wins. On true the status is already set and the caller must return at once.
bool check_fault(std::string_view name, std::string_view text) {
  for (auto it = C().faults.begin(); it != C().faults.end(); ++it) {
    if (it->pattern.empty() || name.find(it->pattern) != std::string::npos ||
        text.find(it->pattern) != std::string::npos) {
      set_status(it->sqlcode, it->isam);
      // A fault injected with count 2 drops to 1 on its first hit and to 0 on its second, when it
      // is erased. The iterator is invalid after that, which is why the status is copied out first
      // and the loop is left right away.
      if (--it->count <= 0) C().faults.erase(it);
      return true;
    }
  }
  return false;
}

// One element of a "matches" pattern against one character: the length of
// the element when it matches, else 0.  '?' any character, '[...]' a set
// ('^' first negates, '-' ranges; without its ']' it matches nothing), a
// backslash quotes the next character.
int match_one(const char* p, char c) {
  if (*p == '?') return 1;
  // A backslash at the very end of the pattern has nothing to quote and falls through to be
  // compared as an ordinary character.
  if (*p == '\\' && p[1]) return p[1] == c ? 2 : 0;
  if (*p != '[') return *p == c ? 1 : 0;
  const char* q = p + 1;
  bool neg = *q == '^';
  if (neg) q++;
  bool hit = false;
  for (; *q && *q != ']'; q++) {
    // A '-' counts as a range only with a character on both sides, so in "[a-]" it stands for
    // itself. For "[a-c]" the loop sees 'a', '-', 'c' as one range, and the step of 2 plus the
    // loop's own increment lands on ']'.
    if (q[1] == '-' && q[2] && q[2] != ']') {
      if (c >= q[0] && c <= q[2]) hit = true;
      q += 2;
    } else if (*q == c) {
      hit = true;
    }
  }
  // hit == neg covers both ways to fail: no hit in a plain set, or a hit in a negated one. The
  // length returned includes both brackets, so "[a-c]" gives 5 on a match.
  if (!*q || hit == neg) return 0;
  return static_cast<int>(q - p) + 1;
}

// The dialect's "matches": '*' any run.  Only the last '*' is ever retried,
// so the time stays proportional to the pattern times the value.
bool match_at(const char* p, const char* s) {
  const char* star_p = nullptr;
  const char* star_s = nullptr;
  while (*s) {
    if (*p == '*') {
      while (*p == '*') p++;
      // A '*' at the end of the pattern takes whatever is left of the value, so the rest need not
      // be looked at.
      if (!*p) return true;
      star_p = p;
      star_s = s;
      continue;
    }
    int n = *p ? match_one(p, *s) : 0;
    if (n > 0) {
      p += n;
      s++;
    } else if (star_p) {
      // Lets the last '*' swallow one more character and tries again behind it. For "a*bc" against
      // "abbc", 'c' fails on the second 'b', so the pattern returns to "bc" and the value to its
      // last two characters, which then match.
      p = star_p;
      s = ++star_s;
    } else {
      return false;
    }
  }
  while (*p == '*') p++;
  return !*p;
}

// SQLite calls "X MATCH Y" as match(Y, X): the pattern comes first.
void match_func(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const unsigned char* pat = sqlite3_value_text(argv[0]);
  const unsigned char* val = sqlite3_value_text(argv[1]);
  // A null on either side gives null, not false, as SQL comparisons do; a "where" drops the row
  // even when the match is negated.
  if (!pat || !val) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_int(ctx, match_at(reinterpret_cast<const char*>(pat), reinterpret_cast<const char*>(val)));
}

// For fixed statements without parameters or results. On failure the status is set and on success
// it is left alone, so callers clear it themselves beforehand or afterwards.
bool run_plain(const char* sql) {
  int rc = sqlite3_exec(C().db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    set_error(rc);
    return false;
  }
  return true;
}

// exclusive: an exclusive open holds the database alone (its lock file says
// so), so SQLite keeps its locks for the whole connection instead of taking
// them for every transaction.
bool connect(const std::string& file, int flags, bool exclusive = false) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it has to be closed; closing
    // a null one does nothing.
    sqlite3_close(db);
    set_status(DV_NO_DATABASE);
    return false;
  }
  // The handle is stored before the setup below because run_plain and set_error both work on
  // C().db. If that setup fails, the pointer is cleared again so that the client counts as closed.
  C().db = db;
  C().file = file;
  sqlite3_extended_result_codes(db, 1);
  // A conflict is reported at once until a lock mode statement changes this; the timeout belongs
  // to the connection, so every new open starts from 0 again.
  sqlite3_busy_timeout(db, 0);
  sqlite3_create_function(db, "match", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, match_func, nullptr,
                          nullptr);
  // Commits stay atomic and a crash never leaves a broken file; only the
  // write-ahead log is not flushed to the disk on every commit.  The
  // server's catalogue tables, as views of this connection only.
  if ((exclusive && !run_plain("pragma locking_mode=exclusive;")) ||
      !run_plain("pragma journal_mode=wal; pragma synchronous=normal;"
                 "create temp view systables as select name as tabname from main.sqlite_master"
                  " where type = 'table' and name not like 'sqlite!_%' escape '!';"
                 "create temp view sysindices as select name as idxname, tbl_name as tabname"
                 " from main.sqlite_master where type = 'index' and name not like 'sqlite!_%' escape '!';")) {
    // A busy result at this point means that another connection holds the file itself, which
    // callers should see as a database in use and not as a lock conflict inside a transaction.
    int code = dv_sqlca.sqlcode, isam = dv_sqlca.isam;
    sqlite3_close(db);
    C().db = nullptr;
    set_status(code == DV_BUSY ? DV_IN_USE : code, isam);
    return false;
  }
  return true;
}

// The order matters: sqlite3_close refuses a connection that still has unfinalized statements, so
// both statement maps are emptied first. The session lock goes last, so no other session can get
// in while this connection is still open.
void disconnect() {
  C().cursors.clear();
  C().named.clear();
  C().by_text.clear();
  if (C().db) sqlite3_close(C().db);
  C().db = nullptr;
  C().lock.release();
}

// Looks for the word "autoincrement" in the stored create text, since that is what makes SQLite
// keep a counter for the table. An unknown table gives false.
bool table_has_serial(const std::string& table) {
  sqlite3_stmt* st = nullptr;
  bool yes = false;
  if (sqlite3_prepare_v2(C().db, "select sql from main.sqlite_master where type = 'table' and name = ?", -1,
                         &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) {
      const char* sql = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      yes = sql && strcasestr(sql, "autoincrement");
    }
  }
  sqlite3_finalize(st);
  return yes;
}

// Turns a text into a statement ready for run, or returns null with the status set. Apart from
// texts that the dialect turns into a state change, it needs an open database, which callers check
// first. A null text is treated as an empty one and ends as DV_SYNTAX.
std::unique_ptr<statement> compile(const char* text) {
  auto s = std::make_unique<statement>();
  s->text = text ? text : "";
  if (!dv_dialect_rewrite(s->text.c_str(), &s->rw)) {
    set_status(DV_SYNTAX);
    return nullptr;
  }
  set_status(0);
  // State changes have nothing to compile; run acts on rw alone.
  if (s->rw.action != DVA_SQL && s->rw.action != DVA_CREATE_TABLE) return s;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(C().db, s->rw.sql.c_str(), -1, &s->st, &tail);
  if (rc != SQLITE_OK) {
    set_error(rc);
    return nullptr;
  }
  // Exactly one statement: anything but blanks and ";" after it is refused.
  for (; tail && *tail; tail++) {
    // sqlite3_prepare_v2 compiles just the first statement and leaves the rest in tail. "select 1;
    // " passes, while "select 1; select 2" stops at the second 's' instead of silently losing that
    // statement.
    if (*tail != ';' && *tail != ' ' && *tail != '\t' && *tail != '\n' && *tail != '\r') {
      set_status(DV_SYNTAX);
      return nullptr;
    }
  }
  if (!s->st) {  // an empty statement
    set_status(DV_SYNTAX);
    return nullptr;
  }
  // The regex is static because building one is costly. The result is kept in the statement, so a
  // repeated insert does not query the catalogue on each run.
  static const std::regex insert_into(R"(^\s*insert\s+into\s+(\w+))", std::regex::icase);
  std::smatch m;
  if (std::regex_search(s->rw.sql, m, insert_into)) s->serial_insert = table_has_serial(m[1].str());
  return s;
}

// Binds the inputs by position. Texts and blobs are bound with SQLITE_STATIC, meaning SQLite reads
// the caller's buffers directly, so these must stay unchanged until the statement has been
// stepped.
bool bind_inputs(sqlite3_stmt* st, const dv_var* in, int nin) {
  // Every parameter is bound below, so earlier values need no clearing.
  sqlite3_reset(st);
  if (nin != sqlite3_bind_parameter_count(st)) {
    set_status(kParamMismatch);
    return false;
  }
  for (int i = 0; i < nin; i++) {
    const dv_var& v = in[i];
    int k = i + 1;
    bool null = v.ind && *v.ind < 0;
    switch (v.type) {
      case DV_INT: {
        int x = *static_cast<int*>(v.data);
        // An integer is null either through its indicator or by holding DV_NULL_INT itself, the
        // value dv_set_null stores. A float has no such value and depends on the indicator alone.
        if (null || x == DV_NULL_INT)
          sqlite3_bind_null(st, k);
        else
          sqlite3_bind_int(st, k, x);
        break;
      }
      case DV_FLOAT:
        if (null)
          sqlite3_bind_null(st, k);
        else
          sqlite3_bind_double(st, k, *static_cast<double*>(v.data));
        break;
      case DV_CHAR:
        if (null || !v.data)
          sqlite3_bind_null(st, k);
        else
          sqlite3_bind_text(st, k, static_cast<const char*>(v.data), -1, SQLITE_STATIC);
        break;
      case DV_BLOB: {
        const dv_blob* b = static_cast<const dv_blob*>(v.data);
        if (null || !b || b->ind < 0 || !b->data)
          sqlite3_bind_null(st, k);
        else
          sqlite3_bind_blob(st, k, b->data, b->size, SQLITE_STATIC);
        break;
      }
      default:
        set_status(kParamMismatch);
        return false;
    }
  }
  return true;
}

// Blob memory comes from the registered service so that the caller can own it; dv_blob_free
// releases it through the matching service or through free.
void* dv_alloc(size_t n) { return C().services.alloc ? C().services.alloc(n) : std::malloc(n); }

void set_ind(const dv_var& v, int value) {
  if (v.ind) *v.ind = value;
}

// Copies one value into a host variable.
void put_value(const dv_var& v, int type, sqlite3_int64 i, double f, const char* bytes, int len) {
  bool null = type == SQLITE_NULL;
  // An integer's text is made only when a text is asked for.
  char digits[24];
  // column_value keeps no bytes for integers, so the digits are written here. The local buffer
  // lives until the copies below are done, and 24 characters hold any 64-bit number with its sign.
  if (type == SQLITE_INTEGER && (v.type == DV_CHAR || v.type == DV_BLOB)) {
    bytes = digits;
    len = static_cast<int>(std::to_chars(digits, digits + sizeof digits, i).ptr - digits);
  }
  switch (v.type) {
    case DV_INT:
      *static_cast<int*>(v.data) = null ? DV_NULL_INT : type == SQLITE_FLOAT ? static_cast<int>(f) : static_cast<int>(i);
      set_ind(v, null ? -1 : 0);
      break;
    case DV_FLOAT:
      *static_cast<double*>(v.data) = null ? 0 : type == SQLITE_INTEGER ? static_cast<double>(i) : f;
      set_ind(v, null ? -1 : 0);
      break;
    case DV_CHAR: {
      char* buf = static_cast<char*>(v.data);
      if (v.size <= 0) break;
      int n = null ? 0 : len;
      // One byte is kept for the terminator. With size 4 and the value "abcdef", the buffer gets
      // "abc" and the indicator 6, the full length, which tells the caller that the text was cut.
      // A value that fits gives 0, a null gives an empty text and -1.
      if (n > v.size - 1) n = v.size - 1;
      if (n > 0) std::memcpy(buf, bytes, n);
      buf[n] = 0;
      set_ind(v, null ? -1 : (len > v.size - 1 ? len : 0));
      break;
    }
    case DV_BLOB: {
      dv_blob* b = static_cast<dv_blob*>(v.data);
      // Starts out as null, so a failed allocation leaves a blob that reads as null and not one
      // with stale members. An old pointer in it is overwritten without being released; the caller
      // frees that first with dv_blob_free.
      b->data = nullptr;
      b->size = 0;
      b->ind = -1;
      if (!null) {
        // The extra byte holds a terminator, so a text fetched into a blob can be used as a C
        // string; size does not count it.
        b->data = static_cast<char*>(dv_alloc(static_cast<size_t>(len) + 1));
        if (b->data) {
          if (len) std::memcpy(b->data, bytes, len);
          b->data[len] = 0;
          b->size = len;
          b->ind = 0;
        }
      }
      set_ind(v, b->ind);
      break;
    }
  }
}

// A column's value; texts, blobs and floats also keep their bytes (a float's
// text as SQLite writes it), integers only their number.
void column_value(sqlite3_stmt* st, int c, cell& out) {
  // The type is read first because asking for a float's text below may convert the column, after
  // which SQLite no longer defines its type.
  out.type = sqlite3_column_type(st, c);
  if (out.type == SQLITE_INTEGER) out.i = sqlite3_column_int64(st, c);
  if (out.type == SQLITE_FLOAT) out.f = sqlite3_column_double(st, c);
  if (out.type == SQLITE_BLOB || out.type == SQLITE_TEXT || out.type == SQLITE_FLOAT) {
    // The pointer is fetched before the byte count, since sqlite3_column_bytes then gives the
    // length of the form just asked for; for a float that is its text.
    const void* p = out.type == SQLITE_BLOB ? sqlite3_column_blob(st, c) : sqlite3_column_text(st, c);
    out.bytes.assign(static_cast<const char*>(p ? p : ""), sqlite3_column_bytes(st, c));
  }
}

bool fill_outputs(const row& r, const dv_var* out, int nout) {
  // Fewer outputs than columns are accepted and the remaining columns ignored; more would read
  // past the row.
  if (nout > static_cast<int>(r.size())) {
    set_status(kParamMismatch);
    return false;
  }
  for (int c = 0; c < nout; c++)
    put_value(out[c], r[c].type, r[c].i, r[c].f, r[c].bytes.data(), static_cast<int>(r[c].bytes.size()));
  return true;
}

// Does the work of fill_outputs straight from the statement's current row, for run, which has no
// need to keep rows. It must be called before the next step, which replaces that row.
bool fill_outputs_live(sqlite3_stmt* st, const dv_var* out, int nout) {
  if (nout > sqlite3_column_count(st)) {
    set_status(kParamMismatch);
    return false;
  }
  for (int c = 0; c < nout; c++) {
    int type = sqlite3_column_type(st, c);
    if (out[c].type == DV_INT && type == SQLITE_INTEGER) {  // the common case, without a copy
      *static_cast<int*>(out[c].data) = sqlite3_column_int(st, c);
      set_ind(out[c], 0);
      continue;
    }
    cell v;
    column_value(st, c, v);
    put_value(out[c], v.type, v.i, v.f, v.bytes.data(), static_cast<int>(v.bytes.size()));
  }
  return true;
}

// SQLite turns autocommit off from "begin" until the commit or rollback, so no flag of our own can
// get out of step with it.
bool in_transaction() { return C().db && !sqlite3_get_autocommit(C().db); }

// A session lock; false with -425 when another session holds the database.
bool take_lock(dv_store_lock& lock, const std::string& file, bool exclusive) {
  int got = lock.take(file, exclusive);
  if (got <= 0) set_status(got == 0 ? DV_IN_USE : DV_FAILED);
  return got > 0;
}

// The file of a database named while none is open; false with the status set.
bool locate_unopened(const std::string& name, std::string& file) {
  if (C().db) {
    set_status(DV_ALREADY_OPEN);
    return false;
  }
  int code;
  if (!dv_store_locate(name, file, code)) {
    set_status(code);
    return false;
  }
  return true;
}

// A server whose directory holds a file "dbspaces" has only the dbspaces
// listed there, one a line; any other server takes every dbspace.
bool dbspace_exists(const std::string& file, const std::string& dbspace) {
  if (dbspace.empty()) return true;
  // The list lies beside the database: for "/data/srv/db.sqlite3" the part up to and including the
  // last slash is kept, giving "/data/srv/dbspaces".
  std::string list = file.substr(0, file.rfind('/') + 1) + "dbspaces";
  FILE* f = fopen(list.c_str(), "r");
  if (!f) return true;
  char line[256];
  bool found = false;
  while (!found && fgets(line, sizeof line, f)) {
    // Cutting at either character lets a list with Windows line ends match too.
    line[strcspn(line, "\r\n")] = '\0';
    found = strcasecmp(line, dbspace.c_str()) == 0;
  }
  fclose(f);
  return found;
}

// Refuses before it changes anything: the name, the dbspace and an existing file are checked
// first, and only then are the directory secured, the lock taken and the file made. On success the
// new database stays open.
bool create_database(const std::string& name, const std::string& dbspace) {
  std::string file;
  if (!locate_unopened(name, file)) return false;
  if (!dbspace_exists(file, dbspace)) {
    set_status(kCreateDbFailed, kIsamNoDbspace);
    return false;
  }
  if (access(file.c_str(), F_OK) == 0) {
    set_status(kCreateDbFailed);
    return false;
  }
  // The server's files are the administrator account's alone.
  if (!dv_store_secure_server(file)) {
    set_status(kCreateDbFailed);
    return false;
  }
  // The lock goes into the client and is kept until the database is closed, so the creating
  // session holds its new database alone for that time.
  if (!take_lock(C().lock, file, true)) return false;
  // A database file is made 0600 before the back end opens it (an empty
  // file is a new database).
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    C().lock.release();
    set_status(kCreateDbFailed);
    return false;
  }
  dv_store_own(fd, file);
  close(fd);
  if (!connect(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) {
    C().lock.release();
    return false;
  }
  return true;
}

bool drop_database(const std::string& name) {
  std::string file;
  if (!locate_unopened(name, file)) return false;
  if (access(file.c_str(), F_OK) != 0) {
    set_status(DV_NO_DATABASE);
    return false;
  }
  // Uses a lock of its own, as no database is open and the client's lock is not in play. An
  // exclusive one is granted only when no other session has the database open.
  dv_store_lock lock;
  if (!take_lock(lock, file, true)) return false;
  // The write-ahead log and shared memory files go too, because a leftover log must not meet a
  // later database of the same name. The lock file stays, so later sessions still meet on the same
  // one.
  for (const char* suffix : {"", "-wal", "-shm"}) unlink((file + suffix).c_str());
  return true;
}

// SQLite gives the next row the stored counter plus one, so a start of 100 is stored as 99. The
// counter row appears only with a table's first insert; the update handles an existing row and the
// insert adds a missing one.
bool set_serial(const std::string& table, long start) {
  if (!table_has_serial(table)) {
    set_status(DV_NO_TABLE);
    return false;
  }
  sqlite3_stmt* st = nullptr;
  const char* sql =
      "update sqlite_sequence set seq = ?2 where name = ?1;"
      "insert into sqlite_sequence (name, seq) select ?1, ?2 where not exists"
      " (select 1 from sqlite_sequence where name = ?1)";
  const char* rest = sql;
  while (rest && *rest) {
    // Each round compiles one statement and moves rest on to the next, until the text is used up.
    int rc = sqlite3_prepare_v2(C().db, rest, -1, &st, &rest);
    if (rc != SQLITE_OK) {
      set_error(rc);
      return false;
    }
    if (!st) break;
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, start - 1);
    rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) {
      set_error(rc);
      return false;
    }
  }
  return true;
}

// Runs a compiled statement once: a state change, or a statement that may
// return one row into out (more than one is an error when want_one).
void run(statement& s, const dv_var* in, int nin, const dv_var* out, int nout, bool want_one) {
  if (C().trace) C().trace(s.text.c_str());
  set_status(0);
  switch (s.rw.action) {
    case DVA_BEGIN:
      if (in_transaction())
        set_status(DV_IN_TRANSACTION);
      else
        run_plain("begin immediate");
      return;
    case DVA_COMMIT:
    case DVA_ROLLBACK:
      if (!in_transaction())
        set_status(DV_NO_TRANSACTION);
      else
        run_plain(s.rw.action == DVA_COMMIT ? "commit" : "rollback");
      return;
    case DVA_NOOP:
      return;
    case DVA_LOCK_MODE:
      // SQLite counts in milliseconds: 5 seconds become 5000, 0 reports a conflict at once, and a
      // negative number stands for the long wait.
      sqlite3_busy_timeout(C().db, s.rw.number < 0 ? kWaitForeverMs : static_cast<int>(s.rw.number * 1000));
      return;
    case DVA_SET_SERIAL:
      set_serial(s.rw.name, s.rw.number);
      return;
    case DVA_CREATE_DB:
    case DVA_DROP_DB:
    case DVA_OPEN_DB:
    case DVA_CLOSE_DB:
      // A statement gets this far only with a database open, so these are refused. The working
      // route for them is dv_exec_immediate, which calls database_statement first.
      set_status(DV_ALREADY_OPEN);
      return;
    case DVA_GRANT_DBA: {
      // No accounts here: the grant is recorded where tests can see it.
      std::string record = "insert or replace into dv_grants (grantee, privilege) values ('" + s.rw.name + "', 'dba')";
      if (run_plain("create table if not exists dv_grants (grantee text primary key, privilege text)"))
        run_plain(record.c_str());
      return;
    }
    case DVA_SQL:
    case DVA_CREATE_TABLE:
      break;
  }
  sqlite3_stmt* st = s.st;
  if (!bind_inputs(st, in, nin)) return;
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) {
    // With outputs, or when one row is wanted, the first row is delivered and a second step checks
    // for another; if there is one, the outputs still hold the first row. Otherwise the rows are
    // stepped through and dropped so that the statement runs to its end.
    if (nout > 0 || want_one) {
      if (!fill_outputs_live(st, out, nout)) return;
      if (want_one && sqlite3_step(st) == SQLITE_ROW) set_status(DV_NOT_ONE_ROW);
    } else {
      while (rc == SQLITE_ROW) rc = sqlite3_step(st);
      if (rc != SQLITE_DONE) set_error(rc);
    }
    sqlite3_reset(st);
    return;
  }
  if (rc != SQLITE_DONE) {
    set_error(rc);
    sqlite3_reset(st);
    return;
  }
  // The column count separates a query that found nothing from an insert or update, which has no
  // columns and must not report DV_NOTFOUND.
  if (want_one && sqlite3_column_count(st) > 0) set_status(DV_NOTFOUND);
  if (s.serial_insert) dv_sqlca.isam = static_cast<int>(sqlite3_last_insert_rowid(C().db));
  // The counter can be set only now, because set_serial looks the table up in the catalogue.
  if (s.rw.action == DVA_CREATE_TABLE) set_serial(s.rw.name, s.rw.number);
  sqlite3_reset(st);
}

// The statement cached for a text (compiled on first use); NULL with the status set.
statement* by_text(const char* text) {
  if (!C().db) {
    set_status(DV_NOT_SELECTED);
    return nullptr;
  }
  std::string key = text ? text : "";
  auto it = C().by_text.find(key);
  if (it != C().by_text.end()) return it->second.get();
  auto s = compile(text);
  if (!s) return nullptr;
  // Texts built at run time would grow the cache without end.
  if (C().by_text.size() >= kTextCacheMax) C().by_text.clear();
  return (C().by_text[key] = std::move(s)).get();
}

statement* find_statement(std::string_view name) {
  auto it = C().named.find(name);
  if (it == C().named.end()) {
    set_status(DV_NO_STATEMENT);
    return nullptr;
  }
  return it->second.get();
}

cursor* find_cursor(const char* name) {
  auto it = C().cursors.find(name ? name : "");
  if (it == C().cursors.end()) {
    set_status(DV_NO_STATEMENT);
    return nullptr;
  }
  return &it->second;
}

// Statements by text that create the catalogue objects (database creation)
// are handled here, before a database is open.
bool database_statement(const char* text) {
  // Returns true when the text was handled, with its outcome in the status. False means that the
  // normal path should go on, which also reports an unterminated quote.
  dv_rewrite rw;
  if (!dv_dialect_rewrite(text ? text : "", &rw)) return false;
  if (rw.action == DVA_OPEN_DB) {
    if (C().trace) C().trace(text);
    // Closes through dv_close so that an open transaction is rolled back. If the new database then
    // fails to open, none is open.
    if (C().db) dv_close();
    dv_open(rw.name.c_str(), 0);
    return true;
  }
  if (rw.action == DVA_CLOSE_DB) {
    if (C().trace) C().trace(text);
    dv_close();
    return true;
  }
  if (C().db) return false;
  if (rw.action == DVA_CREATE_DB) {
    if (C().trace) C().trace(text);
    if (create_database(rw.name, rw.sql)) set_status(0);
    return true;
  }
  if (rw.action == DVA_DROP_DB) {
    if (C().trace) C().trace(text);
    if (drop_database(rw.name)) set_status(0);
    return true;
  }
  return false;
}

}  // namespace

void dv_blob_free(dv_blob* blob) {
  if (!blob) return;
  if (C().services.release)
    C().services.release(blob->data);
  else
    std::free(blob->data);
  // Clearing the pointer makes a second call on the same blob harmless with the default free.
  blob->data = nullptr;
  blob->size = 0;
}

void dv_set_null(int* value) {
  if (value) *value = DV_NULL_INT;
}

void dv_register_services(const dv_services* services) {
  // The pair is copied, and null brings back malloc and free. Blobs already handed out are
  // released through whatever is registered at that time, so change it only while none are left.
  C().services = services ? *services : dv_services{nullptr, nullptr};
  set_status(0);
}

void dv_setenv(const char* setting) {
  const char* eq = setting ? std::strchr(setting, '=') : nullptr;
  // Splits at the first '=', so "A=b=c" sets A to "b=c". A text without '=' or with nothing before
  // it is refused.
  if (!eq || eq == setting) {
    set_status(DV_FAILED);
    return;
  }
  std::string name(setting, eq - setting);
  set_status(0);
  // The back end has no accounts: the password is never kept.
  if (name == "WIN32PASS") return;
  C().settings[name] = eq + 1;
}

const char* dv_getenv(const char* name) {
  // The pointer returned leads into the map and lasts until that setting is changed or dv_reset
  // runs.
  auto it = C().settings.find(name ? name : "");
  return it == C().settings.end() ? nullptr : it->second.c_str();
}

namespace {
// The server's system database "sysmaster": a catalogue made on opening,
// whose sysextents table holds each database's size in 4 KB pages.
void open_sysmaster(const std::string& file) {
  if (!connect(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) return;
  std::string dir = file.substr(0, file.rfind('/'));
  sqlite3_stmt* st = nullptr;
  bool ok = run_plain("create table sysextents (dbsname text, size integer)") &&
            sqlite3_prepare_v2(C().db, "insert into sysextents values (?, ?)", -1, &st, nullptr) == SQLITE_OK;
  DIR* d = ok ? opendir(dir.c_str()) : nullptr;
  for (struct dirent* e; d && (e = readdir(d));) {
    std::string n = e->d_name, suffix = ".sqlite3";
    struct stat fst;
    // The length test keeps the subtraction from wrapping round and skips a bare ".sqlite3". Names
    // ending in ".sqlite3-wal" or ".sqlite3.lock" fail the comparison.
    if (n.size() <= suffix.size() || n.compare(n.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    if (stat((dir + "/" + n).c_str(), &fst) != 0) continue;
    std::string db = n.substr(0, n.size() - suffix.size());
    sqlite3_bind_text(st, 1, db.c_str(), -1, SQLITE_TRANSIENT);
    // Rounds up to whole pages: 4097 bytes give 8192 / 4096 = 2, and an empty file gives 0.
    sqlite3_bind_int64(st, 2, (fst.st_size + 4095) / 4096);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  if (d) closedir(d);
  sqlite3_finalize(st);
  set_status(ok ? 0 : DV_FAILED);
}
}  // namespace

void dv_open(const char* name, int exclusive) {
  if (C().db) {
    set_status(DV_ALREADY_OPEN);
    return;
  }
  std::string file;
  int code;
  if (!name || !dv_store_locate(name, file, code)) {
    set_status(name ? code : DV_NO_DATABASE);
    return;
  }
  // Accepts "sysmaster" and "sysmaster@server" but not "sysmaster2". Its file need not exist; the
  // path only tells which directory to list, and no session lock is taken.
  if (strncmp(name, "sysmaster", 9) == 0 && (name[9] == '\0' || name[9] == '@')) {
    open_sysmaster(file);
    return;
  }
  // Checked before the lock, because taking that would create a lock file for a database that does
  // not exist.
  if (access(file.c_str(), F_OK) != 0) {
    set_status(DV_NO_DATABASE);
    return;
  }
  if (!take_lock(C().lock, file, exclusive != 0)) return;
  if (!connect(file, SQLITE_OPEN_READWRITE, exclusive != 0)) {
    C().lock.release();
    return;
  }
  set_status(0);
}

void dv_close() {
  if (!C().db) {
    set_status(DV_NOT_SELECTED);
    return;
  }
  // Work that was not committed is undone; the status of the rollback is replaced by the final 0.
  if (in_transaction()) run_plain("rollback");
  disconnect();
  set_status(0);
}

int dv_is_open() { return C().db != nullptr; }

namespace {
void run_text(const char* text, const char* tag, const dv_var* in, int nin, const dv_var* out, int nout, bool one) {
  // Faults come first, so an injected one hits even without an open database and the text is not
  // traced.
  if (check_fault(tag, text ? text : "")) return;
  statement* s = by_text(text);
  if (s)
    run(*s, in, nin, out, nout, one);
  else if (C().trace)
    C().trace(text ? text : "");
}
}  // namespace

void dv_begin() { run_text("begin work", "", nullptr, 0, nullptr, 0, false); }
void dv_commit() { run_text("commit work", "", nullptr, 0, nullptr, 0, false); }
void dv_rollback() { run_text("rollback work", "", nullptr, 0, nullptr, 0, false); }

void dv_exec_immediate(const char* text) {
  if (database_statement(text)) return;
  if (check_fault("", text ? text : "")) return;
  if (!C().db) {
    set_status(DV_NOT_SELECTED);
    return;
  }
  auto s = compile(text);  // run once, not kept
  if (s)
    run(*s, nullptr, 0, nullptr, 0, false);
  else if (C().trace)
    C().trace(text ? text : "");
}

void dv_exec(const char* text, const dv_var* in, int nin) { run_text(text, "", in, nin, nullptr, 0, false); }

void dv_select_into(const char* text, const dv_var* in, int nin, const dv_var* out, int nout) {
  run_text(text, "", in, nin, out, nout, true);
}

void dv_prepare(const char* name, const char* text) {
  if (!C().db) {
    set_status(DV_NOT_SELECTED);
    return;
  }
  if (!name || !*name) {
    set_status(DV_NO_STATEMENT);
    return;
  }
  if (check_fault(name, text ? text : "")) return;
  auto s = compile(text);
  if (!s) return;
  // Replaces an earlier statement of that name, while a failed compile above leaves the old one in
  // place.
  C().named[name] = std::move(s);
}

int dv_find(const char* name) {
  std::string n = name ? name : "";
  return C().named.count(n) || C().cursors.count(n);
}

void dv_declare(const char* cursor_name, const char* statement_name) {
  statement* s = find_statement(statement_name ? statement_name : "");
  if (!s) return;
  if (!cursor_name || !*cursor_name) {
    set_status(DV_NO_STATEMENT);
    return;
  }
  cursor c;
  c.statement = statement_name;
  // True for a statement that writes and returns no columns. Such a cursor is fed by dv_put; the
  // others are read by dv_fetch.
  c.insert = s->st && !sqlite3_stmt_readonly(s->st) && sqlite3_column_count(s->st) == 0;
  C().cursors[cursor_name] = std::move(c);
  set_status(0);
}

void dv_open_cursor(const char* name, const dv_var* in, int nin) {
  cursor* c = find_cursor(name);
  if (!c) return;
  statement* s = find_statement(c->statement);
  if (!s) return;
  // name cannot be null here: dv_declare refuses empty names, so the lookup above has already
  // failed for it.
  if (check_fault(name, s->text)) return;
  if (C().trace) C().trace(s->text.c_str());
  set_status(0);
  c->rows.clear();
  c->next = 0;
  c->open = false;
  if (c->insert) {
    // Nothing runs yet; each dv_put brings its own inputs and runs the statement once.
    c->open = true;
    return;
  }
  if (!s->st) {
    set_status(DV_CURSOR_STATE);
    return;
  }
  // The rows are read at open, so the cursor survives a commit or a rollback.
  if (!bind_inputs(s->st, in, nin)) return;
  int rc, n = sqlite3_column_count(s->st);
  while ((rc = sqlite3_step(s->st)) == SQLITE_ROW) {
    row r(n);
    for (int i = 0; i < n; i++) column_value(s->st, i, r[i]);
    c->rows.push_back(std::move(r));
  }
  sqlite3_reset(s->st);
  if (rc != SQLITE_DONE) {
    set_error(rc);
    c->rows.clear();
    return;
  }
  c->open = true;
}

void dv_fetch(const char* name, const dv_var* out, int nout) {
  cursor* c = find_cursor(name);
  if (!c) return;
  if (check_fault(name, "")) return;
  if (!c->open || c->insert) {
    set_status(DV_CURSOR_STATE);
    return;
  }
  if (c->next >= c->rows.size()) {
    set_status(DV_NOTFOUND);
    return;
  }
  set_status(0);
  // Moves on only after a successful copy, so a fetch refused for too many outputs can be repeated
  // for the same row.
  if (fill_outputs(c->rows[c->next], out, nout)) c->next++;
}

void dv_put(const char* name, const dv_var* in, int nin) {
  cursor* c = find_cursor(name);
  if (!c) return;
  if (check_fault(name, "")) return;
  if (!c->open || !c->insert) {
    set_status(DV_CURSOR_STATE);
    return;
  }
  statement* s = find_statement(c->statement);
  if (s) run(*s, in, nin, nullptr, 0, false);
}

void dv_close_cursor(const char* name) {
  cursor* c = find_cursor(name);
  if (!c) return;
  // The declaration stays, so the cursor can be opened again; dv_free is what removes it.
  c->open = false;
  c->rows.clear();
  c->next = 0;
  set_status(0);
}

void dv_free(const char* name) {
  std::string n = name ? name : "";
  // One name may stand for a cursor and a statement, and both go. A cursor on a freed statement
  // remains, but its next open reports DV_NO_STATEMENT.
  size_t gone = C().cursors.erase(n) + C().named.erase(n);
  set_status(gone ? 0 : DV_NO_STATEMENT);
}

void dv_execute(const char* name, const dv_var* in, int nin, const dv_var* out, int nout) {
  statement* s = find_statement(name ? name : "");
  if (!s) return;
  if (check_fault(name, s->text)) return;
  // Asking for outputs also demands exactly one row; without them, any number of rows is fine.
  run(*s, in, nin, out, nout, nout > 0);
}

void dv_fault_inject(const char* pattern, int count, int sqlcode, int isam) {
  if (count > 0) C().faults.push_back({pattern ? pattern : "", count, sqlcode, isam});
}

void dv_fault_clear() { C().faults.clear(); }

void dv_set_trace(void (*hook)(const char* text)) { C().trace = hook; }

void dv_reset() {
  // An open transaction is not committed: SQLite rolls it back when the connection closes.
  disconnect();
  C().settings.clear();
  C().faults.clear();
  C().trace = nullptr;
  C().services = {nullptr, nullptr};
  set_status(0);
}
