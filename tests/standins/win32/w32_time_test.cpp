/*
 * Checks the emulated clock: tick and sleep through replaceable hooks, the zone bias and the
 * process's CPU times. The fake hooks share g_now, so sleeping moves the tick without waiting;
 * null hooks bring back the real clock.
 */
#include "win32/w32_time.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {
uint64_t g_now = 0;
uint64_t fake_tick() { return g_now; }
void fake_sleep(uint32_t ms) { g_now += ms; }
}  // namespace

TEST(Clock, HooksReplaceTickAndSleep) {
  w32_time_set_hooks(fake_tick, fake_sleep);
  g_now = 5000;
  EXPECT_EQ(GetTickCount64(), 5000u);
  Sleep(250);
  EXPECT_EQ(GetTickCount64(), 5250u);
  // This is 2^32 + 5, of which the low 32 bits are 5.
  g_now = 0x100000005ull;
  EXPECT_EQ(GetTickCount(), 5u);  // the 32-bit count wraps

  w32_time_set_hooks(nullptr, nullptr);
  uint64_t a = GetTickCount64();
  Sleep(2);
  EXPECT_GE(GetTickCount64(), a + 2);
}

TEST(Clock, TimeZoneBias) {
  setenv("TZ", "UTC", 1);
  EXPECT_EQ(w32_time_zone_bias(), 0);
  setenv("TZ", "EST5EDT", 1);
  EXPECT_EQ(w32_time_zone_bias(), 300);  // standard time, west of UTC
  // CET-1 is one hour east of UTC, so the bias is negative.
  setenv("TZ", "CET-1CEST", 1);
  EXPECT_EQ(w32_time_zone_bias(), -60);
}

TEST(Clock, ProcessTimes) {
  uint64_t user = 1, sys = 1;
  ASSERT_EQ(w32_process_times(&user, &sys), 1);
  uint64_t user2 = 0;
  ASSERT_EQ(w32_process_times(&user2, nullptr), 1);
  EXPECT_GE(user2, user);
}
