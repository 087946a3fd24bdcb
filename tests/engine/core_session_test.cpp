/*
 * Pins the random cell's arithmetic: each draw multiplies the state by 2003 in 32 bits, reduces it
 * mod 9973, and returns the new state scaled to a fraction.
 */
#include "engine/core_session.h"

#include <gtest/gtest.h>

namespace quillory {
namespace {

TEST(RandomCell, FirstDrawsOfAFreshSession) {
  CoreSession session;
  RandomCell& cell = *session.random_cell();
  EXPECT_EQ(cell.value(), 1u);
  EXPECT_EQ(cell.draw(), 2003 * 0.0001002707309736288);
  EXPECT_EQ(cell.value(), 2003u);
  EXPECT_EQ(cell.draw(), 2863 * 0.0001002707309736288);  // 2003 * 2003 mod 9973
  EXPECT_EQ(cell.value(), 2863u);
  EXPECT_NEAR(2863 * 0.0001002707309736288, 2863 / 9973.0, 1e-15);
}

TEST(RandomCell, ProductWrapsInThirtyTwoBits) {
  RandomCell cell;
  cell.set(4'000'000'000u);
  // 4e9 * 2003 mod 2^32, then mod 9973.
  const std::uint32_t wrapped = static_cast<std::uint32_t>(4'000'000'000ull * 2003ull % (1ull << 32));
  // The wrapped product 1885992960 leaves 8903; a 64-bit product would leave 5592.
  cell.draw();
  EXPECT_EQ(cell.value(), wrapped % 9973u);
}

}  // namespace
}  // namespace quillory
