/*
 * Follows a JPEG from its bytes to finished BGRA pixels and checks the stages in between: inverse
 * transform, chroma upsampling, colour conversion and ink handling. Transform, upsampling and
 * colour formulas are written a second time here, in plain and slow form, and compared exactly
 * with the engine. Most streams come from make_stream or its shorthand flat_stream, which encode
 * one interleaved scan from a function that supplies the blocks. The conformance test works on a
 * directory of real files and is skipped unless an environment variable names it.
 */
#include "engine/decode/jpeg/jpeg_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/decode/image_input.h"
#include "tests/support/jpeg_test_streams.h"

namespace quillory {
namespace {

using jpeg_test::BitWriter;
using jpeg_test::ComponentSpec;
using jpeg_test::Stream;

// ---------------------------------------------------------------------------
// A second inverse DCT, written from the islow description: the even part
// from coefficients 0, 2, 4, 6, the odd part from 1, 3, 5, 7 with the twelve
// 13-bit constants, columns descaled by 11 bits, rows by 18, then the wrap
// to 0..1023 and the post-IDCT table.

std::uint8_t reference_range_limit(std::int64_t x) {
  // The remainder of a negative number is negative in C++, hence the second step: -1 becomes 1023
  // and then 1023 - 896 = 127, one below mid-grey. From 128 to 511 the value counts as too bright
  // and from 512 to 895 as too dark.
  const std::int64_t v = ((x % 1024) + 1024) % 1024;
  if (v < 128) return static_cast<std::uint8_t>(v + 128);
  if (v < 512) return 255;
  if (v < 896) return 0;
  return static_cast<std::uint8_t>(v - 896);
}

// One pass over eight values. The even and odd halves are computed once and combined by sum and
// difference, so outputs i and 7 - i share their parts. The round argument must be half of 1 <<
// shift. 64-bit arithmetic leaves room for the wildest inputs used below.
void reference_idct_1d(const std::int64_t in[8], std::int64_t out[8], std::int64_t round, int shift) {
  const std::int64_t c2 = 4433, c2a = 6270, c2b = 15137;  // 0.541, 0.765, 1.848
  // The shift by 13 brings the unmultiplied terms to the same scale as the products with 13-bit
  // constants.
  const std::int64_t even0 = (in[0] + in[4]) << 13;
  const std::int64_t even1 = (in[0] - in[4]) << 13;
  const std::int64_t rot = (in[2] + in[6]) * c2;
  const std::int64_t even2 = rot - in[6] * c2b;
  const std::int64_t even3 = rot + in[2] * c2a;
  const std::int64_t e[4] = {even0 + even3, even1 + even2, even1 - even2, even0 - even3};

  const std::int64_t a = in[7], b = in[5], c = in[3], d = in[1];
  const std::int64_t common = (a + c + b + d) * 9633;  // 1.176
  const std::int64_t za = (a + d) * -7373, zb = (b + c) * -20995;
  const std::int64_t zc = (a + c) * -16069 + common, zd = (b + d) * -3196 + common;
  const std::int64_t o[4] = {d * 12299 + za + zd, c * 25172 + zb + zc, b * 16819 + zb + zd, a * 2446 + za + zc};

  for (int i = 0; i < 4; ++i) {
    out[i] = (e[i] + o[i] + round) >> shift;
    out[7 - i] = (e[i] - o[i] + round) >> shift;
  }
}

std::array<std::uint8_t, 64> reference_idct(const std::array<std::int32_t, 64>& dq) {
  std::int64_t work[64];
  for (int c = 0; c < 8; ++c) {
    std::int64_t in[8], out[8];
    for (int r = 0; r < 8; ++r) in[r] = dq[r * 8 + c];
    // Columns have to go first, because the rounding between the passes makes the result depend on
    // the order. This pass keeps two extra fraction bits (13 - 11). The row pass removes them, its
    // own 13 bits and the division by 8: 2 + 13 + 3 = 18. A lone DC of 80 becomes 320 here, then
    // (320 * 8192 + 131072) >> 18 = 10, and so sample 138.
    reference_idct_1d(in, out, 1024, 11);
    for (int r = 0; r < 8; ++r) work[r * 8 + c] = out[r];
  }
  std::array<std::uint8_t, 64> px{};
  for (int r = 0; r < 8; ++r) {
    std::int64_t out[8];
    reference_idct_1d(work + r * 8, out, 131072, 18);
    for (int c = 0; c < 8; ++c) px[r * 8 + c] = reference_range_limit(out[c]);
  }
  return px;
}

std::array<std::uint8_t, 64> engine_idct(const std::array<std::int32_t, 64>& dq) {
  std::array<std::uint8_t, 64> px{};
  jpeg_input::inverse_dct(dq.data(), px.data(), 8);
  return px;
}

TEST(JpegInput, InverseDctMatchesTheReference) {
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 3000; ++trial) {
    std::array<std::int32_t, 64> dq{};
    // Four input shapes take turns: dense over the normal range, sparse, far out of range, and
    // only the first three coefficients set. The match must be exact, and the fixed seed lets a
    // failing trial number be run again.
    const int kind = trial % 4;
    for (int i = 0; i < 64; ++i) {
      if (kind == 0) dq[i] = std::uniform_int_distribution<int>(-1024, 1023)(rng);
      if (kind == 1 && rng() % 6 == 0) dq[i] = std::uniform_int_distribution<int>(-300, 300)(rng);
      // Far outside the valid range: exercises the wrap of the range limit.
      if (kind == 2) dq[i] = std::uniform_int_distribution<int>(-(1 << 26), 1 << 26)(rng);
      if (kind == 3 && i < 3) dq[i] = std::uniform_int_distribution<int>(-2000, 2000)(rng);
    }
    if (trial == 0) dq.fill(0);
    if (trial == 1) dq = {};  // all zero: 128 everywhere
    ASSERT_EQ(engine_idct(dq), reference_idct(dq)) << "trial " << trial;
  }
}

TEST(JpegInput, InverseDctIsCloseToTheExactTransform) {
  std::mt19937 rng(99);
  int worst = 0;
  for (int trial = 0; trial < 500; ++trial) {
    std::array<std::int32_t, 64> dq{};
    for (int i = 0; i < 64; ++i) {
      if (rng() % 4 == 0) dq[i] = std::uniform_int_distribution<int>(-200, 200)(rng);
    }
    // The plain clamp below agrees with the engine's range limit only while the value before
    // adding 128 stays within -512..511; beyond that the engine wraps. The modest coefficient
    // ranges keep the two comparable.
    dq[0] = std::uniform_int_distribution<int>(-400, 400)(rng);
    const auto px = engine_idct(dq);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        double sum = 0;
        for (int v = 0; v < 8; ++v) {
          for (int u = 0; u < 8; ++u) {
            const double cu = u == 0 ? std::sqrt(0.5) : 1.0;
            const double cv = v == 0 ? std::sqrt(0.5) : 1.0;
            // The textbook double sum in floating point, with u the horizontal and v the vertical
            // frequency. For a lone DC of 80 it gives 80 * 0.5 / 4 + 128 = 138.
            sum +=
                cu * cv * dq[v * 8 + u] * std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
          }
        }
        const double exact = std::clamp(std::round(sum / 4 + 128), 0.0, 255.0);
        worst = std::max(worst, static_cast<int>(std::abs(exact - px[y * 8 + x])));
      }
    }
  }
  // One step is allowed because the integer transform rounds twice and the exact one once.
  EXPECT_LE(worst, 1);
}

// ---------------------------------------------------------------------------
// Streams of one interleaved baseline scan. value(component, block row,
// block column) gives each block; blocks are DC-only unless ac is set.

using BlockFn = std::function<std::array<int, 64>(std::size_t, std::uint64_t, std::uint64_t)>;

std::vector<std::uint8_t> make_stream(unsigned width, unsigned height, const std::vector<ComponentSpec>& comps,
                                      const BlockFn& block, const std::function<void(Stream&)>& extra = {}) {
  Stream s;
  s.soi();
  // The hook runs directly after SOI, so an application segment it adds precedes the tables and
  // the frame.
  if (extra) extra(s);
  s.dqt_flat(0, 8).test_tables().sof(0xFFC0, height, width, comps);
  std::vector<std::pair<std::uint8_t, std::uint8_t>> scan;
  unsigned hmax = 1, vmax = 1;
  for (const auto& c : comps) {
    scan.push_back({c.id, 0x00});
    hmax = std::max<unsigned>(hmax, c.h);
    vmax = std::max<unsigned>(vmax, c.v);
  }
  s.sos(scan);
  BitWriter w;
  // Each component keeps its own DC predictor across the whole scan; sharing one would turn every
  // difference after the first component into nonsense.
  std::vector<int> pred(comps.size(), 0);
  // Rounded up, so a partly covered MCU at the right or bottom edge is still coded: width 35 with
  // hmax 2 gives (35 + 15) / 16 = 3.
  const unsigned mcu_cols = (width + 8 * hmax - 1) / (8 * hmax);
  const unsigned mcu_rows = (height + 8 * vmax - 1) / (8 * vmax);
  // Interleaved order: for every MCU each component in turn, its blocks row by row. The block
  // function is also asked for padding blocks outside the image. A lone component must have 1 x 1
  // sampling, since a scan of one component is not interleaved and would go plainly block by
  // block.
  for (unsigned mr = 0; mr < mcu_rows; ++mr)
    for (unsigned mc = 0; mc < mcu_cols; ++mc)
      for (std::size_t ci = 0; ci < comps.size(); ++ci)
        for (unsigned v = 0; v < comps[ci].v; ++v)
          for (unsigned h = 0; h < comps[ci].h; ++h)
            jpeg_test::encode_block(w, block(ci, mr * comps[ci].v + v, mc * comps[ci].h + h), pred[ci]);
  s.raw(w.take()).eoi();
  return s.b;
}

// Flat planes: component c decodes to value[c] everywhere.
std::vector<std::uint8_t> flat_stream(unsigned width, unsigned height, const std::vector<ComponentSpec>& comps,
                                      std::vector<int> value, const std::function<void(Stream&)>& extra = {}) {
  // The vector needs one sample value for each entry of comps, in the same order. It is captured
  // by copy and so lives as long as the function object.
  return make_stream(
      width, height, comps,
      [value](std::size_t c, std::uint64_t, std::uint64_t) { return jpeg_test::flat_block(value[c]); }, extra);
}

std::array<std::uint8_t, 4> pixel(const DecodedImage& img, std::uint64_t x, std::uint64_t y) {
  // Rows are packed without padding, and the four bytes come back in memory order: B, G, R, A.
  const std::size_t i = (y * img.width + x) * 4;
  return {img.pixels[i], img.pixels[i + 1], img.pixels[i + 2], img.pixels[i + 3]};
}

TEST(JpegInput, SingleDcCoefficient) {
  struct Case {
    int d, q, expected;
  };
  // floor(d * q / 8 + 1/2) + 128 within 0..255; 2000 wraps modulo 1024 to 976,
  // which the range limit maps to 976 - 896.
  const Case cases[] = {{10, 1, 129},   {-3, 4, 127},  {5, 3, 130},   {-50, 16, 28},
                        {100, 16, 255}, {-100, 16, 0}, {2000, 8, 80}, {0, 255, 128}};
  for (const Case& c : cases) {
    Stream s;
    // The image is a single pixel, so the coded 8 x 8 block has to be cropped to its top left
    // sample.
    s.soi().dqt_flat(0, static_cast<std::uint8_t>(c.q)).test_tables().sof(0xFFC0, 1, 1, {{1, 1, 1, 0}}).sos({{1, 0}});
    BitWriter w;
    int pred = 0;
    std::array<int, 64> blk{};
    // This is the coefficient before dequantisation; the expected sample depends on d * q.
    blk[0] = c.d;
    jpeg_test::encode_block(w, blk, pred);
    s.raw(w.take()).eoi();
    auto img = jpeg_input::decode_jpeg(s.b);
    ASSERT_TRUE(img) << img.error().message;
    EXPECT_EQ(img->width, 1u);
    EXPECT_EQ(img->height, 1u);
    const std::uint8_t e = static_cast<std::uint8_t>(c.expected);
    // Grey is copied to all three colours, and alpha is 255.
    EXPECT_EQ(pixel(*img, 0, 0), (std::array<std::uint8_t, 4>{e, e, e, 255})) << c.d << " x " << c.q;
  }
}

TEST(JpegInput, DecodeImageDispatchesJpeg) {
  auto bytes = flat_stream(5, 3, {{1, 1, 1, 0}}, {77});
  auto img = image_input::decode_image(bytes);
  ASSERT_TRUE(img) << img.error().message;
  EXPECT_EQ(img->format, "jpeg");
  EXPECT_FALSE(img->has_alpha);
  EXPECT_EQ(img->width, 5u);
  EXPECT_EQ(img->height, 3u);
  // The 5 x 3 image comes from one 8 x 8 block, and the size shows that no padding is left in the
  // output: 60 bytes.
  ASSERT_EQ(img->pixels.size(), 5u * 3u * 4u);
  for (std::size_t i = 0; i < img->pixels.size(); i += 4) {
    EXPECT_EQ(img->pixels[i], 77);
    EXPECT_EQ(img->pixels[i + 3], 255);
  }
}

// Upsampling written plainly, one output sample at a time.
std::vector<std::uint8_t> reference_upsample(const std::vector<std::uint8_t>& padded, std::size_t pw,
                                             std::uint64_t width, std::uint64_t height, unsigned fh, unsigned fv) {
  // Index of the last real chroma column, not of the padded block: width 37 at factor 2 has 19
  // columns, so 18, while the plane is 24 wide. Neighbours are clamped to this edge, and padding
  // samples must not leak into the result.
  const std::int64_t last_col = static_cast<std::int64_t>((width + fh - 1) / fh) - 1;
  const std::int64_t last_row = static_cast<std::int64_t>((height + fv - 1) / fv) - 1;
  auto cc = [&](std::int64_t i) { return std::clamp<std::int64_t>(i, 0, last_col); };
  auto cr = [&](std::int64_t i) { return std::clamp<std::int64_t>(i, 0, last_row); };
  auto s = [&](std::int64_t y, std::int64_t x) { return static_cast<int>(padded[y * pw + x]); };
  std::vector<std::uint8_t> out(width * height);
  for (std::int64_t y = 0; y < static_cast<std::int64_t>(height); ++y) {
    for (std::int64_t x = 0; x < static_cast<std::int64_t>(width); ++x) {
      const std::int64_t i = std::min(x / 2, last_col);
      int v;
      // The triangle filter needs at least three chroma columns; narrower planes fall through to
      // replication.
      if (fh == 2 && fv == 1 && last_col >= 2) {
        // Three parts of the near sample and one of the neighbour on the side the pixel leans to.
        // The rounding differs by parity so that ties do not all go one way: between 10 and 20, x
        // = 1 gives (30 + 20 + 2) >> 2 = 13 and x = 2 gives (60 + 10 + 1) >> 2 = 17.
        v = x % 2 == 0 ? (3 * s(y, i) + s(y, cc(i - 1)) + 1) >> 2 : (3 * s(y, i) + s(y, cc(i + 1)) + 2) >> 2;
      } else if (fh == 2 && fv == 2 && last_col >= 2) {
        const std::int64_t n = cr(y / 2);
        // The second row is the one above for even y and the one below for odd y. At the top and
        // bottom edges the clamp makes it the near row itself.
        const std::int64_t f = y % 2 == 0 ? cr(y / 2 - 1) : cr(y / 2 + 1);
        auto cs = [&](std::int64_t col) { return 3 * s(n, col) + s(f, col); };
        // The column sums already carry a weight of 4, so the total weight is 16. They are not
        // rounded in between: a flat 100 gives sums of 400 and (1600 + 8) >> 4 = 100.
        v = x % 2 == 0 ? (3 * cs(i) + cs(cc(i - 1)) + 8) >> 4 : (3 * cs(i) + cs(cc(i + 1)) + 7) >> 4;
      } else {
        // Replication divides by the real factors, so it also serves 4:1:1, 4:4:0 and full
        // resolution.
        v = s(cr(y / fv), cc(x / fh));
      }
      out[y * width + x] = static_cast<std::uint8_t>(v);
    }
  }
  return out;
}

// Chroma blocks with horizontal and vertical detail, different per block.
std::array<int, 64> textured_block(std::uint64_t r, std::uint64_t c) {
  std::array<int, 64> b{};
  // With a quantiser of 8 this moves the block mean by -80..79 around 128, which leaves room for
  // the detail added below before samples saturate.
  b[0] = static_cast<int>((r * 37 + c * 53) % 160) - 80;
  b[1] = static_cast<int>(c % 3) * 20 - 20;
  b[8] = 25 - static_cast<int>(r % 2) * 50;
  b[9] = 7;
  return b;
}

TEST(JpegInput, ChromaUpsamplingByLayout) {
  struct Case {
    const char* what;
    unsigned width, height;
    std::uint8_t yh, yv;
  };
  // The widths sit on both sides of the filter's limit: 4 and 3 pixels give two chroma columns,
  // which replicate, while 5 pixels give three, which are filtered.
  const Case cases[] = {
      {"4:2:0 triangle", 48, 19, 2, 2},        {"4:2:0 chroma two wide replicates", 4, 6, 2, 2},
      {"4:2:2 triangle", 37, 9, 2, 1},         {"4:4:0 replicates rows", 21, 30, 1, 2},
      {"4:1:1 replicates", 40, 8, 4, 1},       {"4:4:4", 13, 11, 1, 1},
      {"4:2:0 chroma three wide", 5, 3, 2, 2}, {"4:2:2 chroma two wide", 3, 16, 2, 1},
  };
  for (const Case& c : cases) {
    // The first component carries the larger factors and chroma stays at 1 x 1, so the luma
    // factors are also the upsampling ratios.
    const std::vector<ComponentSpec> comps = {{1, c.yh, c.yv, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}};
    auto bytes = make_stream(c.width, c.height, comps, [](std::size_t comp, std::uint64_t r, std::uint64_t col) {
      return comp == 0 ? jpeg_test::flat_block(128) : textured_block(r, col);
    });
    // The expected plane starts from the engine's own coefficients, so a mismatch below points at
    // the transform or the upsampling and not at entropy decoding.
    auto coefficients = jpeg_coefficients::read_jpeg_coefficients(bytes);
    ASSERT_TRUE(coefficients) << c.what << ": " << coefficients.error().message;
    const JpegComponent& cb = coefficients->components[1];
    // The padded chroma plane from the reference transform.
    const std::size_t pw = cb.block_columns * 8;
    std::vector<std::uint8_t> padded(pw * cb.block_rows * 8);
    for (std::uint64_t r = 0; r < cb.block_rows; ++r) {
      for (std::uint64_t col = 0; col < cb.block_columns; ++col) {
        std::array<std::int32_t, 64> dq{};
        // Stored coefficients are not yet multiplied by the quantisation table, and the transform
        // expects them to be.
        for (int i = 0; i < 64; ++i) dq[i] = cb.block(r, col)[i] * cb.quantization[i];
        const auto px = reference_idct(dq);
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) padded[(r * 8 + y) * pw + col * 8 + x] = px[y * 8 + x];
      }
    }
    const auto expected = reference_upsample(padded, pw, c.width, c.height, c.yh, c.yv);
    auto samples = jpeg_input::read_jpeg_samples(bytes);
    ASSERT_TRUE(samples) << c.what << ": " << samples.error().message;
    ASSERT_EQ(samples->planes.size(), 3u);
    // Planes come back at full image size and already cropped, which is why the reference output
    // can be compared whole.
    EXPECT_EQ(samples->planes[1], expected) << c.what;
    EXPECT_EQ(samples->planes[0], std::vector<std::uint8_t>(c.width * c.height, 128)) << c.what;
  }
}

TEST(JpegInput, FractionalSamplingIsRefused) {
  // Against a maximum of 3 the second component would need a ratio of 3 / 2, which is not a whole
  // number.
  auto bytes = flat_stream(24, 8, {{1, 3, 1, 0}, {2, 2, 1, 0}, {3, 1, 1, 0}}, {100, 100, 100});
  auto r = jpeg_input::decode_jpeg(bytes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Fractional JPEG sampling is unsupported.");
  // Reported before the component count is judged.
  auto two = flat_stream(24, 8, {{1, 3, 1, 0}, {2, 2, 1, 0}}, {100, 100});
  EXPECT_EQ(jpeg_input::decode_jpeg(two).error().message, "Fractional JPEG sampling is unsupported.");
}

TEST(JpegInput, UnsupportedComponentCounts) {
  auto two = flat_stream(8, 8, {{1, 1, 1, 0}, {2, 1, 1, 0}}, {100, 100});
  EXPECT_EQ(jpeg_input::decode_jpeg(two).error().message, "Unsupported JPEG component count.");
  auto five =
      flat_stream(8, 8, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}, {5, 1, 1, 0}}, {1, 2, 3, 4, 5});
  EXPECT_EQ(jpeg_input::decode_jpeg(five).error().message, "Unsupported JPEG component count.");
  Stream none;
  // A frame may list no components at all; the count is what gets refused, although there is no
  // scan either.
  none.soi().sof(0xFFC0, 8, 8, {}).eoi();
  EXPECT_EQ(jpeg_input::decode_jpeg(none.b).error().message, "Unsupported JPEG component count.");
}

TEST(JpegInput, ThreeComponentColourRules) {
  // Samples (Y, Cb, Cr) = (76, 85, 255) are red (254, 0, 0) as YCbCr, worked
  // out from the fixed-point formulas; taken as RGB they stay as they are.
  const std::array<std::uint8_t, 4> ycc_red = {0, 0, 254, 255};
  const std::array<std::uint8_t, 4> as_rgb = {255, 85, 76, 255};
  struct Case {
    const char* what;
    std::array<std::uint8_t, 3> ids;
    int adobe;  // -1: no APP14
    std::array<std::uint8_t, 4> expected;
  };
  // An Adobe transform value outranks the component ids: 0 means RGB, while 1 and 2 mean YCbCr
  // even for ids R G B. Without the segment, only the capital letters select RGB.
  const Case cases[] = {
      {"ids R G B", {'R', 'G', 'B'}, -1, as_rgb},
      {"ids 1 2 3", {1, 2, 3}, -1, ycc_red},
      {"ids r g b", {'r', 'g', 'b'}, -1, ycc_red},
      {"Adobe 0 with ids 1 2 3", {1, 2, 3}, 0, as_rgb},
      {"Adobe 1 with ids R G B", {'R', 'G', 'B'}, 1, ycc_red},
      {"Adobe 2 with ids R G B", {'R', 'G', 'B'}, 2, ycc_red},
  };
  for (const Case& c : cases) {
    std::function<void(Stream&)> extra;
    // Without an Adobe value the function stays empty, and make_stream tests for that before
    // calling it.
    if (c.adobe >= 0) extra = [t = c.adobe](Stream& s) { s.adobe(static_cast<std::uint8_t>(t)); };
    auto bytes =
        flat_stream(9, 9, {{c.ids[0], 1, 1, 0}, {c.ids[1], 1, 1, 0}, {c.ids[2], 1, 1, 0}}, {76, 85, 255}, extra);
    auto img = jpeg_input::decode_jpeg(bytes);
    ASSERT_TRUE(img) << c.what << ": " << img.error().message;
    EXPECT_EQ(pixel(*img, 0, 0), c.expected) << c.what;
    // In a 9 x 9 image this pixel lies in the fourth block, so the colour rule is checked beyond
    // the first one.
    EXPECT_EQ(pixel(*img, 8, 8), c.expected) << c.what;
  }
}

TEST(JpegInput, ConvertYCbCrGoldenValues) {
  struct Case {
    std::uint8_t y, cb, cr, r, g, b;
  };
  // Worked out by hand from the 16-bit fixed-point formulas.
  const Case cases[] = {{128, 255, 0, 0, 176, 255},
                        {100, 128, 128, 100, 100, 100},
                        {76, 85, 255, 254, 0, 0},
                        {200, 60, 180, 255, 186, 80}};
  for (const Case& c : cases) {
    std::vector<std::vector<std::uint8_t>> planes = {{c.y}, {c.cb}, {c.cr}, {42}};
    jpeg_input::convert_jpeg_ycbcr(planes, 4);
    // The conversion works in place: the Y, Cb and Cr planes become R, G and B.
    EXPECT_EQ(planes[0][0], c.r);
    EXPECT_EQ(planes[1][0], c.g);
    EXPECT_EQ(planes[2][0], c.b);
    EXPECT_EQ(planes[3][0], 42);  // a fourth plane is left alone
  }
}

TEST(JpegInput, FourComponentInks) {
  struct Case {
    const char* what;
    std::vector<int> samples;
    int adobe;
    std::array<std::uint8_t, 4> expected;  // B, G, R, A
  };
  auto cmyk = [](int s0, int s1, int s2, int s3) {
    // The samples count light and not ink, so 255 means no ink and each colour is scaled by the
    // fourth sample with rounding: 200 * 180 + 127 = 36127, and / 255 gives 141.
    auto f = [s3](int sc) { return static_cast<std::uint8_t>((sc * s3 + 127) / 255); };
    return std::array<std::uint8_t, 4>{f(s2), f(s1), f(s0), 255};
  };
  const Case cases[] = {
      {"all 255 is white", {255, 255, 255, 255}, -1, {255, 255, 255, 255}},
      {"K 0 is black", {255, 255, 255, 0}, 1, {0, 0, 0, 255}},
      {"CMYK mixture", {200, 100, 50, 180}, -1, cmyk(200, 100, 50, 180)},
      {"CMYK under Adobe 0", {200, 100, 50, 180}, 0, cmyk(200, 100, 50, 180)},
      // YCCK: (100, 128, 128) converts to 100, 100, 100; each colour is then
      // ((255 - 100) * 180 + 127) / 255 = 109.
      {"YCCK", {100, 128, 128, 180}, 2, {109, 109, 109, 255}},
  };
  for (const Case& c : cases) {
    std::function<void(Stream&)> extra;
    if (c.adobe >= 0) extra = [t = c.adobe](Stream& s) { s.adobe(static_cast<std::uint8_t>(t)); };
    auto bytes = flat_stream(10, 3, {{1, 1, 1, 0}, {2, 1, 1, 0}, {3, 1, 1, 0}, {4, 1, 1, 0}}, c.samples, extra);
    auto img = jpeg_input::decode_jpeg(bytes);
    ASSERT_TRUE(img) << c.what << ": " << img.error().message;
    EXPECT_EQ(pixel(*img, 0, 0), c.expected) << c.what;
    EXPECT_EQ(pixel(*img, 9, 2), c.expected) << c.what;
    // This entry point also hands out the fourth component, inverted: a sample of 180 comes back
    // as 75. Images without one leave the field empty, as the grey case at the end shows.
    auto raw = jpeg_input::decode_jpeg_pixels(bytes);
    ASSERT_TRUE(raw && raw->inverted_k) << c.what;
    EXPECT_EQ((*raw->inverted_k)[0], 255 - c.samples[3]) << c.what;
  }
  auto gray = jpeg_input::decode_jpeg_pixels(flat_stream(2, 2, {{1, 1, 1, 0}}, {9}));
  ASSERT_TRUE(gray);
  EXPECT_FALSE(gray->inverted_k);
}

TEST(JpegInput, TablesFromASeparateStream) {
  // JPEG-in-TIFF: the tables travel alone, SOI ... EOI, and the block has
  // its own SOI; joined they decode like the whole stream.
  Stream tables;
  // Both quantisation and Huffman tables are here, and the block stream below defines neither.
  tables.soi().dqt_flat(0, 8).test_tables().eoi();
  Stream block;
  block.soi().sof(0xFFC0, 8, 16, {{1, 1, 1, 0}}).sos({{1, 0}});
  BitWriter w;
  int pred = 0;
  jpeg_test::encode_block(w, jpeg_test::flat_block(40), pred);
  jpeg_test::encode_block(w, jpeg_test::flat_block(220), pred);
  block.raw(w.take()).eoi();
  auto s = jpeg_input::read_jpeg_samples_with_tables(tables.b, block.b);
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_EQ(s->planes.size(), 1u);
  EXPECT_EQ(s->width, 16u);
  EXPECT_EQ(s->height, 8u);
  EXPECT_EQ(s->ids, std::vector<std::uint8_t>{1});
  EXPECT_EQ(s->planes[0][0], 40);
  // Column 15 belongs to the second block, so the DC prediction ran on correctly across the two.
  EXPECT_EQ(s->planes[0][15], 220);
  // Without the tables no Huffman code can match.
  auto alone = jpeg_input::read_jpeg_samples_with_tables({}, block.b);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().message, "invalid huffman sequence");
}

// ---------------------------------------------------------------------------
// Conformance with files made by cjpeg and jpegtran and decoded by djpeg
// (scripts/conformance/jpeg.sh). Each NAME.jpg has NAME.pnm beside it;
// NAME.refuse.jpg must be refused with the message in NAME.refuse.txt.

struct Pnm {
  // Stays 0 for a magic that is neither P5 nor P6. Colour data is interleaved R, G, B.
  int channels = 0;
  std::uint64_t width = 0, height = 0;
  std::vector<std::uint8_t> data;
};

std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  // A file that cannot be opened gives an empty vector and no error.
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

Pnm read_pnm(const std::filesystem::path& p) {
  // Reads exactly four header tokens, so the header must not contain comment lines. For an empty
  // or missing file token() returns an empty string, and std::stoull then throws.
  const auto bytes = read_file(p);
  Pnm out;
  std::size_t pos = 0;
  auto token = [&]() {
    while (pos < bytes.size() && std::isspace(bytes[pos])) ++pos;
    std::string t;
    while (pos < bytes.size() && !std::isspace(bytes[pos])) t += static_cast<char>(bytes[pos++]);
    return t;
  };
  const std::string magic = token();
  out.channels = magic == "P5" ? 1 : magic == "P6" ? 3 : 0;
  out.width = std::stoull(token());
  out.height = std::stoull(token());
  token();  // maxval 255
  // Exactly one whitespace byte separates the header from the pixels. Skipping more would eat
  // samples whose values happen to look like whitespace.
  ++pos;
  out.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end());
  return out;
}

// The largest difference allowed against djpeg on any channel. Both decoders
// use the same integer transform, triangle upsampling and colour conversion,
// so for these layouts (4:4:4, 4:2:2, 4:2:0, 4:1:1, grey, RGB) they agree
// sample for sample and any difference is a fault. (4:4:0 is left out: djpeg
// filters it vertically where we replicate rows.)
constexpr int kDjpegTolerance = 0;

TEST(JpegConformance, MatchesDjpegAndTheReferenceTransform) {
  const char* dir = std::getenv("QUILLORY_JPEG_CONFORMANCE");
  if (dir == nullptr) GTEST_SKIP() << "run scripts/conformance/jpeg.sh to make the files";
  int files = 0;
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) paths.push_back(entry.path());
  // Directory order is unspecified; sorting gives the same report on each run.
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    if (path.extension() != ".jpg") continue;
    const std::string stem = path.stem().string();
    const auto bytes = read_file(path);
    SCOPED_TRACE(path.filename().string());
    // For NAME.refuse.jpg the stem is NAME.refuse, so adding .txt finds the expected message.
    // Trailing newlines are stripped from it before the comparison.
    if (stem.ends_with(".refuse")) {
      auto want = read_file(path.parent_path() / (stem + ".txt"));
      std::string message(want.begin(), want.end());
      while (!message.empty() && message.back() == '\n') message.pop_back();
      auto r = jpeg_input::decode_jpeg(bytes);
      // A failed ASSERT leaves the whole test, so the files after this one are not tried.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, message);
      ++files;
      continue;
    }
    auto img = jpeg_input::decode_jpeg(bytes);
    ASSERT_TRUE(img) << img.error().message;
    const Pnm ref = read_pnm(path.parent_path() / (stem + ".pnm"));
    ASSERT_EQ(ref.width, img->width);
    ASSERT_EQ(ref.height, img->height);
    // Has to hold before the loop below, which indexes the reference data without further checks.
    ASSERT_EQ(ref.data.size(), ref.width * ref.height * ref.channels);
    int worst = 0;
    for (std::uint64_t i = 0; i < ref.width * ref.height; ++i) {
      for (int c = 0; c < 3; ++c) {
        const int theirs = ref.data[i * ref.channels + (ref.channels == 1 ? 0 : c)];
        // The reference is R, G, B and the output B, G, R, A, hence 2 - c. A grey reference has
        // one sample, which is compared with all three colours.
        const int ours = img->pixels[i * 4 + (2 - c)];
        worst = std::max(worst, std::abs(theirs - ours));
      }
    }
    EXPECT_LE(worst, kDjpegTolerance);
    std::printf("  %-28s %5llu x %-5llu max difference from djpeg %d\n", path.filename().c_str(),
                static_cast<unsigned long long>(img->width), static_cast<unsigned long long>(img->height), worst);

    // Full-resolution components must equal the reference transform exactly.
    auto coefficients = jpeg_coefficients::read_jpeg_coefficients(bytes);
    ASSERT_TRUE(coefficients);
    auto samples = jpeg_input::read_jpeg_samples(bytes);
    ASSERT_TRUE(samples);
    for (std::size_t ci = 0; ci < coefficients->components.size(); ++ci) {
      const JpegComponent& comp = coefficients->components[ci];
      // Subsampled components are skipped because their planes have already been enlarged and no
      // longer line up with their blocks.
      if (comp.horizontal != coefficients->hmax || comp.vertical != coefficients->vmax) continue;
      const auto& plane = samples->planes[ci];
      for (std::uint64_t r = 0; r < comp.block_rows; ++r) {
        for (std::uint64_t col = 0; col < comp.block_columns; ++col) {
          std::array<std::int32_t, 64> dq{};
          for (int i = 0; i < 64; ++i) dq[i] = comp.block(r, col)[i] * comp.quantization[i];
          const auto px = reference_idct(dq);
          // The last blocks may reach beyond the image while the plane is cropped, so both loops
          // stop at the image edge.
          for (std::uint64_t y = r * 8; y < std::min(r * 8 + 8, img->height); ++y)
            for (std::uint64_t x = col * 8; x < std::min(col * 8 + 8, img->width); ++x)
              ASSERT_EQ(plane[y * img->width + x], px[(y - r * 8) * 8 + (x - col * 8)])
                  << "component " << ci << " at " << x << "," << y;
        }
      }
    }
    ++files;
  }
  // An empty directory would otherwise pass without having tested anything.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace quillory

namespace quillory {
namespace {

TEST(JpegInput, ColourRowsAgreeWithTheFormulasForEveryTriple) {
  // All 2^24 (Y, Cb, Cr) triples, against the formulas written plainly.
  const std::size_t n = 256;
  std::vector<std::uint8_t> y(n), cb(n), cr(n), bgra(n * 4);
  auto clamp = [](int v) { return std::clamp(v, 0, 255); };
  // Mismatches are counted and reported once, since a check per pixel could print millions of
  // failures.
  int mismatches = 0;
  for (int b = 0; b < 256; ++b) {
    for (int r = 0; r < 256; ++r) {
      for (int i = 0; i < 256; ++i) {
        // Rotate Y through the row so that every lane position sees every value.
        y[i] = static_cast<std::uint8_t>(i);
        cb[i] = static_cast<std::uint8_t>(b);
        cr[i] = static_cast<std::uint8_t>(r);
      }
      // An odd length also exercises the tail.
      const std::size_t len = (b + r) % 2 == 0 ? n : n - 3;
      jpeg_input::ycbcr_row_to_bgra(y.data(), cb.data(), cr.data(), bgra.data(), len);
      for (std::size_t i = 0; i < len; ++i) {
        const int yy = y[i];
        // The factors are scaled by 65536, 91881 being 1.402, and 32768 rounds to nearest. At Cb =
        // Cr = 128 only that half is left, it shifts away to 0, and all three colours equal Y.
        const int red = clamp(yy + ((91881 * (r - 128) + 32768) >> 16));
        // Both chroma terms are summed before the single rounding; rounding them separately could
        // differ by one.
        const int green = clamp(yy + ((-22554 * (b - 128) - 46802 * (r - 128) + 32768) >> 16));
        const int blue = clamp(yy + ((116130 * (b - 128) + 32768) >> 16));
        if (bgra[4 * i] != blue || bgra[4 * i + 1] != green || bgra[4 * i + 2] != red || bgra[4 * i + 3] != 255) {
          ++mismatches;
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace quillory
