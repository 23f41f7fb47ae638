// One benchmark loop for a measured side and its anchor: each round runs
// both once (run(round) gives seconds, or below 0 on failure), the order
// swapped every round so that neither always meets a warm or a cold
// machine; the counters give each side's items per second and the ratio of
// the measured side's time to the anchor's.
#pragma once
#include <benchmark/benchmark.h>

struct bench_pair_names {
  const char* rate;        // counter of the measured side
  const char* anchor_rate; // counter of the anchor
  const char* ratio;
  const char* failed;      // error texts
  const char* anchor_failed;
};

template <class A, class B>
void bench_pairs(benchmark::State& state, double items, A&& run, B&& anchor, const bench_pair_names& names) {
  double measured = 0, plain = 0;
  int round = 0;
  for (auto _ : state) {
    double a, b;
    if (round % 2 == 0) {
      a = run(round);
      b = anchor(round);
    } else {
      b = anchor(round);
      a = run(round);
    }
    round++;
    if (a < 0 || b < 0) {
      state.SkipWithError(a < 0 ? names.failed : names.anchor_failed);
      return;
    }
    measured += a;
    plain += b;
    state.SetIterationTime(a + b);
  }
  state.counters[names.rate] = items * round / measured;
  state.counters[names.anchor_rate] = items * round / plain;
  state.counters[names.ratio] = measured / plain;
}
