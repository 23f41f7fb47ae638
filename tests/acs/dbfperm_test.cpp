// Database file ownership: the check and the repair on small trees with
// foreign owners, loose modes, links pointing out and unreadable
// administrator information.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "acs/acs.h"
#include "acs/dbfperm.h"

namespace {

// The owner given to foreign trees; three tests also look it up with getpwuid, so the machine
// needs an account with this uid.
constexpr uid_t FOREIGN = 65534;

std::string g_info;  // the packed administrator info served; empty: none
bool g_info_present = true;

// Answers in three ways: -1 when there is no information, the size needed when the buffer is too
// small, leaving the buffer alone, and 0 after copying.
int admin_source(char* buffer, size_t size) {
  if (!g_info_present) return -1;
  if (g_info.size() > size) return int(g_info.size());
  memcpy(buffer, g_info.data(), g_info.size());
  return 0;
}

void set_admin(const std::string& user) {
  g_info_present = true;
  // The pieces are joined as std::string so that the embedded zero bytes survive. For the user
  // "bob" this gives 12 bytes: a zero for the empty domain, "bob" and its zero, "secret" and its
  // zero.
  g_info = std::string(1, '\0') + user + '\0' + "secret" + '\0';  // domain, user, password
}

// The account is taken from the effective uid, the one that owns the files the tests create. A uid
// without an account entry gives an empty name, which then serves as an empty administrator name.
std::string me() {
  struct passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "";
}

class DbfPerm : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array and not a string literal.
    char tmpl[] = "/tmp/dbfperm.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    top_ = tmpl;
    db_ = top_ + "/db";
    outside_ = top_ + "/outside";
    ASSERT_EQ(mkdir(db_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((db_ + "/sub").c_str(), 0755), 0);
    write(db_ + "/DBINFO");
    write(db_ + "/sub/f");
    write(outside_);
    // The file that links will point at is left loose on purpose: a repair that followed a link
    // would tighten it, and the tests could see that.
    ASSERT_EQ(chmod(outside_.c_str(), 0666), 0);
    // The account running the tests is named administrator, so a fresh tree passes the check as it
    // stands.
    set_admin(me());
    dbfperm_set_admin_source(admin_source);
  }
  void TearDown() override {
    dbfperm_set_admin_source(nullptr);
    std::string cmd = "rm -rf '" + top_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  // The temporary stream closes at the end of its statement. The chmod then fixes the mode at 0644
  // whatever the umask made of the new file.
  static void write(const std::string& path) {
    std::ofstream(path) << "x\n";
    chmod(path.c_str(), 0644);
  }
  // Looks at a link itself and not at its target, so owners of links can be tested too.
  static struct stat lstat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
  }
  // Runs f with the standard error stream captured; what it wrote.
  static std::string errors(const std::function<void()>& f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
  }
  std::string top_, db_, outside_;
};

TEST_F(DbfPerm, CheckOwnersAndModes) {
  bool root = geteuid() == 0;
  struct Case {
    const char* what;
    bool needs_root;
    std::function<void(const std::string&)> change;  // applied to db
    int expect;
  } cases[] = {
      {"a clean tree", false, [](const std::string&) {}, 1},
      {"a group-writable file", false, [](const std::string& db) { chmod((db + "/sub/f").c_str(), 0664); }, 0},
      {"an other-writable directory", false, [](const std::string& db) { chmod((db + "/sub").c_str(), 0757); }, 0},
      {"a loose top", false, [](const std::string& db) { chmod(db.c_str(), 0775); }, 0},
      {"a link inside pointing out counts by its owner",
       false, [this](const std::string& db) { symlink(outside_.c_str(), (db + "/sub/out").c_str()); }, 1},
      {"a foreign owner deep inside", true,
       [](const std::string& db) { lchown((db + "/sub/f").c_str(), FOREIGN, gid_t(-1)); }, 0},
      {"a foreign link inside", true,
       [this](const std::string& db) {
         // The new link belongs to whoever runs the test. lchown changes the link and leaves its
         // target alone, and the group id of -1 keeps the group.
         symlink(outside_.c_str(), (db + "/out").c_str());
         lchown((db + "/out").c_str(), FOREIGN, gid_t(-1));
       },
       0},
      {"a foreign top", true, [](const std::string& db) { lchown(db.c_str(), FOREIGN, gid_t(-1)); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && !root) continue;  // owners can be given away only by root
    // Each case gets a tree of its own, since a loosened mode or foreign owner left by one case
    // would make the next one fail. The top directory gets a new name each time, which is why a
    // change receives the path as an argument and reads outside_ only when it runs.
    TearDown();
    SetUp();
    c.change(db_);
    EXPECT_EQ(dbfperm_check(db_.c_str()), c.expect);
  }
  // The skip comes last, so the five cases that work without root have already run when the test
  // reports itself skipped.
  if (!root) GTEST_SKIP() << "the foreign-owner cases need root";
}

TEST_F(DbfPerm, CheckAcceptsTheAdministratorOrRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a tree to another account needs root";
  struct passwd* nobody = getpwuid(FOREIGN);
  ASSERT_NE(nobody, nullptr);
  std::string cmd = "chown -R " + std::to_string(FOREIGN) + " '" + db_ + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  EXPECT_EQ(dbfperm_check(db_.c_str()), 0);  // the administrator is root here
  set_admin(nobody->pw_name);
  EXPECT_EQ(dbfperm_check(db_.c_str()), 1);
  lchown((db_ + "/sub/f").c_str(), 0, gid_t(-1));
  EXPECT_EQ(dbfperm_check(db_.c_str()), 1);  // root may own parts
  // The tree is the same one that passed just above; only the administrator's name differs, so the
  // 0 has to come from the name.
  set_admin("Administrators");
  EXPECT_EQ(dbfperm_check(db_.c_str()), 0);
}

TEST_F(DbfPerm, CheckMessages) {
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::string path;
    std::string messages;
  } cases[] = {
      {"no administrator information", [] { g_info_present = false; }, "", "Cannot get admin user data!!\n"},
      {"no user name", [] { set_admin(""); }, "", "Cannot get admin user name!!\n"},
      {"an unknown account", [] { set_admin("no-such-account-here"); }, "", "Cannot get SID for admin user!!\n"},
      {"a missing path", [] {}, "/missing",
       "GetFileSecurity failed for file [%s] with error #2.\nRequire 0 bytes for owner.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the information back after the first case, which switched it off; otherwise later cases
    // could fail for that reason.
    set_admin(me());
    c.setup();
    std::string path = db_ + c.path;
    // Preset to 1 so that the 0 expected below can only come from the call.
    int result = 1;
    std::string text = errors([&] { result = dbfperm_check(path.c_str()); });
    EXPECT_EQ(result, 0);
    std::string want = c.messages;
    // The tree's path is known only at run time, so the table holds a %s that is replaced here.
    // For the missing path, the wanted text names db_ followed by "/missing".
    if (size_t at = want.find("%s"); at != std::string::npos) want.replace(at, 2, path);
    EXPECT_EQ(text, want);
  }
}

TEST_F(DbfPerm, TheTopBeingALinkIsNeitherSecureNorRepaired) {
  std::string link = top_ + "/dblink";
  ASSERT_EQ(symlink(db_.c_str(), link.c_str()), 0);
  // A loose file behind the link shows whether the repair went through it: the mode has to be 0666
  // still at the end.
  chmod((db_ + "/sub/f").c_str(), 0666);
  EXPECT_EQ(dbfperm_check(link.c_str()), 0);
  int result = 1;
  EXPECT_EQ(errors([&] { result = dbfperm_secure_dir(link.c_str()); }),
            "Cannot make zep user as the owner of " + link + "!!\n");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(lstat_of(db_ + "/sub/f").st_mode & 07777, 0666u);
}

TEST_F(DbfPerm, RepairSecuresModesAndLeavesWhatLinksPointAt) {
  chmod((db_ + "/sub/f").c_str(), 0666);
  chmod((db_ + "/sub").c_str(), 0777);
  chmod((db_ + "/DBINFO").c_str(), 0620);
  ASSERT_EQ(symlink(outside_.c_str(), (db_ + "/sub/out").c_str()), 0);
  // From inside sub this link leads back to the top of the tree, so a walk that followed links
  // would come round again and again.
  ASSERT_EQ(symlink("..", (db_ + "/sub/up").c_str()), 0);
  EXPECT_EQ(dbfperm_check(db_.c_str()), 0);
  EXPECT_EQ(dbfperm_secure_dir(db_.c_str()), 1);
  EXPECT_EQ(lstat_of(db_ + "/sub/f").st_mode & 07777, 0644u);
  EXPECT_EQ(lstat_of(db_ + "/sub").st_mode & 07777, 0755u);
  // The repair takes away group and other write and keeps the remaining bits: 0620 becomes 0600,
  // not 0644, just as 0666 becomes 0644 and 0777 becomes 0755 above.
  EXPECT_EQ(lstat_of(db_ + "/DBINFO").st_mode & 07777, 0600u);
  EXPECT_EQ(lstat_of(outside_).st_mode & 07777, 0666u);
  EXPECT_EQ(lstat_of(top_).st_mode & 07777, 0700u);  // mkdtemp's, untouched
  EXPECT_EQ(dbfperm_check(db_.c_str()), 1);
}

TEST_F(DbfPerm, RepairGivesTheTreeToTheAdministrator) {
  if (geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
  struct passwd* nobody = getpwuid(FOREIGN);
  ASSERT_NE(nobody, nullptr);
  lchown((db_ + "/sub/f").c_str(), FOREIGN, gid_t(-1));
  ASSERT_EQ(symlink(outside_.c_str(), (db_ + "/sub/out").c_str()), 0);
  EXPECT_EQ(dbfperm_check(db_.c_str()), 0);
  EXPECT_EQ(dbfperm_secure_dir(db_.c_str()), 1);
  EXPECT_EQ(lstat_of(db_ + "/sub/f").st_uid, 0u);
  EXPECT_EQ(dbfperm_check(db_.c_str()), 1);

  // The tree belongs to root by now. Naming another administrator means the second repair has to
  // hand over every entry, the top and the link itself included.
  set_admin(nobody->pw_name);
  EXPECT_EQ(dbfperm_secure_dir(db_.c_str()), 1);
  for (const char* p : {"", "/DBINFO", "/sub", "/sub/f", "/sub/out"})
    EXPECT_EQ(lstat_of(db_ + p).st_uid, FOREIGN) << p;
  EXPECT_EQ(lstat_of(outside_).st_uid, 0u);  // the link's target stays as it was
  EXPECT_EQ(lstat_of(top_).st_uid, 0u);
  EXPECT_EQ(dbfperm_check(db_.c_str()), 1);
}

// Without root an owner cannot be given away: the repair says so and fails.
TEST_F(DbfPerm, RepairWithoutRootLeavesForeignOwners) {
  if (geteuid() != 0) GTEST_SKIP() << "a foreign owner can be set up only by root";
  lchown((db_ + "/sub/f").c_str(), FOREIGN, gid_t(-1));
  // The top directory has mode 0700, so it changes hands as well; otherwise the child could not
  // reach the tree after giving up root.
  std::string cmd = "chown -R " + std::to_string(FOREIGN) + " '" + top_ + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  // Leaves one entry that the child does not own and may not change, although its loose mode still
  // lets the child look inside.
  lchown((db_ + "/sub").c_str(), 0, gid_t(-1));
  chmod((db_ + "/sub").c_str(), 0777);
  // Giving up root cannot be undone, so it happens in a child; the parent keeps root for the
  // checks and the clean-up. The administrator set in the child changes only the child's memory.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setuid(FOREIGN) != 0) _exit(10);
    set_admin(getpwuid(FOREIGN)->pw_name);
    int result = dbfperm_secure_dir(db_.c_str());
    // The exit code carries the outcome to the parent: 0 for the expected refusal, 11 for any
    // other answer, 10 when root could not be given up. _exit ends the child without running the
    // test framework's own exit work.
    _exit(result == 0 ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(lstat_of(db_ + "/sub").st_uid, 0u);
}

TEST_F(DbfPerm, RepairMessages) {
  struct Case {
    std::function<void()> setup;
    std::string messages;
  } cases[] = {
      {[] { g_info_present = false; }, "Cannot get zep user name!!\n"},
      {[] { set_admin(""); }, "Cannot get zep user name!!\n"},
      {[] { set_admin("no-such-account-here"); }, "Cannot make zep user as the owner of %s!!\n"},
  };
  // Absent information and an empty name share one message here, while the check has a message for
  // each.
  for (const Case& c : cases) {
    c.setup();
    int result = 1;
    std::string text = errors([&] { result = dbfperm_secure_dir(db_.c_str()); });
    EXPECT_EQ(result, 0);
    std::string want = c.messages;
    if (size_t at = want.find("%s"); at != std::string::npos) want.replace(at, 2, db_);
    EXPECT_EQ(text, want);
  }
}

}  // namespace

TEST_F(DbfPerm, TheServicesTableTakesPathsInTheSystemsForm) {
  engsvc table{};
  acs_fill_engsvc(&table);
  EXPECT_EQ(table.acs_legal_states, acs_legal_states);
  // Turns a path such as /tmp/x/db into C:\tmp\x\db. The table's functions have to find the same
  // tree under that form, which the mode read back through the plain path confirms.
  std::string win = "C:" + db_;
  for (char& c : win)
    if (c == '/') c = '\\';
  chmod((db_ + "/sub/f").c_str(), 0666);
  EXPECT_EQ(table.dbfperm_check(win.c_str()), 0);
  EXPECT_EQ(table.dbfperm_secure_dir(win.c_str()), 1);
  EXPECT_EQ(lstat_of(db_ + "/sub/f").st_mode & 07777, 0644u);
  EXPECT_EQ(table.dbfperm_check(win.c_str()), 1);
}
