/*
 * Runs the session layer of the utility library against a scratch database and checks it from
 * three sides: the values returned, the statements the client ran and the messages sent. A test
 * that needs an open database calls make_db first, and one that compares a whole recording starts
 * from an empty one, since recordings grow until cleared. Failures are forced with
 * dv_fault_inject, which makes a matching statement end with the given codes. Transaction level,
 * isolation and lock mode are state of the session, so the order of calls within a test matters.
 */
#include "dbutil/dbu_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dbutil/dvndb_util.h"
#include "dvclient/dvclient.h"
#include "platform/message.h"
#include "tests/dbutil/dbu_fixture.h"
#include "tests/support/capture.h"

namespace {

using DbuSession = DbuSandbox;

TEST_F(DbuSession, ControlRows) {
  make_db(true);
  char buf[300];
  // Nothing here has written id 7, yet reading it succeeds with an empty text, so the return value
  // does not tell a caller that a row was never set.
  ASSERT_TRUE(dbu_get_control(7, buf, sizeof buf));
  EXPECT_STREQ(buf, "");
  ASSERT_TRUE(dbu_set_dbversion("6.1.2"));
  EXPECT_STREQ(dbu_get_dbversion(), "6.1.2");
  // DBU_CTL_VERSION is the row that dbu_set_dbversion writes, so "7.0" replaces "6.1.2" for the
  // version getters too.
  ASSERT_TRUE(dbu_set_control(DBU_CTL_VERSION, "7.0"));
  EXPECT_STREQ(dbu_get_dbversion_d(), "7.0");
  ASSERT_TRUE(dbu_set_schema_version("0112"));
  ASSERT_TRUE(dbu_get_schema_version(buf, sizeof buf));
  EXPECT_STREQ(buf, "0112");
  // Texts are cut to 255 characters; a buffer too small is refused.
  ASSERT_TRUE(dbu_set_dbpath(std::string(300, 'p').c_str()));
  ASSERT_TRUE(dbu_get_dbpath(buf, sizeof buf));
  EXPECT_EQ(std::string(buf), std::string(255, 'p'));
  // The stored 255 characters need 256 bytes with the terminator, so a size of 255 is one byte
  // short.
  EXPECT_FALSE(dbu_get_dbpath(buf, 255));
  EXPECT_TRUE(has_message("3:Insufficient buffer size for dbu_get_control function.\n"));
  ASSERT_TRUE(dbu_delete_control(DBU_CTL_PATH));
  // The row is already gone at the second call, and that still counts as success.
  ASSERT_TRUE(dbu_delete_control(DBU_CTL_PATH));
  ASSERT_TRUE(dbu_get_dbpath(buf, sizeof buf));
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(dbu_fetch_long_val("select nextid from control where id = 1"), 0);
}

TEST_F(DbuSession, NestedTransactions) {
  make_db(true);
  // dbu_start returns the nesting depth, which the caller hands back to dbu_commit or dbu_cancel.
  // Committing level 2 leaves the transaction open; committing level 1 ends it with "commit work".
  int outer = dbu_start();
  int inner = dbu_start();
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(inner, 2);
  ASSERT_TRUE(dbu_set_control(20, "x"));
  EXPECT_TRUE(dbu_commit(inner));
  EXPECT_TRUE(dbu_intransac());
  EXPECT_TRUE(dbu_commit(outer));
  EXPECT_FALSE(dbu_intransac());
  EXPECT_EQ(statements().front(), "begin work");
  EXPECT_EQ(statements().back(), "commit work");
  // A canceled inner level makes the outer commit fail until it is canceled too.
  outer = dbu_start();
  inner = dbu_start();
  ASSERT_TRUE(dbu_set_control(21, "y"));
  EXPECT_TRUE(dbu_cancel(inner));
  // After the inner cancel no new level can begin, which the result 0 tells, until the outer level
  // is canceled as well.
  EXPECT_EQ(dbu_start(), 0);
  EXPECT_FALSE(dbu_commit(outer));
  EXPECT_TRUE(dbu_cancel(outer));
  EXPECT_EQ(statements().back(), "rollback work");
  EXPECT_EQ(dbu_fetch_long_val("select count(*) from control where id = 21"), 0);
  // The outer cancel has reset the depth, so counting starts at 1 again.
  EXPECT_EQ(dbu_start(), 1);
  EXPECT_TRUE(dbu_cancel(1));
}

TEST_F(DbuSession, AFailedCommitRollsBackAndTheSessionGoesOn) {
  make_db(true);
  int level = dbu_start();
  ASSERT_TRUE(dbu_set_control(22, "z"));
  dv_fault_inject("commit work", 1, -255, 0);
  EXPECT_FALSE(dbu_commit(level));
  EXPECT_TRUE(has_message("Function: dbu_commit\nDORVANE: -255, ISAM: 0\n\n"));
  // The failed commit has rolled back by itself: the row is gone and the next level is 1, not 2,
  // with no dbu_cancel in between.
  EXPECT_EQ(dbu_fetch_long_val("select count(*) from control where id = 22"), 0);
  level = dbu_start();
  EXPECT_EQ(level, 1);
  EXPECT_TRUE(dbu_commit(level));
}

TEST_F(DbuSession, LockStatementsAndAFailureOnTheFourthRollsBack) {
  make_db(true);
  ASSERT_TRUE(dbu_set_dbversion("6.1"));
  // dbu_lock is given the database name and opens it, so the test closes its own session first.
  ASSERT_TRUE(dbu_close());
  clear();
  int level = dbu_lock(dbname_);
  ASSERT_EQ(level, 1);
  std::vector<std::string> locks;
  for (const std::string& s : statements())
    if (s.find("lock table") != std::string::npos) locks.push_back(s);
  // Six of the eight tables are locked, in this fixed order; release and acckeys are not among
  // them.
  EXPECT_EQ(locks, (std::vector<std::string>{" lock table attrib in share mode", " lock table bind in share mode",
                                             " lock table bsite in share mode", " lock table compver in share mode",
                                             " lock table control in share mode",
                                             " lock table relate in share mode"}));
  EXPECT_TRUE(has_message("1:locked database zepdb@srv\n"));
  EXPECT_TRUE(dbu_unlock(level));
  EXPECT_FALSE(dbu_intransac());
  // This close succeeds because dbu_unlock ends the transaction but leaves the database open.
  ASSERT_TRUE(dbu_close());

  clear();
  // compver is the fourth lock, so three are already held when it fails; the rollback is what
  // gives them up.
  dv_fault_inject("lock table compver", 1, -244, -143);
  EXPECT_EQ(dbu_lock(dbname_), -1);
  EXPECT_TRUE(has_message("Database is busy. Please retry your operation.\nFunction: lock compver\n"));
  EXPECT_FALSE(dbu_intransac());
  EXPECT_EQ(statements().back(), "rollback work");
  EXPECT_EQ(dbu_start(), 1);  // nothing left open
}

TEST_F(DbuSession, LockModeAndIsolation) {
  make_db(true);
  clear();
  EXPECT_TRUE(dbu_set_iso_level(1));
  EXPECT_EQ(statements(), std::vector<std::string>{"set isolation to committed read"});
  EXPECT_EQ(dbu_get_iso_level(), 1);
  EXPECT_TRUE(dbu_set_iso_level(0));
  EXPECT_EQ(dbu_get_iso_level(), 0);
  // A refused level leaves the one in force, here 0, as the reported level.
  EXPECT_FALSE(dbu_set_iso_level(4));
  EXPECT_EQ(dbu_get_iso_level(), 0);
  EXPECT_TRUE(has_message("ERROR: unknown isolation level: 4 in function dbu_set_iso_level\n"));
  clear();
  EXPECT_TRUE(dbu_set_lock_mode(1));
  EXPECT_TRUE(dbu_set_lock_mode(2));
  EXPECT_EQ(statements(), (std::vector<std::string>{"set lock mode to wait", "set lock mode to not wait"}));
  EXPECT_EQ(dbu_get_lock_mode(), 2);
  EXPECT_FALSE(dbu_set_lock_mode(3));
  EXPECT_TRUE(has_message("ERROR: unknown lock mode: 3 in function dbu_set_lock_mode\n"));
}

TEST_F(DbuSession, FetchLongValue) {
  make_db(true);
  EXPECT_EQ(dbu_fetch_long_val("select count(*) from compver"), 0);
  // The maximum over no rows is null and comes back as -1, the same value as a failed statement.
  // The message sent by the next call is what tells the two apart.
  EXPECT_EQ(dbu_fetch_long_val("select max(id) from compver"), -1);
  EXPECT_EQ(dbu_fetch_long_val("select count(*) from nothere"), -1);
  EXPECT_TRUE(has_message("Function: dbu_fetch_long_val\nDORVANE: -206, ISAM: 0\n\n"));
}

TEST_F(DbuSession, SqlErrorLinesByIsamCode) {
  struct {
    int isam;
    const char* line;
  } cases[] = {
      {-143, "Database is busy. Please retry your operation.\n"},
      {-131, "Dbspace is full. Please expand the dbspace on the database server, then retry your operation.\n"},
      {-129, "Number of users exceed the maximum users allowed for the database server. Please retry your operation "
             "later.\n"},
      {-100, "Cannot insert new record - Duplicate value for key. Use a different CV part name or attribute name "
             "that does not already exist.\n"},
      {-7, "\n"},
  };
  for (auto& c : cases) {
    clear();
    // dbu_sqlerr takes its codes from the global dv_sqlca, so setting it stands for a failed
    // statement. The SQL code stays at -239 while the ISAM code picks the first line: -143 gives
    // the busy text, and -7, which has no text, gives an empty line.
    dv_sqlca = {-239, c.isam};
    dbu_sqlerr("f");
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], "3:" + std::string(c.line) + "Function: f\nDORVANE: -239, ISAM: " +
                                 std::to_string(c.isam) + "\n\n");
  }
}

TEST_F(DbuSession, ActiveTellsInUseFreeAndUnknown) {
  make_db(true, 0);
  ASSERT_TRUE(dbu_close());
  // The results are 1 for in use, 2 for present but not in use and 3 for unknown; an empty name
  // counts as unknown.
  EXPECT_EQ(dbu_active(dbname_), 2);
  EXPECT_EQ(dbu_active("nothere@srv"), 3);
  EXPECT_EQ(dbu_active(""), 3);
  // A second process has to hold the database, and the child calls ready only once its open has
  // worked. It leaves through _exit on failure, so the exit handlers inherited from the test
  // program do not run.
  int pid = hold_in_child([](void (*ready)()) {
    dv_open("zepdb@srv", 0);
    if (dv_sqlca.sqlcode != 0) _exit(2);
    ready();
  });
  ASSERT_GT(pid, 0);
  EXPECT_EQ(dbu_active(dbname_), 1);
  // The shared open in the child rules out an exclusive one here, but not another shared one.
  EXPECT_FALSE(dbu_connect(dbname_, 1));
  EXPECT_TRUE(has_message("Function: dbu_open\nDORVANE: -425, ISAM: 0\n\n"));
  EXPECT_TRUE(dbu_connect(dbname_, 0));
  EXPECT_EQ(dbu_active(dbname_), 1);
  // The checks since the child started holding the database are EXPECTs, so a failing one still
  // reaches this release.
  release_child(pid);
}

TEST_F(DbuSession, OpenAndCloseMessages) {
  EXPECT_FALSE(dbu_close());
  EXPECT_TRUE(has_message("3:Database is not opened yet.\n"));
  EXPECT_FALSE(dbu_is_cm());
  EXPECT_FALSE(dbu_open(dbname_, 2, 0));
  EXPECT_TRUE(has_message("unknown mode 2 in function dbu_open\n"));
  make_db(false);
  EXPECT_FALSE(dbu_is_cm());
  // The level is left open on purpose: closing then succeeds, with a message of type 2 instead of
  // a refusal.
  dbu_start();
  clear();
  EXPECT_TRUE(dbu_close());
  EXPECT_TRUE(has_message("2:Closing database while in a transaction.\n"));
  EXPECT_FALSE(dbu_is_open());
}

TEST_F(DbuSession, ThePasswordNeverReachesEnvironmentLogOrTrace) {
  // Debug output is switched on before make_db so that it covers the opening of the database too.
  setenv("ZEP_DEBUG", "1", 1);
  make_db(true);
  EXPECT_EQ(getenv("WIN32PASS"), nullptr);
  // The client keeps settings of its own beside the process environment, so both are asked.
  EXPECT_EQ(dv_getenv("WIN32PASS"), nullptr);
  EXPECT_STREQ(dv_getenv("WIN32USER"), "ZEPDOM\\zep_admin");
  EXPECT_STREQ(dv_getenv("DORVANESERVER"), "srv");
  EXPECT_STREQ(dv_getenv("DORVANEDIR"), "T:\\home\\dorvane");
  EXPECT_STREQ(dv_getenv("WIN32PROTOCOL"), "dvsoctcp");
  EXPECT_STREQ(dv_getenv("ASKPASSATCONNECT"), "N");
  for (const std::string& m : messages()) EXPECT_EQ(m.find("s3cret"), std::string::npos) << m;
  for (const std::string& s : statements()) EXPECT_EQ(s.find("s3cret"), std::string::npos) << s;
  unsetenv("ZEP_DEBUG");
}

TEST_F(DbuSession, MessageHandlerWritesEverythingToStandardError) {
  Capture err(2), out(1);
  unsetenv("ZEP_DEBUG");
  dbu_msg_handler("a\n", MSG_OUT);
  dbu_msg_handler("b\n", MSG_ERROR);
  dbu_msg_handler("c\n", MSG_DEBUG);
  dbu_msg_handler("d\n", 12);
  EXPECT_EQ(out.take(), "");
  // MSG_OUT goes to standard error as well. The debug text is dropped while ZEP_DEBUG is unset,
  // and an unknown type such as 12 is named before its text is written.
  EXPECT_EQ(err.take(), "a\nERROR:  b\nUnknown message type = 12.\nd\n");
}

}  // namespace
