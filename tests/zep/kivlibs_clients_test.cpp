// The clients' stand-in object libraries (standins/kivlibs: tierlib.a,
// termlib.a, facelib.a), each run through the interpreter runner.
#include <sys/stat.h>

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

TEST_F(ClientLibs, SessionAddressFileIsOwnerOnlyAndRemovedAtExit) {
  std::filesystem::create_directories(host("u"));
  ProgramRun r = kvi({"-l", kLibs + "/tierlib.a", "-l", ZEP_SESSION_CALLS_LIB, "session_calls",
                      "go", "-x y"});
  EXPECT_EQ(r.status, 0) << r.err;  // a boolean result
  EXPECT_NE(r.out.find("ciserver: session started -x y"), std::string::npos) << r.out;
  std::string file = host("u/zep_session.adr");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(read_file("u/zep_session.adr").find(":127.0.0.1"), std::string::npos);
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
      {{"-l", kLibs + "/termlib.a", "ciutil", "quiet_read_password", "password: "}, "password: ", 0},
      {{"-l", kLibs + "/tierlib.a", "ciserver", "host_support_TC", "nohost"}, "", 0},
      {{"-l", kLibs + "/tierlib.a", "ciserver", "is_client_trusted", "h", "u", "1"}, "", 0},
  };
  for (const auto& c : cases) {
    ProgramRun r = kvi(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[3] << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[3];
  }
}
