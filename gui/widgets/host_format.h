#pragma once
// Numbers as the user types them, in the host's own number format (decimal
// and group separators, native digits, minus sign) with the plain format
// (full stop as decimal separator) as the fallback, and the colour picker's
// text forms: hexadecimal colour codes and opacity percentages. Texts are
// UTF-8, as the window's text fields hold them.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QLocale;

namespace quillory::gui {

// The four texts the host's number format is read from.
enum class LocaleItem : std::uint8_t { decimal_separator, group_separator, zero_digit, negative_sign };

// Reads one item as UTF-16 text, or gives the system's error text.
using LocaleSource = std::function<std::expected<std::u16string, std::string>(LocaleItem item)>;

// The source that reads a Qt locale.
LocaleSource qt_locale_source(const QLocale& locale);

struct NumericLocale {
  char32_t decimal = U'.';
  char32_t group = U',';  // U+0000 when the format has no group separator
  char32_t zero = U'0';   // the ten digits are zero to zero + 9
  char32_t plus = U'+';
  char32_t minus = U'-';
  char32_t exponent = U'e';

  // The plain format: full stop, comma, ASCII digits.
  static NumericLocale plain() { return {}; }
  // The format `source` describes, or the sentence of the first item that
  // cannot be read or is not one character. Only the first character of each
  // text counts.
  static std::expected<NumericLocale, std::string> read(const LocaleSource& source);
  // The process's host format from the system locale, read once on first use
  // and kept, error included: later locale changes are not seen.
  static const std::expected<NumericLocale, std::string>& host();

  // Each tries this format, then the plain one, and gives the first success.
  std::optional<std::int32_t> integer(std::string_view text) const;
  std::optional<double> decimal_number(std::string_view text) const;
  // The typed percentage as a fraction (50 % gives 0.5).
  std::optional<double> percent(std::string_view text) const;

  bool operator==(const NumericLocale&) const = default;
};

// A colour with red, green and blue from 0 to 1.
struct RgbColor {
  float red = 0;
  float green = 0;
  float blue = 0;
  bool operator==(const RgbColor&) const = default;
};

namespace color_picker {

// "#f0a", "ff00aa" and "##FF00AA" all read as the same colour.
std::optional<RgbColor> parse_hex(std::string_view text);
// "#" and six upper-case digits, red first.
std::string to_hex(RgbColor color);
// An opacity percentage from 0 to 100 as a fraction.
std::optional<float> parse_percent(std::string_view text);

}  // namespace color_picker

}  // namespace quillory::gui
