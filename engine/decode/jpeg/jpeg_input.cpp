/*
 * Turns JPEG coefficients into 8-bit samples or BGRA pixels. Each component is dequantised and
 * inverse transformed into a plane padded to whole blocks, then brought to image size one row at a
 * time by an Upsampler that borrows that plane, so the plane must stay alive and in place while
 * rows are drawn. Images of one or three components go row by row straight into BGRA, while
 * four-component images first build full-size planes and hand back the black plane apart from the
 * colour. The raw sample readers stop before any colour conversion. Errors from the coefficient
 * reader and the sampling check pass unchanged to the caller.
 */
#include "engine/decode/jpeg/jpeg_input.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/broken_invariant.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillory::jpeg_input {

namespace {

// Post-IDCT range limit: the value is taken modulo 1024 first, so wild
// coefficients wrap exactly like the classic table lookup.
inline std::uint8_t range_limit(std::int64_t x) {
  // The transform yields samples centred on zero, and this step adds the 128 level shift while
  // clamping. For x = -5 the masked value is 1019, which gives 123; x = -200 masks to 824 and
  // gives 0; x = 200 gives 255. The cast to unsigned makes the mask well defined for negative
  // input.
  const unsigned v = static_cast<unsigned>(static_cast<std::uint64_t>(x) & 1023u);
  if (v <= 127) return static_cast<std::uint8_t>(v + 128);
  if (v <= 511) return 255;
  if (v <= 895) return 0;
  return static_cast<std::uint8_t>(v - 896);
}

// 13-bit fixed-point constants of the islow transform.
constexpr std::int64_t k0_298631336 = 2446;
// Each constant is its named decimal times 8192, rounded: 0.541196100 * 8192 is about 4433.5 and
// is held as 4433. Changing the scale means changing the 8192 factors and the shifts of both
// passes too.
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
  // Even half: inputs 2 and 6 go through one rotation that shares the product z1, and inputs 0 and
  // 4 need only a sum and a difference.
  std::int64_t z2 = in[2 * in_step];
  std::int64_t z3 = in[6 * in_step];
  std::int64_t z1 = (z2 + z3) * k0_541196100;
  std::int64_t tmp2 = z1 - z3 * k1_847759065;
  std::int64_t tmp3 = z1 + z2 * k0_765366865;
  z2 = in[0];
  z3 = in[4 * in_step];
  // The factor 8192 is 2^13. It gives these unmultiplied terms the same 13 fraction bits as the
  // products above, so the two can be added.
  std::int64_t tmp0 = (z2 + z3) * 8192;
  std::int64_t tmp1 = (z2 - z3) * 8192;
  const std::int64_t tmp10 = tmp0 + tmp3;
  const std::int64_t tmp13 = tmp0 - tmp3;
  const std::int64_t tmp11 = tmp1 + tmp2;
  const std::int64_t tmp12 = tmp1 - tmp2;

  // Odd half: inputs 7, 5, 3 and 1. The pairwise sums z1 to z4 are shared between the outputs, and
  // z5 is shared between z3 and z4, which saves multiplications. The sums must be formed before
  // the tmp values are scaled in place.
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
  // Here tmp0 to tmp3 become the odd parts of outputs 3, 2, 1 and 0, in that order, which is why
  // they pair in reverse with the even parts below.
  tmp0 += z1 + z3;
  tmp1 += z2 + z4;
  tmp2 += z2 + z3;
  tmp3 += z1 + z4;

  // Outputs k and 7 - k have the same even part and odd parts of opposite sign. The bias is half
  // the divisor, so the shift rounds to nearest: with bias 1024 and shift 11, 3072 (1.5) becomes
  // 2.
  out(0, (tmp10 + tmp3 + bias) >> shift);
  out(7, (tmp10 - tmp3 + bias) >> shift);
  out(1, (tmp11 + tmp2 + bias) >> shift);
  out(6, (tmp11 - tmp2 + bias) >> shift);
  out(2, (tmp12 + tmp1 + bias) >> shift);
  out(5, (tmp12 - tmp1 + bias) >> shift);
  out(3, (tmp13 + tmp0 + bias) >> shift);
  out(4, (tmp13 - tmp0 + bias) >> shift);
}

// Tabulates range_limit for its whole domain, so a sample costs one mask and one load. The
// function-local static is built on first use, and the language makes that initialisation thread
// safe.
const std::array<std::uint8_t, 1024>& range_table() {
  static const std::array<std::uint8_t, 1024> t = [] {
    std::array<std::uint8_t, 1024> r{};
    for (int v = 0; v < 1024; ++v) r[v] = range_limit(v);
    return r;
  }();
  return t;
}

// The red and blue entries are finished offsets to add to luma. The two green entries keep their
// 16 fraction bits, because green needs the sum of both and must be rounded once, after the
// addition.
struct ColourTables {
  std::array<std::int32_t, 256> cr_red, cb_blue, cb_green, cr_green;
};

const ColourTables& colour_tables() {
  static const ColourTables t = [] {
    ColourTables c{};
    for (int i = 0; i < 256; ++i) {
      const std::int32_t x = i - 128;
      // 91881 is 1.402 * 65536, rounded. For i = 255, x is 127 and the entry is (11668887 + 32768)
      // >> 16 = 178.
      c.cr_red[i] = (91881 * x + 32768) >> 16;
      c.cb_blue[i] = (116130 * x + 32768) >> 16;
      c.cb_green[i] = -22554 * x;
      c.cr_green[i] = -46802 * x;
    }
    return c;
  }();
  return t;
}

inline std::uint8_t clamp_byte(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Produces the output rows of one component from its padded plane, one row
// at a time, so that callers need not hold a full-size copy of every plane.
class Upsampler {
 public:
  // Keeps a reference to the padded plane, not a copy. fh and fv say how many output columns and
  // rows one source sample covers. last_col_ and last_row_ index the last source samples that
  // belong to the image, not to the block padding: width 17 with fh 2 uses 9 columns, so last_col_
  // is 8.
  Upsampler(const std::vector<std::uint8_t>& padded, std::size_t padded_width, std::uint64_t width,
            std::uint64_t height, unsigned fh, unsigned fv)
      : padded_(padded),
        pw_(padded_width),
        width_(width),
        fh_(fh),
        fv_(fv),
        last_col_((width + fh - 1) / fh - 1),
        last_row_((height + fv - 1) / fv - 1) {
    // The smoothing filters treat the first and last columns apart from the middle, and are used
    // from three source columns up. A width of 4 with fh 2 has last_col_ 1 and falls through to
    // plain replication.
    if (fh == 2 && fv == 1 && last_col_ >= 2)
      mode_ = Mode::h2v1;
    else if (fh == 2 && fv == 2 && last_col_ >= 2)
      mode_ = Mode::h2v2;
    else if (fh == 1)
      mode_ = Mode::rows;  // only rows repeat: no copy needed
    else
      mode_ = Mode::replicate;
    // In rows mode row() returns a pointer into the plane itself, so neither buffer is needed.
    if (mode_ != Mode::rows) buf_.resize(width);
    if (mode_ == Mode::h2v1 || mode_ == Mode::h2v2) cs_.resize(last_col_ + 1);
  }

  // Output row y (below the image height); valid until the next call.
  const std::uint8_t* row(std::uint64_t y) {
    switch (mode_) {
      case Mode::rows: return src(y / fv_);
      case Mode::h2v1: h2v1(src(y)); break;
      case Mode::h2v2: h2v2(y); break;
      case Mode::replicate: {
        const std::uint8_t* s = src(y / fv_);
        // Sample x / fh_ is repeated fh_ times across; the division y / fv_ above does the same
        // for rows.
        for (std::uint64_t x = 0; x < width_; ++x) buf_[x] = s[std::min(x / fh_, last_col_)];
        break;
      }
    }
    return buf_.data();
  }

 private:
  enum class Mode { rows, h2v1, h2v2, replicate };

  // Clamping to last_row_ keeps padding rows out of the result and lets h2v2 ask for the row below
  // the last one, which then repeats the last.
  const std::uint8_t* src(std::uint64_t r) const { return padded_.data() + std::min(r, last_row_) * pw_; }

  // Output columns 2i and 2i + 1 come from source column i of the 16-bit row
  // c; last_col is ceil(width / 2) - 1, so only the last pair can lack its
  // odd half, and the neighbours of the first and last columns are clamped
  // to themselves. Every sum stays below 2^13, so 16-bit lanes hold it.
  template <unsigned Bias0, unsigned Bias1, unsigned Shift>
  void triangle(const std::uint16_t* c) {
    std::uint8_t* o = buf_.data();
    const std::uint64_t lc = last_col_;
    // The first column has no left neighbour, so its own value takes all four parts. With Bias 1
    // and 2 and Shift 2, a source row 10, 20, 30 starts 10, 13, 17, 23: for instance (3 * 20 + 10
    // + 1) >> 2 = 17.
    o[0] = static_cast<std::uint8_t>((4u * c[0] + Bias0) >> Shift);
    o[1] = static_cast<std::uint8_t>((3u * c[0] + c[1] + Bias1) >> Shift);
    std::uint64_t i = 1;
#if defined(__SSE2__)
    const __m128i b0 = _mm_set1_epi16(Bias0);
    const __m128i b1 = _mm_set1_epi16(Bias1);
    // The right-hand load reads up to c[i + 8], so the bound i + 8 <= lc keeps it inside the row.
    // Column lc is left to the code after the loops, since it has no right neighbour.
    for (; i + 8 <= lc; i += 8) {
      const __m128i mid = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
      const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i - 1));
      const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i + 1));
      const __m128i mid3 = _mm_add_epi16(_mm_add_epi16(mid, mid), mid);
      // The shifted sums are at most 255, so the packing below narrows them without saturating.
      // Interleaving even and odd bytes then yields 16 consecutive output samples.
      const __m128i even = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(mid3, left), b0), Shift);
      const __m128i odd = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(mid3, right), b1), Shift);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * i),
                       _mm_unpacklo_epi8(_mm_packus_epi16(even, even), _mm_packus_epi16(odd, odd)));
    }
#endif
    for (; i < lc; ++i) {
      const unsigned near3 = 3u * c[i];
      o[2 * i] = static_cast<std::uint8_t>((near3 + c[i - 1] + Bias0) >> Shift);
      o[2 * i + 1] = static_cast<std::uint8_t>((near3 + c[i + 1] + Bias1) >> Shift);
    }
    o[2 * lc] = static_cast<std::uint8_t>((3u * c[lc] + c[lc - 1] + Bias0) >> Shift);
    // An odd width ends on the even half of the last pair. With width 5, lc is 2 and o[4] is the
    // final sample, so writing o[5] would run past the buffer.
    if (2 * lc + 1 < width_) o[2 * lc + 1] = static_cast<std::uint8_t>((4u * c[lc] + Bias1) >> Shift);
  }

  void h2v1(const std::uint8_t* s) {
    // Widens the bytes to 16 bits so that both filters can share triangle(). Only columns up to
    // last_col_ are copied, which leaves out the padding.
    for (std::uint64_t x = 0; x <= last_col_; ++x) cs_[x] = s[x];
    // The differing biases 1 and 2 make exact halves round down in even columns and up in odd
    // ones, so the rounding does not drift in one direction.
    triangle<1, 2, 2>(cs_.data());
  }

  // Vertical step first: each entry of cs_ is three parts of the nearer source row and one part of
  // the farther one. The horizontal step then adds another factor of 4, hence the shift by 4 in
  // total.
  void h2v2(std::uint64_t j) {
    const std::uint64_t half = j / 2;
    const std::uint8_t* n = src(half);
    // Even output rows lean on the row above and odd ones on the row below: j = 4 mixes rows 2 and
    // 1, j = 5 mixes rows 2 and 3. At j = 0 the near row serves as its own neighbour.
    const std::uint8_t* f = (j & 1) == 0 ? src(half == 0 ? 0 : half - 1) : src(half + 1);
    std::uint64_t x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= last_col_ + 1; x += 8) {
      const __m128i nn = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(n + x)), zero);
      const __m128i ff = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f + x)), zero);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cs_.data() + x),
                       _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(nn, nn), nn), ff));
    }
#endif
    for (; x <= last_col_; ++x) cs_[x] = static_cast<std::uint16_t>(3u * n[x] + f[x]);
    triangle<8, 7, 4>(cs_.data());
  }

  // Borrowed: the vector must outlive this object and must not be moved or reallocated while rows
  // are being read.
  const std::vector<std::uint8_t>& padded_;
  std::size_t pw_;
  std::uint64_t width_;
  unsigned fh_, fv_;
  std::uint64_t last_col_, last_row_;
  Mode mode_ = Mode::rows;
  std::vector<std::uint8_t> buf_;
  // Weighted source samples before the final shift. They reach 3 * 255 + 255 = 1020 in h2v2, too
  // large for a byte.
  std::vector<std::uint16_t> cs_;
};

std::expected<void, InputError> check_sampling(const JpegComponent& component, unsigned hmax, unsigned vmax) {
  check_invariant(component.horizontal >= 1 && component.vertical >= 1, "JPEG sampling factors are positive");
  // The upsampler repeats samples a whole number of times, so each factor must divide the largest
  // one. With hmax 3, a component of factor 2 would need 1.5 columns per sample and is refused.
  if (hmax % component.horizontal != 0 || vmax % component.vertical != 0) {
    return pixel_input::fail("Fractional JPEG sampling is unsupported.");
  }
  return {};
}

// Dequantises and transforms every block of the component into its padded
// plane of (block columns * 8) x (block rows * 8) samples.
std::vector<std::uint8_t> padded_plane(const JpegComponent& component) {
  // Also the stride of the plane. With 3 block columns it is 24, and block (1, 2) starts at sample
  // 1 * 8 * 24 + 2 * 8 = 208.
  const std::size_t padded_width = component.block_columns * 8;
  std::vector<std::uint8_t> padded =
      jpeg_coefficients::large_vector<std::uint8_t>(padded_width * component.block_rows * 8, 128);
  std::int32_t dq[64];
  for (std::uint64_t r = 0; r < component.block_rows; ++r) {
    for (std::uint64_t c = 0; c < component.block_columns; ++c) {
      const std::int32_t* blk = component.block(r, c);
      if (blk == nullptr) return padded;  // never scanned: zero coefficients decode to 128
      // Coefficients and quantisation table are both in natural order, so one index serves both.
      // The multiplication is done unsigned because signed overflow would be undefined.
      for (int i = 0; i < 64; ++i) {
        // Products wrap in 32 bits, as stated for dequantisation.
        dq[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(blk[i]) * component.quantization[i]);
      }
      inverse_dct(dq, padded.data() + r * 8 * padded_width + c * 8, padded_width);
    }
  }
  return padded;
}

Upsampler make_upsampler(const std::vector<std::uint8_t>& padded, const JpegComponent& component, std::uint64_t width,
                         std::uint64_t height, unsigned hmax, unsigned vmax) {
  const unsigned fh = hmax / component.horizontal;
  const unsigned fv = vmax / component.vertical;
  // Upsampler does not check columns or rows against the plane size; this condition is what keeps
  // its reads inside the plane. Width 17 at fh 2 needs 9 samples per row, hence at least 2 block
  // columns.
  check_invariant(
      (width + fh - 1) / fh <= component.block_columns * 8 && (height + fv - 1) / fv <= component.block_rows * 8,
      "JPEG component blocks cover the image");
  return Upsampler(padded, component.block_columns * 8, width, height, fh, fv);
}

}  // namespace

void ycbcr_row_to_bgra(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, std::uint8_t* bgra,
                       std::size_t n) {
  std::size_t x = 0;
#if defined(__SSE2__)
  // Eight pixels at a time in 16-bit lanes. Each product constant is split
  // as k = m * 65536 + j with |j| < 32768, so that
  //   (k * c + 32768) >> 16 = m * c + ((j * c + 32768) >> 16)
  // exactly, and j * c + 32768 comes from one multiply-add of the pairs
  // (c, 2) and (j, 16384):
  //   red:   91881 =  1 * 65536 + 26345
  //   green: -22554 * cb - 46802 * cr = -cr * 65536 + (-22554 * cb + 18734 * cr)
  //   blue: 116130 =  2 * 65536 - 14942
  // The unsigned saturating pack is the clamp to 0..255.
  const __m128i zero = _mm_setzero_si128();
  // Chroma is stored with an offset of 128; subtracting it gives signed values from -128 to 127.
  const __m128i bias = _mm_set1_epi16(128);
  const __m128i two = _mm_set1_epi16(2);
  // The low half of each lane multiplies the chroma value and the high half multiplies the
  // constant 2, so 2 * 16384 supplies the rounding term 32768 in the same instruction.
  const __m128i red_k = _mm_set1_epi32((16384 << 16) | 26345);
  const __m128i blue_k = _mm_set1_epi32((16384 << 16) | static_cast<std::uint16_t>(-14942));
  // Both halves are taken up by cb and cr here, so green has no room for the rounding pair and
  // adds half separately.
  const __m128i green_k = _mm_set1_epi32((18734 << 16) | static_cast<std::uint16_t>(-22554));
  const __m128i half = _mm_set1_epi32(32768);
  const __m128i alpha = _mm_set1_epi8(static_cast<char>(0xFF));
  auto scaled = [](__m128i lo, __m128i hi) { return _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16)); };
  for (; x + 8 <= n; x += 8) {
    const __m128i yy = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + x)), zero);
    const __m128i b =
        _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x)), zero), bias);
    const __m128i r =
        _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x)), zero), bias);
    const __m128i red_off =
        scaled(_mm_madd_epi16(_mm_unpacklo_epi16(r, two), red_k), _mm_madd_epi16(_mm_unpackhi_epi16(r, two), red_k));
    const __m128i blue_off =
        scaled(_mm_madd_epi16(_mm_unpacklo_epi16(b, two), blue_k), _mm_madd_epi16(_mm_unpackhi_epi16(b, two), blue_k));
    const __m128i green_off = scaled(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(b, r), green_k), half),
                                     _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(b, r), green_k), half));
    // Adds back the whole multiple of chroma split off above. For cr = 255, r is 127 and red_off
    // is (26345 * 127 + 32768) >> 16 = 51, together 178, the same as the table entry.
    const __m128i red = _mm_add_epi16(_mm_add_epi16(yy, r), red_off);
    const __m128i green = _mm_add_epi16(_mm_sub_epi16(yy, r), green_off);
    const __m128i blue = _mm_add_epi16(_mm_add_epi16(yy, _mm_add_epi16(b, b)), blue_off);
    // Bytes are paired as blue-green and red-alpha, and interleaving those 16-bit pairs gives B,
    // G, R, A in memory. The low half holds the first four pixels and the high half the next four.
    const __m128i bg = _mm_unpacklo_epi8(_mm_packus_epi16(blue, blue), _mm_packus_epi16(green, green));
    const __m128i ra = _mm_unpacklo_epi8(_mm_packus_epi16(red, red), alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bgra + 4 * x), _mm_unpacklo_epi16(bg, ra));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bgra + 4 * x + 16), _mm_unpackhi_epi16(bg, ra));
  }
#endif
  // Finishes the last n % 8 pixels, or the whole row without SSE2. Both paths must give identical
  // bytes, or the colour of a pixel would depend on its column.
  const ColourTables& t = colour_tables();
  for (; x < n; ++x) {
    const std::int32_t yy = y[x];
    bgra[4 * x] = clamp_byte(yy + t.cb_blue[cb[x]]);
    bgra[4 * x + 1] = clamp_byte(yy + ((t.cb_green[cb[x]] + t.cr_green[cr[x]] + 32768) >> 16));
    bgra[4 * x + 2] = clamp_byte(yy + t.cr_red[cr[x]]);
    bgra[4 * x + 3] = 255;
  }
}

// Writes an 8x8 block of samples to out, with stride bytes between rows. Input is in natural order
// and already dequantised. The two shortcuts for zero AC terms save time only and must keep
// matching the full arithmetic.
void inverse_dct(const std::int32_t* dq, std::uint8_t* out, std::size_t stride) {
  const auto& range = range_table();
  auto limit = [&range](std::int64_t x) { return range[static_cast<std::uint64_t>(x) & 1023u]; };
  bool ac_zero = true;
  for (int i = 1; i < 64 && ac_zero; ++i) ac_zero = dq[i] == 0;
  // A DC of 80 gives (320 + 16) >> 5 = 10, and the range table turns that into 138 for all 64
  // samples.
  if (ac_zero) {
    // Only the DC term: every sample is the same; identical to the full path.
    const std::uint8_t v = limit((std::int64_t{dq[0]} * 4 + 16) >> 5);
    for (int y = 0; y < 8; ++y) std::memset(out + y * stride, v, 8);
    return;
  }
  std::int64_t in[64];
  for (int i = 0; i < 64; ++i) in[i] = dq[i];
  std::int64_t work[64];
  // Columns: descale by 11 bits, keeping 2 extra bits for the row pass. A
  // column of zero AC terms gives its DC times 4 in every row, as the full
  // pass would.
  for (int c = 0; c < 8; ++c) {
    const std::int64_t* col = in + c;
    // OR-ing the seven terms gives zero only when each is zero. The full pass would then compute
    // (dc * 8192 + 1024) >> 11, which is exactly dc * 4.
    if ((col[8] | col[16] | col[24] | col[32] | col[40] | col[48] | col[56]) == 0) {
      const std::int64_t dc = col[0] * 4;
      for (int r = 0; r < 8; ++r) work[r * 8 + c] = dc;
      continue;
    }
    // The constants add 13 fraction bits; removing 11 leaves the 2 that the row pass expects. All
    // columns must be done before the first row, since each row reads from all eight.
    idct_pass(
        col, 8, [&](int r, std::int64_t v) { work[r * 8 + c] = v; }, 1024, 11);
  }
  // Rows: descale by 18 bits and range-limit; a row of zero AC terms is flat
  // at (w + 16) >> 5, again the full pass's value.
  for (int r = 0; r < 8; ++r) {
    const std::int64_t* w = work + r * 8;
    std::uint8_t* o = out + r * stride;
    if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
      std::memset(o, limit((w[0] + 16) >> 5), 8);
      continue;
    }
    // The shift of 18 removes the 13 bits of this pass, the 2 kept by the column pass, and 3 more
    // for the division by 8 that the two-dimensional transform calls for. 131072 is half of 2^18.
    idct_pass(
        w, 1, [&](int c, std::int64_t v) { o[c] = limit(v); }, 131072, 18);
  }
}

std::expected<std::vector<std::uint8_t>, InputError> component_samples(const JpegComponent& component,
                                                                       std::uint64_t width, std::uint64_t height,
                                                                       unsigned hmax, unsigned vmax) {
  // Must come before make_upsampler, whose integer divisions of the sampling factors are exact
  // only once this check has passed.
  if (auto ok = check_sampling(component, hmax, vmax); !ok) return std::unexpected(ok.error());
  const std::vector<std::uint8_t> padded = padded_plane(component);
  Upsampler up = make_upsampler(padded, component, width, height, hmax, vmax);
  std::vector<std::uint8_t> out = jpeg_coefficients::large_vector<std::uint8_t>(width * height, 0);
  // The pointer from row() is good only until the next call, so each row is copied out at once.
  for (std::uint64_t y = 0; y < height; ++y) std::memcpy(out.data() + y * width, up.row(y), width);
  return out;
}

// Works in place: planes 0, 1 and 2 go in as Y, Cb and Cr and come out as red, green and blue.
// Further planes, such as the black of YCCK, are left alone.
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
    // All three inputs are read before the first write, because the outputs overwrite them.
    const std::int32_t yy = y[i];
    const std::uint8_t b = cb[i];
    const std::uint8_t r = cr[i];
    y[i] = clamp_byte(yy + t.cr_red[r]);
    cb[i] = clamp_byte(yy + ((t.cb_green[b] + t.cr_green[r] + 32768) >> 16));
    cr[i] = clamp_byte(yy + t.cb_blue[b]);
  }
}

// Returns planes at full image size, in frame order and without colour conversion. Component ids
// and the Adobe data go along, so the caller can choose the conversion.
std::expected<JpegSamples, InputError> read_jpeg_samples(std::span<const std::uint8_t> stream) {
  auto coefficients = jpeg_coefficients::read_jpeg_coefficients(stream);
  if (!coefficients) return std::unexpected(coefficients.error());
  const JpegCoefficients& f = *coefficients;
  JpegSamples out;
  out.width = f.width;
  out.height = f.height;
  out.adobe = f.adobe;
  out.planes.reserve(f.components.size());
  for (const JpegComponent& c : f.components) {
    auto plane = component_samples(c, f.width, f.height, f.hmax, f.vmax);
    if (!plane) return std::unexpected(plane.error());
    out.planes.push_back(std::move(*plane));
    out.ids.push_back(c.id);
  }
  return out;
}

// Joins a stream of shared tables and an image stream into one. The last two bytes of the tables
// (the end marker) and the first two of the block (the start marker) are dropped, so 300 and 1000
// bytes make a stream of 1296. Empty tables mean that the block stands on its own.
std::expected<JpegSamples, InputError> read_jpeg_samples_with_tables(std::span<const std::uint8_t> tables,
                                                                     std::span<const std::uint8_t> block) {
  if (tables.empty()) return read_jpeg_samples(block);
  check_invariant(tables.size() >= 2 && block.size() >= 2, "JPEG tables and block hold their markers");
  std::vector<std::uint8_t> stream;
  stream.reserve(tables.size() + block.size() - 4);
  stream.insert(stream.end(), tables.begin(), tables.end() - 2);
  stream.insert(stream.end(), block.begin() + 2, block.end());
  return read_jpeg_samples(stream);
}

std::expected<JpegPixels, InputError> decode_jpeg_pixels_within(std::span<const std::uint8_t> bytes,
                                                                const DecodeLimits& limits) {
  auto coefficients = jpeg_coefficients::read_jpeg_coefficients_within(bytes, limits);
  if (!coefficients) return std::unexpected(coefficients.error());
  const JpegCoefficients& f = *coefficients;
  // The sampling of every component is judged before the component count.
  for (const JpegComponent& c : f.components) {
    // A file with two components and fractional sampling therefore reports the sampling error, not
    // the count error.
    if (auto ok = check_sampling(c, f.hmax, f.vmax); !ok) return std::unexpected(ok.error());
  }
  const std::size_t count = f.components.size();
  if (count != 1 && count != 3 && count != 4) return pixel_input::fail("Unsupported JPEG component count.");
  const std::uint64_t width = f.width;
  const std::uint64_t height = f.height;
  const std::size_t n = width * height;
  JpegPixels out;
  out.width = width;
  out.height = height;
  // Prefilled with 255, which the greyscale path relies on: it writes only three bytes per pixel
  // and leaves alpha opaque.
  out.bgra = jpeg_coefficients::large_vector<std::uint8_t>(n * 4, 255);
  std::uint8_t* o = out.bgra.data();

  if (count != 4) {
    // Row by row from the padded planes: no full-size plane per component.
    std::vector<std::vector<std::uint8_t>> padded;
    std::vector<Upsampler> ups;
    // Needed for correctness, not just speed: each Upsampler refers to an element of padded, and
    // growth of the vector would move those elements and leave the references dangling.
    padded.reserve(count);
    ups.reserve(count);
    for (const JpegComponent& c : f.components) {
      padded.push_back(padded_plane(c));
      ups.push_back(make_upsampler(padded.back(), c, width, height, f.hmax, f.vmax));
    }
    if (count == 1) {
      for (std::uint64_t y = 0; y < height; ++y) {
        const std::uint8_t* g = ups[0].row(y);
        std::uint8_t* row = o + y * width * 4;
        for (std::uint64_t x = 0; x < width; ++x) row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = g[x];
      }
      return out;
    }
    // An Adobe marker decides alone: transform 0 means RGB and other values mean YCbCr. Without
    // one, the component ids R, G, B select RGB, and other ids fall back to YCbCr.
    const bool rgb = f.adobe.present
                         ? f.adobe.transform == 0
                         : (f.components[0].id == 'R' && f.components[1].id == 'G' && f.components[2].id == 'B');
    for (std::uint64_t y = 0; y < height; ++y) {
      // Each Upsampler has its own row buffer, so the three pointers stay valid together until the
      // next y.
      const std::uint8_t* p0 = ups[0].row(y);
      const std::uint8_t* p1 = ups[1].row(y);
      const std::uint8_t* p2 = ups[2].row(y);
      std::uint8_t* row = o + y * width * 4;
      if (rgb) {
        for (std::uint64_t x = 0; x < width; ++x) {
          row[4 * x] = p2[x];
          row[4 * x + 1] = p1[x];
          row[4 * x + 2] = p0[x];
        }
        continue;
      }
      ycbcr_row_to_bgra(p0, p1, p2, row, width);
    }
    return out;
  }

  JpegSamples s;
  for (const JpegComponent& c : f.components) {
    auto plane = component_samples(c, width, height, f.hmax, f.vmax);
    if (!plane) return std::unexpected(plane.error());
    s.planes.push_back(std::move(*plane));
  }
  // Four components: CMYK, or YCCK under an Adobe transform 2. The inks are
  // treated as Adobe-style inverted values whatever the marker says.
  const bool ycck = f.adobe.present && f.adobe.transform == 2;
  // Converts the first three planes only; plane 3 keeps its stored values and is inverted further
  // down.
  if (ycck) convert_jpeg_ycbcr(s.planes, 4);
  const std::uint8_t* p0 = s.planes[0].data();
  const std::uint8_t* p1 = s.planes[1].data();
  const std::uint8_t* p2 = s.planes[2].data();
  // After the YCbCr step the YCCK planes already hold 255 minus each ink.
  const std::uint8_t flip = ycck ? 0 : 255;
  for (std::size_t i = 0; i < n; ++i) {
    o[4 * i] = static_cast<std::uint8_t>(p2[i] ^ flip);
    o[4 * i + 1] = static_cast<std::uint8_t>(p1[i] ^ flip);
    o[4 * i + 2] = static_cast<std::uint8_t>(p0[i] ^ flip);
    o[4 * i + 3] = 255;
  }
  std::vector<std::uint8_t> k = std::move(s.planes[3]);
  for (std::uint8_t& v : k) v = static_cast<std::uint8_t>(255 - v);
  // Set only for four-component images. Its presence tells decode_jpeg_within that the colour
  // bytes still lack the black plane.
  out.inverted_k = std::move(k);
  return out;
}

// Produces the finished image. Callers of decode_jpeg_pixels_within get colour and black
// separately; here they are passed to normalize_cmyk_pixels before the buffer is moved into the
// result.
std::expected<DecodedImage, InputError> decode_jpeg_within(std::span<const std::uint8_t> bytes,
                                                           const DecodeLimits& limits) {
  auto pixels = decode_jpeg_pixels_within(bytes, limits);
  if (!pixels) return std::unexpected(pixels.error());
  if (pixels->inverted_k) pixel_input::normalize_cmyk_pixels(pixels->bgra, *pixels->inverted_k);
  DecodedImage image;
  image.pixels = std::move(pixels->bgra);
  image.format = "jpeg";
  image.width = pixels->width;
  image.height = pixels->height;
  // Alpha is 255 throughout the decoded buffer, as no path reads transparency from the stream.
  image.has_alpha = false;
  return image;
}

// Uses the default-constructed limits; it is otherwise the same path, errors included.
std::expected<DecodedImage, InputError> decode_jpeg(std::span<const std::uint8_t> bytes) {
  return decode_jpeg_within(bytes, DecodeLimits{});
}

std::expected<JpegPixels, InputError> decode_jpeg_pixels(std::span<const std::uint8_t> bytes) {
  return decode_jpeg_pixels_within(bytes, DecodeLimits{});
}

}  // namespace quillory::jpeg_input
