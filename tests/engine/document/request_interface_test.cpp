// The engine's JSON requests: the image analysis request's checks in their
// order, its JSON answer, the document's stage requests and palette preview,
// and a whole trace driven by requests alone.

#include "engine/document/request_interface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "engine/decode/image_input.h"
#include "engine/document/settings.h"
#include "tests/support/json_keys.h"
#include "tests/support/sample_image.h"
#include "tests/support/svg_check.h"

namespace quillory {
namespace {

using test_json::keys_of;

// An 8 x 8 image, left half dark blue, right half light orange, opaque.
Json two_colour_pixels() {
  // Builds 8 * 8 * 4 = 256 integers, row by row, with each pixel as blue, green, red, alpha. The
  // refusal cases rely on this length when they change only the width or height.
  Json bgra = Json::array();
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool left = x < 4;
      for (int v : left ? std::vector<int>{120, 30, 20, 255} : std::vector<int>{40, 160, 240, 255}) bgra.push_back(v);
    }
  }
  return bgra;
}

// Returns a request that passes every check, so that a test can break one key at a time. The
// parameters are the resolved classification settings plus the two switches and the anti-alias
// control that the analysis wants stated explicitly.
Json analysis_request() {
  auto parameters = settings::resolve_parameters(Json{{"stage", "classification"}});
  // A failed lookup is recorded with EXPECT because a fatal assertion cannot be used in a function
  // that returns a value; the empty object then avoids reading a result that is not there.
  EXPECT_TRUE(parameters) << parameters.error().message;
  Json p = parameters.value_or(Json::object());
  p["shadowing"] = true;
  p["clusterColors"] = true;
  p["Shared::is_anti_aliased"] = 0;
  return Json{{"parameters", p},
              {"paletteControls", {{"bins", 16}, {"connected", false}, {"costPerColor", 0.5}}},
              {"width", 8},
              {"height", 8},
              {"bgra", two_colour_pixels()},
              {"hasAlpha", false},
              {"mode", 0},
              {"amount", 0},
              {"extension", ".png"}};
}

// Shared by two checks: the request's own check of the number's form and range, and the later
// raster check, which also refuses zero.
constexpr const char* kDimensions = "Region dimensions must be positive int32 values with an int32 pixel count.";
constexpr const char* kPixels = "Expected BGRA byte pixels.";
constexpr const char* kAntiAliasControl = "Image preparation requires an explicit anti-alias control of 0 or 1.";

// Each case changes the valid request and names the sentence that must come
// back; the checks run in a fixed order, so a case that breaks two keys
// shows which comes first.
TEST(AnalyzeImageRequest, RefusesEachBadKeyWithItsSentenceInOrder) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* message;
  };
  // The rows follow the order of the checks. A row that breaks two keys expects the sentence of
  // the earlier check, so moving a check changes the answer even though each check still works
  // alone.
  const std::vector<Case> cases = {
      {"not an object", [](Json& r) { r = Json::array(); }, "Expected an image analysis object."},
      {"no palette controls", [](Json& r) { r.erase("paletteControls"); },
       "Image analysis requires explicit paletteControls."},
      {"palette controls not an object before parameters",
       [](Json& r) {
         // Both keys are wrong here, and the palette controls must be reported first.
         r["paletteControls"] = 1;
         r.erase("parameters");
       },
       "Image analysis requires explicit paletteControls."},
      {"no parameters", [](Json& r) { r.erase("parameters"); },
       "Image analysis requires explicit shadowing and clusterColors switches."},
      {"clusterColors as a number", [](Json& r) { r["parameters"]["clusterColors"] = 1; },
       "Image analysis requires explicit shadowing and clusterColors switches."},
      {"width 2.0", [](Json& r) { r["width"] = 2.0; }, kDimensions},
      {"negative height", [](Json& r) { r["height"] = -8; }, kDimensions},
      {"width 2^31", [](Json& r) { r["width"] = 2147483648u; }, kDimensions},
      {"height missing", [](Json& r) { r.erase("height"); }, kDimensions},
      {"dimensions before pixels",
       [](Json& r) {
         // A width given as text and pixels that are no array: the dimensions are reported first.
         r["width"] = "8";
         r["bgra"] = 1;
       },
       kDimensions},
      {"byte 256", [](Json& r) { r["bgra"][5] = 256; }, kPixels},
      {"byte -1", [](Json& r) { r["bgra"][0] = -1; }, kPixels},
      {"byte 1.0", [](Json& r) { r["bgra"][0] = 1.0; }, kPixels},
      {"pixels not an array", [](Json& r) { r["bgra"] = Json::object(); }, kPixels},
      {"hasAlpha as 0", [](Json& r) { r["hasAlpha"] = 0; },
       "Decoded image preparation requires an explicit hasAlpha boolean."},
      {"mode 4", [](Json& r) { r["mode"] = 4; },
       "Image preparation requires explicit mode and amount from 0 through 3."},
      {"amount 1.0", [](Json& r) { r["amount"] = 1.0; },
       "Image preparation requires explicit mode and amount from 0 through 3."},
      {"extension missing", [](Json& r) { r.erase("extension"); },
       "Image classification requires an explicit extension string."},
      // Zero passes the request's own check; the raster check refuses it.
      {"width 0", [](Json& r) { r["width"] = 0; }, kDimensions},
      {"width 0 reaches the preparation",
       [](Json& r) {
         // Zero gets past the request's own check, so the missing anti-alias control is reported
         // before the raster check sees the width. With the control present, as in the row above,
         // the width is what gets refused.
         r["width"] = 0;
         r["parameters"].erase("Shared::is_anti_aliased");
       },
       kAntiAliasControl},
      {"pixel count short of the size", [](Json& r) { r["height"] = 9; },
       "Region pixels must contain exactly width * height BGRA byte pixels."},
      {"preparation before connected",
       [](Json& r) {
         // Image preparation runs before the palette controls are read in detail, so a bad
         // connected value goes unnoticed until preparation has succeeded.
         r["parameters"]["Shared::is_anti_aliased"] = 2;
         r["paletteControls"]["connected"] = 1;
       },
       kAntiAliasControl},
      {"connected as 1", [](Json& r) { r["paletteControls"]["connected"] = 1; }, "connected must be boolean."},
      // Bins that are no integer count as 0, which the palette analysis refuses.
      {"bins as text", [](Json& r) { r["paletteControls"]["bins"] = "8"; }, "Histogram bins must be 8 or 16."},
      {"bins 8.0", [](Json& r) { r["paletteControls"]["bins"] = 8.0; }, "Histogram bins must be 8 or 16."},
  };
  for (const Case& c : cases) {
    // Every row changes its own fresh request and uses its own session, so no row can affect the
    // next.
    Json request = analysis_request();
    c.change(request);
    CoreSession session;
    auto answer = request_interface::analyze_image(session, request);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().message, c.message) << c.name;
  }
}

TEST(AnalyzeImageRequest, AnswersWithTheAnalysisInItsJsonForm) {
  CoreSession session;
  auto answer = request_interface::analyze_image(session, analysis_request());
  ASSERT_TRUE(answer) << answer.error().message;
  const Json j = request_interface::analysis_json(*answer);
  // Comparing vectors checks the order of the keys as well as their names.
  EXPECT_EQ(keys_of(j), (std::vector<std::string>{"imageClassification", "imageTypeCode", "antiAlias", "width",
                                                  "height", "paletteClassification", "candidates", "randomState"}));
  EXPECT_EQ(keys_of(j["imageClassification"]), (std::vector<std::string>{"label", "imageType", "quality"}));
  EXPECT_EQ(keys_of(j["paletteClassification"]), (std::vector<std::string>{"label", "mode", "colorCount"}));
  EXPECT_EQ(j["width"], 8);
  EXPECT_EQ(j["height"], 8);
  // The analysis writes its own image-type code and anti-alias decision.
  EXPECT_EQ(j["imageTypeCode"], answer->image.parameters["Shared::image_type_code"]);
  EXPECT_EQ(j["antiAlias"], answer->image.parameters["Shared::is_anti_aliased"] != 0);
  ASSERT_FALSE(j["candidates"].empty());
  for (const Json& candidate : j["candidates"]) {
    EXPECT_EQ(keys_of(candidate), (std::vector<std::string>{"colorCount", "palette", "weights", "error", "colorCost",
                                                            "recommendationScore"}));
    // A palette is a flat list with four channels for each colour, so three colours give 12
    // numbers.
    EXPECT_EQ(candidate["palette"].size(), 4 * candidate["colorCount"].get<std::size_t>());
  }
  // The answer reports the random state the session is left in.
  EXPECT_EQ(j["randomState"], session.random_state());
  // The equality above would also hold if nothing had been drawn, so the state is required to
  // differ from 1 as well.
  EXPECT_NE(session.random_state(), 1u);
}

// The session's own entry draws from the session itself, not from a copy of
// its state: it answers as the request function does on a twin session and
// leaves the session where the answer says.
TEST(AnalyzeImageRequest, SessionEntryDrawsFromTheSession) {
  // Both sessions start fresh and serve one request each, so equal answers and equal final states
  // mean that both entry points make the same draws.
  CoreSession session;
  CoreSession twin;
  auto answer = session.analyze_image(analysis_request());
  auto expected = request_interface::analyze_image(twin, analysis_request());
  ASSERT_TRUE(answer && expected);
  EXPECT_EQ(request_interface::analysis_json(*answer), request_interface::analysis_json(*expected));
  EXPECT_EQ(session.random_state(), twin.random_state());
  EXPECT_EQ(session.random_state(), answer->image.random_state);

  // Comes after the comparisons, so that a refused request cannot disturb the states they compare.
  auto refused = session.analyze_image(Json::array());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Expected an image analysis object.");
}

// A hand-made answer shows the value forms: not-a-number becomes null, a
// missing anti-alias entry reads as anti-aliased, and the candidates stop at
// the shorter of the palettes and the scores.
TEST(AnalyzeImageRequest, JsonFormOfAHandMadeAnswer) {
  // Filled in by hand because a real analysis would not reliably produce missing entries, infinite
  // weights or lists of unequal length. The parameters start empty, which gives a null type code
  // and an antiAlias of true.
  request_interface::ImageAnalysisAnswer answer;
  answer.image.analysis.label = "flat";
  answer.image.analysis.image_type = 2;
  answer.image.analysis.quality = 1;
  answer.image.working = {{}, 3, 2};
  answer.image.parameters = Json::object();
  answer.image.palette.classification = {"two", 0, 2};
  // One score against the two palettes set below, so only one candidate may appear in the JSON.
  answer.image.recommendation_scores = {0.0f};
  answer.image.random_state = 2863;
  AnalyzedPalette p;
  p.color_count = 1;
  // These fractions are exact in binary, so widening a float to a double adds no stray digits and
  // the text can be compared directly.
  p.palette = {0.5f, 0.25f, 0.0f, 1.0f};
  p.weights = {0.75, std::numeric_limits<double>::infinity()};
  p.error = std::numeric_limits<float>::quiet_NaN();
  p.color_cost = 1.5f;
  answer.palettes = {p, p};

  const Json expected = Json::parse(R"({
    "imageClassification": {"label": "flat", "imageType": 2, "quality": 1},
    "imageTypeCode": null,
    "antiAlias": true,
    "width": 3,
    "height": 2,
    "paletteClassification": {"label": "two", "mode": 0, "colorCount": 2},
    "candidates": [{"colorCount": 1, "palette": [0.5, 0.25, 0.0, 1.0], "weights": [0.75, null], "error": null,
                    "colorCost": 1.5, "recommendationScore": 0.0}],
    "randomState": 2863
  })");
  // Compares the written text because JSON equality treats 0 and 0.0 as the same number, while the
  // dump tells them apart.
  EXPECT_EQ(request_interface::analysis_json(answer).dump(), expected.dump());

  // With the entries present, the values are passed on: a control of 0 reads as false and the code
  // 6 is given as it stands.
  answer.image.parameters = Json{{"Shared::is_anti_aliased", 0}, {"Shared::image_type_code", 6}};
  const Json j = request_interface::analysis_json(answer);
  EXPECT_EQ(j["antiAlias"], false);
  EXPECT_EQ(j["imageTypeCode"], 6);
}

// ---- The document's requests ----

struct SampleDocument {
  // Members are initialised in the order they are declared, so session must stay above doc, which
  // is created from it. The decoded image is kept because the request-driven run sends its pixels
  // again.
  DecodedImage image;
  CoreSession session;
  ImageDocument doc = session.create_document();

  // Failures are recorded with EXPECT, since fatal assertions cannot be used in a constructor. If
  // decoding fails, the early return leaves the document without a source.
  SampleDocument() {
    auto decoded = image_input::decode_image(test_sample::bytes());
    EXPECT_TRUE(decoded) << decoded.error().message;
    if (!decoded) return;
    image = std::move(*decoded);
    EXPECT_TRUE(doc.set_source(image.width, image.height, image.pixels, image.has_alpha, 0));
  }
};

// The document has no image, yet these requests are refused for their own faults or for a missing
// earlier stage. Plain settings fail on the lower bound; a valid lower of 3 lets the check reach
// the upper bound of 25.
TEST(DocumentRequests, RefuseBadRequestsWithTheDocumentsSentences) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  const Json settings = DocumentSettings{}.to_json();

  EXPECT_EQ(request_interface::analyze(doc, Json::array()).error().message, "Expected document controls.");
  EXPECT_EQ(request_interface::analyze(doc, settings).error().message,
            "Document lower must be an integer from 2 through 24.");
  Json range = settings;
  range["lower"] = 3;
  range["upper"] = 25;
  EXPECT_EQ(request_interface::analyze(doc, range).error().message,
            "Document upper must be an integer from 2 through 24.");

  // Supplies one palette colour, so that the refusal can only concern the encoding and not an
  // empty palette.
  Json encoded = settings;
  encoded["paletteEncoding"] = "linear";
  encoded["palette"] = Json::array({0.0, 0.0, 0.0, 1.0});
  EXPECT_EQ(request_interface::segment(doc, encoded).error().message,
            "Palette encoding must be straight or premultiplied.");
  EXPECT_EQ(request_interface::segment(doc, settings).error().message,
            "Fixed document segmentation needs at least one palette color.");
  EXPECT_EQ(request_interface::smooth(doc, settings).error().message,
            "Document smoothing needs completed segmentation.");
  EXPECT_FALSE(request_interface::fit(doc, settings));
  EXPECT_EQ(request_interface::run_automatic(doc, Json::object()).error().message,
            "Automatic processing requires an extension string.");
}

// The counts sit just outside 2 to 24, with -2 to show that a negative number is not taken for a
// large one. This document has no image either, so the count and the settings must be checked
// before the image is looked for.
TEST(PreviewPalette, RefusesCountsOutsideTheRangeAndDocumentsWithoutAnImage) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  const Json settings = DocumentSettings{}.to_json();
  for (std::int64_t n : {1, 25, -2})
    EXPECT_EQ(request_interface::preview_palette(doc, settings, n).error().message, "Choose 2 to 24 colors.") << n;
  EXPECT_EQ(request_interface::preview_palette(doc, Json(3), 4).error().message, "Expected document controls.");
  EXPECT_EQ(request_interface::preview_palette(doc, settings, 4).error().message, "Open an image first.");
  // No refusal may leave an entry in the list of generated palettes.
  EXPECT_TRUE(doc.generated_palettes().empty());
}

// A cached palette comes from the document; another count is analysed on a
// scratch copy, leaving the document's slots as they were.
TEST(PreviewPalette, UsesTheDocumentsPaletteOrAScratchRun) {
  // Setting lower and upper both to 3 has the document analyse that one count, so a preview of 3
  // colours can use the stored palette while a preview of 5 needs a fresh run.
  SampleDocument sample;
  ImageDocument& doc = sample.doc;
  DocumentSettings s = test_sample::flat_settings();
  s.palette_mode = 1;
  Json request = s.to_json();
  request["lower"] = 3;
  request["upper"] = 3;
  auto analysed = request_interface::analyze(doc, request);
  ASSERT_TRUE(analysed) << analysed.error().message;
  ASSERT_TRUE(analysed->completed[3]);

  auto cached = request_interface::preview_palette(doc, s.to_json(), 3);
  ASSERT_TRUE(cached) << cached.error().message;
  // Stored channels run alpha, red, green, blue; the preview gives them back
  // as blue, green, red, alpha on the 1/65535 grid.
  const std::vector<float>& stored = analysed->palettes[3];
  ASSERT_EQ(cached->size(), 12u);
  for (std::size_t i = 0; i < cached->size(); ++i) {
    // Reverses the channels within each colour: i = 0 reads stored[3], the first blue, and i = 5
    // reads stored[4 + 2], the second colour's green.
    const float channel = stored[(i / 4) * 4 + (3 - i % 4)];
    // Rounds to the nearest step in double precision and narrows only at the end. A channel of 0.5
    // becomes 32768 / 65535, about 0.500008.
    EXPECT_EQ((*cached)[i], static_cast<float>(std::floor(static_cast<double>(channel) * 65535.0 + 0.5) / 65535.0));
  }
  ASSERT_EQ(doc.generated_palettes().size(), 1u);
  EXPECT_EQ(doc.generated_palettes()[0].first, 1);
  EXPECT_EQ(doc.generated_palettes()[0].second, *cached);

  // Taken after the cached preview and before the scratch run, so any difference in the later
  // snapshot must come from the run for 5 colours.
  const DocumentSnapshot before = doc.snapshot();
  auto fresh = request_interface::preview_palette(doc, s.to_json(), 5);
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_EQ(fresh->size(), 20u);
  const DocumentSnapshot after = doc.snapshot();
  EXPECT_EQ(after.completed, before.completed);
  EXPECT_EQ(after.palettes, before.palettes);
  EXPECT_EQ(after.stage_keys, before.stage_keys);
  // A value on the grid comes back exactly after scaling, rounding and dividing; any other value
  // would move.
  for (float v : *fresh) {
    const double step = std::round(static_cast<double>(v) * 65535.0);
    EXPECT_EQ(v, static_cast<float>(step / 65535.0)) << "off the 1/65535 grid";
  }
  // The scratch run still adds its palette to the generated list, although the stage slots are
  // unchanged.
  EXPECT_EQ(doc.generated_palettes().size(), 2u);
}

// Opens in binary mode so that line endings are not translated. A file that cannot be opened
// yields an empty string instead of an error, so callers must check for that.
std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The sample traced by the automatic run, and again through requests alone
// with the same choices: analysis, palette, segmentation, smoothing, fitting;
// both documents write the same SVG bytes.
TEST(RequestDrivenRun, TracesTheSampleToTheSameSvgAsTheAutomaticRun) {
  // The process's own scratch folder: test runs side by side must not share files.
  const std::filesystem::path folder = test_svg::scratch_dir() / "request-run";
  std::filesystem::create_directories(folder);

  // Runs first, because its outcome supplies the settings that the request-driven document is
  // compared with.
  SampleDocument automatic;
  auto outcome = request_interface::run_automatic(automatic.doc, Json{{"extension", ".png"}});
  ASSERT_TRUE(outcome) << outcome.error().message;
  auto saved = automatic.doc.save_vector_file(folder / "automatic.svg", ExportOptions{});
  ASSERT_TRUE(saved && saved->status == 0);

  SampleDocument driven;
  // The analysis the automatic run's classification makes.
  auto parameters = settings::resolve_parameters(Json{{"stage", "classification"}});
  ASSERT_TRUE(parameters) << parameters.error().message;
  Json p = *parameters;
  // Takes the switches from the document itself, so that the hand-built request describes the same
  // job as the automatic run.
  p["shadowing"] = driven.doc.shadowing();
  p["clusterColors"] = driven.doc.cluster_colors();
  p["shadowControl"] = 0;
  p["usePalette"] = false;
  Json pixels = Json::array();
  for (std::uint8_t b : driven.image.pixels) pixels.push_back(b);
  // Palette controls and filter settings are translated from the resolved parameters and not typed
  // in, so the request follows any change to those defaults. The histogram flag becomes 8 bins
  // when it is 0 and 16 otherwise.
  const Json analysis_request = {{"parameters", p},
                                 {"paletteControls",
                                  {{"bins", p["PaletteFinder::use_16_hist_bins"] == 0 ? 8 : 16},
                                   {"connected", p["PaletteFinder::use_26_connected_peaks"] != 0},
                                   {"costPerColor", p["PaletteFinder::cost_per_color"]}}},
                                 {"width", driven.image.width},
                                 {"height", driven.image.height},
                                 {"bgra", pixels},
                                 {"hasAlpha", driven.image.has_alpha},
                                 {"mode", p["Preprocessor::filter_type"]},
                                 {"amount", p["Preprocessor::reduce_noise_order"]},
                                 {"extension", ".png"}};
  // The analysis advances the random state of the session it is given, so it gets a copy here and
  // not driven.session.
  CoreSession driven_session = driven.session;
  auto analysis = request_interface::analyze_image(driven_session, analysis_request);
  ASSERT_TRUE(analysis) << analysis.error().message;
  const Json found = request_interface::analysis_json(*analysis);

  DocumentSettings s;
  s.category = found["imageClassification"]["imageType"].get<std::int32_t>();
  s.quality = found["imageClassification"]["quality"].get<std::int32_t>();
  s.palette_mode = found["paletteClassification"]["mode"].get<std::int32_t>();
  s.background_mode = 0;  // the sample is opaque
  s.background = {1.0f, 1.0f, 1.0f, 0.0f};
  // Stops at the first differing choice; otherwise a disagreement in classification would only
  // surface later as two unequal files.
  ASSERT_EQ(s.category, outcome->settings.category);
  ASSERT_EQ(s.palette_mode, outcome->settings.palette_mode);

  Json segment_request;
  // Only palette modes 0 and 1 go through the palette stage. The order matters: the analysis over
  // 2 to 12 colours must finish before a count can be chosen, and the palette must be in s before
  // the segmentation request is made from it.
  if (s.palette_mode == 0 || s.palette_mode == 1) {
    Json palette_request = s.to_json();
    palette_request["lower"] = 2;
    palette_request["upper"] = 12;
    ASSERT_TRUE(request_interface::analyze(driven.doc, palette_request));
    std::optional<std::uint64_t> count = ImageDocument::promote_automatic_two_color_palette(driven.doc.analyses(), s);
    // The two-colour promotion has the first say; the document's minimum palette is used only when
    // it returns no count.
    if (!count) count = driven.doc.minimum_palette();
    ASSERT_TRUE(count);
    auto palette = request_interface::preview_palette(driven.doc, s.to_json(), static_cast<std::int64_t>(*count));
    ASSERT_TRUE(palette) << palette.error().message;
    s.palette = *palette;
    segment_request = s.to_json();
  } else {
    // Without a palette stage the segmentation works on premultiplied colours.
    segment_request = s.to_json();
    segment_request["paletteEncoding"] = "premultiplied";
  }
  // Compares the complete settings, palette included, so a later difference between the files
  // points to the stages and not to their input.
  ASSERT_EQ(s, outcome->settings);
  // Each stage builds on the one before: smoothing, for example, is refused until segmentation has
  // completed.
  ASSERT_TRUE(request_interface::segment(driven.doc, segment_request));
  ASSERT_TRUE(request_interface::smooth(driven.doc, s.to_json()));
  auto fitted = request_interface::fit(driven.doc, s.to_json());
  ASSERT_TRUE(fitted) << fitted.error().message;
  ASSERT_TRUE(fitted->fitting && fitted->fitting->completed);
  auto written = driven.doc.save_vector_file(folder / "requests.svg", ExportOptions{});
  ASSERT_TRUE(written && written->status == 0);

  const std::string expected = file_text(folder / "automatic.svg");
  // Two unreadable files would both come back empty and compare equal, so an empty result has to
  // fail first.
  ASSERT_FALSE(expected.empty());
  // Compares inside EXPECT_TRUE so that a failure prints a short message and not both complete SVG
  // texts.
  EXPECT_TRUE(expected == file_text(folder / "requests.svg")) << "the two SVG files differ";
  // Reached only when no fatal assertion has ended the test, so a run that stops early leaves its
  // files in the folder for inspection.
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quillory
