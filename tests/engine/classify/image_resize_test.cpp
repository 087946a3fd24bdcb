/*
 * Checks the size rules, block averaging, tent filter and threading of the image reductions,
 * mostly against values worked out by hand. The size functions have tests apart from the passes
 * that produce pixels, so a wrong size and a wrong colour fail in different places. Pixels are
 * four bytes each, row after row, so pixel (x, y) starts at byte (y * width + x) * 4. The last
 * test compares whole outputs between thread counts instead of with fixed values.
 */
#include "engine/classify/image_resize.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/classify/image_classification.h"
#include "engine/core/broken_invariant.h"

namespace quillory {
namespace {

using namespace image_resize;

// The expected sizes divide both sides by one whole factor and round up: 12000 x 9000 by 9 gives
// 1333.3, so 1334, and 1000. 1600 x 1000 is kept, while one more column already halves both sides.
TEST(ImageResize, SourceShrinkSizes) {
  struct Case {
    std::uint64_t w, h, ew, eh;
  } cases[] = {{1600, 1000, 1600, 1000}, {1601, 1000, 801, 500},    {5000, 4000, 1250, 1000},
               {1000, 1601, 500, 801},   {12000, 9000, 1334, 1000}, {1, 1, 1, 1}};
  for (const auto& c : cases) EXPECT_EQ(source_shrink_dimensions(c.w, c.h), (Size{c.ew, c.eh})) << c.w << "x" << c.h;
}

TEST(ImageResize, ShrinkAveragesBlocksIncludingPartialEdgeBlocks) {
  PreparedImage img{std::vector<std::uint8_t>(1601 * 1000 * 4), 1601, 1000};
  // The four channels get v, v + 1, v + 2 and v + 3, so swapped or mixed channels show.
  const auto put = [&](std::size_t x, std::size_t y, std::uint8_t v) {
    for (int c = 0; c < 4; ++c) img.pixels.mutable_bytes()[(y * 1601 + x) * 4 + c] = static_cast<std::uint8_t>(v + c);
  };
  // A full 2 x 2 block with mean 25.25 and the 1-wide edge block at the
  // right with mean 8.
  put(0, 0, 10), put(1, 0, 20), put(0, 1, 30), put(1, 1, 41);
  // Output column 800 covers source column 1600 alone. Its mean is (7 + 9) / 2 = 8; dividing by
  // the four pixels of a full block would give 4.
  put(1600, 998, 7), put(1600, 999, 9);
  // At this size there is nothing to shrink, and the result is empty rather than a copy.
  EXPECT_FALSE(shrink_source_image(PreparedImage{std::vector<std::uint8_t>(1600 * 1000 * 4), 1600, 1000}));
  auto out = shrink_source_image(img);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->width, 801u);
  ASSERT_EQ(out->height, 500u);
  const std::uint8_t* first = &out->pixels[0];
  const std::uint8_t* edge = &out->pixels[(499 * 801 + 800) * 4];
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(first[c], 25 + c);
    EXPECT_EQ(edge[c], 8 + c);
  }
}

// The reduced sizes fit a scale of sqrt(150000 / (w * h)) with fractions dropped: 1000 x 1000
// gives 387.3, so 387. For 1,000,000 x 1 the height would drop to 0 and is held at 1.
TEST(ImageResize, WorkingSizes) {
  struct Case {
    std::uint64_t w, h, ew, eh;
  } cases[] = {{400, 500, 400, 500},   {401, 500, 346, 432},       {1000, 1000, 387, 387},
               {4000, 3000, 447, 335}, {1'000'000, 1, 387'298, 1}, {2, 2, 2, 2}};
  for (const auto& c : cases) EXPECT_EQ(working_image_dimensions(c.w, c.h), (Size{c.ew, c.eh})) << c.w << "x" << c.h;
}

// A target side of 0 sets no limit. With two limits the tighter one wins: 100 x 50 into 100 x 10
// allows scales 1 and 0.2, so the result is 20 x 10.
TEST(ImageResize, FitGeometry) {
  struct Case {
    std::uint64_t w, h, tw, th, ew, eh;
  } cases[] = {
      {100, 50, 0, 0, 100, 50},   {100, 50, 100, 50, 100, 50}, {100, 50, 0, 25, 50, 25}, {100, 50, 50, 0, 50, 25},
      {100, 50, 100, 10, 20, 10}, {100, 50, 10, 40, 10, 5},    {100, 50, 1, 0, 1, 1},    {100, 50, 0, 1, 2, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fit_resize_geometry(c.w, c.h, c.tw, c.th), (Size{c.ew, c.eh}))
        << c.w << "x" << c.h << " -> " << c.tw << "x" << c.th;
}

TEST(ImageResize, TentWeightsHalving) {
  // 4 -> 2: support 2, centres 1 and 3; raw weights .75 .75 .25 and .25 .75 .75
  // normalised by their sum 1.75.
  const auto taps = tent_weights(4, 2);
  ASSERT_EQ(taps.size(), 2u);
  ASSERT_EQ(taps[0].size(), 3u);
  ASSERT_EQ(taps[1].size(), 3u);
  const double expect[2][3] = {{3.0 / 7, 3.0 / 7, 1.0 / 7}, {1.0 / 7, 3.0 / 7, 3.0 / 7}};
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 3; ++k) {
      // Output i reads source pixels i to i + 2. The fourth pixel lies 2.5 from the output's
      // centre, outside the support, and gets no tap.
      EXPECT_EQ(taps[i][k].index, static_cast<std::uint64_t>(i + k));
      EXPECT_FLOAT_EQ(static_cast<float>(taps[i][k].weight), static_cast<float>(expect[i][k]));
    }
}

TEST(ImageResize, TentPassAveragesOpaqueColours) {
  PreparedImage img{{0, 0, 0, 255, 70, 70, 70, 255, 140, 140, 140, 255, 210, 210, 210, 255}, 4, 1};
  auto out = triangle_pass(4, 1, img.pixels, 2, true, true);
  // First pixel: (3 * 0 + 3 * 70 + 140) / 7 = 50. Second: (70 + 3 * 140 + 3 * 210) / 7 = 160.
  EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{50, 50, 50, 255, 160, 160, 160, 255}));
}

TEST(ImageResize, TentKeepsUniformAndTransparentAreas) {
  const std::uint64_t w = 600, h = 400;
  PreparedImage img{std::vector<std::uint8_t>(w * h * 4), w, h};
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.pixels.mutable_bytes()[(y * w + x) * 4];
      if (x < w / 2) p[0] = 17, p[1] = 99, p[2] = 230, p[3] = 255;  // right half stays 0, 0, 0, 0
    }
  auto out = reduce_working_image(w, h, img.pixels, true, true);
  ASSERT_EQ(out.width, 474u);
  ASSERT_EQ(out.height, 316u);
  // Columns 10 and 460 lie far from the border near column 237, so the filter meets one kind of
  // pixel at both places.
  const std::uint8_t* left = &out.pixels[(100 * out.width + 10) * 4];
  const std::uint8_t* right = &out.pixels[(100 * out.width + 460) * 4];
  EXPECT_EQ(std::vector<std::uint8_t>(left, left + 4), (std::vector<std::uint8_t>{17, 99, 230, 255}));
  EXPECT_EQ(std::vector<std::uint8_t>(right, right + 4), (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(ImageResize, NearestPixelAndSmallImages) {
  PreparedImage img{{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4}, 4, 1};
  // Nearest picks the source pixel under the output's centre: (0.5 * 2) = 1 and (1.5 * 2) = 3,
  // which hold 2 and 4.
  auto out = resize_prepared_image({img.pixels, 4, 1, 2, 1, false, true});
  EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{2, 2, 2, 2, 4, 4, 4, 4}));
  EXPECT_EQ(reduce_working_image(4, 1, img.pixels, true, true), img);
  // Five pixels need 20 bytes and the data has 16, so the size is refused before it can cause a
  // read past the end.
  EXPECT_THROW(reduce_working_image(5, 1, img.pixels, true, true), BrokenInvariant);
}

// The passes share the rows out over threads; every pixel must come out as
// one thread leaves it. The image is large enough for the block shrink and
// for several chunks in every pass, its alpha varies, and its pixels are
// random, so a row written to the wrong place shows.
TEST(ImageResize, ThreadCountsGiveTheSamePixels) {
  const std::uint64_t w = 2000, h = 900;
  std::mt19937 rng(9);
  PreparedImage img{std::vector<std::uint8_t>(w * h * 4), w, h};
  for (auto& b : img.pixels.mutable_bytes()) b = static_cast<std::uint8_t>(rng());
  const auto run = [&](std::uint32_t threads) {
    const auto shrunk = shrink_source_image(img, threads);
    EXPECT_TRUE(shrunk.has_value());
    const auto [tw, th] = working_image_dimensions(w, h);
    const PreparedImage reduced = resize_prepared_image({img.pixels, w, h, tw, th, true, true, threads});
    const std::vector<std::uint8_t> premultiplied =
        image_classification::premultiply_classifier_pixels(img.pixels, threads);
    // An empty result has already failed the check above; the fallback avoids reading an absent
    // value.
    return std::tuple{shrunk ? shrunk->pixels : std::vector<std::uint8_t>{}, reduced.pixels, premultiplied};
  };
  const auto one = run(1);
  for (const std::uint32_t threads : {2u, 8u}) EXPECT_TRUE(run(threads) == one) << threads << " threads";
}

}  // namespace
}  // namespace quillory
