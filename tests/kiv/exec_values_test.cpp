// Results crossing calls (moved, copied), unset data, the argument check,
// a loop, and remote calls through a fake remote-call layer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/kiv/exec_fixture.h"
#include "tests/kiv/fake_rfc_port.h"
#include "tests/support/capture.h"

namespace exectest {
namespace {

// What the callee's cells at frame offsets 0 and -1 hold when it returns
// (the return hook runs after the result was taken, before the callee's
// pool closes).
struct frame_seen {
  uintptr_t local = 1, arg = 1;
};
frame_seen g_seen;

int hook_on() { return 1; }
int hook_applies(const char*, const char*) { return 1; }
void hook_ret(xcon* x, const char*, const char*, int nargs) {
  const dval* cells = xstk_cells(x->stack) + xstk_ptr_index(x->frame);
  g_seen.local = cells[0].w.word;
  if (nargs > 0) g_seen.arg = cells[-1].w.word;
}
const exec_trace_hooks kFrameHooks = [] {
  exec_trace_hooks h{};
  h.active = hook_on;
  h.applies = hook_applies;
  h.ret = hook_ret;
  return h;
}();

// A local string returned moves into the caller: the callee's cell gives
// its storage up.  A returned argument is copied: the argument keeps its own.
TEST_F(ExecRun, LocalStringMovesArgumentIsCopied) {
  exec_set_trace_hooks(&kFrameHooks);
  ASSERT_EQ(call("values", "local_string"), 1);
  EXPECT_EQ(result_text(), "hello");
  EXPECT_EQ(g_seen.local, 0u) << "the local still owns its storage";
  EXPECT_EQ(dval_get_uval(&result_), pool_);
  EXPECT_TRUE(mtx_has_block(pool_, dval_get_ptr(&result_)));

  ASSERT_EQ(call("values", "outer_string"), 1);
  EXPECT_EQ(result_text(), "hello");

  kivargs* a = interp_newargs(pool_);
  ASSERT_EQ(interp_strarg(a, "abc"), 1);
  void* arg_storage = dval_get_ptr(&a->args[0]);
  ASSERT_EQ(interp_call(pool_, set_, -1, "values", "echo", a, 0, &result_), 1);
  exec_set_trace_hooks(nullptr);
  EXPECT_EQ(result_text(), "abc");
  EXPECT_EQ(g_seen.arg, uintptr_t(arg_storage)) << "the argument lost its storage";
  EXPECT_NE(dval_get_ptr(&result_), arg_storage);
  EXPECT_STREQ(dstr_getstr(&a->args[0]), "abc");
  EXPECT_TRUE(mtx_has_block(pool_, dval_get_ptr(&result_)));
  interp_freeargs(a);

  // A global returned is returned as a pointer; the native caller gets a
  // copy of its target.
  ASSERT_EQ(call("values", "global_string"), 1);
  EXPECT_EQ(result_text(), "hello");
  EXPECT_NE(dval_get_ptr(&result_), dval_get_ptr(global("values", "hello_copy")));
}

// Reading an unset local is 4300; writing it (the create flag) is not.
TEST_F(ExecRun, UnsetLocal) {
  EXPECT_EQ(call("values", "read_unset"), 0);
  EXPECT_EQ(flush(), (std::vector<std::string>{
                         "2:Attempt to access uninitialized data",
                         "4:Kivran execution aborted in module values, file exec_values.kvs, line 34"}));
  ASSERT_EQ(call("values", "write_unset"), 1);
  EXPECT_EQ(result_int(), 7);
}

// An assembled loop sums 1 to n.
TEST_F(ExecRun, LoopSums) {
  const int32_t cases[][2] = {{10, 55}, {0, 0}, {1, 1}, {100, 5050}};
  for (const auto& c : cases) {
    ASSERT_EQ(call("values", "sum", {c[0]}), 1) << flush().front();
    EXPECT_EQ(result_int(), c[1]) << "n = " << c[0];
  }
  ASSERT_EQ(call("values", "count", {1000}), 1);
  EXPECT_EQ(result_int(), 1000);
}

// Profiling sends every instruction to its opcode's handler and runs calls
// nested; without it the plain cases (integers, calls, locals, array and
// table elements, string pushes onto arrays) run in line, from the code's
// decoded form.  Both give the same results, also where
// integers wrap, the same messages where a call fails deep down or a table
// lacks a key, and the budget counts instructions the same way.
int profile_on() { return 1; }
void profile_before(xcon*) {}
void profile_after(xcon*, const INST*) {}
void profile_call() {}
const exec_trace_hooks kProfileHooks = [] {
  exec_trace_hooks h{};
  h.profiling = profile_on;
  h.profile_before = profile_before;
  h.profile_after = profile_after;
  h.profile_call = profile_call;
  return h;
}();

// A trace that is on for every call (calls run nested) and prints nothing.
const exec_trace_hooks kNestHooks = [] {
  exec_trace_hooks h{};
  h.active = hook_on;
  h.applies = hook_applies;
  return h;
}();

TEST_F(ExecRun, InLineCasesAgreeWithHandlers) {
  struct run_case {
    const char* module;
    const char* function;
    int32_t arg, want;
  };
  const run_case cases[] = {{"fib", "fib", 0, 0},       {"fib", "fib", 1, 1},
                            {"fib", "fib", 15, 610},    {"values", "count", 1000, 1000},
                            {"values", "sum", 100, 5050}, {"values", "sum", 70000, -1844932296},
                            {"inl", "fibl", 1, 1},      {"inl", "fibl", 16, 987},
                            {"inl", "tables", 0, 0},    {"inl", "tables", 300, 179400},
                            {"inl", "pushes", 1, 2},    {"inl", "pushes", 120, 599},
                            {"inl2", "twice", 12, 288}};
  const int64_t budgets[] = {1001, 4002, 4003, 4004, 4005};
  std::vector<int> ends[2];
  std::vector<std::string> failed[2], missing[2];
  for (bool profiled : {false, true}) {
    exec_set_trace_hooks(profiled ? &kProfileHooks : nullptr);
    for (const auto& c : cases) {
      ASSERT_EQ(call(c.module, c.function, {c.arg}), 1) << flush().front();
      EXPECT_EQ(result_int(), c.want) << c.module << ":" << c.function << "(" << c.arg << ")"
                                      << (profiled ? " profiled" : "");
    }
    // A failure five calls deep gives the same lines either way.
    EXPECT_EQ(call("inl", "down", {5}), 0);
    failed[profiled] = flush();
    EXPECT_EQ(call("inl", "missing", {3}), 0);
    missing[profiled] = flush();
    // The same budget ends the same loop at the same point either way.
    for (int64_t b : budgets) {
      exec_set_instruction_budget(b);
      ends[profiled].push_back(call("values", "count", {1000}));
      exec_set_instruction_budget(-1);
      flush();
    }
  }
  exec_set_trace_hooks(nullptr);
  // Decoded instructions that meet what they do not take in line: the same
  // results and messages plain, traced (calls run nested) and profiled.
  struct dec_case {
    const char* function;
    int32_t arg;
  };
  const dec_case decoded[] = {{"unset_push", 1},  {"bool_add", 1},      {"bool_sub", 1},
                              {"str_add", 1},     {"stk_add", 1},       {"str_inc", 1},
                              {"bool_less", 1},   {"str_less", 1},      {"int_jump", 1},
                              {"off_end", 1},     {"jump_out", 1},      {"through_pointer", 4},
                              {"deep", 300},      {"down_sum", 10},     {"deep", 1},
                              {"str_dec", 1},     {"flags", 3},         {"flags", 7},
                              {"flags", 9}};
  const exec_trace_hooks* modes[] = {nullptr, &kNestHooks, &kProfileHooks};
  std::vector<std::string> seen[3];
  for (int m = 0; m < 3; ++m) {
    exec_set_trace_hooks(modes[m]);
    for (const auto& c : decoded) {
      std::string line = std::string(c.function) + ": ";
      if (call("dec", c.function, {c.arg}))
        line += std::to_string(result_int());
      for (const auto& l : flush()) line += " | " + l;
      seen[m].push_back(line);
    }
  }
  exec_set_trace_hooks(nullptr);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], seen[2]);
  EXPECT_EQ(seen[0][0].find("unset_push:  | 2:Attempt to access uninitialized data"), 0u) << seen[0][0];
  EXPECT_EQ(seen[0][9].find("off_end:  | 2:Kivran execution left the code of module dec"), 0u)
      << seen[0][9];
  EXPECT_EQ(seen[0][10].find("jump_out:  | 2:Kivran execution left the code of module dec"), 0u)
      << seen[0][10];
  EXPECT_EQ(seen[0][11], "through_pointer: 5");
  EXPECT_EQ(seen[0][12], "deep: 300");
  EXPECT_EQ(seen[0][13], "down_sum: 55");
  EXPECT_EQ(seen[0][16], "flags: 11");
  EXPECT_EQ(seen[0][17], "flags: 12");
  EXPECT_EQ(seen[0][18], "flags: 10");

  EXPECT_EQ(ends[0], ends[1]);
  EXPECT_EQ(failed[0], failed[1]);
  EXPECT_EQ(failed[0].size(), 7u);
  EXPECT_EQ(missing[0], missing[1]);
  EXPECT_EQ(missing[0].size(), 2u);
  EXPECT_EQ(ends[0].front(), 0);
  EXPECT_EQ(ends[0].back(), 1);
}

// With the argument check (calls from native code), a callee that changes
// an argument is reported on stderr and the call still succeeds.
TEST_F(ExecRun, ModifiedArgumentIsReported) {
  kivargs* a = interp_newargs(pool_);
  interp_intarg(a, 9, BT_INTEGER);
  Capture err(2);
  int ok = interp_call(pool_, set_, -1, "values", "clobber", a, 1, &result_);
  std::string text = err.take();
  interp_freeargs(a);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(result_int(), 5);
  EXPECT_EQ(text,
            "Error -- argument 1 has been modified\n"
            "DVAL dump (before - after):\n"
            "filler: 0 0\nflags: 1 1\ngeneric: 0 0\nbasetype: 1 1\n"
            "utlval: 7FFFFFFF 7FFFFFFF\nptrval: 9 5\n");
  EXPECT_EQ(printed(), std::vector<std::string>{
                           "4:Kivran execution aborted in module values, file exec_values.kvs, line 86"});
}

// The argument check against the declared parameters.
TEST_F(ExecRun, ArgumentCheck) {
  struct arg_case {
    std::vector<int32_t> args;
    int32_t message;
  };
  const arg_case cases[] = {{{1, 2, 3}, 3004}, {{1}, 3002}};
  for (const auto& c : cases) {
    kivargs* a = interp_newargs(pool_);
    for (int32_t v : c.args) interp_intarg(a, v, BT_INTEGER);
    EXPECT_EQ(interp_call(pool_, set_, -1, "b", "add", a, 1, &result_), 0);
    EXPECT_EQ(emi_top(0), c.message);
    emi_clear(0);
    interp_freeargs(a);
  }
}

// --- Remote calls ---------------------------------------------------------------------

TEST_F(ExecRun, RemoteCall) {
  g_port = port_log{};
  exec_set_rfc_port(&kLogPort);
  g_port.reply = wire_of(77);
  g_port.has_reply = true;
  ASSERT_EQ(call("remote", "call_work", {5}), 1) << flush().front();
  EXPECT_EQ(g_port.address, "host:1234:127.0.0.1");
  EXPECT_EQ(g_port.timeout, 0);
  EXPECT_EQ(g_port.payload, "0bsrv,work,0,," + wire_of(5));
  EXPECT_TRUE(dval_is_generic(&result_));
  EXPECT_EQ(dval_get_gnrcbt(&result_), BT_INTEGER);
  EXPECT_EQ(result_int(), 77);

  // One-way: the payload says so and nothing is pushed.
  g_port.has_reply = false;
  ASSERT_EQ(call("remote", "send_work", {6}), 1);
  EXPECT_EQ(g_port.payload, "1rsrv,work,0,," + wire_of(6));

  // An empty reply to a call that wants a result.
  g_port.reply = "";
  g_port.has_reply = true;
  EXPECT_EQ(call("remote", "call_work", {5}), 0);
  EXPECT_EQ(flush().front(), "2:Remote function call failed: srv:work");

  // An address that is a generic holding an integer.
  EXPECT_EQ(call("remote", "call_bad_address"), 0);
  EXPECT_EQ(flush().front(), "2:Incorrect remote function call");
  exec_set_rfc_port(nullptr);
}

}  // namespace
}  // namespace exectest
