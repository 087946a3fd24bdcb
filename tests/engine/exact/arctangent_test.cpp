#include "engine/exact/arctangent.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "tests/support/big_number_literals.h"

namespace quillory::arctangent {
namespace {

using test_numbers::fx;
using test_numbers::hex;
using test_numbers::p2;
std::uint64_t bits_of(double x) { return std::bit_cast<std::uint64_t>(x); }
double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }
const BigInt kOne = p2(192);

TEST(Arctangent, SeriesValues) {
  EXPECT_TRUE(series(BigInt(0), 192).is_zero());
  EXPECT_TRUE(series(BigInt(0), 17).is_zero());
  const BigInt fifth = series(kOne / BigInt(5), 192);
  EXPECT_EQ(fifth, hex("328883F1EE4C16CBB3C14C813AEDC47080911849CBA601D1"));
  EXPECT_EQ(series(kOne / BigInt(239), 192), hex("112352597C798FA0A3ECF796ADAF4F0D942131EA4303AC8"));
  EXPECT_EQ(series(p2(190), 192), hex("3EB6EBF25901BAC55B71E7BD7DE885F96A9FEA40E22CE0D8"));
  EXPECT_EQ(series(-(kOne / BigInt(5)), 192), -fifth);
  // At a small scale by hand: x = 1/2 with 4 fraction bits is 8; x2 = 4;
  // power 2 -> term 0 (2 / 3), so the sum is 8.
  EXPECT_EQ(series(BigInt(8), 4), BigInt(8));
  EXPECT_THROW(series(kOne, 192), BrokenInvariant);
}

TEST(Arctangent, Constants) {
  const BigInt pi = hex("3243F6A8885A308D313198A2E03707344A4093822299F31F0");
  EXPECT_EQ(CONSTANTS->pi, pi);
  EXPECT_EQ(CONSTANTS->half_pi, hex("1921FB54442D18469898CC51701B839A252049C1114CF98F8"));
  EXPECT_EQ(CONSTANTS->half_pi + CONSTANTS->half_pi, pi);
  EXPECT_EQ(CONSTANTS->atan_half, hex("76B19C1586ED3DA2B7F222F65E1D4681B70A0AC3930E6F7D"));
  const FastConstants& f = *FAST_CONSTANTS;
  EXPECT_EQ(f.pi, fx(pi));
  EXPECT_EQ(f.half_pi, fx(CONSTANTS->half_pi));
  EXPECT_EQ(f.atan_half, fx(CONSTANTS->atan_half));
  EXPECT_EQ(f.one, fx(kOne));
  EXPECT_EQ(f.one.used, 4);
  EXPECT_EQ(f.half, fx(p2(191)));
  EXPECT_EQ(f.quarter, fx(p2(190)));
}

TEST(Arctangent, FixedSeriesEqualsBigSeries) {
  for (const BigInt& x : {p2(190), kOne / BigInt(3), kOne / BigInt(5), BigInt(1), BigInt(12345), p2(64) - BigInt(1),
                          p2(64), p2(128) + BigInt(7), BigInt(0)}) {
    const std::optional<FixedUint> fast = series_fixed_uint(fx(x));
    ASSERT_TRUE(fast) << x.decimal();
    EXPECT_EQ(*fast, fx(series(x, 192))) << x.decimal();
  }
  std::mt19937_64 rng(3);
  for (int i = 0; i < 300; ++i) {
    // Below one third, at every magnitude.
    const std::uint64_t l[3] = {rng(), rng(), rng() % 0x5555555555555555ULL};
    const BigInt x = BigInt::from_limbs(l).shr(rng() % 190);
    const std::optional<FixedUint> fast = series_fixed_uint(fx(x));
    ASSERT_TRUE(fast);
    EXPECT_EQ(*fast, fx(series(x, 192))) << x.decimal();
  }
  EXPECT_FALSE(series_fixed_uint(fx(kOne)));  // one and more: refused, not looped on
}

struct StepCase {
  double dy, dx, prev;
  std::uint64_t angle, step;
};

constexpr double kPiDouble = 3.141592653589793;

const StepCase kStepExamples[] = {
    {1, 1, 0, 0x3FE921FB54442D18ULL, 0x3FE921FB54442D18ULL},
    // 565 * 2^-64, not 0.
    {1, 1, 0.7853981633974483, 0x3FE921FB54442D18ULL, 0x3C81A80000000000ULL},
    // One unit above the correctly rounded arctangent 0x3FF1646C285B1D8D.
    {59, 31, 0, 0x3FF1646C285B1D8EULL, 0x3FF1646C285B1D8EULL},
    {-59, 31, 0, 0xBFF1646C285B1D8EULL, 0xBFF1646C285B1D8EULL},
    {59, 31, 1.0, 0x3FF1646C285B1D8EULL, 0x3FB646C285B1D8D8ULL},
    {0, -1, 3.0, bits_of(kPiDouble), 0x3FC21FB54442D184ULL},
    {1, 0, 1.0, bits_of(1.5707963267948966), 0x3FE243F6A8885A31ULL},
    {-1, 0, -1.0, bits_of(-1.5707963267948966), bits_of(-from_bits(0x3FE243F6A8885A31ULL))},
    {0, 1, 0.25, bits_of(0.0), bits_of(-0.25)},
    {-0.0, -1, 0, bits_of(-kPiDouble), bits_of(-kPiDouble)},
    {1e-30, 1, 0, bits_of(1e-30), bits_of(1e-30)},
};

TEST(Arctangent, ContourAngleStepExamples) {
  const double pi = kPiDouble;
  for (const StepCase& c : kStepExamples) {
    const auto [angle, step] = contour_angle_step(c.dy, c.dx, c.prev);
    EXPECT_EQ(bits_of(angle), c.angle) << c.dy << " " << c.dx << " " << c.prev;
    EXPECT_EQ(bits_of(step), c.step) << c.dy << " " << c.dx << " " << c.prev;
  }
  // The step is not the double difference of the angles.
  EXPECT_NE(bits_of(from_bits(0x3FF1646C285B1D8EULL) - 1.0), 0x3FB646C285B1D8D8ULL);
  EXPECT_NE(bits_of(pi - 3.0), 0x3FC21FB54442D184ULL);
}

TEST(Arctangent, ZeroComponentsFollowAtan2) {
  const double pi = 3.141592653589793;
  const double half = 1.5707963267948966;
  struct Case {
    double dy, dx, angle;
  } cases[] = {
      {0.0, 2.0, 0.0},   {-0.0, 2.0, -0.0}, {0.0, 0.0, 0.0},   {-0.0, 0.0, -0.0}, {0.0, -0.0, pi},
      {-0.0, -0.0, -pi}, {0.0, -3.0, pi},   {-0.0, -3.0, -pi}, {5.0, 0.0, half},  {-5.0, -0.0, -half},
  };
  for (const Case& c : cases) {
    const auto [angle, step] = contour_angle_step(c.dy, c.dx, 0.5);
    EXPECT_EQ(bits_of(angle), bits_of(c.angle)) << c.dy << " " << c.dx;
    if (c.angle == 0) {
      EXPECT_EQ(step, -0.5);
    }
  }
}

TEST(Arctangent, TinyRatioRunsWithExtraBits) {
  // atan(x) = x to far below the last place for x < 2^-64: angle and step are x.
  for (double dy : {1e-30, -1e-30, 3e-200, 5e-324, -2.5e-20}) {
    const auto [angle, step] = contour_angle_step(dy, 1.0, 0.0);
    EXPECT_EQ(angle, dy);
    EXPECT_EQ(step, dy);
    EXPECT_FALSE(detail::angle_step_fixed(dy, 1.0, 0.0));  // served by the big-integer path
  }
  // The same ratio against a negative dx is not the tiny path: the angle is near pi.
  const auto [angle, step] = contour_angle_step(1e-30, -1.0, 0.0);
  EXPECT_EQ(angle, 3.141592653589793);
  EXPECT_TRUE(detail::angle_step_fixed(1e-30, -1.0, 0.0));
  (void)step;
}

TEST(Arctangent, FixedAndBigIntegerPathsAgree) {
  std::mt19937_64 rng(77);
  std::uniform_real_distribution<double> coord(-50.0, 50.0);
  std::uniform_real_distribution<double> angle(-3.2, 3.2);
  int fixed_runs = 0;
  for (int i = 0; i < 20000; ++i) {
    double dy = coord(rng), dx = coord(rng);
    if (i % 7 == 0) dy = std::ldexp(dy, static_cast<int>(rng() % 200) - 100);
    if (i % 11 == 0) dx = std::round(dx);
    if (i % 13 == 0) dy = std::round(dy);
    const double prev = i % 5 == 0 ? 0.0 : angle(rng);
    const std::pair<double, double> exact = detail::angle_step_exact(dy, dx, prev);
    if (const auto fast = detail::angle_step_fixed(dy, dx, prev)) {
      ++fixed_runs;
      ASSERT_EQ(bits_of(fast->first), bits_of(exact.first)) << dy << " " << dx << " " << prev;
      ASSERT_EQ(bits_of(fast->second), bits_of(exact.second)) << dy << " " << dx << " " << prev;
    }
    // The angle is within one unit of the maths library's arctangent.
    const double lib = std::atan2(dy, dx);
    ASSERT_LE(std::fabs(exact.first - lib), std::fabs(std::nextafter(lib, 0.0) - lib) * 1.01) << dy << " " << dx;
  }
  EXPECT_GT(fixed_runs, 19000);
}

TEST(Arctangent, CapacityReportRestartsInBigIntegers) {
  // A prev of 2^330 does not fit 512 bits at 192 fraction bits: the fixed
  // computation reports it and the big-integer one gives the result.
  const double huge_prev = std::ldexp(1.0, 330);
  EXPECT_FALSE(detail::angle_step_fixed(59, 31, huge_prev));
  EXPECT_FALSE(detail::angle_step_fixed(1, 0, huge_prev));
  const auto [angle, step] = contour_angle_step(59, 31, huge_prev);
  EXPECT_EQ(bits_of(angle), 0x3FF1646C285B1D8EULL);
  EXPECT_EQ(step, -huge_prev);
  const auto axis = contour_angle_step(1, 0, -huge_prev);
  EXPECT_EQ(axis.first, 1.5707963267948966);
  EXPECT_EQ(axis.second, huge_prev);
  // Just below the capacity the fixed path still runs and agrees.
  const double big_prev = std::ldexp(1.0, 318);
  const auto fast = detail::angle_step_fixed(59, 31, big_prev);
  ASSERT_TRUE(fast);
  EXPECT_EQ(bits_of(fast->second), bits_of(detail::angle_step_exact(59, 31, big_prev).second));
}

TEST(Arctangent, NonFiniteArgumentsPropagate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(std::isnan(contour_angle_step(nan, 1, 0).first));
  EXPECT_TRUE(std::isnan(contour_angle_step(1, 1, nan).second));
  EXPECT_EQ(contour_angle_step(inf, 1, 0).first, 1.5707963267948966);
  EXPECT_TRUE(std::isinf(contour_angle_step(1, 1, inf).second));
}

// Random edges for the filter's tests, from one generator.
struct EdgeSource {
  explicit EdgeSource(std::uint64_t seed) : rng(seed) {}
  std::mt19937_64 rng;
  std::uniform_real_distribution<double> unit{-1.0, 1.0};
  double sign() { return (rng() & 1) != 0 ? 1.0 : -1.0; }
  double scale(int lo, int hi) { return std::ldexp(1.0, lo + static_cast<int>(rng() % (hi - lo + 1))); }
};

struct EdgeFamily {
  const char* name;
  std::function<std::pair<double, double>()> edge;
};

// Each family stresses one way the filter's bound could be wrong: plain
// edges, the pixel grid, directions near an axis or the diagonal (where the
// reduction and octant steps cancel), tiny and huge components.
std::vector<EdgeFamily> filter_families(EdgeSource& source) {
  const auto sign = [&source] { return source.sign(); };
  const auto scale = [&source](int lo, int hi) { return source.scale(lo, hi); };
  return {
      {"plain",
       [&rng = source.rng, &unit = source.unit, sign, scale] {
         return std::pair{3 * unit(rng), 3 * unit(rng)};
       }},
      {"grid",
       [&rng = source.rng, &unit = source.unit, sign, scale] {
         return std::pair{std::round(64 * unit(rng)) / 2, std::round(64 * unit(rng)) / 2};
       }},
      {"near axis",
       [&rng = source.rng, &unit = source.unit, sign, scale] {
         const double big = unit(rng), small = big * unit(rng) * scale(-60, -20);
         return (rng() & 1) != 0 ? std::pair{small, big} : std::pair{big, small};
       }},
      {"near diagonal",
       [&rng = source.rng, &unit = source.unit, sign, scale] {
         const double x = unit(rng);
         return std::pair{sign() * x * (1 + static_cast<double>(rng() % 64 - 32) * 0x1p-52), x};
       }},
      {"tiny and huge",
       [&rng = source.rng, &unit = source.unit, sign, scale] {
         const double s = scale(-700, 700);
         return std::pair{unit(rng) * s * scale(-30, 30), unit(rng) * s};
       }},
      // Where the filter's products come closest to underflow (on a processor
      // with a fused multiply-add the filter forms them with it): the
      // smallest components it takes, and ratios near its lower limit.
      {"range edges",
       [&rng = source.rng, &unit = source.unit, sign, scale] {
         const double s = (rng() & 1) != 0 ? scale(-900, -880) : scale(880, 899);
         const double ratio = (rng() & 1) != 0 ? scale(-60, -50) * (1 + unit(rng) / 2) : unit(rng);
         return (rng() & 1) != 0 ? std::pair{ratio * s, sign() * s} : std::pair{sign() * s, ratio * s};
       }},
      // Ratios a few units from the reduction points j/512 (where the reduced
      // argument nearly vanishes) and from the midpoints between them (where
      // the choice of point changes and the reduced argument is largest),
      // with the larger component's significand often all ones: where the
      // exact numerator is closest to needing a 54th bit.
      {"near reduction points",
       [&rng = source.rng, &unit = source.unit, sign, scale] {
         const double s = scale(-40, 40);
         const double large =
             (rng() & 1) != 0 ? (2 - static_cast<double>(rng() % 4) * 0x1p-52) * s : (1 + std::fabs(unit(rng))) * s;
         double small = large * (static_cast<double>(rng() % 1025) / 1024);
         for (int k = static_cast<int>(rng() % 9) - 4; k != 0; k += k > 0 ? -1 : 1) {
           small = std::nextafter(small, k > 0 ? large : 0.0);
         }
         if (small == 0) small = large * 0x1p-59;
         return (rng() & 1) != 0 ? std::pair{sign() * small, sign() * large}
                                 : std::pair{sign() * large, sign() * small};
       }},
  };
}

// The floating-point filter must give exactly the fixed-point bits whenever it
// gives anything: for edges of every family, after a previous angle equal or
// next to the edge's own (where the step cancels to its last bits), or tiny.
TEST(Arctangent, FilterAgreesWithTheFixedPointPath) {
  EdgeSource source(2027);
  std::mt19937_64& rng = source.rng;
  std::uniform_real_distribution<double>& unit = source.unit;
  const auto sign = [&] { return source.sign(); };
  const auto scale = [&](int lo, int hi) { return source.scale(lo, hi); };
  const std::vector<EdgeFamily> families = filter_families(source);
  std::int64_t decided = 0, total = 0;
  for (const EdgeFamily& family : families) {
    for (int i = 0; i < 200000; ++i) {
      const auto [dy, dx] = family.edge();
      const auto own_fixed = detail::angle_step_fixed(dy, dx, 0);
      const double own = own_fixed ? own_fixed->first : detail::angle_step_exact(dy, dx, 0).first;
      double prev;
      switch (i % 5) {
        case 0: prev = 0; break;
        case 1: prev = 3.2 * unit(rng); break;
        case 2: prev = own; break;
        case 3: prev = std::nextafter(own, (rng() & 1) != 0 ? 4.0 : -4.0); break;
        default: prev = sign() * scale(-200, -1); break;
      }
      ++total;
      // Without a fused multiply-add the filter forms its products otherwise
      // and may decide other edges, but never differently.
      const auto filtered = detail::angle_step_filtered(dy, dx, prev);
      const auto unfused = detail::angle_step_filtered_unfused(dy, dx, prev);
      if (filtered) ++decided;
      if (!filtered && !unfused) continue;
      const auto fixed = detail::angle_step_fixed(dy, dx, prev);
      const std::pair<double, double> expected = fixed ? *fixed : detail::angle_step_exact(dy, dx, prev);
      for (const auto& [variant, result] : {std::pair{"", filtered}, std::pair{"unfused ", unfused}}) {
        if (!result) continue;
        ASSERT_EQ(bits_of(result->first), bits_of(expected.first))
            << variant << family.name << " " << std::hexfloat << dy << " " << dx << " " << prev;
        ASSERT_EQ(bits_of(result->second), bits_of(expected.second))
            << variant << family.name << " " << std::hexfloat << dy << " " << dx << " " << prev;
      }
    }
  }
  // Most edges must be decided, or the filter would not be worth having.
  EXPECT_GT(decided, total * 8 / 10);
}

// The step from previous angles of every scale and both signs: subnormal
// ones, ones the truncation to 192 fraction bits cuts or drops, ones near the
// angle's own scale, and ones up to the largest double, against edges of
// every octant, on an axis and near one.
TEST(Arctangent, FilterStepsFromPreviousAnglesOfEveryScale) {
  const std::pair<double, double> edges[] = {{59, 31},   {-31, 59},    {1, 0},      {0, -1},
                                             {1e-15, 1}, {-3, -1e-10}, {0.5, -0.5}, {-0.1, -7.3}};
  std::int64_t decided_near = 0;
  for (const auto& [dy, dx] : edges) {
    for (int k = -1074; k <= 1023; ++k) {
      for (const double m : {1.0, 1.3, 2 - 0x1p-52}) {
        for (const double sign : {1.0, -1.0}) {
          const double prev = sign * std::ldexp(m, k);
          const auto fixed = detail::angle_step_fixed(dy, dx, prev);
          const std::pair<double, double> expected = fixed ? *fixed : detail::angle_step_exact(dy, dx, prev);
          for (const auto& [variant, result] :
               {std::pair{"", detail::angle_step_filtered(dy, dx, prev)},
                std::pair{"unfused ", detail::angle_step_filtered_unfused(dy, dx, prev)}}) {
            if (!result) continue;
            if (k >= -40 && k <= 3) ++decided_near;
            ASSERT_EQ(bits_of(result->first), bits_of(expected.first))
                << variant << dy << " " << dx << " " << std::hexfloat << prev;
            ASSERT_EQ(bits_of(result->second), bits_of(expected.second))
                << variant << dy << " " << dx << " " << std::hexfloat << prev;
          }
        }
      }
    }
  }
  // Previous angles from 2^-40 to 16, the sizes angles have, are all
  // decided for these edges (the smallest angle among them is about 2^-50).
  EXPECT_EQ(decided_near, 8 * 44 * 3 * 2 * 2);
}

// Steps whose exact value lies on or next to a midpoint between two doubles,
// or whose subtraction is just exact or just not: the filter works the step
// out in doubles, and a rounding taken too early would show there. An angle
// whose 64-bit value is itself a 53-bit midpoint (its step from its own
// rounding is half an ulp) makes the step from any previous angle a few ulps
// of it from zero a midpoint, and one that leaves the rest a sliver off a
// midpoint tells whether the double rounding of the small parts is taken
// care of; previous angles near half, twice and minus the angle are where
// its subtraction stops being exact.
TEST(Arctangent, FilterStepsRoundMidpointsAsTheFixedPointPath) {
  std::mt19937_64 rng(77);
  std::uniform_real_distribution<double> coord(-4.0, 4.0);
  int midpoint_angles = 0;
  for (int i = 0; i < 400000; ++i) {
    const double dy = coord(rng), dx = coord(rng);
    const auto own = detail::angle_step_filtered(dy, dx, 0);
    if (!own) continue;
    const double hi = own->first;
    const double ulp = std::nextafter(std::fabs(hi), 8.0) - std::fabs(hi);
    const auto rest = detail::angle_step_filtered(dy, dx, hi);
    const bool midpoint = rest && std::fabs(rest->second) == ulp / 2;
    std::vector<double> prevs;
    for (const double near : {hi / 2, 2 * hi, -hi, hi}) {
      if (i % 16 != 0) break;  // the exact paths are slow: these on a sample
      prevs.insert(prevs.end(), {near, std::nextafter(near, 8.0), std::nextafter(near, -8.0)});
    }
    // A small previous angle that moves the angle's rest next to a midpoint
    // by a sliver far below the step's last bit.
    if (rest && i % 16 == 0) {
      for (const double half : {ulp / 2, -ulp / 2, 1.5 * ulp, -1.5 * ulp}) {
        for (const double sliver : {0x1p-40, -0x1p-40, 0x1p-50, -0x1p-50}) {
          prevs.push_back(rest->second - half + sliver * std::fabs(rest->second - half));
        }
      }
    }
    if (midpoint) {
      ++midpoint_angles;
      // Whole ulps keep the step a midpoint; a fraction of one far below it
      // (with bits of its own) leaves the step just off the midpoint, on
      // the side only that fraction's last bits tell.
      for (const double m :
           {1.0, 2.0, 3.0, 5.0, 1024.0, 0x1.3579bdf02468ap-5, 0x1.fedcba9876543p-12, 0x1.0000000000001p-19})
        prevs.insert(prevs.end(), {m * ulp, -m * ulp});
    }
    for (const double prev : prevs) {
      const auto fixed = detail::angle_step_fixed(dy, dx, prev);
      const std::pair<double, double> expected = fixed ? *fixed : detail::angle_step_exact(dy, dx, prev);
      for (const auto& [variant, result] : {std::pair{"", detail::angle_step_filtered(dy, dx, prev)},
                                            std::pair{"unfused ", detail::angle_step_filtered_unfused(dy, dx, prev)}}) {
        if (!result) continue;
        ASSERT_EQ(bits_of(result->second), bits_of(expected.second))
            << variant << std::hexfloat << dy << " " << dx << " " << prev;
      }
    }
  }
  // About one angle in two thousand is a midpoint.
  EXPECT_GT(midpoint_angles, 50);
}

// Ordinary edges with ordinary previous angles are nearly all decided by the
// filter, and the undecided ones still get the exact answer.
TEST(Arctangent, FilterDecidesOrdinaryEdges) {
  std::mt19937_64 rng(31);
  std::uniform_real_distribution<double> coord(-20.0, 20.0);
  std::uniform_real_distribution<double> angle(-3.1, 3.1);
  int decided = 0;
  for (int i = 0; i < 20000; ++i) {
    const double dy = coord(rng), dx = coord(rng), prev = angle(rng);
    if (detail::angle_step_filtered(dy, dx, prev)) ++decided;
  }
  EXPECT_GE(decided, 19990);
  // Beyond its range (components near the ends of the double range, ratios
  // below 2^-60) it leaves the edge to the exact paths.
  EXPECT_FALSE(detail::angle_step_filtered(0x1p-1000, 0x1p-1000, 0.5));
  EXPECT_FALSE(detail::angle_step_filtered(0x1p-62, 1.0, 0.5));
  EXPECT_FALSE(detail::angle_step_filtered(1.0, -0x1p-62, 0.5));
  EXPECT_FALSE(detail::angle_step_filtered(1e-30, 1.0, 0.0));  // the tiny-ratio path
}

// Edges a run puts side by side in one vector: besides the filter's
// families, zero components of both signs, exact octant borders and their
// neighbours, ratios around the filter's lower limit and the tiny-ratio
// path, and non-finite components.
std::vector<EdgeFamily> run_families(EdgeSource& source) {
  std::vector<EdgeFamily> families = filter_families(source);
  const auto sign = [&source] { return source.sign(); };
  const auto scale = [&source](int lo, int hi) { return source.scale(lo, hi); };
  const auto magnitude = [&source, scale] { return scale(-30, 30) * (1 + std::fabs(source.unit(source.rng))); };
  families.push_back({"zero component", [&rng = source.rng, sign, magnitude] {
                        const double zero = sign() * 0.0;
                        switch (rng() % 3) {
                          case 0: return std::pair{zero, sign() * magnitude()};
                          case 1: return std::pair{sign() * magnitude(), zero};
                          default: return std::pair{zero, sign() * 0.0};
                        }
                      }});
  families.push_back({"octant border", [&rng = source.rng, sign, magnitude] {
                        const double x = magnitude();
                        double y = x;
                        for (int k = static_cast<int>(rng() % 5) - 2; k != 0; k += k > 0 ? -1 : 1) {
                          y = std::nextafter(y, k > 0 ? 4 * x : 0.0);
                        }
                        return (rng() & 1) != 0 ? std::pair{sign() * y, sign() * x} : std::pair{sign() * x, sign() * y};
                      }});
  families.push_back({"lower limit", [&rng = source.rng, sign, scale, magnitude] {
                        const double large = magnitude();
                        const double small =
                            large * scale(-66, -58) * (1 + std::ldexp(static_cast<double>(rng() % 9), -4));
                        return (rng() & 1) != 0 ? std::pair{sign() * small, sign() * large}
                                                : std::pair{sign() * large, sign() * small};
                      }});
  families.push_back({"non-finite", [&rng = source.rng, sign] {
                        const double values[] = {std::numeric_limits<double>::infinity(),
                                                 std::numeric_limits<double>::quiet_NaN(), 0.0, 1.5,
                                                 std::numeric_limits<double>::max()};
                        return std::pair{sign() * values[rng() % 5], sign() * values[rng() % 5]};
                      }});
  return families;
}

bool has_batch() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }

// The steps of the run's moving edges (zero for the others) and the angle
// they end on, one contour_angle_step after another from `start`.
std::pair<std::array<double, AngleRun::kEdges>, double> one_step_at_a_time(AngleRun& run, std::size_t count,
                                                                           std::span<const bool> moves, double start) {
  std::array<double, AngleRun::kEdges> steps{};
  double end = start;
  for (std::size_t i = 0; i < count; ++i) {
    if (!moves[i]) continue;
    const auto [angle, step] = contour_angle_step(run.dy()[i], run.dx()[i], end);
    steps[i] = step;
    end = angle;
  }
  return {steps, end};
}

// A run gives every edge exactly the scalar step, whatever its neighbours in
// the batch: runs of every length (lanes past the end of the last vector),
// mostly of one family and sometimes mixed, edges repeating the one before,
// each step taken from the previous angle as a contour does or from
// previous angles of other scales, a huge one (where the fixed-point path
// hands over to big integers) and non-finite ones. The batch must decide
// exactly the edges the scalar filter decides, or a difference in its
// arithmetic could hide behind the exact paths; so must the four-lane batch
// where the processor has a wider one.
TEST(Arctangent, AngleRunStepsAreTheScalarSteps) {
  EdgeSource source(4242);
  std::mt19937_64& rng = source.rng;
  const std::vector<EdgeFamily> families = run_families(source);
  const bool batch = has_batch();
  AngleRun run, fours, single;
  for (int round = 0; round < 100000; ++round) {
    const std::size_t count = 1 + rng() % AngleRun::kEdges;
    const std::size_t home = rng() % families.size();
    for (std::size_t i = 0; i < count; ++i) {
      const EdgeFamily& family = rng() % 4 == 0 ? families[rng() % families.size()] : families[home];
      const auto [dy, dx] = i > 0 && rng() % 8 == 0 ? std::pair{run.dy()[i - 1], run.dx()[i - 1]} : family.edge();
      run.dy()[i] = fours.dy()[i] = single.dy()[i] = dy;
      run.dx()[i] = fours.dx()[i] = single.dx()[i] = dx;
    }
    run.measure(count);
    fours.measure_in_fours(count);
    single.measure_singly(count);
    double previous = 3.2 * source.unit(rng);
    for (std::size_t i = 0; i < count; ++i) {
      const double dy = run.dy()[i], dx = run.dx()[i];
      double prev = previous;
      switch (rng() % 16) {
        case 0: prev = source.sign() * source.scale(-200, -1); break;
        case 1: prev = 0; break;
        case 2: prev = source.sign() * std::ldexp(1.0, 330); break;
        case 3:
          prev = (rng() & 1) != 0 ? std::numeric_limits<double>::quiet_NaN() : -std::numeric_limits<double>::infinity();
          break;
        default: break;
      }
      const std::pair<double, double> expected = contour_angle_step(dy, dx, prev);
      for (const auto& [variant, result] :
           {std::pair{"", run.step(i, prev)}, std::pair{"in fours ", fours.step(i, prev)},
            std::pair{"singly ", single.step(i, prev)}}) {
        ASSERT_EQ(bits_of(result.first), bits_of(expected.first))
            << variant << std::hexfloat << dy << " " << dx << " " << prev << " lane " << i << " of " << count;
        ASSERT_EQ(bits_of(result.second), bits_of(expected.second))
            << variant << std::hexfloat << dy << " " << dx << " " << prev << " lane " << i << " of " << count;
      }
      if (batch && std::isfinite(dy) && std::isfinite(dx) && dy != 0 && dx != 0) {
        // With a previous angle of zero the scalar filter fails only where its angle is undecided.
        ASSERT_EQ(run.decided(i), detail::angle_step_filtered(dy, dx, 0).has_value())
            << std::hexfloat << dy << " " << dx;
        ASSERT_EQ(fours.decided(i), run.decided(i)) << std::hexfloat << dy << " " << dx;
      }
      previous = expected.first;
    }
    // The chained form, with edges that do not move left out of the chain.
    std::array<bool, AngleRun::kEdges> moves{};
    for (std::size_t i = 0; i < count; ++i) moves[i] = rng() % 6 != 0;
    const double start = 3.2 * source.unit(rng);
    const auto [expected, expected_end] = one_step_at_a_time(run, count, moves, start);
    for (const AngleRun* chained : {&run, &fours, &single}) {
      std::array<double, AngleRun::kEdges> steps{};
      steps.fill(1.0);
      const double end = chained->chain(count, moves, start, steps);
      ASSERT_EQ(bits_of(end), bits_of(expected_end)) << count;
      for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(bits_of(steps[i]), bits_of(expected[i])) << i << " of " << count;
    }
  }
}

// The chain works out the steps of decided edges four at a time once it
// knows the angles they step from, and leaves to the scalar code the steps
// from an angle too far from theirs in scale or below 2^-192, and those
// after a non-finite angle. Chains start from angles of every scale and
// both signs (on and around those limits), over edges of every family, so
// the edges near the start, after a tiny angle or after a non-finite one,
// take each way, in runs of every length and with edges left out.
TEST(Arctangent, AngleRunChainStepsFromAngleOfEveryScale) {
  EdgeSource source(909);
  std::mt19937_64& rng = source.rng;
  const std::vector<EdgeFamily> families = run_families(source);
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> starts = {0.0,
                                std::numeric_limits<double>::denorm_min(),
                                0x1p-1030,
                                0x1p-1022,
                                0x1p-193,
                                std::nextafter(0x1p-192, 0.0),
                                0x1p-192,
                                0x1.3p-192,
                                0x1p-150,
                                0x1p-130,
                                0x1p-125,
                                0x1p-124,
                                0x1p-64,
                                0x1p-2,
                                1.0,
                                3.14159,
                                0x1p59,
                                0x1p61,
                                0x1p62,
                                0x1p63,
                                0x1p70,
                                0x1p330,
                                std::numeric_limits<double>::max(),
                                inf,
                                std::numeric_limits<double>::quiet_NaN()};
  for (std::size_t k = 0, n = starts.size(); k < n; ++k) starts.push_back(-starts[k]);
  AngleRun run;
  for (const double start : starts) {
    for (int round = 0; round < 1500; ++round) {
      const std::size_t count = 1 + rng() % AngleRun::kEdges;
      const std::size_t home = rng() % 3;  // mostly plain, grid and near-axis edges
      std::array<bool, AngleRun::kEdges> moves{};
      const bool all_move = rng() % 2 == 0;
      for (std::size_t i = 0; i < count; ++i) {
        const EdgeFamily& family = rng() % 8 == 0 ? families[rng() % families.size()] : families[home];
        const auto [dy, dx] = family.edge();
        run.dy()[i] = dy;
        run.dx()[i] = dx;
        moves[i] = all_move || rng() % 5 != 0;
      }
      run.measure(count);
      const auto [expected, expected_end] = one_step_at_a_time(run, count, moves, start);
      std::array<double, AngleRun::kEdges> steps;
      steps.fill(1.0);
      const double end = run.chain(count, moves, start, steps);
      ASSERT_EQ(bits_of(end), bits_of(expected_end)) << std::hexfloat << start << " " << count;
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(bits_of(steps[i]), bits_of(expected[i]))
            << std::hexfloat << start << " edge " << i << " of " << count << ": " << run.dy()[i] << " " << run.dx()[i];
      }
      // Nothing past the run is written.
      for (std::size_t i = count; i < AngleRun::kEdges; ++i) ASSERT_EQ(steps[i], 1.0) << count;
    }
  }
}

// The chain's steps in four lanes round as the scalar steps do where the
// exact step lies on or a sliver off a midpoint between two doubles: the
// first edge of a run steps from the start, a previous angle chosen as in
// the scalar filter's midpoint test, and the three after it from the
// angles before them.
TEST(Arctangent, AngleRunChainRoundsMidpointsAsTheScalarSteps) {
  std::mt19937_64 rng(78);
  std::uniform_real_distribution<double> coord(-4.0, 4.0);
  AngleRun run;
  int midpoint_angles = 0;
  for (int i = 0; i < 200000; ++i) {
    const double dy = coord(rng), dx = coord(rng);
    const std::pair<double, double> own = contour_angle_step(dy, dx, 0);
    const double hi = own.first;
    const double ulp = std::nextafter(std::fabs(hi), 8.0) - std::fabs(hi);
    const double rest = contour_angle_step(dy, dx, hi).second;
    std::vector<double> starts;
    for (const double near : {hi / 2, 2 * hi, -hi, hi})
      starts.insert(starts.end(), {near, std::nextafter(near, 8.0), std::nextafter(near, -8.0)});
    for (const double half : {ulp / 2, -ulp / 2, 1.5 * ulp, -1.5 * ulp}) {
      for (const double sliver : {0x1p-40, -0x1p-40, 0x1p-50, -0x1p-50})
        starts.push_back(rest - half + sliver * std::fabs(rest - half));
    }
    if (std::fabs(rest) == ulp / 2) {
      ++midpoint_angles;
      for (const double m :
           {1.0, 2.0, 3.0, 5.0, 1024.0, 0x1.3579bdf02468ap-5, 0x1.fedcba9876543p-12, 0x1.0000000000001p-19})
        starts.insert(starts.end(), {m * ulp, -m * ulp});
    }
    const std::size_t count = 4;
    run.dy()[0] = dy;
    run.dx()[0] = dx;
    for (std::size_t k = 1; k < count; ++k) {
      run.dy()[k] = coord(rng);
      run.dx()[k] = coord(rng);
    }
    run.measure(count);
    const std::array<bool, 4> moves{true, true, true, true};
    for (const double start : starts) {
      std::array<double, 4> steps{};
      run.chain(count, moves, start, steps);
      double prev = start;
      for (std::size_t k = 0; k < count; ++k) {
        const auto [angle, step] = contour_angle_step(run.dy()[k], run.dx()[k], prev);
        ASSERT_EQ(bits_of(steps[k]), bits_of(step))
            << std::hexfloat << run.dy()[k] << " " << run.dx()[k] << " " << prev << " lane " << k;
        prev = angle;
      }
    }
  }
  EXPECT_GT(midpoint_angles, 25);
}

// The examples' bits, all in one run: axis, tiny-ratio and general edges
// share its vectors.
TEST(Arctangent, AngleRunGivesTheExamplesBits) {
  AngleRun run;
  std::size_t count = 0;
  for (const StepCase& c : kStepExamples) {
    run.dy()[count] = c.dy;
    run.dx()[count] = c.dx;
    ++count;
  }
  run.measure(count);
  for (std::size_t i = 0; i < count; ++i) {
    const StepCase& c = kStepExamples[i];
    const auto [angle, step] = run.step(i, c.prev);
    EXPECT_EQ(bits_of(angle), c.angle) << c.dy << " " << c.dx << " " << c.prev;
    EXPECT_EQ(bits_of(step), c.step) << c.dy << " " << c.dx << " " << c.prev;
    if (has_batch() && c.dy != 0 && c.dx != 0 && std::fabs(c.dy) > 1e-10) {
      EXPECT_TRUE(run.decided(i)) << c.dy << " " << c.dx;
    }
  }
}

}  // namespace
}  // namespace quillory::arctangent
