// Array and table methods are traced as method calls under the receiver
// type names "array" and "table".
#include "kiv/trace.h"
#include "tests/kiv/op_fixture.h"
#include "tests/support/capture.h"

using namespace optest;

namespace {
// Runs array and table methods with tracing switched on for two of them, and compares all that
// reaches standard error with the expected lines. The trace clock is replaced by a constant one,
// so the time stamps in the expected text stay the same on every run.
time_t fixed_now() { return 1797847200; }  // 12/21/2026 10:00:00 UTC
}  // namespace

TEST(OpTrace, ArrayAndTableMethodsAreTraced) {
  exec_trace_install();
  exec_trace_set_clock(fixed_now);
  op_set();
  ASSERT_EQ(exec_start_ftrace("array:push"), 1);
  ASSERT_EQ(exec_start_ftrace("table:exists"), 1);
  Capture err(2);
  outcome pushed = op_run("op_array", "push", {"m3,1Aa1a2", "a9"});
  // Only array:push is selected, so this call must add no line between the two traced pairs.
  outcome popped = op_run("op_array", "pop", {"m3,1Aa1a2"});  // not traced
  outcome found = op_run("op_table", "exists", {"n0,-1Qm2,1Ll1,xm2,1Aa1", stext("x")});
  std::string text = err.take();
  exec_stop_trace();
  exec_trace_set_clock(nullptr);
  EXPECT_TRUE(pushed.ok && popped.ok && found.ok) << pushed << popped << found;
  const std::string stamp = "12/21/2026 10:00:00 ";
  // The receiver is printed as it stands at that moment: the return line already shows int(9), and
  // the result int(2) is the new element's index.
  EXPECT_EQ(text, stamp + " calling array[int(1), int(2)]:push(int(9))\n" + stamp +
                      " return from array[int(1), int(2), int(9)]:push(int(9)): int(2)\n" + stamp +
                      " calling table[string(x) -> int(1)]:exists(string(x))\n" + stamp +
                      " return from table[string(x) -> int(1)]:exists(string(x)): bool(TRUE)\n");
}
