/*
 * Checks how control settings move between JSON, typed structs and the text keys built from them.
 * The first tests read a complete document object, write it back, and feed it one or two wrong
 * values to pin the exact error sentence and the order of checks. The batch tests cover a looser
 * input, where absent keys take defaults and given ones are laid over document controls. The last
 * tests build four keys from a settings struct and check which setting moves which key. Most cases
 * start from a known good sample and change a little of it, so a failure points at one control.
 */
#include "engine/document/document_controls.h"
#include "engine/core/json_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quillory {
namespace {

// A new document's controls, written out by hand.
const char* const kNewDocument = R"({"category": -1, "quality": 1, "sensitivity": 1, "advanced": false,
  "antiAlias": true, "backgroundMode": -1, "background": [0.0, 0.0, 0.0, 0.0], "complexity": 5, "minimumPixels": 0,
  "artifactRejection": 0, "clusterColors": true, "paletteMode": 1, "palette": [], "smoothness": 6,
  "detectCorners": true, "curveComplexity": 6, "smoothingAntiAlias": true})";

// Assigning to an existing key replaces its value in place, so the other sixteen controls stay
// valid and any error must come from this one. The value is already parsed JSON, which lets
// callers pass wrong types as well as wrong numbers.
Json with(const char* key, const Json& value) {
  Json j = Json::parse(kNewDocument);
  j[key] = value;
  return j;
}

// Leaves sixteen valid controls, to show that an absent document control is an error and is not
// filled in from a default.
Json without(const char* key) {
  Json j = Json::parse(kNewDocument);
  j.erase(key);
  return j;
}

// Folds success into "(ok)", a text that no error sentence uses, so one string comparison covers
// both outcomes and a failing check prints the sentence that was actually returned.
std::string error_of(const Json& j) {
  auto r = read_document_settings(j);
  return r ? std::string("(ok)") : r.error().message;
}

// Compares dumped text and not parsed values, so key order and number form count too: background
// must come out as 0.0 and quality as 1. Changing a default in the struct means changing the
// handwritten text as well.
TEST(DocumentSettings, NewDocumentRoundTrip) {
  const Json written = DocumentSettings{}.to_json();
  EXPECT_EQ(written.dump(), Json::parse(kNewDocument).dump());
  auto read = read_document_settings(written);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, DocumentSettings{});
}

// The keys are given in reverse order, and each of the 17 values differs from the new document's.
// A field that the reader skipped would keep its default and fail its own check below.
TEST(DocumentSettings, ReadsEveryField) {
  Json j = Json::parse(R"({"extra": [1, 2], "smoothingAntiAlias": false, "curveComplexity": 12, "detectCorners": false,
    "smoothness": 1, "palette": [0.5, 0.25, 1, 0.1], "paletteMode": 0, "clusterColors": false,
    "artifactRejection": 2, "minimumPixels": 2147483647, "complexity": 12.0, "background": [1, 0, 0.5, 1],
    "backgroundMode": -2147483648, "antiAlias": false, "advanced": true, "sensitivity": 2, "quality": 3,
    "category": 3})");
  auto r = read_document_settings(j);
  // An ASSERT, because the checks below read through the result and have nothing to read if it
  // holds an error.
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->category, 3);
  EXPECT_EQ(r->quality, 3);
  EXPECT_EQ(r->sensitivity, 2);
  EXPECT_TRUE(r->advanced);
  EXPECT_FALSE(r->anti_alias);
  // Written as a subtraction because 2147483648 does not fit an int, so a plain negated literal
  // would have a wider type.
  EXPECT_EQ(r->background_mode, -2147483647 - 1);
  EXPECT_EQ(r->background, (std::array<float, 4>{1, 0, 0.5f, 1}));
  EXPECT_EQ(r->complexity, 12);
  EXPECT_EQ(r->minimum_pixels, 2147483647);
  EXPECT_EQ(r->artifact_rejection, 2);
  EXPECT_FALSE(r->cluster_colors);
  EXPECT_EQ(r->palette_mode, 0);
  EXPECT_EQ(r->palette, (std::vector<float>{0.5f, 0.25f, 1, 0.1f}));
  EXPECT_EQ(r->smoothness, 1);
  EXPECT_FALSE(r->detect_corners);
  EXPECT_EQ(r->curve_complexity, 12);
  EXPECT_FALSE(r->smoothing_anti_alias);

  // Written back in table order, without the extra key; 0.1 comes back as its float.
  const Json out = r->to_json();
  // The input has 18 keys. The 17 known ones come back, and the unknown one is accepted on reading
  // but dropped.
  ASSERT_EQ(out.size(), 17u);
  EXPECT_EQ(out.begin().key(), "category");
  EXPECT_EQ(out.dump().find("extra"), std::string::npos);
  EXPECT_EQ(out["palette"].dump(), "[0.5,0.25,1.0,0.10000000149011612]");
  // The input said 12.0. The field holds an int, so it is written as 12 without a fraction.
  EXPECT_EQ(out["complexity"].dump(), "12");
  // The reverse case: background was given as the integer 1 but is held as float, so it is written
  // as a floating-point number.
  EXPECT_TRUE(out["background"][0].is_number_float());
  // Writing loses nothing further: 0.1 was already rounded to float on the first read, so the
  // second read gives an equal struct.
  EXPECT_EQ(*read_document_settings(out), *r);

  // The clone must own its palette. Growing the copy to five values leaves the source at four.
  DocumentSettings copy = r->clone();
  copy.palette.push_back(0);
  EXPECT_EQ(r->palette.size(), 4u);
}

// Puts one wrong value at a time into an otherwise valid document and expects the full sentence,
// so the wording and the bounds named in it are fixed here.
TEST(DocumentSettings, OneBadValuePerKey) {
  const std::string range_m1_3 = "Document category must be an integer from -1 through 3.";
  struct Case {
    const char* key;
    const char* bad;  // JSON text
    std::string sentence;
  };
  // Range cases sit just past a bound, such as 13 for 1 through 12, or 2147483648 for int32. 1e300
  // is a whole number far outside int, so its range must be settled before any conversion to int.
  // Booleans take neither 0 and 1 nor the string "true". The palette has two sentences: one for a
  // wrong shape or length, such as five values, which do not divide into groups of four, and one
  // for a bad channel inside a well-sized list.
  const Case cases[] = {
      {"category", "-2", range_m1_3},
      {"category", "4", range_m1_3},
      {"category", "0.5", range_m1_3},
      {"category", "\"1\"", range_m1_3},
      {"quality", "2.5", "Document quality must be an integer from 0 through 3."},
      {"quality", "\"2\"", "Document quality must be an integer from 0 through 3."},
      {"quality", "-1", "Document quality must be an integer from 0 through 3."},
      {"sensitivity", "3", "Document sensitivity must be an integer from 0 through 2."},
      {"artifactRejection", "3", "Document artifactRejection must be an integer from 0 through 2."},
      {"paletteMode", "4", "Document paletteMode must be an integer from 0 through 3."},
      {"paletteMode", "null", "Document paletteMode must be an integer from 0 through 3."},
      {"advanced", "0", "Document advanced must be boolean."},
      {"antiAlias", "\"true\"", "Document antiAlias must be boolean."},
      {"clusterColors", "null", "Document clusterColors must be boolean."},
      {"detectCorners", "1", "Document detectCorners must be boolean."},
      {"smoothingAntiAlias", "[]", "Document smoothingAntiAlias must be boolean."},
      {"smoothness", "0", "Document smoothness must be an integer from 1 through 12."},
      {"smoothness", "13", "Document smoothness must be an integer from 1 through 12."},
      {"curveComplexity", "6.5", "Document curveComplexity must be an integer from 1 through 12."},
      {"complexity", "1e300", "Document complexity must be an integer from 1 through 12."},
      {"minimumPixels", "2147483648", "Document minimumPixels must be a nonnegative int32 integer."},
      {"minimumPixels", "-1", "Document minimumPixels must be a nonnegative int32 integer."},
      {"minimumPixels", "0.5", "Document minimumPixels must be a nonnegative int32 integer."},
      {"backgroundMode", "2147483648", "Document backgroundMode must be a signed int32 integer."},
      {"backgroundMode", "-2147483649", "Document backgroundMode must be a signed int32 integer."},
      {"backgroundMode", "1.5", "Document backgroundMode must be a signed int32 integer."},
      {"background", "[0, 0, 0]", "Document background must contain four finite unit BGRA channels."},
      {"background", "[0, 0, 0, -0.1]", "Document background must contain four finite unit BGRA channels."},
      {"background", "[0, 0, 0, 0, 0]", "Document background must contain four finite unit BGRA channels."},
      {"background", "[0, 0, \"0\", 0]", "Document background must contain four finite unit BGRA channels."},
      {"background", "{}", "Document background must contain four finite unit BGRA channels."},
      {"palette", "[0, 0, 0, 0, 0]", "Document palette must contain up to 256 BGRA colors."},
      {"palette", "{}", "Document palette must contain up to 256 BGRA colors."},
      {"palette", "[0, 0, 1.5, 0]", "Document palette must contain finite unit BGRA channels."},
      {"palette", "[0, \"a\", 1, 0]", "Document palette must contain finite unit BGRA channels."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(with(c.key, Json::parse(c.bad))), c.sentence) << c.key << " = " << c.bad;
    // A missing key reads as a wrong value.
    EXPECT_NE(error_of(without(c.key)), "(ok)") << c.key;
  }
  // Of the two palette sentences, an absent key gets the one about shape, the same as a value that
  // is not an array.
  EXPECT_EQ(error_of(without("palette")), "Document palette must contain up to 256 BGRA colors.");
  EXPECT_EQ(error_of(without("backgroundMode")), "Document backgroundMode must be a signed int32 integer.");

  // Palette sizes at the bound.
  EXPECT_EQ(error_of(with("palette", Json(std::vector<double>(1024, 0.5)))), "(ok)");
  // 1024 values are 256 colours of four channels and pass. 1028 still divides by four, so it is
  // the count of 257 colours that gets it refused.
  EXPECT_EQ(error_of(with("palette", Json(std::vector<double>(1028, 0.5)))),
            "Document palette must contain up to 256 BGRA colors.");
  // An empty palette is accepted in all four modes, including the two whose segmentation key lists
  // palette colours.
  for (int mode = 0; mode <= 3; ++mode) {
    Json j = with("paletteMode", mode);
    EXPECT_TRUE(read_document_settings(j)->palette.empty());
  }
  // A number with a zero fraction counts as an integer: 2.0 reads as 2, while 2.5 is refused
  // above.
  EXPECT_EQ(read_document_settings(with("quality", 2.0))->quality, 2);
}

// With several wrong controls only one sentence comes back, so the order of the checks is part of
// the behaviour and reordering them in the reader changes what callers see.
TEST(DocumentSettings, FirstBadKeyDecides) {
  EXPECT_EQ(error_of(Json::array()), "Expected document controls.");
  EXPECT_EQ(error_of(Json("controls")), "Expected document controls.");
  // An empty object passes the object check and then fails on category, which shows that category
  // is checked before the rest.
  EXPECT_EQ(error_of(Json::object()), "Document category must be an integer from -1 through 3.");
  // Keys are checked in a fixed order, not in the object's order.
  struct Case {
    std::vector<std::pair<const char*, const char*>> bad;
    std::string sentence;
  };
  // Each case breaks two keys, and the sentence names the second one listed. In the sample object
  // advanced stands before artifactRejection, yet artifactRejection is reported. The last cases
  // chain together: curveComplexity, complexity, minimumPixels, backgroundMode, background, then
  // palette.
  const Case cases[] = {
      {{{"palette", "1"}, {"paletteMode", "9"}}, "Document paletteMode must be an integer from 0 through 3."},
      {{{"advanced", "1"}, {"artifactRejection", "9"}},
       "Document artifactRejection must be an integer from 0 through 2."},
      {{{"smoothness", "0"}, {"smoothingAntiAlias", "0"}}, "Document smoothingAntiAlias must be boolean."},
      {{{"complexity", "0"}, {"curveComplexity", "0"}},
       "Document curveComplexity must be an integer from 1 through 12."},
      {{{"minimumPixels", "-1"}, {"complexity", "0"}}, "Document complexity must be an integer from 1 through 12."},
      {{{"backgroundMode", "0.5"}, {"minimumPixels", "-1"}},
       "Document minimumPixels must be a nonnegative int32 integer."},
      {{{"background", "1"}, {"backgroundMode", "0.5"}}, "Document backgroundMode must be a signed int32 integer."},
      {{{"palette", "1"}, {"background", "1"}}, "Document background must contain four finite unit BGRA channels."},
  };
  for (const Case& c : cases) {
    Json j = Json::parse(kNewDocument);
    // Overwrites keep their place in the object, so the order of the pairs in a case has no
    // influence on the result.
    for (const auto& [key, bad] : c.bad) j[key] = Json::parse(bad);
    EXPECT_EQ(error_of(j), c.sentence);
  }
}

// unit_channels has three outcomes: no value for a wrong shape or a non-number, a single NaN for a
// number outside 0 through 1, and otherwise the channels as floats. Callers must look for the NaN
// as well as for the missing value.
TEST(DocumentControls, UnitChannelsAndInteger) {
  auto parse = [](const char* text) { return Json::parse(text); };
  EXPECT_FALSE(unit_channels(nullptr));
  Json j = parse("{}");
  EXPECT_FALSE(unit_channels(&j));
  j = parse("[0, true]");
  EXPECT_FALSE(unit_channels(&j));
  j = parse("[]");
  // An empty array is a valid, empty list and must stay distinct from no value, which is what a
  // wrong shape gives.
  EXPECT_EQ(unit_channels(&j), std::vector<float>{});
  j = parse("[0, 1, 0.1, 18446744073709551615]");
  auto out = unit_channels(&j);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1u);
  // NaN compares unequal to itself, so the vector cannot be checked with an equality like the ones
  // around it. The three good channels before the bad one are not returned.
  EXPECT_TRUE(std::isnan((*out)[0]));
  j = parse("[0, 1, 0.1]");
  EXPECT_EQ(unit_channels(&j), (std::vector<float>{0, 1, 0.1f}));

  // integer checks that a number is whole and hands it back as a double without judging its range;
  // bounds are left to whoever calls it.
  EXPECT_FALSE(document_controls::integer(nullptr));
  j = parse("3.0");
  EXPECT_EQ(document_controls::integer(&j), 3.0);
  j = parse("-7");
  EXPECT_EQ(document_controls::integer(&j), -7.0);
  j = parse("18446744073709551615");
  // 2^64 - 1 has no exact double. The literal and the parsed value both round to 2^64, so they
  // still compare equal.
  EXPECT_EQ(document_controls::integer(&j), 18446744073709551615.0);
  for (const char* bad : {"3.5", "\"3\"", "null", "[3]"}) {
    j = parse(bad);
    EXPECT_FALSE(document_controls::integer(&j)) << bad;
  }
}

// --- Batch controls ---

std::string batch_error(const char* text) {
  auto r = read_batch_controls(Json::parse(text));
  return r ? std::string("(ok)") : r.error().message;
}

// Batch input may omit keys that a document must have. Its defaults also differ from a new
// document's: category and quality are 3 instead of -1 and 1, and backgroundMode is 1 instead of
// -1.
TEST(BatchControls, Defaults) {
  auto basic = read_batch_controls(Json::parse(R"({"extension": "png"})"));
  ASSERT_TRUE(basic);
  EXPECT_EQ(basic->category, 3);
  EXPECT_EQ(basic->quality, 3);
  EXPECT_EQ(basic->palette_mode, 3);
  EXPECT_EQ(basic->color_count, 0);
  EXPECT_EQ(basic->background_mode, 1);
  EXPECT_FALSE(basic->advanced);
  EXPECT_TRUE(basic->palette.empty());
  // Both checks are needed: a JSON null also reports itself as empty, but the overrides must be an
  // object even with nothing in them.
  EXPECT_TRUE(basic->overrides->is_object());
  EXPECT_TRUE(basic->overrides->empty());

  auto advanced = read_batch_controls(Json::parse(R"({"advanced": true})"));
  ASSERT_TRUE(advanced);
  // The default count depends on the mode. Basic uses 0 for automatic, which advanced does not
  // allow, so advanced falls back to 2, the lowest count it accepts.
  EXPECT_EQ(advanced->color_count, 2);
  // In advanced mode all ten overridable controls are filled in, with a new document's values
  // where the input gave none. The comparison is on text, so their order is fixed too.
  EXPECT_EQ(
      advanced->overrides->dump(),
      R"({"sensitivity":1,"antiAlias":true,"complexity":5,"minimumPixels":0,"artifactRejection":0,)"
      R"("clusterColors":true,"smoothness":6,"detectCorners":true,"curveComplexity":6,"smoothingAntiAlias":true})");
}

// Batch controls have sentences of their own for the keys they interpret, and pass on the document
// sentences for the rest.
TEST(BatchControls, Sentences) {
  const std::string basic_count = "Batch colorCount must be 0 for automatic or an integer from 2 through 12.";
  const std::string advanced_count = "Advanced batch colorCount must be an integer from 2 through 24.";
  struct Case {
    const char* controls;
    std::string sentence;
  };
  // Several cases fix the order: a bad advanced hides a bad category, and paletteMode 0 is refused
  // in basic mode before colorCount 99 is looked at. The same count can pass or fail by mode: 13
  // is over the basic limit of 12 but within the advanced 24, and 0 is the reverse. A null
  // colorCount is an error, not an absent key. Despite the first sentence, an object without an
  // extension is accepted.
  const Case cases[] = {
      {"[]", "Batch image processing requires controls with an extension."},
      {"\"png\"", "Batch image processing requires controls with an extension."},
      {R"({"advanced": "yes"})", "Batch advanced must be boolean."},
      {R"({"advanced": "yes", "category": -1})", "Batch advanced must be boolean."},
      {R"({"category": -1})", "Batch category must be an integer from 0 through 3."},
      {R"({"category": 0, "quality": 4})", "Batch quality must be an integer from 0 through 3."},
      {R"({"quality": 1.5})", "Batch quality must be an integer from 0 through 3."},
      {R"({"paletteMode": "1"})", "Batch paletteMode must be an integer from 0 through 3."},
      {R"({"paletteMode": 0})", "Batch two-color processing requires paletteMode 1 and colorCount 2."},
      {R"({"paletteMode": 0, "colorCount": 99})",
       "Batch two-color processing requires paletteMode 1 and colorCount 2."},
      {R"({"paletteMode": 0, "advanced": true})", "(ok)"},
      {R"({"colorCount": 1})", basic_count},
      {R"({"colorCount": 13})", basic_count},
      {R"({"colorCount": 2.5})", basic_count},
      {R"({"colorCount": null})", basic_count},
      {R"({"colorCount": 0})", "(ok)"},
      {R"({"colorCount": 12.0})", "(ok)"},
      {R"({"colorCount": 13, "advanced": true})", "(ok)"},
      {R"({"colorCount": 0, "advanced": true})", advanced_count},
      {R"({"colorCount": 25, "advanced": true})", advanced_count},
      {R"({"backgroundMode": 2})", "Batch backgroundMode must be 0, 1 or 3."},
      {R"({"backgroundMode": -1})", "Batch backgroundMode must be 0, 1 or 3."},
      {R"({"backgroundMode": 3})", "(ok)"},
      {R"({"smoothness": 20})", "Document smoothness must be an integer from 1 through 12."},
      {R"({"palette": [0, 0, 0]})", "Document palette must contain up to 256 BGRA colors."},
      {R"({"advanced": true, "minimumPixels": -1})", "Document minimumPixels must be a nonnegative int32 integer."},
      // The laid-over object is read as document controls, so these are checked too.
      {R"({"complexity": 7, "category": 3, "background": [2, 0, 0, 0]})",
       "Document background must contain four finite unit BGRA channels."},
  };
  for (const Case& c : cases) EXPECT_EQ(batch_error(c.controls), c.sentence) << c.controls;
}

// Shows where a given key ends up: in a field of its own, in the overrides object, or in neither,
// as with the extension.
TEST(BatchControls, OverridesAndPalette) {
  auto one = read_batch_controls(Json::parse(R"({"complexity": 7, "colorCount": 5, "extension": "bmp"})"));
  ASSERT_TRUE(one);
  // In basic mode the overrides hold just the overridable keys the input named. No defaults are
  // added, so a given value can be told from an absent one.
  EXPECT_EQ(one->overrides->dump(), R"({"complexity":7})");
  EXPECT_EQ(one->color_count, 5);
  EXPECT_TRUE(one->palette.empty());

  auto palette = read_batch_controls(
      Json::parse(R"({"palette": [0, 0.1, 1, 1], "quality": 0, "backgroundMode": 0, "paletteMode": 1})"));
  ASSERT_TRUE(palette);
  EXPECT_EQ(palette->palette, (std::vector<float>{0, 0.1f, 1, 1}));
  // Palette, quality, backgroundMode and paletteMode have their own fields, so giving them leaves
  // the overrides empty.
  EXPECT_TRUE(palette->overrides->empty());
  EXPECT_EQ(palette->quality, 0);
  EXPECT_EQ(palette->background_mode, 0);
  EXPECT_EQ(palette->palette_mode, 1);
  EXPECT_EQ(palette->category, 3);

  // Advanced: every key, normalised (2.0 becomes 2), in the fixed order whatever the given order.
  auto advanced = read_batch_controls(Json::parse(
      R"({"smoothingAntiAlias": false, "advanced": true, "sensitivity": 2.0, "colorCount": 24, "category": 1})"));
  ASSERT_TRUE(advanced);
  // Two overridable keys were given and ten come out; the other eight are defaults. sensitivity
  // leads although smoothingAntiAlias came first in the input.
  EXPECT_EQ(advanced->overrides->size(), 10u);
  EXPECT_EQ(advanced->overrides->begin().key(), "sensitivity");
  EXPECT_EQ(advanced->overrides["sensitivity"].dump(), "2");
  EXPECT_EQ(advanced->overrides["smoothingAntiAlias"], false);
  // 24 is the top of the advanced range, checked here from the accepting side.
  EXPECT_EQ(advanced->color_count, 24);
  EXPECT_EQ(advanced->category, 1);
}

// --- Stage keys ---

TEST(StageKeys, StreamColor) {
  // Channels are printed last to first, so BGRA values read as ARGB: 0, 0.5, 1, 1 becomes 1, 1,
  // 0.5, 0. Whole numbers print without a fraction, and one third is cut to six digits.
  EXPECT_EQ(stream_color(std::vector<float>{0, 0.5f, 1, 1}), "[1, 1, 0.5, 0]");
  EXPECT_EQ(stream_color(std::vector<float>{0, 0, 0, 0}), "[0, 0, 0, 0]");
  EXPECT_EQ(stream_color(std::vector<float>{}), "[]");
  EXPECT_EQ(stream_color(std::vector<float>{0.1f, 1.0f / 3.0f}), "[0.333333, 0.1]");
  EXPECT_EQ(stream_color(std::vector<float>{0.25f}), "[0.25]");
}

// Spells the keys out for default settings, where the differences between them are easiest to see.
TEST(StageKeys, NewDocument) {
  const DocumentSettings s;
  // The pieces are the anti-aliasing word, background mode -1, the background and sensitivity 1,
  // with no separators. The word is "aliased" although anti_alias defaults to true, because basic
  // mode ignores that flag.
  EXPECT_EQ(document_palette_key(s), "aliased-1[0, 0, 0, 0]1");
  // The text ends in a space because the palette colours follow the mode word and a new document
  // has none.
  EXPECT_EQ(document_segmentation_key(s), "-1 [0, 0, 0, 0] basic -1 1 fixed ");
  // In basic mode smoothing and fitting add nothing but the edits text, so with no edits all three
  // keys are identical.
  EXPECT_EQ(document_smoothing_key(s, ""), "-1 [0, 0, 0, 0] basic -1 1 fixed ");
  EXPECT_EQ(document_fitting_key(s, ""), "-1 [0, 0, 0, 0] basic -1 1 fixed ");
  EXPECT_EQ(document_fitting_key(s, "fill 1 2;"), "-1 [0, 0, 0, 0] basic -1 1 fixed fill 1 2;");
}

// Shared sample for the key tests. Values that are printed next to each other differ, such as 7,
// 10, 1, 0, so a swapped pair shows up in the text. Category and quality keep their defaults.
DocumentSettings advanced_example() {
  DocumentSettings s;
  s.advanced = true;
  s.anti_alias = true;
  s.background_mode = 0;
  s.background = {1, 1, 1, 1};
  s.sensitivity = 2;
  s.complexity = 7;
  s.minimum_pixels = 10;
  s.artifact_rejection = 1;
  s.cluster_colors = false;
  s.palette_mode = 1;
  s.palette = {0, 0, 1, 1, 0.5f, 0.25f, 0, 1};
  s.smoothness = 3;
  s.detect_corners = true;
  s.smoothing_anti_alias = false;
  s.curve_complexity = 12;
  return s;
}

TEST(StageKeys, AdvancedExample) {
  const DocumentSettings s = advanced_example();
  EXPECT_EQ(document_palette_key(s), "antialiased0[1, 1, 1, 1]2");
  // After "adv" come complexity 7, minimum pixels 10, artifact rejection 1 and cluster colours 0,
  // then the mode word and the two colours, each with its channels reversed.
  EXPECT_EQ(document_segmentation_key(s), "0 [1, 1, 1, 1] adv7 10 1 0 fixed [1, 1, 0, 0][1, 0, 0.25, 0.5]");
  // Smoothing appends smoothness 3, detect corners 1 and smoothing anti-alias 0 to the whole
  // segmentation key.
  EXPECT_EQ(document_smoothing_key(s, ""), "0 [1, 1, 1, 1] adv7 10 1 0 fixed [1, 1, 0, 0][1, 0, 0.25, 0.5] 3 1 0");
  // Fitting appends the curve complexity with no space, so the closing 012 is the flag 0 followed
  // by 12.
  EXPECT_EQ(document_fitting_key(s, ""), "0 [1, 1, 1, 1] adv7 10 1 0 fixed [1, 1, 0, 0][1, 0, 0.25, 0.5] 3 1 012");
}

// Modes 0 and 1 print the palette after their word, while the others leave it out. Mode 3 has an
// empty word, so its key ends in a space. Mode 7 cannot come from the JSON reader, which stops at
// 3, but the struct can hold it and the key must still be defined.
TEST(StageKeys, PaletteWordsAndColours) {
  DocumentSettings s;
  s.palette = {0, 0, 1, 1, 0.5f, 0.25f};  // a last, shorter group takes what is left
  const std::pair<int, const char*> cases[] = {
      {0, "-1 [0, 0, 0, 0] basic -1 1 two colors [1, 1, 0, 0][0.25, 0.5]"},
      {1, "-1 [0, 0, 0, 0] basic -1 1 fixed [1, 1, 0, 0][0.25, 0.5]"},
      {2, "-1 [0, 0, 0, 0] basic -1 1 flexible"},
      {3, "-1 [0, 0, 0, 0] basic -1 1 "},
      {7, "-1 [0, 0, 0, 0] basic -1 1 undefined"},
  };
  for (const auto& [mode, key] : cases) {
    s.palette_mode = mode;
    EXPECT_EQ(document_segmentation_key(s), key) << mode;
  }
}

// Records which keys react to which control, in both directions: a key that fails to change and a
// key that changes needlessly are both errors. A new control that feeds a key belongs in this
// table.
TEST(StageKeys, WhatEachControlInvalidates) {
  struct Keys {
    std::string palette, segmentation, smoothing, fitting;
    bool operator==(const Keys&) const = default;
  };
  auto keys = [](const DocumentSettings& s, std::string_view edits = "") {
    return Keys{document_palette_key(s), document_segmentation_key(s), document_smoothing_key(s, edits),
                document_fitting_key(s, edits)};
  };
  // Which keys change: palette, segmentation, smoothing, fitting.
  struct Case {
    const char* name;
    bool advanced;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(DocumentSettings&);
    bool p, seg, sm, fit;
  };
  // Each change must pick a value the sample does not already have, or the keys could not differ:
  // smoothness goes from 3 to 9, complexity from 7 to 1. Pairs marked basic and advanced show that
  // a control counts in one mode and is ignored in the other. Sensitivity and antiAlias move the
  // palette key alone.
  const Case cases[] = {
      {"curveComplexity basic", false, [](DocumentSettings& s) { s.curve_complexity = 2; }, false, false, false, false},
      {"curveComplexity advanced", true, [](DocumentSettings& s) { s.curve_complexity = 2; }, false, false, false,
       true},
      {"smoothness advanced", true, [](DocumentSettings& s) { s.smoothness = 9; }, false, false, true, true},
      {"detectCorners advanced", true, [](DocumentSettings& s) { s.detect_corners = false; }, false, false, true, true},
      {"smoothingAntiAlias advanced", true, [](DocumentSettings& s) { s.smoothing_anti_alias = true; }, false, false,
       true, true},
      {"smoothness basic", false, [](DocumentSettings& s) { s.smoothness = 9; }, false, false, false, false},
      {"sensitivity", false, [](DocumentSettings& s) { s.sensitivity = 0; }, true, false, false, false},
      {"sensitivity advanced", true, [](DocumentSettings& s) { s.sensitivity = 0; }, true, false, false, false},
      {"backgroundMode", false, [](DocumentSettings& s) { s.background_mode = 3; }, true, true, true, true},
      {"background", true, [](DocumentSettings& s) { s.background[2] = 0.5f; }, true, true, true, true},
      {"antiAlias basic", false, [](DocumentSettings& s) { s.anti_alias = !s.anti_alias; }, false, false, false, false},
      {"antiAlias advanced", true, [](DocumentSettings& s) { s.anti_alias = !s.anti_alias; }, true, false, false,
       false},
      {"complexity advanced", true, [](DocumentSettings& s) { s.complexity = 1; }, false, true, true, true},
      {"complexity basic", false, [](DocumentSettings& s) { s.complexity = 1; }, false, false, false, false},
      {"category basic", false, [](DocumentSettings& s) { s.category = 2; }, false, true, true, true},
      {"palette, fixed", false, [](DocumentSettings& s) { s.palette[0] = 0.75f; }, false, true, true, true},
      {"palette, two colours", false,
       [](DocumentSettings& s) {
         s.palette_mode = 0;
         s.palette[0] = 0.75f;
       },
       false, true, true, true},
      {"palette, flexible", false,
       [](DocumentSettings& s) {
         // Mode 2 does not print the palette, so the new colour plays no part here; the keys move
         // because "fixed" becomes "flexible".
         s.palette_mode = 2;
         s.palette[0] = 0.75f;
       },
       false, true, true, true},  // the mode word itself changes
  };
  for (const Case& c : cases) {
    DocumentSettings before = advanced_example();
    // Sets the mode before the first keys are taken, so the switch between basic and advanced is
    // not itself counted as a change.
    before.advanced = c.advanced;
    const Keys a = keys(before);
    DocumentSettings after = before.clone();
    c.change(after);
    const Keys b = keys(after);
    EXPECT_EQ(a.palette != b.palette, c.p) << c.name;
    EXPECT_EQ(a.segmentation != b.segmentation, c.seg) << c.name;
    EXPECT_EQ(a.smoothing != b.smoothing, c.sm) << c.name;
    EXPECT_EQ(a.fitting != b.fitting, c.fit) << c.name;
    // Nesting holds whatever changed.
    EXPECT_EQ(b.smoothing.rfind(b.segmentation, 0), 0u) << c.name;
    // rfind with position 0 can match only at the start, so this is a prefix test: segmentation
    // begins the smoothing key, which in turn begins the fitting key. The palette key stands
    // outside this chain.
    EXPECT_EQ(b.fitting.rfind(b.smoothing, 0), 0u) << c.name;
  }
  // Only the palette changes, in modes 2 and 3: no key moves.
  for (int mode : {2, 3}) {
    // The mode is set before the first keys are taken, unlike in the table, so the palette is the
    // one difference left to detect.
    DocumentSettings s = advanced_example();
    s.palette_mode = mode;
    const Keys a = keys(s);
    s.palette = {0.5f, 0.5f, 0.5f, 1};
    EXPECT_EQ(keys(s), a) << mode;
  }
  // Category 1 counts as anti-aliased in basic mode only.
  DocumentSettings s;
  // The settings are otherwise new, so advanced is false and the category alone turns the word
  // into "antialiased".
  s.category = 1;
  EXPECT_EQ(document_palette_key(s).rfind("antialiased", 0), 0u);
  s.advanced = true;
  s.anti_alias = false;
  // "antialiased" also contains "aliased", but at offset 4. Searching at position 0 keeps the two
  // words apart.
  EXPECT_EQ(document_palette_key(s).rfind("aliased", 0), 0u);
  // A non-empty edits key moves smoothing and fitting but not segmentation.
  const Keys plain = keys(advanced_example());
  const Keys edited = keys(advanced_example(), "pencil 1 1 2 2;");
  EXPECT_EQ(plain.segmentation, edited.segmentation);
  EXPECT_NE(plain.smoothing, edited.smoothing);
  EXPECT_NE(plain.fitting, edited.fitting);
  // The edits text goes between the segmentation part and the smoothing values, not at the end, so
  // the 3 1 0 follows it.
  EXPECT_EQ(edited.smoothing, plain.segmentation + "pencil 1 1 2 2; 3 1 0");
}

}  // namespace
}  // namespace quillory
