/*
 * Reads and writes rows of the attrib table and keeps recently read ones in a process-wide cache
 * of entries. Lookups search the cache first and on a miss run a prepared statement whose row
 * store() puts into the next slot; the writers need an open transaction and change the database
 * before the cached entry. Slots from perm_end on are reused in a ring. Entry pointers and
 * returned texts point into shared state, so a later store, write or reset can overwrite or move
 * them.
 */
#include "dbi/dbat_attr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dbi/dbad_util.h"
#include "dbi/dbcv_acckey.h"
#include "dbi/dbcv_cache.h"
#include "dbi/dbs_session.h"
#include "dbi/dbt_transact.h"
#include "dvclient/dvclient.h"
#include "emi/emi.h"
#include "util/kiv_assert.h"

namespace {

// Names that dbat_cache_attrvals leaves out of its query.
const char* const kProperties[] = {"create_time", "cvtype",      "is_asm", "is_model", "is_product",
                                   "member_status", "modify_time", "name",   "owner",    "release",
                                   "status",        "subsystem",   "version"};

// The cache state that dbat_reset replaces as a whole. An empty table is legal: store() builds it
// on first use.
struct attr_cache {
  std::vector<atinfo> table;  // capacity entries
  // perm_end is advanced by each permanent store and is where the ring of reusable slots begins;
  // next is the slot the coming store overwrites. After a store, next is at least perm_end and
  // below the table size.
  int perm_end = 0, next = 0;
  // At most one text longer than DBAT_SHORT_MAX is held at a time. A newer long text takes the
  // slot over, and the earlier owner is left with an empty value, which makes dbat_textval read
  // the database again.
  int long_entry = -1;        // the entry owning the long-value slot
  std::string long_text;
} C;

// Hold the results handed out by dbat_textval and dbat_binval, so a returned pointer lasts until
// the next call that refills the same buffer or until dbat_reset.
std::string g_text, g_bin;
// A length header of zero with no code after it, returned by dbat_binval in place of a null
// pointer.
const unsigned char kNoCode[4] = {0, 0, 0, 0};

// Only table 0 is accepted. The failure result {-1, -1} of dbat_get_atid therefore trips the
// assertion if it is passed on unchecked.
void check_table(atid at) {
  if (at.table != 0) kiv_assert_fail("FALSE", __FILE__, __LINE__);
}

// Both codes must match; any other failure goes straight to the caller's error report.
bool retry_code() { return dv_sqlca.sqlcode == -604 && dv_sqlca.isam == -164; }

// Runs a prepared statement, again while it fails with -604/-164.
void execute_retry(const char* name, const dv_var* in, int nin, const dv_var* out, int nout, const char* function) {
  dv_execute(name, in, nin, out, nout);
  // One first run plus at most DBAT_RETRIES more. The final status stays in dv_sqlca, where the
  // caller has to test it.
  for (int i = 0; i < DBAT_RETRIES && retry_code(); i++) dv_execute(name, in, nin, out, nout);
  if (retry_code()) {
    fprintf(stderr, "%s exceeded retry count\n", function);
    fflush(stderr);
  }
}

// Empties the long-value slot if the given entry owns it; a negative entry empties it whoever the
// owner is.
void release_long(int entry) {
  if (C.long_entry == entry || entry < 0) {
    C.long_entry = -1;
    C.long_text.clear();
  }
}

// Overwrites the next slot without looking for an existing entry of the same id, so the listing
// functions call dbat_cache_find first. It may resize the table, which invalidates every atinfo
// pointer obtained earlier.
atinfo* store(int32_t id, const char* name, int mtime, const char* text, int32_t owner, int32_t type) {
  if (C.table.empty()) dbat_cache_init();
  int slot = C.next;
  atinfo& e = C.table[slot];
  // Wiping the entry first leaves value empty for a null text or one that is not copied below.
  e = atinfo{};
  e.used = 1;
  // The session mode at this moment decides permanence, which is why dbat_create and
  // dbat_set_perm_cache switch it on around their stores.
  e.permanent = dbs_perm_cache_mode();
  e.id = id;
  e.table = 0;
  snprintf(e.name, sizeof e.name, "%s", name ? name : "");
  e.modify_time = mtime;
  e.owner = owner;
  e.type = type;
  // The overwritten entry may have owned the long text; without this the new entry would appear to
  // own it.
  release_long(slot);
  size_t n = text ? strlen(text) : 0;
  // Three cases by length: up to DBAT_SHORT_MAX the text goes into the entry, up to DBAT_LONG_MAX
  // into the long-value slot, and beyond that it is not cached and value stays empty.
  if (text && n <= DBAT_SHORT_MAX) {
    memcpy(e.value, text, n + 1);
  } else if (text && n <= DBAT_LONG_MAX) {
    C.long_entry = slot;
    C.long_text = text;
  }
  int cap = static_cast<int>(C.table.size());
  if (e.permanent) {
    C.perm_end++;
    // Grows by half, for example from 512 to 768, so that perm_end remains a valid slot for the
    // ring to start at. The reference e is dead after the resize, hence the return by index.
    if (C.perm_end >= cap) {
      if (dbs_verbose()) EMI_PUSH(2, 14703);
      C.table.resize(cap + cap / 2);
      cap = static_cast<int>(C.table.size());
    }
  }
  // With 512 slots and perm_end at 10, a store into slot 511 makes next 512, which is out of range
  // and wraps to 10.
  C.next = slot + 1;
  if (C.next < C.perm_end) C.next = C.perm_end;
  if (C.next >= cap) C.next = C.perm_end;
  return &C.table[slot];
}

// Reports a failure as a side effect. A missing row does not count as one, so callers test for
// DV_NOTFOUND separately.
bool failed(const char* function) {
  if (!dbad_failed()) return false;
  dbad_sqlerr(function);
  return true;
}

// Reads a row by the given statement; found false for no row.  Null with
// *found true is a failure (reported).
atinfo* fetch(const char* stmt, const char* text, const char* function, dv_var* in, int nin, bool by_id, int32_t id,
              int32_t owner, const char* name, bool* found) {
  *found = true;
  if (!dbad_prepare_once(stmt, text, function)) return nullptr;
  char nm[DBAT_NAME_MAX + 1] = "";
  int rid = 0, mtime = 0, own = 0, type = 0;
  dv_blob val{nullptr, 0, 0};
  std::vector<dv_var> out;
  // The output variables must follow the column order of the caller's select: by id the row
  // supplies name and owner, by name it supplies the id.
  if (by_id) {
    out = {dv_char(nm, sizeof nm), dv_int(&mtime), dv_blobvar(&val), dv_int(&own), dv_int(&type)};
  } else {
    out = {dv_int(&rid), dv_int(&mtime), dv_blobvar(&val), dv_int(&type)};
  }
  execute_retry(stmt, in, nin, out.data(), static_cast<int>(out.size()), function);
  if (dv_sqlca.isam == -143 && !by_id) {
    fprintf(stderr, "DEADLOCK %s: cvid=%d atname=%s\n", function, owner, name);
    fflush(stderr);
  }
  if (failed(function)) return nullptr;
  if (dv_sqlca.sqlcode == DV_NOTFOUND) {
    *found = false;
    return nullptr;
  }
  if (!by_id) id = rid;
  // A null textval is treated as a failure here: the message is pushed and found stays true. The
  // listing functions accept such a row with an empty text.
  if (val.ind < 0 || !val.data) {
    dv_blob_free(&val);
    EMI_PUSH(1, 14702, id);
    return nullptr;
  }
  // The text ends at its first zero byte or at the blob's size, whichever comes first, so the
  // buffer needs no terminator.
  std::string v(val.data, strnlen(val.data, val.size));
  dv_blob_free(&val);
  for (int* p : {&mtime, &own, &type})
    if (*p == DV_NULL_INT) *p = 0;
  atinfo* e = store(id, by_id ? nm : name, mtime, v.c_str(), by_id ? own : owner, type);
  dbad_trace(function, "atid=%d atname=%s", e->id, e->name);
  return e;
}

// Looks up by owner and name; the owner in the new entry is the caller's, as the select does not
// return it.
atinfo* fetch2(int32_t owner, const char* name, bool* found) {
  int o = owner;
  dv_var in[] = {dv_int(&o), dv_text(name)};
  return fetch("atinfo2_qid", "select id, modify_time, textval, has_attype from attrib where is_attr_of = ? and name = ?",
               "dbat_fetch_atinfo2", in, 2, false, 0, owner, name, found);
}

atinfo* fetch1(atid at, bool* found) {
  int id = at.id;
  dv_var in[] = {dv_int(&id)};
  return fetch("atinfo_qid", "select name, modify_time, textval, is_attr_of, has_attype from attrib where id = ?",
               "dbat_fetch_atinfo", in, 1, true, at.id, 0, nullptr, found);
}

atinfo* find_by_name(int32_t owner, const char* name) {
  for (atinfo& e : C.table)
    if (e.used && e.owner == owner && strcmp(e.name, name) == 0) return &e;
  return nullptr;
}

// Gives the cached entry or loads it; null when the row is missing or the read failed.
atinfo* entry(atid at) {
  atinfo* e = dbat_cache_find(at);
  return e ? e : dbat_fetch_atinfo(at);
}

// Records in the session that a permanent entry is being changed; other entries leave the state
// alone.
void mark_perm(atid at) {
  atinfo* e = dbat_cache_find(at);
  if (e && e->permanent) dbs_set_perm_cache_state(2);
}

// Runs a writing statement once, without the retries of execute_retry. A status of DV_NOTFOUND
// still gives 1.
int run(const char* stmt, const char* text, const char* function, const dv_var* in, int nin) {
  if (!dbad_prepare_once(stmt, text, function)) return 0;
  dv_execute(stmt, in, nin, nullptr, 0);
  return failed(function) ? 0 : 1;
}

// The value writers: the statement, then the cache entry.
int put_val(atid at, const char* stmt, const char* text, const char* function, const char* value, int mtime,
            dv_var typed, bool has_typed) {
  DBT_ASSERT_INTRANSAC();
  check_table(at);
  mark_perm(at);
  int t = mtime, id = at.id;
  // The order must match the placeholders of every caller's text: textval, modify_time, the typed
  // column if there is one, then id. The variables refer to the locals t and id, which live until
  // run() returns.
  std::vector<dv_var> in = {dv_text(value ? value : ""), dv_int(&t)};
  if (has_typed) in.push_back(typed);
  in.push_back(dv_int(&id));
  return run(stmt, text, function, in.data(), static_cast<int>(in.size()));
}

// Brings a cached entry in line after its row was updated, by the same length rules as store(). An
// attribute that is not cached stays uncached.
void cache_value(atid at, const char* value, int mtime) {
  atinfo* e = dbat_cache_find(at);
  if (!e) return;
  mark_perm(at);
  int slot = static_cast<int>(e - C.table.data());
  release_long(slot);
  e->value[0] = 0;
  size_t n = value ? strlen(value) : 0;
  if (value && n <= DBAT_SHORT_MAX) {
    memcpy(e->value, value, n + 1);
  } else if (value && n <= DBAT_LONG_MAX) {
    C.long_entry = slot;
    C.long_text = value;
  }
  e->modify_time = mtime;
}

// The fallback of the list functions, so a failed listing looks the same as an empty one. Null
// only when even this one pointer cannot be allocated.
char** empty_names(mtxid pool) {
  auto** p = static_cast<char**>(mtx_alloc(pool, sizeof(char*)));
  if (p) *p = nullptr;
  return p;
}

// Copies the names and ends the list with a null pointer. When memory runs out it returns null and
// leaves the pieces already allocated to the pool.
char** names_to_pool(mtxid pool, const std::vector<std::string>& names) {
  auto** p = static_cast<char**>(mtx_alloc(pool, (names.size() + 1) * sizeof(char*)));
  if (!p) return nullptr;
  for (size_t i = 0; i < names.size(); i++) {
    p[i] = static_cast<char*>(mtx_copy(pool, names[i].c_str(), names[i].size() + 1));
    if (!p[i]) return nullptr;
  }
  p[names.size()] = nullptr;
  return p;
}

std::string cut(const char* s, size_t n) { return std::string(s ? s : "").substr(0, n); }

}  // namespace

// Resets the two marks; a table that already exists keeps its size and its entries, which are
// overwritten as stores reach them.
int dbat_cache_init() {
  if (C.table.empty()) C.table.assign(DBAT_CACHE_START, atinfo{});
  C.perm_end = C.next = 0;
  return 1;
}

int dbat_cache_resize() {
  int cap = static_cast<int>(C.table.size());
  // Ensures 512 slots from perm_end on and never shrinks: with 600 slots and perm_end at 200 the
  // table grows to 712, while a larger remainder is left alone. Growing invalidates entry
  // pointers.
  if (cap - C.perm_end < 513) C.table.resize(C.perm_end + 512);
  if (C.next >= static_cast<int>(C.table.size())) C.next = C.perm_end;
  return 1;
}

int dbat_cache_capacity() { return static_cast<int>(C.table.size()); }

atinfo* dbat_cache_find(atid at) {
  for (atinfo& e : C.table)
    if (e.used && e.id == at.id && e.table == at.table) return &e;
  return nullptr;
}

// Id 0 drops everything from perm_end on; any other id drops that one entry, permanent or not.
void dbat_cache_clear(atid at) {
  if (at.id == 0) {
    for (size_t i = C.perm_end; i < C.table.size(); i++) C.table[i].used = 0;
    C.next = C.perm_end;
    // The long text goes even if a slot below perm_end owns it; dbat_textval then reads that value
    // from the database.
    release_long(-1);
    return;
  }
  if (atinfo* e = dbat_cache_find(at)) {
    e->used = 0;
    release_long(static_cast<int>(e - C.table.data()));
  }
}

void dbat_reset() {
  C = attr_cache{};
  g_text.clear();
  g_bin.clear();
}

atid dbat_create(int32_t owner, const char* name, int32_t type, int kind, const char* text, const char* str,
                 int ival, double fval) {
  DBT_ASSERT_INTRANSAC();
  if (kind < DBAT_INT || kind > DBAT_STR) kiv_assert_fail("FALSE", __FILE__, __LINE__);
  int now = static_cast<int>(time(nullptr)), o = owner, t = type;
  // One typed column at most gets a value, the others are written as null: for DBAT_INT with 5,
  // intval is 5 while floatval and strval are null.
  int iv = kind == DBAT_INT ? ival : DV_NULL_INT, fi = kind == DBAT_FLOAT ? 0 : -1, si = kind == DBAT_STR ? 0 : -1;
  double fv = fval;
  // The strval column takes 64 characters, but the access key gets up to 255.
  std::string s64 = cut(str, 64), key = cut(str, 255);
  char sbuf[65];
  snprintf(sbuf, sizeof sbuf, "%s", s64.c_str());
  dv_var in[] = {dv_text(name), dv_int(&now), dv_text(text ? text : ""), dv_char(sbuf, sizeof sbuf, &si),
                 dv_int(&iv),   dv_float(&fv, &fi), dv_int(&o), dv_int(&t)};
  if (!run("dbat_create_qid",
           "insert into attrib (name, modify_time, textval, strval, intval, floatval, is_attr_of, has_attype) "
           "values (?, ?, ?, ?, ?, ?, ?, ?)",
           "dbat_create", in, 8))
    return atid{0, 0};
  // After the insert this field holds the new row's id; it must be read before another client call
  // replaces it.
  int32_t id = dv_sqlca.isam;
  dbad_trace("dbat_create", "atid=%d atname=%s", id, name);
  if (!dbcv_update_acc_keys(owner, name, kind == DBAT_STR ? key.c_str() : nullptr)) return atid{0, 0};
  // dbat_get_atid takes an uncached name of a permanent owner as missing, so the new attribute has
  // to enter the cache at once. The mode is off afterwards, whatever it was before.
  if (dbcv_is_permanent(owner)) {
    dbs_set_perm_cache_mode(1);
    store(id, name, now, text, owner, type);
    dbs_set_perm_cache_mode(0);
  }
  return atid{id, 0};
}

int dbat_delete(atid at) {
  DBT_ASSERT_INTRANSAC();
  check_table(at);
  // The owner and name are needed to clear the access key, so the entry is loaded before the row
  // goes away.
  atinfo* e = entry(at);
  if (!e) return 0;
  if (!dbcv_update_acc_keys(e->owner, e->name, nullptr)) return 0;
  int id = at.id;
  dv_var in[] = {dv_int(&id)};
  if (!run("dbat_delete_qid", "delete from attrib where id = ?", "dbat_delete", in, 1)) return 0;
  dbat_cache_clear(at);
  return 1;
}

// Three results: the id, {0, 0} when there is no such attribute, and {-1, -1} when the read
// failed.
atid dbat_get_atid(int32_t owner, const char* name) {
  if (atinfo* e = find_by_name(owner, name)) return atid{e->id, 0};
  // For a permanent owner the cache is final: a name not in it is reported as missing without
  // asking the database, except while the permanent cache is being built.
  if (dbcv_is_permanent(owner) && !dbs_perm_cache_mode()) return atid{0, 0};
  bool found;
  atinfo* e = fetch2(owner, name, &found);
  if (e) return atid{e->id, 0};
  return found ? atid{-1, -1} : atid{0, 0};
}

// Goes to the database without looking in the cache and stores what it finds; entry() is the route
// that tries the cache first.
atinfo* dbat_fetch_atinfo(atid at) {
  check_table(at);
  bool found;
  return fetch1(at, &found);
}

atinfo* dbat_fetch_atinfo2(int32_t owner, const char* name) {
  bool found;
  return fetch2(owner, name, &found);
}

static char** get_attrs(int32_t owner, int32_t type, mtxid pool, bool cache) {
  KIV_ASSERT(pool != MTXID_BAD);
  const char* fn = cache ? "dbat_get_attrs_cache" : "dbat_get_attrs_nocache";
  const char* stmt = cache ? "qid_perm" : "qid";
  const char* cursor = cache ? "atnames_c_perm" : "atnames_c";
  // The longest text, with two ids of 11 characters each, has about 121 characters and fits.
  // Because the ids are part of the text, the statement is prepared on each call and freed at the
  // end. Type 0 means no type filter.
  char text[200];
  const char* cols = cache ? "id, name, modify_time, textval, has_attype" : "name";
  if (type)
    snprintf(text, sizeof text, "select %s from %s where is_attr_of = %d and has_attype = %d", cols, "attrib", owner,
             type);
  else
    snprintf(text, sizeof text, "select %s from %s where is_attr_of = %d", cols, "attrib", owner);
  dv_prepare(stmt, text);
  if (!dv_sqlca.sqlcode) dv_declare(cursor, stmt);
  if (!dv_sqlca.sqlcode) dv_open_cursor(cursor, nullptr, 0);
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr(fn);
    dv_free(stmt);
    return empty_names(pool);
  }
  std::vector<std::string> names;
  for (;;) {
    char nm[DBAT_NAME_MAX + 1] = "";
    int id = 0, mtime = 0, at = 0;
    dv_blob val{nullptr, 0, 0};
    std::vector<dv_var> out;
    if (cache)
      out = {dv_int(&id), dv_char(nm, sizeof nm), dv_int(&mtime), dv_blobvar(&val), dv_int(&at)};
    else
      out = {dv_char(nm, sizeof nm)};
    dv_fetch(cursor, out.data(), static_cast<int>(out.size()));
    if (dv_sqlca.sqlcode == DV_NOTFOUND) break;
    if (dv_sqlca.sqlcode) {
      dv_blob_free(&val);
      dbad_sqlerr(fn);
      dv_close_cursor(cursor);
      dv_free(stmt);
      // The names read so far are dropped, but entries already stored stay in the cache.
      return empty_names(pool);
    }
    names.push_back(nm);
    dbad_trace(fn, cache ? "atid=%d atname=%s i=%d num_atnames=%d" : "cvid=%d atname=%s i=%d num_atnames=%d",
               cache ? id : owner, nm, static_cast<int>(names.size()) - 1, static_cast<int>(names.size()));
    if (cache) {
      // An entry already cached is kept as it is, not refreshed, which also avoids a second entry
      // for the same id.
      if (!dbat_cache_find(atid{id, 0})) {
        std::string v = val.ind >= 0 && val.data ? std::string(val.data, strnlen(val.data, val.size)) : "";
        store(id, nm, mtime == DV_NULL_INT ? 0 : mtime, val.ind >= 0 ? v.c_str() : nullptr, owner,
              at == DV_NULL_INT ? 0 : at);
      }
    }
    dv_blob_free(&val);
  }
  dv_close_cursor(cursor);
  dv_free(stmt);
  char** r = names_to_pool(pool, names);
  return r ? r : empty_names(pool);
}

char** dbat_get_attrs_cache(int32_t owner, int32_t type, mtxid pool) { return get_attrs(owner, type, pool, true); }
char** dbat_get_attrs_nocache(int32_t owner, int32_t type, mtxid pool) { return get_attrs(owner, type, pool, false); }
char** dbat_get_attrs(int32_t owner, int32_t type, mtxid pool) {
  return get_attrs(owner, type, pool, dbs_perm_cache_mode() != 0);
}

void dbat_free_atids_qid() {
  if (dv_find("atids_qid0")) dv_free("atids_qid0");
}

// Loads several attributes of one owner with a single query. Names without a row simply get no
// entry, and the result is still 1.
int dbat_cache_attrvals(mtxid pool, int32_t owner, const char* const* names) {
  KIV_ASSERT(pool != MTXID_BAD);
  const char* fn = "dbat_cache_attrvals";
  std::vector<std::string> wanted;
  for (const char* const* p = names; p && *p; p++) {
    // A leading "!" is not part of the name: the list "!owner", "!color" leaves just "color" to be
    // queried.
    const char* n = **p == '!' ? *p + 1 : *p;
    bool prop = false;
    for (const char* q : kProperties) prop = prop || strcmp(q, n) == 0;
    if (!prop) wanted.push_back(n);
  }
  if (wanted.empty()) return 1;
  std::string text = "select id, name, modify_time, textval, has_attype from attrib where is_attr_of = ? and name in (";
  // One placeholder per name, so two names give "(?, ?)". The text varies with the count, which
  // rules out dbad_prepare_once.
  for (size_t i = 0; i < wanted.size(); i++) text += i ? ", ?" : "?";
  text += ")";
  // The names are fixed but the text changes, so the statement and cursor of the previous call
  // must go before new ones are prepared.
  dbat_free_atids_qid();
  if (dv_find("atids_c0")) dv_free("atids_c0");
  dv_prepare("atids_qid0", text.c_str());
  if (!dv_sqlca.sqlcode) dv_declare("atids_c0", "atids_qid0");
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr(fn);
    return 0;
  }
  int o = owner;
  std::vector<dv_var> in = {dv_int(&o)};
  // The variables are built from the strings in wanted, which must stay unchanged until the cursor
  // has been opened, retries included.
  for (const std::string& w : wanted) in.push_back(dv_text(w.c_str()));
  dv_open_cursor("atids_c0", in.data(), static_cast<int>(in.size()));
  for (int i = 0; i < DBAT_RETRIES && retry_code(); i++)
    dv_open_cursor("atids_c0", in.data(), static_cast<int>(in.size()));
  if (retry_code()) {
    fputs("dbat_cache_attrvals() exceeded 5 retry count\n", stderr);
    fflush(stderr);
  }
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr(fn);
    return 0;
  }
  int ok = 1;
  for (;;) {
    char nm[DBAT_NAME_MAX + 1] = "";
    int id = 0, mtime = 0, at = 0;
    dv_blob val{nullptr, 0, 0};
    dv_var out[] = {dv_int(&id), dv_char(nm, sizeof nm), dv_int(&mtime), dv_blobvar(&val), dv_int(&at)};
    dv_fetch("atids_c0", out, 5);
    if (dv_sqlca.sqlcode == DV_NOTFOUND) break;
    if (dv_sqlca.sqlcode) {
      dbad_sqlerr(fn);
      ok = 0;
      break;
    }
    if (!dbat_cache_find(atid{id, 0})) {
      std::string v = val.ind >= 0 && val.data ? std::string(val.data, strnlen(val.data, val.size)) : "";
      store(id, nm, mtime == DV_NULL_INT ? 0 : mtime, v.c_str(), owner, at == DV_NULL_INT ? 0 : at);
    }
    dv_blob_free(&val);
  }
  dv_close_cursor("atids_c0");
  return ok;
}

// Tries the long-value slot, then the entry, then the database. Null means a missing row, a null
// value met while loading the entry, or a failed read.
const char* dbat_textval(atid at) {
  check_table(at);
  atinfo* e = dbat_cache_find(at);
  if (e && C.long_entry == e - C.table.data()) return C.long_text.c_str();
  if (!e) {
    bool found;
    e = fetch1(at, &found);
    if (!e) {
      if (!found) EMI_PUSH(1, 14701, at.id);
      return nullptr;
    }
    if (C.long_entry == e - C.table.data()) return C.long_text.c_str();
  }
  // An empty value is ambiguous: the text may really be empty, or too long, or pushed out of the
  // long-value slot. The database decides, so truly empty texts cost a query on each call.
  if (e->value[0]) return e->value;
  if (!dbad_prepare_once("textval_qid", "select textval from attrib where id = ?", "dbat_textval")) return nullptr;
  int id = at.id;
  dv_blob val{nullptr, 0, 0};
  dv_var in[] = {dv_int(&id)};
  dv_var out[] = {dv_blobvar(&val)};
  execute_retry("textval_qid", in, 1, out, 1, "dbat_textval");
  if (failed("dbat_textval")) return nullptr;
  g_text = val.ind >= 0 && val.data ? std::string(val.data, strnlen(val.data, val.size)) : "";
  dv_blob_free(&val);
  dbad_trace("dbat_textval", "got text_blob");
  return g_text.c_str();
}

// Reads one integer column without retries and without filling the cache. A failure, a missing row
// and a null all give 0.
static int read_col(atid at, const char* stmt, const char* text, const char* function) {
  int id = at.id, v = 0, ind = 0;
  dv_var in[] = {dv_int(&id)};
  dv_var out[] = {dv_int(&v, &ind)};
  if (!dbad_prepare_once(stmt, text, function)) return 0;
  dv_execute(stmt, in, 1, out, 1);
  if (failed(function) || dv_sqlca.sqlcode == DV_NOTFOUND || ind < 0) return 0;
  return v;
}

int dbat_mod_time(atid at) {
  check_table(at);
  if (atinfo* e = dbat_cache_find(at)) return e->modify_time;
  return read_col(at, "at_modtime_qid", "select modify_time from attrib where id = ?", "dbat_mod_time");
}

int32_t dbat_owner(atid at) {
  check_table(at);
  if (atinfo* e = dbat_cache_find(at)) return e->owner;
  return read_col(at, "at_owner_qid", "select is_attr_of from attrib where id = ?", "dbat_owner");
}

// Returns the type id of the entry, not a text, loading the entry if needed; 0 also stands for a
// failed load.
int32_t dbat_cached_textval(atid at) {
  check_table(at);
  atinfo* e = entry(at);
  return e ? e->type : 0;
}

// The result starts with a 4-byte length, highest byte first, followed by that many bytes of code.
// Failures, missing rows and null values give kNoCode, so callers need no null test.
const unsigned char* dbat_binval(atid at) {
  check_table(at);
  if (!dbad_prepare_once("binval_qid", "select binval from attrib where id = ?", "dbat_binval")) return kNoCode;
  int id = at.id;
  dv_blob val{nullptr, 0, 0};
  dv_var in[] = {dv_int(&id)};
  dv_var out[] = {dv_blobvar(&val)};
  execute_retry("binval_qid", in, 1, out, 1, "dbat_binval");
  if (failed("dbat_binval") || dv_sqlca.sqlcode == DV_NOTFOUND || val.ind < 0 || !val.data) {
    dv_blob_free(&val);
    return kNoCode;
  }
  // A blob shorter than its header, or not its header's length plus 4, is
  // refused rather than read past its end.
  const auto* b = reinterpret_cast<const unsigned char*>(val.data);
  bool good = val.size >= 4;
  if (good) {
    uint32_t len = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    // Header bytes 0, 0, 1, 2 mean 258, so the blob must have 262 bytes. The sum is done in 64
    // bits because a length near the 32-bit limit would wrap to a small number.
    good = uint64_t(len) + 4 == uint64_t(val.size);
  }
  if (!good) {
    dv_blob_free(&val);
    EMI_PUSH(1, 14700);
    return kNoCode;
  }
  g_bin.assign(val.data, val.size);
  dv_blob_free(&val);
  return reinterpret_cast<const unsigned char*>(g_bin.data());
}

int dbat_has_binval(atid at) {
  check_table(at);
  // The stored length includes the 4-byte header, so code of length 0 written by dbat_set_binval
  // still counts as present.
  return read_col(at, "has_binval_qid", "select length(binval) from attrib where id = ?", "dbat_has_binval") > 0;
}

int dbat_set_binval(atid at, const void* code, int length) {
  DBT_ASSERT_INTRANSAC();
  check_table(at);
  std::string buf(4, '\0');
  uint32_t len = static_cast<uint32_t>(length);
  // Writes the header dbat_binval checks, highest byte first: a length of 258 becomes 0, 0, 1, 2.
  // The length must not be negative, as it is also the byte count of the append.
  for (int i = 0; i < 4; i++) buf[i] = static_cast<char>(len >> (24 - 8 * i));
  buf.append(static_cast<const char*>(code), length);
  dv_blob b{buf.data(), static_cast<int>(buf.size()), 0};
  int id = at.id;
  dv_var in[] = {dv_blobvar(&b), dv_int(&id)};
  return run("set_binval_qid", "update attrib set binval = ? where id = ?", "dbat_set_binval", in, 2);
}

// As in the other value writers, the cached entry is touched after the update succeeded, so a
// failed statement leaves the old value in the cache.
int dbat_put_val_int(atid at, const char* text, int mtime, int value) {
  int v = value;
  if (!put_val(at, "put_val_int_qid", "update attrib set (textval, modify_time, intval) = (?, ?, ?) where id = ?",
               "dbat_put_val_int", text, mtime, dv_int(&v), true))
    return 0;
  cache_value(at, text, mtime);
  return 1;
}

int dbat_put_val_float(atid at, const char* text, int mtime, double value) {
  double v = value;
  if (!put_val(at, "put_val_float_qid", "update attrib set (textval, modify_time, floatval) = (?, ?, ?) where id = ?",
               "dbat_put_val_float", text, mtime, dv_float(&v), true))
    return 0;
  cache_value(at, text, mtime);
  return 1;
}

int dbat_put_val_gen(atid at, const char* text, int mtime) {
  if (!put_val(at, "put_val_gen_qid", "update attrib set (textval, modify_time) = (?, ?) where id = ?",
               "dbat_put_val_gen", text, mtime, dv_var{}, false))
    return 0;
  cache_value(at, text, mtime);
  return 1;
}

int dbat_put_val_str(atid at, const char* text, int mtime, const char* value) {
  std::string s64 = cut(value, 64), key = cut(value, 255);
  if (!put_val(at, "put_val_str_qid", "update attrib set (textval, modify_time, strval) = (?, ?, ?) where id = ?",
               "dbat_put_val_str", text, mtime, dv_text(s64.c_str()), true))
    return 0;
  // The access key needs the owner and name, so an uncached attribute is loaded here. If the key
  // update fails the result is 0 although the row is already updated, and the cached value is not
  // refreshed.
  atinfo* e = entry(at);
  if (!e || !dbcv_update_acc_keys(e->owner, e->name, key.c_str())) return 0;
  cache_value(at, text, mtime);
  return 1;
}

int dbat_set_name(atid at, const char* name) {
  DBT_ASSERT_INTRANSAC();
  check_table(at);
  mark_perm(at);
  int id = at.id;
  dv_var in[] = {dv_text(name), dv_int(&id)};
  if (!run("at_set_name_qid", "update attrib set name = ? where id = ?", "dbat_set_name", in, 2)) return 0;
  if (atinfo* e = dbat_cache_find(at)) {
    mark_perm(at);
    // The cached name is cut to the size of its field; the statement above was given the full
    // name.
    snprintf(e->name, sizeof e->name, "%s", name);
  }
  return 1;
}

int dbat_set_modtime(atid at, int t) {
  DBT_ASSERT_INTRANSAC();
  check_table(at);
  mark_perm(at);
  int id = at.id, v = t;
  dv_var in[] = {dv_int(&v), dv_int(&id)};
  if (!run("at_set_modtime_qid", "update attrib set modify_time = ? where id = ?", "dbat_set_modtime", in, 2))
    return 0;
  if (atinfo* e = dbat_cache_find(at)) {
    mark_perm(at);
    e->modify_time = t;
  }
  return 1;
}

int dbat_valid_name(const char* name) { return dbad_check_name(name, "!&=^~@#_.+-:", DBAT_NAME_MAX); }

// Exports each permanent entry as three texts, numbers, name and value, with numbers such as
// "12;0;1700;5;3" for id, table, time, owner and type. dbat_set_perm_cache reads this form back.
char** dbat_get_perm_cache(mtxid pool) {
  std::vector<std::string> texts;
  for (int i = 0; i < C.perm_end && i < static_cast<int>(C.table.size()); i++) {
    const atinfo& e = C.table[i];
    if (!e.used || !e.permanent) continue;
    char nums[80];
    snprintf(nums, sizeof nums, "%d;%d;%d;%d;%d", e.id, e.table, e.modify_time, e.owner, e.type);
    texts.push_back(nums);
    texts.push_back(e.name);
    // A text held in the long-value slot, or not cached for its length, is exported as empty;
    // after the import dbat_textval fetches it from the database.
    texts.push_back(e.value);
  }
  char** r = names_to_pool(pool, texts);
  return r ? r : empty_names(pool);
}

int dbat_set_perm_cache(char** list) {
  dbs_set_perm_cache_mode(1);
  // Both marks return to 0, so the imported entries fill the table from its first slot.
  dbat_cache_init();
  int ok = 1;
  for (char** p = list; p && p[0]; p += 3) {
    int id, table, mtime, owner, type, end = 0;
    // The imported texts come from interpreted code: every number and both
    // texts must be there.
    if (sscanf(p[0], "%d;%d;%d;%d;%d%n", &id, &table, &mtime, &owner, &type, &end) != 5 || p[0][end] || !p[1] ||
        !p[2] || table != 0) {
      // Stops at the first bad group; entries stored before it remain, and the mode is still
      // switched off below.
      ok = 0;
      break;
    }
    store(id, p[1], mtime, p[2], owner, type);
  }
  dbs_set_perm_cache_mode(0);
  return ok;
}

void dbat_cache_dump() {
  fputs("\n\n****************\n", stderr);
  fputs("Attribute Cache:\n", stderr);
  fputs("****************\n\n", stderr);
  int count = 0;
  for (const atinfo& e : C.table) {
    if (!e.used) break;
    fprintf(stderr, "ID:          %d\n", e.id);
    fprintf(stderr, "Table Name:  %s\n", "attrib");
    fprintf(stderr, "Name:        %s\n", e.name);
    // Prints the entry's own field, which is empty when the text sits in the long-value slot or
    // was too long to cache.
    fprintf(stderr, "Value:       %s\n", e.value);
    fprintf(stderr, "Modified:    %d\n", e.modify_time);
    fprintf(stderr, "Owner CV:    %d\n", e.owner);
    fprintf(stderr, "Type CV:     %d\n", e.type);
    fprintf(stderr, "Permanent?:  %s\n", e.permanent ? "TRUE" : "FALSE");
    fprintf(stderr, "%s\n", std::string(67, '-').c_str());
    count++;
  }
  fprintf(stderr, "\n\nTotal attributes count = %d\n", count);
}
