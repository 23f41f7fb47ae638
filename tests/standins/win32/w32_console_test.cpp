/*
 * Checks how console events reach registered handlers and what becomes of the process afterwards.
 * Handlers append to g_calls, so one string shows both the order of the calls and the events
 * passed. Events come from w32_console_inject or, in one test, from a real signal, and
 * disposition() shows who owns a signal at that moment. Tests in which the process must die run
 * the event in a forked child and read its wait status. Handlers and g_calls are left behind at
 * the end of several tests, so the expected values hold only when a test starts in a process with
 * no handlers registered.
 */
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

// Returning 1 takes the event, so handlers registered earlier than this one are not asked.
int first(uint32_t e) {
  g_calls += "first:" + std::to_string(e) + " ";
  return 1;
}

int second(uint32_t e) {
  g_calls += "second:" + std::to_string(e) + " ";
  return 0;  // passes every event on
}

// Passing null as the new action makes sigaction report the current one and change nothing, so a
// check never disturbs what it looks at.
void (*disposition(int sig))(int) {
  struct sigaction sa;
  sigaction(sig, nullptr, &sa);
  return sa.sa_handler;
}

// The test starts from the default dispositions, whatever it inherited.
void defaults() {
  // The starting point matters because a signal that is ignored when the first handler is
  // registered stays ignored, as the SIGHUP checks below show. An inherited SIG_IGN would
  // therefore alter the results.
  for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) signal(s, SIG_DFL);
}

}  // namespace

TEST(Console, HandlersRunNewestFirstUntilOneTakesTheEvent) {
  defaults();
  ASSERT_EQ(SetConsoleCtrlHandler(first, 1), 1);
  ASSERT_EQ(SetConsoleCtrlHandler(second, 1), 1);
  ASSERT_EQ(SetConsoleCtrlHandler(second, 1), 1);  // twice: called twice
  // The list now holds first, second, second. The walk starts at the newest entry, both copies of
  // second pass the event on, and first takes it, which gives the result 1.
  EXPECT_EQ(w32_console_inject(W32_CTRL_BREAK_EVENT), 1);
  EXPECT_EQ(g_calls, "second:1 second:1 first:1 ");

  g_calls.clear();
  // A removal drops one registration, not every copy. One second is left for the next event, the
  // next removal takes that, and a third finds nothing and fails.
  ASSERT_EQ(SetConsoleCtrlHandler(second, 0), 1);
  EXPECT_EQ(w32_console_inject(W32_CTRL_C_EVENT), 1);
  EXPECT_EQ(g_calls, "second:0 first:0 ");
  ASSERT_EQ(SetConsoleCtrlHandler(second, 0), 1);
  EXPECT_EQ(SetConsoleCtrlHandler(second, 0), 0);
  EXPECT_EQ(GetLastError(), W32_ERROR_INVALID_PARAMETER);
}

TEST(Console, TheSignalsAreOwnedOnlyWhileAHandlerIsThere) {
  defaults();
  signal(SIGHUP, SIG_IGN);  // an ignored signal stays ignored
  ASSERT_EQ(SetConsoleCtrlHandler(first, 1), 1);
  // The handler itself is not visible from here, so the test settles for "neither default nor
  // ignored" and then checks that SIGQUIT and SIGTERM share it.
  EXPECT_NE(disposition(SIGINT), SIG_DFL);
  EXPECT_NE(disposition(SIGINT), SIG_IGN);
  EXPECT_EQ(disposition(SIGQUIT), disposition(SIGINT));
  EXPECT_EQ(disposition(SIGTERM), disposition(SIGINT));
  EXPECT_EQ(disposition(SIGHUP), SIG_IGN);

  // Another owner letting a signal go is undone by the next change.
  signal(SIGINT, SIG_DFL);
  ASSERT_EQ(SetConsoleCtrlHandler(second, 1), 1);
  EXPECT_EQ(disposition(SIGINT), disposition(SIGQUIT));

  // One handler is still registered after this call. The defaults are expected back only after the
  // next one empties the list, and SIGHUP, which was never taken over, keeps SIG_IGN.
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
  // A null handler with 1 switches Ctrl-C off instead of adding an entry. Ctrl-Break still reaches
  // first, so g_calls gains "first:1 " but nothing for the Ctrl-C before it.
  ASSERT_EQ(SetConsoleCtrlHandler(nullptr, 1), 1);
  EXPECT_EQ(disposition(SIGINT), SIG_IGN);  // children inherit it
  EXPECT_EQ(w32_console_inject(W32_CTRL_C_EVENT), 0);
  EXPECT_EQ(w32_console_inject(W32_CTRL_BREAK_EVENT), 1);
  EXPECT_EQ(g_calls, "first:1 ");

  // Switching Ctrl-C back on returns SIGINT to the handler it shares with SIGQUIT, and first is
  // still registered without a new call.
  ASSERT_EQ(SetConsoleCtrlHandler(nullptr, 0), 1);
  EXPECT_EQ(disposition(SIGINT), disposition(SIGQUIT));
  EXPECT_EQ(w32_console_inject(W32_CTRL_C_EVENT), 1);
  EXPECT_EQ(g_calls, "first:1 first:0 ");
}

TEST(Console, ARealSignalIsDispatchedOnAnotherThread) {
  static std::thread::id seen;
  static volatile sig_atomic_t done = 0;
  defaults();
  // Converts to a plain function pointer because it captures nothing; seen and done are static for
  // that reason. A wrong event stores 2, which ends the wait at once and then fails the check for
  // 1.
  W32_HANDLER_ROUTINE h = [](uint32_t e) {
    seen = std::this_thread::get_id();
    done = e == W32_CTRL_BREAK_EVENT ? 1 : 2;
    return 1;
  };
  ASSERT_EQ(SetConsoleCtrlHandler(h, 1), 1);
  ASSERT_EQ(kill(getpid(), SIGQUIT), 0);
  // Waits up to about 20 seconds (20000 steps of 1 ms), since kill may return before the other
  // thread has run the handler.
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
    // The child is expected to die inside the inject call. Reaching _exit(0) would be a normal
    // exit, which WIFSIGNALED reports as false.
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

// Close, log-off and shut-down end the process after the handlers ran, even
// when one took the event; a taken Ctrl-C or Ctrl-Break lets it go on.
TEST(Console, CloseLogOffAndShutDownEndTheProcessAfterTheHandlers) {
  struct { uint32_t event; int sig; } cases[] = {
      {W32_CTRL_CLOSE_EVENT, SIGHUP},
      {W32_CTRL_LOGOFF_EVENT, SIGHUP},
      {W32_CTRL_SHUTDOWN_EVENT, SIGTERM},
  };
  static int out_fd = -1;
  // Reports through the pipe because the child's memory is lost when it ends by a signal. Using
  // write directly leaves no buffered text behind to be lost as well.
  W32_HANDLER_ROUTINE taker = [](uint32_t e) {
    std::string text = "took:" + std::to_string(e) + " ";
    ssize_t n = write(out_fd, text.data(), text.size());
    (void)n;
    return 1;
  };
  for (auto& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      out_fd = fds[1];
      defaults();
      SetConsoleCtrlHandler(taker, 1);
      // The taken Ctrl-Break must leave the child alive, or the second "took:" would be missing.
      // After the second event the child must be gone, or "went on" would follow in the output.
      w32_console_inject(W32_CTRL_BREAK_EVENT);
      w32_console_inject(c.event);
      ssize_t n = write(out_fd, "went on", 7);
      (void)n;
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    // The parent's copy of the write end has to go first; while it is open, read would never see
    // the end of the data after the child died.
    close(fds[1]);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(got, "took:1 took:" + std::to_string(c.event) + " ");
    ASSERT_TRUE(WIFSIGNALED(status)) << c.event;
    EXPECT_EQ(WTERMSIG(status), c.sig);
  }
}
