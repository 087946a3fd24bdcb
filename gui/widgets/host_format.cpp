/*
 * Turns typed text into numbers and colours, and colours back into text. NumericLocale::read
 * collects the host's signs through a LocaleSource, and host keeps the result of one such read.
 * The integer, decimal and percent readers share parse_in_formats, where normalize rewrites the
 * text in ASCII form and a strict parser then accepts or refuses the whole of it. The color_picker
 * functions use no locale: they trim Unicode white space and take ASCII digits only. Text that
 * cannot be read gives an empty optional, not a partial value.
 */
#include "gui/widgets/host_format.h"

#include <QLocale>
#include <QString>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "engine/core/numeric.h"
#include "engine/core/utf8.h"

namespace quillory::gui {

namespace {

// Decodes UTF-8 into code points; nothing for malformed text, which no
// number rule accepts anyway.
std::optional<std::u32string> code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // A length of 0 marks malformed text. The inner loop reads the following bytes without a
    // bounds check, so it relies on this length staying inside the text.
    const std::size_t length = utf8::sequence_length(text, i);
    if (length == 0) return std::nullopt;
    const auto lead = static_cast<std::uint8_t>(text[i]);
    // The mask removes the length bits of the lead byte, and each further byte adds six bits. For
    // C3 A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 is 0xE9, "é".
    char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
    out.push_back(value);
    i += length;
  }
  return out;
}

// The characters the number rules treat as spaces.
bool in_space_set(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || c == 0x180E ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Unicode's White_Space property, which the colour fields trim.
bool is_white_space(char32_t c) {
  // Not interchangeable with in_space_set: this set has U+0085 and lacks U+180E, the other the
  // reverse.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
char32_t ascii_lower(char32_t c) { return (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c; }
char32_t ascii_upper(char32_t c) { return (c >= U'a' && c <= U'z') ? c - (U'a' - U'A') : c; }

// The text in plain ASCII number form for one format, or nothing when the
// format cannot read it.
std::optional<std::string> normalize(const NumericLocale& format, std::string_view typed) {
  const auto decoded = code_points(typed);
  if (!decoded) return std::nullopt;
  // A view into `decoded`, which must therefore live until the function returns.
  std::u32string_view text = *decoded;
  while (!text.empty() && in_space_set(text.front())) text.remove_prefix(1);

  // Shortcut for ASCII text in a format that already uses the ASCII signs: nothing needs
  // translating, so only the trailing spaces go. Wrong characters are left for the parser to
  // refuse.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; });
  if (ascii && format.decimal == U'.' && format.zero == U'0' && format.plus == U'+' && format.minus == U'-' &&
      format.exponent == U'e' && (format.group == U',' || format.group == U'\0')) {
    while (!text.empty() && in_space_set(text.back())) text.remove_suffix(1);
    return std::string(text.begin(), text.end());
  }

  std::string out;
  // The first matching branch wins, so the format's own signs are tested before plain letters and
  // spaces. With a decimal comma, "1,5" becomes "1.5". A group separator becomes a comma, which
  // neither parser accepts, so grouped digits fail in this format.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    // Relies on a script's ten digits having consecutive code points: with zero at U+0660, U+0663
    // gives '3'.
    if (c >= format.zero && c <= format.zero + 9) {
      out.push_back(static_cast<char>('0' + (c - format.zero)));
    } else if (is_ascii_digit(c)) {
      // ASCII digits are read even when the host has digits of its own.
      out.push_back(static_cast<char>(c));
    } else if (c == format.plus) {
      out.push_back('+');
    } else if (c == format.minus) {
      out.push_back('-');
    } else if (c == format.decimal) {
      out.push_back('.');
    } else if (format.group != U'\0' && (c == format.group || (format.group == 0xA0 && c == U' '))) {
      // A no-break space group separator is often typed as an ordinary space.
      out.push_back(',');
    } else if (c == format.exponent || (is_ascii_letter(format.exponent) && c == ascii_upper(format.exponent))) {
      out.push_back('e');
    } else if (is_ascii_letter(c)) {
      // Letters are let through so that words such as "inf" and "nan" reach parse_double; other
      // words fail there.
      out.push_back(static_cast<char>(ascii_lower(c)));
    } else if (in_space_set(c)) {
      // Trailing spaces end the number; a space inside it spoils it.
      if (!std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), in_space_set)) return std::nullopt;
      // Only spaces remain, so the number is complete.
      break;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::int32_t> parse_integer(std::string_view text) {
  std::size_t start = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) start = 1;
  // Refuses empty text and a lone sign, which also makes reading text[0] below valid.
  if (start == text.size()) return std::nullopt;
  // Checking the digits first matters for text like "+-5": once the plus is skipped, from_chars
  // would read it as -5.
  if (!std::all_of(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes a minus but no plus.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  // Overflow fails instead of clamping: "2147483647" is read, "2147483648" is not.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Checks the decimal number syntax: sign, digits with at most one full stop
// and at least one digit, then an optional exponent with at least one digit.
bool valid_number_syntax(std::string_view text) {
  // Accepts "5.", ".5" and "1e-3"; refuses ".", "1e" and "1.2.3".
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      ++i;
      ++exponent_digits;
    }
    if (exponent_digits == 0) return false;
  }
  // Whatever the scan could not use, such as a comma, an inner space or a second full stop, is
  // still left here and fails the text.
  return i == text.size();
}

// The power of ten of a number in that syntax with a non-zero digit, with a
// saturated exponent: enough to tell a huge number from a tiny one.
std::int64_t decimal_order(std::string_view text) {
  // Expects text that passed valid_number_syntax, so it is not empty. "250e400" gives 3 + 400 =
  // 403, and "0.05e-400" gives -2 - 400 = -402.
  std::size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  std::int64_t order = 0;
  bool seen_nonzero = false;
  bool after_point = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      after_point = true;
    } else if (!after_point) {
      if (seen_nonzero || text[i] != '0') ++order;
      seen_nonzero = seen_nonzero || text[i] != '0';
    } else if (!seen_nonzero) {
      --order;
      seen_nonzero = text[i] != '0';
    }
  }
  std::int64_t exponent = 0;
  if (i < text.size()) {
    ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Capping at every digit keeps the multiplication by ten from overflowing, however long the
    // exponent is.
    for (; i < text.size(); ++i) exponent = std::min<std::int64_t>(exponent * 10 + (text[i] - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  return order + exponent;
}

// Folds A to Z alone, so the result does not depend on the C locale.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(static_cast<unsigned char>(x)) == ascii_lower(static_cast<unsigned char>(y));
         });
}

// The words are tested before the syntax check, which would refuse them for having no digit. A
// typed "inf" or "nan" thus succeeds, and a caller that needs a finite number must check for it.
// "-nan" and "infinity" fail.
std::optional<double> parse_double(std::string_view text) {
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "+inf")) {
    return std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(text, "-inf")) return -std::numeric_limits<double>::infinity();
  if (equals_ignoring_case(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
  if (!valid_number_syntax(text)) return std::nullopt;
  if (text[0] == '+') text.remove_prefix(1);
  // from_chars rounds correctly and reports a result that overflows, or that
  // underflows to zero from a non-zero number, as out of range: both fail.
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

template <typename Parse>
auto parse_in_formats(const NumericLocale& format, std::string_view text, Parse parse)
    -> decltype(parse(std::string_view{})) {
  // The given format goes first because its reading takes precedence. Where the comma is the
  // decimal sign and the point the group sign, "1,5" is read in the first pass, while "1.5" fails
  // there and is left to the plain pass.
  for (const NumericLocale& pass : {format, NumericLocale::plain()}) {
    if (const auto normal = normalize(pass, text)) {
      // Text that normalizes but does not parse also moves on to the next format.
      if (auto value = parse(std::string_view(*normal))) return value;
    }
  }
  return std::nullopt;
}

std::string_view item_name(LocaleItem item) {
  switch (item) {
    case LocaleItem::decimal_separator: return "decimal separator";
    case LocaleItem::group_separator: return "group separator";
    case LocaleItem::zero_digit: return "zero digit";
    case LocaleItem::negative_sign: return "negative sign";
  }
  return "number format";
}

// Trims Unicode white space at both ends of UTF-8 text.
std::string_view trim_white_space(std::string_view text) {
  const auto decoded = code_points(text);
  // Malformed text comes back untrimmed; the parsers that follow refuse its non-ASCII bytes.
  if (!decoded) return text;
  std::size_t front = 0;
  std::size_t back = text.size();
  for (char32_t c : *decoded) {
    if (!is_white_space(c)) break;
    // `front` counts bytes while the loop walks code points, so it advances by the length of each
    // encoded character.
    front += utf8::sequence_length(text, front);
  }
  // The back > front test keeps text made only of spaces from being trimmed twice: both offsets
  // meet and the result is empty.
  for (auto it = decoded->rbegin(); it != decoded->rend() && back > front; ++it) {
    if (!is_white_space(*it)) break;
    // Steps back over continuation bytes (binary 10xxxxxx) to the lead byte, so a character is
    // removed whole.
    std::size_t start = back - 1;
    while (start > front && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    back = start;
  }
  // The result points into the caller's text and is valid only as long as that text.
  return text.substr(front, back - front);
}

std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

}  // namespace

LocaleSource qt_locale_source(const QLocale& locale) {
  // Captures a copy of the locale, so the returned source can outlive the argument.
  return [locale](LocaleItem item) -> std::expected<std::u16string, std::string> {
    switch (item) {
      case LocaleItem::decimal_separator: return locale.decimalPoint().toStdU16String();
      case LocaleItem::group_separator: return locale.groupSeparator().toStdU16String();
      case LocaleItem::zero_digit: return locale.zeroDigit().toStdU16String();
      case LocaleItem::negative_sign: return locale.negativeSign().toStdU16String();
    }
    return std::unexpected(std::string("unknown locale item"));
  };
}

std::expected<NumericLocale, std::string> NumericLocale::read(const LocaleSource& source) {
  NumericLocale format;
  // Pairs each question with the field its answer fills, so one loop applies the same checks to
  // all of them.
  const std::array<std::pair<LocaleItem, char32_t*>, 4> items{{
      {LocaleItem::decimal_separator, &format.decimal},
      {LocaleItem::group_separator, &format.group},
      {LocaleItem::zero_digit, &format.zero},
      {LocaleItem::negative_sign, &format.minus},
  }};
  for (const auto& [item, target] : items) {
    const std::string name(item_name(item));
    auto text = source(item);
    // The first failure ends the read, so a half-filled format is not returned.
    if (!text) return std::unexpected("Cannot read the host " + name + ": " + text.error() + ".");
    if (text->empty()) {
      // Only the group separator may be missing. It is then stored as U+0000, which normalize
      // takes as "no grouping".
      if (item != LocaleItem::group_separator) return std::unexpected("The host " + name + " is empty.");
      *target = U'\0';
      continue;
    }
    const char16_t first = text->front();
    // A character beyond U+FFFF arrives as two surrogates. Half of such a pair is no character, so
    // the format is refused.
    if (first >= 0xD800 && first <= 0xDFFF) {
      return std::unexpected("The host " + name + " is not a single Unicode character.");
    }
    *target = first;
  }
  // The source is not asked for these two; they are the same for every host.
  format.plus = U'+';
  format.exponent = U'e';
  return format;
}

const std::expected<NumericLocale, std::string>& NumericLocale::host() {
  // Read on the first call and then kept for the life of the program, an error included. Later
  // changes to the system settings are not picked up.
  static const std::expected<NumericLocale, std::string> format = read(qt_locale_source(QLocale::system()));
  return format;
}

std::optional<std::int32_t> NumericLocale::integer(std::string_view text) const {
  return parse_in_formats(*this, text, parse_integer);
}

std::optional<double> NumericLocale::decimal_number(std::string_view text) const {
  return parse_in_formats(*this, text, parse_double);
}

std::optional<double> NumericLocale::percent(std::string_view text) const {
  // Removes one sign, and only at the very end. For "50 %" the space left behind is trimmed during
  // normalizing, giving 0.5.
  if (!text.empty() && text.back() == '%') text.remove_suffix(1);
  const auto value = decimal_number(text);
  if (!value) return std::nullopt;
  // No range is enforced: "250%" gives 2.5.
  return *value * 0.01;
}

namespace color_picker {

std::optional<RgbColor> parse_hex(std::string_view text) {
  // Spaces go before the '#' signs and are not trimmed again, so " #fff" is read but "# fff" is
  // not.
  text = trim_white_space(text);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  std::string digits;
  // The size is in bytes. A single three-byte character gets past this test, but hex_value refuses
  // its bytes.
  if (text.size() == 3) {
    // The short form doubles each digit: "1af" becomes "11aaff".
    for (char c : text) digits.append(2, c);
  } else if (text.size() == 6) {
    digits = text;
  } else {
    return std::nullopt;
  }
  std::array<float, 3> channels{};
  for (std::size_t channel = 0; channel < 3; ++channel) {
    const auto high = hex_value(digits[2 * channel]);
    const auto low = hex_value(digits[2 * channel + 1]);
    if (!high || !low) return std::nullopt;
    // Two digits make one byte, scaled to 0 to 1: "80" is 8 * 16 + 0 = 128, and 128 / 255 is about
    // 0.502.
    channels[channel] = static_cast<float>(*high * 16 + *low) / 255.0f;
  }
  return RgbColor{channels[0], channels[1], channels[2]};
}

std::string to_hex(RgbColor color) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "#";
  for (float channel : {color.red, color.green, color.blue}) {
    // Values outside 0 to 1 are clamped first, so 1.7 writes "FF". 0.5 scales to 127.5 and rounds
    // up to 128, "80". Rounding, not truncating, lets a byte read by parse_hex come back
    // unchanged.
    const float scaled = round_half_away(clamp_keep_nan(channel, 0.0f, 1.0f) * 255.0f);
    const auto byte = static_cast<unsigned>(saturating_cast<std::uint8_t>(scaled));
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xF]);
  }
  return out;
}

std::optional<float> parse_percent(std::string_view text) {
  // Trims on both sides of removing the percent signs: " 50 % " becomes "50 %", then "50 " and
  // finally "50", which gives 0.5.
  text = trim_white_space(text);
  while (!text.empty() && text.back() == '%') text.remove_suffix(1);
  text = trim_white_space(text);
  if (!valid_number_syntax(text)) return std::nullopt;  // the words inf and nan are never an opacity either
  if (text[0] == '+') text.remove_prefix(1);
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return std::nullopt;
  // from_chars reports too large and too small alike, so the two cases are told apart below.
  if (error == std::errc::result_out_of_range) {
    // Too large is no opacity; too small to tell from zero reads as zero.
    double wide = 0;
    const auto [wide_end, wide_error] = std::from_chars(text.data(), text.data() + text.size(), wide);
    // As a double, "1e-50" is below 1 and counts as zero, while "1e50" is refused. If the double
    // is out of range too, the power of ten decides: "1e-400" gives -399 and reads as zero,
    // "1e400" gives 401 and fails.
    const bool underflow = wide_error == std::errc{} ? std::abs(wide) < 1.0 : decimal_order(text) <= 0;
    if (!underflow) return std::nullopt;
    value = text[0] == '-' ? -0.0f : 0.0f;
  } else if (error != std::errc{}) {
    return std::nullopt;
  }
  // Both ends are allowed. Negative zero passes as well, since -0.0f is not less than 0.0f, so
  // "-1e-50" is accepted.
  if (!std::isfinite(value) || value < 0.0f || value > 100.0f) return std::nullopt;
  return value / 100.0f;
}

}  // namespace color_picker

}  // namespace quillory::gui
