/*
 * Creates, changes and deletes databases through the Dvndb, Dvndbcr and dbu calls, and judges them
 * by return values, rows read back, files on disk and messages. The fixture installs a handler
 * that stores messages as "type:text" in the sandbox's list, where has_message looks for them.
 * Failures are forced through a fault tied to a statement's text, a trace hook that can arm such a
 * fault later, or the interrupt flag. These act on the whole process, so they have to be cleared
 * before the next case runs.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "dbutil/dbu_util.h"
#include "dbutil/dvndb_util.h"
#include "dvclient/dvclient.h"
#include "platform/interrupt.h"
#include "platform/message.h"
#include "tests/zepdb/zepdb_fixture.h"
#include "zepdb/dvn_rootmodel.h"
#include "zepdb/dvndb.h"

namespace {

// The type goes in front, so an expected message also fixes its kind: the notes in these tests
// begin with "1:" and the errors with "3:".
void record(const void* text, int type) {
  DbuSandbox::messages().push_back(std::to_string(type) + ":" + static_cast<const char*>(text));
}

// The administrator account as the router's post packs it: domain, user
// and password, each ended by a zero byte.
std::string g_admin;
// Returns 0 after copying, or the size needed when the buffer is too small, in which case the
// buffer is left alone. With 11 packed bytes and a size of 10 it returns 11.
int admin_source(char* buffer, int size) {
  if (size < static_cast<int>(g_admin.size())) return static_cast<int>(g_admin.size());
  memcpy(buffer, g_admin.data(), g_admin.size());
  return 0;
}

// A literal's every byte, its final zero included.
template <size_t N>
std::string packed(const char (&text)[N]) {
  // N counts the final zero, and giving the length keeps the zeros inside. "\0nobody\0pw" becomes
  // 11 bytes: an empty domain, the user and the password, each with its ending zero.
  return std::string(text, N);
}

class BackendTest : public ZepdbSandbox {
 protected:
  void SetUp() override {
    ZepdbSandbox::SetUp();
    // The create test expects this release in control row 1, so the two values go together.
    std::ofstream(home_ + "/etc/release") << "6.2\n";
    // Writing this file also makes the db directory, into which the create puts its dorvanedb
    // file.
    write_file("dbs/newdb/db/placeholder", "");
    Msg_SetHandler(record);
    clear();
  }
  bool exists(const char* db) {
    struct stat st;
    return stat((dvdir_ + "/srv/" + db + ".sqlite3").c_str(), &st) == 0;
  }
  // The last part of the path is the database's name, so with the server "srv" it becomes
  // newdb@srv.
  const char* path_ = "T:\\dbs\\newdb";
};

TEST_F(BackendTest, RootModelHasItsNinetyEightStatements) {
  int n = 0;
  // The list ends with a null pointer. Counting up to it checks the constant against the real
  // length, and comparing the entries 0 and 97 shows that both ends are in place.
  for (const char* const* s = dvn_root_model(); *s; ++s) ++n;
  EXPECT_EQ(n, DVN_ROOT_MODEL_STATEMENTS);
  EXPECT_STREQ(dvn_root_model()[0],
               "insert into compver (id, is_asm, is_model, subsystem, cvtype, name, version) values (101, 1, 1, "
               "'KV', 'model', 'KV', '1')");
  EXPECT_STREQ(dvn_root_model()[97], "insert into bind values (501, 521, 502, 501, 0, 0, 0)");
}

TEST_F(BackendTest, CreateWritesDorvanedbAndTheWholeDatabase) {
  ASSERT_EQ(Dvndbcr_create("srv", path_, nullptr, 0), 1);
  EXPECT_EQ(read_file("dbs/newdb/db/dorvanedb"), "newdb@srv\nturbo\ndvsoctcp\n");
  struct stat st;
  ASSERT_EQ(stat(host("dbs/newdb/db/dorvanedb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The create has to close its own session, or a later open would find one still in use.
  EXPECT_FALSE(dv_is_open());
  EXPECT_EQ(count("newdb@srv", "select count(*) from compver"), 25);
  EXPECT_EQ(count("newdb@srv", "select count(*) from bsite"), 23);
  EXPECT_EQ(count("newdb@srv", "select count(*) from bind"), 23);
  EXPECT_EQ(count("newdb@srv", "select count(*) from compver where has_super_type = 112"), 8);
  EXPECT_EQ(count("newdb@srv", "select has_next_bs from bsite where id = 205"), 204);
  EXPECT_EQ(count("newdb@srv", "select count(*) from control where id = 3 and info = '0112'"), 1);
  EXPECT_EQ(count("newdb@srv", "select count(*) from control where id = 1 and info = '6.2'"), 1);
  EXPECT_EQ(count("newdb@srv", "select count(*) from control where id >= 10 and id < 50"), 9);
  EXPECT_TRUE(has_message("1:Creating Kelvor Ostrand Marlune root model.\n"));
  // An existing one is refused and left as it was.
  clear();
  // Refusing an existing database must not go through the cleanup of a failed create, which drops
  // the database. The 25 rows counted below show that it is still whole.
  EXPECT_EQ(Dvndbcr_create("srv", path_, nullptr, 0), 0);
  EXPECT_TRUE(has_message("3:Database newdb@srv already exists.\n"));
  EXPECT_EQ(count("newdb@srv", "select count(*) from compver"), 25);
}

TEST_F(BackendTest, EmptyCreateHasTheSchemaButNoRootModel) {
  // The last argument, 1, asks for an empty database: the tables and control rows are made, but no
  // root model rows.
  ASSERT_EQ(Dvndbcr_create("srv", path_, "zep", 1), 1);
  EXPECT_EQ(count("newdb@srv", "select count(*) from compver"), 0);
  EXPECT_EQ(count("newdb@srv", "select count(*) from control where id = 3"), 1);
}

TEST_F(BackendTest, RefusedNamesAndDbspaces) {
  // This file lists the server's dbspaces. Only "zep" is in it, so the last two cases fail on a
  // name that is not listed.
  std::ofstream(dvdir_ + "/srv/dbspaces") << "zep\n";
  struct { const char* server; const char* path; const char* space; const char* error; } cases[] = {
      {"srv", "T:\\dbs\\bad;name", nullptr, "3:The name 'bad;name' is not a valid database name.\n"},
      {"srv", "T:\\dbs\\1abc", nullptr, "3:The name '1abc' is not a valid database name.\n"},
      {"s rv", path_, nullptr, "3:The name 's rv' is not a valid server name.\n"},
      {"srv", path_, "x'y", "3:The dbspace 'x'y' does not exist on the server.\n"},
      {"srv", path_, "nosuch", "3:The dbspace 'nosuch' does not exist on the server.\n"},
  };
  for (auto& c : cases) {
    clear();
    EXPECT_EQ(Dvndbcr_create(c.server, c.path, c.space, 0), 0) << c.error;
    EXPECT_TRUE(has_message(c.error)) << c.error;
    EXPECT_FALSE(exists("newdb"));
  }
}

// A statement matching the pattern fails after that many matching ones ran:
// the trace hook arms the fault as the last one to pass runs.
const char* g_fail_pattern = "";
// How many matching statements may still pass before the fault is armed. At 0 the hook does
// nothing.
int g_passes = 0;
void fail_after_passes(const char* text) {
  // The order of the tests matters: the count goes down only for a matching statement. With
  // "insert into control" and 2 passes, the first row takes it to 1, the second takes it to 0 and
  // arms the fault, and the third row, the schema version, fails.
  if (g_passes > 0 && strstr(text, g_fail_pattern) && --g_passes == 0) dv_fault_inject(g_fail_pattern, 1, -271, -131);
}

TEST_F(BackendTest, AFailureAfterTheCreateDropsTheDatabase) {
  // The control rows in order: version, path, schema version, key names.
  struct { const char* pattern; int passes; const char* error; } cases[] = {
      {"create table", 0, "3:Failed to create database tables\n"},
      {"insert into control", 0, "3:Failed to update control table with version.\n"},
      {"insert into control", 1, "3:Failed to update control table with path.\n"},
      {"insert into control", 2, "3:Failed to update control table with version.\n"},
      {"insert into control", 3, "3:Failed to set builtin acckey attributes.\n"},
      {"insert into compver", 0, "3:Failed to load Kelvor Ostrand Marlune default model.\n"},
      {"insert into bind", 0, "3:Failed to load Kelvor Ostrand Marlune default model.\n"},
      {"index", 0, "3:Failed to create indices.\n"},
  };
  for (auto& c : cases) {
    clear();
    g_fail_pattern = c.pattern;
    g_passes = c.passes;
    // With 0 passes the hook would not arm anything, so the fault is set before the create and
    // hits the first matching statement.
    if (!c.passes) dv_fault_inject(c.pattern, 1, -271, -131);
    dv_set_trace(fail_after_passes);
    EXPECT_EQ(Dvndbcr_create("srv", path_, nullptr, 0), 0) << c.pattern << c.passes;
    // Hook and fault are both removed before the checks, so that they cannot reach into the next
    // case.
    dv_set_trace(nullptr);
    dv_fault_clear();
    EXPECT_TRUE(has_message(c.error)) << c.pattern << c.passes;
    // The database already exists when these statements fail, so each failure has to end with the
    // database dropped, its file gone and the session closed.
    EXPECT_TRUE(has_message("1:Successfully deleted DORVANE database newdb@srv\n")) << c.pattern;
    EXPECT_FALSE(exists("newdb")) << c.pattern;
    EXPECT_FALSE(dv_is_open());
  }
  // Interrupted while the tables are made: canceled and cleaned up.
  clear();
  // The interrupt comes from inside the create, when the first table statement is traced. The hook
  // is a plain function pointer, so the lambda may not capture anything.
  dv_set_trace([](const char* text) {
    if (std::string(text).find("create table") != std::string::npos) interrupt_Set();
  });
  EXPECT_EQ(Dvndbcr_create("srv", path_, nullptr, 0), 0);
  dv_set_trace(nullptr);
  EXPECT_TRUE(has_message("1:Database create canceled.  Cleaning up.\n"));
  EXPECT_FALSE(exists("newdb"));
  // The create has used up the interrupt by now. If the flag stayed set, the next operation would
  // be canceled as well.
  EXPECT_FALSE(interrupt_IsSet());
  // Interrupted before anything is made: only the note.
  clear();
  interrupt_Set();
  EXPECT_EQ(Dvndbcr_create("srv", path_, nullptr, 0), 0);
  EXPECT_TRUE(has_message("1:Database create canceled.\n"));
  // Cleared by the test itself, so that the flag is down for whatever runs next in this process.
  interrupt_Clear();
}

TEST_F(BackendTest, ControlRowsNextIdAndDelete) {
  ASSERT_EQ(Dvndbcr_create("srv", path_, nullptr, 0), 1);
  // The keyword selects the row: VERSION changes id 1 and DBPATH id 2. An unknown keyword returns
  // 0 with a message.
  EXPECT_EQ(Dvndb_update_control(path_, "VERSION", "6.3"), 1);
  EXPECT_EQ(Dvndb_update_control(path_, "DBPATH", "T:\\x"), 1);
  EXPECT_EQ(count("newdb@srv", "select count(*) from control where id = 1 and info = '6.3'"), 1);
  EXPECT_EQ(count("newdb@srv", "select count(*) from control where id = 2 and info = 'T:\\x'"), 1);
  EXPECT_EQ(Dvndb_update_control(path_, "OTHER", "x"), 0);
  EXPECT_TRUE(has_message("3:OTHER is not a known keyword in the control table.\n"));
  // The new id has to be greater than the last one in use, which is 502 after the root model is
  // loaded. So 502 itself is refused and 503 is accepted.
  EXPECT_EQ(Dvndb_set_next_cvid(path_, 502), 0);
  EXPECT_TRUE(has_message("3:next cvid should be greater than 502 (the last cvid).\n"));
  EXPECT_EQ(Dvndb_set_next_cvid(path_, 503), 1);
  // The size is the database file in 4 KB pages.
  struct stat st;
  ASSERT_EQ(stat((dvdir_ + "/srv/newdb.sqlite3").c_str(), &st), 0);
  // Adding 4095 before dividing rounds up to whole pages: 4097 bytes make 8192 / 4096 = 2.
  EXPECT_EQ(Dvndb_size(path_), static_cast<int>((st.st_size + 4095) / 4096));
  // In use by another session, free, or not to be told.
  int holder = hold_in_child([](void (*ready)()) {
    // The child reports ready only after the open, so the parent does not look before the database
    // is in use.
    dv_open("newdb@srv", 0);
    ready();
  });
  ASSERT_GT(holder, 0);
  EXPECT_EQ(Dvndb_is_active(path_), 1);
  // The other session has to end before the statistics update and the delete further down, which
  // work on the same database.
  release_child(holder);
  EXPECT_EQ(Dvndb_is_active(path_), 2);
  // This file names a database that the server does not have, so its state cannot be told.
  write_file("dbs/gone/db/dorvanedb", "gone@srv\n");
  EXPECT_EQ(Dvndb_is_active("T:\\dbs\\gone"), 3);
  EXPECT_LE(Dvndb_size("T:\\dbs\\gone"), 0);  // 0 or -1: a failure
  EXPECT_EQ(Dvndb_update_statistics(path_, 1), 1);
  EXPECT_EQ(Dvndb_delete(path_), 1);
  EXPECT_FALSE(exists("newdb"));
  EXPECT_EQ(Dvndb_drop("x;drop"), 0);
  EXPECT_TRUE(has_message("3:Failed to delete DORVANE database x;drop\n"));
}

TEST_F(BackendTest, GrantsCheckTheUserName) {
  ASSERT_EQ(Dvndbcr_create("srv", path_, nullptr, 1), 1);
  ASSERT_TRUE(dbu_open("newdb@srv", 0, 0));
  // The long name has 26 letters and 7 digits, 33 characters in all, and is refused for its
  // length. The third is refused for its characters, before any of it can become part of a
  // statement.
  struct { const char* user; int result; const char* error; } cases[] = {
      {"new_admin", 1, nullptr},
      {"abcdefghijklmnopqrstuvwxyz1234567", 0, "3:User name too long (abcdefghijklmnopqrstuvwxyz1234567)\n"},
      {"x; drop table compver", 0, "3:The user name 'x; drop table compver' is not valid.\n"},
  };
  for (auto& c : cases) {
    clear();
    EXPECT_EQ(dbu_grant_dba("newdb@srv", c.user), c.result) << c.user;
    if (c.error) {
      EXPECT_TRUE(has_message(c.error)) << c.user;
    }
  }
  EXPECT_EQ(dbu_fetch_long_val("select count(*) from dv_grants where grantee = 'new_admin'"), 1);
  // One row in total shows that the refused names left nothing in the table.
  EXPECT_EQ(dbu_fetch_long_val("select count(*) from dv_grants"), 1);
  dbu_close();
  // A refused grant fails the administrator change and releases the lock.
  write_file("dbs/newdb/db/dorvanedb", "newdb@srv\n");
  clear();
  EXPECT_EQ(Dvndb_prepare_admin_change(path_, "bad;user", "DOM"), 0);
  EXPECT_TRUE(has_message("3:Could not prepare database newdb@srv for user bad;user, prepare_admin_user_change "
                          "cannot complete.  Exiting zepdb prepare_admin_user_change command.\n"));
  // The value 2 means free, as in the test above, so the failed change holds no session on the
  // database.
  EXPECT_EQ(Dvndb_is_active(path_), 2);
}

TEST_F(BackendTest, TheServerDirectoryBelongsToTheAdministrator) {
  const struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  std::string srv = dvdir_ + "/srv";
  std::ofstream(srv + "/dbspaces") << "zep\n";
  chmod((srv + "/dbspaces").c_str(), 0644);
  chmod(srv.c_str(), 0755);
  // A second name of a file elsewhere is never given away.
  write_file("elsewhere.txt", "x");
  chmod(host("elsewhere.txt").c_str(), 0644);
  // A hard link is the same file under another name. Changing owner or mode through "linked" would
  // change elsewhere.txt too, which is what the checks in the loop look for.
  ASSERT_EQ(link(host("elsewhere.txt").c_str(), (srv + "/linked").c_str()), 0);
  // A host account of this computer owns it; any other account gives root.
  struct { std::string packed; uid_t owner; } cases[] = {
      {packed("\0nobody\0pw"), nobody->pw_uid},
      {packed("ZEPDOM\0nobody\0pw"), 0},
      {packed("\0zep_no_such_account\0pw"), 0},
  };
  dvndbut_set_admin_source(admin_source);
  int n = 0;
  for (auto& c : cases) {
    g_admin = c.packed;
    // Both resets come before each create, so that it works with the g_admin just set and not with
    // state from the case before.
    dv_reset();
    dvndbut_reset();
    // Each case gets a new name because the earlier databases stay in the server directory, and
    // the file count at the end relies on that.
    std::string leaf = "own" + std::to_string(++n);
    std::filesystem::create_directories(host("dbs/" + leaf + "/db"));
    ASSERT_EQ(Dvndbcr_create("srv", ("T:\\dbs\\" + leaf).c_str(), nullptr, 1), 1) << c.owner;
    // Only root can give files away; another process keeps them its own.
    uid_t owner = geteuid() == 0 ? c.owner : geteuid();
    struct stat st;
    ASSERT_EQ(stat(srv.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, owner) << n;
    ASSERT_EQ(stat(host("elsewhere.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, geteuid());
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(srv)) {
      // The linked file is expected to keep its old mode and owner, so it is left out of the
      // checks and of the count.
      if (e.path().filename() == "linked") continue;
      ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0600u) << e.path();
      EXPECT_EQ(st.st_uid, owner) << e.path();
      ++files;
    }
    // In the third case this is 1 + 2 * 3 = 7 files.
    EXPECT_EQ(files, 1 + 2 * n);  // dbspaces, and each database with its lock file
  }
}

}  // namespace
