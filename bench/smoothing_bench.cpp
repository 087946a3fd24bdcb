// The whole smoothing stage (contour extraction, state and neighbourhoods,
// image model, starting positions, the three optimiser phases with corner
// puncturing, the final crossing repair) on a segmentation of the bundled
// sample and of a 150,000-pixel photograph-like image with thousands of
// regions. Target: under 2 s on one core for the photograph-like image.
// The segmentation itself runs once, outside the timing.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/decode/image_input.h"
#include "engine/document/settings.h"
#include "engine/segment/segmentation.h"
#include "engine/smooth/contour_smoothing.h"
#include "engine/smooth/contours.h"

namespace {

using namespace quillory;

struct Prepared {
  std::vector<std::uint8_t> pixels;
  std::uint64_t width = 0, height = 0;
  SegmentResult segments;
  Json parameters;
  bool ok = false;
  std::string error = "could not prepare the segmentation";
};

Json parameters_for(const char* stage, const char* category) {
  return *settings::resolve_parameters(
      {{"stage", stage}, {"mode", "basic"}, {"category", category}, {"quality", "high"}});
}

// The parameter table's own anti-alias flag for the category decides both
// the segmentation path and the smoothing (image energy, crossing repair).
Prepared prepare(std::vector<std::uint8_t> pixels, std::uint64_t width, std::uint64_t height, const char* category) {
  Prepared p;
  p.pixels = std::move(pixels);
  p.width = width;
  p.height = height;
  Json seg = parameters_for("segmentation", category);
  auto segments = segmentation::segment(p.pixels, width, height, seg, std::nullopt);
  if (!segments) {
    p.error = segments.error().message;
    return p;
  }
  p.segments = std::move(*segments);
  p.parameters = parameters_for("smoothing", category);
  p.ok = true;
  return p;
}

const Prepared& sample() {
  static const Prepared p = [] {
    std::ifstream file(QUILLORY_SAMPLE_IMAGE, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    auto decoded = image_input::decode_image(bytes);
    if (!decoded) return Prepared{};
    return prepare(std::move(decoded->pixels), decoded->width, decoded->height, "artwork-with-blending");
  }();
  return p;
}

// 500 x 300: smooth colour fields, a few hundred patches of their own
// colour and sensor-like noise, so that the segmentation leaves thousands
// of regions of all sizes.
const Prepared& photograph() {
  static const Prepared p = [] {
    constexpr std::uint64_t w = 500, h = 300;
    std::uint32_t seed = 12345;
    const auto rnd = [&] {
      seed = seed * 1664525u + 1013904223u;
      return (seed >> 8) / 16777216.0;
    };
    struct Patch {
      double x, y, r;
      double c[3];
    };
    std::vector<Patch> patches;
    for (int k = 0; k < 3000; ++k) patches.push_back({rnd() * w, rnd() * h, 2 + rnd() * 8, {rnd(), rnd(), rnd()}});
    std::vector<double> field(w * h * 3);
    for (std::uint64_t y = 0; y < h; ++y) {
      for (std::uint64_t x = 0; x < w; ++x) {
        double* c = &field[3 * (y * w + x)];
        c[0] = 0.5 + 0.4 * std::sin(x / 37.0 + y / 53.0);
        c[1] = 0.5 + 0.4 * std::sin(x / 71.0 - y / 29.0);
        c[2] = 0.5 + 0.4 * std::cos((x + y) / 45.0);
      }
    }
    for (const Patch& q : patches) {
      const auto x0 = static_cast<std::int64_t>(std::max(0.0, q.x - q.r - 1));
      const auto x1 = static_cast<std::int64_t>(std::min<double>(w, q.x + q.r + 2));
      const auto y0 = static_cast<std::int64_t>(std::max(0.0, q.y - q.r - 1));
      const auto y1 = static_cast<std::int64_t>(std::min<double>(h, q.y + q.r + 2));
      for (std::int64_t y = y0; y < y1; ++y) {
        for (std::int64_t x = x0; x < x1; ++x) {
          const double t = std::clamp(q.r - std::hypot(x + 0.5 - q.x, y + 0.5 - q.y) + 0.5, 0.0, 1.0);
          double* c = &field[3 * (static_cast<std::uint64_t>(y) * w + static_cast<std::uint64_t>(x))];
          for (int i = 0; i < 3; ++i) c[i] = c[i] * (1 - t) + q.c[i] * t;
        }
      }
    }
    std::vector<std::uint8_t> pixels;
    pixels.reserve(w * h * 4);
    for (std::uint64_t k = 0; k < w * h; ++k) {
      for (int i = 0; i < 3; ++i) {
        const double v = std::clamp(field[3 * k + i] + (rnd() - 0.5) * 0.08, 0.0, 1.0);
        pixels.push_back(static_cast<std::uint8_t>(std::lround(v * 255)));
      }
      pixels.push_back(255);
    }
    return prepare(std::move(pixels), w, h, "photograph");
  }();
  return p;
}

void run_stage(benchmark::State& state, const Prepared& p) {
  if (!p.ok) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  const auto& s = p.segments;
  ContourInput in;
  in.labels.assign(s.labels.begin(), s.labels.end());
  in.counts.assign(s.counts.begin(), s.counts.end());
  in.colors.assign(s.color_indices.begin(), s.color_indices.end());
  in.palette.assign(s.palette.begin(), s.palette.end());
  in.width = static_cast<double>(p.width);
  in.height = static_cast<double>(p.height);
  in.anti_alias = p.parameters["Shared::is_anti_aliased"] == 1;
  std::size_t nodes = 0;
  for (auto _ : state) {
    auto geometry = contours::extract_contours(in);
    if (!geometry) {
      state.SkipWithError(geometry.error().message.c_str());
      return;
    }
    auto random_state = std::make_shared<std::uint32_t>(1);
    const ContourSmoothingRequest request{p.pixels,      &*geometry, in.labels, in.palette,
                                          &p.parameters, p.width,    p.height};
    auto result = contour_smoothing::smooth_contour_geometry(request,
                                                             [random_state] {
                                                               *random_state = (*random_state * 2003u) % 9973u;
                                                               return *random_state * 0.0001002707309736288;
                                                             },
                                                             {});
    if (!result) {
      state.SkipWithError(result.error().message.c_str());
      return;
    }
    nodes = result->geometry.nodes.size();
    benchmark::DoNotOptimize(result->geometry.nodes.data());
  }
  state.counters["regions"] = static_cast<double>(s.counts.size());
  state.counters["nodes"] = static_cast<double>(nodes);
}

void BM_SmoothingSample(benchmark::State& state) { run_stage(state, sample()); }
void BM_SmoothingPhotograph(benchmark::State& state) { run_stage(state, photograph()); }

BENCHMARK(BM_SmoothingSample)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmoothingPhotograph)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
