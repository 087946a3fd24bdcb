#pragma once
// The bit-level view of a double shared by the exact numerics: its integer
// significand and binary exponent, and powers of two built exactly.

#include <bit>
#include <cstdint>

namespace quillory {

// |x| = significand * 2^exponent: the 52 stored bits plus the implicit bit for
// a normal number, the stored bits alone with exponent -1074 for a subnormal.
// An infinity or NaN reads as its fields say (an infinity as 2^52 * 2^972).
struct DoubleParts {
  std::uint64_t significand;
  std::int64_t exponent;
};

inline DoubleParts double_parts(double x) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t field = (bits >> 52) & 0x7FF;
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (field == 0) return {fraction, -1074};
  return {fraction | (std::uint64_t{1} << 52), static_cast<std::int64_t>(field) - 1075};
}

// 2^k as a double, built from its bits: +infinity from 1024 up, subnormal
// powers down to -1074, 0 below.
inline double power_of_two(std::int64_t k) {
  if (k >= 1024) return std::bit_cast<double>(std::uint64_t{0x7FF} << 52);
  if (k >= -1022) return std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52);
  if (k >= -1074) return std::bit_cast<double>(std::uint64_t{1} << (k + 1074));
  return 0.0;
}

}  // namespace quillory
