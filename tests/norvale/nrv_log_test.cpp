/*
 * Checks the debug log: when nrv_log writes at all, how its lines look, which files it refuses to
 * write to, and that secrets are masked in what the process calls log. Each test sets the switch
 * through ZEP_DEBUG or nrv_log_enable, logs, and then inspects temp/NRV.LOG on the host. Where a
 * decision is taken once per process, the calls run in a child so that it does not carry over.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "norvale/src/norvale.h"
#include "tests/support/capture.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"
#include "tests/support/unprivileged.h"
#include "win32/w32_drive.h"

namespace fs = std::filesystem;

// C: is the sandbox here, so the old place "C:\NRV.LOG" lies inside it too;
// the log belongs in the private TEMP, T:\temp.
class NrvLog : public Sandbox {
 protected:
  // root_ is known only after the base SetUp. The reset must follow setenv so that the new drive
  // list takes effect.
  void SetUp() override {
    Sandbox::SetUp();
    setenv("W32_DRIVES", ("C=" + root_ + ";T=" + root_ + ";D=/").c_str(), 1);
    w32_drive_reset();
  }
  std::string log() { return read_file("temp/NRV.LOG"); }
};

TEST_F(NrvLog, SilentWithoutZepDebugOrWithZero) {
  // The cast gives both list elements the type const char*; with a bare nullptr the type of the
  // list could not be deduced.
  for (const char* value : {static_cast<const char*>(nullptr), "0"}) {
    if (value) setenv("ZEP_DEBUG", value, 1);
    else unsetenv("ZEP_DEBUG");
    run_in_child([] {  // the switch is read once per process
      nrv_log(0, "hidden %d\n", 1);
      return 0;
    });
    EXPECT_FALSE(fs::exists(host("temp/NRV.LOG"))) << (value ? value : "unset");
  }
}

TEST_F(NrvLog, AppendsTimedLinesPrivatelyInTheTemporaryDirectory) {
  setenv("ZEP_DEBUG", "", 1);  // set, whatever the value but "0"
  nrv_log(0, "first %s\n", "line");
  // A first argument of 1 sends the message to the error stream as well, with a prefix that the
  // file does not get; 0 writes to the file only.
  Captured c = capture_both([] { nrv_log(1, "shown\n"); });
  EXPECT_EQ(c.err, "NORVALE.LIB: shown\n");
  std::string text = log();
  // Each line: the time of day "hh:mm:ss", ": ", the message.
  std::string shape = text;
  // Turning each digit into 9 makes any time of day compare equal, so 12:34:56 becomes 99:99:99.
  // The cast keeps the argument of isdigit in its valid range.
  for (char& ch : shape) ch = isdigit((unsigned char)ch) ? '9' : ch;
  EXPECT_EQ(shape, "99:99:99: first line\n99:99:99: shown\n") << text;
  struct stat st;
  ASSERT_EQ(stat(host("temp/NRV.LOG").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(host("NRV.LOG")));  // not at the root of C:
}

TEST_F(NrvLog, LongMessagesAreCut) {
  nrv_log_enable();
  std::string big(5000, 'x');
  nrv_log(0, "%s", big.c_str());
  // The time and ": " take 8 + 2 = 10 characters, and 4086 of the 5000 x's follow, 4096 in all.
  // The message has no line end, and none is added.
  EXPECT_EQ(log().size(), 10u + 4086u);
}

// Anything but a private regular file of this user is refused, once said.
TEST_F(NrvLog, RefusesALogThatIsNotAPrivateFileOfTheUser) {
  setenv("ZEP_DEBUG", "1", 1);
  // Each make function puts something unsuitable in the log's place; only the link uses target.
  struct Case {
    const char* what;
    void (*make)(const std::string& log, const std::string& target);
  } cases[] = {
      {"a link", [](const std::string& log, const std::string& target) {
         fs::create_symlink(target, log);
       }},
      {"a file others may read", [](const std::string& log, const std::string&) {
         close(open(log.c_str(), O_CREAT | O_WRONLY, 0600));
         chmod(log.c_str(), 0644);
       }},
      {"a directory", [](const std::string& log, const std::string&) { mkdir(log.c_str(), 0700); }},
      {"a FIFO", [](const std::string& log, const std::string&) { mkfifo(log.c_str(), 0600); }},
  };
  for (const Case& c : cases) {
    write_file("target", "keep");
    const std::string path = host("temp/NRV.LOG");
    c.make(path, host("target"));
    struct stat before;
    // lstat describes the link itself rather than the file it points to, so a replaced link would
    // show in the comparison below.
    ASSERT_EQ(lstat(path.c_str(), &before), 0) << c.what;
    ChildRun run = run_in_child([] {  // a refusal is said once per process
      // Two messages are logged but the refusal may appear only once: the first and the last match
      // must be at the same place.
      Captured out = capture_both([] { nrv_log(0, "secret\n"); nrv_log(0, "again\n"); });
      size_t said = out.err.find("not a private file");
      return said != std::string::npos && said == out.err.rfind("not a private file") ? 0 : 1;
    });
    EXPECT_EQ(run.exit_code(), 0) << c.what;
    struct stat after;
    ASSERT_EQ(lstat(path.c_str(), &after), 0) << c.what;
    // st_mode holds the file type as well as the permissions, so this also shows that the entry
    // was not replaced by another kind.
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what;  // an existing log keeps its mode
    EXPECT_EQ(read_file("target"), "keep") << c.what;
    if (S_ISREG(after.st_mode)) {
      EXPECT_EQ(after.st_size, 0) << c.what;
    }
    // The next case creates its own entry under this name, so the old one must be gone.
    remove_tree(path);
  }
}

TEST_F(NrvLog, RefusesALogOfAnotherUser) {
  setenv("ZEP_DEBUG", "1", 1);
  const std::string path = host("temp/NRV.LOG");
  close(open(path.c_str(), O_CREAT | O_WRONLY, 0600));
  // chown is tried only as root. The file stays regular with mode 0600, so its owner is the one
  // thing left to refuse it for.
  if (geteuid() != 0 || chown(path.c_str(), 65534, 65534) != 0)
    GTEST_SKIP() << "needs root to give the file away";
  Captured out = capture_both([] { nrv_log(0, "secret\n"); });
  EXPECT_NE(out.err.find("not a private file"), std::string::npos);
  EXPECT_EQ(log(), "");
}

TEST_F(NrvLog, TemporaryDirectoryThatOthersMayEnterIsNotUsed) {
  setenv("ZEP_DEBUG", "1", 1);
  // The directory is now open to others, which alone must keep the log out of it.
  chmod(host("temp").c_str(), 0755);
  nrv_log(0, "elsewhere\n");
  EXPECT_FALSE(fs::exists(host("temp/NRV.LOG")));
}

TEST_F(NrvLog, ProcessStartAndSplitAreLoggedWithSecretsMasked) {
  setenv("ZEP_DEBUG", "1", 1);
  std::string line;
  ASSERT_EQ(w32_win_path(test_prog("prog_exit").c_str(), line), 1);
  line += " 1";
  int status;
  ASSERT_EQ(norvale_Process_Run(line.c_str(), nullptr, &status, 0), 1);
  EXPECT_EQ(norvale_Process_Run("C:\\missing arg", nullptr, &status, 0), 0);
  char* argv[8];
  char buf[128];
  // On entry argc is the room in argv. The line splits into seven words, so the last, "me", is
  // argv[6] and the masked password value is argv[3].
  int argc = 8;
  ASSERT_EQ(Norvale_cmd_to_Argv("p \"a b\" -pw \"s3 cret\" DB_PASSWORD=hunter2 -u me", &argc, argv,
                                buf, sizeof buf),
            1);
  std::string secret_line;
  ASSERT_EQ(w32_win_path(test_prog("prog_exit").c_str(), secret_line), 1);
  // The same masking must hold for a command line that is really started, not only for one that is
  // split.
  secret_line += " -pw hunter2 0";
  ASSERT_EQ(norvale_Process_Run(secret_line.c_str(), nullptr, &status, 0), 1);
  std::string text = log();
  for (std::string want :
       {": norvale_Process_Forkexec32: CreateProcess: " + line + "\n",
        std::string(": norvale_Process_Wait: closing process handle(really) "),
        std::string(": norvale_Process_Forkexec32: exec C:\\missing arg failed"),
        std::string(": Norvale_cmd_to_Argv:lpszCmdLine p \"a b\" -pw *** DB_PASSWORD=*** -u me\n"),
        std::string(": argv[0] = p\n"), std::string(": argv[1] = a b\n"),
        std::string(": argv[3] = ***\n"), std::string(": argv[4] = DB_PASSWORD=***\n"),
        std::string(": argv[6] = me\n"), std::string(" -pw *** 0\n")})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n---\n" << text;
  // Finding the masked forms is not enough: an unmasked copy elsewhere in the log would pass the
  // loop above.
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3 cret"), std::string::npos) << text;
}
