// A project of 10,000 component versions in 1,000 directories read level by
// level with the combined level query (members, four fields, bound and
// unbound bind sites), beside the same rows through plain SQLite prepared
// statements on the same file; rounds alternate, the order swapped each
// round.  Counters give rows per second and the ratio of the layer's time
// to SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_db.h"
#include "bench/bench_project.h"
#include "bench/bench_pairs.h"
#include "dbi/dbcv_proj.h"
#include "dvclient/dvclient.h"
#include "util/mtx.h"

namespace {

constexpr int kRows = kBenchMembers;
constexpr int kProject = kBenchProject, kRoot = kBenchRoot;

const char kLevel[] =
    "select compver.id, status, name, modify_time, has_bound_bs, release from compver, bind"
    " where compver.id = has_child and has_asm = ? and has_parent = ?";
const char* const kFields[] = {"name", "status", "modify_time", "release"};

struct fixture : bench_project {
  fixture() {
    if (ok) ok = open_anchor(kLevel);
  }
};

fixture& shared() {
  static fixture f;
  return f;
}

// One level through the layer: its row count, or -1.
int level_layer(int parent) {
  mtxid pool = mtx_open();
  int rows = -1;
  if (dbcv_bsites_bindings_attrs(kProject, parent, kFields, 4, pool)) {
    rows = 0;
    for (const int32_t* cv = dbcv_bsites_bindings_attrs_cvs(); *cv; cv++) rows++;
    benchmark::DoNotOptimize(dbcv_bsites_bindings_attrs_attrs());
  }
  mtx_close(pool);
  return rows;
}

// The same rows and texts through SQLite directly.
int level_sqlite(sqlite3_stmt* st, int parent) {
  sqlite3_bind_int(st, 1, kProject);
  sqlite3_bind_int(st, 2, parent);
  std::vector<int> ids;
  std::vector<std::string> texts;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    ids.push_back(sqlite3_column_int(st, 0));
    texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)));
    texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    texts.emplace_back(std::to_string(sqlite3_column_int(st, 3)));
    texts.emplace_back(sqlite3_column_type(st, 5) == SQLITE_NULL ? "<void>" : "");
  }
  sqlite3_reset(st);
  benchmark::DoNotOptimize(texts.data());
  return rc == SQLITE_DONE ? static_cast<int>(ids.size()) : -1;
}

// The whole project, level by level: seconds, or -1 when a level failed or
// the rows did not add up.
template <class Level>
double whole_project(const fixture& f, Level level) {
  auto t0 = std::chrono::steady_clock::now();
  int rows = level(kRoot);
  for (int d : f.dirs) {
    int n = level(d);
    if (n < 0) return -1;
    rows += n;
  }
  return rows == kRows ? seconds_since(t0) : -1;
}

void BM_ProjectLevelsVsSqlite(benchmark::State& state) {
  fixture& f = shared();
  if (!f.ok) {
    state.SkipWithError("the scratch database could not be made");
    return;
  }
  bench_pairs(
      state, kRows, [&](int) { return whole_project(f, level_layer); },
      [&](int) { return whole_project(f, [&](int p) { return level_sqlite(f.st, p); }); },
      {"rows_per_s", "sqlite_rows_per_s", "layer_per_sqlite", "the combined query failed", "the plain select failed"});
}
BENCHMARK(BM_ProjectLevelsVsSqlite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
