/*
 * Tests how the values of a database are shown and set, how it is protected, unprotected and
 * refreshed, and which names it may have. OpsInfoTest adds a database called "shown" to the
 * scratch installation, and its tests compare messages, returned values, the text of DBINFO and
 * dbmode.inf, and rows on the server. A second group is about the rewrite of DBINFO: numbered
 * steps reported to a hook are made to fail or to kill the process, and the file must then be
 * wholly old or wholly new. The kill tests do their writing in forked children, so the test
 * process survives to read the result.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "dbutil/dbu_util.h"
#include "tests/zepdb/ops_fixture.h"

namespace {

namespace fs = std::filesystem;

class OpsInfoTest : public OpsTest {
 protected:
  // The base has to be set up first, since created() needs its server and administrator. created()
  // clears the messages at the end, so a test starts with none.
  void SetUp() override {
    OpsTest::SetUp();
    created("shown");
  }
  // The buffer has room for 1024 characters and the terminator, the longest value the reader
  // accepts. A failed call gives "<failed>", which keeps it apart from a value that is merely
  // empty.
  std::string info(int n) {
    char buf[1025];
    return zepdb_info(path_.c_str(), n, buf, sizeof buf) ? buf : "<failed>";
  }
  std::string dbinfo() const { return slurp(uhost("shown/db/DBINFO")); }
  std::string dbmode() const { return slurp(uhost("shown/db/dbmode.inf")); }
  std::string path_ = unc("shown");
};

TEST_F(OpsInfoTest, ShowAllGivesEveryKeywordInOrder) {
  ASSERT_EQ(zepdb_info_show(path_.c_str(), nullptr), 1);
  // The position in this table is also the number of the keyword: the loop below compares it with
  // ZEPDB_INFO_SIZE. The values that follow must stay in the same order.
  const char* labels[] = {"VERSION", "PLATFORM", "HOSTNAME", "DBPATH", "DATABASE", "PROTECT",
                          "ACTIVE",  "FILELIMIT", "CASE",    "SIZE",   "SCHEMA",   "ORHOST"};
  std::string values[] = {"6.2", "WINDOWS_NT", "localhost", path_, "dorvane", "unprotected",
                          "NO (database is inactive)", "NONE", "LOWER", "", "0112", "localhost"};
  // Stops the test if a line is missing, because the loop reads messages by index.
  ASSERT_EQ(messages().size(), 12u) << all();
  for (int i = 0; i < 12; ++i) {
    std::string expected = std::string("1:") + labels[i] + " = " + values[i];
    // The size depends on the database file, so only its frame is fixed: the label in front, the 8
    // characters " KBYTES\n" at the end, and a number other than 0.
    if (i == ZEPDB_INFO_SIZE) {
      EXPECT_EQ(messages()[i].rfind(expected, 0), 0u) << messages()[i];
      EXPECT_EQ(messages()[i].substr(messages()[i].size() - 8), " KBYTES\n") << messages()[i];
      EXPECT_NE(messages()[i], "1:SIZE = 0 KBYTES\n");
    } else {
      EXPECT_EQ(messages()[i], expected + "\n");
    }
  }
  // "all" is the same; a missing ORHOST shows empty, a missing FILELIMIT NONE.
  std::ofstream(uhost("shown/db/DBINFO")) << "VERSION=6.2\nPLATFORM=WINDOWS_NT\nDATABASE=dorvane\n";
  clear();
  // Upper case shows that the word is matched ignoring case. DBINFO has just been cut down to
  // three keys, so ORHOST really is missing.
  ASSERT_EQ(zepdb_info_show(path_.c_str(), "ALL"), 1);
  EXPECT_EQ(messages().back(), "1:ORHOST = \n");
  // Index 7 is FILELIMIT in the label table above.
  EXPECT_EQ(messages()[7], "1:FILELIMIT = NONE\n");
}

// A single keyword gives the bare value without its label, in any mix of case. It has to be
// written out in full: "siz" is refused and not taken as short for "size".
TEST_F(OpsInfoTest, OneKeyword) {
  struct { const char* keyword; int result; const char* message; } cases[] = {
      {"Size", 1, nullptr},
      {"version", 1, "1:6.2\n"},
      {"PROTECT", 1, "1:unprotected\n"},
      {"case", 1, "1:LOWER\n"},
      {"schema", 1, "1:0112\n"},
      {"siz", 0, "3:The keyword siz is not valid for zepdb info\n"},
      {"server_url", 0, "3:The keyword server_url is not valid for zepdb info\n"},
  };
  for (auto& c : cases) {
    clear();
    EXPECT_EQ(zepdb_info_show(path_.c_str(), c.keyword), c.result) << c.keyword;
    ASSERT_EQ(messages().size(), 1u) << all();
    // The size varies, so that case checks the result and the number of messages but not the text.
    if (c.message) {
      EXPECT_EQ(messages()[0], c.message);
    }
  }
  clear();
  EXPECT_EQ(zepdb_info_show(unc("nosuch").c_str(), "version"), 0);
  EXPECT_EQ(all(), "3:Database path does not exist: " + unc("nosuch") + ".\n");
}

TEST_F(OpsInfoTest, AStoppedServerShowsTheFileValuesThenFails) {
  // Moving the server's directory away stands for a stopped server, while the files of the
  // database stay readable.
  fs::rename(dvdir_ + "/srv", dvdir_ + "/srv.stopped");
  EXPECT_EQ(zepdb_info_show(path_.c_str(), nullptr), 0);
  // Eight is the least that can come: the six values numbered 0 to 5, which need no server, then
  // the connection error and the closing line.
  ASSERT_GE(messages().size(), 8u) << all();
  EXPECT_EQ(messages()[5], "1:PROTECT = unprotected\n");
  EXPECT_TRUE(has_message("3:Unable to connect to the database " + path_ +
                          ".\nThe database might have been deleted from the server or\nthe database server might "
                          "not be running.\n\n"));
  EXPECT_EQ(messages().back(), "1:Cannot retrieve attribute values from database " + path_ + ".\n");
  // SIZE and ACTIVE alone fail the same way; setting is refused.
  for (const char* k : {"size", "active"}) {
    clear();
    EXPECT_EQ(zepdb_info_show(path_.c_str(), k), 0);
    EXPECT_EQ(messages().back(), "1:Cannot retrieve value of " + std::string(k) + " from database " + path_ + ".\n");
  }
  clear();
  std::string before = dbinfo();
  // HOSTNAME lives in DBINFO, yet setting it is refused while the server cannot be reached, and
  // the file must stay as it was.
  EXPECT_EQ(zepdb_info_set(path_.c_str(), "hostname", "elsewhere"), 0);
  EXPECT_EQ(messages().back(), "1:Cannot set value of hostname in database " + path_ + ".\n");
  EXPECT_EQ(dbinfo(), before);
}

TEST_F(OpsInfoTest, AnotherUserSeesNoServerValuesAndSetsNothing) {
  as_admin(false);
  clear();
  // Reading as another user succeeds and gives a text that says why the value is unknown; a failed
  // call would have shown as "<failed>".
  EXPECT_EQ(info(ZEPDB_INFO_ACTIVE), "unknown (Need to be admin user to get this information)");
  EXPECT_EQ(info(ZEPDB_INFO_SIZE), "unknown (Need to be admin user to get this information)");
  EXPECT_EQ(info(ZEPDB_INFO_SCHEMA), "unknown (Need to be admin user to get this information)");
  clear();
  EXPECT_EQ(zepdb_info_set(path_.c_str(), "hostname", "elsewhere"), 0);
  EXPECT_TRUE(has_message("3:Must be CM Administrator to set info for a database.\n")) << all();
}

// The cases run in order on one database, and each starts from what the one before it left.
// FILELIMIT 8.3 adds a line, "none" takes it out again, and "None" then finds nothing to change.
// CASE is stored as typed, so going from LOWER to Lower counts as a change.
TEST_F(OpsInfoTest, SetChecksEachKeyword) {
  struct {
    const char* keyword;
    const char* value;
    int result;
    const char* message;  // the last message
    const char* dbmode;   // dbmode.inf afterwards, or nullptr: unchanged
  } cases[] = {
      {"version", "6.2", 1, "1:version already has the value 6.2\n", nullptr},
      {"filelimit", "8.3", 1, "1:Changed value of FILELIMIT to 8.3\n", "CASE=LOWER\nFILELIMIT=8.3\n"},
      {"filelimit", "8x", 0,
       "3:File limit specified is invalid (8x), should be of form '<file_length>.<ext_length>' or 'NONE'.\n",
       nullptr},
      {"filelimit", "none", 1, "1:Changed value of FILELIMIT to NONE\n", "CASE=LOWER\n"},
      {"filelimit", "None", 1, "1:filelimit already has the value None\n", nullptr},
      {"case", "Lower", 1, "1:Changed value of CASE to Lower\n", "CASE=Lower\n"},
      {"case", "upper", 0, "3:The value for CASE must be LOWER or PRESERVE\n", nullptr},
      {"case", "PRESERVE", 1, "1:Changed value of CASE to PRESERVE\n", "CASE=PRESERVE\n"},
      {"next_cvid", "0", 0, "3:Value '0' should be a number and greater than 0\n", nullptr},
      {"next_cvid", "12x", 0, "3:Value '12x' should be a number and greater than 0\n", nullptr},
      {"next_cvid", "5000", 1, nullptr, nullptr},
      {"platform", "X", 0, "3:The keyword platform is not valid for zepdb info when the keyword value is given\n",
       nullptr},
      {"hostname", "two\nlines", 0, "3:The value 'two\nlines' cannot be stored for hostname.\n", nullptr},
  };
  for (auto& c : cases) {
    clear();
    // Taken before each call, so a case with a null dbmode can demand that the file did not change
    // at all.
    std::string before = dbmode();
    EXPECT_EQ(zepdb_info_set(path_.c_str(), c.keyword, c.value), c.result) << c.keyword << " " << c.value << all();
    if (c.message) {
      EXPECT_EQ(messages().back(), c.message) << all();
    }
    EXPECT_EQ(dbmode(), c.dbmode ? c.dbmode : before) << c.keyword << " " << c.value;
  }
  // SQLite keeps the last number used in sqlite_sequence and gives out the next one, so a next id
  // of 5000 is stored as 4999.
  EXPECT_EQ(count("shown@srv", "select seq from sqlite_sequence where name = 'compver'"), 4999);
}

// A value with blanks must come back whole from each place that holds it: the reader, the file
// and, for DBPATH, VERSION and SCHEMA, the rows of the control table.
TEST_F(OpsInfoTest, ValuesWithBlanksRoundTripAndReachTheControlRows) {
  std::string dbpath = unc("a path with blanks");
  ASSERT_EQ(zepdb_info_set(path_.c_str(), "dbpath", dbpath.c_str()), 1) << all();
  ASSERT_EQ(zepdb_info_set(path_.c_str(), "hostname", "my host") , 1) << all();
  ASSERT_EQ(zepdb_info_set(path_.c_str(), "version", "6.3 beta"), 1) << all();
  ASSERT_EQ(zepdb_info_set(path_.c_str(), "orhost", "or host"), 1) << all();
  ASSERT_EQ(zepdb_info_set(path_.c_str(), "schema", "0113"), 1) << all();
  EXPECT_EQ(info(ZEPDB_INFO_DBPATH), dbpath);
  EXPECT_EQ(info(ZEPDB_INFO_HOSTNAME), "my host");
  EXPECT_EQ(info(ZEPDB_INFO_VERSION), "6.3 beta");
  EXPECT_EQ(info(ZEPDB_INFO_ORHOST), "or host");
  EXPECT_EQ(info(ZEPDB_INFO_SCHEMA), "0113");
  // The keys stand in the order in which create wrote them, so a changed value is replaced in its
  // own line and not moved to the end.
  EXPECT_EQ(dbinfo(), "VERSION=6.3 beta\nPLATFORM=WINDOWS_NT\nDATABASE=dorvane\nHOSTNAME=my host\nORHOST=or host\n"
                      "DBPATH=" + dbpath + "\n");
  // In the control table id 1 holds the version, 2 the path and 3 the schema. These rows have to
  // follow the setting, or the server and the file would disagree.
  EXPECT_EQ(count("shown@srv", "select count(*) from control where id = 2 and info = '" + dbpath + "'"), 1);
  EXPECT_EQ(count("shown@srv", "select count(*) from control where id = 1 and info = '6.3 beta'"), 1);
  EXPECT_EQ(count("shown@srv", "select count(*) from control where id = 3 and info = '0113'"), 1);
  // Set again: unchanged.
  clear();
  EXPECT_EQ(zepdb_info_set(path_.c_str(), "hostname", "my host"), 1);
  EXPECT_EQ(all(), "1:hostname already has the value my host\n");
}

TEST_F(OpsInfoTest, LongWordsAreNeitherCutNorSplit) {
  // One value below the limit of 1024 characters and one above it.
  std::string long_value(1000, 'x'), too_long(1100, 'y');
  std::ofstream(uhost("shown/db/DBINFO"), std::ios::binary)
      << "VERSION=6.2\nHOSTNAME=" << long_value << "\nORHOST=" << too_long << "\n";
  EXPECT_EQ(info(ZEPDB_INFO_HOSTNAME), long_value);
  char small[20];
  // 1000 characters do not fit into 20, and the call must fail rather than hand back a shortened
  // value.
  EXPECT_EQ(zepdb_info(path_.c_str(), ZEPDB_INFO_HOSTNAME, small, sizeof small), 0);
  clear();
  EXPECT_EQ(info(ZEPDB_INFO_ORHOST), "<failed>");
  EXPECT_TRUE(has_message("longer than 1024 characters")) << all();
  // Rewriting another key keeps both long lines whole.
  std::string file = path_ + "\\db\\DBINFO";
  // A line too long to be read as a value must still be carried over unchanged when another key is
  // rewritten.
  ASSERT_EQ(zepdb_info_set_in_file(file.c_str(), "VERSION", "6.3"), 1);
  EXPECT_EQ(dbinfo(), "VERSION=6.3\nHOSTNAME=" + long_value + "\nORHOST=" + too_long + "\n");
}

TEST_F(OpsInfoTest, AnAppendedKeyStartsOnANewLine) {
  // The file ends without a newline. Appending directly would give "CASE=LOWERFILELIMIT=8.3",
  // which spoils both keys.
  std::ofstream(uhost("shown/db/dbmode.inf"), std::ios::binary) << "CASE=LOWER";
  ASSERT_EQ(zepdb_info_set(path_.c_str(), "filelimit", "8.3"), 1) << all();
  EXPECT_EQ(dbmode(), "CASE=LOWER\nFILELIMIT=8.3\n");
  EXPECT_EQ(info(ZEPDB_INFO_CASE), "LOWER");
  EXPECT_EQ(info(ZEPDB_INFO_FILELIMIT), "8.3");
}

int g_fail_step = 0;
// Any result other than 0 makes the step fail. Steps are numbered from 1, so the initial 0 in
// g_fail_step selects none.
int fail_at(int step) { return step == g_fail_step; }

TEST_F(OpsInfoTest, AFailedStepLeavesTheFileAsItWas) {
  std::string before = dbinfo();
  // The messages tell what each number stands for: 1 makes the temporary name, 2 and 3 open the
  // temporary file, 4 secures it and 5 renames it over DBINFO.
  struct { int step; const char* error; } cases[] = {
      {1, "3:Could not create a temporary file name.\n"},
      {2, "3:Could not open temporary file "},
      {3, "3:Could not open temporary file "},
      {4, "3:Failed to make file secure: "},
      {5, "3:Could not rename file "},
  };
  for (auto& c : cases) {
    clear();
    g_fail_step = c.step;
    zepdb_info_set_fault(fail_at);
    EXPECT_EQ(zepdb_info_set(path_.c_str(), "hostname", "elsewhere"), 0) << c.step;
    EXPECT_TRUE(has_message(c.error)) << all();
    EXPECT_TRUE(has_message("3:Could not set the value of HOSTNAME to elsewhere.\n")) << all();
    EXPECT_EQ(dbinfo(), before) << c.step;
    // The dot in "DBINFO." lets DBINFO itself pass but catches a temporary file left beside it.
    for (const auto& e : fs::directory_iterator(uhost("shown/db")))
      EXPECT_EQ(e.path().filename().string().find("DBINFO."), std::string::npos) << e.path();
  }
  zepdb_info_set_fault(nullptr);
  ASSERT_EQ(zepdb_info_set(path_.c_str(), "hostname", "elsewhere"), 1);
  struct stat st;
  ASSERT_EQ(stat(uhost("shown/db/DBINFO").c_str(), &st), 0);
  // The new file takes the place of the old one, so it must itself be closed to writing by group
  // and others.
  EXPECT_EQ(st.st_mode & 022, 0u);
}

// A writer killed at any point leaves the old file or the new one, whole.
int g_kill_step = 0;
// SIGKILL cannot be caught, so no cleanup code runs and the disk stays exactly as it was at that
// step.
int kill_at(int step) {
  if (step == g_kill_step) kill(getpid(), SIGKILL);
  return 0;
}

TEST_F(OpsInfoTest, KilledWhileSettingLeavesAWholeFile) {
  std::string file = path_ + "\\db\\DBINFO";
  std::string old_text = dbinfo();
  // Returns the child's process id to the caller. After the fork the step number and the hook are
  // set in the child's memory alone, so the test process is never killed by its own hook.
  auto set_in_child = [&](int step, int loops) {
    // Output still buffered at the fork would exist in both processes and could be written twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      g_kill_step = step;
      zepdb_info_set_fault(kill_at);
      // The value alternates, beginning with "new host", so each pass has a real change to write.
      for (int i = 0; i < loops; ++i)
        zepdb_info_set_in_file(file.c_str(), "HOSTNAME", i % 2 ? "localhost" : "new host");
      _exit(0);
    }
    return pid;
  };
  std::string new_text = old_text;
  // 18 is the length of "HOSTNAME=localhost", 9 for the key with its sign and 9 for the value.
  new_text.replace(new_text.find("HOSTNAME=localhost"), 18, "HOSTNAME=new host");
  // At each step of the rewrite...
  for (int step = 1; step <= 6; ++step) {
    pid_t pid = set_in_child(step, 1);
    int status = 0;
    waitpid(pid, &status, 0);
    // Proves that the step was reached: a child that never came to it would leave with status 0,
    // and the check of the file would mean nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << step;
    std::string now = dbinfo();
    EXPECT_TRUE(now == old_text || now == new_text) << step << ":\n" << now;
    // Steps 1 to 5 come before the rename takes effect, so the old text is still there; at step 6
    // the new file is already in place.
    EXPECT_EQ(now, step <= 5 ? old_text : new_text) << step;
    // Step 6 leaves the new text, so the old one is written back to give each step the same start.
    std::ofstream(uhost("shown/db/DBINFO"), std::ios::binary) << old_text;
  }
  // ...and at moments chosen at random while it rewrites again and again.
  std::mt19937 random(12345);
  for (int round = 0; round < 40; ++round) {
    // Step 0 matches no step, so the hook never kills. The child gets far more passes than it can
    // finish in the time it has.
    pid_t pid = set_in_child(0, 100000);
    // Waits 200 to 3199 microseconds. The generator has a fixed seed, so the series of delays is
    // the same in each run, though the point the child has reached is not.
    std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 3000));
    kill(pid, SIGKILL);
    int status = 0;
    // The child must have ended before DBINFO is read, or the text could still change.
    waitpid(pid, &status, 0);
    std::string now = dbinfo();
    EXPECT_TRUE(now == old_text || now == new_text) << round << ":\n" << now;
  }
}

TEST_F(OpsInfoTest, ProtectUnprotectAndRefresh) {
  std::string lock = uhost("shown/db/DBLOCK"), restart = uhost("shown/db/restart_sessions");
  std::string p = path_;
  // The order matters: each worker is called twice so that the second call meets the state it was
  // asked for. That still succeeds, but with a note.
  struct { int (*worker)(const char*); const char* note; bool locked; } cases[] = {
      {zepdb_protect_db, nullptr, true},
      {zepdb_protect_db, "1:\\\\zhost\\share\\dbs\\shown is already protected\n", true},
      {zepdb_unprotect_db, nullptr, false},
      {zepdb_unprotect_db, "1:\\\\zhost\\share\\dbs\\shown is already unprotected\n", false},
      {zepdb_refresh_db, nullptr, false},
  };
  for (auto& c : cases) {
    clear();
    EXPECT_EQ(c.worker(p.c_str()), 1) << all();
    EXPECT_EQ(all(), c.note ? c.note : "");
    // Protection is nothing more than the presence of DBLOCK, so the file and the PROTECT value
    // must agree after each call.
    EXPECT_EQ(fs::exists(lock), c.locked);
    EXPECT_EQ(info(ZEPDB_INFO_PROTECT), c.locked ? "protected" : "unprotected");
  }
  struct stat st;
  ASSERT_EQ(stat(restart.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // 077 covers all the rights of group and others, so this file may not even be read by them.
  EXPECT_EQ(st.st_mode & 077, 0u);
  // Refresh empties a request that holds something; a link is never followed.
  std::ofstream(restart) << "left over";
  ASSERT_EQ(zepdb_refresh_db(p.c_str()), 1);
  EXPECT_EQ(slurp(restart), "");
  fs::remove(restart);
  // The link points at a file that does not exist. Opening it for writing in the ordinary way
  // would create the target, so its absence below shows that the link was not followed.
  fs::create_symlink(host("out/target"), restart);
  clear();
  EXPECT_EQ(zepdb_refresh_db(p.c_str()), 0);
  EXPECT_FALSE(fs::exists(host("out/target")));
  EXPECT_TRUE(has_message("3:Error refreshing " + p + ".  Could not open file " + p + "\\db\\restart_sessions\n"));

  // A directory without db, and another user.
  std::string none = unc("none");
  fs::create_directories(uhost("none"));
  clear();
  // The directory exists, but without db there is no place for DBLOCK; the message names the db
  // path that was looked for.
  EXPECT_EQ(zepdb_protect_db(none.c_str()), 0);
  EXPECT_EQ(all(), "3:Database path " + none + "\\db does not exist\n");
  as_admin(false);
  struct { int (*worker)(const char*); const char* error; } refused[] = {
      {zepdb_protect_db, "3:Must be CM Administrator to protect a database.\n"},
      {zepdb_unprotect_db, "3:Must be CM Administrator to unprotect a database.\n"},
      {zepdb_refresh_db, "3:Must be CM Administrator to refresh a database.\n"},
  };
  // The database is the same one that worked above, so the change of administrator is the sole
  // reason for these refusals.
  for (auto& r : refused) {
    clear();
    EXPECT_EQ(r.worker(p.c_str()), 0);
    EXPECT_EQ(messages().back(), r.error) << all();
  }
}

// Needs no installation, as the name is judged from the text alone. A plain name may begin with an
// underscore but not a digit, holds no hyphen and has at most 18 characters. In double quotes a
// blank is allowed, but the quotes must be closed, must enclose something and may not recur
// inside.
TEST(OpsNames, DatabaseNames) {
  struct { const char* path; int valid; } cases[] = {
      {"T:\\dbs\\_x1", 1},
      {"T:\\dbs\\\"my db\"", 1},
      {"T:\\dbs\\abcdefghijklmnopqr", 1},   // 18
      {"T:\\dbs\\abcdefghijklmnopqrs", 0},  // 19
      {"T:\\dbs\\1abc", 0},
      {"T:\\dbs\\a-b", 0},
      {"T:\\dbs\\\"a\"b", 0},
      {"T:\\dbs\\\"a\";drop\"", 0},
      {"T:\\dbs\\\"\"", 0},
      {"T:\\dbs\\\"open", 0},
      {"T:\\dbs\\\"back\\slash\"", 0},
  };
  for (auto& c : cases) EXPECT_EQ(zepdb_valid_db_name(c.path), c.valid) << c.path;
}

}  // namespace

namespace {

TEST_F(OpsInfoTest, OwnFileNamesAreFoundIgnoringCase) {
  // The host file system tells the two spellings apart, so the workers must find the file by
  // comparing names and not by opening DBINFO directly.
  fs::rename(uhost("shown/db/DBINFO"), uhost("shown/db/dbinfo"));
  std::ofstream(uhost("shown/db/dblock"));
  EXPECT_EQ(info(ZEPDB_INFO_VERSION), "6.2");
  EXPECT_EQ(info(ZEPDB_INFO_PROTECT), "protected");
  ASSERT_EQ(zepdb_info_set(path_.c_str(), "hostname", "other"), 1) << all();
  EXPECT_EQ(slurp(uhost("shown/db/dbinfo")).find("HOSTNAME=other\n") != std::string::npos, true);
  // The rewrite must keep the spelling it found. A second file in capitals would leave two
  // versions of the same values.
  EXPECT_FALSE(fs::exists(uhost("shown/db/DBINFO")));
  ASSERT_EQ(zepdb_unprotect_db(path_.c_str()), 1);
  EXPECT_FALSE(fs::exists(uhost("shown/db/dblock")));
}

}  // namespace

namespace {

// The program itself, killed at moments spread over the length of one run
// while it sets a value: DBINFO is the old file or the new one, whole.
TEST_F(OpsInfoTest, KilledProgramLeavesAWholeFile) {
  fs::copy_file(ZEP_ZEPDB_ZEPNT, home_ + "/bin/zepnt.dll");
  // Gives the owner full rights and everyone else read and execute, but no write.
  fs::permissions(home_ + "/bin/zepnt.dll", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                fs::perms::others_read | fs::perms::others_exec);
  // Runs the real program in a child with its standard streams on /dev/null. Status 127 comes back
  // only if execl itself fails, and the check after the first run would catch that.
  auto start = [&](const char* value) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0), dup2(null, 1), dup2(null, 2);
      // The argument list has no count, so a null of pointer type must end it.
      execl(ZEP_ZEPDB_PROG, ZEP_ZEPDB_PROG, "info", path_.c_str(), "/keyword", "hostname", "/value", value,
            static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  };
  auto wait_for = [](pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  };
  std::string old_text = dbinfo();
  // Times one complete run; its length sets the range from which the moments of the kill are
  // drawn.
  auto t0 = std::chrono::steady_clock::now();
  int status = wait_for(start("new host"));
  auto run_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Takes the new text from a run that finished, so the later comparison is with what the program
  // really writes.
  std::string new_text = dbinfo();
  ASSERT_NE(new_text.find("HOSTNAME=new host\n"), std::string::npos) << new_text;
  std::mt19937 random(2024);
  for (int round = 0; round < 30; ++round) {
    // The timed run left "new host" in the file, so round 0 sets "localhost" and the rounds then
    // alternate between the two values.
    bool to_new = round % 2;
    pid_t pid = start(to_new ? "new host" : "localhost");
    // Adding 1 lets the delay reach the full length of the run and keeps the divisor above zero.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (run_us + 1)));
    // The program may already have finished. Its process id stays reserved until it has been
    // waited for, so the signal cannot hit another process.
    kill(pid, SIGKILL);
    wait_for(pid);
    std::string now = dbinfo();
    EXPECT_TRUE(now == old_text || now == new_text) << round << ":\n" << now;
  }
}

}  // namespace
