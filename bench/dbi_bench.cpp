// The engine database layer against plain SQLite: identifying one of
// 100,000 component versions by its four-part name through dbcv_identify,
// beside the same select as a plain SQLite prepared statement on the same
// file (batches alternate, the order swapped each round), and a field read
// by id from the component-version cache.  Counters give rates and the
// ratio of the layer's time to SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_db.h"
#include "bench/bench_pairs.h"
#include "dbi/dbcv_cache.h"
#include "dbi/dbcv_cv.h"
#include "dvclient/dvclient.h"

namespace {

constexpr int kRows = 100000;
constexpr int kBatch = 10000;

const char kCreate[] =
    "create table compver (id serial(10001), status varchar(16,6), create_time integer, modify_time integer,"
    " owner varchar(32,12), is_asm integer, is_model integer, subsystem varchar(48,12), cvtype varchar(16,12),"
    " name varchar(155,18), version varchar(32,12), is_product integer, ui_info text, release integer,"
    " has_cvtype integer, has_model integer, has_super_type integer) extent size 512 next size 1024 lock mode row;";
const char kIndex[] = "create unique index cv_name on compver (name, cvtype, subsystem, version)";
const char kSelect[] = "select id from compver where subsystem = ? and cvtype = ? and name = ? and version = ?";

// One database of 100,000 rows for the whole run, open in the client and in
// plain SQLite.
struct fixture : bench_db {
  bool ok = false;

  fixture() {
    dv_exec_immediate(kCreate);
    dv_exec_immediate(kIndex);
    if (dv_sqlca.sqlcode) return;
    dv_begin();
    for (int i = 0; i < kRows && dv_sqlca.sqlcode == 0; i++) {
      std::string name = "comp_" + std::to_string(i);
      dv_var in[] = {dv_text("sub"), dv_text("src"), dv_text(name.c_str()), dv_text("1.0")};
      dv_exec("insert into compver (subsystem, cvtype, name, version) values (?, ?, ?, ?)", in, 4);
    }
    dv_commit();
    if (dv_sqlca.sqlcode) return;
    ok = open_anchor(kSelect);
  }
};

fixture& shared() {
  static fixture f;
  return f;
}

// kBatch look-ups of names spread over the table, starting at first.
double batch_layer(int first) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kBatch; i++) {
    std::string name = "comp_" + std::to_string((first + i * 7919) % kRows);
    int32_t id = dbcv_identify("sub", "src", name.c_str(), "1.0");
    if (id <= 0) return -1;
    benchmark::DoNotOptimize(id);
  }
  return seconds_since(t0);
}

double batch_sqlite(sqlite3_stmt* st, int first) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kBatch; i++) {
    std::string name = "comp_" + std::to_string((first + i * 7919) % kRows);
    sqlite3_bind_text(st, 1, "sub", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, "src", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, "1.0", -1, SQLITE_STATIC);
    if (sqlite3_step(st) != SQLITE_ROW) return -1;
    benchmark::DoNotOptimize(sqlite3_column_int(st, 0));
    sqlite3_reset(st);
  }
  return seconds_since(t0);
}

void BM_IdentifyVsSqlite(benchmark::State& state) {
  fixture& f = shared();
  if (!f.ok) {
    state.SkipWithError("the scratch database could not be made");
    return;
  }
  bench_pairs(
      state, kBatch, [&](int round) { return batch_layer(round * 31); },
      [&](int round) { return batch_sqlite(f.st, round * 31); },
      {"identify_per_s", "sqlite_per_s", "identify_per_sqlite", "dbcv_identify failed", "the plain select failed"});
}
BENCHMARK(BM_IdentifyVsSqlite)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// dbcv_name of a cached component version (the cache full of others).
void BM_CachedName(benchmark::State& state) {
  fixture& f = shared();
  if (!f.ok || !dbcv_cache_init()) {
    state.SkipWithError("the scratch database could not be made");
    return;
  }
  int32_t ids[DBCV_CACHE_START];
  for (int i = 0; i < DBCV_CACHE_START; i++) {
    ids[i] = 10001 + i * 97;
    if (!dbcv_fetch_cvinfo(ids[i])) {
      state.SkipWithError("fetch failed");
      return;
    }
  }
  int i = 0;
  for (auto _ : state) {
    const char* name = dbcv_name(ids[i]);
    benchmark::DoNotOptimize(name);
    i = (i + 1) % DBCV_CACHE_START;
  }
  state.counters["reads_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CachedName);

}  // namespace
