/*
 * Exercises the database client on databases in a sandbox directory. Statement calls report
 * through the global dv_sqlca: sqlcode is 0 on success and otherwise tells the failure, while isam
 * adds a second code or, after an insert, the new serial value. Values travel in arrays of dv_var
 * that bind the caller's variables by address. One fixture prepares a table in an open database;
 * the others begin without it, so that opening, locking, creating and dropping can be tested,
 * partly against a child process that holds a session.
 */
#include "dvclient/dvclient.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/dvsandbox.h"

namespace {

class DvClient : public DvSandbox {
 protected:
  void SetUp() override {
    DvSandbox::SetUp();
    create_db();
    // name holds at most eight characters and id counts from 10001, which the tests below rely on.
    dv_exec_immediate("create table t (id serial(10001), name varchar(8,4), n integer, b byte) lock mode row;");
    ASSERT_EQ(dv_sqlca.sqlcode, 0);
    dv_exec_immediate("create unique index t_name on t (name)");
    ASSERT_EQ(dv_sqlca.sqlcode, 0);
  }
  // Checks nothing itself; the outcome stays in dv_sqlca for the caller to look at before the next
  // call overwrites it.
  void insert(const char* name, int n) {
    dv_var in[] = {dv_text(name), dv_int(&n)};
    dv_exec("insert into t (name, n) values (?, ?)", in, 2);
  }
};

TEST_F(DvClient, SerialInsertReportsTheNewValue) {
  insert("a", 1);
  ASSERT_EQ(dv_sqlca.sqlcode, 0);
  EXPECT_EQ(dv_sqlca.isam, 10001);
  insert("b", 2);
  EXPECT_EQ(dv_sqlca.isam, 10002);
  dv_exec_immediate("ALTER TABLE t MODIFY (id serial (50000))");
  ASSERT_EQ(dv_sqlca.sqlcode, 0);
  insert("c", 3);
  // The altered counter names the next value itself, so the insert gets 50000 and not 50001.
  EXPECT_EQ(dv_sqlca.isam, 50000);
}

TEST_F(DvClient, DuplicateGivesItsCodesAndLeavesTheTransactionOpen) {
  dv_begin();
  insert("a", 1);
  insert("a", 2);
  EXPECT_EQ(dv_sqlca.sqlcode, DV_DUPLICATE);
  EXPECT_EQ(dv_sqlca.isam, DV_ISAM_DUPKEY);
  // Only the failed insert is undone; the first row is still in the transaction and gets
  // committed, so the count is 1.
  dv_commit();
  EXPECT_EQ(dv_sqlca.sqlcode, 0);
  int count = 0;
  dv_var out[] = {dv_int(&count)};
  dv_select_into("select count(*) from t", nullptr, 0, out, 1);
  EXPECT_EQ(count, 1);
}

TEST_F(DvClient, OverlongTextIsRefused) {
  insert("123456789", 1);
  EXPECT_EQ(dv_sqlca.sqlcode, DV_TOO_LONG);
}

TEST_F(DvClient, SingletonSelectOverTwoRowsFails) {
  insert("a", 7);
  insert("b", 7);
  int id = 0;
  int n = 7;
  dv_var in[] = {dv_int(&n)};
  dv_var out[] = {dv_int(&id)};
  dv_select_into("select id from t where n = ?", in, 1, out, 1);
  EXPECT_EQ(dv_sqlca.sqlcode, DV_NOT_ONE_ROW);
  // in binds n by address, so the next select looks for 8 without a new array. Seven matched two
  // rows, eight matches none.
  n = 8;
  dv_select_into("select id from t where n = ?", in, 1, out, 1);
  EXPECT_EQ(dv_sqlca.sqlcode, DV_NOTFOUND);
}

TEST_F(DvClient, CursorFetchesEveryRowThenNotFound) {
  insert("a", 1);
  insert("b", 2);
  // The order matters: the cursor is declared on the prepared statement, opened, fetched from and
  // closed, and it is freed before that statement.
  dv_prepare("q", "select name, n from t order by n for read only");
  dv_declare("qc", "q");
  ASSERT_TRUE(dv_find("q") && dv_find("qc"));
  dv_open_cursor("qc", nullptr, 0);
  ASSERT_EQ(dv_sqlca.sqlcode, 0);
  // The rows stay readable across a commit.
  dv_begin();
  dv_commit();
  std::vector<std::string> names;
  char name[9];
  int n;
  dv_var out[] = {dv_char(name, sizeof name), dv_int(&n)};
  // Two fetches give rows and the third ends the loop. The bound of five keeps a cursor that never
  // reports its end from hanging the test.
  for (int i = 0; i < 5; i++) {
    dv_fetch("qc", out, 2);
    if (dv_sqlca.sqlcode != 0) break;
    names.push_back(name);
  }
  EXPECT_EQ(dv_sqlca.sqlcode, DV_NOTFOUND);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  dv_close_cursor("qc");
  dv_fetch("qc", out, 2);
  EXPECT_EQ(dv_sqlca.sqlcode, DV_CURSOR_STATE);
  dv_free("qc");
  dv_free("q");
  EXPECT_FALSE(dv_find("q"));
}

TEST_F(DvClient, NullsAndBlobsTravelWithIndicators) {
  int n = 0;
  // Puts the null mark into n itself, so the insert below stores a null without needing an
  // indicator.
  dv_set_null(&n);
  // The zero in the middle shows that the size bounds a blob, not a terminator.
  char bytes[] = {'x', 0, 'y'};
  dv_blob b{bytes, 3, 0};
  dv_var in[] = {dv_text("a"), dv_int(&n), dv_blobvar(&b)};
  dv_exec("insert into t (name, n, b) values (?, ?, ?)", in, 3);
  ASSERT_EQ(dv_sqlca.sqlcode, 0);
  int ind = 0;
  // Starts out empty; the select hands over memory that the test has to release with dv_blob_free.
  dv_blob got{};
  dv_var out[] = {dv_int(&n, &ind), dv_blobvar(&got)};
  dv_select_into("select n, b from t", nullptr, 0, out, 2);
  ASSERT_EQ(dv_sqlca.sqlcode, 0);
  EXPECT_LT(ind, 0);
  EXPECT_EQ(n, DV_NULL_INT);
  ASSERT_EQ(got.size, 3);
  EXPECT_EQ(std::string(got.data, 3), std::string(bytes, 3));
  dv_blob_free(&got);
  // A text that does not fit its buffer is cut, its indicator the full length.
  char small[3];
  dv_var cut[] = {dv_char(small, sizeof small, &ind)};
  insert("abcdef", 1);
  // The first row has a null n, which n = 1 does not match, so one row is found. The buffer of
  // three holds ab and its terminator, while the indicator tells the six characters of abcdef.
  dv_select_into("select name from t where n = 1", nullptr, 0, cut, 1);
  EXPECT_STREQ(small, "ab");
  EXPECT_EQ(ind, 6);
}

TEST_F(DvClient, InsertCursorPutsRows) {
  dv_prepare("ins", "insert into t (name, n) values (?, ?)");
  dv_declare("insc", "ins");
  dv_open_cursor("insc", nullptr, 0);
  for (int i = 0; i < 3; i++) {
    std::string name = "r" + std::to_string(i);
    dv_var in[] = {dv_text(name.c_str()), dv_int(&i)};
    dv_put("insc", in, 2);
    ASSERT_EQ(dv_sqlca.sqlcode, 0);
  }
  dv_close_cursor("insc");
  int count = 0;
  dv_var out[] = {dv_int(&count)};
  dv_select_into("select count(*) from t", nullptr, 0, out, 1);
  EXPECT_EQ(count, 3);
}

TEST_F(DvClient, InjectedFaultIsSeenOnce) {
  insert("a", 1);
  dv_prepare("q", "select n from t where name = ?");
  // The fault replaces the result of the next execution of q with this pair of codes. It is then
  // used up, so the second execution really reads n.
  dv_fault_inject("q", 1, -243, -111);
  int n = 0;
  dv_var in[] = {dv_text("a")};
  dv_var out[] = {dv_int(&n)};
  dv_execute("q", in, 1, out, 1);
  EXPECT_EQ(dv_sqlca.sqlcode, -243);
  EXPECT_EQ(dv_sqlca.isam, -111);
  dv_execute("q", in, 1, out, 1);
  EXPECT_EQ(dv_sqlca.sqlcode, 0);
  EXPECT_EQ(n, 1);
}

TEST_F(DvClient, ParameterCountMustMatch) {
  dv_exec("insert into t (name, n) values (?, ?)", nullptr, 0);
  EXPECT_LT(dv_sqlca.sqlcode, 0);
}

TEST_F(DvClient, OneStatementOnly) {
  dv_exec_immediate("select 1; drop table t");
  EXPECT_EQ(dv_sqlca.sqlcode, DV_SYNTAX);
  // Shows that the table is still there: the drop behind the semicolon did not run.
  dv_exec_immediate("select count(*) from t");
  EXPECT_EQ(dv_sqlca.sqlcode, 0);
}

TEST_F(DvClient, CatalogueViewsListTablesAndIndexes) {
  int count = 0;
  dv_var out[] = {dv_int(&count)};
  dv_select_into("select count(*) from sysindices where idxname='t_name'", nullptr, 0, out, 1);
  EXPECT_EQ(count, 1);
  dv_select_into("select count(*) from systables where tabname in (\"t\", \"u\")", nullptr, 0, out, 1);
  EXPECT_EQ(count, 1);
}

TEST_F(DvClient, MatchesFollowsTheDialectsPatterns) {
  const char* names[] = {"abc", "abd", "xbc", "a*c"};
  for (const char* nm : names) insert(nm, 0);
  // Counts are out of the four names above. a* finds abc, abd and a*c; a backslash makes the star
  // literal and finds only a*c; a[b-c]? finds abc and abd. A bracket that is never closed matches
  // nothing.
  struct {
    const char* pattern;
    int count;
  } cases[] = {{"a*", 3},    {"?bc", 2}, {"[ax]bc", 2}, {"[^a]bc", 1}, {"a\\*c", 1},
               {"a[b-c]?", 2}, {"*", 4},   {"*c", 3},     {"a*d", 1},    {"[ab", 0}};
  for (auto& c : cases) {
    int count = -1;
    dv_var in[] = {dv_text(c.pattern)};
    dv_var out[] = {dv_int(&count)};
    dv_select_into("select count(*) from t where name matches ?", in, 1, out, 1);
    EXPECT_EQ(count, c.count) << c.pattern;
  }
}

TEST_F(DvClient, ALongPatternTakesNoLongerThanItsLength) {
  std::string value(5000, 'a'), pattern;
  // The value has no b, so the match must fail. A matcher that tried every way of sharing 5000
  // letters among 201 stars would practically never finish.
  for (int i = 0; i < 200; i++) pattern += "*a";
  pattern += "*b";
  insert("x", 0);
  dv_exec("update t set name = null", nullptr, 0);
  int count = -1;
  dv_var in[] = {dv_text(value.c_str()), dv_text(pattern.c_str())};
  dv_var out[] = {dv_int(&count)};
  dv_select_into("select count(*) from t where ? matches ?", in, 2, out, 1);
  EXPECT_EQ(dv_sqlca.sqlcode, 0);
  EXPECT_EQ(count, 0);
}

TEST_F(DvClient, ThePasswordIsNeverKept) {
  dv_setenv("WIN32PASS=secret");
  dv_setenv("WIN32USER=zep_admin");
  // Setting the password has no lasting effect in the client's own variables or in the process
  // environment, while the user name set the same way can be read back.
  EXPECT_EQ(dv_getenv("WIN32PASS"), nullptr);
  EXPECT_STREQ(dv_getenv("WIN32USER"), "zep_admin");
  EXPECT_EQ(std::getenv("WIN32PASS"), nullptr);
}

class DvOpen : public DvSandbox {};

TEST_F(DvOpen, NamesThatCannotBeFilesAreUnknownDatabases) {
  // Slashes, a leading dot, an empty name, an empty server and a blank all give the same code as a
  // well-formed name that does not exist.
  const char* names[] = {"../x", "a/b", ".hidden", "", "x@../srv", "x@", "zep db"};
  for (const char* n : names) {
    dv_open(n, 0);
    EXPECT_EQ(dv_sqlca.sqlcode, DV_NO_DATABASE) << n;
  }
  dv_open("nothere", 0);
  EXPECT_EQ(dv_sqlca.sqlcode, DV_NO_DATABASE);
  dv_open("zepdb@offline", 0);
  EXPECT_EQ(dv_sqlca.sqlcode, DV_NOT_ONLINE);
  dv_exec_immediate("select 1");
  EXPECT_EQ(dv_sqlca.sqlcode, DV_NOT_SELECTED);
}

TEST_F(DvOpen, ExclusiveOpenAgainstASharedHolderIsRefused) {
  create_db();
  // create_db leaves its database open. It is closed first, so the child's shared session is the
  // only one that stands against the exclusive open.
  dv_close();
  int pid = hold_in_child([](void (*ready)()) {
    dv_open("zepdb@srv", 0);
    if (dv_sqlca.sqlcode != 0) _exit(2);
    ready();
  });
  ASSERT_GT(pid, 0);
  dv_open("zepdb", 1);
  EXPECT_EQ(dv_sqlca.sqlcode, DV_IN_USE);
  dv_open("zepdb", 0);  // a second shared session is fine
  EXPECT_EQ(dv_sqlca.sqlcode, 0);
  dv_close();
  release_child(pid);
  dv_open("zepdb", 1);
  EXPECT_EQ(dv_sqlca.sqlcode, 0);
}

TEST_F(DvOpen, ASecondWriterIsBusy) {
  create_db();
  dv_exec_immediate("create table w (a integer)");
  dv_close();
  int pid = hold_in_child([](void (*ready)()) {
    dv_open("zepdb", 0);
    dv_begin();
    dv_exec_immediate("insert into w values (1)");
    if (dv_sqlca.sqlcode != 0) _exit(2);
    ready();
  });
  ASSERT_GT(pid, 0);
  dv_open("zepdb", 0);
  // With a bounded wait dv_begin gives up and reports busy instead of waiting on for the child's
  // transaction.
  dv_exec_immediate("set lock mode to wait 1");
  dv_begin();
  // dv_begin already claims the right to write, so the conflict shows before any statement runs.
  EXPECT_EQ(dv_sqlca.sqlcode, DV_BUSY);
  EXPECT_EQ(dv_sqlca.isam, DV_ISAM_BUSY);
  // Readers are not held up by the writer.
  int count = -1;
  dv_var out[] = {dv_int(&count)};
  dv_select_into("select count(*) from w", nullptr, 0, out, 1);
  EXPECT_EQ(dv_sqlca.sqlcode, 0);
  // The child's insert is not committed, so the row is invisible here.
  EXPECT_EQ(count, 0);
  release_child(pid);
  dv_begin();
  EXPECT_EQ(dv_sqlca.sqlcode, 0);
  dv_rollback();
}

TEST_F(DvOpen, CreateAndDropDatabase) {
  create_db();
  dv_exec_immediate("create database zepdb");
  EXPECT_EQ(dv_sqlca.sqlcode, DV_ALREADY_OPEN);
  dv_close();
  dv_exec_immediate("create database zepdb");
  EXPECT_LT(dv_sqlca.sqlcode, 0);
  dv_exec_immediate("drop database zepdb");
  EXPECT_EQ(dv_sqlca.sqlcode, 0);
  dv_open("zepdb", 0);
  EXPECT_EQ(dv_sqlca.sqlcode, DV_NO_DATABASE);
}

}  // namespace

namespace {

class DvDatabases : public DvSandbox {};

TEST_F(DvDatabases, DatabaseStatementsOpenCloseAndCheckTheDbspace) {
  // The steps run in order and each builds on the state that the one before left.
  struct { const char* text; int sqlcode, isam; bool open_after; } steps[] = {
      {"database zepdb@srv", DV_NO_DATABASE, 0, false},
      {"close database", DV_NOT_SELECTED, 0, false},
      {"create database zepdb@srv in zep with log", 0, 0, true},
      {"close database", 0, 0, false},
      {"database zepdb@srv", 0, 0, true},
      {"database zepdb@srv", 0, 0, true},  // the open one is closed first
      {"close database", 0, 0, false},
  };
  for (auto& s : steps) {
    dv_exec_immediate(s.text);
    EXPECT_EQ(dv_sqlca.sqlcode, s.sqlcode) << s.text;
    EXPECT_EQ(dv_sqlca.isam, s.isam) << s.text;
    EXPECT_EQ(dv_is_open() != 0, s.open_after) << s.text;
  }
  // A server with a dbspace list takes only the listed ones.
  FILE* f = fopen((dvdir_ + "/srv/dbspaces").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("rootdbs\nzep\n", f);
  fclose(f);
  dv_exec_immediate("create database other@srv in nosuch with log");
  EXPECT_EQ(dv_sqlca.isam, -130);
  EXPECT_FALSE(dv_is_open());
  // ZEP is accepted for the listed zep, so case does not count.
  dv_exec_immediate("create database other@srv in ZEP with log");
  EXPECT_EQ(dv_sqlca.sqlcode, 0);
  struct stat st;
  ASSERT_EQ(stat((dvdir_ + "/srv/other.sqlite3").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A grant is recorded in the database.
  dv_exec_immediate("GRANT DBA TO new_admin");
  EXPECT_EQ(dv_sqlca.sqlcode, 0);
  int n = 0;
  dv_var out[] = {dv_int(&n)};
  dv_select_into("select count(*) from dv_grants where grantee = 'new_admin'", nullptr, 0, out, 1);
  EXPECT_EQ(n, 1);
}

TEST_F(DvDatabases, SysmasterListsEachDatabaseWithItsPages) {
  dv_exec_immediate("create database zepdb@srv with log");
  dv_exec_immediate("create table t (a integer)");
  dv_close();
  dv_open("sysmaster@srv", 0);
  ASSERT_EQ(dv_sqlca.sqlcode, 0);
  int pages = 0;
  dv_var in[] = {dv_text("zepdb")};
  dv_var out[] = {dv_int(&pages)};
  dv_select_into("select sum(size) from sysextents where dbsname = ?", in, 1, out, 1);
  EXPECT_EQ(dv_sqlca.sqlcode, 0);
  EXPECT_GT(pages, 0);
  dv_close();
}

}  // namespace
