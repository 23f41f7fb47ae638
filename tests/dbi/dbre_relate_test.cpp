/*
 * Checks named relations between component versions, from creating rows and walking the successor
 * history to querying and removing them, and then the helpers that keep a server address per
 * database path. The Relate tests open an engine database, build the scratch project for its ids
 * and add rows through relate; the ServerHelpers test needs no engine database and works against a
 * fake post router and a fixed host name.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "dbi/dbre_relate.h"
#include "dbi/dbt_transact.h"
#include "dvclient/dvclient.h"
#include "kiv/engsvc.h"
#include "platform/dbutils.h"
#include "platform/posts.h"
#include "tests/dbi/dbi_fixture.h"
#include "tests/support/capture.h"
#include "tests/support/fake_router.h"
#include "tests/support/helper_home.h"

namespace {

// The relation code is reset first, while the session it works on has not yet been torn down.
class Relate : public DbiSandbox {
 protected:
  void TearDown() override {
    dbre_reset();
    DbiSandbox::TearDown();
  }
  static void relate(int from, const char* name, int to) {
    int level = dbt_start();
    EXPECT_TRUE(dbre_relate_create(from, name, to));
    EXPECT_TRUE(dbt_commit(level));
  }
};

std::vector<std::string> texts_of(char** list) {
  std::vector<std::string> v;
  for (; list && *list; list++) v.push_back(*list);
  return v;
}

// The rows form the chain A, B, C. The full walks include the starting version and go outward from
// it, while the direct lists leave it out.
TEST_F(Relate, HistoryWalksBothWays) {
  open_engine_db();
  model m = build_project();
  int A = m.A, B = m.B, C = m.C;
  relate(A, "successor", B);
  relate(B, "successor", C);
  relate(C, "derived", A);  // another name is not history
  DbiPool pool;
  struct Case {
    const char* what;
    std::vector<int> got, expect;
  };
  // The queries run while this array is built, before the cycle is added, so the loop below only
  // compares stored results.
  const Case cases[] = {
      {"all successors of A", dbi_ids(dbre_all_successors(A, pool.id)), {A, B, C}},
      {"all predecessors of C", dbi_ids(dbre_all_predecessors(C, pool.id)), {C, B, A}},
      {"direct successors of A", dbi_ids(dbre_successors(A, pool.id)), {B}},
      {"direct predecessors of A", dbi_ids(dbre_predecessors(A, pool.id)), {}},
      {"A before C", {dbre_is_predecessor_of(A, C, pool.id)}, {1}},
      {"C before A", {dbre_is_predecessor_of(C, A, pool.id)}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.expect);
  }
  // A cycle back to the start: the start is not written twice.
  relate(C, "successor", A);
  // With C leading back to A, the walk from A visits A, B, C and stops at the known A. Backwards
  // from B it gives B, A, C.
  EXPECT_EQ(dbi_ids(dbre_all_successors(A, pool.id)), (std::vector<int>{A, B, C}));
  EXPECT_EQ(dbi_ids(dbre_all_predecessors(B, pool.id)), (std::vector<int>{B, A, C}));
}

TEST_F(Relate, PredecessorCheckOnlyReads) {
  open_engine_db();
  model m = build_project();
  relate(m.A, "successor", m.B);
  int before = query_int("select count(*) from relate");
  struct Case {
    int cv, pred, result;
  };
  // dbre_is_pred takes the later version first, so {B, A} asks whether A precedes B;
  // dbre_is_predecessor_of above takes the earlier one first.
  const Case cases[] = {{m.B, m.A, 1}, {m.A, m.B, 0}, {m.C, m.A, 0}};
  for (const Case& c : cases) EXPECT_EQ(dbre_is_pred(c.cv, c.pred), c.result);
  EXPECT_EQ(query_int("select count(*) from relate"), before);
  EXPECT_FALSE(dbt_intransac());
}

TEST_F(Relate, CreateConfirmsAnotherSessionsRow) {
  open_engine_db();
  model m = build_project();
  struct Case {
    int duplicates;
    int result;
  };
  // The injected -239/-100 is a duplicate-key error although no such row exists. After one such
  // failure the create must still succeed and leave the row; when DBRE_CREATE_ROUNDS inserts fail
  // it gives up with 0. Neither outcome may leave a message on the stack.
  const Case cases[] = {{1, 1}, {DBRE_CREATE_ROUNDS, 0}};
  relate(m.B, "uses", m.C);  // prepares the insert
  int to = m.B;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duplicates);
    dv_fault_inject("insert into relate", c.duplicates, -239, -100);
    clear();
    pushed();
    int level = dbt_start();
    EXPECT_EQ(dbre_relate_create(m.A, "uses", to), c.result);
    EXPECT_TRUE(dbt_commit(level));
    dv_fault_clear();
    EXPECT_TRUE(pushed().empty());
    // The second case needs another target, since the row A uses B now exists and would satisfy
    // the create.
    to = m.C;
  }
  int t = 0;
  EXPECT_TRUE(dbre_relation_create_time(m.A, "uses", m.B, &t));
  EXPECT_GT(t, 0);
  EXPECT_FALSE(dbre_relate_exists(m.A, "uses", m.C));
}

TEST_F(Relate, InvalidTriplesSendNoStatement) {
  open_engine_db();
  struct Case {
    int from;
    const char* name;
    int to;
  };
  // A zero or negative id and an empty or null name are refused before any SQL is sent.
  const Case cases[] = {{-1, "successor", 5}, {5, "", 6}, {0, "x", 6}, {5, "x", -1}, {5, nullptr, 6}};
  for (const Case& c : cases) {
    clear();
    EXPECT_FALSE(dbre_relate_exists(c.from, c.name, c.to));
    EXPECT_TRUE(statements().empty());
  }
}

int g_modified = 0;
// Keeps only the last version reported, so the value depends on the order of the removals.
int record_modify(cvid cv) {
  g_modified = cv;
  return 1;
}

TEST_F(Relate, QueryNamesAndRemoval) {
  open_engine_db();
  model m = build_project();
  relate(m.A, "successor", m.B);
  relate(m.A, "uses", m.C);
  relate(m.C, "uses", m.B);
  DbiPool pool;
  using T = std::vector<std::string>;
  auto sorted = [](T v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  std::string a = std::to_string(m.A), b = std::to_string(m.B), c = std::to_string(m.C);
  EXPECT_EQ(sorted(texts_of(dbre_relationships(m.A, pool.id))), (T{"successor", "uses"}));
  // Each row comes back as three strings, from, to and name, so three rows give 9. A zero id or an
  // empty name matches everything.
  EXPECT_EQ(texts_of(dbre_query_relationships(0, 0, "", pool.id)).size(), 9u);
  EXPECT_EQ(sorted(texts_of(dbre_query_relationships(0, 0, "uses", MTXID_BAD))), sorted(T{a, c, "uses", c, b, "uses"}));
  EXPECT_EQ(texts_of(dbre_query_relationships(m.A, m.C, "", pool.id)), (T{a, c, "uses"}));
  EXPECT_EQ(texts_of(dbre_query_relationships(m.A, 0, "successor", pool.id)), (T{a, b, "successor"}));
  // Only the modify-time service is filled in; the previous table is put back once the removals
  // are committed.
  engsvc svc{};
  svc.cvm_update_modify_time = record_modify;
  const engsvc* old = engsvc_set(&svc);
  int level = dbt_start();
  EXPECT_TRUE(dbre_unrelate(m.A, "uses", m.C));
  // Removes the rows that point at B as well: A successor B and C uses B. With A uses C already
  // gone, the table is empty.
  EXPECT_TRUE(dbre_unrelate_all(m.B));
  EXPECT_TRUE(dbt_commit(level));
  engsvc_set(old);
  EXPECT_EQ(g_modified, m.B);
  EXPECT_EQ(query_int("select count(*) from relate"), 0);
}

const char* test_host() { return "enghost"; }

// The router is a member of the fixture, so TearDown withdraws its pointer before the object is
// destroyed.
class ServerHelpers : public HelperHome {
 protected:
  void SetUp() override {
    HelperHome::SetUp();
    Post_SetRouter(&router_);
    dbutils_SetHostName(test_host);
  }
  void TearDown() override {
    dbre_reset();
    dbutils_SetHostName(nullptr);
    Post_SetRouter(nullptr);
    HelperHome::TearDown();
  }
  FakeRouter router_;
};

TEST_F(ServerHelpers, ForwardToTheServerPosts) {
  EXPECT_STREQ(getServer_impl("/data/p"), "");
  EXPECT_EQ(setServer_impl("/data/p", "http://web:80"), 1);
  EXPECT_STREQ(getServer_impl("/data/p"), "http://web:80");
  EXPECT_EQ(removeServer_impl("/data/p"), 1);
  EXPECT_STREQ(getServer_impl("/data/p"), "");
  router_.help_url = "http://helphost:8090";
  std::string java = home_ + "/jre/bin/java";
  std::ofstream(java) << "#!/bin/sh\necho https\n";
  chmod(java.c_str(), 0700);
  std::string first = getDefaultServer_impl();
  EXPECT_EQ(first, "https://enghost:8090");
  EXPECT_EQ(std::string(getDefaultServer_impl()), first);
}

}  // namespace
