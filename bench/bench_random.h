#pragma once
// The fixed linear congruential sequence the benchmarks draw their synthetic
// inputs from, so every run measures the same bytes.

#include <cstdint>

namespace quillory::bench_random {

// Advances the state and returns its upper 24 bits.
inline std::uint32_t next_random(std::uint32_t& x) {
  x = x * 1664525u + 1013904223u;
  return x >> 8;
}

}  // namespace quillory::bench_random
