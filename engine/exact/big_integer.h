#pragma once
// Arbitrary-precision signed integers for the exact numerics. The rest of the
// engine uses BigInt only; GMP stays behind this header, together with the
// points where its defaults differ from what the numerics need (shifts act on
// the magnitude, the bit length of zero is 0, division by zero is refused).

#include <gmpxx.h>

#include <bit>
#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/broken_invariant.h"

namespace quillory {

// The limb accessors below read GMP limbs as 64-bit digits.
static_assert(GMP_NUMB_BITS == 64 && sizeof(mp_limb_t) == sizeof(std::uint64_t));

class BigInt {
 public:
  BigInt() = default;
  BigInt(std::int64_t v) { set_int64(v); }  // NOLINT: implicit like any integer

  // Value from 64-bit digits of the magnitude, least significant first.
  static BigInt from_limbs(std::span<const std::uint64_t> limbs, bool negative = false) {
    BigInt r;
    if (!limbs.empty()) mpz_import(r.v_.get_mpz_t(), limbs.size(), -1, sizeof(std::uint64_t), 0, 0, limbs.data());
    if (negative) r.v_ = -r.v_;
    return r;
  }
  static BigInt from_uint64(std::uint64_t v) { return from_limbs(std::span<const std::uint64_t>(&v, 1)); }
  // 2^bits.
  static BigInt power_of_two(std::uint64_t bits) { return BigInt(1).shl(bits); }
  // base^exponent.
  static BigInt power(std::uint64_t base, std::uint64_t exponent) {
    BigInt r;
    mpz_ui_pow_ui(r.v_.get_mpz_t(), static_cast<unsigned long>(base), static_cast<unsigned long>(exponent));
    return r;
  }

  friend BigInt operator+(const BigInt& a, const BigInt& b) { return BigInt(mpz_class(a.v_ + b.v_)); }
  friend BigInt operator-(const BigInt& a, const BigInt& b) { return BigInt(mpz_class(a.v_ - b.v_)); }
  friend BigInt operator*(const BigInt& a, const BigInt& b) { return BigInt(mpz_class(a.v_ * b.v_)); }
  BigInt operator-() const { return BigInt(mpz_class(-v_)); }
  BigInt& operator+=(const BigInt& b) {
    v_ += b.v_;
    return *this;
  }
  BigInt& operator-=(const BigInt& b) {
    v_ -= b.v_;
    return *this;
  }

  // Quotient rounded toward zero; throws BrokenInvariant on a zero divisor.
  friend BigInt operator/(const BigInt& a, const BigInt& b) { return a.div_rem(b).first; }
  // Remainder with the sign of the dividend.
  friend BigInt operator%(const BigInt& a, const BigInt& b) { return a.div_rem(b).second; }
  std::pair<BigInt, BigInt> div_rem(const BigInt& b) const {
    check_invariant(b.sign() != 0, "division by zero");
    BigInt q, r;
    mpz_tdiv_qr(q.v_.get_mpz_t(), r.v_.get_mpz_t(), v_.get_mpz_t(), b.v_.get_mpz_t());
    return {std::move(q), std::move(r)};
  }

  // Magnitude shifted left by bits, sign kept.
  BigInt shl(std::uint64_t bits) const {
    BigInt r;
    mpz_mul_2exp(r.v_.get_mpz_t(), v_.get_mpz_t(), static_cast<mp_bitcnt_t>(bits));
    return r;
  }
  // Magnitude shifted right by bits (truncation toward zero), sign kept.
  BigInt shr(std::uint64_t bits) const {
    BigInt r;
    mpz_tdiv_q_2exp(r.v_.get_mpz_t(), v_.get_mpz_t(), static_cast<mp_bitcnt_t>(bits));
    return r;
  }

  int sign() const { return sgn(v_); }
  bool is_zero() const { return sign() == 0; }
  bool is_negative() const { return sign() < 0; }
  // Lowest bit of the magnitude (value & 1 on the absolute value).
  bool is_odd() const { return mpz_odd_p(v_.get_mpz_t()) != 0; }
  // Bit n of the magnitude.
  bool bit(std::uint64_t n) const { return mpz_tstbit(abs().v_.get_mpz_t(), static_cast<mp_bitcnt_t>(n)) != 0; }
  BigInt abs() const { return BigInt(mpz_class(::abs(v_))); }
  // Number of significant bits of the magnitude; 0 for zero.
  std::uint64_t bit_length() const { return is_zero() ? 0 : mpz_sizeinbase(v_.get_mpz_t(), 2); }
  // 64-bit digits of the magnitude, least significant first; empty for zero.
  std::vector<std::uint64_t> limbs() const {
    std::vector<std::uint64_t> out((bit_length() + 63) / 64);
    std::size_t count = 0;
    if (!out.empty()) mpz_export(out.data(), &count, -1, sizeof(std::uint64_t), 0, 0, v_.get_mpz_t());
    out.resize(count);
    return out;
  }
  // Leading 64 bits of the magnitude (the top bit set unless zero).
  std::uint64_t leading_64() const {
    const std::size_t n = mpz_size(v_.get_mpz_t());
    if (n == 0) return 0;
    const std::uint64_t top = mpz_getlimbn(v_.get_mpz_t(), static_cast<mp_size_t>(n - 1));
    const int lz = std::countl_zero(top);
    if (lz == 0) return top;
    const std::uint64_t next = n >= 2 ? mpz_getlimbn(v_.get_mpz_t(), static_cast<mp_size_t>(n - 2)) : 0;
    return (top << lz) | (next >> (64 - lz));
  }
  // Lowest 64 bits of the magnitude.
  std::uint64_t low_64() const { return mpz_getlimbn(v_.get_mpz_t(), 0); }
  // Decimal text of the magnitude.
  std::string magnitude_decimal() const { return mpz_class(::abs(v_)).get_str(10); }
  // Decimal text with "-" for negative values.
  std::string decimal() const { return v_.get_str(10); }

  friend bool operator==(const BigInt& a, const BigInt& b) { return cmp(a.v_, b.v_) == 0; }
  friend std::strong_ordering operator<=>(const BigInt& a, const BigInt& b) {
    const int c = cmp(a.v_, b.v_);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
  }

 private:
  explicit BigInt(mpz_class v) : v_(std::move(v)) {}
  void set_int64(std::int64_t v) {
    const std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    *this = from_limbs(std::span<const std::uint64_t>(&mag, 1), v < 0);
  }
  mpz_class v_;
};

}  // namespace quillory
