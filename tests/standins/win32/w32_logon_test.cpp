// Tokens, per-thread impersonation and gated starts as another user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "tests/support/sandbox.h"
#include "win32/w32_error.h"
#include "win32/w32_logon.h"
#include "win32/w32_process.h"

namespace {

// Gives each test a token for the nobody account. Switching identity needs root, so the tests are
// skipped without it. A skip leaves SetUp before nobody_ is assigned, and TearDown still runs, so
// w32_close_token must accept null.
class W32Logon : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    if (geteuid() != 0 || !getpwnam("nobody")) GTEST_SKIP() << "needs root and the nobody account";
    nobody_ = w32_token_for_user("nobody");
    ASSERT_NE(nobody_, nullptr);
  }
  void TearDown() override {
    w32_close_token(nobody_);
    Sandbox::TearDown();
  }
  // What a child wrote before the pipe closed or the time ran out.
  static std::string drain(int fd, int ms) {
    std::string out;
    pollfd p = {fd, POLLIN, 0};
    char b[4096];
    // The time limit starts again with each wait, so it bounds the silence between writes and not
    // the whole call. A read of 0 means that the write ends are closed.
    while (poll(&p, 1, ms) > 0) {
      ssize_t n = read(fd, b, sizeof b);
      if (n <= 0) break;
      out.append(b, size_t(n));
    }
    return out;
  }
  W32Token* nobody_ = nullptr;
};

TEST_F(W32Logon, ImpersonationChangesFileAccessOfThisThreadOnly) {
  write_file("private", "x");
  chmod(host("private").c_str(), 0600);
  // Lets nobody search the sandbox directory, so that the refusal below comes from the file's own
  // mode 0600.
  chmod(root_.c_str(), 0755);
  // A thread made before the impersonation keeps the process's identity
  // (a new thread would inherit this one's).
  std::atomic<bool> go{false};
  int other = -1;
  std::thread t([&] {
    while (!go.load()) usleep(1000);
    other = open(host("private").c_str(), O_RDONLY | O_CLOEXEC);
  });
  ASSERT_TRUE(ImpersonateLoggedOnUser(nobody_));
  int fd = open(host("private").c_str(), O_RDONLY | O_CLOEXEC);
  // Saved at once, because the calls that follow may change errno.
  int err = errno;
  // The other thread is let go while this one still impersonates, and joined before the revert.
  // Its successful open therefore shows that the switch did not spread to the process.
  go = true;
  t.join();
  EXPECT_LT(fd, 0);
  EXPECT_EQ(err, EACCES);
  EXPECT_GE(other, 0);
  if (other >= 0) close(other);
  ASSERT_TRUE(RevertToSelf());
  fd = open(host("private").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
}

TEST_F(W32Logon, SuspendedChildRunsOnlyWhenResumedAsTheTokensUser) {
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  W32Child child;
  std::string prog = test_prog("prog_dump_self");
  // Standard output and error share the pipe and there is no input handle. The last flag holds the
  // child before the program runs.
  ASSERT_TRUE(w32_start_child(nobody_, prog.c_str(), {prog}, {"A=1"}, -1, p[1], p[1], true, &child));
  // Leaves the child's side as the remaining writer, so the later drain ends when the child does
  // and not at its time limit.
  close(p[1]);
  EXPECT_EQ(drain(p[0], 300), "");  // waiting at its gate
  ASSERT_TRUE(w32_resume_child(&child));
  std::string out = drain(p[0], 5000);
  close(p[0]);
  // The uid shows that the program runs as the token's user, and the environment shows the one
  // variable it was given.
  EXPECT_NE(out.find("uid=" + std::to_string(nobody_->uid) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("env=<A=1>"), std::string::npos) << out;
  int code = -1;
  EXPECT_EQ(w32_wait_process(child.pid, true, &code), 1);
  EXPECT_EQ(code, 0);
}

TEST_F(W32Logon, ChildThatNeverRanIsEndedAndReaped) {
  W32Child child;
  std::string prog = test_prog("prog_dump_self");
  ASSERT_TRUE(w32_start_child(nullptr, prog.c_str(), {prog}, {}, -1, -1, -1, true, &child));
  // Kept because w32_kill_child sets child.pid to -1, and the number is needed to show that the
  // child was reaped as well as ended.
  int pid = child.pid;
  w32_kill_child(&child);
  EXPECT_EQ(child.pid, -1);
  EXPECT_EQ(w32_wait_process(pid, false, nullptr), -1);  // already reaped
  EXPECT_EQ(errno, ECHILD);
  W32Child missing;
  // A missing program is reported by the start itself, even though the child would have been held
  // back.
  EXPECT_FALSE(w32_start_child(nullptr, "no_such_program_here", {}, {}, -1, -1, -1, true, &missing));
  EXPECT_EQ(GetLastError(), W32_ERROR_FILE_NOT_FOUND);
}

}  // namespace
