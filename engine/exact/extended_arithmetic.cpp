#include "engine/exact/extended_arithmetic.h"

#include <bit>
#include <cmath>
#include <vector>

#include "engine/core/broken_invariant.h"
#include "engine/exact/double_bits.h"

namespace quillory::extended_arithmetic {

namespace {

constexpr std::uint32_t kFractionBits = 192;

// Integer nearest to a / 2^c (a >= 0, c >= 1), ties to even.
BigInt nearest_shift(const BigInt& a, std::uint64_t c) {
  BigInt q = a.shr(c);
  const BigInt low = a - q.shl(c);
  const BigInt half = BigInt::power_of_two(c - 1);
  if (low > half || (low == half && q.is_odd())) q += BigInt(1);
  return q;
}

Constants build_constants() {
  const BigInt one = unit();
  // floor(2^192 / 3): 0x555...555 in 192 bits.
  const BigInt third = one / BigInt(3);
  Constants c;
  c.ln2 = logarithm_series(third);  // (1 + 1/3) / (1 - 1/3) = 2
  c.ln2_64 = round_significand(c.ln2, 64);
  c.log2e_64 = round_significand((one * one) / c.ln2, 64);
  return c;
}

}  // namespace

const Constants& ConstantsAccess::operator*() const {
  static const Constants constants = build_constants();
  return constants;
}

BigInt unit() { return BigInt::power_of_two(kFractionBits); }

BigInt fixed_double_at(double x, std::uint32_t bits) {
  const DoubleParts d = double_parts(x);
  const BigInt s = BigInt::from_uint64(d.significand);
  const std::int64_t c = d.exponent + static_cast<std::int64_t>(bits);
  BigInt magnitude = c >= 0 ? s.shl(static_cast<std::uint64_t>(c)) : s.shr(static_cast<std::uint64_t>(-c));
  if (std::signbit(x) && !magnitude.is_zero()) magnitude = -magnitude;
  return magnitude;
}

BigInt fixed_double(double x) { return fixed_double_at(x, kFractionBits); }

BigInt round_significand(const BigInt& value, std::uint64_t bits) {
  const std::uint64_t len = value.bit_length();
  if (bits >= len) return value;
  const std::uint64_t c = len - bits;
  const BigInt q = nearest_shift(value.abs(), c).shl(c);
  return value.is_negative() ? -q : q;
}

double binary_double(const BigInt& significand, std::int64_t exponent) {
  if (significand.is_zero()) return 0.0;
  const BigInt m = significand.abs();
  const std::uint64_t len = m.bit_length();
  // Wide arithmetic: the callers' exponents are small, but no input may wrap.
  const __int128 top = static_cast<__int128>(exponent) + len - 1;
  double value;
  if (top >= -1022) {
    const BigInt rounded = round_significand(m, 53);
    const std::uint64_t rlen = rounded.bit_length();
    const std::uint64_t r = rlen > 53 ? rlen - 53 : 0;
    const std::uint64_t s = rounded.shr(r).limbs().at(0);
    const __int128 k = static_cast<__int128>(exponent) + r;
    value = static_cast<double>(s) * power_of_two(k > 2000 ? 2000 : static_cast<std::int64_t>(k));
  } else {
    BigInt units;
    if (exponent >= -1074) {
      units = m.shl(static_cast<std::uint64_t>(exponent + 1074));
    } else {
      const __int128 v = static_cast<__int128>(-1074) - exponent;
      // Beyond the bit length everything is shifted out and below one half.
      units = v > static_cast<__int128>(len) + 1 ? BigInt(0) : nearest_shift(m, static_cast<std::uint64_t>(v));
    }
    const std::vector<std::uint64_t> limbs = units.limbs();
    const std::uint64_t s = limbs.empty() ? 0 : limbs[0];
    value = static_cast<double>(s) * power_of_two(-1074);
  }
  return significand.is_negative() ? -value : value;
}

BigInt logarithm_series(const BigInt& z) {
  const BigInt z2 = (z * z).shr(kFractionBits);
  BigInt term = z;
  BigInt sum = z;
  std::int64_t k = 3;
  for (;;) {
    term = (term * z2).shr(kFractionBits);  // magnitude shift: truncation toward zero
    const BigInt quotient = term / BigInt(k);
    if (quotient.is_zero()) break;
    sum += quotient;
    k += 2;
  }
  return sum.shl(1);
}

double fitting_threshold_multiplier(double initial, double final, double iterations, double ratio) {
  const Constants& c = *CONSTANTS;
  const BigInt one = unit();

  // 1-2. x = final / initial as M * 2^E, normalised to m in [1, 2) and e.
  const double x = final / initial;
  check_invariant(x > 0, "threshold multiplier needs a positive ratio of thresholds");
  const DoubleParts parts = double_parts(x);
  const std::int64_t t = 63 - std::countl_zero(parts.significand);
  const BigInt m = BigInt::from_uint64(parts.significand).shl(static_cast<std::uint64_t>(192 - t));
  const std::int64_t e = parts.exponent + t;

  // 3-7. y = ln x, by the logarithm of the significand and e * ln 2, then
  // through log2 x and the 64-bit ln 2.
  const BigInt z = ((m - one) * one) / (m + one);
  const BigInt l = logarithm_series(z);
  const BigInt lnx = l + BigInt(e) * c.ln2;
  const BigInt log2x = (lnx * one) / c.ln2;
  const BigInt y = round_significand((log2x * c.ln2_64) / one, 64);

  // 8-10. w = y / (iterations * ratio) * log2 e, the base-2 exponent.
  const BigInt f_steps = fixed_double_at(iterations * ratio, kFractionBits);
  check_invariant(!f_steps.is_zero(), "threshold multiplier needs a non-zero step count");
  const BigInt q = round_significand((y * one) / f_steps, 53);
  const BigInt w = round_significand((q * c.log2e_64) / one, 53);

  // 11. n = nearest integer to w / one, ties to even, on the magnitude.
  const BigInt a = w.abs();
  auto [whole, rem] = a.div_rem(one);
  const BigInt twice = rem.shl(1);
  if (twice > one || (twice == one && whole.is_odd())) whole += BigInt(1);
  check_invariant(whole.bit_length() <= 62, "threshold multiplier exponent fits 64 bits");
  const std::int64_t n_mag = static_cast<std::int64_t>(whole.is_zero() ? 0 : whole.limbs().at(0));
  const std::int64_t n = w.is_negative() ? -n_mag : n_mag;

  // 12-16. 2^f - 1 for the fraction f by the exponential series of f ln 2.
  const BigInt f = round_significand(w - BigInt(n) * one, 53);
  const BigInt g = (f * c.ln2) / one;
  BigInt term = g;
  BigInt sum = g;
  for (std::int64_t k = 2;; ++k) {
    term = (term * g) / (one * BigInt(k));
    if (term.is_zero()) break;
    sum += term;
  }
  const BigInt s64 = round_significand(sum, 64);
  const BigInt r = round_significand(one + s64, 53);

  // 17. r * 2^(n - 192).
  return binary_double(r, n - 192);
}

}  // namespace quillory::extended_arithmetic
