#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "norvale/src/norvale.h"
#include "tests/support/capture.h"
#include "tests/support/sandbox.h"
#include "win32/w32_drive.h"

namespace fs = std::filesystem;

// C: is the sandbox here, so "C:\NRV.LOG" lies inside it; D: is the host.
class NrvLog : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    setenv("W32_DRIVES", ("C=" + root_ + ";T=" + root_ + ";D=/").c_str(), 1);
    w32_drive_reset();
  }
};

TEST_F(NrvLog, SilentWithoutZepDebug) {
  unsetenv("ZEP_DEBUG");
  nrv_log(0, "hidden %d\n", 1);
  EXPECT_FALSE(fs::exists(host("NRV.LOG")));
}

TEST_F(NrvLog, AppendsTimedLinesPrivately) {
  setenv("ZEP_DEBUG", "", 1);
  nrv_log(0, "first %s\n", "line");
  Captured c = capture_both([] { nrv_log(1, "shown\n"); });
  EXPECT_EQ(c.err, "NORVALE.LIB: shown\n");
  std::string text = read_file("NRV.LOG");
  // Each line: the time of day "hh:mm:ss", ": ", the message.
  std::string shape = text;
  for (char& ch : shape) ch = isdigit((unsigned char)ch) ? '9' : ch;
  EXPECT_EQ(shape, "99:99:99: first line\n99:99:99: shown\n") << text;
  struct stat st;
  ASSERT_EQ(stat(host("NRV.LOG").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(NrvLog, LongMessagesAreCut) {
  nrv_log_enable();
  std::string big(5000, 'x');
  nrv_log(0, "%s", big.c_str());
  std::string text = read_file("NRV.LOG");
  EXPECT_EQ(text.size(), 10u + 4086u);
}

TEST_F(NrvLog, NeverWritesThroughALink) {
  setenv("ZEP_DEBUG", "1", 1);
  write_file("target", "keep");
  fs::create_symlink(host("target"), host("NRV.LOG"));
  nrv_log(0, "secret\n");
  EXPECT_EQ(read_file("target"), "keep");
}

TEST_F(NrvLog, ProcessStartAndSplitAreLogged) {
  setenv("ZEP_DEBUG", "1", 1);
  std::string line;
  ASSERT_EQ(w32_win_path(test_prog("prog_exit").c_str(), line), 1);
  line += " 1";
  int status;
  ASSERT_EQ(norvale_Process_Run(line.c_str(), nullptr, &status, 0), 1);
  EXPECT_EQ(norvale_Process_Run("C:\\missing arg", nullptr, &status, 0), 0);
  char* argv[4];
  char buf[64];
  int argc = 4;
  ASSERT_EQ(Norvale_cmd_to_Argv("p \"a b\"", &argc, argv, buf, sizeof buf), 1);
  std::string text = read_file("NRV.LOG");
  for (std::string want :
       {": norvale_Process_Forkexec32: CreateProcess: " + line + "\n",
        std::string(": norvale_Process_Wait: closing process handle(really) "),
        std::string(": norvale_Process_Forkexec32: exec C:\\missing arg failed"),
        std::string(": Norvale_cmd_to_Argv:lpszCmdLine p \"a b\"\n"),
        std::string(": argv[0] = p\n"), std::string(": argv[1] = a b\n")})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n---\n" << text;
}
