/*
 * Checks the reads that follow a project's structure: children, parents, members, bind sites and
 * the combined query that returns all of these with chosen attributes. build_project supplies the
 * same small tree to each test, and the expected lists are ids from it. The combined query returns
 * only success or failure; its three result lists are fetched by separate calls afterwards and
 * stay until a later query succeeds. Ids use 0 for none and -1 for a failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbi/dbcv_acckey.h"
#include "dbi/dbcv_proj.h"
#include "dbi/dbt_transact.h"
#include "dbi/dbu_acckey.h"
#include "dvclient/dvclient.h"
#include "tests/dbi/dbi_fixture.h"

namespace {

using Proj = DbiSandbox;


// Copies a null-ended list into strings of its own, needed because a later call may free the list.
// A null list gives an empty vector.
std::vector<std::string> texts_of(char* const* list) {
  std::vector<std::string> v;
  for (; list && *list; list++) v.push_back(*list);
  return v;
}


TEST_F(Proj, CombinedQueryPutsUnboundBindSitesFirst) {
  open_engine_db();
  ASSERT_TRUE(dbu_set_builtin_acc_keys());
  ASSERT_TRUE(dbu_add_acc_key("created_in"));     // index 9: a column
  ASSERT_TRUE(dbu_add_acc_key("modifiable_in"));  // index 10: no column
  model m = build_project();
  int rel = add_cv("s", "file", "r", "1", "rel1");
  sql("update compver set release = (select release from compver where id = " + std::to_string(rel) +
      "), status = '0', is_product = 1 where id = " + std::to_string(m.A));
  // No release has id 999, so the release text for this row is expected as "<void>", while the
  // other row gets the name "rel1".
  sql("update compver set release = 999, is_asm = 1 where id = " + std::to_string(m.B));
  int level = dbt_start();
  ASSERT_TRUE(dbcv_update_acc_keys(m.A, "created_in", "db1"));
  ASSERT_TRUE(dbcv_update_acc_keys(m.B, "created_in", "db2"));
  ASSERT_TRUE(dbt_commit(level));
  // The "_is_local_dbid" fields compare the stored value with this id: "db1" gives "1" and "db2"
  // gives "0". A key without a column gives "-1".
  dbcv_set_local_dbid("db1");
  ASSERT_GT(dbcv_local_created_in_key(), 0);
  DbiPool pool;
  const char* fields[] = {"name", "release", "is_asm", "is_product", "status", "created_in_is_local_dbid",
                          "modifiable_in_is_local_dbid"};
  ASSERT_TRUE(dbcv_bsites_bindings_attrs(m.P, m.R, fields, 7, pool.id));
  EXPECT_EQ(dbi_ids(dbcv_bsites_bindings_attrs_cvs()), (std::vector<int>{m.A, m.B}));
  // Three bind sites stand beside two children, as the unbound site comes first. The lists
  // therefore do not pair by index: the first child belongs to the second site.
  EXPECT_EQ(dbi_ids(dbcv_bsites_bindings_attrs_bsites()), (std::vector<int>{m.r1, m.r2, m.r3}));
  // The texts run child by child in the order of the fields, 2 times 7 in all. A status of "0"
  // comes out as an empty text.
  EXPECT_EQ(texts_of(dbcv_bsites_bindings_attrs_attrs()),
            (std::vector<std::string>{"a", "rel1", "0", "1", "", "1", "-1", "b", "<void>", "1", "0", "", "0", "-1"}));

  // Parent 0 is the project's own level; an unknown field keeps the lists.
  const char* one[] = {"name"};
  ASSERT_TRUE(dbcv_bsites_bindings_attrs(m.P, 0, one, 1, pool.id));
  EXPECT_EQ(texts_of(dbcv_bsites_bindings_attrs_attrs()), std::vector<std::string>{"root"});
  struct Case {
    const char* field;
  };
  // A trailing blank, a key without its suffix and an empty name are all unknown fields.
  const Case bad[] = {{"owner "}, {"created_in"}, {""}};
  for (const Case& c : bad) {
    SCOPED_TRACE(c.field);
    const char* f[] = {"name", c.field};
    EXPECT_FALSE(dbcv_bsites_bindings_attrs(m.P, m.R, f, 2, pool.id));
    // These are still the lists of the call with parent 0; the refused call asked for another
    // parent and must not touch them.
    EXPECT_EQ(dbi_ids(dbcv_bsites_bindings_attrs_cvs()), std::vector<int>{m.R});
    EXPECT_EQ(dbi_ids(dbcv_bsites_bindings_attrs_bsites()), std::vector<int>{m.p0});
  }
}

TEST_F(Proj, StructureReads) {
  open_engine_db();
  model m = build_project();
  DbiPool pool;
  struct Case {
    const char* what;
    std::vector<int> got, expect;
  };
  const Case cases[] = {
      {"children", dbi_ids(dbcv_children(m.R, m.P, pool.id)), {m.A, m.B}},
      {"parents of a member bound twice", dbi_ids(dbcv_parents(m.C, m.P, pool.id)), {m.A, m.B}},
      {"members", dbi_ids(dbcv_members(m.P, pool.id)), {m.R, m.A, m.B, m.C}},
      {"used in", dbi_ids(dbcv_used_in(m.C, pool.id)), {m.P}},
      {"bound bind sites", dbi_ids(dbcv_bound_bsites(m.P, m.C, pool.id)), {m.a1, m.b1}},
      {"counts of children with bind sites", dbi_ids(dbcv_children_bs_count_ary(m.P, m.R)), {m.A, 1, m.B, 1}},
      {"singletons", {dbcv_asm_root(m.P), dbcv_fetch_bindings(m.P, m.r2), dbcv_child_by_name(m.R, m.P, "b"),
                      dbcv_is_member(m.C, m.P)},
       {m.R, m.A, m.B, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Row order is not part of the contract here, so both sides are sorted as copies and compared
    // by content.
    std::vector<int> got = c.got, expect = c.expect;
    std::sort(got.begin(), got.end());
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(got, expect);
  }
  EXPECT_EQ(dbcv_child_by_name(m.R, m.P, "none"), 0);
  std::vector<std::string> times = texts_of(dbcv_children_bindtime_ary(m.P, m.R));
  // Each of the two children gives three texts, with the child's id as the second.
  ASSERT_EQ(times.size(), 6u);
  EXPECT_EQ(times[1], std::to_string(m.A));
  EXPECT_EQ(texts_of(dbcv_children_bindtime_ary(m.P, m.R)), times);  // the previous list freed
  int level = dbt_start();
  EXPECT_TRUE(dbcv_set_sync_time(m.P, 77));
  EXPECT_TRUE(dbcv_set_wa_time(m.P, 78));
  EXPECT_TRUE(dbt_commit(level));
  // Both times reach every binding of the project: one for the root, two for its children and two
  // for the member bound twice, 5 in all.
  EXPECT_EQ(query_int("select count(*) from bind where sync_time = 77 and wa_time = 78"), 5);
}

TEST_F(Proj, FailuresAreNotNone) {
  open_engine_db();
  model m = build_project();
  // Two children of one name under a parent make the singleton fail.
  sql("update compver set name = 'a', version = '2' where id = " + std::to_string(m.B));
  // Compare the 0 for an unknown name above: two matching rows are an error, so a caller has to
  // test for -1 before using the result as an id.
  EXPECT_EQ(dbcv_child_by_name(m.R, m.P, "a"), -1);
  dv_fault_inject("has_bound_bs = ?", 1, -1, -131);
  EXPECT_EQ(dbcv_fetch_bindings(m.P, m.r2), -1);
}

}  // namespace
