/*
 * Checks bind sites, the places in which a component version holds others, and the bindings that
 * say which child each place holds within a project. The sites of an owner form a linked list
 * through has_next_bs, and a ring cache keeps copies of the rows, so each change must reach both
 * the database and the cached links. The tests therefore compare the list as seen through the
 * cache with the one read after dbbs_cache_clear, which is also needed after plain SQL changes a
 * site row. The later tests work on bindings in the model from build_project.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dbi/dbbs_bsite.h"
#include "dbi/dbt_transact.h"
#include "dvclient/dvclient.h"
#include "emi/emi.h"
#include "platform/FileSys.h"
#include "tests/dbi/dbi_fixture.h"

namespace {

using Bsite = DbiSandbox;


// The list walked from head through dbbs_next, which answers from the
// cache where it can; bounded by limit.
std::vector<int> walk(int head, size_t limit) {
  std::vector<int> out;
  // The end of a list is a next value that is not positive. One entry more than limit is let
  // through, so a list that runs in a circle comes out too long and fails the comparison instead
  // of looping forever.
  for (int cur = head; cur > 0 && out.size() <= limit; cur = dbbs_next(cur)) out.push_back(cur);
  return out;
}


TEST_F(Bsite, ListChangesKeepTheCacheTrue) {
  open_engine_db();
  int owner = add_cv("s", "dir", "d", "1");
  int s1 = add_bsite(owner, "s1"), s2 = add_bsite(owner, "s2"), s3 = add_bsite(owner, "s3");
  DbiPool pool;
  // Each step runs on the list the previous ones left, with every bind
  // site cached first so that a stale link would show in the walk.
  struct Step {
    const char* what;
    std::function<int()> op;
    std::vector<int> expect;  // 0 in the list: the site made by the step
  };
  int s4 = 0;
  // The order of the steps matters, because each expected list builds on the one before. Moving a
  // site before itself, for example, takes s2 out and appends it, which turns s1, s4, s2, s3 into
  // s1, s4, s3, s2.
  const Step steps[] = {
      {"three appended in creation order", [] { return 1; }, {s1, s2, s3}},
      {"created before the second", [&] { return s4 = dbbs_create(owner, 0, "s4", s2); }, {s1, 0, s2, s3}},
      {"remove the head", [&] { return dbbs_remove(s1); }, {s4, s2, s3}},
      {"insert at the front", [&] { return dbbs_insert(s1, s4, owner); }, {s1, 0, s2, s3}},
      {"remove the last", [&] { return dbbs_remove(s3); }, {s1, 0, s2}},
      {"append again", [&] { return dbbs_insert(s3, 0, owner); }, {s1, 0, s2, s3}},
      {"move before itself goes to the end", [&] { return dbbs_move(s2, s2); }, {s1, 0, s3, s2}},
      {"move to the front", [&] { return dbbs_move(s3, s1); }, {s3, s1, 0, s2}},
      {"delete in the middle", [&] { return dbbs_delete(s1); }, {s3, 0, s2}},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    dbi_ids(dbcv_bsites(owner, pool.id));  // caches every site
    int level = dbt_start();
    EXPECT_TRUE(st.op());
    EXPECT_TRUE(dbt_commit(level));
    std::vector<int> expect = st.expect;
    // The expected lists were copied into the table before s4 had been created, so its id is
    // filled in here.
    for (int& id : expect)
      if (id == 0) id = s4;
    // Counts the rows of the owner, including sites taken out of the list, which makes it a
    // sufficient bound for the walk.
    size_t rows = dbi_ids(dbcv_bsites(owner, pool.id)).size();
    EXPECT_EQ(walk(expect[0], rows), expect);
    EXPECT_EQ(dbbs_prev(expect[0]), 0);
    EXPECT_EQ(dbbs_prev(expect[1]), expect[0]);
    // The first walk could use the links left in the cache. After clearing, the same walk has to
    // get them from the rows, so an error on either side shows.
    dbbs_cache_clear(0);
    EXPECT_EQ(walk(expect[0], rows), expect);
    // A removed site stays a row of its owner, outside the list.
    if (rows == expect.size()) {
      EXPECT_EQ(dbi_ids(dbcv_ordered_bsites(owner, pool.id)), expect);
      EXPECT_EQ(dbbs_last(owner), expect.back());
    }
  }
}

TEST_F(Bsite, InsertRefusesAForeignOrMissingNext) {
  open_engine_db();
  int mine = add_cv("s", "dir", "m", "1"), other = add_cv("s", "dir", "o", "1");
  int a = add_bsite(mine, "a"), b = add_bsite(mine, "b"), foreign = add_bsite(other, "f");
  DbiPool pool;
  struct Case {
    const char* what;
    int bs, next;
  };
  // b is already in the list of mine, so a refusal that came after unlinking it would change the
  // order checked below.
  const Case cases[] = {
      {"next of another owner", b, foreign},
      {"next that does not exist", b, 999999},
      {"a bind site that does not exist", 999998, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    int level = dbt_start();
    EXPECT_FALSE(dbbs_insert(c.bs, c.next, mine));
    // The commit makes anything that the refused insert had written lasting, and the two lists
    // would then show it.
    EXPECT_TRUE(dbt_commit(level));
    EXPECT_EQ(pushed(), std::vector<int>{14802});
    EXPECT_EQ(dbi_ids(dbcv_ordered_bsites(mine, pool.id)), (std::vector<int>{a, b}));
    EXPECT_EQ(dbi_ids(dbcv_ordered_bsites(other, pool.id)), std::vector<int>{foreign});
  }
}

TEST_F(Bsite, OrderedFetchWritesEachIdOnce) {
  open_engine_db();
  int owner = add_cv("s", "dir", "d", "1");
  int x = add_bsite(owner, "x"), y = add_bsite(owner, "y"), z = add_bsite(owner, "z"), w = add_bsite(owner, "w");
  DbiPool pool;
  struct Case {
    const char* what;
    // Negative values end a chain, whatever their size.
    std::vector<int> next;  // has_next_bs of x, y, z, w
    std::vector<int> expect;
  };
  // Chains are written from their heads in row order, and a site already written is skipped. In
  // the first case y leads to w, w to z and z to x, giving y, w, z, x. In the fourth x and y both
  // lead to z: x, z, w are written first, and y follows alone. In a circle, which has no head, the
  // first row starts.
  const Case cases[] = {
      {"scrambled row order", {-5, w, x, z}, {y, w, z, x}},
      {"two heads", {y, -1, w, -1}, {x, y, z, w}},
      {"a cycle without a head", {y, z, w, x}, {x, y, z, w}},
      {"two sites with one successor", {z, z, w, -1}, {x, z, w, y}},
      {"a link to itself", {x, -1, -1, -1}, {x, y, z, w}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int ids[] = {x, y, z, w};
    for (int i = 0; i < 4; i++)
      sql("update bsite set has_next_bs = " + std::to_string(c.next[i]) + " where id = " + std::to_string(ids[i]));
    dbbs_cache_clear(0);
    EXPECT_EQ(dbi_ids(dbcv_ordered_bsites(owner, pool.id)), c.expect);
  }
}

TEST_F(Bsite, DescriptorIsNormalised) {
  open_engine_db();
  int owner = add_cv("s", "dir", "d", "1");
  int bs = add_bsite(owner, "t");
  struct Case {
    const char* given;
    int result;
    const char* stored;
  };
  FileSys_SetCaseMode(FILESYS_CASE_LOWER);
  // Parts after the third are dropped and the third is put in lower case, while the second keeps
  // its case. Fewer than three parts are refused, and the two refused cases expect the value
  // stored by the case before them.
  const Case cases[] = {
      {"one/TWO/THREE/four", 1, "one/TWO/three"},
      {"a/b/C", 1, "a/b/c"},
      {"only/two", 0, "a/b/c"},
      {"single", 0, "a/b/c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    // A writable copy is needed because the descriptor is normalised in place: after a success the
    // caller's buffer holds the stored form.
    char buf[64];
    strcpy(buf, c.given);
    int level = dbt_start();
    EXPECT_EQ(dbbs_set_descriptor(bs, buf), c.result);
    EXPECT_TRUE(dbt_commit(level));
    if (c.result) {
      EXPECT_STREQ(buf, c.stored);
    }
    dbbs_cache_clear(0);
    EXPECT_STREQ(dbbs_descriptor(bs), c.stored);
  }
}

TEST_F(Bsite, CacheIsARingOf256) {
  open_engine_db();
  int owner = add_cv("s", "dir", "d", "1");
  std::vector<int> ids;
  int level = dbt_start();
  // One site more than the cache has places for.
  for (int i = 0; i < DBBS_CACHE_SIZE + 1; i++) ids.push_back(dbbs_create(owner, 7, "t", 0));
  EXPECT_TRUE(dbt_commit(level));
  // Starting from an empty cache makes the order of the fetches decide what is overwritten, so the
  // first id fetched is the one that has to go.
  dbbs_cache_clear(0);
  for (int id : ids) ASSERT_NE(dbbs_fetch_bsinfo(id), nullptr);
  EXPECT_EQ(dbbs_cache_find(ids[0]), nullptr);  // overwritten by the 257th
  EXPECT_NE(dbbs_cache_find(ids[1]), nullptr);
  EXPECT_NE(dbbs_cache_find(ids.back()), nullptr);
  // The first site is no longer cached, yet its type 7 is still found, so the call falls back to
  // the database. A site that does not exist gives 0.
  EXPECT_EQ(dbbs_cached_bstype(ids[0]), 7);
  EXPECT_EQ(dbbs_cached_bstype(999999), 0);
}

TEST_F(Bsite, FieldsThroughTheCacheAndWithout) {
  open_engine_db();
  int owner = add_cv("s", "dir", "d", "1");
  int bs = add_bsite(owner, "tag1");
  // In the first round the setters find no cached copy. In the second the site is loaded first,
  // and a setter that changed just the row would leave the old text in the cache. The texts differ
  // between the rounds, so a value left from the first cannot pass in the second.
  for (bool cached : {false, true}) {
    SCOPED_TRACE(cached ? "cached" : "not cached");
    dbbs_cache_clear(0);
    if (cached) {
      ASSERT_NE(dbbs_fetch_bsinfo(bs), nullptr);
    }
    int level = dbt_start();
    std::string tag = cached ? "tagc" : "tagn", ui(300, cached ? 'c' : 'n');
    EXPECT_TRUE(dbbs_set_tag(bs, tag.c_str()));
    EXPECT_TRUE(dbbs_set_ui_info(bs, ui.c_str()));
    EXPECT_TRUE(dbt_commit(level));
    EXPECT_EQ(dbbs_tag(bs), tag);
    EXPECT_EQ(dbbs_ui_info(bs), ui);
    EXPECT_EQ(dbbs_owner(bs), owner);
    // The only site of its owner has no successor, which is stored as a negative number and not as
    // 0.
    EXPECT_LT(dbbs_next(bs), 0);
  }
}

TEST_F(Bsite, FailuresAreNotNone) {
  open_engine_db();
  model m = build_project();
  dbbs_cache_clear(0);
  struct Case {
    const char* what;
    const char* pattern;
    std::function<int()> call;
  };
  // Each pattern is a piece of the statement that the call sends, so the single fault hits that
  // read.
  const Case cases[] = {
      {"bound child", "select has_child from bind", [&] { return dbbs_bound_cv(m.r2, m.P); }},
      {"cached type", "has_next_bs from bsite where id", [&] { return dbbs_cached_bstype(m.r1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dv_fault_inject(c.pattern, 1, -1, -131);
    EXPECT_EQ(c.call(), -1);
    dv_fault_clear();
    // The same call without the fault must answer normally, which shows that the failure was not
    // remembered.
    EXPECT_GT(c.call(), -1);
  }
  EXPECT_EQ(dbbs_bound_cv(m.r2, m.P), m.A);
  // An existing site with nothing bound gives 0, which a caller can tell from the -1 of a failed
  // read.
  EXPECT_EQ(dbbs_bound_cv(m.r1, m.P), 0);
}

TEST_F(Bsite, BindingTimes) {
  open_engine_db();
  model m = build_project();
  sql("update bind set sync_time = null where has_bound_bs = " + std::to_string(m.r3));
  sql("update bind set wa_time = null where has_bound_bs = " + std::to_string(m.a1));
  struct Case {
    const char* what;
    int (*get)(int32_t, int32_t);
    int bs, result;
    std::vector<int> messages;
  };
  // The result -1 covers both a missing binding and a time that is null; the message tells them
  // apart. A missing binding gives 14803 from both functions, while a null time has a number of
  // its own for each.
  const Case cases[] = {
      {"sync of a missing binding", dbbs_get_sync_time, m.r1, -1, {14803}},
      {"wa of a missing binding", dbbs_get_wa_time, m.r1, -1, {14803}},
      {"null sync", dbbs_get_sync_time, m.r3, -1, {14805}},
      {"null wa", dbbs_get_wa_time, m.a1, -1, {14804}},
      {"sync set", dbbs_get_sync_time, m.r2, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    EXPECT_EQ(c.get(c.bs, m.P), c.result);
    EXPECT_EQ(pushed(), c.messages);
  }
  // Three different values show that each setter changes its own column.
  EXPECT_TRUE(dbbs_set_sync_time(m.r2, m.P, 42));
  EXPECT_TRUE(dbbs_set_wa_time(m.r2, m.P, 43));
  EXPECT_TRUE(dbbs_set_bind_time(m.r2, m.P, 44));
  EXPECT_EQ(dbbs_get_sync_time(m.r2, m.P), 42);
  EXPECT_EQ(dbbs_get_wa_time(m.r2, m.P), 43);
  EXPECT_EQ(dbbs_get_bind_time(m.r2, m.P), 44);
  // Unlike the two times above, the bind time of a missing binding is 0 and not -1.
  EXPECT_EQ(dbbs_get_bind_time(m.r1, m.P), 0);
  EXPECT_TRUE(dbbs_is_bound(m.r2, m.P));
  EXPECT_FALSE(dbbs_is_bound(m.r1, m.P));
}

// Turns an array of bindings that ends at a row with has_parent 0 into rows that can be compared.
// A null pointer gives an empty list.
std::vector<std::vector<int>> rows_of(const bindinfo* b) {
  std::vector<std::vector<int>> v;
  for (; b && b->has_parent; b++) v.push_back({b->has_parent, b->has_child, b->has_bound_bs});
  return v;
}

TEST_F(Bsite, CollectedBindings) {
  open_engine_db();
  model m = build_project();
  DbiPool pool;
  using Rows = std::vector<std::vector<int>>;
  struct Case {
    const char* what;
    int cv;
    Rows expect;
  };
  // The bindings below the given member come first, and then those that hold it. For A that is A
  // holding C, followed by R holding A. C has nothing below it, so only its two holders are
  // listed.
  const Case cases[] = {
      {"a member bound twice lists both holders", m.C, {{m.A, m.C, m.a1}, {m.B, m.C, m.b1}}},
      {"a subtree then its holder", m.A, {{m.A, m.C, m.a1}, {m.R, m.A, m.r2}}},
      {"the root member gives every binding", m.R,
       {{m.P, m.R, m.p0}, {m.R, m.A, m.r2}, {m.R, m.B, m.r3}, {m.A, m.C, m.a1}, {m.B, m.C, m.b1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(rows_of(dbbs_fetch_cv_bindings(pool.id, m.P, c.cv)), c.expect);
  }
}

TEST_F(Bsite, CollectionEndsOnACycleAndFailsDeep) {
  open_engine_db();
  model m = build_project();
  DbiPool pool;
  int c1 = add_bsite(m.C, "c1");
  // C holds A again: a cycle A -> C -> A in the bind table.
  bind(m.P, c1, m.C, m.A);
  // Going down from A gives A holding C and C holding A, where it stops because A was already met.
  // The holders of A are R and C, so the binding at c1 appears a second time.
  EXPECT_EQ(rows_of(dbbs_fetch_cv_bindings(pool.id, m.P, m.A)),
            (std::vector<std::vector<int>>{{m.A, m.C, m.a1}, {m.C, m.A, c1}, {m.R, m.A, m.r2}, {m.C, m.A, c1}}));
  // One bind site holding two children two levels down fails the whole
  // collection.
  int D = add_cv("s", "file", "d", "1");
  // The binding that made the circle has to go first, so that the two children bound next are the
  // only reason for the failure.
  sql("delete from bind where has_bound_bs = " + std::to_string(c1));
  bind(m.P, c1, m.C, D);
  bind(m.P, c1, m.C, m.B);
  clear();
  EXPECT_EQ(dbbs_fetch_cv_bindings(pool.id, m.P, m.A), nullptr);
  EXPECT_EQ(pushed(), std::vector<int>{14800});
}

TEST_F(Bsite, BindingListsAndRows) {
  open_engine_db();
  model m = build_project();
  DbiPool pool;
  EXPECT_EQ(rows_of(dbbs_cv_bindings(pool.id, m.P, m.R)), (std::vector<std::vector<int>>{{m.R, m.A, m.r2}, {m.R, m.B, m.r3}}));
  // The result lies in a buffer that the next call of dbbs_bindings fills again, so it is copied
  // to Q before that call.
  bindinfo* first = dbbs_bindings(m.P, 1);
  int Q = add_cv("s", "project", "q", "1");
  int level = dbt_start();
  // Q starts with the five bindings of P. Then r2 gets C as its child, the binding of B at r3
  // moves to parent A under another site number, and the one at b1 is removed, which leaves four.
  EXPECT_TRUE(dbbs_put_bindings(Q, first));
  EXPECT_TRUE(dbbs_update_binding_child(Q, m.r2, m.C));
  EXPECT_TRUE(dbbs_update_binding_parent(Q, m.r3, m.A, m.a1 + 1000, 5));
  EXPECT_TRUE(dbbs_unbind(m.b1, Q));
  EXPECT_TRUE(dbt_commit(level));
  bindinfo* second = dbbs_bindings(Q, 1);
  EXPECT_EQ(first, second);  // the function's own buffer
  std::vector<std::vector<int>> got = rows_of(second), want{
      {m.P, m.R, m.p0}, {m.R, m.C, m.r2}, {m.A, m.C, m.a1}, {m.A, m.B, m.a1 + 1000}};
  // The order is fixed by parent alone, so rows with the same parent may come either way round.
  // Both lists are sorted before they are compared.
  for (size_t i = 1; i < got.size(); i++) EXPECT_LE(got[i - 1][0], got[i][0]);  // sorted by parent
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  // Site r2 is bound in P and, after the copy, in Q as well, whatever child it holds there.
  EXPECT_EQ(dbi_ids(dbbs_bound_asms(m.r2, pool.id)), (std::vector<int>{m.P, Q}));
}

TEST_F(Bsite, QueriesByTagAndDescriptor) {
  open_engine_db();
  int owner = add_cv("s", "dir", "d", "1");
  DbiPool pool;
  int level = dbt_start();
  // The sites share tags and descriptor parts in different combinations: a and c have the tag "x"
  // and the type file, while a and b both start with "s". Each query must therefore pick a
  // different pair.
  int a = dbbs_qcreate(owner, 0, "x", 0, "s/file/a", 1);
  int b = dbbs_qcreate(owner, 0, "y", 0, "s/dir/b", 1);
  int c = dbbs_qcreate(owner, 0, "x", 0, "t/file/c", 1);
  EXPECT_TRUE(dbt_commit(level));
  EXPECT_EQ(dbi_ids(dbcv_bsites_by_tag(owner, "x", pool.id)), (std::vector<int>{a, c}));
  // An empty part of the pattern matches anything, so this one asks for the middle part alone.
  EXPECT_EQ(dbi_ids(dbbs_identify_patn("", "file", "", pool.id)), (std::vector<int>{a, c}));
  EXPECT_EQ(dbi_ids(dbbs_identify_patn("s", "", "", pool.id)), (std::vector<int>{a, b}));
  EXPECT_EQ(dbi_ids(dbbs_bsites_by_cvtype("dir")), std::vector<int>{b});
  bsrec* recs = dbbs_bsites(pool.id, owner);
  ASSERT_NE(recs, nullptr);
  EXPECT_STREQ(recs[1].info, "s/dir/b");
  // The array for the three sites is closed by a record whose bsid is 0.
  EXPECT_EQ(recs[3].bsid, 0);
}

}  // namespace
