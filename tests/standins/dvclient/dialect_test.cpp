/*
 * Checks the statement rewriter, which turns the client's SQL dialect into an action code plus the
 * text, name or number that the action needs. A table of inputs and expected results drives the
 * main test, and a second test compares the same table with the rewriter's own rule list. The
 * remaining tests pin down what must hold across rules: quoted texts are not searched for
 * keywords, white space shrinks, statements no rule touches pass as they are, and very long input
 * works.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "dvclient/dv_dialect.h"

namespace {

// One statement and its expected rewrite. rule only labels the row and counts towards coverage;
// the input goes through the whole rewriter.
struct Case {
  const char* rule;
  const char* in;
  dv_action action;
  const char* sql;  // DVA_SQL and DVA_CREATE_TABLE
  const char* name;
  // Holds the start value for serials and the wait limit for lock mode: 20 for wait 20, 0 for not
  // wait and -1 for wait without a limit.
  long number;
};

// Locks, unlocks and per-table statistics become a select that yields no row but still fails when
// the table does not exist. A varchar(32,18) keeps only its first number, as a length check, since
// SQLite does not enforce declared lengths.
const Case kCases[] = {
    {"begin_work", "begin work", DVA_BEGIN, "", "", 0},
    {"commit_work", "COMMIT WORK;", DVA_COMMIT, "", "", 0},
    {"rollback_work", " rollback work ", DVA_ROLLBACK, "", "", 0},
    {"set_isolation", "set isolation to committed read", DVA_NOOP, "", "", 0},
    {"set_isolation", "set isolation to dirty read", DVA_NOOP, "", "", 0},
    {"set_explain", "set explain on", DVA_NOOP, "", "", 0},
    {"set_lock_mode", "set lock mode to wait", DVA_LOCK_MODE, "", "", -1},
    {"set_lock_mode", "set lock mode to wait 20", DVA_LOCK_MODE, "", "", 20},
    {"set_lock_mode", "set lock mode to not wait", DVA_LOCK_MODE, "", "", 0},
    {"modify_serial", "ALTER TABLE compver MODIFY (id serial (20001))", DVA_SET_SERIAL, "", "compver", 20001},
    {"create_database", "create database zepdb in dbspace1 with log", DVA_CREATE_DB, "dbspace1", "zepdb", 0},
    {"create_database", "create database new@srv with log", DVA_CREATE_DB, "", "new@srv", 0},
    {"open_database", "database zepdb@srv", DVA_OPEN_DB, "", "zepdb@srv", 0},
    {"close_database", "close database", DVA_CLOSE_DB, "", "", 0},
    {"grant_dba", "GRANT DBA TO zep_admin", DVA_GRANT_DBA, "", "zep_admin", 0},
    {"drop_database", "drop database zepdb", DVA_DROP_DB, "", "zepdb", 0},
    {"lock_table", " lock table attrib in share mode", DVA_SQL, "select 1 from attrib where 0", "", 0},
    {"unlock_table", "unlock table attrib", DVA_SQL, "select 1 from attrib where 0", "", 0},
    {"statistics_all", "UPDATE STATISTICS;", DVA_SQL, "analyze", "", 0},
    {"statistics_table", "UPDATE STATISTICS HIGH for table attrib( id ) ;", DVA_SQL,
     "select 1 from attrib where 0", "", 0},
    {"statistics_table", "UPDATE STATISTICS MEDIUM for table attrib distributions only;", DVA_SQL,
     "select 1 from attrib where 0", "", 0},
    {"rename_table", "rename table compver to old_compver", DVA_SQL, "alter table compver rename to old_compver",
     "", 0},
    {"select_unique", "select unique name from compver", DVA_SQL, "select distinct name from compver", "", 0},
    {"unique_paren", "insert into release ( name ) select unique ( strval ) from attrib", DVA_SQL,
     "insert into release ( name ) select distinct ( strval ) from attrib", "", 0},
    {"unique_paren", "select count(unique name) from compver", DVA_SQL,
     "select count(distinct name) from compver", "", 0},
    {"matches", "select id from compver where name matches ?", DVA_SQL,
     "select id from compver where name match ?", "", 0},
    {"for_read_only", "select id from compver for read only", DVA_SQL, "select id from compver", "", 0},
    {"serial", "create table t (id serial(10001), n integer) ;", DVA_CREATE_TABLE,
     "create table t (id integer primary key autoincrement, n integer)", "t", 10001},
    {"varchar", "create table t (name varchar(32,18))", DVA_SQL,
     "create table t (name text check (length(name) <= 32))", "t", 0},
    {"byte", "create table t (binval byte, textval text)", DVA_SQL, "create table t (binval blob, textval text)",
     "t", 0},
    {"storage", "create table t (a integer) extent size 4096 next size 16384 lock mode row;", DVA_SQL,
     "create table t (a integer)", "t", 0},
    {"storage", "create table control (a integer) lock mode row;", DVA_SQL, "create table control (a integer)",
     "control", 0},
};

TEST(DvDialect, EachRuleRewritesItsForm) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.rule) + ": " + c.in);
    dv_rewrite rw;
    ASSERT_EQ(dv_dialect_rewrite(c.in, &rw), 1);
    EXPECT_EQ(rw.action, c.action);
    // For DVA_CREATE_DB, sql carries the dbspace, as dbspace1 in the table, or is empty when none
    // is given. The text of other actions is not compared.
    if (c.action == DVA_SQL || c.action == DVA_CREATE_TABLE || c.action == DVA_CREATE_DB) {
      EXPECT_EQ(rw.sql, c.sql);
    }
    if (*c.name) {
      EXPECT_EQ(rw.name, c.name);
    }
    EXPECT_EQ(rw.number, c.number);
  }
}

TEST(DvDialect, EveryRuleHasACase) {
  std::set<std::string> covered;
  for (const Case& c : kCases) covered.insert(c.rule);
  // A new rule fails here until a row carries its name.
  for (int i = 0; i < dv_nrules; i++) EXPECT_TRUE(covered.count(dv_rules[i].name)) << dv_rules[i].name;
}

TEST(DvDialect, QuotedTextsAreNeverRewritten) {
  dv_rewrite rw;
  // The words select unique inside the quotes stay, while matches outside them becomes match.
  ASSERT_EQ(dv_dialect_rewrite("select id from t where a = 'select unique' and b matches \"x*\"", &rw), 1);
  EXPECT_EQ(rw.sql, "select id from t where a = 'select unique' and b match 'x*'");
  // The dialect's double-quoted texts become SQL texts, quotes inside doubled.
  ASSERT_EQ(dv_dialect_rewrite("select count(*) from systables where tabname in (\"attrib\", \"it's\")", &rw), 1);
  EXPECT_EQ(rw.sql, "select count(*) from systables where tabname in ('attrib', 'it''s')");
  EXPECT_EQ(dv_dialect_rewrite("select 'open", &rw), 0);
  // A marker byte outside quotes is refused, inside quotes kept.
  EXPECT_EQ(dv_dialect_rewrite("select 1 from t where \x01" "7\x01 = 1", &rw), 0);
  // A single marker byte is refused as well. The literal above is split because a hex escape takes
  // every hex digit that follows and would swallow the 7.
  EXPECT_EQ(dv_dialect_rewrite("select 1 from t where a = \x01", &rw), 0);
  ASSERT_EQ(dv_dialect_rewrite("select 1 from t where a = '\x01'", &rw), 1);
  EXPECT_EQ(rw.sql, "select 1 from t where a = '\x01'");
}

TEST(DvDialect, WhiteSpaceRunsBecomeOneBlank) {
  dv_rewrite rw;
  ASSERT_EQ(dv_dialect_rewrite("create  index cv_status\n\ton compver (status)", &rw), 1);
  EXPECT_EQ(rw.sql, "create index cv_status on compver (status)");
  ASSERT_EQ(dv_dialect_rewrite("select '  a\tb' from t", &rw), 1);
  EXPECT_EQ(rw.sql, "select '  a\tb' from t");
}

TEST(DvDialect, PlainStatementsPassUnchanged) {
  // The index statement contains unique, but not behind select or an opening parenthesis, so it
  // must not become distinct.
  const char* texts[] = {
      "select info from control where id = ?",
      "create unique index attrib_id on attrib (id)",
      "insert into control ( id , nextid , info ) values ( ? , 0 , ? )",
      "drop table attrib",
  };
  for (const char* t : texts) {
    dv_rewrite rw;
    ASSERT_EQ(dv_dialect_rewrite(t, &rw), 1);
    EXPECT_EQ(rw.action, DVA_SQL);
    EXPECT_EQ(rw.sql, t);
  }
}

}  // namespace

namespace {

TEST(DvDialect, LongStatementsAreRewrittenWithoutTrouble) {
  std::string in = "select id from compver where name in ('x'";
  for (int i = 0; i < 20000; i++) in += ", 'name" + std::to_string(i) + "'";
  in += ") for read only";
  dv_rewrite rw;
  ASSERT_EQ(dv_dialect_rewrite(in.c_str(), &rw), 1);
  // The 14 characters cut off are the clause for read only with its leading blank.
  EXPECT_EQ(rw.sql, in.substr(0, in.size() - 14));
  std::string create = "create table t (a integer" + std::string(100000, ' ') + ") lock mode row";
  ASSERT_EQ(dv_dialect_rewrite(create.c_str(), &rw), 1);
  // The run of 100000 blanks shrinks to one, which stays before the parenthesis.
  EXPECT_EQ(rw.sql, "create table t (a integer )");
  std::string word = "select " + std::string(200000, 'w') + " from t where a matches ?";
  ASSERT_EQ(dv_dialect_rewrite(word.c_str(), &rw), 1);
  // Nine characters are the length of the expected ending, which shows that the rule still applied
  // after a word of 200000 letters.
  EXPECT_EQ(rw.sql.substr(rw.sql.size() - 9), "a match ?");
}

}  // namespace
