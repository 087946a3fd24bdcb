#include "engine/exact/arctangent.h"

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

bool all_finite(double dy, double dx, double prev) {
  return std::isfinite(dy) && std::isfinite(dx) && std::isfinite(prev);
}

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
  if (const std::optional<std::pair<double, double>> fast = detail::angle_step_fixed(dy, dx, prev)) return *fast;
  return detail::angle_step_exact(dy, dx, prev);
}

}  // namespace quillory::arctangent
