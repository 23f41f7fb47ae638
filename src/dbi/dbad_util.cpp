/*
 * Runs database statements through the dv_ calls, returns rows as lists in the caller's pool, and
 * turns the state in dv_sqlca into messages. Each fetch function passes its text to run_query,
 * which answers -1 or the stage that failed; fetch_cleanup then reports and releases according to
 * that stage. The state must be read before another dv_ call replaces it, so reporting comes
 * before releasing. Statement and cursor names are fixed per fetch function, so one fetch must end
 * before the same function starts another. Name checks and a key=value reader work independently
 * of the queries.
 */
#include "dbi/dbad_util.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbi/dbs_session.h"
#include "dbutil/dbi_util.h"
#include "emi/emi.h"
#include "kiv/engsvc.h"
#include "platform/FileSys.h"
#include "util/kiv_assert.h"

namespace {

constexpr int kBlobStep = 128;
constexpr int kRetries = 5;  // more executions after -243/-111
bool g_trace = false;

bool connection_lost(int code) {
  return code == -912 || code == -459 || code == -457 || code == -408 || code == -349;
}

bool position_lost() { return dv_sqlca.sqlcode == -243 && dv_sqlca.isam == -111; }

// Clean-up after a failed generic fetch: stage 0 a failed fetch, 1 a failed
// declare or close, 2 a failed prepare, open or free, 3 no memory.
void fetch_cleanup(const char* function, const char* cleanup, const char* stmt, const char* cursor,
                   int stage) {
  // Reported first, because closing and freeing below set dv_sqlca anew. Stage 3 is skipped here:
  // memory ran out, so there is no database error to report.
  if (stage <= 2) dbad_sqlerr(function);
  // In these two stages the loop was left with the cursor still open.
  if (stage == 0 || stage == 3) {
    dv_close_cursor(cursor);
    if (dbad_failed()) dbad_sqlerr(cleanup);
  }
  if (stage != 2) {
    dv_free(stmt);
    if (dbad_failed()) dbad_sqlerr(cleanup);
  }
}

// Outcome of run_query: -1 success, else the clean-up stage, with a failed
// open apart (its stage differs between the fetch functions).
constexpr int kOpenFailed = 4;

// Runs a multi-row query under fixed names; row is called after each
// fetch with the output values filled and returns false when memory ran
// out.
template <class Row>
int run_query(const char* stmt, const char* cursor, const char* text, const dv_var* in, int nin,
              const dv_var* out, int nout, Row row) {
  dv_prepare(stmt, text);
  if (dv_sqlca.sqlcode) return 2;
  dv_declare(cursor, stmt);
  if (dv_sqlca.sqlcode) return 1;
  dv_open_cursor(cursor, in, nin);
  if (dv_sqlca.sqlcode) return kOpenFailed;
  for (;;) {
    dv_fetch(cursor, out, nout);
    // Running out of rows is the normal end; any other non-zero code is a failed fetch.
    if (dv_sqlca.sqlcode == DV_NOTFOUND) break;
    if (dv_sqlca.sqlcode) return 0;
    if (!row()) return 3;
  }
  dv_close_cursor(cursor);
  if (dv_sqlca.sqlcode) return 1;
  dv_free(stmt);
  if (dv_sqlca.sqlcode) return 2;
  return -1;
}

}  // namespace

void dbad_sqlerr(const char* function) {
  int code = dv_sqlca.sqlcode, isam = dv_sqlca.isam;
  // The tests run from special to general, and the first match decides the message. A lost
  // connection must be caught before the isam switch, which would report it as an ordinary error.
  if (isam == DV_ISAM_USERS) {
    EMI_PUSH(2, 14519);
    return;
  }
  if (connection_lost(code)) {
    EMI_PUSH(2, 14517, "", function, code, isam);
    EMI_PUSH(2, 14510);
    // The fatal hook runs only while a session is open; without one the two messages are all that
    // happens.
    if (dbs_is_open()) dbad_fatalerr();
    return;
  }
  if (code == -908) {
    EMI_PUSH(1, 14517, "", function, code, isam);
    return;
  }
  if (code == DV_NOT_ONLINE) {
    EMI_PUSH(2, 14516, code);
    return;
  }
  if (code == DV_DUPLICATE) {
    EMI_PUSH(2, 14506);
    return;
  }
  switch (isam) {
    case DV_ISAM_BUSY: EMI_PUSH(2, 14505, function); return;
    case DV_ISAM_FULL: EMI_PUSH(2, 14514); return;
    case DV_ISAM_LOCKED: EMI_PUSH(2, 14515); return;
    case DV_ISAM_DUPKEY: EMI_PUSH(2, 14506); return;
    default: EMI_PUSH(2, 14517, "", function, code, isam);
  }
}

void dbad_fatalerr() { dbs_get_hooks().fatal(); }

// A duplicate can show in either code, so both are tested. Call it before another dv_ call changes
// them.
int dbad_dup_key_error() { return dv_sqlca.sqlcode == DV_DUPLICATE || dv_sqlca.isam == DV_ISAM_DUPKEY; }

const char* dbad_dbms_name() { return "dorvane"; }

int dbad_trace_on() { return g_trace; }
void dbad_set_trace(int on) { g_trace = on != 0; }

void dbad_trace(const char* function, const char* format, ...) {
  if (!g_trace) return;
  va_list ap;
  va_start(ap, format);
  printf("%s ", function);
  vprintf(format, ap);
  printf("\n");
  va_end(ap);
  // Flushed per line, so the trace so far is out even if the program stops abruptly.
  fflush(stdout);
}

int dbad_prepare_once(const char* name, const char* text, const char* function) {
  // A name that is already prepared is accepted without comparing the text, so each name must
  // stand for one statement text.
  if (dv_find(name)) return 1;
  dv_prepare(name, text);
  if (dv_sqlca.sqlcode == 0) return 1;
  dbad_sqlerr(function);
  return 0;
}

void dbad_execute_retry(const char* name, const dv_var* in, int nin, const dv_var* out, int nout,
                        const char* retry_line) {
  dv_execute(name, in, nin, out, nout);
  // Up to five repeats after the first execution, six in all. The loop ends at once on success or
  // on a different error.
  for (int i = 0; i < kRetries && position_lost(); i++) dv_execute(name, in, nin, out, nout);
  // Only the lost position is written out here. Nothing is returned, so the caller still has to
  // test dv_sqlca for the outcome.
  if (position_lost()) {
    fputs(retry_line, stderr);
    fflush(stderr);
  }
}

bool dbad_idlist::grow() {
  // Grows by half: a room of 100 becomes 150. ids and room change only after the memory was
  // obtained, so a failure leaves the list as it was.
  int grown = room ? room + room / 2 : DBAD_LIST_START;
  void* p = ids ? mtx_realloc(pool, ids, grown * sizeof(int32_t)) : mtx_alloc(pool, grown * sizeof(int32_t));
  if (!p) return false;
  ids = static_cast<int32_t*>(p);
  room = grown;
  return true;
}

bool dbad_idlist::add(int32_t id) {
  // Keeps one slot free for the closing 0: with room 4 the fourth id, at count 3, makes the list
  // grow first.
  if (count + 1 >= room && !grow()) return false;
  ids[count++] = id;
  return true;
}

int32_t* dbad_idlist::finish() {
  // Needed for a list that got no ids: room is still 0, and the closing 0 needs a slot.
  if (count + 1 > room && !grow()) return nullptr;
  ids[count] = 0;
  void* p = mtx_realloc(pool, ids, (count + 1) * sizeof(int32_t));
  // Trimming to size is optional: if it fails, the larger block is still valid and is returned.
  if (p) ids = static_cast<int32_t*>(p);
  return ids;
}

int32_t* dbad_fetch_entids(const char* statement, const dv_var* in, int nin, mtxid pool) {
  KIV_ASSERT(pool != MTXID_BAD);
  dbad_idlist list(pool);
  int id = 0, ind = 0;
  dv_var out[] = {dv_int(&id, &ind)};
  // A null column is stored as -1, because a 0 would read as the end of the list.
  int stage = run_query("dbad_fetch_entids_qid", "dbad_fetch_entids_c", statement, in, nin, out, 1,
                        [&] { return list.add(ind < 0 ? -1 : id); });
  if (stage < 0) {
    int32_t* r = list.finish();
    if (r) return r;
    stage = 3;
  }
  if (stage == kOpenFailed) stage = 2;
  fetch_cleanup("dbad_fetch_entids", "dbad_fetch_entids_sqlerr", "dbad_fetch_entids_qid",
                     "dbad_fetch_entids_c", stage);
  // A failed query gives an empty list, just like one without rows; only the messages tell the two
  // apart.
  return dbad_empty_entids(pool);
}

int dbad_fetch_entid_prs(const char* statement, const dv_var* in, int nin, int32_t** first,
                         int32_t** second, mtxid pool) {
  KIV_ASSERT(pool != MTXID_BAD);
  dbad_idlist a(pool), b(pool);
  int x = 0, xi = 0, y = 0, yi = 0;
  dv_var out[] = {dv_int(&x, &xi), dv_int(&y, &yi)};
  // Both ids of a row are added together, so entry i of one list belongs to entry i of the other.
  // If either add fails the whole fetch fails.
  int stage = run_query("dbad_fetch_entid_prs_qid", "dbad_fetch_entid_prs_c", statement, in, nin, out, 2,
                        [&] { return a.add(xi < 0 ? -1 : x) && b.add(yi < 0 ? -1 : y); });
  if (stage < 0) {
    *first = a.finish();
    *second = b.finish();
    if (*first && *second) return 1;
    stage = 3;
  }
  if (stage == kOpenFailed) stage = 1;  // the pair version counts a failed open with the declares
  fetch_cleanup("dbad_fetch_entid_prs", "dbad_fetch_entid_prs_sqlerr", "dbad_fetch_entid_prs_qid",
                     "dbad_fetch_entid_prs_c", stage);
  *first = *second = nullptr;
  // Unlike the single list, a failure shows in the answer and both outputs are null, so no half of
  // a pair is handed out.
  return 0;
}

char** dbad_fetch_strarr(const char* statement, const dv_var* in, int nin, mtxid pool) {
  KIV_ASSERT(pool != MTXID_BAD);
  std::vector<std::string> texts;
  char buf[DBAD_TEXT_MAX + 1];
  int ind = 0;
  dv_var out[] = {dv_char(buf, sizeof buf, &ind)};
  int stage = run_query("dbad_fetch_strarr_qid", "dbad_fetch_strarr_c", statement, in, nin, out, 1, [&] {
    // The texts are gathered first because their number and size are unknown until the last row. A
    // null column becomes an empty text.
    texts.emplace_back(ind < 0 ? "" : buf);
    return true;
  });
  if (stage < 0) {
    size_t bytes = 0;
    for (const std::string& t : texts) bytes += t.size() + 1;
    char** list = static_cast<char**>(mtx_alloc(pool, (texts.size() + 1) * sizeof(char*)));
    // All texts share one block behind the pointer array: "ab", "" and "c" need 3 + 1 + 2 = 6
    // bytes. Asking for at least 1 byte means a null can only be a failed allocation, even without
    // rows.
    char* block = static_cast<char*>(mtx_alloc(pool, bytes ? bytes : 1));
    if (list && block) {
      for (size_t i = 0; i < texts.size(); i++) {
        list[i] = block;
        memcpy(block, texts[i].c_str(), texts[i].size() + 1);
        block += texts[i].size() + 1;
      }
      list[texts.size()] = nullptr;
      return list;
    }
    stage = 3;
  }
  if (stage == kOpenFailed) stage = 2;
  fetch_cleanup("dbad_fetch_strarr", "dbad_fetch_strarr_sqlerr", "dbad_fetch_strarr_qid",
                     "dbad_fetch_strarr_c", stage);
  return dbad_empty_strarr(pool);
}

char* dbad_blob_to_string(dv_blob* blobp, char* old, mtxid pool) {
  return dbi_blob_to_string_step(blobp, old, pool, kBlobStep);
}

int dbad_valid_name(const char* name, const char* extra, int limit, int quiet) {
  if (!name || !*name) {
    if (!quiet) EMI_PUSH(2, 14512, name);
    return 0;
  }
  // The limit is inclusive: a name of exactly limit characters passes.
  if (static_cast<int>(strlen(name)) > limit) {
    if (!quiet) EMI_PUSH(2, 14511, name, limit);
    return 0;
  }
  for (const char* p = name; *p; p++) {
    char c = *p;
    // Plain ASCII ranges keep the answer independent of the locale. extra adds further characters
    // and may be null.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              (extra && strchr(extra, c));
    if (!ok) {
      if (!quiet) EMI_PUSH(2, 14507, std::string(1, c));
      return 0;
    }
  }
  return 1;
}

int dbad_check_name(const char* name, const char* extra, int limit) {
  return dbad_valid_name(name, extra, limit, 0);
}

int dbad_check_name_quiet(const char* name, const char* extra, int limit) {
  return dbad_valid_name(name, extra, limit, 1);
}

const char* dbad_get_file_value(FILE* file, const char* key) {
  // The answer points into this buffer, so it holds only until the next call; copy it to keep it.
  static char line[DBAD_FILE_LINE_MAX + 2];
  if (!file || !key) return nullptr;
  // Each call searches from the top of the file, so the order in which keys are asked for does not
  // matter, and the first matching line wins.
  rewind(file);
  size_t klen = strlen(key);
  while (fgets(line, sizeof line, file)) {
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] != '\n' && !feof(file)) {
      // An over-long line: skip its rest, so it never reads as a line of its own.
      int c;
      while ((c = fgetc(file)) != EOF && c != '\n') {
      }
    }
    // A line written with CRLF ends the same as one with LF.
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    char* t = FileSys_Trim(line);
    if (!t) continue;
    char* eq = strchr(t, '=');
    // The value starts after the first '=', so further ones belong to it: "path=a=b" gives "a=b".
    if (eq && strncmp(t, key, klen) == 0) return eq + 1;
  }
  return nullptr;
}

const void* dbad_nil_check(const void* p, const char* file, int line) {
  // The pointer is handed back unchanged, so the check can wrap an expression in place.
  if (!p) kiv_nil_fail(file, line);
  return p;
}
