// The stand-in scheduler under the native job calls: monitors run once,
// when the result is set or at once when it is known already; a job that
// was never created is refused; a wait for a job that gets no result ends
// at the time limit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "emi/emi.h"
#include "kiv/interp.h"
#include "kiv/mod_kivlib.h"
#include "tests/support/engine_fixture.h"

namespace {

struct seen {
  int32_t job, data;
  int32_t value;
};
std::vector<seen> g_seen;

void record(int32_t job, dval* result, void* data) {
  int32_t d;
  memcpy(&d, data, sizeof d);
  g_seen.push_back({job, d, result ? dval_get_ival(result) : -99});
}

dval integer(int32_t v) {
  dval d{};
  dval_set(&d, BT_INTEGER, INIT, MTXID_BAD, v);
  return d;
}

class Scheduler : public EngineSandbox {};

TEST_F(Scheduler, MonitorsRunOnceWhenTheResultIsKnown) {
  g_seen.clear();
  int32_t a = kivlib_create_pseudo_job(), b = kivlib_create_pseudo_job();
  ASSERT_GT(a, 0);
  EXPECT_EQ(b, a + 1);
  int32_t tag = 7;
  ASSERT_TRUE(kivlib_set_monitor(a, record, &tag, sizeof tag)) << emi_gettop(0);
  EXPECT_TRUE(g_seen.empty());
  dval v = integer(41);
  ASSERT_TRUE(kivlib_set_result(a, &v));
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].job, a);
  EXPECT_EQ(g_seen[0].data, 7);
  EXPECT_EQ(g_seen[0].value, 41);
  // A second result runs no monitor twice; a monitor set late runs at once.
  ASSERT_TRUE(kivlib_set_result(a, &v));
  EXPECT_EQ(g_seen.size(), 1u);
  tag = 8;
  ASSERT_TRUE(kivlib_set_monitor(a, record, &tag, sizeof tag));
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[1].data, 8);
  // Waiting for a job that has its result returns at once with it.
  dval w = integer(2);
  ASSERT_TRUE(kivlib_set_result(b, &w));
  dval out{};
  ASSERT_TRUE(kivlib_wait_job(b, &out));
  EXPECT_EQ(dval_get_ival(&out), 2);
  // A job that was never created is refused.
  EXPECT_FALSE(kivlib_set_monitor(b + 100, record, &tag, sizeof tag));
  EXPECT_FALSE(kivlib_set_result(b + 100, &v));
  emi_clear(0);
}

TEST_F(Scheduler, AWaitWithoutAResultEndsAtTheLimit) {
  mtxid pool = mtx_open();
  kivargs* a = interp_newargs(pool);
  ASSERT_TRUE(interp_intarg(a, 200, BT_INTEGER));
  dval r{};
  ASSERT_EQ(interp_call(pool, set_, -1, "scheduler", "set_wait_limit", a, 0, &r), 1) << emi_gettop(0);
  interp_freeargs(a);
  int32_t job = kivlib_create_pseudo_job();
  ASSERT_GT(job, 0);
  dval out{};
  out.uval = pool;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(kivlib_wait_job(job, &out)) << ::testing::PrintToString(pushed_texts());
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_FALSE(dval_is_set(&out));
  EXPECT_LT(s, 5.0);
  mtx_close(pool);
}

}  // namespace
