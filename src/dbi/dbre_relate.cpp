/*
 * Reads and writes rows of the relate table, each a triple of two component versions and a
 * relation name with a creation time. Most work on one triple goes through one helper that binds
 * the values, runs the statement and reports errors. Version history uses the same rows under the
 * name "successor", running from the older to the newer version, and a breadth-first walk follows
 * it either way. The general query keeps its last statement text and a pool between calls.
 * Creating, deleting and re-timing assert an open transaction first, and lists are allocated in
 * the pool the caller passes.
 */
#include "dbi/dbre_relate.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dbi/dbad_util.h"
#include "dbi/dbt_transact.h"
#include "dvclient/dvclient.h"
#include "kiv/engsvc.h"
#include "platform/dbutils.h"
#include "util/kiv_assert.h"

namespace {

constexpr int kRetries = 5;  // more tries after -243/-111
constexpr const char kSuccessor[] = "successor";
// Both texts bind the known side first and the name second, so dbre_related and walk can take
// either one with the same input array.
constexpr const char kToSide[] = "select unique to_cv from relate where from_cv = ? and name = ?";
constexpr const char kFromSide[] = "select unique from_cv from relate where to_cv = ? and name = ?";

std::string g_query_text;          // the general query's prepared text
mtxid g_query_pool = MTXID_BAD;    // its pool for callers without one
// Holds the text that getDefaultServer_impl returns, so it must outlive that call.
std::vector<char> g_default_server;

// Both 0 and -1 are refused as ids, as is a null or empty name. Callers then return 0 without
// touching the database.
bool valid(int32_t from, const char* name, int32_t to) {
  return from != 0 && from != -1 && to != 0 && to != -1 && name && *name;
}

// Both codes must match. A -243 with another isam code is treated as an ordinary failure and is
// not retried.
bool position_lost() { return dv_sqlca.sqlcode == -243 && dv_sqlca.isam == -111; }

// Runs a prepared statement on the triple, again on -243/-111.
int triple(const char* stmt, const char* text, const char* fn, int32_t from, const char* name, int32_t to,
           const dv_var* out, int nout, const char* retry_line, const dv_var* first = nullptr) {
  if (!dbad_prepare_once(stmt, text, fn)) return 0;
  // The variables bind addresses, so the values are copied into locals that live through all the
  // runs below.
  int f = from, t = to;
  std::vector<dv_var> in;
  // An update has its new value in the set clause, ahead of the three in the where clause. Markers
  // are filled by position, so it has to be bound first.
  if (first) in.push_back(*first);
  in.insert(in.end(), {dv_int(&f), dv_int(&t), dv_text(name)});
  int n = static_cast<int>(in.size());
  dv_execute(stmt, in.data(), n, out, nout);
  // Without a retry line there is one run only. With it there are up to six: the first and
  // kRetries more. The line on stderr only tells that the tries ran out; the result is still
  // decided by dbad_failed below.
  if (retry_line) {
    for (int i = 0; i < kRetries && position_lost(); i++) dv_execute(stmt, in.data(), n, out, nout);
    if (position_lost()) {
      fputs(retry_line, stderr);
      fflush(stderr);
    }
  }
  if (dbad_failed()) {
    dbad_sqlerr(fn);
    return 0;
  }
  return 1;
}

// The breadth-first walk from start over the query; stops early when
// target (not 0) is met.  The list, or null when memory ran out.
int32_t* walk(int32_t start, const char* query, int32_t target, mtxid pool, bool* met) {
  KIV_ASSERT(pool != MTXID_BAD);
  *met = false;
  dbad_idlist list(pool);
  if (!list.add(start)) return nullptr;
  // lo and hi are the smallest and largest id in the list, and both are members of it. An id
  // outside them is therefore new and one equal to either is known, without a search. With 10 and
  // 14 listed, 15 is new, 14 is known, and 12 needs the scan.
  int32_t lo = start, hi = start;
  // The list is also the queue: ids added in the body raise list.count and are expanded in their
  // turn. As an id is added once only, the loop ends even when the relations form a cycle.
  for (int i = 0; i < list.count; i++) {
    int cv = list.ids[i];
    dv_var in[] = {dv_int(&cv), dv_text(kSuccessor)};
    int32_t* next = dbad_fetch_entids(query, in, 2, pool);
    if (!next) return nullptr;
    for (int32_t* p = next; *p; p++) {
      int32_t id = *p;
      // Tested before the known check, so a target equal to the start is met only if some relation
      // leads back to it. The list returned here does not contain the target, unless it was the
      // start.
      if (target && id == target) {
        *met = true;
        mtx_free(pool, next);
        return list.finish();
      }
      bool known;
      if (id > hi || id < lo) {
        known = false;
        if (id > hi) hi = id;
        if (id < lo) lo = id;
      } else if (id == hi || id == lo) {
        known = true;
      } else {
        known = false;
        for (int k = 0; k < list.count && !known; k++) known = list.ids[k] == id;
      }
      if (!known && !list.add(id)) {
        mtx_free(pool, next);
        return nullptr;
      }
    }
    mtx_free(pool, next);
  }
  return list.finish();
}

char** text_list(mtxid pool, const std::vector<std::string>& texts) {
  // One slot more than the texts, for the closing null pointer. No texts give a list holding just
  // that null, which differs from the null returned when memory runs out.
  auto** p = static_cast<char**>(mtx_alloc(pool, (texts.size() + 1) * sizeof(char*)));
  if (!p) return nullptr;
  for (size_t i = 0; i < texts.size(); i++)
    if (!(p[i] = static_cast<char*>(mtx_copy(pool, texts[i].c_str(), texts[i].size() + 1)))) return nullptr;
  p[texts.size()] = nullptr;
  return p;
}

}  // namespace

// An invalid triple or a database error gives 0 as well, so 0 does not prove that the relation is
// absent.
int dbre_relate_exists(int32_t from, const char* name, int32_t to) {
  if (!valid(from, name, to)) return 0;
  int n = 0;
  dv_var out[] = {dv_int(&n)};
  if (!triple("dbre_relate_s_qid", "select count(*) from relate where from_cv = ? and to_cv = ? and name = ?",
              "dbre_relate_exists", from, name, to, out, 1, "dbre_relate_exists() exceeded 5 retry count\n"))
    return 0;
  return n > 0;
}

int dbre_relation_create_time(int32_t from, const char* name, int32_t to, int* time) {
  if (!valid(from, name, to)) return 0;
  int t = 0, ind = 0;
  dv_var out[] = {dv_int(&t, &ind)};
  if (!triple("dbre_relate_cr_t", "select create_time from relate where from_cv = ? and to_cv = ? and name = ?",
              "dbre_relation_create_time", from, name, to, out, 1, nullptr))
    return 0;
  // A null creation time counts as not found. The caller's time is written only when the result is
  // 1.
  if (dv_sqlca.sqlcode == DV_NOTFOUND || ind < 0) return 0;
  if (time) *time = t;
  return 1;
}

// Success is reported only from a reading, not from the insert. For a new triple, round one reads
// nothing and inserts, and round two finds the row and returns 1. An existing triple returns 1 at
// once and keeps its old time.
int dbre_relate_create(int32_t from, const char* name, int32_t to) {
  // Read once, so every round tries to insert the same time.
  int now = static_cast<int>(::time(nullptr));
  DBT_ASSERT_INTRANSAC();
  if (!valid(from, name, to)) return 0;
  for (int round = 0; round < DBRE_CREATE_ROUNDS; round++) {
    int t;
    if (dbre_relation_create_time(from, name, to, &t)) return 1;
    if (!dbad_prepare_once("dbre_relate_i_qid",
                           "insert into relate (from_cv, to_cv, name, create_time) values (?, ?, ?, ?)",
                           "dbre_relate_create"))
      return 0;
    dbad_trace("dbre_relate_create", "insert into relate (from_cv, to_cv, name, create_time) values (%d, %d, %s, %d)",
               from, to, name, now);
    int f = from, tt = to, c = now;
    dv_var in[] = {dv_int(&f), dv_int(&tt), dv_text(name), dv_int(&c)};
    dv_execute("dbre_relate_i_qid", in, 4, nullptr, 0);
    // A duplicate means another session entered the triple meanwhile; the
    // next reading confirms it.
    if (dbad_failed() && !dbad_dup_key_error()) {
      dbad_sqlerr("dbre_relate_create");
      return 0;
    }
  }
  return 0;
}

// A failed existence test looks like absence here, but the creation reads the triple again before
// it inserts.
int dbre_relate_if_new(int32_t from, const char* name, int32_t to) {
  return dbre_relate_exists(from, name, to) || dbre_relate_create(from, name, to);
}

// The number of deleted rows is not looked at, so 1 means that the statement ran without error.
int dbre_unrelate(int32_t from, const char* name, int32_t to) {
  DBT_ASSERT_INTRANSAC();
  if (!valid(from, name, to)) return 0;
  return triple("dbre_unrelate_qid", "delete from relate where from_cv = ? and to_cv = ? and name = ?",
                "dbre_unrelate", from, name, to, nullptr, 0, "dbre_unrelate() exceeded 5 retry count\n");
}

int dbre_unrelate_all(int32_t cv) {
  DBT_ASSERT_INTRANSAC();
  if (!dbad_prepare_once("re_unrelate_a_qid", "delete from relate where from_cv = ? or to_cv = ?",
                         "dbre_unrelate_all"))
    return 0;
  int a = cv, b = cv;
  dv_var in[] = {dv_int(&a), dv_int(&b)};
  dv_execute("re_unrelate_a_qid", in, 2, nullptr, 0);
  if (dbad_failed()) {
    dbad_sqlerr("dbre_unrelate_all");
    return 0;
  }
  // The final result is that of the modify-time service, or 0 without one. A 0 can therefore come
  // after the rows were deleted.
  const engsvc* svc = engsvc_get();
  return svc && svc->cvm_update_modify_time ? svc->cvm_update_modify_time(cv) : 0;
}

int dbre_set_relation_create_time(int32_t from, const char* name, int32_t to, int time) {
  DBT_ASSERT_INTRANSAC();
  if (!valid(from, name, to)) return 0;
  int t = time;
  dv_var first = dv_int(&t);
  return triple("dbre_set_cr_t_qid", "update relate set create_time = ? where from_cv = ? and to_cv = ? and name = ?",
                "dbre_set_relation_create_time", from, name, to, nullptr, 0, nullptr, &first);
}

int32_t* dbre_related(int32_t cv, const char* name, int direction, mtxid pool) {
  int c = cv;
  dv_var in[] = {dv_int(&c), dv_text(name ? name : "")};
  return dbad_fetch_entids(direction ? kToSide : kFromSide, in, 2, pool);
}

char** dbre_relationships(int32_t cv, mtxid pool) {
  KIV_ASSERT(pool != MTXID_BAD);
  const char* fn = "dbre_relationships";
  if (!dbad_prepare_once("relnames_qid", "select unique name from relate where from_cv = ? or to_cv = ?", fn))
    return dbad_empty_strarr(pool);
  // The cursor is declared once and opened again by later calls.
  if (!dv_find("relnames_c")) dv_declare("relnames_c", "relnames_qid");
  int a = cv, b = cv;
  dv_var in[] = {dv_int(&a), dv_int(&b)};
  if (!dv_sqlca.sqlcode) dv_open_cursor("relnames_c", in, 2);
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr(fn);
    return dbad_empty_strarr(pool);
  }
  std::vector<std::string> names;
  char name[DBAD_TEXT_MAX + 1];
  dv_var out[] = {dv_char(name, sizeof name)};
  for (;;) {
    // Emptied each time so that a fetch that leaves the buffer alone cannot repeat the previous
    // name.
    name[0] = 0;
    dv_fetch("relnames_c", out, 1);
    if (dv_sqlca.sqlcode == DV_NOTFOUND) break;
    if (dv_sqlca.sqlcode) {
      // Reported before the close, since closing sets dv_sqlca anew.
      dbad_sqlerr(fn);
      dv_close_cursor("relnames_c");
      if (dbad_failed()) dbad_sqlerr("dbre_relnames_sqlerr");
      return dbad_empty_strarr(pool);
    }
    names.push_back(name);
  }
  dv_close_cursor("relnames_c");
  char** r = text_list(pool, names);
  return r ? r : dbad_empty_strarr(pool);
}

char** dbre_query_relationships(int32_t from, int32_t to, const char* name, mtxid pool) {
  const char* fn = "dbre_query_relationships";
  std::string text = "select from_cv, to_cv, name from relate where";
  int f = from, t = to;
  // Values are pushed in the order in which their markers enter the text; a new condition must add
  // both together.
  std::vector<dv_var> in;
  if (from) {
    text += " from_cv = ? and";
    in.push_back(dv_int(&f));
  }
  if (to) {
    text += " to_cv = ? and";
    in.push_back(dv_int(&t));
  }
  if (name && *name) {
    text += " name = ?";
    in.push_back(dv_text(name));
  }
  auto cut = [&](const char* tail) {
    size_t n = strlen(tail);
    if (text.size() >= n && text.compare(text.size() - n, n, tail) == 0) text.resize(text.size() - n);
  };
  // Removes what the missing conditions leave over. With only from given, the text ends in
  // "from_cv = ? and" and loses " and". With no condition it ends in " where", which goes too, and
  // every relation is read.
  cut(" and");
  cut(" where");
  // The text depends only on which conditions are given, not on their values. Asking for from 7
  // and then from 9 reuses the statement and cursor with a new value bound.
  if (text != g_query_text) {
    if (!g_query_text.empty()) {
      dv_free("relate_qid");
      if (dbad_failed()) dbad_sqlerr("dbre_free_relate_qid");
    }
    // Cleared before preparing, so that after a failure the next call does not take the broken
    // statement for a usable one.
    g_query_text.clear();
    dv_prepare("relate_qid", text.c_str());
    if (!dv_sqlca.sqlcode) dv_declare("relate_c", "relate_qid");
    if (dv_sqlca.sqlcode) {
      dbad_sqlerr(fn);
      return nullptr;
    }
    g_query_text = text;
  }
  if (pool == MTXID_BAD) {
    // Closing the pool ends the list given to the previous caller without a pool.
    if (g_query_pool != MTXID_BAD) mtx_close(g_query_pool);
    pool = g_query_pool = mtx_open();
    if (pool == MTXID_BAD) return nullptr;
  }
  dv_open_cursor("relate_c", in.data(), static_cast<int>(in.size()));
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr(fn);
    return nullptr;
  }
  std::vector<std::string> texts;
  int rf = 0, rt = 0;
  char rn[DBAD_TEXT_MAX + 1];
  dv_var out[] = {dv_int(&rf), dv_int(&rt), dv_char(rn, sizeof rn)};
  for (;;) {
    dv_fetch("relate_c", out, 3);
    if (dv_sqlca.sqlcode == DV_NOTFOUND) break;
    if (dv_sqlca.sqlcode) {
      dbad_sqlerr(fn);
      dv_close_cursor("relate_c");
      return nullptr;
    }
    texts.push_back(std::to_string(rf));
    texts.push_back(std::to_string(rt));
    texts.push_back(rn);
  }
  dv_close_cursor("relate_c");
  return text_list(pool, texts);
}

// The arguments swap places because the relation runs from predecessor to successor:
// dbre_add_pred(20, 10) stores 10, "successor", 20.
int dbre_add_pred(int32_t cv, int32_t pred) { return dbre_relate_if_new(pred, kSuccessor, cv); }
// Reads only: creating the relation here would change history on a test.
int dbre_is_pred(int32_t cv, int32_t pred) { return dbre_relate_exists(pred, kSuccessor, cv); }
int dbre_remove_pred(int32_t cv, int32_t pred) { return dbre_unrelate(pred, kSuccessor, cv); }
int32_t* dbre_predecessors(int32_t cv, mtxid pool) { return dbre_related(cv, kSuccessor, 0, pool); }
int32_t* dbre_successors(int32_t cv, mtxid pool) { return dbre_related(cv, kSuccessor, 1, pool); }

// A successful walk holds at least cv itself, so an empty list means failure.
int32_t* dbre_all_predecessors(int32_t cv, mtxid pool) {
  bool met;
  int32_t* r = walk(cv, kFromSide, 0, pool, &met);
  return r ? r : dbad_empty_entids(pool);
}

int32_t* dbre_all_successors(int32_t cv, mtxid pool) {
  bool met;
  int32_t* r = walk(cv, kToSide, 0, pool, &met);
  return r ? r : dbad_empty_entids(pool);
}

// Follows successors from a until b turns up, at any distance. Only met counts and the list is
// freed at once. A walk that runs out of memory leaves met false and gives 0.
int dbre_is_predecessor_of(int32_t a, int32_t b, mtxid pool) {
  if (a == 0 || b == 0) return 0;
  bool met;
  int32_t* r = walk(a, kToSide, b, pool, &met);
  if (r) mtx_free(pool, r);
  return met;
}

const char* getServer_impl(const char* db_path) {
  const char* s = dbutils_getServer(db_path);
  return s ? s : "";
}

int setServer_impl(const char* db_path, const char* server) { return dbutils_setServer(db_path, server); }
int removeServer_impl(const char* db_path) { return dbutils_removeServer(db_path); }

const char* getDefaultServer_impl() {
  // The first call, without a buffer, asks for the length; the second fills a buffer with room for
  // the terminator and must return 0.
  int length = dbutils_getDefaultServer(nullptr, 0);
  // Releases the old buffer before anything can fail, so an earlier returned pointer is dead even
  // when this call gives "".
  std::vector<char>().swap(g_default_server);
  if (length <= 0) return "";
  g_default_server.assign(static_cast<size_t>(length) + 1, '\0');
  if (dbutils_getDefaultServer(g_default_server.data(), g_default_server.size()) != 0) return "";
  return g_default_server.data();
}

// With the text empty, the next general query prepares its statement again without freeing one
// first.
void dbre_reset() {
  g_query_text.clear();
  if (g_query_pool != MTXID_BAD) mtx_close(g_query_pool);
  g_query_pool = MTXID_BAD;
  std::vector<char>().swap(g_default_server);
}
