/*
 * Pins down the edge cases of the number helpers: conversion to integers, remainders, NaN
 * handling, rounding and overflow. The expected values sit at or next to the limits of the types,
 * where a plain cast or operator would be undefined, wrap or give another sign. The helpers are
 * called directly and share no state, so the order of the tests does not matter.
 */
#include "engine/core/numeric.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/core/checked_math.h"

namespace quillory {
namespace {

TEST(Numeric, SaturatingCast) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(saturating_cast<std::int32_t>(std::nan("")), 0);
  EXPECT_EQ(saturating_cast<std::int32_t>(inf), 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int, so negating it would give a
  // wider type.
  EXPECT_EQ(saturating_cast<std::int32_t>(-inf), -2147483647 - 1);
  EXPECT_EQ(saturating_cast<std::int32_t>(2147483647.9), 2147483647);
  EXPECT_EQ(saturating_cast<std::int32_t>(-2.9), -2);
  EXPECT_EQ(saturating_cast<std::uint8_t>(-1.0), 0);
  EXPECT_EQ(saturating_cast<std::uint8_t>(255.9f), 255);
  EXPECT_EQ(saturating_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
  // This double is exactly 2^64, one more than the largest value, and has to be caught before the
  // cast.
  EXPECT_EQ(saturating_cast<std::uint64_t>(1.8446744073709552e19), std::numeric_limits<std::uint64_t>::max());
}

TEST(Numeric, TruncateWrappingInt32) {
  // Truncated to 64 bits (0 for NaN and outside [-2^63, 2^63)), then the low
  // 32 bits as a signed value.
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    std::int32_t expected;
  } cases[] = {
      {std::nan(""), 0},
      {inf, 0},
      {-inf, 0},
      {2147483648.0, -2147483647 - 1},   // 2^31 wraps to -2^31
      {-2147483648.0, -2147483647 - 1},  // -2^31 fits
      {2147483647.9, 2147483647},
      {4294967301.5, 5},               // 2^32 + 5
      {-4294967297.0, -1},             // -(2^32 + 1)
      {9223372036854775808.0, 0},      // 2^63 is out of range
      {-9223372036854775808.0, 0},     // -2^63 is in range; its low bits are 0
      {-9223372036854773760.0, 2048},  // -2^63 + 2048
      {1e300, 0},
      {-2.9, -2},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_wrapping_int32(c.value), c.expected) << c.value;
  // The float overload wraps too: 3000000000 - 2^32 = -1294967296.
  EXPECT_EQ(truncate_wrapping_int32(3e9f), -1294967296);
}

TEST(Numeric, EuclidRem) {
  // The remainder lies from 0 up to the divisor's magnitude: -7 = 3 * -3 + 2. The % operator would
  // give -1.
  EXPECT_EQ(euclid_rem(-7, 3), 2);
  EXPECT_EQ(euclid_rem(7, -3), 1);
  EXPECT_EQ(euclid_rem(-7, -3), 2);
  EXPECT_EQ(euclid_rem(6, 3), 0);
  EXPECT_DOUBLE_EQ(euclid_rem(-1.0, 4.0), 3.0);
}

TEST(Numeric, NanAwareMinMax) {
  const double nan = std::nan("");
  // A single NaN loses to the number on either side; clamping instead passes NaN through, so a
  // caller can still see it.
  EXPECT_EQ(nan_min(nan, 2.0), 2.0);
  EXPECT_EQ(nan_max(2.0, nan), 2.0);
  EXPECT_TRUE(std::isnan(nan_min(nan, nan)));
  EXPECT_TRUE(std::isnan(clamp_keep_nan(nan, 0.0, 1.0)));
  EXPECT_EQ(clamp_keep_nan(3.0, 0.0, 1.0), 1.0);
  // Halves move away from zero; rounding to even would give -2 and 2.
  EXPECT_EQ(round_half_away(-2.5), -3.0);
  EXPECT_EQ(round_half_away(2.5), 3.0);
}

TEST(CheckedMath, Overflow) {
  // 65536 * 65535 is 65536 below 2^32 and fits; the next product is 2^32 itself and gives an empty
  // result.
  EXPECT_EQ(checked_mul<std::uint32_t>(65536, 65535), 4294901760u);
  EXPECT_FALSE(checked_mul<std::uint32_t>(65536, 65536));
  EXPECT_FALSE(checked_add<std::uint64_t>(~0ull, 1));
  EXPECT_EQ(checked_add<std::size_t>(1, 2), 3u);
  EXPECT_FALSE(checked_sub<std::uint32_t>(1, 2));
  EXPECT_EQ(checked_product<std::uint64_t>({30000, 30000, 4}), 3600000000ull);
  // The product is 2^64, which would wrap to 0 and look like a valid size.
  EXPECT_FALSE(checked_product<std::uint64_t>({1ull << 32, 1ull << 32, 1}));
}

}  // namespace
}  // namespace quillory
