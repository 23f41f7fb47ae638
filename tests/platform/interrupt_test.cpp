/*
 * Checks the interrupt flag and the two console handlers by direct calls, real signals and
 * injected console events. Handlers run newest first until one returns non-zero, and some events
 * end the process afterwards. Tests of such events therefore run in a forked child and judge its
 * output and wait status, while the others install handlers here and look at what these recorded.
 * Flag, handler list and recordings are process-wide and not reset between tests, so several tests
 * need a fresh process.
 */
#include "platform/interrupt.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/Process.h"
#include "tests/support/capture.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"

namespace {

// The banner of interrupt_Handler has one more asterisk on each side than that of
// interrupt_HandlerBreak, so the output shows which of the two ran.
std::string line15(const char* name) {
  return std::string("\n*************** Caught ") + name + " ***************\n";
}

std::string line14(const char* name) {
  return std::string("\n************** Caught ") + name + " **************\n";
}

// Waits (bounded) until a console handler has set the flag.
void wait_for_flag() {
  // Gives up after at least 20 seconds without reporting it; the caller notices from the flag or
  // the output.
  for (int i = 0; i < 20000 && !interrupt_IsSet(); i++) usleep(1000);
}

// Runs body in a forked child whose standard output is read back, so that
// real signals never reach the test process.  The child starts with the
// console signals at their defaults and exits with 0 after body.
ChildRun in_child(const std::function<void()>& body) {
  return run_in_child([&] {
    // A forked child inherits signal settings, so one that was ignored in the parent would
    // otherwise stay ignored.
    for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) signal(s, SIG_DFL);
    body();
    return 0;
  });
}

// Handlers that record what reaches them (the injecting thread is joined
// before the test looks).
std::vector<uint32_t> g_break_seen, g_break_results, g_last_seen;

// Wraps the real handler and passes its result on, so the event travels down the list just as it
// would without the recording.
int recorded_break(uint32_t event) {
  g_break_seen.push_back(event);
  int r = interrupt_HandlerBreak(event);
  g_break_results.push_back((uint32_t)r);
  return r;
}

// Takes whatever event arrives, so handlers installed before it are not reached.
int catch_all(uint32_t event) {
  g_last_seen.push_back(event);
  return 1;
}

}  // namespace

TEST(Interrupt, TheFlag) {
  EXPECT_EQ(interrupt_IsSet(), 0);
  interrupt_Set();
  EXPECT_EQ(interrupt_IsSet(), 1);
  interrupt_Set();
  EXPECT_EQ(interrupt_IsSet(), 1);
  interrupt_Clear();
  EXPECT_EQ(interrupt_IsSet(), 0);
}

TEST(Interrupt, TheHandlersNameTheEvent) {
  struct Case {
    // Codes without a known name, here 3 and 99, appear in the banner as plain numbers.
    uint32_t event;
    const char* name;
    bool break_takes;
  } cases[] = {
      {0, "CTRL_C_EVENT", true},         {1, "CTRL_BREAK_EVENT", true},
      {2, "CTRL_CLOSE_EVENT", false},    {5, "CTRL_LOGOFF_EVENT", false},
      {6, "CTRL_SHUTDOWN_EVENT", true},  {3, "3", false},
      {99, "99", false},
  };
  for (const Case& c : cases) {
    interrupt_Clear();
    int r = -1;
    Captured out = capture_both([&] { r = interrupt_Handler(c.event); });
    EXPECT_EQ(r, 1) << c.name;
    EXPECT_EQ(out.out, line15(c.name));
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(interrupt_IsSet(), 1);

    // Cleared again, so that the flag checked below can only come from the second handler.
    interrupt_Clear();
    out = capture_both([&] { r = interrupt_HandlerBreak(c.event); });
    // An event the break handler declines must leave no trace: no output and no flag.
    EXPECT_EQ(r, c.break_takes ? 1 : 0) << c.name;
    EXPECT_EQ(out.out, c.break_takes ? line14(c.name) : "") << c.name;
    EXPECT_EQ(interrupt_IsSet(), c.break_takes ? 1 : 0) << c.name;
  }
}

TEST(Interrupt, RealSignalsArriveAsConsoleEvents) {
  using Handler = W32_HANDLER_ROUTINE;
  struct Case {
    const char* what;
    std::vector<Handler> handlers;  // installed in this order
    int sig;
    bool run_child_first;  // the POSIX layer's process calls run before
    std::string expected;
    bool ends;  // close and shut-down end the process after the handlers
  } cases[] = {
      {"SIGINT", {interrupt_Handler}, SIGINT, false, line15("CTRL_C_EVENT"), false},
      {"SIGQUIT", {interrupt_HandlerBreak}, SIGQUIT, false, line14("CTRL_BREAK_EVENT"), false},
      {"SIGHUP", {interrupt_Handler}, SIGHUP, false, line15("CTRL_CLOSE_EVENT"), true},
      {"SIGTERM", {interrupt_HandlerBreak}, SIGTERM, false, line14("CTRL_SHUTDOWN_EVENT"), true},
      {"SIGTERM after a run", {interrupt_Handler}, SIGTERM, true,
       line15("CTRL_SHUTDOWN_EVENT"), true},
      {"the handler installed last first", {interrupt_Handler, interrupt_HandlerBreak}, SIGINT,
       false, line14("CTRL_C_EVENT"), false},
      {"passed on by the break handler", {interrupt_Handler, interrupt_HandlerBreak}, SIGHUP,
       false, line15("CTRL_CLOSE_EVENT"), true},
  };
  std::string exit0 = test_prog("prog_exit");
  for (const Case& c : cases) {
    ChildRun r = in_child([&] {
      for (Handler h : c.handlers) interrupt_Install(h);
      if (c.run_child_first) printf("run=%d\n", Process_Run(exit0.c_str()));
      printf("before=%d\n", interrupt_IsSet());
      // Flushed before the signal, because a process killed by one loses whatever is still in its
      // stdio buffer.
      fflush(stdout);
      kill(getpid(), c.sig);
      wait_for_flag();
      // A closing event ends the process once its handler has returned.
      for (int i = 0; c.ends && i < 10000; i++) usleep(1000);
      printf("after=%d\n", interrupt_IsSet());
    });
    // Rows that end the process have no "after" line, since the child must die before printing it.
    // "SIGTERM after a run" thus expects run=0, before=0 and the banner, nothing else.
    std::string expected = std::string(c.run_child_first ? "run=0\n" : "") + "before=0\n" +
                           c.expected + (c.ends ? "" : "after=1\n");
    EXPECT_EQ(r.out, expected) << c.what;
    if (c.ends) {
      // The child must die from the same signal it was sent, so its parent sees the ordinary wait
      // status.
      EXPECT_TRUE(WIFSIGNALED(r.wait_status) && WTERMSIG(r.wait_status) == c.sig) << c.what;
    } else {
      EXPECT_EQ(r.exit_code(), 0) << c.what;
    }
  }
}

TEST(Interrupt, AnEventNoHandlerTakesEndsTheProcess) {
  ChildRun r = in_child([] {
    interrupt_Install(interrupt_HandlerBreak);
    kill(getpid(), SIGHUP);
    // The break handler declines this event and leaves the flag clear, so the wait only gives the
    // signal time to end the child.
    wait_for_flag();
    printf("still running\n");
  });
  EXPECT_EQ(r.out, "");
  ASSERT_TRUE(WIFSIGNALED(r.wait_status));
  EXPECT_EQ(WTERMSIG(r.wait_status), SIGHUP);
}

TEST(Interrupt, IgnoredCtrlCReachesNoHandler) {
  ChildRun r = in_child([] {
    interrupt_Install(interrupt_Handler);
    interrupt_IgnoreCtrlC();
    kill(getpid(), SIGINT);
    kill(getpid(), SIGQUIT);  // delivered after the ignored one would be
    wait_for_flag();
    printf("after=%d\n", interrupt_IsSet());
  });
  // A single banner proves that SIGINT was dropped: had it been handled, its own banner would come
  // first.
  EXPECT_EQ(r.out, line15("CTRL_BREAK_EVENT") + "after=1\n");
  EXPECT_EQ(r.exit_code(), 0);
}

TEST(Interrupt, AnInjectedLogOffReachesTheBreakHandlerAndPassesOn) {
  // Log-off ends the process once the handlers ran: in a child, whose
  // handlers print what reached them.
  ChildRun r = in_child([] {
    interrupt_Install([](uint32_t e) {
      printf("last:%u\n", e);
      fflush(stdout);
      return 1;
    });
    // Installed last, so called first. It prints its result, showing that returning 0 is what
    // sends the event on.
    interrupt_Install([](uint32_t e) {
      int took = interrupt_HandlerBreak(e);
      printf("break:%u=%d\n", e, took);
      fflush(stdout);
      return took;
    });
    // Does not return here: the process ends once both handlers have run, so the next line must
    // not appear.
    w32_console_inject(W32_CTRL_LOGOFF_EVENT);
    printf("still running\n");
  });
  EXPECT_EQ(r.out, "break:5=0\nlast:5\n");
  EXPECT_TRUE(WIFSIGNALED(r.wait_status) && WTERMSIG(r.wait_status) == SIGHUP);

  // Ctrl-Break stops at the break handler.
  ASSERT_EQ(interrupt_Install(catch_all), 1);
  // The order matters: the break handler has to stand in front of catch_all to be able to stop the
  // event.
  ASSERT_EQ(interrupt_Install(recorded_break), 1);
  Captured out = capture_both([] { EXPECT_EQ(w32_console_inject(W32_CTRL_BREAK_EVENT), 1); });
  EXPECT_EQ(out.out, line14("CTRL_BREAK_EVENT"));
  EXPECT_EQ(g_break_seen, std::vector<uint32_t>{W32_CTRL_BREAK_EVENT});
  EXPECT_EQ(g_break_results, std::vector<uint32_t>{1});
  // Empty because the break handler returned 1, which ends the search for a taker.
  EXPECT_TRUE(g_last_seen.empty());
  EXPECT_EQ(interrupt_IsSet(), 1);
}

TEST(Interrupt, RemovedHandlersAreNotCalledAndTheSignalsGoBack) {
  struct sigaction before;
  // A null new action only reads the current setting.
  sigaction(SIGHUP, nullptr, &before);
  ASSERT_EQ(interrupt_Install(catch_all), 1);
  ASSERT_EQ(interrupt_Install(interrupt_Handler), 1);
  EXPECT_EQ(interrupt_Remove(interrupt_Handler), 1);
  EXPECT_EQ(interrupt_Remove(interrupt_Handler), 0);  // no longer there
  Captured out = capture_both([] { w32_console_inject(W32_CTRL_C_EVENT); });
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(g_last_seen, std::vector<uint32_t>{W32_CTRL_C_EVENT});
  // interrupt_Handler would have set the flag; catch_all, which received the event instead, does
  // not.
  EXPECT_EQ(interrupt_IsSet(), 0);

  struct sigaction during;
  sigaction(SIGHUP, nullptr, &during);
  // One installed handler is enough to keep the signal redirected; removing the last one restores
  // the earlier setting.
  EXPECT_NE(during.sa_handler, before.sa_handler);
  EXPECT_EQ(interrupt_Remove(catch_all), 1);
  struct sigaction after;
  sigaction(SIGHUP, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}
