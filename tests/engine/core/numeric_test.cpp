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
  EXPECT_EQ(saturating_cast<std::int32_t>(-inf), -2147483647 - 1);
  EXPECT_EQ(saturating_cast<std::int32_t>(2147483647.9), 2147483647);
  EXPECT_EQ(saturating_cast<std::int32_t>(-2.9), -2);
  EXPECT_EQ(saturating_cast<std::uint8_t>(-1.0), 0);
  EXPECT_EQ(saturating_cast<std::uint8_t>(255.9f), 255);
  EXPECT_EQ(saturating_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_cast<std::uint64_t>(1.8446744073709552e19), std::numeric_limits<std::uint64_t>::max());
}

TEST(Numeric, EuclidRem) {
  EXPECT_EQ(euclid_rem(-7, 3), 2);
  EXPECT_EQ(euclid_rem(7, -3), 1);
  EXPECT_EQ(euclid_rem(-7, -3), 2);
  EXPECT_EQ(euclid_rem(6, 3), 0);
  EXPECT_DOUBLE_EQ(euclid_rem(-1.0, 4.0), 3.0);
}

TEST(Numeric, NanAwareMinMax) {
  const double nan = std::nan("");
  EXPECT_EQ(nan_min(nan, 2.0), 2.0);
  EXPECT_EQ(nan_max(2.0, nan), 2.0);
  EXPECT_TRUE(std::isnan(nan_min(nan, nan)));
  EXPECT_TRUE(std::isnan(clamp_keep_nan(nan, 0.0, 1.0)));
  EXPECT_EQ(clamp_keep_nan(3.0, 0.0, 1.0), 1.0);
  EXPECT_EQ(round_half_away(-2.5), -3.0);
  EXPECT_EQ(round_half_away(2.5), 3.0);
}

TEST(CheckedMath, Overflow) {
  EXPECT_EQ(checked_mul<std::uint32_t>(65536, 65535), 4294901760u);
  EXPECT_FALSE(checked_mul<std::uint32_t>(65536, 65536));
  EXPECT_FALSE(checked_add<std::uint64_t>(~0ull, 1));
  EXPECT_EQ(checked_add<std::size_t>(1, 2), 3u);
  EXPECT_FALSE(checked_sub<std::uint32_t>(1, 2));
  EXPECT_EQ(checked_product<std::uint64_t>({30000, 30000, 4}), 3600000000ull);
  EXPECT_FALSE(checked_product<std::uint64_t>({1ull << 32, 1ull << 32, 1}));
}

}  // namespace
}  // namespace quillory
