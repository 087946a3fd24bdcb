/*
 * Holds unsigned integers of up to 512 bits in a fixed array of 64-bit limbs, least significant
 * first, and builds signed values from a magnitude and a sign flag. A double enters as an integer
 * scaled by a power of two, passes through integer arithmetic and roundings to a stated number of
 * significant bits, and leaves as the nearest double. The arithmetic relies on one shared
 * invariant: the limb count ends at the highest non-zero limb, and the limbs above it are zero.
 * Results that do not fit come back as an empty optional, or as false from the in-place forms,
 * instead of wrapping silently.
 */
#include "engine/exact/fast_fixed.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "engine/exact/double_bits.h"

namespace quillory {

namespace {

using u128 = unsigned __int128;

// (hi * 2^64 + lo) / d and its remainder, for hi < d (so the quotient fits 64
// bits). The hardware divide is several times faster than the 128-bit library
// division, which only serves where the instruction is not available.
inline std::uint64_t divide_128_by_64(std::uint64_t hi, std::uint64_t lo, std::uint64_t d, std::uint64_t& rem) {
#if defined(__x86_64__)
  std::uint64_t q;
  // divq divides rdx:rax and leaves the quotient in rax and the remainder in rdx. It raises a
  // divide error when the quotient needs more than 64 bits, so hi < d is a hard precondition here,
  // while the library division below would merely truncate.
  __asm__("divq %[d]" : "=a"(q), "=d"(rem) : [d] "r"(d), "a"(lo), "d"(hi) : "cc");
  return q;
#else
  const u128 num = (static_cast<u128>(hi) << 64) | lo;
  rem = static_cast<std::uint64_t>(num % d);
  return static_cast<std::uint64_t>(num / d);
#endif
}

// Bits [from, from + 64) of a value as one word (bits beyond the value are 0).
std::uint64_t bits_at(const FixedUint& a, std::uint32_t from) {
  const std::uint32_t limb = from / 64;
  const std::uint32_t shift = from % 64;
  if (limb >= FixedUint::kMaxLimbs) return 0;
  std::uint64_t w = a.limbs[limb] >> shift;
  // The shift != 0 test avoids a shift by 64, which is undefined in C++.
  if (shift != 0 && limb + 1 < FixedUint::kMaxLimbs) w |= a.limbs[limb + 1] << (64 - shift);
  return w;
}

// True when any of the bits below `count` is set.
bool any_below(const FixedUint& a, std::uint64_t count) {
  for (std::uint32_t i = 0; i < FixedUint::kMaxLimbs; ++i) {
    const std::uint64_t lo = std::uint64_t{i} * 64;
    if (lo >= count) break;
    const std::uint64_t take = count - lo;
    // A limb lying wholly below `count` takes the full mask, since shifting 1 by 64 or more would
    // be undefined. With count = 70, limb 0 is tested whole and limb 1 in its low 6 bits.
    const std::uint64_t mask = take >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << take) - 1;
    if ((a.limbs[i] & mask) != 0) return true;
  }
  return false;
}

}  // namespace

// Restores the canonical form after an operation that may leave zero limbs on top. Comparison and
// bit length read `used` directly, so a stale count would give wrong answers there; zero has used
// == 0.
void FixedUint::trim() {
  while (used > 0 && limbs[used - 1] == 0) --used;
}

FixedUint FixedUint::from_u64(std::uint64_t v) {
  FixedUint r;
  r.limbs[0] = v;
  r.used = v != 0 ? 1 : 0;
  return r;
}

// Rejects by span length before looking at the values, so a span that is too long fails even if
// its extra limbs are zero. Zero limbs at the top of an accepted span are trimmed.
std::optional<FixedUint> FixedUint::from_slice(std::span<const std::uint64_t> src) {
  if (src.size() > kMaxLimbs) return std::nullopt;
  FixedUint r;
  for (std::size_t i = 0; i < src.size(); ++i) r.limbs[i] = src[i];
  r.used = static_cast<std::uint8_t>(src.size());
  r.trim();
  return r;
}

// Forms |x| * 2^bits truncated to an integer; the sign of x is dropped, so a caller has to keep it
// separately. Infinities, NaNs and results above 512 bits give nullopt.
std::optional<FixedUint> FixedUint::from_f64_fixed(double x, std::uint32_t bits) {
  const std::uint64_t raw = std::bit_cast<std::uint64_t>(x);
  if (((raw >> 52) & 0x7FF) == 0x7FF) return std::nullopt;  // infinities and NaN
  const DoubleParts d = double_parts(x);
  if (d.significand == 0) return FixedUint{};
  const std::int64_t c = d.exponent + static_cast<std::int64_t>(bits);
  if (c < 0) {
    // Shifting by 64 or more is undefined, and a significand of at most 53 bits is already gone by
    // then, so larger shifts return zero directly.
    if (-c <= 63) return from_u64(d.significand >> -c);
    return FixedUint{};
  }
  const std::int64_t len = 64 - std::countl_zero(d.significand);
  if (c + len > 512) return std::nullopt;
  FixedUint r;
  const std::size_t limb = static_cast<std::size_t>(c / 64);
  const unsigned shift = static_cast<unsigned>(c % 64);
  // The significand can straddle two limbs. For x = 1.5 and bits = 192 it is 3 * 2^51 with c =
  // 140, so limb 2 and shift 12: limb 2 receives 2^63 and limb 3 receives 1, together 1.5 * 2^192.
  r.limbs[limb] = d.significand << shift;
  if (shift != 0 && limb + 1 < kMaxLimbs) r.limbs[limb + 1] = d.significand >> (64 - shift);
  r.used = static_cast<std::uint8_t>(limb + 2 <= kMaxLimbs ? limb + 2 : kMaxLimbs);
  r.trim();
  return r;
}

std::uint32_t FixedUint::bit_length() const {
  if (used == 0) return 0;
  // With two limbs in use and a top limb of 1, this is 128 - 63 = 65.
  return 64u * used - static_cast<std::uint32_t>(std::countl_zero(limbs[used - 1]));
}

bool FixedUint::bit(std::uint32_t n) const {
  if (n >= 64u * kMaxLimbs) return false;
  return ((limbs[n / 64] >> (n % 64)) & 1) != 0;
}

std::strong_ordering operator<=>(const FixedUint& a, const FixedUint& b) {
  // Trimmed values with more limbs are larger, so the counts decide first and limbs are compared
  // only on equal counts, from the top down.
  if (a.used != b.used) return a.used <=> b.used;
  for (int i = a.used - 1; i >= 0; --i) {
    if (a.limbs[i] != b.limbs[i]) return a.limbs[i] <=> b.limbs[i];
  }
  return std::strong_ordering::equal;
}

// On overflow this returns false with the wrapped sum already stored, so the old value is lost.
// add() works on a copy and leaves its operands intact.
bool FixedUint::add_assign(const FixedUint& b) {
  const int n = used > b.used ? used : b.used;
  std::uint64_t carry = 0;
  for (int i = 0; i < n; ++i) {
    const u128 s = static_cast<u128>(limbs[i]) + b.limbs[i] + carry;
    limbs[i] = static_cast<std::uint64_t>(s);
    carry = static_cast<std::uint64_t>(s >> 64);
  }
  used = static_cast<std::uint8_t>(n);
  if (carry != 0) {
    if (n == kMaxLimbs) return false;
    limbs[n] = carry;
    used = static_cast<std::uint8_t>(n + 1);
  }
  trim();
  return true;
}

std::optional<FixedUint> FixedUint::add(const FixedUint& b) const {
  FixedUint r = *this;
  if (!r.add_assign(b)) return std::nullopt;
  return r;
}

bool FixedUint::sub_assign(const FixedUint& b) {
  // Checked before any limb changes, so a failed subtraction leaves the value as it was; it also
  // guarantees that no borrow remains after the top limb.
  if (*this < b) return false;
  std::uint64_t borrow = 0;
  for (int i = 0; i < used; ++i) {
    const std::uint64_t x = limbs[i];
    const std::uint64_t y = b.limbs[i];
    const std::uint64_t d = x - y - borrow;
    // Equal limbs pass an incoming borrow on: 0 - 0 - 1 stores all ones and borrows again.
    borrow = (x < y || (x == y && borrow != 0)) ? 1 : 0;
    limbs[i] = d;
  }
  trim();
  return true;
}

std::optional<FixedUint> FixedUint::sub(const FixedUint& b) const {
  FixedUint r = *this;
  if (!r.sub_assign(b)) return std::nullopt;
  return r;
}

std::optional<FixedUint> FixedUint::mul(const FixedUint& b) const {
  if (used == 0 || b.used == 0) return FixedUint{};
  // A product has either the sum of the two bit lengths or one bit less. A sum of 514 therefore
  // means at least 513 bits, while 513 may still fit and is settled by the column checks below.
  if (bit_length() + b.bit_length() >= 514) return std::nullopt;
  FixedUint r;
  for (int i = 0; i < used; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < b.used; ++j) {
      const int k = i + j;
      const u128 p = static_cast<u128>(limbs[i]) * b.limbs[j] + carry;
      if (k >= kMaxLimbs) {
        if (p != 0) return std::nullopt;
        continue;
      }
      const u128 s = static_cast<u128>(r.limbs[k]) + static_cast<std::uint64_t>(p);
      r.limbs[k] = static_cast<std::uint64_t>(s);
      // The high half of p and the carry of the column sum cannot overflow together: limb product,
      // incoming carry and stored limb add up to at most 2^128 - 1.
      carry = static_cast<std::uint64_t>(p >> 64) + static_cast<std::uint64_t>(s >> 64);
    }
    const int k = i + b.used;
    if (carry != 0) {
      if (k >= kMaxLimbs) return std::nullopt;
      r.limbs[k] = carry;  // this column has not been written yet
    }
  }
  r.used = kMaxLimbs;
  r.trim();
  return r;
}

std::optional<FixedUint> FixedUint::mul_shift_192(const FixedUint& b) const {
  // Operands must be below 2^192; larger ones are refused because only their low three limbs would
  // be passed on.
  if (used > 3 || b.used > 3) return std::nullopt;
  // Limbs above `used` are zero, so the fixed three-by-three product (unrolled
  // by the compiler) serves every operand size.
  const Limbs3 p = mul_shift3({limbs[0], limbs[1], limbs[2]}, {b.limbs[0], b.limbs[1], b.limbs[2]});
  FixedUint r;
  r.limbs[0] = p[0];
  r.limbs[1] = p[1];
  r.limbs[2] = p[2];
  r.used = 3;
  r.trim();
  return r;
}

// Returns quotient and remainder. A zero divisor gives nullopt, and so does a dividend that leaves
// too little room for the normalising shift of a multi-limb divisor.
std::optional<std::pair<FixedUint, FixedUint>> FixedUint::div_rem(const FixedUint& b) const {
  if (b.used == 0) return std::nullopt;
  // Beyond being a shortcut, this ensures that the dividend has at least as many limbs as the
  // divisor, so m below is not negative.
  if (*this < b) return std::pair{FixedUint{}, *this};
  FixedUint q;
  if (b.used == 1) {
    const std::uint64_t d = b.limbs[0];
    std::uint64_t rem = 0;  // always below d
    // Long division from the top limb down: each remainder is the high word of the next step, and
    // being below d it meets the divide's precondition.
    for (int i = used - 1; i >= 0; --i) q.limbs[i] = divide_128_by_64(rem, limbs[i], d, rem);
    q.used = used;
    q.trim();
    return std::pair{q, from_u64(rem)};
  }
  // Knuth's Algorithm D in base 2^64.
  const unsigned s = static_cast<unsigned>(std::countl_zero(b.limbs[b.used - 1]));
  // The shift sets the top bit of the divisor's top limb, which keeps each digit estimate at most
  // two too large. Scaling both operands leaves the quotient unchanged and multiplies the
  // remainder by 2^s, undone at the end.
  const std::optional<FixedUint> an = shl(s);
  if (!an) return std::nullopt;
  const FixedUint vn = *b.shl(s);  // b <= a, so b << s fits whenever a << s does
  const int n = b.used;
  const int m = used - n;
  // One limb more than the dividend can hold, because the first step reads u[m + n], which may lie
  // just above its top limb.
  std::uint64_t u[kMaxLimbs + 1] = {};
  for (int i = 0; i < an->used; ++i) u[i] = an->limbs[i];
  const std::uint64_t* v = vn.limbs.data();
  const u128 base = static_cast<u128>(1) << 64;
  for (int j = m; j >= 0; --j) {
    const u128 num = (static_cast<u128>(u[j + n]) << 64) | u[j + n - 1];
    u128 qhat = num / v[n - 1];
    u128 rhat = num % v[n - 1];
    // Happens when the leading remainder limb equals the divisor's top limb. The estimate is
    // capped at the largest digit, and rhat is recomputed to match.
    if (qhat >= base) {
      qhat = base - 1;
      rhat = num - qhat * v[n - 1];
    }
    // Tests the estimate against the divisor's second limb. Once rhat reaches 2^64 the test can no
    // longer succeed, and shifting rhat would lose bits.
    while (rhat < base && qhat * v[n - 2] > ((rhat << 64) | u[j + n - 2])) {
      --qhat;
      rhat += v[n - 1];
    }
    // u[j .. j+n] -= qhat * v
    std::uint64_t k = 0;
    __int128 t = 0;
    for (int i = 0; i < n; ++i) {
      const u128 p = qhat * v[i];
      t = static_cast<__int128>(u[i + j]) - k - static_cast<std::uint64_t>(p);
      u[i + j] = static_cast<std::uint64_t>(t);
      // t >> 64 is 0 or minus the borrow (arithmetic shift).
      k = static_cast<std::uint64_t>(p >> 64) + static_cast<std::uint64_t>(-static_cast<std::int64_t>(t >> 64));
    }
    t = static_cast<__int128>(u[j + n]) - k;
    u[j + n] = static_cast<std::uint64_t>(t);
    // A negative result means that the estimate was still one too large. Adding the divisor back
    // once corrects it, and the carry out of the top limb cancels the borrow by wrapping.
    if (t < 0) {
      --qhat;
      std::uint64_t carry = 0;
      for (int i = 0; i < n; ++i) {
        const u128 sum = static_cast<u128>(u[i + j]) + v[i] + carry;
        u[i + j] = static_cast<std::uint64_t>(sum);
        carry = static_cast<std::uint64_t>(sum >> 64);
      }
      u[j + n] += carry;
    }
    q.limbs[j] = static_cast<std::uint64_t>(qhat);
  }
  q.used = static_cast<std::uint8_t>(m + 1);
  q.trim();
  FixedUint rem;
  for (int i = 0; i < n; ++i) rem.limbs[i] = u[i];
  rem.used = static_cast<std::uint8_t>(n);
  rem.trim();
  return std::pair{q, rem.shr(s)};
}

std::optional<FixedUint> FixedUint::shl(std::uint32_t bits) const {
  if (bits == 0 || used == 0) return *this;
  // This check comes before any limb is written, so the bits that the loop below skips at the top
  // of the array are known to be zero.
  if (bits > 512 - bit_length()) return std::nullopt;
  const std::uint32_t whole = bits / 64;
  const unsigned part = bits % 64;
  FixedUint r;
  for (int i = used - 1; i >= 0; --i) {
    const std::uint32_t to = static_cast<std::uint32_t>(i) + whole;
    if (part == 0) {
      r.limbs[to] = limbs[i];
    } else {
      if (to + 1 < kMaxLimbs) r.limbs[to + 1] |= limbs[i] >> (64 - part);
      r.limbs[to] |= limbs[i] << part;
    }
  }
  const std::uint32_t top = used + whole + 1;
  r.used = static_cast<std::uint8_t>(top < kMaxLimbs ? top : kMaxLimbs);
  r.trim();
  return r;
}

FixedUint FixedUint::shr(std::uint32_t bits) const {
  if (bits >= 64u * used) return FixedUint{};
  const std::uint32_t whole = bits / 64;
  const unsigned part = bits % 64;
  FixedUint r;
  for (std::uint32_t i = whole; i < used; ++i) {
    std::uint64_t w = limbs[i] >> part;
    if (part != 0 && i + 1 < used) w |= limbs[i + 1] << (64 - part);
    r.limbs[i - whole] = w;
  }
  r.used = static_cast<std::uint8_t>(used - whole);
  r.trim();
  return r;
}

FixedUint FixedUint::shr_limbs(std::uint32_t count) const {
  if (count >= used) return FixedUint{};
  FixedUint r;
  for (std::uint32_t i = count; i < used; ++i) r.limbs[i - count] = limbs[i];
  r.used = static_cast<std::uint8_t>(used - count);
  // No trim is needed: the top limb is the same non-zero limb as before.
  return r;
}

// Rounds to `bits` significant bits at the same scale, ties to even. With bits = 3, 23 (10111)
// becomes 24, while the ties 18 and 22 become 16 and 24. A carry can lengthen the value, as 31
// becomes 32; nullopt means that it ran past the top limb.
std::optional<FixedUint> FixedUint::round_significand(std::uint32_t bits) const {
  const std::uint32_t len = bit_length();
  if (len <= bits) return *this;
  const std::uint32_t c = len - bits;
  FixedUint r = *this;
  for (std::uint32_t i = 0; i < c / 64; ++i) r.limbs[i] = 0;
  if (c % 64 != 0) r.limbs[c / 64] &= ~((std::uint64_t{1} << (c % 64)) - 1);
  r.trim();
  // Bit c - 1 is worth half of the last kept unit: if clear, truncation was right. If set, the
  // value goes up unless nothing lies below it and the last kept bit is even.
  if (!bit(c - 1)) return r;
  if (!any_below(*this, c - 1) && !bit(c)) return r;
  // Add 2^c with carry.
  std::uint32_t i = c / 64;
  u128 addend = static_cast<u128>(1) << (c % 64);
  while (addend != 0) {
    if (i >= kMaxLimbs) return std::nullopt;
    const u128 s = static_cast<u128>(r.limbs[i]) + addend;
    r.limbs[i] = static_cast<std::uint64_t>(s);
    addend = s >> 64;
    ++i;
  }
  // The carry may have reached a limb above the old count, so the count is raised before trimming.
  if (i > r.used) r.used = static_cast<std::uint8_t>(i);
  r.trim();
  return r;
}

// Hexadecimal limbs from the most significant down, 16 digits each with leading zeros; zero prints
// as "FixedUint()".
std::string FixedUint::debug_text() const {
  std::string out = "FixedUint(";
  char buf[17];
  for (int i = used - 1; i >= 0; --i) {
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(limbs[i]));
    out += buf;
  }
  out += ")";
  return out;
}

// Equal signs add magnitudes, and only that can overflow. Opposite signs subtract the smaller
// magnitude from the larger, so the dereferenced results are present, and the larger operand gives
// the sign.
std::optional<SignedFixed> SignedFixed::add(const SignedFixed& a, const SignedFixed& b) {
  if (a.negative == b.negative) {
    std::optional<FixedUint> m = a.magnitude.add(b.magnitude);
    if (!m) return std::nullopt;
    return SignedFixed{*m, a.negative && !m->is_zero()};
  }
  const std::strong_ordering c = a.magnitude <=> b.magnitude;
  if (c == 0) return SignedFixed{};
  if (c > 0) return SignedFixed{*a.magnitude.sub(b.magnitude), a.negative};
  return SignedFixed{*b.magnitude.sub(a.magnitude), b.negative};
}

std::optional<SignedFixed> SignedFixed::sub(const SignedFixed& a, const SignedFixed& b) {
  SignedFixed nb = b;
  // A zero keeps its flag, so subtracting a plain zero does not introduce a negative one.
  if (!nb.magnitude.is_zero()) nb.negative = !nb.negative;
  return add(a, nb);
}

std::optional<SignedFixed> SignedFixed::round_significand(std::uint32_t bits) const {
  std::optional<FixedUint> m = magnitude.round_significand(bits);
  if (!m) return std::nullopt;
  return SignedFixed{*m, negative && !m->is_zero()};
}

// Gives magnitude * 2^exponent as the nearest double, ties to even, with the sign applied last.
// The significand is rounded once in integers, so the final multiplication by a power of two is
// exact or overflows to infinity.
std::optional<double> SignedFixed::to_f64(std::int64_t exponent) const {
  const FixedUint& m = magnitude;
  if (m.is_zero()) return negative ? -0.0 : 0.0;
  // Beyond these bounds every value of at most 512 bits overflows, or rounds
  // to zero, just the same; clamping keeps the exponent sums from wrapping.
  exponent = std::clamp<std::int64_t>(exponent, -8192, 4096);
  const std::uint32_t len = m.bit_length();
  const std::int64_t top = exponent + len - 1;
  double value;
  // `top` is the exponent of the leading bit; from -1022 up the result is normal and has 53 bits
  // of precision.
  if (top >= -1022) {
    std::uint64_t s;
    std::int64_t r = 0;
    if (len <= 53) {
      s = m.limbs[0];
    } else {
      r = len - 53;
      s = bits_at(m, static_cast<std::uint32_t>(r)) & ((std::uint64_t{1} << 53) - 1);
      const std::uint32_t below = static_cast<std::uint32_t>(r) - 1;
      if (m.bit(below) && (any_below(m, below) || (s & 1) != 0)) ++s;
      // Rounding up 53 ones gives 2^53, which is renormalised to 2^52 with the exponent raised by
      // one. For a 512-bit magnitude that carry yields nullopt, the same limit as in
      // FixedUint::round_significand.
      if (s == (std::uint64_t{1} << 53)) {
        if (len == 512) return std::nullopt;
        s = std::uint64_t{1} << 52;
        ++r;
      }
    }
    value = static_cast<double>(s) * power_of_two(exponent + r);
  } else {
    std::uint64_t s;
    if (exponent >= -1074) {
      s = m.limbs[0] << (exponent + 1074);  // below 2^52: top < -1022
    } else {
      // Here the unit is 2^-1074, and the c bits below it are rounded off. With c = 1, a magnitude
      // of 3 is a tie above an odd 1 and becomes 2 units, while a magnitude of 1 becomes 0.
      const std::uint64_t c = static_cast<std::uint64_t>(-1074 - exponent);
      s = c >= 512 ? 0 : bits_at(m, static_cast<std::uint32_t>(c));
      // For c = 512 no whole unit remains, but bit 511 can still be the half bit and round the
      // result up to the smallest subnormal.
      const bool half = c - 1 < 512 && m.bit(static_cast<std::uint32_t>(c - 1));
      if (half && (any_below(m, c - 1) || (s & 1) != 0)) ++s;
    }
    value = static_cast<double>(s) * power_of_two(-1074);
  }
  return negative ? -value : value;
}

}  // namespace quillory
