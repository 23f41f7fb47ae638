// The subcommands of zepdb that start another program: the administrator
// check in front of them, the argument vectors the children get (joined
// words stay one argument, a quote adds none), upgrade's exit status, and
// the interrupted flag stopping a run before it starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Env.h"
#include "platform/interrupt.h"
#include "platform/prodadm.h"
#include "tests/support/wrapped_users.h"
#include "tests/zepdb/front_fixture.h"
#include "zepdb/zepdb_cmd.h"

namespace fs = std::filesystem;

namespace {

class FrontRun : public FrontSandbox {
 protected:
  // Builds the lines recorded() returns for a given argument vector: {"x", "a b"} becomes
  // argv[0]=<x> and argv[1]=<a b>. The brackets show where an argument ends, so a split word or a
  // stray blank makes the comparison fail.
  static std::vector<std::string> argv_lines(const std::vector<std::string>& args) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < args.size(); i++)
      lines.push_back("argv[" + std::to_string(i) + "]=<" + args[i] + ">");
    return lines;
  }
  void install_java() {
    fs::create_directories(home_ + "/jre/bin");
    fs::copy_file(ZEP_JAVAW_PROG, home_ + "/jre/bin/java");
  }
};

// The router names nobody as administrator, so the test must run under a different account. Each
// case expects the check's error first and the command's own error directly after it, compared as
// the whole of standard error.
TEST_F(FrontRun, AnotherUserIsRefusedWithTheCommandsOwnError) {
  start_router("nobody");
  install_recorder("zep_kvi");
  struct {
    std::vector<std::string> words;
    const char* dbms;
    const char* own;
  } const cases[] = {
      {{"upgrade", "T:\\a"}, "dorvane", "ERROR:  Must be user nobody to upgrade a database. \n"},
      {{"sa_mdlinst", "T:\\a"}, "dorvane", "ERROR:  Must be user nobody to install model. \n"},
      {{"shutdown", "T:\\a"}, "dorvane",
       "ERROR:  Must be CM Administrator to shutdown a database.\n"},
      {{"pauc", "-u", "u", "-d", "d", "T:\\a"}, "dorvane",
       "ERROR:  Must be user nobody to prepare to change the admin user.\n"},
      {{"info", "T:\\a", "/k", "server_url", "/v", "http://h:1"}, "dorvane",
       "ERROR:  Must be user nobody to run this command. \n"},
      {{"auth", "/d"}, "oracle", "ERROR:  Must be user nobody to run this command. \n"},
  };
  for (const auto& c : cases) {
    // SetUp unsets DEFAULT_DBMS, so each run gets its database type from here; the auth case is
    // run with oracle, the others with dorvane.
    ProgramRun r = zepdb(c.words, {std::string("DEFAULT_DBMS=") + c.dbms});
    EXPECT_EQ(r.status, 1) << c.words[0];
    EXPECT_EQ(r.err, std::string("ERROR:  User is not admin user (nobody).\n") + c.own)
        << c.words[0];
  }
  // The recorder writes this file as soon as it is run, so its absence after the loop shows that
  // the check comes before the child is started.
  EXPECT_FALSE(fs::exists(record_file())) << "nothing ran";
}

// When the check itself cannot be made, only its own error is shown.
TEST_F(FrontRun, AFailedCheckAddsNoCommandError) {
  // No account is given to the router here, so the check fails for want of an answer instead of
  // refusing the user.
  start_router(nullptr);
  for (const char* cmd : {"upgrade", "sa_mdlinst", "shutdown"}) {
    ProgramRun r = zepdb({cmd, "T:\\a"});
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_NE(r.err.find("ERROR:  Failed to load DLL needed to check admin user.\n"),
              std::string::npos)
        << r.err;
    // The "Must be" text belongs to a refusal. Finding it here would mean that a check which could
    // not be made was treated as one that said no.
    EXPECT_EQ(r.err.find("Must be"), std::string::npos) << r.err;
  }
}

TEST_F(FrontRun, ChildrenGetTheJoinedWordsAsOneArgument) {
  start_router(me().c_str());
  install_recorder("zep_kvi");
  // The words hold an inner blank and a quote on purpose. They are joined with single blanks and
  // nothing is escaped, so the child cannot tell from the text where one word ended and the next
  // began.
  const std::vector<std::string> words = {"/m", "a b", "q\"x", "T:\\db one"};
  const std::string joined = "/m a b q\"x T:\\db one";
  struct {
    const char* cmd;
    std::vector<std::string> libs;
    const char* module;
    const char* function;
  } const cases[] = {
      {"upgrade", {"termlib.a", "libAPIkv.a", "facelib.a", "upgrade.a"}, "upgrade",
       "start_upgrade"},
      {"sa_mdlinst", {"sa_mdlinst.a", "zeplib.a", "wirelib.a", "libAPIkv.a"}, "sa_mdlinst",
       "sa_mdl_install"},
  };
  for (const auto& c : cases) {
    // Both commands start the same recorder with the same record file, so lines left from the
    // first case would mix with those of the second.
    fs::remove(record_file());
    std::vector<std::string> all = {c.cmd};
    all.insert(all.end(), words.begin(), words.end());
    ProgramRun r = zepdb(all);
    EXPECT_EQ(r.status, 0) << r.err;
    // The expected vector is the runner's path, a "-l" pair for each library in the table's order,
    // then module, function and the joined words. With four libraries that makes 1 + 8 + 3 = 12
    // entries, and the joined text is argv[11].
    std::vector<std::string> expected = {"T:\\home\\bin\\zep_kvi"};
    for (const std::string& lib : c.libs) expected.insert(expected.end(), {"-l", "T:\\home\\lib\\" + lib});
    expected.insert(expected.end(), {c.module, c.function, joined});
    EXPECT_EQ(recorded("zep_kvi"), argv_lines(expected)) << c.cmd;
  }
}

// The recorder ends with the status in RECORD_EXIT. A child status of 3 comes out of upgrade as 3
// but out of sa_mdlinst as 1, so callers of sa_mdlinst learn only that it failed.
TEST_F(FrontRun, UpgradePassesItsChildsStatusOnAndSaMdlinstJudgesIt) {
  start_router(me().c_str());
  install_recorder("zep_kvi");
  struct {
    const char* cmd;
    const char* child;
    int status;
  } const cases[] = {
      {"upgrade", "3", 3}, {"upgrade", "0", 0}, {"sa_mdlinst", "3", 1}, {"sa_mdlinst", "0", 0}};
  for (const auto& c : cases) {
    ProgramRun r = zepdb({c.cmd, "T:\\a"}, {std::string("RECORD_EXIT=") + c.child});
    EXPECT_EQ(r.status, c.status) << c.cmd << " " << c.child << r.err;
  }
}

TEST_F(FrontRun, AJoiningErrorRunsNothing) {
  start_router(me().c_str());
  install_recorder("zep_kvi");
  // With the joining blank, "more" brings the length to ZEPDB_LINE_MAX - 3 + 1 + 4, two over the
  // limit. With "ab" below it is ZEPDB_LINE_MAX - 3 + 1 + 2, exactly the limit, which must still
  // be accepted.
  const std::string big(ZEPDB_LINE_MAX - 3, 'w');
  for (const char* cmd : {"upgrade", "sa_mdlinst"}) {
    ProgramRun r = zepdb({cmd, big, "more"});
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_NE(r.err.find("ERROR:  Command (" + big + " more) is too long.\n"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(record_file()));
  // Up to the limit the words are joined.
  std::string joined;
  const char* fits[] = {big.c_str(), "ab"};
  // The joining function is called directly, so the boundary can be checked on the string itself
  // without starting a child.
  EXPECT_EQ(zepdb_join_words(2, fits, joined), 1);
  EXPECT_EQ(joined.size(), ZEPDB_LINE_MAX);
}

// The runner itself with the stand-in libraries: the interpreted function
// gets the joined words and its answer is the exit status.
TEST_F(FrontRun, TheStandInModulesRecordTheirArgumentAndAnswer) {
  start_router(me().c_str());
  install_runner();
  const std::string log = root_ + "/kvi.txt";
  // Only this run sets ZEP_KVI_EXIT; the sa_mdlinst run below leaves it out and expects 0.
  ProgramRun up = zepdb({"upgrade", "/m", "a b", "T:\\x"},
                        {"ZEP_KVI_RECORD=" + log, "ZEP_KVI_EXIT=3"});
  EXPECT_EQ(up.status, 3) << up.out << up.err;
  ProgramRun sa = zepdb({"sa_mdlinst", "/f", "m\"f", "T:\\x"}, {"ZEP_KVI_RECORD=" + log});
  EXPECT_EQ(sa.status, 0) << sa.out << sa.err;
  // Both runs name the same log, and both lines are expected in order, so the modules have to
  // append to it rather than start it afresh.
  EXPECT_EQ(read_file("kvi.txt"), "start_upgrade /m a b T:\\x\nsa_mdl_install /f m\"f T:\\x\n");
}

TEST_F(FrontRun, TheServerUrlIsShownAndSetThroughTheRemoteManager) {
  start_router(me().c_str());
  install_java();
  // The blank in the path and the quote in the URL are the characters that would break an argument
  // apart if the command line were quoted wrongly on its way to the child.
  const std::string db = "T:\\dbs\\my db";
  const std::string url = "http://h:1/\"x";
  ProgramRun set = zepdb({"info", db, "/k", "server_url", "/v", url});
  EXPECT_EQ(set.status, 0) << set.err;
  // The Java runtime is not one of ours: the drive path reaches it as a
  // host path, still one argument.
  EXPECT_EQ(set.out, "DatabaseAndServerRemoteManager: [-d] [" + root_ + "/dbs/my db] [-t] [" +
                         url + "]\n");
  // Without "/v" the child gets no "-t" pair and prints the URL the earlier run set, so this run
  // depends on the one before it. The short forms "i" and "/keyword" must lead to the same
  // handler.
  ProgramRun show = zepdb({"i", db, "/keyword", "server_url"});
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.out, "DatabaseAndServerRemoteManager: [-d] [" + root_ + "/dbs/my db]\n" + url +
                          "\n");
  // No URL was ever set for this database, so asking for it must fail instead of showing the one
  // stored for the other.
  ProgramRun none = zepdb({"info", "T:\\other", "/k", "server_url"});
  EXPECT_EQ(none.status, 1);
}

// update and auth run their tool of the dbutil directory with one
// argument and judge it by its exit status.
TEST_F(FrontRun, UpdateAndAuthRunTheirToolWithOneArgument) {
  start_router(me().c_str());
  // This run has to come before the dbutil directory is made, since it expects the tool to be
  // missing and the error to give its full drive path.
  ProgramRun missing = zepdb({"update", "T:\\db one"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "ERROR:  The file T:\\home\\bin\\dbutil\\zepdb_update.exe does not exist.  Cannot "
            "continue with the update of database T:\\db one.\n");
  fs::create_directories(home_ + "/bin/dbutil");
  // The link's name includes the subdirectory, which must therefore exist by now. The recorder's
  // lines are looked up by the last part of the name alone, as the tool column below shows.
  install_recorder("dbutil/zepdb_update.exe");
  install_recorder("dbutil/zepdb_names_dvn.exe");
  // Child statuses 4 and 2 both become 1, unlike upgrade, which passes its child's number on. A
  // bare auth sends "-s", and "-database" is shortened to "-d" before the tool sees it.
  struct {
    std::vector<std::string> words;
    const char* tool;
    const char* argument;
    const char* exit;
    int status;
  } const cases[] = {
      {{"update", "T:\\db one"}, "zepdb_update.exe", "T:\\db one", "0", 0},
      {{"up", "T:\\db"}, "zepdb_update.exe", "T:\\db", "4", 1},
      {{"auth"}, "zepdb_names_dvn.exe", "-s", "0", 0},
      {{"auth", "-database"}, "zepdb_names_dvn.exe", "-d", "0", 0},
      {{"au", "/e"}, "zepdb_names_dvn.exe", "-e", "2", 1},
  };
  for (const auto& c : cases) {
    fs::remove(record_file());
    ProgramRun r = zepdb(c.words, {"DEFAULT_DBMS=oracle", std::string("RECORD_EXIT=") + c.exit});
    EXPECT_EQ(r.status, c.status) << c.words[0] << r.err;
    EXPECT_EQ(recorded(c.tool),
              argv_lines({std::string("T:\\home\\bin\\dbutil\\") + c.tool, c.argument}));
  }
  // At most one word: the two options together never reach the tool.
  ProgramRun both = zepdb({"auth", "/d", "/e"}, {"DEFAULT_DBMS=oracle"});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.out, zepdb_usage_text(ZEPDB_CMD_AUTH));
}

// prepare_admin_user_change checks its options, then each database in turn.
TEST_F(FrontRun, PrepareAdminUserChangeNeedsUserDomainAndDatabases) {
  start_router(me().c_str());
  const char kUsage[] = "usage:  zepdb prepare_admin_user_change -u user_name -d domain";
  // An empty err matches whatever was printed, so the first case rests on its status and the usage
  // text. In the last case the options are complete, so the failure is about the database and no
  // usage may appear.
  struct {
    std::vector<std::string> words;
    const char* err;
    bool usage;
  } const cases[] = {
      {{"pauc"}, "", true},
      {{"pauc", "-x"}, "Unknown option", true},
      {{"pauc", "-u", "u", "-d", "d"},
       "ERROR:  zepdb prepare_admin_user_change must have at least one database specified.\n", true},
      {{"pauc", "-d", "d", "T:\\a"},
       "ERROR:  zepdb prepare_admin_user_change must have a user name specified.\n", true},
      {{"prepare", "-user", "u", "T:\\a"},
       "ERROR:  zepdb prepare_admin_user_change must have a domain specified.\n", true},
      {{"pauc", "-u", "u", "-domain", "d", "T:\\none"}, "ERROR:  Database T:\\none does not exist.\n",
       false},
  };
  for (const auto& c : cases) {
    ProgramRun r = zepdb(c.words);
    EXPECT_EQ(r.status, 1) << c.words.size();
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(kUsage) != std::string::npos, c.usage) << r.out;
  }
}

// backup started by the system account runs again as the administrator
// account, logged on with the password of the router's post: the file its
// output is redirected to belongs to that account.
TEST_F(FrontRun, BackupFromTheSystemAccountRunsAgainAsTheAdministrator) {
  const std::string why = wrapped_users_unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  if (geteuid() != 0) GTEST_SKIP() << "only root changes its user";
  const std::string wrap = root_ + "/wrap";
  wrapped_users_write(wrap, false);
  start_router(nullptr);
  // The post now holds an account together with its password, which the logon needs; an account
  // name alone would not do.
  ASSERT_EQ(prodadm_SaveAdminUserInfo("", "zadmin", "adminpw"), 1);
  // The re-run reads the installation and writes its output file.
  for (const std::string& dir : {root_, home_, home_ + "/etc", home_ + "/bin", home_ + "/lib"})
    chmod(dir.c_str(), 0755);
  fs::create_directories(root_ + "/out");
  // The re-run opens the log itself under the administrator account, so that account must be able
  // to create files in this directory.
  chmod((root_ + "/out").c_str(), 0777);
  wrapped_users_setenv(wrap);
  // LD_PRELOAD is set by the call above, so it can be read only after it. It is then removed from
  // this process and handed to the zepdb runs alone, which keeps the wrapper out of the test
  // itself.
  const std::string preload = getenv("LD_PRELOAD");
  unsetenv("LD_PRELOAD");
  ProgramRun r = zepdb({"backup", "T:\\db one", "/o", "T:\\out\\backup.log"},
                       {"LD_PRELOAD=" + preload, "ZEP_DEBUG=1"});
  // The database was never created, so the backup is bound to fail. What counts is that the
  // re-run's failure comes back as the status and that its message lands in the redirected file.
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // The trace quotes the word with a blank; the child got it whole.
  EXPECT_NE(r.err.find("Execute as zep_root: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" backup \"T:\\db one\" /o T:\\out\\backup.log\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("adminpw"), std::string::npos) << "no password in traces";
  struct stat st {};
  ASSERT_EQ(stat((root_ + "/out/backup.log").c_str(), &st), 0) << r.err;
  // The owner of the log tells which account opened it: had the first process done so, the file
  // would belong to root.
  EXPECT_EQ(st.st_uid, 2001u);
  EXPECT_NE(read_file("out/backup.log").find("ERROR:  The backup of database T:\\db one has failed.\n"),
            std::string::npos)
      << read_file("out/backup.log");
  // A wrong password stops before anything runs.
  ASSERT_EQ(prodadm_SaveAdminUserInfo("", "zadmin", "wrong"), 1);
  // The log of the first run has to go, or the check at the end would find it and say nothing
  // about this run.
  fs::remove(root_ + "/out/backup.log");
  ProgramRun bad = zepdb({"backup", "T:\\db", "/o", "T:\\out\\backup.log"},
                         {"LD_PRELOAD=" + preload});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("ERROR:  LogonUser failed. Domain: USER:zadmin.\n"
                         "ERROR:  Cannot check password for admin user (zadmin).\n"
                         "ERROR:  couldn't log on as zep_root 1326"),
            std::string::npos)
      << bad.err;
  EXPECT_FALSE(fs::exists(root_ + "/out/backup.log"));
}

// On a UNIX-family host the product's own program takes most subcommands
// with the same words; upgrade and the server URL stay here.
TEST_F(FrontRun, AUnixHostHandsSubcommandsToTheProductsProgram) {
  start_router(me().c_str());
  install_recorder("zepdb_dvn");
  install_recorder("zepdb_ora");
  // The cases below call zepdb_main in this process, because Env_SetUname changes the host type
  // only here. The recorder's settings therefore go into this process's own environment instead of
  // through zepdb().
  setenv("RECORD_FILE", record_file().c_str(), 1);
  setenv("RECORD_EXIT", "4", 1);
  Env_SetUname("Linux", "5", "6.1");
  struct {
    const char* dbms;
    std::vector<std::string> words;
    const char* program;  // nullptr: not handed off
  } const cases[] = {
      {"dorvane", {"protect", "T:\\a b"}, "zepdb_dvn"},
      {"dorvane", {"i", "T:\\a", "/k", "version"}, "zepdb_dvn"},
      {"oracle", {"copy", "T:\\a", "T:\\b"}, "zepdb_ora"},
      {"dorvane", {"copy", "T:\\a"}, nullptr},
      {"dorvane", {"info", "T:\\a", "/k", "server_url"}, nullptr},
      {"oracle", {"upgrade"}, nullptr},
  };
  for (const auto& c : cases) {
    fs::remove(record_file());
    Env_Set("DEFAULT_DBMS", c.dbms);
    std::vector<std::string> args = {"/opt/bin/zepdb"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    // The pointers refer to the strings in args, so args must not change until zepdb_main returns.
    // The closing null matches what a real main receives.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = zepdb_main(int(args.size()), argv.data());
    if (!c.program) {
      // These rows are handled here and fail here, with status 1 instead of the recorder's 4, and
      // no record file appears.
      EXPECT_EQ(status, 1) << c.words[0];
      EXPECT_FALSE(fs::exists(record_file())) << c.words[0];
      continue;
    }
    EXPECT_EQ(status, 4) << c.words[0];
    // Only argv[0] is replaced, by the drive path of the product's program. The words go on as
    // typed, so "i" is not expanded to "info".
    std::vector<std::string> expected = {std::string("T:\\home\\bin\\") + c.program};
    expected.insert(expected.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(recorded(c.program), argv_lines(expected)) << c.words[0];
  }
  // With a type that matches neither program there is nothing to hand over to, so the call must
  // fail with an error naming the type.
  Env_Set("DEFAULT_DBMS", "other");
  std::vector<std::string> args = {"/opt/bin/zepdb", "pack", "T:\\a"};
  std::vector<char*> argv = {args[0].data(), args[1].data(), args[2].data(), nullptr};
  testing::internal::CaptureStderr();
  EXPECT_EQ(zepdb_main(3, argv.data()), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR:  Unkown database type: other.\n");
}

// A set interrupted flag stops a handler before its worker or child runs.
TEST_F(FrontRun, TheInterruptedFlagStopsBeforeAnythingRuns) {
  // The administrator check would pass with this account, so a refusal cannot be mistaken for the
  // effect of the flag.
  start_router(me().c_str());
  install_recorder("zep_kvi");
  setenv("RECORD_FILE", record_file().c_str(), 1);
  interrupt_Set();
  const char* words[] = {"T:\\a"};
  // Upgrade answers 1 when it is stopped, while the other three answer 0, so a zero from them does
  // not prove that the work was done.
  EXPECT_EQ(zepdb_dispatch(ZEPDB_CMD_UPGRADE, 1, words), 1);
  EXPECT_EQ(zepdb_dispatch(ZEPDB_CMD_SA_MDLINST, 1, words), 0);
  EXPECT_EQ(zepdb_dispatch(ZEPDB_CMD_SHUTDOWN, 1, words), 0);
  EXPECT_EQ(zepdb_dispatch(ZEPDB_CMD_PROTECT, 1, words), 0);
  EXPECT_FALSE(fs::exists(record_file()));
  // The flag belongs to the process and would stop later tests too. The checks above are EXPECTs,
  // which do not leave the function, so this line is reached even when one fails.
  interrupt_Clear();
}

}  // namespace
