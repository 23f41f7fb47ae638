// The clients' stand-in object libraries (standins/kivlibs: tierlib.a,
// termlib.a, facelib.a), each run through the interpreter runner.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/sandbox.h"

namespace {

const std::string kLibs = ZEP_KIVLIBS_DIR;

class ClientLibs : public Sandbox {
 protected:
  ProgramRun kvi(std::vector<std::string> args) {
    args.insert(args.begin(), ZEP_KVI_PROG);
    RunOptions o;
    o.env = {"HOMEDRIVE=C:", "HOMEPATH=" + windows(host("u"))};
    return run_program(args, o);
  }
  static std::string windows(std::string p) {
    for (char& c : p)
      if (c == '/') c = '\\';
    return p;
  }
};

}  // namespace

// Without the host service's client program in the home, ci_start starts
// no engine, answers false and writes no address file; delete_addr_file
// removes the file a session wrote.
TEST_F(ClientLibs, NoEngineNoSessionAndTheAddressFileGoesAtExit) {
  std::filesystem::create_directories(host("u"));
  ProgramRun r = kvi({"-l", kLibs + "/tierlib.a", "-l", ZEP_SESSION_CALLS_LIB, "session_calls",
                      "go", "-x y"});
  EXPECT_EQ(r.status, 0) << r.err;  // a boolean result
  EXPECT_NE(r.out.find("ciserver: no engine was started"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("session started"), std::string::npos) << r.out;
  std::string file = host("u/zep_session.adr");
  EXPECT_FALSE(std::filesystem::exists(file));
  write_file("u/zep_session.adr", "host:1:127.0.0.1\n");
  r = kvi({"-l", kLibs + "/tierlib.a", "ciserver", "delete_addr_file"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ClientLibs, ConsoleAndMessageModules) {
  struct {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {{"-l", kLibs + "/facelib.a", "uiemi", "Ui_message", "shown\n", "2"}, "shown\n", 0},
      // The password reader is not in this home: nothing is read.
      {{"-l", kLibs + "/termlib.a", "ciutil", "quiet_read_password", "password: "}, "", 0},
      {{"-l", kLibs + "/tierlib.a", "ciserver", "host_support_TC", "nohost"}, "", 0},
      {{"-l", kLibs + "/tierlib.a", "ciserver", "is_client_trusted", "h", "u", "1"}, "", 0},
  };
  for (const auto& c : cases) {
    ProgramRun r = kvi(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[3] << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[3];
  }
}
