/*
 * Turns a JPEG stream into BGRA pixels in stages. Coefficients are dequantised and
 * inverse-transformed block by block into padded planes, which are then upsampled to the image
 * size, one plane per component. decode_jpeg_pixels picks the colour handling from the component
 * count, the Adobe marker and the component ids, and decode_jpeg wraps the result, normalising
 * four-component images on the way. Unsupported input comes back as an InputError passed up
 * through the stages, while broken assumptions between stages go to check_invariant.
 */
#include "engine/jpeg_input.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/broken_invariant.h"

namespace quillory::jpeg_input {

namespace {

// Post-IDCT range limit: the value is taken modulo 1024 first, so wild
// coefficients wrap exactly like the classic table lookup.
inline std::uint8_t range_limit(std::int64_t x) {
  // The low ten bits act as a signed value to which 128 is added: -1 becomes 1023 and gives 127,
  // 200 saturates to 255, and -300 becomes 724 and gives 0. Outside -512 to 511 the value wraps,
  // so 600 gives 0 and not 255.
  const unsigned v = static_cast<unsigned>(static_cast<std::uint64_t>(x) & 1023u);
  if (v <= 127) return static_cast<std::uint8_t>(v + 128);
  if (v <= 511) return 255;
  if (v <= 895) return 0;
  return static_cast<std::uint8_t>(v - 896);
}

// 13-bit fixed-point constants of the islow transform.
constexpr std::int64_t k0_298631336 = 2446;
constexpr std::int64_t k0_390180644 = 3196;
constexpr std::int64_t k0_541196100 = 4433;
constexpr std::int64_t k0_765366865 = 6270;
constexpr std::int64_t k0_899976223 = 7373;
constexpr std::int64_t k1_175875602 = 9633;
constexpr std::int64_t k1_501321110 = 12299;
constexpr std::int64_t k1_847759065 = 15137;
constexpr std::int64_t k1_961570560 = 16069;
constexpr std::int64_t k2_053119869 = 16819;
constexpr std::int64_t k2_562915447 = 20995;
constexpr std::int64_t k3_072711026 = 25172;

// One 8-point pass. in and out step by their strides; shift and bias descale.
// 64-bit intermediates: no input can overflow them.
template <class Out>
inline void idct_pass(const std::int64_t* in, std::size_t in_step, Out&& out, std::int64_t bias, int shift) {
  // Even half: inputs 0, 2, 4 and 6 give the four sums tmp10 to tmp13.
  std::int64_t z2 = in[2 * in_step];
  std::int64_t z3 = in[6 * in_step];
  std::int64_t z1 = (z2 + z3) * k0_541196100;
  std::int64_t tmp2 = z1 - z3 * k1_847759065;
  std::int64_t tmp3 = z1 + z2 * k0_765366865;
  z2 = in[0];
  z3 = in[4 * in_step];
  // Inputs 0 and 4 have no constant of their own, so 8192 brings them to the 13-bit scale of the
  // other products.
  std::int64_t tmp0 = (z2 + z3) * 8192;
  std::int64_t tmp1 = (z2 - z3) * 8192;
  const std::int64_t tmp10 = tmp0 + tmp3;
  const std::int64_t tmp13 = tmp0 - tmp3;
  const std::int64_t tmp11 = tmp1 + tmp2;
  const std::int64_t tmp12 = tmp1 - tmp2;

  // Odd half. The names run against the inputs: tmp0 starts from input 7 and tmp3 from input 1, so
  // tmp3 ends up in outputs 0 and 7, and tmp0 in outputs 3 and 4.
  tmp0 = in[7 * in_step];
  tmp1 = in[5 * in_step];
  tmp2 = in[3 * in_step];
  tmp3 = in[1 * in_step];
  z1 = tmp0 + tmp3;
  z2 = tmp1 + tmp2;
  z3 = tmp0 + tmp2;
  std::int64_t z4 = tmp1 + tmp3;
  const std::int64_t z5 = (z3 + z4) * k1_175875602;
  tmp0 *= k0_298631336;
  tmp1 *= k2_053119869;
  tmp2 *= k3_072711026;
  tmp3 *= k1_501321110;
  z1 *= -k0_899976223;
  z2 *= -k2_562915447;
  z3 = z3 * -k1_961570560 + z5;
  z4 = z4 * -k0_390180644 + z5;
  tmp0 += z1 + z3;
  tmp1 += z2 + z4;
  tmp2 += z2 + z3;
  tmp3 += z1 + z4;

  // Outputs k and 7 - k are the sum and difference of one even and one odd part. Both callers pass
  // half of 1 << shift as bias, which makes the shift round to nearest.
  out(0, (tmp10 + tmp3 + bias) >> shift);
  out(7, (tmp10 - tmp3 + bias) >> shift);
  out(1, (tmp11 + tmp2 + bias) >> shift);
  out(6, (tmp11 - tmp2 + bias) >> shift);
  out(2, (tmp12 + tmp1 + bias) >> shift);
  out(5, (tmp12 - tmp1 + bias) >> shift);
  out(3, (tmp13 + tmp0 + bias) >> shift);
  out(4, (tmp13 - tmp0 + bias) >> shift);
}

struct ColourTables {
  std::array<std::int32_t, 256> cr_red, cb_blue, cb_green, cr_green;
};

// Built once on first use and only read afterwards.
const ColourTables& colour_tables() {
  static const ColourTables t = [] {
    ColourTables c{};
    for (int i = 0; i < 256; ++i) {
      const std::int32_t x = i - 128;
      // Red and blue offsets are finished here: 91881 / 65536 is about 1.402, so Cr 255 adds 178
      // to red.
      c.cr_red[i] = (91881 * x + 32768) >> 16;
      c.cb_blue[i] = (116130 * x + 32768) >> 16;
      // The green parts keep their 16 fraction bits, because convert_jpeg_ycbcr adds the two first
      // and rounds the sum once.
      c.cb_green[i] = -22554 * x;
      c.cr_green[i] = -46802 * x;
    }
    return c;
  }();
  return t;
}

inline std::uint8_t clamp_byte(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Expands a block-padded plane to width x height bytes. Factors 2x1 and 2x2 blend neighbouring
// samples if the plane has at least three real columns; other cases repeat samples.
void upsample(const std::vector<std::uint8_t>& padded, std::size_t padded_width, std::uint8_t* out,
              std::uint64_t width, std::uint64_t height, unsigned fh, unsigned fv) {
  // Last column holding image data, with the division rounded up: width 17 at fh 2 has 9 samples,
  // so last_col is 8. Clamping to these limits keeps block padding out of the filters.
  const std::uint64_t last_col = (width + fh - 1) / fh - 1;
  const std::uint64_t last_row = (height + fv - 1) / fv - 1;
  auto row_of = [&](std::uint64_t r) { return padded.data() + std::min(r, last_row) * padded_width; };
  auto clampc = [&](std::int64_t i) {
    return static_cast<std::uint64_t>(std::clamp<std::int64_t>(i, 0, static_cast<std::int64_t>(last_col)));
  };

  if (fh == 1 && fv == 1) {
    for (std::uint64_t y = 0; y < height; ++y) std::memcpy(out + y * width, row_of(y), width);
    return;
  }
  if (fh == 2 && fv == 1 && last_col >= 2) {
    for (std::uint64_t y = 0; y < height; ++y) {
      const std::uint8_t* s = row_of(y);
      std::uint8_t* o = out + y * width;
      for (std::uint64_t x = 0; x < width; ++x) {
        const std::uint64_t i = std::min(x >> 1, last_col);
        const unsigned near3 = 3u * s[i];
        // Three parts nearest sample, one part the neighbour on the pixel's side: samples 10 and
        // 20 give 13 and 17 between them. At an edge the clamped neighbour is the sample itself,
        // so its value is unchanged. The bias alternates between 1 and 2 so that ties do not all
        // round the same way.
        o[x] = (x & 1) == 0 ? static_cast<std::uint8_t>((near3 + s[clampc(static_cast<std::int64_t>(i) - 1)] + 1) >> 2)
                            : static_cast<std::uint8_t>((near3 + s[clampc(static_cast<std::int64_t>(i) + 1)] + 2) >> 2);
      }
    }
    return;
  }
  if (fh == 2 && fv == 2 && last_col >= 2) {
    std::vector<unsigned> cs(last_col + 1);
    for (std::uint64_t j = 0; j < height; ++j) {
      const std::uint64_t half = j / 2;
      const std::uint8_t* n = row_of(half);
      // Even output rows blend with the sample row above, odd ones with the row below; at the top
      // and bottom the near row stands in for the absent one.
      const std::uint8_t* f = (j & 1) == 0 ? row_of(half == 0 ? 0 : half - 1) : row_of(half + 1);
      // These sums are four times sample scale and stay unrounded. The horizontal step brings the
      // weights to 9, 3, 3 and 1 out of 16, and the largest total, 4080 + 8, still shifts down to
      // 255.
      for (std::uint64_t x = 0; x <= last_col; ++x) cs[x] = 3u * n[x] + f[x];
      std::uint8_t* o = out + j * width;
      for (std::uint64_t x = 0; x < width; ++x) {
        const std::uint64_t i = std::min(x >> 1, last_col);
        const unsigned near3 = 3u * cs[i];
        o[x] = (x & 1) == 0 ? static_cast<std::uint8_t>((near3 + cs[clampc(static_cast<std::int64_t>(i) - 1)] + 8) >> 4)
                            : static_cast<std::uint8_t>((near3 + cs[clampc(static_cast<std::int64_t>(i) + 1)] + 7) >> 4);
      }
    }
    return;
  }
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint8_t* s = row_of(y / fv);
    std::uint8_t* o = out + y * width;
    for (std::uint64_t x = 0; x < width; ++x) o[x] = s[std::min(x / fh, last_col)];
  }
}

}  // namespace

// Takes 64 dequantised coefficients in row order and writes eight rows of eight samples, stride
// bytes apart.
void inverse_dct(const std::int32_t* dq, std::uint8_t* out, std::size_t stride) {
  bool ac_zero = true;
  for (int i = 1; i < 64 && ac_zero; ++i) ac_zero = dq[i] == 0;
  if (ac_zero) {
    // Only the DC term: every sample is the same; identical to the full path.
    const std::uint8_t v = range_limit((std::int64_t{dq[0]} * 4 + 16) >> 5);
    for (int y = 0; y < 8; ++y) std::memset(out + y * stride, v, 8);
    return;
  }
  std::int64_t in[64];
  for (int i = 0; i < 64; ++i) in[i] = dq[i];
  std::int64_t work[64];
  // Columns: descale by 11 bits, keeping 2 extra bits for the row pass.
  for (int c = 0; c < 8; ++c) {
    const std::int64_t* col = in + c;
    if (col[8] == 0 && col[16] == 0 && col[24] == 0 && col[32] == 0 && col[40] == 0 && col[48] == 0 &&
        col[56] == 0) {
      // Equals the full pass for a column with only its first term: (dc * 8192 + 1024) >> 11 is dc
      // * 4.
      const std::int64_t dc = col[0] * 4;
      for (int r = 0; r < 8; ++r) work[r * 8 + c] = dc;
      continue;
    }
    idct_pass(col, 8, [&](int r, std::int64_t v) { work[r * 8 + c] = v; }, 1024, 11);
  }
  // Rows: descale by 18 bits and range-limit.
  for (int r = 0; r < 8; ++r) {
    std::uint8_t* o = out + r * stride;
    // The 18 bits are 13 from the constants, 2 kept by the column pass and 3 for the transform's
    // division by 8.
    idct_pass(work + r * 8, 1, [&](int c, std::int64_t v) { o[c] = range_limit(v); }, 131072, 18);
  }
}

std::expected<std::vector<std::uint8_t>, InputError> component_samples(const JpegComponent& component,
                                                                       std::uint64_t width, std::uint64_t height,
                                                                       unsigned hmax, unsigned vmax) {
  // Has to precede the modulo below, which would divide by zero.
  check_invariant(component.horizontal >= 1 && component.vertical >= 1, "JPEG sampling factors are positive");
  if (hmax % component.horizontal != 0 || vmax % component.vertical != 0) {
    return pixel_input::fail("Fractional JPEG sampling is unsupported.");
  }
  // Output pixels per sample in each direction: hmax 2 with a horizontal factor of 1 gives fh 2.
  const unsigned fh = hmax / component.horizontal;
  const unsigned fv = vmax / component.vertical;
  const std::size_t padded_width = component.block_columns * 8;
  const std::size_t padded_height = component.block_rows * 8;
  // upsample reads up to the last real row and column without checking the plane's size, so the
  // blocks must reach that far.
  check_invariant((width + fh - 1) / fh <= padded_width && (height + fv - 1) / fv <= padded_height,
                  "JPEG component blocks cover the image");
  std::vector<std::uint8_t> padded(padded_width * padded_height, 128);
  std::int32_t dq[64];
  for (std::uint64_t r = 0; r < component.block_rows; ++r) {
    for (std::uint64_t c = 0; c < component.block_columns; ++c) {
      const std::int32_t* blk = component.block(r, c);
      if (blk == nullptr) continue;  // never scanned: zero coefficients decode to 128
      for (int i = 0; i < 64; ++i) {
        // Products wrap in 32 bits, as stated for dequantisation.
        dq[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(blk[i]) * component.quantization[i]);
      }
      inverse_dct(dq, padded.data() + r * 8 * padded_width + c * 8, padded_width);
    }
  }
  std::vector<std::uint8_t> out(width * height);
  upsample(padded, padded_width, out.data(), width, height, fh, fv);
  return out;
}

// Works in place: planes 0, 1 and 2 become red, green and blue, and a fourth plane is left alone.
void convert_jpeg_ycbcr(std::span<std::vector<std::uint8_t>> planes, std::size_t plane_count) {
  check_invariant(plane_count >= 3 && plane_count <= planes.size(), "YCbCr conversion needs three planes");
  check_invariant(planes[1].size() == planes[0].size() && planes[2].size() == planes[0].size(),
                  "YCbCr planes have equal lengths");
  const ColourTables& t = colour_tables();
  std::uint8_t* y = planes[0].data();
  std::uint8_t* cb = planes[1].data();
  std::uint8_t* cr = planes[2].data();
  const std::size_t n = planes[0].size();
  for (std::size_t i = 0; i < n; ++i) {
    // All three inputs are read before the first write, since the outputs replace them.
    const std::int32_t yy = y[i];
    const std::uint8_t b = cb[i];
    const std::uint8_t r = cr[i];
    y[i] = clamp_byte(yy + t.cr_red[r]);
    cb[i] = clamp_byte(yy + ((t.cb_green[b] + t.cr_green[r] + 32768) >> 16));
    cr[i] = clamp_byte(yy + t.cb_blue[b]);
  }
}

std::expected<JpegSamples, InputError> read_jpeg_samples(std::span<const std::uint8_t> stream) {
  auto coefficients = jpeg_coefficients::read_jpeg_coefficients(stream);
  if (!coefficients) return std::unexpected(coefficients.error());
  const JpegCoefficients& f = *coefficients;
  JpegSamples out;
  out.width = f.width;
  out.height = f.height;
  out.adobe = f.adobe;
  out.planes.reserve(f.components.size());
  // planes and ids grow together, so the same index means the same component in both.
  for (const JpegComponent& c : f.components) {
    auto plane = component_samples(c, f.width, f.height, f.hmax, f.vmax);
    if (!plane) return std::unexpected(plane.error());
    out.planes.push_back(std::move(*plane));
    out.ids.push_back(c.id);
  }
  return out;
}

std::expected<JpegSamples, InputError> read_jpeg_samples_with_tables(std::span<const std::uint8_t> tables,
                                                                     std::span<const std::uint8_t> block) {
  if (tables.empty()) return read_jpeg_samples(block);
  check_invariant(tables.size() >= 2 && block.size() >= 2, "JPEG tables and block hold their markers");
  std::vector<std::uint8_t> stream;
  stream.reserve(tables.size() + block.size() - 4);
  // Joins the two streams by dropping the end marker of the tables and the start marker of the
  // block, two bytes each. They are cut by position, so the caller must pass streams that end and
  // begin with them.
  stream.insert(stream.end(), tables.begin(), tables.end() - 2);
  stream.insert(stream.end(), block.begin() + 2, block.end());
  return read_jpeg_samples(stream);
}

std::expected<JpegPixels, InputError> decode_jpeg_pixels(std::span<const std::uint8_t> bytes) {
  auto samples = read_jpeg_samples(bytes);
  if (!samples) return std::unexpected(samples.error());
  JpegSamples& s = *samples;
  const std::size_t count = s.planes.size();
  // Comes before any plane is indexed; the branches below rely on exactly these counts.
  if (count != 1 && count != 3 && count != 4) return pixel_input::fail("Unsupported JPEG component count.");
  const std::size_t n = s.width * s.height;
  JpegPixels out;
  out.width = s.width;
  out.height = s.height;
  out.bgra.resize(n * 4);
  std::uint8_t* o = out.bgra.data();
  if (count == 1) {
    const std::uint8_t* g = s.planes[0].data();
    for (std::size_t i = 0; i < n; ++i) {
      o[4 * i] = o[4 * i + 1] = o[4 * i + 2] = g[i];
      o[4 * i + 3] = 255;
    }
    return out;
  }
  if (count == 3) {
    // An Adobe marker decides alone, with transform 0 meaning RGB. The component ids count only
    // without one, and anything else is taken as YCbCr.
    const bool rgb = s.adobe.present ? s.adobe.transform == 0
                                     : (s.ids[0] == 'R' && s.ids[1] == 'G' && s.ids[2] == 'B');
    if (!rgb) convert_jpeg_ycbcr(s.planes, 3);
    const std::uint8_t* r = s.planes[0].data();
    const std::uint8_t* g = s.planes[1].data();
    const std::uint8_t* b = s.planes[2].data();
    for (std::size_t i = 0; i < n; ++i) {
      o[4 * i] = b[i];
      o[4 * i + 1] = g[i];
      o[4 * i + 2] = r[i];
      o[4 * i + 3] = 255;
    }
    return out;
  }
  // Four components: CMYK, or YCCK under an Adobe transform 2. The inks are
  // treated as Adobe-style inverted values whatever the marker says.
  const bool ycck = s.adobe.present && s.adobe.transform == 2;
  if (ycck) convert_jpeg_ycbcr(s.planes, 4);
  const std::uint8_t* p0 = s.planes[0].data();
  const std::uint8_t* p1 = s.planes[1].data();
  const std::uint8_t* p2 = s.planes[2].data();
  // After the YCbCr step the YCCK planes already hold 255 minus each ink.
  const std::uint8_t flip = ycck ? 0 : 255;
  for (std::size_t i = 0; i < n; ++i) {
    // XOR with 255 is 255 minus the value (200 becomes 55) and XOR with 0 keeps it, so one loop
    // serves both cases.
    o[4 * i] = static_cast<std::uint8_t>(p2[i] ^ flip);
    o[4 * i + 1] = static_cast<std::uint8_t>(p1[i] ^ flip);
    o[4 * i + 2] = static_cast<std::uint8_t>(p0[i] ^ flip);
    o[4 * i + 3] = 255;
  }
  std::vector<std::uint8_t> k = std::move(s.planes[3]);
  for (std::uint8_t& v : k) v = static_cast<std::uint8_t>(255 - v);
  // Set only for four components; decode_jpeg uses its presence to tell that the pixels still need
  // the black plane applied.
  out.inverted_k = std::move(k);
  return out;
}

std::expected<DecodedImage, InputError> decode_jpeg(std::span<const std::uint8_t> bytes) {
  auto pixels = decode_jpeg_pixels(bytes);
  if (!pixels) return std::unexpected(pixels.error());
  if (pixels->inverted_k) pixel_input::normalize_cmyk_pixels(pixels->bgra, *pixels->inverted_k);
  DecodedImage image;
  image.pixels = std::move(pixels->bgra);
  image.format = "jpeg";
  image.width = pixels->width;
  image.height = pixels->height;
  image.has_alpha = false;
  return image;
}

}  // namespace quillory::jpeg_input
