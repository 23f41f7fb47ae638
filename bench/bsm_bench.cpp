// The project member listing of a project of 10,000 component versions in
// 1,000 directories (bsm_get_project_member_info, one name, member and
// second-path templates), beside the database-layer reads it is built on
// alone (the project's bindings, then each directory's bindings); rounds
// alternate, the order swapped each round.  Counters give rows per second
// and the ratio of the listing's time to the reads'.  Times are the
// process's CPU time, so that other work on a shared machine counts less.
#include <benchmark/benchmark.h>

#include <ctime>
#include "bench/bench_project.h"
#include "bench/bench_pairs.h"
#include "bsm/bsm_list.h"
#include "dbi/dbbs_bsite.h"
#include "dbi/dbs_session.h"
#include "util/mtx.h"

namespace {

constexpr int kRows = 2 + kBenchMembers;  // the project's and the root's rows too
constexpr int kProject = kBenchProject, kRoot = kBenchRoot;

double cpu_since(std::clock_t t0) { return double(std::clock() - t0) / CLOCKS_PER_SEC; }

using fixture = bench_project;

fixture& shared() {
  static fixture f;
  return f;
}

const char* const kNames[] = {"source", nullptr};
const char* const kMember[] = {"dir:source", "%cv_name", "file:source", "%cv_name", nullptr};
const char* const kSecond[] = {"file:source", "%cv_modulo_100\\%cv_id", nullptr};

// The listing: seconds, or -1 when it failed or its rows did not add up.
double listing(const fixture&) {
  dbs_clear_caches();
  std::clock_t t0 = std::clock();
  char** cells = bsm_get_project_member_info(kProject, "C:\\wa", kNames, kSecond, kMember, 0);
  if (!cells) return -1;
  int n = 0;
  while (cells[n]) n++;
  return n == kRows * 8 ? cpu_since(t0) : -1;
}

// The bindings alone: the project's, then each directory's.
double reads(const fixture& f) {
  dbs_clear_caches();
  std::clock_t t0 = std::clock();
  mtxid pool = mtx_open();
  int rows = 0;
  bindinfo* all = dbbs_bindings(kProject, 1);
  bool ok = all != nullptr;
  for (bindinfo* b = all; ok && b->has_parent; b++) rows += b->has_parent == kProject;
  auto level = [&](int parent) {
    bindinfo* list = dbbs_cv_bindings(pool, kProject, parent);
    if (!list) return false;
    for (bindinfo* b = list; b->has_parent; b++) rows++;
    return true;
  };
  ok = ok && level(kRoot);
  for (int d : f.dirs) ok = ok && level(d);
  mtx_close(pool);
  return ok && rows == kRows - 1 ? cpu_since(t0) : -1;
}

void BM_MemberListingVsBindingReads(benchmark::State& state) {
  fixture& f = shared();
  if (!f.ok) {
    state.SkipWithError("the scratch database could not be made");
    return;
  }
  bench_pairs(
      state, kRows, [&](int) { return listing(f); }, [&](int) { return reads(f); },
      {"rows_per_s", "reads_rows_per_s", "listing_per_reads", "the listing failed", "the binding reads failed"});
}
BENCHMARK(BM_MemberListingVsBindingReads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
