/*
 * Reads and writes the compver rows of component versions, with the record cache in front of the
 * database. Some readers load the whole row into the cache on a miss, while others query a single
 * column and leave the cache as it was. Setters change the database first and then the cached
 * entry, so a failed update leaves the cache untouched. Releases are kept by id in a table of
 * their own, with a small cache of names here. Writers need an open transaction, and returned
 * texts live in cache entries or shared buffers that later calls may overwrite.
 */
#include "dbi/dbcv_cv.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "dbi/dbad_util.h"
#include "dbi/dbs_session.h"
#include "dbi/dbt_transact.h"
#include "dvclient/dvclient.h"
#include "emi/emi.h"
#include "platform/FileSys.h"

const char DBCV_PART_CHARS[] = " $!&=^~@#_.+-()|{}<>;,`%";

namespace {

// The columns must stay in the order of the output array in dbcv_fetch_cvinfo, which binds them by
// position.
constexpr const char kFetchText[] =
    "select status, create_time, modify_time, owner, is_asm, is_model, subsystem, cvtype, name, version, release,"
    " is_product, has_cvtype, has_model, has_super_type from compver where id = ?";

// The slot at replace is filled next; ready stays false until the entries have been marked empty
// with id -1.
struct release_cache {
  bool ready = false;
  int replace = 0;
  dbcv_release_entry entries[DBCV_RELEASE_CACHE];
} R;
const dbcv_release_entry kNoRelease = {0, ""};

// The 4 extra bytes are three slashes and the terminator, so four parts of full length just fit:
// 48 + 16 + 155 + 32 + 4 = 255.
char g_fullname[DBCV_SUBSYSTEM_MAX + DBCV_CVTYPE_MAX + DBCV_NAME_MAX + DBCV_VERSION_MAX + 4];
std::string g_ui_info;

// Sets control row 5 to 2 when cv is held by a permanent cache entry.
void mark_perm_state(int32_t cv) {
  // Looks in the cache without fetching, so a cv that is not cached changes nothing.
  const cvinfo* e = dbcv_cache_find(cv);
  if (e && e->permanent == 1) dbs_set_perm_cache_state(2);
}

// Field update: "update compver set <column> = ? where id = ?".
int set_column(const char* function, const char* column, int32_t cv, dv_var value) {
  DBT_ASSERT_INTRANSAC();
  mark_perm_state(cv);
  // Each column gets a statement name of its own, such as dbcv_set_owner_qid, so that its text is
  // prepared once and then reused.
  std::string stmt = std::string("dbcv_set_") + column + "_qid";
  std::string text = std::string("update compver set ") + column + " = ? where id = ?";
  if (!dbad_prepare_once(stmt.c_str(), text.c_str(), function)) return 0;
  int id = cv;
  dv_var in[] = {value, dv_int(&id)};
  dv_execute(stmt.c_str(), in, 2, nullptr, 0);
  if (dbad_failed()) {
    dbad_sqlerr(function);
    return 0;
  }
  mark_perm_state(cv);
  return 1;
}

int set_int(const char* function, const char* column, int32_t cv, int value, int null_value, int cvinfo::*field) {
  dbad_trace(function, "update compver set %s = %d where id = %d", column, value, cv);
  // The copy is what turns null; value itself is still needed for the cache entry. For a supertype
  // of 0 the column becomes null and the cache holds 0, which is also what dbcv_fetch_cvinfo makes
  // of a null there.
  int v = value;
  if (value == null_value) dv_set_null(&v);
  if (!set_column(function, column, cv, dv_int(&v))) return 0;
  if (cvinfo* e = dbcv_cache_find(cv)) e->*field = value;
  return 1;
}

template <size_t N>
int set_text(const char* function, const char* column, int32_t cv, const char* value, char (cvinfo::*field)[N]) {
  dbad_trace(function, "update compver set %s = %s where id = %d", column, value ? value : "", cv);
  // The column is sent the whole text, while the cached copy is cut to the field. Null is sent as
  // the empty text.
  if (!set_column(function, column, cv, dv_text(value ? value : ""))) return 0;
  if (cvinfo* e = dbcv_cache_find(cv)) dbcv_copy_field(e->*field, N, value);
  return 1;
}

// Null stands for a missing row as well as a failed read. The entry belongs to the cache, so use
// it before the next store.
cvinfo* cached(int32_t cv) {
  cvinfo* e = dbcv_cache_find(cv);
  return e ? e : dbcv_fetch_cvinfo(cv);
}

}  // namespace

int32_t dbcv_identify(const char* subsystem, const char* cvtype, const char* name, const char* version) {
  dbad_trace("dbcv_identify", "select id from compver where subsystem = %s and cvtype = %s and name = %s and version = %s",
             subsystem, cvtype, name, version);
  if (!dbad_prepare_once("cv_qid", "select id from compver where subsystem = ? and cvtype = ? and name = ? and version = ?",
                         "dbcv_identify"))
    return -1;
  // These checks also guard the two strcpy calls below, whose buffers hold exactly the maximum
  // plus the terminator. A text that is too long cannot be in the table, so the answer is 0, as
  // for no match.
  if (strlen(name) > DBCV_NAME_MAX) {
    EMI_PUSH(2, 14611, name, "155");
    return 0;
  }
  if (strlen(version) > DBCV_VERSION_MAX) {
    EMI_PUSH(2, 14612, version, "32");
    return 0;
  }
  // The case mapping works in place and the arguments are const, so copies are mapped. Subsystem
  // and cvtype are compared as given.
  char n[DBCV_NAME_MAX + 1], v[DBCV_VERSION_MAX + 1];
  strcpy(n, name);
  strcpy(v, version);
  FileSys_ApplyCase(n);
  FileSys_ApplyCase(v);
  int id = 0, ind = 0;
  dv_var in[] = {dv_text(subsystem), dv_text(cvtype), dv_text(n), dv_text(v)};
  dv_var out[] = {dv_int(&id, &ind)};
  dbad_execute_retry("cv_qid", in, 4, out, 1, "Dbcv_identify() exceeded 5 retry count\n");
  if (dbad_failed()) {
    dbad_sqlerr("dbcv_identify");
    return -1;
  }
  return dv_sqlca.sqlcode == DV_NOTFOUND || ind < 0 ? 0 : id;
}

int32_t dbcv_create(const char* subsystem, const char* cvtype, char* name, char* version, const char* owner,
                    const char* status, int create_time, int is_asm, int is_model, int is_product, int has_cvtype,
                    int has_model, const char* release) {
  DBT_ASSERT_INTRANSAC();
  // Turns the release name into its id first, adding the release if it is new. A null name gives
  // 0, which is stored as null below.
  int rel = dbcv_get_release_id_local(release, 1);
  if (rel == -1) return 0;
  if (rel == 0) dv_set_null(&rel);
  int product = is_product;
  // An is_product of -1 means not known and is stored as null, which dbcv_fetch_cvinfo reads back
  // as -1.
  if (product == -1) dv_set_null(&product);
  dbad_trace("dbcv_create", "%s",
             "insert into compver (subsystem, cvtype, name, version, owner, status, create_time, modify_time, "
             "is_asm, is_model, is_product, has_cvtype, has_model, release) values (:subs, :cvtype, :name, :ver, "
             ":owner, :status, :cre_time, :cre_time, :is_asm, :is_model, :is_product, :type_cvid, :model_asmid, "
             ":release_id)");
  // Maps the caller's own buffers, so after the call they show the spelling that was stored.
  FileSys_ApplyCase(name);
  FileSys_ApplyCase(version);
  if (!dbad_prepare_once("dbcv_create_qid",
                         "insert into compver (subsystem, cvtype, name, version, owner, status, create_time, "
                         "modify_time, is_asm, is_model, is_product, has_cvtype, has_model, release) values (?, ?, ?, "
                         "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         "dbcv_create"))
    return 0;
  int ct = create_time, ia = is_asm, im = is_model, ht = has_cvtype, hm = has_model;
  // ct is bound twice, so a new row starts with modify_time equal to create_time. The values must
  // follow the column order of the insert.
  dv_var in[] = {dv_text(subsystem), dv_text(cvtype), dv_text(name), dv_text(version), dv_text(owner),
                 dv_text(status),    dv_int(&ct),      dv_int(&ct),    dv_int(&ia),       dv_int(&im),
                 dv_int(&product),   dv_int(&ht),      dv_int(&hm),    dv_int(&rel)};
  dv_execute("dbcv_create_qid", in, 14, nullptr, 0);
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr("dbcv_create");
    return 0;
  }
  // The id given to the new row. Nothing is cached here; the record enters the cache when a reader
  // first loads it.
  return dv_sqlca.isam;
}

cvinfo* dbcv_fetch_cvinfo(int32_t cv) {
  dbad_trace("dbcv_fetch_cvinfo",
             "select status, create_time, modify_time, owner, is_asm, is_model, subsystem, cvtype, name, version, "
             "release, is_product, has_cvtype, has_model, has_super_type from compver where id = %d",
             cv);
  // Queries the database even when cv is already cached; readers that accept a cached record go
  // through cached().
  if (!dbad_prepare_once("cvinfo_qid", kFetchText, "dbcv_fetch_cvinfo")) return nullptr;
  cvinfo r{};
  int rel_ind = 0, prod_ind = 0, super_ind = 0;
  int id = cv;
  dv_var in[] = {dv_int(&id)};
  dv_var out[] = {dv_char(r.status, sizeof r.status),       dv_int(&r.create_time),
                  dv_int(&r.modify_time),                    dv_char(r.owner, sizeof r.owner),
                  dv_int(&r.is_asm),                         dv_int(&r.is_model),
                  dv_char(r.subsystem, sizeof r.subsystem),  dv_char(r.cvtype, sizeof r.cvtype),
                  dv_char(r.name, sizeof r.name),            dv_char(r.version, sizeof r.version),
                  dv_int(&r.release, &rel_ind),              dv_int(&r.is_product, &prod_ind),
                  dv_int(&r.has_cvtype),                     dv_int(&r.has_model),
                  dv_int(&r.has_super_type, &super_ind)};
  dv_execute("cvinfo_qid", in, 1, out, 15);
  if (dv_sqlca.isam == DV_ISAM_BUSY) {
    fprintf(stderr, "DEADLOCK %s: cvid=%d\n", "dbcv_fetch_cvinfo", cv);
    fflush(stderr);
  }
  // Up to five more tries for this one pair of codes; any other error goes straight on to the
  // failure check. If the last try ends with the same pair, the line below is printed and
  // dbad_failed then decides the result.
  for (int i = 0; i < 5 && dv_sqlca.sqlcode == -243 && dv_sqlca.isam == -111; i++)
    dv_execute("cvinfo_qid", in, 1, out, 15);
  if (dv_sqlca.sqlcode == -243 && dv_sqlca.isam == -111) {
    fputs("Dbcv_fetch_cvinfo() exceeded 5 retry count\n", stderr);
    fflush(stderr);
  }
  if (dbad_failed()) {
    dbad_sqlerr("dbcv_fetch_cvinfo");
    return nullptr;
  }
  // Not found is no failure to dbad_failed, so it is tested apart and gives null without an error
  // report.
  if (dv_sqlca.sqlcode == DV_NOTFOUND) return nullptr;
  // The id is not among the selected columns, and dbcv_cache_find needs it to match the entry.
  r.id = cv;
  // Nulls become the plain values the setters use for them: 0 for supertype and release, but -1
  // for is_product, where 0 is a real answer.
  if (super_ind < 0) r.has_super_type = 0;
  if (rel_ind < 0) r.release = 0;
  if (prod_ind < 0) r.is_product = -1;
  return dbcv_cache_store(r);
}

// A miss loads and caches the record, so a read that follows is served from memory. A failed query
// also gives 0.
int dbcv_exists(int32_t cv) { return cached(cv) != nullptr; }

const char* dbcv_four_part_name(int32_t cv) {
  const cvinfo* e = cached(cv);
  if (!e) return nullptr;
  // The text stays valid until the next call, which writes into the same buffer.
  snprintf(g_fullname, sizeof g_fullname, "%s/%s/%s/%s", e->subsystem, e->cvtype, e->name, e->version);
  return g_fullname;
}

namespace {
int part_limit(const char* part) {
  if (!part) return -1;
  if (strcmp(part, "subsystem") == 0) return DBCV_SUBSYSTEM_MAX;
  if (strcmp(part, "cvtype") == 0) return DBCV_CVTYPE_MAX;
  if (strcmp(part, "name") == 0) return DBCV_NAME_MAX;
  if (strcmp(part, "version") == 0) return DBCV_VERSION_MAX;
  return -1;
}
}  // namespace

// An unknown part kind has no length limit of its own; the longest part's
// limit keeps the check bounded.
int dbcv_valid_partname(const char* part, const char* text) {
  // For example, "cvtype" allows 16 characters, while null or an unknown kind allows 155.
  int limit = part_limit(part);
  return dbad_check_name(text, DBCV_PART_CHARS, limit < 0 ? DBCV_NAME_MAX : limit);
}

int dbcv_valid_partname_quiet(const char* part, const char* text) {
  int limit = part_limit(part);
  return dbad_check_name_quiet(text, DBCV_PART_CHARS, limit < 0 ? DBCV_NAME_MAX : limit);
}

// Defines a reader that loads the whole row on a miss, so reading several fields of one cv costs
// one query. The text returned is the cache entry's own field, not a copy.
#define DBCV_TEXT_READ(fn, field)        \
  const char* fn(int32_t cv) {           \
    const cvinfo* e = cached(cv);        \
    return e ? e->field : nullptr;       \
  }
// The same for numbers; 0 is returned for a missing cv too, so it cannot be told from a stored 0.
#define DBCV_INT_READ(fn, field)         \
  int fn(int32_t cv) {                   \
    const cvinfo* e = cached(cv);        \
    return e ? e->field : 0;             \
  }
DBCV_TEXT_READ(dbcv_status, status)
DBCV_TEXT_READ(dbcv_owner, owner)
DBCV_TEXT_READ(dbcv_subsystem, subsystem)
DBCV_TEXT_READ(dbcv_cvtype, cvtype)
DBCV_TEXT_READ(dbcv_name, name)
DBCV_TEXT_READ(dbcv_version, version)
DBCV_INT_READ(dbcv_is_asm, is_asm)
DBCV_INT_READ(dbcv_is_model, is_model)

const char* dbcv_release_name(int32_t cv) {
  const cvinfo* e = cached(cv);
  // A cv without a release gives null here, not the empty name that get_latest_release_entry keeps
  // for id 0.
  if (!e || e->release == 0) return nullptr;
  const dbcv_release_entry* r = get_latest_release_entry(e->release);
  return r ? r->name : nullptr;
}

namespace {
// The cached field, or the column read alone: missing gives if_missing,
// a failure on_error.
int column_read(int32_t cv, int cvinfo::*field, const char* column, const char* function, int if_missing,
                int on_error, const char* retry_line = nullptr) {
  // A hit costs no query. A miss reads this one column and stores nothing, so repeated calls for
  // an uncached cv query each time. A null column counts as missing: is_product gives -1 for null
  // on both paths, as the cached record also holds -1.
  if (const cvinfo* e = dbcv_cache_find(cv)) return e->*field;
  std::string stmt = std::string("dbcv_") + column + "_qid";
  std::string text = std::string("select ") + column + " from compver where id = ?";
  dbad_trace(function, "select %s from compver where id = %d", column, cv);
  if (!dbad_prepare_once(stmt.c_str(), text.c_str(), function)) return on_error;
  int id = cv, value = 0, ind = 0;
  dv_var in[] = {dv_int(&id)};
  dv_var out[] = {dv_int(&value, &ind)};
  // Callers that pass a retry line get the repeating execute; the others try once.
  if (retry_line)
    dbad_execute_retry(stmt.c_str(), in, 1, out, 1, retry_line);
  else
    dv_execute(stmt.c_str(), in, 1, out, 1);
  if (dbad_failed()) {
    dbad_sqlerr(function);
    return on_error;
  }
  return dv_sqlca.sqlcode == DV_NOTFOUND || ind < 0 ? if_missing : value;
}
}  // namespace

int dbcv_create_time(int32_t cv) {
  return column_read(cv, &cvinfo::create_time, "create_time", "dbcv_create_time", 0, 0);
}
int dbcv_modify_time(int32_t cv) {
  return column_read(cv, &cvinfo::modify_time, "modify_time", "dbcv_modify_time", 0, 0,
                     "Dbcv_modify_time() exceeded 5 retry count\n");
}
// Here -1 means no row or a null column and 0 also covers a failed read, whereas the three readers
// below give 0 for missing and -1 for failure.
int dbcv_is_product(int32_t cv) { return column_read(cv, &cvinfo::is_product, "is_product", "dbcv_is_product", -1, 0); }
int32_t dbcv_model(int32_t cv) { return column_read(cv, &cvinfo::has_model, "has_model", "dbcv_model", 0, -1); }
int32_t dbcv_type(int32_t cv) { return column_read(cv, &cvinfo::has_cvtype, "has_cvtype", "dbcv_type", 0, -1); }
int32_t dbcv_supertype(int32_t cv) {
  return column_read(cv, &cvinfo::has_super_type, "has_super_type", "dbcv_supertype", 0, -1);
}

const char* dbcv_ui_info(int32_t cv) {
  // This column is not part of cvinfo, so each call goes to the database.
  dbad_trace("dbcv_ui_info", "select ui_info from compver where id = %d", cv);
  if (!dbad_prepare_once("dbcv_ui_info_qid", "select ui_info from compver where id = ?", "dbcv_ui_info"))
    return nullptr;
  int id = cv;
  dv_blob b{};
  dv_var in[] = {dv_int(&id)};
  dv_var out[] = {dv_blobvar(&b)};
  dv_execute("dbcv_ui_info_qid", in, 1, out, 1);
  if (dbad_failed()) {
    dbad_sqlerr("dbcv_ui_info");
    return nullptr;
  }
  if (dv_sqlca.sqlcode == DV_NOTFOUND || b.ind < 0 || !b.data) {
    dv_blob_free(&b);
    return nullptr;
  }
  // Copied before the blob is freed. The length is bounded by b.size, so data without a terminator
  // is not overrun, and the terminator that dbcv_set_ui_info stores is left out.
  g_ui_info.assign(b.data, strnlen(b.data, b.size));
  dv_blob_free(&b);
  return g_ui_info.c_str();
}

int dbcv_set_status(int32_t cv, const char* v) { return set_text("dbcv_set_status", "status", cv, v, &cvinfo::status); }
int dbcv_set_owner(int32_t cv, const char* v) { return set_text("dbcv_set_owner", "owner", cv, v, &cvinfo::owner); }
int dbcv_set_subsystem(int32_t cv, const char* v) {
  return set_text("dbcv_set_subsystem", "subsystem", cv, v, &cvinfo::subsystem);
}
int dbcv_set_cvtype(int32_t cv, const char* v) { return set_text("dbcv_set_cvtype", "cvtype", cv, v, &cvinfo::cvtype); }
int dbcv_set_name(int32_t cv, char* v) {
  // Changes the caller's buffer, so that the column, the cache and the caller hold the same
  // spelling.
  FileSys_ApplyCase(v);
  return set_text("dbcv_set_name", "name", cv, v, &cvinfo::name);
}
int dbcv_set_version(int32_t cv, char* v) {
  FileSys_ApplyCase(v);
  return set_text("dbcv_set_version", "version", cv, v, &cvinfo::version);
}
int dbcv_set_create_time(int32_t cv, int v) {
  return set_int("dbcv_set_create_time", "create_time", cv, v, DV_NULL_INT, &cvinfo::create_time);
}
int dbcv_set_modify_time(int32_t cv, int v) {
  return set_int("dbcv_set_modify_time", "modify_time", cv, v, DV_NULL_INT, &cvinfo::modify_time);
}
int dbcv_set_is_asm(int32_t cv, int v) { return set_int("dbcv_set_is_asm", "is_asm", cv, v, DV_NULL_INT, &cvinfo::is_asm); }
int dbcv_set_is_product(int32_t cv, int v) {
  // -1 is written as null, the counterpart of the mapping in dbcv_fetch_cvinfo.
  return set_int("dbcv_set_is_product", "is_product", cv, v, -1, &cvinfo::is_product);
}
int dbcv_set_type(int32_t cv, int32_t v) {
  return set_int("dbcv_set_type", "has_cvtype", cv, v, DV_NULL_INT, &cvinfo::has_cvtype);
}
int dbcv_set_supertype(int32_t cv, int32_t v) {
  return set_int("dbcv_set_supertype", "has_super_type", cv, v, 0, &cvinfo::has_super_type);
}
int dbcv_set_release(int32_t cv, const char* release) {
  DBT_ASSERT_INTRANSAC();
  // May insert a new release row before compver is updated, both within the caller's transaction.
  // -1 means the id could not be had, and compver is then left alone.
  int32_t rel = dbcv_get_release_id_local(release, 1);
  if (rel == -1) return 0;
  return set_int("dbcv_set_release", "release", cv, rel, 0, &cvinfo::release);  // no release: null
}

int dbcv_set_ui_info(int32_t cv, const char* text) {
  DBT_ASSERT_INTRANSAC();
  dbad_trace("dbcv_set_ui_info", "update compver set ui_info = :uiloc where id = %d", cv);
  if (!dbad_prepare_once("dbcv_set_ui_info_qid", "update compver set ui_info = ? where id = ?", "dbcv_set_ui_info"))
    return 0;
  const char* t = text ? text : "";
  // The size counts the terminator, so "abc" is stored as 4 bytes and null or empty text as 1.
  dv_blob b{const_cast<char*>(t), static_cast<int>(strlen(t)) + 1, 0};
  int id = cv;
  dv_var in[] = {dv_blobvar(&b), dv_int(&id)};
  dv_execute("dbcv_set_ui_info_qid", in, 2, nullptr, 0);
  if (dbad_failed()) {
    dbad_sqlerr("dbcv_set_ui_info");
    return 0;
  }
  return 1;
}

namespace {

// One reason against a delete: a query counting the rows that refer to cv, and the message pushed
// when it finds some. A null stmt selects type_uses, which takes two queries.
struct delete_check {
  const char* stmt;
  const char* text;
  int message;
};
// Tried in this order, so when several reasons apply the earliest decides the message.
const delete_check kChecks[] = {
    {"dbcv_dchk_attype", "select count ( * ) from attrib where has_attype = ?", 14603},
    {"dbcv_dchk_bstype", "select count ( * ) from bsite where has_bstype = ?", 14604},
    {nullptr, nullptr, 14605},  // the type definition check
    {"dbcv_dchk_super", "select count ( * ) from compver where has_super_type = ?", 14608},
    {"dbcv_dchk_model", "select count ( * ) from compver where has_model = ?", 14606},
    {"dbcv_dchk_asm", "select count ( * ) from bind where has_asm = ?", 14601},
    {"dbcv_dchk_child", "select count ( * ) from bind where has_child = ?", 14602},
    {"dbcv_dchk_succ", "select count ( * ) from relate where from_cv = ? and name = 'successor'", 14607},
};

// The count of the type definition's uses as cvtype: 0 when cv defines no
// type (or has no row), -1 on failure.
int type_uses(int32_t cv) {
  // A row whose cvtype is "cvtype" defines the type called by its name. If that name is "doc", the
  // count is the number of rows with cvtype "doc".
  if (!dbad_prepare_once("dbcv_dchk_type", "select cvtype , name from compver where id = ?", "dbcv_delete_chk") ||
      !dbad_prepare_once("dbcv_dchk_typeuse", "select count ( * ) from compver where cvtype = ?", "dbcv_delete_chk"))
    return -1;
  int id = cv;
  char cvtype[DBCV_CVTYPE_MAX + 1] = "", name[DBCV_NAME_MAX + 1] = "";
  dv_var in[] = {dv_int(&id)};
  dv_var out[] = {dv_char(cvtype, sizeof cvtype), dv_char(name, sizeof name)};
  dv_execute("dbcv_dchk_type", in, 1, out, 2);
  // Statement errors are handed up as -1, and dbcv_delete_chk reports them.
  if (dbad_failed()) return -1;
  if (dv_sqlca.sqlcode == DV_NOTFOUND || strcmp(cvtype, "cvtype") != 0) return 0;
  int count = 0;
  dv_var in2[] = {dv_text(name)};
  dv_var out2[] = {dv_int(&count)};
  dv_execute("dbcv_dchk_typeuse", in2, 1, out2, 1);
  return dbad_failed() ? -1 : count;
}

}  // namespace

int dbcv_delete_chk(int32_t cv) {
  // Ends at the first use found or the first failure, so 1 means each count was 0. dbcv_delete
  // does not run these checks itself; a caller that wants them must call this first.
  for (const delete_check& c : kChecks) {
    int count = 0;
    if (!c.stmt) {
      count = type_uses(cv);
    } else if (!dbad_prepare_once(c.stmt, c.text, "dbcv_delete_chk")) {
      return 0;
    } else {
      int id = cv;
      dv_var in[] = {dv_int(&id)};
      dv_var out[] = {dv_int(&count)};
      dv_execute(c.stmt, in, 1, out, 1);
      if (dbad_failed()) count = -1;
    }
    if (count < 0) {
      dbad_sqlerr("dbcv_delete_chk");
      return 0;
    }
    if (count > 0) {
      EMI_PUSH(2, c.message);
      return 0;
    }
  }
  return 1;
}

int dbcv_delete(int32_t cv) {
  DBT_ASSERT_INTRANSAC();
  // Must come before the cache entry is cleared, since it finds the permanent flag through that
  // entry.
  mark_perm_state(cv);
  dbad_trace("dbcv_delete", "delete from compver where id = %d", cv);
  if (!dbad_prepare_once("dbcv_delete_qid", "delete from compver where id = ?", "dbcv_delete")) return 0;
  int id = cv;
  dv_var in[] = {dv_int(&id)};
  dv_execute("dbcv_delete_qid", in, 1, nullptr, 0);
  if (dbad_failed()) {
    dbad_sqlerr("dbcv_delete");
    return 0;
  }
  // Done after the row is gone, so a failed delete keeps the cached record.
  dbcv_cache_clear(cv);
  return 1;
}

int32_t dbcv_get_release_id_local(const char* name, int create) {
  // No name means no release, which is id 0 and no error.
  if (!name) return 0;
  dbad_trace("dbcv_get_release_id_local", "select id from release where name = %s", name);
  if (!dbad_prepare_once("cv_relid_qid", "select id from release where name = ?", "dbcv_get_release_id_local") ||
      !dbad_prepare_once("cv_relid_qe", "select id from release where name = ''", "dbcv_get_release_id_local"))
    return -1;
  int id = 0, ind = 0;
  dv_var in[] = {dv_text(name)};
  dv_var out[] = {dv_int(&id, &ind)};
  // The empty name has a statement with '' written into it, so no value is bound.
  if (*name)
    dv_execute("cv_relid_qid", in, 1, out, 1);
  else
    dv_execute("cv_relid_qe", nullptr, 0, out, 1);
  if (dbad_failed()) {
    dbad_sqlerr("dbcv_get_release_id_local");
    return -1;
  }
  if (dv_sqlca.sqlcode == 0 && ind >= 0) return id;
  // Without create an unknown name gives -1, the same as a failed statement.
  if (!create) return -1;
  // Asserted here and not at the top, so a plain look-up needs no transaction.
  DBT_ASSERT_INTRANSAC();
  // Removes releases that no compver row uses before adding one. The inner "is not null" matters:
  // with a null in the list, "not in" is true for no row and nothing would be deleted. A new id
  // must therefore be put into a compver row before another release is created, or this purge
  // takes it away.
  dv_exec_immediate(
      "delete from release where id not in ( select unique ( release ) from compver where release is not null )");
  if (*name)
    dv_exec("insert into release ( name ) values ( ? )", in, 1);
  else
    dv_exec_immediate("insert into release ( name ) values ( '' )");
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr("dbcv_get_release_id_local");
    return -1;
  }
  // The id of the row just inserted.
  return dv_sqlca.isam;
}

int32_t dbcv_get_release_id(const char* name) { return dbcv_get_release_id_local(name, 0); }

const dbcv_release_entry* get_latest_release_entry(int32_t id) {
  if (id == 0) return &kNoRelease;
  if (!R.ready) {
    // Marks the slots empty with -1, so that unused ones do not match a release id.
    for (dbcv_release_entry& e : R.entries) e.id = -1;
    R.replace = 0;
    R.ready = true;
  }
  for (const dbcv_release_entry& e : R.entries)
    if (e.id == id) return &e;
  dbcv_release_entry& slot = R.entries[R.replace];
  // The fetch writes straight into slot.name, so the slot is marked empty first. If the read fails
  // or finds nothing, the old id cannot be matched with a changed name.
  slot.id = -1;
  dbad_trace("get_latest_release_entry", "select name from release where id = %d", id);
  if (!dbad_prepare_once("cv_release_qid", "select name from release where id = ?", "get_latest_release_entry"))
    return nullptr;
  int rid = id, ind = 0;
  dv_var in[] = {dv_int(&rid)};
  dv_var out[] = {dv_char(slot.name, sizeof slot.name, &ind)};
  dv_execute("cv_release_qid", in, 1, out, 1);
  if (dbad_failed()) {
    dbad_sqlerr("get_latest_release_entry");
    return nullptr;
  }
  if (dv_sqlca.sqlcode == DV_NOTFOUND || ind < 0) return nullptr;
  slot.id = id;
  // Moves on only after a successful load, so a failed one leaves the same slot to be used next.
  // Slots are refilled in turn, and a returned entry lasts until its slot comes round again.
  R.replace = (R.replace + 1) % DBCV_RELEASE_CACHE;
  return &slot;
}

void dbcv_reset() {
  // Clears ready as well, so the next look-up marks the slots again. The record cache is separate
  // and has its own reset.
  R = release_cache{};
  g_ui_info.clear();
}
