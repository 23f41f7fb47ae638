// Manager transactions and the events they release or drop, over the
// engine fixture's database and the event recorder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbi/dbcv_cache.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbt_transact.h"
#include "dvclient/dvclient.h"
#include "kiv/dval.h"
#include "mgrs/mgrs.h"
#include "mgrs/mgrtx.h"
#include "tests/support/engine_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// How the event log writes a component version.
std::string cv(int id) { return "compver#" + std::to_string(id); }

class MgrsTx : public EngineSandbox {
 protected:
  // A component-version event with a text argument.
  void attr_event(int kind, const char* name) { mgrs_send_event(kind, BT_CV, tm_.F1, BT_VOID, 0, name); }
  int rows(const char* name) {
    return query_int(std::string("select count(*) from compver where name = '") + name + "'");
  }
  int new_cv(const char* name) { return make_cv("tst", "file", name, 0, 0, tm_.file, tm_.model); }
  // A row written by the database layer inside the current level.
  int write_row(const char* name) {
    std::string n = name, v = "1";
    return dbcv_create("tst", "file", n.data(), v.data(), "zep_root", "0", 1000, 0, 0, -1, tm_.file, tm_.model,
                       nullptr);
  }
};

TEST_F(MgrsTx, EventsOutsideATransactionAreReportedAtOnce) {
  struct {
    int kind, obj_bt, obj, arg_bt, arg;
    const char* text;
    const char* line;
  } cases[] = {
      {3, BT_CV, 640, BT_VOID, 0, "comment", "Report_event 3 compver#640 comment true"},
      {5, BT_CV, 641, BT_VOID, 0, nullptr, "Report_event 5 compver#641 void true"},
      {8, BT_CV, 641, BT_CV, 642, nullptr, "Report_event 8 compver#641 compver#642 true"},
      {12, BT_CV, 641, BT_BSITE, 700, nullptr, "Report_event 12 compver#641 bindsite#700 true"},
      {15, BT_BSITE, 700, BT_VOID, 0, nullptr, "Report_event 15 bindsite#700 void true"},
      {11, BT_CV, 641, BT_VOID, 0, "700:642:0:641", "Report_event 11 compver#641 700:642:0:641 true"},
  };
  for (const auto& c : cases) {
    mgrs_send_event(c.kind, c.obj_bt, c.obj, c.arg_bt, c.arg, c.text);
    EXPECT_EQ(take_events(), Lines{c.line}) << c.line;
    EXPECT_EQ(pushed_texts(), Lines{}) << c.line;
  }
}

TEST_F(MgrsTx, NestedLevelsDeliverOnceAfterTheOutermostCommit) {
  int outer = mgrs_start_tx();
  ASSERT_EQ(outer, 1);
  ASSERT_GT(write_row("n1"), 0);
  attr_event(0, "alpha");
  int inner = mgrs_start_tx();
  ASSERT_EQ(inner, 2);
  ASSERT_TRUE(mgrs_in_tx());
  attr_event(3, "beta");
  ASSERT_EQ(mgrs_commit_tx(inner), 1);
  EXPECT_EQ(take_events(), (Lines{"Queue_event 0 " + cv(tm_.F1) + " alpha true",
                                  "Queue_event 3 " + cv(tm_.F1) + " beta true"}));
  ASSERT_EQ(mgrs_commit_tx(outer), 1);
  EXPECT_EQ(take_events(), Lines{"Dequeue_events"});
  EXPECT_FALSE(mgrs_in_tx());
  EXPECT_EQ(rows("n1"), 1);
  EXPECT_TRUE(pushed().empty());
}

TEST_F(MgrsTx, InnerRollbackFailsTheOuterCommitWith15400) {
  int outer = mgrs_start_tx();
  ASSERT_GT(write_row("n2"), 0);
  int inner = mgrs_start_tx();
  attr_event(3, "beta");
  ASSERT_EQ(mgrs_cancel_tx(inner), 1);
  EXPECT_EQ(take_events().size(), 1u);  // queued only: nothing released or dropped yet
  EXPECT_EQ(mgrs_start_tx(), 0);        // a doomed transaction starts nothing
  EXPECT_EQ(mgrs_commit_tx(outer), 0);
  EXPECT_EQ(take_events(), Lines{"Delete_events"});
  EXPECT_EQ(pushed(), std::vector<int>{15400});
  EXPECT_FALSE(mgrs_in_tx());
  EXPECT_EQ(rows("n2"), 0);
  // The session is usable again.
  MgrTx tx;
  ASSERT_TRUE(tx.ok());
  EXPECT_EQ(tx.level(), 1);
  EXPECT_EQ(tx.commit(), 1);
}

TEST_F(MgrsTx, FailedOutermostCommitCancelsCleanlyAndTheNextCommits) {
  int level = mgrs_start_tx();
  ASSERT_GT(write_row("n3"), 0);
  attr_event(1, "gone");
  dv_fault_inject("commit work", 1, -1, -131);
  EXPECT_EQ(mgrs_commit_tx(level), 0);
  EXPECT_FALSE(mgrs_in_tx());
  Lines got = take_events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], "Delete_events");  // the queued event goes nowhere
  std::vector<int> ids = pushed();
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.back(), 15400);
  EXPECT_EQ(rows("n3"), 0);

  MgrTx tx;
  ASSERT_TRUE(tx.ok());
  ASSERT_GT(write_row("n4"), 0);
  attr_event(0, "kept");
  EXPECT_EQ(tx.commit(), 1);
  EXPECT_EQ(take_events(),
            (Lines{"Queue_event 0 " + cv(tm_.F1) + " kept true", "Dequeue_events"}));
  EXPECT_EQ(rows("n4"), 1);
  EXPECT_TRUE(pushed().empty());
}

TEST_F(MgrsTx, LevelsFromOutsideAreChecked) {
  // Commit wants the current level; cancel 0 .. current.  Each refusal is
  // 4301 and leaves the transaction as it was.
  struct {
    bool commit;
    int level;
    int result;
  } cases[] = {
      {true, 0, 0}, {true, 1, 0}, {true, 3, 0}, {true, -1, 0},
      {false, 3, 0}, {false, -1, 0}, {false, 0, 1},
  };
  int outer = mgrs_start_tx(), inner = mgrs_start_tx();
  ASSERT_EQ(inner, 2);
  for (const auto& c : cases) {
    int got = c.commit ? mgrs_commit_tx(c.level) : mgrs_cancel_tx(c.level);
    EXPECT_EQ(got, c.result) << c.commit << " " << c.level;
    EXPECT_EQ(pushed(), c.result ? std::vector<int>{} : std::vector<int>{4301}) << c.level;
    EXPECT_EQ(dbt_level(), 2);
  }
  EXPECT_EQ(mgrs_commit_tx(inner), 1);
  EXPECT_EQ(mgrs_commit_tx(outer), 1);
  EXPECT_EQ(take_events(), Lines{"Dequeue_events"});
}

TEST_F(MgrsTx, ScopeEndsInExactlyOneCommitOrCancel) {
  {
    MgrTx tx;
    ASSERT_EQ(tx.level(), 1);
    ASSERT_GT(write_row("n5"), 0);
  }  // left without either: canceled
  EXPECT_EQ(take_events(), Lines{"Delete_events"});
  EXPECT_EQ(rows("n5"), 0);
  {
    MgrTx tx;
    EXPECT_EQ(tx.cancel(), 1);
    EXPECT_EQ(tx.commit(), 0);  // already ended: nothing more happens
  }
  EXPECT_EQ(take_events(), Lines{"Delete_events"});
  EXPECT_FALSE(mgrs_in_tx());
  EXPECT_TRUE(pushed().empty());
}

// The registry: mgrs_uncache and every outermost rollback empty each
// registered cache once, after the database layer's.
int g_resets = 0;
void count_reset() { g_resets++; }

TEST_F(MgrsTx, OutermostRollbackEmptiesTheRegisteredCaches) {
  mgrs_register_cache(count_reset);
  mgrs_register_cache(count_reset);
  g_resets = 0;
  // The manager pool lives for the process.
  mtxid pool = mgrs_get_mtxid();
  EXPECT_NE(pool, MTXID_BAD);
  EXPECT_EQ(mgrs_get_mtxid(), pool);
  mgrs_uncache();
  EXPECT_EQ(g_resets, 1);
  int outer = mgrs_start_tx(), inner = mgrs_start_tx();
  mgrs_cancel_tx(inner);
  EXPECT_EQ(g_resets, 1);  // an inner rollback keeps them
  mgrs_cancel_tx(outer);
  EXPECT_EQ(g_resets, 2);
  // A cached record written inside the rolled-back transaction is gone.
  int level = mgrs_start_tx();
  int id = write_row("n6");
  ASSERT_GT(id, 0);
  ASSERT_NE(dbcv_fetch_cvinfo(id), nullptr);
  ASSERT_NE(dbcv_cache_find(id), nullptr);
  mgrs_cancel_tx(level);
  EXPECT_EQ(dbcv_cache_find(id), nullptr);
  take_events();
}

}  // namespace
