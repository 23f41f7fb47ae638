/*
 * Answers questions about a project's rows in bind through named statements and cursors that are
 * kept and run again with new parameters. Single values go through single, and most lists go
 * through each_row into a dbad_idlist. The combined query stands apart: it reads one level in one
 * pass and leaves its lists in Q, where the accessors pick them up. The pair and bind-time lists
 * live in the unit's own pool and are replaced by the next call of the same function, while the
 * other lists belong to the caller's pool.
 */
#include "dbi/dbcv_proj.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbi/dbad_util.h"
#include "dbi/dbcv_acckey.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbt_transact.h"
#include "dbi/dbu_acckey.h"
#include "dvclient/dvclient.h"
#include "kiv/engsvc.h"
#include "util/kiv_assert.h"

namespace {

constexpr int kAccColumns = 10;  // acc_key_0 .. acc_key_9

// The index here is the field code used by the switch in dbcv_bsites_bindings_attrs, so the order
// must match its cases: "status" is 1, "release" is 10. A null slot is a code that cannot be asked
// for.
const char* const kFieldNames[] = {nullptr,  "status",     "create_time", "modify_time", "owner",
                                   "is_asm", "subsystem",  "cvtype",      "name",        "version",
                                   "release", "is_product", nullptr,      "created_in_is_local_dbid",
                                   "modifiable_in_is_local_dbid"};

// The lists lie in the pool given to the last combined call, so these pointers are good only as
// long as that pool.
struct combined {
  bool prepared = false;
  int ci_col = -1, mi_col = -1;  // acc_key columns chosen at the first call
  int32_t* cvs = nullptr;
  int32_t* bsites = nullptr;
  char** attrs = nullptr;
} Q;

// Opened at first use and kept until dbcv_proj_reset.
mtxid g_pool = MTXID_BAD;  // the unit's pool: pair and bind-time lists
int32_t* g_pairs = nullptr;
char** g_bindtimes = nullptr;

mtxid unit_pool() {
  if (g_pool == MTXID_BAD) g_pool = mtx_open();
  if (g_pool == MTXID_BAD) kiv_assert_fail("(mtxid = mtx_open()) != MTXID_BAD", __FILE__, __LINE__);
  return g_pool;
}

// A single integer column: 0 when none, failed after a reported failure.
int32_t single(const char* stmt, const char* text, const char* fn, const dv_var* in, int nin, int32_t failed) {
  if (!dbad_prepare_once(stmt, text, fn)) return failed;
  int v = 0, ind = 0;
  dv_var out[] = {dv_int(&v, &ind)};
  dv_execute(stmt, in, nin, out, 1);
  if (dbad_failed()) {
    dbad_sqlerr(fn);
    return failed;
  }
  // No row and a null value both read as 0. A caller can tell them from a failure only by passing
  // another value in failed: dbcv_fetch_bindings passes -1, while dbcv_asm_root passes 0 and gives
  // 0 for both.
  return dv_sqlca.sqlcode == DV_NOTFOUND || ind < 0 ? 0 : v;
}

// Runs a cursor over integer parameters; row gets the fetched values.
// false after a reported failure.
template <class Row>
bool each_row(const char* stmt, const char* cursor, const char* text, const char* fn, std::vector<int> params,
              const dv_var* out, int nout, Row row, bool retry = false) {
  if (!dbad_prepare_once(stmt, text, fn)) return false;
  // The cursor is declared once; later calls find it by name and only open it with new parameters,
  // so a cursor name must stay tied to one statement.
  if (!dv_find(cursor)) {
    dv_declare(cursor, stmt);
    if (dv_sqlca.sqlcode) {
      dbad_sqlerr(fn);
      return false;
    }
  }
  // params is this call's own copy, and each dv_var takes the address of one of its elements, so
  // the vector must not grow from here on.
  std::vector<dv_var> in;
  for (int& p : params) in.push_back(dv_int(&p));
  dv_open_cursor(cursor, in.data(), static_cast<int>(in.size()));
  // Only dbcv_parents asks for this. The pair -243 and -111 is treated as passing, and the open is
  // tried up to five more times, six in all. Another error, or the same one after the last try,
  // goes to the check below.
  if (retry) {
    for (int i = 0; i < 5 && dv_sqlca.sqlcode == -243 && dv_sqlca.isam == -111; i++)
      dv_open_cursor(cursor, in.data(), static_cast<int>(in.size()));
    if (dv_sqlca.sqlcode == -243 && dv_sqlca.isam == -111) {
      fputs("dbcv_fetch_parents() exceeded 5 retry count\n", stderr);
      fflush(stderr);
    }
  }
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr(fn);
    return false;
  }
  for (;;) {
    dv_fetch(cursor, out, nout);
    if (dv_sqlca.sqlcode == DV_NOTFOUND) break;
    // row runs after a good fetch, with out filled. When it returns false there is no database
    // error to report, so the cursor is just closed.
    if (dv_sqlca.sqlcode || !row()) {
      if (dv_sqlca.sqlcode) dbad_sqlerr(fn);
      dv_close_cursor(cursor);
      return false;
    }
  }
  // A failed close also makes the result false, even though row has already seen all the rows.
  dv_close_cursor(cursor);
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr(fn);
    return false;
  }
  return true;
}

// A failed query gives the pool's empty list, which looks the same as no rows. The parameters a
// and b go to the question marks in order, so callers pass the project first, although their own
// arguments start with the parent or child.
int32_t* id_query(const char* stmt, const char* cursor, const char* text, const char* fn, int a, int b, mtxid pool,
                  bool retry = false) {
  KIV_ASSERT(pool != MTXID_BAD);
  dbad_trace(fn, "%s", text);
  dbad_idlist list(pool);
  int v = 0, ind = 0;
  dv_var out[] = {dv_int(&v, &ind)};
  // A null id is stored as -1, because a 0 would end the list early.
  if (!each_row(stmt, cursor, text, fn, {a, b}, out, 1, [&] { return list.add(ind < 0 ? -1 : v); }, retry))
    return dbad_empty_entids(pool);
  return list.finish();
}

char* pool_text(mtxid pool, const std::string& s) {
  return static_cast<char*>(mtx_copy(pool, s.c_str(), s.size() + 1));
}

// Builds the select list from the access keys that have a column. The choice holds until
// dbcv_proj_reset, and the fetch must bind the same optional columns in the same order.
bool prepare_combined() {
  if (Q.prepared) return true;
  std::string text =
      "select id, status, compver.create_time, modify_time, owner, is_asm, subsystem, cvtype, name, version, "
      "has_bound_bs, release, is_product";
  // Only keys 0 to 9 have a column in compver.
  int ci = dbu_get_acc_key_index("created_in"), mi = dbu_get_acc_key_index("modifiable_in");
  // Index 3 selects acc_key_3; index 12 gives -1, so no column is selected and the field reads
  // "-1" in each row.
  Q.ci_col = ci >= 0 && ci < kAccColumns ? ci : -1;
  Q.mi_col = mi >= 0 && mi < kAccColumns ? mi : -1;
  if (Q.ci_col >= 0) text += ", acc_key_" + std::to_string(Q.ci_col);
  if (Q.mi_col >= 0) text += ", acc_key_" + std::to_string(Q.mi_col);
  text += " from compver, bind where compver.id = has_child and has_asm = ? and has_parent = ?";
  // A statement can be left from before a reset or from a failed try, perhaps with another select
  // list, so it is freed before the name is prepared again.
  if (dv_find("bind_attr_qid")) dv_free("bind_attr_qid");
  dv_prepare("bind_attr_qid", text.c_str());
  if (!dv_sqlca.sqlcode) dv_declare("bs_child_attrs_c", "bind_attr_qid");
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr("dbcv_bsites_bindings_attrs");
    return false;
  }
  // Set only after both prepare and declare succeed, so a failure is tried again at the next call.
  Q.prepared = true;
  return true;
}

// The time is bound first and the project second, in the order of the update text and of the trace
// format. Needs an open transaction.
int set_project_time(const char* stmt, const char* text, const char* trace, const char* fn, int32_t project, int t) {
  DBT_ASSERT_INTRANSAC();
  dbad_trace(fn, trace, t, project);
  if (!dbad_prepare_once(stmt, text, fn)) return 0;
  int v = t, a = project;
  dv_var in[] = {dv_int(&v), dv_int(&a)};
  dv_execute(stmt, in, 2, nullptr, 0);
  if (dbad_failed()) {
    dbad_sqlerr(fn);
    return 0;
  }
  return 1;
}

}  // namespace

int32_t dbcv_fetch_bindings(int32_t project, int32_t bs) {
  const char* text = "select has_child from bind where has_asm = ? and has_bound_bs = ?";
  dbad_trace("dbcv_fetch_bindings", "%s, asmid = %d, bsid = %d", text, project, bs);
  int a = project, b = bs;
  dv_var in[] = {dv_int(&a), dv_int(&b)};
  return single("binding_qid", text, "dbcv_fetch_bindings", in, 2, -1);
}

int32_t dbcv_asm_root(int32_t project) {
  dbad_trace("dbcv_asm_root", "select has_child from bind where has_asm = :asmid and has_parent = %d", project);
  // The root is bound with the project as its own parent, so the id goes in twice: project 7 asks
  // for has_asm = 7 and has_parent = 7.
  int a = project, b = project;
  dv_var in[] = {dv_int(&a), dv_int(&b)};
  return single("asm_root_qid", "select has_child from bind where has_asm = ? and has_parent = ?", "dbcv_asm_root", in,
                2, 0);
}

int32_t dbcv_child_by_name(int32_t parent, int32_t project, const char* name) {
  dbad_trace("dbcv_child_by_name",
             "select has_child from bind, compver where has_asm = %d and has_parent = %d and has_child = compver.id "
             "and name = %s",
             project, parent, name);
  int a = project, p = parent;
  dv_var in[] = {dv_int(&a), dv_int(&p), dv_text(name)};
  return single("child_by_name_qid",
                "select has_child from bind, compver where has_asm = ? and has_parent = ? and has_child = compver.id "
                "and name = ?",
                "dbcv_child_by_name", in, 3, -1);
}

int32_t* dbcv_children(int32_t parent, int32_t project, mtxid pool) {
  return id_query("children_qid", "children_c", "select unique has_child from bind where has_asm = ? and has_parent = ?",
                  "dbcv_fetch_children", project, parent, pool);
}

int32_t* dbcv_parents(int32_t child, int32_t project, mtxid pool) {
  return id_query("parents_qid", "parents_c", "select unique has_parent from bind where has_asm = ? and has_child = ?",
                  "dbcv_fetch_parents", project, child, pool, true);
}

int32_t* dbcv_bound_bsites(int32_t project, int32_t child, mtxid pool) {
  return id_query("bound_bs_qid", "bound_bs_c",
                  "select unique has_bound_bs from bind where has_asm = ? and has_child = ?", "dbcv_bound_bsites",
                  project, child, pool);
}

static int32_t* ids_of_one(const char* text, int32_t id, mtxid pool) {
  int v = id;
  dv_var in[] = {dv_int(&v)};
  return dbad_fetch_entids(text, in, 1, pool);
}

int32_t* dbcv_members(int32_t project, mtxid pool) {
  return ids_of_one("select unique has_child from bind where has_asm = ?", project, pool);
}

// Keeps the members whose is_asm is above 0; there is no type to pass in.
int32_t* dbcv_members_of_type(int32_t project, mtxid pool) {
  return ids_of_one("select unique has_child from bind, compver where has_asm = ? and has_child = compver.id and "
                    "is_asm > 0",
                    project, pool);
}

int32_t* dbcv_used_in(int32_t cv, mtxid pool) {
  return ids_of_one("select unique has_asm from bind where has_child = ?", cv, pool);
}

// A database failure counts as 0 here, so it reads as "not a member".
int dbcv_is_member(int32_t child, int32_t project) {
  dbad_trace("dbcv_is_member", "select count(*) from bind where has_asm = %d and has_child = %d", project, child);
  int a = project, c = child;
  dv_var in[] = {dv_int(&a), dv_int(&c)};
  return single("is_member_qid", "select count ( * ) from bind where has_asm = ? and has_child = ?", "dbcv_is_member",
                in, 2, 0) > 0;
}

// A child without bind sites has no row in the join and so no pair: child 40 with three sites and
// child 41 with none give 40, 3, 0.
int32_t* dbcv_children_bs_count_ary(int32_t project, int32_t parent) {
  const char* text =
      "select is_bsite_of, count(*) from bsite, bind where is_bsite_of = bind.has_child and bind.has_asm = ? and "
      "bind.has_parent = ? group by is_bsite_of";
  dbad_trace("dbcv_children_bs_count_ary", "%s", text);
  mtxid pool = unit_pool();
  if (g_pairs && !mtx_free(pool, g_pairs)) kiv_assert_fail("mtx_free(pairs)", __FILE__, __LINE__);
  // Cleared at once, so that a failure below cannot leave a freed pointer to be freed again at the
  // next call.
  g_pairs = nullptr;
  dbad_idlist list(pool);
  int cv = 0, n = 0;
  dv_var out[] = {dv_int(&cv), dv_int(&n)};
  if (!each_row("bsite_cnt_qid", "bsite_cnt_c", text, "dbcv_children_bs_count_ary", {project, parent}, out, 2,
                [&] { return list.add(cv) && list.add(n); }))
    return dbad_empty_entids(pool);
  g_pairs = list.finish();
  return g_pairs ? g_pairs : dbad_empty_entids(pool);
}

char** dbcv_children_bindtime_ary(int32_t project, int32_t parent) {
  const char* text =
      "select compver.name, bind.has_child, bind.create_time from compver, bind where has_asm = ? and has_parent = ? "
      "and has_child = compver.id";
  dbad_trace("dbcv_children_bindtime_ary", "%s", text);
  mtxid pool = unit_pool();
  // Each text is its own allocation, so the texts are freed first and the array that points to
  // them last.
  if (g_bindtimes) {
    for (char** t = g_bindtimes; *t; t++) mtx_free(pool, *t);
    mtx_free(pool, g_bindtimes);
  }
  g_bindtimes = nullptr;
  // The rows are gathered here first because the array's size is known only after the last one:
  // two rows make six texts and seven pointers.
  std::vector<std::string> texts;
  char name[DBCV_NAME_MAX + 1];
  int child = 0, ct = 0;
  dv_var out[] = {dv_char(name, sizeof name), dv_int(&child), dv_int(&ct)};
  if (!each_row("bindtime_qid", "bindtime_c", text, "dbcv_children_bindtime_ary", {project, parent}, out, 3, [&] {
        texts.push_back(name);
        texts.push_back(std::to_string(child));
        texts.push_back(std::to_string(ct));
        return true;
      }))
    return dbad_empty_strarr(pool);
  auto** list = static_cast<char**>(mtx_alloc(pool, (texts.size() + 1) * sizeof(char*)));
  if (!list) return dbad_empty_strarr(pool);
  for (size_t i = 0; i < texts.size(); i++)
    if (!(list[i] = pool_text(pool, texts[i]))) return dbad_empty_strarr(pool);
  list[texts.size()] = nullptr;
  g_bindtimes = list;
  return list;
}

// Each row adds nfields texts to attrs, in the order of fields, so field f of row r is at r *
// nfields + f; with three fields, row 2 starts at index 6. The bind-site list can be longer than
// the member list, since unbound sites are put in front of it.
int dbcv_bsites_bindings_attrs(int32_t project, int32_t parent, const char* const* fields, int nfields, mtxid pool) {
  KIV_ASSERT(pool != MTXID_BAD);
  const char* fn = "dbcv_bsites_bindings_attrs";
  if (!prepare_combined()) return 0;
  std::vector<int> codes;
  // All names are checked before the cursor opens, so an unknown one returns with the lists in Q
  // untouched. A name given twice yields its text twice.
  for (int i = 0; i < nfields; i++) {
    int code = 0;
    for (int c = 1; c < static_cast<int>(std::size(kFieldNames)); c++)
      if (kFieldNames[c] && fields[i] && strcmp(fields[i], kFieldNames[c]) == 0) code = c;
    if (!code) return 0;
    codes.push_back(code);
  }
  int32_t par = parent ? parent : project;
  int a = project, p = par;
  dv_var in[] = {dv_int(&a), dv_int(&p)};
  dv_open_cursor("bs_child_attrs_c", in, 2);
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr(fn);
    return 0;
  }
  dbad_idlist cvs(pool), bsites(pool);
  std::vector<std::string> texts;
  bool ok = true;
  char status[DBCV_STATUS_SIZE] = "", owner[DBCV_OWNER_SIZE] = "", subs[DBCV_SUBSYSTEM_MAX + 1] = "",
       cvtype[DBCV_CVTYPE_MAX + 1] = "", name[DBCV_NAME_MAX + 1] = "", version[DBCV_VERSION_MAX + 1] = "";
  int id = 0, ct = 0, mt = 0, is_asm = 0, bs = 0, bsi = 0, rel = 0, reli = 0, prod = 0, prodi = 0, ci = 0, cii = 0,
      mi = 0, mii = 0;
  // The order must follow the select list in prepare_combined, with the two optional keys last and
  // added under the same tests.
  std::vector<dv_var> out = {dv_int(&id),           dv_char(status, sizeof status), dv_int(&ct),
                             dv_int(&mt),           dv_char(owner, sizeof owner),   dv_int(&is_asm),
                             dv_char(subs, sizeof subs), dv_char(cvtype, sizeof cvtype), dv_char(name, sizeof name),
                             dv_char(version, sizeof version), dv_int(&bs, &bsi), dv_int(&rel, &reli),
                             dv_int(&prod, &prodi)};
  if (Q.ci_col >= 0) out.push_back(dv_int(&ci, &cii));
  if (Q.mi_col >= 0) out.push_back(dv_int(&mi, &mii));
  for (;;) {
    dv_fetch("bs_child_attrs_c", out.data(), static_cast<int>(out.size()));
    if (dv_sqlca.sqlcode == DV_NOTFOUND) break;
    if (dv_sqlca.sqlcode || !cvs.add(id) || !bsites.add(bsi < 0 ? -1 : bs)) {
      ok = false;
      break;
    }
    // Gives "-1" without a column or with a null value, "1" when the value equals the local key
    // and "0" when it differs: value 5 with local key 5 gives "1".
    auto local = [](bool has_col, int value, int ind, int key) -> std::string {
      if (!has_col || ind < 0) return "-1";
      return value == key ? "1" : "0";
    };
    for (int code : codes) {
      switch (code) {
        // The status column holds a number as text, which is turned into the status name here.
        case 1: texts.push_back(acs_int_to_status(atoi(status))); break;
        case 2: texts.push_back(std::to_string(ct)); break;
        case 3: texts.push_back(std::to_string(mt)); break;
        case 4: texts.push_back(owner); break;
        case 5: texts.push_back(is_asm == 1 ? "1" : "0"); break;
        case 6: texts.push_back(subs); break;
        case 7: texts.push_back(cvtype); break;
        case 8: texts.push_back(name); break;
        case 9: texts.push_back(version); break;
        case 10: {
          // A null release and an entry with id -1 both show as "<void>".
          const dbcv_release_entry* e = reli < 0 ? nullptr : get_latest_release_entry(rel);
          texts.push_back(e && e->id != -1 ? e->name : "<void>");
          break;
        }
        case 11: texts.push_back(prodi >= 0 && prod != 0 ? "1" : "0"); break;
        case 13: texts.push_back(local(Q.ci_col >= 0, ci, cii, dbcv_local_created_in_key())); break;
        case 14: texts.push_back(local(Q.mi_col >= 0, mi, mii, dbcv_local_modifiable_in_key())); break;
      }
    }
  }
  // Closing the cursor overwrites dv_sqlca, so the fetch code is saved here and put back before
  // the report.
  int fetch_code = dv_sqlca.sqlcode;
  dv_close_cursor("bs_child_attrs_c");
  if (!ok || fetch_code != DV_NOTFOUND) {
    if (fetch_code && fetch_code != DV_NOTFOUND) dv_sqlca.sqlcode = fetch_code;
    dbad_sqlerr(fn);
    return 0;
  }
  int32_t* cv_list = cvs.finish();
  int nrows = bsites.count;
  int32_t* bs_list = bsites.finish();
  auto** attrs = static_cast<char**>(mtx_alloc(pool, (texts.size() + 1) * sizeof(char*)));
  if (!cv_list || !bs_list || !attrs) return 0;
  for (size_t i = 0; i < texts.size(); i++)
    if (!(attrs[i] = pool_text(pool, texts[i]))) return 0;
  attrs[texts.size()] = nullptr;
  // Q changes only once all three lists are complete. If a later step fails, the call returns 0
  // with these new lists already in place.
  Q.cvs = cv_list;
  Q.bsites = bs_list;
  Q.attrs = attrs;
  // The parent's bind sites without a binding go in front.
  int p1 = par, p2 = par, a2 = project;
  dv_var in1[] = {dv_int(&p1)};
  // The two counts spare the "not in" query when there are at least as many bindings as sites; the
  // bind-site list then stays in step with the members.
  int nsites = single("bs_count_qid", "select unique count ( * ) from bsite where is_bsite_of = ?", fn, in1, 1, -1);
  dv_var in2[] = {dv_int(&p2), dv_int(&a2)};
  int nbound = single("bind_count_qid", "select unique count ( * ) from bind where has_parent = ? and has_asm = ?", fn,
                      in2, 2, -1);
  if (nsites < 0 || nbound < 0) return 0;
  if (nbound >= nsites) return 1;
  dbad_idlist all(pool);
  int e = 0, ei = 0;
  dv_var eout[] = {dv_int(&e, &ei)};
  if (!each_row("empty_bs_qid", "empty_bs_c",
                "select unique bsite.id from bsite where bsite.is_bsite_of = ? and bsite.id not in ( select "
                "has_bound_bs from bind where has_asm = ? and has_parent = ? )",
                fn, {par, project, par}, eout, 1, [&] { return all.add(ei < 0 ? -1 : e); }))
    return 0;
  // With sites 11, 12 and 13 and only 12 bound, the list becomes 11, 13, 12, 0 beside one member.
  // The last nrows entries are the ones that line up with the members.
  for (int i = 0; i < nrows; i++)
    if (!all.add(bs_list[i])) return 0;
  int32_t* joined = all.finish();
  if (!joined) return 0;
  Q.bsites = joined;
  return 1;
}

// The three accessors return null until a combined call has succeeded in building its lists, and
// again after a reset.
const int32_t* dbcv_bsites_bindings_attrs_cvs() { return Q.cvs; }
const int32_t* dbcv_bsites_bindings_attrs_bsites() { return Q.bsites; }
char* const* dbcv_bsites_bindings_attrs_attrs() { return Q.attrs; }

int dbcv_set_sync_time(int32_t project, int t) {
  return set_project_time("set_sync_qid", "update bind set sync_time = ? where has_asm = ?",
                          "update bind set sync_time = %d where has_asm = %d", "dbcv_set_sync_time", project, t);
}

int dbcv_set_wa_time(int32_t project, int t) {
  return set_project_time("set_wa_qid", "update bind set wa_time = ? where has_asm = ?",
                          "update bind set wa_time = %d where has_asm = %d", "dbcv_set_wa_time", project, t);
}

// Closing the pool also releases the pair and bind-time lists, so their pointers must go too. The
// combined lists belong to callers' pools and are only forgotten.
void dbcv_proj_reset() {
  Q = combined{};
  if (g_pool != MTXID_BAD) mtx_close(g_pool);
  g_pool = MTXID_BAD;
  g_pairs = nullptr;
  g_bindtimes = nullptr;
}
