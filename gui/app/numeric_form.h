#pragma once
// The numeric form's one field: a whole number in the plain format (the
// host's format plays no part, so "1,000" and "1.5" are refused everywhere)
// within the bounds of its settings key.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quillory::gui::numeric_form {

struct Bounds {
  std::int64_t lower = 0;
  std::int64_t upper = 0;
  bool operator==(const Bounds&) const = default;
};

// "colorCount": 2 to 24 (2 to 12 for a basic batch); "minimumPixels": 0 and
// up; every other key 1 to 12.
Bounds bounds(std::string_view key, bool batch_mode, bool advanced);

// The typed number, or "Enter a whole number." / "Enter a number from L to U.".
std::expected<std::int32_t, std::string> read(std::string_view key, std::string_view text, bool batch_mode,
                                              bool advanced);

}  // namespace quillory::gui::numeric_form
