#include "win32/w32_console.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "win32/w32_error.h"

namespace {

std::string g_calls;  // which handler saw which event, in order

int first(uint32_t e) {
  g_calls += "first:" + std::to_string(e) + " ";
  return 1;
}

int second(uint32_t e) {
  g_calls += "second:" + std::to_string(e) + " ";
  return 0;  // passes every event on
}

void (*disposition(int sig))(int) {
  struct sigaction sa;
  sigaction(sig, nullptr, &sa);
  return sa.sa_handler;
}

// The test starts from the default dispositions, whatever it inherited.
void defaults() {
  for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) signal(s, SIG_DFL);
}

}  // namespace

TEST(Console, HandlersRunNewestFirstUntilOneTakesTheEvent) {
  defaults();
  ASSERT_EQ(SetConsoleCtrlHandler(first, 1), 1);
  ASSERT_EQ(SetConsoleCtrlHandler(second, 1), 1);
  ASSERT_EQ(SetConsoleCtrlHandler(second, 1), 1);  // twice: called twice
  EXPECT_EQ(w32_console_inject(W32_CTRL_BREAK_EVENT), 1);
  EXPECT_EQ(g_calls, "second:1 second:1 first:1 ");

  g_calls.clear();
  ASSERT_EQ(SetConsoleCtrlHandler(second, 0), 1);
  EXPECT_EQ(w32_console_inject(W32_CTRL_LOGOFF_EVENT), 1);
  EXPECT_EQ(g_calls, "second:5 first:5 ");
  ASSERT_EQ(SetConsoleCtrlHandler(second, 0), 1);
  EXPECT_EQ(SetConsoleCtrlHandler(second, 0), 0);
  EXPECT_EQ(GetLastError(), W32_ERROR_INVALID_PARAMETER);
}

TEST(Console, TheSignalsAreOwnedOnlyWhileAHandlerIsThere) {
  defaults();
  signal(SIGHUP, SIG_IGN);  // an ignored signal stays ignored
  ASSERT_EQ(SetConsoleCtrlHandler(first, 1), 1);
  EXPECT_NE(disposition(SIGINT), SIG_DFL);
  EXPECT_NE(disposition(SIGINT), SIG_IGN);
  EXPECT_EQ(disposition(SIGQUIT), disposition(SIGINT));
  EXPECT_EQ(disposition(SIGTERM), disposition(SIGINT));
  EXPECT_EQ(disposition(SIGHUP), SIG_IGN);

  // Another owner letting a signal go is undone by the next change.
  signal(SIGINT, SIG_DFL);
  ASSERT_EQ(SetConsoleCtrlHandler(second, 1), 1);
  EXPECT_EQ(disposition(SIGINT), disposition(SIGQUIT));

  ASSERT_EQ(SetConsoleCtrlHandler(second, 0), 1);
  ASSERT_EQ(SetConsoleCtrlHandler(first, 0), 1);
  EXPECT_EQ(disposition(SIGINT), SIG_DFL);
  EXPECT_EQ(disposition(SIGQUIT), SIG_DFL);
  EXPECT_EQ(disposition(SIGTERM), SIG_DFL);
  EXPECT_EQ(disposition(SIGHUP), SIG_IGN);
}

TEST(Console, IgnoringCtrlC) {
  defaults();
  ASSERT_EQ(SetConsoleCtrlHandler(first, 1), 1);
  ASSERT_EQ(SetConsoleCtrlHandler(nullptr, 1), 1);
  EXPECT_EQ(disposition(SIGINT), SIG_IGN);  // children inherit it
  EXPECT_EQ(w32_console_inject(W32_CTRL_C_EVENT), 0);
  EXPECT_EQ(w32_console_inject(W32_CTRL_BREAK_EVENT), 1);
  EXPECT_EQ(g_calls, "first:1 ");

  ASSERT_EQ(SetConsoleCtrlHandler(nullptr, 0), 1);
  EXPECT_EQ(disposition(SIGINT), disposition(SIGQUIT));
  EXPECT_EQ(w32_console_inject(W32_CTRL_C_EVENT), 1);
  EXPECT_EQ(g_calls, "first:1 first:0 ");
}

TEST(Console, ARealSignalIsDispatchedOnAnotherThread) {
  static std::thread::id seen;
  static volatile sig_atomic_t done = 0;
  defaults();
  W32_HANDLER_ROUTINE h = [](uint32_t e) {
    seen = std::this_thread::get_id();
    done = e == W32_CTRL_CLOSE_EVENT ? 1 : 2;
    return 1;
  };
  ASSERT_EQ(SetConsoleCtrlHandler(h, 1), 1);
  ASSERT_EQ(kill(getpid(), SIGHUP), 0);
  for (int i = 0; i < 20000 && !done; i++) usleep(1000);
  EXPECT_EQ(done, 1);
  EXPECT_NE(seen, std::this_thread::get_id());
}

TEST(Console, WithoutATakerTheProcessEndsAsByItsSignal) {
  struct { uint32_t event; int sig; } cases[] = {
      {W32_CTRL_C_EVENT, SIGINT},
      {W32_CTRL_SHUTDOWN_EVENT, SIGTERM},
      {W32_CTRL_LOGOFF_EVENT, SIGHUP},
  };
  for (auto& c : cases) {
    pid_t pid = fork();
    if (pid == 0) {
      defaults();
      SetConsoleCtrlHandler(second, 1);
      w32_console_inject(c.event);
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << c.event;
    EXPECT_EQ(WTERMSIG(status), c.sig);
  }
}
