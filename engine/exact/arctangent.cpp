#include "engine/exact/arctangent.h"

#include <immintrin.h>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include "engine/core/broken_invariant.h"
#include "engine/exact/double_bits.h"
#include "engine/exact/extended_arithmetic.h"

namespace quillory::arctangent {

namespace {

using u128 = unsigned __int128;
constexpr std::uint32_t kFractionBits = 192;

Constants build_constants() {
  const BigInt one = BigInt::power_of_two(kFractionBits);
  Constants c;
  // Machin: pi = 16 atan(1/5) - 4 atan(1/239).
  c.pi = BigInt(16) * series(one / BigInt(5), kFractionBits) - BigInt(4) * series(one / BigInt(239), kFractionBits);
  c.half_pi = c.pi / BigInt(2);
  c.atan_half = series(one / BigInt(2), kFractionBits);
  return c;
}

FixedUint to_fixed(const BigInt& v) {
  const std::vector<std::uint64_t> limbs = v.limbs();
  const std::optional<FixedUint> f = FixedUint::from_slice(limbs);
  check_invariant(f.has_value(), "constant fits");
  return *f;
}

FastConstants build_fast_constants() {
  const Constants& c = *CONSTANTS;
  FastConstants f;
  f.pi = to_fixed(c.pi);
  f.half_pi = to_fixed(c.half_pi);
  f.atan_half = to_fixed(c.atan_half);
  f.one.limbs[3] = 1;
  f.one.used = 4;
  f.half = f.one.shr(1);
  f.quarter = f.one.shr(2);
  return f;
}

// floor(p * x2 / 2^192) for a one-limb p and x2 below 2^192: the top 64 bits
// of the 256-bit sum of three 64x64-bit products.
std::uint64_t mul_shift_small(std::uint64_t p, const FixedUint& x2) {
  const u128 p0 = static_cast<u128>(p) * x2.limbs[0];
  const u128 p1 = static_cast<u128>(p) * x2.limbs[1];
  const u128 p2 = static_cast<u128>(p) * x2.limbs[2];
  // Column sums in base 2^64: limb 1 gets hi(p0) + lo(p1), limb 2 lo(p2) + hi(p1), limb 3 hi(p2).
  const u128 c1 = (p0 >> 64) + static_cast<std::uint64_t>(p1);
  const u128 c2 = (c1 >> 64) + (p1 >> 64) + static_cast<std::uint64_t>(p2);
  const u128 c3 = (c2 >> 64) + (p2 >> 64);
  return static_cast<std::uint64_t>(c3);
}

// The double nearest to pi; atan2 gives exactly this value for a negative x axis.
constexpr double kPi = 3.141592653589793;
constexpr double kTinyRatio = 0x1p-64;

// The ratio test of the extended path: dy much smaller than a positive dx.
bool tiny_ratio(double dy, double dx) {
  const double ay = std::fabs(dy);
  const double ax = std::fabs(dx);
  return ay <= ax && dx > 0 && ay / ax < kTinyRatio;
}

// Division of a series power by its odd k without a divide instruction per
// limb: the reciprocal method of Moller and Granlund ("Improved division by
// invariant integers", 2011) with the reciprocals of the small divisors the
// series meets, computed once.
struct SmallReciprocals {
  static constexpr std::uint64_t kLimit = 512;
  std::uint64_t v[kLimit];  // floor((2^128 - 1) / (k << clz(k))) - 2^64
  SmallReciprocals() : v() {
    for (std::uint64_t k = 1; k < kLimit; ++k) {
      const std::uint64_t d = k << std::countl_zero(k);
      v[k] = static_cast<std::uint64_t>(~static_cast<u128>(0) / d);  // the 2^64 drops out
    }
  }
};

const SmallReciprocals& small_reciprocals() {
  static const SmallReciprocals table;
  return table;
}

// (u1 * 2^64 + u0) / d for a normalised d and u1 < d; rem receives the remainder.
inline std::uint64_t divide_preinv(std::uint64_t u1, std::uint64_t u0, std::uint64_t d, std::uint64_t v,
                                   std::uint64_t& rem) {
  u128 q = static_cast<u128>(v) * u1;
  q += (static_cast<u128>(u1 + 1) << 64) | u0;
  std::uint64_t q1 = static_cast<std::uint64_t>(q >> 64);
  const std::uint64_t q0 = static_cast<std::uint64_t>(q);
  std::uint64_t r = u0 - q1 * d;
  // This first correction goes either way about equally often; as a mask
  // instead of a branch it costs no mispredictions.
  const std::uint64_t over = static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(r > q0);
  q1 += over;  // minus one where over is all ones
  r += d & over;
  if (r >= d) {  // rare
    ++q1;
    r -= d;
  }
  rem = r;
  return q1;
}

// ---- three-limb words for the series below one -----------------------------

// floor(a / k), by the reciprocal table for small k.
Limbs3 divide3(const Limbs3& a, std::uint64_t k) {
  Limbs3 q{};
  if (k >= SmallReciprocals::kLimit) {
    u128 rem = 0;
    for (int i = 2; i >= 0; --i) {
      const u128 num = (rem << 64) | a[i];
      q[i] = static_cast<std::uint64_t>(num / k);
      rem = num % k;
    }
    return q;
  }
  const int shift = std::countl_zero(k);
  const std::uint64_t d = k << shift;
  const std::uint64_t v = small_reciprocals().v[k];
  std::uint64_t rem = shift > 0 ? a[2] >> (64 - shift) : 0;
  for (int i = 2; i >= 0; --i) {
    std::uint64_t limb = a[i] << shift;
    if (shift > 0 && i > 0) limb |= a[i - 1] >> (64 - shift);
    q[i] = divide_preinv(rem, limb, d, v, rem);
  }
  return q;
}

// s -= t; false on a borrow out of the top limb.
bool sub3(Limbs3& s, const Limbs3& t) {
  std::uint64_t borrow = 0;
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t x = s[i];
    const std::uint64_t d = x - t[i] - borrow;
    borrow = (x < t[i] || (x == t[i] && borrow != 0)) ? 1 : 0;
    s[i] = d;
  }
  return borrow == 0;
}

// s += t; false on a carry out of the top limb (unreachable below one).
bool add3(Limbs3& s, const Limbs3& t) {
  std::uint64_t carry = 0;
  for (int i = 0; i < 3; ++i) {
    const u128 sum = static_cast<u128>(s[i]) + t[i] + carry;
    s[i] = static_cast<std::uint64_t>(sum);
    carry = static_cast<std::uint64_t>(sum >> 64);
  }
  return carry == 0;
}

FixedUint to_fixed3(const Limbs3& w) {
  FixedUint f;
  f.limbs[0] = w[0];
  f.limbs[1] = w[1];
  f.limbs[2] = w[2];
  f.used = 3;
  f.trim();
  return f;
}

// ---- the fixed-capacity path ---------------------------------------------------

std::optional<SignedFixed> signed_trunc_192(double x) {
  const std::optional<FixedUint> m = FixedUint::from_f64_fixed(x, kFractionBits);
  if (!m) return std::nullopt;
  return SignedFixed{*m, std::signbit(x) && !m->is_zero()};
}

// step = to_double(round53(a - trunc(prev))).
std::optional<double> step_fixed(const SignedFixed& a, double prev) {
  const std::optional<SignedFixed> p = signed_trunc_192(prev);
  if (!p) return std::nullopt;
  const std::optional<SignedFixed> diff = SignedFixed::sub(a, *p);
  if (!diff) return std::nullopt;
  const std::optional<SignedFixed> rounded = diff->round_significand(53);
  if (!rounded) return std::nullopt;
  return rounded->to_f64(-static_cast<std::int64_t>(kFractionBits));
}

SignedFixed positive(const FixedUint& v) { return SignedFixed{v, false}; }

// A zero-component edge: the atan2 angle, the step from pi or pi/2 in 192 bits.
std::optional<std::pair<double, double>> axis_fixed(double angle, double prev) {
  const FastConstants& f = *FAST_CONSTANTS;
  const std::optional<FixedUint> c = (std::fabs(angle) == kPi ? f.pi : f.half_pi).round_significand(64);
  if (!c) return std::nullopt;
  const std::optional<double> step = step_fixed(SignedFixed{*c, angle < 0}, prev);
  if (!step) return std::nullopt;
  return std::pair{angle, *step};
}

std::optional<std::pair<double, double>> general_fixed(double dy, double dx, double prev) {
  const FastConstants& f = *FAST_CONSTANTS;
  const double ay = std::fabs(dy);
  const double ax = std::fabs(dx);
  const DoubleParts lo = double_parts(ay < ax ? ay : ax);
  const DoubleParts hi = double_parts(ay < ax ? ax : ay);

  // q = floor(s_min * 2^(192 + e_min - e_max) / s_max).
  const std::int64_t shift = static_cast<std::int64_t>(kFractionBits) + lo.exponent - hi.exponent;
  FixedUint dividend = FixedUint::from_u64(lo.significand);
  if (shift >= 0) {
    const std::optional<FixedUint> shifted = dividend.shl(static_cast<std::uint32_t>(shift));
    if (!shifted) return std::nullopt;
    dividend = *shifted;
  } else {
    dividend = dividend.shr(static_cast<std::uint32_t>(-shift < 512 ? -shift : 512));
  }
  const std::optional<std::pair<FixedUint, FixedUint>> qr = dividend.div_rem(FixedUint::from_u64(hi.significand));
  if (!qr) return std::nullopt;
  const FixedUint& q = qr->first;

  SignedFixed t;
  if (q <= f.quarter) {
    const std::optional<FixedUint> s = series_fixed_uint(q);
    if (!s) return std::nullopt;
    t = positive(*s);
  } else {
    // atan(q) = atan(1/2) + atan((q - 1/2) / (1 + q/2)).
    const SignedFixed d = *SignedFixed::sub(positive(q), positive(f.half));
    if (d.magnitude.bit_length() > 320) return std::nullopt;
    const std::optional<FixedUint> num = d.magnitude.shl(kFractionBits);
    const std::optional<FixedUint> den = f.one.add(q.shr(1));
    if (!num || !den) return std::nullopt;
    const std::optional<std::pair<FixedUint, FixedUint>> r = num->div_rem(*den);
    if (!r) return std::nullopt;
    const std::optional<FixedUint> s = series_fixed_uint(r->first);
    if (!s) return std::nullopt;
    const std::optional<SignedFixed> sum =
        SignedFixed::add(positive(f.atan_half), SignedFixed{*s, d.negative && !s->is_zero()});
    if (!sum) return std::nullopt;
    t = *sum;
  }
  if (ay > ax) {
    const std::optional<SignedFixed> v = SignedFixed::sub(positive(f.half_pi), t);
    if (!v) return std::nullopt;
    t = *v;
  }
  if (dx < 0) {
    const std::optional<SignedFixed> v = SignedFixed::sub(positive(f.pi), t);
    if (!v) return std::nullopt;
    t = *v;
  }
  if (dy < 0 && !t.magnitude.is_zero()) t.negative = !t.negative;

  const std::optional<SignedFixed> a = t.round_significand(64);
  if (!a) return std::nullopt;
  const std::optional<double> angle = a->to_f64(-static_cast<std::int64_t>(kFractionBits));
  const std::optional<double> step = step_fixed(*a, prev);
  if (!angle || !step) return std::nullopt;
  return std::pair{*angle, *step};
}

// ---- the big-integer path ------------------------------------------------------

std::pair<double, double> axis_exact(double angle, double prev) {
  namespace ea = extended_arithmetic;
  const Constants& c = *CONSTANTS;
  const BigInt& mag = std::fabs(angle) == kPi ? c.pi : c.half_pi;
  const BigInt a = ea::round_significand(angle < 0 ? -mag : mag, 64);
  const BigInt diff = ea::round_significand(a - ea::fixed_double_at(prev, kFractionBits), 53);
  return {angle, ea::binary_double(diff, -static_cast<std::int64_t>(kFractionBits))};
}

// With `extended`, the tiny-ratio path: P grows by the exponent difference.
std::pair<double, double> general_exact(double dy, double dx, double prev, bool extended) {
  namespace ea = extended_arithmetic;
  const Constants& c = *CONSTANTS;
  const double ay = std::fabs(dy);
  const double ax = std::fabs(dx);
  const DoubleParts lo = double_parts(ay < ax ? ay : ax);
  const DoubleParts hi = double_parts(ay < ax ? ax : ay);
  const std::int64_t extra = extended ? hi.exponent - lo.exponent : 0;
  const std::uint32_t p = kFractionBits + static_cast<std::uint32_t>(extra);
  const BigInt one = BigInt::power_of_two(p);

  const std::int64_t shift = static_cast<std::int64_t>(p) + lo.exponent - hi.exponent;
  const BigInt smin = BigInt::from_uint64(lo.significand);
  const BigInt dividend =
      shift >= 0 ? smin.shl(static_cast<std::uint64_t>(shift)) : smin.shr(static_cast<std::uint64_t>(-shift));
  const BigInt q = dividend / BigInt::from_uint64(hi.significand);

  BigInt t;
  if (q <= one.shr(2)) {
    t = series(q, p);
  } else {
    const BigInt d = q - one.shr(1);
    const BigInt r = d.shl(p) / (one + q.shr(1));
    t = c.atan_half.shl(static_cast<std::uint64_t>(extra)) + series(r, p);
  }
  if (ay > ax) t = c.half_pi.shl(static_cast<std::uint64_t>(extra)) - t;
  if (dx < 0) t = c.pi.shl(static_cast<std::uint64_t>(extra)) - t;
  if (dy < 0) t = -t;

  const BigInt a = ea::round_significand(t, 64);
  const double angle = ea::binary_double(a, -static_cast<std::int64_t>(p));
  const BigInt diff = ea::round_significand(a - ea::fixed_double_at(prev, p), 53);
  return {angle, ea::binary_double(diff, -static_cast<std::int64_t>(p))};
}

// ---- the floating-point filter ----------------------------------------------------
//
// The fixed-point angle t is within about 2^-180 of the true arctangent, so a
// double-double approximation of it with a known error bound decides
// round64(t) whenever it does not lie within that bound of a 64-bit rounding
// midpoint. Once the 64-bit angle A is known, both results are exact integer
// work: angle = round53(A) and step = round53(A - trunc(prev)) in 128 bits.
// The rare undecided cases (and the ranges the bound does not cover) return
// nothing and take the fixed-point path.

// A value hi + lo with |lo| at most half an ulp of hi.
struct DoubleDouble {
  double hi = 0;
  double lo = 0;
};

// Error-free transformations (Knuth, Dekker). The build never contracts a
// multiply and an add, so each line is one correctly rounded operation.
inline DoubleDouble two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}

inline DoubleDouble quick_two_sum(double a, double b) {  // |a| >= |b| or a == 0
  const double s = a + b;
  return {s, b - (s - a)};
}

inline DoubleDouble split(double a) {
  const double c = 134217729.0 * a;  // 2^27 + 1
  const double hi = c - (c - a);
  return {hi, a - hi};
}

// The exact product as hi + lo. Dekker's form and the fused multiply-add
// both give the exact error of the rounded product whenever no partial
// product underflows, so they agree bit for bit; the filter's range check
// keeps every operand far from that. The fused form is a fraction of the
// cost, where the processor has it.
template <bool kFused = false>
[[gnu::always_inline]] inline DoubleDouble two_prod(double a, double b) {
  const double p = a * b;
  if constexpr (kFused) {
    return {p, __builtin_fma(a, b, -p)};
  } else {
    const DoubleDouble x = split(a), y = split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
  }
}

// A 192-fraction-bit integer as the nearest double-double.
DoubleDouble to_double_double(const BigInt& v) {
  namespace ea = extended_arithmetic;
  const double hi = ea::binary_double(v, -static_cast<std::int64_t>(kFractionBits));
  const double lo =
      ea::binary_double(v - ea::fixed_double_at(hi, kFractionBits), -static_cast<std::int64_t>(kFractionBits));
  return {hi, lo};
}

// A 64-bit-rounded angle: magnitude significand * 2^exponent.
struct RoundedAngle {
  std::uint64_t significand = 0;
  std::int64_t exponent = 0;
  bool negative = false;
};

RoundedAngle rounded_constant(const BigInt& c) {
  namespace ea = extended_arithmetic;
  const BigInt a = ea::round_significand(c, 64);
  const std::uint64_t length = a.bit_length();
  const std::uint64_t drop = length > 64 ? length - 64 : 0;
  RoundedAngle r;
  r.significand = a.shr(drop).limbs().at(0);
  r.exponent = static_cast<std::int64_t>(drop) - static_cast<std::int64_t>(kFractionBits);
  return r;
}

// Reduction points c_j = j / 512 and their arctangents, from the big-integer
// series: atan(c) directly up to one half, pi/4 - atan((1 - c) / (1 + c))
// above it, so no series argument exceeds one third (within 2^-190 each).
// Twice the points of a 256-entry table take two series terms off every
// evaluation; 8 KiB still sits comfortably in the first-level cache.
constexpr int kReductionSteps = 512;

struct FilterConstants {
  std::array<DoubleDouble, kReductionSteps + 1> atan_table{};
  DoubleDouble third;                        // 1/3, the one series coefficient needed beyond a double
  double fifth = 0, seventh = 0, ninth = 0;  // the rest, rounded
  // Offsets of the four octant pairs, indexed by (ay > ax) + 2 (dx < 0): the
  // angle is offset + t or offset - t (0 + t, pi/2 - t, pi - t, pi/2 + t).
  std::array<DoubleDouble, 4> octant_offset{};
  RoundedAngle pi_64, half_pi_64;  // round64 of the two constants
};

FilterConstants build_filter_constants() {
  const Constants& c = *CONSTANTS;
  const BigInt one = BigInt::power_of_two(kFractionBits);
  FilterConstants f;
  for (int j = 0; j <= kReductionSteps; ++j) {
    BigInt value;
    if (2 * j <= kReductionSteps) {
      value = series(one * BigInt(j) / BigInt(kReductionSteps), kFractionBits);
    } else {
      const BigInt ratio = one * BigInt(kReductionSteps - j) / BigInt(kReductionSteps + j);
      value = c.pi.shr(2) - series(ratio, kFractionBits);
    }
    f.atan_table[static_cast<std::size_t>(j)] = to_double_double(value);
  }
  f.third = to_double_double(one / BigInt(3));
  f.fifth = 1.0 / 5;
  f.seventh = 1.0 / 7;
  f.ninth = 1.0 / 9;
  const DoubleDouble pi = to_double_double(c.pi);
  const DoubleDouble half_pi = to_double_double(c.half_pi);
  f.octant_offset = {DoubleDouble{0, 0}, half_pi, pi, half_pi};
  f.pi_64 = rounded_constant(c.pi);
  f.half_pi_64 = rounded_constant(c.half_pi);
  return f;
}

const FilterConstants& filter_constants() {
  static const FilterConstants constants = build_filter_constants();
  return constants;
}

using i128 = __int128;

// round53(av - pv) 2^base as a double, for magnitudes below 2^126 and a
// result in the normal range (then 2^base and the scaling below are exact).
//
// The signs here and in with_sign are as unpredictable as the direction of
// the next edge, so they are masks, not branches.
inline double rounded_difference(i128 av, i128 pv, std::int64_t base) {
  const i128 diff = av - pv;
  const u128 negative = static_cast<u128>(diff >> 127);  // all ones below zero
  const u128 m = (static_cast<u128>(diff) ^ negative) - negative;
  // The top 63 bits of m with a sticky bit standing for the rest. Their
  // conversion (a signed one, a single instruction) rounds to nearest at bit
  // 10, so bit 0 can only break a tie, as any dropped bit would.
  const std::uint64_t high = static_cast<std::uint64_t>(m >> 64);
  const std::uint64_t low = static_cast<std::uint64_t>(m);
  // shift = max(bit length - 63, 0), from whichever half holds the top bit,
  // both worked out and one picked by a mask (the 1 spares the count a test
  // for zero, where it is not used).
  const std::uint64_t in_high = static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(high != 0);
  const auto shift_high = static_cast<std::uint64_t>(65 - std::countl_zero(high | 1));
  const int shift = static_cast<int>((shift_high & in_high) | ((low >> 63) & ~in_high));
  const u128 dropped = m & ((static_cast<u128>(1) << shift) - 1);
  const auto top = static_cast<std::int64_t>(static_cast<std::uint64_t>(m >> shift) | (dropped != 0 ? 1 : 0));
  const double value = static_cast<double>(top) * power_of_two(base + shift);
  const std::uint64_t sign = static_cast<std::uint64_t>(negative) & (std::uint64_t{1} << 63);
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(value) ^ sign);
}

inline i128 with_sign(u128 magnitude, bool negative) {
  const u128 mask = static_cast<u128>(0) - static_cast<u128>(negative);
  return static_cast<i128>((magnitude ^ mask) - mask);
}

// step_from_rounded beyond its common case (below).
std::optional<double> step_from_distant(const RoundedAngle& a, double prev) {
  if (prev == 0) {
    const double m = static_cast<double>(a.significand) * power_of_two(a.exponent);
    // The significand has at most 64 bits; round53 of it is the conversion.
    return a.negative ? -m : m;
  }
  DoubleParts p = double_parts(prev);
  // trunc_192: bits below 2^-192 are dropped toward zero.
  if (p.exponent < -static_cast<std::int64_t>(kFractionBits)) {
    const std::int64_t drop = -static_cast<std::int64_t>(kFractionBits) - p.exponent;
    p.significand = drop >= 64 ? 0 : p.significand >> drop;
    p.exponent = -static_cast<std::int64_t>(kFractionBits);
  }
  std::uint64_t ps = p.significand;
  std::int64_t pe = p.exponent;
  std::uint64_t as = a.significand;
  std::int64_t ae = a.exponent;
  if (ps != 0) {
    const int z = std::countr_zero(ps);
    ps >>= z;
    pe += z;
  }
  {
    const int z = std::countr_zero(as);
    as >>= z;
    ae += z;
  }
  const std::int64_t base = ps == 0 ? ae : std::min(ae, pe);
  const std::int64_t a_top = (64 - std::countl_zero(as)) + (ae - base);
  const std::int64_t p_top = ps == 0 ? 0 : (64 - std::countl_zero(ps)) + (pe - base);
  if (a_top > 125 || p_top > 125) return std::nullopt;
  const u128 av = static_cast<u128>(as) << (ae - base);
  const u128 pv = ps == 0 ? 0 : static_cast<u128>(ps) << (pe - base);
  return rounded_difference(with_sign(av, a.negative), with_sign(pv, std::signbit(prev)), base);
}

// round53(A) as a double: a significand of at most 64 bits converts with one
// rounding, and the power of two scales it exactly (an angle is a normal number).
inline double rounded_value(const RoundedAngle& a) {
  const double magnitude = static_cast<double>(a.significand) * power_of_two(a.exponent);
  return a.negative ? -magnitude : magnitude;
}

// round53(A - prev) for a 64-bit significand (top bit set) and a prev that
// trunc_192 keeps whole, within 2^62 of A in scale, in doubles: cheaper than the 128-bit
// difference, whose variable shifts and signs cost some hundred
// instructions a step. A = hi + lo exactly, with hi = round53(A) (the
// caller's rounded_value(a): every caller holds it already, and an unsigned
// conversion costs a few instructions more than a signed one) and lo the
// rest, at most 2^10 units of the significand. The exact sum hi - prev + lo
// is rounded once as Boldo and Melquiond add three numbers: (uh, ul) =
// two_sum(hi, -prev), (th, tl) = two_sum(lo, uh), v = tl + ul rounded to odd,
// and the step is th + v rounded to nearest.
//
// Why that is round53 of the sum: if tl = 0, v = ul (a double) and th + ul
// is the exact sum. Otherwise lo + uh was inexact, so not a cancellation of
// two values within a factor two of each other (Sterbenz): |uh| <= 2 |th|,
// and with ulp(th) = 2^U, |tl| <= 2^(U-1) and |ul| <= ulp(uh) / 2 <= 2^U.
// Then |tl + ul| < 2^(U+1), v keeps 53 bits of it with its last, at 2^L, L
// <= U - 51, odd (sticky); th + v is th + (tl + ul) rounded to odd at 2^L,
// as th is a multiple of 2^U. The sum is at least 2^(U+51), so its
// rounding to 53 bits breaks at multiples of 2^(U-2) or coarser: none lies
// strictly between an odd multiple of 2^L and the exact sum, and both round
// alike.
[[gnu::always_inline]] inline double float_step(const RoundedAngle& a, double hi, double prev) {
  const std::uint64_t n = a.significand;
  // n to 53 bits, ties to even (0 when it rounds up to 2^64, which the
  // difference below takes modulo 2^64).
  const std::uint64_t rounded = (n + 0x3FF + ((n >> 11) & 1)) & ~std::uint64_t{0x7FF};
  const double lo_magnitude = static_cast<double>(static_cast<std::int64_t>(n - rounded)) * power_of_two(a.exponent);
  // The sign by its bit: as a choice it is a branch on the direction of the
  // edge, which turns past an axis too often to be predicted.
  const std::uint64_t sign = static_cast<std::uint64_t>(a.negative) << 63;
  const double lo = std::bit_cast<double>(std::bit_cast<std::uint64_t>(lo_magnitude) ^ sign);
  const DoubleDouble u = two_sum(hi, -prev);
  const DoubleDouble t = two_sum(lo, u.hi);
  const DoubleDouble w = two_sum(t.lo, u.lo);
  // w.hi rounded to odd: one step towards w.lo from an even last bit when
  // w.hi was inexact (w.hi is then not zero).
  std::uint64_t bits = std::bit_cast<std::uint64_t>(w.hi);
  if (w.lo != 0 && (bits & 1) == 0) bits += std::signbit(w.hi) == std::signbit(w.lo) ? 1 : std::uint64_t(-1);
  return t.hi + std::bit_cast<double>(bits);
}

// round53(A - trunc_192(prev)) as a double into step, computed exactly, with
// hi = rounded_value(a); false when the two operands are too far apart in
// scale for that.
// (A flag and a plain double, not an optional: the optional's two parts
// went through memory, written apart and read back together, which stalls.)
[[gnu::always_inline]] inline bool step_from_rounded(const RoundedAngle& a, double hi, double prev, double& step) {
  const DoubleParts p = double_parts(prev);
  // The common case, prev a previous angle: at least 2^-192 (the truncation
  // keeps all of it; zero and subnormals read as 2^-1074 scale) and within
  // 2^62 of A in scale. Then both fit 126 bits as they stand at the finer
  // of the two exponents, and the result, at least 2^-192, is a normal
  // double.
  const std::int64_t gap = p.exponent - a.exponent;
  if (p.exponent >= -static_cast<std::int64_t>(kFractionBits) && gap >= -62 && gap <= 62) {
    if ((a.significand >> 63) != 0) {
      step = float_step(a, hi, prev);
      return true;
    }
    const std::int64_t base = std::min(a.exponent, p.exponent);
    const u128 av = static_cast<u128>(a.significand) << (a.exponent - base);
    const u128 pv = static_cast<u128>(p.significand) << (p.exponent - base);
    step = rounded_difference(with_sign(av, a.negative), with_sign(pv, std::signbit(prev)), base);
    return true;
  }
  const std::optional<double> distant = step_from_distant(a, prev);
  step = distant.value_or(0.0);
  return distant.has_value();
}

// The angle as a double-double with its error bound, (angle, step) into
// result when that decides them, false when not or outside the covered range
// (extreme magnitudes, ratios below 2^-60). Below, u = 2^-53, x = small /
// large exactly and X = atan(x).
template <bool kFused>
[[gnu::always_inline]] inline bool general_filtered_with(const FilterConstants& f, double dy, double dx, double prev,
                                                         std::pair<double, double>& result) {
  const double ay = std::fabs(dy);
  const double ax = std::fabs(dx);
  const double small = ay < ax ? ay : ax;
  const double large = ay < ax ? ax : ay;
  // Within these magnitudes no product below underflows or overflows: both
  // components lie in [2^-900, 2^900], the reduced argument r is either zero
  // or above 2^-64 (num is a nonzero multiple of 2^(e-10), den < 2^(e+54)),
  // and the smallest product whose rounding error is taken, c small, is at
  // least 2^-909.
  if (!(small >= 0x1p-900 && large <= 0x1p900)) return false;
  const double ratio = small / large;
  if (!(ratio >= 0x1p-60)) return false;

  // atan(x) = atan(c) + atan(r), r = (x - c) / (1 + x c) = num / den with
  // num = small - c large and den = large + c small, c = j / 512.
  //
  // j rounds ratio 512 to nearest with the midpoint moved down by 2^-30:
  // with ratio within u of x and the sum within 2^-41 of exact, j >= 1
  // implies 512 x > 1/2 + 2^-31, and |x - c| <= (1/2 + 2^-29) / 512 always.
  // Then num is a double, so one fused multiply-add gives it exactly. Write
  // large = L 2^e, small = S 2^g with 2^52 <= L, S < 2^53, g <= e. If g >=
  // e - 9, both terms are multiples of 2^(e-9) and |num| <= |x - c| large <
  // (1 + 2^-28) 2^-10 2^(e+53) < 2^53 2^(e-9). If g < e - 9,
  // then x < 1/512, so j <= 1, and for j = 1 x > 1/1024 forces g = e - 10;
  // c = 1/512 > x, |num| < (1/2 - 2^-31) 2^-9 large < 2^53 2^(e-10), and
  // both terms are multiples of 2^(e-10). For j = 0, num = small.
  const int j = static_cast<int>(ratio * kReductionSteps + (0.5 - 0x1p-30));
  const double c = static_cast<double>(j) * (1.0 / kReductionSteps);  // exact
  double num;                                                         // exactly small - c large
  if constexpr (kFused) {
    num = __builtin_fma(-c, large, small);
  } else {
    // Without a fused multiply-add: c large = p.hi + p.lo exactly, small -
    // p.hi = d.hi + d.lo exactly, d.lo - p.lo is a multiple of the same
    // 2^(e-10) below 2^(e+2), so it is exact as well, and the last sum is
    // exact because its value is a double.
    const DoubleDouble p = two_prod<false>(c, large);
    const DoubleDouble d = two_sum(small, -p.hi);
    num = d.hi + (d.lo - p.lo);
  }
  // den = den_hi + den_lo within 2u^2 of it: c small <= large, so the first
  // two steps are exact and only the last addition (of terms below 2u
  // den_hi) rounds.
  const DoubleDouble cs = two_prod<kFused>(c, small);
  const double den_hi = large + cs.hi;
  const double den_lo = ((large - den_hi) + cs.hi) + cs.lo;

  // r = r_hi + r_lo with one division: r_hi = num / den_hi within 2u, and
  // r_lo the quotient of the remainder, itself below 4u num and computed
  // within 8u^2 num. Both roundings of r_lo (2u) and the den_lo it divides
  // by (2u) are relative errors of a 4u-sized part: r_hi + r_lo is within
  // 32u^2 < 2^-100 of r, relative. |r| <= |x - c| < 2^-10 (1 + 2^-28).
  const double inverse = 1.0 / den_hi;
  const double r_hi = num * inverse;
  double rest;
  if constexpr (kFused) {
    rest = __builtin_fma(-r_hi, den_hi, num) - r_hi * den_lo;
  } else {
    const DoubleDouble back = two_prod<false>(r_hi, den_hi);
    rest = ((num - back.hi) - back.lo) - r_hi * den_lo;
  }
  const double r_lo = rest * inverse;

  // atan(r) = atan(r_hi) + r_lo / (1 + s) + O(r_lo^2 r), with s = r_hi^2 <=
  // 2^-20 (1 + 2^-26) exactly as s.hi + s.lo. atan(r_hi) = r_hi (1 + q(s))
  // with q = -s/3 + s^2/5 - s^3/7 + s^4/9 (the cut-off term is below 2^-103
  // r): -s/3 in double-double (1/3 within u^2, under 2^-120 r in all), the
  // tail s^2/5 ... below 2^-42.3 in doubles within 6.1u of itself (under
  // 2^-92.6 r), its sum into q_lo rounding once more (under 2^-95.3 r), the
  // product r_hi q as p.hi + p_lo, whose roundings cost u |r_hi q_lo| and
  // u |p_lo| (under 2^-95.2 r each). r_lo (1 - s + s^2) stands for r_lo /
  // (1 + s) within 2^-52 s^3 r. With the error of r, atan(r) is within
  // 2^-91.9 |r|.
  const DoubleDouble s = two_prod<kFused>(r_hi, r_hi);
  const double tail = s.hi * s.hi * (f.fifth - s.hi * (f.seventh - s.hi * f.ninth));
  const DoubleDouble third_of_s = two_prod<kFused>(s.hi, f.third.hi);
  const double q_lo = tail - (third_of_s.lo + (s.hi * f.third.lo + s.lo * f.third.hi));
  const DoubleDouble p = two_prod<kFused>(r_hi, -third_of_s.hi);
  const double p_lo = p.lo + r_hi * q_lo;
  const double r_lo_share = r_lo - r_lo * (s.hi - s.hi * s.hi);

  // |angle| = B + sigma X for the octant's B in {0, pi/2, pi} and sign sigma
  // (0 + X, pi/2 - X, pi - X, pi/2 + X), chosen without a branch (the
  // direction of the next edge is unpredictable). O = B + sigma A, with A =
  // atan(c) from the table, needs only j, so it forms while r is divided
  // out; then |angle| = O + sigma (r_hi + p.hi + small parts).
  //
  // A and B are within 2^-105 of their values. |r| <= 1.28 X (x > 1/1024
  // whenever j >= 1, and atan is at least pi/4 of its argument below one),
  // A <= X + |atan r| < 2.3 X, and in every octant X <= |angle| and B <= 2
  // |angle|: every error above is at most 1.28 times as large relative to
  // the angle, and O, A and B are below 2.3 |angle|. r_hi + p.hi and O.hi +
  // sigma v.hi are exact sums. Of the small parts p_lo is the largest, below
  // 2^-42.2 |r| < 2^-41.8 |angle|; the others together stay below 9u |angle|.
  // The four roundings of sums that carry p_lo cost under 2^-92.7 of the
  // angle, the two of o_lo under 2^-103, the table and the octant constants
  // under 2^-102.9. In all, t is within 2^-90.9 of |angle|, relative, and
  // positive.
  const bool steep = ay > ax;
  const bool backward = dx < 0;
  const DoubleDouble& offset =
      f.octant_offset[static_cast<std::size_t>(steep) + 2 * static_cast<std::size_t>(backward)];
  const double sign = steep != backward ? -1.0 : 1.0;
  const DoubleDouble& a_c = f.atan_table[static_cast<std::size_t>(j)];
  const DoubleDouble o = two_sum(offset.hi, sign * a_c.hi);
  const double o_lo = o.lo + (offset.lo + sign * a_c.lo);

  const DoubleDouble v = quick_two_sum(r_hi, p.hi);  // |p.hi| < 2^-21 |r_hi|
  const DoubleDouble w = two_sum(o.hi, sign * v.hi);
  const double small_parts = w.lo + (o_lo + sign * (v.lo + (p_lo + r_lo_share)));
  const DoubleDouble t = quick_two_sum(w.hi, small_parts);

  // The error bound: t is within 2^-90.9 of the angle, relative, and the
  // fixed-point path's own truncations keep its angle within 2^-180 of the
  // true arctangent, itself at least 2^-61. The decision allows 2^-84.
  const double bound = t.hi * 0x1p-84;

  // Scale t so that its 64-bit significand is the integer part.
  const std::int64_t top = static_cast<std::int64_t>((std::bit_cast<std::uint64_t>(t.hi) >> 52) & 0x7FF) - 1023;
  const std::int64_t scale = 63 - top;  // t.hi 2^scale in [2^63, 2^64)
  const double factor = power_of_two(scale);
  const double hi = t.hi * factor;  // an integer: its ulp is 2^11
  const double lo = t.lo * factor;  // at most 2^10 in magnitude
  const double slack = bound * factor;
  // floor(lo) as integer arithmetic on the truncation: a branch on lo's sign
  // would miss half the time.
  const std::int64_t truncated = static_cast<std::int64_t>(lo);
  const double whole = static_cast<double>(truncated - static_cast<std::int64_t>(static_cast<double>(truncated) > lo));
  const double fraction = lo - whole;  // exact, in [0, 1)
  if (std::fabs(fraction - 0.5) <= slack || slack >= 0.25) return false;
  const std::int64_t low = static_cast<std::int64_t>(whole) + (fraction > 0.5 ? 1 : 0);
  const u128 n = static_cast<u128>(static_cast<std::uint64_t>(hi)) + static_cast<u128>(static_cast<__int128>(low));
  // Near a power of two the exponent itself is in doubt.
  if (n < (static_cast<u128>(1) << 63) + 4 || n > (static_cast<u128>(1) << 64) - 4) return false;

  RoundedAngle a;
  a.significand = static_cast<std::uint64_t>(n);
  a.exponent = -scale;
  a.negative = dy < 0;
  result.first = rounded_value(a);
  return step_from_rounded(a, result.first, prev, result.second);
}

bool all_finite(double dy, double dx, double prev) {
  return std::isfinite(dy) && std::isfinite(dx) && std::isfinite(prev);
}

// An edge with a zero component (finite): atan2's angle, and the step from
// the rounded constant, or the plain difference from an angle of zero.
[[gnu::always_inline]] inline bool axis_filtered(const FilterConstants& f, double dy, double dx, double prev,
                                                 std::pair<double, double>& result) {
  const double angle = std::atan2(dy, dx);
  if (angle == 0) {
    result = {angle, angle - prev};
    return true;
  }
  RoundedAngle a = std::fabs(angle) == kPi ? f.pi_64 : f.half_pi_64;
  a.negative = angle < 0;
  result.first = angle;
  return step_from_rounded(a, rounded_value(a), prev, result.second);
}

// The whole filter: zero components take the rounded constants, the rest the
// general computation, which also leaves the tiny-ratio path alone (its
// ratios, below 2^-64, are below the 2^-60 it takes).
template <bool kFused>
[[gnu::always_inline]] inline bool filtered_with(double dy, double dx, double prev, std::pair<double, double>& result) {
  // Fetched first, while only the arguments are live: the first-use check
  // is a call, across which every floating-point register must be saved.
  const FilterConstants& f = filter_constants();
  if (!all_finite(dy, dx, prev)) return false;
  if (dy == 0 || dx == 0) return axis_filtered(f, dy, dx, prev, result);
  return general_filtered_with<kFused>(f, dy, dx, prev, result);
}

bool filtered_plain(double dy, double dx, double prev, std::pair<double, double>& result) {
  return filtered_with<false>(dy, dx, prev, result);
}

[[gnu::target("fma")]] bool filtered_fused(double dy, double dx, double prev, std::pair<double, double>& result) {
  return filtered_with<true>(dy, dx, prev, result);
}

using Filter = bool (*)(double, double, double, std::pair<double, double>&);

// Chosen once: the processor does not change under a running program.
Filter pick_filter() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma") ? filtered_fused : filtered_plain;
}

bool filtered(double dy, double dx, double prev, std::pair<double, double>& result) {
  static const Filter filter = pick_filter();
  return filter(dy, dx, prev, result);
}

// ---- the filter on four edges at once -----------------------------------------
//
// The same operations as general_filtered_with<true>, in the same order, on
// four lanes: each lane rounds exactly as the scalar filter does, so it
// decides the same edges with the same 64-bit angles. Where the scalar code
// returns early (out of range) or branches (the octant), a lane is masked
// or blended instead; a masked lane's arithmetic runs on whatever it holds
// and is never read.

struct AngleLanes {
  std::uint64_t significand[4];
  std::int64_t exponent[4];
  double angle[4];  // rounded_value of the 64-bit angle
  int decided;      // bit i: lane i decided
};

// two_sum on four lanes.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline __m256d two_sum_4(__m256d a, __m256d b, __m256d& lo) {
  const __m256d sum = _mm256_add_pd(a, b);
  const __m256d bb = _mm256_sub_pd(sum, a);
  lo = _mm256_add_pd(_mm256_sub_pd(a, _mm256_sub_pd(sum, bb)), _mm256_sub_pd(b, bb));
  return sum;
}

[[gnu::target("avx2,fma")]] AngleLanes general_filtered_4(const FilterConstants& f, const double* dy_in,
                                                          const double* dx_in) {
  const __m256d dy = _mm256_load_pd(dy_in);
  const __m256d dx = _mm256_load_pd(dx_in);
  const __m256d magnitude_bits = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
  const __m256d ay = _mm256_and_pd(dy, magnitude_bits);
  const __m256d ax = _mm256_and_pd(dx, magnitude_bits);
  const __m256d y_below = _mm256_cmp_pd(ay, ax, _CMP_LT_OQ);
  const __m256d small = _mm256_blendv_pd(ax, ay, y_below);
  const __m256d large = _mm256_blendv_pd(ay, ax, y_below);
  const __m256d ratio = _mm256_div_pd(small, large);
  __m256d in_range = _mm256_and_pd(_mm256_cmp_pd(small, _mm256_set1_pd(0x1p-900), _CMP_GE_OQ),
                                   _mm256_cmp_pd(large, _mm256_set1_pd(0x1p900), _CMP_LE_OQ));
  in_range = _mm256_and_pd(in_range, _mm256_cmp_pd(ratio, _mm256_set1_pd(0x1p-60), _CMP_GE_OQ));

  // j as the scalar filter rounds it; a masked lane looks up entry 0.
  const __m256d scaled =
      _mm256_add_pd(_mm256_mul_pd(ratio, _mm256_set1_pd(kReductionSteps)), _mm256_set1_pd(0.5 - 0x1p-30));
  const __m256d j_real = _mm256_and_pd(_mm256_round_pd(scaled, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), in_range);
  const __m128i j = _mm256_cvttpd_epi32(j_real);
  const __m256d c = _mm256_mul_pd(j_real, _mm256_set1_pd(1.0 / kReductionSteps));
  const __m256d num = _mm256_fnmadd_pd(c, large, small);
  const __m256d cs_hi = _mm256_mul_pd(c, small);
  const __m256d cs_lo = _mm256_fmsub_pd(c, small, cs_hi);
  const __m256d den_hi = _mm256_add_pd(large, cs_hi);
  const __m256d den_lo = _mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(large, den_hi), cs_hi), cs_lo);

  const __m256d inverse = _mm256_div_pd(_mm256_set1_pd(1.0), den_hi);
  const __m256d r_hi = _mm256_mul_pd(num, inverse);
  const __m256d rest = _mm256_sub_pd(_mm256_fnmadd_pd(r_hi, den_hi, num), _mm256_mul_pd(r_hi, den_lo));
  const __m256d r_lo = _mm256_mul_pd(rest, inverse);

  const __m256d s_hi = _mm256_mul_pd(r_hi, r_hi);
  const __m256d s_lo = _mm256_fmsub_pd(r_hi, r_hi, s_hi);
  const __m256d inner = _mm256_sub_pd(_mm256_set1_pd(f.seventh), _mm256_mul_pd(s_hi, _mm256_set1_pd(f.ninth)));
  const __m256d outer = _mm256_sub_pd(_mm256_set1_pd(f.fifth), _mm256_mul_pd(s_hi, inner));
  const __m256d tail = _mm256_mul_pd(_mm256_mul_pd(s_hi, s_hi), outer);
  const __m256d third_hi = _mm256_set1_pd(f.third.hi);
  const __m256d third_of_s_hi = _mm256_mul_pd(s_hi, third_hi);
  const __m256d third_of_s_lo = _mm256_fmsub_pd(s_hi, third_hi, third_of_s_hi);
  const __m256d q_lo =
      _mm256_sub_pd(tail, _mm256_add_pd(third_of_s_lo, _mm256_add_pd(_mm256_mul_pd(s_hi, _mm256_set1_pd(f.third.lo)),
                                                                     _mm256_mul_pd(s_lo, third_hi))));
  const __m256d minus_third_of_s = _mm256_xor_pd(third_of_s_hi, _mm256_set1_pd(-0.0));
  const __m256d p_hi = _mm256_mul_pd(r_hi, minus_third_of_s);
  const __m256d p_lo = _mm256_add_pd(_mm256_fmsub_pd(r_hi, minus_third_of_s, p_hi), _mm256_mul_pd(r_hi, q_lo));
  const __m256d r_lo_share = _mm256_sub_pd(r_lo, _mm256_mul_pd(r_lo, _mm256_sub_pd(s_hi, _mm256_mul_pd(s_hi, s_hi))));

  // The octant: offset 0, pi/2, pi or pi/2 as the scalar table has them.
  const __m256d steep = _mm256_cmp_pd(ay, ax, _CMP_GT_OQ);
  const __m256d backward = _mm256_cmp_pd(dx, _mm256_setzero_pd(), _CMP_LT_OQ);
  const DoubleDouble& half_pi = f.octant_offset[1];
  const DoubleDouble& pi = f.octant_offset[2];
  const __m256d offset_hi =
      _mm256_blendv_pd(_mm256_and_pd(backward, _mm256_set1_pd(pi.hi)), _mm256_set1_pd(half_pi.hi), steep);
  const __m256d offset_lo =
      _mm256_blendv_pd(_mm256_and_pd(backward, _mm256_set1_pd(pi.lo)), _mm256_set1_pd(half_pi.lo), steep);
  const __m256d sign = _mm256_blendv_pd(_mm256_set1_pd(1.0), _mm256_set1_pd(-1.0), _mm256_xor_pd(steep, backward));
  const double* table = &f.atan_table[0].hi;
  const __m128i pair_index = _mm_slli_epi32(j, 1);
  // The masked form with every lane on: the plain one leaves its source
  // operand undefined, which the compiler reports.
  const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  const __m256d a_hi = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table, pair_index, all, 8);
  const __m256d a_lo = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table + 1, pair_index, all, 8);
  __m256d o_lo;
  const __m256d o_hi = two_sum_4(offset_hi, _mm256_mul_pd(sign, a_hi), o_lo);
  o_lo = _mm256_add_pd(o_lo, _mm256_add_pd(offset_lo, _mm256_mul_pd(sign, a_lo)));
  const __m256d v_hi = _mm256_add_pd(r_hi, p_hi);
  const __m256d v_lo = _mm256_sub_pd(p_hi, _mm256_sub_pd(v_hi, r_hi));
  __m256d w_lo;
  const __m256d w_hi = two_sum_4(o_hi, _mm256_mul_pd(sign, v_hi), w_lo);
  const __m256d small_parts = _mm256_add_pd(
      w_lo, _mm256_add_pd(o_lo, _mm256_mul_pd(sign, _mm256_add_pd(v_lo, _mm256_add_pd(p_lo, r_lo_share)))));
  const __m256d t_hi = _mm256_add_pd(w_hi, small_parts);
  const __m256d t_lo = _mm256_sub_pd(small_parts, _mm256_sub_pd(t_hi, w_hi));

  // The decision. t_hi 2^scale lies in [2^63, 2^64): its biased exponent e
  // gives scale = 1086 - e and the factor's biased exponent 2109 - e.
  const __m256d bound = _mm256_mul_pd(t_hi, _mm256_set1_pd(0x1p-84));
  const __m256i field = _mm256_and_si256(_mm256_srli_epi64(_mm256_castpd_si256(t_hi), 52), _mm256_set1_epi64x(0x7FF));
  const __m256d factor = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_sub_epi64(_mm256_set1_epi64x(2109), field), 52));
  const __m256d hi = _mm256_mul_pd(t_hi, factor);
  const __m256d lo = _mm256_mul_pd(t_lo, factor);
  const __m256d slack = _mm256_mul_pd(bound, factor);
  // floor(lo), |lo| <= 2^10, by the truncation and its correction as the scalar code has it.
  const __m256d truncated = _mm256_round_pd(lo, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256d whole =
      _mm256_sub_pd(truncated, _mm256_and_pd(_mm256_cmp_pd(truncated, lo, _CMP_GT_OQ), _mm256_set1_pd(1.0)));
  const __m256d fraction = _mm256_sub_pd(lo, whole);
  const __m256d off_half = _mm256_and_pd(_mm256_sub_pd(fraction, _mm256_set1_pd(0.5)), magnitude_bits);
  const __m256d undecided =
      _mm256_or_pd(_mm256_cmp_pd(off_half, slack, _CMP_LE_OQ), _mm256_cmp_pd(slack, _mm256_set1_pd(0.25), _CMP_GE_OQ));
  // n = hi + low, with hi an integer in [2^63, 2^64) read from its bits and
  // low = whole (+1 above the midpoint), at most 1025 in magnitude.
  const __m256d low = _mm256_add_pd(
      whole, _mm256_and_pd(_mm256_cmp_pd(fraction, _mm256_set1_pd(0.5), _CMP_GT_OQ), _mm256_set1_pd(1.0)));
  const __m256i low_int = _mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(low));
  const __m256i hi_int =
      _mm256_slli_epi64(_mm256_or_si256(_mm256_and_si256(_mm256_castpd_si256(hi), _mm256_set1_epi64x(0xFFFFFFFFFFFFF)),
                                        _mm256_set1_epi64x(0x10000000000000)),
                        11);
  const __m256i n = _mm256_add_epi64(hi_int, low_int);
  // Near a power of two the exponent itself is in doubt: n must lie in
  // [2^63 + 4, 2^64 - 4], compared as n - 2^63 - 4 in [0, 2^63 - 8], signed.
  const __m256i shifted = _mm256_sub_epi64(n, _mm256_set1_epi64x(static_cast<std::int64_t>(0x8000000000000004)));
  const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi64(_mm256_setzero_si256(), shifted),
                                          _mm256_cmpgt_epi64(shifted, _mm256_set1_epi64x(0x7FFFFFFFFFFFFFF8)));
  const __m256d fails = _mm256_or_pd(undecided, _mm256_castsi256_pd(outside));
  AngleLanes out;
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.significand), n);
  // exponent = -scale = e - 1086.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.exponent), _mm256_sub_epi64(field, _mm256_set1_epi64x(1086)));
  // rounded_value: n converted with one rounding as (2^84 + 2^32 high) -
  // (2^84 + 2^52), exact, plus 2^52 + low, with the two 32-bit halves placed
  // in the significands of two doubles; then scaled by 2^-scale, whose
  // biased exponent is e - 63.
  const __m256d high_half =
      _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(n, 32), _mm256_set1_epi64x(0x4530000000000000)));
  const __m256d low_half = _mm256_castsi256_pd(
      _mm256_or_si256(_mm256_and_si256(n, _mm256_set1_epi64x(0xFFFFFFFF)), _mm256_set1_epi64x(0x4330000000000000)));
  const __m256d converted = _mm256_add_pd(_mm256_sub_pd(high_half, _mm256_set1_pd(0x1p84 + 0x1p52)), low_half);
  const __m256d unit = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_sub_epi64(field, _mm256_set1_epi64x(63)), 52));
  const __m256d negative = _mm256_and_pd(_mm256_cmp_pd(dy, _mm256_setzero_pd(), _CMP_LT_OQ), _mm256_set1_pd(-0.0));
  _mm256_storeu_pd(out.angle, _mm256_xor_pd(_mm256_mul_pd(converted, unit), negative));
  out.decided = _mm256_movemask_pd(_mm256_andnot_pd(fails, in_range));
  return out;
}

// ---- the filter on eight edges at once ----------------------------------------
//
// general_filtered_4 on eight lanes of AVX-512, operation by operation (the
// masks in mask registers, a blend by a mask where it blends by a vector):
// the same bits in every lane. Its arithmetic is one long chain of
// dependent operations, two divisions among them, so it waits on latency
// more than on the processor's units; twice the lanes in each operation
// halve that wait per edge. Writes the lanes' significands, exponents and
// angles (of every lane, decided or not) and returns the decided lanes.

[[gnu::target("avx512f,avx512dq,avx512vl,avx2,fma"), gnu::always_inline]] inline __m512d two_sum_8(__m512d a, __m512d b,
                                                                                                   __m512d& lo) {
  const __m512d sum = _mm512_add_pd(a, b);
  const __m512d bb = _mm512_sub_pd(sum, a);
  lo = _mm512_add_pd(_mm512_sub_pd(a, _mm512_sub_pd(sum, bb)), _mm512_sub_pd(b, bb));
  return sum;
}

[[gnu::target("avx512f,avx512dq,avx512vl,avx2,fma")]] unsigned general_filtered_8(
    const FilterConstants& f, const double* dy_in, const double* dx_in, std::uint64_t* significand_out,
    std::int64_t* exponent_out, double* angle_out) {
  // Every lane on in the masked forms: the plain ones leave their source
  // operand undefined, which the compiler reports.
  constexpr __mmask8 kAll = 0xFF;
  const __m512d dy = _mm512_loadu_pd(dy_in);
  const __m512d dx = _mm512_loadu_pd(dx_in);
  const __m512d magnitude_bits = _mm512_castsi512_pd(_mm512_set1_epi64(0x7FFFFFFFFFFFFFFF));
  const __m512d ay = _mm512_and_pd(dy, magnitude_bits);
  const __m512d ax = _mm512_and_pd(dx, magnitude_bits);
  const __mmask8 y_below = _mm512_cmp_pd_mask(ay, ax, _CMP_LT_OQ);
  const __m512d small = _mm512_mask_blend_pd(y_below, ax, ay);
  const __m512d large = _mm512_mask_blend_pd(y_below, ay, ax);
  const __m512d ratio = _mm512_div_pd(small, large);
  __mmask8 in_range = _mm512_cmp_pd_mask(small, _mm512_set1_pd(0x1p-900), _CMP_GE_OQ) &
                      _mm512_cmp_pd_mask(large, _mm512_set1_pd(0x1p900), _CMP_LE_OQ);
  in_range &= _mm512_cmp_pd_mask(ratio, _mm512_set1_pd(0x1p-60), _CMP_GE_OQ);

  // j as the scalar filter rounds it (truncation is roundscale's mode 3); a
  // masked lane looks up entry 0.
  const __m512d scaled =
      _mm512_add_pd(_mm512_mul_pd(ratio, _mm512_set1_pd(kReductionSteps)), _mm512_set1_pd(0.5 - 0x1p-30));
  const __m512d j_real = _mm512_maskz_roundscale_pd(in_range, scaled, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256i j = _mm512_maskz_cvttpd_epi32(kAll, j_real);
  const __m512d c = _mm512_mul_pd(j_real, _mm512_set1_pd(1.0 / kReductionSteps));
  const __m512d num = _mm512_fnmadd_pd(c, large, small);
  const __m512d cs_hi = _mm512_mul_pd(c, small);
  const __m512d cs_lo = _mm512_fmsub_pd(c, small, cs_hi);
  const __m512d den_hi = _mm512_add_pd(large, cs_hi);
  const __m512d den_lo = _mm512_add_pd(_mm512_add_pd(_mm512_sub_pd(large, den_hi), cs_hi), cs_lo);

  const __m512d inverse = _mm512_div_pd(_mm512_set1_pd(1.0), den_hi);
  const __m512d r_hi = _mm512_mul_pd(num, inverse);
  const __m512d rest = _mm512_sub_pd(_mm512_fnmadd_pd(r_hi, den_hi, num), _mm512_mul_pd(r_hi, den_lo));
  const __m512d r_lo = _mm512_mul_pd(rest, inverse);

  const __m512d s_hi = _mm512_mul_pd(r_hi, r_hi);
  const __m512d s_lo = _mm512_fmsub_pd(r_hi, r_hi, s_hi);
  const __m512d inner = _mm512_sub_pd(_mm512_set1_pd(f.seventh), _mm512_mul_pd(s_hi, _mm512_set1_pd(f.ninth)));
  const __m512d outer = _mm512_sub_pd(_mm512_set1_pd(f.fifth), _mm512_mul_pd(s_hi, inner));
  const __m512d tail = _mm512_mul_pd(_mm512_mul_pd(s_hi, s_hi), outer);
  const __m512d third_hi = _mm512_set1_pd(f.third.hi);
  const __m512d third_of_s_hi = _mm512_mul_pd(s_hi, third_hi);
  const __m512d third_of_s_lo = _mm512_fmsub_pd(s_hi, third_hi, third_of_s_hi);
  const __m512d q_lo =
      _mm512_sub_pd(tail, _mm512_add_pd(third_of_s_lo, _mm512_add_pd(_mm512_mul_pd(s_hi, _mm512_set1_pd(f.third.lo)),
                                                                     _mm512_mul_pd(s_lo, third_hi))));
  const __m512d minus_third_of_s = _mm512_xor_pd(third_of_s_hi, _mm512_set1_pd(-0.0));
  const __m512d p_hi = _mm512_mul_pd(r_hi, minus_third_of_s);
  const __m512d p_lo = _mm512_add_pd(_mm512_fmsub_pd(r_hi, minus_third_of_s, p_hi), _mm512_mul_pd(r_hi, q_lo));
  const __m512d r_lo_share = _mm512_sub_pd(r_lo, _mm512_mul_pd(r_lo, _mm512_sub_pd(s_hi, _mm512_mul_pd(s_hi, s_hi))));

  // The octant: offset 0, pi/2, pi or pi/2 as the scalar table has them.
  const __mmask8 steep = _mm512_cmp_pd_mask(ay, ax, _CMP_GT_OQ);
  const __mmask8 backward = _mm512_cmp_pd_mask(dx, _mm512_setzero_pd(), _CMP_LT_OQ);
  const DoubleDouble& half_pi = f.octant_offset[1];
  const DoubleDouble& pi = f.octant_offset[2];
  const __m512d offset_hi =
      _mm512_mask_blend_pd(steep, _mm512_maskz_mov_pd(backward, _mm512_set1_pd(pi.hi)), _mm512_set1_pd(half_pi.hi));
  const __m512d offset_lo =
      _mm512_mask_blend_pd(steep, _mm512_maskz_mov_pd(backward, _mm512_set1_pd(pi.lo)), _mm512_set1_pd(half_pi.lo));
  const __m512d sign =
      _mm512_mask_blend_pd(static_cast<__mmask8>(steep ^ backward), _mm512_set1_pd(1.0), _mm512_set1_pd(-1.0));
  const double* table = &f.atan_table[0].hi;
  const __m256i pair_index = _mm256_slli_epi32(j, 1);
  const __m512d a_hi = _mm512_mask_i32gather_pd(_mm512_setzero_pd(), kAll, pair_index, table, 8);
  const __m512d a_lo = _mm512_mask_i32gather_pd(_mm512_setzero_pd(), kAll, pair_index, table + 1, 8);
  __m512d o_lo;
  const __m512d o_hi = two_sum_8(offset_hi, _mm512_mul_pd(sign, a_hi), o_lo);
  o_lo = _mm512_add_pd(o_lo, _mm512_add_pd(offset_lo, _mm512_mul_pd(sign, a_lo)));
  const __m512d v_hi = _mm512_add_pd(r_hi, p_hi);
  const __m512d v_lo = _mm512_sub_pd(p_hi, _mm512_sub_pd(v_hi, r_hi));
  __m512d w_lo;
  const __m512d w_hi = two_sum_8(o_hi, _mm512_mul_pd(sign, v_hi), w_lo);
  const __m512d small_parts = _mm512_add_pd(
      w_lo, _mm512_add_pd(o_lo, _mm512_mul_pd(sign, _mm512_add_pd(v_lo, _mm512_add_pd(p_lo, r_lo_share)))));
  const __m512d t_hi = _mm512_add_pd(w_hi, small_parts);
  const __m512d t_lo = _mm512_sub_pd(small_parts, _mm512_sub_pd(t_hi, w_hi));

  // The decision, as general_filtered_4 has it.
  const __m512d bound = _mm512_mul_pd(t_hi, _mm512_set1_pd(0x1p-84));
  const __m512i field =
      _mm512_and_si512(_mm512_maskz_srli_epi64(kAll, _mm512_castpd_si512(t_hi), 52), _mm512_set1_epi64(0x7FF));
  const __m512d factor =
      _mm512_castsi512_pd(_mm512_maskz_slli_epi64(kAll, _mm512_sub_epi64(_mm512_set1_epi64(2109), field), 52));
  const __m512d hi = _mm512_mul_pd(t_hi, factor);
  const __m512d lo = _mm512_mul_pd(t_lo, factor);
  const __m512d slack = _mm512_mul_pd(bound, factor);
  const __m512d truncated = _mm512_maskz_roundscale_pd(kAll, lo, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m512d whole =
      _mm512_sub_pd(truncated, _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(truncated, lo, _CMP_GT_OQ), _mm512_set1_pd(1.0)));
  const __m512d fraction = _mm512_sub_pd(lo, whole);
  const __m512d off_half = _mm512_and_pd(_mm512_sub_pd(fraction, _mm512_set1_pd(0.5)), magnitude_bits);
  const __mmask8 undecided =
      _mm512_cmp_pd_mask(off_half, slack, _CMP_LE_OQ) | _mm512_cmp_pd_mask(slack, _mm512_set1_pd(0.25), _CMP_GE_OQ);
  const __m512d low = _mm512_add_pd(
      whole, _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(fraction, _mm512_set1_pd(0.5), _CMP_GT_OQ), _mm512_set1_pd(1.0)));
  const __m512i low_int = _mm512_maskz_cvtepi32_epi64(kAll, _mm512_maskz_cvttpd_epi32(kAll, low));
  const __m512i hi_int = _mm512_maskz_slli_epi64(
      kAll,
      _mm512_or_si512(_mm512_and_si512(_mm512_castpd_si512(hi), _mm512_set1_epi64(0xFFFFFFFFFFFFF)),
                      _mm512_set1_epi64(0x10000000000000)),
      11);
  const __m512i n = _mm512_add_epi64(hi_int, low_int);
  const __m512i shifted = _mm512_sub_epi64(n, _mm512_set1_epi64(static_cast<std::int64_t>(0x8000000000000004)));
  const __mmask8 outside = _mm512_cmpgt_epi64_mask(_mm512_setzero_si512(), shifted) |
                           _mm512_cmpgt_epi64_mask(shifted, _mm512_set1_epi64(0x7FFFFFFFFFFFFFF8));
  _mm512_storeu_si512(significand_out, n);
  _mm512_storeu_si512(exponent_out, _mm512_sub_epi64(field, _mm512_set1_epi64(1086)));
  const __m512i high_half =
      _mm512_or_si512(_mm512_maskz_srli_epi64(kAll, n, 32), _mm512_set1_epi64(0x4530000000000000));
  const __m512i low_half =
      _mm512_or_si512(_mm512_and_si512(n, _mm512_set1_epi64(0xFFFFFFFF)), _mm512_set1_epi64(0x4330000000000000));
  const __m512d converted = _mm512_add_pd(
      _mm512_sub_pd(_mm512_castsi512_pd(high_half), _mm512_set1_pd(0x1p84 + 0x1p52)), _mm512_castsi512_pd(low_half));
  const __m512d unit =
      _mm512_castsi512_pd(_mm512_maskz_slli_epi64(kAll, _mm512_sub_epi64(field, _mm512_set1_epi64(63)), 52));
  const __m512d negative =
      _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(dy, _mm512_setzero_pd(), _CMP_LT_OQ), _mm512_set1_pd(-0.0));
  _mm512_storeu_pd(angle_out, _mm512_xor_pd(_mm512_mul_pd(converted, unit), negative));
  return static_cast<unsigned>(in_range & static_cast<__mmask8>(~(undecided | outside)));
}

// float_step on four decided angles, operation by operation as the scalar
// code has it, so that every lane has the scalar step's bits: the steps from
// the previous angles prev of the angles of significand 2^exponent rounded
// to angle (negative where dy is). Bit i of the result says that lane i is
// step_from_rounded's common case (a previous angle within 2^62 of the
// angle in scale and at least 2^-192), where its step is the lane's; the
// other lanes' arithmetic runs on what they hold and is not to be read.
[[gnu::target("avx2,fma"), gnu::always_inline]] inline int float_step_4(const std::uint64_t* significand,
                                                                        const std::int64_t* exponent,
                                                                        const double* angle, const double* dy,
                                                                        const double* prev, __m256d& step) {
  const __m256i n = _mm256_load_si256(reinterpret_cast<const __m256i*>(significand));
  const __m256i e = _mm256_load_si256(reinterpret_cast<const __m256i*>(exponent));
  const __m256d p = _mm256_load_pd(prev);
  // The exponent of prev's integer significand is its biased exponent less
  // 1075 (double_parts reads zero and subnormals as 2^-1074 instead: both
  // fail the first test alike).
  const __m256i field = _mm256_and_si256(_mm256_srli_epi64(_mm256_castpd_si256(p), 52), _mm256_set1_epi64x(0x7FF));
  const __m256i pe = _mm256_sub_epi64(field, _mm256_set1_epi64x(1075));
  const __m256i gap = _mm256_sub_epi64(pe, e);
  const __m256i outside =
      _mm256_or_si256(_mm256_cmpgt_epi64(_mm256_set1_epi64x(-static_cast<std::int64_t>(kFractionBits)), pe),
                      _mm256_or_si256(_mm256_cmpgt_epi64(_mm256_set1_epi64x(-62), gap),
                                      _mm256_cmpgt_epi64(gap, _mm256_set1_epi64x(62))));
  // The top bit of the significand set: negative as a signed number.
  const __m256i common = _mm256_andnot_si256(outside, _mm256_cmpgt_epi64(_mm256_setzero_si256(), n));

  const __m256i rounded =
      _mm256_and_si256(_mm256_add_epi64(_mm256_add_epi64(n, _mm256_set1_epi64x(0x3FF)),
                                        _mm256_and_si256(_mm256_srli_epi64(n, 11), _mm256_set1_epi64x(1))),
                       _mm256_set1_epi64x(~std::int64_t{0x7FF}));
  // n - rounded, at most 2^10 in magnitude, converted exactly: added to the
  // bits of 1.5 2^52 it is that double plus itself.
  const __m256i rest = _mm256_sub_epi64(n, rounded);
  const __m256d magic = _mm256_set1_pd(0x1.8p52);
  const __m256d rest_real =
      _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(rest, _mm256_castpd_si256(magic))), magic);
  // 2^exponent, a normal number for every decided angle.
  const __m256d unit = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(e, _mm256_set1_epi64x(1023)), 52));
  const __m256d minus = _mm256_set1_pd(-0.0);
  const __m256d negative = _mm256_and_pd(_mm256_cmp_pd(_mm256_load_pd(dy), _mm256_setzero_pd(), _CMP_LT_OQ), minus);
  const __m256d lo = _mm256_xor_pd(_mm256_mul_pd(rest_real, unit), negative);
  __m256d u_lo, t_lo, w_lo;
  const __m256d u_hi = two_sum_4(_mm256_load_pd(angle), _mm256_xor_pd(p, minus), u_lo);
  const __m256d t_hi = two_sum_4(lo, u_hi, t_lo);
  const __m256d w_hi = two_sum_4(t_lo, u_lo, w_lo);
  // w_hi rounded to odd.
  const __m256i bits = _mm256_castpd_si256(w_hi);
  const __m256i one = _mm256_set1_epi64x(1);
  const __m256i inexact_even =
      _mm256_andnot_si256(_mm256_cmpeq_epi64(_mm256_and_si256(bits, one), one),
                          _mm256_castpd_si256(_mm256_cmp_pd(w_lo, _mm256_setzero_pd(), _CMP_NEQ_UQ)));
  const __m256i differ = _mm256_srli_epi64(_mm256_xor_si256(bits, _mm256_castpd_si256(w_lo)), 63);
  const __m256i toward = _mm256_sub_epi64(one, _mm256_slli_epi64(differ, 1));  // +1 or -1
  const __m256i odd = _mm256_add_epi64(bits, _mm256_and_si256(toward, inexact_even));
  step = _mm256_add_pd(t_hi, _mm256_castsi256_pd(odd));
  return _mm256_movemask_pd(_mm256_castsi256_pd(common));
}

// The steps of the edges of a run in pending (bit i for edge i, all
// decided, below count), four lanes at a time, from the angles in from: into
// steps for the common case; returns the edges that were not, whose steps
// are left to the scalar code.
[[gnu::target("avx2,fma")]] std::uint32_t decided_steps(std::size_t count, std::uint32_t pending,
                                                        const std::uint64_t* significand, const std::int64_t* exponent,
                                                        const double* angle, const double* dy, const double* from,
                                                        double* steps) {
  std::uint32_t left = 0;
  for (std::size_t g = 0; g < count; g += 4) {
    const std::uint32_t lanes = pending >> g & 0xF;
    if (lanes == 0) continue;
    __m256d step;
    const auto common =
        static_cast<std::uint32_t>(float_step_4(significand + g, exponent + g, angle + g, dy + g, from + g, step));
    const std::uint32_t done = lanes & common;
    if (done == 0xF) {
      _mm256_storeu_pd(steps + g, step);  // four whole lanes: g + 4 <= count
    } else {
      alignas(32) double out[4];
      _mm256_store_pd(out, step);
      for (std::size_t k = 0; k < 4; ++k) {
        if ((done >> k & 1) != 0) steps[g + k] = out[k];
      }
    }
    left |= (lanes & ~common) << g;
  }
  return left;
}

// The widest batch the processor has: none, four lanes or eight.
enum class Batch { kNone, kFour, kEight };

Batch pick_batch() {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return Batch::kNone;
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
    return Batch::kEight;
  return Batch::kFour;
}

Batch batch() {
  static const Batch widest = pick_batch();
  return widest;
}

bool batched() { return batch() != Batch::kNone; }

// Non-finite arguments never come from differences of finite coordinates;
// they get the plain double answer (NaN or an infinity propagates).
std::pair<double, double> non_finite(double dy, double dx, double prev) {
  const double angle = std::atan2(dy, dx);
  return {angle, angle - prev};
}

}  // namespace

const Constants& ConstantsAccess::operator*() const {
  static const Constants constants = build_constants();
  return constants;
}

const FastConstants& FastConstantsAccess::operator*() const {
  static const FastConstants constants = build_fast_constants();
  return constants;
}

BigInt series(const BigInt& x, std::uint32_t b) {
  const BigInt a = x.abs();
  check_invariant(a.bit_length() <= b, "arctangent series argument below one");
  const BigInt x2 = (a * a).shr(b);
  BigInt sum = a;
  BigInt power = a;
  bool subtract = true;
  for (std::int64_t k = 3;; k += 2) {
    power = (power * x2).shr(b);
    const BigInt term = power / BigInt(k);
    if (term.is_zero()) break;
    if (subtract) {
      sum -= term;
    } else {
      sum += term;
    }
    subtract = !subtract;
  }
  return x.is_negative() ? -sum : sum;
}

std::optional<FixedUint> series_fixed_uint(const FixedUint& x) {
  if (x.used > 3) return std::nullopt;  // one or more: outside the series' range
  // Below one every value of the series (x2, the powers, the terms and the
  // partial sums, which stay between 0 and x) fits three limbs, so the loop
  // runs on plain three-limb words; a borrow or carry out of them is reported.
  const Limbs3 a{x.limbs[0], x.limbs[1], x.limbs[2]};
  const Limbs3 x2 = mul_shift3(a, a);
  Limbs3 sum = a;
  Limbs3 power = a;
  bool subtract = true;
  std::uint64_t k = 3;
  for (;;) {
    power = mul_shift3(power, x2);
    if (power[1] == 0 && power[2] == 0) break;  // continue in 64-bit arithmetic below
    const Limbs3 term = divide3(power, k);
    if (term[0] == 0 && term[1] == 0 && term[2] == 0) return to_fixed3(sum);
    if (!(subtract ? sub3(sum, term) : add3(sum, term))) return std::nullopt;
    subtract = !subtract;
    k += 2;
  }
  // The power fits one limb and x2 is below one.
  const FixedUint x2f = to_fixed3(x2);
  std::uint64_t p = power[0];
  while (p >= k) {
    if (!(subtract ? sub3(sum, Limbs3{p / k, 0, 0}) : add3(sum, Limbs3{p / k, 0, 0}))) return std::nullopt;
    subtract = !subtract;
    k += 2;
    p = mul_shift_small(p, x2f);
  }
  return to_fixed3(sum);
}

}  // namespace quillory::arctangent

namespace quillory::arctangent {

namespace detail {

std::optional<std::pair<double, double>> angle_step_fixed(double dy, double dx, double prev) {
  if (!all_finite(dy, dx, prev)) return non_finite(dy, dx, prev);
  if (dy == 0 || dx == 0) {
    const double angle = std::atan2(dy, dx);
    if (angle == 0) return std::pair{angle, angle - prev};
    return axis_fixed(angle, prev);
  }
  if (tiny_ratio(dy, dx)) return std::nullopt;
  return general_fixed(dy, dx, prev);
}

std::optional<std::pair<double, double>> angle_step_filtered(double dy, double dx, double prev) {
  std::pair<double, double> result;
  if (!filtered(dy, dx, prev, result)) return std::nullopt;
  return result;
}

std::optional<std::pair<double, double>> angle_step_filtered_unfused(double dy, double dx, double prev) {
  std::pair<double, double> result;
  if (!filtered_plain(dy, dx, prev, result)) return std::nullopt;
  return result;
}

std::pair<double, double> angle_step_exact(double dy, double dx, double prev) {
  if (!all_finite(dy, dx, prev)) return non_finite(dy, dx, prev);
  if (dy == 0 || dx == 0) {
    const double angle = std::atan2(dy, dx);
    if (angle == 0) return {angle, angle - prev};
    return axis_exact(angle, prev);
  }
  return general_exact(dy, dx, prev, tiny_ratio(dy, dx));
}

}  // namespace detail

std::pair<double, double> contour_angle_step(double dy, double dx, double prev) {
  std::pair<double, double> result;
  if (filtered(dy, dx, prev, result)) return result;
  if (const std::optional<std::pair<double, double>> fast = detail::angle_step_fixed(dy, dx, prev)) return *fast;
  return detail::angle_step_exact(dy, dx, prev);
}

}  // namespace quillory::arctangent

namespace quillory::arctangent {

template <std::size_t kLanes, class Filter>
void AngleRun::measure_in_groups(std::size_t count, Filter&& filter) {
  // Lanes past the end take a direction of zero, which nothing reads.
  const std::size_t filled = (count + kLanes - 1) / kLanes * kLanes;
  std::fill(dy_.begin() + static_cast<std::ptrdiff_t>(count), dy_.begin() + static_cast<std::ptrdiff_t>(filled), 0.0);
  std::fill(dx_.begin() + static_cast<std::ptrdiff_t>(count), dx_.begin() + static_cast<std::ptrdiff_t>(filled), 0.0);
  for (std::size_t i = 0; i < count; i += kLanes) {
    const unsigned decided = filter(i);
    for (std::size_t k = 0; k < kLanes && i + k < count; ++k) {
      const double dy = dy_[i + k], dx = dx_[i + k];
      if ((decided >> k & 1) != 0) {
        state_[i + k] = kDecided;
      } else {
        state_[i + k] = std::isfinite(dy) && std::isfinite(dx) && (dy == 0 || dx == 0) ? kAxis : kUndecided;
      }
    }
  }
}

void AngleRun::measure(std::size_t count) {
  check_invariant(count <= kEdges, "an angle run holds at most kEdges edges");
  switch (batch()) {
    case Batch::kNone: std::fill_n(state_.begin(), count, kScalar); return;
    case Batch::kFour: measure_in_fours(count); return;
    case Batch::kEight: break;
  }
  const FilterConstants& f = filter_constants();
  measure_in_groups<8>(count, [&](std::size_t i) {
    return general_filtered_8(f, &dy_[i], &dx_[i], &significand_[i], &exponent_[i], &angle_[i]);
  });
}

void AngleRun::measure_in_fours(std::size_t count) {
  check_invariant(count <= kEdges, "an angle run holds at most kEdges edges");
  if (!batched()) {
    std::fill_n(state_.begin(), count, kScalar);
    return;
  }
  const FilterConstants& f = filter_constants();
  measure_in_groups<4>(count, [&](std::size_t i) {
    const AngleLanes lanes = general_filtered_4(f, &dy_[i], &dx_[i]);
    for (std::size_t k = 0; k < 4; ++k) {
      significand_[i + k] = lanes.significand[k];
      exponent_[i + k] = lanes.exponent[k];
      angle_[i + k] = lanes.angle[k];
    }
    return static_cast<unsigned>(lanes.decided);
  });
}

void AngleRun::measure_singly(std::size_t count) {
  check_invariant(count <= kEdges, "an angle run holds at most kEdges edges");
  std::fill_n(state_.begin(), count, kScalar);
}

[[gnu::always_inline]] inline std::pair<double, double> AngleRun::measured_step(std::size_t i, double prev) const {
  const double dy = dy_[i], dx = dx_[i];
  if (std::isfinite(prev)) {
    std::pair<double, double> result;
    switch (state_[i]) {
      case kDecided: {
        RoundedAngle a;
        a.significand = significand_[i];
        a.exponent = exponent_[i];
        a.negative = dy < 0;
        result.first = angle_[i];
        if (step_from_rounded(a, result.first, prev, result.second)) return result;
        break;
      }
      case kAxis:
        if (axis_filtered(filter_constants(), dy, dx, prev, result)) return result;
        break;
      case kScalar: return contour_angle_step(dy, dx, prev);
      case kUndecided: break;
    }
  }
  if (const std::optional<std::pair<double, double>> fast = detail::angle_step_fixed(dy, dx, prev)) return *fast;
  return detail::angle_step_exact(dy, dx, prev);
}

std::pair<double, double> AngleRun::step(std::size_t i, double prev) const { return measured_step(i, prev); }

double AngleRun::chain(std::size_t count, std::span<const bool> moves, double prev, std::span<double> steps) const {
  // The angle of a decided edge is known before its step, so the chain only
  // notes the angle each such edge steps from and their steps follow four
  // at a time; the others take theirs in turn.
  alignas(32) std::array<double, kEdges> from;
  std::uint32_t pending = 0;
  for (std::size_t i = 0; i < count; ++i) {
    from[i] = prev;
    double step = 0;
    if (moves[i]) {
      // (After a non-finite angle the step goes as for any argument that
      // is not finite, and so does the angle.)
      if (state_[i] == kDecided && std::isfinite(prev)) {
        pending |= std::uint32_t{1} << i;
        prev = angle_[i];
      } else {
        const std::pair<double, double> angle_step = measured_step(i, prev);
        step = angle_step.second;
        prev = angle_step.first;
      }
    }
    steps[i] = step;
  }
  if (pending == 0) return prev;
  // The lanes past the end compute on something defined.
  std::fill(from.begin() + static_cast<std::ptrdiff_t>(count),
            from.begin() + static_cast<std::ptrdiff_t>((count + 3) / 4 * 4), 0.0);
  for (std::uint32_t left = decided_steps(count, pending, significand_.data(), exponent_.data(), angle_.data(),
                                          dy_.data(), from.data(), steps.data());
       left != 0; left &= left - 1) {
    const auto i = static_cast<std::size_t>(std::countr_zero(left));
    const std::pair<double, double> angle_step = measured_step(i, from[i]);
    // A decided angle is the exact one, whichever path steps from a finite angle.
    check_invariant(std::bit_cast<std::uint64_t>(angle_step.first) == std::bit_cast<std::uint64_t>(angle_[i]),
                    "a decided angle is the exact angle");
    steps[i] = angle_step.second;
  }
  return prev;
}

bool AngleRun::decided(std::size_t i) const { return state_[i] == kDecided; }

}  // namespace quillory::arctangent
