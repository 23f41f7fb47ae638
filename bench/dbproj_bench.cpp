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
#include "bench/bench_pairs.h"
#include "dbi/dbcv_proj.h"
#include "dvclient/dvclient.h"
#include "util/mtx.h"

namespace {

constexpr int kDirs = 1000;
constexpr int kFilesPerDir = 9;  // with the directories, 10,000 component versions
constexpr int kRows = kDirs + kDirs * kFilesPerDir;
constexpr int kProject = 1, kRoot = 2;

const char* const kTables[] = {
    "create table compver (id serial(1), status varchar(16,6), create_time integer, modify_time integer,"
    " owner varchar(32,12), is_asm integer, is_model integer, subsystem varchar(48,12), cvtype varchar(16,12),"
    " name varchar(155,18), version varchar(32,12), is_product integer, ui_info text, release integer,"
    " has_cvtype integer, has_model integer, has_super_type integer, acc_key_0 integer, acc_key_1 integer,"
    " acc_key_2 integer, acc_key_3 integer, acc_key_4 integer, acc_key_5 integer, acc_key_6 integer,"
    " acc_key_7 integer, acc_key_8 integer, acc_key_9 integer)",
    "create table bind (has_asm integer, has_bound_bs integer, has_child integer, has_parent integer,"
    " create_time integer, sync_time integer, wa_time integer)",
    "create table bsite (id serial(1), tag varchar(32,8), info varchar(255,32), ui_info text, is_bsite_of integer,"
    " has_bstype integer, has_next_bs integer)",
    "create index bind_asmpar on bind (has_asm, has_parent)",
    "create index bsite_is_bsite_of on bsite (is_bsite_of)",
};
const char kLevel[] =
    "select compver.id, status, name, modify_time, has_bound_bs, release from compver, bind"
    " where compver.id = has_child and has_asm = ? and has_parent = ?";
const char* const kFields[] = {"name", "status", "modify_time", "release"};

int g_bsite = 0;

void add_cv(const std::string& name, int is_asm) {
  int a = is_asm, t = 1000;
  dv_var in[] = {dv_text("sub"), dv_text("file"), dv_text(name.c_str()), dv_text("1"), dv_text("0"), dv_int(&t),
                 dv_int(&a)};
  dv_exec("insert into compver (subsystem, cvtype, name, version, status, modify_time, is_asm)"
          " values (?, ?, ?, ?, ?, ?, ?)",
          in, 7);
}

void add_binding(int parent, int child) {
  int p = parent, c = child, next = -1, project = kProject;
  dv_var in[] = {dv_int(&p), dv_int(&next)};
  dv_exec("insert into bsite (is_bsite_of, has_next_bs) values (?, ?)", in, 2);
  int bs = ++g_bsite;
  dv_var b[] = {dv_int(&project), dv_int(&bs), dv_int(&p), dv_int(&c)};
  dv_exec("insert into bind (has_asm, has_bound_bs, has_parent, has_child, create_time, sync_time, wa_time)"
          " values (?, ?, ?, ?, 0, 0, 0)",
          b, 4);
}

struct fixture : bench_db {
  std::vector<int> dirs;
  bool ok = false;

  fixture() {
    for (const char* t : kTables)
      if (!dv_sqlca.sqlcode) dv_exec_immediate(t);
    if (dv_sqlca.sqlcode) return;
    dv_begin();
    add_cv("project", 1);  // id 1
    add_cv("root", 0);     // id 2
    add_binding(kProject, kRoot);
    int id = kRoot;
    for (int d = 0; d < kDirs && !dv_sqlca.sqlcode; d++) {
      add_cv("dir" + std::to_string(d), 0);
      int dir_id = ++id;
      dirs.push_back(dir_id);
      add_binding(kRoot, dir_id);
      for (int f = 0; f < kFilesPerDir && !dv_sqlca.sqlcode; f++) {
        add_cv("file" + std::to_string(d) + "_" + std::to_string(f), 0);
        add_binding(dir_id, ++id);
      }
    }
    dv_commit();
    if (dv_sqlca.sqlcode) return;
    ok = open_anchor(kLevel);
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
