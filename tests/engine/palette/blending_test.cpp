#include "engine/palette/blending.h"

#include <gtest/gtest.h>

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
