/*
 * Checks how emulated signal numbers map to host signals, and how caught signals are counted.
 * Catching a number gives back the earlier disposition; deliveries then add to a count, to a
 * running total and to a wake-up descriptor. The total belongs to the process, so it is compared
 * with a reading taken beforehand.
 */
#include "win32/w32_signal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <unistd.h>

TEST(Signals, OneTableBothWays) {
  struct {
    int host, emulated;
  } rows[] = {{SIGINT, 2},   {SIGILL, 4},   {SIGFPE, 8},   {SIGSEGV, 11},
              {SIGTERM, 15}, {SIGABRT, 22}, {SIGCHLD, 23}, {SIGALRM, 24},
              {SIGUSR1, 25}, {SIGUSR2, 26}, {SIGPIPE, 31}};
  for (auto& r : rows) {
    EXPECT_EQ(w32_signal_from_host(r.host), r.emulated) << r.host;
    EXPECT_EQ(w32_signal_to_host(r.emulated), r.host) << r.emulated;
  }
  // SIGHUP and 3 have no partner in the table, which is reported as 0.
  EXPECT_EQ(w32_signal_from_host(SIGHUP), 0);
  EXPECT_EQ(w32_signal_to_host(3), 0);
}

TEST(Signals, RealSignalsAreCountedAndWakeThePoller) {
  int previous = -1;
  ASSERT_EQ(w32_signal_catch(25, &previous), 1);
  EXPECT_EQ(previous, 0);
  unsigned total = w32_signal_total();
  // With one thread, a signal sent to the own process is delivered before kill returns, so the
  // three sends do not merge.
  for (int i = 0; i < 3; i++) ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  EXPECT_EQ(w32_signal_take(25), 3u);
  EXPECT_EQ(w32_signal_take(25), 0u);  // taking resets
  EXPECT_EQ(w32_signal_total(), total + 3);

  int fd = w32_signal_wakeup_fd();
  ASSERT_GE(fd, 0);
  unsigned char buf[8];
  ASSERT_EQ(read(fd, buf, sizeof buf), 3);
  EXPECT_EQ(buf[0], 25);
  EXPECT_EQ(read(fd, buf, sizeof buf), -1);  // drained, non-blocking
  EXPECT_EQ(errno, EAGAIN);
}

TEST(Signals, IgnoredDispositionIsReported) {
  signal(SIGUSR2, SIG_IGN);
  int previous = -1;
  ASSERT_EQ(w32_signal_catch(26, &previous), 1);
  EXPECT_EQ(previous, 1);
  ASSERT_EQ(w32_signal_release(26), 1);
  struct sigaction now;
  sigaction(SIGUSR2, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(Signals, FaultsAreNeverCaught) {
  struct sigaction before, after;
  sigaction(SIGFPE, nullptr, &before);
  // 4, 8 and 11 are fault signals from the table above; 3, 0 and 40 are not in it.
  for (int e : {4, 8, 11, 3, 0, 40}) {
    errno = 0;
    EXPECT_EQ(w32_signal_catch(e, nullptr), 0) << e;
    EXPECT_EQ(errno, EINVAL) << e;
  }
  sigaction(SIGFPE, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);  // left as it was
}
