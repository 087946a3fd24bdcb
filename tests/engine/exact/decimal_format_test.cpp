#include "engine/exact/decimal_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <latch>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/exact/big_integer.h"

namespace quillory::decimal_format {
namespace {

using u128 = unsigned __int128;

double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kMin = from_bits(1);  // smallest subnormal
const double kMax = std::numeric_limits<double>::max();

u128 hex80(std::uint64_t high16, std::uint64_t low64) { return (static_cast<u128>(high16) << 64) | low64; }

// ---------------------------------------------------------------------------
// An independent derivation of fixed notation: the exact value of the double
// as a big integer, its first 17 digits rounded half up, then the fixed
// rounding half up on those digits. Shares no code with the extended-precision
// digit generator.
class Reference {
 public:
  Reference() {
    for (int i = 0; i <= 1100; ++i) five_.push_back(BigInt::power(5, i));
    for (int i = 0; i <= 800; ++i) ten_.push_back(BigInt::power(10, i));
  }

  struct Digits {
    std::uint64_t t17 = 0;  // 17-digit integer, 0 for x = 0
    std::int64_t r = 0;     // x = 0.t17 * 10^r
    bool tie = false;       // the 18th digit onward is exactly one half
    bool near_tie = false;  // ... or lies within 1e-4 of one half
  };

  Digits digits(double x) const {
    Digits out;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(std::fabs(x));
    const std::uint64_t field = bits >> 52;
    std::uint64_t l = bits & ((1ULL << 52) - 1);
    std::int64_t h = -1074;
    if (field != 0) {
      l |= 1ULL << 52;
      h = static_cast<std::int64_t>(field) - 1075;
    }
    if (l == 0) return out;
    // |x| = n * 10^scale exactly.
    const BigInt n = h < 0 ? BigInt::from_uint64(l) * five_.at(static_cast<std::size_t>(-h))
                           : BigInt::from_uint64(l).shl(static_cast<std::uint64_t>(h));
    const std::int64_t scale = h < 0 ? h : 0;
    // Decimal digit count: from the bit length, corrected by one comparison.
    std::int64_t k = static_cast<std::int64_t>(static_cast<double>(n.bit_length() - 1) * 0.30102999566398120) + 1;
    if (k < static_cast<std::int64_t>(ten_.size()) && n >= ten_[static_cast<std::size_t>(k)]) ++k;
    if (k > 17) {
      const BigInt& d = ten_.at(static_cast<std::size_t>(k - 17));
      const auto [q, rem] = n.div_rem(d);
      // Compare 2 rem with d to 1e-4 of d: from the leading 64 bits of each.
      const std::uint64_t dl = d.bit_length();
      const std::uint64_t rl = rem.bit_length();
      const double dv = static_cast<double>(d.leading_64());
      const double rv =
          rl + 64 < dl ? 0.0
                       : std::ldexp(static_cast<double>(rem.leading_64()), static_cast<int>(rl) - static_cast<int>(dl));
      const double frac = rv / dv;  // rem / d to about 1e-15
      out.tie = rem + rem == d;
      out.near_tie = out.tie || std::fabs(frac - 0.5) < 0.5e-4;
      const bool up = out.tie || frac > 0.5;
      out.t17 = q.low_64();
      if (up) ++out.t17;
      if (out.t17 == 100000000000000000ULL) {
        out.t17 = 10000000000000000ULL;
        ++k;
      }
    } else {
      out.t17 = (n * ten_.at(static_cast<std::size_t>(17 - k))).low_64();
    }
    out.r = k + scale;
    return out;
  }

  // Fixed text: the digits before the rounding position are the 17 digits
  // times a power of ten, rounded half up when that power is negative.
  static std::string fixed(double x, std::size_t p, const Digits& d) {
    std::uint64_t n = 0;
    std::size_t zeros = 0;
    if (d.t17 != 0) {
      const std::int64_t l = d.r + static_cast<std::int64_t>(p);
      if (l >= 17) {
        n = d.t17;
        zeros = static_cast<std::size_t>(l - 17);
      } else if (l >= 0) {
        std::uint64_t div = 1;
        for (std::int64_t i = l; i < 17; ++i) div *= 10;
        n = d.t17 / div;
        if (2 * (d.t17 % div) >= div) ++n;
      }
    }
    char buf[24];
    const int nd = std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(n));
    const std::size_t digits = static_cast<std::size_t>(nd) + zeros;
    const std::size_t width = digits > p + 1 ? digits : p + 1;
    std::string s;
    s.reserve(width + 2);
    if (x < 0 && d.t17 != 0) s += '-';
    s.append(width - digits, '0');
    s.append(buf, static_cast<std::size_t>(nd));
    s.append(zeros, '0');
    s.insert(s.size() - p, 1, '.');
    return s;
  }

 private:
  std::vector<BigInt> five_;
  std::vector<BigInt> ten_;
};

const Reference& reference() {
  static const Reference r;
  return r;
}

// Doubles of every kind: short decimals (ties at the fixed rounding),
// coordinate-sized values, wide random magnitudes and raw bit patterns.
double random_double(std::mt19937_64& rng) {
  switch (rng() % 5) {
    case 0: return static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000) / 1000.0;
    case 1: return static_cast<double>(static_cast<std::int64_t>(rng() % 200001) - 100000) / 64.0;
    case 2: {
      std::uniform_real_distribution<double> u(-4096.0, 4096.0);
      return u(rng);
    }
    case 3: {
      std::uniform_real_distribution<double> e(-30.0, 30.0);
      return (rng() % 2 ? -1.0 : 1.0) * std::pow(10.0, e(rng));
    }
    default: {
      for (;;) {
        const double v = from_bits(rng());
        if (std::isfinite(v)) return v;
      }
    }
  }
}

// ---------------------------------------------------------------------------

TEST(DecimalFormat, PowersOfTenAreRoundedTo80Bits) {
  // Derived once in Python with fractions.Fraction from the definition:
  // k with 2^k <= 10^S < 2^(k+1), q = 10^S * 2^(79-k) rounded half to even.
  struct Case {
    std::int64_t s;
    u128 significand;
    std::int64_t biased;
  } cases[] = {
      {1, hex80(0xa000, 0x0000000000000000), 16386},   {-1, hex80(0xcccc, 0xcccccccccccccccd), 16379},
      {8, hex80(0xbebc, 0x2000000000000000), 16409},   {-8, hex80(0xabcc, 0x77118461cefcfdc2), 16356},
      {64, hex80(0xc278, 0x1f49ffcfa6d53cbf), 16595},  {-64, hex80(0xa87f, 0xea27a539e9a53f24), 16170},
      {320, hex80(0x8184, 0x2f29f2cce375e6a1), 17446}, {-320, hex80(0xfd00, 0xb897478238d08921), 15319},
      {7, hex80(0x9896, 0x8000000000000000), 16406},   {-448, hex80(0xdb37, 0x7599b607424484c6), 14894},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decimal_power(c.s), (Long{c.significand, c.biased})) << c.s;
  }
}

TEST(DecimalFormat, ExtendedProductNormalisesAndRounds) {
  const Long one{static_cast<u128>(1) << 79, 16383};
  EXPECT_EQ(extended_product(one, one), one);
  // 1.5 * 1.5 = 2.25: 0xC000.. * 0xC000.. = 0x9000.. with one more exponent step.
  const Long one_half{static_cast<u128>(3) << 78, 16383};
  EXPECT_EQ(extended_product(one_half, one_half), (Long{static_cast<u128>(9) << 76, 16384}));
  // An all-ones significand squared: the dropped low partial products make the
  // result 2^80 - 6 where the exactly rounded square would be 2^80 - 2 (the
  // word sums worked through once in Python from the steps of the product).
  const Long ones{(static_cast<u128>(1) << 80) - 1, 16383};
  const Long sq = extended_product(ones, ones);
  EXPECT_EQ(sq.biased_exponent, 16384);
  EXPECT_EQ(sq.significand, (static_cast<u128>(1) << 80) - 6);
}

TEST(DecimalFormat, DecimalDigitsExamples) {
  struct Case {
    double x;
    const char* digits;
    std::int64_t r;
  } cases[] = {
      {0.1, "10000000000000001", 0},
      {1.0, "10000000000000000", 1},
      {123.456, "12345600000000000", 3},
      {1e23, "99999999999999992", 23},
      {0.3, "29999999999999999", 0},
      {2.675, "26749999999999998", 1},
      {kMin, "49406564584124654", -323},
      // Exact value 699271679222866.375: a tie at the 18th digit on which the
      // extended arithmetic lands just below; likewise 47315949468155.6875.
      {699271679222866.4, "69927167922286637", 15},
      {47315949468155.69, "47315949468155687", 14},
      // Exact expansions from Python's decimal module: 1.797693134862315708e308,
      // 2.225073858507201383e-308.
      {kMax, "17976931348623157", 309},
      {2.2250738585072014e-308, "22250738585072014", -307},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decimal_digits(c.x), (DigitText{c.digits, c.r})) << c.x;
  }
}

TEST(DecimalFormat, DecimalDigitsOverEveryBinaryExponent) {
  // Every exponent field with its smallest, largest and a middle significand:
  // the exponent estimate and the scaling must hold across the whole range.
  std::size_t near_ties = 0;
  for (std::uint64_t field = 0; field < 2047; ++field) {
    for (std::uint64_t frac : {0ULL, 1ULL, 0xFFFFFFFFFFFFFULL, 0x8000000000000ULL, 0x123456789ABCDULL}) {
      const double x = from_bits((field << 52) | frac);
      if (x == 0) continue;
      const Reference::Digits want = reference().digits(x);
      const DigitText got = decimal_digits(x);
      if (want.near_tie) {
        ++near_ties;
        continue;
      }
      ASSERT_EQ(got, (DigitText{std::to_string(want.t17), want.r})) << std::hex << ((field << 52) | frac);
    }
  }
  EXPECT_LT(near_ties, 20u);
}

TEST(DecimalFormat, FixedDecimalExamples) {
  struct Case {
    double x;
    std::size_t p;
    const char* want;
  } cases[] = {
      {0.125, 2, "0.13"},
      {2.675, 2, "2.67"},
      {0.005, 2, "0.01"},
      {99.995, 2, "100.00"},
      {123.456, 2, "123.46"},
      {0.1, 20, "0.10000000000000001000"},
      {1e23, 2, "99999999999999992000000.00"},
      {1.5, 0, "2."},
      {0.5, 0, "1."},
      {0.4, 0, "0."},
      {-0.001, 2, "-0.00"},
      {-0.0, 2, "0.00"},
      {0.0, 0, "0."},
      {-2.5, 1, "-2.5"},
      {9.5, 0, "10."},
      {kMin, 3, "0.000"},
      {-kMin, 3, "-0.000"},
      {2.0, 16, "2.0000000000000000"},
      // 0.1 + 0.2 = 0.30000000000000004441 (Python decimal): 17 digits 30000000000000004.
      {0.1 + 0.2, 16, "0.3000000000000000"},
      {0.1 + 0.2, 17, "0.30000000000000004"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fixed_decimal(c.x, c.p), c.want) << c.x << " p=" << c.p;
  }
  // The largest double: 17 digits 17976931348623157 then zeros to 309 digits.
  const std::string max_text = fixed_decimal(kMax, 1);
  EXPECT_EQ(max_text, "17976931348623157" + std::string(309 - 17, '0') + ".0");
  EXPECT_EQ(fixed_decimal(-kMax, 0), "-17976931348623157" + std::string(309 - 17, '0') + ".");
  // The smallest subnormal with enough decimals to show its 17 digits (and the
  // 18th rounds nothing: 4.9406564584124654|4...).
  EXPECT_EQ(fixed_decimal(kMin, 339), "0." + std::string(323, '0') + "4940656458412465");
  EXPECT_EQ(fixed_decimal(kMin, 340), "0." + std::string(323, '0') + "49406564584124654");
  EXPECT_THROW(fixed_decimal(1.0, 65535), BrokenInvariant);
}

TEST(DecimalFormat, SpecialValuesAtEveryPrecision) {
  const double qnan = from_bits(0x7FF8000000000000ULL);
  const double ind = from_bits(0xFFF8000000000000ULL);
  const double snan = from_bits(0x7FF0000000000001ULL);
  const double neg_snan = from_bits(0xFFF0000000000001ULL);
  const double neg_qnan_payload = from_bits(0xFFF8000000000001ULL);
  struct Case {
    double x;
    std::size_t p;
    const char* want;
  } cases[] = {
      {kInf, 6, "1.#INF00"},
      {kInf, 4, "1.#INF"},
      {kInf, 3, "1.#IO"},
      {kInf, 2, "1.#J"},
      {kInf, 1, "1.$"},
      {kInf, 0, "1."},
      {-kInf, 6, "-1.#INF00"},
      {-kInf, 3, "-1.#IO"},
      {ind, 6, "-1.#IND00"},
      {ind, 3, "-1.#IO"},
      {ind, 0, "-1."},
      {qnan, 6, "1.#QNAN0"},
      {qnan, 5, "1.#QNAN"},
      {qnan, 3, "1.#QO"},
      {qnan, 1, "1.$"},
      {snan, 6, "1.#SNAN0"},
      {snan, 4, "1.#SNB"},
      {snan, 2, "1.#T"},
      {neg_snan, 6, "-1.#SNAN0"},
      // Negative quiet NaN other than the default pattern is a QNAN with a sign.
      {neg_qnan_payload, 6, "-1.#QNAN0"},
      {-qnan, 8, "-1.#IND0000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fixed_decimal(c.x, c.p), c.want) << std::hex << std::bit_cast<std::uint64_t>(c.x) << " p=" << c.p;
  }
}

TEST(DecimalFormat, ExactDigitsAndRounding) {
  const DigitSequence tenth = exact_digits(0.1);
  std::string chars;
  for (auto d : tenth.digits) chars += static_cast<char>('0' + d);
  EXPECT_EQ(chars, "10000000000000000555111512312578270211815834045410156250");
  EXPECT_EQ(tenth.exponent, -1);
  EXPECT_EQ(exact_digits(-0.1), tenth);  // sign ignored
  // The significand keeps its implicit bit and trailing zeros: 1024 = 2^52 * 2^-42
  // gives 1024 * 10^42, 0.5 = 2^52 * 2^-53 gives 5 * 10^52.
  std::vector<std::uint8_t> k1024{1, 0, 2, 4};
  k1024.resize(46, 0);
  EXPECT_EQ(exact_digits(1024.0), (DigitSequence{k1024, 3}));
  std::vector<std::uint8_t> half{5};
  half.resize(53, 0);
  EXPECT_EQ(exact_digits(0.5), (DigitSequence{half, -1}));
  // 2^-1074 has 751 significant digits, the first at 10^-324.
  const DigitSequence tiny = exact_digits(kMin);
  EXPECT_EQ(tiny.exponent, -324);
  EXPECT_EQ(tiny.digits.size(), 751u);

  EXPECT_EQ(round_half_up({{9, 9, 9, 5}, 0}, 3), (DigitSequence{{1, 0, 0}, 1}));
  EXPECT_EQ(round_half_up({{1, 2}, 0}, 4), (DigitSequence{{1, 2, 0, 0}, 0}));
  EXPECT_EQ(round_half_up({{1, 2, 4, 9}, 2}, 3), (DigitSequence{{1, 2, 5}, 2}));
  EXPECT_EQ(round_half_up({{1, 2, 3, 4}, 2}, 3), (DigitSequence{{1, 2, 3}, 2}));
  EXPECT_EQ(round_half_up({{1, 9, 9, 5}, -3}, 3), (DigitSequence{{2, 0, 0}, -3}));

  EXPECT_EQ(trim_fraction_zeros("1.500"), "1.5");
  EXPECT_EQ(trim_fraction_zeros("2.000"), "2");
  EXPECT_EQ(trim_fraction_zeros("100"), "100");
  EXPECT_EQ(trim_fraction_zeros("0."), "0");
  EXPECT_EQ(fixed_field("12345", 2, 1, true), "-12.3");
  EXPECT_EQ(fixed_field("99", 0, 1, false), "1.0");
  EXPECT_EQ(fixed_field("5", -1, 0, false), "0.");
}

TEST(DecimalFormat, StreamFixedDecimal) {
  struct Case {
    double x;
    std::size_t p;
    const char* want;
  } cases[] = {
      {123.456, 2, "123.46"},
      {-2.5, 1, "-2.5"},
      {-0.001, 2, "-0.00"},
      {-0.0, 2, "0.00"},
      {1e35, 2, "100000000000000010000000000000000000.00"},
      {1.5e40, 2, "15000000000000002000000000000000000000000.00"},
      {-1e36, 1, "-1000000000000000000000000000000000000.0"},
      {kInf, 2, "1.#J"},
      {-kInf, 6, "-1.#INF00"},
      {from_bits(0xFFF8000000000000ULL), 2, "-1.#J"},
      {from_bits(0x7FF8000000000000ULL), 3, "1.#QO"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stream_fixed_decimal(c.x, c.p), c.want) << c.x;
  }
  // Below 1e35 the text is fixed_decimal's; above it the digits come from the
  // scaled product, 309 digits in all for the largest double.
  const std::string big = stream_fixed_decimal(kMax, 0);
  EXPECT_EQ(big.size(), 310u);
  EXPECT_EQ(big.back(), '.');
}

TEST(DecimalFormat, StreamGeneralDecimal) {
  struct Case {
    double x;
    const char* want;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-1.0, "-1"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1.0 / 3.0, "0.333333"},
      {2.0 / 3.0, "0.666667"},
      {123.456, "123.456"},
      {255.0, "255"},
      {100000.0, "100000"},
      {123456.0, "123456"},
      {1234567.0, "1.23457e+006"},
      {999999.5, "1e+006"},
      {0.0001234567, "0.000123457"},
      {0.000123455, "0.000123455"},
      {1e-5, "1e-005"},
      {1e21, "1e+021"},
      {1e100, "1e+100"},
      {-1234567.0, "-1.23457e+006"},
      {9.999995, "10"},
      {0.00009999995, "0.0001"},
      {99999.95, "99999.9"},
      {12345.65, "12345.6"},
      {kMin, "4.94066e-324"},
      {kMax, "1.79769e+308"},
      {static_cast<double>(0.2f), "0.2"},
      // An exact tie at the sixth digit rounds up: 1234565 and 0.0001 * 2^-k values.
      {1234565.0, "1.23457e+006"},
      {0.015625, "0.015625"},
      {1.5e-7, "1.5e-007"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stream_general_decimal(c.x), c.want) << c.x;
  }
  EXPECT_EQ(stream_general_decimal(kInf), "1.#INF");
  EXPECT_EQ(stream_general_decimal(-kInf), "-1.#INF");
  EXPECT_EQ(stream_general_decimal(from_bits(0xFFF8000000000000ULL)), "-1.#IND");
  EXPECT_EQ(stream_general_decimal(from_bits(0x7FF8000000000000ULL)), "1.#QNAN");

  const std::array<std::string, 4> four = stream_general_decimals({1.0, 0.5, 0.0, 255.0});
  EXPECT_EQ(four, (std::array<std::string, 4>{"1", "0.5", "0", "255"}));
}

// glibc's %.6g rounds the exact value correctly (half to even); away from
// exact sixth-digit ties it must agree with ours digit for digit once the
// exponent is widened to three digits.
TEST(DecimalFormat, GeneralNotationAgreesWithCorrectRoundingAwayFromTies) {
  std::mt19937_64 rng(99);
  char buf[64];
  for (int i = 0; i < 100000; ++i) {
    const double x = random_double(rng);
    if (x == 0) continue;
    const DigitSequence d = exact_digits(x);
    if (d.digits.size() > 6 && d.digits[6] == 5 &&
        std::all_of(d.digits.begin() + 7, d.digits.end(), [](std::uint8_t v) { return v == 0; }))
      continue;  // exact tie: half up here, half to even in glibc
    std::snprintf(buf, sizeof buf, "%.6g", x);
    std::string want = buf;
    const std::size_t e = want.find('e');
    if (e != std::string::npos) {
      const std::string digits = want.substr(e + 2);
      want = want.substr(0, e + 2) + std::string(digits.size() < 3 ? 3 - digits.size() : 0, '0') + digits;
    }
    ASSERT_EQ(stream_general_decimal(x), want) << x;
  }
}

// General notation restated from the whole exact expansion (exact_digits and
// round_half_up, the slow way) over values of every magnitude, including
// exact sixth-digit ties and carries.
std::string general_from_whole_expansion(double x) {
  if (x == 0) return "0";
  const DigitSequence exact = exact_digits(x);
  const DigitSequence g = round_half_up(exact, 6);
  const std::int64_t e6 = g.exponent;
  std::string sign = x < 0 ? "-" : "";
  if (e6 < -4 || e6 > 5) {
    std::string m = sign + static_cast<char>('0' + g.digits[0]) + ".";
    for (int i = 1; i < 6; ++i) m += static_cast<char>('0' + g.digits[i]);
    std::string ex = std::to_string(std::abs(e6));
    while (ex.size() < 3) ex = "0" + ex;
    return trim_fraction_zeros(m) + "e" + (e6 < 0 ? "-" : "+") + ex;
  }
  // Six significant digits placed by the exponent: 10^-e6... as an integer
  // count of units of 10^(e6 - 5).
  std::string digits;
  for (auto v : g.digits) digits += static_cast<char>('0' + v);
  if (static_cast<std::int64_t>(digits.size()) < 6 - e6)
    digits.insert(0, static_cast<std::size_t>(6 - e6) - digits.size(), '0');
  if (e6 == 5) return sign + digits;
  const std::size_t frac = static_cast<std::size_t>(5 - e6);
  return trim_fraction_zeros(sign + digits.substr(0, digits.size() - frac) + "." + digits.substr(digits.size() - frac));
}

TEST(DecimalFormat, GeneralNotationUsesTheWholeExpansion) {
  std::mt19937_64 rng(123);
  std::vector<double> xs = {1234565.0, 0.1234565, 1.0e-4,   9.9999949999999e-5, 999999.5, 99999.95, 1e16, 1e17 + 64.0,
                            0.5,       1.5e-7,    123456.5, 12345.65,           1e-17,    3e38,     1e39};
  for (int i = 0; i < 100000; ++i) {
    xs.push_back(random_double(rng));
    // Integers and binary fractions with exact ties at the seventh digit.
    xs.push_back(static_cast<double>(rng() % 100000000) / static_cast<double>(1u << (rng() % 12)));
  }
  for (double x : xs) {
    ASSERT_EQ(stream_general_decimal(x), general_from_whole_expansion(x)) << x;
  }
}

TEST(DecimalFormat, GeneralRgbDecimal) {
  struct Case {
    int byte;
    const char* want;
  } cases[] = {
      {0, "0"},       {1, "0.00392"}, {3, "0.0118"},  {17, "0.0667"}, {51, "0.2"},
      {128, "0.502"}, {200, "0.784"}, {254, "0.996"}, {255, "1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(general_rgb_decimal(c.byte / 255.0), c.want) << c.byte;
  }
  // Every component the output formatter can ask for (byte times the
  // single-precision 1/255, widened), against the independent derivation.
  for (int b = 1; b < 256; ++b) {
    const double c = static_cast<double>(static_cast<float>(b) * 0.003921569f);
    const Reference::Digits d = reference().digits(c);
    if (d.near_tie) continue;  // a float's short expansion can end in a tie at the 18th digit
    EXPECT_EQ(general_rgb_decimal(c), trim_fraction_zeros(Reference::fixed(c, static_cast<std::size_t>(3 - d.r), d)))
        << b;
  }
  // Byte 191 is exactly 0.749019622802734375 (Python decimal), a tie at the
  // 18th digit; three digits are 0.749 whichever way the 17 digits fall.
  EXPECT_EQ(general_rgb_decimal(static_cast<double>(191.0f * 0.003921569f)), "0.749");
  EXPECT_EQ(general_rgb_decimal(-0.0), "0");
  EXPECT_EQ(general_rgb_decimal(999.5), "1000");
  EXPECT_EQ(general_rgb_decimal(12.25), "12.3");  // half up on the 17 digits
  EXPECT_THROW(general_rgb_decimal(1000.0), BrokenInvariant);
  EXPECT_THROW(general_rgb_decimal(-0.5), BrokenInvariant);
}

// Over a million doubles, fixed notation at the precisions the writers use
// equals the independent derivation wherever the 17-digit generator is the
// correctly rounded one (everywhere but near a tie at the 18th digit).
TEST(DecimalFormat, FixedDecimalMatchesExactDerivation) {
  const Reference& ref = reference();
  std::mt19937_64 rng(20260101);
  std::size_t ties = 0;
  std::size_t near_ties = 0;
  for (int i = 0; i < 1000000; ++i) {
    const double x = random_double(rng);
    const Reference::Digits d = ref.digits(x);
    if (d.near_tie) {
      // Exact 18th-digit ties are common for values near 2^50 with a few
      // fraction bits; the extended arithmetic may land on either side.
      ++(d.tie ? ties : near_ties);
      continue;
    }
    for (std::size_t p : {0u, 2u, 3u, 6u, 16u}) {
      const std::string got = fixed_decimal(x, p);
      if (got != ref.fixed(x, p, d)) {
        ASSERT_EQ(got, ref.fixed(x, p, d)) << std::hex << std::bit_cast<std::uint64_t>(x) << std::dec << " p=" << p;
      }
    }
  }
  EXPECT_LT(ties, 5000u);
  EXPECT_LT(near_ties, 300u);
}

// The powers cache fills from several threads at once (each test runs in its
// own process, so the cache starts empty here).
TEST(DecimalFormat, PowersCacheIsSafeAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 3000;
  std::vector<std::vector<double>> inputs(kThreads);
  std::vector<std::vector<std::string>> outputs(kThreads);
  std::mt19937_64 rng(5);
  for (auto& in : inputs) {
    for (int i = 0; i < kPerThread; ++i) {
      double v;
      do {
        v = from_bits(rng());
      } while (!std::isfinite(v));
      in.push_back(v);
    }
  }
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (double v : inputs[t]) outputs[t].push_back(fixed_decimal(v, 3));
    });
  }
  for (auto& th : threads) th.join();
  const Reference& ref = reference();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      const double x = inputs[t][i];
      const Reference::Digits d = ref.digits(x);
      if (!d.near_tie) {
        EXPECT_EQ(outputs[t][i], ref.fixed(x, 3, d));
      }
    }
  }
}

}  // namespace
}  // namespace quillory::decimal_format
