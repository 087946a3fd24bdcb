// The automatic run: classification, palette, segmentation, smoothing and
// fitting without user decisions, then saved as SVG.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <iterator>

#include "engine/core/json_read.h"
#include "engine/decode/image_input.h"
#include "engine/document/image_document.h"
#include "tests/support/svg_check.h"

namespace quillory {
namespace {

// Runs the bundled sample through whole automatic runs and checks what the stage observers, the
// returned outcomes and the live document hold along the way. Every test that traces decodes the
// sample, sets it as the source of a document made by a session, and only then starts the run.
// Observers give the tests a view into the middle of a run: they record or compare state between
// stages, and an error they return ends the run. Because results depend on the session's random
// state, traces are compared for equality only when they stand at the same place in their
// session's sequence.
DecodedImage sample() {
  std::ifstream file(QUILLORY_SAMPLE_IMAGE, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  return *image_input::decode_image(bytes);
}

TEST(AutomaticRun, NeedsAnExtensionString) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  // Three ways to lack the string: no such key, a number under the key, and controls that are not
  // an object. No source is set on this document, yet the message is still the one about the
  // extension.
  for (const Json& controls : {Json::object(), Json{{"extension", 3}}, Json::array()}) {
    const auto run = doc.run_automatic_with_observers(controls);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message, "Automatic processing requires an extension string.");
  }
}

TEST(AutomaticRun, TracesTheSampleStageByStageAndSavesAnSvgCloseToIt) {
  const DecodedImage image = sample();
  CoreSession session;
  ImageDocument doc = session.create_document();
  ASSERT_TRUE(doc.set_source(image.width, image.height, image.pixels, image.has_alpha, 0));
  std::vector<std::string> stages;
  std::vector<bool> ran;
  const AutomaticStageObserver observer = [&](std::string_view stage, const TaskResult& result,
                                              const AutomaticSelection& selection) -> std::expected<void, InputError> {
    // The stage name arrives as a view, so it is copied into an owned string that stays valid
    // after the callback returns.
    stages.emplace_back(stage);
    ran.push_back(result.ran);
    EXPECT_FALSE(selection.settings.advanced);
    EXPECT_EQ(selection.settings.background_mode, selection.background_chosen);
    // A colour count is asked for only once classification is past, and only in palette modes 0
    // and 1, the ones for which the palette stage is expected below.
    if (stage != "classification" && selection.settings.palette_mode <= 1) {
      EXPECT_TRUE(selection.color_count);
    }
    return {};
  };
  const auto run = doc.run_automatic_with_observers(Json{{"extension", ".png"}}, nullptr, &observer);
  ASSERT_TRUE(run) << run.error().message;
  const bool palette_ran = run->settings.palette_mode <= 1;
  std::vector<std::string> expected = {"classification", "palette", "segmentation", "smoothing", "fitting"};
  // With a palette mode above 1 the palette stage is not run, so its name, second in the list, is
  // taken out and four stages remain in the same order.
  if (!palette_ran) expected.erase(expected.begin() + 1);
  EXPECT_EQ(stages, expected);
  ASSERT_TRUE(run->snapshot.fitting && run->snapshot.fitting->completed);
  EXPECT_EQ(run->source_alpha_type, 0);  // the sample is opaque
  EXPECT_EQ(run->background_chosen, 0);

  const auto path = test_svg::scratch_dir() / "automatic-sample.svg";
  const auto saved = doc.save_vector_file(path, ExportOptions{});
  ASSERT_TRUE(saved) << saved.error().message;
  ASSERT_EQ(saved->status, 0);
  // Rendering at the source's own 400 x 300 lets one byte index address the same pixel and channel
  // in both buffers.
  const auto rendered = test_svg::parse_and_render(path, 400, 300);
  // The file is removed before the check on the rendering, since a failing ASSERT returns at once
  // and would leave it in the scratch directory.
  std::filesystem::remove(path);
  ASSERT_TRUE(rendered.has_value());
  double total = 0;
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    // The rendering is laid over white before it is compared, so a spot the SVG leaves uncovered
    // counts as 255. A channel of 100 at alpha 51 becomes 100 * 0.2 + 255 * 0.8 = 224. The
    // source's alpha can be ignored because the sample is opaque.
    const double alpha = rendered->pixels[i + 3] / 255.0;
    for (int c = 0; c < 3; ++c)
      total += std::abs(rendered->pixels[i + c] * alpha + 255.0 * (1 - alpha) - image.pixels[i + c]);
  }
  // 480,000 bytes / 4 * 3 gives 360,000 colour channels, so the limit of 2.0 below allows a summed
  // difference of just under 720,000.
  const double mean = total / (image.pixels.size() / 4 * 3);
  std::cout << "automatic run: " << run->snapshot.fitting->geometry.regions.size()
            << " regions, mean channel difference of the rendered SVG " << mean << "\n";
  EXPECT_LT(mean, 2.0);
}

TEST(AutomaticRun, AReusedDocumentTracesAsAFreshOneDoesAndLeavesEarlierOutcomesAlone) {
  // An outcome shares the document's rasters and results. Tracing again
  // (on the session's next random state, so the result may differ) must not
  // reach into the outcome still held, and must give what a second trace of
  // a document in a fresh session gives.
  const DecodedImage image = sample();
  // The session comes in by reference so that its random state carries on from the first trace to
  // the second. The document dies with the lambda while both outcomes are moved out, so the
  // comparisons further down also need the outcomes to outlive their document.
  const auto trace_twice = [&image](CoreSession& session) {
    ImageDocument doc = session.create_document();
    EXPECT_TRUE(doc.set_source(image.width, image.height, image.pixels, image.has_alpha, 0));
    auto first = doc.run_automatic_with_observers(Json{{"extension", ".png"}});
    EXPECT_TRUE(first && first->snapshot.fitting && first->snapshot.contours);
    // The pixels are copied element by element into a plain vector. Keeping another copy of the
    // snapshot could share the very storage that the second trace must leave alone, and the check
    // would then compare it with itself.
    const std::vector<std::uint8_t> working_then(first->snapshot.working.pixels.begin(),
                                                 first->snapshot.working.pixels.end());
    const std::optional<Geometry> contours_then(first->snapshot.contours);
    const std::optional<DocumentFitting> fitting_then(first->snapshot.fitting);
    const std::optional<SegmentationSnapshot> segmentation_then(first->snapshot.segmentation);
    EXPECT_TRUE(segmentation_then && segmentation_then->labels);
    auto again = doc.run_automatic_with_observers(Json{{"extension", ".png"}});
    EXPECT_TRUE(again && again->snapshot.fitting);
    EXPECT_EQ(first->snapshot.working.pixels, working_then);
    EXPECT_TRUE(*first->snapshot.contours == *contours_then);
    EXPECT_TRUE(*first->snapshot.fitting == *fitting_then);
    EXPECT_EQ(first->snapshot.segmentation->labels, segmentation_then->labels);
    EXPECT_EQ(first->snapshot.segmentation->palette, segmentation_then->palette);
    EXPECT_EQ(first->snapshot.segmentation->counts, segmentation_then->counts);
    return std::pair{std::move(*first), std::move(*again)};
  };
  CoreSession reused_session, fresh_session;
  const auto [first, again] = trace_twice(reused_session);
  // Both sessions start new and go through the same two traces, so outcomes at the same position
  // must be equal. The first trace is not compared with the second one, as the random state has
  // moved on between them.
  const auto [fresh_first, fresh_again] = trace_twice(fresh_session);
  EXPECT_EQ(again.snapshot.source, fresh_again.snapshot.source);
  EXPECT_EQ(again.snapshot.working, fresh_again.snapshot.working);
  EXPECT_TRUE(again.snapshot.contours == fresh_again.snapshot.contours);
  EXPECT_TRUE(again.snapshot.fitting == fresh_again.snapshot.fitting);
  EXPECT_EQ(again.snapshot.segmentation->labels, fresh_again.snapshot.segmentation->labels);
  EXPECT_TRUE(first.snapshot.fitting == fresh_first.snapshot.fitting);
}

TEST(AutomaticRun, AStageObserverErrorStopsTheRun) {
  const DecodedImage image = sample();
  CoreSession session;
  ImageDocument doc = session.create_document();
  ASSERT_TRUE(doc.set_source(image.width, image.height, image.pixels, image.has_alpha, 0));
  const AutomaticStageObserver observer = [](std::string_view stage, const TaskResult&,
                                             const AutomaticSelection&) -> std::expected<void, InputError> {
    // The observer is called after the stage has stored its result. Stopping here therefore leaves
    // the contours in the live document and keeps fitting from starting, and the run hands back
    // this error's message unchanged.
    if (stage == "smoothing") return std::unexpected(InputError{"Stop here."});
    return {};
  };
  const auto run = doc.run_automatic_with_observers(Json{{"extension", ".png"}}, nullptr, &observer);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().message, "Stop here.");
  EXPECT_TRUE(doc.live_snapshot().contours.has_value());  // the smoothing result stays
  EXPECT_FALSE(doc.live_snapshot().fitting.has_value());
}

// While smoothing runs, a progress observer sees the graph as it moves: the
// nodes at every report and the regions again only after puncturing replaced
// them, so the last report shows exactly the graph the stage leaves.
TEST(AutomaticRun, SmoothingReportsShowTheMovingGraph) {
  const DecodedImage image = sample();
  CoreSession session;
  ImageDocument doc = session.create_document();
  ASSERT_TRUE(doc.set_source(image.width, image.height, image.pixels, image.has_alpha, 0));
  std::optional<Geometry> last_seen;
  std::size_t region_changes = 0, node_changes = 0;
  const ProgressObserver progress = [&](const DocumentProgress& p,
                                        const DocumentSnapshot& s) -> std::expected<void, InputError> {
    // The smoothing run's own reports (the stage's closing report shows its result).
    if (p.stage != "smoothing" || p.stage_code != 8 || !s.contours) return {};
    // Each report is compared with the one before it. The first report only sets the baseline, so
    // both counters start with the second.
    if (last_seen && last_seen->regions != s.contours->regions) ++region_changes;
    if (last_seen && last_seen->nodes != s.contours->nodes) ++node_changes;
    // An owned copy is needed, because the graph goes on changing after the callback returns and a
    // shared one would hide every change.
    last_seen = std::optional<Geometry>(s.contours);
    return {};
  };
  std::optional<Geometry> left;
  const AutomaticStageObserver stages = [&](std::string_view stage, const TaskResult&,
                                            const AutomaticSelection&) -> std::expected<void, InputError> {
    // The graph is taken as soon as smoothing ends, not after the run: fitting writes node kinds
    // back into the contours, so a later copy could differ from the last smoothing report.
    if (stage == "smoothing") left = std::optional<Geometry>(doc.live_snapshot().contours);
    return {};
  };
  ASSERT_TRUE(doc.run_automatic_with_observers(Json{{"extension", ".png"}}, &progress, &stages));
  ASSERT_TRUE(last_seen && left);
  EXPECT_EQ(*last_seen, *left);  // the run's last report shows the graph it leaves
  EXPECT_GT(node_changes, 0u);
  EXPECT_GT(region_changes, 0u);  // the sample's corners are punctured
}

TEST(AutomaticRun, StageObserversSeeTheStateEachStageLeft) {
  // The run reads the document's own state and copies it into a task result
  // only for an observer: each copy must still be the whole state.
  const DecodedImage image = sample();
  CoreSession session;
  ImageDocument doc = session.create_document();
  ASSERT_TRUE(doc.set_source(image.width, image.height, image.pixels, image.has_alpha, 0));
  std::vector<std::string> seen;
  const AutomaticStageObserver observer = [&](std::string_view stage, const TaskResult& result,
                                              const AutomaticSelection&) -> std::expected<void, InputError> {
    seen.emplace_back(stage);
    // The comparison has to happen inside the callback, since the live state moves on with the
    // next stage.
    const DocumentSnapshot& live = doc.live_snapshot();
    EXPECT_EQ(result.snapshot.original, live.original) << stage;
    EXPECT_EQ(result.snapshot.working, live.working) << stage;
    EXPECT_EQ(result.snapshot.classification, live.classification) << stage;
    EXPECT_EQ(result.snapshot.stage_keys, live.stage_keys) << stage;
    // Two empty rasters would also compare equal, so this makes sure that the copy was really
    // filled.
    EXPECT_FALSE(result.snapshot.original.pixels.empty()) << stage;
    if (stage == "segmentation") {
      EXPECT_TRUE(result.snapshot.segmentation && result.snapshot.segmentation->labels);
    }
    if (stage == "smoothing") {
      EXPECT_EQ(result.snapshot.contours, live.contours);
    }
    if (stage == "fitting") {
      EXPECT_TRUE(result.snapshot.fitting && result.snapshot.fitting->completed);
    }
    return {};
  };
  ASSERT_TRUE(doc.run_automatic_with_observers(Json{{"extension", ".png"}}, nullptr, &observer));
  ASSERT_FALSE(seen.empty());
  // Ending on fitting also proves that the observer reached its last branch; checks in a callback
  // that is not called would pass unnoticed.
  EXPECT_EQ(seen.back(), "fitting");
}

TEST(AutomaticRun, AnOmittedTaskSnapshotLeavesTheNextTaskCopyingAgain) {
  const DecodedImage image = sample();
  CoreSession session;
  ImageDocument doc = session.create_document();
  ASSERT_TRUE(doc.set_source(image.width, image.height, image.pixels, image.has_alpha, 0));
  // A single task takes the full settings as JSON, so the controls start from the document's own
  // settings and only the extension is added.
  Json controls = doc.live_snapshot().settings.to_json();
  controls["extension"] = ".png";
  // With the snapshot omitted the task still runs and stores its result in the document, but the
  // returned snapshot keeps its empty raster.
  auto omitted =
      doc.run_task("classification", controls, nullptr, ProgressReporter(), ImageDocument::TaskSnapshot::omitted);
  ASSERT_TRUE(omitted) << omitted.error().message;
  EXPECT_TRUE(omitted->ran);
  EXPECT_TRUE(omitted->snapshot.original.pixels.empty());
  EXPECT_GE(doc.live_snapshot().classification.category, 0);  // the document holds the result
  // The controls are the same as before, so the stage may be skipped, and whether it ran is not
  // checked. What counts is that the returned snapshot is complete again, even though the previous
  // task left its own empty.
  auto copied = doc.run_task("classification", controls);
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(copied->snapshot.original, doc.live_snapshot().original);
  EXPECT_EQ(copied->snapshot.classification, doc.live_snapshot().classification);
}

}  // namespace
}  // namespace quillory
