// zepdb's command frame, run as the program: the subcommand table with its
// abbreviations and product-dependent entries, the handler skeleton's
// messages and option checks, and where messages go while standard output
// carries data.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/zepdb/front_fixture.h"

namespace {

// Opening of the general usage text, printed for an absent or unknown command.
const char kGeneral[] = "usage:  zepdb <command> <args> [options]\n\n where <command> is one of:";
// The usage line that depends on the product. It includes its leading newline, so its length is
// the whole difference between the two products' texts.
const char kStatisticsLine[] = "\n   update_statistics      database_path  [/l|/low]";

// One run of the program and what it must give. An empty out or err is found in any text, so it
// leaves that stream unchecked rather than requiring it to be empty.
struct Case {
  std::vector<std::string> words;
  const char* dbms;  // DEFAULT_DBMS
  int status;
  const char* out;  // a text standard output holds ("" for none)
  const char* err;  // a text standard error holds ("" for none)
};

// Sandbox with a router started for each test. The base SetUp has to come first, since it prepares
// the sandbox.
class FrontCmd : public FrontSandbox {
 protected:
  void SetUp() override {
    FrontSandbox::SetUp();
    start_router(me().c_str());
  }
  // Runs one case with its product in DEFAULT_DBMS. The texts are searched for, not compared
  // whole, and shown puts the command line into a failure message.
  void check(const Case& c) {
    std::string shown;
    for (const std::string& w : c.words) shown += w + " ";
    ProgramRun r = zepdb(c.words, {std::string("DEFAULT_DBMS=") + c.dbms});
    EXPECT_EQ(r.status, c.status) << shown << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << shown << "\nstdout: " << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << shown << "\nstderr: " << r.err;
  }
};

// A command is known by its full name or a listed abbreviation, whatever the case of the letters;
// a mere prefix is not enough. So del and upgrad are refused, while b, clr_ and pauc work and UP
// means update, not upgrade. upds is listed for dorvane and auth for oracle, and under the other
// product each is an unknown command.
TEST_F(FrontCmd, SubcommandsAreFoundByTheirListedNamesOnly) {
  const Case cases[] = {
      {{}, "dorvane", 1, kGeneral, ""},
      {{"bogus"}, "dorvane", 1, kGeneral, "ERROR:  zepdb:  unknown command:  bogus\n\n"},
      // No abbreviation for these five.
      {{"del", "x"}, "dorvane", 1, kGeneral, "unknown command:  del\n"},
      {{"dro", "x"}, "dorvane", 1, kGeneral, "unknown command:  dro\n"},
      {{"shut", "x"}, "dorvane", 1, kGeneral, "unknown command:  shut\n"},
      {{"upgrad", "x"}, "dorvane", 1, kGeneral, "unknown command:  upgrad\n"},
      {{"sa_mdl", "x"}, "dorvane", 1, kGeneral, "unknown command:  sa_mdl\n"},
      // Abbreviations and case.
      {{"b"}, "dorvane", 1, "usage:  zepdb backup <database_path>", ""},
      {{"UP"}, "dorvane", 1, "usage:  zepdb update <database_path>\n", ""},
      {{"clr_"}, "dorvane", 1, "usage:  zepdb clr_binvals <database_path>\n", ""},
      {{"pauc"}, "dorvane", 1, "usage:  zepdb prepare_admin_user_change -u user_name", ""},
      // Product-dependent entries.
      {{"upds"}, "dorvane", 1, "usage:  zepdb update_statistics <database_name> [/l|/low]\n", ""},
      {{"upds", "x"}, "oracle", 1, kGeneral, "unknown command:  upds\n"},
      {{"auth", "x"}, "dorvane", 1, kGeneral, "unknown command:  auth\n"},
      {{"a", "x"}, "oracle", 1, "usage: zepdb auth [-d|-e]", "zepdb auth takes no argument. 1 arguments parsed.\n"},
      {{"auth", "-d", "-e"}, "oracle", 1, "usage: zepdb auth [-d|-e]", ""},
  };
  for (const Case& c : cases) check(c);
}

TEST_F(FrontCmd, GeneralUsageShowsUpdateStatisticsForItsProductOnly) {
  ProgramRun dorvane = zepdb({}, {"DEFAULT_DBMS=dorvane"});
  ProgramRun oracle = zepdb({}, {"DEFAULT_DBMS=oracle"});
  EXPECT_NE(dorvane.out.find(kStatisticsLine), std::string::npos);
  EXPECT_EQ(oracle.out.find(kStatisticsLine), std::string::npos);
  EXPECT_NE(oracle.out.find("   sa_mdlinst    [/f model_file]"), std::string::npos);
  // The lengths differ by exactly that line, so another entry present for one product alone would
  // fail here.
  EXPECT_EQ(oracle.out.size() + strlen(kStatisticsLine), dorvane.out.size());
}

TEST_F(FrontCmd, TheProductNameComesFromTheInstallationWhenTheVariableIsUnset) {
  // The first line is the product name; the second shows that the rest of the file does not count.
  write_file("home/lib/DEFAULT_DBMS", "oracle\nignored\n");
  RunOptions o;
  // A bare name with no equals sign takes the variable out of the program's environment.
  o.env = {"DEFAULT_DBMS"};
  ProgramRun r = run_program({ZEP_ZEPDB_PROG, "upds", "x"}, o);
  EXPECT_EQ(r.status, 1);
  // dorvane knows upds, so the refusal shows that oracle was read from the file.
  EXPECT_NE(r.err.find("unknown command:  upds"), std::string::npos) << r.err;
}

// A wrong number of arguments, an unknown option or a bad combination brings an error, the usage
// text or both. Compress levels 0, 10 and x are refused, while 9, the top of the range, gets as
// far as the pack itself. An option may start with / or -. The backup told to skip both its steps
// is the one case that ends with status 0.
TEST_F(FrontCmd, TheSkeletonChecksWordsArgumentsAndOptions) {
  const Case cases[] = {
      {{"protect"}, "dorvane", 1, "\nusage:  zepdb protect <database_path>\n", ""},
      {{"refresh", "T:\\a", "T:\\b"}, "dorvane", 1, "usage:  zepdb refresh <database_path>\n",
       "ERROR:  zepdb refresh takes one argument. 2 arguments parsed.\n"},
      {{"copy", "T:\\a"}, "dorvane", 1, "usage:  zepdb copy <src_database_path>",
       "ERROR:  zepdb copy takes two arguments. 1 arguments parsed.\n"},
      {{"info", "T:\\a", "/bogus"}, "dorvane", 1, "usage:  zepdb info <database_path>", ""},
      {{"pack", "T:\\a", "/z", "0"}, "dorvane", 1, "usage:  zepdb pack",
       "ERROR:  compress level should be in the range of 1 to 9.\n"},
      {{"pack", "T:\\a", "/z", "10"}, "dorvane", 1, "usage:  zepdb pack",
       "compress level should be in the range of 1 to 9.\n"},
      {{"backup", "T:\\a", "/z", "x"}, "dorvane", 1, "usage:  zepdb backup",
       "compress level should be in the range of 1 to 9.\n"},
      {{"pack", "T:\\a", "/z", "9"}, "dorvane", 1, "",
       "ERROR:  The pack of database T:\\a has failed.\n"},
      {{"backup", "T:\\a", "/no_check", "/no_pack"}, "dorvane", 0, "",
       "WARNING:  The backup command will perform no actions since\nboth /no_pack and "
       "/no_check were specified.\n"},
      {{"check", "T:\\a", "/d", "/c"}, "dorvane", 1, "usage:  zepdb check <database_path> [/d|/c]\n",
       ""},
      {{"check", "T:\\a", "-d"}, "dorvane", 1, "", "zepdb check is not available"},
      {{"repair", "T:\\a", "/i", "x", "/t", "y"}, "dorvane", 1, "usage:  zepdb repair",
       "ERROR:  zepdb repair cannot have both the repair_index and repair_table options "
       "specified.\nOnly one of these options is allowed.\n"},
      {{"repair", "T:\\a", "/y"}, "dorvane", 1, "",
       "ERROR:  zepdb repair command must have repair_index [i] or repair_table [t] specified.\n"},
      {{"load", "T:\\a.dmp"}, "dorvane", 1, "usage:  zepdb load <dumpfile>",
       "ERROR:  zepdb load must have a database path specified.\n"},
      {{"unpack", "T:\\a.pck", "/s", "srv"}, "dorvane", 1, "usage:  zepdb unpack <packfile>",
       "ERROR:  zepdb unpack must have a database path specified.\n"},
      // "/user" exists for the second product only.
      {{"load", "T:\\a.dmp", "/to", "T:\\b", "/u", "me"}, "dorvane", 1, "usage:  zepdb load", ""},
      {{"update_statistics", "T:\\a", "/low"}, "dorvane", 1, "",
       "zepdb update_statistics is not available"},
      {{"clr_binvals", "T:\\a", "/x"}, "dorvane", 1, "",
       "zepdb clr_binvals takes one argument. 2 arguments parsed.\n"},
      {{"dump", "T:\\a", "T:\\b"}, "dorvane", 1, "usage:  zepdb dump",
       "zepdb dump takes one argument. 2 arguments parsed.\n"},
      {{"upgrade"}, "dorvane", 1, "\nusage: zepdb upgrade\n       [/f model_file]", ""},
  };
  for (const Case& c : cases) check(c);
}

// Routes: with "/to -" or a load from "-" every message, notes included,
// goes to standard error; "/outfile" sends them to the file.
TEST_F(FrontCmd, MessagesLeaveStandardOutputToTheData) {
  // Status 1 and an empty standard output are common to all routes, so an entry holds just the
  // text expected on standard error.
  struct Route {
    std::vector<std::string> words;
    const char* err;
  } const routes[] = {
      {{"dump", "T:\\a", "/to", "-"}, "ERROR:  The dump of database T:\\a has failed.\n"},
      {{"pack", "T:\\a", "/t", "-"}, "ERROR:  The pack of database T:\\a has failed.\n"},
      {{"backup", "T:\\a", "/to", "-"}, "ERROR:  The backup of database T:\\a has failed.\n"},
      {{"load", "-"}, "\nusage:  zepdb load <dumpfile>"},
      {{"unpack", "-", "/bogus"}, "\nusage:  zepdb unpack <packfile>"},
  };
  for (const Route& r : routes) {
    ProgramRun run = zepdb(r.words);
    EXPECT_EQ(run.status, 1) << r.words[0];
    // Compared whole, unlike in check(), because a stray message here would mix with the data.
    EXPECT_EQ(run.out, "") << r.words[0];
    EXPECT_NE(run.err.find(r.err), std::string::npos) << run.err;
  }
  // With /o the messages go to the file alone, so standard error stays empty too. T:\backup.log is
  // read back as backup.log in the sandbox.
  ProgramRun file = zepdb({"backup", "T:\\a", "/o", "T:\\backup.log"});
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.err, "");
  // Exact contents: the cause comes first, then the summary for the command.
  EXPECT_EQ(read_file("backup.log"),
            "ERROR:  zepdb backup is not available in this installation.\n"
            "ERROR:  The backup of database T:\\a has failed.\n");
  // The directory does not exist, so the file cannot be opened and the message about it goes to
  // standard error instead.
  ProgramRun bad = zepdb({"backup", "T:\\a", "/o", "T:\\no\\such\\dir\\x.log"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("ERROR:  Cannot redirect output to T:\\no\\such\\dir\\x.log\n"),
            std::string::npos)
      << bad.err;
}

}  // namespace
