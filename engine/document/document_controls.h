#pragma once
// The user's controls for one open image (DocumentSettings), read from and
// written to their JSON object, the stage keys built from them, and the batch
// controls laid over each document of a batch run.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/json_fwd.h"
#include "engine/core/pixel_input.h"
#include "engine/document/held_json.h"

namespace quillory {

// Default values are those of a newly opened document.
struct DocumentSettings {
  std::int32_t category = -1;    // -1 unclassified yet; 0 photograph, 1 blended artwork, 2 flat artwork, 3 unclassified
  std::int32_t quality = 1;      // 0 high, 1 medium, 2 low (3 accepted, no word)
  std::int32_t sensitivity = 1;  // colour sensitivity: 0 high, 1 medium, 2 low
  bool advanced = false;
  bool anti_alias = true;
  std::int32_t background_mode = -1;
  std::array<float, 4> background{};    // BGRA, 0..1
  std::int32_t complexity = 5;          // 1..12
  std::int32_t minimum_pixels = 0;      // 0..2147483647
  std::int32_t artifact_rejection = 0;  // 0 none, 1 moderate, 2 aggressive
  bool cluster_colors = true;
  std::int32_t palette_mode = 1;  // 0 two colours, 1 fixed, 2 flexible, 3 none chosen
  std::vector<float> palette;     // flat BGRA channels, at most 256 colours
  std::int32_t smoothness = 6;    // 1..12
  bool detect_corners = true;
  std::int32_t curve_complexity = 6;  // 1..12
  bool smoothing_anti_alias = true;

  DocumentSettings clone() const { return *this; }
  // The 17 keys in their fixed order; channels written as the doubles equal to their floats.
  Json to_json() const;
  bool operator==(const DocumentSettings&) const = default;
};

// Reads all 17 keys (other keys are ignored), stopping at the first bad one.
std::expected<DocumentSettings, InputError> read_document_settings(const Json& value);

// Channels from a JSON array: none when absent, not an array or holding a
// non-number; a single NaN channel when some number is not finite or lies
// outside 0..1 (callers reject it as not finite).
std::optional<std::vector<float>> unit_channels(const Json* value);

// The controls of a batch run, laid over each document's settings.
struct BatchControls {
  std::vector<float> palette;               // flat BGRA; empty unless a palette or advanced controls were given
  HeldJson overrides = HeldJson::object();  // normalised advanced document controls to impose
  std::int32_t category = 3;
  std::int32_t quality = 3;
  std::int32_t palette_mode = 3;
  std::int32_t color_count = 0;  // 0 automatic
  std::int32_t background_mode = 1;
  bool advanced = false;
};

std::expected<BatchControls, InputError> read_batch_controls(const Json& value);

// Colour text for keys: "[" + the channels from last to first in stream
// general notation, joined by ", " + "]"; one BGRA colour reads A, R, G, B.
std::string stream_color(std::span<const float> channels);

// Stage keys: a stage reruns only when its key differs from the stored one.
// The smoothing key begins with the segmentation key and the fitting key with
// the smoothing key; the palette key stands alone.
std::string document_palette_key(const DocumentSettings& settings);
std::string document_segmentation_key(const DocumentSettings& settings);
std::string document_smoothing_key(const DocumentSettings& settings, std::string_view segmentation_edits);
std::string document_fitting_key(const DocumentSettings& settings, std::string_view segmentation_edits);

namespace document_controls {

// The value when present, a number, finite and integral (3.0 counts); else none.
std::optional<double> integer(const Json* value);

}  // namespace document_controls
}  // namespace quillory
