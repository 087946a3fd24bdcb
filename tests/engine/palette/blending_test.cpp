#include "engine/palette/blending.h"
#include "engine/core/work_pool.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace quillory {
namespace {

using namespace blending;

TEST(Blending, BoundaryMask) {
  // Width 1: no 2 x 2 block at all.
  EXPECT_EQ(boundary_mask(1, 3, std::vector<std::int32_t>{0, 1, 2}), (std::vector<std::uint8_t>{0, 0, 0}));
  // A lone centre label marks all nine pixels.
  const std::vector<std::int32_t> centre{0, 0, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(boundary_mask(3, 3, centre), std::vector<std::uint8_t>(9, 2));
  // Two halves of a 4 x 4 image: the inner columns are boundary, the outer next to it.
  std::vector<std::int32_t> halves(16);
  for (int i = 0; i < 16; ++i) halves[i] = (i % 4) >= 2 ? 1 : 0;
  std::vector<std::uint8_t> expected(16);
  for (int i = 0; i < 16; ++i) expected[i] = (i % 4 == 1 || i % 4 == 2) ? 2 : 1;
  EXPECT_EQ(boundary_mask(4, 4, halves), expected);
  // One label everywhere.
  EXPECT_EQ(boundary_mask(3, 2, std::vector<std::int32_t>(6, 4)), std::vector<std::uint8_t>(6, 0));
}

// The mask by its definition, block by block: every mixed 2 x 2 block marks
// its four pixels, then every block holding a marked pixel marks its
// unmarked ones as next to the boundary.
std::vector<std::uint8_t> mask_block_by_block(std::uint64_t w, std::uint64_t h, const std::vector<std::int32_t>& l) {
  std::vector<std::uint8_t> mask(w * h, 0);
  for (std::uint64_t y = 0; y + 1 < h; ++y) {
    for (std::uint64_t x = 0; x + 1 < w; ++x) {
      const std::uint64_t i = y * w + x;
      if (l[i + 1] != l[i] || l[i + w] != l[i] || l[i + w + 1] != l[i])
        mask[i] = mask[i + 1] = mask[i + w] = mask[i + w + 1] = kBoundaryPixel;
    }
  }
  for (std::uint64_t y = 0; y + 1 < h; ++y) {
    for (std::uint64_t x = 0; x + 1 < w; ++x) {
      const std::uint64_t block[4] = {y * w + x, y * w + x + 1, (y + 1) * w + x, (y + 1) * w + x + 1};
      bool marked = false;
      for (std::uint64_t j : block) marked = marked || mask[j] == kBoundaryPixel;
      for (std::uint64_t j : block) {
        if (marked && mask[j] == 0) mask[j] = kNextToBoundary;
      }
    }
  }
  return mask;
}

// Bands of rows on many threads: a boundary that runs along the rows where
// one band meets the next, or a single row or column, must come out as it
// does block by block on one thread.
TEST(Blending, BoundaryMaskIsTheSameOnEveryThreadCount) {
  struct Case {
    const char* name;
    std::uint64_t w, h;
    std::int32_t (*label)(std::uint64_t x, std::uint64_t y);
  };
  const Case cases[] = {
      {"scattered blobs", 257, 300,
       [](std::uint64_t x, std::uint64_t y) {
         const std::uint32_t v = static_cast<std::uint32_t>((x / 3) * 7919 + (y / 2) * 104729);
         return static_cast<std::int32_t>((v * 2654435761u) >> 30);
       }},
      {"one mark every few rows", 200, 411,
       [](std::uint64_t x, std::uint64_t y) { return static_cast<std::int32_t>(y % 41 == 0 && x % 67 == 5); }},
      {"horizontal stripes", 150, 500, [](std::uint64_t, std::uint64_t y) { return static_cast<std::int32_t>(y / 7); }},
      {"one column", 1, 40000, [](std::uint64_t, std::uint64_t y) { return static_cast<std::int32_t>(y % 3); }},
      {"two rows", 40000, 2, [](std::uint64_t x, std::uint64_t y) { return static_cast<std::int32_t>((x + y) / 5); }},
  };
  for (const Case& c : cases) {
    std::vector<std::int32_t> labels(c.w * c.h);
    for (std::uint64_t i = 0; i < labels.size(); ++i) labels[i] = c.label(i % c.w, i / c.w);
    const std::vector<std::uint8_t> expected = mask_block_by_block(c.w, c.h, labels);
    EXPECT_EQ(boundary_mask(c.w, c.h, labels), expected) << c.name;
    for (const std::uint32_t threads : {1u, 2u, 8u}) {
      WorkPool pool(threads);
      EXPECT_EQ(boundary_mask(c.w, c.h, labels, &pool), expected) << c.name << ", " << threads << " threads";
      EXPECT_EQ(boundary_mask(c.w, c.h, labels, threads), expected) << c.name << ", " << threads << " threads";
    }
  }
}

TEST(Blending, UniformLabelsScoreAgainstThePaletteColour) {
  // 2 x 2 pixels of byte 51 (0.2) against a palette colour 0.25: mask all 0.
  const std::vector<std::uint8_t> pixels(16, 51);
  const std::vector<float> palette{0.25f, 0.25f, 0.25f, 0.25f, 1, 1, 1, 1};
  const std::vector<std::int32_t> indices(4, 0);
  const WeightedScore s = score_prepared_weighted_palette(2, 2, pixels, palette, indices, 0.15);
  const float d = 0.25f - 51.0f * 0.003921568859368563f;
  const float per_pixel = ((d * d + d * d) + d * d) + d * d;
  float sum = 0;
  for (int i = 0; i < 4; ++i) sum += per_pixel;
  EXPECT_EQ(s.error, static_cast<float>(std::log10(static_cast<double>(sum) + 1.0)));
  EXPECT_EQ(s.color_cost, 0.0f);  // two colours cost nothing
  EXPECT_EQ(s.score, s.error);
}

TEST(Blending, AntiAliasedEdgeIsExplainedAsABlend) {
  // Black | mid-grey | white columns, the grey column labelled black: as a
  // boundary pixel it is fitted as a half blend, so the error stays tiny.
  std::vector<std::uint8_t> pixels;
  std::vector<std::int32_t> indices;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      const std::uint8_t v = x == 0 ? 0 : x == 1 ? 128 : 255;
      pixels.insert(pixels.end(), {v, v, v, 255});
      indices.push_back(x == 2 ? 1 : 0);
    }
  }
  const std::vector<float> palette{0, 0, 0, 1, 1, 1, 1, 1};
  const WeightedScore blended = score_prepared_weighted_palette(3, 3, pixels, palette, indices, 0);
  EXPECT_LT(blended.error, 0.001f);
}

// The blend fits of a large image are shared out over threads in runs of
// pixels, while the single-precision sum of the squared errors still runs in
// pixel order. With one region the mask is empty and the sum can be formed
// here by hand; a sum of the runs' own partial sums, the order a careless
// pooling would add in, gives a different score on this image. With many
// small regions almost every pixel is a blend fit, and every thread count
// must give the score of the calling thread alone.
TEST(Blending, WeightedScoreIsTheSameOnEveryThreadCount) {
  constexpr std::uint64_t w = 300, h = 200;
  // Bytes a little off the first colour (26, 51, 77, 255): many small
  // squared errors, whose float sum shows any change of order.
  std::vector<std::uint8_t> pixels(w * h * 4);
  std::uint32_t seed = 2024;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    const int centre = std::array<int, 4>{26, 51, 77, 250}[i % 4];
    pixels[i] = static_cast<std::uint8_t>(centre + static_cast<int>(seed >> 29));
  }
  const std::vector<float> palette{0.1f, 0.2f, 0.3f, 1, 0.9f, 0.8f, 0.1f, 0.7f, 0.5f, 0.5f, 0.5f, 0.4f};
  const auto unit = [](std::uint8_t v) { return static_cast<float>(v) * 0.003921568859368563f; };
  const auto term = [&](std::size_t i) {
    float d[4];
    for (int ch = 0; ch < 4; ++ch) d[ch] = palette[ch] - unit(pixels[i * 4 + ch]);
    return ((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]) + d[3] * d[3];
  };
  float in_order = 0.0f;
  for (std::size_t i = 0; i < w * h; ++i) in_order += term(i);
  float by_runs = 0.0f;
  for (std::size_t begin = 0; begin < w * h; begin += 1000) {
    float run = 0.0f;
    for (std::size_t i = begin; i < begin + 1000; ++i) run += term(i);
    by_runs += run;
  }
  const auto error_of = [](float sum) { return static_cast<float>(std::log10(static_cast<double>(sum) + 1.0)); };
  ASSERT_NE(error_of(in_order), error_of(by_runs));

  const std::vector<std::int32_t> one_region(w * h, 0);
  std::vector<std::int32_t> small_regions(w * h);
  for (std::uint64_t i = 0; i < w * h; ++i) small_regions[i] = static_cast<std::int32_t>((i % w / 3 + i / w / 2) % 3);
  const WeightedScore alone = score_prepared_weighted_palette(w, h, pixels, palette, small_regions, 0.1);
  EXPECT_EQ(score_prepared_weighted_palette(w, h, pixels, palette, one_region, 0.1).error, error_of(in_order));
  for (const std::uint32_t threads : {1u, 2u, 8u}) {
    WorkPool pool(threads);
    EXPECT_EQ(score_prepared_weighted_palette(w, h, pixels, palette, one_region, 0.1, &pool).error, error_of(in_order))
        << threads << " threads";
    EXPECT_EQ(score_prepared_weighted_palette(w, h, pixels, palette, small_regions, 0.1, &pool), alone)
        << threads << " threads";
  }
}

TEST(Blending, ScoreRequestChecks) {
  const std::string dims = "Weighted score needs nonnegative int32 dimensions with exactly width * height BGRA pixels.";
  const std::vector<std::uint8_t> px(8, 0);
  const std::vector<double> pal{0, 0, 0, 1};
  const std::vector<std::int64_t> idx{0, 0};
  struct Case {
    double w, h;
  };
  for (Case c : {Case{2.5, 1}, Case{-1, 1}, Case{1, 1}, Case{NAN, 1}, Case{2147483648.0, 0}}) {
    auto r = score_weighted_palette(c.w, c.h, px, pal, idx, 0.1);
    ASSERT_FALSE(r) << c.w << " " << c.h;
    EXPECT_EQ(r.error().message, dims);
  }
  EXPECT_TRUE(score_weighted_palette(2, 1, px, pal, idx, 0.1));
  auto empty = score_weighted_palette(0, 0, {}, pal, {}, 0.1);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->error, 0.0f);
  // The input checks come first and keep their own sentences.
  EXPECT_EQ(score_weighted_palette(2.5, 1, px, pal, std::vector<std::int64_t>{0, -1}, 0.1).error().message,
            "Score indices must identify existing palette colors.");
  EXPECT_EQ(score_weighted_palette(2, 1, px, pal, idx, 1e300).error().message,
            "costPerColor must be a finite float32 number.");
}

TEST(Blending, FitColorBlendChecks) {
  const std::vector<double> two{0, 0, 0, 1, 1, 1, 1, 1};
  EXPECT_EQ(fit_color_blend(std::vector<std::uint8_t>(3), two).error().message,
            "BGRA pixels must contain four byte channels per pixel.");
  EXPECT_EQ(fit_color_blend(std::vector<std::uint8_t>(8), two).error().message,
            "Blend sample must contain one BGRA byte pixel.");
  EXPECT_EQ(fit_color_blend(std::vector<std::uint8_t>(4), {}).error().message,
            "Palette must contain four normalized BGRA channels per color.");
  EXPECT_EQ(fit_color_blend(std::vector<std::uint8_t>(4), std::vector<double>(40, 0.5)).error().message,
            "Blend colors must contain one through nine BGRA colors.");
  auto fit = fit_color_blend(std::vector<std::uint8_t>{0, 0, 0, 255}, two);
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->weights.size(), 2u);
  EXPECT_GT(fit->own_weight, 0.99);
}

}  // namespace
}  // namespace quillory
