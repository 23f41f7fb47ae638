// Hash-table look-up beside std::unordered_map over the same keys.  Beyond
// about 5120 keys the table's 1024 buckets fill up and its chains lengthen.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "util/htbl.h"

namespace {

// Times successful look-ups only: make_keys builds n distinct strings, each benchmark fills its
// container with them before the timed loop, and every iteration then searches for one key, in
// insertion order and starting again after the last. Because both sides share make_keys, they see
// the same texts in the same order.
std::vector<std::string> make_keys(int n) {
  std::vector<std::string> keys;
  keys.reserve(n);
  for (int i = 0; i < n; ++i) keys.push_back("module_" + std::to_string(i * 7919) + ":func");
  return keys;
}

void BM_htbl_lookup(benchmark::State& state) {
  auto keys = make_keys(static_cast<int>(state.range(0)));
  HTBL* t = htbl_create(MTXID_BAD);
  // Stored values are the index plus one, so no key maps to 0.
  for (size_t i = 0; i < keys.size(); ++i) htbl_insert(t, keys[i].c_str(), i + 1);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(htbl_lookup(t, keys[i].c_str()));
    // Wrapping by comparison keeps a division out of the timed loop.
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  htbl_destroy(t);
}

void BM_unordered_map_lookup(benchmark::State& state) {
  auto keys = make_keys(static_cast<int>(state.range(0)));
  std::unordered_map<std::string, uintptr_t> m;
  for (size_t i = 0; i < keys.size(); ++i) m.emplace(keys[i], i + 1);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.find(keys[i]));
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_htbl_lookup)->Arg(100)->Arg(1000)->Arg(5000)->Arg(20000);
BENCHMARK(BM_unordered_map_lookup)->Arg(100)->Arg(1000)->Arg(5000)->Arg(20000);
