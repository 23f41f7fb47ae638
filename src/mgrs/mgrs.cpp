#include "mgrs/mgrs.h"

#include <cstdio>
#include <string>
#include <vector>

#include "dbi/dbcv_cache.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbs_session.h"
#include "dbi/dbt_transact.h"
#include "emi/emi.h"
#include "kiv/dstr.h"
#include "kiv/interp.h"
#include "kiv/rfcreq.h"
#include "kiv/xcon.h"
#include "mgrs/mgrs_events.h"
#include "mgrs/mgrs_words.h"
#include "util/kiv_assert.h"

namespace {

constexpr int32_t MSG_FAILED = 4301;       // "%1"
constexpr int32_t MSG_TX_CANCELED = 15400;  // commit of a doomed transaction
constexpr const char* kEventModule = "repevent";
constexpr const char* kFilterAttr = "no_or_event_attrs";

mtxid g_pool = MTXID_BAD;
std::vector<void (*)()> g_caches;

// The filter text: unknown until read once.
bool g_filter_known = false;
std::string g_filter;
bool g_filter_reading = false;  // the read runs; events it raises are wanted
mgrs_filter_reads g_reads{};

// Runs one repevent function; its outcome is not reported here (whatever
// the interpreter pushed stays on the error stack).
void call_repevent(const char* fname, kivargs* args) {
  OSET* set = exec_get_objset();
  if (set) interp_call(mgrs_get_mtxid(), set, -1, kEventModule, fname, args, 0, nullptr);
}

// After a rollback that ended the outermost level: the queued events and
// everything cached since the transaction began are stale.
void outermost_rolled_back() {
  call_repevent("Delete_events", nullptr);
  mgrs_uncache();
}

void refuse_level(const char* what, int level) {
  std::string text = std::string(what) + " of transaction level " + std::to_string(level) +
                     " refused: the current level is " + std::to_string(dbt_level());
  EMI_PUSH(2, MSG_FAILED, text);
}

// Reads the filter text from the model of cv.  The read runs inside an
// error tag whose messages are dropped, and cannot start itself again.
void read_filter(int32_t cv) {
  if (!g_reads.attr_value) return;
  mtxid pool = mtx_open();
  if (pool == MTXID_BAD) return;
  mtx_attach(mgrs_get_mtxid(), pool);
  int tag = emi_tag_new();
  g_filter_reading = true;
  dval value{};
  int32_t model = g_reads.model ? g_reads.model(cv) : dbcv_model(cv);
  int ok = model > 0 && g_reads.attr_value(model, kFilterAttr, pool, &value);
  g_filter_reading = false;
  if (tag) {
    emi_clear(tag);
    emi_tag_free(tag);
  }
  if (ok) {
    if (dval_get_gnrcbt(&value) == BT_VOID) {
      g_filter.clear();
      g_filter_known = true;
    } else if (dval_is_generic(&value) && dval_get_gnrcbt(&value) == BT_STRING) {
      const char* s = dstr_getstr(&value);
      g_filter = s ? s : "";
      g_filter_known = true;
    }
  }
  mtx_close(pool);
}

}  // namespace

mtxid mgrs_get_mtxid() {
  if (g_pool == MTXID_BAD) g_pool = mtx_open();
  return g_pool;
}

int mgrs_in_tx() { return dbt_intransac(); }

mgrs_tx mgrs_start_tx() { return dbt_start(); }

int mgrs_commit_tx(mgrs_tx level) {
  if (level <= 0 || level != dbt_level()) {
    refuse_level("Commit", level);
    return 0;
  }
  if (!dbt_commit(level)) {
    // A failed outermost COMMIT WORK has already ended (and rolled back)
    // the transaction; otherwise the level is still open.
    if (dbt_level() >= level)
      mgrs_cancel_tx(level);
    else
      outermost_rolled_back();
    EMI_PUSH(2, MSG_TX_CANCELED);
    return 0;
  }
  if (!dbt_intransac()) call_repevent("Dequeue_events", nullptr);
  return 1;
}

int mgrs_cancel_tx(mgrs_tx level) {
  if (level < 0 || level > dbt_level()) {
    refuse_level("Rollback", level);
    return 0;
  }
  if (level == 0) return 1;
  int ok = dbt_cancel(level);
  if (!dbt_intransac()) outermost_rolled_back();
  return ok;
}

int mgrs_serve_request(mtxid pool, const char* payload, int32_t payload_len, char** reply,
                       int32_t* reply_len) {
  const mgrs_tx before = dbt_level();
  int ok = exec_rfc_request(pool, payload, payload_len, reply, reply_len);
  const int left = dbt_level() - before;
  if (left > 0) {
    fprintf(stderr, "Request left %d transaction level(s) open: rolled back.\n", left);
    mgrs_cancel_tx(before + 1);
  }
  return ok;
}

int mgrs_event_wanted(int kind, int, int32_t obj_id, int, int32_t, const char* text) {
  if (!mgrs_is_attr_event(kind) || !text) return 1;
  if (!g_filter_known) {
    if (!dbcv_cache_nonempty() || g_filter_reading) return 1;
    read_filter(obj_id);
    if (!g_filter_known) return 1;
  }
  return !mgrs_has_word(g_filter, text);
}

void mgrs_send_event(int kind, int obj_bt, int32_t obj_id, int arg_bt, int32_t arg_id, const char* text) {
  if (!mgrs_event_wanted(kind, obj_bt, obj_id, arg_bt, arg_id, text)) return;
  kivargs* args = interp_newargs(mgrs_get_mtxid());
  if (!args) return;
  bool ok = interp_intarg(args, kind, BT_INTEGER) && interp_gnrcintarg(args, obj_id, obj_bt);
  if (ok) {
    if (arg_bt != BT_VOID)
      ok = interp_gnrcintarg(args, arg_id, arg_bt);
    else if (text)
      ok = interp_strarg(args, text);
    else
      ok = interp_intarg(args, 0, BT_VOID);
  }
  ok = ok && interp_intarg(args, 1, BT_BOOLEAN);
  if (ok) call_repevent(mgrs_in_tx() ? "Queue_event" : "Report_event", args);
  interp_freeargs(args);
}

void mgrs_uncache() {
  dbs_clear_caches();
  for (void (*reset)() : g_caches) reset();
}

void mgrs_register_cache(void (*reset)()) {
  KIV_NIL(reset);
  for (void (*r)() : g_caches)
    if (r == reset) return;
  g_caches.push_back(reset);
}

void mgrs_set_filter_reads(const mgrs_filter_reads* reads) { g_reads = reads ? *reads : mgrs_filter_reads{}; }

void mgrs_reset_filter() {
  g_filter_known = false;
  g_filter.clear();
  g_filter_reading = false;
}
