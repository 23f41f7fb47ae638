/*
 * Calls the clock, usage and string functions of norvale.h directly and holds the answers against
 * the host's clock, signals the process sends itself and small fixed tables. The tests share no
 * fixture, but they leave process-wide state behind: the TZ variable, the emulated effective user
 * id and the handling of SIGUSR1.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <unistd.h>

#include "norvale/src/norvale.h"

TEST(NrvTime, TimeOfDay) {
  setenv("TZ", "EST5EDT", 1);
  // Starting from -1 makes a field that the call leaves unwritten fail the checks below.
  nrv_timeval tv = {-1, -1};
  nrv_timezone tz = {-1, -1};
  time_t before = time(nullptr);
  ASSERT_EQ(nrv_gettimeofday(&tv, &tz), 0);
  EXPECT_GE(tv.tv_sec, (int32_t)before);
  EXPECT_LE(tv.tv_sec, (int32_t)time(nullptr));
  EXPECT_EQ(tv.tv_usec, 0);
  // EST5EDT lies five hours west of Greenwich, 5 * 60 = 300 minutes, and names a daylight zone,
  // hence the 1.
  EXPECT_EQ(tz.tz_minuteswest, 300);
  EXPECT_EQ(tz.tz_dsttime, 1);
}

TEST(NrvTime, SettingTheClockNeedsTheEmulatedSuperuser) {
  // The refusal is tied to the emulated id, so id 0 has to be given up first.
  ASSERT_EQ(nrv_setuid_effective(5), 0);
  nrv_timeval tv = {1000, 0};
  errno = 0;
  EXPECT_EQ(nrv_settimeofday(&tv, nullptr), -1);
  EXPECT_EQ(errno, EPERM);
}

TEST(NrvTime, ProcessTimes) {
  nrv_rusage ru;
  memset(&ru, 0x55, sizeof ru);
  ASSERT_EQ(nrv_getrusage(NRV_RUSAGE_CHILDREN, &ru), 0);
  EXPECT_EQ(ru.ru_utime.tv_sec, 0);
  EXPECT_EQ(ru.ru_nsignals, 0);

  nrv_signal(NRV_SIGUSR1, NRV_SIG_IGN);
  kill(getpid(), SIGUSR1);
  kill(getpid(), SIGUSR1);
  ASSERT_EQ(nrv_getrusage(NRV_RUSAGE_SELF, &ru), 0);
  EXPECT_GE(ru.ru_utime.tv_sec, 0);
  EXPECT_LT(ru.ru_utime.tv_usec, 1000000);
  // Both signals count although they are ignored.
  EXPECT_EQ(ru.ru_nsignals, 2);
  EXPECT_EQ(ru.ru_maxrss, 0);
  errno = 0;
  EXPECT_EQ(nrv_getrusage(1, &ru), -1);
  EXPECT_EQ(errno, EINVAL);

  nrv_tms t;
  memset(&t, 0x55, sizeof t);
  EXPECT_GE(nrv_times(&t), 0);
  EXPECT_GE(t.tms_utime, 0);
  EXPECT_EQ(t.tms_cutime, t.tms_utime);
  EXPECT_EQ(t.tms_cstime, t.tms_stime);
}

TEST(NrvString, Helpers) {
  EXPECT_EQ(nrv_strcasecmp("ABC", "abc"), 0);
  EXPECT_LT(nrv_strcasecmp("abc", "ABD"), 0);
  EXPECT_EQ(nrv_strncasecmp("ABCx", "abcy", 3), 0);
  const char* s = "a/b/c";
  EXPECT_EQ(nrv_index(s, '/'), s + 1);
  EXPECT_EQ(nrv_rindex(s, '/'), s + 3);
  EXPECT_EQ(nrv_index(s, 'z'), nullptr);
  struct {
    int bits, first;
  } ffs_cases[] = {{0, 0}, {1, 1}, {8, 4}, {12, 3}, {(int)0x80000000, 32}};
  for (auto& c : ffs_cases) EXPECT_EQ(nrv_ffs(c.bits), c.first) << c.bits;
  EXPECT_EQ(nrv_lastchar("abc"), 'c');
  EXPECT_EQ(nrv_lastchar(""), 0);
}
