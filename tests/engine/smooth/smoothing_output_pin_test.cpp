// Pins the exact output of the whole smoothing stage, bit for bit, so that
// speed work on it (the objective, the image kernel, the arctangent) can be
// shown to have changed nothing.
//
// Unlike every other golden in this suite, the values below are the code's
// own output: they were recorded from the stage as it stood before that speed
// work started. They do not claim the output is right (the behaviour tests
// do that); they claim it is unchanged. If a deliberate change of behaviour
// moves them, re-record them in the same commit and say why.

#include <gtest/gtest.h>

#include <bit>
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

namespace quillory {
namespace {

struct Fnv {
  std::uint64_t h = 1469598103934665603ull;
  void byte(std::uint8_t b) {
    h ^= b;
    h *= 1099511628211ull;
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
};

struct Pinned {
  std::uint64_t hash = 0;
  std::size_t nodes = 0;
  std::size_t regions = 0;
};

Json parameters_for(const char* stage, const char* category) {
  return *settings::resolve_parameters(
      {{"stage", stage}, {"mode", "basic"}, {"category", category}, {"quality", "high"}});
}

// Segments the image, smooths its contours and hashes every number the
// smoothing hands on: node positions, kinds and flags, the regions' records,
// the penalty counts, the reference positions and the border counts.
Pinned smooth_and_hash(const std::vector<std::uint8_t>& pixels, std::uint64_t width, std::uint64_t height,
                       const char* category, std::uint32_t threads = 0) {
  auto segments = segmentation::segment(pixels, width, height, parameters_for("segmentation", category), std::nullopt);
  EXPECT_TRUE(segments) << segments.error().message;
  if (!segments) return {};
  const Json parameters = parameters_for("smoothing", category);
  ContourInput in;
  in.labels.assign(segments->labels.begin(), segments->labels.end());
  in.counts.assign(segments->counts.begin(), segments->counts.end());
  in.colors.assign(segments->color_indices.begin(), segments->color_indices.end());
  in.palette.assign(segments->palette.begin(), segments->palette.end());
  in.width = static_cast<double>(width);
  in.height = static_cast<double>(height);
  in.anti_alias = parameters["Shared::is_anti_aliased"] == 1;
  auto geometry = contours::extract_contours(in);
  EXPECT_TRUE(geometry) << geometry.error().message;
  if (!geometry) return {};
  auto random_state = std::make_shared<std::uint32_t>(1);
  ContourSmoothingRequest request{pixels, &*geometry, in.labels, in.palette, &parameters, width, height};
  request.threads = threads;
  auto result = contour_smoothing::smooth_contour_geometry(request,
                                                           [random_state] {
                                                             *random_state = (*random_state * 2003u) % 9973u;
                                                             return *random_state * 0.0001002707309736288;
                                                           },
                                                           {});
  EXPECT_TRUE(result) << result.error().message;
  if (!result) return {};

  Fnv f;
  const Geometry& g = result->geometry;
  for (const Node& n : g.nodes) {
    f.f64(n.x);
    f.f64(n.y);
    f.byte(n.kind);
    f.byte(n.flags);
  }
  for (const Region& r : g.regions) {
    f.u64(static_cast<std::uint64_t>(r.pixel_count));
    f.u64(static_cast<std::uint64_t>(r.parent));
    for (std::uint64_t id : r.contour) f.u64(id);
    for (const BoundaryRecord& b : r.boundary)
      for (std::int32_t v : b) f.u64(static_cast<std::uint64_t>(v));
    for (std::int32_t v : r.neighbors) f.u64(static_cast<std::uint64_t>(v));
  }
  for (std::uint8_t c : result->penalty_counts) f.byte(c);
  for (float v : result->reference_positions) f.u64(std::bit_cast<std::uint32_t>(v));
  for (std::int64_t c : result->border_counts) f.u64(static_cast<std::uint64_t>(c));
  return {f.h, g.nodes.size(), g.regions.size()};
}

// A small relative of the benchmark's photograph-like image: smooth colour
// fields, patches of their own colour and sensor-like noise.
std::vector<std::uint8_t> photograph_like(std::uint64_t w, std::uint64_t h, int patch_count) {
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
  for (int k = 0; k < patch_count; ++k) patches.push_back({rnd() * w, rnd() * h, 2 + rnd() * 8, {rnd(), rnd(), rnd()}});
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
  return pixels;
}

// Every build gives the same numbers (the project keeps GCC's basic-block
// vectoriser off, which dropped float round trips at -O2), so one value
// serves the sanitizer tree and the optimised tree alike.
//
// Re-recorded once, when the line search stopped letting rejected trial
// positions leave their pixel records in the image energy. That change is
// derived and checked on its own, independently of this hash: after a
// roll-back the kernel equals a second kernel that never saw the trial
// (ImageEnergyTrials), and the optimiser accepts exactly the points its
// searches end at (SmoothingOptimizer.AcceptsExactlyThePointsTheSearchesEndAt).
// The photograph-like image below runs without the image energy, so its value
// did not move. The old sample value was 17355853857317162898.
constexpr std::uint64_t kSampleHash = 8849398706195121087ull;

TEST(SmoothingOutputPin, BundledSampleIsUnchanged) {
  std::ifstream file(QUILLORY_SAMPLE_IMAGE, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  auto decoded = image_input::decode_image(bytes);
  ASSERT_TRUE(decoded) << decoded.error().message;
  const Pinned p = smooth_and_hash(decoded->pixels, decoded->width, decoded->height, "artwork-with-blending");
  EXPECT_EQ(p.nodes, 2014u);
  EXPECT_EQ(p.regions, 5u);
  EXPECT_EQ(p.hash, kSampleHash) << std::hex << p.hash;
}

constexpr std::uint64_t kPhotographLikeHash = 11044207835973718454ull;

TEST(SmoothingOutputPin, PhotographLikeImageIsUnchanged) {
  const auto pixels = photograph_like(120, 80, 180);
  const Pinned p = smooth_and_hash(pixels, 120, 80, "photograph");
  EXPECT_EQ(p.nodes, 2609u);
  EXPECT_EQ(p.regions, 153u);
  EXPECT_EQ(p.hash, kPhotographLikeHash) << std::hex << p.hash;
}

// The image energy spreads its work over threads and combines it in a fixed
// order: one thread (everything on the caller), two and eight give the same
// bits as the default.
TEST(SmoothingOutputPin, ThreadCountNeverChangesTheResult) {
  const auto pixels = photograph_like(120, 80, 180);
  for (const std::uint32_t threads : {1u, 2u, 8u}) {
    const Pinned p = smooth_and_hash(pixels, 120, 80, "photograph", threads);
    EXPECT_EQ(p.hash, kPhotographLikeHash) << threads << " threads: " << std::hex << p.hash;
  }
}

// The same for a run with the image energy, whose walk, grouping and
// gradient are the parts spread over threads.
TEST(SmoothingOutputPin, ThreadCountNeverChangesTheImageEnergyRun) {
  std::ifstream file(QUILLORY_SAMPLE_IMAGE, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  auto decoded = image_input::decode_image(bytes);
  ASSERT_TRUE(decoded) << decoded.error().message;
  for (const std::uint32_t threads : {1u, 2u, 8u}) {
    const Pinned p =
        smooth_and_hash(decoded->pixels, decoded->width, decoded->height, "artwork-with-blending", threads);
    EXPECT_EQ(p.hash, kSampleHash) << threads << " threads: " << std::hex << p.hash;
  }
}

// The benchmark's own image, too slow for every test run under the
// sanitizers: run it by hand (--gtest_also_run_disabled_tests) in the
// release tree after touching the stage.
TEST(SmoothingOutputPin, DISABLED_BenchmarkPhotographIsUnchanged) {
  const auto pixels = photograph_like(500, 300, 3000);
  const Pinned p = smooth_and_hash(pixels, 500, 300, "photograph");
  EXPECT_EQ(p.nodes, 40705u);
  EXPECT_EQ(p.regions, 2238u);
  EXPECT_EQ(p.hash, 1744716263308691936ull) << std::hex << p.hash;
}

}  // namespace
}  // namespace quillory
