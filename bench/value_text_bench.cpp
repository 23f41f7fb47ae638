// Speed of the wire form of the value text: writing and reading a 1 MiB
// string, a 1 MiB binary and a table of 10,000 string keys to integers,
// beside memcpy of the same number of bytes.  Figures are bytes of the
// written form per second; BM_WireVsMemcpy prints the ratio to memcpy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kiv/bnry.h"
#include "kiv/dary.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/tabl.h"
#include "util/mtx.h"

namespace {

constexpr int32_t MIB = 1 << 20;
constexpr int TABLE_ENTRIES = 10000;

dval blank() {
  dval c;
  memset(static_cast<void*>(&c), 0, sizeof c);
  return c;
}

// The values, built once in a pool of their own.
struct Values {
  mtxid pool = MTX_OPEN(bench);
  dval string = blank(), binary = blank(), table = blank();

  Values() {
    std::mt19937 rng(7);
    std::string text(size_t(MIB), ' ');
    // Printable text without the escape characters (' " `).
    for (char& c : text) {
      do c = char(0x20 + rng() % 0x5F);
      while (c == '\'' || c == '"' || c == '`');
    }
    dstr_make_value(pool, &string, text.data(), MIB);
    std::vector<unsigned char> bytes(static_cast<size_t>(MIB));
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
    bnry_make_value(pool, &binary, bytes.data(), MIB);

    dval key = blank(), value = blank();
    dval_set(&key, BT_STRING, 0, MTXID_BAD, nullptr);
    dval_set(&value, BT_INTEGER, 0, MTXID_BAD, 0);
    dval_set(&table, BT_TABLE, ABSP, pool, dutl_intern_template(&key, &value));
    for (int i = 0; i < TABLE_ENTRIES; i++) {
      std::string k = "key" + std::to_string(i);
      dval kc = blank();
      dstr_make_value(pool, &kc, k.data(), int32_t(k.size()));
      dval* v = tabl_lookup(&table, &kc, 1);
      dval_set(v, BT_INTEGER, INIT, MTXID_BAD, i * 7);
    }
  }
};

Values& values() {
  static Values v;
  return v;
}

const dval* value_of(int which) {
  Values& v = values();
  return which == 0 ? &v.string : which == 1 ? &v.binary : &v.table;
}

std::string wire_of(const dval* cell) {
  mtxid pool = MTX_OPEN(text);
  dstr* s = dutl_dval2wire(pool, nullptr, cell);
  std::string t(dstr_text(s), size_t(dstr_length(s)));
  mtx_close(pool);
  return t;
}

// which: 0 string, 1 binary, 2 table.
void BM_WireWrite(benchmark::State& state) {
  const dval* cell = value_of(int(state.range(0)));
  size_t bytes = wire_of(cell).size();
  mtxid pool = MTX_OPEN(out);
  for (auto _ : state) {
    dstr* s = dutl_dval2wire(pool, nullptr, cell);
    benchmark::DoNotOptimize(s);
    dstr_free(pool, s);
  }
  mtx_close(pool);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.counters["bytes"] = double(bytes);
}

void BM_WireRead(benchmark::State& state) {
  std::string text = wire_of(value_of(int(state.range(0))));
  for (auto _ : state) {
    mtxid pool = MTX_OPEN(in);
    dval c = blank();
    const char* q = dutl_wire2dval(pool, text.data(), text.data() + text.size(), &c);
    benchmark::DoNotOptimize(q);
    mtx_close(pool);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
  state.counters["bytes"] = double(text.size());
}

// memcpy of as many bytes as the wire form of the same value.
void BM_Memcpy(benchmark::State& state) {
  size_t bytes = wire_of(value_of(int(state.range(0)))).size();
  std::vector<char> from(bytes, 'x'), to(bytes);
  for (auto _ : state) {
    memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.counters["bytes"] = double(bytes);
}

// Seconds for reps runs of f.
template <class F>
double timed(int reps, F f) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; i++) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Five alternating pairs of (the wire form written or read, memcpy of as
// many bytes); the median of the five ratios.  range(1): 0 write, 1 read.
void BM_WireVsMemcpy(benchmark::State& state) {
  const dval* cell = value_of(int(state.range(0)));
  bool read = state.range(1) != 0;
  std::string text = wire_of(cell);
  std::vector<char> from(text.size(), 'x'), to(text.size());
  constexpr int reps = 50;
  mtxid pool = MTX_OPEN(out);
  auto wire = [&] {
    if (read) {
      mtxid in = MTX_OPEN(in);
      dval c = blank();
      benchmark::DoNotOptimize(dutl_wire2dval(in, text.data(), text.data() + text.size(), &c));
      mtx_close(in);
    } else {
      dstr* s = dutl_dval2wire(pool, nullptr, cell);
      benchmark::DoNotOptimize(s);
      dstr_free(pool, s);
    }
  };
  auto copy = [&] {
    memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  };
  std::vector<double> ratios;
  double wire_s = 0, copy_s = 0;
  for (auto _ : state) {
    for (int pair = 0; pair < 5; pair++) {
      double w = timed(reps, wire), c = timed(reps, copy);
      wire_s += w;
      copy_s += c;
      ratios.push_back(w / c);
    }
    state.SetIterationTime(wire_s + copy_s);
  }
  mtx_close(pool);
  std::sort(ratios.begin(), ratios.end());
  state.counters["wire_us"] = wire_s / (5.0 * reps) * 1e6;
  state.counters["memcpy_us"] = copy_s / (5.0 * reps) * 1e6;
  state.counters["wire_per_memcpy"] = ratios[ratios.size() / 2];
}

void values_args(benchmark::internal::Benchmark* b) {
  b->ArgName("value");  // 0 string, 1 binary, 2 table
  for (int i = 0; i < 3; i++) b->Arg(i);
}

BENCHMARK(BM_Memcpy)->Apply(values_args);
BENCHMARK(BM_WireWrite)->Apply(values_args);
BENCHMARK(BM_WireRead)->Apply(values_args);
BENCHMARK(BM_WireVsMemcpy)
    ->ArgNames({"value", "read"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
