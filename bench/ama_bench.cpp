// Attribute reads through the attribute manager against the database layer
// alone: 100,000 reads of one string attribute of a component version
// through ama_attr_value (lookup cache, access seams, method lookup on the
// attribute's type, the default read), beside the same read as
// dbat_get_atid, dbat_textval and the value text parse.  Batches alternate,
// the order swapped each round; the ratio is the manager's time to the
// layer's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "am/ama.h"
#include "am/ama_bltin.h"
#include "am/amd.h"
#include "bench/bench_db.h"
#include "bench/bench_pairs.h"
#include "dbi/dbat_attr.h"
#include "dbi/dbcv_cv.h"
#include "dbi/dbt_transact.h"
#include "dbutil/db_table.h"
#include "kiv.obj/oset.h"
#include "kiv/interp.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "zepdb/dvn_rootmodel.h"

namespace {

constexpr int kBatch = 10000;
constexpr int kRounds = 10;  // 100,000 reads on each side

struct fixture : bench_db {
  bool ok = false;
  int32_t cv = 0;
  mtxid pool = MTXID_BAD;

  fixture() {
    // Events go to the stand-in event module.
    OSET* set = omgr_newset(MTXID_BAD);
    if (!set || omgr_addlib(set, ZEP_BENCH_REPEVENT_LIB) != 1) return;
    interp_start(set, nullptr);
    for (const int* id = dbtbl_identify_all(); *id; id++)
      if (!dbtbl_create_by_id(*id)) return;
    if (!dvn_root_model_run()) return;
    int level = dbt_start();
    std::string name = "a.c", version = "1";
    cv = dbcv_create("tst", "file", name.data(), version.data(), "zep_root", "0", 1000, 0, 0, -1, 0, 0, nullptr);
    if (cv <= 0 || !dbt_commit(level)) return;
    ama_init();
    pool = mtx_open();
    dval v{};
    dstr_make_value(pool, &v, "a value of some length", 22);
    const ama_bltin_type* string_type = ama_builtin_type_named("string");
    ok = string_type && amd_dflt_attr_create_setval(cv, "note", pool, string_type->type_cv, &v);
  }
};

fixture& shared() {
  static fixture f;
  return f;
}

double batch_ama(fixture& f) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kBatch; i++) {
    dval r{};
    if (!ama_attr_value(f.cv, "note", f.pool, 1, 0, &r)) return -1;
    benchmark::DoNotOptimize(r);
  }
  double s = seconds_since(t0);
  mtx_clear(f.pool);
  return s;
}

double batch_layer(fixture& f) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kBatch; i++) {
    atid at = dbat_get_atid(f.cv, "note");
    const char* text = at.id > 0 ? dbat_textval(at) : nullptr;
    dval r{};
    if (!text || !dutl_asc2dval(f.pool, text, &r)) return -1;
    benchmark::DoNotOptimize(r);
  }
  double s = seconds_since(t0);
  mtx_clear(f.pool);
  return s;
}

void BM_AttrValueVsLayer(benchmark::State& state) {
  fixture& f = shared();
  if (!f.ok) {
    state.SkipWithError("the scratch database could not be made");
    return;
  }
  bench_pairs(
      state, kBatch, [&](int) { return batch_ama(f); }, [&](int) { return batch_layer(f); },
      {"ama_reads_per_s", "layer_reads_per_s", "ama_per_layer", "ama_attr_value failed", "the layer read failed"});
}
BENCHMARK(BM_AttrValueVsLayer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRounds);

}  // namespace
