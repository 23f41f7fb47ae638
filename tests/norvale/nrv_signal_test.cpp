/*
 * Exercises an emulated signal layer in which raising a signal, or receiving a real one from the
 * host, only marks it as pending. Handlers run later, at a poll: in nrv_DeliverSignals, or inside
 * calls that poll while they wait, such as nrv_waitpid and nrv_sleep. The handlers here count
 * their calls in globals, and the timing tests replace the clock with one that moves only when
 * told to. No fixture resets handlers, masks, counters or clock, and several tests expect default
 * handlers and zero counts, so each test needs a process of its own.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <unistd.h>

#include "norvale/src/norvale.h"
#include "tests/support/capture.h"
#include "tests/support/sandbox.h"
#include "win32/w32_time.h"

namespace {

// Calls seen by the handlers, indexed by signal number.
int g_calls[NRV_NSIG];
// Starts at -1 so that a delivered code of 0 can be told from no call at all.
int g_last_code = -1;
void count(int sig) { g_calls[sig]++; }
void count_fpe(int sig, int code) {
  g_calls[sig]++;
  g_last_code = code;
}

// A fake clock: sleeping advances it, and a planned event runs when the
// clock passes its time.
uint64_t g_now = 1000;
uint64_t g_event_at = 0;
void (*g_event)() = nullptr;
uint64_t fake_tick() { return g_now; }
// An event runs at the end of the sleep that reaches its time, not in the middle. With an event
// due after 1200 ms, a single sleep of 3000 would run it at 3000, so code under test notices it
// early only by sleeping in short steps.
void fake_sleep(uint32_t ms) {
  g_now += ms;
  if (g_event && g_now >= g_event_at) {
    // Cleared before the call, so the event runs once and may itself plan another.
    auto e = g_event;
    g_event = nullptr;
    e();
  }
}
void use_fake_clock() { w32_time_set_hooks(fake_tick, fake_sleep); }

}  // namespace

TEST(NrvSignal, ValidNumbers) {
  // The range goes past both ends of the valid numbers, so zero, a negative number and numbers
  // above 31 are covered as well as the gaps.
  for (int s = -1; s <= 33; s++) {
    bool valid = s == 2 || s == 4 || s == 8 || s == 11 || s == 15 || (s >= 22 && s <= 31);
    errno = 0;
    nrv_sighandler_t r = nrv_signal(s, count);
    // A raise is harmless here: count has just been installed, and nothing polls.
    if (valid) {
      EXPECT_EQ(r, NRV_SIG_DFL) << s;
      EXPECT_EQ(nrv_raise(s), 0) << s;
    } else {
      EXPECT_EQ(r, NRV_SIG_ERR) << s;
      EXPECT_EQ(errno, EINVAL) << s;
      EXPECT_EQ(nrv_raise(s), -1) << s;
      EXPECT_EQ(nrv_sighold(s), -1) << s;
      nrv_sigset_t set = 0;
      EXPECT_EQ(nrv_sigaddset(&set, s), -1) << s;
    }
  }
}

// Pending is one mark per signal, not a queue, so two raises before a poll give one call.
TEST(NrvSignal, RaisedTwiceDeliveredOnceInOrder) {
  nrv_signal(NRV_SIGUSR1, count);
  nrv_signal(NRV_SIGTERM, count);
  nrv_raise(NRV_SIGUSR1);
  nrv_raise(NRV_SIGUSR1);
  nrv_raise(NRV_SIGTERM);
  EXPECT_EQ(g_calls[NRV_SIGUSR1], 0);  // nothing runs before a poll
  nrv_DeliverSignals();
  EXPECT_EQ(g_calls[NRV_SIGUSR1], 1);
  EXPECT_EQ(g_calls[NRV_SIGTERM], 1);
  nrv_DeliverSignals();
  EXPECT_EQ(g_calls[NRV_SIGUSR1], 1);
}

TEST(NrvSignal, RealUsr1RunsAtTheNextPollOncePerBurst) {
  ASSERT_EQ(nrv_signal(NRV_SIGUSR1, count), NRV_SIG_DFL);
  // Real host signals this time. The three collapse into one pending mark, as raised ones do.
  for (int i = 0; i < 3; i++) ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  EXPECT_EQ(g_calls[NRV_SIGUSR1], 0);
  nrv_DeliverSignals();
  EXPECT_EQ(g_calls[NRV_SIGUSR1], 1);
  nrv_DeliverSignals();
  EXPECT_EQ(g_calls[NRV_SIGUSR1], 1);
  // Once delivered, the mark is free again, so a new signal brings a second call.
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  nrv_DeliverSignals();
  EXPECT_EQ(g_calls[NRV_SIGUSR1], 2);
}

TEST(NrvSignal, KillProgramBurstWhileHeld) {
  if (access("/bin/kill", X_OK) != 0) GTEST_SKIP() << "no /bin/kill";
  nrv_signal(NRV_SIGUSR1, count);
  // Held before the burst because norvale_Process_Run polls while it waits; otherwise the handler
  // would run during the loop.
  nrv_sighold(NRV_SIGUSR1);
  std::string pid = std::to_string(getpid());
  const char* argv[] = {"kill", "-USR1", pid.c_str(), nullptr};
  for (int i = 0; i < 3; i++) {
    int status = -1;
    ASSERT_EQ(norvale_Process_Run("/bin/kill", argv, &status, 0), 1);  // polls while it waits
    ASSERT_EQ(status, 0);
  }
  EXPECT_EQ(g_calls[NRV_SIGUSR1], 0);  // held
  nrv_sigset_t pending = 0;
  nrv_sigpending(&pending);
  // Signal n has bit n - 1: NRV_SIGUSR1 is 25, so bit 24 is tested.
  EXPECT_TRUE(pending & (1u << (NRV_SIGUSR1 - 1)));
  nrv_sigrelse(NRV_SIGUSR1);
  // Releasing only unblocks the signal; it still takes a poll to run the handler.
  EXPECT_EQ(g_calls[NRV_SIGUSR1], 0);
  nrv_DeliverSignals();
  EXPECT_EQ(g_calls[NRV_SIGUSR1], 1);
}

TEST(NrvSignal, SignalClearsPendingAndReturnsPrevious) {
  nrv_signal(NRV_SIGUSR2, count);
  nrv_raise(NRV_SIGUSR2);
  // Now the signal is pending from both sources, raised in the layer and sent by the host.
  kill(getpid(), SIGUSR2);
  EXPECT_EQ(nrv_signal(NRV_SIGUSR2, NRV_SIG_IGN), (nrv_sighandler_t)count);
  // Puts count back, so that a mark which survived the two changes would show up as a call at the
  // poll.
  EXPECT_EQ(nrv_signal(NRV_SIGUSR2, count), NRV_SIG_IGN);
  nrv_DeliverSignals();
  EXPECT_EQ(g_calls[NRV_SIGUSR2], 0);
}

TEST(NrvSignal, SigactionMaskAndFlags) {
  struct nrv_sigaction act = {count, 0, NRV_SA_RESETHAND}, old;
  nrv_sigaddset(&act.mask, NRV_SIGTERM);
  ASSERT_EQ(nrv_sigaction(NRV_SIGUSR1, &act, &old), 0);
  EXPECT_EQ(old.handler, NRV_SIG_DFL);
  // A null action changes nothing and only reads back what is installed.
  ASSERT_EQ(nrv_sigaction(NRV_SIGUSR1, nullptr, &old), 0);
  EXPECT_EQ(old.handler, (nrv_sighandler_t)count);
  EXPECT_EQ(old.mask, 1u << (NRV_SIGTERM - 1));
  EXPECT_EQ(old.flags, NRV_SA_RESETHAND);

  nrv_raise(NRV_SIGUSR1);
  nrv_DeliverSignals();
  EXPECT_EQ(g_calls[NRV_SIGUSR1], 1);
  nrv_sigaction(NRV_SIGUSR1, nullptr, &old);
  // A second raise and poll would now take the default action and end the process.
  EXPECT_EQ(old.handler, NRV_SIG_DFL);  // one-shot
}

namespace {
nrv_sigset_t g_mask_inside = 0;
void record_mask(int sig) {
  g_calls[sig]++;
  // Blocking nothing more returns the mask as it stands, which is how these tests read it.
  g_mask_inside = nrv_sigblock(0);
  nrv_raise(NRV_SIGTERM);  // blocked while this handler runs
}
}  // namespace

TEST(NrvSignal, HandlerRunsWithItsMaskThenTheMaskIsRestored) {
  struct nrv_sigaction act = {record_mask, 0, 0};
  nrv_sigaddset(&act.mask, NRV_SIGTERM);
  nrv_sigaction(NRV_SIGUSR2, &act, nullptr);
  nrv_signal(NRV_SIGTERM, count);
  nrv_raise(NRV_SIGUSR2);
  nrv_DeliverSignals();
  // The mask inside the handler is the action's own mask plus the signal being handled, which the
  // caller did not add.
  EXPECT_EQ(g_mask_inside, (1u << (NRV_SIGTERM - 1)) | (1u << (NRV_SIGUSR2 - 1)));
  // Raised inside the handler while blocked, it stays pending through the rest of this poll,
  // although the mask is already restored. The next poll delivers it.
  EXPECT_EQ(g_calls[NRV_SIGTERM], 0);
  EXPECT_EQ(nrv_sigblock(0), 0u);
  nrv_DeliverSignals();
  EXPECT_EQ(g_calls[NRV_SIGTERM], 1);
}

TEST(NrvSignal, FpeHandlerGetsItsCode) {
  // The layer passes a second argument, the code, to the handler of this signal. The cast through
  // void (*)() is the usual way to convert between function types without a compiler warning.
  nrv_signal(NRV_SIGFPE, (nrv_sighandler_t)(void (*)())count_fpe);
  nrv_raise(NRV_SIGFPE);
  nrv_DeliverSignals();
  EXPECT_EQ(g_calls[NRV_SIGFPE], 1);
  EXPECT_EQ(g_last_code, 0);
}

TEST(NrvSignal, MaskOperations) {
  // A value other than zero, so that emptying the set has something to clear.
  nrv_sigset_t set = 123;
  EXPECT_EQ(nrv_sigemptyset(&set), 0);
  EXPECT_EQ(set, 0u);
  EXPECT_EQ(nrv_sigaddset(&set, 2), 0);
  EXPECT_EQ(nrv_sigaddset(&set, 31), 0);
  // Signal 2 is bit 1 and signal 31 is bit 30: 0x2 + 0x40000000.
  EXPECT_EQ(set, 0x40000002u);
  EXPECT_EQ(nrv_sigismember(&set, 31), 1);
  EXPECT_EQ(nrv_sigdelset(&set, 31), 0);
  EXPECT_EQ(nrv_sigismember(&set, 31), 0);
  nrv_sigfillset(&set);
  // All 32 bits, including those of numbers nrv_sigaddset refuses.
  EXPECT_EQ(set, 0xFFFFFFFFu);

  // Each call returns the mask from before it, so every check of old proves the previous step: 0
  // becomes 0x6 by blocking, 0x4 by unblocking 0x2, then 0x10 by replacement.
  nrv_sigset_t a = 0x6, old = 0;
  EXPECT_EQ(nrv_sigprocmask(NRV_SIG_BLOCK, &a, &old), 0);
  EXPECT_EQ(old, 0u);
  a = 0x2;
  EXPECT_EQ(nrv_sigprocmask(NRV_SIG_UNBLOCK, &a, &old), 0);
  EXPECT_EQ(old, 0x6u);
  a = 0x10;
  EXPECT_EQ(nrv_sigprocmask(NRV_SIG_SETMASK, &a, &old), 0);
  EXPECT_EQ(old, 0x4u);
  EXPECT_EQ(nrv_sigprocmask(NRV_SIG_SETMASK, nullptr, &old), 0);
  EXPECT_EQ(old, 0x10u);
  errno = 0;
  EXPECT_EQ(nrv_sigprocmask(3, &a, &old), -1);
  EXPECT_EQ(errno, EINVAL);
  // Still 0x10, so the refused call above left the mask alone. Then 0x1 with 0x8 added gives 0x9.
  EXPECT_EQ(nrv_sigsetmask(0x1), 0x10u);
  EXPECT_EQ(nrv_sigblock(0x8), 0x1u);
  EXPECT_EQ(nrv_sigsetmask(0), 0x9u);
}

TEST(NrvSignal, SigpendingAddsToTheSet) {
  nrv_signal(NRV_SIGTERM, count);
  nrv_sighold(NRV_SIGTERM);
  nrv_raise(NRV_SIGTERM);
  nrv_sigset_t set = 1;  // kept
  nrv_sigpending(&set);
  EXPECT_EQ(set, 1u | (1u << (NRV_SIGTERM - 1)));
}

TEST(NrvSignal, ChildSignalHeldWhileOthersAreDelivered) {
  nrv_signal(NRV_SIGCHLD, count);
  nrv_signal(NRV_SIGUSR2, count);
  // Held before the child starts, so its exit cannot be delivered early, however soon it comes.
  nrv_sighold(NRV_SIGCHLD);
  int pid = norvale_Process_Forkexec(test_prog("prog_exit").c_str(), nullptr, 0);
  ASSERT_GT(pid, 0);
  // Left pending on purpose: the polls inside nrv_waitpid must deliver it while the child signal
  // stays held.
  nrv_raise(NRV_SIGUSR2);
  int status = -1;
  // A blocking wait polls until the child is marked exited.
  ASSERT_EQ(nrv_waitpid(pid, &status, 0), pid);
  EXPECT_EQ(g_calls[NRV_SIGUSR2], 1);
  EXPECT_EQ(g_calls[NRV_SIGCHLD], 0);
  nrv_sigrelse(NRV_SIGCHLD);
  EXPECT_EQ(g_calls[NRV_SIGCHLD], 0);
  nrv_DeliverSignals();
  EXPECT_EQ(g_calls[NRV_SIGCHLD], 1);
}

TEST(NrvSignal, ChildPollRaises23UnlessSuppressed) {
  // In this layer the flag silences the signal for a child that exits too, while in POSIX it
  // concerns only children that stop or continue.
  struct nrv_sigaction act = {count, 0, NRV_SA_NOCLDSTOP};
  nrv_sigaction(NRV_SIGCHLD, &act, nullptr);
  int status = -1;
  int pid = norvale_Process_Forkexec(test_prog("prog_exit").c_str(), nullptr, 0);
  ASSERT_EQ(nrv_waitpid(pid, &status, 0), pid);
  nrv_DeliverSignals();
  EXPECT_EQ(g_calls[NRV_SIGCHLD], 0);
}

TEST(NrvSignalDeath, DefaultActions) {
  struct {
    int sig;
    const char* err;
  } ending[] = {{NRV_SIGINT, ""}, {NRV_SIGTERM, ""}, {NRV_SIGABRT, ""}, {NRV_SIGPIPE, ""},
                {27, ""},         {NRV_SIGALRM, "Alarm clock\n"},
                {NRV_SIGUSR1, "Signal 25\n"},   {NRV_SIGUSR2, "Signal 26\n"}};
  for (auto& c : ending) {
    // Runs in a child process, which must end with status 3 at the poll. Reaching _exit(0) would
    // mean the default action let it live. The anchors make the message match in full, so an empty
    // one demands silence.
    EXPECT_EXIT(
        {
          nrv_raise(c.sig);
          nrv_DeliverSignals();
          _exit(0);
        },
        testing::ExitedWithCode(3), std::string("^") + c.err + "$")
        << c.sig;
  }
}

// With no handler installed, these four must neither end the process nor print anything.
TEST(NrvSignal, DefaultActionsThatIgnore) {
  for (int s : {11, 23, 29, 30}) nrv_raise(s);
  Captured c = capture_both([] { nrv_DeliverSignals(); });
  EXPECT_EQ(c.err, "");
}

TEST(NrvSignal, InterruptLeftToTheConsole) {
  nrv_signal(NRV_SIGUSR1, count);  // the layer is in use already
  // The emulated signal is ignored while the host's own disposition goes back to default, so the
  // two levels are checked separately.
  nrv_ignore_interrupt();
  struct sigaction now;
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);  // free for the console handler
  nrv_raise(NRV_SIGINT);
  nrv_DeliverSignals();  // does not end the process
  SUCCEED();
}

// The host signal is ignored before the first call into the layer, which must take that over as
// the previous handler. The exit status carries the answer out of the child: 7 for ignored, 8 for
// anything else.
TEST(NrvSignal, ProcessStartedIgnoringInterruptKeepsIgnoringIt) {
  EXPECT_EXIT(
      {
        signal(SIGINT, SIG_IGN);
        nrv_sighandler_t old = nrv_signal(NRV_SIGINT, NRV_SIG_DFL);
        _exit(old == NRV_SIG_IGN ? 7 : 8);
      },
      testing::ExitedWithCode(7), "");
}

TEST(NrvAlarm, GivesWhatRemainedAndFiresAtThePoll) {
  use_fake_clock();
  EXPECT_EQ(nrv_alarm(10), 0u);
  g_now += 4000;
  // 10 seconds less the 4 that passed leaves 6. The 20 seconds added next would have set off the
  // alarm, had it not been cancelled.
  EXPECT_EQ(nrv_alarm(0), 6u);  // cancelled
  g_now += 20000;
  nrv_signal(NRV_SIGALRM, count);
  nrv_DeliverSignals();
  EXPECT_EQ(g_calls[NRV_SIGALRM], 0);

  EXPECT_EQ(nrv_alarm(2), 0u);
  // One millisecond short of the 2 seconds, so this poll must find nothing due.
  g_now += 1999;
  nrv_DeliverSignals();
  EXPECT_EQ(g_calls[NRV_SIGALRM], 0);
  g_now += 1;
  EXPECT_EQ(g_calls[NRV_SIGALRM], 0);  // only at a poll
  nrv_DeliverSignals();
  EXPECT_EQ(g_calls[NRV_SIGALRM], 1);
  nrv_DeliverSignals();
  EXPECT_EQ(g_calls[NRV_SIGALRM], 1);
  EXPECT_EQ(nrv_alarm(5), 0u);  // already due: none remained
}

namespace {
void raise_usr1() { nrv_raise(NRV_SIGUSR1); }
void real_usr1() { kill(getpid(), SIGUSR1); }
// Plans an event for when the fake clock has advanced by ms.
void plan(uint64_t ms, void (*event)()) {
  g_event_at = g_now + ms;
  g_event = event;
}
// NRV_SA_INTERRUPT is what makes a handler end nrv_sleep, nrv_pause and nrv_sigsuspend early;
// handlers set by nrv_signal lack it.
void catch_usr1_interrupting() {
  use_fake_clock();
  struct nrv_sigaction act = {count, 0, NRV_SA_INTERRUPT};
  nrv_sigaction(NRV_SIGUSR1, &act, nullptr);
}
}  // namespace

TEST(NrvSleep, InterruptedByAnInterruptingHandler) {
  catch_usr1_interrupting();
  plan(1200, real_usr1);
  uint64_t start = g_now;
  // About 1.8 of the 3 seconds remain and are given as 1, rounded down. The bound of 1400 ms below
  // holds only if the sleep polls in short steps.
  EXPECT_EQ(nrv_sleep(3), 1u);
  EXPECT_EQ(g_calls[NRV_SIGUSR1], 1);
  EXPECT_LT(g_now - start, 1400u);

  // About 0.9 seconds remain, which would round down to 0 and look like a full sleep, so the
  // result is raised to 1.
  plan(100, raise_usr1);  // interrupted at once: at least 1
  EXPECT_EQ(nrv_sleep(1), 1u);
  errno = 0;
  plan(2500, raise_usr1);
  EXPECT_EQ(nrv_pause(), -1);
  EXPECT_EQ(errno, EINTR);
}

TEST(NrvSleep, OtherHandlersDoNotInterrupt) {
  use_fake_clock();
  nrv_signal(NRV_SIGUSR1, count);
  plan(500, raise_usr1);
  uint64_t start = g_now;
  EXPECT_EQ(nrv_sleep(2), 0u);
  EXPECT_EQ(g_calls[NRV_SIGUSR1], 1);
  // The handler ran at about 500 ms, yet the sleep still lasts exactly its 2000 ms.
  EXPECT_EQ(g_now - start, 2000u);
  EXPECT_EQ(nrv_sleep(0), 0u);
}

TEST(NrvSleep, SigsuspendRestoresTheMask) {
  catch_usr1_interrupting();
  // While held, the signal could not wake anything. nrv_sigsuspend swaps in the empty mask for the
  // wait, lets the handler run, then puts this hold back.
  nrv_sighold(NRV_SIGUSR1);
  nrv_sigset_t none = 0;
  plan(300, raise_usr1);
  errno = 0;
  EXPECT_EQ(nrv_sigsuspend(&none), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(g_calls[NRV_SIGUSR1], 1);
  EXPECT_EQ(nrv_sigblock(0), 1u << (NRV_SIGUSR1 - 1));
}

// Really waits a second, as no fake clock is installed in this test.
TEST(NrvSleep, RealClock) {
  EXPECT_EQ(nrv_sleep(1), 0u);
}
