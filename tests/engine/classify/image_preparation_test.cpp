/*
 * Checks the image preparation steps (smoothing, median, despeckling, compositing and
 * premultiplying) on BGRA images stored as four bytes per pixel, row by row. Tests usually start
 * from a flat image, change one pixel through a pointer into its buffer, run a step and compare
 * bytes. Smoothing and median are also run on random images against slow references that apply the
 * rule pixel by pixel, so a change to either rule has to be made in its reference too. Inputs a
 * caller may legitimately pass but that cannot be processed come back as errors, while a size that
 * disagrees with the buffer throws.
 */
#include "engine/classify/image_preparation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/core/broken_invariant.h"

namespace quillory {
namespace {

using image_preparation::composite_source_image;
using image_preparation::despeckle_prepared_image;
using image_preparation::enhance_prepared_image;
using image_preparation::filter_prepared_image;
using image_preparation::reduce_prepared_noise;

PreparedImage uniform(std::uint64_t w, std::uint64_t h, std::array<std::uint8_t, 4> bgra) {
  PreparedImage img{std::vector<std::uint8_t>(w * h * 4), w, h};
  for (std::size_t i = 0; i < w * h; ++i)
    std::copy(bgra.begin(), bgra.end(), img.pixels.mutable_bytes().begin() + i * 4);
  return img;
}

// The pointer goes straight into the image's own bytes, so writes through it change the image. x
// and y are not checked and must lie inside it.
std::uint8_t* at(PreparedImage& img, std::size_t x, std::size_t y) {
  return &img.pixels.mutable_bytes()[(y * img.width + x) * 4];
}

TEST(Smoothing, ImagesBelowKernelSizeComeBackUnchanged) {
  // Such an image used to become 0 x 0 and fail much later in the pipeline.
  auto img = uniform(4, 100, {1, 2, 3, 255});
  // A flat image would smooth to itself, so one odd pixel is planted to make the comparison mean
  // something. Only the width is below the kernel's 5; the height of 100 does not help.
  at(img, 1, 1)[0] = 200;
  auto out = filter_prepared_image(img, 1, 1);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, img);
  auto tiny = uniform(4, 4, {9, 9, 9, 9});
  EXPECT_EQ(enhance_prepared_image(4, 4, tiny.pixels), tiny);
  EXPECT_EQ(enhance_prepared_image(5, 5, uniform(5, 5, {3, 3, 3, 3}).pixels).width, 5u);
}

// Bands of rows of a large image on several threads make the same pixels
// as one pass on the caller, the band edges included.
TEST(Smoothing, ThreadCountNeverChangesTheResult) {
  PreparedImage img{std::vector<std::uint8_t>(700 * 300 * 4), 700, 300};
  std::mt19937 random(3);
  // Bytes from 96 to 159 differ by up to 63, which straddles the distance limit: a green
  // difference of 25 alone is accepted, 26 is not. Kernel sums therefore vary from pixel to pixel.
  for (auto& b : img.pixels.mutable_bytes()) b = static_cast<std::uint8_t>(random() % 64 + 96);
  const PreparedImage serial = enhance_prepared_image(img.width, img.height, img.pixels, 1);
  // If smoothing left this image alone, the thread comparison below would pass without testing
  // anything.
  EXPECT_NE(serial, img);
  for (const std::uint32_t threads : {2u, 8u})
    EXPECT_EQ(enhance_prepared_image(img.width, img.height, img.pixels, threads), serial) << threads << " threads";
}

TEST(Smoothing, UniformImageAndZeroPassesAreUnchanged) {
  auto img = uniform(7, 6, {10, 120, 250, 200});
  // With all 25 weights counted, a flat value v gives (444 v + 221) / 444, which truncates back to
  // v.
  EXPECT_EQ(enhance_prepared_image(7, 6, img.pixels), img);
  at(img, 3, 3)[1] = 0;
  auto out = filter_prepared_image(img, 1, 0);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, img);
  EXPECT_EQ(*filter_prepared_image(img, 0, 3), img);
}

TEST(Smoothing, WeightsNeighboursByKernel) {
  // Grey 100 with the centre's blue raised to 110: every neighbour is within
  // the limit, so each output blue is trunc((44400 + K * 10 + 221) / 444),
  // K being the kernel weight at which the centre is seen.
  auto img = uniform(5, 5, {100, 100, 100, 255});
  at(img, 2, 2)[0] = 110;
  auto out = enhance_prepared_image(5, 5, img.pixels);
  struct Case {
    std::size_t x, y;
    std::uint8_t blue;
  } cases[] = {{2, 2, 102}, {2, 1, 101}, {1, 2, 101}, {1, 1, 100}, {0, 0, 100}, {2, 0, 100}};
  // With K = 80 the centre gives 45421 / 444 = 102.3; K = 40 gives 45021 / 444 = 101.4; K = 20
  // gives 44821 / 444 = 100.9, truncated to 100.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(at(out, c.x, c.y)[0], c.blue);
    EXPECT_EQ(at(out, c.x, c.y)[1], 100);
    EXPECT_EQ(at(out, c.x, c.y)[3], 255);
  }
}

TEST(Smoothing, DistanceLimitIsStrict) {
  // Green differences weigh 4 d^2: 25 gives 2500 (included), 26 gives 2704.
  auto img = uniform(5, 5, {0, 0, 0, 255});
  at(img, 2, 2)[1] = 25;
  auto included = enhance_prepared_image(5, 5, img.pixels);
  EXPECT_EQ(at(included, 2, 2)[1], 5);  // (2000 + 221) / 444
  at(img, 2, 2)[1] = 26;
  auto out = enhance_prepared_image(5, 5, img.pixels);
  EXPECT_EQ(at(out, 2, 2)[1], 26);  // only itself: (80 * 26 + 39) / 80
}

TEST(Smoothing, OutlierKeepsItsColour) {
  auto img = uniform(6, 6, {0, 0, 0, 255});
  std::uint8_t* p = at(img, 3, 2);
  p[0] = 200, p[1] = 150, p[2] = 99, p[3] = 77;
  // Each neighbour is past the limit, so only the centre's weight of 80 counts and (80 v + 39) /
  // 80 truncates to v in every channel.
  auto out = enhance_prepared_image(6, 6, img.pixels);
  EXPECT_EQ(std::vector<std::uint8_t>(at(out, 3, 2), at(out, 3, 2) + 4), (std::vector<std::uint8_t>{200, 150, 99, 77}));
}

// The smoothing filter as the rule writes it, in double precision.
PreparedImage reference_smoothing(const PreparedImage& img) {
  // The 25 weights add up to 444, with 80 at the centre.
  static const int K[5][5] = {
      {5, 8, 10, 8, 5}, {8, 20, 40, 20, 8}, {10, 40, 80, 40, 10}, {8, 20, 40, 20, 8}, {5, 8, 10, 8, 5}};
  const std::int64_t w = img.width, h = img.height;
  PreparedImage out = img;
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      // Reads come from img and writes go to out, so a pixel already smoothed never feeds into its
      // neighbours.
      const std::uint8_t* c = &img.pixels[(y * w + x) * 4];
      double m = 0, sb = 0, sg = 0, sr = 0, st = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          // Taps beyond the border repeat the nearest edge pixel with their full weight, so an
          // edge pixel may count several times.
          const auto xx = std::clamp(x + dx, std::int64_t{0}, w - 1), yy = std::clamp(y + dy, std::int64_t{0}, h - 1);
          const std::uint8_t* n = &img.pixels[(yy * w + xx) * 4];
          // Alpha is turned into transparency, 255 minus alpha, for both the distance and the
          // sums.
          const double bc = c[0], bn = n[0], gc = c[1], gn = n[1], rc = c[2], rn = n[2], tc = 255 - c[3],
                       tn = 255 - n[3];
          // Green differences weigh a fixed 4. The other weights depend on the pair's mean: blue
          // and transparency fall from about 3 at mean 0 to about 2 at mean 255, and red rises the
          // other way.
          const double d = (767 - (bc + bn) / 2) * ((bc - bn) * (bc - bn)) / 255 + 4 * ((gc - gn) * (gc - gn)) +
                           ((rc + rn) / 2 + 512) * ((rc - rn) * (rc - rn)) / 255 +
                           (767 - (tc + tn) / 2) * ((tc - tn) * (tc - tn)) / 255;
          // The centre is at distance 0 from itself and always passes, so m is at least 80 and 1 /
          // m below is defined.
          if (d < 2601) {
            const int k = K[dy + 2][dx + 2];
            m += k, sb += k * bn, sg += k * gn, sr += k * rn, st += k * tn;
          }
        }
      // Adding m / 2 - 1 before truncating rounds almost to nearest; for m = 444 the bias is 221.
      const double half = m / 2, r = 1 / m;
      std::uint8_t* o = &out.pixels.mutable_bytes()[(y * w + x) * 4];
      o[0] = static_cast<std::uint8_t>(std::trunc((sb + half - 1) * r));
      o[1] = static_cast<std::uint8_t>(std::trunc((sg + half - 1) * r));
      o[2] = static_cast<std::uint8_t>(std::trunc((sr + half - 1) * r));
      // Rounding is done on transparency and then reversed; rounding alpha directly could differ
      // by one.
      o[3] = static_cast<std::uint8_t>(255 - std::trunc((st + half - 1) * r));
    }
  return out;
}

TEST(Smoothing, MatchesTheDoublePrecisionRule) {
  std::mt19937 rng(11);
  for (int spread : {20, 40, 90, 256}) {
    PreparedImage img{std::vector<std::uint8_t>(23 * 17 * 4), 23, 17};
    // The base leaves room for the spread: base + spread - 1 never exceeds 255, and a spread of
    // 256 forces base 0. Small spreads keep neighbours chiefly within the limit, large ones
    // chiefly beyond it.
    const int base = static_cast<int>(rng() % (257 - spread));
    for (auto& b : img.pixels.mutable_bytes()) b = static_cast<std::uint8_t>(base + static_cast<int>(rng() % spread));
    EXPECT_EQ(enhance_prepared_image(23, 17, img.pixels), reference_smoothing(img)) << "spread " << spread;
  }
}

TEST(Filter, RefusesUnknownModes) {
  // An amount of 0 does not excuse an unknown mode.
  auto out = filter_prepared_image(uniform(5, 5, {}), 4, 0);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "Expected an image preprocessing mode from 0 through 3.");
}

TEST(Filter, DimensionsThatDoNotMatchTheBufferAreBroken) {
  std::vector<std::uint8_t> pixels(4 * 4 * 4);
  EXPECT_THROW(enhance_prepared_image(5, 5, pixels), BrokenInvariant);
  EXPECT_THROW(despeckle_prepared_image(4, 5, pixels), BrokenInvariant);
  EXPECT_THROW(reduce_prepared_noise(8, 8, pixels, 1), BrokenInvariant);
  // (1 << 62) * 4 is 2^64, which wraps to 0 in 64 bits, so the size check must not rely on a plain
  // product.
  EXPECT_THROW(composite_source_image(1ull << 62, 4, pixels, true, {}), BrokenInvariant);
  EXPECT_THROW(filter_prepared_image(PreparedImage{pixels, 3, 3}, 1, 1), BrokenInvariant);
}

TEST(Composite, LaysPremultipliedColourOverBackground) {
  // Background channels run from 0 to 1 in the same order as the pixel bytes. They pass through
  // float first, so the result has to survive single-precision error.
  const std::array<double, 4> bg = {static_cast<float>(10 / 255.0), static_cast<float>(20 / 255.0),
                                    static_cast<float>(30 / 255.0), 1.0};
  PreparedImage img{{0, 0, 0, 0, 5, 6, 7, 255, 40, 30, 20, 128}, 3, 1};
  auto out = composite_source_image(3, 1, img.pixels, true, bg);
  // Transparent takes the background; opaque stays; half-covered:
  // 40 + 10 * (1 - 128/255) = 44.98 -> 45, 30 + 20 * 0.498 = 39.96 -> 40,
  // 20 + 30 * 0.498 = 34.94 -> 35, alpha 255.
  EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{10, 20, 30, 255, 5, 6, 7, 255, 45, 40, 35, 255}));
  EXPECT_EQ(composite_source_image(3, 1, img.pixels, false, bg), img);
}

TEST(Composite, QuantisesBackgroundChannels) {
  PreparedImage img{{0, 0, 0, 0}, 1, 1};
  // 0.5 * 255 = 127.5 goes up to 128. The background's alpha of 0 is stored as it is and does not
  // scale its colour.
  auto out = composite_source_image(1, 1, img.pixels, true, {0.5, 0.0, 1.0, 0.0});
  EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{128, 0, 255, 0}));
  // NaN becomes 0, and values outside 0 to 1 are clamped.
  out = composite_source_image(1, 1, img.pixels, true, {std::nan(""), 2.0, -1.0, 0.5});
  EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{0, 255, 0, 128}));
}

TEST(Prepare, PremultipliesThenFilters) {
  const std::vector<std::uint8_t> straight = {200, 100, 50, 128, 9, 8, 7, 0};
  // 200 * 128 / 255 = 100.4 gives 100, and alpha 0 clears the colour. Mode 0 then adds no
  // filtering.
  auto out = image_preparation::prepare_image_pixels(2, 1, straight, 0, 0);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->pixels, (std::vector<std::uint8_t>{100, 50, 25, 128, 0, 0, 0, 0}));
  // The median's smallest window is 3 x 3, so its error comes through for a 2 x 1 image, whereas
  // smoothing below hands back the premultiplied pixels.
  EXPECT_FALSE(image_preparation::prepare_image_pixels(2, 1, straight, 2, 1));
  EXPECT_EQ(image_preparation::prepare_enhanced_image(2, 1, straight, 2), *out);
}

// Median as the rule describes it, by sorting each window.
PreparedImage reference_median(const PreparedImage& img, std::uint32_t amount) {
  // Amount 0 is treated as radius 1.
  const std::int64_t r = std::max<std::uint32_t>(amount, 1);
  const std::int64_t w = img.width, h = img.height;
  PreparedImage out = img;
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) {
        std::vector<int> v;
        for (std::int64_t dy = -r; dy <= r; ++dy)
          for (std::int64_t dx = -r; dx <= r; ++dx) {
            const auto xx = std::clamp(x + dx, std::int64_t{0}, w - 1), yy = std::clamp(y + dy, std::int64_t{0}, h - 1);
            v.push_back(img.pixels[(yy * w + xx) * 4 + c]);
          }
        std::sort(v.begin(), v.end());
        // The window holds (2r + 1)^2 values, an odd number, so k is the exact middle.
        const std::size_t n = v.size(), k = n / 2;
        int m = v[k];
        // A median equal to the window's minimum moves up to the next distinct value, and one
        // equal to the maximum moves down: 0 five times and 10 four times give 10. A flat window
        // finds no other value and keeps its own.
        if (m == v[0]) {
          for (std::size_t i = k + 1; i < n; ++i)
            if (v[i] != m) {
              m = v[i];
              break;
            }
        } else if (m == v[n - 1]) {
          for (std::size_t i = k; i-- > 0;)
            if (v[i] != m) {
              m = v[i];
              break;
            }
        }
        out.pixels.mutable_bytes()[(y * w + x) * 4 + c] = static_cast<std::uint8_t>(m);
      }
  return out;
}

TEST(Median, WorkedWindows) {
  struct Case {
    std::vector<std::uint8_t> window;
    std::uint8_t expected;
  } cases[] = {
      {{0, 0, 0, 0, 0, 10, 10, 10, 10}, 10}, {{7, 7, 7, 7, 7, 7, 7, 7, 7}, 7}, {{1, 2, 3, 4, 9, 9, 9, 9, 9}, 4},
      {{9, 1, 9, 2, 9, 3, 9, 4, 9}, 4},      {{5, 1, 2, 3, 4, 6, 7, 8, 9}, 5},
  };
  for (const auto& c : cases) {
    PreparedImage img{std::vector<std::uint8_t>(36), 3, 3};
    // The window fills the green channel only. Pixel 4, the centre, is the one whose 3 x 3 window
    // covers the image without repeated edges.
    for (std::size_t i = 0; i < 9; ++i) img.pixels.mutable_bytes()[i * 4 + 1] = c.window[i];
    auto out = reduce_prepared_noise(3, 3, img.pixels, 1);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixels[4 * 4 + 1], c.expected);
  }
}

TEST(Median, RefusesImagesSmallerThanTheWindow) {
  struct Case {
    std::uint64_t w, h;
    std::uint32_t amount;
    bool ok;
  } cases[] = {{3, 100, 1, true}, {2, 100, 1, false}, {100, 2, 0, false}, {3, 3, 0, true},
               {7, 7, 3, true},   {6, 7, 3, false},   {7, 6, 3, false}};
  // Both sides must be at least 2r + 1, with amount 0 counting as radius 1: 7 x 7 is just enough
  // for radius 3.
  for (const auto& c : cases) {
    auto img = uniform(c.w, c.h, {1, 2, 3, 4});
    auto out = filter_prepared_image(img, 2, c.amount);
    EXPECT_EQ(out.has_value(), c.ok) << c.w << "x" << c.h << " r" << c.amount;
    if (!out) {
      EXPECT_EQ(out.error().message, "ImageSmallerThanKernelRadius");
    }
  }
}

TEST(Median, MatchesSortedWindowsForEveryRadius) {
  std::mt19937 rng(7);
  PreparedImage img{std::vector<std::uint8_t>(19 * 13 * 4), 19, 13};
  // Few distinct values so that window extremes occur often.
  for (auto& b : img.pixels.mutable_bytes()) b = static_cast<std::uint8_t>(rng() % 5 * 60);
  // Radius 6 needs 13 rows, exactly the image's height, so the largest window that fits is
  // covered.
  for (std::uint32_t amount : {0u, 1u, 2u, 3u, 4u, 6u}) {
    auto out = reduce_prepared_noise(19, 13, img.pixels, amount);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, reference_median(img, amount)) << "radius " << amount;
  }
}

TEST(Despeckle, WorkedChannels) {
  auto img = uniform(7, 7, {0, 0, 100, 255});
  at(img, 3, 3)[2] = 200;
  auto out = despeckle_prepared_image(7, 7, img.pixels);
  // The spike is eased from 200 to 184, not removed, and its neighbours rise by one.
  EXPECT_EQ(at(out, 3, 3)[2], 184);
  EXPECT_EQ(at(out, 2, 3)[2], 101);
  EXPECT_EQ(at(out, 3, 4)[2], 101);
  // Outside the image counts as 0, which pulls a corner down by 6.
  EXPECT_EQ(at(out, 0, 0)[2], 94);
  EXPECT_EQ(at(out, 6, 6)[2], 94);
  // Opaque alpha is unchanged (outside counts as opaque); zero blue stays 0.
  EXPECT_EQ(at(out, 0, 0)[3], 255);
  EXPECT_EQ(at(out, 3, 3)[0], 0);

  auto flat = despeckle_prepared_image(7, 7, uniform(7, 7, {200, 0, 0, 55}).pixels);
  for (std::size_t y = 2; y <= 4; ++y)
    for (std::size_t x = 2; x <= 4; ++x) EXPECT_EQ(at(flat, x, y)[0], 200);
  // The corner loses 6 here as well, from 200 instead of 100.
  EXPECT_EQ(at(flat, 0, 0)[0], 194);
  EXPECT_EQ(at(flat, 6, 0)[0], 194);
  // Alpha 55 is transparency 200, pulled the same way towards opaque.
  EXPECT_EQ(at(flat, 0, 6)[3], 255 - 194);
  EXPECT_EQ(at(flat, 3, 3)[3], 55);
}

TEST(Despeckle, SinglePixel) {
  // Unlike the median, despeckling accepts an image with no neighbours at all; only the output's
  // size is checked.
  auto out = despeckle_prepared_image(1, 1, std::vector<std::uint8_t>{3, 0, 255, 250});
  EXPECT_EQ(out.width, 1u);
  EXPECT_EQ(out.pixels.size(), 4u);
}

}  // namespace
}  // namespace quillory
