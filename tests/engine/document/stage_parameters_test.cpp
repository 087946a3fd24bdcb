// The stage parameters the document resolves from the engine parameter
// object: every reading rule of a number and a flag, over the values a
// parameter object can hold.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/core/json_read.h"
#include "engine/palette/palette_parameters.h"
#include "engine/segment/segmentation_parameters.h"
#include "engine/smooth/smoothing_parameters.h"

namespace quillory {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One stored value under a key (none: the key is missing), with what the
// reading rules make of it: a flag is false only for a number equal to zero;
// a number is NaN when missing or not a number.
struct Stored {
  const char* label;
  std::optional<Json> value;
  bool flag;
  double number;
};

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
    EXPECT_EQ(std::signbit(actual), std::signbit(expected)) << where;
  }
}

TEST(StageParameters, TheAntiAliasFlagReadsAlikeForEveryStage) {
  for (const Stored& s : stored_values()) {
    const Json parameters = with("Shared::is_anti_aliased", s.value);
    EXPECT_EQ(PaletteParameters::from_json(parameters).anti_aliased, s.flag) << s.label;
    EXPECT_EQ(SegmentationParameters::from_json(parameters).anti_aliased, s.flag) << s.label;
    EXPECT_EQ(SmoothingParameters::from_json(parameters).anti_aliased, s.flag) << s.label;
  }
}

TEST(StageParameters, PaletteNumbersAndFlagsFollowTheReadingRules) {
  const char* const numbers[] = {"PaletteFinder::cost_per_color", "EdgeImage::edge_weight_scale",
                                 "EdgeImage::edge_weight_floor"};
  for (const Stored& s : stored_values()) {
    for (const char* key : numbers) {
      const PaletteParameters p = PaletteParameters::from_json(with(key, s.value));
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
    EXPECT_EQ(bins.bins, s.flag ? 16u : 8u) << s.label;
  }
}

TEST(StageParameters, AnythingButAnObjectReadsAsEveryKeyMissing) {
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
  const Json parameters = Json::parse(R"({"PaletteFinder::use_16_hist_bins": 0, "PaletteFinder::cost_per_color": 0.5,
      "EdgeImage::edge_weight_scale": 3, "EdgeImage::edge_weight_floor": 0.125,
      "PaletteFinder::use_26_connected_peaks": 0, "Shared::is_anti_aliased": 1})");
  const PaletteAnalysisSettings s = PaletteParameters::from_json(parameters).analysis_settings(7, 5);
  EXPECT_EQ(s.width, 7u);
  EXPECT_EQ(s.height, 5u);
  EXPECT_EQ(s.bins, 8u);
  EXPECT_EQ(s.cost_per_color, 0.5);
  EXPECT_EQ(s.edge_weight_scale, 3.0);
  EXPECT_EQ(s.edge_weight_floor, 0.125);
  EXPECT_FALSE(s.use_26_connected_peaks);
  EXPECT_TRUE(s.anti_alias);
}

}  // namespace
}  // namespace quillory
