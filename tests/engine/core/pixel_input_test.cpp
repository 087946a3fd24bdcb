/*
 * Checks the gatekeeping of decoded pixels and palettes, and two channel conversions. The readers
 * return either a converted value or an error whose sentence is compared exactly. Where an input
 * has several faults, the order of the checks decides which sentence comes back, and one test
 * fixes that order. The conversions at the end have no error to report and are tested by their
 * values alone.
 */
#include "engine/core/pixel_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillory {
namespace {

using pixel_input::image_size;

TEST(PixelInput, ImageSizeBounds) {
  const std::string sentence = "Decoded image dimensions must be positive int32 values with an int32 pixel count.";
  EXPECT_EQ(image_size(1, 2147483647).value(), 2147483647u);
  EXPECT_EQ(image_size(2147483647, 1).value(), 2147483647u);
  EXPECT_EQ(image_size(3, 2).value(), 6u);
  struct Case {
    std::uint64_t w, h;
  };
  // 46341 squared is 2147488281, just over the int32 limit, though both sides are small. 2^40 x
  // 2^40 would wrap to 0 in 64 bits, so the sides must be limited before they are multiplied.
  for (Case c : {Case{46341, 46341}, Case{0, 5}, Case{5, 0}, Case{2147483648u, 1}, Case{1, 2147483648u},
                 Case{1ull << 40, 1ull << 40}}) {
    auto r = image_size(c.w, c.h);
    ASSERT_FALSE(r) << c.w << "x" << c.h;
    EXPECT_EQ(r.error().message, sentence);
  }
}

TEST(PixelInput, ValidateBgra) {
  std::vector<std::uint8_t> bytes(6);
  // No pixels at all is a valid input here, unlike an empty palette below.
  EXPECT_TRUE(pixel_input::validate_bgra({}));
  EXPECT_TRUE(pixel_input::validate_bgra(std::span(bytes).first(4)));
  auto r = pixel_input::validate_bgra(bytes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "BGRA pixels must contain four byte channels per pixel.");
}

TEST(PixelInput, ReadPaletteColors) {
  const std::string shape = "Palette must contain four normalized BGRA channels per color.";
  const std::string range = "Palette channels must be finite numbers from 0 to 1.";
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> channels;
    std::string error;
  };
  // The shape is wrong for an empty list and for a count that is not a multiple of four. -1e-300
  // would become zero as a float, so the range has to be tested on the double.
  const Case cases[] = {
      {{}, shape},
      {{0, 0, 0}, shape},
      {{0, 0, 0, 0, 1}, shape},
      {{0, 0, 0, -1e-300}, range},
      {{0, 0, 1.0000001, 0}, range},
      {{0, inf, 0, 0}, range},
      {{0, std::nan(""), 0, 0}, range},
  };
  for (const Case& c : cases) {
    auto r = pixel_input::read_palette_colors(c.channels);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
  auto two = pixel_input::read_palette_colors(std::vector<double>(8, 0.0));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 8u);
  // Negative zero compares equal to 0 and is accepted.
  auto negzero = pixel_input::read_palette_colors(std::vector<double>{-0.0, 0.1, 1.0, 0.5});
  ASSERT_TRUE(negzero);
  EXPECT_EQ((*negzero)[1], 0.1f);  // narrowed to nearest float
}

TEST(PixelInput, ReadPaletteInputChecksBytesFirst) {
  std::vector<std::uint8_t> bytes(5);
  // Five bytes and an empty palette are both wrong; the sentence about the bytes must win.
  auto r = pixel_input::read_palette_input(bytes, std::vector<double>{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "BGRA pixels must contain four byte channels per pixel.");
}

TEST(PixelInput, ReadPaletteScoreInput) {
  std::vector<std::uint8_t> bytes(8);
  const std::vector<double> palette{0, 0, 0, 1, 1, 1, 1, 1};
  struct Case {
    std::vector<std::uint64_t> indices;
    double cost;
    std::string error;
  };
  // Two pixels and two colours: three indices are too many, and index 2 is one past the last
  // colour. 1e39 is finite as a double but beyond the largest float, about 3.4e38.
  const Case cases[] = {
      {{0, 1, 1}, 1.0, "Score needs one palette index per BGRA pixel."},
      {{0, 2}, 1.0, "Score indices must identify existing palette colors."},
      {{0, 1}, 1e39, "costPerColor must be a finite float32 number."},
      {{0, 1}, std::nan(""), "costPerColor must be a finite float32 number."},
  };
  for (const Case& c : cases) {
    auto r = pixel_input::read_palette_score_input(bytes, palette, c.indices, c.cost);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
  auto ok = pixel_input::read_palette_score_input(bytes, palette, std::vector<std::uint64_t>{1, 0}, 3.0e38);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->indices, (std::vector<std::int32_t>{1, 0}));
  // The cost is tested against the float range but comes back with its double value.
  EXPECT_EQ(ok->cost_per_color, 3.0e38);
  // Signed indices: a negative one is out of the palette's range.
  auto negative = pixel_input::read_palette_score_input(bytes, palette, std::vector<std::int64_t>{0, -1}, 1.0);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message, "Score indices must identify existing palette colors.");
  auto signed_ok = pixel_input::read_palette_score_input(bytes, palette, std::vector<std::int64_t>{1, 0}, 1.0);
  ASSERT_TRUE(signed_ok);
  EXPECT_EQ(signed_ok->indices, (std::vector<std::int32_t>{1, 0}));
}

TEST(PixelInput, QuantizeQcolorChannels) {
  auto q = pixel_input::quantize_sixteen_bit_channels(std::vector<float>{0.5f, 0.0f, 1.0f});
  // 0.5 * 65535 = 32767.5 goes up to 32768, so the result is slightly more than 0.5. The ends 0
  // and 1 stay exact.
  EXPECT_EQ(q[0], static_cast<float>(32768.0 / 65535.0));
  EXPECT_EQ(q[1], 0.0f);
  EXPECT_EQ(q[2], 1.0f);
}

TEST(PixelInput, NormalizeCmykPixels) {
  std::vector<std::uint8_t> bgra{0, 0, 0, 7, 10, 20, 30, 9};
  const std::vector<std::uint8_t> k{0, 255};
  // Works in place with one k byte per pixel and leaves the fourth byte alone, as 7 and 9 show.
  // With k = 0 a channel of 0 becomes 255; with k = 255 the colour becomes 0 whatever it was.
  pixel_input::normalize_cmyk_pixels(bgra, k);
  EXPECT_EQ(bgra, (std::vector<std::uint8_t>{255, 255, 255, 7, 0, 0, 0, 9}));
  // A middle case by hand: ((255 - 100) * (255 - 128) + 127) / 255 = (19685 + 127) / 255 = 77.
  std::vector<std::uint8_t> one{100, 100, 100, 255};
  pixel_input::normalize_cmyk_pixels(one, std::vector<std::uint8_t>{128});
  EXPECT_EQ(one[0], 77);
}

}  // namespace
}  // namespace quillory
