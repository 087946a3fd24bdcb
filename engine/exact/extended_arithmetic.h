#pragma once
// Floating-point steps carried out exactly in big integers: values are taken
// exactly into integers, every intermediate result is rounded to a stated
// number of significant bits (64 like the 80-bit extended format, or 53 like a
// double), and the end result is converted to the nearest double. Fixed-point
// values here have 192 fraction bits: an integer v stands for v / 2^192.

#include <cstdint>

#include "engine/exact/big_integer.h"

namespace quillory::extended_arithmetic {

// The logarithm constants of the threshold multiplier, built once.
struct Constants {
  BigInt ln2;       // ln 2 from the series at one third, 192 fraction bits
  BigInt ln2_64;    // ln2 rounded to 64 significant bits
  BigInt log2e_64;  // floor(2^384 / ln2) rounded to 64 significant bits
};

// Read access to the process-wide constants; the first access builds them
// (thread-safe one-time initialisation).
struct ConstantsAccess {
  const Constants& operator*() const;
  const Constants* operator->() const { return &**this; }
};
inline constexpr ConstantsAccess CONSTANTS{};

// 2^192, the fixed-point one.
BigInt unit();

// x * 2^bits truncated toward zero, exactly; never a negative zero. An
// infinity or NaN is read through its fields (an infinity as 2^1024).
BigInt fixed_double_at(double x, std::uint32_t bits);
BigInt fixed_double(double x);

// value rounded to `bits` significant bits at the same scale, half to even,
// sign kept; a carry may lengthen it by one bit.
BigInt round_significand(const BigInt& value, std::uint64_t bits);

// The double nearest to significand * 2^exponent, ties to even, with IEEE
// overflow to infinity and subnormal results.
double binary_double(const BigInt& significand, std::int64_t exponent);

// ln((1 + z) / (1 - z)) with 192 fraction bits for |z| < 1 (192 fraction bits).
BigInt logarithm_series(const BigInt& z);

// exp(ln(final / initial) / (iterations * ratio)) by a fixed sequence of exact
// integer steps with 64- and 53-bit roundings. Outside its domain (a zero
// threshold ratio, a zero step count, an exponent beyond 64 bits) it throws
// BrokenInvariant: the fitter's validation never lets such inputs through.
double fitting_threshold_multiplier(double initial, double final, double iterations, double ratio);

}  // namespace quillory::extended_arithmetic
