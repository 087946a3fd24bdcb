/*
 * Pins the fixed-capacity 512-bit unsigned integer and its signed wrapper, first on hand-picked
 * edges and then on random values. Operations that can run out of room return an empty optional,
 * so a test either expects that refusal or dereferences the result and compares it. Expected
 * values come from arbitrary-precision integers: fx carries one into the fixed type and big
 * carries a result back, so the two kinds of arithmetic meet only in the comparison.
 */
#include "engine/exact/fast_fixed.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/exact/big_integer.h"
#include "tests/support/big_number_literals.h"

namespace quillory {
namespace {

using test_numbers::fx;
// Reads just the used limbs, so a wrong used count changes the value compared. Stray bits above
// that count stay invisible here and need expect_trimmed.
BigInt big(const FixedUint& v) { return BigInt::from_limbs(std::span<const std::uint64_t>(v.limbs.data(), v.used)); }
using test_numbers::p2;
FixedUint fp2(std::uint64_t n) { return fx(p2(n)); }
FixedUint fu(std::uint64_t v) { return FixedUint::from_u64(v); }

// Every operation must keep the representation trimmed.
void expect_trimmed(const FixedUint& v) {
  // For zero, used is 0 and the loop covers the whole array, so zero has one representation: no
  // used limbs and nothing but zero words.
  for (int i = v.used; i < FixedUint::kMaxLimbs; ++i) {
    EXPECT_EQ(v.limbs[i], 0u) << v.debug_text();
  }
  // Without this guard a zero value would read limbs[-1].
  if (v.used > 0) {
    EXPECT_NE(v.limbs[v.used - 1], 0u);
  }
}

TEST(FastFixed, FromSliceAndDebugText) {
  // The least significant limb comes first. The two high zero limbs are trimmed, leaving used at
  // 2, while the text prints the high limb first with 16 hex digits per limb.
  const std::uint64_t limbs[] = {0xabc, 1, 0, 0};
  const FixedUint v = *FixedUint::from_slice(limbs);
  EXPECT_EQ(v.used, 2);
  EXPECT_EQ(v.debug_text(), "FixedUint(00000000000000010000000000000abc)");
  EXPECT_EQ(FixedUint{}.debug_text(), "FixedUint()");
  // Nine limbs are refused for their number although all are zero; the first eight of the same
  // array are accepted and trim to nothing.
  const std::uint64_t nine[9] = {};
  EXPECT_FALSE(FixedUint::from_slice(nine));
  EXPECT_EQ(FixedUint::from_slice(std::span<const std::uint64_t>(nine, 8))->used, 0);
}

// The conversion is floor(|x| * 2^bits) with the sign dropped, so 1.5 at 192 bits is 3 * 2^191 for
// either sign.
TEST(FastFixed, FromF64Fixed) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(*FixedUint::from_f64_fixed(-1.5, 192), *FixedUint::from_f64_fixed(1.5, 192));
  EXPECT_EQ(big(*FixedUint::from_f64_fixed(1.5, 192)), BigInt(3) * p2(191));
  EXPECT_TRUE(FixedUint::from_f64_fixed(-0.0, 192)->is_zero());
  // 2^-200 * 2^192 = 2^-8, which floors to zero instead of being refused.
  EXPECT_TRUE(FixedUint::from_f64_fixed(std::ldexp(1.0, -200), 192)->is_zero());
  // 2^320 scales to 2^512, one bit more than eight limbs hold, whereas 2^319 scales to 2^511 and
  // sets the top bit.
  EXPECT_FALSE(FixedUint::from_f64_fixed(std::ldexp(1.0, 320), 192));
  EXPECT_EQ(big(*FixedUint::from_f64_fixed(std::ldexp(1.0, 319), 192)), p2(511));
  EXPECT_EQ(big(*FixedUint::from_f64_fixed(0.75, 1)), BigInt(1));  // floor(1.5)
  EXPECT_EQ(big(*FixedUint::from_f64_fixed(4.9e-324, 1074)), BigInt(1));
  EXPECT_EQ(big(*FixedUint::from_f64_fixed(0.1, 192)),
            BigInt::from_uint64(0x1999999999999AULL).shl(192 - 56));  // 0.1 = 0x1999999999999A * 2^-56
  // Infinities and NaNs are refused at every scale tried, including 0 bits. The last pattern is a
  // NaN with only the lowest fraction bit set, so a test for one particular NaN pattern would miss
  // it.
  const double specials[] = {inf, -inf, std::nan(""), -std::nan(""), std::bit_cast<double>(0x7FF0000000000001ULL)};
  for (double s : specials)
    for (std::uint32_t bits : {0u, 1u, 192u, 1000u}) EXPECT_FALSE(FixedUint::from_f64_fixed(s, bits));
}

TEST(FastFixed, AddSubEdges) {
  const FixedUint max512 = fx(p2(512) - BigInt(1));
  EXPECT_FALSE(max512.add(fu(1)));
  // Only the top limb is involved here: it wraps to zero and the lost carry must still cause a
  // refusal.
  EXPECT_FALSE(fx(p2(448) * (p2(64) - BigInt(1))).add(fp2(448)));
  const FixedUint s = *fu(~0ULL).add(fu(1));
  EXPECT_EQ(s, fp2(64));
  EXPECT_EQ(s.used, 2);
  FixedUint t = max512;
  EXPECT_FALSE(t.add_assign(fu(1)));

  EXPECT_FALSE(fu(5).sub(fu(7)));
  const FixedUint z = *fu(7).sub(fu(7));
  EXPECT_EQ(z.used, 0);
  // The borrow empties the second limb, so used has to drop from 2 to 1.
  const FixedUint d = *fp2(64).sub(fu(1));
  EXPECT_EQ(d.used, 1);
  EXPECT_EQ(d.limbs[0], ~0ULL);
  FixedUint u = fu(5);
  EXPECT_FALSE(u.sub_assign(fu(7)));
  EXPECT_EQ(u, fu(5));  // unchanged after a refused subtraction
}

TEST(FastFixed, MulEdges) {
  const FixedUint full = fx(p2(512) - BigInt(1));
  EXPECT_TRUE(full.mul(FixedUint{})->is_zero());
  EXPECT_TRUE(FixedUint{}.mul(full)->is_zero());
  // Both operands have 257 bits and the product 2^512 needs 513.
  EXPECT_FALSE(fp2(256).mul(fp2(256)));
  // The operand lengths are 256 and 257 bits, 513 together, yet the product has 512 bits and fits.
  // The sum of lengths alone therefore cannot decide a refusal.
  EXPECT_EQ(*fp2(255).mul(fp2(256)), fp2(511));
  // 513-bit product with operands summing to 513 bits is refused after the fast test.
  EXPECT_FALSE(fx(p2(257) - BigInt(1)).mul(fx(p2(256) - BigInt(1))));
  EXPECT_EQ(big(*fx(p2(256) - BigInt(1)).mul(fx(p2(256) - BigInt(1)))), (p2(256) - BigInt(1)) * (p2(256) - BigInt(1)));
}

TEST(FastFixed, MulShift192) {
  const FixedUint half = fp2(191);
  // The result is floor(x * y / 2^192). With y = 2^191 this halves x, and the odd 2^192 - 1 loses
  // its last bit.
  EXPECT_EQ(*half.mul_shift_192(fx(p2(192) - BigInt(1))), fx(p2(191) - BigInt(1)));
  EXPECT_FALSE(half.mul_shift_192(fp2(192)));  // four limbs, the fixed-point one
  EXPECT_FALSE(fp2(192).mul_shift_192(half));
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200; ++i) {
    // The varying shift shortens the top limb from 64 random bits down to one.
    const std::uint64_t l[3] = {rng(), rng(), rng() >> (i % 64)};
    const FixedUint x = *FixedUint::from_slice(l);
    EXPECT_EQ(big(*half.mul_shift_192(x)), big(x).shr(1));
  }
}

TEST(FastFixed, DivRemEdges) {
  EXPECT_FALSE(fu(7).div_rem(FixedUint{}));
  auto [q0, r0] = *fu(5).div_rem(fu(7));
  EXPECT_TRUE(q0.is_zero());
  EXPECT_EQ(r0, fu(5));
  // (2^64 + 1)(2^64 - 1) = 2^128 - 1, so 2^128 + 5 leaves remainder 6.
  auto [q, r] = *fx(p2(128) + BigInt(5)).div_rem(fx(p2(64) + BigInt(1)));
  EXPECT_EQ(q, fu(~0ULL));
  EXPECT_EQ(r, fu(6));
  // A full eight-limb dividend whose normalisation shift would pass 512 bits.
  EXPECT_FALSE(fx(p2(511)).div_rem(fx(p2(64) + BigInt(1))));
  // The same dividend with a normalised divisor needs no shift.
  auto [q2, r2] = *fx(p2(511)).div_rem(fx(p2(127) + BigInt(1)));
  EXPECT_EQ(big(q2) * (p2(127) + BigInt(1)) + big(r2), p2(511));
}

TEST(FastFixed, ShiftsEdges) {
  const FixedUint x = fx(p2(130) + BigInt(12345));
  EXPECT_TRUE(x.shr(64 * x.used).is_zero());
  EXPECT_EQ(*fu(1).shl(511), fp2(511));
  EXPECT_FALSE(fu(1).shl(512));
  EXPECT_EQ(*x.shl(0), x);
  // Zero has no bit to lose, so even a shift far beyond the capacity is accepted.
  EXPECT_EQ(*FixedUint{}.shl(4000), FixedUint{});
  // Two limbs are 128 bits, and 2^130 >> 128 = 4.
  EXPECT_EQ(x.shr_limbs(2), fu(4));
  EXPECT_TRUE(x.shr_limbs(3).is_zero());
}

TEST(FastFixed, RoundSignificandTable) {
  // The first number of bits is kept and ties go to even. Keeping 2 bits of 11 counts in units of
  // 4: 2.75 becomes 3, giving 12. 10 is 2.5 units, a tie that goes to 2 and gives 8; 14 is 3.5
  // units and goes to 4, giving 16.
  struct Case {
    std::uint64_t in;
    std::uint32_t bits;
    BigInt out;
  } cases[] = {
      {11, 2, 12}, {10, 2, 8}, {14, 2, 16}, {9, 2, 8}, {12, 2, 12}, {3, 5, 3}, {0, 1, 0}, {~0ULL, 53, p2(64)},
  };
  for (const Case& c : cases) {
    const FixedUint r = *fu(c.in).round_significand(c.bits);
    EXPECT_EQ(big(r), c.out) << c.in;
    expect_trimmed(r);
  }
  // Rounding 64 ones to 53 bits carries to 2^64, so the result grows by a limb.
  EXPECT_EQ(fu(~0ULL).round_significand(53)->used, 2);
  EXPECT_FALSE(fx(p2(512) - BigInt(1)).round_significand(64));
  // A tie whose sticky bit sits in a lower limb.
  EXPECT_EQ(big(*fx(p2(200) + p2(140) + BigInt(1)).round_significand(60)), p2(200) + p2(141));
  EXPECT_EQ(big(*fx(p2(200) + p2(140)).round_significand(60)), p2(200));
}

TEST(FastFixed, OrderingIsTotal) {
  EXPECT_LT(fu(5), fu(7));
  // The number of limbs outranks the low limb's size.
  EXPECT_LT(fu(~0ULL), fp2(64));
  EXPECT_GT(fx(p2(128) + BigInt(1)), fx(p2(128)));
  EXPECT_EQ(fu(0), FixedUint{});
}

TEST(FastFixed, ToF64Table) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    BigInt m;
    std::int64_t exponent;
    double want;
  } cases[] = {
      {p2(53) + BigInt(1), 0, 9007199254740992.0},
      {p2(53) + BigInt(3), 0, 9007199254740996.0},
      {BigInt(1), -1075, 0.0},
      {BigInt(3), -1075, std::ldexp(1.0, -1073)},
      {BigInt(1), 1024, inf},
      {BigInt(1), -1074, 4.9406564584124654e-324},
      {BigInt(1), 1023, std::ldexp(1.0, 1023)},
      {p2(53) - BigInt(1), 971, std::numeric_limits<double>::max()},
      {p2(54) - BigInt(1), 970, inf},  // rounds up to 2^1024
      {p2(192), -192, 1.0},
      {BigInt(5), -1076, 4.9406564584124654e-324},  // 1.25 units round to 1
      {BigInt(7), -1076, 2 * 4.9406564584124654e-324},
      {p2(52) - BigInt(1), -1074, std::bit_cast<double>(0x000FFFFFFFFFFFFFULL)},
      {p2(300) - BigInt(1), -1374, std::ldexp(1.0, -1074)},  // just under 2^-1074 rounds up
      {p2(500) + BigInt(1), -1600, 0.0},                     // far below the smallest subnormal
      {BigInt(1), std::numeric_limits<std::int64_t>::max(), inf},
      {p2(511), std::numeric_limits<std::int64_t>::min(), 0.0},
  };
  for (const Case& c : cases) {
    const double got = *SignedFixed{fx(c.m), false}.to_f64(c.exponent);
    // Bit patterns are compared because == takes 0.0 and -0.0 as equal, and the underflowing cases
    // must keep their sign.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(c.want)) << c.m.decimal();
    const double neg = *SignedFixed{fx(c.m), true}.to_f64(c.exponent);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(neg), std::bit_cast<std::uint64_t>(-c.want));
  }
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*SignedFixed{FixedUint{}, true}.to_f64(5)),
            std::bit_cast<std::uint64_t>(-0.0));
  // A 512-bit run of ones carries to 2^53 at the top limb: the one empty case.
  EXPECT_FALSE((SignedFixed{fx(p2(512) - BigInt(1)), false}.to_f64(-1000)));
}

// Random values against the same formulas in arbitrary precision.
TEST(FastFixed, AgreesWithBigIntegers) {
  std::mt19937_64 rng(12345);
  auto random_value = [&](int max_limbs) {
    std::vector<std::uint64_t> l(1 + rng() % max_limbs);
    // About a quarter of the limbs are shortened at random, which also yields small and zero
    // values.
    for (auto& w : l) w = rng() >> (rng() % 4 == 0 ? rng() % 64 : 0);
    return *FixedUint::from_slice(l);
  };
  for (int i = 0; i < 3000; ++i) {
    const FixedUint a = random_value(8);
    const FixedUint b = random_value(i % 3 == 0 ? 2 : 5);
    const BigInt A = big(a), B = big(b);
    if (auto s = a.add(b)) {
      EXPECT_EQ(big(*s), A + B);
      expect_trimmed(*s);
    } else {
      // A refusal passes only if the exact result really exceeds 512 bits, so an operation cannot
      // escape the check by refusing too often.
      EXPECT_GT((A + B).bit_length(), 512u);
    }
    if (auto m = a.mul(b)) {
      EXPECT_EQ(big(*m), A * B);
      expect_trimmed(*m);
    } else {
      EXPECT_GT((A * B).bit_length(), 512u);
    }
    if (A >= B) {
      EXPECT_EQ(big(*a.sub(b)), A - B);
    }
    if (!b.is_zero()) {
      if (auto qr = a.div_rem(b)) {
        EXPECT_EQ(big(qr->first), A / B);
        EXPECT_EQ(big(qr->second), A % B);
        expect_trimmed(qr->first);
        expect_trimmed(qr->second);
      } else {
        // Division may refuse only a dividend that fills all eight limbs, where the normalising
        // shift has no spare limb.
        EXPECT_EQ(a.used, 8);
      }
    }
    const std::uint32_t sh = static_cast<std::uint32_t>(rng() % 300);
    EXPECT_EQ(big(a.shr(sh)), A.shr(sh));
    if (auto l = a.shl(sh)) {
      EXPECT_EQ(big(*l), A.shl(sh));
    } else {
      EXPECT_GT(A.bit_length() + sh, 512u);
    }
    const std::uint32_t bits = 1 + static_cast<std::uint32_t>(rng() % 200);
    // This guard makes c at least 1, which p2(c - 1) needs.
    if (A.bit_length() > bits) {
      // Half to even on the dropped part, computed in arbitrary precision.
      const std::uint64_t c = A.bit_length() - bits;
      BigInt q = A.shr(c);
      const BigInt low = A - q.shl(c), half = p2(c - 1);
      if (low > half || (low == half && q.is_odd())) q = q + BigInt(1);
      if (auto r = a.round_significand(bits)) {
        EXPECT_EQ(big(*r), q.shl(c));
      } else {
        EXPECT_GT(q.shl(c).bit_length(), 512u);
      }
    }
  }
}

TEST(FastFixed, SignedAddSub) {
  const SignedFixed p5{fu(5), false}, m5{fu(5), true}, m3{fu(3), true}, m2{fu(2), true}, p7{fu(7), false};
  // Cancelling must give the default zero. A zero with its sign set is a distinct input that
  // converts to -0.0 in the table test above.
  EXPECT_EQ(*SignedFixed::add(p5, m5), SignedFixed{});
  EXPECT_EQ(*SignedFixed::sub(m3, m3), SignedFixed{});
  EXPECT_EQ(*SignedFixed::add(m2, p7), (SignedFixed{fu(5), false}));
  // The larger magnitude is the negative one, so the magnitudes are subtracted the other way
  // round: 7 - 5 = 2, with the sign of the 7.
  EXPECT_EQ(*SignedFixed::add(p5, SignedFixed{fu(7), true}), (SignedFixed{fu(2), true}));
  EXPECT_EQ(*SignedFixed::sub(m2, p5), (SignedFixed{fu(7), true}));
  EXPECT_EQ(*SignedFixed::sub(p5, SignedFixed{}), p5);
  EXPECT_FALSE((SignedFixed::add(SignedFixed{fx(p2(512) - BigInt(1)), true}, SignedFixed{fu(1), true})));
  // The sign plays no part in rounding: the magnitude 11 goes to 12 as in the unsigned table.
  const SignedFixed r = *SignedFixed{fu(11), true}.round_significand(2);
  EXPECT_EQ(r, (SignedFixed{fu(12), true}));
}

}  // namespace
}  // namespace quillory
