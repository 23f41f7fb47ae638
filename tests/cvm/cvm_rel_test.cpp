// Relations and predecessors: audits before the method's answer is tested,
// both event orders, the model's word lists while the permanent cache holds
// entries, the transitive history with a loop in stored data.
#include "dbi/dbcv_cache.h"
#include "dbi/dbre_relate.h"
#include "dbi/dbs_session.h"
#include "tests/cvm/cvm_fixture.h"

namespace {

class CvmRel : public CvmSandbox {
 protected:
  // Builds the log line of one queued event; kind 32 on object 7 with "9:uses" gives "Queue_event
  // 32 compver#7 9:uses true".
  std::string q(int kind, cvid obj, const std::string& arg) {
    return "Queue_event " + std::to_string(kind) + " " + cv(obj) + " " + arg + " true";
  }
  // The line fits just one relation, F1 uses F2, since the name, the target's type, its status and
  // its full name are written in.
  std::string secur(const char* op) {
    return std::string("secur ") + op + " " + n(tm_.F1) +
           " relationship=uses to_cvtype=file to_status=0 to_cv_fullname=tst/file/b.c/1";
  }
};

TEST_F(CvmRel, RelateAndUnrelateAuditThenRaiseBothSides) {
  // The rows run in order on one database, and each count depends on the row before: 1, still 1,
  // 0, 1, 0. The nomodtime variants must log exactly what the plain calls do.
  struct Case {
    int (*fn)(cvid, const char*, cvid);
    const char* op;
    int kinds[2];
    int rows;
  } cases[] = {
      {cvm_relate, "cv_relate", {32, 34}, 1},
      {cvm_relate, "cv_relate", {32, 34}, 1},  // twice: one row, the events again
      {cvm_unrelate, "cv_unrelate", {33, 35}, 0},
      {cvm_relate_nomodtime, "cv_relate", {32, 34}, 1},
      {cvm_unrelate_nomodtime, "cv_unrelate", {33, 35}, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.fn(tm_.F1, "uses", tm_.F2), 1) << c.op << emi_gettop(0);
    EXPECT_EQ(take_events(), (Lines{secur(c.op), std::string("audit ") + c.op + " " + n(tm_.F1),
                                    q(c.kinds[0], tm_.F1, n(tm_.F2) + ":uses"),
                                    q(c.kinds[1], tm_.F2, n(tm_.F1) + ":uses"), "Dequeue_events"}))
        << c.op;
    EXPECT_EQ(relations("name = 'uses'"), c.rows) << c.op;
  }
  EXPECT_EQ(pushed_texts(), Lines{});
}

TEST_F(CvmRel, TheAuditIsWrittenEvenWhenTheMethodSaysNo) {
  method(tm_.F1, "relate", "compver s, compver t, string n", false);
  EXPECT_EQ(cvm_relate(tm_.F1, "uses", tm_.F2), 0);
  // Delete_events in place of Dequeue_events shows that the level was abandoned, and no event had
  // been queued by then.
  EXPECT_EQ(take_events(), (Lines{secur("cv_relate"), "audit cv_relate " + n(tm_.F1), "Delete_events"}));
  fake().refuse = {"audit cv_unrelate"};
  int level = dbt_start();
  // The row is written through the database layer because the false relate method on F1 still
  // blocks cvm_relate.
  ASSERT_TRUE(dbre_relate_create(tm_.F1, "uses", tm_.F2));
  ASSERT_TRUE(dbt_commit(level));
  EXPECT_EQ(cvm_unrelate(tm_.F1, "uses", tm_.F2), 0);  // the method ran; the audit refused
  EXPECT_EQ(relations("name = 'uses'"), 1);
  EXPECT_EQ(pushed_texts(), Lines{"audit cv_unrelate refused"});
}

TEST_F(CvmRel, PredecessorsRaiseTheTargetSideFirst) {
  ASSERT_TRUE(cvm_add_predecessor(tm_.F2, tm_.F1)) << emi_gettop(0);
  // The first argument is the later version, so this stores F1 -> F2 as 'successor'. It is checked
  // as cv_modify on F2, and F2's event comes first although F2 is the row's target.
  EXPECT_EQ(take_events(), (Lines{"secur cv_modify " + n(tm_.F2), "audit cv_modify " + n(tm_.F2),
                                  q(4, tm_.F2, cv(tm_.F1)), q(36, tm_.F1, cv(tm_.F2)), "Dequeue_events"}));
  EXPECT_TRUE(cvm_is_predecessor_of(pool_, tm_.F1, tm_.F2));
  EXPECT_FALSE(cvm_is_predecessor_of(pool_, tm_.F2, tm_.F1));
  ASSERT_TRUE(cvm_delete_predecessor(tm_.F2, tm_.F1));
  Lines got = take_events();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[2], q(7, tm_.F2, cv(tm_.F1)));
  EXPECT_EQ(got[3], q(37, tm_.F1, cv(tm_.F2)));
  EXPECT_FALSE(cvm_is_predecessor_of(pool_, tm_.F1, tm_.F2));
  fake().refused_bits = 0x2;
  EXPECT_EQ(cvm_add_predecessor(tm_.F2, tm_.F1), 0);
  // The earlier row was deleted above, so a count of zero shows that the refused call added none.
  EXPECT_EQ(relations("name = 'successor'"), 0);
}

TEST_F(CvmRel, AllPredecessorsStopsAtALoopInStoredData) {
  // F1 -> F2 -> D -> F1 as stored history.
  int level = dbt_start();
  ASSERT_TRUE(dbre_relate_create(tm_.F1, "successor", tm_.F2));
  ASSERT_TRUE(dbre_relate_create(tm_.F2, "successor", tm_.D));
  ASSERT_TRUE(dbre_relate_create(tm_.D, "successor", tm_.F1));
  ASSERT_TRUE(dbt_commit(level));
  cvid* all = cvm_all_predecessors(pool_, tm_.D);
  ASSERT_NE(all, nullptr);
  std::set<cvid> seen;
  int count = 0;
  for (cvid* p = all; *p; p++, count++) seen.insert(*p);
  // D is among its own predecessors because the walk D, F2, F1 comes back to it. The count
  // together with the set shows that each was listed once.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(seen, (std::set<cvid>{tm_.D, tm_.F1, tm_.F2}));
  // D reaches F2 in two steps, through F1, so the test follows the history and not just direct
  // rows.
  EXPECT_TRUE(cvm_is_predecessor_of(pool_, tm_.D, tm_.F2));
}

TEST_F(CvmRel, WithThePermanentCacheTheModelsListsDecide) {
  text_attr(tm_.model, "send_relate_event_on_source", "depends_on");
  // P is dropped from the cache first so that the fetch below has to load it while the permanent
  // mode is on. The entry stays after the mode is switched off, and that is the state this test
  // needs.
  dbcv_cache_clear(tm_.P);
  dbs_set_perm_cache_mode(1);
  ASSERT_NE(dbcv_fetch_cvinfo(tm_.P), nullptr);
  dbs_set_perm_cache_mode(0);
  ASSERT_TRUE(dbcv_cache_nonempty());
  // The model lists a name for the source side alone, so event 34 on the target is absent. The
  // name "depends" is the start of the listed "depends_on" and must not match it.
  struct Case {
    const char* name;
    Lines events;
  } cases[] = {
      {"depends_on", {q(32, tm_.F1, n(tm_.F2) + ":depends_on")}},
      {"depends", {}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(cvm_relate(tm_.F1, c.name, tm_.F2)) << emi_gettop(0);
    Lines got, want = c.events;
    // Checks and audits are filtered out because secur() spells the relation name "uses".
    for (const auto& l : take_events())
      if (l.rfind("Queue_event", 0) == 0) got.push_back(l);
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST_F(CvmRel, SetRelationCreateTimeIsCheckedAndAudited) {
  ASSERT_TRUE(cvm_relate(tm_.F1, "uses", tm_.F2));
  take_events();
  ASSERT_TRUE(cvm_set_relation_create_time(tm_.F1, "uses", tm_.F2, 4242)) << emi_gettop(0);
  // Changing the time is checked and audited as cv_relate but queues no event for either side.
  EXPECT_EQ(take_events(), (Lines{secur("cv_relate"), "audit cv_relate " + n(tm_.F1), "Dequeue_events"}));
  dval t{};
  ASSERT_TRUE(cvm_relation_create_time(tm_.F1, "uses", tm_.F2, &t));
  EXPECT_EQ(dval_get_ival(&t), 4242);
  fake().refuse = {"audit cv_relate"};
  EXPECT_EQ(cvm_set_relation_create_time(tm_.F1, "uses", tm_.F2, 99), 0);
  ASSERT_TRUE(cvm_relation_create_time(tm_.F1, "uses", tm_.F2, &t));
  // The refused 99 must leave the 4242 stored before it.
  EXPECT_EQ(dval_get_ival(&t), 4242);
}

}  // namespace
