/*
 * Turns JSON controls into checked settings and turns settings into JSON and into the text keys
 * that tell whether a stage must run again. read_document_settings demands a complete object and
 * stops at the first bad value, while read_batch_controls accepts a partial one, fills it up from
 * default settings and sends it through the same reader. DocumentSettings::to_json writes the keys
 * that reader asks for, which lets callers lay a few keys over existing settings and read the
 * result back. The segmentation, smoothing and fitting keys are built by extending one another, so
 * a change to an early stage also changes the keys of the later ones.
 */
#include "engine/document/document_controls.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "engine/core/json_read.h"
#include "engine/exact/decimal_format.h"

namespace quillory {
namespace {

std::string whole(std::int64_t v) { return std::to_string(v); }

// A bounded integer control; missing, non-numeric, fractional and out-of-range
// values all give the key's one sentence.
std::expected<std::int32_t, InputError> bounded(const Json& object, const char* key, std::int64_t min, std::int64_t max,
                                                const std::string& sentence) {
  auto v = document_controls::integer(json_read::find(object, key));
  // The range is tested on the double before the cast below, which therefore always fits an int32;
  // the int64 limits can state the full int32 range.
  if (!v || *v < static_cast<double>(min) || *v > static_cast<double>(max)) return pixel_input::fail(sentence);
  return static_cast<std::int32_t>(*v);
}

// Builds the sentence from the key and its limits, for example "Document smoothness must be an
// integer from 1 through 12."
std::expected<std::int32_t, InputError> document_integer(const Json& object, const char* key, std::int64_t min,
                                                         std::int64_t max) {
  return bounded(
      object, key, min, max,
      std::string("Document ") + key + " must be an integer from " + whole(min) + " through " + whole(max) + ".");
}

std::expected<bool, InputError> document_flag(const Json& object, const char* key) {
  const Json* v = json_read::find(object, key);
  // There is no default and no conversion: a missing flag and the numbers 0 and 1 are refused
  // alike.
  if (!v || !v->is_boolean()) return pixel_input::fail(std::string("Document ") + key + " must be boolean.");
  return v->get<bool>();
}

// Finds the NaN that unit_channels returns in place of channels that are not finite or lie outside
// 0..1.
bool any_nan(const std::vector<float>& channels) {
  for (float c : channels) {
    if (std::isnan(c)) return true;
  }
  return false;
}

// Widening a float to double is exact, so narrowing it again in unit_channels gives back the same
// float and equal settings build equal keys after a round trip.
Json channels_json(std::span<const float> channels) {
  Json array = Json::array();
  for (float c : channels) array.push_back(static_cast<double>(c));
  return array;
}

}  // namespace

std::optional<double> document_controls::integer(const Json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  const double d = value->get<double>();
  // 2.5 fails the trunc comparison and 3.0 passes. The finite test is needed because infinity
  // equals its own truncation.
  if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
  return d;
}

std::optional<std::vector<float>> unit_channels(const Json* value) {
  if (!value || !value->is_array()) return std::nullopt;
  // Types are checked in a pass of their own, so a non-number anywhere wins over a bad range: [2,
  // "x"] gives none, while [2, 0.5] gives the single NaN.
  for (const Json& element : *value) {
    if (!element.is_number()) return std::nullopt;
  }
  std::vector<float> channels;
  channels.reserve(value->size());
  for (const Json& element : *value) {
    const double d = element.get<double>();
    // The double is tested before it is narrowed, so 1.00000001 is refused although it would round
    // to 1.0f.
    if (!std::isfinite(d) || d < 0.0 || d > 1.0) return std::vector<float>{std::numeric_limits<float>::quiet_NaN()};
    channels.push_back(static_cast<float>(d));
  }
  return channels;
}

// The tables pair each key with its inclusive limits and the member it fills. Their order decides
// which error is reported when several values are bad: choices first, then flags, levels,
// minimumPixels, backgroundMode, background and palette.
std::expected<DocumentSettings, InputError> read_document_settings(const Json& value) {
  if (!value.is_object()) return pixel_input::fail("Expected document controls.");
  DocumentSettings s;
  struct Bounded {
    const char* key;
    std::int64_t min, max;
    std::int32_t DocumentSettings::*field;
  };
  static constexpr Bounded kBounded[] = {
      {"category", -1, 3, &DocumentSettings::category},
      {"quality", 0, 3, &DocumentSettings::quality},
      {"sensitivity", 0, 2, &DocumentSettings::sensitivity},
      {"artifactRejection", 0, 2, &DocumentSettings::artifact_rejection},
      {"paletteMode", 0, 3, &DocumentSettings::palette_mode},
  };
  for (const Bounded& b : kBounded) {
    auto v = document_integer(value, b.key, b.min, b.max);
    if (!v) return std::unexpected(v.error());
    s.*b.field = *v;
  }
  struct Flag {
    const char* key;
    bool DocumentSettings::*field;
  };
  static constexpr Flag kFlags[] = {
      {"advanced", &DocumentSettings::advanced},
      {"antiAlias", &DocumentSettings::anti_alias},
      {"clusterColors", &DocumentSettings::cluster_colors},
      {"detectCorners", &DocumentSettings::detect_corners},
      {"smoothingAntiAlias", &DocumentSettings::smoothing_anti_alias},
  };
  for (const Flag& f : kFlags) {
    auto v = document_flag(value, f.key);
    if (!v) return std::unexpected(v.error());
    s.*f.field = *v;
  }
  // These share the form of kBounded but stand in a second table, so that a bad flag is reported
  // before a bad level.
  static constexpr Bounded kLevels[] = {
      {"smoothness", 1, 12, &DocumentSettings::smoothness},
      {"curveComplexity", 1, 12, &DocumentSettings::curve_complexity},
      {"complexity", 1, 12, &DocumentSettings::complexity},
  };
  for (const Bounded& b : kLevels) {
    auto v = document_integer(value, b.key, b.min, b.max);
    if (!v) return std::unexpected(v.error());
    s.*b.field = *v;
  }
  auto minimum =
      bounded(value, "minimumPixels", 0, 2147483647, "Document minimumPixels must be a nonnegative int32 integer.");
  if (!minimum) return std::unexpected(minimum.error());
  s.minimum_pixels = *minimum;
  auto mode = bounded(value, "backgroundMode", -2147483648LL, 2147483647,
                      "Document backgroundMode must be a signed int32 integer.");
  if (!mode) return std::unexpected(mode.error());
  s.background_mode = *mode;

  auto background = unit_channels(json_read::find(value, "background"));
  // An empty array is valid to unit_channels, so the size is tested here; the copy below relies on
  // exactly four channels.
  if (!background || background->size() != 4 || any_nan(*background)) {
    return pixel_input::fail("Document background must contain four finite unit BGRA channels.");
  }
  for (std::size_t i = 0; i < 4; ++i) s.background[i] = (*background)[i];

  const Json* palette = json_read::find(value, "palette");
  // The size is tested on the JSON array, because unit_channels may replace the channels by a
  // single NaN. 1024 channels make 256 colours; an empty palette passes and 6 channels do not.
  if (!palette || !palette->is_array() || palette->size() % 4 != 0 || palette->size() > 1024) {
    return pixel_input::fail("Document palette must contain up to 256 BGRA colors.");
  }
  auto channels = unit_channels(palette);
  if (!channels || any_nan(*channels)) {
    return pixel_input::fail("Document palette must contain finite unit BGRA channels.");
  }
  s.palette = std::move(*channels);
  return s;
}

Json DocumentSettings::to_json() const {
  Json j = Json::object();
  j["category"] = category;
  j["quality"] = quality;
  j["sensitivity"] = sensitivity;
  j["advanced"] = advanced;
  j["antiAlias"] = anti_alias;
  j["backgroundMode"] = background_mode;
  j["background"] = channels_json(background);
  j["complexity"] = complexity;
  j["minimumPixels"] = minimum_pixels;
  j["artifactRejection"] = artifact_rejection;
  j["clusterColors"] = cluster_colors;
  j["paletteMode"] = palette_mode;
  j["palette"] = channels_json(palette);
  j["smoothness"] = smoothness;
  j["detectCorners"] = detect_corners;
  j["curveComplexity"] = curve_complexity;
  j["smoothingAntiAlias"] = smoothing_anti_alias;
  return j;
}

// Checks the batch's own keys first, then runs the remaining document keys through
// read_document_settings. Missing keys keep their defaults, but a key that is present must be
// valid.
std::expected<BatchControls, InputError> read_batch_controls(const Json& value) {
  if (!value.is_object()) return pixel_input::fail("Batch image processing requires controls with an extension.");
  BatchControls b;
  if (const Json* advanced = json_read::find(value, "advanced")) {
    if (!advanced->is_boolean()) return pixel_input::fail("Batch advanced must be boolean.");
    b.advanced = advanced->get<bool>();
  }
  struct Optional3 {
    const char* key;
    std::int32_t BatchControls::*field;
  };
  static constexpr Optional3 kChoices[] = {
      {"category", &BatchControls::category},
      {"quality", &BatchControls::quality},
      {"paletteMode", &BatchControls::palette_mode},
  };
  for (const Optional3& c : kChoices) {
    const Json* v = json_read::find(value, c.key);
    if (!v) continue;
    auto i = document_controls::integer(v);
    // Unlike a document, a batch cannot ask for category -1; a key left out keeps the default 3.
    if (!i || *i < 0 || *i > 3) {
      return pixel_input::fail(std::string("Batch ") + c.key + " must be an integer from 0 through 3.");
    }
    b.*c.field = static_cast<std::int32_t>(*i);
  }
  // Tested after the loop because it needs both advanced and the final palette mode.
  if (b.palette_mode == 0 && !b.advanced) {
    return pixel_input::fail("Batch two-color processing requires paletteMode 1 and colorCount 2.");
  }
  // The default depends on the mode: 2 colours with advanced on, 0 for automatic otherwise. A
  // given count of 1 is refused in both modes.
  b.color_count = b.advanced ? 2 : 0;
  if (const Json* v = json_read::find(value, "colorCount")) {
    auto i = document_controls::integer(v);
    if (b.advanced) {
      if (!i || *i < 2 || *i > 24)
        return pixel_input::fail("Advanced batch colorCount must be an integer from 2 through 24.");
    } else if (!i || !(*i == 0 || (*i >= 2 && *i <= 12))) {
      return pixel_input::fail("Batch colorCount must be 0 for automatic or an integer from 2 through 12.");
    }
    b.color_count = static_cast<std::int32_t>(*i);
  }
  if (const Json* v = json_read::find(value, "backgroundMode")) {
    auto i = document_controls::integer(v);
    if (!i || !(*i == 0 || *i == 1 || *i == 3)) return pixel_input::fail("Batch backgroundMode must be 0, 1 or 3.");
    b.background_mode = static_cast<std::int32_t>(*i);
  }

  static constexpr const char* kAdvancedKeys[] = {
      "sensitivity",   "antiAlias",  "complexity",    "minimumPixels",   "artifactRejection",
      "clusterColors", "smoothness", "detectCorners", "curveComplexity", "smoothingAntiAlias"};
  // In basic mode, one palette or advanced key is enough to bring in the full document check;
  // without any, overrides and palette stay empty.
  bool any_document_key = value.contains("palette");
  for (const char* key : kAdvancedKeys) any_document_key = any_document_key || value.contains(key);
  if (!b.advanced && !any_document_key) return b;

  // The reader needs every key, so default settings fill the gaps and the batch's entries replace
  // them where given.
  Json merged = DocumentSettings{}.to_json();
  for (const auto& [key, entry] : value.items()) merged[key] = entry;
  merged["advanced"] = b.advanced;
  auto settings = read_document_settings(merged);
  if (!settings) return std::unexpected(settings.error());
  // Overrides are taken from the settings written back, not from the input, so a complexity given
  // as 7.0 is stored as the integer 7.
  const Json written = settings->to_json();
  for (const Json& channel : written.at("palette")) b.palette.push_back(static_cast<float>(channel.get<double>()));
  for (const char* key : kAdvancedKeys) {
    // Advanced mode imposes all ten keys, defaults included. Basic mode imposes only what the
    // caller named: {"complexity": 7} overrides complexity alone.
    if (b.advanced || value.contains(key)) b.overrides[key] = written.at(key);
  }
  return b;
}

std::string stream_color(std::span<const float> channels) {
  std::string text = "[";
  // The decrement inside the test lets an unsigned index run down to 0 and stop. {0, 0.5, 1, 1}
  // gives "[1, 1, 0.5, 0]" and an empty span gives "[]".
  for (std::size_t i = channels.size(); i-- > 0;) {
    text += decimal_format::stream_general_decimal(static_cast<double>(channels[i]));
    if (i > 0) text += ", ";
  }
  text += "]";
  return text;
}

namespace {

std::string flag_text(bool flag) { return flag ? "1" : "0"; }

}  // namespace

// With advanced off, category 1 stands in for the antiAlias control. Category 2, background mode
// 0, background {1, 1, 1, 0} and sensitivity 1 give "aliased0[0, 1, 1, 1]1".
std::string document_palette_key(const DocumentSettings& s) {
  const bool anti_aliased = s.advanced ? s.anti_alias : s.category == 1;
  return std::string(anti_aliased ? "antialiased" : "aliased") + std::to_string(s.background_mode) +
         stream_color(s.background) + std::to_string(s.sensitivity);
}

// Only the controls of the mode in force enter the key, so changing complexity while advanced is
// off reruns nothing. Basic category 2, quality 1, palette mode 2 on {1, 1, 1, 0} with background
// mode 0 gives "0 [0, 1, 1, 1] basic 2 1 flexible".
std::string document_segmentation_key(const DocumentSettings& s) {
  std::string key = std::to_string(s.background_mode) + " " + stream_color(s.background) + " ";
  if (s.advanced) {
    key += "adv" + std::to_string(s.complexity) + " " + std::to_string(s.minimum_pixels) + " " +
           std::to_string(s.artifact_rejection) + " " + flag_text(s.cluster_colors);
  } else {
    key += "basic " + std::to_string(s.category) + " " + std::to_string(s.quality);
  }
  key += " ";
  switch (s.palette_mode) {
    case 0: key += "two colors "; break;
    case 1: key += "fixed "; break;
    case 2: key += "flexible"; break;
    case 3: break;
    default: key += "undefined"; break;
  }
  // In the other modes the palette is left out, so a change to its colours leaves the key as it
  // was.
  if (s.palette_mode == 0 || s.palette_mode == 1) {
    const std::span<const float> palette(s.palette);
    for (std::size_t i = 0; i < palette.size(); i += 4) {
      // The length is capped because subspan must not reach past the end when the channel count is
      // not a multiple of four.
      key += stream_color(palette.subspan(i, std::min<std::size_t>(4, palette.size() - i)));
    }
  }
  return key;
}

// The edit history follows the segmentation key, so a committed hand edit makes smoothing and
// fitting run again although the segmentation key itself is unchanged.
std::string document_smoothing_key(const DocumentSettings& s, std::string_view segmentation_edits) {
  std::string key = document_segmentation_key(s);
  key += segmentation_edits;
  if (s.advanced) {
    key += " " + std::to_string(s.smoothness) + " " + flag_text(s.detect_corners) + " " +
           flag_text(s.smoothing_anti_alias);
  }
  return key;
}

// In basic mode nothing is added and the key equals the smoothing key; only advanced mode lets
// curve complexity rerun fitting on its own.
std::string document_fitting_key(const DocumentSettings& s, std::string_view segmentation_edits) {
  std::string key = document_smoothing_key(s, segmentation_edits);
  if (s.advanced) key += std::to_string(s.curve_complexity);
  return key;
}

}  // namespace quillory
