// Signal and child-process callbacks, run at the event loop's hook as
// one-way calls to the process itself, and the wait for a child.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "kiv/exec.h"
#include "kiv/callback.h"
#include "tests/kiv/cbn_fixture.h"
#include "tests/support/capture.h"
#include "tests/support/sandbox.h"

using cbntest::CbnTest;
using cbntest::loop_calls;

class Callback : public CbnTest {
 protected:
  int start_child(int code) {
    std::string line = test_prog("prog_exit") + " " + std::to_string(code);
    int pid = norvale_Process_Forkexec(line.c_str(), nullptr, 0);
    EXPECT_GT(pid, 0);
    return pid;
  }
  // Runs hook passes until the callback count reaches n (bounded).
  bool passes_until_hits(int n) {
    for (int i = 0; i < 3000; i++) {
      callback_run_queued();
      if (get("get_hits") >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Delivers signals until the real process is gone: by then the signal-23
  // handler has collected it.
  bool until_collected(int pid) {
    for (int i = 0; i < 3000; i++) {
      nrv_DeliverSignals();
      if (kill(pid, 0) != 0 && errno == ESRCH) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
};

TEST_F(Callback, ChildExitStatusReachesItsCallback) {
  exec_set_rfc_port(cbntest::loop_port());
  int pid = start_child(3);
  ASSERT_EQ(callback_set_child(pid, "cbn", "record"), 1);
  ASSERT_TRUE(passes_until_hits(1));
  EXPECT_EQ(get("get_a"), pid);
  EXPECT_EQ(get("get_b"), 768);
  ASSERT_EQ(loop_calls().size(), 1u);
  EXPECT_EQ(loop_calls()[0].payload, "1rcbn,record,-1,,a" + std::to_string(pid) + "a768");
  EXPECT_EQ(loop_calls()[0].timeout, -1);
  // The child's record went with its run.
  for (int i = 0; i < 20; i++) callback_run_queued();
  EXPECT_EQ(get("get_hits"), 1);
}

TEST_F(Callback, ChildThatEndedBeforeRegistrationStillGetsItsCallback) {
  callback_catch_sigchld();
  int pid = start_child(5);
  ASSERT_TRUE(until_collected(pid));
  ASSERT_EQ(callback_set_child(pid, "cbn", "record"), 1);
  callback_run_queued();
  EXPECT_EQ(get("get_hits"), 1);
  EXPECT_EQ(get("get_a"), pid);
  EXPECT_EQ(get("get_b"), 5 << 8);
}

TEST_F(Callback, SignalCallbackRunsAtTheNextPass) {
  ASSERT_EQ(callback_set_signal(NRV_SIGUSR2, "cbn", "record"), 1);
  nrv_raise(NRV_SIGUSR2);
  EXPECT_EQ(get("get_hits"), 0);  // nothing runs from the handler itself
  callback_run_queued();
  EXPECT_EQ(get("get_hits"), 1);
  EXPECT_EQ(get("get_a"), NRV_SIGUSR2);
  EXPECT_EQ(get("get_b"), NRV_SIGUSR2);
  // Signal records stay registered; removing them stops the callbacks.
  nrv_raise(NRV_SIGUSR2);
  callback_run_queued();
  EXPECT_EQ(get("get_hits"), 2);
  ASSERT_EQ(callback_set_signal(NRV_SIGUSR2, "", ""), 1);
  nrv_raise(NRV_SIGUSR2);
  callback_run_queued();
  EXPECT_EQ(get("get_hits"), 2);
}

TEST_F(Callback, CallbackRunsWithItsRegistrationPrivilege) {
  exec_set_rfc_port(cbntest::loop_port());
  rfcreq_set_active_privilege(0x2000);
  ASSERT_EQ(callback_set_signal(NRV_SIGUSR2, "cbn", "record"), 1);
  rfcreq_set_active_privilege(7);
  nrv_raise(NRV_SIGUSR2);
  callback_run_queued();
  ASSERT_EQ(loop_calls().size(), 1u);
  EXPECT_EQ(loop_calls()[0].payload, "1rcbn,record,8192,,a26a26");
  EXPECT_EQ(rfcreq_active_privilege(), 7);  // the former privilege is back
}

TEST_F(Callback, SignalTwentyThreeIsRefused) {
  EXPECT_EQ(callback_set_signal(NRV_SIGCHLD, "cbn", "record"), 0);
  EXPECT_NE(flush().at(0).find("signal 23"), std::string::npos);
}

TEST_F(Callback, CallbackMayChangeTheListWhileCallbacksRun) {
  exec_set_rfc_port(cbntest::loop_port());
  ASSERT_EQ(callback_set_signal(NRV_SIGUSR2, "cbn", "record"), 1);
  ASSERT_EQ(callback_set_signal(NRV_SIGPIPE, "cbn", "record"), 1);
  int pid = start_child(0);
  ASSERT_EQ(callback_set_child(pid, "cbn", "record"), 1);
  ASSERT_TRUE(until_collected(pid));
  // The first callback to run removes every record and adds a new one.
  cbntest::loop_hook() = [] {
    callback_set_signal(NRV_SIGUSR2, "", "");
    callback_set_signal(NRV_SIGPIPE, "", "");
    callback_set_signal(NRV_SIGTERM, "cbn", "record");
    cbntest::loop_hook() = nullptr;
  };
  nrv_raise(NRV_SIGUSR2);
  nrv_raise(NRV_SIGPIPE);
  callback_run_queued();
  EXPECT_EQ(get("get_hits"), 3);  // every callback due at the pass ran once
  nrv_raise(NRV_SIGUSR2);
  nrv_raise(NRV_SIGTERM);
  callback_run_queued();
  EXPECT_EQ(get("get_hits"), 4);  // only the new record
  EXPECT_EQ(get("get_a"), NRV_SIGTERM);
}

TEST_F(Callback, WaitReturnsTheStatusAndNeverLoopsForNothing) {
  int pid = start_child(3);
  EXPECT_EQ(callback_wait_child(pid), 768);
  EXPECT_EQ(callback_wait_child(pid), -1);      // its status was taken
  EXPECT_EQ(callback_wait_child(999999), -1);   // no child of this process
  // With the handler installed the wait gets what the handler collected.
  callback_catch_sigchld();
  int second = start_child(4);
  EXPECT_EQ(callback_wait_child(second), 4 << 8);
  int third = start_child(6);
  ASSERT_TRUE(until_collected(third));  // now on the exited-children stack
  EXPECT_EQ(callback_wait_child(third), 6 << 8);
  EXPECT_EQ(callback_wait_child(third), -1);
}

TEST_F(Callback, ForgottenChildIsNoLongerOnTheStack) {
  callback_catch_sigchld();
  int pid = start_child(2);
  ASSERT_TRUE(until_collected(pid));
  callback_forget_child(pid);
  EXPECT_EQ(callback_wait_child(pid), -1);
}

TEST_F(Callback, FullStackWarnsOnceAndKeepsTheLast) {
  callback_catch_sigchld();
  std::vector<int> pids;
  Capture err(2);
  for (int i = 0; i < CALLBACK_MAX_EXITED + 1; i++) {
    pids.push_back(start_child(i % 7));
    ASSERT_TRUE(until_collected(pids.back()));
  }
  std::string text = err.take();
  EXPECT_EQ(text, "Warning: SIGCHLD stack full, clearing.\n");
  EXPECT_EQ(callback_wait_child(pids.back()), (CALLBACK_MAX_EXITED % 7) << 8);
  EXPECT_EQ(callback_wait_child(pids.front()), -1);
}

namespace {
int g_passes = 0;
int count_pass() { return ++g_passes; }
}  // namespace

TEST_F(Callback, WaitTurnsTheEventLoopOnlyWithThePollingFlag) {
  static rfcreq_session s;
  s = *rfcreq_get_session();
  s.event_loop_pass = count_pass;
  rfcreq_set_session(&s);
  EXPECT_EQ(callback_get_rfc_poll(), 0);
  std::string sleeper = test_prog("prog_sleep") + " 200";
  int pid = norvale_Process_Forkexec(sleeper.c_str(), nullptr, 0);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(callback_wait_child(pid), 0);
  EXPECT_EQ(g_passes, 0);
  callback_set_rfc_poll(1);
  EXPECT_EQ(callback_get_rfc_poll(), 1);
  pid = norvale_Process_Forkexec(sleeper.c_str(), nullptr, 0);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(callback_wait_child(pid), 0);
  EXPECT_GT(g_passes, 0);  // requests and callbacks are served during the wait
}
