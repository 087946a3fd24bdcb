// The anti-aliased segmentation path (base run, subpixel merging schedule,
// colour selection and, optionally, the shadow stage) beside the base
// segmentation of the same 150,000-pixel anti-aliased artwork image. The
// target is at most three times the base segmentation's time.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "bench/segmentation_run.h"
#include "engine/document/settings.h"
#include "engine/segment/segmentation.h"

namespace {

using quillory::Json;

constexpr std::uint64_t kWidth = 500, kHeight = 300;

// Six flat colours: vertical bands, a disc, a sine ribbon and a tilted bar,
// every edge anti-aliased by 4 x 4 supersampling; a light drop shadow
// under the disc.
std::vector<std::uint8_t> artwork() {
  const std::array<std::array<double, 3>, 6> colours{
      {{250, 248, 240}, {40, 60, 180}, {30, 170, 240}, {90, 200, 60}, {200, 40, 120}, {20, 20, 20}}};
  const auto colour_at = [&](double x, double y) -> std::array<double, 3> {
    const double dx = x - 250, dy = y - 150;
    if (dx * dx + dy * dy < 80 * 80) return colours[1];
    if (std::abs(y - (60 + 30 * std::sin(x / 40))) < 12) return colours[2];
    if (std::abs((x - 380) * 0.8 + (y - 220) * 0.6) < 15 && std::abs(y - 220) < 70) return colours[4];
    if (x < 60) return colours[3];
    if (x > 470) return colours[5];
    const double sx = dx - 5, sy = dy - 5;
    std::array<double, 3> ground = colours[0];
    if (sx * sx + sy * sy < 82 * 82)
      for (double& c : ground) c *= 0.9;
    return ground;
  };
  std::vector<std::uint8_t> px;
  px.reserve(kWidth * kHeight * 4);
  for (std::uint64_t y = 0; y < kHeight; ++y) {
    for (std::uint64_t x = 0; x < kWidth; ++x) {
      std::array<double, 3> sum{};
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
          const auto c = colour_at(static_cast<double>(x) + (i + 0.5) / 4, static_cast<double>(y) + (j + 0.5) / 4);
          for (int ch = 0; ch < 3; ++ch) sum[ch] += c[ch] / 16;
        }
      px.insert(px.end(),
                {static_cast<std::uint8_t>(std::lround(sum[0])), static_cast<std::uint8_t>(std::lround(sum[1])),
                 static_cast<std::uint8_t>(std::lround(sum[2])), 255});
    }
  }
  return px;
}

const std::vector<std::uint8_t>& image() {
  static const std::vector<std::uint8_t> bytes = artwork();
  return bytes;
}

Json artwork_parameters() { return quillory::bench_segmentation::basic_parameters("artwork-with-blending", "high"); }

void run(benchmark::State& state, const Json& parameters) {
  quillory::bench_segmentation::run(state, image(), kWidth, kHeight, parameters);
}

// The base segmentation alone: the same parameters on the aliased path.
void BM_BaseSegmentation(benchmark::State& state) {
  Json p = artwork_parameters();
  p["Shared::is_anti_aliased"] = 0;
  run(state, p);
}
BENCHMARK(BM_BaseSegmentation)->Unit(benchmark::kMillisecond);

void BM_AntiAliasedSegmentation(benchmark::State& state) {
  Json p = artwork_parameters();
  p["Shared::is_anti_aliased"] = 1;
  p["shadowing"] = false;
  run(state, p);
}
BENCHMARK(BM_AntiAliasedSegmentation)->Unit(benchmark::kMillisecond);

void BM_AntiAliasedWithShadows(benchmark::State& state) {
  Json p = artwork_parameters();
  p["Shared::is_anti_aliased"] = 1;
  p["shadowing"] = true;
  p["shadowControl"] = 2;
  run(state, p);
}
BENCHMARK(BM_AntiAliasedWithShadows)->Unit(benchmark::kMillisecond);

}  // namespace
