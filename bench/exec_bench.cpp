// The executor's inner loop: an assembled function (values:count of the
// executor's test library) that increments a local integer and compares it
// with a bound, 10 million times, reported in instructions per second; and
// the same loop in Lua 5.4 (the lua5.4 program, run as a child process),
// with the ratio of the two times.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv/interp.h"
#include "kiv/xcon.h"

#ifndef ZEP_EXEC_OWN_LIB
#error "ZEP_EXEC_OWN_LIB names the assembled test library"
#endif

namespace {

constexpr int32_t kLoops = 10000000;
// count(n): three instructions of set-up, four per round (PINC, PUSH, LESS,
// JUMP) and the return.
constexpr double kInstructions = 4.0 * kLoops + 4;
constexpr char kLuaLoop[] = "local n = 10000000 local i = 0 while i < n do i = i + 1 end";

OSET* objset() {
  static OSET* set = [] {
    OSET* s = omgr_newset(MTXID_BAD);
    if (!s || !omgr_addlib(s, ZEP_EXEC_OWN_LIB)) {
      emi_flush(0);
      return static_cast<OSET*>(nullptr);
    }
#ifdef ZEP_OP_LIB
    // The typed operators' test library, for the append loop below.
    if (!omgr_addlib(s, ZEP_OP_LIB)) {
      emi_flush(0);
      return static_cast<OSET*>(nullptr);
    }
#endif
    interp_start(s, nullptr);
    return s;
  }();
  return set;
}

// One run of count(kLoops); its time in seconds, or -1 on failure.
double run_kiv() {
  OSET* set = objset();
  if (!set) return -1;
  mtxid pool = MTX_OPEN("bench");
  kivargs* a = interp_newargs(pool);
  interp_intarg(a, kLoops, BT_INTEGER);
  dval result{};
  auto t0 = std::chrono::steady_clock::now();
  int ok = interp_call(pool, set, -1, "values", "count", a, 0, &result);
  auto t1 = std::chrono::steady_clock::now();
  if (!ok || dval_get_ival(&result) != kLoops) {
    emi_flush(0);
    ok = 0;
  }
  mtx_close(pool);
  return ok ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

// One run of the Lua loop in a child process; seconds, or -1.
double run_lua() {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execlp("lua5.4", "lua5.4", "-e", kLuaLoop, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ExecLoop(benchmark::State& state) {
  for (auto _ : state) {
    double s = run_kiv();
    if (s < 0) {
      state.SkipWithError("the assembled loop failed");
      return;
    }
    state.SetIterationTime(s);
  }
  state.counters["instr_per_s"] =
      benchmark::Counter(kInstructions, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ExecLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Both loops in turn; the ratio of the executor's time to Lua's.
void BM_ExecVsLua(benchmark::State& state) {
  double kiv = 0, lua = 0;
  for (auto _ : state) {
    double k = run_kiv(), l = run_lua();
    if (k < 0 || l < 0) {
      state.SkipWithError(k < 0 ? "the assembled loop failed" : "lua5.4 did not run");
      return;
    }
    kiv += k;
    lua += l;
    state.SetIterationTime(k + l);
  }
  auto n = double(state.iterations());
  state.counters["kiv_ms"] = kiv / n * 1000;
  state.counters["lua_ms"] = lua / n * 1000;
  state.counters["kiv_per_lua"] = kiv / lua;
}
BENCHMARK(BM_ExecVsLua)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

#ifdef ZEP_OP_LIB
// The typed operators' loop (op_loop:append of their test library): each
// round appends a piece to a string and to an array; ten instructions a
// round, fifteen around the loop.
constexpr int32_t kAppends = 5000;
constexpr double kAppendInstructions = 10.0 * kAppends + 15;

// One run of append(kAppends, "ab"); its time in seconds, or -1 on failure.
double run_append() {
  OSET* set = objset();
  if (!set) return -1;
  mtxid pool = MTX_OPEN("bench");
  kivargs* a = interp_newargs(pool);
  interp_intarg(a, kAppends, BT_INTEGER);
  interp_strarg(a, "ab");
  dval result{};
  auto t0 = std::chrono::steady_clock::now();
  int ok = interp_call(pool, set, -1, "op_loop", "append", a, 0, &result);
  auto t1 = std::chrono::steady_clock::now();
  if (!ok) emi_flush(0);
  mtx_close(pool);
  return ok ? std::chrono::duration<double>(t1 - t0).count() : -1;
}

void BM_AppendLoop(benchmark::State& state) {
  for (auto _ : state) {
    double s = run_append();
    if (s < 0) {
      state.SkipWithError("the assembled append loop failed");
      return;
    }
    state.SetIterationTime(s);
  }
  state.counters["instr_per_s"] =
      benchmark::Counter(kAppendInstructions, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AppendLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
#endif

}  // namespace
