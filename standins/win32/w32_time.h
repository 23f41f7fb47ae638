// Clocks of the Win32 stand-in: the tick count and Sleep (both replaceable
// by tests through one seam), the time-zone bias, the system clock and the
// process times.
#pragma once
#include <cstdint>

// Milliseconds since an arbitrary start (monotonic).
uint64_t GetTickCount64();
uint32_t GetTickCount();
void Sleep(uint32_t ms);

// Test seam: a replacement clock and sleeper (null restores the real ones).
// A fake sleeper usually advances the fake clock.
typedef uint64_t (*w32_tick_fn)();
typedef void (*w32_sleep_fn)(uint32_t ms);
void w32_time_set_hooks(w32_tick_fn tick, w32_sleep_fn sleep);

// The standard-time bias of the local time zone in minutes (UTC = local +
// bias), as GetTimeZoneInformation reports it.
int w32_time_zone_bias();

// Sets the system clock; needs the real privilege.  1, or 0 with the last
// error (and errno) of the failed call.
int w32_set_system_time(int64_t seconds, int milliseconds);

// User and system time of this process in microseconds (GetProcessTimes).
int w32_process_times(uint64_t* user_us, uint64_t* system_us);
