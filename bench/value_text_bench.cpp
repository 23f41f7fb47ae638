// Speed of the wire form of the value text: writing and reading a 1 MiB
// string, a 1 MiB binary and a table of 10,000 string keys to integers,
// beside memcpy of the same number of bytes.  Figures are bytes of the
// written form per second.
#include <benchmark/benchmark.h>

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

void values_args(benchmark::internal::Benchmark* b) {
  b->ArgName("value");  // 0 string, 1 binary, 2 table
  for (int i = 0; i < 3; i++) b->Arg(i);
}

BENCHMARK(BM_Memcpy)->Apply(values_args);
BENCHMARK(BM_WireWrite)->Apply(values_args);
BENCHMARK(BM_WireRead)->Apply(values_args);

}  // namespace
