#pragma once
// The palette of a settings profile, edited one small command at a time: set
// the colour count, replace or choose a whole palette, change, add or delete
// one colour, go back to the palette last chosen, or empty it again.
//
// Palettes are flat lists of single-precision channels, four per colour in
// the order blue, green, red, alpha, each from 0 to 1.

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <vector>

#include "engine/core/json_read.h"
#include "engine/core/pixel_input.h"

namespace quillory {

// The eight edits, in the order of their "action" texts.
enum class PaletteAction : std::uint8_t { Count, Replace, Choose, Color, Add, Delete, Revert, Source };

// One palette edit. `value` is the colour count of Count and the colour
// index of Color and Delete; `channels` the list of Replace, Choose and
// Color. Numbers arrive unchecked (a missing one is NaN):
// apply_palette_command validates them.
struct PaletteCommand {
  PaletteAction action = PaletteAction::Add;
  double value = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> channels;

  // {"action": "count" | "replace" | "choose" | "color" | "add" | "delete" | "revert" | "source", ...}.
  static std::expected<PaletteCommand, InputError> from_json(const Json& value);
};

// What the user last chose, so that a revert can go back to it.
struct PaletteRuntime {
  std::vector<float> backup;  // the palette last set by Replace or Choose, already quantised
  bool customized = false;    // changed by Color, Add or Delete since then
  bool operator==(const PaletteRuntime&) const = default;
};

// {"backup": [...], "customized": bool}; the backup is checked, not quantised.
std::expected<PaletteRuntime, InputError> read_palette_runtime(const Json& value);

// The three places a command updates: in a profile run, the profile's
// colorCount, paletteColorCount and palette.
struct PaletteTarget {
  double color_count = 0;
  double palette_color_count = 0;
  std::vector<float> palette;
  bool operator==(const PaletteTarget&) const = default;
};

namespace profile_palette {

// The numbers of a JSON array, NaN for every element that is not a number.
// A missing value or one that is not an array is refused.
std::expected<std::vector<double>, InputError> json_numbers(const Json* value);

}  // namespace profile_palette

// Applies one command. Only Count answers a flag: whether the colour count
// changed. On failure the target and the runtime are left as they were.
std::expected<std::optional<bool>, InputError> apply_palette_command(PaletteTarget& target, PaletteRuntime& runtime,
                                                                     PaletteCommand command);

}  // namespace quillory
