// The four encoders byte for byte on tiny images worked out by hand (BMP,
// TIFF) or by an independent Python derivation of the PNG framing
// (/work derivation: struct layout, zlib.crc32, zlib.compressobj(6, DEFLATED,
// 15, 8, Z_FILTERED) with the window header rewritten); their checks and the
// size guards at each boundary, computed without allocating.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/encode/bmp_encoder.h"
#include "engine/encode/jpeg_encoder.h"
#include "engine/encode/png_encoder.h"
#include "engine/encode/tiff_encoder.h"

namespace quillory::bitmap_codecs {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string error_of(const Encoded& encoded) { return encoded ? std::string("(encoded)") : encoded.error().message; }

TEST(BitmapEncoders, CommonChecksInOrder) {
  const std::string kDims = "Decoded image dimensions must be positive int32 values with an int32 pixel count.";
  const std::string kChannels = "BGRA pixels must contain four byte channels per pixel.";
  const std::string kPerPixel = "Bitmap encoding needs one BGRA pixel for each image position.";
  struct Case {
    std::uint64_t w, h;
    std::size_t bytes;
    std::string text;
  };
  const Case cases[] = {
      {0, 1, 4, kDims},         {1, 0, 4, kDims},     {2147483648ull, 1, 4, kDims},
      {65536, 32768, 4, kDims},  // 2^31 pixels
      {1, 1, 7, kChannels},     {1, 1, 8, kPerPixel}, {2, 1, 4, kPerPixel},
  };
  for (const Case& c : cases) {
    const Bytes pixels(c.bytes, 0);
    EXPECT_EQ(error_of(encode_bmp(c.w, c.h, pixels)), c.text);
    EXPECT_EQ(error_of(encode_png(c.w, c.h, pixels, true)), c.text);
    EXPECT_EQ(error_of(encode_tiff(c.w, c.h, pixels)), c.text);
    EXPECT_EQ(error_of(encode_jpeg(c.w, c.h, pixels)), c.text);
  }
}

TEST(BitmapEncoders, BmpBytes) {
  // 1 x 1: a 4-byte row (3 bytes of B, G, R and one of padding), 58 bytes.
  const Bytes one = {0x11, 0x22, 0x33, 0x44};
  const Bytes expected_one = {
      'B',  'M',  0x3A, 0, 0, 0,  // file size 58
      0,    0,    0,    0,        // reserved
      0x36, 0,    0,    0,        // pixel data at 54
      0x28, 0,    0,    0,        // info header of 40 bytes
      1,    0,    0,    0,        // width
      1,    0,    0,    0,        // height, positive: bottom-up
      1,    0,    0x18, 0,        // one plane, 24 bits
      0,    0,    0,    0,        // no compression
      4,    0,    0,    0,        // image size
      0xC4, 0x0E, 0,    0,        // 3780 pixels per metre
      0xC4, 0x0E, 0,    0,        //
      0,    0,    0,    0,        // colours used
      0,    0,    0,    0,        // important colours
      0x11, 0x22, 0x33, 0,        // B, G, R, padding; alpha dropped
  };
  EXPECT_EQ(encode_bmp(1, 1, one).value(), expected_one);

  // 2 x 2: an 8-byte row stride, the bottom row first, 70 bytes.
  const Bytes four = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
  Bytes expected_four(expected_one.begin(), expected_one.begin() + 54);
  expected_four[2] = 70;
  expected_four[18] = 2;
  expected_four[22] = 2;
  expected_four[34] = 16;
  for (std::uint8_t b : {7, 8, 9, 10, 11, 12, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0}) expected_four.push_back(b);
  EXPECT_EQ(encode_bmp(2, 2, four).value(), expected_four);
}

TEST(BitmapEncoders, BmpSizeGuard) {
  // The stride of 3 * width rounded up to 4, times the height, halved, may be at most 2147483620.
  EXPECT_EQ(bmp_file_size(1, 1), 58u);
  EXPECT_EQ(bmp_file_size(2, 2), 70u);
  EXPECT_EQ(bmp_file_size(1, 1073741810), 54u + 4294967240u);  // 4294967240 / 2 = 2147483620
  EXPECT_FALSE(bmp_file_size(1, 1073741811));                  // 2147483622
  EXPECT_FALSE(bmp_file_size(46341, 46341));
}

// 2 x 1 RGBA: 8 bytes of samples, then the 9-entry directory and the
// bits-per-sample values at N + 122 = 130; 138 bytes.
TEST(BitmapEncoders, TiffBytes) {
  const Bytes pixels = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
  const Bytes expected = {
      'I',  'I',  42,   0,    16,   0,    0,    0,                   // header, IFD at 16
      0x30, 0x20, 0x10, 0x40, 0x70, 0x60, 0x50, 0x80,                // R, G, B, A
      9,    0,                                                       // entries
      0x00, 0x01, 3,    0,    1,    0,    0,    0,    2,   0, 0, 0,  // ImageWidth SHORT 2
      0x01, 0x01, 3,    0,    1,    0,    0,    0,    1,   0, 0, 0,  // ImageLength SHORT 1
      0x02, 0x01, 3,    0,    4,    0,    0,    0,    130, 0, 0, 0,  // BitsPerSample, 4 at 130
      0x03, 0x01, 3,    0,    1,    0,    0,    0,    1,   0, 0, 0,  // Compression none
      0x06, 0x01, 3,    0,    1,    0,    0,    0,    2,   0, 0, 0,  // Photometric RGB
      0x11, 0x01, 4,    0,    1,    0,    0,    0,    8,   0, 0, 0,  // StripOffsets LONG 8
      0x15, 0x01, 3,    0,    1,    0,    0,    0,    4,   0, 0, 0,  // SamplesPerPixel 4
      0x17, 0x01, 4,    0,    1,    0,    0,    0,    8,   0, 0, 0,  // StripByteCounts LONG 8
      0x1C, 0x01, 3,    0,    1,    0,    0,    0,    1,   0, 0, 0,  // PlanarConfiguration chunky
      0,    0,    0,    0,                                           // no next IFD
      8,    0,    8,    0,    8,    0,    8,    0,                   // bits per sample
  };
  EXPECT_EQ(encode_tiff(2, 1, pixels).value(), expected);
}

TEST(BitmapEncoders, TiffWideImageUsesLongWidth) {
  const Bytes pixels(70000 * 4, 0);
  const Bytes file = encode_tiff(70000, 1, pixels).value();
  const std::size_t ifd = pixels.size() + 8;
  EXPECT_EQ(file[ifd + 2 + 2], 4);     // ImageWidth LONG
  EXPECT_EQ(file[ifd + 2 + 8], 0x70);  // 70000 = 0x00011170
  EXPECT_EQ(file[ifd + 2 + 9], 0x11);
  EXPECT_EQ(file[ifd + 2 + 10], 0x01);
  EXPECT_EQ(file[ifd + 14 + 2], 3);  // ImageLength SHORT
}

TEST(BitmapEncoders, TiffSizeGuard) {
  EXPECT_EQ(tiff_file_size(8), 138u);
  EXPECT_EQ(tiff_file_size(4294967165ull), 4294967295ull);
  EXPECT_FALSE(tiff_file_size(4294967166ull));
}

TEST(BitmapEncoders, PngBytesOfOnePixel) {
  const Bytes expected = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
                          0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90,
                          0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x09, 0x70, 0x48, 0x59, 0x73, 0x00, 0x00, 0x0e, 0xc4,
                          0x00, 0x00, 0x0e, 0xc4, 0x01, 0x95, 0x2b, 0x0e, 0x1b, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44,
                          0x41, 0x54, 0x08, 0x99, 0x63, 0x30, 0x56, 0x12, 0x04, 0x00, 0x00, 0xf2, 0x00, 0x67, 0x67,
                          0x04, 0x46, 0x74, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  const Bytes file = encode_png(1, 1, Bytes{0x11, 0x22, 0x33, 0x44}, false).value();
  EXPECT_EQ(file, expected);
  // The smallest window: CMF 0x08 with FLG check bits 0x99.
  EXPECT_EQ(file[62], 0x08);
  EXPECT_EQ(file[63], 0x99);
}

// Pixels (R 255, A 255) and (B 255, A 128): all five filters score 131, so
// None wins the tie; without alpha, None scores 2 against 3.
TEST(BitmapEncoders, PngBytesWithAndWithoutAlpha) {
  const Bytes pixels = {0, 0, 255, 255, 255, 0, 0, 128};
  const Bytes rgba = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
                      0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xf4, 0x22, 0x7f,
                      0x8a, 0x00, 0x00, 0x00, 0x09, 0x70, 0x48, 0x59, 0x73, 0x00, 0x00, 0x0e, 0xc4, 0x00, 0x00, 0x0e,
                      0xc4, 0x01, 0x95, 0x2b, 0x0e, 0x1b, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x08, 0x99,
                      0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x9f, 0x81, 0xe1, 0x7f, 0x03, 0x00, 0x0f, 0x7a, 0x03, 0x7e, 0x15,
                      0x26, 0x3d, 0xd4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  const Bytes rgb = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
                     0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x7b, 0x40, 0xe8,
                     0xdd, 0x00, 0x00, 0x00, 0x09, 0x70, 0x48, 0x59, 0x73, 0x00, 0x00, 0x0e, 0xc4, 0x00, 0x00, 0x0e,
                     0xc4, 0x01, 0x95, 0x2b, 0x0e, 0x1b, 0x00, 0x00, 0x00, 0x0f, 0x49, 0x44, 0x41, 0x54, 0x08, 0x99,
                     0x63, 0xf8, 0xcf, 0xc0, 0xc0, 0xc0, 0xf0, 0x1f, 0x00, 0x07, 0x00, 0x01, 0xff, 0xfc, 0xf7, 0x05,
                     0x11, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  EXPECT_EQ(encode_png(2, 1, pixels, true).value(), rgba);
  EXPECT_EQ(encode_png(2, 1, pixels, false).value(), rgb);
}

// Six rows of 6 RGBA pixels on which the sum rule picks filters 3, 0, 0, 2,
// 4 and 1 (Average, None, None, Up, Paeth, Sub): the whole file as the
// independent derivation writes it.
TEST(BitmapEncoders, PngRowFiltersByTheSumRule) {
  const std::vector<Bytes> rgba_rows = {
      {68, 148, 214, 73, 60, 157, 92, 52, 96, 190, 49, 32, 30, 105, 254, 218, 160, 238, 232, 185, 153, 127, 92, 124},
      {153, 253, 175, 229, 147, 37, 60, 214, 84, 175, 77, 250, 215, 20, 39, 160, 174, 179, 254, 233, 35, 47, 138, 242},
      {31, 158, 228, 145, 197, 177, 11, 236, 181, 86, 59, 252, 30, 111, 147, 66, 126, 203, 200, 254, 41, 85, 229, 205},
      {186, 103, 233, 60, 78, 94, 238, 85, 170, 85, 115, 42, 39, 121, 214, 142, 62, 136, 174, 230, 152, 73, 156, 249},
      {177, 89, 214, 36, 49, 60, 199, 41, 121, 31, 56, 234, 226, 47, 135, 58, 229, 42, 75, 126, 43, 215, 37, 125},
      {5, 14, 23, 32, 41, 50, 59, 68, 77, 86, 95, 104, 113, 122, 131, 140, 149, 158, 167, 176, 185, 194, 203, 212},
  };
  const Bytes expected = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
      0x06, 0x00, 0x00, 0x00, 0x06, 0x08, 0x06, 0x00, 0x00, 0x00, 0xe0, 0xcc, 0xef, 0x48, 0x00, 0x00, 0x00, 0x09, 0x70,
      0x48, 0x59, 0x73, 0x00, 0x00, 0x0e, 0xc4, 0x00, 0x00, 0x0e, 0xc4, 0x01, 0x95, 0x2b, 0x0e, 0x1b, 0x00, 0x00, 0x00,
      0x95, 0x49, 0x44, 0x41, 0x54, 0x08, 0x99, 0x63, 0x76, 0x99, 0x72, 0xcd, 0x53, 0x2a, 0xf8, 0xa3, 0x80, 0x53, 0x01,
      0x33, 0xdb, 0x3b, 0xae, 0x67, 0xa7, 0x26, 0xee, 0xca, 0xf4, 0xf1, 0xe4, 0x78, 0xa1, 0xc0, 0x30, 0xf3, 0xef, 0xfa,
      0xa7, 0x93, 0x55, 0x6d, 0xae, 0x85, 0xac, 0xf7, 0xfd, 0x75, 0x5d, 0x44, 0x7d, 0xc1, 0xba, 0xcd, 0xff, 0x5e, 0x2a,
      0xeb, 0x77, 0x7d, 0x62, 0x90, 0x9f, 0xf7, 0x64, 0xe2, 0xd1, 0x8d, 0xdc, 0x6f, 0xb6, 0x86, 0x59, 0xff, 0x91, 0xcb,
      0x9f, 0xec, 0x54, 0x77, 0xfa, 0xc4, 0x3f, 0xcd, 0xd0, 0xa7, 0x67, 0x99, 0x66, 0x9f, 0x64, 0x5d, 0xdd, 0xb9, 0xf6,
      0x71, 0xe6, 0xd7, 0xff, 0x16, 0x7a, 0x9c, 0x5c, 0xce, 0x3e, 0x07, 0xf6, 0x3e, 0x7b, 0x91, 0xff, 0x65, 0xbb, 0x0e,
      0xcb, 0xf7, 0x4f, 0x6f, 0x5f, 0x3c, 0x7e, 0xfc, 0xf1, 0xed, 0xf9, 0xc7, 0x47, 0x0f, 0xee, 0xbe, 0x25, 0x12, 0xc0,
      0xfc, 0xfb, 0xc8, 0x07, 0xb7, 0xb5, 0xb7, 0xfe, 0x33, 0xb2, 0xf2, 0x89, 0x2b, 0xa8, 0x60, 0x01, 0x00, 0x47, 0x1f,
      0x48, 0x02, 0x15, 0xff, 0x5b, 0xb0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
  };
  Bytes bgra;
  for (const Bytes& row : rgba_rows) {
    for (std::size_t i = 0; i < row.size(); i += 4) {
      for (std::size_t k : {2, 1, 0, 3}) bgra.push_back(row[i + k]);
    }
  }
  EXPECT_EQ(encode_png(6, 6, bgra, true).value(), expected);
}

TEST(BitmapEncoders, PngStreamIsCutIntoChunksOf8192) {
  Bytes stream(20000);
  for (std::size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<std::uint8_t>(i * 7);
  Bytes out;
  append_idat_chunks(out, stream);
  std::vector<std::uint32_t> lengths;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::uint32_t length =
        (std::uint32_t{out[at]} << 24) | (out[at + 1] << 16) | (out[at + 2] << 8) | out[at + 3];
    EXPECT_EQ(std::string(out.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                          out.begin() + static_cast<std::ptrdiff_t>(at) + 8),
              "IDAT");
    lengths.push_back(length);
    at += 12 + length;
  }
  EXPECT_EQ(lengths, (std::vector<std::uint32_t>{8192, 8192, 3616}));
  EXPECT_EQ(at, out.size());
}

// T + T/4096 + T/16384 must stay below 4294967285.
TEST(BitmapEncoders, PngCompressionGuard) {
  EXPECT_EQ(png_deflate_capacity(4), 15u);
  EXPECT_EQ(png_deflate_capacity(20000), 20000u + 4 + 1 + 11);
  // A raster over 2^31 - 1 bytes passes (32767 x 24000 RGB with filter bytes).
  const std::uint64_t large = 24000ull * (32767 * 3 + 1);
  ASSERT_GT(large, 2147483647ull);
  EXPECT_TRUE(png_deflate_capacity(large));
  // 4293918720 + 1048320 + 262080 = 4295229120: refused; the largest accepted T is found
  // by stepping down from the bound.
  EXPECT_FALSE(png_deflate_capacity(4293918720ull));
  std::uint64_t t = 4293918720ull;
  while (t + t / 4096 + t / 16384 >= 4294967285ull) --t;
  EXPECT_TRUE(png_deflate_capacity(t));
  EXPECT_FALSE(png_deflate_capacity(t + 1));
}

TEST(BitmapEncoders, PngWindowHeader) {
  struct Case {
    std::uint64_t bytes;
    std::uint8_t cmf;
  };
  // Binary digits of T - 1, at least 8 and at most 15, minus 8.
  const Case cases[] = {{4, 0x08}, {256, 0x08}, {257, 0x18}, {32768, 0x78}, {1000000, 0x78}};
  for (const Case& c : cases) {
    std::uint8_t cmf = 0x78, flg = 0x9C;  // what deflate writes at level 6
    declare_png_window(cmf, flg, c.bytes);
    EXPECT_EQ(cmf, c.cmf) << c.bytes;
    EXPECT_EQ((cmf * 256 + flg) % 31, 0) << c.bytes;
    EXPECT_EQ(flg & 0xE0, 0x80) << c.bytes;
  }
}

// JFIF APP0 right after SOI: version 1.01, density in dots per inch, 96 x 96.
TEST(BitmapEncoders, JpegHeaderAndLimits) {
  const Bytes pixels(4 * 4 * 4, 200);
  const Bytes file = encode_jpeg(4, 4, pixels).value();
  const Bytes header = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',
                        0x00, 0x01, 0x01, 0x01, 0x00, 0x60, 0x00, 0x60, 0x00, 0x00};
  ASSERT_GE(file.size(), header.size() + 2);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 20), header);
  EXPECT_EQ(file[file.size() - 2], 0xFF);
  EXPECT_EQ(file[file.size() - 1], 0xD9);

  const Bytes row(65501 * 4, 0);
  EXPECT_EQ(error_of(encode_jpeg(65501, 1, row)), "JPEG dimensions cannot exceed 65500 pixels.");
  EXPECT_EQ(error_of(encode_jpeg(65500, 1, std::span(row).first(65500 * 4))), "(encoded)");
}

}  // namespace
}  // namespace quillory::bitmap_codecs

namespace quillory::bitmap_codecs {
namespace {

// A buffer the machine cannot provide answers a sentence instead of ending
// the process. The sanitizers' allocator aborts on such a request by design,
// so this runs in the plain builds only.
TEST(BitmapEncoders, ImpossibleAllocationAnswersASentence) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer aborts on impossible allocations";
#else
  const std::size_t huge = std::size_t{1} << 62;
  const auto zeroed = allocate_zeroed(huge, 32767, 32767);
  ASSERT_FALSE(zeroed);
  EXPECT_EQ(zeroed.error().message, "Not enough memory for a 32767 x 32767 bitmap.");
  const auto bytes = allocate_bytes(huge, 40000, 3);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message, "Not enough memory for a 40000 x 3 bitmap.");
#endif
}

}  // namespace
}  // namespace quillory::bitmap_codecs
