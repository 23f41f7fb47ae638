// The line profiler: exact-mode counts of assembled programs, jumps back
// within a line, lines outside the histogram, the printed dump, clearing,
// and the sampling thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/kiv/trace_fixture.h"
#include "tests/support/capture.h"

namespace tracetest {
namespace {

class ProfTest : public TraceTest {};

std::string dump() {
  return stream_text([](FILE* out) { exec_dump_profile(0, out); });
}

// Waits (bounded) until the sampling thread has ticked.
bool wait_for_tick() {
  for (int i = 0; i < 10000 && exec_profile_ticks() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return exec_profile_ticks() > 0;
}

// Exact mode counts each entry into a line: lines 10-12 once per run of
// trcb:lines, step's line 20 once per call of step.
TEST_F(ProfTest, ExactModeCountsEachEntryIntoALine) {
  EXPECT_FALSE(exec_profile_on());
  exec_start_profile(0);
  EXPECT_TRUE(exec_profile_on());
  ASSERT_EQ(call("trcb", "lines"), 1) << flush().front();
  struct count_case {
    int32_t line;
    uint32_t once, twice;
  } cases[] = {{10, 1, 2}, {11, 1, 2}, {12, 1, 2}, {20, 2, 4}, {13, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(exec_profile_count("trcb.kv", c.line), c.once) << c.line;
  ASSERT_EQ(call("trcb", "lines"), 1);
  for (const auto& c : cases) EXPECT_EQ(exec_profile_count("trcb.kv", c.line), c.twice) << c.line;
  // Stopped, nothing more is counted; started again, the counts go on.
  exec_stop_profile();
  ASSERT_EQ(call("trcb", "lines"), 1);
  EXPECT_EQ(exec_profile_count("trcb.kv", 10), 2u);
  exec_start_profile(0);
  ASSERT_EQ(call("trcb", "lines"), 1);
  EXPECT_EQ(exec_profile_count("trcb.kv", 10), 3u);
  EXPECT_TRUE(flush().empty());
}

// A loop body on one line counts one entry per iteration: the jump back.
TEST_F(ProfTest, LoopOnOneLineCountsEachIteration) {
  exec_start_profile(0);
  ASSERT_EQ(call("trcb", "loop", {value("a3")}), 1) << flush().front();
  EXPECT_EQ(exec_profile_count("trcb.kv", 40), 4u);
  EXPECT_EQ(exec_profile_count("trcb.kv", 41), 1u);
}

// The same rule on prepared contexts: staying on a line counts nothing, a
// lower instruction index on it (a jump back) counts, a call forgets the
// last position.
TEST_F(ProfTest, ExactTickCountsNewLinesAndJumpsBack) {
  exec_start_profile(0);
  xcon* x = context("trcb", "spots");  // indexes 0, 1: line 30; 2: line 31
  INST* first = x->pc;
  struct tick_case {
    int32_t index;
    uint32_t line30, line31;
  } steps[] = {{0, 1, 0}, {1, 1, 0}, {1, 1, 0}, {0, 2, 0}, {2, 2, 1}, {2, 2, 1}, {0, 3, 1}};
  for (const auto& s : steps) {
    x->pc = first + s.index;
    exec_profile_tick(x);
    EXPECT_EQ(exec_profile_count("trcb.kv", 30), s.line30) << s.index;
    EXPECT_EQ(exec_profile_count("trcb.kv", 31), s.line31) << s.index;
  }
  exec_profile_call();
  exec_profile_tick(x);  // same line, same index, but after a call
  EXPECT_EQ(exec_profile_count("trcb.kv", 30), 4u);
}

// Line 250 grows the histogram; line 0 (below the first counter) is never
// counted and never printed.
TEST_F(ProfTest, LinesBeyondCapacityGrowAndLineZeroIsSkipped) {
  exec_start_profile(0);
  ASSERT_EQ(call("trcb", "spots"), 1) << flush().front();
  EXPECT_EQ(exec_profile_count("trcb.kv", 250), 1u);
  EXPECT_EQ(exec_profile_count("trcb.kv", 0), 0u);
  // Back from step (line 20), the second instruction of line 30 enters it anew.
  EXPECT_EQ(exec_profile_count("trcb.kv", 30), 2u);
  EXPECT_EQ(exec_profile_count("trcb.kv", 31), 1u);
  EXPECT_EQ(exec_profile_count("trcb.kv", 20), 4u);
  std::string d = dump();
  EXPECT_NE(d.find("\n  250: "), std::string::npos) << d;
  EXPECT_EQ(d.find("    0: "), std::string::npos) << d;
  EXPECT_TRUE(flush().empty());
}

// 80 counts on line 30 and 40 on line 31: bars of 80 and 40 stars, written
// in groups of ten, and the percentages rounded as printed.
TEST_F(ProfTest, DumpPrintsBarsAndPercentages) {
  exec_start_profile(0);
  xcon* x = context("trcb", "spots");
  INST* first = x->pc;
  auto tick = [&](int32_t index) {
    x->pc = first + index;
    exec_profile_tick(x);
  };
  for (int i = 0; i < 40; ++i) {
    tick(0);  // onto line 30
    tick(1);  // on within it: not counted
    tick(0);  // back within it
    tick(2);  // onto line 31
  }
  ASSERT_EQ(exec_profile_count("trcb.kv", 30), 80u);
  ASSERT_EQ(exec_profile_count("trcb.kv", 31), 40u);
  const std::string ten(10, '*');
  EXPECT_EQ(dump(), "Source file: trcb.kv\n"
                    "   30: " + ten + ten + ten + ten + ten + ten + ten + ten + " (80: 66.67)\n" +
                    "   31: " + ten + ten + ten + ten + " (40: 33.34)\n");
}

TEST_F(ProfTest, ClearDropsTheCountsAndDumpPrintsNothingWithout) {
  EXPECT_EQ(dump(), "");
  exec_clear_profile();  // nothing open: nothing done
  EXPECT_EQ(exec_profile_pool(), MTXID_BAD);
  exec_start_profile(0);
  ASSERT_EQ(call("trcb", "lines"), 1);
  EXPECT_NE(exec_profile_pool(), MTXID_BAD);
  EXPECT_NE(dump(), "");
  exec_clear_profile();
  EXPECT_EQ(exec_profile_pool(), MTXID_BAD);
  EXPECT_EQ(exec_profile_count("trcb.kv", 10), 0u);
  EXPECT_EQ(dump(), "");
  ASSERT_EQ(call("trcb", "lines"), 1);  // counting restarts from nothing
  EXPECT_EQ(exec_profile_count("trcb.kv", 10), 1u);
}

// Sampling: the thread ticks; the ticks counted during an instruction are
// put on that instruction's line after it; stopping ends the thread now.
TEST_F(ProfTest, SamplingThreadTicksAreCountedOnTheInstructionsLine) {
  xcon* x = context("trcb", "spots");
  INST* inst = x->pc + 2;  // line 31
  exec_start_profile(-1);
  EXPECT_TRUE(exec_profile_sampling());
  x->pc = inst;
  exec_profile_before(x);
  ASSERT_TRUE(wait_for_tick());
  x->pc = inst + 1;  // the instruction has moved pc on
  exec_profile_after(x, inst);
  EXPECT_EQ(x->pc, inst + 1);
  EXPECT_GE(exec_profile_count("trcb.kv", 31), 1u);
  EXPECT_EQ(exec_profile_count("trcb.kv", 32), 0u);

  // A second start replaces the thread; stop joins it.
  exec_start_profile(-2);
  EXPECT_TRUE(exec_profile_sampling());
  exec_stop_profile();
  EXPECT_FALSE(exec_profile_sampling());
  EXPECT_FALSE(exec_profile_on());
  EXPECT_TRUE(flush().empty());
}

// Counting mode has no tick source of its own: without a sampler it records
// nothing; with one still running it counts its ticks.
TEST_F(ProfTest, CountingModeCountsOnlyTicksOfARunningSampler) {
  xcon* x = context("trcb", "spots");
  INST* inst = x->pc + 2;
  exec_start_profile(5);
  EXPECT_FALSE(exec_profile_sampling());
  ASSERT_EQ(call("trcb", "lines"), 1);
  EXPECT_EQ(exec_profile_pool(), MTXID_BAD);

  exec_start_profile(-1);
  exec_start_profile(1);  // the sampler goes on
  EXPECT_TRUE(exec_profile_sampling());
  x->pc = inst;
  exec_profile_before(x);
  ASSERT_TRUE(wait_for_tick());
  exec_profile_after(x, inst);
  EXPECT_GE(exec_profile_count("trcb.kv", 31), 1u);
}

// Sampling through a real run: the before/after pairs stay balanced across
// calls and returns, and the run's result is unchanged.
TEST_F(ProfTest, SampledRunKeepsRunning) {
  exec_start_profile(-1);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(call("trcb", "echo", {value("a8"), text("t")}), 1);
  EXPECT_EQ(dval_get_ival(&result_), 8);
  ASSERT_EQ(call("trcb", "lines"), 1);
  exec_stop_profile();
  EXPECT_TRUE(flush().empty());
}

}  // namespace
}  // namespace tracetest
