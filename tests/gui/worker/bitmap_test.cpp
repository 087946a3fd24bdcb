#include "gui/worker/bitmap.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cstdint>
#include <vector>

#include "engine/core/broken_invariant.h"

namespace quillory::gui::jobs {
namespace {

// Every pixel names its own position: blue and green the column (low, high
// byte), red the row, alpha 255 - row.
std::vector<std::uint8_t> position_pixels(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      out.insert(out.end(), {std::uint8_t(x), std::uint8_t(x >> 8), std::uint8_t(y), std::uint8_t(255 - y)});
    }
  }
  return out;
}

std::uint32_t column_of(const Bitmap& b, std::uint32_t x, std::uint32_t y) {
  const std::size_t at = (static_cast<std::size_t>(y) * b.width + x) * 4;
  return b.pixels[at] | (b.pixels[at + 1] << 8);
}

TEST(BitmapPreview, FitsTheLongSideIntoThreeHundredSixtyPixels) {
  struct Case {
    std::uint32_t width, height, want_width, want_height;
  };
  // Sizes worked by hand: scale = min(360 / long side, 1), sides rounded,
  // never below one pixel.
  const Case cases[] = {
      {720, 360, 360, 180},  // scale 0.5
      {100, 50, 100, 50},    // never enlarged
      {1, 2000, 1, 360},     // 0.18 rounds to 0, kept at 1
      {1000, 3, 360, 1},     // 3 * 0.36 = 1.08
      {360, 360, 360, 360},  // exactly fits
      {1080, 7, 360, 2},     // 7 / 3 = 2.33
      {1440, 6, 360, 2},     // 6 / 4 = 1.5 rounds away from zero
  };
  for (const Case& c : cases) {
    const Bitmap preview = Bitmap::preview(c.width, c.height, position_pixels(c.width, c.height));
    EXPECT_EQ(preview.width, c.want_width) << c.width << " x " << c.height;
    EXPECT_EQ(preview.height, c.want_height) << c.width << " x " << c.height;
    EXPECT_EQ(preview.pixels.size(), std::size_t{c.want_width} * c.want_height * 4);
  }
}

TEST(BitmapPreview, SamplesTheNearestSourcePixelByIntegerDivision) {
  // 1000 x 3 -> 360 x 1: row 0 only; column x samples x * 1000 / 360.
  const Bitmap wide = Bitmap::preview(1000, 3, position_pixels(1000, 3));
  EXPECT_EQ(column_of(wide, 0, 0), 0u);
  EXPECT_EQ(column_of(wide, 1, 0), 2u);      // 2.77
  EXPECT_EQ(column_of(wide, 180, 0), 500u);  // exactly half
  EXPECT_EQ(column_of(wide, 359, 0), 997u);  // 997.2
  EXPECT_EQ(wide.pixels[2], 0);              // red: row 0
  EXPECT_EQ(wide.pixels[3], 255);

  // 720 x 360 -> 360 x 180: every second row and column, all four bytes kept.
  const Bitmap half = Bitmap::preview(720, 360, position_pixels(720, 360));
  const std::size_t at = (static_cast<std::size_t>(7) * 360 + 5) * 4;
  EXPECT_EQ(column_of(half, 5, 7), 10u);
  EXPECT_EQ(half.pixels[at + 2], 14);
  EXPECT_EQ(half.pixels[at + 3], 255 - 14);

  // Unchanged size copies the picture as it is.
  const std::vector<std::uint8_t> small = position_pixels(3, 2);
  EXPECT_EQ(Bitmap::preview(3, 2, small).pixels, small);
}

TEST(BitmapRenderImage, KeepsTheBgraBytesUnconverted) {
  Bitmap bitmap{position_pixels(3, 2), 3, 2};
  const RenderImage image = std::move(bitmap).into_render_image();
  ASSERT_EQ(image->width(), 3);
  ASSERT_EQ(image->height(), 2);
  // Straight alpha: the colour channels come back as they were given.
  const QColor pixel = image->pixelColor(2, 1);
  EXPECT_EQ(pixel.blue(), 2);
  EXPECT_EQ(pixel.green(), 0);
  EXPECT_EQ(pixel.red(), 1);
  EXPECT_EQ(pixel.alpha(), 254);
  const std::uint8_t* row = image->constScanLine(1);
  EXPECT_EQ(row[8], 2);
  EXPECT_EQ(row[10], 1);
  EXPECT_EQ(row[11], 254);
}

TEST(BitmapRenderImage, AShortBufferIsAProgrammingError) {
  Bitmap bitmap{std::vector<std::uint8_t>(3 * 2 * 4 - 1), 3, 2};
  try {
    (void)std::move(bitmap).into_render_image();
    FAIL() << "a short buffer was accepted";
  } catch (const BrokenInvariant& error) {
    EXPECT_STREQ(error.what(), "engine dimensions match BGRA bytes");
  }
}

}  // namespace
}  // namespace quillory::gui::jobs
