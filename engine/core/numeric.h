#pragma once
// Conversions and comparisons whose C++ defaults are undefined or differ from
// what the engine's numerics need. Every module uses these, never its own.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace quillory {

// Float to integer with saturation at the type's bounds; NaN becomes 0.
// The fractional part is truncated towards zero.
template <std::integral Int, std::floating_point F>
constexpr Int saturating_cast(F value) {
  if (std::isnan(value)) return 0;
  constexpr Int lo = std::numeric_limits<Int>::min();
  constexpr Int hi = std::numeric_limits<Int>::max();
  if (value <= static_cast<F>(lo)) return lo;
  // static_cast<F>(hi) may round up to 2^N, so compare with >=.
  if (value >= static_cast<F>(hi)) return hi;
  return static_cast<Int>(value);
}

// Truncates towards zero to a signed 64-bit integer, NaN and values outside
// [-2^63, 2^63) giving 0, and keeps the low 32 bits of that integer: a
// coordinate past the 32-bit range wraps around instead of saturating.
template <std::floating_point F>
constexpr std::int32_t truncate_wrapping_int32(F value) {
  const F t = std::trunc(value);
  if (!(t >= F(-9223372036854775808.0) && t < F(9223372036854775808.0))) return 0;
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(static_cast<std::int64_t>(t))));
}

// Remainder with the sign of the divisor's magnitude: always in [0, |b|).
template <std::signed_integral Int>
constexpr Int euclid_rem(Int a, Int b) {
  Int r = a % b;
  return r < 0 ? (b < 0 ? r - b : r + b) : r;
}

template <std::floating_point F>
F euclid_rem(F a, F b) {
  F r = std::fmod(a, b);
  return r < 0 ? r + std::abs(b) : r;
}

// Minimum and maximum that ignore a NaN operand (NaN only when both are NaN).
template <std::floating_point F>
constexpr F nan_min(F a, F b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? a : b;
}

template <std::floating_point F>
constexpr F nan_max(F a, F b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a > b ? a : b;
}

// Clamp that keeps NaN as NaN (the bounds are not NaN).
template <std::floating_point F>
constexpr F clamp_keep_nan(F v, F lo, F hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

// Rounds halves away from zero.
template <std::floating_point F>
F round_half_away(F v) {
  return std::round(v);
}

}  // namespace quillory
