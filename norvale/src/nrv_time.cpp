// Time of day and process times.
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "norvale/src/norvale.h"
#include "platform/platform_errno.h"
#include "win32/w32_signal.h"
#include "win32/w32_time.h"

namespace {
// The last process times read, in milliseconds, repeated as the children's.
int32_t g_last_user_ms = 0, g_last_system_ms = 0;
}  // namespace

int nrv_gettimeofday(struct nrv_timeval* tv, struct nrv_timezone* tz) {
  if (tv) {
    time_t now = time(nullptr);
    if (now < 0 || now > INT32_MAX) {  // does not fit the 32-bit field
      platform_errno = EOVERFLOW;
      return -1;
    }
    tv->tv_sec = (int32_t)now;
    tv->tv_usec = 0;
  }
  if (tz) {
    tz->tz_minuteswest = w32_time_zone_bias();
    tz->tz_dsttime = 1;
  }
  return 0;
}

// The time-zone argument is accepted and not applied: a Linux process
// cannot change the system's zone.
int nrv_settimeofday(const struct nrv_timeval* tv, const struct nrv_timezone* /*tz*/) {
  if (nrv_geteuid() != 0) {
    platform_errno = EPERM;
    return -1;
  }
  if (!tv) return 0;
  if (!w32_set_system_time(tv->tv_sec, tv->tv_usec / 1000)) return -1;
  return 0;
}

int nrv_getrusage(int who, struct nrv_rusage* usage) {
  if (!usage || (who != NRV_RUSAGE_SELF && who != NRV_RUSAGE_CHILDREN)) {
    platform_errno = EINVAL;
    return -1;
  }
  memset(usage, 0, sizeof *usage);
  if (who == NRV_RUSAGE_CHILDREN) return 0;
  uint64_t user = 0, system = 0;
  w32_process_times(&user, &system);
  usage->ru_utime = {(int32_t)(user / 1000000), (int32_t)(user % 1000000)};
  usage->ru_stime = {(int32_t)(system / 1000000), (int32_t)(system % 1000000)};
  usage->ru_nsignals = (int32_t)w32_signal_total();
  return 0;
}

long nrv_times(struct nrv_tms* t) {
  uint64_t user = 0, system = 0;
  if (w32_process_times(&user, &system)) {
    g_last_user_ms = (int32_t)(user / 1000);
    g_last_system_ms = (int32_t)(system / 1000);
  }
  if (t) {
    t->tms_utime = g_last_user_ms;
    t->tms_stime = g_last_system_ms;
    t->tms_cutime = g_last_user_ms;
    t->tms_cstime = g_last_system_ms;
  }
  return (long)clock();
}
