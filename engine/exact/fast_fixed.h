#pragma once
// Fixed-capacity unsigned integers of up to eight 64-bit limbs (512 bits) and
// their signed form, for exact fixed-point arithmetic without heap use. Read
// as fixed point, a value v with 192 fraction bits stands for v / 2^192.
// Every operation that could exceed the capacity reports it through an empty
// result (or false for the in-place forms) instead of wrapping.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace quillory {

// A 192-bit word as three limbs, least significant first: the operands of the
// fixed-point multiply below, held in registers rather than in a FixedUint.
using Limbs3 = std::array<std::uint64_t, 3>;

// floor(a * b / 2^192); the result always fits three limbs.
inline Limbs3 mul_shift3(const Limbs3& a, const Limbs3& b) {
  using u128 = unsigned __int128;
  std::uint64_t p[6] = {};
  for (int i = 0; i < 3; ++i) {
    // A zero limb adds nothing and leaves its carry limb at zero: the
    // arctangent series' shrinking powers lose their top limb long before the end.
    if (a[i] == 0) continue;
    std::uint64_t carry = 0;
    for (int j = 0; j < 3; ++j) {
      const u128 t = static_cast<u128>(a[i]) * b[j] + p[i + j] + carry;
      p[i + j] = static_cast<std::uint64_t>(t);
      carry = static_cast<std::uint64_t>(t >> 64);
    }
    p[i + 3] = carry;
  }
  return {p[3], p[4], p[5]};
}

struct FixedUint {
  static constexpr int kMaxLimbs = 8;

  std::array<std::uint64_t, kMaxLimbs> limbs{};  // least significant first; zero from `used` on
  std::uint8_t used = 0;                         // limbs in use; the top used limb is non-zero

  // The value of the limbs (least significant first), trimmed; empty for more than 8 limbs.
  static std::optional<FixedUint> from_slice(std::span<const std::uint64_t> limbs);
  // floor(|x| * 2^bits) exactly; empty beyond 512 bits and for infinities and NaN.
  static std::optional<FixedUint> from_f64_fixed(double x, std::uint32_t bits);
  // A one-limb value.
  static FixedUint from_u64(std::uint64_t v);

  bool is_zero() const { return used == 0; }
  // Number of significant bits; 0 for zero.
  std::uint32_t bit_length() const;
  // Bit n (any n; bits beyond the capacity are 0).
  bool bit(std::uint32_t n) const;

  // this + b; empty beyond 512 bits.
  std::optional<FixedUint> add(const FixedUint& b) const;
  // this += b; false beyond 512 bits (the value is then not to be used).
  bool add_assign(const FixedUint& b);
  // this - b; empty when this < b.
  std::optional<FixedUint> sub(const FixedUint& b) const;
  // this -= b; false (and unchanged) when this < b.
  bool sub_assign(const FixedUint& b);
  // this * b; empty beyond 512 bits.
  std::optional<FixedUint> mul(const FixedUint& b) const;
  // floor(this * b / 2^192) for operands of at most 3 limbs; empty otherwise.
  std::optional<FixedUint> mul_shift_192(const FixedUint& b) const;
  // (floor(this / b), remainder); empty for b = 0 or when normalising would pass 512 bits.
  std::optional<std::pair<FixedUint, FixedUint>> div_rem(const FixedUint& b) const;
  // this * 2^bits; empty beyond 512 bits.
  std::optional<FixedUint> shl(std::uint32_t bits) const;
  // floor(this / 2^bits).
  FixedUint shr(std::uint32_t bits) const;
  // floor(this / 2^(64 * count)).
  FixedUint shr_limbs(std::uint32_t count) const;
  // Rounded to `bits` significant bits at the same scale, half to even; empty on a carry past 512 bits.
  std::optional<FixedUint> round_significand(std::uint32_t bits) const;

  // "FixedUint(" + used limbs from the top as 16 hex digits each + ")".
  std::string debug_text() const;

  // Total order: by `used`, then limb by limb from the top.
  friend std::strong_ordering operator<=>(const FixedUint& a, const FixedUint& b);
  friend bool operator==(const FixedUint& a, const FixedUint& b) { return (a <=> b) == 0; }

  void trim();
};

struct SignedFixed {
  FixedUint magnitude;    // absolute value
  bool negative = false;  // never set for zero by the operations below

  // a + b; empty when a magnitude sum passes 512 bits.
  static std::optional<SignedFixed> add(const SignedFixed& a, const SignedFixed& b);
  // a - b; empty when a magnitude sum passes 512 bits.
  static std::optional<SignedFixed> sub(const SignedFixed& a, const SignedFixed& b);
  // Magnitude rounded as FixedUint::round_significand, sign kept for non-zero results.
  std::optional<SignedFixed> round_significand(std::uint32_t bits) const;
  // The double nearest to ±magnitude * 2^exponent, ties to even; empty only on a carry at 512 bits.
  std::optional<double> to_f64(std::int64_t exponent) const;

  friend bool operator==(const SignedFixed&, const SignedFixed&) = default;
};

}  // namespace quillory
