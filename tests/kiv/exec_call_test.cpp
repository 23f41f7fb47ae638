// Calls through links, module initialisation, and failures reported as
// abort lines, with programs assembled from tests/kiv/listings.
#include <gtest/gtest.h>

#include "tests/kiv/exec_fixture.h"

namespace exectest {
namespace {

// a:main calls b:add through a link.  b:add adds the number of times b was
// initialised, so 2 + 3 gives 6 only when b:__INIT__ ran once, before add.
TEST_F(ExecRun, LinkRunsInitOnceAndFirst) {
  ASSERT_EQ(call("a", "main", {2, 3}), 1) << flush().front();
  EXPECT_EQ(result_int(), 6);
  ASSERT_EQ(call("a", "main", {10, 20}), 1);
  EXPECT_EQ(result_int(), 31);
  ASSERT_EQ(call("b", "init_count"), 1);
  EXPECT_EQ(result_int(), 1);
  EXPECT_TRUE(flush().empty());
}

// A module without __INIT__ (a) links normally, and calling its missing
// __INIT__ runs nothing and succeeds.
TEST_F(ExecRun, ModuleWithoutInit) {
  ASSERT_EQ(call("a", "__INIT__"), 1);
  EXPECT_EQ(dval_get_typeword(&result_), 0x11010000u);
  ASSERT_EQ(call("a", "main", {1, 1}), 1);
  EXPECT_EQ(result_int(), 3);
}

// The cache keeps the link: a second call does not resolve it again, and
// forgetting the module's links makes the next call resolve afresh.
TEST_F(ExecRun, LinkCacheAndUnlink) {
  ASSERT_EQ(call("b", "init_count"), 1);
  ASSERT_EQ(call("b", "init_count"), 1);
  interp_unlink_module("b");
  ASSERT_EQ(call("b", "init_count"), 1);
  EXPECT_EQ(result_int(), 1);
}

struct missing_case {
  const char* function;
  std::vector<std::string> lines;
};

// 4304 and 4305 name the missing module or function; then one abort line
// for the calling function.
TEST_F(ExecRun, MissingModuleOrFunctionIsNamed) {
  const missing_case cases[] = {
      {"call_missing_module",
       {"2:Unknown module name (nosuch_module) in function call",
        "4:Kivran execution aborted in module errs, file exec_errors.kvs, line 7"}},
      {"call_missing_function",
       {"2:Unknown function name (nosuch_function) in function call",
        "4:Kivran execution aborted in module errs, file exec_errors.kvs, line 12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    EXPECT_EQ(call("errs", c.function), 0);
    EXPECT_EQ(flush(), c.lines);
  }
}

// A failure three calls deep: the failure, then one abort line per active
// call, innermost first, each with its own module and line.
TEST_F(ExecRun, FailureThreeDeepPrintsThreeAbortLinesInnermostFirst) {
  EXPECT_EQ(call("deep1", "outer"), 0);
  std::vector<std::string> want = {
      "2:Kivran opcode PAT (21) is not supported",
      "4:Kivran execution aborted in module deep3, file exec_errors.kvs, line 32",
      "4:Kivran execution aborted in module deep2, file exec_errors.kvs, line 26",
      "4:Kivran execution aborted in module deep1, file exec_errors.kvs, line 19",
  };
  EXPECT_EQ(flush(), want);
}

// interp_call's own refusals.
TEST_F(ExecRun, UnknownModuleOrFunctionFromNative) {
  EXPECT_EQ(call("nosuch", "f"), 0);
  EXPECT_EQ(flush(), std::vector<std::string>{"2:unknown module name: nosuch"});
  EXPECT_EQ(call("b", "nosuch"), 0);
  EXPECT_EQ(flush(), std::vector<std::string>{"2:Unknown function name (nosuch) in function call"});
  std::string longname(200, 'f');
  EXPECT_EQ(call("b", longname.c_str()), 0);
  EXPECT_EQ(flush().size(), 1u);
}

// Recursion ends in a message once the calls would outgrow the native
// stack: a shallow one returns, a million-deep one and one without an end
// fail with the depth message and one abort line per level.
TEST_F(ExecRun, DeepRecursionEndsWithAMessage) {
  ASSERT_EQ(call("deep", "down", {1000}), 1) << flush().front();
  EXPECT_EQ(result_int(), 0);
  const std::pair<const char*, std::vector<int32_t>> cases[] = {
      {"down", {1000000}},
      {"forever", {}},
  };
  for (const auto& [function, args] : cases) {
    SCOPED_TRACE(function);
    EXPECT_EQ(call("deep", function, args), 0);
    std::vector<std::string> lines = flush();
    ASSERT_GT(lines.size(), 100u);
    EXPECT_EQ(lines.front().rfind("2:Kivran calls nested too deeply (", 0), 0u) << lines.front();
    EXPECT_EQ(lines.back().rfind("4:Kivran execution aborted in module deep", 0), 0u);
  }
}

// The instruction budget (a test seam) ends an endless loop with a message
// and one abort line; without a budget calls run as before.
TEST_F(ExecRun, AnInstructionBudgetEndsAnEndlessLoop) {
  exec_set_instruction_budget(100000);
  EXPECT_EQ(call("deep", "spin"), 0);
  EXPECT_EQ(flush(), (std::vector<std::string>{
                         "2:Kivran instruction budget used up",
                         "4:Kivran execution aborted in module deep, file exec_deep.kvs, line 27"}));
  EXPECT_EQ(call("deep", "down", {10}), 0);  // still used up
  flush();
  exec_set_instruction_budget(-1);
  ASSERT_EQ(call("deep", "down", {10}), 1);
  EXPECT_EQ(result_int(), 0);
}

}  // namespace
}  // namespace exectest
