/*
 * Checks the queries that return many component versions: pattern searches, free query texts,
 * traversals, distinct lists and the browse query. seed() must run first in each test; it fills
 * the database with twenty rows, opens the pool for results and clears both the cache and the
 * recorded statements. Queries leave the rows they read in the record cache, so several tests look
 * there as well as at the returned lists. Id lists end with 0 and text lists with null.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbi/dbcv_cache.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbcv_query.h"
#include "dbi/dbs_session.h"
#include "dbi/dbt_transact.h"
#include "dvclient/dvclient.h"
#include "emi/emi.h"
#include "tests/dbi/dbi_fixture.h"
#include "tests/support/capture.h"

namespace {

// Adds seeded rows and a memory pool to the sandbox. ids_ follows the order of the rows in seed(),
// so tests can pick a row by its index, such as ids_[7] for project p1.
class Queries : public DbiSandbox {
 protected:
  void TearDown() override {
    // The pool is still MTXID_BAD when a test ends before seed() has opened it.
    if (pool_ != MTXID_BAD) mtx_close(pool_);
    DbiSandbox::TearDown();
  }
  // About twenty varied component versions.
  void seed() {
    open_engine_db();
    const char* rows[][4] = {
        {"sys", "file", "a.c", "1"},    {"sys", "file", "a.c", "2"},   {"sys", "file", "abc", "1"},
        {"sys", "file", "b.c", "1"},    {"sys", "dir", "src", "1"},    {"app", "file", "a.c", "1"},
        {"app", "file", "ac", "1"},     {"app", "project", "p1", "1"}, {"app", "project", "p2", "1"},
        {"app", "project", "p2", "2"},  {"1", "task", "t", "1"},       {"2", "task", "t", "1"},
        {"10", "task", "t", "1"},       {"abc", "task", "t", "1"},     {"3x", "task", "t", "1"},
        {"p4", "task", "u", "1"},       {"5", "task", "u", "1"},       {"px", "task", "u", "1"},
        {"sys", "file", "[ab]c", "1"},  {"sys", "file", "a?c", "1"},
    };
    int level = dbt_start();
    for (auto& r : rows) {
      std::string n = r[2], v = r[3];
      ids_.push_back(dbcv_create(r[0], r[1], n.data(), v.data(), "o", "0", 1, 0, 0, -1, 0, 0, nullptr));
    }
    ASSERT_TRUE(dbt_commit(level));
    pool_ = MTX_OPEN("test");
    // Creating may leave records and statements behind; tests that look at either need to start
    // from nothing.
    dbcv_cache_clear(0);
    clear();
  }
  // A null list counts as empty, so an expected 0 does not tell a refused query from one without
  // rows.
  static int count(const int32_t* ids) {
    int n = 0;
    while (ids && ids[n]) n++;
    return n;
  }
  static int count(char** texts) {
    int n = 0;
    while (texts && texts[n]) n++;
    return n;
  }
  std::vector<int> ids_;
  mtxid pool_ = MTXID_BAD;
};

// The sixteen columns read for a full record, which put 15 commas into the text; the comma count
// further down relies on that.
const char kPrefix[] =
    "select unique compver.id, compver.status, compver.create_time, compver.modify_time, compver.owner, "
    "compver.is_asm, compver.is_model, compver.subsystem, compver.cvtype, compver.name, compver.version, "
    "compver.release, compver.is_product, compver.has_cvtype, compver.has_model, compver.has_super_type from ";

// An empty part and a lone "*" add no condition. A part with "*" or "?" is compared by "matches",
// any other by "=".
TEST_F(Queries, PartPatternsBuildTheirWhereTexts) {
  seed();
  struct Case {
    const char *subsystem, *cvtype, *name, *version;
    const char* where;
    int hits;
  };
  // The leading blank belongs to the expected text: the prefix already ends in one, so the
  // statement has two. "[ab]c" counts as a plain name, since brackets alone do not make a pattern,
  // and finds only the row spelled that way.
  const Case cases[] = {
      {"*", "", "*", "", " compver", 20},
      {"sys", "", "", "", " compver where subsystem = ?", 7},
      {"s*", "file", "a?c", "1", " compver where subsystem matches ? and cvtype = ? and name matches ? and version = ?", 3},
      {"", "", "[ab]c", "", " compver where name = ?", 1},
      {"", "", "", "2", " compver where version = ?", 2},
      {"", "", "", "*2", " compver where version matches ?", 2},
      {"", "file", "a*", "*", " compver where cvtype = ? and name matches ?", 6},
  };
  for (const Case& c : cases) {
    clear();
    std::string name = c.name, version = c.version;
    int32_t* ids = dbcv_query_parts(c.subsystem, c.cvtype, name.data(), version.data(), pool_);
    EXPECT_EQ(count(ids), c.hits) << c.where;
    ASSERT_FALSE(statements().empty());
    EXPECT_EQ(statements().front(), kPrefix + std::string(c.where));
  }
}

TEST_F(Queries, CommonQueryFillsTheCacheOnlyWithinItsRoom) {
  seed();
  int32_t* ids = dbcv_query_cvs("select id from compver where subsystem = 'sys'");
  ASSERT_EQ(count(ids), 7);
  for (int32_t* p = ids; *p; p++) EXPECT_NE(dbcv_cache_find(*p), nullptr);
  clear();
  // Both sides read the cached record, and the check after it proves that no statement was needed.
  EXPECT_STREQ(dbcv_name(ids[0]), dbcv_cache_find(ids[0])->name);
  EXPECT_TRUE(statements().empty());  // read from the cache

  // More rows than the cache's room: only the first fill it.
  std::vector<int> more;
  int level = dbt_start();
  for (int i = 0; i < DBCV_CACHE_START + 8; i++) {
    std::string n = "many" + std::to_string(i), v = "1";
    more.push_back(dbcv_create("many", "file", n.data(), v.data(), "o", "0", 1, 0, 0, -1, 0, 0, nullptr));
  }
  ASSERT_TRUE(dbt_commit(level));
  dbcv_cache_clear(0);
  std::string all = "*", empty;
  ids = dbcv_query_parts("many", "", empty.data(), all.data(), pool_);
  ASSERT_EQ(count(ids), DBCV_CACHE_START + 8);
  int cached = 0;
  for (int32_t* p = ids; *p; p++) cached += dbcv_cache_find(*p) != nullptr;
  // Of the 520 rows 512 are cached, and they are the first ones. A query stops filling when the
  // room is used up, unlike single fetches, which overwrite the oldest entry.
  EXPECT_EQ(cached, DBCV_CACHE_START);
  EXPECT_NE(dbcv_cache_find(ids[0]), nullptr);
  EXPECT_EQ(dbcv_cache_find(ids[DBCV_CACHE_START]), nullptr);
  // A list longer than the room loads only its first ids.
  dbcv_cache_clear(0);
  std::vector<int32_t> list(more.begin(), more.end());
  // dbcv_cache_cvs takes no length, so the list needs its closing 0.
  list.push_back(0);
  clear();
  EXPECT_TRUE(dbcv_cache_cvs(list.data()));
  std::string text = statements().front();
  EXPECT_EQ(text.rfind(kPrefix + std::string("compver where id in (  ") + std::to_string(more[0]) + ", " +
                           std::to_string(more[1]) + ", ", 0),
            0u);
  // 15 commas from the column list and 511 between 512 ids: the ids past the room are not even
  // asked for.
  EXPECT_EQ(std::count(text.begin(), text.end(), ','), 15 + DBCV_CACHE_START - 1);
  EXPECT_NE(dbcv_cache_find(more[DBCV_CACHE_START - 1]), nullptr);
  EXPECT_EQ(dbcv_cache_find(more[DBCV_CACHE_START]), nullptr);
}

// After a deadlock the query runs again with dirty reads just to collect the ids, then each record
// is fetched by id under committed read, so that uncommitted data does not end up in the cache.
TEST_F(Queries, DeadlockReadsDirtyThenFetchesAgainCommitted) {
  seed();
  std::string name = "a.c", version = "*";
  // Run once without a fault so the statements are prepared, and then drop the records this run
  // cached.
  ASSERT_EQ(count(dbcv_query_parts("sys", "file", name.data(), version.data(), pool_)), 2);  // prepared
  dbcv_cache_clear(0);
  dv_fault_inject("cvinfoq_c", 1, -1, -143);
  clear();
  int32_t* ids = nullptr;
  Captured c = capture_both([&] { ids = dbcv_query_parts("sys", "file", name.data(), version.data(), pool_); });
  ASSERT_EQ(count(ids), 2);
  // The ids are reported after the second level change, which shows that the fetches happen once
  // committed read is back.
  std::string expect_err = "DEADLOCK dbcv_fetch_cvinfo_query: " + std::string(kPrefix) +
                           " compver where subsystem = ? and cvtype = ? and name = ?\n"
                           "ISOLATION LEVEL=0\nISOLATION LEVEL=1\ncvid=" +
                           std::to_string(ids[0]) + "\ncvid=" + std::to_string(ids[1]) + "\n";
  EXPECT_EQ(c.err, expect_err);
  std::vector<std::string> iso;
  for (const std::string& s : statements())
    if (s.rfind("set isolation", 0) == 0) iso.push_back(s);
  EXPECT_EQ(iso, (std::vector<std::string>{"set isolation to dirty read", "set isolation to committed read"}));
  // The session must not be left in dirty read, as later statements would inherit it.
  EXPECT_EQ(dbs_iso_level(), 1);
  EXPECT_NE(dbcv_cache_find(ids[0]), nullptr);
}

// Slots are handed out from 0 upwards, and a start without a free slot answers -1 with message
// 14609. Ending the traversals makes the slots usable again.
TEST_F(Queries, TraversalsHaveTwentySlotsAndKeepTheirOwnLists) {
  seed();
  std::string all = "*";
  std::vector<int> slots;
  for (int i = 0; i < DBCV_TRAVERSALS; i++) {
    std::string n = "t", v = "*";
    slots.push_back(dbcv_traverse_start("", "task", n.data(), v.data(), pool_));
    ASSERT_EQ(slots.back(), i);
  }
  std::string n = "t", v = "*";
  EXPECT_EQ(dbcv_traverse_start("", "task", n.data(), v.data(), pool_), -1);
  EXPECT_EQ(pushed(), std::vector<int>{14609});
  for (int s : slots) EXPECT_TRUE(dbcv_traverse_end(s));
  // The caller's pool may go before the traversal ends.
  mtxid caller = MTX_OPEN("caller");
  int slot = dbcv_traverse_start("", "task", n.data(), v.data(), caller);
  // The traversal still delivers its five ids after this, so its list cannot live in the caller's
  // pool.
  mtx_close(caller);
  int seen = 0;
  while (dbcv_traverse_next(slot)) seen++;
  EXPECT_EQ(seen, 5);
  // A 0 at the regular end pushes nothing. That last call also gives up the slot, so one more call
  // answers 0 again but with 14600; only the message tells the two apart.
  EXPECT_TRUE(emi_empty(0));
  EXPECT_EQ(dbcv_traverse_next(slot), 0);
  EXPECT_EQ(pushed(), std::vector<int>{14600});
  // The nearest values outside the valid range 0 to DBCV_TRAVERSALS - 1. Each of the two calls
  // pushes its own 14600.
  for (int bad : {-1, DBCV_TRAVERSALS}) {
    EXPECT_EQ(dbcv_traverse_next(bad), 0);
    EXPECT_FALSE(dbcv_traverse_end(bad));
    EXPECT_EQ(pushed(), (std::vector<int>{14600, 14600}));
  }
}

// A text with a second statement is refused as a whole: the part before the semicolon would match
// all 20 rows on its own, yet no ids come back.
TEST_F(Queries, QueryTextsRunOnlyAsOneReadOnlyStatement) {
  seed();
  struct Case {
    const char* text;
    int hits;
  };
  const Case cases[] = {
      {"select id where nothing", 0},
      {"select id from compver where cvtype = 'task'", 8},
      {"select id from compver; delete from compver", 0},
      {"select id from compver where 1 = 1; update compver set name = 'x'", 0},
  };
  for (const Case& c : cases) {
    emi_clear(0);
    EXPECT_EQ(count(dbcv_query_cvs(c.text)), c.hits) << c.text;
  }
  std::string all = "*", e;
  // All rows are still there and the first keeps its name, so neither the delete nor the update
  // took effect.
  EXPECT_EQ(count(dbcv_query_parts("", "", e.data(), all.data(), pool_)), 20);
  EXPECT_STREQ(dbcv_name(ids_[0]), "a.c");
}

TEST_F(Queries, DistinctListsAndTheHighestInstance) {
  seed();
  std::string name = "t";
  EXPECT_EQ(count(dbcv_get_uniq_subsystems("task", name.data())), 5);
  // Subsystems are compared as numbers, so "10" beats "2", and "abc" does not count.
  EXPECT_EQ(dbcv_get_max_instance("task", name.data(), nullptr), 10);
  name = "u";
  // With the prefix "p", "p4" counts as 4 and "px" as nothing, while "5" counts without the prefix
  // and is the highest.
  EXPECT_EQ(dbcv_get_max_instance("task", name.data(), "p"), 5);
  name = "a.c";
  char** versions = dbcv_get_uniq_versions("sys", nullptr, name.data(), "", nullptr);
  ASSERT_EQ(count(versions), 2);
  clear();
  char** names = dbcv_get_uniq_projnames(nullptr, "0");
  // Three project rows share two names, and the null argument adds no condition to the statement.
  EXPECT_EQ(count(names), 2);
  EXPECT_EQ(statements().front(), "select unique name from compver where cvtype = 'project' and status = ?");
  mtxid pool = pool_;
  sql("update compver set has_super_type = " + std::to_string(ids_[0]) + " where cvtype = 'dir'");
  EXPECT_EQ(count(dbcv_subtypes(ids_[0], pool)), 1);
}

TEST_F(Queries, SubprojectsAreTheProjectsBoundDirectly) {
  seed();
  // The bindings below put p2 and a file under p1, and the second version of p2 under p2. Only p2
  // may come back for p1: the file is no project, and the other version lies one level deeper.
  int top = ids_[7], p2 = ids_[8], file = ids_[0];
  sql("update compver set is_asm = 1 where cvtype = 'project'");
  sql("insert into bind (has_asm, has_child) values (" + std::to_string(top) + ", " + std::to_string(p2) + ")");
  sql("insert into bind (has_asm, has_child) values (" + std::to_string(top) + ", " + std::to_string(file) + ")");
  sql("insert into bind (has_asm, has_child) values (" + std::to_string(p2) + ", " + std::to_string(ids_[9]) + ")");
  int32_t* subs = dbcv_query_subprojs(top);
  ASSERT_EQ(count(subs), 1);
  EXPECT_EQ(subs[0], p2);
  EXPECT_EQ(count(dbcv_query_subprojs(file)), 0);
}

// Every row gives three texts, with the shortened name second and the attribute's text third.
// "problem" has 7 characters, so "problem123" becomes "123", and "pr", being shorter than that,
// becomes empty.
TEST_F(Queries, BrowseQueryCutsTheCvtypeLengthFromNames) {
  seed();
  sql("insert into compver (subsystem, cvtype, name, version) values ('cr', 'problem', 'problem123', '1')");
  sql("insert into compver (subsystem, cvtype, name, version) values ('cr', 'problem', 'pr', '1')");
  sql("insert into attrib (name, textval, is_attr_of) select 'title', 'text of ' || name, id from compver "
      "where subsystem = 'cr'");
  char** rows = dbcv_pts_browse_query("select id from compver where subsystem = 'cr'", "problem", "title");
  ASSERT_EQ(count(rows), 6);
  std::vector<std::string> got(rows, rows + 6);
  std::vector<std::string> names = {got[1], got[4]};
  // The two rows may come in either order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"", "123"}));
  EXPECT_EQ(got[2].rfind("text of ", 0), 0u);
  char** none = dbcv_pts_browse_query(nullptr, "problem", "title");
  EXPECT_EQ(none[0], nullptr);
  // Missing arguments give the same empty list as a missing query, down to the pointer, and not
  // null.
  EXPECT_EQ(dbcv_pts_browse_query("select id from compver", nullptr, nullptr), none);
}

}  // namespace
