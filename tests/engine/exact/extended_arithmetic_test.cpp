#include "engine/exact/extended_arithmetic.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "engine/exact/fast_fixed.h"
#include "tests/support/big_number_literals.h"

namespace quillory::extended_arithmetic {
namespace {

using test_numbers::hex;
using test_numbers::p2;
std::uint64_t bits_of(double x) { return std::bit_cast<std::uint64_t>(x); }

TEST(ExtendedArithmetic, RoundSignificandTable) {
  struct Case {
    BigInt in;
    std::uint64_t bits;
    BigInt out;
  } cases[] = {
      {11, 2, 12},
      {-11, 2, -12},
      {10, 2, 8},
      {-10, 2, -8},
      {14, 2, 16},
      {9, 2, 8},
      {p2(64) - BigInt(1), 53, p2(64)},
      {5, 3, 5},
      {0, 1, 0},
      {0, 0, 0},
      // 301 bits to 101: the rounding bit is bit 199. A sticky bit far below
      // it rounds up; an exact tie goes to the even kept part.
      {p2(300) + p2(199) + BigInt(1), 101, p2(300) + p2(200)},
      {p2(300) + p2(199), 101, p2(300)},
      {p2(300) + p2(200) + p2(199), 101, p2(300) + p2(201)},
      {-(p2(300) + p2(200) + p2(199)), 101, -(p2(300) + p2(201))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(round_significand(c.in, c.bits), c.out) << c.in.decimal();
  }
}

TEST(ExtendedArithmetic, FixedDoubleAt) {
  EXPECT_EQ(fixed_double_at(-0.75, 2), BigInt(-3));
  const BigInt small = fixed_double_at(-0.1, 2);
  EXPECT_TRUE(small.is_zero());
  EXPECT_FALSE(small.is_negative());
  EXPECT_EQ(fixed_double_at(1.0, 192), unit());
  EXPECT_EQ(fixed_double_at(std::bit_cast<double>(std::uint64_t{1}), 1074), BigInt(1));
  EXPECT_EQ(fixed_double(-1.5), -(BigInt(3) * p2(191)));
  EXPECT_TRUE(fixed_double_at(-0.0, 192).is_zero());
  EXPECT_EQ(unit(), p2(192));
  // An infinity reads as its fields: 2^52 * 2^972 = 2^1024.
  EXPECT_EQ(fixed_double_at(std::numeric_limits<double>::infinity(), 0), p2(1024));
  EXPECT_EQ(fixed_double_at(-std::numeric_limits<double>::infinity(), 0), -p2(1024));
}

TEST(ExtendedArithmetic, BinaryDoubleTable) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    BigInt m;
    std::int64_t exponent;
    double want;
  } cases[] = {
      {0, 0, 0.0},
      {0, -5000, 0.0},
      {p2(53) + BigInt(1), 0, 9007199254740992.0},
      {p2(53) + BigInt(3), 0, 9007199254740996.0},
      {1, -1075, 0.0},
      {-1, -1075, -0.0},
      {3, -1075, std::ldexp(1.0, -1073)},
      {1, 1024, inf},
      {-1, 1024, -inf},
      {p2(192), -192, 1.0},
      {p2(53) - BigInt(1), 971, std::numeric_limits<double>::max()},
      {p2(54) - BigInt(1), 970, inf},
      {1, -1074, std::bit_cast<double>(std::uint64_t{1})},
      {p2(52) - BigInt(1), -1074, std::bit_cast<double>(0x000FFFFFFFFFFFFFULL)},
      {p2(53) - BigInt(1), -1075, std::bit_cast<double>(0x0010000000000000ULL)},  // rounds up into the normal range
      {5, -1076, std::bit_cast<double>(std::uint64_t{1})},
      {1, std::numeric_limits<std::int64_t>::min(), 0.0},
      {1, std::numeric_limits<std::int64_t>::max() - 10, inf},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bits_of(binary_double(c.m, c.exponent)), bits_of(c.want)) << c.m.decimal() << " " << c.exponent;
  }
}

// binary_double is correctly rounded; glibc's strtod is too. The exact value
// m * 2^-k is written as the decimal m * 5^k followed by "e-k".
TEST(ExtendedArithmetic, BinaryDoubleAgreesWithCorrectRounding) {
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t limbs[2] = {rng(), rng() >> (rng() % 64)};
    const BigInt m = BigInt::from_limbs(limbs);
    if (m.is_zero()) continue;
    const std::int64_t k = static_cast<std::int64_t>(rng() % 1250);  // reaches below the subnormals
    const std::string text = (m * BigInt::power(5, static_cast<std::uint64_t>(k))).decimal() + "e-" + std::to_string(k);
    const double want = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(bits_of(binary_double(m, -k)), bits_of(want)) << text;
    ASSERT_EQ(bits_of(binary_double(-m, -k)), bits_of(-want));
    // The fixed-capacity conversion agrees.
    const FixedUint fm = *FixedUint::from_slice(m.limbs());
    ASSERT_EQ(bits_of(*SignedFixed{fm, true}.to_f64(-k)), bits_of(-want));
  }
}

TEST(ExtendedArithmetic, LogarithmSeriesAndConstants) {
  EXPECT_TRUE(logarithm_series(BigInt(0)).is_zero());
  const BigInt ln2 = hex("B17217F7D1CF79ABC9E3B39803F2F6AF40F343267298B5F6");
  EXPECT_EQ(logarithm_series(unit() / BigInt(3)), ln2);
  EXPECT_EQ(CONSTANTS->ln2, ln2);
  EXPECT_EQ(CONSTANTS->ln2_64, hex("B17217F7D1CF79AC").shl(128));
  EXPECT_EQ(CONSTANTS->log2e_64, hex("B8AA3B295C17F0BC").shl(129));
  // The series is odd: ln((1 - z) / (1 + z)) = -ln((1 + z) / (1 - z)).
  EXPECT_EQ(logarithm_series(-(unit() / BigInt(3))), -ln2);
}

TEST(ExtendedArithmetic, FittingThresholdMultiplierExamples) {
  struct Case {
    double initial, final, iterations, ratio, want;
  } cases[] = {
      {1e-08, 0.5, 20, 0.5, 5.887040186524747},
      {1e-08, 0.7, 20, 0.5, 6.088492901034993},
      {1e-08, 0.2, 20, 0.5, 5.371591767636877},
      {1e-08, 0.6, 20, 0.5, 5.995358053309263},
      {0.0001, 0.5, 10, 0.5, 5.492802716530589},
      {0.0001, 10, 10, 0.5, 10.000000000000002},
      {0.0001, 3, 10, 0.5, 7.860030855966229},
      {0.25, 4, 8, 0.5, 2.0},
      {1, 1, 5, 1, 1.0},
      {1, 0.25, 8, 0.5, 0.7071067811865476},
      {4, 0.3, 12, 0.9, 0.7867540837792892},
      {0.72, 4.24, 5, 0.33, 2.928780908824061},
      {4.09, 1.31, 5, 0.17, 0.26199424410700717},
      {2, 0.5, 10, 0.8, 0.8408964152537145},
      {1.5, 0.1, 20, 0.75, 0.8348220588008801},
      {0.5, 3, 7, 1, 1.2917083420907467},
      {10, 0.01, 30, 0.6, 0.6812920690579612},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bits_of(fitting_threshold_multiplier(c.initial, c.final, c.iterations, c.ratio)), bits_of(c.want))
        << c.initial << " " << c.final << " " << c.iterations << " " << c.ratio;
  }
  // Where plain double arithmetic is a unit off, the exact steps are not.
  EXPECT_NE(bits_of(std::exp(std::log(0.5 / 1e-08) / 10)), bits_of(5.887040186524747));
}

// Over the parameter table's ranges the exact steps stay close to the plain
// double formula: the 53-bit roundings of the base-2 exponent w cost up to
// |w| * 2^-52 relatively, a dozen units in the last place for large w.
TEST(ExtendedArithmetic, FittingThresholdMultiplierTracksThePlainFormula) {
  std::mt19937_64 rng(8);
  std::uniform_real_distribution<double> initial_exp(-8.0, 0.0);
  std::uniform_real_distribution<double> final_exp(-2.0, 1.0);
  for (int i = 0; i < 300; ++i) {
    const double initial = std::pow(10.0, initial_exp(rng));
    const double final = std::pow(10.0, final_exp(rng));
    const double iterations = static_cast<double>(1 + rng() % 40);
    const double got = fitting_threshold_multiplier(initial, final, iterations, 0.5);
    const double plain = std::exp(std::log(final / initial) / (iterations * 0.5));
    EXPECT_LE(std::fabs(got - plain), 1e-13 * plain) << initial << " " << final;
  }
}

TEST(ExtendedArithmetic, FittingThresholdMultiplierRefusesOutsideItsDomain) {
  // A threshold ratio that underflows to zero would never end the series.
  EXPECT_THROW(fitting_threshold_multiplier(1e300, 1e-300, 10, 0.5), BrokenInvariant);
  EXPECT_THROW(fitting_threshold_multiplier(1e-4, 0.5, 0, 0.5), BrokenInvariant);
  EXPECT_THROW(fitting_threshold_multiplier(1e-4, 0.5, 1e-300, 1e-300), BrokenInvariant);
}

}  // namespace
}  // namespace quillory::extended_arithmetic
