// The engine session's nested transactions: one database transaction at
// the outermost level; a canceled inner level makes every commit and start
// fail until the outermost level is canceled.  A long outermost
// transaction (ZEP_LONG_TRANSACTION_WARNING seconds) is reported after its
// commit.
//
// Main thread only.
#pragma once
#include <ctime>

#include "util/kiv_assert.h"

// The new level (1 outermost), or 0.
int dbt_start();
// 1, or 0 (a canceled level, level 0, a failed commit).  A failed outermost
// commit rolls the transaction back, so the session can start again.
int dbt_commit(int txlevel);
int dbt_cancel(int txlevel);
int dbt_intransac();
int dbt_level();
// True while the outermost commit is under way.
int dbt_committing();

// Forgets all transaction state (on close); rolls back when asked.
void dbt_reset_state();

// Test seam: the clock of the long-transaction warning (null: time()).
void dbt_set_clock(time_t (*clock)());

// Writers assert an open transaction.
#define DBT_ASSERT_INTRANSAC() \
  (dbt_intransac() ? (void)0 : kiv_assert_fail("dbt_intransac()", __FILE__, __LINE__))
