// The automatic palette stage (contrast measurement, weighted histogram and
// peaks, evaluation of 2 to 12 colours, colour-count classification) on a
// 150,000-pixel working image. time_per_count is the time per colour
// count evaluated; the whole stage should stay under 1 s on one core for the
// photograph-like image.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "bench/bench_random.h"
#include "engine/core/json_read.h"
#include "engine/document/image_document.h"
#include "engine/palette/automatic_colors.h"
#include "engine/palette/palette.h"

namespace {

constexpr std::uint64_t kWidth = 500, kHeight = 300;

using quillory::bench_random::next_random;

// n flat colours in vertical bands with a disc and a sine band of other
// colours, edges anti-aliased by 4 x 4 supersampling.
std::vector<std::uint8_t> flat_image(int n) {
  std::vector<std::array<double, 3>> colours;
  std::uint32_t seed = 7;
  for (int k = 0; k < n; ++k) {
    colours.push_back({static_cast<double>(next_random(seed) % 256), static_cast<double>(next_random(seed) % 256),
                       static_cast<double>(next_random(seed) % 256)});
  }
  const auto colour_at = [&](double x, double y) {
    int k = static_cast<int>(x * n / kWidth);
    if ((x - 250) * (x - 250) + (y - 150) * (y - 150) < 80 * 80) k = (k + n / 2) % n;
    if (std::abs(y - (60 + 30 * std::sin(x / 40))) < 12) k = (k + 1) % n;
    return k;
  };
  std::vector<std::uint8_t> px;
  px.reserve(kWidth * kHeight * 4);
  for (std::uint64_t y = 0; y < kHeight; ++y) {
    for (std::uint64_t x = 0; x < kWidth; ++x) {
      std::array<double, 3> sum{};
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
          const auto& c = colours[static_cast<std::size_t>(colour_at(x + (i + 0.5) / 4, y + (j + 0.5) / 4))];
          for (int ch = 0; ch < 3; ++ch) sum[ch] += c[ch] / 16;
        }
      }
      px.insert(px.end(),
                {static_cast<std::uint8_t>(std::lround(sum[0])), static_cast<std::uint8_t>(std::lround(sum[1])),
                 static_cast<std::uint8_t>(std::lround(sum[2])), 255});
    }
  }
  return px;
}

// Smooth lighting, a few soft-edged objects, textured regions and sensor noise.
std::vector<std::uint8_t> photo_like_image() {
  std::vector<std::uint8_t> px;
  px.reserve(kWidth * kHeight * 4);
  std::uint32_t seed = 99;
  for (std::uint64_t y = 0; y < kHeight; ++y) {
    for (std::uint64_t x = 0; x < kWidth; ++x) {
      const double fx = static_cast<double>(x) / kWidth, fy = static_cast<double>(y) / kHeight;
      double r = 90 + 120 * fy + 20 * std::sin(fx * 7), g = 140 + 60 * std::cos(fx * 3 + fy * 2), b = 200 - 110 * fy;
      const double d = std::hypot(x - 320.0, y - 160.0);
      const double t = std::clamp((70 - d) / 6, 0.0, 1.0);  // a soft-edged ball
      const double shade = 0.6 + 0.4 * std::cos(std::min(d / 70, 1.0) * std::numbers::pi / 2);
      r = r * (1 - t) + 200 * shade * t, g = g * (1 - t) + 60 * shade * t, b = b * (1 - t) + 40 * shade * t;
      if (y > 220) {  // grass-like texture
        const double tex = 25 * std::sin(x * 1.7 + std::sin(y * 0.9) * 3);
        r = 60 + tex, g = 120 + tex * 1.5 + 20 * fx, b = 40 + tex * 0.5;
      }
      const auto noisy = [&](double v) {
        const double n = static_cast<double>(next_random(seed) % 17) - 8;
        return static_cast<std::uint8_t>(std::clamp(std::lround(v + n), 0L, 255L));
      };
      px.insert(px.end(), {noisy(b), noisy(g), noisy(r), 255});
    }
  }
  return px;
}

void run_stage(benchmark::State& state, const std::vector<std::uint8_t>& px) {
  using namespace quillory;
  const PaletteAnalysisSettings settings{kWidth, kHeight, 16, 0.15, 50, 0.01, false, true};
  std::uint32_t recommended = 0;
  for (auto _ : state) {
    CoreSession session;
    auto prepared = PreparedPaletteAnalysis::create(px, settings);
    auto analysis = PreparedPaletteAnalysis::analyze(std::move(*prepared), session, px);
    if (!analysis) {
      state.SkipWithError(analysis.error().message.c_str());
      return;
    }
    recommended = analysis->recommended_count;
    benchmark::DoNotOptimize(analysis->palettes.data());
  }
  // Seconds per evaluated colour count (11 counts per stage).
  state.counters["time_per_count"] =
      benchmark::Counter(11, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["recommended"] = recommended;
}

void BM_PaletteStageFlat(benchmark::State& state) {
  static const std::vector<std::uint8_t> images[3] = {flat_image(2), flat_image(8), flat_image(24)};
  run_stage(state, images[state.range(0) == 2 ? 0 : state.range(0) == 8 ? 1 : 2]);
}
BENCHMARK(BM_PaletteStageFlat)->Arg(2)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond);

void BM_PaletteStagePhotoLike(benchmark::State& state) {
  static const std::vector<std::uint8_t> image = photo_like_image();
  run_stage(state, image);
}
BENCHMARK(BM_PaletteStagePhotoLike)->Unit(benchmark::kMillisecond);

// One evaluation of a given colour count (the document's range runs to 24).
void BM_PaletteEvaluatePhotoLike(benchmark::State& state) {
  using namespace quillory;
  static const std::vector<std::uint8_t> image = photo_like_image();
  const PaletteAnalysisSettings settings{kWidth, kHeight, 16, 0.15, 50, 0.01, false, true};
  const auto prepared = PreparedPaletteAnalysis::create(image, settings);
  for (auto _ : state) {
    CoreSession session;
    auto p = prepared->evaluate(session, image, static_cast<std::uint64_t>(state.range(0)));
    benchmark::DoNotOptimize(p->palette.data());
  }
}
BENCHMARK(BM_PaletteEvaluatePhotoLike)->Arg(2)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond);

// The same stage as the document runs it: source preparation, working image,
// the per-iteration copies of palette and label map into the snapshot, and
// the score rewrite after the classification.
void run_document_stage(benchmark::State& state, const std::vector<std::uint8_t>& px) {
  using namespace quillory;
  DocumentSettings settings;
  settings.category = 1;  // artwork with blending: contrast-weighted, as above
  Json controls = settings.to_json();
  controls["lower"] = 2;
  controls["upper"] = 12;
  std::uint32_t selected = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CoreSession session;
    ImageDocument doc = session.create_document();
    if (!doc.set_source(kWidth, kHeight, px, false, 2)) {
      state.SkipWithError("source refused");
      return;
    }
    state.ResumeTiming();
    auto r = doc.run_task("palette", controls);
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    selected = doc.minimum_palette().value_or(0);
    benchmark::DoNotOptimize(r->snapshot.palettes.data());
  }
  state.counters["time_per_count"] =
      benchmark::Counter(11, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["selected"] = selected;
}

void BM_DocumentPaletteStageFlat8(benchmark::State& state) {
  static const std::vector<std::uint8_t> image = flat_image(8);
  run_document_stage(state, image);
}
BENCHMARK(BM_DocumentPaletteStageFlat8)->Unit(benchmark::kMillisecond);

void BM_DocumentPaletteStagePhotoLike(benchmark::State& state) {
  static const std::vector<std::uint8_t> image = photo_like_image();
  run_document_stage(state, image);
}
BENCHMARK(BM_DocumentPaletteStagePhotoLike)->Unit(benchmark::kMillisecond);

}  // namespace
