/*
 * Exercises the image document through its public calls: shared random state, stage running and
 * cancellation, source installation, classification and region editing. Stages run either through
 * run_task with JSON controls or through run_stage with a small callback that forces success,
 * failure or cancellation. Tests act on the document and then compare snapshots, so a snapshot
 * taken earlier serves as the "before" state. Order matters: classification needs a source,
 * getting past segmentation needs pipeline services, and the editor needs an installed
 * segmentation. Refusals are compared by their exact message, so rewording one breaks a test here.
 */
#include "engine/image_document.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

#include "engine/broken_invariant.h"
#include "engine/image_input.h"
#include "engine/settings.h"
#include "tests/engine/pipeline_test_services.h"

namespace quillory {
namespace {

// The JSON form of the settings is the baseline request; tests overwrite one key of it so that a
// refusal can be traced to that key.
Json controls(const DocumentSettings& s = {}) { return s.to_json(); }

// Classification refuses controls without a string under "extension", so the plain controls()
// object is not enough for that stage.
Json classification_controls(std::string_view extension = ".png") {
  Json c = controls();
  c["extension"] = std::string(extension);
  return c;
}

// Takes a count of pixels, not bytes: opaque(4) gives the 16 bytes of a 2 x 2 image. The loop
// starts at index 3 and steps by 4, so it touches just the alpha bytes and leaves the colour
// channels at v.
std::vector<std::uint8_t> opaque(std::size_t n, std::uint8_t v = 120) {
  std::vector<std::uint8_t> px(n * 4, v);
  for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  return px;
}

TEST(ImageDocument, FreshDocument) {
  CoreSession session;
  // Drawing before the document exists moves the state from 1 to 2003. Finding 2003 in the
  // snapshot then proves that creating a document neither resets the session's random state nor
  // draws from it.
  session.next_random();
  ImageDocument doc = session.create_document();
  const DocumentSnapshot s = doc.snapshot();
  EXPECT_EQ(s.random_state, 2003u);
  EXPECT_EQ(s.status, 0u);
  EXPECT_EQ(s.progress, 0);
  EXPECT_FALSE(s.cancelled);
  EXPECT_EQ(s.settings, DocumentSettings{});
  EXPECT_EQ(s.classification, (DocumentClassification{-1, 0, 0, 0}));
  EXPECT_EQ(s.stage_keys, StageKeys{});
  EXPECT_FALSE(s.segmentation);
  EXPECT_EQ(s.original.width, 0u);
  for (float score : s.scores) EXPECT_EQ(score, 1e10f);
  for (bool done : s.completed) EXPECT_FALSE(done);
  // The 100 constructor entries, then the three the document adds.
  const Json& constructor = settings::numeric_data().at("constructor");
  // Both sizes are asserted, not just expected, because the walk below moves two iterators
  // together: with 100 and 103 entries, exactly three remain for the checks after the loop and
  // neither iterator runs past its end.
  ASSERT_EQ(constructor.size(), 100u);
  ASSERT_EQ(s.parameters.size(), 103u);
  auto it = s.parameters.begin();
  for (auto c = constructor.begin(); c != constructor.end(); ++c, ++it) {
    EXPECT_EQ(it.key(), c.key());
    EXPECT_EQ(it.value(), c.value());
  }
  // usePalette, shadowing, clusterColors is not alphabetical order, so this walk relies on Json
  // keeping the order of insertion.
  EXPECT_EQ(it.key(), "usePalette");
  EXPECT_EQ(it.value(), false);
  ++it;
  EXPECT_EQ(it.key(), "shadowing");
  EXPECT_EQ(it.value(), true);
  ++it;
  EXPECT_EQ(it.key(), "clusterColors");
  EXPECT_EQ(it.value(), true);
}

TEST(ImageDocument, DocumentsOfOneSessionShareTheRandomCell) {
  CoreSession session;
  ImageDocument a = session.create_document();
  ImageDocument b = session.create_document();
  EXPECT_EQ(a.snapshot().random_state, 1u);
  // The session handed back by a document is a copy that still points at the same random cell, so
  // a draw through it shows up in document b and in the original session.
  CoreSession copy = a.session();
  // A draw returns the new state times a fixed factor. The states run 1, 2003, 2863, which is why
  // the two draws here use 2003 and then 2863.
  EXPECT_EQ(copy.next_random(), 2003 * 0.0001002707309736288);
  EXPECT_EQ(b.snapshot().random_state, 2003u);
  EXPECT_EQ(session.next_random(), 2863 * 0.0001002707309736288);
  EXPECT_EQ(a.snapshot().random_state, 2863u);
}

TEST(ImageDocument, RunTaskRefusals) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  const std::string stage_sentence =
      "Document task stage must be classification, palette, segmentation, smoothing or fitting.";
  // Stage names must match in full and in case: a capital letter, a shortened name and an empty
  // name are refused alike.
  for (std::string_view stage : {"Classification", "fit", ""}) {
    auto r = doc.run_task(stage, controls());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, stage_sentence);
    // Both arguments are wrong here, and the complaint is about the controls, so their shape is
    // checked before the stage name.
    auto bad = doc.run_task(stage, Json::array());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Expected document controls.");
  }
  Json c = controls();
  c["paletteEncoding"] = "Straight";
  // The encoding is refused although the segmentation stage could not have run either, which fixes
  // the order: controls are validated before the stage is tried.
  auto enc = doc.run_task("segmentation", c);
  ASSERT_FALSE(enc);
  EXPECT_EQ(enc.error().message, "Palette encoding must be straight or premultiplied.");
  // Stages whose modules are not part of the build say so and change nothing.
  c["paletteEncoding"] = 1;
  // The numeric encoding set above passes validation, so each refusal in this loop comes from the
  // stage itself.
  for (std::string_view stage : {"palette", "segmentation", "smoothing", "fitting"}) {
    auto r = doc.run_task(stage, c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "The " + std::string(stage) + " stage is not available yet.");
  }
  EXPECT_EQ(doc.snapshot().stage_keys, StageKeys{});
}

TEST(StageFrame, FailedStageRunsAgainOnTheSameRequest) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  DocumentSettings s;
  s.category = 0;  // basic parameters need a classified category
  int runs = 0;
  // The counter is what tells a stage that ran from one that was skipped, since a skipped stage
  // also reports success.
  const auto failing = [&]() -> std::expected<void, InputError> {
    ++runs;
    return pixel_input::fail("Segmentation failed for a reason of its own.");
  };
  auto first = doc.run_stage(DocumentStage::segmentation, s, failing);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "Segmentation failed for a reason of its own.");
  EXPECT_EQ(doc.snapshot().stage_keys.segmentation, "");
  // The first failure left the key empty, so the same settings do not count as done and the
  // callback is called again, bringing runs to 2.
  EXPECT_FALSE(doc.run_stage(DocumentStage::segmentation, s, failing));
  EXPECT_EQ(runs, 2);
  // A success stores the key; the same request is then skipped.
  const auto fine = [&]() -> std::expected<void, InputError> {
    ++runs;
    return {};
  };
  ASSERT_TRUE(doc.run_stage(DocumentStage::segmentation, s, fine));
  EXPECT_EQ(doc.snapshot().stage_keys.segmentation, document_segmentation_key(s));
  // Returns success without calling the callback, because the stored key equals the key of these
  // settings; runs therefore stays at 3 instead of reaching 4.
  ASSERT_TRUE(doc.run_stage(DocumentStage::segmentation, s, fine));
  EXPECT_EQ(runs, 3);
  // A failure of another stage leaves this key alone.
  EXPECT_FALSE(doc.run_stage(DocumentStage::smoothing, s, failing));
  EXPECT_EQ(doc.snapshot().stage_keys.segmentation, document_segmentation_key(s));
  EXPECT_EQ(doc.snapshot().stage_keys.smoothing, "");
  EXPECT_EQ(doc.snapshot().status, 0u);
  EXPECT_EQ(doc.snapshot().progress, 0);  // the failed stage never completed
}

// Follows one cancellation through three routes: the stage body fails with the cancel message, the
// flag is raised while the body succeeds, and the flag is raised before the stage begins.
TEST(StageFrame, CancellationEndsTheStage) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  DocumentSettings s;
  s.category = 1;
  s.smoothness = 3;  // so that a commit of these settings is visible
  const auto cancelled = []() -> std::expected<void, InputError> { return pixel_input::fail(kCancelledMessage); };
  // Segmentation, smoothing and fitting turn it into success with status 2.
  ASSERT_TRUE(doc.run_stage(DocumentStage::segmentation, s, cancelled));
  DocumentSnapshot snap = doc.snapshot();
  EXPECT_EQ(snap.status, 2u);
  EXPECT_EQ(snap.progress, 100);
  EXPECT_TRUE(snap.cancelled);
  // 6 is the default and 3 was requested, so a cancelled stage ends as a success without
  // committing its settings.
  EXPECT_EQ(snap.settings.smoothness, 6);
  // The palette stage reports it.
  auto palette = doc.run_stage(DocumentStage::palette, s, cancelled);
  ASSERT_FALSE(palette);
  EXPECT_EQ(palette.error().message, kCancelledMessage);
  // A flag set during smoothing is seen at completion: status 2, key cleared.
  const auto cancel_midway = [&]() -> std::expected<void, InputError> {
    doc.request_cancel();
    return {};
  };
  ASSERT_TRUE(doc.run_stage(DocumentStage::smoothing, s, cancel_midway));
  EXPECT_EQ(doc.snapshot().status, 2u);
  // An empty key keeps the cancelled result from passing as finished work; the next request with
  // these settings runs the stage again.
  EXPECT_EQ(doc.snapshot().stage_keys.smoothing, "");
  EXPECT_EQ(doc.snapshot().settings.smoothness, 6);
  // A request made before the stage starts is forgotten.
  doc.request_cancel();
  // Starting a stage lowers the flag. If it did not, one stale request would also cancel this run,
  // and smoothness would stay at 6 instead of becoming 3.
  ASSERT_TRUE(doc.run_stage(DocumentStage::fitting, s, [] { return std::expected<void, InputError>{}; }));
  EXPECT_EQ(doc.snapshot().status, 0u);
  EXPECT_EQ(doc.snapshot().settings.smoothness, 3);
}

TEST(StageFrame, Notify) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  DocumentProgress p;
  p.percent = 42;
  // With no observer, notify still records the percentage in the document, where live_snapshot can
  // read it.
  EXPECT_TRUE(doc.notify(p, nullptr));
  EXPECT_EQ(doc.live_snapshot().progress, 42);
  // Cancellation is recognised by the exact text of kCancelledMessage. This near miss is handed
  // back as an ordinary error and leaves the flag down.
  const ProgressObserver almost = [](const DocumentProgress&, const DocumentSnapshot&) -> std::expected<void, InputError> {
    return pixel_input::fail("Document task was cancelled");
  };
  auto r = doc.notify(p, &almost);
  ASSERT_FALSE(r);
  EXPECT_FALSE(doc.cancel_flag()->load());
  int seen = 0;
  const ProgressObserver cancel = [&](const DocumentProgress& progress, const DocumentSnapshot& snap) -> std::expected<void, InputError> {
    // Adds the two arguments so that one number checks both: 42 percent plus the random state 1 of
    // a session that has not drawn gives 43.
    seen = progress.percent + static_cast<int>(snap.random_state);
    return pixel_input::fail(kCancelledMessage);
  };
  EXPECT_FALSE(doc.notify(p, &cancel));
  EXPECT_EQ(seen, 43);
  EXPECT_TRUE(doc.cancel_flag()->load());
  // Once the flag is up, notify fails even without an observer, which is how a running stage
  // learns of the request at its next progress report.
  auto plain = doc.notify(p, nullptr);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, kCancelledMessage);
}

TEST(SourceInstallation, ShadowControlAndRasterChecks) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  const auto px = opaque(4);
  const std::string shadow = "Document source shadowControl must be an explicit signed int32 integer.";
  // The two finite whole values lie one step outside the int32 range, -2147483648 to 2147483647. A
  // double holds both exactly, so they are refused for their range and not for a rounding effect.
  for (double bad : {2.5, std::nan(""), std::numeric_limits<double>::infinity(), -2147483649.0, 2147483648.0}) {
    auto r = doc.set_source(2, 2, px, false, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, shadow);
  }
  // A 3 x 2 image needs 24 bytes and px holds 16, while 2.5 is a bad control too. The raster
  // message wins, so the pixels are checked first.
  auto both = doc.set_source(3, 2, px, false, 2.5);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message, "Region pixels must contain exactly width * height BGRA byte pixels.");
  // None of the refused calls above left a partial source behind.
  EXPECT_EQ(doc.snapshot().original.width, 0u);
  // Both ends of the range are accepted. The value 2.0 comes last because the shadow_control()
  // check after the loop reads what the final call stored.
  for (double good : {-2147483648.0, 2147483647.0, 2.0}) {
    ASSERT_TRUE(doc.set_source(2, 2, px, false, good));
    EXPECT_EQ(doc.snapshot().parameters["shadowControl"], static_cast<std::int64_t>(good));
  }
  EXPECT_EQ(doc.snapshot().original, doc.snapshot().source);
  EXPECT_EQ(doc.shadow_control(), 2);
}

// Alpha types as the calls below show them: 0 when each alpha is 255, 1 when there are fully
// transparent pixels but no partial ones, 2 as soon as a partial alpha occurs.
TEST(SourceInstallation, AlphaTypeAndShrink) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  auto px = opaque(1601 * 1000);
  px[3] = 0;
  ASSERT_TRUE(doc.set_source(1601, 1000, px, true, 2));
  EXPECT_EQ(doc.source_alpha_type(), 1);
  ASSERT_TRUE(doc.shrink_source());
  // Halving rounds up, so 1601 columns become 801 and the odd last column is kept; 1000 rows
  // become 500.
  EXPECT_EQ(doc.snapshot().original.width, 801u);
  EXPECT_EQ(doc.snapshot().original.height, 500u);
  // The block holding the transparent pixel now has a partial alpha, but the
  // type still describes the decoded image.
  EXPECT_EQ(doc.snapshot().original.pixels[3], 191);
  EXPECT_EQ(doc.source_alpha_type(), 1);
  EXPECT_EQ(doc.shadow_control(), 2);
  // At 801 x 500 the image is small enough, so a second call reports that nothing was reduced.
  EXPECT_FALSE(doc.shrink_source());
  // The second pixel becomes half transparent while the first keeps alpha 0, so a partial alpha
  // outweighs a fully transparent one in the type.
  px[7] = 128;
  // The buffer is cut to 1600 * 1000 pixels because set_source demands an exact length. This size
  // is not reduced while 1601 x 1000 was, so the limit lies between the two.
  ASSERT_TRUE(doc.set_source(1600, 1000, std::span(px).first(1600 * 1000 * 4), true, 2));
  EXPECT_EQ(doc.source_alpha_type(), 2);
  EXPECT_FALSE(doc.shrink_source());
  // The has_alpha argument is true, yet the type is 0: it follows from the pixel values and not
  // from the argument.
  ASSERT_TRUE(doc.set_source(2, 1, opaque(2), true, 0));
  EXPECT_EQ(doc.source_alpha_type(), 0);
}

TEST(SourceInstallation, PrepareSourceCompositesAndFilters) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  ASSERT_TRUE(doc.set_source(1, 1, std::vector<std::uint8_t>{10, 10, 10, 0}, true, 0));
  DocumentSettings s;
  s.background = {1, 1, 1, 0};  // white but fully transparent
  // Modes 1 and 2 put the background under the pixel, modes 0 and 3 do not. The pixel has alpha 0,
  // so its own 10s vanish either way: it takes the background's 255s when composited and becomes 0
  // otherwise.
  for (int mode : {0, 3, 1, 2}) {
    s.background_mode = mode;
    ASSERT_TRUE(doc.prepare_source(s));
    const bool composited = mode == 1 || mode == 2;
    EXPECT_EQ(doc.snapshot().source.pixels, (composited ? std::vector<std::uint8_t>{255, 255, 255, 0}
                                                        : std::vector<std::uint8_t>{0, 0, 0, 0}))
        << mode;
  }
  // apply_profile replaces the parameter set, so the test edits a copy of the full set and hands
  // it back instead of passing a single key.
  Json p = doc.snapshot().parameters;
  p["Preprocessor::filter_type"] = 4;
  doc.apply_profile(s, p);
  const auto before = doc.snapshot().source;
  auto r = doc.prepare_source(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Expected an image preprocessing mode from 0 through 3.");
  // A refused filter mode leaves the earlier prepared source in place; the document is not caught
  // between two states.
  EXPECT_EQ(doc.snapshot().source, before);
  p["Preprocessor::filter_type"] = 2;
  p["Preprocessor::reduce_noise_order"] = 1;
  doc.apply_profile(s, p);
  // The image is 1 x 1, too small for the kernel this mode needs, so the filter's own error
  // reaches the caller unchanged.
  EXPECT_EQ(doc.prepare_source(s).error().message, "ImageSmallerThanKernelRadius");
  p["Preprocessor::filter_type"] = 1;
  p["Preprocessor::reduce_noise_order"] = 2;
  doc.apply_profile(s, p);
  ASSERT_TRUE(doc.prepare_source(s));
  EXPECT_TRUE(doc.snapshot().processed);
  // The string "1" is not read as the number 1: preparation succeeds, but no filter runs and
  // processed falls back to false.
  p["Preprocessor::filter_type"] = "1";
  doc.apply_profile(s, p);
  ASSERT_TRUE(doc.prepare_source(s));
  EXPECT_FALSE(doc.snapshot().processed);
}

TEST(ImageDocument, ResetKeepsSettingsAndPartOfTheClassification) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  DocumentSettings s;
  s.complexity = 9;
  doc.finish_task(s);
  ASSERT_TRUE(doc.set_source(4, 4, opaque(16), false, 2));
  doc.set_pipeline_services(std::make_shared<PipelineServices>(test_services()));
  ASSERT_TRUE(doc.run_task("classification", classification_controls()));
  const auto before = doc.snapshot();
  // The flag is a shared handle that another thread may hold. reset must lower it in place, as the
  // two last checks confirm; a new flag would leave that thread signalling an object the document
  // no longer reads.
  const CancelFlag flag = doc.cancel_flag();
  flag->store(true);
  doc.reset();
  const auto after = doc.snapshot();
  EXPECT_EQ(after.settings, before.settings);
  // Of the classification, reset clears just the category, to -1; quality, palette mode and colour
  // count stay as they were.
  EXPECT_EQ(after.classification.category, -1);
  EXPECT_EQ(after.classification.quality, before.classification.quality);
  EXPECT_EQ(after.classification.palette_mode, before.classification.palette_mode);
  EXPECT_EQ(after.classification.color_count, before.classification.color_count);
  EXPECT_EQ(after.stage_keys, StageKeys{});
  for (float score : after.scores) EXPECT_EQ(score, 1e10f);
  EXPECT_EQ(after.original.width, 0u);
  EXPECT_FALSE(after.segmentation);
  EXPECT_EQ(doc.cancel_flag(), flag);
  EXPECT_FALSE(flag->load());
}

TEST(ImageDocument, ApplyProfileRemembersShadowing) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  DocumentSettings s;
  doc.apply_profile(s, Json{{"shadowing", false}, {"clusterColors", false}});
  EXPECT_FALSE(doc.shadowing());
  EXPECT_FALSE(doc.cluster_colors());
  // An empty profile clears the parameters, but the remembered shadowing and clusterColors are
  // written back and usePalette is worked out again from the palette mode.
  doc.apply_profile(s, Json::object());
  EXPECT_EQ(doc.snapshot().parameters, (Json{{"shadowing", false}, {"clusterColors", false}, {"usePalette", true}}));
  doc.apply_profile(s, Json{{"shadowing", 0}, {"clusterColors", true}});  // not booleans: ignored
  EXPECT_EQ(doc.snapshot().parameters["shadowing"], false);
  // The profile before this held a true clusterColors beside a numeric shadowing, and the
  // remembered false still stands.
  EXPECT_EQ(doc.snapshot().parameters["clusterColors"], false);
  s.palette_mode = 2;
  doc.apply_profile(s, Json{{"shadowing", true}, {"clusterColors", 1}});
  // The two are handled apart here: the boolean shadowing is taken over while the numeric
  // clusterColors changes nothing.
  EXPECT_TRUE(doc.shadowing());
  EXPECT_FALSE(doc.cluster_colors());
  EXPECT_EQ(doc.snapshot().parameters["usePalette"], false);
  // A negative palette mode is not refused by apply_profile; it turns usePalette off just as mode
  // 2 does.
  s.palette_mode = -4;
  doc.apply_profile(s, Json::object());
  EXPECT_EQ(doc.snapshot().parameters["usePalette"], false);
}

TEST(ImageDocument, PaletteControlsAndCommitSettings) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  DocumentSettings s;
  // These switches are numbers, not booleans: 0 selects 8 histogram bins and turns off the 26-way
  // peaks, and 1 selects 16 bins.
  doc.apply_profile(s, Json{{"PaletteFinder::use_16_hist_bins", 0}, {"PaletteFinder::use_26_connected_peaks", 0}});
  auto c = doc.palette_controls();
  EXPECT_EQ(c.bins, 8u);
  // A missing cost is passed on as NaN. It needs isnan because NaN never compares equal, not even
  // to itself.
  EXPECT_TRUE(std::isnan(c.cost_per_color));
  EXPECT_FALSE(c.use_26_connected_peaks);
  EXPECT_TRUE(c.anti_alias);
  doc.apply_profile(s, Json{{"PaletteFinder::use_16_hist_bins", 1}, {"PaletteFinder::cost_per_color", 2}});
  c = doc.palette_controls();
  EXPECT_EQ(c.bins, 16u);
  EXPECT_EQ(c.cost_per_color, 2.0);
  Json bad = controls();
  // Colours are flat groups of four numbers, so three numbers cannot form a BGRA colour and the
  // palette is refused.
  bad["palette"] = Json::array({1, 2, 3});
  auto r = doc.commit_settings(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Document palette must contain up to 256 BGRA colors.");
  Json good = controls();
  good["complexity"] = 11;
  ASSERT_TRUE(doc.commit_settings(good));
  EXPECT_EQ(doc.snapshot().settings.complexity, 11);
  // commit_settings stores settings without counting as a task, so progress stays where it was.
  EXPECT_EQ(doc.snapshot().progress, 0);
}

TEST(Classification, Refusals) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  ASSERT_TRUE(doc.set_source(1, 1, opaque(1), false, 2));
  Json c = controls();
  c["extension"] = 5;
  // The source is 1 x 1, which is also too small, yet the extension is reported first. The empty
  // object further down fails even earlier, on the settings, so the order is settings, extension,
  // dimensions.
  EXPECT_EQ(doc.run_task("classification", c).error().message,
            "Document classification requires an explicit extension string.");
  EXPECT_EQ(doc.run_task("classification", classification_controls()).error().message,
            "Document classification needs dimensions of at least 2 by 2.");
  EXPECT_EQ(doc.run_task("classification", Json::object()).error().message,
            "Document category must be an integer from -1 through 3.");
  // Without the segmentation module the pass stops there, after the source
  // preparation, with the segmentation key emptied.
  ASSERT_TRUE(doc.set_source(4, 4, opaque(16), false, 2));
  auto r = doc.run_task("classification", classification_controls());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Image segmentation is not available yet.");
}

// Binary mode keeps line-end translation from changing the image bytes. A file that cannot be
// opened gives an empty vector rather than an error, so the caller has to check the decoding.
std::vector<std::uint8_t> read_sample() {
  std::ifstream in(QUILLORY_SAMPLE_IMAGE, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Classification, SampleImageThroughRunTask) {
  const auto bytes = read_sample();
  auto decoded = image_input::decode_image(bytes);
  ASSERT_TRUE(decoded) << decoded.error().message;
  CoreSession session;
  ImageDocument doc = session.create_document();
  const auto [extension, code] = image_input::resolve_image_filename("sample.png");
  // The code resolved from the file name goes in as the shadow control; for "sample.png" it is 2,
  // as the shadowControl check in the loop confirms.
  ASSERT_TRUE(doc.set_source(decoded->width, decoded->height, decoded->pixels, decoded->has_alpha, code));
  std::vector<std::string> calls;
  // The calls vector collects entries across both rounds and holds two at the end, so the services
  // are used again in the second round rather than the first result being reused.
  doc.set_pipeline_services(std::make_shared<PipelineServices>(test_services(&calls)));
  Json c = classification_controls(extension);
  // The request names its own palette, while classification settles on a palette mode of its own.
  // The checks below keep the two apart: one is in the settings, the other in the classification.
  c["paletteMode"] = 1;
  c["palette"] = Json::array({0, 0, 0, 1});
  for (int round = 0; round < 2; ++round) {
    auto r = doc.run_task("classification", c);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->ran);  // classification has no key: it always runs
    ASSERT_TRUE(r->analysis);
    const AnalyzedImage& a = *r->analysis;
    // The decision is the tree's for the measured features.
    const auto decision = image_classification::classify_image_features(a.analysis.features, ".png");
    EXPECT_EQ(a.analysis.label, decision.label);
    const DocumentSnapshot& s = r->snapshot;
    EXPECT_EQ(s.classification.category, decision.image_type);
    EXPECT_EQ(s.classification.quality, decision.quality);
    EXPECT_EQ(s.classification.palette_mode, decision.image_type == 2 ? 1 : 2);
    EXPECT_EQ(s.classification.color_count, 3);
    // The code combines both results in one number; for example, image type 1 with quality 0 gives
    // 8 - 3 - 0 = 5.
    EXPECT_EQ(s.parameters["Shared::image_type_code"], 8 - 3 * decision.image_type - decision.quality);
    EXPECT_EQ(s.parameters["usePalette"], false);
    EXPECT_EQ(s.parameters["shadowControl"], 2);
    EXPECT_EQ(s.status, 0u);
    EXPECT_EQ(s.progress, 100);
    EXPECT_EQ(s.settings.palette_mode, 1);  // the request's own settings are committed
    EXPECT_EQ(r->settings.palette_mode, 1);
    EXPECT_EQ(s.stage_keys.segmentation, "");
    // 400 x 300 is below the working-size threshold.
    EXPECT_EQ(s.working.width, 400u);
    EXPECT_EQ(s.working.height, 300u);
    ASSERT_TRUE(s.segmentation);
    EXPECT_EQ(s.segmentation->width, 400u);
    EXPECT_TRUE(s.segmentation->palette.empty());  // the 12-colour candidate of the stand-in
    // Each round takes exactly one random draw from the session, moving the state from 1 to 2003
    // and then to 2863.
    EXPECT_EQ(s.random_state, round == 0 ? 2003u : 2863u);
  }
  EXPECT_EQ(calls.size(), 2u);
}

TEST(Classification, CancelFlagSetFromAnotherThread) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  ASSERT_TRUE(doc.set_source(10, 10, opaque(100), false, 2));
  auto services = std::make_shared<PipelineServices>(test_services());
  const CancelFlag flag = doc.cancel_flag();
  // The original function is copied out before the member is replaced. A wrapper that called
  // services->segment would call itself without end.
  const auto segment = services->segment;
  // The segmentation waits until the other thread has asked to cancel; the
  // classification looks at the flag only at its end.
  services->segment = [flag, segment](const PreparedImage& w, const PreparedImage& s, const Json& p) {
    while (!flag->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return segment(w, s, p);
  };
  doc.set_pipeline_services(services);
  std::thread canceller([flag] {
    // The pause lets run_task get under way first, since a request made before a stage starts is
    // forgotten.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    flag->store(true);
  });
  Json c = classification_controls();
  c["complexity"] = 8;
  auto r = doc.run_task("classification", c);
  // Joining must come before the ASSERT, which returns from the test on failure: destroying a
  // std::thread that is still joinable ends the whole program.
  canceller.join();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->ran);
  EXPECT_EQ(r->snapshot.status, 2u);
  EXPECT_EQ(r->snapshot.progress, 100);
  EXPECT_TRUE(r->snapshot.cancelled);
  EXPECT_EQ(r->snapshot.settings.complexity, 5);  // not committed
  // Cancelling holds back the requested settings, but the category already found is kept in the
  // document.
  EXPECT_EQ(r->snapshot.classification.category, r->analysis->analysis.image_type);
}

TEST(Classification, TinyImagesKeepTheirSizeThroughSmoothing) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  auto px = opaque(16);
  // Changes one channel of the first pixel so that the image is not a single flat colour.
  px[0] = 0;
  ASSERT_TRUE(doc.set_source(4, 4, px, false, 2));
  doc.set_pipeline_services(std::make_shared<PipelineServices>(test_services()));
  auto r = doc.run_task("classification", classification_controls());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->snapshot.source.width, 4u);
  EXPECT_EQ(r->snapshot.source.height, 4u);
  EXPECT_EQ(r->snapshot.working.width, 4u);
}


// A 3 x 2 document with a finished segmentation of three regions in two
// colours: region 0 (colour 0) is the top-left pair, region 1 (colour 1)
// the right and bottom-right pixels, region 2 (colour 0) the bottom-left one.
struct EditingFixture {
  // Members are initialised in the order they are declared, so session has to stand before doc,
  // whose initialiser uses it.
  CoreSession session;
  ImageDocument doc = session.create_document();
  EditingFixture() {
    // EXPECT is used because a googletest ASSERT returns from the enclosing function and cannot be
    // used in a constructor. The source has the same 3 x 2 size as the segmentation below.
    EXPECT_TRUE(doc.set_source(3, 2, opaque(6, 90), false, 2));
    SegmentationSnapshot seg;
    // The palette is flat, four floats for each colour. Labels map pixels to regions and
    // color_indices map regions to colours, so pixel 3 has label 2, which is colour 0.
    seg.palette = {0.2f, 0.4f, 0.6f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f};
    seg.counts = {2, 3, 1};
    seg.color_indices = {0, 1, 0};
    seg.labels = std::vector<std::int32_t>{0, 0, 1, 2, 1, 1};
    seg.width = 3;
    seg.height = 2;
    doc.install_segmentation(seg, seg.palette, false);
  }
};

// Start and end are the same point, so the stroke paints a single spot. Coordinates are in pixels
// with fractions: (2.5, 0.5) is the centre of column 2 in row 0. The colour has its alpha last.
Json pencil_at(double x, double y, std::vector<double> color) {
  return Json{{"tool", "pencil"}, {"from", {x, y}}, {"to", {x, y}}, {"color", color}};
}

TEST(DocumentEditing, RefusedWithoutEditorOrSegmentation) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  auto begun = doc.begin_editing();
  ASSERT_FALSE(begun.has_value());
  EXPECT_EQ(begun.error().message, "Document editing needs completed segmentation.");
  const std::string sentence = "Call beginEditing before editing the document.";
  // One well-formed gesture serves the gesture calls below, so they are refused for the missing
  // editor and not for their argument.
  const Json g = Json{{"phase", "select"}, {"tool", "fill"}};
  EXPECT_EQ(doc.edit(pencil_at(0, 0, {0, 0, 0, 1})).error().message, sentence);
  EXPECT_EQ(doc.gesture(g).error().message, sentence);
  EXPECT_EQ(doc.grouped_gesture(g).error().message, sentence);
  EXPECT_EQ(doc.grouped_gestures(std::span<const Json>(&g, 1)).error().message, sentence);
  EXPECT_EQ(doc.undo_edit().error().message, sentence);
  EXPECT_EQ(doc.redo_edit().error().message, sentence);
  EXPECT_EQ(doc.grouped_undo_edit().error().message, sentence);
  EXPECT_EQ(doc.grouped_redo_edit().error().message, sentence);
  EXPECT_EQ(doc.revert_edits().error().message, sentence);
  EXPECT_EQ(doc.leave_editing().error().message, sentence);
  EXPECT_EQ(doc.commit_editing().error().message, sentence);
  EXPECT_EQ(doc.apply_editing().error().message, sentence);
  EXPECT_EQ(doc.finish_editing(controls(), nullptr).error().message, sentence);
  // The queries do not fail without an editor; they answer with empty or zero values, and saving a
  // checkpoint does nothing.
  EXPECT_FALSE(doc.editing_state());
  EXPECT_FALSE(doc.editing_changed());
  EXPECT_EQ(doc.editing_history(), (std::pair<std::size_t, std::size_t>{0, 0}));
  EXPECT_FALSE(doc.restore_committed_editing());
  doc.save_editing_checkpoint();
  EXPECT_FALSE(doc.editing_checkpoint());
}

TEST(DocumentEditing, OpensTheEditorOverTheSegmentedRaster) {
  EditingFixture f;
  Json settings = controls();
  // Paint colours are rounded to steps of 1/65535: 0.25 * 65535 = 16383.75 becomes 16384, 0.5
  // gives 32767.5 and 32768, and 0.75 gives 49151.25 and 49151.
  settings["background"] = {0.25, 0.5, 0.75, 1.0};
  ASSERT_TRUE(f.doc.commit_settings(settings));
  auto s = f.doc.begin_editing();
  ASSERT_TRUE(s.has_value()) << s.error().message;
  // floor(v * 255 + 0.5) of each palette channel: 0.2 -> 51, 0.4 -> 102, 0.6 -> 153.
  const std::vector<std::uint8_t> c0 = {51, 102, 153, 255}, c1 = {255, 0, 0, 255};
  std::vector<std::uint8_t> want;
  // The pattern is the labels {0, 0, 1, 2, 1, 1} looked up in the colour indices {0, 1, 0}: region
  // 2 shows colour 0 again.
  for (int colour : {0, 0, 1, 0, 1, 1}) want.insert(want.end(), (colour ? c1 : c0).begin(), (colour ? c1 : c0).end());
  EXPECT_EQ(s->raster, want);
  EXPECT_EQ(s->tool, "pan");
  // The settings' background colour is the paint colour, the first palette colour the background.
  EXPECT_EQ(s->color, (std::array<float, 4>{static_cast<float>(16384.0 / 65535.0), static_cast<float>(32768.0 / 65535.0),
                                            static_cast<float>(49151.0 / 65535.0), 1.0f}));
  EXPECT_EQ(s->background[0], std::round(static_cast<double>(0.2f) * 65535.0) / 65535.0);
  EXPECT_EQ(s->background[3], 1.0);
  // A second call returns the open editor with its history.
  ASSERT_TRUE(f.doc.edit(pencil_at(0.5, 0.5, {0, 0, 0, 1})).has_value());
  auto again = f.doc.begin_editing();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->undo.size(), 1u);
  EXPECT_EQ(f.doc.editing_history(), (std::pair<std::size_t, std::size_t>{1, 0}));
}

TEST(DocumentEditing, CommitWritesTheEditedRegionsBack) {
  EditingFixture f;
  ASSERT_TRUE(f.doc.begin_editing());
  // The generation counts rewrites of the segmentation, so comparing it tells a commit that
  // changed regions from one that found nothing to do.
  const std::uint64_t generation = f.doc.segmentation_generation();
  // Nothing edited: the key is unchanged, nothing is rewritten.
  ASSERT_TRUE(f.doc.apply_editing());
  EXPECT_EQ(f.doc.segmentation_generation(), generation);
  EXPECT_EQ(f.doc.snapshot().segmentation->counts, (std::vector<std::int32_t>{2, 3, 1}));

  // Paint the top-right pixel black: regions in raster order are then
  // {0, 1, 3} colour 0, {2} colour 1 (black), {4, 5} colour 2 (red).
  ASSERT_TRUE(f.doc.edit(pencil_at(2.5, 0.5, {0, 0, 0, 1})).has_value());
  EXPECT_TRUE(f.doc.editing_changed());
  const DocumentSettings settings = f.doc.snapshot().settings;
  const std::string smoothing_before = document_smoothing_key(settings, f.doc.snapshot().stage_keys.segmentation_edits);
  auto committed = f.doc.commit_editing();
  ASSERT_TRUE(committed.has_value()) << committed.error().message;
  const SegmentationSnapshot& seg = *committed->segmentation;
  // Byte b on the unit scale: b * (1/255 as a float), formed in double.
  const auto unit = [](int b) { return static_cast<float>(b * 0.003921568859368563); };
  EXPECT_EQ(seg.palette, (std::vector<float>{unit(51), unit(102), unit(153), 1.0f, 0, 0, 0, 1.0f, 1.0f, 0, 0, 1.0f}));
  // The regions are found anew from the raster. Old regions 0 and 2 had the same colour and touch,
  // so they merge into region 0 with three pixels, and numbers follow first appearance in raster
  // order.
  EXPECT_EQ(*seg.labels, (std::vector<std::int32_t>{0, 0, 1, 0, 2, 2}));
  EXPECT_EQ(seg.counts, (std::vector<std::int32_t>{3, 1, 2}));
  EXPECT_EQ(seg.color_indices, (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(seg.width, 3u);
  // The edit key is the history text itself: the two points of the stroke, then the colour with
  // alpha first, so {0, 0, 0, 1} appears as [1, 0, 0, 0].
  EXPECT_EQ(committed->stage_keys.segmentation_edits, "3 0 0 2.5 0.5 2.5 0.5 [1, 0, 0, 0]");
  EXPECT_EQ(f.doc.segmentation_generation(), generation + 1);
  // Contours are dropped with the rewrite because they would describe regions that no longer
  // exist.
  EXPECT_FALSE(committed->contours);
  EXPECT_FALSE(f.doc.editing_changed());
  // The smoothing and fitting keys follow the edits, so those stages run again.
  EXPECT_NE(document_smoothing_key(settings, committed->stage_keys.segmentation_edits), smoothing_before);

  // The same history again: nothing is rewritten and every key stays, so no
  // stage runs again.
  const DocumentSnapshot once = f.doc.snapshot();
  ASSERT_TRUE(f.doc.commit_editing());
  EXPECT_EQ(f.doc.segmentation_generation(), generation + 1);
  EXPECT_EQ(f.doc.snapshot().stage_keys, once.stage_keys);
  EXPECT_EQ(*f.doc.snapshot().segmentation->labels, *once.segmentation->labels);
  // A further edit is a change until the committed state is restored.
  ASSERT_TRUE(f.doc.edit(pencil_at(0.5, 1.5, {0, 0, 0, 1})).has_value());
  EXPECT_TRUE(f.doc.editing_changed());
  auto restored = f.doc.restore_committed_editing();
  // Two layers are checked: the outer optional is empty when there is nothing to restore, and the
  // inner result tells whether the restore worked.
  ASSERT_TRUE(restored && restored->has_value());
  EXPECT_FALSE(f.doc.editing_changed());
  EXPECT_EQ((*restored)->history, "3 0 0 2.5 0.5 2.5 0.5 [1, 0, 0, 0]");
  // Leaving keeps edits and history; only the tool returns to "pan".
  ASSERT_TRUE(f.doc.gesture(Json{{"phase", "select"}, {"tool", "fill"}}).has_value());
  ASSERT_TRUE(f.doc.leave_editing());
  EXPECT_EQ(f.doc.editing_state()->tool, "pan");
  EXPECT_EQ(f.doc.editing_history(), (std::pair<std::size_t, std::size_t>{1, 0}));
  // A new source drops the editor and the checkpoint.
  ASSERT_TRUE(f.doc.set_source(3, 2, opaque(6), false, 2));
  EXPECT_FALSE(f.doc.editing_state());
  EXPECT_FALSE(f.doc.editing_checkpoint());
}

TEST(DocumentEditing, FinishEditingCommitsBeforeTheStagesRun) {
  EditingFixture f;
  ASSERT_TRUE(f.doc.begin_editing());
  ASSERT_TRUE(f.doc.edit(pencil_at(2.5, 0.5, {0, 0, 0, 1})).has_value());
  Json bad = controls();
  // Invalid settings are refused before the edits are committed, so there is neither a checkpoint
  // nor an edit key afterwards, and the editor can still be finished with valid ones.
  bad["smoothness"] = "high";
  ASSERT_FALSE(f.doc.finish_editing(bad, nullptr).has_value());
  EXPECT_FALSE(f.doc.editing_checkpoint());
  EXPECT_EQ(f.doc.snapshot().stage_keys.segmentation_edits, "");
  // Valid settings commit first; the smoothing stage then runs on the new regions.
  (void)f.doc.finish_editing(controls(), nullptr);
  EXPECT_EQ(f.doc.snapshot().stage_keys.segmentation_edits, "3 0 0 2.5 0.5 2.5 0.5 [1, 0, 0, 0]");
  ASSERT_TRUE(f.doc.editing_checkpoint());
  EXPECT_EQ(f.doc.editing_checkpoint()->undo.size(), 1u);
}

TEST(DocumentEditing, PremultipliedRegionsAreEditedStraight) {
  EditingFixture f;
  SegmentationSnapshot seg = *f.doc.snapshot().segmentation;
  // In the premultiplied form no channel of the first colour exceeds its alpha of 0.5. The second
  // colour has alpha 1, so both forms of it are the same.
  seg.palette = {0.2f, 0.1f, 0.0f, 0.5f, 1.0f, 0.0f, 0.0f, 1.0f};
  f.doc.install_segmentation(seg, seg.palette, true);
  auto s = f.doc.begin_editing_for_output();
  ASSERT_TRUE(s.has_value());
  // 0.2, 0.1, 0, 0.5 -> bytes 51, 26, 0, 128 -> (c * 255 + 64) / 128 = 102, 52, 0.
  EXPECT_EQ(std::vector<std::uint8_t>(s->raster.begin(), s->raster.begin() + 4), (std::vector<std::uint8_t>{102, 52, 0, 128}));
  ASSERT_TRUE(f.doc.edit(pencil_at(2.5, 0.5, {0, 0, 0, 1})).has_value());
  // Already straight: a second call is accepted and changes nothing.
  ASSERT_TRUE(f.doc.begin_editing_for_output().has_value());
}

TEST(DocumentEditing, GesturesCarryTheDocumentPointer) {
  EditingFixture f;
  ASSERT_TRUE(f.doc.begin_editing());
  // (-1, -1) is the pointer's value before a gesture has carried a point.
  EXPECT_EQ(f.doc.editor_pointer(), (std::pair<double, double>{-1, -1}));
  ASSERT_TRUE(f.doc.gesture(Json{{"phase", "select"}, {"tool", "pencil"}}).has_value());
  const Json stroke[] = {Json{{"phase", "press"}, {"point", {0.5, 0.5}}, {"buttons", 1}},
                         Json{{"phase", "move"}, {"point", {2.5, 1.5}}, {"buttons", 1}}};
  auto s = f.doc.grouped_gestures(stroke);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(f.doc.editor_pointer(), (std::pair<double, double>{2.5, 1.5}));
  // The press and the move each leave an undo entry. The assertion also guards the index 1 used
  // next.
  ASSERT_EQ(s->undo.size(), 2u);
  // The default background colour (transparent black) is the paint colour.
  EXPECT_EQ(s->undo[1].text, "3 2 1 2.5 1.5 0.5 0.5 [0, 0, 0, 0]");
  // One grouped undo takes the whole stroke back.
  auto u = f.doc.grouped_undo_edit();
  ASSERT_TRUE(u.has_value());
  EXPECT_TRUE(u->undo.empty());
  // Grouped undo moves both entries to the redo side in one step, so a single grouped redo can
  // rebuild the same raster.
  EXPECT_EQ(u->redo.size(), 2u);
  auto r = f.doc.grouped_redo_edit();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->raster, s->raster);
  auto reverted = f.doc.revert_edits();
  ASSERT_TRUE(reverted.has_value());
  EXPECT_TRUE(reverted->undo.empty());
}

TEST(DocumentEditing, LargeOriginalIsReducedToTheSegmentedSize) {
  // A segmentation of a 3 x 1 working image under a 6 x 3 original whose
  // four left columns are dark: reduced to 3 x 1, the middle pixel (columns
  // 2 and 3) is dark too, so zapping the grey middle region takes the dark
  // neighbour. With the original itself as the source, the editor could not
  // even be opened (its size differs from the segmentation's).
  CoreSession session;
  ImageDocument doc = session.create_document();
  std::vector<std::uint8_t> px = opaque(18, 200);
  for (std::size_t y = 0; y < 3; ++y)
    for (std::size_t x = 0; x < 4; ++x) std::fill_n(&px[(y * 6 + x) * 4], 3, std::uint8_t{20});
  ASSERT_TRUE(doc.set_source(6, 3, px, false, 2));
  SegmentationSnapshot seg;
  // The three colours match the two greys of the original, 20 and 200, plus a middle grey that
  // occurs nowhere in it, so the zap result cannot be the old colour by accident.
  seg.palette = {20 / 255.0f, 20 / 255.0f, 20 / 255.0f, 1.0f, 0.5f, 0.5f, 0.5f, 1.0f, 200 / 255.0f, 200 / 255.0f,
                 200 / 255.0f, 1.0f};
  seg.counts = {1, 1, 1};
  seg.color_indices = {0, 1, 2};
  seg.labels = std::vector<std::int32_t>{0, 1, 2};
  seg.width = 3;
  seg.height = 1;
  doc.install_segmentation(seg, seg.palette, false);
  auto begun = doc.begin_editing();
  ASSERT_TRUE(begun.has_value()) << begun.error().message;
  // The zap position is given in the 3 x 1 segmented image, not in the 6 x 3 original.
  auto zapped = doc.edit(Json{{"tool", "zap"}, {"x", 1}, {"y", 0}});
  ASSERT_TRUE(zapped.has_value()) << zapped.error().message;
  // Bytes 4 to 7 are the middle pixel. A value of 20 means it joined the left neighbour; joining
  // the right one would have given 200.
  EXPECT_EQ(std::vector<std::uint8_t>(zapped->raster.begin() + 4, zapped->raster.begin() + 8),
            (std::vector<std::uint8_t>{20, 20, 20, 255}));
}

}  // namespace
}  // namespace quillory
