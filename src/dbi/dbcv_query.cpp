/*
 * Finds component versions by condition, returns their ids in lists ended by 0, and fills the
 * component-version cache on the way. dbcv_query_parts, dbcv_query_cvs and dbcv_cache_cvs build
 * the text after "from"; dbcv_fetch_cvinfo_query puts a fixed select list in front, and collect
 * runs it on one shared cursor. Traversals walk a private copy of such a list. The unique-value
 * and browse functions return string arrays ended by null, from a pool that the next call of the
 * same function closes.
 */
#include "dbi/dbcv_query.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbi/dbad_util.h"
#include "dbi/dbcv_cache.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbs_session.h"
#include "emi/emi.h"
#include "kiv/engsvc.h"
#include "platform/FileSys.h"
#include "util/kiv_assert.h"

namespace {

// The sixteen columns must stay in the order of the out array in collect. The text appended to
// this has to name compver among its tables.
constexpr const char kSelect[] =
    "select unique compver.id, compver.status, compver.create_time, compver.modify_time, compver.owner, "
    "compver.is_asm, compver.is_model, compver.subsystem, compver.cvtype, compver.name, compver.version, "
    "compver.release, compver.is_product, compver.has_cvtype, compver.has_model, compver.has_super_type from ";
constexpr const char kFunction[] = "dbcv_fetch_cvinfo_query";

// The index of the slot is the handle that callers hold.
struct traversal {
  bool in_use = false;
  std::vector<int32_t> ids;  // its own copy, whatever happens to the caller's pool
  size_t position = 0;
};

// Each listing function has its own pool, so a call ends only that function's earlier result. A
// remembered text is the one its prepared statement was made from; empty means prepare again.
struct query_state {
  std::string remembered, browse_remembered;
  bool prepared = false, browse_prepared = false;
  traversal slots[DBCV_TRAVERSALS];
  mtxid query_pool = MTXID_BAD, cache_pool = MTXID_BAD, subprojs_pool = MTXID_BAD;
  mtxid projnames_pool = MTXID_BAD, versions_pool = MTXID_BAD, subsystems_pool = MTXID_BAD;
  mtxid browse_pool = MTXID_BAD, unit_pool = MTXID_BAD;
  char** empty_texts = nullptr;
} Q;

// Last resorts for when no pool can be opened. They are static and do not come from a pool.
int32_t g_static_empty[1] = {0};
char* g_static_empty_texts[1] = {nullptr};

// Closes the function's pool and opens a new one.
mtxid fresh_pool(mtxid& pool) {
  // All that the function returned from this pool before becomes invalid here. If the open fails,
  // MTXID_BAD is left behind, so the next call does not close the old pool twice.
  if (pool != MTXID_BAD) mtx_close(pool);
  pool = MTX_OPEN("dbcv_query");
  return pool;
}

// One array serves all callers and is made at first need; the static one stands in when that
// fails.
char** shared_empty_texts() {
  if (!Q.empty_texts) {
    if (Q.unit_pool == MTXID_BAD) Q.unit_pool = MTX_OPEN("dbcv_query_unit");
    if (Q.unit_pool != MTXID_BAD) Q.empty_texts = dbad_empty_strarr(Q.unit_pool);
  }
  return Q.empty_texts ? Q.empty_texts : g_static_empty_texts;
}

// Prints the isolation level now in force.
bool switch_iso(int level) {
  if (!dbs_set_iso_level(level)) return false;
  fprintf(stderr, "ISOLATION LEVEL=%d\n", dbs_iso_level());
  fflush(stderr);
  return true;
}

bool position_lost() { return dv_sqlca.sqlcode == -243 && dv_sqlca.isam == -111; }

// A failure of the common query: in dirty-read mode back to committed read
// first, then the report.
void query_failed(bool dirty) {
  // Changing the isolation level can overwrite dv_sqlca, so the failure is saved first and put
  // back for the report.
  dv_sqlca_t status = dv_sqlca;
  if (dirty && !switch_iso(1)) return;
  dv_sqlca = status;
  dbad_sqlerr(kFunction);
}

bool prepare_common(const std::string& text) {
  // The same text as last time keeps its statement and cursor, and only the parameters change.
  if (Q.prepared && text == Q.remembered && !Q.remembered.empty()) return true;
  if (Q.prepared) {
    dv_free("cvinfoq_qid");
    Q.prepared = false;
    if (dv_sqlca.sqlcode) {
      dbad_sqlerr("free_cvinfoq_qid");
      return false;
    }
  }
  // Forgotten before the new prepare, so that after a failure no old text can match a statement
  // that is gone.
  Q.remembered.clear();
  dv_prepare("cvinfoq_qid", text.c_str());
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr(kFunction);
    return false;
  }
  // Set before the declare: if that fails, the next call still frees the statement, and the empty
  // remembered text keeps it from being reused.
  Q.prepared = true;
  dv_declare("cvinfoq_c", "cvinfoq_qid");
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr(kFunction);
    return false;
  }
  // A longer text still runs, but it is prepared anew at each call.
  if (text.size() <= DBCV_QUERY_TEXT_MAX) Q.remembered = text;
  return true;
}

int32_t* collect(mtxid pool, const dv_var* in, int nin, const std::string& text) {
  // Taken once, before the first store. It limits the rows considered, not the rows stored: with
  // room for 3 and the first row already cached, only the second and third are stored.
  int room = dbcv_cache_room();
  if (!prepare_common(text)) return nullptr;
  dv_open_cursor("cvinfoq_c", in, nin);
  bool dirty = false;
  // A busy table is not waited for: the level goes down to dirty read and the cursor is opened
  // again. dirty makes the later steps return to level 1 and read the rows again.
  if (dv_sqlca.isam == DV_ISAM_BUSY) {
    fprintf(stderr, "DEADLOCK %s: %s\n", kFunction, text.c_str());
    fflush(stderr);
    if (!switch_iso(0)) return nullptr;
    dirty = true;
    dv_open_cursor("cvinfoq_c", in, nin);
  }
  // A lost position is tried up to five more times; after that it is reported like other errors.
  for (int i = 0; i < 5 && position_lost(); i++) dv_open_cursor("cvinfoq_c", in, nin);
  if (position_lost()) {
    fprintf(stderr, "%s exceeded 5 retry count\n", kFunction);
    fflush(stderr);
  }
  if (dv_sqlca.sqlcode) {
    query_failed(dirty);
    return nullptr;
  }
  dbad_idlist list(pool);
  int seen = 0;
  for (;;) {
    cvinfo r{};
    int rel_ind = 0, prod_ind = 0, super_ind = 0;
    dv_var out[] = {dv_int(&r.id),
                    dv_char(r.status, sizeof r.status),
                    dv_int(&r.create_time),
                    dv_int(&r.modify_time),
                    dv_char(r.owner, sizeof r.owner),
                    dv_int(&r.is_asm),
                    dv_int(&r.is_model),
                    dv_char(r.subsystem, sizeof r.subsystem),
                    dv_char(r.cvtype, sizeof r.cvtype),
                    dv_char(r.name, sizeof r.name),
                    dv_char(r.version, sizeof r.version),
                    dv_int(&r.release, &rel_ind),
                    dv_int(&r.is_product, &prod_ind),
                    dv_int(&r.has_cvtype),
                    dv_int(&r.has_model),
                    dv_int(&r.has_super_type, &super_ind)};
    dv_fetch("cvinfoq_c", out, 16);
    if (dv_sqlca.sqlcode == DV_NOTFOUND) break;
    if (dv_sqlca.sqlcode) {
      query_failed(dirty);
      return nullptr;
    }
    if (!list.add(r.id)) return nullptr;
    // An entry already in the cache is kept, not overwritten. Nulls become 0 for the release and
    // the supertype but -1 for is_product, where 0 is a value of its own.
    if (seen++ < room && !dbcv_cache_find(r.id)) {
      if (super_ind < 0) r.has_super_type = 0;
      if (rel_ind < 0) r.release = 0;
      if (prod_ind < 0) r.is_product = -1;
      dbcv_cache_store(r);
    }
  }
  dv_close_cursor("cvinfoq_c");
  if (dv_sqlca.sqlcode) {
    query_failed(dirty);
    return nullptr;
  }
  int32_t* ids = list.finish();
  if (!ids) return nullptr;
  if (dirty) {
    // The level must be back before the loop below, or the second read would be dirty too.
    if (!switch_iso(1)) return nullptr;
    // The rows were read under dirty read: read each again, committed, in
    // place of its dirty cache entry.
    for (int32_t* p = ids; *p; p++) {
      fprintf(stderr, "cvid=%d\n", *p);
      dbcv_cache_clear(*p);
      // A null result without a database failure does not stop the loop, and the id stays in the
      // list.
      if (!dbcv_fetch_cvinfo(*p) && dbad_failed()) return nullptr;
    }
    fflush(stderr);
  }
  return ids;
}

// Appends "<first or later form>" and a text parameter for a part given.
struct conditions {
  std::string text;
  std::vector<dv_var> in;
  int count = 0;
  void add(const char* value, const char* where_form, const char* and_form) {
    if (!value || !*value) return;
    // The first part given takes the where form and later ones the and form. With cvtype null and
    // name "a", the text is " where name = ?". Parameters are added in the same step, so they
    // match the question marks.
    text += count++ ? and_form : where_form;
    in.push_back(dv_text(value));
  }
};

bool has_wildcard(const char* p) { return strchr(p, '*') || strchr(p, '?'); }

}  // namespace

// text is what follows "from". A failure comes back as the pool's empty list, so callers cannot
// tell it from no match.
int32_t* dbcv_fetch_cvinfo_query(mtxid pool, const dv_var* in, int nin, const char* text) {
  std::string stmt = std::string(kSelect) + (text ? text : "");
  dbad_trace(kFunction, "%s", stmt.c_str());
  int32_t* ids = collect(pool, in, nin, stmt);
  return ids ? ids : dbad_empty_entids(pool);
}

int32_t* dbcv_query_parts(const char* subsystem, const char* cvtype, char* name, char* version, mtxid pool) {
  struct part {
    const char* value;
    const char* column;
    bool last;
  };
  // The mapping is done in the caller's buffer. A lone "*" means any value and adds no condition.
  if (name && *name && strcmp(name, "*") != 0) FileSys_ApplyCase(name);
  if (version && *version && strcmp(version, "*") != 0) FileSys_ApplyCase(version);
  const part parts[] = {
      {subsystem, "subsystem", false}, {cvtype, "cvtype", false}, {name, "name", false}, {version, "version", true}};
  std::string text = " compver where";
  std::vector<dv_var> in;
  // Subsystem "1", cvtype "*", name "ab*" and no version give " compver where subsystem = ? and
  // name matches ?", once the last " and" is cut off.
  for (const part& p : parts) {
    if (!p.value || !*p.value || strcmp(p.value, "*") == 0) continue;
    text += std::string(" ") + p.column + (has_wildcard(p.value) ? " matches ?" : " = ?") + (p.last ? "" : " and");
    in.push_back(dv_text(p.value));
  }
  if (text.size() >= 4 && text.compare(text.size() - 4, 4, " and") == 0) text.resize(text.size() - 4);
  // With no condition at all the where goes too, and the query returns every component version.
  if (text.size() >= 6 && text.compare(text.size() - 6, 6, " where") == 0) text.resize(text.size() - 6);
  return dbcv_fetch_cvinfo_query(pool, in.data(), static_cast<int>(in.size()), text.c_str());
}

int32_t* dbcv_query_cvs(const char* text) {
  mtxid pool = fresh_pool(Q.query_pool);
  if (pool == MTXID_BAD) return g_static_empty;
  // Only the text after the first "from " is used: "select id from compver where is_asm = 1"
  // leaves "compver where is_asm = 1". The caller's own select list is dropped.
  const char* from = text ? strstr(text, "from ") : nullptr;
  if (!from) return dbad_empty_entids(pool);
  return dbcv_fetch_cvinfo_query(pool, nullptr, 0, from + 5);
}

// Run for its effect on the cache; the ids it finds are not handed on. Ids past the cache's free
// room are not read, and an empty list counts as done.
int dbcv_cache_cvs(const int32_t* ids) {
  if (!ids || !ids[0]) return 1;
  int n = 0;
  while (ids[n]) n++;
  n = std::min(n, dbcv_cache_room());
  mtxid pool = fresh_pool(Q.cache_pool);
  if (pool == MTXID_BAD) return 0;
  std::string text = "compver where id in (";
  for (int i = 0; i < n; i++) {
    char buf[24];
    snprintf(buf, sizeof buf, "%s %d", i == 0 ? " " : ",", ids[i]);
    text += buf;
  }
  text += ")";
  return dbcv_fetch_cvinfo_query(pool, nullptr, 0, text.c_str()) != nullptr;
}

int dbcv_traverse_start(const char* subsystem, const char* cvtype, char* name, char* version, mtxid pool) {
  int slot = 0;
  while (slot < DBCV_TRAVERSALS && Q.slots[slot].in_use) slot++;
  // Checked before the query, so nothing is read when all slots are taken.
  if (slot == DBCV_TRAVERSALS) {
    EMI_PUSH(2, 14609);
    return -1;
  }
  int32_t* ids = dbcv_query_parts(subsystem, cvtype, name, version, pool);
  if (!ids) return -1;
  traversal& t = Q.slots[slot];
  t.ids.clear();
  for (const int32_t* p = ids; *p; p++) t.ids.push_back(*p);
  // The slot has its own copy by now, so the list can go back to the caller's pool.
  mtx_free(pool, ids);
  t.position = 0;
  t.in_use = true;
  return slot;
}

int32_t dbcv_traverse_next(int slot) {
  if (slot < 0 || slot >= DBCV_TRAVERSALS || !Q.slots[slot].in_use) {
    EMI_PUSH(2, 14600);
    return 0;
  }
  traversal& t = Q.slots[slot];
  if (t.position < t.ids.size()) return t.ids[t.position++];
  KIV_ASSERT(dbcv_traverse_end(slot));
  return 0;
}

// Ending a free slot is allowed and gives 1; only a number out of range gives 0.
int dbcv_traverse_end(int slot) {
  if (slot < 0 || slot >= DBCV_TRAVERSALS) {
    EMI_PUSH(2, 14600);
    return 0;
  }
  Q.slots[slot] = traversal{};
  return 1;
}

int32_t* dbcv_query_subprojs(int32_t project) {
  static const char kText[] =
      "select unique compver.id from compver,bind where bind.has_child = compver.id and compver.is_asm = 1 and "
      "bind.has_asm = ?";
  mtxid pool = fresh_pool(Q.subprojs_pool);
  if (pool == MTXID_BAD) return g_static_empty;
  dbad_trace("dbcv_query_subprojs_i", "%s", kText);
  const char* fn = "dbcv_query_subprojs_i";
  if (!dv_find("cv_subprojs_c")) {
    dv_prepare("cv_subprojs", kText);
    if (dv_sqlca.sqlcode == 0) dv_declare("cv_subprojs_c", "cv_subprojs");
    if (dv_sqlca.sqlcode) {
      dbad_sqlerr(fn);
      // Freed so that the next call, which still finds no cursor, can prepare the name again.
      dv_free("cv_subprojs");
      return dbad_empty_entids(pool);
    }
  }
  int id = project;
  dv_var in[] = {dv_int(&id)};
  dv_open_cursor("cv_subprojs_c", in, 1);
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr(fn);
    return dbad_empty_entids(pool);
  }
  dbad_idlist list(pool);
  for (;;) {
    int cv = 0, ind = 0;
    dv_var out[] = {dv_int(&cv, &ind)};
    dv_fetch("cv_subprojs_c", out, 1);
    if (dv_sqlca.sqlcode == DV_NOTFOUND) break;
    // A null id or a failed add also ends in the empty list, but without a database report.
    if (dv_sqlca.sqlcode || ind < 0 || !list.add(cv)) {
      if (dv_sqlca.sqlcode) dbad_sqlerr(fn);
      dv_close_cursor("cv_subprojs_c");
      return dbad_empty_entids(pool);
    }
  }
  dv_close_cursor("cv_subprojs_c");
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr(fn);
    return dbad_empty_entids(pool);
  }
  int32_t* ids = list.finish();
  return ids ? ids : dbad_empty_entids(pool);
}

int32_t* dbcv_subtypes(int32_t type, mtxid pool) {
  int id = type;
  dv_var in[] = {dv_int(&id)};
  return dbad_fetch_entids("select id from compver where has_super_type = ?", in, 1, pool);
}

namespace {
// The results live in the calling function's own pool, so its earlier array is gone after this.
char** uniq(mtxid& own, const std::string& base, const conditions& c) {
  mtxid pool = fresh_pool(own);
  if (pool == MTXID_BAD) return shared_empty_texts();
  return dbad_fetch_strarr((base + c.text).c_str(), c.in.data(), static_cast<int>(c.in.size()), pool);
}
}  // namespace

char** dbcv_get_uniq_projnames(const char* owner, const char* status) {
  conditions c;
  c.count = 1;  // the base text has its where
  c.add(owner, "", " and owner = ?");
  c.add(status, "", " and status = ?");
  return uniq(Q.projnames_pool, "select unique name from compver where cvtype = 'project'", c);
}

char** dbcv_get_uniq_versions(const char* subsystem, const char* cvtype, char* name, const char* owner,
                              const char* status) {
  if (name && *name) FileSys_ApplyCase(name);
  conditions c;
  c.add(subsystem, " where subsystem = ?", " and subsystem = ?");
  c.add(cvtype, " where cvtype = ?", " and cvtype = ?");
  c.add(name, " where name = ?", " and name = ?");
  c.add(owner, " where owner = ?", " and owner = ?");
  c.add(status, " where status = ?", " and status = ?");
  return uniq(Q.versions_pool, "select unique version from compver", c);
}

char** dbcv_get_uniq_subsystems(const char* cvtype, char* name) {
  if (name && *name) FileSys_ApplyCase(name);
  conditions c;
  c.add(cvtype, " where cvtype = ?", " and cvtype = ?");
  c.add(name, " where name = ?", " and name = ?");
  return uniq(Q.subsystems_pool, "select unique subsystem from compver ", c);
}

// Takes the highest number among the subsystems, after removing the prefix where it is present.
// With prefix "A", the values "A7", "12", "Ax" and "A3b" give 12. No number gives 0, and a pool
// that cannot be opened gives -1.
int dbcv_get_max_instance(const char* cvtype, char* name, const char* prefix) {
  mtxid pool = MTX_OPEN("dbcv_max_instance");
  if (pool == MTXID_BAD) return -1;
  const char* pre = prefix ? prefix : "";
  size_t plen = strlen(pre);
  long best = 0;
  for (char** v = dbcv_get_uniq_subsystems(cvtype, name); v && *v; v++) {
    const char* t = strncmp(*v, pre, plen) == 0 ? *v + plen : *v;
    // strtol would accept leading blanks and signs; this test leaves such texts out.
    if (!isdigit(static_cast<unsigned char>(*t))) continue;
    char* end = nullptr;
    errno = 0;
    long n = strtol(t, &end, 10);
    // Text after the digits or a number above INT_MAX rules the value out, so the cast at the end
    // cannot overflow.
    if (*end || errno == ERANGE || n > INT_MAX) continue;
    if (n > best) best = n;
  }
  mtx_close(pool);
  return static_cast<int>(best);
}

// Returns triples of id, shortened name and attribute value. At least one argument is required,
// but without a subquery or an attribute name the result is just empty.
char** dbcv_pts_browse_query(const char* subquery, const char* cvtype, const char* atname) {
  if (!subquery && !cvtype && !atname) kiv_assert_fail("subquery || cvtype || atname", __FILE__, __LINE__);
  mtxid pool = fresh_pool(Q.browse_pool);
  if (pool == MTXID_BAD || !subquery || !atname) return shared_empty_texts();
  std::string text = std::string("select c.id, c.name, a.textval from compver c, attrib a where c.id in (") +
                     subquery + ") and a.is_attr_of = c.id and a.name = ?";
  dbad_trace("dbcv_pts_browse_query", "%s", text.c_str());
  const char* fn = "dbcv_pts_browse_query";
  // The same scheme as prepare_common, with its own statement. The subquery is part of the text
  // and atname is a parameter, so a new atname reuses the statement and a new subquery does not.
  if (!Q.browse_prepared || text != Q.browse_remembered || Q.browse_remembered.empty()) {
    if (Q.browse_prepared) {
      dv_free("pts_qid");
      Q.browse_prepared = false;
      if (dv_sqlca.sqlcode) {
        dbad_sqlerr("dbcv_free_pts_qid");
        return shared_empty_texts();
      }
    }
    Q.browse_remembered.clear();
    dv_prepare("pts_qid", text.c_str());
    if (dv_sqlca.sqlcode) {
      dbad_sqlerr(fn);
      return shared_empty_texts();
    }
    Q.browse_prepared = true;
    dv_declare("pts_c", "pts_qid");
    if (dv_sqlca.sqlcode) {
      dbad_sqlerr(fn);
      return shared_empty_texts();
    }
    if (text.size() <= DBCV_QUERY_TEXT_MAX) Q.browse_remembered = text;
  }
  dv_var in[] = {dv_text(atname)};
  dv_open_cursor("pts_c", in, 1);
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr(fn);
    return shared_empty_texts();
  }
  // The cut goes by length alone and the front of the name is not compared: cvtype "dir" turns
  // "dir_main" into "_main". Without a cvtype the name stays whole.
  size_t cut = cvtype ? strlen(cvtype) : 0;
  std::vector<std::string> texts;
  for (;;) {
    int id = 0;
    char name[DBCV_NAME_MAX + 1];
    dv_blob value{};
    dv_var out[] = {dv_int(&id), dv_char(name, sizeof name), dv_blobvar(&value)};
    dv_fetch("pts_c", out, 3);
    if (dv_sqlca.sqlcode == DV_NOTFOUND) break;
    if (dv_sqlca.sqlcode) {
      dbad_sqlerr(fn);
      dv_close_cursor("pts_c");
      return shared_empty_texts();
    }
    texts.push_back(std::to_string(id));
    // A name shorter than the cvtype leaves nothing.
    texts.push_back(strlen(name) > cut ? name + cut : "");
    char* v = dbad_blob_to_string(&value, nullptr, pool);
    texts.push_back(v ? v : "");
  }
  dv_close_cursor("pts_c");
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr(fn);
    return shared_empty_texts();
  }
  char** list = static_cast<char**>(mtx_alloc(pool, (texts.size() + 1) * sizeof(char*)));
  if (!list) return shared_empty_texts();
  for (size_t i = 0; i < texts.size(); i++) {
    list[i] = static_cast<char*>(mtx_copy(pool, texts[i].c_str(), texts[i].size() + 1));
    if (!list[i]) return shared_empty_texts();
  }
  list[texts.size()] = nullptr;
  return list;
}

// Lists returned from these pools are invalid afterwards, and all traversal slots are free again.
void dbcv_query_reset() {
  for (mtxid* p : {&Q.query_pool, &Q.cache_pool, &Q.subprojs_pool, &Q.projnames_pool, &Q.versions_pool,
                   &Q.subsystems_pool, &Q.browse_pool, &Q.unit_pool})
    if (*p != MTXID_BAD) mtx_close(*p);
  Q = query_state{};
}
