/*
 * Runs the reading of export options from JSON through accepted and refused inputs. A parsed JSON
 * value goes into read_export_options together with the current options, and either a full set of
 * options or an error comes back. Accepted results are compared as whole option sets, so a field
 * that changes by accident fails too, while refusals are compared by their whole message. The
 * curve mode texts are also tried directly through parse_curve_mode.
 */
#include "engine/output/formats/export_options.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/json_read.h"

namespace quillory {
namespace {

using export_options::ExportOptions;
using export_options::parse_curve_mode;
using export_options::read_export_options;

constexpr const char* kInvalid = "Choose a valid layout, thinStroke/compact booleans and DXF curveMode.";

// An accepted input yields "accepted", which equals no expected message, so an input that should
// be refused but is not shows up as a mismatch.
std::string refusal(const char* json, const ExportOptions& current = {}) {
  const auto read = read_export_options(Json::parse(json), current);
  return read ? std::string("accepted") : read.error().message();
}

TEST(ExportOptions, DefaultsAreGroupedCutoutsAndDenseLines) {
  const ExportOptions defaults;
  EXPECT_FALSE(defaults.thin_stroke);
  EXPECT_FALSE(defaults.compact);
  EXPECT_EQ(defaults.layout, 2);
  EXPECT_EQ(defaults.curve_mode, CurveMode::dense_lines);
}

TEST(ExportOptions, PresentKeysReplaceAndAbsentKeysKeepTheCurrentValue) {
  // Each field differs from its default here (stacked is 0, the default is 2), so an absent key
  // that fell back to the default instead of the current value would be caught. For example,
  // "grouped-cutouts" with thinStroke false turns {true, true, 0, splines} into {false, true, 2,
  // splines}.
  const ExportOptions current{true, true, kLayoutStacked, CurveMode::splines};
  const struct {
    const char* json;
    ExportOptions expected;
  } cases[] = {
      {"{}", current},
      {R"({"layout": "cutouts"})", {true, true, 1, CurveMode::splines}},
      {R"({"layout": "grouped-cutouts", "thinStroke": false})", {false, true, 2, CurveMode::splines}},
      {R"({"compact": false, "curveMode": "sparse-lines"})", {true, false, 0, CurveMode::sparse_lines}},
      {R"({"curveMode": "dense-lines", "layout": "stacked", "compact": true, "thinStroke": true})",
       {true, true, 0, CurveMode::dense_lines}},
  };
  for (const auto& c : cases) {
    const auto read = read_export_options(Json::parse(c.json), current);
    // The assertion has to come before the dereference below, since a refused read holds no
    // options.
    ASSERT_TRUE(read) << c.json << ": " << read.error().message();
    EXPECT_EQ(*read, c.expected) << c.json;
  }
  // Over the defaults, the layout alone changes.
  EXPECT_EQ(read_export_options(Json::parse(R"({"layout": "cutouts"})"), ExportOptions{}).value(),
            (ExportOptions{false, false, 1, CurveMode::dense_lines}));
}

TEST(ExportOptions, RefusalsInTheirOrder) {
  // The checks run from the outside in: the value must be an object, then its keys must be known,
  // and only then do the values count.
  const struct {
    const char* json;
    const char* message;
  } cases[] = {
      // Not an object at all.
      {"[]", "Export options must be an object."},
      {R"("cutouts")", "Export options must be an object."},
      {"null", "Export options must be an object."},
      {"true", "Export options must be an object."},
      {"2", "Export options must be an object."},
      // Keys are compared exactly, and an unknown key wins over a bad value
      // met before it.
      {R"({"compact": true, "eps": true, "layout": 5})", "Unknown export option: eps"},
      {R"({"layout": 5, "ThinStroke": true})", "Unknown export option: ThinStroke"},
      {R"({"": 1})", "Unknown export option: "},
      // Wrong types and texts share one sentence.
      {R"({"thinStroke": 1})", kInvalid},
      {R"({"compact": "true"})", kInvalid},
      {R"({"layout": null})", kInvalid},
      {R"({"layout": 1})", kInvalid},
      {R"({"layout": 1.0})", kInvalid},
      {R"({"layout": "Stacked"})", kInvalid},
      {R"({"layout": " stacked"})", kInvalid},
      {R"({"curveMode": "spline"})", kInvalid},
      {R"({"curveMode": 0})", kInvalid},
      {R"({"curveMode": "dense lines"})", kInvalid},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.json), c.message) << c.json;
}

TEST(CurveModeText, ExactTextsOnly) {
  const struct {
    const char* text;
    std::optional<CurveMode> mode;
  } cases[] = {
      {"splines", CurveMode::splines},
      {"sparse-lines", CurveMode::sparse_lines},
      {"dense-lines", CurveMode::dense_lines},
      {"Dense-lines", std::nullopt},
      {"dense lines", std::nullopt},
      {" dense-lines", std::nullopt},
      {"", std::nullopt},
  };
  // Nothing is trimmed, case-folded or defaulted: a text that misses by one character gives
  // nullopt, and so does the empty text.
  for (const auto& c : cases) EXPECT_EQ(parse_curve_mode(c.text), c.mode) << c.text;
}

}  // namespace
}  // namespace quillory
