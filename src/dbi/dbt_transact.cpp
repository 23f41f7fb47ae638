/*
 * Keeps a single database transaction under a counted nesting level. The first start issues the
 * begin, inner starts and commits only move the counter, and the commit that brings it back to
 * zero is the one sent to the database. Cancelling an inner level marks the whole nest, so starts
 * and commits return 0 until a cancel with level 1 rolls back and lifts the mark.
 */
#include "dbi/dbt_transact.h"

#include <cstdio>
#include <cstdlib>

#include "dbi/dbad_util.h"
#include "dvclient/dvclient.h"
#include "emi/emi.h"

namespace {

struct transaction {
  int level = 0;
  bool canceled = false;
  bool committing = false;
  int threshold = -1;  // seconds; -1 not yet read, 0 off
  time_t started = 0;
} T;

time_t (*g_clock)() = nullptr;
time_t now() { return g_clock ? g_clock() : time(nullptr); }

}  // namespace

int dbt_start() {
  if (T.canceled) return 0;
  if (T.level > 0) return ++T.level;
  dbad_trace("dbt_start", "%s", "\n\n\nBEGIN WORK");
  if (T.threshold > 0) {
    T.started = now();
  } else if (T.threshold == -1) {
    // The variable is read while the threshold is still -1, at an outermost start. Unset gives 0,
    // which turns the timing off until dbt_set_clock asks for a new read.
    const char* v = getenv("ZEP_LONG_TRANSACTION_WARNING");
    T.threshold = v ? atoi(v) : 0;
    if (v) {
      fprintf(stderr, "Long transaction warning is set to %d seconds\n", T.threshold);
      fflush(stderr);
      T.started = now();
    }
  }
  dv_begin();
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr("dbt_start");
    return 0;
  }
  T.level = 1;
  return 1;
}

int dbt_commit(int txlevel) {
  if (!(txlevel >= 0 && txlevel == T.level))
    kiv_assert_fail("txlevel >= 0 && txlevel == dbad_tx_level", __FILE__, __LINE__);
  if (T.canceled || T.level == 0) return 0;
  if (--T.level > 0) return 1;
  T.committing = true;
  dbad_trace("dbt_commit", "%s", "COMMIT WORK\n\n\n");
  dv_commit();
  // Saved before the warning code runs and put back for dbad_sqlerr, so the commit's own codes are
  // the ones reported.
  int code = dv_sqlca.sqlcode, isam = dv_sqlca.isam;
  if (T.threshold > 0) {
    long elapsed = static_cast<long>(now() - T.started);
    if (elapsed > T.threshold) {
      EMI_PUSH(2, 14525, elapsed);
      fprintf(stderr,
              " ==> You have ran a long transaction (%ld sec). Please submit a CR for this instance and the "
              "operation you just did\n",
              elapsed);
      fflush(stderr);
    }
  }
  if (code) {
    dv_sqlca.sqlcode = code;
    dv_sqlca.isam = isam;
    dbad_sqlerr("dbt_commit");
    // A failed commit leaves the database transaction open: roll it back so
    // the session can start again.
    dv_rollback();
    T.committing = false;
    return 0;
  }
  T.committing = false;
  return 1;
}

int dbt_cancel(int txlevel) {
  if (!(txlevel >= 0 && txlevel <= T.level))
    kiv_assert_fail("txlevel >= 0 && txlevel <= dbad_tx_level", __FILE__, __LINE__);
  if (txlevel == 0) return 1;
  T.canceled = true;
  // From level 3, dbt_cancel(3) leaves level 2 marked and dbt_cancel(1) then rolls back. A txlevel
  // below the current level drops several levels at once.
  T.level = txlevel - 1;
  if (txlevel > 1) return 1;
  T.canceled = false;
  dv_rollback();
  if (dv_sqlca.sqlcode) {
    dbad_sqlerr("dbt_cancel");
    return 0;
  }
  return 1;
}

int dbt_intransac() { return T.level > 0; }
int dbt_level() { return T.level; }
int dbt_committing() { return T.committing; }

void dbt_reset_state() {
  int threshold = T.threshold;
  T = transaction{};
  T.threshold = threshold;
}

void dbt_set_clock(time_t (*clock)()) {
  g_clock = clock;
  T.threshold = -1;
}
