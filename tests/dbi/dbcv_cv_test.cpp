/*
 * Checks how component versions are created, looked up, cached, changed and deleted in a sandbox
 * database. Each test opens the engine database first, makes its rows through bulk, add_cv or
 * dbcv_create, and compares results with the stored rows, the recorded statements or the pushed
 * message numbers. Direct calls to the create, set and delete functions sit between dbt_start and
 * dbt_commit. The record cache is shared by the calls of a test, so tests clear or load it on
 * purpose to tell a cached answer from one read from the database.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbi/dbcv_cache.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbs_session.h"
#include "dbi/dbt_transact.h"
#include "dvclient/dvclient.h"
#include "emi/emi.h"
#include "platform/FileSys.h"
#include "tests/dbi/dbi_fixture.h"
#include "tests/support/capture.h"

namespace {

using Compver = DbiSandbox;

// count component versions s/file/<prefix><i>/1 in one transaction; their ids.
std::vector<int> bulk(int count, const char* prefix = "f") {
  std::vector<int> ids;
  int level = dbt_start();
  for (int i = 0; i < count; i++) {
    // dbcv_create folds case in the caller's buffers, so each row gets its own writable strings
    // rather than literals.
    std::string n = prefix + std::to_string(i), v = "1";
    ids.push_back(dbcv_create("s", "file", n.data(), v.data(), "bob", "3", 500, 0, 0, 1, 0, 0, nullptr));
  }
  EXPECT_TRUE(dbt_commit(level));
  return ids;
}

// Runs a select of one integer. A negative indicator marks a null column and gives DV_NULL_INT; a
// nonzero sqlcode fails the test without stopping it, so the caller still gets a number.
int scalar(const std::string& text) {
  int v = 0, ind = 0;
  dv_var out[] = {dv_int(&v, &ind)};
  dv_select_into(text.c_str(), nullptr, 0, out, 1);
  EXPECT_EQ(dv_sqlca.sqlcode, 0) << text;
  return ind < 0 ? DV_NULL_INT : v;
}

// Both limits are inclusive: 155 and 32 characters are found, one more is refused with its own
// message. An unknown but well-formed name is no error, it answers 0 and pushes nothing.
TEST_F(Compver, IdentifyChecksNameAndVersionLengths) {
  open_engine_db();
  std::string name155(155, 'n'), version32(32, 'v');
  int id = add_cv("s", "file", name155.c_str(), version32.c_str());
  struct Case {
    std::string name, version;
    int result;  // -2: the id made above
    std::vector<int> messages;
    const char* top;
  };
  const Case cases[] = {
      {name155, version32, -2, {}, nullptr},
      {name155 + "n", version32, 0, {14611}, "Object version name '%s' is too long, use at most 155 characters."},
      {name155, version32 + "v", 0, {14612}, "Object version version '%s' is too long, use at most 32 characters."},
      {"other", "1", 0, {}, nullptr},
  };
  for (const Case& c : cases) {
    clear();
    EXPECT_EQ(dbcv_identify("s", "file", c.name.c_str(), c.version.c_str()), c.result == -2 ? id : c.result);
    if (c.top) {
      // The message quotes the offending part in full, so the %s becomes the 156-character name
      // for 14611 and the 33-character version for 14612.
      std::string expect = c.top;
      expect.replace(expect.find("%s"), 2, c.messages[0] == 14611 ? c.name : c.version);
      EXPECT_EQ(emi_gettop(0), expect);
      // The length check comes before the database: a refused name sends no statement.
      EXPECT_TRUE(statements().empty());
    }
    // Keep this after emi_gettop, because pushed() empties the message stack as it reads it.
    EXPECT_EQ(pushed(), c.messages);
  }
}

// Creating writes the folded name and version back to the caller, while identifying folds for the
// lookup only and leaves the caller's text alone.
TEST_F(Compver, CaseMappingInPlaceOnlyWhereCreating) {
  open_engine_db();
  FileSys_SetCaseMode(FILESYS_CASE_LOWER);
  char name[] = "Main.C", version[] = "V1";
  ASSERT_EQ(dbt_start(), 1);
  int id = dbcv_create("S", "file", name, version, "o", "0", 1, 0, 0, -1, 0, 0, nullptr);
  ASSERT_TRUE(dbt_commit(1));
  EXPECT_STREQ(name, "main.c");
  EXPECT_STREQ(version, "v1");
  const char* query_name = "MAIN.c";
  EXPECT_EQ(dbcv_identify("S", "file", query_name, "V1"), id);
  EXPECT_STREQ(query_name, "MAIN.c");
  EXPECT_EQ(dbcv_identify("s", "file", "main.c", "v1"), 0);  // subsystem as given
}

// Three kinds of release must stay apart: a null name stores a null column and has id 0, an empty
// name is a real release with an id above 0, and an unknown name answers -1 without adding a row.
TEST_F(Compver, ReleasesAreResolvedCreatedAndCleanedUp) {
  open_engine_db();
  int a = add_cv("s", "file", "a", "1", nullptr);
  EXPECT_EQ(scalar("select count(*) from compver where id = " + std::to_string(a) + " and release is null"), 1);
  EXPECT_EQ(dbcv_get_release_id("r9"), -1);
  EXPECT_EQ(scalar("select count(*) from release"), 0);
  // No component version refers to this row. Creating the next one with a release removes it,
  // which is the cleanup checked below.
  sql("insert into release (name) values ('orphan')");
  std::string long_name(250, 'r');
  int b = add_cv("s", "file", "b", "1", long_name.c_str());
  EXPECT_EQ(scalar("select count(*) from release where name = 'orphan'"), 0);
  EXPECT_STREQ(dbcv_release_name(b), long_name.c_str());
  int c = add_cv("s", "file", "c", "1", "");
  EXPECT_GT(dbcv_get_release_id(""), 0);
  EXPECT_STREQ(dbcv_release_name(c), "");
  EXPECT_EQ(dbcv_release_name(a), nullptr);
  EXPECT_EQ(dbcv_get_release_id(nullptr), 0);
}

// Permanent entries lie outside the ring: they take away room, but neither overwriting nor
// dbcv_cache_clear(0) removes them. dbcv_cache_find looks only in the cache, so a null here means
// evicted, not missing from the database.
TEST_F(Compver, TheRingOverwritesTheOldestAndPermanentEntriesStay) {
  open_engine_db();
  // The three extra rows keep ids[room + 1] inside the vector for a room of up to DBCV_CACHE_START
  // + 1.
  std::vector<int> ids = bulk(DBCV_CACHE_START + 3);
  dbs_set_perm_cache_mode(1);
  ASSERT_NE(dbcv_fetch_cvinfo(ids[0]), nullptr);
  dbs_set_perm_cache_mode(0);
  EXPECT_TRUE(dbcv_is_permanent(ids[0]));
  dbcv_cache_clear(0);
  int room = dbcv_cache_room();
  for (int i = 1; i <= room; i++) ASSERT_NE(dbcv_fetch_cvinfo(ids[i]), nullptr);
  EXPECT_NE(dbcv_cache_find(ids[1]), nullptr);
  // The room is exactly full with ids[1] up to ids[room], so this fetch takes the place of ids[1],
  // the oldest entry that is not permanent, and ids[2] becomes the next in line.
  ASSERT_NE(dbcv_fetch_cvinfo(ids[room + 1]), nullptr);  // one past the room
  EXPECT_EQ(dbcv_cache_find(ids[1]), nullptr);
  EXPECT_NE(dbcv_cache_find(ids[2]), nullptr);
  EXPECT_NE(dbcv_cache_find(ids[0]), nullptr);
  dbcv_cache_clear(0);
  EXPECT_NE(dbcv_cache_find(ids[0]), nullptr);
  EXPECT_EQ(dbcv_cache_find(ids[2]), nullptr);
}

TEST_F(Compver, The513thFetchEvictsTheFirst) {
  open_engine_db();
  std::vector<int> ids = bulk(DBCV_CACHE_START + 1);
  // Start from an empty ring, so that exactly DBCV_CACHE_START fetches fill it and the next one
  // evicts ids[0].
  dbcv_cache_clear(0);
  for (int i = 0; i < DBCV_CACHE_START; i++) ASSERT_NE(dbcv_fetch_cvinfo(ids[i]), nullptr);
  EXPECT_NE(dbcv_cache_find(ids[0]), nullptr);
  ASSERT_NE(dbcv_fetch_cvinfo(ids[DBCV_CACHE_START]), nullptr);
  EXPECT_EQ(dbcv_cache_find(ids[0]), nullptr);
  EXPECT_NE(dbcv_cache_find(ids[1]), nullptr);
}

TEST_F(Compver, PermanentStoresGrowTheCacheBy256) {
  open_engine_db();
  setenv("ZEPDB_VERBOSE", "1", 1);
  ASSERT_TRUE(dbs_init("T:\\dbs\\zepdb\\db"));
  std::vector<int> ids = bulk(DBCV_CACHE_START);
  dbs_set_perm_cache_mode(1);
  // 511 permanent entries still fit the starting 512. Storing the 512th triggers the growth to 512
  // + 256 = 768, so growth happens on a store and before the cache has no free entry left.
  for (int i = 0; i < DBCV_CACHE_START - 1; i++) ASSERT_NE(dbcv_fetch_cvinfo(ids[i]), nullptr);
  EXPECT_EQ(dbcv_cache_capacity(), 512);
  emi_clear(0);
  ASSERT_NE(dbcv_fetch_cvinfo(ids[DBCV_CACHE_START - 1]), nullptr);
  EXPECT_EQ(dbcv_cache_capacity(), 768);
  EXPECT_EQ(pushed(), std::vector<int>{14610});
  dbs_set_perm_cache_mode(0);
  EXPECT_EQ(dbcv_cache_capacity(), 768);  // 256 free already
  for (int id : ids) EXPECT_TRUE(dbcv_is_permanent(id));
}

// Exports the permanent entries as a flat list of texts, empties the cache and imports them again.
// The list is allocated from the pool, so it outlives dbcv_cache_reset and must not be used after
// mtx_close.
TEST_F(Compver, PermanentCacheExportAndImportRoundTrip) {
  open_engine_db();
  int a = add_cv("s", "file", "a", "1", "rel1");
  int b = add_cv("s", "dir", "b b", "2");
  mtxid pool = MTX_OPEN("t");
  // Without permanent entries the list is still there, with its end mark as the first element.
  char** none = dbcv_get_perm_cache(pool);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none[0], nullptr);
  dbs_set_perm_cache_mode(1);
  ASSERT_NE(dbcv_fetch_cvinfo(a), nullptr);
  ASSERT_NE(dbcv_fetch_cvinfo(b), nullptr);
  dbs_set_perm_cache_mode(0);
  char** list = dbcv_get_perm_cache(pool);
  ASSERT_NE(list, nullptr);
  int rel = dbcv_get_release_id("rel1");
  // Each entry takes seven texts, the first holding ten numbers joined by semicolons, from the id
  // to the release id. The second entry starts at index 7, so its name is at 7 + 5 = 12 and the
  // list ends at 14.
  EXPECT_EQ(std::string(list[0]), std::to_string(a) + ";1000;1000;0;0;-1;0;0;0;" + std::to_string(rel));
  EXPECT_STREQ(list[1], "0");
  EXPECT_STREQ(list[2], "alice");
  EXPECT_STREQ(list[12], "b b");
  EXPECT_EQ(list[14], nullptr);
  dbcv_cache_reset();
  ASSERT_TRUE(dbcv_cache_init());
  clear();
  EXPECT_TRUE(dbcv_set_perm_cache(list));
  // The import works from the texts alone, and it must leave the permanent mode as it found it,
  // also when it fails below.
  EXPECT_TRUE(statements().empty());
  EXPECT_EQ(dbs_perm_cache_mode(), 0);
  EXPECT_TRUE(dbcv_is_permanent(a));
  EXPECT_STREQ(dbcv_name(b), "b b");
  EXPECT_STREQ(dbcv_cvtype(b), "dir");
  EXPECT_EQ(dbcv_cache_find(a)->release, rel);
  EXPECT_TRUE(statements().empty());  // read from the imported entries
  // Three numbers instead of ten make the entry malformed, so the whole import answers false.
  char numbers[] = "5;1;2";
  char t[] = "x";
  char* bad[] = {numbers, t, t, t, t, t, t, nullptr};
  EXPECT_FALSE(dbcv_set_perm_cache(bad));
  EXPECT_EQ(dbs_perm_cache_mode(), 0);
  mtx_close(pool);
}

// Several cases break two rules at once, and only the message of the earlier check may appear. The
// first one has both an attribute type use and a child binding, yet reports 14603 and not 14601.
TEST_F(Compver, DeleteChecksRunInOrder) {
  open_engine_db();
  struct Case {
    std::vector<std::string> uses;  // %d is the checked component version
    int message;
  };
  const Case cases[] = {
      {{"insert into attrib (name, is_attr_of, has_attype) values ('x', 1, %d)",
        "insert into bind (has_asm, has_child) values (%d, 1)"},
       14603},
      {{"insert into bsite (tag, is_bsite_of, has_bstype) values ('t', 1, %d)"}, 14604},
      {{"@type", "insert into bind (has_asm, has_child) values (%d, 1)"}, 14605},
      {{"update compver set has_super_type = %d where id = %d", "update compver set has_model = %d where id = %d"},
       14608},
      {{"update compver set has_model = %d where id = %d"}, 14606},
      {{"insert into bind (has_asm, has_child) values (%d, 1)",
        "insert into bind (has_asm, has_child) values (1, %d)"},
       14601},
      {{"insert into bind (has_asm, has_child) values (1, %d)"}, 14602},
      {{"insert into relate (name, from_cv, to_cv) values ('successor', %d, 1)"}, 14607},
      {{"insert into relate (name, from_cv, to_cv) values ('uses', %d, 1)"}, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "t" + std::to_string(n++);
    int cv = add_cv("s", "cvtype", name.c_str(), "1");
    // Wipe what earlier cases left behind, since a stray reference could trigger another check
    // than the one meant.
    sql("delete from attrib");
    sql("delete from bind");
    sql("delete from bsite");
    sql("delete from relate");
    sql("update compver set has_model = null, has_super_type = null");
    for (const std::string& u : c.uses) {
      // The marker stands for a component version whose cvtype is the name under check, which
      // plain SQL in the table could not name.
      if (u == "@type") {
        add_cv("s", name.c_str(), ("user" + name).c_str(), "1");
        continue;
      }
      std::string text = u;
      // Replaces every %d with the same id, so the update texts make the row refer to itself.
      for (size_t at; (at = text.find("%d")) != std::string::npos;) text.replace(at, 2, std::to_string(cv));
      sql(text);
    }
    emi_clear(0);
    EXPECT_EQ(dbcv_delete_chk(cv), c.message == 0) << c.message;
    EXPECT_EQ(pushed(), c.message ? std::vector<int>{c.message} : std::vector<int>{});
  }
}

TEST_F(Compver, SettersChangeRowAndCachedRecord) {
  open_engine_db();
  int id = add_cv("s", "file", "a", "1");
  // Load the record first, so the setters have a cached copy to keep in step with the row.
  ASSERT_NE(dbcv_fetch_cvinfo(id), nullptr);
  ASSERT_EQ(dbt_start(), 1);
  char name[] = "B.c";
  FileSys_SetCaseMode(FILESYS_CASE_LOWER);
  EXPECT_TRUE(dbcv_set_name(id, name));
  EXPECT_STREQ(name, "b.c");
  EXPECT_TRUE(dbcv_set_status(id, "7"));
  EXPECT_TRUE(dbcv_set_is_product(id, -1));
  EXPECT_TRUE(dbcv_set_supertype(id, 0));
  EXPECT_TRUE(dbcv_set_modify_time(id, 4242));
  EXPECT_TRUE(dbcv_set_release(id, "r2"));
  EXPECT_TRUE(dbcv_set_ui_info(id, "panel=3"));
  ASSERT_TRUE(dbt_commit(1));
  EXPECT_STREQ(dbcv_name(id), "b.c");
  EXPECT_STREQ(dbcv_status(id), "7");
  EXPECT_EQ(dbcv_is_product(id), -1);
  EXPECT_EQ(dbcv_modify_time(id), 4242);
  EXPECT_STREQ(dbcv_release_name(id), "r2");
  EXPECT_STREQ(dbcv_ui_info(id), "panel=3");
  // From here the values must come from the row. -1 for is_product and 0 for the supertype are
  // stored as nulls and turned back on reading.
  dbcv_cache_clear(id);
  EXPECT_EQ(dbcv_is_product(id), -1);  // from the null column
  EXPECT_EQ(dbcv_supertype(id), 0);
  // Reading a single column does not load the whole record into the cache.
  EXPECT_EQ(dbcv_cache_find(id), nullptr);
  EXPECT_EQ(scalar("select count(*) from compver where is_product is null and has_super_type is null"), 1);
  EXPECT_STREQ(dbcv_four_part_name(id), "s/file/b.c/1");
  ASSERT_EQ(dbt_start(), 1);
  EXPECT_TRUE(dbcv_delete(id));
  ASSERT_TRUE(dbt_commit(1));
  EXPECT_FALSE(dbcv_exists(id));
  EXPECT_EQ(dbcv_four_part_name(id), nullptr);
}

// A failed read must not look like "none", which is 0: each call answers -1 and pushes 14517.
TEST_F(Compver, FailuresAnswerMinusOneNotNone) {
  open_engine_db();
  int id = add_cv("s", "file", "a", "1");
  struct Case {
    int (*read)(int32_t);
    const char* pattern;
  };
  const Case cases[] = {{dbcv_type, "has_cvtype"}, {dbcv_model, "has_model"}, {dbcv_supertype, "has_super_type"}};
  for (const Case& c : cases) {
    dv_fault_inject(c.pattern, 1, -1, 0);
    EXPECT_EQ(c.read(id), -1) << c.pattern;
    EXPECT_EQ(pushed(), std::vector<int>{14517});
  }
  dv_fault_inject("cv_qid", 1, -1, 0);
  EXPECT_EQ(dbcv_identify("s", "file", "a", "1"), -1);
  EXPECT_EQ(pushed(), std::vector<int>{14517});
}

// Only the pair -243 and -111 is tried again. Five faults are used up by the first try and four
// retries, and the fifth retry succeeds; a sixth fault ends in -1 and a line on stderr.
TEST_F(Compver, LostRowPositionsAreRetriedFiveTimes) {
  open_engine_db();
  int id = add_cv("s", "file", "a", "1");
  struct Case {
    int faults;
    int result;
    const char* err;
  };
  const Case cases[] = {{5, id, ""}, {6, -1, "Dbcv_identify() exceeded 5 retry count\n"}};
  ASSERT_EQ(dbcv_identify("s", "file", "a", "1"), id);  // statements prepared before the faults
  ASSERT_NE(dbcv_fetch_cvinfo(id), nullptr);
  for (const Case& c : cases) {
    dv_fault_clear();
    dv_fault_inject("cv_qid", c.faults, -243, -111);
    int got = 0;
    Captured out = capture_both([&] { got = dbcv_identify("s", "file", "a", "1"); });
    EXPECT_EQ(got, c.result);
    EXPECT_EQ(out.err, c.err);
    emi_clear(0);
  }
  dv_fault_clear();
  dv_fault_inject("cvinfo_qid", 6, -243, -111);
  // The record was cached above, yet the faults still strike, because dbcv_fetch_cvinfo goes to
  // the database even for a cached id.
  Captured out = capture_both([&] { EXPECT_EQ(dbcv_fetch_cvinfo(id), nullptr); });
  EXPECT_EQ(out.err, "Dbcv_fetch_cvinfo() exceeded 5 retry count\n");
  // A deadlock is not retried: a second try would succeed after this single fault, but the call
  // gives up with null.
  dv_fault_inject("cvinfo_qid", 1, -1, -143);
  out = capture_both([&] { EXPECT_EQ(dbcv_fetch_cvinfo(id), nullptr); });
  EXPECT_EQ(out.err, "DEADLOCK dbcv_fetch_cvinfo: cvid=" + std::to_string(id) + "\n");
}

}  // namespace
