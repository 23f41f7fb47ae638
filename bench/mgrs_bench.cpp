// Manager transactions against bare database-layer transactions: 10,000
// transactions, each writing one row, on the manager side through MgrTx with
// one event raised inside and delivered by the outermost commit (the event
// module assembled from listings/mgrs_repevent.kvs), on the anchor side the
// same write between dbt_start and dbt_commit.  Batches alternate, the order
// swapped each round; the ratio is the manager side's time to the anchor's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/bench_db.h"
#include "bench/bench_pairs.h"
#include "dbi/dbt_transact.h"
#include "dvclient/dvclient.h"
#include "kiv.obj/oset.h"
#include "kiv/dval.h"
#include "kiv/interp.h"
#include "mgrs/mgrs.h"
#include "mgrs/mgrs_events.h"
#include "mgrs/mgrtx.h"

namespace {

constexpr int kBatch = 10000;

struct fixture : bench_db {
  bool ok = false;
  OSET* set = nullptr;

  fixture() {
    dv_exec_immediate("create table ev (n integer, side integer)");
    if (dv_sqlca.sqlcode) return;
    set = omgr_newset(MTXID_BAD);
    if (!set || omgr_addlib(set, ZEP_BENCH_REPEVENT_LIB) != 1) return;
    interp_start(set, nullptr);
    ok = true;
  }
};

fixture& shared() {
  static fixture f;
  return f;
}

bool write_row(int n, int side) {
  dv_var in[] = {dv_int(&n, nullptr), dv_int(&side, nullptr)};
  dv_exec("insert into ev (n, side) values (?, ?)", in, 2);
  return dv_sqlca.sqlcode == 0;
}

int32_t delivered() {
  int32_t n = -1;
  mtxid pool = mtx_open();
  interp_call_by_name(pool, BT_INTEGER, &n, "repevent", "delivered_count", BT_VOID);
  mtx_close(pool);
  return n;
}

double batch_mgrs(int first) {
  int32_t before = delivered();
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kBatch; i++) {
    MgrTx tx;
    if (!tx.ok() || !write_row(first + i, 1)) return -1;
    mgrs_send_event(MGRS_EV_CV_CREATED, BT_CV, first + i, BT_VOID, 0, nullptr);
    if (!tx.commit()) return -1;
  }
  double t = seconds_since(t0);
  return delivered() - before == kBatch ? t : -1;
}

double batch_dbt(int first) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kBatch; i++) {
    int level = dbt_start();
    if (!level || !write_row(first + i, 0)) return -1;
    if (!dbt_commit(level)) return -1;
  }
  return seconds_since(t0);
}

void BM_MgrTxVsDbt(benchmark::State& state) {
  fixture& f = shared();
  if (!f.ok) {
    state.SkipWithError("the scratch database or the event module could not be made");
    return;
  }
  bench_pairs(
      state, kBatch, [&](int round) { return batch_mgrs(round * kBatch); },
      [&](int round) { return batch_dbt(round * kBatch); },
      {"mgrtx_per_s", "dbt_per_s", "mgrtx_per_dbt", "a manager transaction failed",
       "a database-layer transaction failed"});
}
BENCHMARK(BM_MgrTxVsDbt)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace
