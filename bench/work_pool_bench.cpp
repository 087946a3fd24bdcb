// Handing out short batches, as one smoothing evaluation does thousands of
// times: 64 tasks of about a microsecond, then a serial step of the given
// length on the caller before the next batch. The counter is the time of one
// batch from `run` to its return; with long serial steps it shows what
// waking the workers costs.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "engine/core/work_pool.h"

namespace {

using namespace quillory;
using Clock = std::chrono::steady_clock;

double busy(std::size_t seed, int rounds) {
  double x = static_cast<double>(seed) + 1.0;
  for (int k = 0; k < rounds; ++k) x = x * 0.999999 + 1e-9;
  return x;
}

void wait_for(std::chrono::microseconds gap) {
  const auto until = Clock::now() + gap;
  while (Clock::now() < until) {
  }
}

void BM_WorkPoolShortBatches(benchmark::State& state) {
  const std::chrono::microseconds gap(state.range(0));
  WorkPool pool(static_cast<std::uint32_t>(state.range(1)));
  std::vector<double> out(64);
  constexpr int kBatches = 200;
  double batch_seconds = 0;
  for (auto _ : state) {
    for (int b = 0; b < kBatches; ++b) {
      const auto start = Clock::now();
      pool.run(out.size(), [&](std::size_t k) { out[k] = busy(k, 250); });
      batch_seconds += std::chrono::duration<double>(Clock::now() - start).count();
      wait_for(gap);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["batch_us"] = 1e6 * batch_seconds / (static_cast<double>(state.iterations()) * kBatches);
  state.counters["threads"] = pool.threads();
}

// Serial steps of none, 0.1, 0.5 and 2 milliseconds, on every hardware
// thread or on five (for a run pinned to five cores).
BENCHMARK(BM_WorkPoolShortBatches)
    ->ArgsProduct({{0, 100, 500, 2000}, {0, 5}})
    ->ArgNames({"gap_us", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
