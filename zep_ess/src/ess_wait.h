// The stop event of a service role and bounded waits on it.  Waits run on
// the stand-in's clock and sleeper (w32_time.h), so tests can put in a
// fake clock and have retries pass at once.
#pragma once
#include <atomic>
#include <cstdint>

constexpr uint32_t ESS_INFINITE = 0xffffffffu;
constexpr uint32_t ESS_WAIT_SLICE_MS = 50;

class EssEvent {
 public:
  void set() { set_ = true; }
  void reset() { set_ = false; }
  bool is_set() const { return set_.load(); }
  // True as soon as the event is set; false after ms milliseconds.
  bool wait(uint32_t ms) const;

 private:
  std::atomic<bool> set_{false};
};
