#include "engine/segment/segmentation.h"
#include "engine/core/json_read.h"
#include "engine/core/work_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace quillory {
namespace {

using namespace segmentation;

// A width x height BGRA raster, every pixel one colour (B, G, R, A = 255).
struct Raster {
  std::uint64_t width, height;
  std::vector<std::uint8_t> bytes;
  Raster(std::uint64_t w, std::uint64_t h, std::uint32_t bgr = 0) : width(w), height(h), bytes(w * h * 4) {
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = 0; x < w; ++x) set(x, y, bgr);
  }
  // bgr: B in the lowest byte.
  void set(std::uint64_t x, std::uint64_t y, std::uint32_t bgr) {
    std::uint8_t* p = &bytes[4 * (y * width + x)];
    p[0] = bgr & 0xff;
    p[1] = (bgr >> 8) & 0xff;
    p[2] = (bgr >> 16) & 0xff;
    p[3] = 255;
  }
  RasterView view() const { return {bytes, width, height}; }
};

// A complete segmenter parameter object, written out here rather than taken
// from the built-in table so each test states what it runs with.
Json parameters(double lambda_pre = 0.0001, double lambda_initial = 0.0001, double lambda_final = 1.0,
                int max_iterations = 50, int min_pixels = 0, int diagonal = 0, int renumber = 1) {
  return Json{{"Shared::is_anti_aliased", 0},
              {"Segmenter::max_iterations", max_iterations},
              {"Segmenter::lambda_pre", lambda_pre},
              {"Segmenter::lambda_initial", lambda_initial},
              {"Segmenter::lambda_final", lambda_final},
              {"Segmenter::min_num_pixels", min_pixels},
              {"Segmenter::num_iter_btwn_renum", renumber},
              {"Segmenter::rise_fraction", 0.4},
              {"Segmenter::size_penalty_weight", 0.0},
              {"Segmenter::use_over_seg_diag_extr", diagonal}};
}

std::size_t distinct(const std::vector<std::int32_t>& v) { return std::set<std::int32_t>(v.begin(), v.end()).size(); }

TEST(SegmentationSettings, ReadsKeysInOrderWithTheirSentences) {
  struct Case {
    const char* key;
    Json value;  // null: remove the key
    std::string sentence;
  };
  const Case cases[] = {
      {"Segmenter::size_penalty_weight", nullptr, "Nonzero size penalties remain under reconstruction."},
      {"Segmenter::size_penalty_weight", 0.5, "Nonzero size penalties remain under reconstruction."},
      {"Segmenter::use_over_seg_diag_extr", 0.5, "Segmenter::use_over_seg_diag_extr must be 0 or 1."},
      {"Segmenter::use_over_seg_diag_extr", "1", "Segmenter::use_over_seg_diag_extr must be 0 or 1."},
      {"Segmenter::max_iterations", 0.5, "Segmenter::max_iterations must be a valid positive int32 value."},
      {"Segmenter::max_iterations", 0, "Segmenter::max_iterations must be a valid positive int32 value."},
      {"Segmenter::max_iterations", 2147483648.0, "Segmenter::max_iterations must be a valid positive int32 value."},
      {"Segmenter::num_iter_btwn_renum", nullptr,
       "Segmenter::num_iter_btwn_renum must be a valid positive int32 value."},
      {"Segmenter::min_num_pixels", -1, "Segmenter::min_num_pixels must be a valid nonnegative int32 value."},
      {"Segmenter::lambda_pre", -0.001, "Segmenter::lambda_pre must be a finite nonnegative float32 number."},
      {"Segmenter::lambda_initial", 0, "Segmenter::lambda_initial must be positive."},
      {"Segmenter::lambda_final", 1e39, "Segmenter::lambda_final must be a finite nonnegative float32 number."},
      {"Segmenter::rise_fraction", 0.0, "Segmenter::rise_fraction must be positive."},
  };
  for (const Case& c : cases) {
    Json p = parameters();
    if (c.value.is_null())
      p.erase(c.key);
    else
      p[c.key] = c.value;
    auto s = settings(p);
    ASSERT_FALSE(s) << c.key;
    EXPECT_EQ(s.error().message, c.sentence);
  }
  // Several bad keys: the first in reading order decides.
  Json p = parameters();
  p["Segmenter::rise_fraction"] = -1;
  p["Segmenter::max_iterations"] = 0;
  EXPECT_EQ(settings(p).error().message, "Segmenter::max_iterations must be a valid positive int32 value.");

  p = parameters(0.0, 0.001, 0.5, 7, 3, 1, 2);
  p["Shared::is_anti_aliased"] = 0.5;  // not 1, so not anti-aliased; never an error here
  auto s = settings(p);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->max_iterations, 7u);
  EXPECT_EQ(s->num_iter_btwn_renum, 2u);
  EXPECT_EQ(s->min_num_pixels, 3u);
  EXPECT_EQ(s->lambda_pre, 0.0f);
  EXPECT_EQ(s->lambda_initial, 0.001f);
  EXPECT_EQ(s->lambda_final, 0.5f);
  EXPECT_EQ(s->rise_fraction, 0.4f);
  EXPECT_TRUE(s->use_over_seg_diag_extr);
  EXPECT_FALSE(s->is_anti_aliased);
  p["Shared::is_anti_aliased"] = 1.0;
  EXPECT_TRUE(settings(p)->is_anti_aliased);
}

TEST(SegmentationSettings, NonnegativeSingleValues) {
  EXPECT_EQ(nonnegative("x", -0.0).value(), 0.0f);
  EXPECT_EQ(nonnegative("x", 0.1).value(), 0.1f);
  // Just below FLT_MAX + ulp/2 rounds down to FLT_MAX; at it, to infinity.
  const double overflow = 340282356779733661637539395458142568448.0;  // FLT_MAX + 2^103
  EXPECT_EQ(nonnegative("x", std::nextafter(overflow, 0.0)).value(), 3.4028234663852886e38f);
  EXPECT_FALSE(nonnegative("x", overflow));
  for (double bad : {-1e-30, std::nan(""), double(INFINITY), 3.5e38}) {
    auto r = nonnegative("finalLambda", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "finalLambda must be a finite nonnegative float32 number.");
  }
  EXPECT_EQ(parameter(Json{{"k", "x"}}, "k").error().message, "k must be a finite nonnegative float32 number.");
}

// Ward costs worked out separately: nA nB / (nA + nB) |mA - mB|^2 is 2/3 (51/255)^2
// = 0.0266667 and 2/3 (155/255)^2 = 0.2463155; the single-precision
// evaluation in the stated order (emulated with rounding after every
// operation) gives the two floats below.
constexpr float kCostNear = 0.026666641235351562f;
constexpr float kCostFar = 0.24631547927856445f;

TEST(SegmentationMergeCost, SinglePrecisionWardCost) {
  const double u = 0.003921568859368563;  // float(1/255)
  const double b51 = static_cast<float>(51 * u);
  const double near[8] = {2 * b51, 0, 0, 2, 0, 0, 0, 1};
  EXPECT_EQ(region_color_merge_cost(2, 1, near).value(), kCostNear);
  const double far[8] = {static_cast<float>(200 * u), 0, 0, 2, 1, 0, 0, 1};
  EXPECT_EQ(region_color_merge_cost(2, 1, far).value(), kCostFar);
  EXPECT_NEAR(kCostNear, 2.0 / 3.0 * (51.0 / 255) * (51.0 / 255), 1e-6);

  const std::string counts = "Merge cost needs two positive int32 counts whose sum fits int32.";
  EXPECT_EQ(region_color_merge_cost(0, 1, near).error().message, counts);
  EXPECT_EQ(region_color_merge_cost(1, -1, near).error().message, counts);
  EXPECT_EQ(region_color_merge_cost(2147483647, 1, near).error().message, counts);
  EXPECT_TRUE(region_color_merge_cost(2147483646, 1, near));
  const double huge[8] = {0, 0, 0, 1e39, 0, 0, 0, 1};
  EXPECT_EQ(region_color_merge_cost(1, 1, huge).error().message, "Region sums must be finite float32 numbers.");
}

// Three pixels in a row, regions {0, 1} and {2}, as the merge-versus-move rule sees them.
struct PassCase {
  std::uint32_t colors[3];  // blue channel only
  float lambda;
  float final_lambda;
  std::uint32_t minimum;
  std::vector<std::int32_t> roots;  // root region per pixel after one pass
  std::vector<std::int32_t> counts;
};

TEST(SegmentationPass, WardCostDecidesMergeOrMove) {
  const PassCase cases[] = {
      // Cost 0.0266666: just above merges, just below leaves both (the
      // middle pixel sits on A's mean, so nothing moves either).
      {{51, 51, 0}, 0.0267f, 10.0f, 0, {0, 0, 0}, {3, 0}},
      {{51, 51, 0}, 0.0266f, 10.0f, 0, {0, 0, 1}, {2, 1}},
      // Cost 0.2463155: above merges; below, the middle pixel (200) is closer
      // to B's mean (255) than to A's (100) and moves.
      {{0, 200, 255}, 0.2464f, 10.0f, 0, {0, 0, 0}, {3, 0}},
      {{0, 200, 255}, 0.2463f, 10.0f, 0, {0, 1, 1}, {1, 2}},
      // At the final lambda a region below the minimum is merged whatever its cost.
      {{0, 200, 255}, 0.1f, 0.1f, 2, {0, 0, 0}, {3, 0}},
      {{0, 200, 255}, 0.1f, 0.2f, 2, {0, 1, 1}, {1, 2}},
  };
  for (const PassCase& c : cases) {
    Raster r(3, 1);
    for (int i = 0; i < 3; ++i) r.set(i, 0, c.colors[i]);
    // Three optimizers after the same pass: one is asked for copies, the
    // others are done and hand their map over, still pointing every pixel at
    // its root as a copy would.
    std::vector<RegionOptimizer> made;
    for (int k = 0; k < 3; ++k) {
      auto o = RegionOptimizer::owned(r.bytes, 3, 1, {0, 0, 1}, c.final_lambda, c.minimum, std::nullopt);
      ASSERT_TRUE(o);
      ASSERT_EQ(o->regions().size(), 2u);
      ASSERT_TRUE(o->iterate(c.lambda, PassMode::Adjacent, std::nullopt));
      made.push_back(std::move(*o));
    }
    RegionOptimizer* o = &made[0];
    RegionOptimizer &done = made[1], &done_labels = made[2];
    RegionSnapshot s = o->snapshot();
    EXPECT_EQ(s.labels, c.roots) << c.lambda;
    EXPECT_EQ(s.counts, c.counts) << c.lambda;
    EXPECT_EQ(s.region_count, c.counts[1] == 0 ? 1u : 2u);
    const RegionSnapshot handed = std::move(done).snapshot();
    EXPECT_EQ(handed.labels, c.roots) << c.lambda;
    EXPECT_EQ(handed.counts, s.counts) << c.lambda;
    EXPECT_EQ(handed.sums, s.sums) << c.lambda;
    EXPECT_EQ(handed.color_indices, s.color_indices) << c.lambda;
    EXPECT_EQ(handed.region_count, s.region_count) << c.lambda;
    EXPECT_EQ(std::move(done_labels).labels(), c.roots) << c.lambda;
  }
}

TEST(SegmentationPass, MergeKeepsTheVisitingRootAndItsSums) {
  // The one-pixel region on the left absorbs the larger one on its right.
  Raster r(3, 1, 0x0000ff);
  r.set(0, 0, 0x000000);
  auto o = RegionOptimizer::owned(r.bytes, 3, 1, {0, 1, 1}, 1.0f, 0, std::nullopt);
  ASSERT_TRUE(o->iterate(5.0, PassMode::Adjacent, std::nullopt));
  EXPECT_EQ(o->parents()[1], 0);
  EXPECT_EQ(o->regions()[0].count, 3u);
  EXPECT_EQ(o->regions()[1].count, 0u);
  EXPECT_EQ(o->regions()[1].sums, (std::array<float, 4>{}));
  EXPECT_EQ(o->regions()[0].sums[0], 2.0f);
  EXPECT_EQ(o->regions()[0].sums[3], 3.0f);
  // Merged-away regions have no mean: projecting now is refused, not NaN.
  EXPECT_EQ(o->project_palette(false).error().message, "Rebuild connected regions before projecting their palette.");
  o->rebuild();
  auto palette = o->project_palette(false);
  ASSERT_TRUE(palette);
  for (float v : *palette) EXPECT_FALSE(std::isnan(v));
  EXPECT_EQ(o->project_palette(false).error().message, "Regions already have a projected palette.");
}

// The pass written out plainly, with every cost and mean worked out afresh
// at every pixel, over copies of an optimizer's labels, parents and regions.
struct PlainPass {
  std::vector<std::uint8_t> bytes;
  std::uint64_t width, height;
  std::vector<std::int32_t> labels, parents;
  std::vector<RegionStatistic> regions;

  explicit PlainPass(const RegionOptimizer& o, const std::vector<std::uint8_t>& raster)
      : bytes(raster),
        width(o.width()),
        height(o.height()),
        labels(o.raw_labels().begin(), o.raw_labels().end()),
        parents(o.parents()),
        regions(o.regions()) {}

  std::int32_t root(std::size_t p) {
    std::int32_t r = labels[p];
    while (parents[static_cast<std::size_t>(r)] >= 0) r = parents[static_cast<std::size_t>(r)];
    if (r != labels[p]) {
      parents[static_cast<std::size_t>(labels[p])] = r;
      labels[p] = r;
    }
    return r;
  }
  void move(std::size_t p, std::int32_t from, std::int32_t to) {
    labels[p] = to;
    regions[static_cast<std::size_t>(from)].count -= 1;
    regions[static_cast<std::size_t>(to)].count += 1;
    for (int c = 0; c < 4; ++c) {
      const float v = static_cast<float>(bytes[4 * p + c]) * (1.0f / 255.0f);
      regions[static_cast<std::size_t>(to)].sums[c] += v;
      regions[static_cast<std::size_t>(from)].sums[c] -= v;
    }
  }
  void run(float lambda, float final_lambda, PassMode mode, std::uint32_t minimum) {
    const int offsets[8][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {-1, 1}, {1, -1}, {-1, -1}, {1, 1}};
    const auto w = static_cast<std::int64_t>(width), h = static_cast<std::int64_t>(height);
    for (std::int64_t y = 0; y < h; ++y) {
      for (std::int64_t x = 0; x < w; ++x) {
        const auto p = static_cast<std::size_t>(y * w + x);
        std::int32_t a = root(p);
        for (int k = 0; k < (mode == PassMode::Diagonal ? 8 : 2); ++k) {
          const std::int64_t qx = x + offsets[k][0], qy = y + offsets[k][1];
          if (qx < 0 || qy < 0 || qx >= w || qy >= h) continue;
          const auto q = static_cast<std::size_t>(qy * w + qx);
          const std::int32_t b = root(q);
          if (b != a) {
            RegionStatistic& ra = regions[static_cast<std::size_t>(a)];
            RegionStatistic& rb = regions[static_cast<std::size_t>(b)];
            const bool small = ra.count < minimum || rb.count < minimum;
            bool join = false;
            if (mode == PassMode::MinimumPixels) {
              join = small;
            } else if (lambda > merge_cost(ra.sums, ra.count, rb.sums, rb.count) || (lambda == final_lambda && small)) {
              join = true;
            } else {
              float ma[4], mb[4];
              for (int c = 0; c < 4; ++c) {
                ma[c] = ra.sums[c] * (255.0f / static_cast<float>(ra.count));
                mb[c] = rb.sums[c] * (255.0f / static_cast<float>(rb.count));
              }
              auto distance = [&](std::size_t pixel, const float* mean) {
                float d = 0.0f;
                for (int c = 0; c < 4; ++c) {
                  const float e = static_cast<float>(bytes[4 * pixel + c]) - mean[c];
                  d += e * e;
                }
                return d;
              };
              if (distance(p, ma) > distance(p, mb)) {
                move(p, a, b);
              } else if (distance(q, mb) > distance(q, ma)) {
                move(q, b, a);
              }
            }
            if (join) {
              parents[static_cast<std::size_t>(b)] = a;
              ra.count += rb.count;
              for (int c = 0; c < 4; ++c) ra.sums[c] += rb.sums[c];
              rb.count = 0;
              rb.sums = {};
            }
          }
          a = root(p);
        }
      }
    }
  }
};

// Two flat halves, a dark one on the left labelled 0 and a light one on
// the right labelled 1.
std::pair<Raster, std::vector<std::int32_t>> flat_halves(std::uint64_t w, std::uint64_t h) {
  Raster r(w, h);
  std::vector<std::int32_t> labels(w * h);
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      const bool right = x * 2 >= w;
      r.set(x, y, right ? 0xc0c0c0u : 0x404040u);
      labels[y * w + x] = right ? 1 : 0;
    }
  }
  return {std::move(r), std::move(labels)};
}

TEST(SegmentationPass, AgreesWithThePlainPassOnNoisyImages) {
  // Noisy shading in a few soft blocks, cut into small starting regions:
  // long boundaries between the same two regions, with merges and moves
  // among them, in every mode and at and below the final lambda. Several
  // passes run without renumbering, so merged-away labels are followed too.
  // The wide starting regions of the last cases put long stretches of a row
  // inside one region, ending at every place in a row and next to moved pixels.
  // Each image is run opaque (the optimizer then counts alpha rather than
  // adding it) and with translucent noise in alpha (it adds it apart).
  struct Case {
    std::uint64_t width, height;
    int tile;
    PassMode mode;
    float lambda, final_lambda;
    std::uint32_t minimum;
  };
  const Case cases[] = {
      {23, 17, 2, PassMode::Adjacent, 0.02f, 1.0f, 0},      {31, 12, 3, PassMode::Adjacent, 0.3f, 0.3f, 4},
      {16, 16, 1, PassMode::Adjacent, 0.001f, 1.0f, 0},     {20, 20, 2, PassMode::Diagonal, 0.05f, 0.05f, 3},
      {19, 13, 4, PassMode::Diagonal, 0.6f, 1.0f, 0},       {24, 9, 2, PassMode::MinimumPixels, 0.0f, 1.0f, 5},
      {1, 30, 1, PassMode::Adjacent, 0.05f, 1.0f, 0},       {30, 1, 1, PassMode::Diagonal, 0.05f, 0.05f, 2},
      {37, 21, 8, PassMode::Adjacent, 0.02f, 1.0f, 0},      {41, 19, 6, PassMode::Adjacent, 0.3f, 0.3f, 30},
      {29, 14, 7, PassMode::MinimumPixels, 0.0f, 1.0f, 40},
  };
  std::uint32_t seed = 77;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (const Case& c : cases) {
    for (bool translucent : {false, true}) {
      Raster r(c.width, c.height);
      std::vector<std::int32_t> labels(c.width * c.height);
      for (std::uint64_t y = 0; y < c.height; ++y) {
        for (std::uint64_t x = 0; x < c.width; ++x) {
          const std::uint32_t base =
              (x * 3 > c.width * 2 ? 0x40a0c0u : 0x208030u) + (y * 2 > c.height ? 0x300000u : 0u);
          std::uint32_t bgr = 0;
          for (int ch = 0; ch < 3; ++ch) {
            const int v = static_cast<int>((base >> (8 * ch)) & 0xff) + static_cast<int>(next() % 41) - 20;
            bgr |= static_cast<std::uint32_t>(std::clamp(v, 0, 255)) << (8 * ch);
          }
          r.set(x, y, bgr);
          if (translucent) r.bytes[4 * (y * c.width + x) + 3] = static_cast<std::uint8_t>(180 + next() % 61);
          labels[y * c.width + x] = static_cast<std::int32_t>((y / c.tile) * 1000 + x / c.tile);
        }
      }
      auto o = RegionOptimizer::owned(r.bytes, c.width, c.height, labels, c.final_lambda, c.minimum, std::nullopt);
      ASSERT_TRUE(o);
      PlainPass plain(*o, r.bytes);
      for (int pass = 0; pass < 3; ++pass) {
        ASSERT_TRUE(o->iterate(c.lambda, c.mode, std::nullopt));
        plain.run(c.lambda, c.final_lambda, c.mode, c.minimum);
        const std::vector<std::int32_t> raw(o->raw_labels().begin(), o->raw_labels().end());
        const std::vector<std::int32_t> parents = o->parents();
        const std::vector<RegionStatistic> regions = o->regions();
        EXPECT_EQ(raw, plain.labels) << c.width << "x" << c.height << " pass " << pass;
        EXPECT_EQ(parents, plain.parents) << c.width << "x" << c.height << " pass " << pass;
        EXPECT_EQ(regions, plain.regions) << c.width << "x" << c.height << " pass " << pass;
      }
    }
  }
}

TEST(SegmentationPass, PooledLookAheadAgreesWithThePlainPass) {
  // With a pool the pass first looks on its threads for the first pixel
  // whose visit changes anything, and goes on from there. Flat halves that
  // no visit changes hold two bands of one-pixel regions: a noisy one at
  // the top whose merges in the first pass leave labels of merged-away
  // regions behind, and a checkerboard of two far colours further down,
  // which no adjacent pass joins but a pass joining small regions does, so
  // that the first change of the later passes comes after those labels; or
  // no bands at all, or a lambda no pair passes, so that nothing changes.
  // Each runs opaque and with translucent alpha, whose sums are kept apart.
  struct Case {
    std::uint64_t width, height, noisy_rows, checker_from, checker_to;
    int noise;
    PassMode later_mode;
    float lambda;
    std::uint32_t later_minimum, threads;
  };
  const Case cases[] = {
      {160, 110, 12, 70, 90, 20, PassMode::MinimumPixels, 0.02f, 2, 4},
      {150, 120, 10, 100, 101, 30, PassMode::MinimumPixels, 0.02f, 2, 5},
      {150, 120, 10, 100, 101, 30, PassMode::MinimumPixels, 0.02f, 0, 3},
      {170, 100, 16, 50, 100, 12, PassMode::MinimumPixels, 0.01f, 3, 8},
      {131, 130, 0, 3, 9, 0, PassMode::Adjacent, 0.3f, 0, 2},
      {140, 120, 20, 60, 100, 40, PassMode::Adjacent, 0.02f, 0, 3},
      {130, 130, 0, 40, 41, 0, PassMode::Adjacent, 0.0f, 0, 4},
      {128, 128, 30, 0, 0, 20, PassMode::MinimumPixels, 0.02f, 0, 4},
  };
  std::uint32_t seed = 5;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (const Case& c : cases) {
    for (bool translucent : {false, true}) {
      Raster r(c.width, c.height);
      std::vector<std::int32_t> labels(c.width * c.height);
      for (std::uint64_t y = 0; y < c.height; ++y) {
        for (std::uint64_t x = 0; x < c.width; ++x) {
          const std::uint32_t base = x * 2 < c.width ? 0x2080c0u : 0xc08020u;
          std::uint32_t bgr = base;
          bool own = true;
          if (y < c.noisy_rows) {
            bgr = 0;
            for (int ch = 0; ch < 3; ++ch) {
              const int v = static_cast<int>((base >> (8 * ch)) & 0xff) +
                            static_cast<int>(next() % static_cast<std::uint32_t>(2 * c.noise + 1)) - c.noise;
              bgr |= static_cast<std::uint32_t>(std::clamp(v, 0, 255)) << (8 * ch);
            }
          } else if (y >= c.checker_from && y < c.checker_to) {
            bgr = (x + y) % 2 == 0 ? 0x101010u : 0xf0f0f0u;
          } else {
            own = false;
          }
          r.set(x, y, bgr);
          if (translucent) r.bytes[4 * (y * c.width + x) + 3] = static_cast<std::uint8_t>(200 + (x * 7 + y) % 56);
          labels[y * c.width + x] = own ? static_cast<std::int32_t>(2 + y * c.width + x) : (x * 2 < c.width ? 0 : 1);
        }
      }
      auto o = RegionOptimizer::owned(r.bytes, c.width, c.height, labels, 1.0f, 0, std::nullopt);
      ASSERT_TRUE(o);
      o->set_work_pool(std::make_shared<WorkPool>(c.threads));
      PlainPass plain(*o, r.bytes);
      for (int pass = 0; pass < 4; ++pass) {
        const PassMode mode = pass == 0 ? PassMode::Adjacent : c.later_mode;
        const std::uint32_t minimum = pass == 0 ? 0 : c.later_minimum;
        ASSERT_TRUE(o->iterate(c.lambda, mode, minimum));
        plain.run(c.lambda, 1.0f, mode, minimum);
        const std::vector<std::int32_t> raw(o->raw_labels().begin(), o->raw_labels().end());
        EXPECT_EQ(raw, plain.labels) << c.width << "x" << c.height << (translucent ? " translucent" : "") << " pass "
                                     << pass;
        EXPECT_EQ(o->parents(), plain.parents)
            << c.width << "x" << c.height << (translucent ? " translucent" : "") << " pass " << pass;
        EXPECT_EQ(o->regions(), plain.regions)
            << c.width << "x" << c.height << (translucent ? " translucent" : "") << " pass " << pass;
      }
    }
  }
}

TEST(SegmentationPass, PooledLookAheadAgainAfterEveryQuietStretch) {
  // After a pass that changed little, a pooled pass that has gone quiet for
  // a few rows asks its look-ahead where the next change is and goes on from
  // there. Two flat halves hold a few small regions many rows apart: one at
  // the top, a pair in a column (the lower pixel's label is left merged away
  // for the visits below it), one at the end of a row and one at the start of
  // the next, two side by side, one in the last row. The first pass changes
  // nothing; the later ones join them at each place (by lambda, those near
  // their half's colour; by size, all), each found by a look-ahead of its own.
  struct Spot {
    std::uint64_t x, y;
    std::uint32_t bgr;
    std::int32_t label;
  };
  const std::uint64_t w = 160, h = 200;
  const Spot spots[] = {{10, 3, 0x484848u, 2},   {80, 30, 0xb8b8b8u, 3},  {80, 31, 0xb8b8b8u, 3},
                        {159, 70, 0x101010u, 4}, {0, 71, 0xf0f0f0u, 5},   {40, 120, 0x4c4c4cu, 6},
                        {41, 120, 0xe0e0e0u, 7}, {100, 199, 0x202020u, 8}};
  struct Step {
    PassMode mode;
    float lambda;
    std::uint32_t minimum;
  };
  const std::vector<std::vector<Step>> plans = {
      {{PassMode::Adjacent, 0.0f, 0}, {PassMode::MinimumPixels, 0.0f, 3}, {PassMode::Adjacent, 0.02f, 0}},
      {{PassMode::Adjacent, 0.0f, 0},
       {PassMode::Adjacent, 0.05f, 0},
       {PassMode::MinimumPixels, 0.0f, 2},
       {PassMode::Adjacent, 0.05f, 0}},
  };
  auto [r, labels] = flat_halves(w, h);
  for (const Spot& s : spots) {
    r.set(s.x, s.y, s.bgr);
    labels[s.y * w + s.x] = s.label;
  }
  for (std::size_t plan = 0; plan < plans.size(); ++plan) {
    for (std::uint32_t threads : {2u, 4u, 8u}) {
      auto o = RegionOptimizer::owned(r.bytes, w, h, labels, 1.0f, 0, std::nullopt);
      ASSERT_TRUE(o);
      o->set_work_pool(std::make_shared<WorkPool>(threads));
      PlainPass plain(*o, r.bytes);
      for (std::size_t pass = 0; pass < plans[plan].size(); ++pass) {
        const Step& step = plans[plan][pass];
        ASSERT_TRUE(o->iterate(step.lambda, step.mode, step.minimum));
        plain.run(step.lambda, 1.0f, step.mode, step.minimum);
        const std::vector<std::int32_t> raw(o->raw_labels().begin(), o->raw_labels().end());
        EXPECT_EQ(raw, plain.labels) << "plan " << plan << ", " << threads << " threads, pass " << pass;
        EXPECT_EQ(o->parents(), plain.parents) << "plan " << plan << ", " << threads << " threads, pass " << pass;
        EXPECT_EQ(o->regions(), plain.regions) << "plan " << plan << ", " << threads << " threads, pass " << pass;
      }
    }
  }
}

TEST(SegmentationPass, PooledLookAheadAgainKeepsMergedAwayLabelsAsThePlainPass) {
  // Small noisy patches cut into one- and two-pixel regions, far apart in a
  // tall flat image, joined over many passes of a slowly rising lambda:
  // once a pass changes little, the next looks ahead again after each quiet
  // stretch, and the labels its earlier passes left merged away lie before
  // and just after each change it finds.
  const std::uint64_t w = 48, h = 400;
  Raster r(w, h, 0x406080u);
  std::vector<std::int32_t> labels(w * h, 0);
  std::uint32_t seed = 11;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const std::uint64_t patch_rows[] = {2, 60, 130, 131, 250, 390};
  std::int32_t label = 1;
  for (std::uint64_t top : patch_rows) {
    const std::uint64_t left = next() % (w - 8);
    for (std::uint64_t y = top; y < std::min(h, top + 4); ++y) {
      for (std::uint64_t x = left; x < left + 8; ++x) {
        std::uint32_t bgr = 0;
        for (int ch = 0; ch < 3; ++ch) {
          const int v = static_cast<int>((0x406080u >> (8 * ch)) & 0xff) + static_cast<int>(next() % 61) - 30;
          bgr |= static_cast<std::uint32_t>(std::clamp(v, 0, 255)) << (8 * ch);
        }
        r.set(x, y, bgr);
        labels[y * w + x] = label + static_cast<std::int32_t>((x - left) / (1 + next() % 2));
      }
      label += 8;
    }
  }
  const float lambdas[] = {0.0f, 0.002f, 0.004f, 0.006f, 0.008f, 0.01f, 0.015f, 0.02f, 0.03f, 0.05f, 0.08f, 0.1f};
  for (std::uint32_t threads : {2u, 3u, 8u}) {
    auto o = RegionOptimizer::owned(r.bytes, w, h, labels, 1.0f, 0, std::nullopt);
    ASSERT_TRUE(o);
    o->set_work_pool(std::make_shared<WorkPool>(threads));
    PlainPass plain(*o, r.bytes);
    for (std::size_t pass = 0; pass < std::size(lambdas); ++pass) {
      ASSERT_TRUE(o->iterate(lambdas[pass], PassMode::Adjacent, 0));
      plain.run(lambdas[pass], 1.0f, PassMode::Adjacent, 0);
      const std::vector<std::int32_t> raw(o->raw_labels().begin(), o->raw_labels().end());
      EXPECT_EQ(raw, plain.labels) << threads << " threads, pass " << pass;
      EXPECT_EQ(o->parents(), plain.parents) << threads << " threads, pass " << pass;
      EXPECT_EQ(o->regions(), plain.regions) << threads << " threads, pass " << pass;
    }
  }
}

TEST(SegmentationPass, PooledLookAheadPointsTheNextRowAtRootsBeforeAChange) {
  // A visit looks its lower neighbour up, so the visits a look-ahead steps
  // over would have pointed the labels just after the change it finds at
  // their roots before that change. Here one such label, L's, was merged
  // into R by the first pass after its pixel was visited; the next pass
  // joins R into A at the first pixel it changes (reached by the first
  // look-ahead), or at the first after a quiet stretch (reached by a
  // look-ahead of its own, once a pair far above has joined). L's record
  // must then point at R, as the pixel-by-pixel pass leaves it, not at A.
  //
  //   row 200   . . . . . . A R      A lighter grey, R and L grey, the rest
  //   row 201   . L . . . . . R      black; x from 4 to 12
  //   row 202   R L . . . . . R
  //   row 203   R R R R R R R R
  const std::uint64_t w = 48, h = 400;
  constexpr std::uint32_t kGrey = 0x808080u, kLighter = 0x909090u;
  Raster r(w, h, 0);
  std::vector<std::int32_t> labels(w * h, 0);
  const auto place = [&](std::uint64_t x, std::uint64_t y, std::uint32_t bgr, std::int32_t label) {
    r.set(x, y, bgr);
    labels[y * w + x] = label;
  };
  place(11, 200, kLighter, 1);
  for (std::uint64_t y = 200; y < 203; ++y) place(12, y, kGrey, 2);
  for (std::uint64_t x = 4; x <= 12; ++x) place(x, 203, kGrey, 2);
  place(4, 202, kGrey, 2);
  place(5, 201, kGrey, 3);
  place(5, 202, kGrey, 3);
  for (bool with_far_pair : {false, true}) {
    std::vector<std::int32_t> given = labels;
    Raster image = r;
    if (with_far_pair) {
      image.set(20, 20, kLighter);
      image.set(21, 20, kGrey);
      given[20 * w + 20] = 4;
      given[20 * w + 21] = 5;
    }
    for (std::uint32_t threads : {2u, 8u}) {
      auto o = RegionOptimizer::owned(image.bytes, w, h, given, 1.0f, 0, std::nullopt);
      ASSERT_TRUE(o);
      o->set_work_pool(std::make_shared<WorkPool>(threads));
      const auto l = static_cast<std::size_t>(o->raw_labels()[201 * w + 5]);
      const std::int32_t r_label = o->raw_labels()[202 * w + 4];
      PlainPass plain(*o, image.bytes);
      for (const float lambda : {0.0001f, 0.05f, 0.05f}) {
        ASSERT_TRUE(o->iterate(lambda, PassMode::Adjacent, 0));
        plain.run(lambda, 1.0f, PassMode::Adjacent, 0);
      }
      ASSERT_EQ(plain.parents[l], r_label) << "the fixture no longer leaves L pointing at R";
      const std::vector<std::int32_t> raw(o->raw_labels().begin(), o->raw_labels().end());
      EXPECT_EQ(raw, plain.labels) << (with_far_pair ? "far pair, " : "") << threads << " threads";
      EXPECT_EQ(o->parents(), plain.parents) << (with_far_pair ? "far pair, " : "") << threads << " threads";
      EXPECT_EQ(o->regions(), plain.regions) << (with_far_pair ? "far pair, " : "") << threads << " threads";
    }
  }
}

TEST(SegmentationPass, PooledLookAheadWeighsTranslucentAlpha) {
  // Two flat halves, the right one transparent, and far down one pixel of
  // the left whose colour lies between the halves, a little nearer the
  // left's, but whose alpha is the right's. Only its alpha moves it over,
  // and nothing before it changes: a look-ahead that took alpha sums for
  // counts would start the pass after it and leave it where it is.
  const std::uint64_t w = 160, h = 120, odd_y = 100, odd_x = w / 2 - 1;
  auto [r, labels] = flat_halves(w, h);
  for (std::uint64_t p = 0; p < w * h; ++p) {
    if (labels[p] == 1) r.bytes[4 * p + 3] = 0;
  }
  r.set(odd_x, odd_y, 0x7a7a7au);
  r.bytes[4 * (odd_y * w + odd_x) + 3] = 0;
  for (std::uint32_t threads : {1u, 4u}) {
    auto o = RegionOptimizer::owned(r.bytes, w, h, labels, 1.0f, 0, std::nullopt);
    ASSERT_TRUE(o);
    if (threads > 1) o->set_work_pool(std::make_shared<WorkPool>(threads));
    PlainPass plain(*o, r.bytes);
    ASSERT_TRUE(o->iterate(0.01f, PassMode::Adjacent, 0));
    plain.run(0.01f, 1.0f, PassMode::Adjacent, 0);
    const std::vector<std::int32_t> raw(o->raw_labels().begin(), o->raw_labels().end());
    EXPECT_EQ(raw[odd_y * w + odd_x], 1) << threads << " threads";
    EXPECT_EQ(raw, plain.labels) << threads << " threads";
    EXPECT_EQ(o->regions(), plain.regions) << threads << " threads";
  }
}

TEST(SegmentationPass, RefusesBadLambdaAndMinimumAndChangesNothing) {
  Raster r(2, 1);
  auto o = RegionOptimizer::owned(r.bytes, 2, 1, {0, 1}, 1.0f, 0, std::nullopt);
  EXPECT_EQ(o->iterate(-1, PassMode::Adjacent, std::nullopt).error().message,
            "lambda must be a finite nonnegative float32 number.");
  EXPECT_EQ(o->iterate(1, PassMode::Adjacent, 2147483648u).error().message,
            "Pass minimumPixels must be a nonnegative int32 value.");
  EXPECT_EQ(o->snapshot().region_count, 2u);
  EXPECT_TRUE(o->iterate(1, PassMode::MinimumPixels, 2147483647u));
  EXPECT_EQ(o->snapshot().region_count, 1u);
}

TEST(SegmentationOptimizer, RequestConstructorChecks) {
  Raster r(2, 1);
  const std::int64_t labels[] = {5, 5};
  EXPECT_EQ(RegionOptimizer::create(2, 1, r.bytes, labels, 1.0, 2147483648u).error().message,
            "minimumPixels must be a nonnegative int32 value.");
  EXPECT_EQ(RegionOptimizer::create(2, 1, r.bytes, labels, -2.0, 0).error().message,
            "finalLambda must be a finite nonnegative float32 number.");
  const std::int64_t short_labels[] = {0};
  EXPECT_EQ(RegionOptimizer::create(2, 1, r.bytes, short_labels, 1.0, 0).error().message,
            "Optimizer needs one region label per pixel.");
  auto o = RegionOptimizer::create(2, 1, r.bytes, labels, 1.0, 0);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->raw_labels()[0], 0);  // renumbered at once
  EXPECT_EQ(o->regions().size(), 1u);
}

TEST(SegmentationOptimizer, RequestFormOutlivesTheCallersBytes) {
  // A request's buffer may be gone before the optimizer is used; the passes
  // and the renumbering must then still see the bytes it was made from.
  Raster kept(4, 1);
  kept.set(0, 0, 0x102030);
  kept.set(1, 0, 0x112131);
  kept.set(2, 0, 0xc0b0a0);
  kept.set(3, 0, 0xc1b1a1);
  const std::int64_t labels[] = {0, 1, 2, 3};
  auto reference = RegionOptimizer::create(4, 1, kept.bytes, labels, 1.0, 0);
  auto buffer = std::make_unique<std::vector<std::uint8_t>>(kept.bytes);
  auto o = RegionOptimizer::create(4, 1, *buffer, labels, 1.0, 0);
  ASSERT_TRUE(reference && o);
  buffer.reset();
  for (RegionOptimizer* each : {&*reference, &*o}) {
    ASSERT_TRUE(each->iterate(0.1, PassMode::Adjacent, std::nullopt));
    each->rebuild();
  }
  const RegionSnapshot a = reference->snapshot(), b = o->snapshot();
  EXPECT_EQ(b.region_count, 2u);
  EXPECT_EQ(b.labels, a.labels);
  EXPECT_EQ(b.counts, a.counts);
  EXPECT_EQ(b.sums, a.sums);
}

TEST(SegmentationPremerge, QuadtreeGroupsUniformBlocks) {
  // One pixel differing by a full blue step in a 16 x 16 tile: tile error is
  // 255/65536 = 0.00389; every enclosing quadrant is above that.
  Raster odd(16, 16);
  odd.set(0, 0, 0x0000ff);
  struct Case {
    const Raster* raster;
    double threshold;
    std::size_t groups;
  };
  Raster uniform(16, 16, 0x123456), clipped(20, 5, 0x123456), one(1, 1);
  const Case cases[] = {
      {&uniform, 0.0, 1},  // error 0 is not above 0
      {&odd, 0.0039, 1},   // the whole tile counts as uniform
      {&odd, 0.0038, 13},  // 4 single pixels + 3 blocks of 2, 4 and 8
      {&clipped, 0.0, 2},  // two clipped tiles
      {&one, 0.0, 1},
  };
  for (const Case& c : cases) {
    auto labels = initialize_regions(c.raster->width, c.raster->height, c.raster->bytes, c.threshold);
    ASSERT_TRUE(labels);
    EXPECT_EQ(distinct(*labels), c.groups) << c.threshold;
    // Fresh labels come after the pixel indices.
    EXPECT_GE(*std::min_element(labels->begin(), labels->end()),
              static_cast<std::int32_t>(c.raster->width * c.raster->height));
  }
  auto labels = initialize_regions(16, 16, odd.bytes, 0.0038).value();
  EXPECT_NE(labels[0], labels[1]);
  EXPECT_EQ(labels[2], labels[3]);
  EXPECT_EQ(labels[2], labels[16 + 3]);
  EXPECT_NE(labels[2], labels[4]);
  EXPECT_EQ(initialize_regions(16, 16, odd.bytes, -1).error().message,
            "Region threshold must be a finite nonnegative float32 number.");
  EXPECT_EQ(initialize_regions(16, 16, {}, 0).error().message,
            "Region pixels must contain exactly width * height BGRA byte pixels.");
}

TEST(SegmentationPremerge, ReportsEveryTileRowAndStopsOnCallbackError) {
  Raster r(3, 40);
  std::vector<std::int32_t> percents;
  auto labels = initialize(r.view(), 0.0f,
                           [&](std::int32_t stage, std::int32_t step, std::int32_t percent,
                               const ProgressUpdate& u) -> std::expected<void, InputError> {
                             EXPECT_EQ(stage, 3);
                             EXPECT_EQ(step, 0);
                             EXPECT_TRUE(u.labels && u.labels->size() == 120);
                             percents.push_back(percent);
                             return {};
                           });
  ASSERT_TRUE(labels);
  EXPECT_EQ(percents, (std::vector<std::int32_t>{0, 20, 40}));
  auto stopped = initialize(r.view(), 0.0f, [](auto, auto, auto, const ProgressUpdate&) {
    return std::expected<void, InputError>(pixel_input::fail("Document task was cancelled."));
  });
  EXPECT_EQ(stopped.error().message, "Document task was cancelled.");
}

TEST(SegmentationPremerge, RefusesRastersWhoseLabelsWouldOverflow) {
  // Only the sizes are looked at before anything is allocated, so a view
  // that claims the bytes is enough to show the refusal.
  const std::uint8_t dummy[4] = {};
  const std::string sentence = "Segmentation needs a raster whose pre-merge labels fit int32 values.";
  struct Case {
    std::uint64_t w, h;
  } cases[] = {{1, 2147483647}, {46340, 46340}, {16, 134217727}};
  for (const Case& c : cases) {
    RasterView v{std::span<const std::uint8_t>(dummy, 4), c.w, c.h};
    auto r = initialize(v, 0.0f, {});
    ASSERT_FALSE(r) << c.w;
    EXPECT_EQ(r.error().message, sentence);
  }
}

TEST(SegmentationBase, LambdaScheduleEndsWhereTheSinglePrecisionRuleSays) {
  // Final lambdas emulated separately: F = exp(ln(lf / li) / (rise * n)) in
  // double rounded to single, then lambda = lf < lambda * F ? lf : lambda * F.
  struct Case {
    double li, lf, rise;
    int iterations;
    float expected;
  } cases[] = {
      {0.001, 0.1, 0.4, 5, 0.10000000149011612f},   // reaches lf and stays
      {0.001, 0.1, 1.0, 3, 0.09999999403953552f},   // ends a hair below lf
      {0.001, 0.1, 2.0, 3, 0.010000000707805157f},  // still rising
      {1.0, 0.5, 0.5, 4, 0.1767766773700714f},      // falls: one step to lf, then below it
  };
  Raster r(4, 4, 0x808080);
  for (const Case& c : cases) {
    Json p = parameters(0.0001, c.li, c.lf, c.iterations);
    p["Segmenter::rise_fraction"] = c.rise;
    auto s = settings(p).value();
    auto base = run_base(r.view(), s, false, p, {});
    ASSERT_TRUE(base);
    EXPECT_EQ(base->second, c.expected) << c.li << " " << c.rise;
  }
}

TEST(SegmentationBase, ReportsAndMinimumPixelKeyWithTheDiagonalFlag) {
  Raster r(5, 3, 0x101010);
  r.set(2, 1, 0xf0f0f0);
  for (int diagonal : {0, 1}) {
    Json p = parameters(0.0001, 0.0001, 1.0, 3, 4, diagonal);
    auto s = settings(p).value();
    std::vector<std::array<std::int32_t, 3>> seen;
    std::vector<std::optional<std::uint32_t>> minimums;
    std::vector<Json> keys;
    auto base = run_base(r.view(), s, diagonal == 1, p,
                         [&](std::int32_t stage, std::int32_t step, std::int32_t percent,
                             const ProgressUpdate& u) -> std::expected<void, InputError> {
                           seen.push_back({stage, step, percent});
                           minimums.push_back(u.minimum_pixels);
                           keys.push_back(p["Segmenter::min_num_pixels"]);
                           EXPECT_TRUE(u.labels && !u.counts && !u.palette && !u.color_indices);
                           return {};
                         });
    ASSERT_TRUE(base);
    const std::vector<std::array<std::int32_t, 3>> expected = {{3, 0, 0},  {3, 1, 0}, {3, 1, 17},
                                                               {3, 1, 33}, {3, 2, 0}, {3, 3, 0}};
    EXPECT_EQ(seen, expected);
    if (diagonal) {
      EXPECT_EQ(minimums, (std::vector<std::optional<std::uint32_t>>{std::nullopt, 0u, 0u, 0u, 4u, std::nullopt}));
      EXPECT_EQ(keys, (std::vector<Json>{4, 0, 0, 0, 4, 4}));
    } else {
      EXPECT_EQ(minimums, std::vector<std::optional<std::uint32_t>>(6));
      EXPECT_EQ(keys, std::vector<Json>(6, 4));
    }
    EXPECT_EQ(p["Segmenter::min_num_pixels"], 4);
    // The odd pixel is below the minimum and joins its surroundings.
    EXPECT_EQ(base->first.snapshot().region_count, 1u);
  }
}

TEST(SegmentationBase, CallbackErrorEndsTheRunUnchanged) {
  Raster r(4, 4);
  Json p = parameters(0.0001, 0.0001, 1.0, 5, 0, 1);
  auto s = settings(p).value();
  int calls = 0;
  auto base = run_base(r.view(), s, true, p, [&](std::int32_t, std::int32_t step, std::int32_t, const ProgressUpdate&) {
    ++calls;
    if (step == 1) return std::expected<void, InputError>(pixel_input::fail("stop here"));
    return std::expected<void, InputError>();
  });
  ASSERT_FALSE(base);
  EXPECT_EQ(base.error().message, "stop here");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(p["Segmenter::min_num_pixels"], 0);  // left as the passes saw it
}

TEST(SegmentationBase, PresegmentSnapshotsFlatBlocks) {
  // Left half dark, right half light, over a width that is not a tile multiple.
  Raster r(21, 7, 0x202020);
  for (std::uint64_t y = 0; y < 7; ++y)
    for (std::uint64_t x = 11; x < 21; ++x) r.set(x, y, 0xe0e0e0);
  auto s = presegment_regions(21, 7, r.bytes, parameters());
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->region_count, 2u);
  EXPECT_EQ(s->counts, (std::vector<std::int32_t>{77, 70}));
  EXPECT_EQ(s->labels[10], 0);
  EXPECT_EQ(s->labels[11], 1);
  EXPECT_EQ(s->color_indices, (std::vector<std::int32_t>{-1, -1}));
  auto one = presegment_regions(1, 1, Raster(1, 1).bytes, parameters());
  ASSERT_TRUE(one);
  EXPECT_EQ(one->region_count, 1u);
  EXPECT_EQ(presegment_regions(0, 1, {}, parameters()).error().message,
            "Region dimensions must be positive int32 values with an int32 pixel count.");
}

// ---------------------------------------------------------------------------
// Entry and result

float unit(int b) { return static_cast<float>(b * 0.003921568859368563); }

std::array<int, 3> channels(std::uint32_t bgr) { return {int(bgr & 0xff), int((bgr >> 8) & 0xff), int(bgr >> 16)}; }

// Paints rectangles [x0, x1) x [y0, y1) of one colour each.
struct Block {
  std::uint64_t x0, y0, x1, y1;
  std::uint32_t bgr;
};
Raster blocks(std::uint64_t w, std::uint64_t h, std::initializer_list<Block> list) {
  Raster r(w, h);
  for (const Block& b : list)
    for (std::uint64_t y = b.y0; y < b.y1; ++y)
      for (std::uint64_t x = b.x0; x < b.x1; ++x) r.set(x, y, b.bgr);
  return r;
}

// The sums a region of `count` pixels of one colour must carry: byte / 255
// added pixel by pixel in single precision.
std::vector<float> uniform_sums(std::uint32_t bgr, int count) {
  std::vector<float> sums(4, 0.0f);
  auto c = channels(bgr);
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < 3; ++k) sums[k] += unit(c[k]);
    sums[3] += unit(255);
  }
  return sums;
}

constexpr std::uint32_t kC1 = 0x2040e0, kC2 = 0xe02040, kC3 = 0x40e020, kC4 = 0x808080;

TEST(SegmentationEntry, FlatColourBlocksBecomeExactlyTheirRegions) {
  struct Expected {
    std::uint32_t bgr;
    int count;
    int color_index;
  };
  struct Case {
    Raster raster;
    std::vector<Expected> regions;  // in row-major order of first pixel
    std::vector<std::uint32_t> palette;
  };
  const Case cases[] = {
      {blocks(12, 8, {{0, 0, 6, 8, kC1}, {6, 0, 12, 8, kC2}}), {{kC1, 48, 0}, {kC2, 48, 1}}, {kC1, kC2}},
      {blocks(12, 5, {{0, 0, 4, 5, kC3}, {4, 0, 8, 5, kC1}, {8, 0, 12, 5, kC2}}),
       {{kC3, 20, 0}, {kC1, 20, 1}, {kC2, 20, 2}},
       {kC3, kC1, kC2}},
      // Five regions, four colours: the two kC1 blocks do not touch and share an entry.
      {blocks(10, 6, {{0, 0, 4, 3, kC1}, {4, 0, 7, 3, kC2}, {7, 0, 10, 3, kC3}, {0, 3, 5, 6, kC4}, {5, 3, 10, 6, kC1}}),
       {{kC1, 12, 0}, {kC2, 9, 1}, {kC3, 9, 2}, {kC4, 15, 3}, {kC1, 15, 0}},
       {kC1, kC2, kC3, kC4}},
  };
  for (int diagonal : {0, 1}) {
    for (const Case& c : cases) {
      Json p = parameters(0.0001, 0.0001, 1.0, 20, 4, diagonal);
      auto r = segment(c.raster.bytes, c.raster.width, c.raster.height, p, std::nullopt);
      ASSERT_TRUE(r) << r.error().message;
      ASSERT_EQ(r->counts.size(), c.regions.size());
      std::vector<float> sums;
      for (std::size_t i = 0; i < c.regions.size(); ++i) {
        EXPECT_EQ(r->counts[i], c.regions[i].count);
        EXPECT_EQ(r->color_indices[i], c.regions[i].color_index);
        for (float v : uniform_sums(c.regions[i].bgr, c.regions[i].count)) sums.push_back(v);
      }
      EXPECT_EQ(r->sums, sums);
      ASSERT_EQ(r->palette.size(), 4 * c.palette.size());
      for (std::size_t k = 0; k < c.palette.size(); ++k) {
        auto ch = channels(c.palette[k]);
        for (int j = 0; j < 3; ++j) {
          // With the diagonal flag the mean is truncated, not rounded; for
          // these colours and counts both land on the byte (worked out by
          // emulating the single-precision steps).
          EXPECT_EQ(r->palette[4 * k + j], unit(ch[j])) << diagonal;
        }
      }
      // Labels: each pixel's region is the one whose colour it has, and
      // regions are numbered by first appearance.
      std::int32_t next = 0;
      for (std::size_t i = 0; i < r->labels.size(); ++i) {
        ASSERT_LE(r->labels[i], next);
        if (r->labels[i] == next) ++next;
        const std::uint8_t* px = &c.raster.bytes[4 * i];
        const std::uint32_t bgr = px[0] | (px[1] << 8) | (px[2] << 16);
        EXPECT_EQ(c.regions[r->labels[i]].bgr, bgr);
      }
    }
  }
}

TEST(SegmentationEntry, CheckerboardAndOnePixelLines) {
  Raster board(4, 4, 0xffffff);
  for (std::uint64_t y = 0; y < 4; ++y)
    for (std::uint64_t x = 0; x < 4; ++x)
      if ((x + y) % 2 == 0) board.set(x, y, 0x000000);
  // Two single pixels cost 3/2 to join: below that every cell stays its own
  // region, sharing two palette colours.
  auto cells = segment(board.bytes, 4, 4, parameters(0.0001, 1.0, 1.0, 10, 0), std::nullopt);
  ASSERT_TRUE(cells);
  EXPECT_EQ(cells->counts, std::vector<std::int32_t>(16, 1));
  EXPECT_EQ(cells->palette, (std::vector<float>{0, 0, 0, 1, 1, 1, 1, 1}));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(cells->color_indices[i], (i / 4 + i % 4) % 2);
  // Above it everything joins into one grey region (mean 0.5 rounds up to 128).
  auto grey = segment(board.bytes, 4, 4, parameters(0.0001, 2.0, 2.0, 10, 0), std::nullopt);
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->counts, std::vector<std::int32_t>{16});
  EXPECT_EQ(grey->palette, (std::vector<float>{unit(128), unit(128), unit(128), 1}));

  // A horizontal line splits the background into two regions of one colour.
  Raster line = blocks(8, 8, {{0, 0, 8, 8, 0xffffff}, {0, 3, 8, 4, 0xff0000}});
  auto split = segment(line.bytes, 8, 8, parameters(0.0001, 0.0001, 1.0, 20, 4), std::nullopt);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->counts, (std::vector<std::int32_t>{24, 8, 32}));
  EXPECT_EQ(split->color_indices, (std::vector<std::int32_t>{0, 1, 0}));

  // A diagonal line is no 4-connected region: each pixel stands alone
  // without a minimum size, and with one they all dissolve.
  Raster diagonal(6, 6, 0xffffff);
  for (std::uint64_t i = 0; i < 6; ++i) diagonal.set(i, i, 0x000000);
  auto pieces = segment(diagonal.bytes, 6, 6, parameters(0.0001, 0.0001, 1.0, 20, 0), std::nullopt);
  ASSERT_TRUE(pieces);
  EXPECT_EQ(pieces->counts, (std::vector<std::int32_t>{1, 15, 15, 1, 1, 1, 1, 1}));
  EXPECT_EQ(pieces->color_indices, (std::vector<std::int32_t>{0, 1, 1, 0, 0, 0, 0, 0}));
  auto dissolved = segment(diagonal.bytes, 6, 6, parameters(0.0001, 0.0001, 1.0, 20, 2), std::nullopt);
  ASSERT_TRUE(dissolved);
  EXPECT_EQ(dissolved->counts, std::vector<std::int32_t>{36});
}

TEST(SegmentationEntry, ChecksInOrderAndRefusesTheAntiAliasedPath) {
  Raster r(2, 2);
  const Json good = parameters();
  struct Case {
    std::uint64_t w;
    Json p;
    std::optional<std::vector<float>> palette;
    std::string sentence;
  };
  Json bad_settings = good;
  bad_settings["Segmenter::max_iterations"] = 0;
  Json half = good;
  half["Shared::is_anti_aliased"] = 0.5;
  Json missing = good;
  missing.erase("Shared::is_anti_aliased");
  Json anti = good;
  anti["Shared::is_anti_aliased"] = 1;
  const Case cases[] = {
      {3, bad_settings, std::vector<float>{}, "Region pixels must contain exactly width * height BGRA byte pixels."},
      {2, bad_settings, std::vector<float>{}, "Segmenter::max_iterations must be a valid positive int32 value."},
      {2, half, std::vector<float>{}, "Palette must contain four normalized BGRA channels per color."},
      {2, half, std::vector<float>{0, 0, 0}, "Palette must contain four normalized BGRA channels per color."},
      {2, half, std::vector<float>{0, 0, 1.0000001f, 1}, "Palette channels must be finite numbers from 0 to 1."},
      {2, half, std::vector<float>{0, -0.5f, 0, 1}, "Palette channels must be finite numbers from 0 to 1."},
      {2, half, std::vector<float>{0, -0.0f, 0, 1}, "Shared::is_anti_aliased must be 0 or 1."},
      {2, missing, std::nullopt, "Shared::is_anti_aliased must be 0 or 1."},
      {2, anti, std::nullopt, "SubPixelSegmenter::lambda_f must be a finite nonnegative float32 number."},
      {2, anti, std::vector<float>{0, 0, 0, 1},
       "SubPixelSegmenter::lambda_f must be a finite nonnegative float32 number."},
  };
  for (const Case& c : cases) {
    Json p = c.p;
    auto result = segment_with_moments(r.bytes, c.w, 2, r.bytes, p, c.palette, {});
    ASSERT_FALSE(result) << c.sentence;
    EXPECT_EQ(result.error().message, c.sentence);
    // Resolved once, the same parameters are refused at the same point.
    auto typed = segment_with_parameters(r.bytes, c.w, 2, RasterView{r.bytes, c.w, 2},
                                         SegmentationParameters::from_json(c.p), c.palette, {});
    ASSERT_FALSE(typed) << c.sentence;
    EXPECT_EQ(typed.error().message, c.sentence);
  }
  EXPECT_EQ(segment_unweighted(r.bytes, 2, 2, anti, std::nullopt).error().message,
            "segmentUnweighted requires anti-aliasing disabled.");
  EXPECT_EQ(segment_unweighted(r.bytes, 2, 2, missing, std::nullopt).error().message,
            "segmentUnweighted requires anti-aliasing disabled.");
  EXPECT_TRUE(segment_unweighted(r.bytes, 2, 2, good, std::nullopt));
}

using Report = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::string>;

// Records (stage, step, percent, lists present as l/c/p/i).
SegmentationCallback recorder(std::vector<Report>& reports) {
  return [&reports](std::int32_t stage, std::int32_t step, std::int32_t percent,
                    const ProgressUpdate& u) -> std::expected<void, InputError> {
    std::string lists;
    if (u.labels) lists += 'l';
    if (u.counts) lists += 'c';
    if (u.palette) lists += 'p';
    if (u.color_indices) lists += 'i';
    reports.emplace_back(stage, step, percent, lists);
    return {};
  };
}

TEST(SegmentationEntry, ReportsOfTheBasePathWithTheDiagonalFlag) {
  Raster r =
      blocks(10, 6, {{0, 0, 4, 3, kC1}, {4, 0, 7, 3, kC2}, {7, 0, 10, 3, kC3}, {0, 3, 5, 6, kC4}, {5, 3, 10, 6, kC1}});
  Json p = parameters(0.0001, 0.0001, 1.0, 2, 4, 1);
  std::vector<Report> reports;
  auto result = segment_with_moments(r.bytes, 10, 6, r.bytes, p, std::nullopt, recorder(reports));
  ASSERT_TRUE(result);
  // Five regions: ceil(5 / 4) = 2 reports at 200 i / 4.
  const std::vector<Report> expected = {{3, 0, 0, "l"},  {3, 1, 0, "l"},   {3, 1, 25, "l"},
                                        {3, 2, 0, "l"},  {3, 3, 0, "l"},   {3, 4, 0, "l"},
                                        {3, 4, 50, "l"}, {6, -1, 0, "lp"}, {6, -2, 0, "lcpi"}};
  EXPECT_EQ(reports, expected);

  reports.clear();
  Raster one(1, 1, kC2);
  auto single = segment_with_moments(one.bytes, 1, 1, one.bytes, p, std::nullopt, recorder(reports));
  ASSERT_TRUE(single);
  EXPECT_EQ(single->counts, std::vector<std::int32_t>{1});
  EXPECT_EQ(single->palette.size(), 4u);
  EXPECT_EQ(std::count(reports.begin(), reports.end(), Report{3, 4, 0, "l"}), 1);
}

// The entry over resolved parameters and the request form give the same
// result and the same reports on every path; only the request form writes
// the minimum region size it reports into its parameters.
TEST(SegmentationEntry, ResolvedParametersGiveWhatTheRequestFormGives) {
  const Raster r =
      blocks(10, 6, {{0, 0, 4, 3, kC1}, {4, 0, 7, 3, kC2}, {7, 0, 10, 3, kC3}, {0, 3, 5, 6, kC4}, {5, 3, 10, 6, kC1}});
  Json anti_aliased = parameters(0.0001, 0.0001, 0.1, 20);
  anti_aliased["Shared::is_anti_aliased"] = 1;
  anti_aliased["SubPixelSegmenter::lambda_f"] = 0.1;
  anti_aliased["SubPixelSegmenter::color_cluster_margin"] = 0.1;
  anti_aliased["SubPixelSegmenter::use_connected_24_iteration"] = 0;
  anti_aliased["SubPixelSegmentation::self_weight_eps"] = 0.1;
  anti_aliased["SubPixelSegmentation::self_weight_penalty_low"] = 0.01;
  anti_aliased["SubPixelSegmentation::self_weight_penalty_high"] = 1.0;
  const std::vector<float> palette = {0.88f, 0.25f, 0.13f, 1, 0.5f, 0.5f, 0.5f, 1};
  struct Case {
    const char* path;
    Json p;
    std::optional<std::vector<float>> palette;
  };
  const Case cases[] = {
      {"base", parameters(0.0001, 0.0001, 1.0, 4, 7), std::nullopt},
      {"base, diagonal", parameters(0.0001, 0.0001, 1.0, 4, 7, 1), std::nullopt},
      {"palette", parameters(0.0001, 0.0001, 1.0, 4, 7), palette},
      {"anti-aliased", anti_aliased, std::nullopt},
  };
  for (const Case& c : cases) {
    Json request = c.p;
    request["Segmenter::min_num_pixels"] = 7;
    std::vector<Report> request_reports, typed_reports;
    std::vector<Json> written;  // the request form's key at each report
    const SegmentationCallback record = recorder(request_reports);
    auto from_request =
        segment_with_moments(r.bytes, 10, 6, r.bytes, request, c.palette,
                             [&](std::int32_t stage, std::int32_t step, std::int32_t percent, const ProgressUpdate& u) {
                               written.push_back(request["Segmenter::min_num_pixels"]);
                               return record(stage, step, percent, u);
                             });
    ASSERT_TRUE(from_request) << c.path << ": " << from_request.error().message;

    Json resolved_from = c.p;
    resolved_from["Segmenter::min_num_pixels"] = 7;
    const Json before = resolved_from;
    auto typed =
        segment_with_parameters(r.bytes, 10, 6, RasterView{r.bytes, 10, 6},
                                SegmentationParameters::from_json(resolved_from), c.palette, recorder(typed_reports));
    ASSERT_TRUE(typed) << c.path << ": " << typed.error().message;

    EXPECT_EQ(typed->labels, from_request->labels) << c.path;
    EXPECT_EQ(typed->counts, from_request->counts) << c.path;
    EXPECT_EQ(typed->sums, from_request->sums) << c.path;
    EXPECT_EQ(typed->palette, from_request->palette) << c.path;
    EXPECT_EQ(typed->color_indices, from_request->color_indices) << c.path;
    EXPECT_EQ(typed_reports, request_reports) << c.path;
    EXPECT_EQ(resolved_from, before) << c.path;
    // Only the diagonal pass lowers the minimum while the adjacent passes run.
    const bool lowered = std::find(written.begin(), written.end(), Json(0)) != written.end();
    EXPECT_EQ(lowered, std::string(c.path) == "base, diagonal") << c.path;
    EXPECT_EQ(request["Segmenter::min_num_pixels"], 7) << c.path;
  }
}

TEST(SegmentationEntry, FinishWithoutMinimumKeepsSinglePixels) {
  Raster r(3, 1, 0x000000);
  r.set(1, 0, 0xffffff);
  auto o = RegionOptimizer::owned(r.bytes, 3, 1, {0, 1, 0}, 0.1f, 0, std::vector<float>{0, 0, 0, 1, 1, 1, 1, 1});
  ASSERT_TRUE(o);
  auto kept = finish(std::move(*o), {0, 0, 0, 1, 1, 1, 1, 1}, 0.1f, {});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->counts, (std::vector<std::int32_t>{1, 1, 1}));
  EXPECT_EQ(kept->color_indices, (std::vector<std::int32_t>{0, 1, 0}));
  // With a minimum of 2 the single pixels merge; the visiting root (the
  // first black pixel) keeps its colour.
  o = RegionOptimizer::owned(r.bytes, 3, 1, {0, 1, 0}, 0.1f, 2, std::vector<float>{0, 0, 0, 1, 1, 1, 1, 1});
  auto merged = finish(std::move(*o), {0, 0, 0, 1, 1, 1, 1, 1}, 0.1f, {});
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->counts, std::vector<std::int32_t>{3});
  EXPECT_EQ(merged->color_indices, std::vector<std::int32_t>{0});
}

TEST(SegmentationEntry, DocumentProgressIsSmoothAndCancellationKeepsResultsSoFar) {
  Raster r = blocks(40, 30, {{0, 0, 40, 30, kC4}, {5, 5, 20, 25, kC1}, {22, 3, 37, 12, kC2}});
  const Json p = parameters(0.0001, 0.0001, 1.0, 30, 3, 1);
  SegmentationRunner runner = [](std::span<const std::uint8_t> bytes, std::uint64_t w, std::uint64_t h,
                                 Json& parameters, const std::optional<std::vector<float>>& palette,
                                 const SegmentationCallback& progress) -> std::expected<void, InputError> {
    auto result = segment_with_moments(bytes, w, h, bytes, parameters, palette, progress);
    if (!result) return std::unexpected(result.error());
    return {};
  };
  std::vector<double> fractions;
  SegmentationState state(nullptr, 40, 30, std::nullopt);
  auto done = state.run(
      r.bytes, 40, 30, p, std::nullopt,
      [&](const SegmentationProgress& progress, const SegmentationSnapshot&) {
        fractions.push_back(progress.fraction);
        return std::expected<void, InputError>();
      },
      runner);
  ASSERT_TRUE(done) << done.error().message;
  ASSERT_GT(fractions.size(), 10u);
  for (std::size_t i = 0; i < fractions.size(); ++i) {
    EXPECT_GE(fractions[i], 0.0);
    EXPECT_LE(fractions[i], 1.0);
    if (i > 0) {
      EXPECT_GE(fractions[i], fractions[i - 1]) << i;
    }
  }
  auto direct = segment(r.bytes, 40, 30, p, std::nullopt).value();
  EXPECT_EQ(state.snapshot().counts, direct.counts);
  EXPECT_EQ(state.snapshot().color_indices, direct.color_indices);
  EXPECT_EQ(state.snapshot().labels, direct.labels);
  EXPECT_EQ(direct.counts.size(), 3u);

  // Cancel during the passes: the error comes back unchanged and the
  // snapshot keeps the labels reported so far.
  int seen = 0;
  SegmentationState cancelled(nullptr, 40, 30, std::nullopt);
  auto stopped = cancelled.run(
      r.bytes, 40, 30, p, std::nullopt,
      [&](const SegmentationProgress&, const SegmentationSnapshot&) {
        if (++seen == 6) return std::expected<void, InputError>(pixel_input::fail("Document task was cancelled."));
        return std::expected<void, InputError>();
      },
      runner);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "Document task was cancelled.");
  ASSERT_TRUE(cancelled.snapshot().labels);
  EXPECT_EQ(cancelled.snapshot().labels->size(), 1200u);
}

// ---------------------------------------------------------------------------
// Given palette

TEST(SegmentationPalette, NearestColoursBecomeRegionsAndTheWholePaletteIsKept) {
  // Dark greys all nearest to black; red and white never taken.
  Raster r(5, 4, 0x101010);
  r.set(2, 2, 0x202020);
  const std::vector<float> palette = {0, 0, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1};
  auto result = segment(r.bytes, 5, 4, parameters(), palette);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->counts, std::vector<std::int32_t>{20});
  EXPECT_EQ(result->color_indices, std::vector<std::int32_t>{0});
  EXPECT_EQ(result->palette, palette);
  EXPECT_EQ(result->labels, std::vector<std::int32_t>(20, 0));
  // Sums come from the pixels, added in raster order (the odd pixel is index 12).
  float blue = 0;
  for (int i = 0; i < 20; ++i) blue += unit(i == 12 ? 0x20 : 0x10);
  EXPECT_EQ(result->sums[0], blue);
}

TEST(SegmentationPalette, RepairsDiagonalContactsAndRemovesSmallRegions) {
  // Two black squares touching only at a corner, on white; one off-white
  // pixel breaks the tie between the two diagonals.
  Raster r = blocks(4, 4, {{0, 0, 4, 4, 0xffffff}, {0, 0, 2, 2, 0x000000}, {2, 2, 4, 4, 0x000000}});
  r.set(3, 0, 0xe0e0e0);
  const std::vector<float> palette = {1, 1, 1, 1, 0, 0, 0, 1};
  std::vector<Report> reports;
  std::vector<std::vector<std::int32_t>> lists;
  auto record = recorder(reports);
  Json p = parameters();
  auto result = segment_with_moments(r.bytes, 4, 4, r.bytes, p, palette,
                                     [&](std::int32_t stage, std::int32_t step, std::int32_t percent,
                                         const ProgressUpdate& u) -> std::expected<void, InputError> {
                                       if (u.labels) lists.emplace_back(u.labels->begin(), u.labels->end());
                                       return record(stage, step, percent, u);
                                     });
  ASSERT_TRUE(result) << result.error().message;
  const std::vector<Report> expected = {{2, 0, 0, "l"}, {2, 1, 0, "l"},   {2, 2, 0, "l"},    {2, 3, 0, "l"},
                                        {2, 4, 0, ""},  {6, -1, 0, "lp"}, {6, -2, 0, "lcpi"}};
  EXPECT_EQ(reports, expected);
  const std::vector<std::int32_t> colour_map = {1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 1};
  EXPECT_EQ(lists[0], colour_map);
  // Step 1 shows the four components of the unrepaired map.
  EXPECT_EQ(lists[1], (std::vector<std::int32_t>{0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3}));
  EXPECT_EQ(lists[2], colour_map);
  // The repair moves one pixel of the 2 x 2 crossing so one colour connects.
  int changed = 0;
  for (std::size_t i = 0; i < 16; ++i) changed += lists[3][i] != colour_map[i];
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(result->counts.size(), 3u);
  EXPECT_EQ(result->palette, palette);

  // A stray pixel below the minimum joins a neighbour; the visiting root keeps its colour.
  Raster stray(3, 3, 0xffffff);
  stray.set(1, 1, 0x000000);
  auto cleaned = segment(stray.bytes, 3, 3, parameters(0.0001, 0.0001, 1.0, 50, 2), palette);
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(cleaned->counts, std::vector<std::int32_t>{9});
  EXPECT_EQ(cleaned->color_indices, std::vector<std::int32_t>{0});
  auto kept = segment(stray.bytes, 3, 3, parameters(0.0001, 0.0001, 1.0, 50, 0), palette);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->counts, (std::vector<std::int32_t>{8, 1}));
  EXPECT_EQ(kept->color_indices, (std::vector<std::int32_t>{0, 1}));
}

}  // namespace
}  // namespace quillory
