#pragma once
// The photograph-like test image of the benchmarks: smooth shading, two
// soft-rimmed objects, texture and grain, drawn from the fixed random
// sequence so every run measures the same bytes.

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/bench_random.h"

namespace quillory::bench_photograph {

inline std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A width x height BGRA image of the scene; `zoom` enlarges the scene (1: the
// objects fit a 500 x 300 frame).
inline std::vector<std::uint8_t> photograph(std::uint64_t width, std::uint64_t height, double zoom = 1) {
  std::vector<std::uint8_t> bytes(width * height * 4);
  std::uint32_t seed = 99;
  for (std::uint64_t y = 0; y < height; ++y) {
    for (std::uint64_t x = 0; x < width; ++x) {
      const double u = static_cast<double>(x) / zoom, v = static_cast<double>(y) / zoom;
      double b = 100 + 60 * std::sin(u / 31.0) * std::cos(v / 19.0) + 0.25 * v;
      double g = 120 + 45 * std::sin((u + 2 * v) / 47.0) + 0.1 * u;
      double r = 140 + 50 * std::cos((3 * u - v) / 59.0);
      const double rim1 = 1.0 / (1.0 + std::exp((std::hypot(u - 140, v - 150) - 80) / 2.5));
      const double rim2 = 1.0 / (1.0 + std::exp((std::hypot((u - 370) * 0.7, v - 110) - 60) / 2.5));
      b = b * (1 - rim1) + 50 * rim1;
      g = g * (1 - rim1) + 70 * rim1;
      r = r * (1 - rim1) + 210 * rim1;
      b = b * (1 - rim2) + 220 * rim2;
      g = g * (1 - rim2) + 170 * rim2;
      r = r * (1 - rim2) + 50 * rim2;
      const double texture = 10 * std::sin(u * 0.7) * std::sin(v * 1.3);
      std::uint8_t* p = &bytes[4 * (y * width + x)];
      for (int c = 0; c < 3; ++c) {
        const double noise = static_cast<double>(bench_random::next_random(seed) % 15) - 7;
        p[c] = to_byte((c == 0 ? b : c == 1 ? g : r) + texture + noise);
      }
      p[3] = 255;
    }
  }
  return bytes;
}

}  // namespace quillory::bench_photograph
