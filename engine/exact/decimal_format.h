#pragma once
// Decimal text of doubles, the same digit for digit on every machine and in
// every locale ("." is the point, "-" the minus sign).
//
// Two digit generators feed the notations:
// - decimal_digits: the first 17 significant digits of a double from a fixed
//   sequence of 80-bit extended-precision steps, emulated in integers (never
//   long double, which rounds differently on near-ties);
// - exact_digits: every digit of the exact binary value.
// Fixed notation rounds half up on the 17 digits; general notation rounds the
// exact expansion half up.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::decimal_format {

// 0.T1T2T3... * 10^exponent: the point stands before the first digit.
struct DigitText {
  std::string digits;  // ASCII digits, 17 of them for a non-zero finite input
  std::int64_t exponent = 0;
  friend bool operator==(const DigitText&, const DigitText&) = default;
};

// D1.D2D3... * 10^exponent: the point stands after the first digit.
struct DigitSequence {
  std::vector<std::uint8_t> digits;  // digit values 0 to 9, not characters
  std::int64_t exponent = 0;
  friend bool operator==(const DigitSequence&, const DigitSequence&) = default;
};

// An 80-bit extended value: significand * 2^(biased_exponent - 16383 - 79),
// the significand with bit 79 set.
struct Long {
  unsigned __int128 significand = 0;
  std::int64_t biased_exponent = 0;
  friend bool operator==(const Long&, const Long&) = default;
};

// Product of two extended values as the 80-bit unit forms it: 16-bit word
// products with the ten lowest partial products dropped, rounded half to even.
Long extended_product(const Long& a, const Long& b);

// 10^s (s != 0) rounded to an 80-bit significand; served from the shared
// powers cache, computed once per exponent.
Long decimal_power(std::int64_t s);

// First 17 significant digits of a finite x > 0.
DigitText decimal_digits(double x);

// Every digit of the exact value of a finite, non-zero x (sign ignored).
DigitSequence exact_digits(double x);

// The sequence rounded half up to n digits (n >= 1), or padded with zeros.
DigitSequence round_half_up(const DigitSequence& value, std::size_t n);

// Fixed notation of 0.T * 10^exponent with `precision` decimals, rounded half
// up on the digits of T; the point is always written.
std::string fixed_field(std::string_view digits, std::int64_t exponent, std::size_t precision, bool negative);

// Fixed notation of x from its 17 digits; infinities and NaNs as "1." and
// "#INF", "#IND", "#QNAN" or "#SNAN" cut and rounded to the precision.
std::string fixed_decimal(double x, std::size_t precision);

// Removes trailing fraction zeros and then a bare trailing point.
std::string trim_fraction_zeros(std::string_view text);

// Fixed notation for any magnitude: magnitudes of 1e35 and more are scaled
// down by 1e-10 steps first and the removed digits come back as zeros.
std::string stream_fixed_decimal(double x, std::size_t precision);

// Six significant digits from the exact value, rounded half up; fixed form for
// decimal exponents -4..5, otherwise a mantissa and a three-digit exponent.
std::string stream_general_decimal(double x);

// Three significant digits in fixed form without trailing zeros, for colour
// components 0 <= x < 1000.
std::string general_rgb_decimal(double x);

// stream_general_decimal of each of four values, in order.
std::array<std::string, 4> stream_general_decimals(const std::array<double, 4>& values);

}  // namespace quillory::decimal_format
