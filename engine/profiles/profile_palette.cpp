/*
 * Turns JSON into palette commands and applies them to a profile's palette. Parsing checks only
 * the structure and lets bad numbers through as NaN; apply_palette_command then checks the values.
 * Replace and Choose store the same quantised palette in the target and in the runtime's backup,
 * which is what Revert copies back. Commands that can fail do all their checks before the first
 * write, which is how a refused command leaves both objects unchanged.
 */
#include "engine/profiles/profile_palette.h"

#include <array>
#include <cmath>
#include <string_view>
#include <utility>

namespace quillory {
namespace {

constexpr std::string_view kChannelsSentence = "Palette must contain four normalized BGRA channels per color.";
constexpr std::string_view kCountSentence = "Number of colors must be an integer from 2 through 24.";

// Colour counts a profile can hold: 2 is the fewest a trace can separate,
// 24 the most the palette stage analyses.
constexpr double kFewestColors = 2;
// run_advanced_profile writes out the same limits, 2 and 24, and the same sentence for itself, so
// a change here has to be made there too.
constexpr double kMostColors = 24;
// Add may grow a palette to one colour more than a count accepts.
constexpr std::size_t kAddLimitChannels = 25 * 4;

constexpr std::array<std::pair<std::string_view, PaletteAction>, 8> kActions = {{
    {"count", PaletteAction::Count},
    {"replace", PaletteAction::Replace},
    {"choose", PaletteAction::Choose},
    {"color", PaletteAction::Color},
    {"add", PaletteAction::Add},
    {"delete", PaletteAction::Delete},
    {"revert", PaletteAction::Revert},
    {"source", PaletteAction::Source},
}};

// The finite test is needed because trunc of infinity equals infinity. NaN fails as well, so
// callers may cast an accepted value once they have checked its range: 3.0 passes, 2.5 does not.
bool integral(double v) { return std::isfinite(v) && v == std::trunc(v); }

// Checks a channel list like every palette of the engine; empty lists are
// accepted as an empty palette.
std::expected<std::vector<float>, InputError> palette_or_empty(const std::vector<double>& channels) {
  if (channels.empty()) return std::vector<float>{};
  return pixel_input::read_palette_colors(channels);
}

std::expected<std::optional<bool>, InputError> set_count(PaletteTarget& target, double count) {
  // Range comparisons alone would let NaN through, since each of them is false for it; integral()
  // turns it away first.
  if (!integral(count) || count < kFewestColors || count > kMostColors) return pixel_input::fail(kCountSentence);
  const bool changed = target.color_count != count;
  target.color_count = count;
  return changed;
}

// The division is done on integers, so only whole colours count: 8 channels are 2 colours.
double color_total(const std::vector<float>& palette) { return static_cast<double>(palette.size() / 4); }

}  // namespace

std::expected<std::vector<double>, InputError> profile_palette::json_numbers(const Json* value) {
  if (!value || !value->is_array()) return pixel_input::fail(kChannelsSentence);
  std::vector<double> numbers;
  numbers.reserve(value->size());
  for (const Json& element : *value) {
    // NaN holds the place of a bad element, so length and positions survive: ["x", 0.5] becomes
    // [NaN, 0.5]. Booleans are not JSON numbers and become NaN too.
    numbers.push_back(element.is_number() ? element.get<double>() : std::numeric_limits<double>::quiet_NaN());
  }
  return numbers;
}

std::expected<PaletteCommand, InputError> PaletteCommand::from_json(const Json& value) {
  if (!value.is_object()) return pixel_input::fail("Choose a palette command.");
  const Json* action = json_read::find(value, "action");
  const PaletteAction* found = nullptr;
  if (action && action->is_string()) {
    const auto& text = action->get_ref<const std::string&>();
    for (const auto& [name, kind] : kActions) {
      // The pointer stays valid after the loop because the binding is a reference into the static
      // table; binding by value would leave it dangling. The match is exact and case-sensitive.
      if (text == name) found = &kind;
    }
  }
  if (!found)
    return pixel_input::fail("Choose count, replace, choose, color, add, delete, revert or source for the palette.");
  PaletteCommand command;
  command.action = *found;
  switch (command.action) {
    case PaletteAction::Count: command.value = json_read::number_or_nan(value, "count"); break;
    case PaletteAction::Replace:
    case PaletteAction::Choose: {
      auto channels = profile_palette::json_numbers(json_read::find(value, "palette"));
      if (!channels) return std::unexpected(channels.error());
      command.channels = std::move(*channels);
      break;
    }
    case PaletteAction::Color: {
      command.value = json_read::number_or_nan(value, "index");
      auto channels = profile_palette::json_numbers(json_read::find(value, "color"));
      if (!channels) return std::unexpected(channels.error());
      command.channels = std::move(*channels);
      break;
    }
    case PaletteAction::Delete: command.value = json_read::number_or_nan(value, "index"); break;
    case PaletteAction::Add:
    case PaletteAction::Revert:
    case PaletteAction::Source: break;
  }
  return command;
}

std::expected<PaletteRuntime, InputError> read_palette_runtime(const Json& value) {
  const Json* customized = json_read::find(value, "customized");
  if (!customized || !customized->is_boolean()) return pixel_input::fail("Expected palette runtime state.");
  auto backup = profile_palette::json_numbers(json_read::find(value, "backup"));
  if (!backup) return std::unexpected(backup.error());
  auto channels = palette_or_empty(*backup);
  if (!channels) return std::unexpected(channels.error());
  return PaletteRuntime{std::move(*channels), customized->get<bool>()};
}

std::expected<std::optional<bool>, InputError> apply_palette_command(PaletteTarget& target, PaletteRuntime& runtime,
                                                                     PaletteCommand command) {
  switch (command.action) {
    case PaletteAction::Count: return set_count(target, command.value);

    case PaletteAction::Replace:
    case PaletteAction::Choose: {
      // An empty list gets through here. Replace then stores an empty palette with a count of 0,
      // while Choose is refused by set_count because 0 is below 2.
      auto channels = palette_or_empty(command.channels);
      if (!channels) return std::unexpected(channels.error());
      std::vector<float> quantized = pixel_input::quantize_sixteen_bit_channels(*channels);
      // Choose takes the palette's size as the colour count; set_count
      // changes nothing when it refuses, so the target stays whole.
      if (command.action == PaletteAction::Choose) {
        if (auto counted = set_count(target, color_total(quantized)); !counted) return counted;
      }
      target.palette_color_count = color_total(quantized);
      // The backup is a copy and has to be taken before the palette is moved into the target
      // below.
      runtime.backup = quantized;
      runtime.customized = false;
      target.palette = std::move(quantized);
      return std::nullopt;
    }

    case PaletteAction::Color: {
      auto channels = pixel_input::read_palette_colors(command.channels);
      if (!channels) return std::unexpected(channels.error());
      if (channels->size() != 4) return pixel_input::fail("A palette color needs four BGRA channels.");
      if (!integral(command.value)) return pixel_input::fail("Choose an integer palette color index.");
      // An integral index outside the palette writes no colour but still
      // counts as the user's own change.
      if (command.value >= 0 && command.value < color_total(target.palette)) {
        const std::vector<float> quantized = pixel_input::quantize_sixteen_bit_channels(*channels);
        // Index 2 starts at channel 8 and overwrites channels 8 to 11. The cast is sound only
        // because the index is known to be whole and within the palette.
        const auto first = static_cast<std::size_t>(command.value) * 4;
        for (std::size_t c = 0; c < 4; ++c) target.palette[first + c] = quantized[c];
      }
      runtime.customized = true;
      return std::nullopt;
    }

    case PaletteAction::Add:
      // The limit is 100 channels. At 96 (24 colours) an opaque white one is appended, making 25;
      // at 100 the command still succeeds but changes nothing, the customized flag included.
      if (target.palette.size() < kAddLimitChannels) {
        target.palette.insert(target.palette.end(), {1.0f, 1.0f, 1.0f, 1.0f});
        target.palette_color_count = color_total(target.palette);
        runtime.customized = true;
      }
      return std::nullopt;

    case PaletteAction::Delete: {
      const double index = command.value;
      // The index is checked before it becomes an iterator offset, since an erase outside the
      // vector is undefined. With 3 colours, 0 to 2 are accepted; index 1 removes channels 4 to 7.
      if (!integral(index) || index < 0 || index >= color_total(target.palette)) {
        return pixel_input::fail("Choose an existing palette color.");
      }
      const auto first = target.palette.begin() + static_cast<std::ptrdiff_t>(index) * 4;
      target.palette.erase(first, first + 4);
      runtime.customized = true;
      return std::nullopt;
    }

    case PaletteAction::Revert:
      // Copied rather than moved, so the backup survives and a later Revert works again. With
      // nothing chosen yet the backup is empty, and so is the palette afterwards.
      target.palette = runtime.backup;
      target.palette_color_count = color_total(runtime.backup);
      runtime.customized = false;
      return std::nullopt;

    case PaletteAction::Source:
      // Only the target's palette is emptied. The backup stays, so a Revert after this brings the
      // last chosen palette back.
      target.palette.clear();
      target.palette_color_count = 2;
      runtime.customized = false;
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace quillory
