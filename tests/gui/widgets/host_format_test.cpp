/*
 * Feeds typed text to the number, percent, colour and opacity parsers and checks what they make of
 * it, along with how a NumericLocale is built from a locale's own texts. The locale texts come in
 * through a callback, so fixed maps can stand in for the host's settings. The formats built from
 * those maps are constants that the later tables share by pointer. In the tables an empty optional
 * means that the text is refused, and SCOPED_TRACE puts the row's name or text into a failure
 * message.
 */
#include "gui/widgets/host_format.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>

namespace quillory::gui {
namespace {

using Texts = std::map<LocaleItem, std::u16string>;

// The lambda holds its own copy of the map, so the source stays valid after this function returns.
// An item missing from the map makes at() throw instead of returning the error side, so a map has
// to list each item that read asks for.
LocaleSource source_of(Texts texts) {
  return [texts](LocaleItem item) -> std::expected<std::u16string, std::string> { return texts.at(item); };
}

// value() throws if the read fails. For the namespace constants below that would happen during
// static initialisation and end the program before a test runs.
NumericLocale format_of(Texts texts) { return NumericLocale::read(source_of(std::move(texts))).value(); }

// The full stop is the group separator here, which makes "1.5" unreadable in the host pass and
// leaves it to the plain one.
const NumericLocale kCommaDecimal = format_of({{LocaleItem::decimal_separator, u","},
                                               {LocaleItem::group_separator, u"."},
                                               {LocaleItem::zero_digit, u"0"},
                                               {LocaleItem::negative_sign, u"-"}});
// U+00A0 is both the group separator here and white space that may surround a number, so the two
// passes can judge the same character differently.
const NumericLocale kNoBreakGroup = format_of({{LocaleItem::decimal_separator, u","},
                                               {LocaleItem::group_separator, u"\u00a0"},
                                               {LocaleItem::zero_digit, u"0"},
                                               {LocaleItem::negative_sign, u"-"}});
// Only the zero digit is given. The other digits follow it in Unicode order, so U+0661 is 1 and
// U+0662 is 2.
const NumericLocale kArabicIndic = format_of({{LocaleItem::decimal_separator, u"\u066b"},
                                              {LocaleItem::group_separator, u"\u066c"},
                                              {LocaleItem::zero_digit, u"\u0660"},
                                              {LocaleItem::negative_sign, u"-"}});
const NumericLocale kPlain = NumericLocale::plain();

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(NumericLocale, ReadTakesTheFirstCharacterOfEachItem) {
  // The maps supply four items but the format has six fields; '+' and 'e' come out the same here
  // and in the next comparison without being supplied.
  EXPECT_EQ(kCommaDecimal, (NumericLocale{U',', U'.', U'0', U'+', U'-', U'e'}));
  // ",x" yields ',' alone, and the three digits yield the first. An empty group separator is
  // accepted and becomes U+0000, while an empty decimal separator, zero digit or negative sign is
  // an error, as the next test shows.
  const NumericLocale longer = format_of({{LocaleItem::decimal_separator, u",x"},
                                          {LocaleItem::group_separator, u""},
                                          {LocaleItem::zero_digit, u"\u06f0\u06f1\u06f2"},
                                          {LocaleItem::negative_sign, u"\u2212"}});
  EXPECT_EQ(longer, (NumericLocale{U',', U'\0', U'\u06f0', U'+', U'\u2212', U'e'}));
  // Qt's own description of a locale, for one with a decimal comma.
  auto german = NumericLocale::read(qt_locale_source(QLocale(QLocale::German, QLocale::Germany)));
  ASSERT_TRUE(german.has_value());
  EXPECT_EQ(german->decimal, U',');
  EXPECT_EQ(german->group, U'.');
  EXPECT_EQ(german->zero, U'0');
  EXPECT_EQ(*NumericLocale::read(qt_locale_source(QLocale::c())), kPlain);
}

TEST(NumericLocale, ReadReportsTheFirstItemItCannotUse) {
  const std::u16string lone_surrogate(1, char16_t(0xD83D));
  const struct {
    const char* name;
    LocaleItem item;
    std::optional<std::u16string> text;  // none: the system refuses the read
    // The sentence wraps the system's message and ends it with a full stop that the message itself
    // lacks. A full surrogate pair, here U+1D7CE, gets the same sentence as a lone half: an item
    // has to fit in one UTF-16 unit.
    const char* sentence;
  } cases[] = {
      {"refused", LocaleItem::decimal_separator, std::nullopt,
       "Cannot read the host decimal separator: The data area passed to a system call is too small."},
      {"refused group", LocaleItem::group_separator, std::nullopt,
       "Cannot read the host group separator: The data area passed to a system call is too small."},
      {"empty decimal", LocaleItem::decimal_separator, u"", "The host decimal separator is empty."},
      {"empty zero", LocaleItem::zero_digit, u"", "The host zero digit is empty."},
      {"empty minus", LocaleItem::negative_sign, u"", "The host negative sign is empty."},
      {"surrogate", LocaleItem::negative_sign, lone_surrogate,
       "The host negative sign is not a single Unicode character."},
      {"surrogate pair", LocaleItem::zero_digit, u"\U0001D7CE",
       "The host zero digit is not a single Unicode character."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = [&](LocaleItem item) -> std::expected<std::u16string, std::string> {
      // The other items get a usable single character, so the item under test is the only one that
      // can fail.
      if (item != c.item) return std::u16string(item == LocaleItem::group_separator ? u"," : u".");
      if (!c.text) return std::unexpected(std::string("The data area passed to a system call is too small"));
      return *c.text;
    };
    const auto read = NumericLocale::read(source);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.sentence);
  }
}

// Comparing addresses, not contents, shows that both calls return the same object.
TEST(NumericLocale, HostIsReadOnceAndKept) { EXPECT_EQ(&NumericLocale::host(), &NumericLocale::host()); }

// Both parsers run on the same text. A row with a number but no integer is readable as a double
// and either has a fraction, point or exponent, is infinite, or does not fit in 32 bits.
struct NumberCase {
  const char* name;
  const NumericLocale* format;
  const char* text;
  std::optional<std::int32_t> integer;
  std::optional<double> number;
};

// Results worked out by hand from the two passes: the host format first,
// then the plain one.
TEST(NumericLocale, TypedNumbersReadInTheHostFormatThenThePlainOne) {
  // "1.234,5" fails both passes: the host pass takes no group separators and the plain one no
  // comma. "1e400" and "1e-400" are refused instead of becoming infinity or zero, yet "0e-400" is
  // a true zero. The smallest integer is written as -2147483647 - 1 because 2147483648 does not
  // fit in an int.
  const NumberCase cases[] = {
      {"host decimal comma", &kCommaDecimal, "1,5", std::nullopt, 1.5},
      {"full stop is the host group, plain decimal", &kCommaDecimal, "1.5", std::nullopt, 1.5},
      {"grouped host number", &kCommaDecimal, "1.234,5", std::nullopt, std::nullopt},
      {"host exponent in capitals", &kCommaDecimal, "1,5E2", std::nullopt, 150.0},
      {"host integer", &kCommaDecimal, "-42", -42, -42.0},
      {"ordinary space as no-break group", &kNoBreakGroup, "1 234", std::nullopt, std::nullopt},
      {"trailing space is a group in the host pass", &kNoBreakGroup, " 42 ", 42, 42.0},
      {"no-break space group", &kNoBreakGroup, "1\u00a0234", std::nullopt, std::nullopt},
      {"Arabic-Indic digits", &kArabicIndic, "\u0661\u0662", 12, 12.0},
      {"Arabic-Indic decimal", &kArabicIndic, "\u0661\u066b\u0665", std::nullopt, 1.5},
      {"ASCII digits in an Arabic-Indic format", &kArabicIndic, "12", 12, 12.0},
      {"space inside", &kPlain, "12 3", std::nullopt, std::nullopt},
      {"trailing spaces", &kPlain, "12   ", 12, 12.0},
      {"leading tab and no-break space", &kPlain, "\t\u00a012", 12, 12.0},
      {"trailing ideographic space", &kPlain, "12\u3000", 12, 12.0},
      {"other character", &kPlain, "12\u00b7", std::nullopt, std::nullopt},
      {"integer too large", &kPlain, "2147483648", std::nullopt, 2147483648.0},
      {"smallest integer", &kPlain, "-2147483648", -2147483647 - 1, -2147483648.0},
      {"plus sign", &kPlain, "+7", 7, 7.0},
      {"lone plus", &kPlain, "+", std::nullopt, std::nullopt},
      {"lone minus", &kPlain, "-", std::nullopt, std::nullopt},
      {"empty", &kPlain, "", std::nullopt, std::nullopt},
      {"two signs", &kPlain, "+-1", std::nullopt, std::nullopt},
      {"group comma never parses", &kPlain, "1,234", std::nullopt, std::nullopt},
      {"overflow", &kPlain, "1e400", std::nullopt, std::nullopt},
      {"underflow", &kPlain, "1e-400", std::nullopt, std::nullopt},
      {"zero with a tiny exponent", &kPlain, "0e-400", std::nullopt, 0.0},
      {"smallest subnormal", &kPlain, "5e-324", std::nullopt, 4.9406564584124654e-324},
      {"infinity in capitals", &kPlain, "INF", std::nullopt, kInf},
      {"negative infinity", &kPlain, "-inf", std::nullopt, -kInf},
      {"infinity spelled out", &kPlain, "infinity", std::nullopt, std::nullopt},
      {"leading point", &kPlain, ".5", std::nullopt, 0.5},
      {"trailing point", &kPlain, "5.", std::nullopt, 5.0},
      {"point alone", &kPlain, ".", std::nullopt, std::nullopt},
      {"two points", &kPlain, "1.2.3", std::nullopt, std::nullopt},
      {"exponent without digits", &kPlain, "1e", std::nullopt, std::nullopt},
      {"signed exponent", &kPlain, "25e-1", std::nullopt, 2.5},
      {"correctly rounded", &kPlain, "0.1", std::nullopt, 0.1},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.format->integer(c.text), c.integer);
    EXPECT_EQ(c.format->decimal_number(c.text), c.number);
  }
  // NaN is unequal to itself, so a table row with EXPECT_EQ could not pass; it is checked apart.
  const auto not_a_number = kPlain.decimal_number("NaN");
  ASSERT_TRUE(not_a_number.has_value());
  EXPECT_TRUE(std::isnan(*not_a_number));
  // -0.0 equals 0.0, so only the sign bit shows that the minus survived.
  EXPECT_TRUE(std::signbit(*kPlain.decimal_number("-0")));
}

TEST(NumericLocale, PercentDropsOneFinalPercentSign) {
  // The sign is optional, and white space may stand before it but not after. "50 %" loses the sign
  // and leaves "50 ", which reads as 50; "50% " ends in a space, so its sign stays and spoils the
  // number. "50%%" still has one sign left after the drop.
  const struct {
    const NumericLocale* format;
    const char* text;
    std::optional<double> fraction;
  } cases[] = {
      {&kPlain, "50%", 0.5},           {&kPlain, " 50 ", 0.5},          {&kPlain, "50 %", 0.5},
      {&kPlain, "50% ", std::nullopt}, {&kPlain, "50%%", std::nullopt}, {&kCommaDecimal, "12,5%", 0.125},
      {&kPlain, "%", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.format->percent(c.text), c.fraction);
  }
}

TEST(ColorPicker, HexCodesReadThreeOrSixDigitsAfterAnyLeadingMarks) {
  // With three digits each one is doubled: 0af becomes 00 AA FF, and AA is 170.
  const RgbColor cyan_blue{0.0f, 170.0f / 255.0f, 1.0f};
  // Four and five digits are refused, not padded or cut. "+0a0f0" has six characters, but a sign
  // is no hex digit, and white space is tolerated around the code but not inside it.
  const struct {
    const char* text;
    std::optional<RgbColor> color;
  } cases[] = {
      {"#0af", cyan_blue},     {"00aaff", cyan_blue},    {"##00AAff", cyan_blue},   {" \u00a0#0AF\u3000", cyan_blue},
      {"#0a0f", std::nullopt}, {"#0a0f0", std::nullopt}, {"#+0a0f0", std::nullopt}, {"#00aaf-", std::nullopt},
      {"#ggg", std::nullopt},  {"", std::nullopt},       {"#", std::nullopt},       {"#0 af", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(color_picker::parse_hex(c.text), c.color);
  }
}

TEST(ColorPicker, ToHexClampsRoundsHalvesAwayAndWritesUpperCase) {
  EXPECT_EQ(color_picker::to_hex({1.2f, 0.5f, -0.1f}), "#FF8000");  // 127.5 rounds to 128
  // 171 is AB in hex; rounding brings the product back to 171 even if the float division was
  // inexact.
  EXPECT_EQ(color_picker::to_hex({0.0f, 1.0f, 171.0f / 255.0f}), "#00FFAB");
  // NaN has no place in the range and is written as 00.
  EXPECT_EQ(color_picker::to_hex({std::nanf(""), 0.0f, 1.0f}), "#0000FF");
}

TEST(ColorPicker, OpacityPercentReadsZeroTo100) {
  // The result is a fraction, so 12.5 gives 0.125. Unlike NumericLocale::percent, more than one
  // final sign is accepted, as in "100%%". Values outside 0 to 100 are refused, not clamped, while
  // "1e-50" is too small for a float and reads as 0.
  const struct {
    const char* text;
    std::optional<float> opacity;
  } cases[] = {
      {"100%%", 1.0f},       {"50", 0.5f},          {" 50 % ", 0.5f},   {"12.5", 0.125f},       {"101", std::nullopt},
      {"-1", std::nullopt},  {"-0", 0.0f},          {"1e-50", 0.0f},    {"1e50", std::nullopt}, {"inf", std::nullopt},
      {"nan", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {"%", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(color_picker::parse_percent(c.text), c.opacity);
  }
}

}  // namespace
}  // namespace quillory::gui
