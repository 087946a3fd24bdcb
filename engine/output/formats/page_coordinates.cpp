/*
 * Turns source pixel coordinates into output points and then into two-decimal text, formatting a
 * value once per axis. On a cache miss the arithmetic runs in plain doubles while its intermediate
 * results keep full precision, and in big integers otherwise. The formatter also supplies colour
 * component text, whose form depends on whether a point or fixed number was formatted before it,
 * so the order of calls affects the output.
 */
#include "engine/output/formats/page_coordinates.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/core/broken_invariant.h"
#include "engine/core/numeric.h"
#include "engine/exact/big_integer.h"
#include "engine/exact/decimal_format.h"
#include "engine/exact/extended_arithmetic.h"

namespace quillory::vector_output {

namespace {

// Integers up to 2^53 convert to doubles exactly.
constexpr std::int64_t kExactInteger = std::int64_t{1} << 53;
// Four times the smallest normal double: at and above it a correctly rounded
// double operation keeps all 53 bits, with some room for a rounding that
// would carry a value from below the normal range into it.
constexpr double kFullPrecision = 0x1p-1020;

// Zero can be accepted because it is never the product of underflow in the fast path: the scale is
// at least 1 and the divisor at most 2^53, so a product of 2^-1020 shrinks no further than
// 2^-1073, which is nonzero and fails this test.
bool full_precision(double v) { return v == 0 || (std::fabs(v) >= kFullPrecision && std::isfinite(v)); }

}  // namespace

double transform_output_coordinate(double value, std::int64_t extent, std::int64_t scale, std::int64_t divisor,
                                   bool flip) {
  if (!std::isfinite(value)) {
    const double v = flip ? static_cast<double>(extent) - value : value;
    return (static_cast<double>(scale) * v) / static_cast<double>(divisor);
  }
  // Away from overflow and from the subnormal range each step of the exact
  // computation is one correctly rounded double operation (ties to even), so
  // the hardware gives the same bits far faster; the page writers transform
  // every distinct coordinate of a drawing.
  if (extent >= 0 && extent <= kExactInteger && scale > 0 && scale <= kExactInteger && divisor > 0 &&
      divisor <= kExactInteger) {
    // With value 25, extent 100, scale 200, divisor 100 and flip set, d is 75, p is 15000 and q is
    // 150.
    const double d = flip ? static_cast<double>(extent) - value : value;
    const double p = d * static_cast<double>(scale);
    const double q = p / static_cast<double>(divisor);
    if (full_precision(d) && full_precision(p) && full_precision(q)) return q;
  }
  return exact_output_coordinate(value, extent, scale, divisor, flip);
}

double exact_output_coordinate(double value, std::int64_t extent, std::int64_t scale, std::int64_t divisor, bool flip) {
  // Infinities and NaN have no significand to decode, so they go through ordinary double
  // arithmetic and propagate by its rules.
  if (!std::isfinite(value)) {
    const double v = flip ? static_cast<double>(extent) - value : value;
    return (static_cast<double>(scale) * v) / static_cast<double>(divisor);
  }
  // Splits the value into m * 2^e with an integer m. Normal numbers get their implicit top bit
  // back, subnormals have none and share the exponent -1074. For 1.0 the field is 1023, m is 2^52
  // and e is -52.
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const std::uint64_t field = (bits >> 52) & 0x7ff;
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t m = field == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  const std::int64_t e = field == 0 ? -1074 : static_cast<std::int64_t>(field) - 1075;
  BigInt d = BigInt::from_uint64(m);
  if (negative) d = -d;
  std::int64_t exponent = e;
  if (flip) {
    // The subtraction needs both operands at one exponent. The extent is an integer at exponent 0,
    // so the smaller of e and 0 is used: for 0.5, e is -53, the extent is shifted left by 53 and
    // the value stays as it is.
    const std::int64_t k = std::min<std::int64_t>(e, 0);
    const BigInt ext = BigInt(extent).shl(static_cast<std::uint64_t>(-k));
    const BigInt val = d.shl(static_cast<std::uint64_t>(e - k));
    d = extended_arithmetic::round_significand(ext - val, 53);
    exponent = k;
  }
  const BigInt p = extended_arithmetic::round_significand(d * BigInt(scale), 53);
  // Follows double division by a positive zero: 0/0 is NaN, anything else an infinity with the
  // sign of p.
  if (divisor == 0) {
    if (p.is_zero()) return std::numeric_limits<double>::quiet_NaN();
    return p.is_negative() ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (p.is_zero()) {
    // The sign of a zero is rebuilt from the inputs: over a positive divisor an unflipped -0.0
    // stays -0.0, while a flipped value equal to the extent gives 0.0.
    const bool negative_zero = (divisor < 0) != (negative && !flip);
    return negative_zero ? -0.0 : 0.0;
  }
  const BigInt a = p.abs();
  const BigInt b = BigInt(divisor).abs();
  // Chosen so that the integer quotient has 53 or 54 bits. With 54 the loop lowers the shift by
  // one and divides again, which gives 53: for 3 / 1 the shift starts at 52, the quotient has 54
  // bits, and 51 settles it.
  std::int64_t shift = 53 + static_cast<std::int64_t>(b.bit_length()) - static_cast<std::int64_t>(a.bit_length());
  BigInt q, r, denominator;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const BigInt numerator = shift >= 0 ? a.shl(static_cast<std::uint64_t>(shift)) : a;
    denominator = shift >= 0 ? b : b.shl(static_cast<std::uint64_t>(-shift));
    std::tie(q, r) = numerator.div_rem(denominator);
    if (q.bit_length() <= 53) break;
    --shift;
  }
  // Rounds to nearest by comparing twice the remainder with the denominator; an exact half goes to
  // the even quotient.
  const BigInt twice = r.shl(1);
  if (twice > denominator || (twice == denominator && q.is_odd())) q += BigInt(1);
  if (p.is_negative() != (divisor < 0)) q = -q;
  return extended_arithmetic::binary_double(q, exponent - shift);
}

namespace {

// Both zeros share one key and so do all NaNs; other values are told apart by their full bit
// pattern.
std::uint64_t coordinate_key(double value) {
  if (value == 0.0) return 0;
  if (std::isnan(value)) return 0x7ff8000000000000ull;
  return std::bit_cast<std::uint64_t>(value);
}

}  // namespace

ScaledOutputFormatter::ScaledOutputFormatter(const ValidatedOutput& output)
    : source_width_(output.source_width),
      source_height_(output.source_height),
      output_width_(static_cast<std::uint64_t>(output.output_width)),
      output_height_(static_cast<std::uint64_t>(output.output_height)) {}

// Needs a non-empty table whose size is a power of two. With 1024 slots, bits is 10 and the shift
// of 54 leaves an index from 0 to 1023.
std::size_t CoordinateTextCache::home(std::uint64_t key) const {
  // Fibonacci hashing: the bit patterns of nearby doubles differ in their
  // low bits, which the multiplication spreads over the top bits used here.
  const auto bits = static_cast<unsigned>(std::countr_zero(slots_.size()));
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

std::optional<std::string_view> CoordinateTextCache::find(std::uint64_t key) const {
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  // The probe ends because the table is at most half full, so an empty slot always turns up.
  for (std::size_t i = home(key);; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.length == 0) return std::nullopt;
    if (slot.key != key) continue;
    if (slot.length != kLong) return std::string_view(slot.text, slot.length);
    std::size_t index = 0;
    // For a long text the slot's characters hold an index into long_texts_, copied with memcpy
    // because the character array need not be aligned for a size_t.
    std::memcpy(&index, slot.text, sizeof index);
    return long_texts_.at(index);
  }
}

// A key already present is not detected and would take a second slot, so callers look it up first.
// Empty text is ruled out because length 0 marks a free slot.
void CoordinateTextCache::insert(std::uint64_t key, std::string_view text) {
  check_invariant(!text.empty(), "a coordinate text is never empty");
  // At most half full, so that probe runs stay short.
  if ((used_ + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = home(key);
  while (slots_[i].length != 0) i = (i + 1) & mask;
  Slot& slot = slots_[i];
  slot.key = key;
  if (text.size() <= kInline) {
    slot.length = static_cast<std::uint8_t>(text.size());
    std::memcpy(slot.text, text.data(), text.size());
  } else {
    slot.length = kLong;
    const std::size_t index = long_texts_.size();
    long_texts_.emplace_back(text);
    std::memcpy(slot.text, &index, sizeof index);
  }
  ++used_;
}

void CoordinateTextCache::grow() {
  std::vector<Slot> old = std::move(slots_);
  // Starting at 1024 and doubling keeps the size a power of two, as home and the probe masks need.
  // The first table takes 512 entries; the 513th doubles it.
  slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.length == 0) continue;
    std::size_t i = home(slot.key);
    while (slots_[i].length != 0) i = (i + 1) & mask;
    // Copying the slot whole is enough for long texts too, since their indices into long_texts_ do
    // not change.
    slots_[i] = slot;
  }
}

// Axis 0 is x; any other axis uses the height, but only axis 1 is flipped. The returned view lasts
// until the next insert into the same axis's cache.
std::string_view ScaledOutputFormatter::coordinate_text(double value, int axis) {
  auto& cache = axis == 0 ? x_coordinates_ : y_coordinates_;
  const std::uint64_t key = coordinate_key(value);
  if (const auto text = cache.find(key)) return *text;
  const std::int64_t extent = axis == 0 ? source_width_ : source_height_;
  const auto scale = static_cast<std::int64_t>(axis == 0 ? output_width_ : output_height_);
  const double transformed = transform_output_coordinate(value, extent, scale, extent, axis == 1);
  cache.insert(key, decimal_format::stream_fixed_decimal(transformed, 2));
  // Looked up again so that the view refers to the stored copy; the formatted text passed to
  // insert is a temporary.
  return *cache.find(key);
}

std::string ScaledOutputFormatter::coordinate(double value, int axis) {
  return std::string(coordinate_text(value, axis));
}

std::string ScaledOutputFormatter::point(double x, double y) {
  std::string text;
  append_point(text, x, y);
  return text;
}

void ScaledOutputFormatter::append_point(std::string& out, double x, double y) {
  coordinates_used_ = true;
  out += coordinate_text(x, 0);
  out += ' ';
  out += coordinate_text(y, 1);
}

std::string ScaledOutputFormatter::fixed(double value, std::size_t decimals) {
  coordinates_used_ = true;
  return decimal_format::stream_fixed_decimal(value, decimals);
}

std::string ScaledOutputFormatter::component(std::uint8_t byte) {
  // Two caches, because a byte's text differs before and after the first point. In the PDF writer
  // the first shape's colour precedes its points and so takes the general form.
  auto& cache = coordinates_used_ ? fixed_components_ : general_components_;
  if (const auto it = cache.find(byte); it != cache.end()) return it->second;
  // Multiplied in float and only then widened; a double product would give slightly different
  // values to format.
  const double c = static_cast<double>(static_cast<float>(byte) * 0.003921569f);
  std::string text =
      coordinates_used_ ? decimal_format::stream_fixed_decimal(c, 3) : decimal_format::general_rgb_decimal(c);
  cache.emplace(byte, text);
  return text;
}

}  // namespace quillory::vector_output
