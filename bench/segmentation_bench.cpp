// Segmentation speed on synthetic working images at the basic-mode profile
// rows: a photograph-like image (smooth shading, texture and noise) and a
// flat-artwork image (a few shapes of exact colours). The "regions" counter is
// the region count of the result; items per second are pixels, which shows
// the growth with size.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_random.h"
#include "bench/segmentation_run.h"
#include "engine/document/settings.h"
#include "engine/segment/segmentation.h"

namespace {

using quillory::Json;

using quillory::bench_random::next_random;

std::uint8_t clamp_byte(double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

std::vector<std::uint8_t> photograph_like(std::uint64_t w, std::uint64_t h) {
  std::vector<std::uint8_t> bytes(w * h * 4);
  std::uint32_t seed = 12345;
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      // Coordinates on a fixed 500 x 300 frame so larger images show the same scene, finer.
      const double u = static_cast<double>(x) * 500.0 / static_cast<double>(w);
      const double v = static_cast<double>(y) * 300.0 / static_cast<double>(h);
      double b = 90 + 50 * std::sin(u / 37.0) * std::cos(v / 29.0) + 0.2 * v;
      double g = 110 + 40 * std::sin(u / 53.0 + 1.0) + 0.15 * u;
      double r = 130 + 45 * std::cos(v / 41.0) * std::sin(u / 61.0 + 2.0);
      // Two objects with soft rims.
      const double d1 = std::hypot(u - 160, v - 140) - 70;
      const double d2 = std::hypot((u - 360) * 0.8, v - 120) - 55;
      const double t1 = 1.0 / (1.0 + std::exp(d1 / 3.0));
      const double t2 = 1.0 / (1.0 + std::exp(d2 / 3.0));
      b = b * (1 - t1) + 40 * t1;
      g = g * (1 - t1) + 60 * t1;
      r = r * (1 - t1) + 200 * t1;
      b = b * (1 - t2) + 210 * t2;
      g = g * (1 - t2) + 180 * t2;
      r = r * (1 - t2) + 60 * t2;
      // Texture and sensor noise.
      const double texture = 12 * std::sin(u * 0.9) * std::sin(v * 1.1);
      std::uint8_t* p = &bytes[4 * (y * w + x)];
      p[0] = clamp_byte(b + texture + static_cast<double>(next_random(seed) % 17) - 8);
      p[1] = clamp_byte(g + texture + static_cast<double>(next_random(seed) % 17) - 8);
      p[2] = clamp_byte(r + texture + static_cast<double>(next_random(seed) % 17) - 8);
      p[3] = 255;
    }
  }
  return bytes;
}

std::vector<std::uint8_t> flat_artwork(std::uint64_t w, std::uint64_t h) {
  std::vector<std::uint8_t> bytes(w * h * 4);
  const std::uint32_t colors[] = {0xf4f0e8, 0x2050c0, 0xd03020, 0x30a050, 0x202020, 0xe0c020};
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      const double u = static_cast<double>(x) * 500.0 / static_cast<double>(w);
      const double v = static_cast<double>(y) * 300.0 / static_cast<double>(h);
      int c = 0;
      if (u > 40 && u < 220 && v > 30 && v < 150) c = 1;
      if (std::hypot(u - 330, v - 110) < 80) c = 2;
      if (std::hypot(u - 150, v - 220) < 60) c = 3;
      if (v > 270 || (u > 400 && u < 460 && v > 180 && v < 260)) c = 4;
      if (std::abs(u - v * 1.2 - 60) < 4) c = 5;  // a thin stripe
      std::uint8_t* p = &bytes[4 * (y * w + x)];
      p[0] = colors[c] & 0xff;
      p[1] = (colors[c] >> 8) & 0xff;
      p[2] = (colors[c] >> 16) & 0xff;
      p[3] = 255;
    }
  }
  return bytes;
}

using quillory::bench_segmentation::basic_parameters;
using quillory::bench_segmentation::run;

const char* kQualities[] = {"high", "medium", "low"};

void BM_SegmentPhotograph(benchmark::State& state) {
  static const auto bytes = photograph_like(500, 300);
  run(state, bytes, 500, 300, basic_parameters("photograph", kQualities[state.range(0)]));
  state.SetLabel(std::string("photograph/") + kQualities[state.range(0)]);
}
BENCHMARK(BM_SegmentPhotograph)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_SegmentFlatArtwork(benchmark::State& state) {
  static const auto bytes = flat_artwork(500, 300);
  run(state, bytes, 500, 300, basic_parameters("artwork-without-blending", kQualities[state.range(0)]));
  state.SetLabel(std::string("artwork-without-blending/") + kQualities[state.range(0)]);
}
BENCHMARK(BM_SegmentFlatArtwork)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// 50k, 150k and 600k pixels of the same scene at the photograph "high" row.
void BM_SegmentGrowth(benchmark::State& state) {
  const auto w = static_cast<std::uint64_t>(state.range(0)), h = static_cast<std::uint64_t>(state.range(1));
  const auto bytes = photograph_like(w, h);
  run(state, bytes, w, h, basic_parameters("photograph", "high"));
}
BENCHMARK(BM_SegmentGrowth)->Args({289, 173})->Args({500, 300})->Args({1000, 600})->Unit(benchmark::kMillisecond);

}  // namespace
