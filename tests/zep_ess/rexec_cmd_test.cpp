// Commands without sockets: database directories over DBINFO variants, the
// environment a start gets, the engine's words and command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "norvale/src/norvale.h"
#include "rexec_cmd.h"
#include "tests/support/sandbox.h"
#include "tests/zep_ess/rexec_test_host.h"

namespace {

// Calls the command functions directly on a test host. Files written through the sandbox's host
// paths are the ones the commands see under T:\, so dbs/plain and T:\dbs\plain are the same
// directory. The release and the log path are set through the environment for each test.
class RexecCmd : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    setenv("ESS_RELEASE", "7.0.1A", 1);
    setenv("ESS_LOG", host("ess.log").c_str(), 1);
  }
  // The context holds the addresses of password_ and proc_, so it must not outlive the fixture.
  // Commands change proc_ through it, which lets the tests look at the resulting record.
  RexecCmdCtx ctx() {
    return RexecCmdCtx{host_, "T:\\home", nullptr, -1, "alice", &password_, nullptr, &proc_};
  }
  RexecTestHost host_;
  std::string password_ = "pw";
  // Empty until a command creates the record, so it is tested before use.
  std::unique_ptr<RexecProc> proc_;
};

// The answers are 0 for a matching version, with case ignored, 12 for a different one, 11 for a
// lock file and 8 when no version can be had. The lock outranks the rest: locked_upper has no
// DBINFO at all and still answers 11, not 8.
TEST_F(RexecCmd, ValidateDbDirOverDbinfoVariants) {
  const std::string long_line = "X=" + std::string(300, 'x') + "VERSION=7.0.1A\n";
  struct Case {
    const char* name;
    const char* dbinfo;  // null: no DBINFO
    const char* lock;    // a lock file's name, or null
    int answer;
  } cases[] = {
      {"plain", "NAME=x\nVERSION=7.0.1A\n", nullptr, 0},
      {"case", "VERSION=7.0.1a\n", nullptr, 0},
      {"crlf", "HOSTNAME=h\r\nVERSION=7.0.1A\r\n", nullptr, 0},
      {"no_newline", "VERSION=7.0.1A", nullptr, 0},
      {"other", "VERSION=6.5\n", nullptr, 12},
      {"noversion", "HOSTNAME=h\n", nullptr, 8},
      {"nodbinfo", nullptr, nullptr, 8},
      {"locked", "VERSION=7.0.1A\n", "dblock", 11},
      {"locked_upper", nullptr, "DBLOCK", 11},
      // The tail of an over-long line is no line of its own.
      {"longline", long_line.c_str(), nullptr, 8},
      {"upper_name", "VERSION=7.0.1A\n", nullptr, 0},
  };
  for (const Case& c : cases) {
    std::string dir = std::string("dbs/") + c.name;
    std::filesystem::create_directories(host(dir));
    // One case spells the file DbInfo, because the lookup has to ignore case even where the file
    // system does not.
    if (c.dbinfo) write_file(dir + (std::string(c.name) == "upper_name" ? "/DbInfo" : "/DBINFO"),
                             c.dbinfo);
    if (c.lock) write_file(dir + "/" + c.lock, "");
    EXPECT_EQ(rexec_validate_db_dir(host_, "T:\\dbs\\" + std::string(c.name)), c.answer) << c.name;
  }
  EXPECT_EQ(rexec_validate_db_dir(host_, "T:\\dbs\\missing"), 8);
  // This comes after the table because every row needs the release set; the same directory
  // answered 0 there.
  setenv("ESS_RELEASE", "", 1);
  EXPECT_EQ(rexec_validate_db_dir(host_, "T:\\dbs\\plain"), 8);  // release unknown
  // The event names the version found first and the expected one second; this entry comes from the
  // row named other.
  EXPECT_NE(read_file("ess.log").find("event 0xc0000019 6.5 7.0.1A"), std::string::npos);
}

// The rows share one record and build on each other: ZEP_USER is set, replaced, then removed, so
// their order matters. Answer 0 does not mean that the variable was stored. A text without an
// equals sign and the refused names also answer 0 and leave the record as it was; just the empty
// name answers 1.
TEST_F(RexecCmd, SetEnvLimitsAndRefusals) {
  RexecCmdCtx c = ctx();
  struct Case {
    const char* arg;
    int answer;
    const char* name;  // what the record then holds for it (null: nothing)
    const char* value;
  } cases[] = {
      {"ZEP_USER=alice", 0, "ZEP_USER", "alice"},
      {"zep_user=bob", 0, "ZEP_USER", "bob"},  // replaced in place, case ignored
      {"ZEP_USER=", 0, "ZEP_USER", nullptr},   // an empty value removes it
      {"NOEQUALS", 0, "NOEQUALS", nullptr},
      {"=x", 1, "", nullptr},
      {"LD_PRELOAD=/tmp/evil.so", 0, "LD_PRELOAD", nullptr},
      {"ld_library_path=/tmp", 0, "LD_LIBRARY_PATH", nullptr},
      {"PATH=/tmp/evil", 0, "PATH", "keep"},
      {"ZEP_HOME=C:\\evil", 0, "ZEP_HOME", "keep"},
      {"PYTHONPATH=/tmp", 0, "PYTHONPATH", nullptr},
      {"GCONV_PATH=/tmp", 0, "GCONV_PATH", nullptr},
  };
  setenv("PATH", "/usr/bin", 1);
  for (const Case& k : cases) {
    EXPECT_EQ(rexec_set_env(c, k.arg), k.answer) << k.arg;
    std::string v;
    bool has = proc_ && proc_->get(k.name, v);
    // The marker keep means that the variable may exist with a value of its own, but not with the
    // one sent. For PATH=/tmp/evil the value must differ from /tmp/evil.
    if (k.value && std::string(k.value) == "keep") {
      EXPECT_NE(v, std::string(k.arg).substr(std::string(k.arg).find('=') + 1)) << k.arg;
    } else if (k.value) {
      EXPECT_EQ(v, k.value) << k.arg;
    } else {
      // For "=x" there is no name to look up, so that row rests on its answer alone.
      EXPECT_FALSE(has && std::string(k.name) != "") << k.arg;
    }
  }
  EXPECT_NE(read_file("ess.log").find("SetEnv ignored for LD_PRELOAD"), std::string::npos);
  // A full environment refuses one more.
  int answer = 0;
  // One call more than the capacity forces a refusal even if the record were empty at the start;
  // entries already there bring it sooner. The loop ends at the first answer that is not 0.
  for (int i = 0; i < int(ESS_ENV_CAPACITY) + 1 && answer == 0; i++)
    answer = rexec_set_env(c, "V" + std::to_string(i) + "=1");
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(proc_->entries().size(), ESS_ENV_CAPACITY);
}

// The underscore comes before the letters, as it does when letters are compared in lower case; in
// upper case ZEPA would come before ZEP_A. The sort is stable and zep_a=1 stands before ZEP_A=0 in
// the input, so their swapped order in the result shows that the comparison itself separates names
// differing only in case.
TEST_F(RexecCmd, EnvironmentSortsIgnoringCaseWithUnderscoreFirst) {
  std::vector<std::string> env = {"ZEPA=2", "TMP=t", "ZEP_TRACE=all", "zep_a=1", "ZEP_A=0", "A=1"};
  std::stable_sort(env.begin(), env.end(), ess_env_less);
  EXPECT_EQ(env, (std::vector<std::string>{"A=1", "TMP=t", "ZEP_A=0", "zep_a=1", "ZEP_TRACE=all",
                                           "ZEPA=2"}));
}

// Runs of blanks separate the words. The first two are skipped, the third is the directory and the
// next two are optional, staying empty when absent. Fewer than three words answer 8. Answer 10
// refuses words that begin with - or /, a quote, a tab and an over-long text, so that an argument
// cannot add options to the engine's command line.
TEST_F(RexecCmd, EngineWords) {
  struct Case {
    std::string arg;
    int answer;
    const char* dir;
    const char* w4;
    const char* w5;
  } cases[] = {
      {"a b C:\\db\\one v1 v2", 0, "C:\\db\\one", "v1", "v2"},
      {"a  b   C:\\db   v1", 0, "C:\\db", "v1", ""},
      {"a b", 8, "", "", ""},
      {"", 8, "", "", ""},
      {"a b C:\\db -l evil.a", 10, "", "", ""},
      {"a b C:\\db x /ls", 10, "", "", ""},
      {"a b C:\\d\"b x y", 10, "", "", ""},
      {"a b C:\\db x\ty", 10, "", "", ""},
      {"a b " + std::string(8000, 'd'), 10, "", "", ""},
  };
  for (const Case& c : cases) {
    RexecEngineWords w;
    EXPECT_EQ(rexec_engine_words(c.arg, w), c.answer) << c.arg;
    if (c.answer == 0) {
      EXPECT_EQ(w.dir, c.dir);
      EXPECT_EQ(w.w4, c.w4);
      EXPECT_EQ(w.w5, c.w5);
    }
  }
}

TEST_F(RexecCmd, EngineCommandLineAsTextAndAsVector) {
  // The directory ends in a backslash on purpose. Before a closing quote it has to be doubled, or
  // it would escape the quote and swallow the following arguments. The empty last word must appear
  // as "" to keep its place.
  RexecEngineWords w{"C:\\db\\one\\", "v1", ""};
  std::string line = rexec_engine_cmdline("C:\\zep", w, "dbhost");
  EXPECT_EQ(line,
            "\"C:\\zep\\bin\\util\\zep_eng_dvn.exe \"-d \"C:\\db\\one\\\\\" -l "
            "\"C:\\zep\\lib\\servlib.a\" -l \"C:\\zep\\lib\\wirelib.a\" -l "
            "\"C:\\zep\\lib\\libAPIkv.a\" engine_startup wait v1 dbhost \"\"");
  std::vector<std::string> v = rexec_engine_argv("C:\\zep", w, "dbhost");
  // Splitting the text by the command-line rules gives the same vector
  // (the program path keeps its trailing blank there).
  char* slots[64];
  char buf[2048];
  // Goes in as the number of slots and comes back as the number of arguments found.
  int argc = 64;
  ASSERT_TRUE(Norvale_cmd_to_Argv(line.c_str(), &argc, slots, buf, sizeof buf));
  ASSERT_EQ(size_t(argc), v.size());
  // The first argument ends at its closing quote even though -d follows without a blank. The blank
  // inside the quotes stays part of it, which is why the comparison loop starts at 1.
  EXPECT_EQ(std::string(slots[0]), v[0] + " ");
  for (int i = 1; i < argc; i++) EXPECT_EQ(slots[i], v[size_t(i)]) << i;
}

// A name must be a single path component. Both kinds of slash, the colon, control characters such
// as a line feed, the empty name and the two dot names are refused, while a dot within a name, as
// in a.b-c, is fine.
TEST_F(RexecCmd, WebUserNamesThatMayBeDirectories) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {{"alice", true}, {"a.b-c", true}, {"", false},       {".", false},
               {"..", false},   {"a\\b", false}, {"..\\..\\x", false}, {"a/b", false},
               {"c:x", false},  {"a\nb", false}};
  for (const Case& c : cases) EXPECT_EQ(rexec_web_user_ok(c.name), c.ok) << c.name;
}

}  // namespace
