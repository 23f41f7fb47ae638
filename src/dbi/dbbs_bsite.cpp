/*
 * Keeps each owner's bind sites as a singly linked list in table bsite, where has_next_bs names
 * the successor and a negative value ends the list, and keeps their bindings per project in table
 * bind. Reads such as dbbs_next and dbbs_tag look first in a ring of cached rows, which the
 * whole-row fetches fill; field setters update the table and then patch the entry, while dbbs_move
 * and dbbs_delete empty the ring. List edits run inside an open transaction and go through
 * dbbs_insert and dbbs_remove, apart from the raw form of dbbs_qcreate. The binding walks append
 * to the shared g_collection, which dbbs_fetch_cv_bindings clears before it descends and then
 * copies to the caller's pool.
 */
#include "dbi/dbbs_bsite.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dbi/dbad_util.h"
#include "dbi/dbcv_proj.h"
#include "dbi/dbt_transact.h"
#include "dvclient/dvclient.h"
#include "emi/emi.h"
#include "kiv/engsvc.h"
#include "platform/FileSys.h"
#include "util/kiv_assert.h"

namespace {

bsinfo g_cache[DBBS_CACHE_SIZE];
// The next slot to overwrite, so the entry stored longest ago goes first however often it was
// read. Clearing the cache does not move it; only dbbs_reset does.
int g_slot = 0;
// This and the next two are result buffers for sites that are not cached: each further uncached
// read by the same function overwrites the text handed out before.
char g_tag[DBBS_TAG_MAX + 1];
char g_info[DBBS_INFO_MAX + 1];
std::string g_ui_info;
std::vector<bindinfo> g_bindings;       // dbbs_bindings' own buffer
// children_level and dbbs_fetch_bindings_par append here without clearing, so rows add up over
// calls until dbbs_reset or dbbs_fetch_cv_bindings empties it.
std::vector<bindinfo> g_collection;     // the list of dbbs_fetch_cv_bindings
// Owns the list last returned by dbbs_bsites_by_cvtype.
mtxid g_cvtype_pool = MTXID_BAD;

// Null copies as an empty text. A longer source is cut: with size 4, "abcdef" becomes "abc". The
// size must be at least 1.
void copy_text(char* dst, size_t size, const char* src) {
  strncpy(dst, src ? src : "", size - 1);
  // strncpy writes no terminator when the source fills the space, so it is set here.
  dst[size - 1] = 0;
}

// Keeps a cached entry's link true after has_next_bs of bs changed.
void cache_set_next(int32_t bs, int32_t next) {
  if (bsinfo* e = dbbs_cache_find(bs)) e->next = next;
}

bsinfo* cache_store(int32_t bs, const char* tag, const char* info, const std::string& ui, int32_t owner,
                    int32_t type, int32_t next) {
  bsinfo* e = &g_cache[g_slot];
  // Wraps to slot 0 after the last one; storing DBBS_CACHE_SIZE further rows therefore replaces
  // the entry returned here.
  g_slot = (g_slot + 1) % DBBS_CACHE_SIZE;
  e->in_use = 1;
  e->bsid = bs;
  copy_text(e->tag, sizeof e->tag, tag);
  copy_text(e->info, sizeof e->info, info);
  e->ui_info = ui;
  e->owner = owner;
  e->type = type;
  e->next = next;
  return e;
}

// A prepared statement run once: 1 (a row or none, see found), or 0 after
// reporting the failure under function.
int run(const char* name, const char* text, const char* function, const dv_var* in, int nin, const dv_var* out,
        int nout, bool* found = nullptr) {
  if (!dbad_prepare_once(name, text, function)) return 0;
  dv_execute(name, in, nin, out, nout);
  if (dbad_failed()) {
    dbad_sqlerr(function);
    return 0;
  }
  // A statement that matched no row still returns 1, so a caller to whom that matters must pass
  // found.
  if (found) *found = dv_sqlca.sqlcode != DV_NOTFOUND;
  return 1;
}

// A single integer column of the row for one or two integer keys; missing
// gives 0 when found is null.
int32_t read_int(const char* name, const char* text, const char* function, int32_t a, int32_t b, int nin,
                 int32_t missing, int32_t failed, bool* found = nullptr) {
  // Both keys are put in the array but only the first nin are bound; callers with one key pass 0
  // for b.
  int x = a, y = b, v = 0, ind = 0;
  dv_var in[] = {dv_int(&x), dv_int(&y)};
  dv_var out[] = {dv_int(&v, &ind)};
  bool row = false;
  if (!run(name, text, function, in, nin, out, 1, &row)) return failed;
  // A null column counts as not found, the same as a missing row.
  if (found) *found = row && ind >= 0;
  return row && ind >= 0 ? v : missing;
}

// A direct statement (not prepared) of the list operations.
int direct_int(const char* text, std::initializer_list<int> args, int* value, bool* found) {
  // dv_int takes addresses, so the arguments are copied into a vector that is not resized while
  // the statement uses it.
  std::vector<int> a(args);
  std::vector<dv_var> in;
  for (int& x : a) in.push_back(dv_int(&x));
  int ind = 0;
  dv_var out[] = {dv_int(value, &ind)};
  dv_select_into(text, in.data(), static_cast<int>(in.size()), out, 1);
  // Unlike run, nothing is reported here. dbbs_insert and dbbs_remove report once, at their failed
  // label and under their own name.
  if (dbad_failed()) return 0;
  *found = dv_sqlca.sqlcode != DV_NOTFOUND && ind >= 0;
  return 1;
}

// Writes one link and patches the cached entry only once the update has succeeded. The caller
// reports a failure.
int set_next(int32_t bs, int32_t next) {
  int n = next, id = bs;
  dv_var in[] = {dv_int(&n), dv_int(&id)};
  dv_exec("update bsite set has_next_bs = ? where id = ?", in, 2);
  if (dbad_failed()) return 0;
  cache_set_next(bs, next);
  return 1;
}

// Reads the rows of a query with integer parameters and n integer columns
// (null reads as 0).  1 or 0 after reporting under function.
int query_ints(const char* stmt, const char* cursor, const char* text, const char* function,
               std::vector<int> params, int ncols, std::vector<std::vector<int>>& rows) {
  if (!dbad_prepare_once(stmt, text, function)) return 0;
  // The cursor is declared on first use and later opened again under the same name, so one name
  // must stay tied to one statement text.
  if (!dv_find(cursor)) {
    dv_declare(cursor, stmt);
    if (dv_sqlca.sqlcode) {
      dbad_sqlerr(function);
      return 0;
    }
  }
  std::vector<dv_var> in;
  for (int& p : params) in.push_back(dv_int(&p));
  dv_open_cursor(cursor, in.data(), static_cast<int>(in.size()));
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr(function);
    return 0;
  }
  // These buffers are bound once for the whole loop and every fetch overwrites them, which is why
  // each row is copied out before the next fetch.
  std::vector<int> v(ncols), ind(ncols);
  std::vector<dv_var> out;
  for (int i = 0; i < ncols; i++) out.push_back(dv_int(&v[i], &ind[i]));
  for (;;) {
    dv_fetch(cursor, out.data(), ncols);
    if (dv_sqlca.sqlcode == DV_NOTFOUND) break;
    if (dv_sqlca.sqlcode) {
      // Reported before the close, because the close sets dv_sqlca anew.
      dbad_sqlerr(function);
      dv_close_cursor(cursor);
      return 0;
    }
    std::vector<int> r(ncols);
    for (int i = 0; i < ncols; i++) r[i] = ind[i] < 0 ? 0 : v[i];
    rows.push_back(std::move(r));
  }
  dv_close_cursor(cursor);
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr(function);
    return 0;
  }
  return 1;
}

// The list order of an owner's bind sites given in row order: from the
// head (the first without a predecessor, else the first row) along the
// successors; where a successor is missing or already written, the first
// row not yet written.  Every id is written once.
void order_list(int32_t* ids, const std::vector<int32_t>& next, int n) {
  // succ holds the row index of each successor, -1 where the link leads to no row of this list.
  // For ids {5, 7, 9} with next {9, -3, 7} it becomes {2, -1, 1}; only row 0 has no predecessor,
  // so the result is 5, 9, 7. The pairwise search costs n squared steps.
  std::vector<int> succ(n, -1);
  std::vector<char> has_pred(n, 0), written(n, 0);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      if (i != j && succ[i] < 0 && next[i] == ids[j]) {
        succ[i] = j;
        has_pred[j] = 1;
      }
  int cur = 0;
  while (cur < n && has_pred[cur]) cur++;
  // When each row has a predecessor the links form a ring without a head, and row 0 starts the
  // order.
  if (cur == n) cur = 0;
  std::vector<int32_t> out;
  for (int k = 0; k < n; k++) {
    out.push_back(ids[cur]);
    written[cur] = 1;
    // Leaves before a successor is sought: with all rows written, the search for an unwritten one
    // below would run past the end.
    if (k + 1 == n) break;
    int s = succ[cur];
    // Joins broken chains and cuts rings. With ids {1, 2, 3} and next {2, -1, -1}, row 1 has no
    // successor, so the first unwritten row, 3, follows and the order is 1, 2, 3.
    if (s < 0 || written[s]) {
      s = 0;
      while (written[s]) s++;
    }
    cur = s;
  }
  std::copy(out.begin(), out.end(), ids);
}

// Copies the list and closes it with an all-zero record; has_parent 0 is also the end that
// dbbs_put_bindings looks for. Null only when the allocation fails, while an empty list gives the
// terminator alone.
bindinfo* to_pool(mtxid pool, const std::vector<bindinfo>& list) {
  auto* p = static_cast<bindinfo*>(mtx_alloc(pool, (list.size() + 1) * sizeof(bindinfo)));
  if (!p) return nullptr;
  std::copy(list.begin(), list.end(), p);
  p[list.size()] = bindinfo{0, 0, 0, 0};
  return p;
}

int32_t* ids_to_pool(mtxid pool, const std::vector<int32_t>& ids) {
  dbad_idlist l(pool);
  for (int32_t id : ids)
    if (!l.add(id)) return nullptr;
  return l.finish();
}

}  // namespace

// Gives a random negative number; this code looks only at its sign. A draw of 812 gives -812, and
// a draw of 0 gives -1, since 0 would not read as a list end.
int32_t dbbs_end_marker() {
  int r = rand();
  return r ? -r : -1;
}

// The pointer leads into the ring, so its contents hold only until the slot is reused or cleared.
// Do not keep it across calls that may store rows.
bsinfo* dbbs_cache_find(int32_t bs) {
  for (bsinfo& e : g_cache)
    if (e.in_use && e.bsid == bs) return &e;
  return nullptr;
}

// A bs of 0 clears every entry. The ui text is released as well, since it is the one part of an
// entry held outside the fixed array.
void dbbs_cache_clear(int32_t bs) {
  for (bsinfo& e : g_cache)
    if (e.in_use && (bs == 0 || e.bsid == bs)) {
      e.in_use = 0;
      e.ui_info.clear();
      e.ui_info.shrink_to_fit();
    }
}

// Also ends the life of the lists returned by dbbs_bindings and dbbs_bsites_by_cvtype. Prepared
// statements and declared cursors stay as they are.
void dbbs_reset() {
  dbbs_cache_clear(0);
  g_slot = 0;
  g_bindings.clear();
  g_collection.clear();
  if (g_cvtype_pool != MTXID_BAD) mtx_close(g_cvtype_pool);
  g_cvtype_pool = MTXID_BAD;
}

// Puts bs in front of next, or at the end of the owner's list when next is 0, negative or bs
// itself. The link of bs is written first, then the old predecessor is turned to it: in 1 -> 2,
// inserting 9 before 2 sets 9 -> 2, finds 1 as the other site pointing at 2 and sets 1 -> 9. A
// site that is already linked must go through dbbs_remove first, as dbbs_move does.
int dbbs_insert(int32_t bs, int32_t next, int32_t owner) {
  DBT_ASSERT_INTRANSAC();
  // A site linked to itself would close a ring, so that request becomes an append.
  if (next == 0 || next == bs) next = dbbs_end_marker();
  int v = 0;
  bool found = false;
  if (next < 0) {
    if (!direct_int("select has_next_bs from bsite where id = ?", {bs}, &v, &found)) goto failed;
    // found is false both for a missing row and for a null link. Only the missing row is an error;
    // a null link is replaced by an end marker just below.
    if (dv_sqlca.sqlcode == DV_NOTFOUND) {
      EMI_PUSH(2, 14802, bs);
      return 0;
    }
    // A link that is already negative stays untouched, so a row fresh from dbbs_create costs no
    // second write.
    if ((!found || v >= 0) && !set_next(bs, next)) goto failed;
  } else {
    // The next bind site must exist and belong to the same owner, or the
    // list would be chained into a foreign one.
    if (!direct_int("select is_bsite_of from bsite where id = ?", {next}, &v, &found)) goto failed;
    if (!found || v != owner) {
      EMI_PUSH(2, 14802, next);
      return 0;
    }
    // An update that matches no row raises no failure, so the existence of bs has to be asked for
    // separately.
    if (!direct_int("select id from bsite where id = ?", {bs}, &v, &found)) goto failed;
    if (!found) {
      EMI_PUSH(2, 14802, bs);
      return 0;
    }
    if (!set_next(bs, next)) goto failed;
  }
  // Finds the site that must now point to bs: the owner's former last one for an append, else the
  // one that pointed to next. bs itself is excluded because its new link already meets the same
  // condition.
  if (next < 0) {
    if (!direct_int("select id from bsite where is_bsite_of = ? and has_next_bs < 0 and id != ?", {owner, bs}, &v,
                    &found))
      goto failed;
  } else if (!direct_int("select id from bsite where is_bsite_of = ? and has_next_bs = ? and id != ?",
                         {owner, next, bs}, &v, &found)) {
    goto failed;
  }
  // Without a predecessor bs is the new head or the owner's only site, and there is nothing more
  // to relink.
  if (!found) return 1;
  if (!set_next(v, bs)) goto failed;
  return 1;
failed:
  dbad_sqlerr("dbbs_insert");
  return 0;
}

// Takes bs out of its list but keeps its row and owner. In 1 -> 9 -> 2, removing 9 gives 1 the
// link to 2, and 9 gets an end marker of its own. Until an insert or delete of bs follows, the
// owner can have two sites with a negative link.
int dbbs_remove(int32_t bs) {
  DBT_ASSERT_INTRANSAC();
  int pred = 0, v = 0;
  bool found = false, has_next = false;
  if (!direct_int("select id from bsite where has_next_bs = ?", {bs}, &pred, &found)) goto failed;
  if (found) {
    if (!direct_int("select has_next_bs from bsite where id = ?", {bs}, &v, &has_next)) goto failed;
    // The link of bs is passed on as it stands: if bs was last, the predecessor inherits its
    // negative marker and becomes the end.
    if (!set_next(pred, has_next ? v : dbbs_end_marker())) goto failed;
  }
  if (!set_next(bs, dbbs_end_marker())) goto failed;
  return 1;
failed:
  dbad_sqlerr("dbbs_remove");
  return 0;
}

// The array holds five values and nin tells how many the statement takes; dbbs_create passes 4 and
// so leaves info out.
static int32_t create_row(const char* stmt, const char* text, const char* function, int32_t owner, int32_t type,
                          const char* tag, int32_t next_value, const char* info, int nin) {
  int o = owner, t = type, n = next_value;
  dv_var in[] = {dv_int(&o), dv_int(&t), dv_text(tag ? tag : ""), dv_int(&n), dv_text(info ? info : "")};
  if (!run(stmt, text, function, in, nin, nullptr, 0)) return 0;
  // The callers take this as the id of the new row. It must be read before another statement runs,
  // as that sets dv_sqlca again.
  return dv_sqlca.isam;
}

// The row goes in as a list end first, because linking needs its id. If the linking fails the
// result is 0, and the inserted row still belongs to the open transaction.
int32_t dbbs_create(int32_t owner, int32_t type, const char* tag, int32_t next) {
  DBT_ASSERT_INTRANSAC();
  int32_t bs = create_row("dbbs_create_qid",
                          "insert into bsite (is_bsite_of, has_bstype, tag, has_next_bs) values (?, ?, ?, ?)",
                          "dbbs_create", owner, type, tag, dbbs_end_marker(), nullptr, 4);
  if (bs <= 0 || !dbbs_insert(bs, next, owner)) return 0;
  return bs;
}

int32_t dbbs_qcreate(int32_t owner, int32_t type, const char* tag, int32_t next, const char* info, int link) {
  DBT_ASSERT_INTRANSAC();
  // With link 0 and a positive next, the link is stored as given: no owner check is made and no
  // predecessor is turned to the new row, so the caller has to supply a consistent chain. A next
  // below 1 goes through dbbs_insert even then and appends.
  bool raw = link == 0 && next >= 1;
  int32_t bs = create_row("dbbs_qcreate_qid",
                          "insert into bsite (is_bsite_of, has_bstype, tag, has_next_bs, info) values (?, ?, ?, ?, ?)",
                          "dbbs_qcreate", owner, type, tag, raw ? next : dbbs_end_marker(), info, 5);
  if (bs <= 0) return 0;
  if (!raw && !dbbs_insert(bs, next, owner)) return 0;
  return bs;
}

int dbbs_move(int32_t bs, int32_t next) {
  DBT_ASSERT_INTRANSAC();
  // The owner is read before anything changes. 0 stands for a missing row, a null owner or a
  // failed read, and each of them ends the move with the list untouched.
  int32_t owner = dbbs_owner(bs);
  if (owner == 0 || !dbbs_remove(bs) || !dbbs_insert(bs, next, owner)) return 0;
  dbbs_cache_clear(0);
  return 1;
}

// Unlinks before deleting, so that the predecessor is not left pointing at an id that is gone.
// Rows of table bind that name this site are not touched.
int dbbs_delete(int32_t bs) {
  DBT_ASSERT_INTRANSAC();
  if (!dbbs_remove(bs)) return 0;
  int id = bs;
  dv_var in[] = {dv_int(&id)};
  if (!run("dbbs_delete_qid", "delete from bsite where id = ?", "dbbs_delete", in, 1, nullptr, 0)) return 0;
  dbbs_cache_clear(0);
  return 1;
}

// 0 means that the owner has no site or that the read failed; the failure has been reported by
// then.
int32_t dbbs_last(int32_t owner) {
  return read_int("dbbs_last_qid", "select id from bsite where is_bsite_of = ? and has_next_bs < 0", "dbbs_last",
                  owner, 0, 1, 0, 0);
}

// The head of a list gives 0 too, since no row points to it.
int32_t dbbs_prev(int32_t bs) {
  return read_int("dbbs_prev_qid", "select id from bsite where has_next_bs = ?", "dbbs_prev", bs, 0, 1, 0, 0);
}

// A negative result is the end of the list, not an id, so test for a value above 0 before
// following it.
int32_t dbbs_next(int32_t bs) {
  if (bsinfo* e = dbbs_cache_find(bs)) return e->next;
  return read_int("dbbs_next_qid", "select has_next_bs from bsite where id = ?", "dbbs_next", bs, 0, 1, 0, 0);
}

int32_t dbbs_owner(int32_t bs) {
  if (bsinfo* e = dbbs_cache_find(bs)) return e->owner;
  return read_int("dbbs_owner_qid", "select is_bsite_of from bsite where id = ?", "dbbs_owner", bs, 0, 1, 0, 0);
}

// Reads the row of bs into the cache.  found is false for no row; null
// with found true is a failure.
static bsinfo* fetch_bsinfo(int32_t bs, bool* found) {
  *found = false;
  char tag[DBBS_TAG_MAX + 1] = "", info[DBBS_INFO_MAX + 1] = "";
  int id = bs, owner = 0, type = 0, next = 0, oi = 0, ti = 0, ni = 0;
  dv_blob ui{nullptr, 0, 0};
  dv_var in[] = {dv_int(&id)};
  dv_var out[] = {dv_char(tag, sizeof tag), dv_char(info, sizeof info), dv_blobvar(&ui),
                  dv_int(&owner, &oi),      dv_int(&type, &ti),         dv_int(&next, &ni)};
  bool row = false;
  if (!run("bsinfo_qid",
           "select tag, info, ui_info, is_bsite_of, has_bstype, has_next_bs from bsite where id = ?",
           "dbbs_fetch_bsinfo", in, 1, out, 6, &row)) {
    *found = true;
    return nullptr;
  }
  if (!row) return nullptr;
  *found = true;
  // The blob need not end in a zero byte, so its size bounds the length. The text is copied
  // because the blob is freed on the next line.
  std::string text = ui.ind >= 0 && ui.data ? std::string(ui.data, strnlen(ui.data, ui.size)) : "";
  dv_blob_free(&ui);
  // A null link is cached as an end marker, so that readers of the entry see a list end; a null
  // owner or type becomes 0.
  return cache_store(bs, tag, info, text, oi < 0 ? 0 : owner, ti < 0 ? 0 : type, ni < 0 ? dbbs_end_marker() : next);
}

bsinfo* dbbs_fetch_bsinfo(int32_t bs) {
  bool found;
  return fetch_bsinfo(bs, &found);
}

// Reads the whole row on a miss, which also caches it for later calls. 0 stands for no such row or
// a null type, -1 for a failed read.
int32_t dbbs_cached_bstype(int32_t bs) {
  if (bsinfo* e = dbbs_cache_find(bs)) return e->type;
  bool found;
  bsinfo* e = fetch_bsinfo(bs, &found);
  if (e) return e->type;
  return found ? -1 : 0;
}

// A miss reads only the tag and does not fill the cache. The result is an empty text, not null,
// when there is no row or the read fails.
const char* dbbs_tag(int32_t bs) {
  if (bsinfo* e = dbbs_cache_find(bs)) return e->tag;
  int id = bs;
  g_tag[0] = 0;
  dv_var in[] = {dv_int(&id)};
  dv_var out[] = {dv_char(g_tag, sizeof g_tag)};
  if (!run("dbbs_tag_qid", "select tag from bsite where id = ?", "dbbs_tag", in, 1, out, 1)) g_tag[0] = 0;
  return g_tag;
}

const char* dbbs_descriptor(int32_t bs) {
  bsinfo* e = dbbs_cache_find(bs);
  if (!e) e = dbbs_fetch_bsinfo(bs);
  // The text lies in the cache entry, so it lasts only as long as that slot does.
  if (e) return e->info;
  // Reached when the whole-row fetch gave nothing; info alone is then read into g_info, which
  // stays empty for a missing row.
  int id = bs;
  g_info[0] = 0;
  dv_var in[] = {dv_int(&id)};
  dv_var out[] = {dv_char(g_info, sizeof g_info)};
  if (!run("bs_descriptor_qid", "select info from bsite where id = ?", "dbbs_descriptor", in, 1, out, 1))
    g_info[0] = 0;
  return g_info;
}

const char* dbbs_ui_info(int32_t bs) {
  if (bsinfo* e = dbbs_cache_find(bs)) return e->ui_info.c_str();
  int id = bs;
  dv_blob ui{nullptr, 0, 0};
  dv_var in[] = {dv_int(&id)};
  dv_var out[] = {dv_blobvar(&ui)};
  bool row = false;
  g_ui_info.clear();
  if (run("dbbs_ui_info_qid", "select ui_info from bsite where id = ?", "dbbs_ui_info", in, 1, out, 1, &row) &&
      row && ui.ind >= 0 && ui.data)
    g_ui_info.assign(ui.data, strnlen(ui.data, ui.size));
  // Freed on each path, after the text has been copied to g_ui_info.
  dv_blob_free(&ui);
  return g_ui_info.c_str();
}

static int set_field(const char* stmt, const char* text, const char* function, int32_t bs, dv_var value) {
  int id = bs;
  // The value comes first because the statements name it in the set clause, ahead of the id.
  dv_var in[] = {value, dv_int(&id)};
  return run(stmt, text, function, in, 2, nullptr, 0);
}

int dbbs_set_tag(int32_t bs, const char* tag) {
  DBT_ASSERT_INTRANSAC();
  if (!set_field("dbbs_set_tag_qid", "update bsite set tag = ? where id = ?", "dbbs_set_tag", bs, dv_text(tag)))
    return 0;
  // The entry is patched in place instead of dropped, and only after the update went through; it
  // keeps at most DBBS_TAG_MAX characters.
  if (bsinfo* e = dbbs_cache_find(bs)) copy_text(e->tag, sizeof e->tag, tag);
  return 1;
}

int dbbs_set_ui_info(int32_t bs, const char* text) {
  DBT_ASSERT_INTRANSAC();
  const char* t = text ? text : "";
  // The size counts the terminator, so "ab" is stored as 3 bytes and an empty text as 1. The
  // readers stop at that zero.
  dv_blob b{const_cast<char*>(t), static_cast<int>(strlen(t)) + 1, 0};
  if (!set_field("bs_s_ui_info_qid", "update bsite set ui_info = ? where id = ?", "dbbs_set_ui_info", bs,
                 dv_blobvar(&b)))
    return 0;
  if (bsinfo* e = dbbs_cache_find(bs)) e->ui_info = t;
  return 1;
}

// Rewrites descr in the caller's buffer: "a/b/c/d" becomes "a/b/c", with the third field passed
// through FileSys_ApplyCase. If a field cannot be read, the result is 0 and descr is unchanged; if
// the update fails, descr already holds the new text.
int dbbs_set_descriptor(int32_t bs, char* descr) {
  KIV_ASSERT(dbt_intransac() && descr);
  char third[256], head[DBBS_INFO_MAX + 1];
  if (!FileSys_GetField(descr, "/", 3, third, sizeof third) ||
      !FileSys_GetFields(descr, "/", 1, 2, head, sizeof head))
    return 0;
  FileSys_ApplyCase(third);
  std::string norm = std::string(head) + "/" + third;
  // The rebuilt text is never longer than the given one: fields are only
  // dropped or case-mapped.
  memcpy(descr, norm.c_str(), norm.size() + 1);
  if (!set_field("bs_set_des_qid", "update bsite set info = ? where id = ?", "dbbs_set_descriptor", bs,
                 dv_text(descr)))
    return 0;
  if (bsinfo* e = dbbs_cache_find(bs)) copy_text(e->info, sizeof e->info, descr);
  return 1;
}

// Reads the owner's rows in one pass, caching those not yet held, and returns the ids in row order
// or, with ordered set, in list order. Failures give an empty list from dbad_empty_entids, so
// callers cannot tell them from an owner without sites.
int32_t* dbbs_fetch_cv_bsites(int32_t owner, mtxid pool, int ordered) {
  KIV_ASSERT(pool != MTXID_BAD);
  const char* fn = "dbbs_fetch_cv_bsites";
  if (!dbad_prepare_once("cvbs_qid",
                         "select id, tag, info, ui_info, has_bstype, has_next_bs from bsite where is_bsite_of = ?", fn))
    return dbad_empty_entids(pool);
  if (!dv_find("cvbs_c")) dv_declare("cvbs_c", "cvbs_qid");
  int o = owner;
  dv_var in[] = {dv_int(&o)};
  // A failed declare skips the open, and the one check below reports either.
  if (!dv_sqlca.sqlcode) dv_open_cursor("cvbs_c", in, 1);
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr(fn);
    return dbad_empty_entids(pool);
  }
  dbad_idlist ids(pool);
  std::vector<int32_t> next;
  for (;;) {
    char tag[DBBS_TAG_MAX + 1] = "", info[DBBS_INFO_MAX + 1] = "";
    int id = 0, type = 0, nx = 0, ti = 0, ni = 0;
    dv_blob ui{nullptr, 0, 0};
    dv_var out[] = {dv_int(&id), dv_char(tag, sizeof tag), dv_char(info, sizeof info),
                    dv_blobvar(&ui), dv_int(&type, &ti), dv_int(&nx, &ni)};
    dv_fetch("cvbs_c", out, 6);
    if (dv_sqlca.sqlcode == DV_NOTFOUND) break;
    if (dv_sqlca.sqlcode || !ids.add(id)) {
      dv_blob_free(&ui);
      // The fetch may have worked and ids.add failed; in that case there is no database error to
      // report.
      if (dv_sqlca.sqlcode) dbad_sqlerr(fn);
      dv_close_cursor("cvbs_c");
      return dbad_empty_entids(pool);
    }
    // Runs parallel to ids, one link per row, because order_list matches the two by index.
    next.push_back(ni < 0 ? dbbs_end_marker() : nx);
    // A site already held keeps its entry and uses no further slot. With more rows than
    // DBBS_CACHE_SIZE, the later ones push out the earlier.
    if (!dbbs_cache_find(id)) {
      std::string text = ui.ind >= 0 && ui.data ? std::string(ui.data, strnlen(ui.data, ui.size)) : "";
      cache_store(id, tag, info, text, owner, ti < 0 ? 0 : type, next.back());
    }
    dv_blob_free(&ui);
  }
  dv_close_cursor("cvbs_c");
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr(fn);
    return dbad_empty_entids(pool);
  }
  int n = ids.count;
  int32_t* list = ids.finish();
  if (!list) return dbad_empty_entids(pool);
  if (ordered) order_list(list, next, n);
  return list;
}

int32_t* dbcv_bsites(int32_t owner, mtxid pool) { return dbbs_fetch_cv_bsites(owner, pool, 0); }
int32_t* dbcv_ordered_bsites(int32_t owner, mtxid pool) { return dbbs_fetch_cv_bsites(owner, pool, 1); }

int32_t* dbcv_bsites_by_tag(int32_t owner, const char* tag, mtxid pool) {
  int o = owner;
  char t[DBBS_TAG_MAX + 1];
  // The tag is cut to DBBS_TAG_MAX characters before the comparison, and null looks for an empty
  // tag.
  copy_text(t, sizeof t, tag);
  dv_var in[] = {dv_int(&o), dv_text(t)};
  return dbad_fetch_entids("select id from bsite where is_bsite_of = ? and tag = ?", in, 2, pool);
}

// The array ends with a zeroed record. Null means that the statement, the cursor or the allocation
// failed; an error during the fetches is reported and the records read so far are returned.
bsrec* dbbs_bsites(mtxid pool, int32_t owner) {
  KIV_ASSERT(pool != MTXID_BAD);
  const char* fn = "dbbs_bsites";
  if (!dbad_prepare_once("bsite_qid", "select id, info, has_bstype from bsite where is_bsite_of = ?", fn))
    return nullptr;
  if (!dv_find("bsite_c")) dv_declare("bsite_c", "bsite_qid");
  int o = owner;
  dv_var in[] = {dv_int(&o)};
  if (!dv_sqlca.sqlcode) dv_open_cursor("bsite_c", in, 1);
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr(fn);
    return nullptr;
  }
  std::vector<bsrec> recs;
  for (;;) {
    bsrec r{};
    int ti = 0;
    dv_var out[] = {dv_int(&r.bsid), dv_char(r.info, sizeof r.info), dv_int(&r.has_bstype, &ti)};
    dv_fetch("bsite_c", out, 3);
    if (dv_sqlca.sqlcode == DV_NOTFOUND) break;
    if (dv_sqlca.sqlcode) {
      dbad_sqlerr(fn);
      break;
    }
    if (ti < 0) r.has_bstype = 0;
    recs.push_back(r);
  }
  dv_close_cursor("bsite_c");
  auto* p = static_cast<bsrec*>(mtx_alloc(pool, (recs.size() + 1) * sizeof(bsrec)));
  if (!p) return nullptr;
  std::copy(recs.begin(), recs.end(), p);
  p[recs.size()] = bsrec{};
  return p;
}

// The pattern follows the rules of matches, where * stands for any run of characters. A failure
// ends the search early and the ids gathered up to then are returned, so a short list may mean a
// reported error.
int32_t* dbbs_query_bsites(mtxid pool, const char* pattern) {
  KIV_ASSERT(pool != MTXID_BAD);
  const char* fn = "dbbs_query_bsites";
  dbad_idlist ids(pool);
  if (!dbad_prepare_once(
          "bs_qid", "select id, tag, info, ui_info, is_bsite_of, has_bstype, has_next_bs from bsite where info matches ?",
          fn))
    return ids.finish();
  if (!dv_find("bs_c")) dv_declare("bs_c", "bs_qid");
  dv_var in[] = {dv_text(pattern ? pattern : "")};
  if (!dv_sqlca.sqlcode) dv_open_cursor("bs_c", in, 1);
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr(fn);
    return ids.finish();
  }
  for (;;) {
    char tag[DBBS_TAG_MAX + 1] = "", info[DBBS_INFO_MAX + 1] = "";
    int id = 0, owner = 0, type = 0, nx = 0, ii = 0, oi = 0, ti = 0, ni = 0;
    dv_blob ui{nullptr, 0, 0};
    dv_var out[] = {dv_int(&id),         dv_char(tag, sizeof tag), dv_char(info, sizeof info, &ii), dv_blobvar(&ui),
                    dv_int(&owner, &oi), dv_int(&type, &ti),       dv_int(&nx, &ni)};
    dv_fetch("bs_c", out, 7);
    if (dv_sqlca.sqlcode == DV_NOTFOUND) break;
    if (dv_sqlca.sqlcode) {
      dbad_sqlerr(fn);
      break;
    }
    bool ok = ids.add(id);
    // The id is added before this test, so a row with a null in one of these columns is the last
    // id in the list: message 14801 is pushed and the reading stops there.
    if (ok && (ii < 0 || oi < 0 || ti < 0 || ni < 0)) {
      EMI_PUSH(2, 14801, id);
      ok = false;
    }
    if (ok && !dbbs_cache_find(id))
      cache_store(id, tag, info, ui.ind >= 0 && ui.data ? std::string(ui.data, strnlen(ui.data, ui.size)) : "",
                  owner, type, nx);
    dv_blob_free(&ui);
    if (!ok) break;
  }
  dv_close_cursor("bs_c");
  return ids.finish();
}

int32_t* dbbs_identify_patn(const char* first, const char* second, const char* third, mtxid pool) {
  auto part = [](const char* p) { return p && *p ? std::string(p) : std::string("*"); };
  std::string pattern = part(first) + "/" + part(second) + "/" + part(third);
  // A longer pattern is cut at the end, which can drop the third part or its wildcard.
  if (pattern.size() > 221) pattern.resize(221);
  return dbbs_query_bsites(pool, pattern.c_str());
}

int32_t* dbbs_bsites_by_cvtype(const char* cvtype) {
  if (g_cvtype_pool != MTXID_BAD) mtx_close(g_cvtype_pool);
  g_cvtype_pool = mtx_open();
  if (g_cvtype_pool == MTXID_BAD) return nullptr;
  return dbbs_identify_patn("", cvtype, "", g_cvtype_pool);
}

// Bindings, single rows.

int dbbs_bind(int32_t bs, int32_t project, int32_t parent, int32_t child) {
  DBT_ASSERT_INTRANSAC();
  // The binding is stamped with the current time, while sync_time and wa_time start at 0, both
  // bound from the same variable.
  int a = project, b = bs, p = parent, c = child, now = static_cast<int>(time(nullptr)), zero = 0;
  dv_var in[] = {dv_int(&a), dv_int(&b), dv_int(&p), dv_int(&c), dv_int(&now), dv_int(&zero), dv_int(&zero)};
  return run("dbbs_bind_qid",
             "insert into bind(has_asm, has_bound_bs, has_parent, has_child, create_time, sync_time, wa_time) values "
             "(?, ?, ?, ?, ?, ?, ?)",
             "dbbs_bind", in, 7, nullptr, 0);
}

// Returns 1 as well when there was no such binding; 0 means only that the statement failed.
int dbbs_unbind(int32_t bs, int32_t project) {
  DBT_ASSERT_INTRANSAC();
  int a = project, b = bs;
  dv_var in[] = {dv_int(&a), dv_int(&b)};
  return run("dbbs_unbind_qid", "delete from bind where has_asm = ? and has_bound_bs = ?", "dbbs_unbind", in, 2,
             nullptr, 0);
}

// A new child counts as a new binding: create_time becomes now and sync_time goes back to 0, but
// wa_time keeps its value.
int dbbs_update_binding_child(int32_t project, int32_t bs, int32_t child) {
  DBT_ASSERT_INTRANSAC();
  int c = child, now = static_cast<int>(time(nullptr)), zero = 0, a = project, b = bs;
  dv_var in[] = {dv_int(&c), dv_int(&now), dv_int(&zero), dv_int(&a), dv_int(&b)};
  return run("bs_u_b_child_qid",
             "update bind set (has_child, create_time, sync_time) = (?, ?, ?) where has_asm = ? and has_bound_bs = ?",
             "dbbs_update_binding_child", in, 5, nullptr, 0);
}

// The row is found by project and old_bs, then moved to new_bs and parent. create_time comes from
// the caller, so a binding can keep its age; the child, sync_time and wa_time stay.
int dbbs_update_binding_parent(int32_t project, int32_t old_bs, int32_t parent, int32_t new_bs, int create_time) {
  DBT_ASSERT_INTRANSAC();
  int p = parent, nb = new_bs, ct = create_time, a = project, ob = old_bs;
  dv_var in[] = {dv_int(&p), dv_int(&nb), dv_int(&ct), dv_int(&a), dv_int(&ob)};
  return run("bs_u_b_parent_qid",
             "update bind set (has_parent, has_bound_bs, create_time) = (?, ?, ?) where has_asm = ? and has_bound_bs = ?",
             "dbbs_update_binding_parent", in, 5, nullptr, 0);
}

// A failed count reads as 0 and therefore as not bound, after it has been reported.
int dbbs_is_bound(int32_t bs, int32_t project) {
  return read_int("dbbs_is_bound_qid", "select count(*) from bind where has_asm = ? and has_bound_bs = ?",
                  "dbbs_is_bound", project, bs, 2, 0, 0) > 0;
}

int32_t dbbs_bound_cv(int32_t bs, int32_t project) { return dbcv_fetch_bindings(project, bs); }

int32_t* dbbs_bound_asms(int32_t bs, mtxid pool) {
  int b = bs;
  dv_var in[] = {dv_int(&b)};
  return dbad_fetch_entids("select has_asm from bind where has_bound_bs = ?", in, 1, pool);
}

// 0 covers a missing binding, a null time and a failed read alike; dbbs_get_sync_time and
// dbbs_get_wa_time give -1 for these and a message of their own.
int dbbs_get_bind_time(int32_t bs, int32_t project) {
  return read_int("bs_g_bind_time_qid", "select create_time from bind where has_asm = ? and has_bound_bs = ?",
                  "dbbs_get_bind_time", project, bs, 2, 0, 0);
}

// sync_time or wa_time: -1 with 14803 for no row, null_msg for null.
static int get_time(const char* stmt, const char* text, const char* fn, int32_t bs, int32_t project, int null_msg) {
  int a = project, b = bs, v = 0, ind = 0;
  dv_var in[] = {dv_int(&a), dv_int(&b)};
  dv_var out[] = {dv_int(&v, &ind)};
  bool row = false;
  if (!run(stmt, text, fn, in, 2, out, 1, &row)) return -1;
  if (!row) {
    EMI_PUSH(2, 14803);
    return -1;
  }
  if (ind < 0) {
    EMI_PUSH(2, null_msg);
    return -1;
  }
  return v;
}

static int set_time(const char* stmt, const char* text, const char* fn, int32_t bs, int32_t project, int t) {
  int v = t, a = project, b = bs;
  // The statements want the project before the bind site, the reverse of the parameter order of
  // this function.
  dv_var in[] = {dv_int(&v), dv_int(&a), dv_int(&b)};
  return run(stmt, text, fn, in, 3, nullptr, 0);
}

int dbbs_get_sync_time(int32_t bs, int32_t project) {
  return get_time("bs_g_sync_time_qid", "select sync_time from bind where has_asm = ? and has_bound_bs = ?",
                  "dbbs_get_sync_time", bs, project, 14805);
}

int dbbs_get_wa_time(int32_t bs, int32_t project) {
  return get_time("bs_g_wa_time_qid", "select wa_time from bind where has_asm = ? and has_bound_bs = ?",
                  "dbbs_get_wa_time", bs, project, 14804);
}

int dbbs_set_bind_time(int32_t bs, int32_t project, int t) {
  return set_time("bs_s_bind_time_qid", "update bind set create_time = ? where has_asm = ? and has_bound_bs = ?",
                  "dbbs_set_bind_time", bs, project, t);
}

int dbbs_set_sync_time(int32_t bs, int32_t project, int t) {
  return set_time("bs_s_sync_time_qid", "update bind set sync_time = ? where has_asm = ? and has_bound_bs = ?",
                  "dbbs_set_sync_time", bs, project, t);
}

int dbbs_set_wa_time(int32_t bs, int32_t project, int t) {
  return set_time("bs_s_wa_time_qid", "update bind set wa_time = ? where has_asm = ? and has_bound_bs = ?",
                  "dbbs_set_wa_time", bs, project, t);
}

// Binding lists.

bindinfo* dbbs_bindings(int32_t project, int sort) {
  std::vector<std::vector<int>> rows;
  if (!query_ints("bindings_qid", "bindings_c",
                  "select has_bound_bs, has_parent, has_child, create_time from bind where has_asm = ?",
                  "dbbs_bindings", {project}, 4, rows))
    return nullptr;
  // Cleared only after the query has succeeded, so a failed call leaves the list returned before
  // intact.
  g_bindings.clear();
  // Puts the selected columns in the field order of bindinfo: parent, child, bind site, time.
  for (auto& r : rows) g_bindings.push_back(bindinfo{r[1], r[2], r[0], r[3]});
  // The stable sort groups the rows by parent and keeps the row order within each group.
  if (sort)
    std::stable_sort(g_bindings.begin(), g_bindings.end(),
                     [](const bindinfo& a, const bindinfo& b) { return a.has_parent < b.has_parent; });
  // Added after the sort, since its has_parent of 0 would otherwise move it to the front and end
  // the list at once.
  g_bindings.push_back(bindinfo{0, 0, 0, 0});
  return g_bindings.data();
}

bindinfo* dbbs_cv_bindings(mtxid pool, int32_t project, int32_t parent) {
  KIV_ASSERT(pool != MTXID_BAD);
  std::vector<std::vector<int>> rows;
  if (!query_ints("bindings_cv_qid", "bindings_cv_c",
                  "select has_bound_bs, has_child, create_time from bind where has_asm = ? and has_parent = ?",
                  "dbbs_cv_bindings", {project, parent}, 3, rows))
    return nullptr;
  std::vector<bindinfo> list;
  // The parent is not selected, being the same for each row, and is filled in from the argument.
  for (auto& r : rows) list.push_back(bindinfo{parent, r[1], r[0], r[2]});
  return to_pool(pool, list);
}

// Inserts the list through one insert cursor, up to the first entry whose has_parent is 0; a null
// list inserts nothing and succeeds. The times come from the list, but sync_time and wa_time are
// set to 0.
int dbbs_put_bindings(int32_t project, const bindinfo* list) {
  DBT_ASSERT_INTRANSAC();
  const char* fn = "dbbs_put_bindings";
  if (!dbad_prepare_once("put_bindings_qid",
                         "insert into bind (has_asm, has_bound_bs, has_parent, has_child, create_time, sync_time, "
                         "wa_time) values (?, ?, ?, ?, ?, ?, ?)",
                         fn))
    return 0;
  if (!dv_find("put_bindings_c")) dv_declare("put_bindings_c", "put_bindings_qid");
  if (!dv_sqlca.sqlcode) dv_open_cursor("put_bindings_c", nullptr, 0);
  // The status is tested first, so a failed declare, open or put ends the loop and reaches the
  // single report below.
  for (const bindinfo* b = list; !dv_sqlca.sqlcode && b && b->has_parent; b++) {
    int a = project, bs = b->has_bound_bs, p = b->has_parent, c = b->has_child, ct = b->create_time, zero = 0;
    dv_var in[] = {dv_int(&a), dv_int(&bs), dv_int(&p), dv_int(&c), dv_int(&ct), dv_int(&zero), dv_int(&zero)};
    dv_put("put_bindings_c", in, 7);
  }
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr(fn);
    dv_close_cursor("put_bindings_c");
    return 0;
  }
  dv_close_cursor("put_bindings_c");
  // An insert cursor may write buffered rows only at the close, so success is known only after
  // this check.
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr(fn);
    return 0;
  }
  return 1;
}

int dbbs_fetch_bindings_par(mtxid pool, int32_t project, int32_t child) {
  KIV_ASSERT(pool != MTXID_BAD);
  std::vector<std::vector<int>> rows;
  if (!query_ints("cv_parent_qid", "cv_parent_c",
                  "select has_bound_bs, has_parent, create_time from bind where has_asm = ? and has_child = ?",
                  "dbbs_fetch_bindings_par", {project, child}, 3, rows))
    return 0;
  // Appends the bindings in which child is used, without comparing them with the rows already
  // collected.
  for (auto& r : rows) g_collection.push_back(bindinfo{r[1], child, r[0], r[2]});
  return 1;
}

static bool children_level(int32_t project, int32_t parent, std::vector<int32_t>& found) {
  std::vector<std::vector<int>> rows;
  if (!query_ints("cv_children_qid", "cv_children_c",
                  "select has_bound_bs, has_child, create_time from bind where has_asm = ? and has_parent = ?",
                  "dbbs_fetch_bindings_chd", {project, parent}, 3, rows))
    return false;
  for (auto& r : rows) {
    // A bind site may have one child per project. If site 7 is already held with child 3, a row 7
    // -> 3 is skipped, while 7 -> 4 pushes 14800 and fails the collection.
    auto held = std::find_if(g_collection.begin(), g_collection.end(),
                             [&](const bindinfo& b) { return b.has_bound_bs == r[0]; });
    if (held != g_collection.end()) {
      if (held->has_child == r[1]) continue;
      EMI_PUSH(2, 14800);
      return false;
    }
    g_collection.push_back(bindinfo{parent, r[1], r[0], r[2]});
    // Only children of newly collected sites are passed back, which keeps collect_subtree from
    // walking the same binding twice.
    found.push_back(r[1]);
  }
  return true;
}

// Returns the children of one level and leaves their bindings in g_collection. Nothing is cleared
// first, so a child whose binding an earlier call collected is missing from the result.
int32_t* dbbs_fetch_bindings_chd(mtxid pool, int32_t project, int32_t parent) {
  KIV_ASSERT(pool != MTXID_BAD);
  std::vector<int32_t> found;
  if (!children_level(project, parent, found)) return nullptr;
  return ids_to_pool(pool, found);
}

// Collects the subtree below cv; a failure at any depth fails the whole
// collection.  A bind site already collected is not followed again, so a
// cycle in the bind table ends the descent.
static bool collect_subtree(int32_t project, int32_t cv) {
  // The level is read to its end before any descent, because the deeper calls open the same cursor
  // again. If A binds s1 -> B and s2 -> C, and B binds s3 -> D, the bindings are collected as s1,
  // s2, s3.
  std::vector<int32_t> found;
  if (!children_level(project, cv, found)) return false;
  for (int32_t child : found)
    if (!collect_subtree(project, child)) return false;
  return true;
}

// Adds to whatever g_collection already holds; on failure the rows gathered so far stay in it.
int dbbs_fetch_bindings_chd_r(mtxid pool, int32_t project, int32_t cv) {
  KIV_ASSERT(pool != MTXID_BAD);
  return collect_subtree(project, cv) ? 1 : 0;
}

// Returns the bindings below cv followed by those that use cv as a child, as a list in the pool
// ending with a zero record. Null means that a read, the 14800 check or the allocation failed.
bindinfo* dbbs_fetch_cv_bindings(mtxid pool, int32_t project, int32_t cv) {
  KIV_ASSERT(pool != MTXID_BAD);
  // For the root of the project all its bindings are read with one query instead of a walk. This
  // replaces the buffer of dbbs_bindings, so a list obtained from it earlier is no longer valid.
  if (cv == dbcv_asm_root(project)) {
    bindinfo* all = dbbs_bindings(project, 0);
    if (!all) return nullptr;
    // The terminator is left off here because to_pool adds its own.
    return to_pool(pool, std::vector<bindinfo>(g_bindings.begin(), g_bindings.end() - 1));
  }
  // Rows left from earlier collections would appear in the result and make children_level skip
  // sites of this walk.
  g_collection.clear();
  if (!collect_subtree(project, cv) || !dbbs_fetch_bindings_par(pool, project, cv)) return nullptr;
  return to_pool(pool, g_collection);
}
