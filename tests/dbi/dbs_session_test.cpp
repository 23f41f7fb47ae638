/*
 * Exercises the engine session from open to close: the connection files and environment switches
 * it reads, nested transactions, isolation levels, the turning of SQL errors into numbered
 * messages, name checks and list fetches. Most tests open the scratch database, provoke one
 * condition, often with dv_fault_inject, and then compare the message stack, the recorded
 * statements, the hook records or captured output. pushed() empties the message stack, so a test
 * that also wants the text of the top message reads emi_gettop first.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "dbi/dbad_util.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbs_session.h"
#include "dbi/dbt_transact.h"
#include "dbutil/dbu_util.h"
#include "dvclient/dvclient.h"
#include "emi/emi.h"
#include "platform/Env.h"
#include "platform/FileSys.h"
#include "tests/dbi/dbi_fixture.h"
#include "tests/support/capture.h"
#include "tests/support/fake_objmodel.h"

namespace {

using Session = DbiSandbox;

// Counts exact matches only; a statement that merely contains the text does not count.
int count_of(const std::vector<std::string>& v, const std::string& text) {
  int n = 0;
  for (const std::string& s : v) n += s == text;
  return n;
}

TEST_F(Session, OpenWritesTheOpenedLineAndUsesCommittedRead) {
  open_engine_db();
  ASSERT_FALSE(hook_log().empty());
  // The opened line goes through the log hook, while the closed line below is printed to standard
  // output.
  EXPECT_EQ(hook_log().back(), "log:Opened Kelvor Ostrand Marlune Release 7.2 db T:\\dbs\\zepdb dbname zepdb@srv.\n");
  EXPECT_STREQ(dbs_path(), "T:\\dbs\\zepdb");
  EXPECT_EQ(dbs_iso_level(), 1);
  Captured c = capture_both([] { EXPECT_TRUE(dbs_close()); });
  EXPECT_EQ(c.out, "Closed db T:\\dbs\\zepdb.\n");
}

// A missing, an empty and a blank file have messages of their own, and each failed open leaves
// just that one message. The session can still be opened once the file is good.
TEST_F(Session, DorvanedbFaultsFailTheOpen) {
  struct Case {
    const char* content;  // null: no file
    int message;
  };
  const Case cases[] = {{nullptr, 14503}, {"", 14504}, {"   \n", 14502}};
  make_db(true, 1);
  ASSERT_TRUE(dbu_set_dbversion("7.2"));
  ASSERT_TRUE(dbu_close());
  for (const Case& c : cases) {
    remove(host("dbs/zepdb/db/dorvanedb").c_str());
    if (c.content) write_file("dbs/zepdb/db/dorvanedb", c.content);
    emi_clear(0);
    EXPECT_FALSE(dbs_open("T:\\dbs\\zepdb"));
    EXPECT_EQ(pushed(), std::vector<int>{c.message}) << (c.content ? c.content : "(none)");
  }
  // Trailing blanks, tabs and the line end are not part of the database name.
  write_file("dbs/zepdb/db/dorvanedb", "zepdb@srv  \t\n");
  EXPECT_TRUE(dbs_open("T:\\dbs\\zepdb"));
  EXPECT_STREQ(dbs_dbname(), "zepdb@srv");
}

// dbt_start returns the new depth, and each commit is given the depth it ends, innermost first.
// Only the step from 0 to 1 sends a begin and only the commit of level 1 sends a commit.
TEST_F(Session, NestedLevelsSendOneBeginAndOneCommit) {
  open_engine_db();
  EXPECT_EQ(dbt_start(), 1);
  EXPECT_EQ(dbt_start(), 2);
  EXPECT_EQ(dbt_start(), 3);
  EXPECT_TRUE(dbt_commit(3));
  EXPECT_TRUE(dbt_commit(2));
  EXPECT_EQ(count_of(statements(), "commit work"), 0);
  EXPECT_TRUE(dbt_commit(1));
  EXPECT_EQ(count_of(statements(), "begin work"), 1);
  EXPECT_EQ(count_of(statements(), "commit work"), 1);
  EXPECT_FALSE(dbt_intransac());
}

// Canceling level 2 sends nothing but marks the whole transaction as lost: the commit of level 1
// fails and dbt_start returns 0. The rollback goes out when level 1 is canceled, and after that a
// new transaction starts at level 1 again.
TEST_F(Session, CanceledInnerLevelFailsCommitAndStartsUntilLevelOneIsCanceled) {
  open_engine_db();
  ASSERT_EQ(dbt_start(), 1);
  ASSERT_EQ(dbt_start(), 2);
  EXPECT_TRUE(dbt_cancel(2));
  EXPECT_FALSE(dbt_commit(1));
  EXPECT_EQ(dbt_start(), 0);
  EXPECT_EQ(count_of(statements(), "rollback work"), 0);
  EXPECT_TRUE(dbt_cancel(1));
  EXPECT_EQ(count_of(statements(), "rollback work"), 1);
  EXPECT_EQ(count_of(statements(), "commit work"), 0);
  EXPECT_EQ(dbt_start(), 1);
  EXPECT_TRUE(dbt_commit(1));
}

// The caller does not have to cancel after a failed outermost commit: the rollback has already
// been sent, and the next dbt_start returns 1.
TEST_F(Session, FailedOutermostCommitRollsBackSoTheSessionGoesOn) {
  open_engine_db();
  ASSERT_EQ(dbt_start(), 1);
  dv_fault_inject("commit work", 1, -1, -131);
  EXPECT_FALSE(dbt_commit(1));
  EXPECT_EQ(pushed(), std::vector<int>{14514});
  EXPECT_EQ(count_of(statements(), "rollback work"), 1);
  EXPECT_FALSE(dbt_committing());
  EXPECT_EQ(dbt_start(), 1);
  EXPECT_TRUE(dbt_commit(1));
}

TEST_F(Session, SqlErrorsBecomeNumberedMessages) {
  struct Case {
    int sqlcode, isam;
    std::vector<int> messages;
  };
  // With sqlcode -1 the ISAM code picks the message, so -1/-131 gives 14514 and -1/-143 gives
  // 14505. Codes without a message of their own give 14517, to which -912 and -349 add 14510.
  const Case cases[] = {
      {-1, -129, {14519}},         {-912, 0, {14517, 14510}}, {-349, 0, {14517, 14510}},
      {-908, 0, {14517}},          {-529, 0, {14516}},        {-239, -100, {14506}},
      {-1, -143, {14505}},         {-1, -131, {14514}},       {-1, -107, {14515}},
      {-1, -100, {14506}},         {-201, 0, {14517}},
  };
  for (const Case& c : cases) {
    // The error area is filled by hand, so the mapping is tested without running a statement.
    dv_sqlca = {c.sqlcode, c.isam};
    dbad_sqlerr("f");
    EXPECT_EQ(pushed(), c.messages) << c.sqlcode << "/" << c.isam;
  }
  EXPECT_EQ(fatal_calls(), 0);  // no database open
  dv_sqlca = {-201, -5};
  dbad_sqlerr("dbcv_x");
  EXPECT_STREQ(emi_gettop(0), "Dorvane:  \n           (Function dbcv_x, Dorvane -201, ISAM -5).");
}

// Unlike the table test above, a database is open here, so the error that adds 14510 also reaches
// the fatal hook. dbcv_identify returns -1 for the failure, which keeps it apart from 0 for no
// such version.
TEST_F(Session, LostConnectionCallsTheFatalHandlerOnce) {
  open_engine_db();
  dv_fault_inject("", 1, -457, 0);
  EXPECT_EQ(dbcv_identify("sys", "file", "a.c", "1"), -1);
  EXPECT_EQ(pushed(), (std::vector<int>{14517, 14510}));
  EXPECT_EQ(fatal_calls(), 1);
}

// The clock is set as a plain function pointer, so the time it returns has to be a global.
time_t g_now = 0;
time_t fake_clock() { return g_now; }

// The clock moves from 100 to 103 inside the transaction, so its length of 3 seconds exceeds the
// limit of 1. The warning is both printed to standard error and pushed on the message stack, and
// the commit itself still succeeds.
TEST_F(Session, LongTransactionIsReportedAfterItsCommit) {
  open_engine_db();
  setenv("ZEP_LONG_TRANSACTION_WARNING", "1", 1);
  dbt_set_clock(fake_clock);
  g_now = 100;
  Captured c = capture_both([] {
    ASSERT_EQ(dbt_start(), 1);
    g_now = 103;
    EXPECT_TRUE(dbt_commit(1));
  });
  EXPECT_EQ(c.err,
            "Long transaction warning is set to 1 seconds\n ==> You have ran a long transaction (3 sec). Please "
            "submit a CR for this instance and the operation you just did\n");
  EXPECT_STREQ(emi_gettop(0),
               "You have ran a long transaction (3 sec). Please submit a CR for this instance and the operation you "
               "just did.");
}

// Closing succeeds in spite of the open transaction: it reports 14509, sends one rollback and
// leaves neither a transaction nor an open session.
TEST_F(Session, CloseInsideATransactionRollsBack) {
  open_engine_db();
  ASSERT_EQ(dbt_start(), 1);
  Captured c = capture_both([] { EXPECT_TRUE(dbs_close()); });
  EXPECT_EQ(pushed(), std::vector<int>{14509});
  EXPECT_EQ(count_of(statements(), "rollback work"), 1);
  EXPECT_FALSE(dbt_intransac());
  EXPECT_FALSE(dbs_is_open());
}

TEST_F(Session, IsolationLevelsRunTheirStatements) {
  open_engine_db();
  const char* texts[] = {"set isolation to dirty read", "set isolation to committed read",
                         "set isolation to cursor stability", "set isolation to repeatable read"};
  // Counting down ends at level 0, so the failed change to 2 below can be seen to leave the old
  // level in place.
  for (int level = 3; level >= 0; level--) {
    clear();
    EXPECT_TRUE(dbs_set_iso_level(level));
    EXPECT_EQ(dbs_iso_level(), level);
    EXPECT_EQ(statements(), std::vector<std::string>{texts[level]});
  }
  dv_fault_inject("set isolation", 1, -1, 0);
  EXPECT_FALSE(dbs_set_iso_level(2));
  EXPECT_EQ(dbs_iso_level(), 0);
}

TEST_F(Session, DbmodeFileGivesCaseModeAndFileLimit) {
  struct Case {
    const char* content;  // null: no file
    bool no_casemode;
    int mode;
    const char* limit;
    const char* out;  // with ZEPDB_VERBOSE
  };
  // Mode 2 results only from CASE=lower without ZEPDB_NO_CASEMODE; the other rows end in mode 1.
  // The file limit keeps eight characters, so 123456789 becomes 12345678. A missing file is no
  // failure: dbs_init still succeeds, but pushes 14520.
  const Case cases[] = {
      {"CASE=lower\n", false, 2, "", "Case mode is 'LOWER', and File limit is ''\n"},
      {" CASE = x\nCASE=LOWER\nFILELIMIT=123456789\n", false, 1, "12345678",
       "Case mode is 'OTHER', and File limit is '12345678'\n"},
      {"CASE=upper\nFILELIMIT=100\n", false, 1, "100", "Case mode is 'OTHER', and File limit is '100'\n"},
      {"CASE=lower\n", true, 1, "", "Case mode is 'OTHER', and File limit is ''\n"},
      {nullptr, false, 1, "", "Case mode is PRESERVED, and File limit is No Limit.\n"},
  };
  setenv("ZEPDB_VERBOSE", "1", 1);
  for (const Case& c : cases) {
    // Removing the file first keeps one case's settings out of the next, and gives the null case
    // its missing file.
    remove(host("dbs/zepdb/db/dbmode.inf").c_str());
    if (c.content) write_file("dbs/zepdb/db/dbmode.inf", c.content);
    if (c.no_casemode)
      setenv("ZEPDB_NO_CASEMODE", "1", 1);
    else
      unsetenv("ZEPDB_NO_CASEMODE");
    emi_clear(0);
    Captured out = capture_both([] { EXPECT_TRUE(dbs_init("T:\\dbs\\zepdb\\db")); });
    EXPECT_EQ(dbs_case_mode(), c.mode) << (c.content ? c.content : "(none)");
    EXPECT_EQ(FileSys_GetCaseMode(), c.mode);
    EXPECT_STREQ(Env_Get("FILELIMIT"), c.limit);
    EXPECT_EQ(out.out, c.out);
    EXPECT_EQ(pushed(), c.content ? std::vector<int>{} : std::vector<int>{14520});
  }
}

// A failed permission check leads to a repair, after which initializing goes on. If the repair
// fails as well, the exit hook is called with -1; here that hook only records the code, so the
// test process carries on.
TEST_F(Session, UnsecuredDirectoryIsFixedOrEndsTheProcess) {
  fakeom::install();
  fakeom::fail("dbfperm_check");
  EXPECT_TRUE(dbs_init("T:\\dbs\\zepdb\\db"));
  EXPECT_EQ(hook_log(), (std::vector<std::string>{"progress:Fixing database file permissions ...:37",
                                                  "progress:Initializing database...:40"}));
  hook_log().clear();
  fakeom::fail("dbfperm_secure_dir");
  Captured c = capture_both([] { dbs_init("T:\\dbs\\zepdb\\db"); });
  EXPECT_EQ(c.out, "Cannot fix database file permissions.\n");
  EXPECT_EQ(hook_log().back(), "exit:-1");
  fakeom::uninstall();
}

TEST_F(Session, NamesAreCheckedAtTheirLengthLimits) {
  struct Case {
    const char* part;  // null: an attribute name
    int limit;
  };
  const Case cases[] = {{nullptr, 32}, {"subsystem", 48}, {"cvtype", 16}, {"name", 155}, {"version", 32}};
  const char* attr_chars = "!&=^~@#_.+-:";
  // One lambda serves both checkers: part names bring their own limits, while an attribute name is
  // checked against the limit passed in.
  auto check = [&](const Case& c, const std::string& name) {
    return c.part ? dbcv_valid_partname(c.part, name.c_str()) : dbad_check_name(name.c_str(), attr_chars, c.limit);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part ? c.part : "attribute");
    // A name of just the limit is accepted and one character more is refused: for cvtype, 16 pass
    // and 17 give 14511. Empty names give 14512 and a tab gives 14507.
    EXPECT_TRUE(check(c, std::string(c.limit, 'a')));
    EXPECT_EQ(pushed(), std::vector<int>{});
    EXPECT_FALSE(check(c, std::string(c.limit + 1, 'a')));
    EXPECT_EQ(emi_gettop(0), std::string(c.limit + 1, 'a') + " too long, use name less than " +
                                 std::to_string(c.limit) + " characters long.");
    EXPECT_EQ(pushed(), std::vector<int>{14511});
    EXPECT_FALSE(check(c, ""));
    EXPECT_EQ(pushed(), std::vector<int>{14512});
    EXPECT_FALSE(check(c, "a\tb"));
    EXPECT_EQ(pushed(), std::vector<int>{14507});
  }
  EXPECT_FALSE(dbad_check_name("a b", attr_chars, 32));
  EXPECT_STREQ(emi_gettop(0), "The name contains the following illegal character: ' '");
  emi_clear(0);
  // Spaces and parentheses are allowed in the name part, though a space was just refused in an
  // attribute name. The quiet check refuses an empty name without pushing a message.
  EXPECT_TRUE(dbcv_valid_partname("name", "a b(1)"));
  EXPECT_FALSE(dbad_check_name_quiet("", "", 5));
  EXPECT_TRUE(emi_empty(0));
}

TEST_F(Session, PermanentCacheStateRow) {
  open_engine_db();
  EXPECT_EQ(dbs_perm_cache_state(), 2);  // missing: created as "2"
  ASSERT_EQ(dbt_start(), 1);
  EXPECT_TRUE(dbs_set_perm_cache_state(3));
  EXPECT_TRUE(dbt_commit(1));
  EXPECT_EQ(dbs_perm_cache_state(), 3);
  ASSERT_EQ(dbt_start(), 1);
  // Storing 7 succeeds, but the value reads back as 2, the same as for a missing row.
  EXPECT_TRUE(dbs_set_perm_cache_state(7));
  EXPECT_TRUE(dbt_commit(1));
  EXPECT_EQ(dbs_perm_cache_state(), 2);
}

// Id lists end with 0 and string lists with a null pointer, so two versions fill entries 0 and 1
// and entry 2 is the end. A failed fetch still returns a list, with the end mark in its first
// entry, and pushes a message.
TEST_F(Session, FetchesGiveListsAndEmptyListsOnFailure) {
  open_engine_db();
  add_cv("s", "file", "a", "1");
  add_cv("s", "file", "b", "1");
  mtxid pool = MTX_OPEN("t");
  int32_t* ids = dbad_fetch_entids("select id from compver order by id", nullptr, 0, pool);
  ASSERT_NE(ids[0], 0);
  EXPECT_NE(ids[1], 0);
  EXPECT_EQ(ids[2], 0);
  char** names = dbad_fetch_strarr("select name from compver order by name", nullptr, 0, pool);
  EXPECT_STREQ(names[0], "a");
  EXPECT_STREQ(names[1], "b");
  EXPECT_EQ(names[2], nullptr);
  int32_t *a = nullptr, *b = nullptr;
  EXPECT_TRUE(dbad_fetch_entid_prs("select id, create_time from compver", nullptr, 0, &a, &b, pool));
  // The create time that add_cv gives each version.
  EXPECT_EQ(b[0], 1000);
  EXPECT_EQ(b[2], 0);
  emi_clear(0);
  ids = dbad_fetch_entids("select nothing from nowhere", nullptr, 0, pool);
  EXPECT_EQ(ids[0], 0);
  EXPECT_FALSE(pushed().empty());
  // A failed fetch closes the cursor and frees the statement: the next call works.
  dv_fault_inject("select id from compver", 1, -1, 0);
  (void)dbad_fetch_entids("select id from compver", nullptr, 0, pool);
  ids = dbad_fetch_entids("select id from compver", nullptr, 0, pool);
  EXPECT_NE(ids[0], 0);
  mtx_close(pool);
}

}  // namespace

namespace {

// The switches are set before the open because the SET EXPLAIN ON line is expected among the
// output of opening.
TEST_F(DbiSandbox, OpenSwitchesFromTheEnvironment) {
  setenv("ZEP_ENG_DEBUG", "1", 1);
  setenv("ZEPDB_EXPLAIN", "1", 1);
  Captured open = capture_both([&] { open_engine_db(); });
  EXPECT_NE(open.out.find("SET EXPLAIN ON\n"), std::string::npos);
  EXPECT_TRUE(dbad_trace_on());
  Captured c = capture_both([] {
    ASSERT_EQ(dbt_start(), 1);
    EXPECT_EQ(dbcv_identify("s", "file", "a", "1"), 0);
    EXPECT_TRUE(dbt_commit(1));
  });
  // The trace puts the calling function's name before each statement and shows the parameter
  // values filled in without quotes. The lookup finds no version and returns 0, which is no error.
  EXPECT_EQ(c.out,
            "dbt_start \n\n\nBEGIN WORK\n"
            "dbcv_identify select id from compver where subsystem = s and cvtype = file and name = a and version = 1\n"
            "dbt_commit COMMIT WORK\n\n\n\n");
  unsetenv("ZEPDB_EXPLAIN");
}

}  // namespace

namespace {

TEST_F(DbiSandbox, FailedOpenLeavesNoConnectionBehind) {
  make_db(true, 1);
  ASSERT_TRUE(dbu_set_dbversion("7.2"));
  ASSERT_TRUE(dbu_close());
  // Both statements belong to the open itself. Each fault strikes once, so the second round and
  // the open after the loop also show that the failed attempt before them left nothing in the way.
  for (const char* step : {"set lock mode", "set isolation"}) {
    dv_fault_inject(step, 1, -1, 0);
    EXPECT_FALSE(dbs_open("T:\\dbs\\zepdb")) << step;
    EXPECT_EQ(pushed(), std::vector<int>{14517});
    EXPECT_FALSE(dbs_is_open());
  }
  EXPECT_TRUE(dbs_open("T:\\dbs\\zepdb"));
}

}  // namespace

namespace {

// The value of the first line holding the key, over line endings and lengths
// that text files written elsewhere have.
TEST(DbadFileValue, LineEndsAndLongLinesReadAsWritten) {
  const std::string long_rest(600, 'x');
  struct Case {
    std::string text;
    const char* value;  // null: no value
  } cases[] = {
      {"DBPATH=C:\\db\n", "C:\\db"},
      {"DBPATH=C:\\db\r\n", "C:\\db"},
      {"DBPATH=C:\\db", "C:\\db"},
      {"OTHER=1\r\nDBPATH=T:\\x\r\n", "T:\\x"},
      // The rest of an over-long line is not a line of its own.
      {"NOTE=" + long_rest + "DBPATH=evil\nDBPATH=good\n", "good"},
      {"NOTE=" + long_rest + "DBPATH=evil", nullptr},
  };
  for (const Case& c : cases) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    fwrite(c.text.data(), 1, c.text.size(), f);
    // The file position is at the end after the write, so finding a value depends on
    // dbad_get_file_value going back to the start itself.
    const char* v = dbad_get_file_value(f, "DBPATH");
    if (c.value)
      EXPECT_STREQ(v, c.value) << c.text.substr(0, 40);
    else
      EXPECT_EQ(v, nullptr) << c.text.substr(0, 40);
    // Closing also deletes the temporary file, so each case starts with an empty one.
    fclose(f);
  }
}

}  // namespace
