// Clocks of the Win32 stand-in over the monotonic clock, nanosleep and
// getrusage.
#include "win32/w32_time.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <sys/resource.h>

#include "win32/w32_error.h"

namespace {

// Provides the tick count and sleep, each of which tries an atomic hook before the kernel's clock,
// plus direct queries of the zone bias, wall clock and process times.
std::atomic<w32_tick_fn> g_tick{nullptr};
std::atomic<w32_sleep_fn> g_sleep{nullptr};

}  // namespace

uint64_t GetTickCount64() {
  if (w32_tick_fn f = g_tick.load()) return f();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

// Keeps the low 32 bits, so the count wraps to 0 after about 49.7 days.
uint32_t GetTickCount() { return (uint32_t)GetTickCount64(); }

void Sleep(uint32_t ms) {
  if (w32_sleep_fn f = g_sleep.load()) return f(ms);
  // For example, 1500 ms becomes 1 s and 500000000 ns.
  struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
  // nanosleep writes the remaining time back into ts, so a signal does not restart the full wait.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void w32_time_set_hooks(w32_tick_fn tick, w32_sleep_fn sleep) {
  g_tick = tick;
  g_sleep = sleep;
}

int w32_time_zone_bias() {
  tzset();
  // timezone counts seconds west of UTC: one hour east is -3600 and gives -60.
  return (int)(timezone / 60);
}

int w32_set_system_time(int64_t seconds, int milliseconds) {
  struct timespec ts = {(time_t)seconds, (long)milliseconds * 1000000L};
  if (clock_settime(CLOCK_REALTIME, &ts) != 0) {
    w32_set_error_from_errno();
    return 0;
  }
  return 1;
}

int w32_process_times(uint64_t* user_us, uint64_t* system_us) {
  struct rusage ru;
  if (getrusage(RUSAGE_SELF, &ru) != 0) {
    w32_set_error_from_errno();
    return 0;
  }
  if (user_us) *user_us = (uint64_t)ru.ru_utime.tv_sec * 1000000 + (uint64_t)ru.ru_utime.tv_usec;
  if (system_us)
    *system_us = (uint64_t)ru.ru_stime.tv_sec * 1000000 + (uint64_t)ru.ru_stime.tv_usec;
  return 1;
}
