/*
 * Turns the text typed into the numeric form into a checked number: parsing comes first and the
 * range of the key and mode second, so unreadable text never gets the range message.
 */
#include "gui/app/numeric_form.h"

#include "gui/widgets/host_format.h"

namespace quillory::gui::numeric_form {

Bounds bounds(std::string_view key, bool batch_mode, bool advanced) {
  if (key == "colorCount") return {2, batch_mode && !advanced ? 12 : 24};
  if (key == "minimumPixels") return {0, 2147483647};
  return {1, 12};
}

std::expected<std::int32_t, std::string> read(std::string_view key, std::string_view text, bool batch_mode,
                                              bool advanced) {
  const std::optional<std::int32_t> number = NumericLocale::plain().integer(text);
  if (!number) return std::unexpected(std::string("Enter a whole number."));
  const Bounds allowed = bounds(key, batch_mode, advanced);
  // Both ends are allowed: for "colorCount" in a basic batch 12 passes, 13 is refused with "from 2
  // to 12".
  if (*number < allowed.lower || *number > allowed.upper) {
    return std::unexpected("Enter a number from " + std::to_string(allowed.lower) + " to " +
                           std::to_string(allowed.upper) + ".");
  }
  return *number;
}

}  // namespace quillory::gui::numeric_form
