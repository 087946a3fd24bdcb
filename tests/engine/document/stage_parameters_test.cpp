// The stage parameters the document resolves from the engine parameter
// object: every reading rule of a number and a flag, over the values a
// parameter object can hold.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/json_read.h"
#include "engine/palette/palette_parameters.h"
#include "engine/segment/segmentation_parameters.h"
#include "engine/smooth/smoothing_parameters.h"

namespace quillory {
namespace {

// Marks a number that could not be read. NaN is unequal to everything, itself included, so a plain
// equality check cannot be used on it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One stored value under a key (none: the key is missing), with what the
// reading rules make of it: a flag is false only for a number equal to zero;
// a number is NaN when missing or not a number.
struct Stored {
  // Used only in failure messages.
  const char* label;
  // An empty optional leaves the key out, which differs from Json(nullptr), where the key is
  // present and holds null. Both have rows in the table and must read the same.
  std::optional<Json> value;
  bool flag;
  double number;
};

// The rows pair each kind of zero with near misses. The text "0", false and [0] are not numbers,
// so their flag stays true and their number is NaN. A stored NaN is a number but not equal to
// zero, so its flag is true as well. Negative zero equals zero, which makes the flag false, yet
// the number must keep its sign.
std::vector<Stored> stored_values() {
  return {
      {"missing", std::nullopt, true, kNaN},
      {"integer 0", Json(0), false, 0.0},
      {"unsigned 0", Json(0u), false, 0.0},
      {"float 0.0", Json(0.0), false, 0.0},
      {"negative zero", Json(-0.0), false, -0.0},
      {"integer 1", Json(1), true, 1.0},
      {"fraction", Json(0.25), true, 0.25},
      {"negative", Json(-3), true, -3.0},
      {"NaN", Json(kNaN), true, kNaN},
      {"text \"0\"", Json("0"), true, kNaN},
      {"false", Json(false), true, kNaN},
      {"null", Json(nullptr), true, kNaN},
      {"array [0]", Json::array({0}), true, kNaN},
  };
}

Json with(const char* key, const std::optional<Json>& value) {
  Json parameters = Json::object();
  // The test is on the optional and not on the JSON inside it, so 0, false and null are stored
  // like any other value.
  if (value) parameters[key] = *value;
  return parameters;
}

// Equal as the reading rules produce them: NaN matches NaN, and the sign of
// a zero is kept.
void expect_same_number(double actual, double expected, const std::string& where) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << where;
  } else {
    EXPECT_EQ(actual, expected) << where;
    // 0.0 == -0.0 holds, so the equality above would not notice a lost sign.
    EXPECT_EQ(std::signbit(actual), std::signbit(expected)) << where;
  }
}

TEST(StageParameters, TheAntiAliasFlagReadsAlikeForEveryStage) {
  for (const Stored& s : stored_values()) {
    // Three separate readers take the same key; if one of them treated a value differently, the
    // stages of one trace would disagree about the image.
    const Json parameters = with("Shared::is_anti_aliased", s.value);
    EXPECT_EQ(PaletteParameters::from_json(parameters).anti_aliased, s.flag) << s.label;
    EXPECT_EQ(SegmentationParameters::from_json(parameters).anti_aliased, s.flag) << s.label;
    EXPECT_EQ(SmoothingParameters::from_json(parameters).anti_aliased, s.flag) << s.label;
  }
}

TEST(StageParameters, PaletteNumbersAndFlagsFollowTheReadingRules) {
  // The order matters: the selection of the field below refers to these entries by index.
  const char* const numbers[] = {"PaletteFinder::cost_per_color", "EdgeImage::edge_weight_scale",
                                 "EdgeImage::edge_weight_floor"};
  for (const Stored& s : stored_values()) {
    for (const char* key : numbers) {
      const PaletteParameters p = PaletteParameters::from_json(with(key, s.value));
      // The last branch catches every key that is not one of the first two, so a fourth key in the
      // list needs a branch of its own or it would be compared with edge_weight_floor.
      const double read = std::string(key) == numbers[0]   ? p.cost_per_color
                          : std::string(key) == numbers[1] ? p.edge_weight_scale
                                                           : p.edge_weight_floor;
      expect_same_number(read, s.number, std::string(key) + " " + s.label);
    }
    const PaletteParameters peaks =
        PaletteParameters::from_json(with("PaletteFinder::use_26_connected_peaks", s.value));
    EXPECT_EQ(peaks.use_26_connected_peaks, s.flag) << s.label;
    // Eight bins only for a number equal to zero; everything else keeps sixteen.
    const PaletteParameters bins = PaletteParameters::from_json(with("PaletteFinder::use_16_hist_bins", s.value));
    // The text "0" therefore still gives 16 bins, while -0.0 gives 8.
    EXPECT_EQ(bins.bins, s.flag ? 16u : 8u) << s.label;
  }
}

TEST(StageParameters, AnythingButAnObjectReadsAsEveryKeyMissing) {
  // The last value is a string equal to a key name and the second an array with entries: neither
  // may be mistaken for an object that holds the key.
  for (const Json& odd : {Json(), Json::array({1, 2}), Json(0), Json("Shared::is_anti_aliased")}) {
    const PaletteParameters p = PaletteParameters::from_json(odd);
    EXPECT_EQ(p.bins, 16u);
    EXPECT_TRUE(std::isnan(p.cost_per_color) && std::isnan(p.edge_weight_scale) && std::isnan(p.edge_weight_floor));
    EXPECT_TRUE(p.use_26_connected_peaks && p.anti_aliased);
    EXPECT_TRUE(SegmentationParameters::from_json(odd).anti_aliased);
    EXPECT_TRUE(SmoothingParameters::from_json(odd).anti_aliased);
  }
}

TEST(StageParameters, PaletteAnalysisSettingsCarryTheResolvedValuesAndTheSize) {
  // The bins and the connected peaks are stored as 0 because a missing key reads as 16 bins and
  // true; defaults slipping through would be noticed.
  const Json parameters = Json::parse(R"({"PaletteFinder::use_16_hist_bins": 0, "PaletteFinder::cost_per_color": 0.5,
      "EdgeImage::edge_weight_scale": 3, "EdgeImage::edge_weight_floor": 0.125,
      "PaletteFinder::use_26_connected_peaks": 0, "Shared::is_anti_aliased": 1})");
  // Width and height differ so that swapping them fails.
  const PaletteAnalysisSettings s = PaletteParameters::from_json(parameters).analysis_settings(7, 5);
  EXPECT_EQ(s.width, 7u);
  EXPECT_EQ(s.height, 5u);
  EXPECT_EQ(s.bins, 8u);
  EXPECT_EQ(s.cost_per_color, 0.5);
  // Stored as the integer 3 and read as a double.
  EXPECT_EQ(s.edge_weight_scale, 3.0);
  EXPECT_EQ(s.edge_weight_floor, 0.125);
  EXPECT_FALSE(s.use_26_connected_peaks);
  EXPECT_TRUE(s.anti_alias);
}

// Each smoothing control is read from its own key, and a per-phase control
// from its own phase: a value stored under one key shows up in exactly one
// field, every other control staying NaN or absent.
TEST(StageParameters, EverySmoothingControlReadsItsOwnKey) {
  using Control = double SmoothingPhaseControls::*;
  // Key endings paired with pointers to members, so that one loop can both store under a key and
  // look at its field. The checks see only the fields listed in these three tables: a new control
  // without a row is not covered.
  const std::pair<const char*, Control> controls[] = {
      {"cg_min_iter", &SmoothingPhaseControls::cg_min_iter},
      {"cg_max_iter", &SmoothingPhaseControls::cg_max_iter},
      {"cg_iter_for_restart", &SmoothingPhaseControls::cg_iter_for_restart},
      {"cg_knock_out_count_down", &SmoothingPhaseControls::cg_knock_out_count_down},
      {"cg_rel_tol", &SmoothingPhaseControls::cg_rel_tol},
      {"cg_abs_tol", &SmoothingPhaseControls::cg_abs_tol},
      {"cg_line_search_type", &SmoothingPhaseControls::cg_line_search_type},
      {"cg_max_eps", &SmoothingPhaseControls::cg_max_eps},
      {"cg_min_eps", &SmoothingPhaseControls::cg_min_eps},
      {"cg_max_step_size", &SmoothingPhaseControls::cg_max_step_size},
      {"cg_step_fraction", &SmoothingPhaseControls::cg_step_fraction},
      {"cg_quad_line_srch_rel_tol", &SmoothingPhaseControls::cg_quad_line_srch_rel_tol},
      {"cg_quad_line_srch_max_iter", &SmoothingPhaseControls::cg_quad_line_srch_max_iter},
      {"cg_use_eps_from_step", &SmoothingPhaseControls::cg_use_eps_from_step},
      {"cg_num_seeing_steps", &SmoothingPhaseControls::cg_num_seeing_steps},
      {"cg_num_blind_steps", &SmoothingPhaseControls::cg_num_blind_steps},
      {"cg_blind_blend_latest", &SmoothingPhaseControls::cg_blind_blend_latest},
  };
  using Scalar = double SmoothingParameters::*;
  // The anti-alias key is checked here through anti_alias_value, which keeps the number as read
  // and is NaN when missing, unlike the anti_aliased flag, which is then true.
  const std::pair<const char*, Scalar> scalars[] = {
      {"ContourSmoother::air_pressure_weight", &SmoothingParameters::air_pressure_weight},
      {"ContourSmoother::anti_inv_pot_prior_scale", &SmoothingParameters::anti_inv_pot_prior_scale},
      {"ContourSmoother::anti_inv_pot_meas_scale", &SmoothingParameters::anti_inv_pot_meas_scale},
      {"ContourSmoother::perturbation_range", &SmoothingParameters::perturbation_range},
      {"Shared::is_anti_aliased", &SmoothingParameters::anti_alias_value},
  };
  using Values = PhaseValues SmoothingParameters::*;
  // These hold one value for each of the three phases. A missing key leaves the optional empty
  // instead of filling it with NaN.
  const std::pair<const char*, Values> arrays[] = {
      {"ContourSmoother::is_enabled", &SmoothingParameters::is_enabled},
      {"ContourSmoother::do_puncture_corners", &SmoothingParameters::do_puncture_corners},
      {"ContourSmoother::measurement_types", &SmoothingParameters::measurement_types},
      {"ContourSmoother::prior_types", &SmoothingParameters::prior_types},
      {"ContourSmoother::prior_strengths", &SmoothingParameters::prior_strengths},
      {"ContourSmoother::length_penalty_weights", &SmoothingParameters::length_penalty_weights},
      {"ContourSmoother::optimizer_type", &SmoothingParameters::optimizer_type},
  };
  // What was stored where, as (key, value): everything else must be unset.
  const auto expect_only = [&](const SmoothingParameters& p, const std::string& stored, double value) {
    for (std::size_t phase = 0; phase < 3; ++phase) {
      for (const auto& [name, field] : controls) {
        const std::string key = "ContourSmoother::phase_" + std::to_string(phase) + "." + name;
        expect_same_number(p.phases[phase].*field, key == stored ? value : kNaN, stored + " -> " + key);
      }
    }
    for (const auto& [key, field] : scalars)
      expect_same_number(p.*field, key == stored ? value : kNaN, stored + " -> " + key);
    for (const auto& [key, field] : arrays) {
      if (key == stored) {
        // A failed ASSERT leaves only this lambda, so the test goes on with the next key. It must
        // come before the optional is dereferenced.
        ASSERT_TRUE((p.*field).has_value()) << key;
        // The three entries differ from one another, so a reader that reorders them or repeats the
        // first one fails.
        EXPECT_EQ(*(p.*field), (std::array<double, 3>{value, -value, 0.5})) << key;
      } else {
        EXPECT_FALSE((p.*field).has_value()) << stored + " -> " + key;
      }
    }
  };
  // Grows by one per key, so no two keys share a value: the 51 phase controls take 1 to 51, the
  // five scalars 52 to 56 and the seven arrays 57 to 63.
  double value = 1;
  for (std::size_t phase = 0; phase < 3; ++phase) {
    for (const auto& [name, field] : controls) {
      // The phase is part of one flat key, as in ContourSmoother::phase_1.cg_min_iter; the dot
      // does not stand for a nested object.
      const std::string key = "ContourSmoother::phase_" + std::to_string(phase) + "." + name;
      expect_only(SmoothingParameters::from_json(Json{{key, value}}), key, value);
      value += 1;
    }
  }
  for (const auto& [key, field] : scalars) {
    expect_only(SmoothingParameters::from_json(Json{{key, value}}), key, value);
    value += 1;
  }
  for (const auto& [key, field] : arrays) {
    // The inner braces hold three numbers and become a JSON array.
    expect_only(SmoothingParameters::from_json(Json{{key, {value, -value, 0.5}}}), key, value);
    value += 1;
  }
}

TEST(StageParameters, SmoothingPhaseValuesNeedExactlyThreeEntries) {
  struct Case {
    const char* stored;
    // Empty when the value as a whole is refused. A bad entry in an array of the right length only
    // turns that entry into NaN.
    std::optional<std::array<double, 3>> read;
  };
  // The shape decides first: two or four entries, a lone number, or an object with the keys 0 to 2
  // give no value at all. After that each entry is read alone, so [2, [1], 0.25] keeps 2 and 0.25
  // around a NaN, and true does not count as 1.
  const Case cases[] = {
      {"[1, 0, 1]", std::array<double, 3>{1, 0, 1}},
      {"[true, \"1\", null]", std::array<double, 3>{kNaN, kNaN, kNaN}},
      {"[2, [1], 0.25]", std::array<double, 3>{2, kNaN, 0.25}},
      {"[1, 1]", std::nullopt},
      {"[1, 1, 1, 1]", std::nullopt},
      {"{\"0\": 1, \"1\": 1, \"2\": 1}", std::nullopt},
      {"1", std::nullopt},
  };
  for (const Case& c : cases) {
    const SmoothingParameters p =
        SmoothingParameters::from_json(Json{{"ContourSmoother::is_enabled", Json::parse(c.stored)}});
    // Once presence agrees, skipping the cases without an expected array also keeps the loop below
    // from dereferencing an empty optional.
    ASSERT_EQ(p.is_enabled.has_value(), c.read.has_value()) << c.stored;
    if (!c.read) continue;
    for (std::size_t k = 0; k < 3; ++k) expect_same_number((*p.is_enabled)[k], (*c.read)[k], c.stored);
  }
  // from_object tells an object without keys from an input that is no object.
  EXPECT_TRUE(SmoothingParameters::from_json(Json::object()).from_object);
  EXPECT_FALSE(SmoothingParameters::from_json(Json::array()).from_object);
}

// The segmenter's settings are resolved with the parameters; a refusal waits
// in them with its sentence (the segmenter gives it once it has checked the
// raster), and so does an anti-alias value other than 0 or 1.
TEST(StageParameters, SegmenterSettingsAndTheirRefusalsAreResolvedOnce) {
  // A set that is accepted as it stands, so that each case below is refused because of its own
  // change. A zero for lambda_pre and for size_penalty_weight is allowed.
  const Json good = Json::parse(R"({"Shared::is_anti_aliased": 0, "Segmenter::max_iterations": 7,
      "Segmenter::lambda_pre": 0, "Segmenter::lambda_initial": 0.001, "Segmenter::lambda_final": 0.5,
      "Segmenter::min_num_pixels": 3, "Segmenter::num_iter_btwn_renum": 2, "Segmenter::rise_fraction": 0.4,
      "Segmenter::size_penalty_weight": 0, "Segmenter::use_over_seg_diag_extr": 1})");
  const SegmentationParameters p = SegmentationParameters::from_json(good);
  ASSERT_TRUE(p.segmenter) << p.segmenter.error().message;
  // By position, and not in the order of the text above: 7 iterations, then 2 for
  // num_iter_btwn_renum before 3 for min_num_pixels, then the three lambdas and the rise fraction
  // as float32, and last the two flags.
  const SegmenterSettings expected{7, 2, 3, 0.0f, 0.001f, 0.5f, 0.4f, true, false};
  EXPECT_EQ(*p.segmenter, expected);
  EXPECT_TRUE(p.anti_alias_known);
  EXPECT_FALSE(p.anti_aliased);

  struct Case {
    const char* changes;  // merged into the good parameters; null removes a key
    std::string sentence;
  };
  // A missing size penalty is refused like a nonzero one, and true is not accepted for 1.
  // 2147483648 is one above the largest int32. A lambda_initial of 0 passes as nonnegative and
  // fails only the stricter positive check. 1e-50 is positive as a double but becomes 0 as a
  // float32, whose smallest positive value is about 1.4e-45, so it is refused as not positive.
  const Case cases[] = {
      {R"({"Segmenter::size_penalty_weight": null})", "Nonzero size penalties remain under reconstruction."},
      {R"({"Segmenter::use_over_seg_diag_extr": true})", "Segmenter::use_over_seg_diag_extr must be 0 or 1."},
      {R"({"Segmenter::max_iterations": 7.5})", "Segmenter::max_iterations must be a valid positive int32 value."},
      {R"({"Segmenter::num_iter_btwn_renum": 0})",
       "Segmenter::num_iter_btwn_renum must be a valid positive int32 value."},
      {R"({"Segmenter::min_num_pixels": 2147483648})",
       "Segmenter::min_num_pixels must be a valid nonnegative int32 value."},
      {R"({"Segmenter::lambda_pre": null})", "Segmenter::lambda_pre must be a finite nonnegative float32 number."},
      {R"({"Segmenter::lambda_initial": 0})", "Segmenter::lambda_initial must be positive."},
      {R"({"Segmenter::lambda_final": -0.5})", "Segmenter::lambda_final must be a finite nonnegative float32 number."},
      {R"({"Segmenter::rise_fraction": 1e-50})", "Segmenter::rise_fraction must be positive."},
      // Reading order decides between two refusals.
      {R"({"Segmenter::rise_fraction": 0, "Segmenter::min_num_pixels": -1})",
       "Segmenter::min_num_pixels must be a valid nonnegative int32 value."},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps the changes from adding up.
    Json changed = good;
    changed.merge_patch(Json::parse(c.changes));
    const SegmentationParameters refused = SegmentationParameters::from_json(changed);
    // The error may be read only when there is no value, so this check has to stop the test first.
    ASSERT_FALSE(refused.segmenter) << c.changes;
    EXPECT_EQ(refused.segmenter.error().message, c.sentence) << c.changes;
  }
  // The segmenter runs with an anti-alias value of 0 or 1 only.
  for (const Stored& s : stored_values()) {
    // Stricter than the flag: 0.25 and -3 read as a true flag but are not known values. Negative
    // zero counts as 0, and a missing key is not known.
    const bool known = s.value && s.value->is_number() && (s.number == 0.0 || s.number == 1.0);
    // The other segmenter keys are absent here, yet anti_alias_known must still be resolved.
    EXPECT_EQ(SegmentationParameters::from_json(with("Shared::is_anti_aliased", s.value)).anti_alias_known, known)
        << s.label;
  }
}

}  // namespace
}  // namespace quillory
