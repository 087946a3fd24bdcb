/*
 * Checks the arithmetic that turns source coordinates into page, DXF and EMF coordinates, and the
 * text made from them. The shared transform is scale * value / divisor, with value replaced by
 * extent - value when flipped; it is compared bit by bit with plain doubles and with a big-integer
 * computation. The tests after it use frame() to set source and output sizes and look at rounding,
 * number style and the limits of each format.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/output/formats/dxf_coordinates.h"
#include "engine/output/formats/emf_coordinates.h"
#include "engine/output/formats/page_coordinates.h"

namespace quillory {
namespace {

using vector_output::transform_output_coordinate;

// A xorshift sequence: the same inputs on every run.
std::uint64_t next_random(std::uint64_t& seed) {
  // The state is changed through the reference, so each call continues the sequence. The seed must
  // not be zero, because shifts and xors of zero stay zero forever.
  seed ^= seed << 13;
  seed ^= seed >> 7;
  seed ^= seed << 17;
  return seed;
}

TEST(TransformOutputCoordinate, MatchesLeftToRightDoubleArithmeticInTheNormalRange) {
  // The reference: the same three operations in plain IEEE double.
  std::uint64_t seed = 88172645463325252ull;
  auto next = [&] { return next_random(seed); };
  for (int i = 0; i < 4000; ++i) {
    // Gives values from -1000 to about 1006, so that no step can overflow. The draws are separate
    // statements because their order decides which number each variable receives.
    const double value = static_cast<double>(next() % 2000001) / 997.0 - 1000.0;
    const auto extent = static_cast<std::int64_t>(next() % 5000 + 1);
    const auto scale = static_cast<std::int64_t>(next() % 5000 + 1);
    const auto divisor = static_cast<std::int64_t>(next() % 400000 + 1);
    const bool flip = (i & 1) != 0;
    const double expected =
        flip ? static_cast<double>(scale) * (static_cast<double>(extent) - value) / static_cast<double>(divisor)
             : static_cast<double>(scale) * value / static_cast<double>(divisor);
    // Comparing bits allows no tolerance and also tells -0.0 from 0.0, which a comparison of
    // doubles does not.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(transform_output_coordinate(value, extent, scale, divisor, flip)),
              std::bit_cast<std::uint64_t>(expected))
        << value << " " << extent << " " << scale << " " << divisor << " " << flip;
  }
}

TEST(TransformOutputCoordinate, TheDoubleShortcutAgreesWithBigIntegersEverywhere) {
  // Random bit patterns over every exponent, values near the extent and
  // near the edges of the normal range, against the big-integer computation.
  std::uint64_t seed = 0x2545F4914F6CDD1Dull;
  auto next = [&] { return next_random(seed); };
  // Chosen around the places where a double shortcut could go wrong: subnormals, the largest
  // finite values, and inputs next to the extent 3. Flipped with that extent, 3.0000000000000004
  // leaves only -2^-51.
  std::vector<double> values = {0x1p-1022,
                                0x1p-1021,
                                0x1p-1020,
                                0x1.8p-1020,
                                -0x1p-1020,
                                0x1p-1074,
                                0x1.fffffffffffffp1023,
                                -0x1.fffffffffffffp1023,
                                0x1p1000,
                                1e308,
                                0.5,
                                3.0,
                                3.0000000000000004};
  for (int i = 0; i < 20000; ++i) {
    const double v = std::bit_cast<double>(next());
    // A random pattern with all exponent bits set is an infinity or NaN; those are tested
    // separately below.
    if (std::isfinite(v)) values.push_back(v);
  }
  for (const double value : values) {
    for (const auto [extent, scale, divisor] : {std::array<std::int64_t, 3>{3, 3, 3},
                                                {640, 1280, 640},
                                                {1000, 7, 72000},
                                                {1, 2147483647, 1},
                                                {2147483647, 1, 2147483647}}) {
      for (const bool flip : {false, true}) {
        const double fast = transform_output_coordinate(value, extent, scale, divisor, flip);
        const double exact = vector_output::exact_output_coordinate(value, extent, scale, divisor, flip);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(fast), std::bit_cast<std::uint64_t>(exact))
            << std::hexfloat << value << " " << extent << " " << scale << " " << divisor << " " << flip;
      }
    }
  }
}

TEST(TransformOutputCoordinate, IntermediateResultsHaveAnUnboundedExponent) {
  // 1e308 * 10 overflows in doubles; exactly rounded it is 1e309, and / 100
  // gives the value below (worked out once with Python fractions).
  EXPECT_EQ(transform_output_coordinate(1e308, 0, 10, 100, false), 0x1.c7b1f3cac7433p+1019);
}

TEST(TransformOutputCoordinate, ZerosNonFiniteValuesAndZeroDivisors) {
  // The sign of a zero needs signbit, since -0.0 == 0.0. Without a flip, -0.0 * 5 / 3 keeps its
  // sign; with one, 0 - -0.0 is +0.0. A negative divisor turns the sign round.
  EXPECT_TRUE(std::signbit(transform_output_coordinate(-0.0, 0, 5, 3, false)));
  EXPECT_FALSE(std::signbit(transform_output_coordinate(-0.0, 0, 5, 3, true)));
  EXPECT_TRUE(std::signbit(transform_output_coordinate(0.0, 0, 5, -3, false)));
  EXPECT_FALSE(std::signbit(transform_output_coordinate(-0.0, 0, 5, -3, false)));
  // Division by zero follows IEEE rules and is no error: 10 / 0 is infinity, while 0 / 0 is NaN.
  EXPECT_EQ(transform_output_coordinate(2.0, 0, 5, 0, false), std::numeric_limits<double>::infinity());
  EXPECT_EQ(transform_output_coordinate(-2.0, 0, 5, 0, false), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(transform_output_coordinate(0.0, 0, 5, 0, false)));
  EXPECT_TRUE(std::isnan(transform_output_coordinate(std::nan(""), 10, 5, 10, true)));
  EXPECT_EQ(transform_output_coordinate(std::numeric_limits<double>::infinity(), 10, 5, 10, true),
            -std::numeric_limits<double>::infinity());
  // The smallest subnormal times 3 / 2 is 1.5 units of the last place: ties to even.
  EXPECT_EQ(transform_output_coordinate(5e-324, 0, 3, 2, false), 1e-323);
}

// Takes the source size first and then the output size; the other fields keep their defaults.
ValidatedOutput frame(std::int32_t sw, std::int32_t sh, std::int32_t ow, std::int32_t oh) {
  ValidatedOutput v;
  v.source_width = sw;
  v.source_height = sh;
  v.output_width = ow;
  v.output_height = oh;
  return v;
}

TEST(ScaledOutputFormatter, PointsAreFlippedScaledAndCachedPerAxis) {
  vector_output::ScaledOutputFormatter f(frame(100, 100, 50, 50));
  // x is 10 * 50 / 100 = 5, and y is flipped first: (100 - 25) * 50 / 100 = 37.5.
  EXPECT_EQ(f.point(10, 25), "5.00 37.50");
  EXPECT_EQ(f.coordinate(-0.0, 0), f.coordinate(0.0, 0));
  // -0.0 first on the y axis: its text serves +0.0 too.
  vector_output::ScaledOutputFormatter g(frame(3, 3, 1, 1));
  // The second argument selects the axis, and axis 1 is flipped: (3 - 1) * 1 / 3 = 0.667, printed
  // as 0.67.
  EXPECT_EQ(g.coordinate(1.0, 1), "0.67");
  EXPECT_EQ(g.coordinate(std::nan(""), 0), g.coordinate(-std::nan(""), 0));
}

TEST(ScaledOutputFormatter, ComponentsSwitchToTheFixedStyleAfterTheFirstPoint) {
  vector_output::ScaledOutputFormatter f(frame(10, 10, 10, 10));
  EXPECT_EQ(f.component(51), "0.2");
  EXPECT_EQ(f.component(0), "0");
  // Called only for its effect on the formatter. Before the first point 51 / 255 is printed as
  // 0.2, afterwards as 0.200, so the order of these calls matters.
  f.point(1, 1);
  EXPECT_EQ(f.component(51), "0.200");
  EXPECT_EQ(f.component(255), "1.000");
  EXPECT_EQ(f.fixed(1.005, 1), "1.0");
}

TEST(DxfCoordinates, PointsInInchesAndTrimmedText) {
  // An inch is 72 points. x is 50 * 72 / 100 = 36 points, or 0.5; y is (100 - 25) * 144 / 100 =
  // 108 points, or 1.5.
  const auto [x, y] = vector_output::transform_dxf_point(frame(100, 100, 72, 144), 50, 25);
  EXPECT_EQ(x, 0.5);
  EXPECT_EQ(y, 1.5);
  const struct {
    double value;
    const char* text;
  } cases[] = {{2, "2.0"}, {1.5, "1.5"}, {0.125, "0.125"}, {-3, "-3.0"}, {0.1, "0.1000000000000000"}};
  for (const auto& c : cases) {
    auto t = vector_output::format_dxf_coordinate(c.value);
    ASSERT_TRUE(t.has_value());
    if (c.value == 0.1) {
      // 0.1 is 0.1000000000000000055...: sixteen decimals are all zeros after the 1.
      EXPECT_EQ(*t, "0.1");
    } else {
      EXPECT_EQ(*t, c.text);
    }
  }
  // 1e238 has 239 integer digits: with the point and 16 decimals, 256 characters.
  EXPECT_EQ(vector_output::format_dxf_coordinate(1e238).error().message,
            "DXF coordinate exceeds the reference writer's 256-byte numeric field.");
  // One digit less gives 255 characters, the longest text that still fits.
  EXPECT_TRUE(vector_output::format_dxf_coordinate(1e237).has_value());
}

TEST(EmfCoordinates, LogicalPointsDevicePointsAndFrames) {
  // At about 35.28 units for a point, x = 1 gives 35. The flipped y is 100 points or 3527.78 units
  // and comes out as 3527, not 3528.
  EXPECT_EQ(vector_output::transform_emf_point(100, 1, 0), std::make_pair(35, 3527));
  EXPECT_EQ(vector_output::transform_emf_point(0, std::nan(""), 1e300), std::make_pair(0, 0));
  // Past 32 bits the logical value wraps, past 64 bits it is 0.
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(vector_output::transform_emf_point(0, inf, inf), std::make_pair(0, 0));
  EXPECT_EQ(vector_output::transform_emf_point(0, -inf, -inf), std::make_pair(0, 0));
  // 1e8 points are 3527777778 units: less 2^32, -767189518.
  EXPECT_EQ(vector_output::emf_logical_units(1e8), -767189518);
  // About 1.06e19 units, more than the 9.22e18 that a signed 64-bit integer holds.
  EXPECT_EQ(vector_output::emf_logical_units(3e17), 0);
  const vector_output::EmfDeviceMapper unit({100, 100}, {1, 1});
  EXPECT_EQ(unit.scale()[0], 1.0f);
  // Device points are rounded in sixteenths: 2.5 is 40, and floor((40 + 8) / 16) is 3. For -2.5 it
  // is floor((-40 + 8) / 16) = -2, so halves go up and not away from zero.
  EXPECT_EQ(*unit.point(2.5, 0), std::make_pair(std::int64_t{3}, std::int64_t{0}));
  EXPECT_EQ(unit.point(-2.5, 0)->first, -2);
  EXPECT_EQ(unit.point(0, 2.5)->second, -2);  // y is negated: -40 -> floor(-32 / 16)
  // This is 2^27, and times 16 it is 2^31, one more than a signed 32-bit value can hold.
  EXPECT_EQ(unit.point(134217728.0, 0).error().message, "EMF device coordinates exceed signed 28.4 storage.");
  EXPECT_TRUE(unit.point(100000000.0, 0).has_value());  // the x is rounded to float first
  const vector_output::EmfDeviceMapper screen({1920, 1080}, {508, 286});
  // The values alternate between x and y, so the last one is scaled with the height pair, 286 and
  // 1080.
  const std::int32_t values[] = {1920, 1080, 0, -1};
  // -1 * 100 * 286 / 1080 = -26.48 -> -26.
  EXPECT_EQ(*screen.frame(values), (std::vector<std::int64_t>{50800, 28600, 0, -26}));
  // A device width of zero is accepted by the constructor and reported as an error only when
  // frame() has to divide by it.
  const vector_output::EmfDeviceMapper broken({0, 1}, {1, 1});
  EXPECT_EQ(broken.frame(values).error().message, "Division by zero");
}

// ---- validation -------------------------------------------------------------

}  // namespace
}  // namespace quillory
