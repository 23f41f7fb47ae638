// Bounded waits on the stop event.
#include "zep_ess/src/ess_wait.h"

#include "win32/w32_time.h"

// Polls in slices, testing the event before the clock: with ms 120 the sleeps are about 50, 50 and
// 20.
bool EssEvent::wait(uint32_t ms) const {
  uint64_t start = GetTickCount64();
  while (!is_set()) {
    uint64_t spent = GetTickCount64() - start;
    if (ms != ESS_INFINITE && spent >= ms) return false;
    uint64_t left = ms == ESS_INFINITE ? ESS_WAIT_SLICE_MS : ms - spent;
    Sleep(uint32_t(left < ESS_WAIT_SLICE_MS ? left : ESS_WAIT_SLICE_MS));
  }
  return true;
}
