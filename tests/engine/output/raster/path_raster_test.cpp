// The path rasteriser: its checks in order, the starting raster, integer
// compositing worked by hand, 26.6 conversion and the pool retry.

#include "engine/output/raster/path_raster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "engine/output/raster/gray_raster.h"

namespace quillory::bitmap_raster {
namespace {

using Tag = PathCommand::Tag;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The four corners come without a closing command, because path_outline closes the contour itself.
// The last flag stays false so the rectangle is filled; the cosmetic stroke cases set it to true.
RasterPath rectangle(double x0, double y0, double x1, double y1, std::array<std::uint8_t, 4> color) {
  return RasterPath{{PathCommand::move({x0, y0}), PathCommand::line({x1, y0}), PathCommand::line({x1, y1}),
                     PathCommand::line({x0, y1})},
                    color,
                    false,
                    false};
}

RasterJob job_of(const std::vector<RasterPath>& paths, std::int64_t w, std::int64_t h, bool transparent) {
  RasterJob job;
  job.paths = paths;
  job.width = w;
  job.height = h;
  job.transparent = transparent;
  return job;
}

// Rows follow each other without padding, four bytes a pixel: in a 3-wide image (2, 0) starts at
// byte 8. Nothing checks the range, so x and y must lie inside the image.
std::array<std::uint8_t, 4> pixel(const RasterImage& image, std::int64_t x, std::int64_t y) {
  const auto at = static_cast<std::size_t>((y * image.width + x) * 4);
  return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

std::string error_of(const RasterJob& job) {
  auto r = rasterize_paths(job);
  return r ? std::string("(drawn)") : r.error().message;
}

// Every check runs before anything is allocated, so the largest allowed size
// can be tried with a transform that fails the next check.
TEST(PathRaster, ChecksInOrder) {
  const std::string kInt32 = "Decoded image dimensions must be positive int32 values with an int32 pixel count.";
  const std::string kRange = "Raster dimensions exceed the current scan converter range.";
  const std::string kTransform = "Raster transform needs four finite scale/translation values.";
  struct Case {
    std::int64_t w, h;
    double scale;
    std::string text;
  };
  // 65536 x 32768 is 2147483648, one more than an int32 holds, so it stops at the first check
  // though each side fits. 32768 x 1 passes that and fails the side limit of 32767. 32767 x 32767
  // is 1073676289 and passes both, which leaves the NaN scale to be reported.
  const Case cases[] = {
      {0, 10, 1, kInt32},    {65536, 32768, 1, kInt32},        {10, -1, 1, kInt32},        {32768, 1, 1, kRange},
      {1, 32768, 1, kRange}, {32767, 32767, kNaN, kTransform}, {10, 10, kInf, kTransform},
  };
  for (const Case& c : cases) {
    RasterJob job = job_of({}, c.w, c.h, false);
    job.scale_x = c.scale;
    EXPECT_EQ(error_of(job), c.text) << c.w << " x " << c.h;
  }
  RasterJob job = job_of({}, 4, 4, false);
  job.translate_y = kNaN;
  EXPECT_EQ(error_of(job), kTransform);
  // A fresh job drops the NaN translation, so that the background is the only thing left to
  // refuse. Alpha 254 is one short of opaque.
  job = job_of({}, 4, 4, false);
  job.background = std::array<std::uint8_t, 4>{255, 255, 255, 254};
  EXPECT_EQ(error_of(job), "Opaque raster output needs an opaque background.");
}

TEST(PathRaster, StartsFromTheBackground) {
  // 24 bytes are 3 x 2 pixels of four: with no background given, transparent output starts at zero
  // and opaque output at white.
  const auto clear = rasterize_paths(job_of({}, 3, 2, true));
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->pixels, std::vector<std::uint8_t>(24, 0));
  EXPECT_TRUE(clear->transparent);
  const auto white = rasterize_paths(job_of({}, 3, 2, false));
  ASSERT_TRUE(white);
  EXPECT_EQ(white->pixels, std::vector<std::uint8_t>(24, 255));
  // A given background is premultiplied: 200 * 128 / 255 in two roundings is 100.
  RasterJob job = job_of({}, 1, 1, true);
  job.background = std::array<std::uint8_t, 4>{200, 0, 255, 128};
  const auto tinted = rasterize_paths(job);
  ASSERT_TRUE(tinted);
  // Alpha itself stays 128, and blue becomes 255 * 128 / 255 = 128, so a channel at full strength
  // equals alpha.
  EXPECT_EQ(pixel(*tinted, 0, 0), (std::array<std::uint8_t, 4>{100, 0, 128, 128}));
}

TEST(PathRaster, CompositesSourceOver) {
  // Black over white: full coverage is black; half coverage (128) leaves
  // d(255 * 127) = 127 with alpha d(127 * 255) + 128 = 255.
  const std::vector<RasterPath> black{rectangle(0, 0, 1, 1, {0, 0, 0, 255}), rectangle(1, 0, 1.5, 1, {0, 0, 0, 255})};
  const auto opaque = rasterize_paths(job_of(black, 3, 1, false));
  ASSERT_TRUE(opaque);
  EXPECT_EQ(pixel(*opaque, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(*opaque, 1, 0), (std::array<std::uint8_t, 4>{127, 127, 127, 255}));
  EXPECT_EQ(pixel(*opaque, 2, 0), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));

  // Over transparent black: a = 152, pB = divide255(229 * 152) = 136, and
  // the rounding divide keeps it, d(255 * 136) = 136.
  const std::vector<RasterPath> grey{rectangle(0, 0, 1, 1, {229, 229, 229, 152})};
  const auto clear = rasterize_paths(job_of(grey, 1, 1, true));
  ASSERT_TRUE(clear);
  EXPECT_EQ(pixel(*clear, 0, 0), (std::array<std::uint8_t, 4>{136, 136, 136, 152}));

  // Later paths go over earlier ones.
  const std::vector<RasterPath> stacked{rectangle(0, 0, 1, 1, {0, 0, 255, 255}),
                                        rectangle(0, 0, 1, 1, {255, 0, 0, 255})};
  const auto top = rasterize_paths(job_of(stacked, 1, 1, false));
  ASSERT_TRUE(top);
  EXPECT_EQ(pixel(*top, 0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
}

// divide255_simd is x / 255 rounded half up for every product of two bytes;
// divide255 gives one less for exactly twelve of them.
TEST(PathRaster, DivisionsBy255) {
  // 34808 is 229 * 152, the product in the compositing test above: 34808 / 255 is about 136.502,
  // so divide255_simd gives 137 and divide255 gives 136.
  const std::set<std::uint32_t> low{34808, 35828, 36848, 41693, 45008, 48068, 48323, 48578, 49088, 52658, 55973, 59033};
  std::set<std::uint32_t> seen;
  for (std::uint32_t a = 0; a < 256; ++a) {
    for (std::uint32_t b = 0; b < 256; ++b) {
      const std::uint32_t x = a * b;
      // Half up in whole numbers: floor((2x + 255) / 510) equals floor(x / 255 + 1/2).
      const std::uint32_t rounded = (2 * x + 255) / 510;
      ASSERT_EQ(divide255_simd(x), rounded) << x;
      if (divide255(x) != rounded) {
        ASSERT_EQ(divide255(x) + 1, rounded) << x;
        seen.insert(x);
      }
    }
  }
  // Comparing whole sets catches a missing product as well as an extra one; the set also merges a
  // * b with b * a.
  EXPECT_EQ(seen, low);
}

TEST(PathRaster, FixedPointTruncatesAndSaturates) {
  // 10.999 * 64 is 703.936 and the fraction is dropped toward zero, so the negative gives -703
  // where a floor would give -704. NaN and values past int32 need results of their own, since
  // converting such a double to an integer directly is undefined in C++.
  EXPECT_EQ(to_fixed_26_6(10.999), 703);
  EXPECT_EQ(to_fixed_26_6(-0.01), 0);
  EXPECT_EQ(to_fixed_26_6(-10.999), -703);
  EXPECT_EQ(to_fixed_26_6(kNaN), 0);
  EXPECT_EQ(to_fixed_26_6(1e300), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(to_fixed_26_6(-1e300), std::numeric_limits<std::int32_t>::min());
}

TEST(PathRaster, OutlineClosesEverySubpath) {
  // The first subpath has 1 + 1 + 3 = 5 points plus the repeated start, indices 0 to 5; the second
  // has three, indices 6 to 8, and its last equals its first. Neither carries a close command.
  const std::vector<PathCommand> commands{
      PathCommand::move({0, 0}), PathCommand::line({1, 0}), PathCommand::curve({1, 1}, {0.5, 1}, {0, 1}),
      PathCommand::move({2, 2}), PathCommand::line({3, 2}), PathCommand::line({2, 2})};
  const auto outline = path_outline(commands);
  ASSERT_TRUE(outline);
  // The first contour gets its start point again; the second already ends there.
  EXPECT_EQ(outline->contour_ends, (std::vector<std::int32_t>{5, 8}));
  EXPECT_EQ(outline->tags, (std::vector<std::uint8_t>{1, 1, 2, 2, 1, 1, 1, 1, 1}));
  EXPECT_EQ(outline->points[5], (std::array<std::int32_t, 2>{0, 0}));

  // An edge needs an open subpath: the first list has no M at all, and in the second the close
  // ends the subpath, so the curve after it needs a new M.
  for (const auto& bad : {std::vector<PathCommand>{PathCommand::line({1, 1})},
                          std::vector<PathCommand>{PathCommand::move({0, 0}), PathCommand::line({1, 0}),
                                                   PathCommand::close(), PathCommand::curve({1, 1}, {1, 1}, {1, 1})}}) {
    const auto refused = path_outline(bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Start each raster subpath with M.");
  }
}

TEST(PathRaster, RefusesBadCoordinatesAndStrokes) {
  struct Case {
    RasterPath path;
    std::string text;
  };
  const std::string kRange = "Raster coordinates exceed the current scan converter range.";
  // 32767.5 and -32768 lie just outside the accepted range, and NaN together with 1e300 gets the
  // finite-number text. A stroke without M gets the stroke message, while a fill without M gets
  // the subpath one.
  const Case cases[] = {
      {rectangle(0, 0, 32767.5, 1, {0, 0, 0, 255}), kRange},
      {rectangle(0, -32768, 1, 1, {0, 0, 0, 255}), kRange},
      {rectangle(0, 0, kInf, 1, {0, 0, 0, 255}), "Raster coordinates must be finite numbers."},
      {rectangle(kNaN, 0, 1e300, 1, {0, 0, 0, 255}), "Raster coordinates must be finite numbers."},
      {RasterPath{{PathCommand::move({0, 0}), PathCommand::line({1, 1}), PathCommand::line({2, 0})}, {}, false, true},
       "A cosmetic stroke needs one M followed by one L or C edge."},
      {RasterPath{{PathCommand::line({1, 1}), PathCommand::line({2, 0})}, {}, false, true},
       "A cosmetic stroke needs one M followed by one L or C edge."},
      {RasterPath{{PathCommand::line({1, 1})}, {}, false, false}, "Start each raster subpath with M."},
  };
  for (const Case& c : cases) {
    const std::vector<RasterPath> paths{c.path};
    EXPECT_EQ(error_of(job_of(paths, 4, 4, false)), c.text);
  }
  // The edge of the range itself is accepted.
  const std::vector<RasterPath> edge{rectangle(0, 0, 32767, 1, {0, 0, 0, 255})};
  // The limit applies to coordinates, not to the raster: this path runs far past the 4-pixel width
  // and is still drawn.
  EXPECT_EQ(error_of(job_of(edge, 4, 4, false)), "(drawn)");
  // Coordinates are checked after the transform.
  RasterJob scaled = job_of(edge, 4, 4, false);
  // 32767 doubles to 65534, out of range only once scaled.
  scaled.scale_x = 2;
  EXPECT_EQ(error_of(scaled), kRange);
}

// The roof touches about 512 cells of one row: the 8 KiB pool overflows and
// the path is drawn again with 16 KiB, exactly as with a large pool from the
// start (no double compositing of the failed attempt).
TEST(PathRaster, PoolOverflowRetriesWithoutDoubleCompositing) {
  const RasterPath roof{{PathCommand::move({0, 0}), PathCommand::line({400, 1}), PathCommand::line({800, 0})},
                        {0, 0, 0, 255},
                        false,
                        false};
  const std::vector<RasterPath> paths{roof};
  const auto drawn = rasterize_paths(job_of(paths, 1024, 1, false));
  ASSERT_TRUE(drawn) << drawn.error().message;

  Outline outline;
  for (const auto& [x, y] : {std::pair{0.0, 0.0}, {400.0, 1.0}, {800.0, 0.0}, {0.0, 0.0}}) {
    outline.points.push_back({to_fixed_26_6(x), to_fixed_26_6(y)});
    outline.tags.push_back(Outline::kOnCurve);
  }
  outline.contour_ends = {3};
  std::vector<std::uint8_t> coverage(1024, 0);
  // Shows that this outline really overflows the 8 KiB pool, without which the retry would go
  // untested. The refill after it clears whatever the failed attempt left in the buffer.
  ASSERT_EQ(gray_raster::coverage(1024, 1, outline, true, coverage, 8192), gray_raster::kPoolOverflow);
  std::fill(coverage.begin(), coverage.end(), 0);
  ASSERT_EQ(gray_raster::coverage(1024, 1, outline, true, coverage, 1048576), gray_raster::kDone);
  for (int x = 0; x < 1024; ++x) {
    // Black over white by hand: coverage 128 gives rest 127 and a channel of 127. Compositing the
    // failed attempt as well would darken such a pixel again, to about 63.
    const std::uint32_t rest = 255 - divide255(coverage[x] * 255u);
    const auto expected = static_cast<std::uint8_t>(divide255(255 * rest));
    ASSERT_EQ(pixel(*drawn, x, 0)[0], coverage[x] ? expected : 255) << x;
  }
}

TEST(PathRaster, CosmeticStrokeIsOnePixelWide) {
  // With the centre line at y = 2.5 the half pixel on each side fills row 2 exactly; at y = 2 the
  // band would be shared by rows 1 and 2.
  const std::vector<RasterPath> paths{
      RasterPath{{PathCommand::move({1, 2.5}), PathCommand::line({6, 2.5})}, {0, 0, 0, 255}, false, true}};
  const auto drawn = rasterize_paths(job_of(paths, 8, 5, false));
  ASSERT_TRUE(drawn) << drawn.error().message;
  // The band covers row 2 from x = 0.5 to 6.5: whole pixels 1 .. 5, halves at 0 and 6.
  for (int x = 1; x <= 5; ++x) EXPECT_EQ(pixel(*drawn, x, 2)[0], 0) << x;
  EXPECT_EQ(pixel(*drawn, 0, 2)[0], 127);
  EXPECT_EQ(pixel(*drawn, 6, 2)[0], 127);
  // The rows above and below stay white, so the band is no thicker than one pixel.
  EXPECT_EQ(pixel(*drawn, 3, 1)[0], 255);
  EXPECT_EQ(pixel(*drawn, 3, 3)[0], 255);
}

}  // namespace
}  // namespace quillory::bitmap_raster
