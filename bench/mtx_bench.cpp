// Pool allocation and release beside malloc/free: the common patterns of the
// interpreter (many small blocks freed with their pool; a block freed right
// after it was allocated; short-lived pools).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "util/mtx.h"

namespace {

constexpr size_t kSize = 32;

void BM_PoolAllocThenClose(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    mtxid m = MTX_OPEN("bench");
    for (int i = 0; i < n; i++) benchmark::DoNotOptimize(mtx_alloc(m, kSize));
    mtx_close(m);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PoolAllocThenClose)->Arg(16)->Arg(256)->Arg(4096);

void BM_MallocThenFreeAll(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<void*> blocks(n);
  for (auto _ : state) {
    for (int i = 0; i < n; i++) benchmark::DoNotOptimize(blocks[i] = malloc(kSize));
    for (int i = 0; i < n; i++) free(blocks[i]);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MallocThenFreeAll)->Arg(16)->Arg(256)->Arg(4096);

// Freeing the newest block finds it at the first place searched.
void BM_PoolAllocFreeNewest(benchmark::State& state) {
  mtxid m = MTX_OPEN("bench");
  for (int i = 0; i < state.range(0); i++) mtx_alloc(m, kSize);  // blocks already held
  for (auto _ : state) {
    void* p = mtx_alloc(m, kSize);
    benchmark::DoNotOptimize(p);
    mtx_free(m, p);
  }
  mtx_close(m);
}
BENCHMARK(BM_PoolAllocFreeNewest)->Arg(0)->Arg(1000);

void BM_MallocFree(benchmark::State& state) {
  for (auto _ : state) {
    void* p = malloc(kSize);
    benchmark::DoNotOptimize(p);
    free(p);
  }
}
BENCHMARK(BM_MallocFree);

// Freeing an older block searches further down the list.
void BM_PoolFreeOldest(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  mtxid m = MTX_OPEN("bench");
  std::vector<void*> blocks(n);
  for (int i = 0; i < n; i++) blocks[i] = mtx_alloc(m, kSize);
  int next = 0;
  for (auto _ : state) {
    mtx_free(m, blocks[next]);
    blocks[next] = mtx_alloc(m, kSize);  // becomes the newest
    next = (next + 1) % n;
  }
  mtx_close(m);
}
BENCHMARK(BM_PoolFreeOldest)->Arg(16)->Arg(1000);

void BM_PoolOpenClose(benchmark::State& state) {
  for (auto _ : state) {
    mtxid m = MTX_OPEN("bench");
    benchmark::DoNotOptimize(mtx_alloc(m, kSize));
    mtx_close(m);
  }
}
BENCHMARK(BM_PoolOpenClose);

}  // namespace
