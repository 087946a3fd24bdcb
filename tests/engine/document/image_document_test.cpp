#include "engine/document/image_document.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <limits>
#include <numeric>
#include <set>
#include <thread>

#include "engine/core/broken_invariant.h"
#include "engine/decode/image_input.h"
#include "engine/document/settings.h"
#include "engine/segment/segmentation.h"
#include "tests/support/pipeline_test_services.h"
#include "tests/support/sample_image.h"

namespace quillory {
namespace {

Json controls(const DocumentSettings& s = {}) { return s.to_json(); }

Json classification_controls(std::string_view extension = ".png") {
  Json c = controls();
  c["extension"] = std::string(extension);
  return c;
}

std::vector<std::uint8_t> opaque(std::size_t n, std::uint8_t v = 120) {
  std::vector<std::uint8_t> px(n * 4, v);
  for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  return px;
}

TEST(ImageDocument, FreshDocument) {
  CoreSession session;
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
  ASSERT_EQ(constructor.size(), 100u);
  ASSERT_EQ(s.parameters->size(), 103u);
  auto it = s.parameters->begin();
  for (auto c = constructor.begin(); c != constructor.end(); ++c, ++it) {
    EXPECT_EQ(it.key(), c.key());
    EXPECT_EQ(it.value(), c.value());
  }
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
  CoreSession copy = a.session();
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
  for (std::string_view stage : {"Classification", "fit", ""}) {
    auto r = doc.run_task(stage, controls());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, stage_sentence);
    auto bad = doc.run_task(stage, Json::array());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Expected document controls.");
  }
  Json c = controls();
  c["paletteEncoding"] = "Straight";
  auto enc = doc.run_task("segmentation", c);
  ASSERT_FALSE(enc);
  EXPECT_EQ(enc.error().message, "Palette encoding must be straight or premultiplied.");
  c["paletteEncoding"] = 1;
  EXPECT_EQ(doc.run_task("fitting", c).error().message, "Document fitting needs completed contours.");
  EXPECT_EQ(doc.run_task("smoothing", c).error().message, "Document smoothing needs completed segmentation.");
  // The default controls ask for a fixed palette but give none.
  EXPECT_EQ(doc.run_task("segmentation", c).error().message,
            "Fixed document segmentation needs at least one palette color.");
  EXPECT_EQ(doc.snapshot().stage_keys, StageKeys{});
}

TEST(StageFrame, FailedStageRunsAgainOnTheSameRequest) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  DocumentSettings s;
  s.category = 0;  // basic parameters need a classified category
  int runs = 0;
  const auto failing = [&]() -> std::expected<void, InputError> {
    ++runs;
    return pixel_input::fail("Segmentation failed for a reason of its own.");
  };
  auto first = doc.run_stage(DocumentStage::segmentation, s, failing);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "Segmentation failed for a reason of its own.");
  EXPECT_EQ(doc.snapshot().stage_keys.segmentation, "");
  EXPECT_FALSE(doc.run_stage(DocumentStage::segmentation, s, failing));
  EXPECT_EQ(runs, 2);
  // A success stores the key; the same request is then skipped.
  const auto fine = [&]() -> std::expected<void, InputError> {
    ++runs;
    return {};
  };
  ASSERT_TRUE(doc.run_stage(DocumentStage::segmentation, s, fine));
  EXPECT_EQ(doc.snapshot().stage_keys.segmentation, document_segmentation_key(s));
  ASSERT_TRUE(doc.run_stage(DocumentStage::segmentation, s, fine));
  EXPECT_EQ(runs, 3);
  // A failure of another stage leaves this key alone.
  EXPECT_FALSE(doc.run_stage(DocumentStage::smoothing, s, failing));
  EXPECT_EQ(doc.snapshot().stage_keys.segmentation, document_segmentation_key(s));
  EXPECT_EQ(doc.snapshot().stage_keys.smoothing, "");
  EXPECT_EQ(doc.snapshot().status, 0u);
  EXPECT_EQ(doc.snapshot().progress, 0);  // the failed stage never completed
}

TEST(StageFrame, CancellationEndsTheStage) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  DocumentSettings s;
  s.category = 1;
  s.smoothness = 3;  // so that a commit of these settings is visible
  const auto cancelled = []() -> std::expected<void, InputError> { return std::unexpected(cancelled_error()); };
  // Segmentation, smoothing and fitting turn it into success with status 2.
  ASSERT_TRUE(doc.run_stage(DocumentStage::segmentation, s, cancelled));
  DocumentSnapshot snap = doc.snapshot();
  EXPECT_EQ(snap.status, 2u);
  EXPECT_EQ(snap.progress, 100);
  EXPECT_TRUE(snap.cancelled);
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
  EXPECT_EQ(doc.snapshot().stage_keys.smoothing, "");
  EXPECT_EQ(doc.snapshot().settings.smoothness, 6);
  // A request made before the stage starts is not forgotten by the stage:
  // only the caller starting a new run clears it.
  doc.request_cancel();
  const auto succeed = [] { return std::expected<void, InputError>{}; };
  ASSERT_TRUE(doc.run_stage(DocumentStage::fitting, s, succeed));
  EXPECT_EQ(doc.snapshot().status, 2u);
  EXPECT_EQ(doc.snapshot().stage_keys.fitting, "");
  EXPECT_EQ(doc.snapshot().settings.smoothness, 6);
  doc.clear_cancel();
  ASSERT_TRUE(doc.run_stage(DocumentStage::fitting, s, succeed));
  EXPECT_EQ(doc.snapshot().status, 0u);
  EXPECT_EQ(doc.snapshot().settings.smoothness, 3);
}

TEST(StageFrame, AnObserverSentenceThatOnlyReadsLikeACancellationIsAFailure) {
  // Cancellation is the error's kind, not its text.
  CoreSession session;
  ImageDocument doc = session.create_document();
  DocumentSettings s;
  s.category = 1;
  const auto lookalike = []() -> std::expected<void, InputError> {
    return pixel_input::fail(std::string(kCancelledMessage));
  };
  auto r = doc.run_stage(DocumentStage::smoothing, s, lookalike);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::input);
  EXPECT_FALSE(doc.cancel_flag().stop_requested());
  EXPECT_EQ(doc.snapshot().stage_keys.smoothing, "");
}

TEST(StageFrame, Notify) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  DocumentProgress p;
  p.percent = 42;
  EXPECT_TRUE(doc.notify(p, nullptr));
  EXPECT_EQ(doc.live_snapshot().progress, 42);
  const ProgressObserver almost = [](const DocumentProgress&,
                                     const DocumentSnapshot&) -> std::expected<void, InputError> {
    return pixel_input::fail("Document task was cancelled");
  };
  auto r = doc.notify(p, &almost);
  ASSERT_FALSE(r);
  EXPECT_FALSE(doc.cancel_flag().stop_requested());
  int seen = 0;
  const ProgressObserver cancel = [&](const DocumentProgress& progress,
                                      const DocumentSnapshot& snap) -> std::expected<void, InputError> {
    seen = progress.percent + static_cast<int>(snap.random_state);
    return std::unexpected(cancelled_error());
  };
  EXPECT_FALSE(doc.notify(p, &cancel));
  EXPECT_EQ(seen, 43);
  EXPECT_TRUE(doc.cancel_flag().stop_requested());
  auto plain = doc.notify(p, nullptr);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, kCancelledMessage);
  EXPECT_TRUE(plain.error().cancelled());
  // A set flag stops a watched stage too, after its observer was told.
  const ProgressObserver quiet = [](const DocumentProgress&, const DocumentSnapshot&) {
    return std::expected<void, InputError>{};
  };
  auto watched = doc.notify(p, &quiet);
  ASSERT_FALSE(watched);
  EXPECT_TRUE(watched.error().cancelled());
}

TEST(SourceInstallation, ShadowControlAndRasterChecks) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  const auto px = opaque(4);
  const std::string shadow = "Document source shadowControl must be an explicit signed int32 integer.";
  for (double bad : {2.5, std::nan(""), std::numeric_limits<double>::infinity(), -2147483649.0, 2147483648.0}) {
    auto r = doc.set_source(2, 2, px, false, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, shadow);
  }
  auto both = doc.set_source(3, 2, px, false, 2.5);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message, "Region pixels must contain exactly width * height BGRA byte pixels.");
  EXPECT_EQ(doc.snapshot().original.width, 0u);
  for (double good : {-2147483648.0, 2147483647.0, 2.0}) {
    ASSERT_TRUE(doc.set_source(2, 2, px, false, good));
    EXPECT_EQ(doc.snapshot().parameters["shadowControl"], static_cast<std::int64_t>(good));
  }
  EXPECT_EQ(doc.snapshot().original, doc.snapshot().source);
  EXPECT_EQ(doc.shadow_control(), 2);
}

TEST(SourceInstallation, AlphaTypeAndShrink) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  auto px = opaque(1601 * 1000);
  px[3] = 0;
  ASSERT_TRUE(doc.set_source(1601, 1000, px, true, 2));
  EXPECT_EQ(doc.source_alpha_type(), 1);
  ASSERT_TRUE(doc.shrink_source());
  EXPECT_EQ(doc.snapshot().original.width, 801u);
  EXPECT_EQ(doc.snapshot().original.height, 500u);
  // The block holding the transparent pixel now has a partial alpha, but the
  // type still describes the decoded image.
  EXPECT_EQ(doc.snapshot().original.pixels[3], 191);
  EXPECT_EQ(doc.source_alpha_type(), 1);
  EXPECT_EQ(doc.shadow_control(), 2);
  EXPECT_FALSE(doc.shrink_source());
  px[7] = 128;
  ASSERT_TRUE(doc.set_source(1600, 1000, std::span(px).first(1600 * 1000 * 4), true, 2));
  EXPECT_EQ(doc.source_alpha_type(), 2);
  EXPECT_FALSE(doc.shrink_source());
  ASSERT_TRUE(doc.set_source(2, 1, opaque(2), true, 0));
  EXPECT_EQ(doc.source_alpha_type(), 0);
}

TEST(SourceInstallation, PrepareSourceCompositesAndFilters) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  ASSERT_TRUE(doc.set_source(1, 1, std::vector<std::uint8_t>{10, 10, 10, 0}, true, 0));
  DocumentSettings s;
  s.background = {1, 1, 1, 0};  // white but fully transparent
  for (int mode : {0, 3, 1, 2}) {
    s.background_mode = mode;
    ASSERT_TRUE(doc.prepare_source(s));
    const bool composited = mode == 1 || mode == 2;
    EXPECT_EQ(doc.snapshot().source.pixels,
              (composited ? std::vector<std::uint8_t>{255, 255, 255, 0} : std::vector<std::uint8_t>{0, 0, 0, 0}))
        << mode;
  }
  Json p = doc.snapshot().parameters;
  p["Preprocessor::filter_type"] = 4;
  doc.apply_profile(s, p);
  const auto before = doc.snapshot().source;
  auto r = doc.prepare_source(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Expected an image preprocessing mode from 0 through 3.");
  EXPECT_EQ(doc.snapshot().source, before);
  p["Preprocessor::filter_type"] = 2;
  p["Preprocessor::reduce_noise_order"] = 1;
  doc.apply_profile(s, p);
  EXPECT_EQ(doc.prepare_source(s).error().message, "ImageSmallerThanKernelRadius");
  p["Preprocessor::filter_type"] = 1;
  p["Preprocessor::reduce_noise_order"] = 2;
  doc.apply_profile(s, p);
  ASSERT_TRUE(doc.prepare_source(s));
  EXPECT_TRUE(doc.snapshot().processed);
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
  const CancelFlag flag = doc.cancel_flag();
  flag.request_stop();
  doc.reset();
  const auto after = doc.snapshot();
  EXPECT_EQ(after.settings, before.settings);
  EXPECT_EQ(after.classification.category, -1);
  EXPECT_EQ(after.classification.quality, before.classification.quality);
  EXPECT_EQ(after.classification.palette_mode, before.classification.palette_mode);
  EXPECT_EQ(after.classification.color_count, before.classification.color_count);
  EXPECT_EQ(after.stage_keys, StageKeys{});
  for (float score : after.scores) EXPECT_EQ(score, 1e10f);
  EXPECT_EQ(after.original.width, 0u);
  EXPECT_FALSE(after.segmentation);
  EXPECT_EQ(doc.cancel_flag(), flag);
  EXPECT_FALSE(flag.stop_requested());
}

TEST(ImageDocument, ApplyProfileRemembersShadowing) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  DocumentSettings s;
  doc.apply_profile(s, Json{{"shadowing", false}, {"clusterColors", false}});
  EXPECT_FALSE(doc.shadowing());
  EXPECT_FALSE(doc.cluster_colors());
  doc.apply_profile(s, Json::object());
  EXPECT_EQ(doc.snapshot().parameters, (Json{{"shadowing", false}, {"clusterColors", false}, {"usePalette", true}}));
  doc.apply_profile(s, Json{{"shadowing", 0}, {"clusterColors", true}});  // not booleans: ignored
  EXPECT_EQ(doc.snapshot().parameters["shadowing"], false);
  EXPECT_EQ(doc.snapshot().parameters["clusterColors"], false);
  s.palette_mode = 2;
  doc.apply_profile(s, Json{{"shadowing", true}, {"clusterColors", 1}});
  EXPECT_TRUE(doc.shadowing());
  EXPECT_FALSE(doc.cluster_colors());
  EXPECT_EQ(doc.snapshot().parameters["usePalette"], false);
  s.palette_mode = -4;
  doc.apply_profile(s, Json::object());
  EXPECT_EQ(doc.snapshot().parameters["usePalette"], false);
}

TEST(ImageDocument, PaletteControlsAndCommitSettings) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  DocumentSettings s;
  doc.apply_profile(s, Json{{"PaletteFinder::use_16_hist_bins", 0}, {"PaletteFinder::use_26_connected_peaks", 0}});
  auto c = doc.palette_controls();
  EXPECT_EQ(c.bins, 8u);
  EXPECT_TRUE(std::isnan(c.cost_per_color));
  EXPECT_FALSE(c.use_26_connected_peaks);
  EXPECT_TRUE(c.anti_alias);
  doc.apply_profile(s, Json{{"PaletteFinder::use_16_hist_bins", 1}, {"PaletteFinder::cost_per_color", 2}});
  c = doc.palette_controls();
  EXPECT_EQ(c.bins, 16u);
  EXPECT_EQ(c.cost_per_color, 2.0);
  Json bad = controls();
  bad["palette"] = Json::array({1, 2, 3});
  auto r = doc.commit_settings(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Document palette must contain up to 256 BGRA colors.");
  Json good = controls();
  good["complexity"] = 11;
  ASSERT_TRUE(doc.commit_settings(good));
  EXPECT_EQ(doc.snapshot().settings.complexity, 11);
  EXPECT_EQ(doc.snapshot().progress, 0);
}

TEST(Classification, Refusals) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  ASSERT_TRUE(doc.set_source(1, 1, opaque(1), false, 2));
  Json c = controls();
  c["extension"] = 5;
  EXPECT_EQ(doc.run_task("classification", c).error().message,
            "Document classification requires an explicit extension string.");
  EXPECT_EQ(doc.run_task("classification", classification_controls()).error().message,
            "Document classification needs dimensions of at least 2 by 2.");
  EXPECT_EQ(doc.run_task("classification", Json::object()).error().message,
            "Document category must be an integer from -1 through 3.");
  // A failing pass leaves the changes made before it: here the edge controls
  // are missing from the stand-in's view of the parameters.
  ASSERT_TRUE(doc.set_source(4, 4, opaque(16), false, 2));
  auto services = std::make_shared<PipelineServices>(test_services());
  services->segment = [](const PreparedImage&, const PreparedImage&, const Json&, const StopToken&) {
    return std::expected<ClassifierSegmentResult, InputError>(std::unexpected(InputError{"Segmentation refused."}));
  };
  doc.set_pipeline_services(services);
  auto r = doc.run_task("classification", classification_controls());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Segmentation refused.");
  EXPECT_EQ(doc.snapshot().parameters["usePalette"], false);
}

TEST(Classification, SampleImageThroughRunTask) {
  const auto bytes = test_sample::bytes();
  auto decoded = image_input::decode_image(bytes);
  ASSERT_TRUE(decoded) << decoded.error().message;
  CoreSession session;
  ImageDocument doc = session.create_document();
  const auto [extension, code] = image_input::resolve_image_filename("sample.png");
  ASSERT_TRUE(doc.set_source(decoded->width, decoded->height, decoded->pixels, decoded->has_alpha, code));
  std::vector<std::string> calls;
  doc.set_pipeline_services(std::make_shared<PipelineServices>(test_services(&calls)));
  Json c = classification_controls(extension);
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
  const auto segment = services->segment;
  // The segmentation waits until the other thread has asked to cancel; the
  // pass then stops before its next measurement.
  int palette_analyses = 0;
  services->segment = [flag, segment](const PreparedImage& w, const PreparedImage& s, const Json& p,
                                      const StopToken& stop) {
    while (!flag.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return segment(w, s, p, stop);
  };
  const auto analyze = services->analyze_palette;
  services->analyze_palette = [&](CoreSession& session, const PreparedImage& working, const PaletteControls& controls,
                                  std::optional<ContrastMeasurement> m, const StopToken& stop) {
    ++palette_analyses;
    return analyze(session, working, controls, m, stop);
  };
  doc.set_pipeline_services(services);
  std::thread canceller([flag] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    flag.request_stop();
  });
  Json c = classification_controls();
  c["complexity"] = 8;
  auto r = doc.run_task("classification", c);
  canceller.join();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->ran);
  EXPECT_EQ(r->snapshot.status, 2u);
  EXPECT_EQ(r->snapshot.progress, 100);
  EXPECT_TRUE(r->snapshot.cancelled);
  EXPECT_EQ(r->snapshot.settings.complexity, 5);  // not committed
  EXPECT_FALSE(r->analysis);                      // nothing of the stopped pass is kept
  EXPECT_EQ(r->snapshot.classification.category, -1);
  EXPECT_EQ(palette_analyses, 0);
}

TEST(Classification, TheRealPassStopsInsideItsSegmentation) {
  // Through the default services: a request made before the run stops the
  // pass at the segmentation's first report, long before its end.
  CoreSession session;
  ImageDocument doc = session.create_document();
  auto px = opaque(64 * 48);
  for (std::size_t i = 0; i < px.size() / 2; i += 4) px[i] = 0;  // two colours
  ASSERT_TRUE(doc.set_source(64, 48, px, false, 2));
  doc.request_cancel();
  auto r = doc.run_task("classification", classification_controls());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->snapshot.status, 2u);
  EXPECT_FALSE(r->analysis);
  EXPECT_EQ(r->snapshot.random_state, 1u);  // the palette analysis never drew
  // Cleared by the caller, the same request classifies the image.
  doc.clear_cancel();
  auto again = doc.run_task("classification", classification_controls());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->snapshot.status, 0u);
  EXPECT_TRUE(again->analysis);
}

TEST(Classification, TinyImagesKeepTheirSizeThroughSmoothing) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  auto px = opaque(16);
  for (std::size_t i = 0; i < 8; ++i) px[i * 4] = px[i * 4 + 1] = 0;  // two colours
  ASSERT_TRUE(doc.set_source(4, 4, px, false, 2));
  // Through the real segmentation and palette analysis.
  auto r = doc.run_task("classification", classification_controls());
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->snapshot.source.width, 4u);
  EXPECT_EQ(r->snapshot.source.height, 4u);
  EXPECT_EQ(r->snapshot.working.width, 4u);
  ASSERT_TRUE(r->snapshot.segmentation);
  ASSERT_TRUE(r->snapshot.segmentation->labels);
  EXPECT_EQ(r->snapshot.segmentation->labels->size(), 16u);
}

TEST(Classification, SampleImageWithTheRealPipeline) {
  const auto bytes = test_sample::bytes();
  auto decoded = image_input::decode_image(bytes);
  ASSERT_TRUE(decoded) << decoded.error().message;
  CoreSession session;
  ImageDocument doc = session.create_document();
  ImageDocument other = session.create_document();
  const auto [extension, code] = image_input::resolve_image_filename("sample.png");
  ASSERT_TRUE(doc.set_source(decoded->width, decoded->height, decoded->pixels, decoded->has_alpha, code));
  // Classification runs without progress reports: the observer is not used.
  int reports = 0;
  const ProgressObserver observer = [&](const DocumentProgress&, const DocumentSnapshot&) {
    ++reports;
    return std::expected<void, InputError>{};
  };
  auto r = doc.run_task("classification", classification_controls(extension), &observer);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(reports, 0);
  ASSERT_TRUE(r->analysis);
  const AnalyzedImage& a = *r->analysis;
  const auto decision = image_classification::classify_image_features(a.analysis.features, extension);
  const DocumentSnapshot& s = r->snapshot;
  EXPECT_EQ(a.analysis.label, decision.label);
  EXPECT_EQ(s.classification.category, decision.image_type);
  EXPECT_EQ(s.classification.quality, decision.quality);
  EXPECT_EQ(s.classification.palette_mode, a.palette.classification.mode);
  EXPECT_EQ(s.classification.color_count, static_cast<std::int32_t>(a.palette.classification.color_count));
  // The sample is drawn as four flat shapes and an anti-aliased band on a
  // background: anti-aliased artwork of five colours.
  EXPECT_EQ(s.classification.category, 1);
  EXPECT_EQ(s.classification.color_count, 5);
  ASSERT_EQ(a.palette.candidates.size(), 11u);
  EXPECT_EQ(a.palette.candidates.back().color_count, 12u);
  ASSERT_TRUE(s.segmentation && s.segmentation->labels);
  EXPECT_EQ(*s.segmentation->labels, a.palette.candidates.back().labels);
  EXPECT_EQ(s.segmentation->palette, a.palette.candidates.back().palette);
  EXPECT_EQ(s.segmentation->width, s.working.width);
  EXPECT_EQ(s.parameters["Shared::is_anti_aliased"], decision.image_type == 2 ? 0 : 1);
  EXPECT_EQ(s.status, 0u);
  EXPECT_EQ(s.progress, 100);
  // The palette analysis drew from the session's cell, which the other
  // document of the session sees as well.
  EXPECT_NE(s.random_state, 1u);
  EXPECT_EQ(other.snapshot().random_state, s.random_state);
  EXPECT_EQ(a.random_state, s.random_state);
  EXPECT_EQ(r->settings, DocumentSettings{});
  EXPECT_TRUE(r->ran);
  auto again = doc.run_task("classification", classification_controls(extension), &observer);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->ran);
  EXPECT_EQ(again->snapshot.classification, s.classification);
}

// ---------------------------------------------------------------------------
// Segmentation stage

// Opaque BGRA pixels of three flat blocks on a grey ground.
std::vector<std::uint8_t> flat_blocks(std::uint64_t w, std::uint64_t h) {
  std::vector<std::uint8_t> px = opaque(w * h, 128);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[4 * (y * w + x)];
      if (x >= 2 && x < 9 && y >= 2 && y < 9) p[0] = 200, p[1] = 30, p[2] = 30;
      if (x >= 12 && y >= 4) p[0] = 20, p[1] = 160, p[2] = 220;
    }
  return px;
}

DocumentSettings flat_artwork_settings() {
  DocumentSettings s;
  s.category = 2;  // flat artwork: an aliased profile row
  s.quality = 0;
  s.palette_mode = 2;
  return s;
}

struct ProgressLog {
  std::vector<DocumentProgress> reports;
  std::vector<Json> minimum_pixels;  // the live "Segmenter::min_num_pixels" at each report
  int cancel_at = -1;                // answer the cancellation sentence at this report
  ProgressObserver observer() {
    return [this](const DocumentProgress& p, const DocumentSnapshot& s) -> std::expected<void, InputError> {
      reports.push_back(p);
      minimum_pixels.push_back(s.parameters["Segmenter::min_num_pixels"]);
      if (static_cast<int>(reports.size()) == cancel_at) return std::unexpected(cancelled_error());
      return {};
    };
  }
};

TEST(DocumentSegmentation, PreconditionsLeaveTheDocumentUnchanged) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  ASSERT_TRUE(doc.set_source(1, 1, opaque(1), false, 0));
  DocumentSettings fixed_empty = flat_artwork_settings();
  fixed_empty.palette_mode = 1;
  EXPECT_EQ(doc.segment_settings(fixed_empty, "Straight", nullptr).error().message,
            "Fixed document segmentation needs at least one palette color.");
  EXPECT_EQ(doc.segment_settings(flat_artwork_settings(), "Straight", nullptr).error().message,
            "Palette encoding must be straight or premultiplied.");
  DocumentSettings unclassified = flat_artwork_settings();
  unclassified.category = -1;
  EXPECT_EQ(doc.segment_settings(unclassified, std::nullopt, nullptr).error().message,
            "Basic processing requires a classified image category.");
  DocumentSettings blended = flat_artwork_settings();
  blended.category = 1;  // anti-aliased artwork
  EXPECT_EQ(doc.segment_settings(blended, std::nullopt, nullptr).error().message,
            "Anti-alias document segmentation needs dimensions of at least 2 by 2.");
  EXPECT_EQ(doc.snapshot().stage_keys, StageKeys{});
  EXPECT_EQ(doc.snapshot().progress, 0);
  // An aliased profile segments a single pixel.
  auto one = doc.run_task("segmentation", controls(flat_artwork_settings()));
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_EQ(one->snapshot.segmentation->counts, std::vector<std::int32_t>{1});

  // The anti-aliased path segments a small image as well and keeps its key.
  ASSERT_TRUE(doc.set_source(4, 4, opaque(16), false, 0));
  auto r = doc.run_task("segmentation", controls(blended));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_NE(doc.snapshot().stage_keys.segmentation, "");
}

TEST(DocumentSegmentation, SegmentsTheWholeSourceAndSkipsUnchangedRequests) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  const std::uint64_t w = 20, h = 12;
  ASSERT_TRUE(doc.set_source(w, h, flat_blocks(w, h), false, 0));
  const DocumentSettings s = flat_artwork_settings();
  const Json before = doc.parameters(s, "segmentation").value();
  ProgressLog log;
  const ProgressObserver observer = log.observer();
  auto r = doc.run_task("segmentation", controls(s), &observer);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->ran);
  const DocumentSnapshot& snap = r->snapshot;
  EXPECT_EQ(snap.status, 0u);
  EXPECT_EQ(snap.progress, 100);
  EXPECT_EQ(snap.settings, s);
  EXPECT_EQ(snap.working, snap.source);
  EXPECT_EQ(snap.stage_keys.segmentation, document_segmentation_key(s));
  ASSERT_TRUE(snap.segmentation && snap.segmentation->labels);
  EXPECT_EQ(snap.segmentation->width, w);
  EXPECT_EQ(snap.segmentation->height, h);
  // The same segmentation as the segmenter gives on the source directly.
  auto direct = segmentation::segment(snap.source.pixels, w, h, before, std::nullopt);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->counts.size(), 3u);
  EXPECT_EQ(*snap.segmentation->labels, direct->labels);
  EXPECT_EQ(snap.segmentation->counts, direct->counts);
  EXPECT_EQ(snap.segmentation->color_indices, direct->color_indices);
  EXPECT_EQ(snap.segmentation->palette, direct->palette);
  ASSERT_TRUE(doc.segmentation_palette());
  EXPECT_EQ(*doc.segmentation_palette(), direct->palette);
  EXPECT_EQ(doc.segmentation_generation(), 1u);
  // The profile writes the minimum pixel count as 0 during the passes; the
  // parameters afterwards are the ones installed for the run.
  ASSERT_EQ(before["Segmenter::min_num_pixels"], 3);
  EXPECT_NE(std::find(log.minimum_pixels.begin(), log.minimum_pixels.end(), Json(0)), log.minimum_pixels.end());
  EXPECT_EQ(log.minimum_pixels.back(), 3);
  EXPECT_EQ(snap.parameters["Segmenter::min_num_pixels"], 3);
  EXPECT_EQ(snap.parameters["Segmenter::lambda_final"], before["Segmenter::lambda_final"]);
  // Progress reaches the observer as a rising fraction of the stage.
  ASSERT_GT(log.reports.size(), 5u);
  for (std::size_t i = 0; i < log.reports.size(); ++i) {
    EXPECT_EQ(log.reports[i].stage, "segmentation");
    EXPECT_FALSE(log.reports[i].color_count);
    EXPECT_GE(log.reports[i].fraction, 0.0);
    EXPECT_LE(log.reports[i].fraction, 1.0);
    if (i > 0) {
      EXPECT_GE(log.reports[i].fraction, log.reports[i - 1].fraction);
    }
  }
  EXPECT_EQ(log.reports.back().stage_code, 6);
  EXPECT_EQ(log.reports.back().stage_step, -2);

  // Unchanged controls: skipped by the dispatch, and by the stage itself.
  auto again = doc.run_task("segmentation", controls(s));
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->ran);
  ASSERT_TRUE(doc.segment_settings(s, std::nullopt, nullptr));
  EXPECT_EQ(doc.segmentation_generation(), 1u);

  // Switching the palette encoding runs again under the same key.
  Json c = controls(s);
  c["paletteEncoding"] = "premultiplied";
  auto premultiplied = doc.run_task("segmentation", c);
  ASSERT_TRUE(premultiplied);
  EXPECT_TRUE(premultiplied->ran);
  EXPECT_TRUE(doc.premultiplied_encoding());
  EXPECT_TRUE(doc.premultiplied_colors());
  EXPECT_EQ(doc.segmentation_generation(), 2u);
  EXPECT_FALSE(doc.run_task("segmentation", c)->ran);
  c["paletteEncoding"] = "straight";
  EXPECT_TRUE(doc.run_task("segmentation", c)->ran);
  EXPECT_FALSE(doc.premultiplied_encoding());
  EXPECT_EQ(doc.segmentation_generation(), 3u);
}

TEST(DocumentSegmentation, FixedPaletteGivesItsColourIndices) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  ASSERT_TRUE(doc.set_source(20, 12, flat_blocks(20, 12), false, 0));
  DocumentSettings s = flat_artwork_settings();
  s.palette_mode = 1;
  s.palette = {0, 0, 0, 1, 1, 1, 1, 1};  // black and white
  auto r = doc.run_task("segmentation", controls(s));
  ASSERT_TRUE(r) << r.error().message;
  const SegmentationSnapshot& seg = *r->snapshot.segmentation;
  EXPECT_EQ(seg.palette, s.palette);
  // Grey 128 is a little nearer white, and so is the light blue block, so
  // they form one region; the 7 x 7 red block is nearer black.
  EXPECT_EQ(seg.counts, (std::vector<std::int32_t>{20 * 12 - 7 * 7, 7 * 7}));
  EXPECT_EQ(seg.color_indices, (std::vector<std::int32_t>{1, 0}));
}

TEST(DocumentSegmentation, CancellationKeepsTheLastReportAndClearsTheKeys) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  ASSERT_TRUE(doc.set_source(20, 12, flat_blocks(20, 12), false, 0));
  const DocumentSettings s = flat_artwork_settings();
  ProgressLog log;
  log.cancel_at = 4;
  const ProgressObserver observer = log.observer();
  auto r = doc.run_task("segmentation", controls(s), &observer);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->ran);
  EXPECT_EQ(log.reports.size(), 4u);
  const DocumentSnapshot& snap = r->snapshot;
  EXPECT_EQ(snap.status, 2u);
  EXPECT_EQ(snap.progress, 100);
  EXPECT_TRUE(snap.cancelled);
  EXPECT_EQ(snap.stage_keys.segmentation, "");
  EXPECT_EQ(snap.stage_keys.smoothing, "");
  EXPECT_EQ(snap.stage_keys.fitting, "");
  EXPECT_NE(snap.settings, s);  // not committed
  EXPECT_FALSE(doc.segmentation_palette());
  EXPECT_EQ(doc.segmentation_generation(), 0u);
  ASSERT_TRUE(snap.segmentation && snap.segmentation->labels);
  EXPECT_EQ(snap.segmentation->labels->size(), 240u);
  // Once the caller cleared the request, the same request runs again, now to the end.
  doc.clear_cancel();
  auto rerun = doc.run_task("segmentation", controls(s));
  ASSERT_TRUE(rerun);
  EXPECT_TRUE(rerun->ran);
  EXPECT_EQ(rerun->snapshot.status, 0u);
  EXPECT_EQ(rerun->snapshot.segmentation->counts.size(), 3u);
}

TEST(DocumentSegmentation, SampleImageRegionsAreItsShapes) {
  const auto bytes = test_sample::bytes();
  auto decoded = image_input::decode_image(bytes);
  ASSERT_TRUE(decoded) << decoded.error().message;
  CoreSession session;
  ImageDocument doc = session.create_document();
  ASSERT_TRUE(doc.set_source(decoded->width, decoded->height, decoded->pixels, decoded->has_alpha, 0));
  auto r = doc.run_task("segmentation", controls(flat_artwork_settings()));
  ASSERT_TRUE(r) << r.error().message;
  const SegmentationSnapshot& seg = *r->snapshot.segmentation;
  const std::vector<std::int32_t>& labels = *seg.labels;
  ASSERT_EQ(labels.size(), 400u * 300u);
  // Ground, rectangle, disc, triangle and wave: five regions of five colours.
  // Ground, rectangle, disc, triangle and wave are the five large regions.
  // The flat-artwork profile keeps a few runs of the drawing's anti-aliased
  // rim pixels as tiny regions of their own (the anti-aliased path is what
  // folds those into the shapes).
  std::vector<std::int32_t> sorted = seg.counts;
  std::sort(sorted.rbegin(), sorted.rend());
  ASSERT_GT(sorted.size(), 5u);
  EXPECT_GT(sorted[4], 3000);
  EXPECT_LT(sorted[5], 10);
  auto at = [&](int x, int y) { return labels[static_cast<std::size_t>(y) * 400 + x]; };
  const std::int32_t ground = at(5, 5), rect = at(100, 90), disc = at(300, 90), triangle = at(120, 240),
                     wave = at(203, 225);
  EXPECT_EQ(std::set<std::int32_t>({ground, rect, disc, triangle, wave}).size(), 5u);
  EXPECT_EQ(at(395, 295), ground);
  EXPECT_EQ(at(45, 45), rect);
  EXPECT_EQ(at(165, 135), rect);
  EXPECT_EQ(at(300, 140), disc);
  EXPECT_EQ(at(65, 265), triangle);
  // The rectangle's edges lie on the pixel grid: exactly 130 x 100 pixels.
  EXPECT_EQ(seg.counts[static_cast<std::size_t>(rect)], 13000);
  for (int x = 40; x < 170; ++x) EXPECT_EQ(at(x, 40), rect);
  EXPECT_NE(at(39, 40), rect);
  EXPECT_NE(at(170, 40), rect);
}

TEST(DocumentSegmentation, SampleAfterClassificationYieldsItsDrawnShapes) {
  const auto bytes = test_sample::bytes();
  auto decoded = image_input::decode_image(bytes);
  ASSERT_TRUE(decoded) << decoded.error().message;
  CoreSession session;
  ImageDocument doc = session.create_document();
  const auto [extension, code] = image_input::resolve_image_filename("sample.png");
  ASSERT_TRUE(doc.set_source(decoded->width, decoded->height, decoded->pixels, decoded->has_alpha, code));
  auto classified = doc.run_task("classification", classification_controls(extension));
  ASSERT_TRUE(classified) << classified.error().message;
  DocumentSettings s;
  s.category = classified->snapshot.classification.category;
  s.quality = classified->snapshot.classification.quality;
  s.palette_mode = 2;
  auto r = doc.run_task("segmentation", controls(s));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->snapshot.status, 0u);
  const SegmentationSnapshot& seg = *r->snapshot.segmentation;
  ASSERT_TRUE(seg.labels);
  const std::vector<std::int32_t>& labels = *seg.labels;
  ASSERT_EQ(labels.size(), 400u * 300u);
  // Its anti-aliased rims fold into the shapes: ground, rectangle, disc,
  // triangle and wave, one region and one palette colour each.
  ASSERT_EQ(seg.counts.size(), 5u);
  ASSERT_EQ(seg.palette.size(), 20u);
  auto at = [&](int x, int y) { return labels[static_cast<std::size_t>(y) * 400 + x]; };
  struct Probe {
    int x, y;
    std::array<int, 3> rgb;  // the drawn colour there
  } probes[] = {{5, 5, {246, 243, 235}},
                {100, 90, {205, 52, 45}},
                {300, 90, {38, 84, 160}},
                {120, 240, {240, 190, 40}},
                {203, 225, {40, 130, 80}}};
  std::set<std::int32_t> regions;
  for (const Probe& p : probes) {
    const std::int32_t region = at(p.x, p.y);
    regions.insert(region);
    const std::int32_t color = seg.color_indices[static_cast<std::size_t>(region)];
    for (int c = 0; c < 3; ++c) {
      // Palette channels are B, G, R on the unit scale.
      EXPECT_NEAR(seg.palette[4 * static_cast<std::size_t>(color) + c] * 255.0, p.rgb[2 - c], 3.0) << p.x << "," << p.y;
    }
  }
  EXPECT_EQ(regions.size(), 5u);
  // The rectangle's edges lie on the pixel grid: exactly 130 x 100 pixels.
  EXPECT_EQ(seg.counts[static_cast<std::size_t>(at(100, 90))], 13000);
  EXPECT_EQ(std::accumulate(seg.counts.begin(), seg.counts.end(), 0), 120000);
}

// --- Palette stage -----------------------------------------------------------

Json palette_controls(const DocumentSettings& s, Json lower, Json upper) {
  Json c = controls(s);
  c["lower"] = std::move(lower);
  c["upper"] = std::move(upper);
  return c;
}

DocumentSettings anti_aliased_settings() {
  DocumentSettings s;
  s.category = 1;  // basic artwork with blending: the palette stage measures contrast
  return s;
}

// Recorded progress reports of one stage run.
struct Reports {
  std::vector<DocumentProgress> seen;
  std::vector<std::size_t> palette_sizes;
  std::function<std::expected<void, InputError>(const DocumentProgress&)> answer;
  ProgressObserver observer() {
    return [this](const DocumentProgress& p, const DocumentSnapshot& snap) -> std::expected<void, InputError> {
      seen.push_back(p);
      palette_sizes.push_back(snap.segmentation ? snap.segmentation->palette.size() : 0);
      return answer ? answer(p) : std::expected<void, InputError>{};
    };
  }
  std::set<std::uint32_t> counts() const {
    std::set<std::uint32_t> out;
    for (const auto& p : seen) out.insert(*p.color_count);
    return out;
  }
};

// Bands of flat colours with a disc of the next colour in the middle.
std::vector<std::uint8_t> flat_bands(int n, std::uint64_t w = 150, std::uint64_t h = 100) {
  const std::uint8_t levels[4] = {0, 85, 170, 255};
  std::vector<std::uint8_t> px;
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      const auto dx = static_cast<std::int64_t>(x) - static_cast<std::int64_t>(w / 2);
      const auto dy = static_cast<std::int64_t>(y) - static_cast<std::int64_t>(h / 2);
      int k = static_cast<int>(x * static_cast<std::uint64_t>(n) / w);
      if (dx * dx + dy * dy < 400) k = (k + 1) % n;
      const int i = k * 23 % 64;
      px.insert(px.end(), {levels[i % 4], levels[i / 4 % 4], levels[i / 16], 255});
    }
  }
  return px;
}

TEST(PaletteStage, Range) {
  struct Case {
    Json lower, upper;
    const char* message;
  };
  const char* low = "Document lower must be an integer from 2 through 24.";
  const char* high = "Document upper must be an integer from 2 through 24.";
  const Case cases[] = {
      {2, 2.5, high}, {nullptr, 3, low},  {1, 3, low},   {"3", 3, low},  {25, 3, low},
      {2, 25, high},  {2, nullptr, high}, {2.5, 1, low}, {24, -3, high},
  };
  for (const Case& c : cases) {
    Json controls = Json::object();
    if (!c.lower.is_null()) controls["lower"] = c.lower;
    if (!c.upper.is_null()) controls["upper"] = c.upper;
    auto r = ImageDocument::palette_range(controls);
    ASSERT_FALSE(r) << controls.dump();
    EXPECT_EQ(r.error().message, c.message) << controls.dump();
  }
  EXPECT_EQ(*ImageDocument::palette_range(Json{{"lower", 8}, {"upper", 4}}), std::pair(8u, 8u));
  EXPECT_EQ(*ImageDocument::palette_range(Json{{"lower", 2.0}, {"upper", 24}}), std::pair(2u, 24u));
  // Through run_task the range is read after the controls and the stage name.
  CoreSession session;
  ImageDocument doc = session.create_document();
  auto r = doc.run_task("palette", palette_controls({}, 2, 2.5));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, high);
  EXPECT_EQ(doc.snapshot().stage_keys, StageKeys{});
}

// The sample image installed and classified as the automatic run does it;
// the settings its palette stage then runs under (anti-aliased artwork).
std::optional<DocumentSettings> classified_sample(ImageDocument& doc) {
  const auto bytes = test_sample::bytes();
  auto decoded = image_input::decode_image(bytes);
  if (!decoded) return std::nullopt;
  const auto [extension, code] = image_input::resolve_image_filename("sample.png");
  if (!doc.set_source(decoded->width, decoded->height, decoded->pixels, decoded->has_alpha, code)) return std::nullopt;
  auto classified = doc.run_task("classification", classification_controls(extension));
  if (!classified) return std::nullopt;
  DocumentSettings s;
  s.category = classified->snapshot.classification.category;
  s.quality = classified->snapshot.classification.quality;
  return s;
}

TEST(PaletteStage, SampleImageSelectsItsFiveColours) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  // As the automatic run does: classify, then ask for the palettes of 2 to 12
  // colours under the class found.
  const std::optional<DocumentSettings> sample = classified_sample(doc);
  ASSERT_TRUE(sample);
  const DocumentSettings& s = *sample;
  ASSERT_EQ(s.category, 1);
  Reports reports;
  const ProgressObserver observer = reports.observer();
  auto r = doc.run_task("palette", palette_controls(s, 2, 12), &observer);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->ran);
  const DocumentSnapshot& snap = r->snapshot;
  EXPECT_EQ(snap.status, 0u);
  EXPECT_EQ(snap.progress, 100);
  EXPECT_EQ(snap.stage_keys.palette, document_palette_key(s));
  EXPECT_EQ(snap.settings, s);
  EXPECT_EQ(snap.parameters["Shared::is_anti_aliased"], 1);
  EXPECT_EQ(snap.working.width, 400u);  // below the working-size threshold
  // The classifier recommends 5: that count scores 0, every other count 1.
  for (std::size_t c = 0; c < kColorSlots; ++c) {
    EXPECT_EQ(snap.completed[c], c >= 2 && c <= 12) << c;
    EXPECT_EQ(snap.scores[c], c < 2 ? 1e10f : (c == 5 ? 0.0f : 1.0f)) << c;
  }
  EXPECT_EQ(doc.minimum_palette(), 5u);
  // The stored palette reads (alpha, red, green, blue) per colour; selected,
  // it is BGRA again and holds the colours the sample was drawn with.
  ASSERT_EQ(snap.palettes[5].size(), 20u);
  const auto& analysed = *doc.analyses()[5];
  EXPECT_EQ(analysed.color_count, 5u);
  EXPECT_EQ(snap.palettes[5][0], analysed.palette[3]);
  EXPECT_EQ(snap.palettes[5][3], analysed.palette[0]);
  const std::vector<float> selected = ImageDocument::selected_palette(snap.palettes, 5);
  std::multiset<std::array<long, 4>> found;
  for (std::size_t i = 0; i < selected.size(); i += 4) {
    found.insert({std::lround(selected[i + 2] * 255), std::lround(selected[i + 1] * 255),
                  std::lround(selected[i] * 255), std::lround(selected[i + 3] * 255)});
  }
  EXPECT_EQ(
      found,
      (std::multiset<std::array<long, 4>>{
          {246, 243, 235, 255}, {205, 52, 45, 255}, {38, 84, 160, 255}, {240, 190, 40, 255}, {40, 130, 80, 255}}));
  // After the stage the snapshot shows the last count evaluated: the palette
  // and label map of count 12 as the palette analysis itself gives them on
  // the working image, from the random state count 11 left.
  ASSERT_TRUE(snap.segmentation);
  EXPECT_EQ(snap.segmentation->palette, doc.analyses()[12]->palette);
  EXPECT_EQ(snap.segmentation->width, 400u);
  EXPECT_EQ(snap.segmentation->height, 300u);
  const PaletteControls controls = doc.palette_controls();
  ASSERT_TRUE(controls.anti_alias);
  const std::vector<std::uint8_t> contrast =
      palette::calculate_measurement(controls.width, controls.height, snap.working.pixels, 1);
  const PreparedPaletteAnalysis analysis = PreparedPaletteAnalysis::from_measurement(
      snap.working.pixels, controls, std::span<const std::uint8_t>(contrast), controls.width);
  SessionRandom random;
  random.set_random_state(doc.analyses()[11]->random_state);
  auto twelve = analysis.evaluate(random, snap.working.pixels, 12);
  ASSERT_TRUE(twelve) << twelve.error().message;
  EXPECT_EQ(snap.segmentation->palette, twelve->palette);
  EXPECT_EQ(snap.segmentation->labels, twelve->indices);
  // Progress: every count 2 to 12 in order, fractions rising to 1.
  EXPECT_EQ(reports.counts(), (std::set<std::uint32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  for (std::size_t i = 1; i < reports.seen.size(); ++i)
    EXPECT_GE(reports.seen[i].fraction, reports.seen[i - 1].fraction);
  EXPECT_EQ(reports.seen.front().percent, 0);
  EXPECT_LE(reports.seen.back().fraction, 1.0);
}

TEST(PaletteStage, ARangeFinishedOverTwoRunsEndsAsOneRunDoes) {
  // The choice over 2 to 12 also reads the counts an earlier run of the same
  // key completed: resumed, the range must end with the palettes, scores,
  // choice and label map of a single run.
  CoreSession one_session, two_session;
  ImageDocument one = one_session.create_document(), two = two_session.create_document();
  const std::optional<DocumentSettings> s = classified_sample(one);
  ASSERT_TRUE(s && classified_sample(two));
  ASSERT_TRUE(one.run_task("palette", palette_controls(*s, 2, 12)));
  ASSERT_TRUE(two.run_task("palette", palette_controls(*s, 2, 6)));
  Reports reports;
  const ProgressObserver observer = reports.observer();
  auto resumed = two.run_task("palette", palette_controls(*s, 2, 12), &observer);
  ASSERT_TRUE(resumed) << resumed.error().message;
  EXPECT_TRUE(resumed->ran);
  EXPECT_EQ(reports.counts(), (std::set<std::uint32_t>{7, 8, 9, 10, 11, 12}));
  const DocumentSnapshot a = one.snapshot(), b = two.snapshot();
  EXPECT_EQ(b.completed, a.completed);
  EXPECT_EQ(b.scores, a.scores);
  EXPECT_EQ(b.palettes, a.palettes);
  EXPECT_EQ(two.minimum_palette(), 5u);
  ASSERT_TRUE(a.segmentation && b.segmentation);
  EXPECT_EQ(b.segmentation->palette, a.segmentation->palette);
  EXPECT_EQ(b.segmentation->labels, a.segmentation->labels);
}

TEST(PaletteStage, ProgressReports) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  ASSERT_TRUE(doc.set_source(30, 20, flat_bands(3, 30, 20), false, 2));
  Reports reports;
  const ProgressObserver observer = reports.observer();
  auto r = doc.run_task("palette", palette_controls({}, 3, 4), &observer);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_FALSE(reports.seen.empty());
  for (std::size_t i = 0; i < reports.seen.size(); ++i) {
    const DocumentProgress& p = reports.seen[i];
    ASSERT_TRUE(p.color_count && p.step);
    EXPECT_EQ(p.stage, "palette");
    EXPECT_EQ(p.stage_code, 0);
    EXPECT_EQ(p.stage_step, 0);
    EXPECT_EQ(p.iteration, static_cast<std::int32_t>(*p.step));
    // (1 / 2) * ((c - 3) + min(step * 5 * 0.04, 1)), worked for each step.
    const double expected = 0.5 * ((*p.color_count - 3) + std::min(*p.step * 0.2, 1.0));
    EXPECT_NEAR(p.fraction, expected, 1e-15);
    EXPECT_EQ(p.percent, static_cast<std::int32_t>(std::trunc(100 * expected + 0.5)));
    // The snapshot shows the palette under evaluation.
    EXPECT_EQ(reports.palette_sizes[i], 4u * *p.color_count);
  }
  EXPECT_EQ(*reports.seen.front().color_count, 3u);
  EXPECT_EQ(*reports.seen.front().step, 0u);
  EXPECT_EQ(reports.counts(), (std::set<std::uint32_t>{3, 4}));
  // Counts 3 and 4 keep their evaluation scores: no classification outside 2 to 12.
  const DocumentSnapshot snap = doc.snapshot();
  EXPECT_EQ(snap.scores[3], doc.analyses()[3]->score);
  EXPECT_EQ(snap.scores[4], doc.analyses()[4]->score);
  EXPECT_EQ(snap.scores[2], 1e10f);
  EXPECT_EQ(doc.minimum_palette(), snap.scores[4] < snap.scores[3] ? 4u : 3u);
}

TEST(PaletteStage, StageKeySkipRules) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  ASSERT_TRUE(doc.set_source(40, 30, flat_bands(4, 40, 30), false, 2));
  DocumentSettings s;
  Reports reports;
  const ProgressObserver observer = reports.observer();
  ASSERT_TRUE(doc.run_task("palette", palette_controls(s, 3, 5), &observer));
  EXPECT_EQ(reports.counts(), (std::set<std::uint32_t>{3, 4, 5}));
  const std::uint32_t state = session.random_state();
  // The same key and range: nothing is evaluated, but the settings are committed.
  reports.seen.clear();
  s.smoothness = 3;  // not part of the palette key
  auto again = doc.run_task("palette", palette_controls(s, 3, 5), &observer);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->ran);
  EXPECT_TRUE(reports.seen.empty());
  EXPECT_EQ(again->snapshot.settings.smoothness, 3);
  // A narrower range inside the completed one is skipped too.
  EXPECT_FALSE(doc.run_task("palette", palette_controls(s, 4, 4), &observer)->ran);
  EXPECT_EQ(session.random_state(), state);
  // Widening the range computes only the new counts, under the same key.
  auto wider = doc.run_task("palette", palette_controls(s, 3, 7), &observer);
  ASSERT_TRUE(wider);
  EXPECT_TRUE(wider->ran);
  EXPECT_EQ(reports.counts(), (std::set<std::uint32_t>{6, 7}));
  // A new palette key clears the completed flags; a run over 5 to 5
  // completes count 5 alone, and only it can be the minimum palette.
  reports.seen.clear();
  s.sensitivity = 0;
  auto changed = doc.run_task("palette", palette_controls(s, 5, 5), &observer);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(changed->ran);
  EXPECT_EQ(reports.counts(), (std::set<std::uint32_t>{5}));
  for (std::size_t c = 0; c < kColorSlots; ++c) EXPECT_EQ(changed->snapshot.completed[c], c == 5) << c;
  EXPECT_EQ(changed->snapshot.scores[3], wider->snapshot.scores[3]);  // kept, though no longer completed
  EXPECT_EQ(doc.minimum_palette(), 5u);
  EXPECT_EQ(changed->snapshot.stage_keys.palette, document_palette_key(s));
}

TEST(PaletteStage, MoreThanTwelveColoursMarkTheBestScore) {
  // Twelve flat colours: the classifier's leaf stands for more than twelve,
  // so the count with the smallest evaluation score gets 0.75.
  CoreSession session;
  ImageDocument doc = session.create_document();
  ASSERT_TRUE(doc.set_source(150, 100, flat_bands(12), false, 2));
  auto r = doc.run_task("palette", palette_controls({}, 2, 12));
  ASSERT_TRUE(r) << r.error().message;
  std::size_t best = 2;
  for (std::size_t c = 3; c <= 12; ++c) {
    if (doc.analyses()[c]->score < doc.analyses()[best]->score) best = c;
  }
  for (std::size_t c = 2; c < kColorSlots; ++c) EXPECT_EQ(r->snapshot.scores[c], c == best ? 0.75f : 1.0f) << c;
  EXPECT_EQ(doc.minimum_palette(), best);
}

TEST(PaletteStage, CancellationEndsTheStage) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  ASSERT_TRUE(doc.set_source(30, 20, flat_bands(3, 30, 20), false, 2));
  DocumentSettings s;
  s.smoothness = 3;
  Reports reports;
  reports.answer = [](const DocumentProgress& p) -> std::expected<void, InputError> {
    if (*p.color_count == 4 && *p.step == 1) return std::unexpected(cancelled_error());
    return {};
  };
  const ProgressObserver observer = reports.observer();
  auto r = doc.run_task("palette", palette_controls(s, 3, 5), &observer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kCancelledMessage);
  DocumentSnapshot snap = doc.snapshot();
  EXPECT_TRUE(snap.cancelled);
  EXPECT_EQ(snap.status, 0u);  // the palette stage does not turn it into status 2
  EXPECT_EQ(snap.progress, reports.seen.back().percent);
  EXPECT_EQ(snap.settings.smoothness, 6);  // not committed
  EXPECT_EQ(snap.stage_keys.palette, document_palette_key(s));
  EXPECT_TRUE(snap.completed[3]);
  EXPECT_FALSE(snap.completed[4]);
  EXPECT_FALSE(snap.completed[5]);
  // Asked again after the caller cleared the request, the stage resumes at count 4.
  doc.clear_cancel();
  reports.answer = nullptr;
  reports.seen.clear();
  ASSERT_TRUE(doc.run_task("palette", palette_controls(s, 3, 5), &observer));
  EXPECT_EQ(reports.counts(), (std::set<std::uint32_t>{4, 5}));

  // Without an observer the flag, set from another thread, is seen at the
  // next report. The other thread sets it before the run starts: racing it
  // against the run made the outcome depend on the scheduler.
  ASSERT_TRUE(doc.set_source(300, 200, flat_bands(3, 300, 200), false, 2));
  const CancelFlag flag = doc.cancel_flag();
  std::thread canceller([&] { flag.request_stop(); });
  canceller.join();
  s.sensitivity = 2;
  auto flagged = doc.run_task("palette", palette_controls(s, 3, 5));
  ASSERT_FALSE(flagged);
  EXPECT_EQ(flagged.error().message, kCancelledMessage);
  EXPECT_TRUE(flagged.error().cancelled());
  EXPECT_FALSE(doc.snapshot().completed[5]);
}

TEST(PaletteStage, AntiAliasedAnalysisNeedsTwoByTwo) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  ASSERT_TRUE(doc.set_source(1, 1, opaque(1), false, 2));
  auto refused = doc.run_task("palette", palette_controls(anti_aliased_settings(), 2, 3));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Anti-alias document analysis needs dimensions of at least 2 by 2.");
  EXPECT_EQ(doc.snapshot().stage_keys.palette, "");  // refused before the stage began
  // An aliased document passes: one pixel, palettes of random colours. With
  // no histogram peak the automatic choice falls back to the best score.
  auto aliased = doc.run_task("palette", palette_controls({}, 2, 12));
  ASSERT_TRUE(aliased) << aliased.error().message;
  std::size_t best = 2;
  for (std::size_t c = 2; c <= 12; ++c) {
    EXPECT_TRUE(aliased->snapshot.completed[c]);
    if (doc.analyses()[c]->score < doc.analyses()[best]->score) best = c;
  }
  EXPECT_EQ(aliased->snapshot.scores[best], 0.0f);
  EXPECT_EQ(doc.minimum_palette(), best);
  // A very long, thin original reduces to a working image one pixel high,
  // too thin to measure contrast on.
  ASSERT_TRUE(doc.set_source(400000, 2, opaque(800000), false, 2));
  auto thin = doc.run_task("palette", palette_controls(anti_aliased_settings(), 2, 2));
  ASSERT_FALSE(thin);
  EXPECT_EQ(thin.error().message, "Anti-alias document analysis needs dimensions of at least 2 by 2.");
}

TEST(PaletteStage, SelectedPalette) {
  const std::array<std::vector<float>, kColorSlots> palettes = [] {
    std::array<std::vector<float>, kColorSlots> p;
    p[1] = {0.2f, 0.4f, 0.6f, 1.0f};
    p[2] = {0.5f, 0, 0, 1, 0.25f, 0.75f};  // the trailing partial colour is dropped
    return p;
  }();
  // 0.2, 0.4 and 0.6 are multiples of 1/65535 (13107, 26214, 39321 steps).
  EXPECT_EQ(ImageDocument::selected_palette(palettes, 1), (std::vector<float>{1.0f, 0.6f, 0.4f, 0.2f}));
  EXPECT_EQ(ImageDocument::selected_palette(palettes, 2),
            (std::vector<float>{1, 0, 0, static_cast<float>(32768.0 / 65535.0)}));
  EXPECT_TRUE(ImageDocument::selected_palette(palettes, 0).empty());
  EXPECT_THROW(ImageDocument::selected_palette(palettes, 25), BrokenInvariant);
}

TEST(PaletteStage, RememberGeneratedPalette) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  const std::vector<float> p{0.1f, 0.2f, 0.3f, 1.0f};
  doc.remember_generated_palette(0, p);
  doc.remember_generated_palette(0, p);
  EXPECT_EQ(doc.generated_palettes().size(), 1u);
  doc.remember_generated_palette(1, p);
  doc.remember_generated_palette(1, std::vector<float>{0.1f, 0.2f, 0.3f});
  EXPECT_EQ(doc.generated_palettes().size(), 3u);
  // A NaN channel never equals itself, so such a palette is added each time.
  const std::vector<float> nan{std::nanf(""), 0, 0, 1};
  doc.remember_generated_palette(0, nan);
  doc.remember_generated_palette(0, nan);
  EXPECT_EQ(doc.generated_palettes().size(), 5u);
  doc.reset();
  EXPECT_TRUE(doc.generated_palettes().empty());
}

TEST(PaletteStage, PromoteAutomaticTwoColorPalette) {
  std::array<std::optional<AnalyzedPalette>, kColorSlots> analyses;
  const auto put = [&](std::size_t count, float score) {
    AnalyzedPalette a;
    a.color_count = count;
    a.score = score;
    analyses[count] = a;
  };
  DocumentSettings s;
  s.palette_mode = 0;
  EXPECT_FALSE(ImageDocument::promote_automatic_two_color_palette(analyses, s));  // slot 2 empty
  put(2, 0.5f);
  put(3, 0.5f);  // equal scores do not replace the best
  put(7, 0.6f);
  EXPECT_FALSE(ImageDocument::promote_automatic_two_color_palette(analyses, s));
  EXPECT_EQ(s.palette_mode, 0);
  put(5, 0.1f);
  put(13, 0.0f);  // beyond 12: not looked at
  EXPECT_EQ(ImageDocument::promote_automatic_two_color_palette(analyses, s), 5u);
  EXPECT_EQ(s.palette_mode, 1);
  EXPECT_FALSE(ImageDocument::promote_automatic_two_color_palette(analyses, s));  // mode 1 now
}

// A 3 x 2 document with a finished segmentation of three regions in two
// colours: region 0 (colour 0) is the top-left pair, region 1 (colour 1)
// the right and bottom-right pixels, region 2 (colour 0) the bottom-left one.
struct EditingFixture {
  CoreSession session;
  ImageDocument doc = session.create_document();
  EditingFixture() {
    EXPECT_TRUE(doc.set_source(3, 2, opaque(6, 90), false, 2));
    SegmentationSnapshot seg;
    seg.palette = {0.2f, 0.4f, 0.6f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f};
    seg.counts = {2, 3, 1};
    seg.color_indices = {0, 1, 0};
    seg.labels = std::vector<std::int32_t>{0, 0, 1, 2, 1, 1};
    seg.width = 3;
    seg.height = 2;
    doc.install_segmentation(seg, seg.palette, false);
  }
};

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
  settings["background"] = {0.25, 0.5, 0.75, 1.0};
  ASSERT_TRUE(f.doc.commit_settings(settings));
  auto s = f.doc.begin_editing();
  ASSERT_TRUE(s.has_value()) << s.error().message;
  // floor(v * 255 + 0.5) of each palette channel: 0.2 -> 51, 0.4 -> 102, 0.6 -> 153.
  const std::vector<std::uint8_t> c0 = {51, 102, 153, 255}, c1 = {255, 0, 0, 255};
  std::vector<std::uint8_t> want;
  for (int colour : {0, 0, 1, 0, 1, 1}) want.insert(want.end(), (colour ? c1 : c0).begin(), (colour ? c1 : c0).end());
  EXPECT_EQ(s->raster, want);
  EXPECT_EQ(s->tool, "pan");
  // The settings' background colour is the paint colour, the first palette colour the background.
  EXPECT_EQ(s->color,
            (std::array<float, 4>{static_cast<float>(16384.0 / 65535.0), static_cast<float>(32768.0 / 65535.0),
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
  EXPECT_EQ(*seg.labels, (std::vector<std::int32_t>{0, 0, 1, 0, 2, 2}));
  EXPECT_EQ(seg.counts, (std::vector<std::int32_t>{3, 1, 2}));
  EXPECT_EQ(seg.color_indices, (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(seg.width, 3u);
  EXPECT_EQ(committed->stage_keys.segmentation_edits, "3 0 0 2.5 0.5 2.5 0.5 [1, 0, 0, 0]");
  EXPECT_EQ(f.doc.segmentation_generation(), generation + 1);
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
  seg.palette = {0.2f, 0.1f, 0.0f, 0.5f, 1.0f, 0.0f, 0.0f, 1.0f};
  f.doc.install_segmentation(seg, seg.palette, true);
  auto s = f.doc.begin_editing_for_output();
  ASSERT_TRUE(s.has_value());
  // 0.2, 0.1, 0, 0.5 -> bytes 51, 26, 0, 128 -> (c * 255 + 64) / 128 = 102, 52, 0.
  EXPECT_EQ(std::vector<std::uint8_t>(s->raster.begin(), s->raster.begin() + 4),
            (std::vector<std::uint8_t>{102, 52, 0, 128}));
  ASSERT_TRUE(f.doc.edit(pencil_at(2.5, 0.5, {0, 0, 0, 1})).has_value());
  // Already straight: a second call is accepted and changes nothing.
  ASSERT_TRUE(f.doc.begin_editing_for_output().has_value());
}

TEST(DocumentEditing, GesturesCarryTheDocumentPointer) {
  EditingFixture f;
  ASSERT_TRUE(f.doc.begin_editing());
  EXPECT_EQ(f.doc.editor_pointer(), (std::pair<double, double>{-1, -1}));
  ASSERT_TRUE(f.doc.gesture(Json{{"phase", "select"}, {"tool", "pencil"}}).has_value());
  const Json stroke[] = {Json{{"phase", "press"}, {"point", {0.5, 0.5}}, {"buttons", 1}},
                         Json{{"phase", "move"}, {"point", {2.5, 1.5}}, {"buttons", 1}}};
  auto s = f.doc.grouped_gestures(stroke);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(f.doc.editor_pointer(), (std::pair<double, double>{2.5, 1.5}));
  ASSERT_EQ(s->undo.size(), 2u);
  // The default background colour (transparent black) is the paint colour.
  EXPECT_EQ(s->undo[1].text, "3 2 1 2.5 1.5 0.5 0.5 [0, 0, 0, 0]");
  // One grouped undo takes the whole stroke back.
  auto u = f.doc.grouped_undo_edit();
  ASSERT_TRUE(u.has_value());
  EXPECT_TRUE(u->undo.empty());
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
  seg.palette = {20 / 255.0f, 20 / 255.0f, 20 / 255.0f,  1.0f,         0.5f,         0.5f,
                 0.5f,        1.0f,        200 / 255.0f, 200 / 255.0f, 200 / 255.0f, 1.0f};
  seg.counts = {1, 1, 1};
  seg.color_indices = {0, 1, 2};
  seg.labels = std::vector<std::int32_t>{0, 1, 2};
  seg.width = 3;
  seg.height = 1;
  doc.install_segmentation(seg, seg.palette, false);
  auto begun = doc.begin_editing();
  ASSERT_TRUE(begun.has_value()) << begun.error().message;
  auto zapped = doc.edit(Json{{"tool", "zap"}, {"x", 1}, {"y", 0}});
  ASSERT_TRUE(zapped.has_value()) << zapped.error().message;
  EXPECT_EQ(std::vector<std::uint8_t>(zapped->raster.begin() + 4, zapped->raster.begin() + 8),
            (std::vector<std::uint8_t>{20, 20, 20, 255}));
}

// The whole road: segment a small flat picture, smooth it, edit, and finish
// editing; the edit changes the segmentationEdits key, so smoothing runs again,
// while finishing once more with nothing new leaves it alone.
TEST(DocumentEditing, FinishingRerunsSmoothingOnlyAfterEdits) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  const std::uint64_t w = 24, h = 16;
  std::vector<std::uint8_t> px = opaque(w * h, 230);
  for (std::uint64_t y = 4; y < 12; ++y)
    for (std::uint64_t x = 6; x < 18; ++x) {
      std::uint8_t* p = &px[(y * w + x) * 4];
      p[0] = 40, p[1] = 60, p[2] = 200;
    }
  ASSERT_TRUE(doc.set_source(w, h, px, false, 0));
  DocumentSettings settings;
  settings.category = 2;  // flat artwork
  settings.quality = 0;
  settings.palette_mode = 2;
  auto segmented = doc.run_task("segmentation", settings.to_json());
  ASSERT_TRUE(segmented) << segmented.error().message;
  auto smoothed = doc.run_task("smoothing", settings.to_json());
  ASSERT_TRUE(smoothed) << smoothed.error().message;
  ASSERT_TRUE(doc.smoothing_result());

  ASSERT_TRUE(doc.begin_editing());
  ASSERT_TRUE(
      doc.edit(Json{{"tool", "pencil"}, {"from", {1.5, 1.5}}, {"to", {20.5, 13.5}}, {"color", {0.0, 0.0, 0.0, 1.0}}}));
  std::vector<std::pair<std::string, bool>> stages;
  const StageObserver observer = [&](std::string_view stage, const TaskResult& result) {
    stages.emplace_back(std::string(stage), result.ran);
    return std::expected<void, InputError>{};
  };
  const std::uint64_t generation = doc.segmentation_generation();
  (void)doc.finish_editing_with_observers(settings.to_json(), nullptr, &observer);
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages[0], (std::pair<std::string, bool>{"smoothing", true}));
  EXPECT_EQ(doc.segmentation_generation(), generation + 1);
  ASSERT_TRUE(doc.smoothing_result());
  // The black stroke is a region of the new segmentation, and of the new contours.
  const DocumentSnapshot after = doc.snapshot();
  EXPECT_EQ(after.segmentation->palette.size() / 4, 3u);
  ASSERT_TRUE(after.contours);
  EXPECT_EQ(after.contours->regions.size(), after.segmentation->counts.size());

  stages.clear();
  (void)doc.finish_editing_with_observers(settings.to_json(), nullptr, &observer);
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages[0], (std::pair<std::string, bool>{"smoothing", false}));
  EXPECT_EQ(doc.segmentation_generation(), generation + 1);

  // A new segmentation closes the editor: its raster belongs to the old one.
  DocumentSettings other = settings;
  other.quality = 2;
  ASSERT_TRUE(doc.run_task("segmentation", other.to_json()));
  EXPECT_FALSE(doc.editing_state());
  EXPECT_FALSE(doc.editing_checkpoint());
}

}  // namespace
}  // namespace quillory
