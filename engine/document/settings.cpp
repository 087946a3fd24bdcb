/*
 * Turns a settings request into the parameter object of one stage. The small readers choice,
 * boolean and integer each check one key and return its value or a sentence naming what is
 * allowed. resolve_parameters calls them in a fixed order, stops at the first failure, and builds
 * its answer from a copied table row whose entries it then overwrites. The table itself is parsed
 * once and only read afterwards, so references into it stay valid between lookups.
 */
#include "engine/document/settings.h"

#include <cmath>
#include <string>

#include "engine/core/broken_invariant.h"
#include "quillory_embedded.h"

namespace quillory::settings {
namespace {

// A static null lets element and member return a reference even when they find nothing.
const Json& null_json() {
  static const Json null_value;
  return null_value;
}

// A table entry, or null when the index lies beyond the end or the value is not an array.
const Json& element(const Json& array, std::size_t index) {
  // Null is not an array, so a miss in an inner lookup passes through an outer element call as
  // null instead of failing.
  if (!array.is_array() || index >= array.size()) return null_json();
  return array[index];
}

const Json& member(const Json& object, std::string_view key) {
  const Json* found = json_read::find(object, key);
  return found ? *found : null_json();
}

// A copy of profile row `row` of the table.
Json profile_row(std::size_t row) { return element(member(numeric_data(), "profiles"), row); }

// Flags taken from this helper are the numbers 1 and 0, not JSON booleans.
Json flag_integer(bool flag) { return Json(flag ? 1 : 0); }

std::unexpected<InputError> range_failure(std::string_view key, std::int64_t min, std::int64_t max) {
  return pixel_input::fail(std::string(key) + " must be an integer from " + std::to_string(min) + " to " +
                           std::to_string(max) + ".");
}

}  // namespace

const Json& numeric_data() {
  // If the lambda throws, the static stays uninitialised and the next call parses again.
  static const Json table = [] {
    // The last argument turns parse exceptions off; bad text yields a discarded value, which the
    // next line tests.
    Json parsed = Json::parse(embedded::numeric_data_json(), nullptr, false);
    if (parsed.is_discarded()) throw BrokenInvariant("checked-in parameter data does not parse");
    return parsed;
  }();
  return table;
}

// A missing key, a value that is not a string and an unknown word all end in the same sentence.
// The match is exact, including case.
std::expected<std::size_t, InputError> choice(const Json& request, std::string_view key,
                                              std::initializer_list<std::string_view> words) {
  const Json* value = json_read::find(request, key);
  if (value && value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    std::size_t position = 0;
    // The position is the result, so the order of words is part of each caller's logic:
    // resolve_parameters compares it and calculates with it.
    for (std::string_view word : words) {
      if (text == word) return position;
      ++position;
    }
  }
  std::string sentence(key);
  sentence += " must be one of: ";
  bool first = true;
  for (std::string_view word : words) {
    if (!first) sentence += ", ";
    sentence += word;
    first = false;
  }
  sentence += ".";
  return pixel_input::fail(sentence);
}

std::expected<bool, InputError> boolean(const Json& request, std::string_view key) {
  const Json* value = json_read::find(request, key);
  if (value && value->is_boolean()) return value->get<bool>();
  return pixel_input::fail(std::string(key) + " must be true or false.");
}

std::expected<std::int64_t, InputError> integer(const Json& request, std::string_view key, std::int64_t min,
                                                std::int64_t max) {
  const Json* value = json_read::find(request, key);
  if (value && value->is_number()) {
    // Every number is tested as a double: 12.0 passes, 12.5 leaves 0.5 and fails. The bounds used
    // in resolve_parameters, up to 2147483647, are exact in a double.
    const double d = value->get<double>();
    // The difference is NaN for infinities, so they fail here too.
    if (d - std::trunc(d) == 0.0 && d >= static_cast<double>(min) && d <= static_cast<double>(max)) {
      // Converted only after the range test, because casting a double that does not fit the
      // integer type is undefined.
      return static_cast<std::int64_t>(d);
    }
  }
  return range_failure(key, min, max);
}

std::expected<std::uint32_t, InputError> thread_count(std::int64_t threads) {
  // Tested before the cast, which would turn -1 into 4294967295.
  if (threads < 0 || threads > kMaxThreads) return range_failure("threads", 0, kMaxThreads);
  return static_cast<std::uint32_t>(threads);
}

std::expected<std::uint32_t, InputError> thread_count(const Json& request) {
  if (!json_read::find(request, "threads")) return 0;
  auto threads = integer(request, "threads", 0, kMaxThreads);
  if (!threads) return std::unexpected(threads.error());
  return static_cast<std::uint32_t>(*threads);
}

std::expected<Json, InputError> resolve_parameters(const Json& request) {
  if (!request.is_object()) return pixel_input::fail("Settings must be an object.");
  auto stage = choice(request, "stage", {"palette", "segmentation", "smoothing", "fitting", "classification"});
  if (!stage) return std::unexpected(stage.error());
  // The enumerators must stay in the order of the words above, since the position found is
  // compared with them directly.
  enum Stage : std::size_t { palette, segmentation, smoothing, fitting, classification };
  // Classification needs no further keys, so it returns before mode is read.
  if (*stage == classification) return profile_row(0);

  auto mode = choice(request, "mode", {"basic", "advanced"});
  if (!mode) return std::unexpected(mode.error());

  if (*mode == 0) {
    auto category = choice(request, "category",
                           {"photograph", "artwork-with-blending", "artwork-without-blending", "unclassified"});
    if (!category) return std::unexpected(category.error());
    // Quality must be valid for the palette stage too, although that branch does not use it.
    auto quality = choice(request, "quality", {"high", "medium", "low"});
    if (!quality) return std::unexpected(quality.error());
    if (*stage == palette) {
      Json result = profile_row(0);
      result["Shared::is_anti_aliased"] = flag_integer(*category == 1);
      return result;
    }
    // Has to come before the row calculation: category 3 with medium quality would give 9 - 10,
    // which wraps to a huge unsigned index.
    if (*category == 3) return pixel_input::fail("Basic processing requires a classified image category.");
    // Rows 9 down to 1 run by category, then quality: photograph with high gives 9,
    // artwork-with-blending with medium 9 - (3 + 1) = 5, artwork-without-blending with low 1.
    return profile_row(9 - (3 * *category + *quality));
  }

  if (*stage == palette) {
    auto sensitivity = choice(request, "colorSensitivity", {"high", "medium", "low"});
    if (!sensitivity) return std::unexpected(sensitivity.error());
    auto anti_alias = boolean(request, "antiAlias");
    if (!anti_alias) return std::unexpected(anti_alias.error());
    Json result = profile_row(0);
    result["Shared::is_anti_aliased"] = flag_integer(*anti_alias);
    // High sensitivity sets the two flags to 1 and 0, medium to 1 and 1, low to 0 and 1.
    result["PaletteFinder::use_16_hist_bins"] = flag_integer(*sensitivity != 2);
    result["PaletteFinder::use_26_connected_peaks"] = flag_integer(*sensitivity != 0);
    return result;
  }

  if (*stage == segmentation) {
    Json result = profile_row(5);
    auto complexity = integer(request, "complexity", 1, 12);
    if (!complexity) return std::unexpected(complexity.error());
    auto minimum_pixels = integer(request, "minimumPixels", 0, 2147483647);
    if (!minimum_pixels) return std::unexpected(minimum_pixels.error());
    auto rejection = choice(request, "artifactRejection", {"none", "moderate", "aggressive"});
    if (!rejection) return std::unexpected(rejection.error());
    auto cluster_colors = boolean(request, "clusterColors");
    if (!cluster_colors) return std::unexpected(cluster_colors.error());
    // Controls count from 1 and table rows from 0, so complexity 12 reads index 11.
    const Json& lambdas = element(member(numeric_data(), "segmentation"), static_cast<std::size_t>(*complexity - 1));
    result["Segmenter::lambda_pre"] = element(lambdas, 0);
    result["Segmenter::lambda_initial"] = element(lambdas, 1);
    result["Segmenter::lambda_final"] = element(lambdas, 2);
    result["Segmenter::min_num_pixels"] = *minimum_pixels;
    // Only "aggressive" clears this flag, and only "none" sets shadowing; "moderate" gives 1 and
    // false.
    result["Shared::is_anti_aliased"] = flag_integer(*rejection != 2);
    result["shadowing"] = *rejection == 0;
    result["clusterColors"] = *cluster_colors;
    return result;
  }

  // Smoothing and fitting resolve alike.
  Json result = profile_row(5);
  auto smoothness = integer(request, "smoothness", 1, 12);
  if (!smoothness) return std::unexpected(smoothness.error());
  auto curve_complexity = integer(request, "curveComplexity", 1, 12);
  if (!curve_complexity) return std::unexpected(curve_complexity.error());
  auto anti_alias = boolean(request, "antiAlias");
  if (!anti_alias) return std::unexpected(anti_alias.error());
  auto detect_corners = boolean(request, "detectCorners");
  if (!detect_corners) return std::unexpected(detect_corners.error());
  const int a = *anti_alias ? 1 : 0;
  const int d = *detect_corners ? 1 : 0;
  // The anti-alias flag picks the outer table and smoothness the entry in it: antiAlias true with
  // smoothness 4 reads smoothing[1][3].
  const Json& smoothing_entry = element(element(member(numeric_data(), "smoothing"), static_cast<std::size_t>(a)),
                                        static_cast<std::size_t>(*smoothness - 1));
  const Json& curves = element(member(numeric_data(), "curves"), static_cast<std::size_t>(*curve_complexity - 1));
  result["ContourSmoother::measurement_types"] = Json::array({a, a, a});
  result["ContourSmoother::prior_types"] = Json::array({3, 3, 3});
  result["ContourSmoother::prior_strengths"] = member(smoothing_entry, "priorStrengths");
  result["ContourSmoother::length_penalty_weights"] = member(smoothing_entry, "lengthPenalties");
  // Corner detection changes just the middle of the three entries: off gives 0,0,0 here and 1,0,1
  // for is_enabled, on gives 0,1,0 and 1,1,1.
  result["ContourSmoother::do_puncture_corners"] = Json::array({0, d, 0});
  result["ContourSmoother::is_enabled"] = Json::array({1, d, 1});
  result["BezierFitter::stat_thresh_initial"] = element(curves, 0);
  result["BezierFitter::stat_thresh_final"] = element(curves, 1);
  result["Shared::is_anti_aliased"] = a;
  return result;
}

}  // namespace quillory::settings
