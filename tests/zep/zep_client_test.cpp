// The command clients zep and zepw, run as programs on a scratch
// installation home whose lib directory holds, as zeplib.a, a module zep
// that prints the words it is given (listings/zep_words.kvs), and two stub
// libraries in place of wirelib.a and libAPIkv.a.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/sandbox.h"

namespace {

class ZepClient : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    namespace fs = std::filesystem;
    fs::create_directories(home_ + "/lib");
    fs::copy_file(ZEP_WORDS_LIB, home_ + "/lib/zeplib.a");
    fs::copy_file(ZEP_STUB_LIB, home_ + "/lib/wirelib.a");
    fs::copy_file(ZEP_STUB_LIB, home_ + "/lib/libAPIkv.a");
  }
  ProgramRun zep(std::vector<std::string> args, const char* prog = ZEP_ZEP_PROG) {
    args.insert(args.begin(), prog);
    RunOptions o;
    o.env = {"ZEP_INI_FILE", "PATH=/usr/bin:/bin"};
    return run_program(args, o);
  }
};

}  // namespace

TEST_F(ZepClient, FirstArgumentChoosesTheEntryFunction) {
  std::string ini = host("my.ini");
  struct {
    std::vector<std::string> args;
    std::string words;  // what zep_exec_cmd was given, or the interactive line
  } cases[] = {
      {{}, "zep: interactive\n"},
      {{"status"}, "words: status\n"},
      {{"status", "a b", ""}, "words: status|a b|\n"},
      {{"get_pref", "-f", ini, "x"}, "words: get_pref|-f|" + ini + "|x\n"},
      {{"status", "-f"}, "words: status|-f\n"},  // a trailing -f is ignored
      {{"start", "-h", "hostA", "-f", ini}, "words: start|-f|" + ini + "\n"},
      {{"start", "/h", "hostB", "-cli_zep_home", home_, "-n", "anna", "-x", "-f", ini},
       "words: start|-n|anna|-x|-f|" + ini + "\n"},  // only h and cli_zep_home go
      {{"start", "-f"}, "words: start|-f\n"},
  };
  for (const auto& c : cases) {
    ProgramRun r = zep(c.args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(c.words), std::string::npos) << c.words << " in\n" << r.out << r.err;
  }
  // The engine host went into the preference file named by -f, at user level.
  std::string prefs = read_file("my.ini");
  EXPECT_NE(prefs.find("engine_host = hostB"), std::string::npos) << prefs;
  EXPECT_EQ(prefs.find("hostA"), std::string::npos) << prefs;
}

TEST_F(ZepClient, StartupFailuresGiveTheirMessageAndStatusOne) {
  struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"start", "-h"}, "Switch: Switch 'h' requires a value!"},
      {{"start", "-h", "hostA", "-f", host("no/such/dir/x.ini")}, "Could not write preferences"},
      {{"lost", "library"}, "zep_init() failed."},
      {{"lost", "library"}, "addlib() failed for "},
  };
  for (const auto& c : cases) {
    if (c.args[0] == "lost") std::filesystem::remove(home_ + "/lib/zeplib.a");
    ProgramRun r = zep(c.args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.message << " in\n"
                                                                  << r.out << r.err;
  }
}

TEST_F(ZepClient, ZepwSplitsItsOwnCommandLine) {
  struct {
    std::vector<std::string> args;
    std::string words;
  } cases[] = {
      {{"a b", "c"}, "words: a b|c\n"},  // double quotes group words
      {{"x\ty", "z"}, "words: x\ty|z\n"},
      {{}, "zep: interactive\n"},
  };
  for (const auto& c : cases) {
    ProgramRun r = zep(c.args, ZEP_ZEPW_PROG);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.words), std::string::npos) << c.words << " in\n" << r.out << r.err;
  }
}

TEST_F(ZepClient, UserAndHomeBecomeThePosixLayersOwn) {
  write_file("u.ini", "[UNIX information]\nUser = bob\nHome = " + host("bobhome") + "\n");
  std::string ini = host("u.ini");
  struct {
    std::vector<std::string> args;
    std::string who;
  } cases[] = {
      {{"get_pref", "-f", ini}, "user: bob home: " + host("bobhome") + "\n"},
      {{"start", "-n", "anna", "-f", ini}, "user: anna home: " + host("bobhome") + "\n"},
      {{"start", "-f", ini, "-n"}, "user: bob home: " + host("bobhome") + "\n"},  // trailing -n
  };
  for (const auto& c : cases) {
    ProgramRun r = zep(c.args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(c.who), std::string::npos) << c.who << " in\n" << r.out << r.err;
  }
}
