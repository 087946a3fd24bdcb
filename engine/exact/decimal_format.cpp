/*
 * Turns doubles into decimal text along two routes. The fixed-notation and colour texts scale the
 * value in 80-bit arithmetic to 17 rounded digits, which fixed_field then rounds a second time at
 * the wanted place. The general texts instead take exact digits, from 128-bit integers or from
 * BigInt as the fallback, and round those to six. The two routes count exponents differently: the
 * 17 digits D mean 0.D * 10^R, whereas a DigitSequence has its first digit before the point. The
 * only shared state is the cache of powers of ten, guarded by its mutex.
 */
#include "engine/exact/decimal_format.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "engine/core/broken_invariant.h"
#include "engine/exact/big_integer.h"
#include "engine/exact/double_bits.h"

namespace quillory::decimal_format {

namespace {

using u128 = unsigned __int128;

// A normalised significand lies in [kBit79, kBit80), and a Long stands for significand *
// 2^(biased_exponent - 16462).
constexpr u128 kBit79 = static_cast<u128>(1) << 79;
constexpr u128 kBit80 = static_cast<u128>(1) << 80;
constexpr std::uint64_t kTenTo16 = 10000000000000000ULL;
constexpr std::uint64_t kTenTo17 = 100000000000000000ULL;
constexpr std::uint64_t kFiveTo17 = 762939453125ULL;

// The powers of ten in 80-bit form, filled on demand. A power is computed
// without the lock held; two threads racing on one exponent store the same value.
struct PowerCache {
  std::mutex mutex;
  std::map<std::int64_t, Long> powers;
};

PowerCache& DECIMAL_POWERS() {
  static PowerCache cache;
  return cache;
}

// Gives 10^s correctly rounded to 80 bits, ties to even, from an exact integer quotient. For s =
// -1 the bit lengths give k = 1 - 4 = -3; since 1 * 2^3 < 10, k drops to -4, and 2^83 / 10 is
// rounded to the significand with biased exponent 16379.
Long compute_decimal_power(std::int64_t s) {
  const std::uint64_t magnitude = s < 0 ? 0 - static_cast<std::uint64_t>(s) : static_cast<std::uint64_t>(s);
  const BigInt ten_power = BigInt::power(10, magnitude);
  const BigInt num = s > 0 ? ten_power : BigInt(1);
  const BigInt den = s > 0 ? BigInt(1) : ten_power;
  // 2^k <= num / den < 2^(k + 1).
  std::int64_t k = static_cast<std::int64_t>(num.bit_length()) - static_cast<std::int64_t>(den.bit_length());
  // The difference of the bit lengths is either k or k + 1. Comparing by a left shift of the
  // smaller side keeps the test exact.
  const bool below =
      k >= 0 ? num < den.shl(static_cast<std::uint64_t>(k)) : num.shl(static_cast<std::uint64_t>(-k)) < den;
  if (below) --k;
  BigInt dividend = num;
  BigInt divisor = den;
  if (79 - k >= 0) {
    dividend = num.shl(static_cast<std::uint64_t>(79 - k));
  } else {
    divisor = den.shl(static_cast<std::uint64_t>(k - 79));
  }
  auto [q, rem] = dividend.div_rem(divisor);
  const BigInt twice = rem.shl(1);
  if (twice > divisor || (twice == divisor && q.is_odd())) q += BigInt(1);
  const std::vector<std::uint64_t> limbs = q.limbs();
  // Holds the normalisation that extended_product builds on. A rounding carry to 2^80 would have
  // 81 bits and throw here.
  check_invariant(limbs.size() == 2 && q.bit_length() == 80, "decimal power significand has 80 bits");
  return Long{(static_cast<u128>(limbs[1]) << 64) | limbs[0], k + 16383};
}

// One tenth with its significand truncated, as the extended unit holds it.
constexpr Long kOneTenth{(static_cast<u128>(0xCCCCULL) << 64) | 0xCCCCCCCCCCCCCCCCULL, 16379};

// 17 digits as an integer in [10^16, 10^17) and the exponent R of 0.D * 10^R.
struct Digits17 {
  std::uint64_t value;
  std::int64_t exponent;
};

// Scales x into [0.1, 1) by rounded 80-bit products, then reads off 17 digits. The products are
// not associative once rounded, so their order and the choice of powers are part of the result.
Digits17 digits17(double x) {
  const DoubleParts d = double_parts(x);
  check_invariant(d.significand != 0, "decimal digits need a non-zero finite value");
  const int z = std::countl_zero(d.significand);
  // Moves the top bit of the significand to bit 79; the exponent term makes up for the shift by z
  // + 16.
  Long v{static_cast<u128>(d.significand) << (z + 16), d.exponent - z + 16446};

  // Exponent estimate in 32-bit two's complement, as the extended code does it.
  const std::uint32_t h = static_cast<std::uint32_t>(v.significand >> 64);
  const std::uint32_t b = static_cast<std::uint32_t>(v.biased_exponent);
  // 19728 / 65536 is close to log10(2), so the upper half of t estimates the decimal exponent,
  // with the leading significand bits as a correction. For x = 5, t is 109980 and r is 1; for x =
  // 1, t is 65519 and r is 0. The unsigned arithmetic wraps by design of the formula, and r takes
  // its sign from the cast.
  const std::uint32_t t = ((b >> 8) + ((h >> 7) & ~1u)) * 77u + b * 19728u - 323162868u;
  const std::int64_t r = static_cast<std::int32_t>(t) >> 16;

  if (r != 0) {
    std::int64_t a = r < 0 ? -r : r;
    std::int64_t step = r < 0 ? 1 : -1;
    // Multiplies by 10^-r one octal digit of |r| at a time, lowest first. For r = 20 the digits
    // are 4 and 2, so the factors are 10^-4 and 10^-16. Zero digits must be skipped, as
    // decimal_power refuses exponent zero.
    for (;;) {
      const std::int64_t digit = a % 8;
      if (digit != 0) v = extended_product(v, decimal_power(step * digit));
      if (a < 8) break;
      a /= 8;
      step *= 8;
    }
  }
  std::int64_t exponent = r;
  // The scaled value is still one or more, so one further tenth is taken and R grows by one. For x
  // = 1, r is 0 and the result is 0.1 * 10^1; for x = 5 the scaled value is already 0.5 and R
  // stays 1.
  if (v.biased_exponent >= 16383) {
    v = extended_product(v, kOneTenth);
    exponent = r + 1;
  }
  // F = scaled value * 2^88; the scaled value lies in [0.1, 1).
  const std::int64_t shift = v.biased_exponent - 16374;
  check_invariant(shift >= 0 && shift <= 8, "scaled decimal value lies in [0.1, 1)");
  const u128 f = v.significand << shift;
  // floor(F * 10^17 / 2^88) = floor(F * 5^17 / 2^71); F * 5^17 < 2^128.
  const u128 scaled = f * kFiveTo17;
  std::uint64_t digits = static_cast<std::uint64_t>(scaled >> 71);
  const u128 discarded = scaled & ((static_cast<u128>(1) << 71) - 1);
  // Rounds half up on the 71 discarded bits. For x = 1 the truncated tenth leaves the floor at
  // 9999999999999999, and this step brings it to 10^16.
  if (discarded >= (static_cast<u128>(1) << 70)) ++digits;
  // A carry out of the top digit would leave 18 digits, so 10^17 becomes 10^16 with the next
  // exponent.
  if (digits == kTenTo17) {
    digits = kTenTo16;
    ++exponent;
  }
  return {digits, exponent};
}

// The 17 digits as characters.
void write_digits17(std::uint64_t value, char* out) {
  // Fills from the last place backwards. The buffer needs room for 17 characters, and no
  // terminator is written.
  for (int i = 16; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

void check_precision(std::size_t precision) {
  check_invariant(precision < 65535, "fixed notation precision is at most 65534");
}

// Text of an infinity or NaN, with the name after "1." treated as if it were fraction digits:
// padded with zeros or cut to precision. Precision 6 gives "1.#INF00"; precision 2 gives "1.#J",
// as the cut raises the last kept character. The sign comes from the sign bit, so a NaN can carry
// one too.
std::string special_text(double x, std::size_t precision) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  std::string_view q;
  if (fraction == 0) {
    q = "#INF";
  } else if (bits == 0xFFF8000000000000ULL) {
    q = "#IND";
  } else if ((fraction >> 51) != 0) {
    q = "#QNAN";
  } else {
    q = "#SNAN";
  }
  std::string out;
  out.reserve(3 + precision);
  if ((bits >> 63) != 0) out += '-';
  out += "1.";
  const std::size_t start = out.size();
  out.append(q.substr(0, precision));
  if (precision > q.size()) out.append(precision - q.size(), '0');
  // Every character after "#" is above "4", so the cut always rounds up.
  if (precision > 0 && precision < q.size()) ++out[start + precision - 1];
  return out;
}

// Decimal text of digit values.
std::string digit_chars(const std::vector<std::uint8_t>& digits) {
  std::string s(digits.size(), '0');
  for (std::size_t i = 0; i < digits.size(); ++i) s[i] = static_cast<char>('0' + digits[i]);
  return s;
}

// 10^i as 128-bit integers, i = 0..38.
struct TenPowers {
  u128 v[39];
  constexpr TenPowers() : v() {
    v[0] = 1;
    for (int i = 1; i < 39; ++i) v[i] = v[i - 1] * 10;
  }
};
constexpr TenPowers kTen{};

// floor(l * 2^h * 10^s) in 128-bit integers; empty outside their reach.
std::optional<u128> scaled_floor(std::uint64_t l, std::int64_t h, std::int64_t s) {
  if (s >= 0) {
    if (s > 22) return std::nullopt;
    const u128 m = static_cast<u128>(l) * kTen.v[s];  // below 2^127
    if (h >= 0) {
      if (h >= 127 || (h > 0 && (m >> (127 - h)) != 0)) return std::nullopt;
      return m << h;
    }
    return h <= -128 ? 0 : m >> -h;
  }
  if (s < -38) return std::nullopt;
  if (h >= 0) {
    if (h > 74) return std::nullopt;
    return (static_cast<u128>(l) << h) / kTen.v[-s];
  }
  // floor(floor(l / 2^k) / 10^-s) = floor(l / (2^k 10^-s)).
  return h <= -64 ? 0 : (l >> -h) / kTen.v[-s];
}

// The first seven digits of the exact value (truncated, padded with zeros) and
// its exponent E. Rounding half up to six digits or fewer looks at no digit
// beyond the seventh, so these stand for the whole expansion there.
DigitSequence leading_exact_digits(double x) {
  const DoubleParts d = double_parts(x);
  // Estimate E from the double, then correct it against the exact value.
  std::int64_t e = static_cast<std::int64_t>(std::floor(std::log10(std::fabs(x))));
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::optional<u128> v = scaled_floor(d.significand, d.exponent, 6 - e);
    if (!v) break;
    if (*v >= 10000000) {
      ++e;
    } else if (*v < 1000000) {
      --e;
    } else {
      DigitSequence out;
      out.digits.resize(7);
      std::uint64_t w = static_cast<std::uint64_t>(*v);
      for (int i = 6; i >= 0; --i) {
        out.digits[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(w % 10);
        w /= 10;
      }
      out.exponent = e;
      return out;
    }
  }
  // Reached when 128 bits do not suffice or the estimate does not settle. The resize cuts without
  // rounding, as the seventh digit must stay a truncated one.
  DigitSequence exact = exact_digits(x);
  exact.digits.resize(7, 0);
  return exact;
}

}  // namespace

// Multiplies two normalised values from their 16-bit words, rounding to 80 bits with ties to even.
// Word products below column 4 are left out, carries included, so the result can differ from the
// correctly rounded product; adding them could change digits that digits17 produces.
Long extended_product(const Long& a, const Long& b) {
  std::uint64_t aw[5];
  std::uint64_t bw[5];
  for (int i = 0; i < 5; ++i) {
    aw[i] = static_cast<std::uint64_t>(a.significand >> (16 * i)) & 0xFFFF;
    bw[i] = static_cast<std::uint64_t>(b.significand >> (16 * i)) & 0xFFFF;
  }
  // Column sums of the word products with i + j >= 4 (each below 5 * 2^32),
  // then P = sum of column c shifted by 16 * (c - 4).
  const std::uint64_t c4 = aw[0] * bw[4] + aw[1] * bw[3] + aw[2] * bw[2] + aw[3] * bw[1] + aw[4] * bw[0];
  const std::uint64_t c5 = aw[1] * bw[4] + aw[2] * bw[3] + aw[3] * bw[2] + aw[4] * bw[1];
  const std::uint64_t c6 = aw[2] * bw[4] + aw[3] * bw[3] + aw[4] * bw[2];
  const std::uint64_t c7 = aw[3] * bw[4] + aw[4] * bw[3];
  const std::uint64_t c8 = aw[4] * bw[4];
  u128 p = static_cast<u128>(c8) << 64;
  p += static_cast<u128>(c7) << 48;
  p += static_cast<u128>(c6) << 32;
  p += static_cast<u128>(c5) << 16;
  p += c4;
  check_invariant(p != 0, "extended product of normalised values");
  std::int64_t exponent = a.biased_exponent + b.biased_exponent - 16382;
  const u128 top = static_cast<u128>(1) << 95;
  // With normalised inputs c8 is at least 2^30, so p is at least 2^94 and one shift is enough. For
  // 1 * 1, p is 2^94 and the exponent goes from 16384 to 16383.
  while (p < top) {
    p <<= 1;
    --exponent;
  }
  u128 m = p >> 16;
  const std::uint64_t low = static_cast<std::uint64_t>(p) & 0xFFFF;
  if (low > 0x8000 || (low == 0x8000 && (m & 1) != 0)) ++m;
  // Rounding up a significand of all ones gives 2^80, which is halved to stay normalised.
  if (m == kBit80) {
    m = kBit79;
    ++exponent;
  }
  return Long{m, exponent};
}

// Returns a copy, so callers hold nothing that needs the lock.
Long decimal_power(std::int64_t s) {
  check_invariant(s != 0, "decimal power exponent is not zero");
  PowerCache& cache = DECIMAL_POWERS();
  {
    const std::lock_guard lock(cache.mutex);
    const auto it = cache.powers.find(s);
    if (it != cache.powers.end()) return it->second;
  }
  const Long value = compute_decimal_power(s);
  const std::lock_guard lock(cache.mutex);
  cache.powers.emplace(s, value);
  return value;
}

// The result means 0.D * 10^exponent: 5 gives a "5" followed by 16 zeros, with exponent 1.
DigitText decimal_digits(double x) {
  check_invariant(std::isfinite(x) && x > 0, "decimal digits need a finite value above zero");
  const Digits17 d = digits17(x);
  DigitText out{std::string(17, '0'), d.exponent};
  write_digits17(d.value, out.digits.data());
  return out;
}

// For a negative binary exponent -k, l / 2^k equals l * 5^k / 10^k, so the digits of l * 5^k are
// those of the value. 0.375 as 3 * 2^-3 gives 375 and exponent 3 - 3 - 1 = -1, that is 3.75 *
// 10^-1. Trailing zeros are kept.
DigitSequence exact_digits(double x) {
  check_invariant(std::isfinite(x) && x != 0, "exact digits need a finite non-zero value");
  const DoubleParts d = double_parts(x);
  const BigInt l = BigInt::from_uint64(d.significand);
  BigInt n;
  if (d.exponent < 0) {
    n = l * BigInt::power(5, static_cast<std::uint64_t>(-d.exponent));
  } else {
    n = l.shl(static_cast<std::uint64_t>(d.exponent));
  }
  const std::string text = n.magnitude_decimal();
  DigitSequence out;
  out.digits.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) out.digits[i] = static_cast<std::uint8_t>(text[i] - '0');
  const std::int64_t count = static_cast<std::int64_t>(text.size());
  out.exponent = d.exponent < 0 ? count + d.exponent - 1 : count - 1;
  return out;
}

// Returns exactly n digits, padding a shorter input with zeros. Only digit n decides the rounding,
// which is enough for half up. Digits 9995 with n = 3 carry through every kept digit and become
// 100 with the exponent raised by one.
DigitSequence round_half_up(const DigitSequence& value, std::size_t n) {
  check_invariant(n >= 1, "rounding keeps at least one digit");
  DigitSequence out;
  out.exponent = value.exponent;
  if (value.digits.size() <= n) {
    out.digits = value.digits;
    out.digits.resize(n, 0);
    return out;
  }
  out.digits.assign(value.digits.begin(), value.digits.begin() + static_cast<std::ptrdiff_t>(n));
  if (value.digits[n] >= 5) {
    std::size_t i = n;
    while (i > 0 && out.digits[i - 1] == 9) {
      out.digits[i - 1] = 0;
      --i;
    }
    if (i == 0) {
      out.digits.assign(n, 0);
      out.digits[0] = 1;
      ++out.exponent;
    } else {
      ++out.digits[i - 1];
    }
  }
  return out;
}

// Writes 0.T * 10^exponent with precision digits after the point, rounded half up. The point is
// written even at precision 0: T = "15" with exponent 1 gives "2.". The sign is kept when the
// digits round to zero, as in "-0.00".
std::string fixed_field(std::string_view t, std::int64_t exponent, std::size_t precision, bool negative) {
  check_precision(precision);
  const std::int64_t p = static_cast<std::int64_t>(precision);
  const std::int64_t len = static_cast<std::int64_t>(t.size());
  // The number of digits of T that come before the rounding position. Below zero the value is
  // under a tenth of the last place, so the default "0" stands.
  const std::int64_t l = exponent + p;
  // N, the digits of T before the rounding position rounded half up on the
  // next digit, as `head` followed by `zeros` zero digits.
  std::string_view head = "0";
  std::size_t zeros = 0;
  // Declared at this level because head may view it until the digits are copied out.
  std::string rounded;  // only when the kept digits must be incremented
  if (l == 0) {
    if (!t.empty() && t[0] >= '5') head = "1";
  } else if (l > 0 && l < len) {
    head = t.substr(0, static_cast<std::size_t>(l));
    if (t[static_cast<std::size_t>(l)] >= '5') {
      rounded.assign(head);
      std::size_t i = rounded.size();
      while (i > 0 && rounded[i - 1] == '9') rounded[--i] = '0';
      if (i == 0) {
        rounded.insert(rounded.begin(), '1');
      } else {
        ++rounded[i - 1];
      }
      head = rounded;
    }
  } else if (l >= len) {
    head = t;
    zeros = static_cast<std::size_t>(l - len);
  }
  // As an integer: no leading zeros, "0" for zero.
  const std::size_t first = head.find_first_not_of('0');
  if (first == std::string_view::npos) {
    head = "0";
    zeros = 0;
  } else {
    head.remove_prefix(first);
  }

  const std::size_t digits = head.size() + zeros;
  // At least one digit stands before the point, so small values get a leading zero.
  const std::size_t width = digits > precision + 1 ? digits : precision + 1;
  const std::size_t sign = negative ? 1 : 0;
  std::string out(sign + width + 1, '0');
  char* d = out.data();
  if (negative) d[0] = '-';
  // The padded digits (zeros from the constructor, then the head, then the
  // zeros of N), then the fraction moves one place right for the point.
  char* digit_start = d + sign + (width - digits);
  std::memcpy(digit_start, head.data(), head.size());
  const std::size_t int_len = width - precision;
  char* point = d + sign + int_len;
  // The ranges overlap, hence memmove. For "5" with exponent -1 and precision 2, the buffer holds
  // "0050", becomes "0005" and then "0.05".
  std::memmove(point + 1, point, precision);
  *point = '.';
  return out;
}

// Places beyond the 17 digits are zeros, not the exact expansion: 1e23 at precision 0 gives
// "99999999999999992000000.". Negative zero is written without a sign.
std::string fixed_decimal(double x, std::size_t precision) {
  if (!std::isfinite(x)) return special_text(x, precision);
  if (x == 0) return fixed_field("0", 0, precision, false);
  const Digits17 d = digits17(std::fabs(x));
  char chars[17];
  write_digits17(d.value, chars);
  return fixed_field(std::string_view(chars, 17), d.exponent, precision, x < 0);
}

// Text without a point is returned unchanged, so the zeros of "100" survive; "2.500" becomes "2.5"
// and "2." becomes "2".
std::string trim_fraction_zeros(std::string_view text) {
  if (text.find('.') == std::string_view::npos) return std::string(text);
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == '0') --end;
  if (end > 0 && text[end - 1] == '.') --end;
  return std::string(text.substr(0, end));
}

std::string stream_fixed_decimal(double x, std::size_t precision) {
  // A NaN fails the comparison and passes through unchanged, so its sign comes from special_text
  // alone. An infinity or other negative value gets its sign at the end.
  double b = -x > x ? -x : x;
  std::string text;
  if (std::isinf(b)) {
    // Scaling an infinity changes nothing; write its special text without the
    // 5000 zeros the bounded scaling loop would insert.
    text = fixed_decimal(b, precision);
  } else if (b >= 1e35) {
    std::size_t zeros = 0;
    // Each pass divides by about 10^10 in double arithmetic and owes ten zeros before the point. A
    // value near 1e36 takes one pass. The products round, so the digits may differ from those of
    // fixed_decimal on the same value.
    do {
      b = b * 1e-10;
      zeros += 10;
    } while (!(b < 1e35) && zeros < 5000);
    text = fixed_decimal(b, precision);
    const std::size_t point = text.find('.');
    text.insert(point, zeros, '0');
  } else {
    text = fixed_decimal(b, precision);
  }
  if (x < 0) text.insert(text.begin(), '-');
  return text;
}

// Six significant digits with trailing zeros removed, in exponent form when the rounded exponent
// is below -4 or above 5. Digits 1234567 with exponent 6 give "1.23457e+006".
std::string stream_general_decimal(double x) {
  if (x == 0) return "0";
  if (!std::isfinite(x)) {
    // The special texts of fixed notation, uncut: "1.#INF", "-1.#IND", "1.#QNAN".
    const std::string s = special_text(x, 5);
    return trim_fraction_zeros(s);
  }
  const bool negative = x < 0;
  const DigitSequence exact = leading_exact_digits(x);
  const DigitSequence g = round_half_up(exact, 6);
  const std::int64_t e6 = g.exponent;
  if (e6 < -4 || e6 > 5) {
    std::string mantissa;
    if (negative) mantissa += '-';
    mantissa += static_cast<char>('0' + g.digits[0]);
    mantissa += '.';
    for (std::size_t i = 1; i < 6; ++i) mantissa += static_cast<char>('0' + g.digits[i]);
    // Trimmed before the exponent is added; otherwise the final zero of an exponent such as
    // "e+010" would be lost.
    std::string out = trim_fraction_zeros(mantissa);
    out += 'e';
    out += e6 < 0 ? '-' : '+';
    std::string exp = std::to_string(e6 < 0 ? -e6 : e6);
    if (exp.size() < 3) exp.insert(0, 3 - exp.size(), '0');
    out += exp;
    return out;
  }
  // Fixed form: six digits again, five when the rounding above carried.
  const std::int64_t n = exact.exponent - e6 + 6;
  const DigitSequence h = round_half_up(exact, static_cast<std::size_t>(n));
  std::string digits = digit_chars(h.digits);
  const std::int64_t want = h.exponent - e6 + 6;
  if (static_cast<std::int64_t>(digits.size()) < want)
    digits.append(static_cast<std::size_t>(want) - digits.size(), '0');
  const std::size_t min_width = static_cast<std::size_t>(6 - e6);
  // Supplies the zeros after the point for negative exponents. For 0.0123, e6 is -2 and "123000"
  // is widened to eight digits, giving "0.0123000" before trimming.
  if (digits.size() < min_width) digits.insert(0, min_width - digits.size(), '0');
  std::string out;
  if (negative) out += '-';
  // All six digits are integer digits here, so their zeros must not be trimmed.
  if (e6 == 5) {
    out += digits;
    return out;
  }
  const std::size_t fraction = static_cast<std::size_t>(5 - e6);
  out.append(digits, 0, digits.size() - fraction);
  out += '.';
  out.append(digits, digits.size() - fraction, fraction);
  return trim_fraction_zeros(out);
}

// Three significant digits without exponent notation: the precision 3 - R makes fixed_field round
// after the third digit. 12.5 has R = 2 and one decimal, and 0.0625 has R = -1 and four. The bound
// below 1000 keeps R at most 3, so the precision cannot go negative; 999.6 still rounds to "1000".
std::string general_rgb_decimal(double x) {
  if (x == 0) return "0";
  check_invariant(std::isfinite(x) && x > 0 && x < 1000, "colour component text needs 0 <= x < 1000");
  const Digits17 d = digits17(x);
  char chars[17];
  write_digits17(d.value, chars);
  const std::string text =
      fixed_field(std::string_view(chars, 17), d.exponent, static_cast<std::size_t>(3 - d.exponent), false);
  return trim_fraction_zeros(text);
}

std::array<std::string, 4> stream_general_decimals(const std::array<double, 4>& values) {
  return {stream_general_decimal(values[0]), stream_general_decimal(values[1]), stream_general_decimal(values[2]),
          stream_general_decimal(values[3])};
}

}  // namespace quillory::decimal_format
