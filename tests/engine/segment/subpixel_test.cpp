#include "engine/segment/subpixel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "engine/decode/image_input.h"
#include "engine/document/image_document.h"
#include "engine/document/settings.h"
#include "engine/segment/segmentation.h"
#include "engine/segment/segmentation_state.h"
#include "tests/support/sample_image.h"

namespace quillory {
namespace {

constexpr float kUnit = 0.003921569f;

Json subpixel_parameters() {
  return Json{{"Shared::is_anti_aliased", 1},
              {"Segmenter::max_iterations", 50},
              {"Segmenter::lambda_pre", 0.0001},
              {"Segmenter::lambda_initial", 0.0001},
              {"Segmenter::lambda_final", 0.1},
              {"Segmenter::min_num_pixels", 0},
              {"Segmenter::num_iter_btwn_renum", 5},
              {"Segmenter::rise_fraction", 0.4},
              {"Segmenter::size_penalty_weight", 0.0},
              {"Segmenter::use_over_seg_diag_extr", 0},
              {"SubPixelSegmenter::lambda_f", 0.1},
              {"SubPixelSegmenter::color_cluster_margin", 0.1},
              {"SubPixelSegmenter::use_connected_24_iteration", 0},
              {"SubPixelSegmentation::self_weight_eps", 0.1},
              {"SubPixelSegmentation::self_weight_penalty_low", 0.01},
              {"SubPixelSegmentation::self_weight_penalty_high", 1.0}};
}

struct Image {
  std::uint64_t w = 0, h = 0;
  std::vector<std::uint8_t> bytes;
  std::vector<double> coverage;  // of colour B per pixel
  RasterView view() const { return {bytes, w, h}; }
};

using Color = std::array<std::uint8_t, 4>;

// Pixel colours from the share of each pixel square that a shape covers.
// `extent(x, y0, y1)` gives the covered length of the vertical segment at x
// between y0 and y1; its integral over the pixel's columns (fine midpoint
// steps of a function that is linear or a smooth chord) is the coverage.
Image draw(std::uint64_t w, std::uint64_t h, Color a, Color b,
           const std::function<double(double, double, double)>& extent) {
  Image img;
  img.w = w;
  img.h = h;
  constexpr int kSteps = 512;
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      double area = 0;
      for (int s = 0; s < kSteps; ++s) {
        const double px = static_cast<double>(x) + (s + 0.5) / kSteps;
        area += extent(px, static_cast<double>(y), static_cast<double>(y) + 1) / kSteps;
      }
      area = std::clamp(area, 0.0, 1.0);
      img.coverage.push_back(area);
      for (int c = 0; c < 4; ++c)
        img.bytes.push_back(static_cast<std::uint8_t>(std::lround(a[c] * (1 - area) + b[c] * area)));
    }
  return img;
}

double clip(double lo, double hi, double y0, double y1) { return std::max(0.0, std::min(hi, y1) - std::max(lo, y0)); }

const Color kBlue{200, 60, 30, 255}, kYellow{40, 200, 240, 255};

Image diagonal_edge() {
  // Colour B below the line y = 0.6 x + 6.
  return draw(40, 32, kBlue, kYellow, [](double x, double y0, double y1) { return clip(0.6 * x + 6, 1e9, y0, y1); });
}

Image circle() {
  return draw(36, 36, kBlue, kYellow, [](double x, double y0, double y1) {
    const double cx = 17.3, cy = 18.1, r = 10.4;
    const double d = r * r - (x - cx) * (x - cx);
    if (d <= 0) return 0.0;
    return clip(cy - std::sqrt(d), cy + std::sqrt(d), y0, y1);
  });
}

// ---------------------------------------------------------------------------
// Statistics and blend costs

TEST(SubpixelStatistics, OneRegionIsAllInteriorWithTheUpperMedian) {
  // Four pixels: blue bytes 10, 40, 20, 30; the sorted list is 10 20 30 40
  // and the element at position 2 is 30.
  std::vector<std::uint8_t> bytes = {10, 0, 0, 255, 40, 0, 0, 255, 20, 0, 0, 255, 30, 0, 0, 255};
  const std::vector<std::int64_t> labels = {7, 7, 7, 7};
  auto s = subpixel::build_subpixel_statistics(2, 2, bytes, labels, subpixel_parameters(), 0);
  ASSERT_TRUE(s.has_value()) << s.error().message;
  ASSERT_EQ(s->regions.size(), 1u);
  const SubpixelRegion& r = s->regions[0];
  EXPECT_EQ(s->labels, (std::vector<std::int32_t>{0, 0, 0, 0}));
  EXPECT_TRUE(r.band.empty());
  EXPECT_EQ(r.count, 4u);
  EXPECT_EQ(r.interior_count, 4u);
  EXPECT_EQ(r.reference_color[0], 30 * kUnit);
  EXPECT_EQ(r.reference_color[3], 255 * kUnit);
  EXPECT_EQ(r.region_cost, r.interior_cost);
  // Blue spread around 30/255: (10-30)^2 + (40-30)^2 + (20-30)^2 + 0, in units.
  EXPECT_NEAR(r.interior_cost, (400.0 + 100 + 100) / (255.0 * 255.0), 1e-6);
}

TEST(SubpixelStatistics, ALargeRegionTakesTheUpperMedianToo) {
  // One region, every pixel interior, the values scattered over the image:
  // a few hundred pixels, and thousands (whose bytes are counted rather than
  // listed once there are many). Blue: half at 10 and half at 200, so
  // position n / 2 of the sorted list is the first 200; green: one more at
  // 10, so it is still 10; red: a spread of values whose middle a full sort
  // of them finds; alpha: all 255.
  for (const auto& [w, h] : {std::pair<std::uint64_t, std::uint64_t>{20, 16}, {80, 64}}) {
    const std::uint64_t n = w * h;
    std::vector<std::uint8_t> bytes(n * 4);
    std::vector<std::uint8_t> reds;
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t k = (i * 97) % n;  // 97 is prime to n: every k once
      bytes[4 * i] = k < n / 2 ? 10 : 200;
      bytes[4 * i + 1] = k < n / 2 + 1 ? 10 : 200;
      bytes[4 * i + 2] = static_cast<std::uint8_t>((k * k * 7 + 3) % 251);
      bytes[4 * i + 3] = 255;
      reds.push_back(bytes[4 * i + 2]);
    }
    std::sort(reds.begin(), reds.end());
    const std::vector<std::int64_t> labels(n, 3);
    auto s = subpixel::build_subpixel_statistics(w, h, bytes, labels, subpixel_parameters(), 0);
    ASSERT_TRUE(s.has_value()) << s.error().message;
    ASSERT_EQ(s->regions.size(), 1u);
    const SubpixelRegion& r = s->regions[0];
    ASSERT_EQ(r.interior_count, n);
    EXPECT_EQ(r.reference_color[0], 200 * kUnit) << n;
    EXPECT_EQ(r.reference_color[1], 10 * kUnit) << n;
    EXPECT_EQ(r.reference_color[2], static_cast<float>(reds[n / 2]) * kUnit) << n;
    EXPECT_EQ(r.reference_color[3], 255 * kUnit) << n;
  }
}

TEST(SubpixelStatistics, BandsReachOneOrTwoPixelsAcrossTheEdge) {
  // 5 x 1: two pixels of A, three of B.
  std::vector<std::uint8_t> bytes;
  for (int x = 0; x < 5; ++x) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(x < 2 ? 0 : 255), 0, 0, 255});
  const std::vector<std::int64_t> labels = {0, 0, 1, 1, 1};
  auto eight = subpixel::build_subpixel_statistics(5, 1, bytes, labels, subpixel_parameters(), 0);
  ASSERT_TRUE(eight.has_value());
  EXPECT_EQ(eight->regions[0].band, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(eight->regions[1].band, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(eight->regions[0].interior_count, 1u);
  EXPECT_EQ(eight->regions[1].interior_count, 2u);
  // Fewer than three interior pixels: the mean is the reference colour.
  EXPECT_EQ(eight->regions[0].reference_color[0], 0.0f);
  EXPECT_EQ(eight->regions[1].reference_color[0], (255 * kUnit * 3) * (1.0f / 3.0f));
  auto wide = subpixel::build_subpixel_statistics(5, 1, bytes, labels, subpixel_parameters(), 1);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(wide->regions[0].band, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(wide->regions[1].band, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(wide->regions[0].interior_count, 0u);
  EXPECT_EQ(wide->regions[1].interior_count, 1u);
  // Pixels that are their own region's colour cost almost nothing (the
  // solver's slight pull towards even blends aside).
  for (std::uint32_t p : eight->regions[0].band) EXPECT_LT(eight->pixel_costs[p], 0.001);
}

TEST(SubpixelStatistics, PixelCostOfAnEvenBlend) {
  // 3 x 1: black, mid grey, light grey as three regions.
  std::vector<std::uint8_t> bytes = {0, 0, 0, 255, 100, 100, 100, 255, 200, 200, 200, 255};
  const std::vector<std::int64_t> labels = {0, 1, 2};
  auto s = subpixel::build_subpixel_statistics(3, 1, bytes, labels, subpixel_parameters(), 0);
  ASSERT_TRUE(s.has_value());
  // With region 1 counted as region 2 the middle pixel is half black, half
  // light grey: no residual, own weight 1/2, so only the mild penalty
  // low * (1 - 1/2) applies (eps 0.1 is below the weight).
  BlendFit fit;
  const SelfWeights weights{0.1f, 0.01f, 1.0f};
  auto c = subpixel::pixel_cost(RasterView{bytes, 3, 1}, *s, subpixel::neighbor_table(0), weights, 1, 1, 2, fit);
  ASSERT_TRUE(c.has_value());
  EXPECT_NEAR(fit.own_weight, 0.5, 1e-6);
  EXPECT_NEAR(*c, 0.5 * static_cast<double>(0.01f), 1e-6);
  // Counted as itself, the three colours lie on one line and the solver may
  // share the weight out; the pixel still has no residual and the own
  // weight stays above eps, so at most the mild penalty remains.
  c = subpixel::pixel_cost(RasterView{bytes, 3, 1}, *s, subpixel::neighbor_table(0), weights, 1, -1, -1, fit);
  EXPECT_GT(fit.own_weight, 0.1);
  EXPECT_LT(*c, static_cast<double>(0.01f) + 1e-6);
  // Priced as the light region alone (own weight 0 is impossible with one
  // colour): a pixel whose region's colour is far off pays the residual.
  const std::vector<std::int32_t> all_light = {2, 2, 2};
  SubpixelState single = *s;
  single.labels = all_light;
  c = subpixel::pixel_cost(RasterView{bytes, 3, 1}, single, subpixel::neighbor_table(0), weights, 1, -1, -1, fit);
  const float d = 100 * kUnit - 200 * kUnit;
  EXPECT_NEAR(*c, static_cast<double>(3 * d * d), 1e-6);
}

TEST(SubpixelStatistics, InteriorErrorClampsColourSpreadButNotAlpha) {
  SubpixelRegion r;
  r.interior_count = 2;
  r.interior_sums = {0.5f, 0, 0, 2};
  r.interior_squares = {0.125f, 0, 0, 1.9f};  // alpha "spread" 1.9 - 2 * 1 = -0.1
  const double e = subpixel::interior_error(r, {0.25f, 0, 0, 1});
  // Blue: 2 * 0^2 + (0.125 - 2 * 0.0625) = 0; alpha: 0 + (1.9 - 2) unclamped.
  EXPECT_NEAR(e, static_cast<double>(1.9f) - 2.0, 1e-12);
  r.interior_count = 0;
  EXPECT_EQ(subpixel::interior_error(r, {1, 1, 1, 1}), 0.0);
}

TEST(SubpixelStatistics, RefusesMissingWeightsAndBadLabels) {
  const std::vector<std::uint8_t> bytes(16, 0);
  Json p = subpixel_parameters();
  p.erase("SubPixelSegmentation::self_weight_penalty_low");
  EXPECT_EQ(subpixel::build_subpixel_statistics(2, 2, bytes, std::vector<std::int64_t>(4, 0), p, 0).error().message,
            "SubPixelSegmentation::self_weight_penalty_low must be a finite nonnegative float32 number.");
  EXPECT_EQ(subpixel::build_subpixel_statistics(2, 2, bytes, std::vector<std::int64_t>(3, 0), subpixel_parameters(), 0)
                .error()
                .message,
            "Optimizer needs one region label per pixel.");
}

// ---------------------------------------------------------------------------
// Merging

// A 6 x 3 strip: dark | one column of 50 % grey | light, as three regions.
struct Strip {
  std::vector<std::uint8_t> bytes;
  std::vector<std::int64_t> labels;
  Strip() {
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 7; ++x) {
        const std::uint8_t v = x < 3 ? 20 : x == 3 ? 120 : 220;
        bytes.insert(bytes.end(), {v, v, v, 255});
        labels.push_back(x < 3 ? 0 : x == 3 ? 1 : 2);
      }
  }
};

TEST(SubpixelModelTest, MergesAnEdgeColumnIntoANeighbour) {
  Strip s;
  auto model = SubpixelModel::create_checked(7, 3, s.bytes, s.labels, subpixel_parameters(), 0);
  ASSERT_TRUE(model.has_value()) << model.error().message;
  auto to_light = model->merge_cost(1, 2, 1.0);
  auto to_dark = model->merge_cost(1, 0, 1.0);
  ASSERT_TRUE(to_light && to_dark);
  // The grey column is an even blend of both sides: merging it either way
  // costs little, far less than merging the two large regions.
  EXPECT_LT(*to_light, 0.1);
  EXPECT_LT(*to_dark, 0.1);
  auto big = model->merge_cost(0, 2, 1000.0);
  ASSERT_TRUE(big.has_value());
  EXPECT_GT(*big, 1.0);
  // Lambda 0 accepts only merges that lower the cost.
  auto none = model->iterate(0.0, 1, 1, false);
  ASSERT_TRUE(none.has_value());
  auto merged = model->iterate(0.1, 3, 100, false);
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(*merged, 1u);
  const auto& regions = model->state().regions;
  EXPECT_EQ(regions[1].count, 0u);
  EXPECT_EQ(regions[0].count + regions[2].count, 21u);
  const std::set<std::int32_t> left(model->state().labels.begin(), model->state().labels.end());
  EXPECT_EQ(left, (std::set<std::int32_t>{0, 2}));
  for (const auto& r : regions) EXPECT_TRUE(std::is_sorted(r.band.begin(), r.band.end()));
  EXPECT_EQ(model->merge(1, 0).error().message,
            "Merge source and target must be active region identifiers in the model.");
  // After a rebuild the incremental counts and sums are the exact ones.
  SubpixelState before = model->snapshot();
  ASSERT_TRUE(model->rebuild(0).has_value());
  std::uint32_t total = 0;
  for (const auto& r : model->state().regions) total += r.count;
  EXPECT_EQ(total, 21u);
  EXPECT_EQ(model->state().regions.size(), 2u);
  (void)before;
}

// Merges relabel every pixel the source has gathered from earlier merges,
// whichever side of a merge those pixels came in on.
TEST(SubpixelModelTest, ChainedMergesRelabelEveryGatheredPixel) {
  // An 8 x 3 image of four two-pixel-wide stripes of different greys,
  // numbered 0 to 3 from the left.
  std::vector<std::uint8_t> bytes;
  std::vector<std::int64_t> labels;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 8; ++x) {
      const auto v = static_cast<std::uint8_t>(30 + 60 * (x / 2));
      bytes.insert(bytes.end(), {v, v, v, 255});
      labels.push_back(x / 2);
    }
  struct Case {
    std::vector<std::pair<std::int64_t, std::int64_t>> merges;
    std::array<std::int32_t, 4> stripes;  // the final region of each stripe
  };
  const std::vector<Case> cases = {
      {{{0, 1}, {2, 1}, {1, 3}}, {3, 3, 3, 3}},  // two sources into one target, then it moves on
      {{{1, 0}, {0, 2}}, {2, 2, 2, 3}},
      {{{3, 2}, {1, 0}, {2, 0}}, {0, 0, 0, 0}},  // two gathered regions joined
      {{{0, 3}, {3, 1}, {2, 1}}, {1, 1, 1, 1}},  // across the image and back
  };
  for (const Case& c : cases) {
    auto model = SubpixelModel::create_checked(8, 3, bytes, labels, subpixel_parameters(), 0);
    ASSERT_TRUE(model.has_value()) << model.error().message;
    for (const auto& [from, to] : c.merges) ASSERT_TRUE(model->merge(from, to).has_value()) << from << " > " << to;
    std::vector<std::int32_t> expected;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 8; ++x) expected.push_back(c.stripes[static_cast<std::size_t>(x / 2)]);
    EXPECT_EQ(model->state().labels, expected)
        << "after " << c.merges.size() << " merges ending " << c.merges.back().first << " > " << c.merges.back().second;
    std::uint32_t total = 0;
    for (const auto& r : model->state().regions) total += r.count;
    EXPECT_EQ(total, 24u);
  }
}

TEST(SubpixelModelTest, RequestChecks) {
  Strip s;
  auto model = SubpixelModel::create_checked(7, 3, s.bytes, s.labels, subpixel_parameters(), 0);
  ASSERT_TRUE(model.has_value());
  EXPECT_EQ(model->merge(1, 1).error().message, "An applied merge needs distinct source and target regions.");
  EXPECT_EQ(model->merge(1, 3).error().message,
            "Merge source and target must be active region identifiers in the model.");
  EXPECT_EQ(model->merge_cost(1, 2, -1).error().message, "Merge lambda must be a finite nonnegative float32 number.");
  EXPECT_EQ(model->boundary_cost(1, 2, -1).error().message, "Boundary budget must be a finite nonnegative number.");
  EXPECT_EQ(model->iterate(1e39, 1, 1, false).error().message,
            "Pass lambda must be a finite nonnegative float32 number.");
  EXPECT_EQ(model->iterate(1, 2147483648ULL, 1, false).error().message,
            "Pass source and target size limits must be nonnegative int32 values.");
  // A zero budget stops after the first pixel that costs anything.
  auto whole = model->boundary_cost(0, 2, 1e9);
  auto cut = model->boundary_cost(0, 2, 0);
  ASSERT_TRUE(whole && cut);
  EXPECT_GT(*cut, 0);
  EXPECT_LE(*cut, *whole);
  EXPECT_TRUE(model->merge_cost(1, 1, 0.5).has_value());  // equal regions are not refused
}

// ---------------------------------------------------------------------------
// Colour selection and palettes

TEST(SubpixelColors, ThinRegionTakesTheBestLargeColourUnlessTheMarginForbids) {
  Strip s;
  auto model = SubpixelModel::create_checked(7, 3, s.bytes, s.labels, subpixel_parameters(), 0);
  ASSERT_TRUE(model.has_value());
  const auto dark = model->state().regions[0].reference_color;
  const auto light = model->state().regions[2].reference_color;
  ASSERT_TRUE(model->select_colors(0.0).has_value());
  const auto& r = model->state().regions;
  // The large regions (three or more interior pixels) keep their colours.
  EXPECT_EQ(r[0].reference_color, dark);
  EXPECT_EQ(r[2].reference_color, light);
  // Labels are not touched by the selection.
  for (std::size_t i = 0; i < s.labels.size(); ++i)
    EXPECT_EQ(model->state().labels[i], static_cast<std::int32_t>(s.labels[i]));
  // The grey column (no interior pixels) takes the colour of a large region.
  EXPECT_TRUE(r[1].reference_color == r[0].reference_color || r[1].reference_color == r[2].reference_color);
  auto kept = SubpixelModel::create_checked(7, 3, s.bytes, s.labels, subpixel_parameters(), 0);
  const auto original = kept->state().regions[1].reference_color;
  ASSERT_TRUE(kept->select_colors(100.0).has_value());
  EXPECT_EQ(kept->state().regions[1].reference_color, original);
  EXPECT_EQ(kept->select_colors(-1).error().message,
            "Color selection margin must be a finite nonnegative float32 number.");
}

TEST(SubpixelColors, PaletteProjectionRequestChecks) {
  Strip s;
  auto model = SubpixelModel::create_checked(7, 3, s.bytes, s.labels, subpixel_parameters(), 0);
  ASSERT_TRUE(model.has_value());
  EXPECT_EQ(model->project_palette(std::vector<double>{0, 0, 0, 1}, 2147483648ULL).error().message,
            "Palette projection needs a nonnegative int32 minimumInteriorPixels.");
  EXPECT_EQ(model->project_palette(std::vector<double>{0, 0, 1}, 0).error().message,
            "Palette must contain four normalized BGRA channels per color.");
  // Only regions with at least the minimum of interior pixels are projected.
  ASSERT_TRUE(model->project_palette(std::vector<double>{1, 1, 1, 1}, 1).has_value());
  EXPECT_EQ(model->state().regions[0].color_index, 0);
  EXPECT_EQ(model->state().regions[1].color_index, -1);  // the grey column has no interior
  EXPECT_EQ(model->state().regions[2].color_index, 0);
}

TEST(SubpixelColors, TransferSharesEqualBytesAndProjectsOntoAPalette) {
  SubpixelState state;
  state.labels = {0, 1, 2, 2};
  state.regions.resize(3);
  state.regions[0].reference_color = {0.5f, 0, 0, 1};
  state.regions[1].reference_color = {0.501f, 0, 0, 1};  // the same byte as region 0 (128)
  state.regions[2].reference_color = {0, 1, 0, 1};
  for (auto& r : state.regions) r.count = 1;
  TransferredPalette t = subpixel::transfer_subpixel_palette(state, std::nullopt);
  EXPECT_EQ(t.palette.size(), 8u);
  EXPECT_EQ(t.pixel_indices, (std::vector<std::int32_t>{0, 0, 1, 1}));
  EXPECT_EQ(t.palette[0], 128 * (1.0f / 255.0f));
  const std::vector<float> palette = {0, 0.9f, 0, 1, 0.45f, 0, 0, 1};
  subpixel::project_colors(state.regions, palette, 0);
  EXPECT_EQ(state.regions[0].color_index, 1);
  EXPECT_EQ(state.regions[2].color_index, 0);
  EXPECT_EQ(state.regions[2].reference_color[1], 0.9f);
  TransferredPalette p = subpixel::transfer_subpixel_palette(state, palette);
  EXPECT_EQ(p.palette, palette);
  EXPECT_EQ(p.pixel_indices, (std::vector<std::int32_t>{1, 1, 0, 0}));
}

// ---------------------------------------------------------------------------
// The schedule and the anti-aliased segmentation

struct Report {
  std::int32_t stage, step, percent;
};

TEST(SubpixelSchedule, StepSequenceWithoutTheWidePhase) {
  const Image img = diagonal_edge();
  std::vector<std::int32_t> labels(img.w * img.h);
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = static_cast<std::int32_t>(i);
  std::vector<Report> reports;
  SegmentationCallback cb = [&](std::int32_t stage, std::int32_t step, std::int32_t percent,
                                const ProgressUpdate& update) -> std::expected<void, InputError> {
    EXPECT_TRUE(update.labels.has_value());
    reports.push_back({stage, step, percent});
    return {};
  };
  auto model = subpixel::optimize_model(img.view(), labels, subpixel_parameters(), cb);
  ASSERT_TRUE(model.has_value()) << model.error().message;
  std::vector<std::int32_t> steps;
  for (const auto& r : reports) {
    EXPECT_EQ(r.stage, 4);
    if (steps.empty() || steps.back() != r.step) steps.push_back(r.step);
  }
  EXPECT_EQ(steps, (std::vector<std::int32_t>{-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}));
  // The callback's error ends the run unchanged.
  SegmentationCallback stop = [](std::int32_t, std::int32_t step, std::int32_t,
                                 const ProgressUpdate&) -> std::expected<void, InputError> {
    if (step == 7) return pixel_input::fail("stop here");
    return {};
  };
  EXPECT_EQ(subpixel::optimize_model(img.view(), labels, subpixel_parameters(), stop).error().message, "stop here");
  Json bad = subpixel_parameters();
  bad["SubPixelSegmenter::use_connected_24_iteration"] = 2;
  EXPECT_EQ(subpixel::optimize_model(img.view(), labels, bad, {}).error().message,
            "SubPixelSegmenter::use_connected_24_iteration must be 0 or 1.");
  bad = subpixel_parameters();
  bad["clusterColors"] = 1;
  EXPECT_EQ(subpixel::optimize_model(img.view(), labels, bad, {}).error().message,
            "clusterColors must be a boolean when supplied.");
}

TEST(SubpixelSchedule, OneRegionReportsEachPhaseOnce) {
  std::vector<std::uint8_t> bytes(8 * 8 * 4, 90);
  const std::vector<std::int32_t> labels(64, 3);
  std::vector<Report> reports;
  SegmentationCallback cb = [&](std::int32_t stage, std::int32_t step, std::int32_t percent,
                                const ProgressUpdate&) -> std::expected<void, InputError> {
    reports.push_back({stage, step, percent});
    return {};
  };
  auto model = subpixel::optimize_model(RasterView{bytes, 8, 8}, labels, subpixel_parameters(), cb);
  ASSERT_TRUE(model.has_value());
  EXPECT_EQ(model->state().regions.size(), 1u);
  for (std::int32_t step : {3, 7, 8, 16, 17, 21, 25}) {
    const auto n = std::count_if(reports.begin(), reports.end(), [&](const Report& r) { return r.step == step; });
    EXPECT_EQ(n, 1) << "step " << step;
  }
  const auto sixteen = std::find_if(reports.begin(), reports.end(), [](const Report& r) { return r.step == 16; });
  EXPECT_EQ(sixteen->percent, 0);
  // A build's three steps: percents 0..3, the pixel walk (one report below
  // 8192 pixels) and 0..2.
  std::vector<std::int32_t> build_steps;
  for (const auto& r : reports)
    if (r.step >= 0 && r.step <= 2) build_steps.push_back(r.step * 10 + r.percent);
  EXPECT_EQ(build_steps, (std::vector<std::int32_t>{0, 1, 2, 3, 10, 20, 21, 22}));
}

void expect_two_clean_regions(const Image& img, const Json& p) {
  Json parameters = p;
  auto result = segmentation::segment_with_moments(img.bytes, img.w, img.h, img.bytes, parameters, std::nullopt, {});
  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_EQ(result->counts.size(), 2u);
  ASSERT_EQ(result->palette.size(), 8u);
  // The region of a clearly covered pixel, and of a clearly uncovered one.
  std::int32_t a = -1, b = -1;
  for (std::size_t i = 0; i < img.coverage.size(); ++i) {
    if (img.coverage[i] == 0) a = result->labels[i];
    if (img.coverage[i] == 1) b = result->labels[i];
  }
  ASSERT_NE(a, b);
  std::size_t mixed = 0;
  for (std::size_t i = 0; i < img.coverage.size(); ++i) {
    if (img.coverage[i] > 0 && img.coverage[i] < 1) ++mixed;
    if (img.coverage[i] >= 0.75) {
      EXPECT_EQ(result->labels[i], b) << "pixel " << i;
    }
    if (img.coverage[i] <= 0.25) {
      EXPECT_EQ(result->labels[i], a) << "pixel " << i;
    }
  }
  EXPECT_GT(mixed, 20u);  // the edge really is anti-aliased
  // The two colours are the drawn ones, not blends.
  for (std::int32_t k : {a, b}) {
    const Color& want = k == a ? kBlue : kYellow;
    const auto c = static_cast<std::size_t>(result->color_indices[static_cast<std::size_t>(k)]);
    for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(result->palette[c * 4 + ch] * 255, want[ch], 1.0) << ch;
  }
}

TEST(AntiAliasedSegmentation, DiagonalEdgeAndCircleGiveTwoRegions) {
  expect_two_clean_regions(diagonal_edge(), subpixel_parameters());
  expect_two_clean_regions(circle(), subpixel_parameters());
  Json clustered = subpixel_parameters();
  clustered["clusterColors"] = true;
  expect_two_clean_regions(circle(), clustered);
}

// A rust-brown square on white with a light drop shadow two pixels down and
// to the right; every edge ramps over one pixel.
Image drop_shadow() {
  Image img;
  img.w = 40;
  img.h = 40;
  const auto ramp = [](double v, double lo, double hi) {
    return std::min(std::clamp(v - lo + 0.5, 0.0, 1.0), std::clamp(hi - v + 0.5, 0.0, 1.0));
  };
  const double fg[3] = {160, 60, 30};
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const double shape = ramp(x + 0.5, 10, 26) * ramp(y + 0.5, 10, 26);
      const double shadow = ramp(x + 0.5, 12, 28) * ramp(y + 0.5, 12, 28);
      const double ground = 255 * (1 - 0.1 * shadow);
      for (int c = 0; c < 3; ++c)
        img.bytes.push_back(static_cast<std::uint8_t>(std::lround(fg[c] * shape + ground * (1 - shape))));
      img.bytes.push_back(255);
      img.coverage.push_back(shadow * (1 - shape));  // visible shadow
    }
  return img;
}

TEST(AntiAliasedSegmentation, DropShadowIsFoundAndMergedOnlyWithShadowing) {
  const Image img = drop_shadow();
  Json p = subpixel_parameters();
  p["shadowing"] = false;
  auto plain = segmentation::segment_with_moments(img.bytes, img.w, img.h, img.bytes, p, std::nullopt, {});
  ASSERT_TRUE(plain.has_value()) << plain.error().message;
  EXPECT_EQ(plain->counts.size(), 3u);  // ground, shadow, square

  p["shadowing"] = true;
  p["shadowControl"] = 2;  // a PNG source
  std::vector<std::int32_t> steps;
  SegmentationCallback cb = [&](std::int32_t stage, std::int32_t step, std::int32_t,
                                const ProgressUpdate&) -> std::expected<void, InputError> {
    if (stage == 4 && (steps.empty() || steps.back() != step)) steps.push_back(step);
    return {};
  };
  auto shadowed = segmentation::segment_with_moments(img.bytes, img.w, img.h, img.bytes, p, std::nullopt, cb);
  ASSERT_TRUE(shadowed.has_value()) << shadowed.error().message;
  EXPECT_EQ(shadowed->counts.size(), 2u);
  // The fully visible shadow pixels went to the ground or the square.
  std::set<std::int32_t> shadow_labels;
  for (std::size_t i = 0; i < img.coverage.size(); ++i)
    if (img.coverage[i] == 1) shadow_labels.insert(shadowed->labels[i]);
  EXPECT_FALSE(shadow_labels.empty());
  for (std::int32_t k : shadow_labels) {
    const auto c = static_cast<std::size_t>(shadowed->color_indices[static_cast<std::size_t>(k)]);
    const float blue = shadowed->palette[c * 4];
    EXPECT_TRUE(std::abs(blue * 255 - 255) < 2 || std::abs(blue * 255 - 160) < 2) << blue * 255;
  }
  // The shadow stage's steps: the step-27 rebuild, measuring and
  // classification, then the refinement (32 to 45), after the schedule's 25.
  const std::vector<std::int32_t> tail(std::find(steps.begin(), steps.end(), 25), steps.end());
  EXPECT_EQ(tail, (std::vector<std::int32_t>{25, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36,
                                             37, 38, 39, 40, 41, 42, 43, 44, 45, -2}));
}

TEST(AntiAliasedSegmentation, ReportsSayUnchangedOnlyWhenTheLabelsAre) {
  // A receiver may keep its copy of the labels when a report says they did
  // not change, so the claim must hold for every report that makes it: each
  // path, with the shadow stage, the 24-neighbour pass, clustering and a
  // given palette, and the aliased path's diagonal pass.
  const Image img = drop_shadow();
  Json shadowed = subpixel_parameters();
  shadowed["shadowing"] = true;
  shadowed["shadowControl"] = 2;
  shadowed["clusterColors"] = true;
  shadowed["SubPixelSegmenter::use_connected_24_iteration"] = 1;
  Json aliased = subpixel_parameters();
  aliased["Shared::is_anti_aliased"] = 0;
  aliased["Segmenter::use_over_seg_diag_extr"] = 1;
  aliased["Segmenter::min_num_pixels"] = 3;
  const std::vector<float> palette = {1, 1, 1, 1, 160 * kUnit, 60 * kUnit, 30 * kUnit, 1};
  // Blocks of five by five in many colours: enough regions that the
  // aliased path reports its diagonal joining more than once.
  Image blocks;
  blocks.w = blocks.h = 40;
  for (std::uint64_t y = 0; y < 40; ++y)
    for (std::uint64_t x = 0; x < 40; ++x) {
      const auto v = static_cast<std::uint8_t>(((x / 5) * 37 + (y / 5) * 91) % 256);
      blocks.bytes.insert(blocks.bytes.end(), {v, static_cast<std::uint8_t>(255 - v), 128, 255});
    }
  struct Case {
    const char* name;
    const Image& image;
    Json parameters;
    std::optional<std::vector<float>> palette;
  };
  const Case cases[] = {
      {"shadow stage, 24 neighbours, clustering", img, shadowed, std::nullopt},
      {"shadow stage with a palette", img, shadowed, palette},
      {"aliased diagonal pass", blocks, aliased, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<std::vector<std::int32_t>> last;
    std::size_t claims = 0, copies = 0;
    SegmentationCallback cb = [&](std::int32_t stage, std::int32_t step, std::int32_t,
                                  const ProgressUpdate& update) -> std::expected<void, InputError> {
      if (!update.labels) return {};
      const std::vector<std::int32_t> now(update.labels->begin(), update.labels->end());
      if (update.labels_unchanged) {
        ++claims;
        EXPECT_TRUE(last && *last == now) << c.name << ": report " << stage << ":" << step;
      } else {
        ++copies;
      }
      last = now;
      return {};
    };
    Json p = c.parameters;
    const Image& image = c.image;
    auto r = segmentation::segment_with_moments(image.bytes, image.w, image.h, image.bytes, p, c.palette, cb);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
    EXPECT_GT(claims, 0u) << c.name;
    EXPECT_GT(copies, 0u) << c.name;
  }
}

TEST(AntiAliasedSegmentation, GivenPaletteIsKeptWholeAndTheShadowStillMerges) {
  const Image img = drop_shadow();
  Json p = subpixel_parameters();
  p["shadowing"] = true;
  p["shadowControl"] = 2;
  const std::vector<float> palette = {1, 1, 1, 1, 160 * kUnit, 60 * kUnit, 30 * kUnit, 1, 0, 1, 0, 1};
  auto r = segmentation::segment_with_moments(img.bytes, img.w, img.h, img.bytes, p, palette, {});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->palette, palette);  // including the colour no pixel took
  ASSERT_EQ(r->counts.size(), 2u);
  EXPECT_EQ(r->color_indices[static_cast<std::size_t>(r->labels[0])], 0);
  EXPECT_EQ(r->color_indices[static_cast<std::size_t>(r->labels[20 * img.w + 20])], 1);
}

TEST(AntiAliasedSegmentation, ShadowingChecks) {
  const Image img = drop_shadow();
  struct Case {
    Json shadowing, control;
    std::uint64_t h;
    const char* sentence;  // nullptr: succeeds
  };
  const Case cases[] = {
      {1, 2, 40, "shadowing must be a boolean when supplied."},
      {true, nullptr, 40, "Enabled shadowing requires an explicit int32 shadowControl."},
      {true, 1.5, 40, "Enabled shadowing requires an explicit int32 shadowControl."},
      {true, 3000000000.0, 40, "Enabled shadowing requires an explicit int32 shadowControl."},
      {true, "2", 40, "Enabled shadowing requires an explicit int32 shadowControl."},
      {true, 7.0, 1, "Shadowing requires a prepared image of at least 2 by 2."},
      {true, 7.0, 40, nullptr},
      {false, nullptr, 1, nullptr},
  };
  for (const Case& c : cases) {
    Json p = subpixel_parameters();
    p["shadowing"] = c.shadowing;
    if (!c.control.is_null()) p["shadowControl"] = c.control;
    const std::span<const std::uint8_t> bytes(img.bytes.data(), img.w * c.h * 4);
    auto r = segmentation::segment_with_moments(bytes, img.w, c.h, bytes, p, std::nullopt, {});
    if (c.sentence == nullptr) {
      EXPECT_TRUE(r.has_value()) << r.error().message;
    } else {
      ASSERT_FALSE(r.has_value()) << c.sentence;
      EXPECT_EQ(r.error().message, c.sentence);
    }
  }
}

TEST(AntiAliasedSegmentation, ShadowStageReadsALargerSourceButRefusesASmallerOne) {
  const Image img = drop_shadow();
  Json p = subpixel_parameters();
  p["shadowing"] = true;
  p["shadowControl"] = 2;
  // A source one column wider than the working image.
  std::vector<std::uint8_t> wider;
  for (std::uint64_t y = 0; y < img.h; ++y) {
    wider.insert(wider.end(), img.bytes.begin() + static_cast<std::ptrdiff_t>(y * img.w * 4),
                 img.bytes.begin() + static_cast<std::ptrdiff_t>((y + 1) * img.w * 4));
    wider.insert(wider.end(), {255, 255, 255, 255});
  }
  auto ok = segmentation::segment_with_moments(img.bytes, img.w, img.h, RasterView{wider, img.w + 1, img.h}, p,
                                               std::nullopt, {});
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(ok->counts.size(), 2u);
  const std::span<const std::uint8_t> smaller(img.bytes.data(), (img.w - 1) * img.h * 4);
  auto r = segmentation::segment_with_moments(img.bytes, img.w, img.h, RasterView{smaller, img.w - 1, img.h}, p,
                                              std::nullopt, {});
  EXPECT_EQ(r.error().message, "Working image must fit within the preprocessed source.");
  // Bytes alone of another size cannot say their width.
  r = segmentation::segment_with_moments(img.bytes, img.w, img.h, wider, p, std::nullopt, {});
  EXPECT_EQ(r.error().message, "Working image must fit within the preprocessed source.");
}

// Every report of a run as (stage, step, percent).
using Reported = std::vector<std::array<std::int32_t, 3>>;

SegmentationCallback recording(Reported& reports) {
  return [&reports](std::int32_t stage, std::int32_t step, std::int32_t percent,
                    const ProgressUpdate&) -> std::expected<void, InputError> {
    reports.push_back({stage, step, percent});
    return {};
  };
}

// One segmentation through the request form and through the entry over the
// parameters resolved beforehand.
struct BothPaths {
  std::expected<SegmentResult, InputError> request, typed;
  Reported request_reports, typed_reports;
};

BothPaths run_both(const Image& img, const Json& p, const std::optional<std::vector<float>>& palette) {
  BothPaths out;
  Json request = p;
  out.request = segmentation::segment_with_moments(img.bytes, img.w, img.h, img.bytes, request, palette,
                                                   recording(out.request_reports));
  out.typed = segmentation::segment_with_parameters(
      img.bytes, img.w, img.h, img.view(), SegmentationParameters::from_json(p), palette, recording(out.typed_reports));
  return out;
}

// Each subpixel control is refused where the stage first uses it, after the
// same reports on both paths: the schedule's controls before its first
// report, the self weights when the model is built (after report -1), the
// colour margin only when colours are selected, and the shadow choices
// before the schedule. A control of a step that does not run is not refused.
TEST(AntiAliasedSegmentation, SubpixelControlsAreRefusedWhereTheStageUsesThem) {
  // A 12 x 10 anti-aliased edge: small enough for a table of whole runs.
  const Image img =
      draw(12, 10, kBlue, kYellow, [](double x, double y0, double y1) { return clip(0.5 * x + 3, 1e9, y0, y1); });
  const std::string lambda = "SubPixelSegmenter::lambda_f must be a finite nonnegative float32 number.";
  const std::string use24 = "SubPixelSegmenter::use_connected_24_iteration must be 0 or 1.";
  const std::string cluster = "clusterColors must be a boolean when supplied.";
  const std::string eps = "SubPixelSegmentation::self_weight_eps must be a finite nonnegative float32 number.";
  const std::string low = "SubPixelSegmentation::self_weight_penalty_low must be a finite nonnegative float32 number.";
  const std::string high =
      "SubPixelSegmentation::self_weight_penalty_high must be a finite nonnegative float32 number.";
  const std::string margin = "Color selection margin must be a finite nonnegative float32 number.";
  const std::string shadowing = "shadowing must be a boolean when supplied.";
  const std::string control = "Enabled shadowing requires an explicit int32 shadowControl.";
  const std::array<std::int32_t, 2> base_run_end{3, 3}, model_start{4, -1}, schedule_end{4, 25};
  struct Case {
    const char* changes;                      // merged into the good parameters; null removes a key
    std::string sentence;                     // empty: the run succeeds
    std::array<std::int32_t, 2> last_report;  // (stage, step) just before the refusal
  };
  const Case cases[] = {
      {R"({"SubPixelSegmenter::lambda_f": null})", lambda, base_run_end},
      {R"({"SubPixelSegmenter::lambda_f": -0.1})", lambda, base_run_end},
      {R"({"SubPixelSegmenter::lambda_f": 1e39})", lambda, base_run_end},  // no float32
      {R"({"SubPixelSegmenter::lambda_f": "0.1"})", lambda, base_run_end},
      {R"({"SubPixelSegmenter::use_connected_24_iteration": 2})", use24, base_run_end},
      {R"({"SubPixelSegmenter::use_connected_24_iteration": true})", use24, base_run_end},
      {R"({"clusterColors": 1})", cluster, base_run_end},
      {R"({"SubPixelSegmentation::self_weight_eps": null})", eps, model_start},
      {R"({"SubPixelSegmentation::self_weight_penalty_low": -1})", low, model_start},
      {R"({"SubPixelSegmentation::self_weight_penalty_high": "1"})", high, model_start},
      {R"({"clusterColors": true, "SubPixelSegmenter::color_cluster_margin": -0.5})", margin, schedule_end},
      {R"({"clusterColors": false, "SubPixelSegmenter::color_cluster_margin": null})", "", {}},
      {R"({"shadowing": "yes"})", shadowing, base_run_end},
      {R"({"shadowing": true, "shadowControl": 2.5})", control, base_run_end},
      {R"({"shadowing": true, "shadowControl": 2, "clusterColors": true,
           "SubPixelSegmenter::color_cluster_margin": null})",
       margin, schedule_end},
      {R"({"shadowing": false, "shadowControl": "x"})", "", {}},
      // Reading order decides between two refusals.
      {R"({"SubPixelSegmenter::lambda_f": null, "shadowing": 1})", shadowing, base_run_end},
      {R"({"SubPixelSegmenter::use_connected_24_iteration": 5, "SubPixelSegmenter::lambda_f": -1})", lambda,
       base_run_end},
      {R"({"clusterColors": "no", "SubPixelSegmentation::self_weight_eps": -1})", cluster, base_run_end},
  };
  for (const Case& c : cases) {
    Json p = subpixel_parameters();
    p.merge_patch(Json::parse(c.changes));
    const BothPaths both = run_both(img, p, std::nullopt);
    EXPECT_EQ(both.typed_reports, both.request_reports) << c.changes;
    if (c.sentence.empty()) {
      ASSERT_TRUE(both.request) << c.changes << ": " << both.request.error().message;
      ASSERT_TRUE(both.typed) << c.changes << ": " << both.typed.error().message;
      EXPECT_EQ(both.typed->labels, both.request->labels) << c.changes;
      continue;
    }
    ASSERT_FALSE(both.request) << c.changes;
    EXPECT_EQ(both.request.error().message, c.sentence) << c.changes;
    ASSERT_FALSE(both.typed) << c.changes;
    EXPECT_EQ(both.typed.error().message, c.sentence) << c.changes;
    ASSERT_FALSE(both.request_reports.empty()) << c.changes;
    const auto& last = both.request_reports.back();
    EXPECT_EQ((std::array<std::int32_t, 2>{last[0], last[1]}), c.last_report) << c.changes;
  }
}

// With the shadow stage and the colour selection running, the parameters
// resolved beforehand give what the request form gives, reports included.
TEST(AntiAliasedSegmentation, ResolvedParametersGiveWhatTheRequestFormGives) {
  const Image img = drop_shadow();
  Json p = subpixel_parameters();
  p["shadowing"] = true;
  p["shadowControl"] = 2;
  p["clusterColors"] = true;
  const std::vector<float> palette = {1, 1, 1, 1, 160 * kUnit, 60 * kUnit, 30 * kUnit, 1};
  for (const auto& given : {std::optional<std::vector<float>>{}, std::optional<std::vector<float>>{palette}}) {
    const BothPaths both = run_both(img, p, given);
    ASSERT_TRUE(both.request) << both.request.error().message;
    ASSERT_TRUE(both.typed) << both.typed.error().message;
    // The shadow was merged away: the stage really ran.
    EXPECT_EQ(both.request->counts.size(), 2u);
    EXPECT_EQ(both.typed->labels, both.request->labels);
    EXPECT_EQ(both.typed->counts, both.request->counts);
    EXPECT_EQ(both.typed->sums, both.request->sums);
    EXPECT_EQ(both.typed->palette, both.request->palette);
    EXPECT_EQ(both.typed->color_indices, both.request->color_indices);
    EXPECT_EQ(both.typed_reports, both.request_reports);
  }
}

TEST(AntiAliasedSegmentation, RefinementRefusesClassesThatDoNotMatchTheRegions) {
  const Image img = drop_shadow();
  Json p = subpixel_parameters();
  std::vector<std::int32_t> labels(img.w * img.h, 0);
  auto s = subpixel::build(img.view(), labels, 0, SelfWeights{0.1f, 0.01f, 1}, std::nullopt, {}, false, 0);
  ASSERT_TRUE(s.has_value());
  const std::vector<ShadowFeatures> features(1);
  const std::vector<std::uint8_t> two = {0, 1};
  EXPECT_EQ(subpixel::refine_shadow_state(img.view(), *s, features, two, p, 2).error().message,
            "Shadow refinement needs one feature list and one class per region.");
  // The only region marked as a shadow has nowhere to go.
  const std::vector<std::uint8_t> one = {1};
  EXPECT_EQ(subpixel::refine_shadow_state(img.view(), *s, features, one, p, 2).error().message,
            "Shadow region has no non-shadow boundary.");
  const std::vector<std::uint8_t> none = {0};
  auto same = subpixel::refine_shadow_state(img.view(), *s, features, none, p, 2);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->state.labels, s->labels);
  EXPECT_FALSE(same->before_state.has_value());
}

TEST(AntiAliasedSegmentation, SampleImageGivesItsFiveShapes) {
  auto image = image_input::decode_image(test_sample::bytes());
  ASSERT_TRUE(image.has_value()) << image.error().message;
  auto resolved = settings::resolve_parameters(
      Json{{"stage", "segmentation"}, {"mode", "basic"}, {"category", "artwork-with-blending"}, {"quality", "high"}});
  ASSERT_TRUE(resolved.has_value()) << resolved.error().message;
  Json p = *resolved;
  p["shadowing"] = true;
  p["shadowControl"] = 2;  // a PNG file
  p["clusterColors"] = true;
  auto r = segmentation::segment_with_moments(image->pixels, image->width, image->height, image->pixels, p,
                                              std::nullopt, {});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->counts.size(), 5u);
  // Background, rectangle, disc, triangle and wave, at points well inside each.
  // Each region's colour is the flat colour drawn there.
  struct Point {
    std::uint64_t x, y;
  };
  const Point points[] = {{10, 10}, {100, 90}, {300, 90}, {120, 240}, {370, 200}};
  std::set<std::int32_t> seen;
  for (const Point& pt : points) {
    const std::size_t i = pt.y * image->width + pt.x;
    const std::int32_t k = r->labels[i];
    seen.insert(k);
    const auto c = static_cast<std::size_t>(r->color_indices[static_cast<std::size_t>(k)]);
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(r->palette[c * 4 + static_cast<std::size_t>(ch)] * 255,
                  image->pixels[i * 4 + static_cast<std::size_t>(ch)], 1.0)
          << pt.x << "," << pt.y;
  }
  EXPECT_EQ(seen.size(), 5u);
}

TEST(AntiAliasedSegmentation, RefinementFillsCostFeaturesAndRestoresRejectedCandidates) {
  const Image img = drop_shadow();
  const Json p = subpixel_parameters();
  std::vector<std::int32_t> labels(img.w * img.h);
  for (std::size_t i = 0; i < labels.size(); ++i) labels[i] = static_cast<std::int32_t>(i);
  auto model = subpixel::optimize_model(img.view(), labels, p, {});
  ASSERT_TRUE(model.has_value());
  const SubpixelState s = model->snapshot();
  ASSERT_EQ(s.regions.size(), 3u);
  // Region numbers: the ground first (pixel 0), then the square, then the shadow.
  std::int32_t square = -1, shadow = -1;
  for (std::size_t i = 0; i < img.coverage.size(); ++i) {
    if (img.coverage[i] == 1) shadow = s.labels[i];
  }
  square = s.labels[20 * img.w + 20];
  ASSERT_GE(shadow, 0);
  ASSERT_NE(square, shadow);
  std::vector<std::uint8_t> classes(3, 0);
  classes[static_cast<std::size_t>(shadow)] = 1;
  classes[static_cast<std::size_t>(square)] = 1;
  const std::vector<ShadowFeatures> features(3);
  for (std::int32_t control : {2, -1}) {
    auto r = subpixel::refine_shadow_state(img.view(), s, features, classes, p, control);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ASSERT_TRUE(r->before_state && r->after_state);
    // Every pixel of both candidates was handed to a non-candidate once.
    std::size_t candidate_pixels = 0;
    for (std::int32_t l : s.labels) candidate_pixels += (l == shadow || l == square) ? 1 : 0;
    EXPECT_EQ(r->proposals.size(), candidate_pixels);
    for (const ShadowChange& c : r->proposals) EXPECT_TRUE(c.label != shadow && c.label != square);
    for (std::int32_t k : {shadow, square}) {
      const ShadowFeatures& f = r->features[static_cast<std::size_t>(k)];
      EXPECT_EQ(f[37], f[34] - f[33]);
      EXPECT_GT(f[34], 0);
      // Feature 35 is feature 33 over the same pixel count as 36 over 34.
      EXPECT_NEAR(f[35] * f[34], f[36] * f[33], 1e-9 * std::abs(f[33] * f[34]) + 1e-12);
      // A candidate either vanished or came back as exactly its old pixels.
      std::set<std::int32_t> now;
      std::size_t old_count = 0;
      for (std::size_t i = 0; i < s.labels.size(); ++i)
        if (s.labels[i] == k) {
          now.insert(r->state.labels[i]);
          ++old_count;
        }
      if (r->accepted[static_cast<std::size_t>(k)] == 0) {
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(static_cast<std::size_t>(r->state.regions[static_cast<std::size_t>(*now.begin())].count), old_count);
      } else {
        for (std::int32_t l : now) EXPECT_GT(r->state.regions[static_cast<std::size_t>(l)].count, old_count);
      }
    }
    EXPECT_EQ(r->accepted[0], 0);
  }
}

TEST(AntiAliasedSegmentation, SampleThroughTheDocument) {
  auto image = image_input::decode_image(test_sample::bytes());
  ASSERT_TRUE(image.has_value());
  CoreSession session;
  ImageDocument doc = session.create_document();
  const auto [extension, code] = image_input::resolve_image_filename("sample.png");
  ASSERT_TRUE(doc.set_source(image->width, image->height, image->pixels, image->has_alpha, code));
  DocumentSettings settings;
  Json c = settings.to_json();
  c["extension"] = extension;
  auto classified = doc.run_task("classification", c);
  ASSERT_TRUE(classified) << classified.error().message;
  settings.category = 1;  // anti-aliased artwork
  settings.quality = 0;
  settings.palette_mode = 2;
  Json range = settings.to_json();
  range["lower"] = 2;
  range["upper"] = 12;
  auto palette = doc.run_task("palette", range);
  ASSERT_TRUE(palette) << palette.error().message;
  auto run = doc.run_task("segmentation", settings.to_json());
  ASSERT_TRUE(run) << run.error().message;
  const SegmentationSnapshot& seg = *run->snapshot.segmentation;
  ASSERT_TRUE(seg.labels);
  EXPECT_EQ(seg.counts.size(), 5u);  // background, rectangle, disc, triangle, wave
  std::set<std::int32_t> seen;
  for (auto [x, y] : {std::pair{10, 10}, {100, 90}, {300, 90}, {120, 240}, {370, 200}})
    seen.insert((*seg.labels)[static_cast<std::size_t>(y) * image->width + static_cast<std::size_t>(x)]);
  EXPECT_EQ(seen.size(), 5u);
}

TEST(AntiAliasedSegmentation, ReportsMatchTheProgressTable) {
  // The table was measured on runs without the 24-neighbour phase; its
  // steps 9 to 15 hold no measured percents.
  const Image img = drop_shadow();
  const Json& profile = segmentation_state::progress_data()["profiles"]["segmentation-unlimited-antialiased"];
  std::set<std::string> seen;
  SegmentationCallback cb = [&](std::int32_t stage, std::int32_t step, std::int32_t percent,
                                const ProgressUpdate&) -> std::expected<void, InputError> {
    const std::string key = std::to_string(stage) + ":" + std::to_string(step);
    seen.insert(key);
    const Json* entry = json_read::find(profile, key);
    EXPECT_NE(entry, nullptr) << key;
    if (entry != nullptr) {
      EXPECT_GE(percent, (*entry)[2].get<int>()) << key;
      EXPECT_LE(percent, (*entry)[3].get<int>()) << key;
    }
    return {};
  };
  for (bool cluster : {false, true}) {
    Json p = subpixel_parameters();
    p["shadowing"] = true;
    p["shadowControl"] = 2;
    p["clusterColors"] = cluster;
    auto r = segmentation::segment_with_moments(img.bytes, img.w, img.h, img.bytes, p, std::nullopt, cb);
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }
  for (const auto& [key, value] : profile.items()) {
    if (!key.starts_with("4:")) continue;
    const int step = std::stoi(key.substr(2));
    if (step < 9 || step > 15) {
      EXPECT_TRUE(seen.contains(key)) << key;
    } else {
      EXPECT_FALSE(seen.contains(key)) << key;
    }
  }
}

}  // namespace
}  // namespace quillory
