// The executor's inner loop: an assembled function (values:count of the
// executor's test library) that increments a local integer and compares it
// with a bound, 10 million times, reported in instructions per second; and
// the same loop in Lua 5.4 (the lua5.4 program, run as a child process),
// with the ratio of the two times.  Calls: the recursive fib(30) (fib:fib)
// against the same function in Lua.  The ratios are the median of five
// alternating pairs.  Times are processor time (the executor's thread, the
// Lua child's user and system time), so that other work on a shared machine
// counts as little as it can.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <cstdio>
#include <vector>

#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv/interp.h"
#include "kiv/xcon.h"

#ifndef ZEP_EXEC_OWN_LIB
#error "ZEP_EXEC_OWN_LIB names the assembled test library"
#endif

namespace {

// Processor time of the calling thread, in seconds.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

constexpr int32_t kLoops = 10000000;
// count(n): three instructions of set-up, four per round (PINC, PUSH, LESS,
// JUMP) and the return.
constexpr double kInstructions = 4.0 * kLoops + 4;
constexpr char kLuaLoop[] = "local n = 10000000 local i = 0 while i < n do i = i + 1 end";
constexpr int32_t kFibN = 30;
constexpr int32_t kFibResult = 832040;
constexpr char kLuaFib[] =
    "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end "
    "assert(fib(30) == 832040)";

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
#ifdef ZEP_SPEED_LIB
    // The programs of bench/vs_lua.sh, for the table loops below.
    if (!omgr_addlib(s, ZEP_SPEED_LIB)) {
      emi_flush(0);
      return static_cast<OSET*>(nullptr);
    }
#endif
    interp_start(s, nullptr);
    return s;
  }();
  return set;
}

// One run of module:func(arg), which must return want; its time in
// seconds, or -1 on failure.
double run_kiv_call(const char* module, const char* func, std::initializer_list<int32_t> args,
                    int32_t want) {
  OSET* set = objset();
  if (!set) return -1;
  mtxid pool = MTX_OPEN("bench");
  kivargs* a = interp_newargs(pool);
  for (int32_t arg : args) interp_intarg(a, arg, BT_INTEGER);
  dval result{};
  double t0 = thread_seconds();
  int ok = interp_call(pool, set, -1, module, func, a, 0, &result);
  double t1 = thread_seconds();
  if (!ok || dval_get_ival(&result) != want) {
    emi_flush(0);
    ok = 0;
  }
  mtx_close(pool);
  return ok ? t1 - t0 : -1;
}

double run_kiv() { return run_kiv_call("values", "count", {kLoops}, kLoops); }

// One run of a Lua chunk in a child process; seconds, or -1.
double run_lua(const char* chunk = kLuaLoop) {
  pid_t pid = fork();
  if (pid == 0) {
    execlp("lua5.4", "lua5.4", "-e", chunk, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(ru.ru_utime) + seconds(ru.ru_stime);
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The executor's run and Lua's in turn, one pair per iteration; the medians
// of the times and of the ratios of the executor's time to Lua's.
template <typename Kiv>
void versus_lua(benchmark::State& state, Kiv kiv_run, const char* chunk) {
  std::vector<double> kiv, lua, ratio;
  for (auto _ : state) {
    double k = kiv_run(), l = run_lua(chunk);
    if (k < 0 || l < 0) {
      state.SkipWithError(k < 0 ? "the assembled function failed" : "lua5.4 did not run");
      return;
    }
    kiv.push_back(k);
    lua.push_back(l);
    ratio.push_back(k / l);
    state.SetIterationTime(k + l);
  }
  state.counters["kiv_ms"] = median(kiv) * 1000;
  state.counters["lua_ms"] = median(lua) * 1000;
  state.counters["kiv_per_lua"] = median(ratio);
}

void BM_ExecVsLua(benchmark::State& state) { versus_lua(state, run_kiv, kLuaLoop); }
BENCHMARK(BM_ExecVsLua)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

double run_fib() { return run_kiv_call("fib", "fib", {kFibN}, kFibResult); }

void BM_FibVsLua(benchmark::State& state) { versus_lua(state, run_fib, kLuaFib); }
BENCHMARK(BM_FibVsLua)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

#ifdef ZEP_SPEED_LIB
// Tables of 5,000 keys (speed:strtab and speed:inttab, as bench/vs_lua.sh
// runs them): 100 rounds of t[k] = i for every key, then s = s + t[k];
// string keys made once (the decimal texts of 0 to 4,999), or the integers.
constexpr int32_t kTabKeys = 5000, kTabRounds = 100;
constexpr int32_t kTabSum = kTabRounds * (kTabKeys * (kTabKeys - 1) / 2);
constexpr char kLuaStrTab[] =
    "local keys, t, s = {}, {}, 0 for i = 0, 4999 do keys[i] = tostring(i) end "
    "for r = 1, 100 do for i = 0, 4999 do t[keys[i]] = i end "
    "for i = 0, 4999 do s = s + t[keys[i]] end end assert(s == 1249750000)";
constexpr char kLuaIntTab[] =
    "local t, s = {}, 0 for r = 1, 100 do for i = 0, 4999 do t[i] = i end "
    "for i = 0, 4999 do s = s + t[i] end end assert(s == 1249750000)";

double run_strtab() { return run_kiv_call("speed", "strtab", {kTabKeys, kTabRounds}, kTabSum); }
double run_inttab() { return run_kiv_call("speed", "inttab", {kTabKeys, kTabRounds}, kTabSum); }

void BM_StrTabVsLua(benchmark::State& state) { versus_lua(state, run_strtab, kLuaStrTab); }
BENCHMARK(BM_StrTabVsLua)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
void BM_IntTabVsLua(benchmark::State& state) { versus_lua(state, run_inttab, kLuaIntTab); }
BENCHMARK(BM_IntTabVsLua)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
#endif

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
