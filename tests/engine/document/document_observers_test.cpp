// What an observer of the document sees while segmentation and fitting run:
// at every report, the stage's whole result so far, as the stage itself
// holds it at that moment. The document keeps its own copy from report to
// report and copies only what may have changed; each test runs the stage a
// second time outside the document, records the stage's own state at each
// report, and compares it with what the document showed.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/json_read.h"
#include "engine/decode/image_input.h"
#include "engine/document/image_document.h"
#include "engine/segment/segmentation.h"
#include "engine/segment/segmentation_parameters.h"
#include "tests/support/sample_image.h"

namespace quillory {
namespace {

// Hard-edged blocks of six colours, 4 by 4 pixels each, in an order without
// a pattern: a hundred regions and more, so that the fitter reports many
// times while it walks the regions.
std::vector<std::uint8_t> blocks(std::uint64_t w, std::uint64_t h) {
  constexpr std::uint8_t kColors[6][3] = {{240, 240, 240}, {30, 30, 200}, {40, 160, 40},
                                          {200, 90, 20},   {20, 20, 20},  {120, 200, 220}};
  std::vector<std::uint8_t> px(w * h * 4);
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::uint64_t block = (y / 4) * 97 + (x / 4) * 31;
      const std::uint8_t* c = kColors[(block * block + block / 3) % 6];
      std::uint8_t* p = &px[(y * w + x) * 4];
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
    }
  }
  return px;
}

struct Source {
  std::string name;
  DecodedImage image;
  std::int32_t category = 0;  // what the basic settings call the image
};

// The sample's anti-aliased band makes the subpixel stage report many times
// without relabelling a pixel, and flat artwork's eight-neighbour pass does
// so on the plain path.
std::vector<Source> sources() {
  std::vector<Source> out;
  auto sample = image_input::decode_image(test_sample::bytes());
  EXPECT_TRUE(sample);
  if (sample) out.push_back({"anti-aliased sample", std::move(*sample), 1});
  DecodedImage plain;
  plain.width = 64;
  plain.height = 48;
  plain.pixels = blocks(plain.width, plain.height);
  out.push_back({"plain blocks", std::move(plain), 2});
  return out;
}

// A new document holding the source.
struct Opened {
  CoreSession session;
  ImageDocument doc = session.create_document();
  explicit Opened(const Source& source) {
    EXPECT_TRUE(doc.set_source(source.image.width, source.image.height, source.image.pixels, false, 0));
  }
};

DocumentSettings basic(const Source& source, std::int32_t quality) {
  DocumentSettings s = test_sample::flat_settings();
  s.category = source.category;
  s.quality = quality;
  return s;
}

// The fitting key reads the curve complexity of advanced settings only.
DocumentSettings advanced(const Source& source, std::int32_t curve_complexity) {
  DocumentSettings s = basic(source, 0);
  s.advanced = true;
  // Aggressive artifact rejection is what makes the advanced segmentation
  // take the plain path.
  s.artifact_rejection = source.category == 1 ? 0 : 2;
  s.smoothing_anti_alias = source.category == 1;
  s.curve_complexity = curve_complexity;
  return s;
}

testing::AssertionResult same_segmentation(const SegmentationSnapshot& shown, const SegmentationSnapshot& held) {
  if (shown.labels != held.labels) return testing::AssertionFailure() << "the label maps differ";
  if (shown.palette != held.palette) return testing::AssertionFailure() << "the palettes differ";
  if (shown.counts != held.counts) return testing::AssertionFailure() << "the counts differ";
  if (shown.color_indices != held.color_indices) return testing::AssertionFailure() << "the colour indices differ";
  if (shown.width != held.width || shown.height != held.height)
    return testing::AssertionFailure() << "the sizes differ";
  return testing::AssertionSuccess();
}

// Every segmentation snapshot the document's observer is shown.
struct SegmentationWatch {
  std::vector<SegmentationSnapshot> shown;
  ProgressObserver observer = [this](const DocumentProgress& p,
                                     const DocumentSnapshot& snap) -> std::expected<void, InputError> {
    EXPECT_EQ(p.stage, "segmentation");
    EXPECT_TRUE(snap.segmentation);
    if (snap.segmentation) shown.push_back(*snap.segmentation);
    return {};
  };
};

// Segments the document's working image again outside the document, from
// `previous` (the segmentation the document held when its run began), and
// checks each report's full snapshot against the one the document showed.
// Answers how many reports left the labels unchanged.
std::size_t expect_shown_as_held(const ImageDocument& doc, const DocumentSettings& settings,
                                 const std::optional<SegmentationSnapshot>& previous,
                                 const std::vector<SegmentationSnapshot>& shown) {
  const DocumentSnapshot& live = doc.live_snapshot();
  auto stage_parameters = doc.parameters(settings, "segmentation");
  EXPECT_TRUE(stage_parameters);
  if (!stage_parameters) return 0;
  SegmentationParameters resolved = SegmentationParameters::from_json(*stage_parameters);
  resolved.subpixel = SubpixelParameters::from_json(live.parameters);
  EXPECT_EQ(resolved.anti_aliased, settings.category == 1);
  const PreparedImage& working = live.working;
  SegmentationState state(previous ? &*previous : nullptr, working.width, working.height, std::nullopt);
  std::size_t index = 0, unchanged = 0;
  bool differed = false;
  const SegmentationObserver compare = [&](const SegmentationProgress& p,
                                           const SegmentationSnapshot& held) -> std::expected<void, InputError> {
    if (!p.labels_changed) ++unchanged;
    EXPECT_LT(index, shown.size());
    // The first report that differs says enough; the ones after it would
    // mostly repeat it.
    if (index < shown.size() && !differed) {
      const testing::AssertionResult same = same_segmentation(shown[index], held);
      EXPECT_TRUE(same) << "report " << index;
      differed = !same;
    }
    ++index;
    return {};
  };
  const SegmentationRunner segmenter =
      [&resolved](std::span<const std::uint8_t> bgra, std::uint64_t width, std::uint64_t height, Json&,
                  const std::optional<std::vector<float>>& palette,
                  const SegmentationCallback& callback) -> std::expected<void, InputError> {
    auto result = segmentation::segment_with_parameters(bgra, width, height, RasterView{bgra, width, height}, resolved,
                                                        palette, callback);
    if (!result) return std::unexpected(result.error());
    return {};
  };
  auto run =
      state.run(working.pixels, working.width, working.height, live.parameters, std::nullopt, compare, segmenter);
  EXPECT_TRUE(run) << run.error().message;
  EXPECT_EQ(index, shown.size());
  return unchanged;
}

TEST(DocumentObservers, SegmentationReportsShowTheWholeSnapshot) {
  for (Source& source : sources()) {
    SCOPED_TRACE(source.name);
    Opened opened(source);
    ImageDocument& doc = opened.doc;
    // The second run starts from the first one's segmentation: its first
    // reports must show that one's map, and later ones only this run's.
    for (const std::int32_t quality : {0, 1}) {
      SCOPED_TRACE(quality);
      const DocumentSettings settings = basic(source, quality);
      const std::optional<SegmentationSnapshot> previous(doc.live_snapshot().segmentation);
      SegmentationWatch watch;
      auto run = doc.run_task("segmentation", settings.to_json(), &watch.observer);
      ASSERT_TRUE(run) << run.error().message;
      ASSERT_TRUE(run->ran);
      ASSERT_GT(watch.shown.size(), 2u);
      const std::size_t unchanged = expect_shown_as_held(doc, settings, previous, watch.shown);
      // Otherwise the reports that keep the map would go untested.
      EXPECT_GT(unchanged, 0u);
      EXPECT_TRUE(same_segmentation(watch.shown.back(), *doc.live_snapshot().segmentation));
    }
  }
}

// What the document shows of the fitter at one report.
struct FittingView {
  DocumentFitting fitting;
  std::vector<std::uint8_t> contour_kinds;  // the node kinds of the document's contours
};

std::vector<std::uint8_t> kinds_of(const Geometry& contours) {
  std::vector<std::uint8_t> kinds;
  for (const Node& node : contours.nodes) kinds.push_back(node.kind);
  return kinds;
}

// Runs a copy of the fitter the document held before its run, on `threads`
// threads, and checks that each report shows the running fitter's whole
// state, its node kinds written into the contours the document held, and the
// output chains of the last completed result.
void expect_fitter_shown(const ContourFitter& before, const Geometry& contours,
                         const std::optional<OutputShapes>& chains, const FittingParameters& parameters,
                         std::uint32_t threads, const std::vector<FittingView>& shown) {
  SCOPED_TRACE(std::to_string(threads) + " threads");
  ContourFitter fitter = before;
  Geometry expected_contours = contours;
  std::size_t index = 0;
  bool differed = false;  // only the first report that differs is told
  const FittingCallback compare = [&](const FittingProgress&,
                                      const ContourFitter& running) -> std::expected<void, InputError> {
    const FitterSnapshot state = running.snapshot();
    for (std::size_t i = 0; i < expected_contours.nodes.size() && i < state.nodes.size(); ++i)
      expected_contours.nodes[i].kind = state.nodes[i].kind;
    const DocumentFitting expected{state.geometry(), state.cubic_availability, chains, false};
    EXPECT_LT(index, shown.size());
    if (index < shown.size() && !differed) {
      const bool same_fitting = shown[index].fitting == expected;
      const std::vector<std::uint8_t> kinds = kinds_of(expected_contours);
      EXPECT_TRUE(same_fitting) << "report " << index;
      EXPECT_EQ(shown[index].contour_kinds, kinds) << "report " << index;
      differed = !same_fitting || shown[index].contour_kinds != kinds;
    }
    ++index;
    return {};
  };
  auto run = fitter.run(parameters, compare, threads);
  EXPECT_TRUE(run) << run.error().message;
  EXPECT_EQ(index, shown.size());
}

TEST(DocumentObservers, FittingReportsShowTheRunningFitter) {
  for (Source& source : sources()) {
    SCOPED_TRACE(source.name);
    Opened opened(source);
    ImageDocument& doc = opened.doc;
    ASSERT_TRUE(doc.run_task("segmentation", advanced(source, 6).to_json()));
    ASSERT_TRUE(doc.run_task("smoothing", advanced(source, 6).to_json()));
    // The second run starts from the first one's edges, cubics and output
    // chains, and fits with other thresholds.
    for (const std::int32_t curve_complexity : {6, 11}) {
      SCOPED_TRACE(curve_complexity);
      const DocumentSettings settings = advanced(source, curve_complexity);
      ASSERT_TRUE(doc.fitter());
      ASSERT_TRUE(doc.live_snapshot().contours);
      const ContourFitter before = *doc.fitter();
      const Geometry contours = *doc.live_snapshot().contours;
      std::optional<OutputShapes> chains;
      if (doc.live_snapshot().fitting) chains = doc.live_snapshot().fitting->output_chains;
      EXPECT_EQ(chains.has_value(), curve_complexity != 6);

      std::vector<FittingView> shown;
      const ProgressObserver observer = [&](const DocumentProgress& p,
                                            const DocumentSnapshot& snap) -> std::expected<void, InputError> {
        EXPECT_EQ(p.stage, "fitting");
        EXPECT_TRUE(snap.fitting && snap.contours);
        if (snap.fitting && snap.contours) shown.push_back({*snap.fitting, kinds_of(*snap.contours)});
        return {};
      };
      auto run = doc.run_task("fitting", settings.to_json(), &observer);
      ASSERT_TRUE(run) << run.error().message;
      ASSERT_TRUE(run->ran);
      ASSERT_GT(shown.size(), 5u);
      const FittingParameters parameters = FittingParameters::from_json(doc.live_snapshot().parameters);
      for (const std::uint32_t threads : {1u, 4u})
        expect_fitter_shown(before, contours, chains, parameters, threads, shown);
    }
  }
}

// Between two reports the fitter writes its nodes, so the shown result does
// not hold on to them then unless an observer kept a copy: every report, and
// a run stopped at any report, must still show the fitter's nodes, and a copy
// kept at one report must keep the nodes it showed.
TEST(DocumentObservers, FittingReportsAndStoppedRunsKeepTheirNodes) {
  const std::vector<Source> all = sources();
  const Source& source = all.back();
  for (const bool keep_copies : {false, true}) {
    for (const std::size_t stop_at : {std::size_t{1}, std::size_t{3}, std::size_t{0}}) {
      SCOPED_TRACE(std::string(keep_copies ? "copies kept" : "nothing kept") + ", stop at report " +
                   std::to_string(stop_at));
      Opened opened(source);
      ImageDocument& doc = opened.doc;
      ASSERT_TRUE(doc.run_task("segmentation", advanced(source, 6).to_json()));
      ASSERT_TRUE(doc.run_task("smoothing", advanced(source, 6).to_json()));
      const std::size_t node_count = doc.live_snapshot().contours->nodes.size();
      std::vector<DocumentSnapshot> kept;
      std::vector<std::vector<FitNode>> kept_nodes;
      std::size_t reports = 0;
      const ProgressObserver observer = [&](const DocumentProgress&,
                                            const DocumentSnapshot& snap) -> std::expected<void, InputError> {
        ++reports;
        // After the report of step -2 the shown result is let go while the
        // final one is built; every earlier one shows all nodes.
        EXPECT_TRUE(snap.fitting);
        if (snap.fitting && !snap.fitting->geometry.regions.empty()) {
          EXPECT_EQ(snap.fitting->geometry.nodes.size(), node_count) << "report " << reports;
        }
        if (keep_copies) {
          kept.push_back(snap);
          kept_nodes.push_back(snap.fitting ? snap.fitting->geometry.nodes.list() : std::vector<FitNode>());
        }
        if (reports == stop_at) return std::unexpected(cancelled_error());
        return {};
      };
      auto run = doc.run_task("fitting", advanced(source, 11).to_json(), &observer);
      if (stop_at == 0) {
        ASSERT_TRUE(run) << run.error().message;
      }
      EXPECT_GE(reports, stop_at);
      ASSERT_TRUE(doc.live_snapshot().fitting);
      const DocumentFitting& fitting = *doc.live_snapshot().fitting;
      EXPECT_EQ(fitting.completed, stop_at == 0);
      EXPECT_EQ(fitting.geometry.nodes.size(), node_count);
      ASSERT_TRUE(doc.fitter());
      EXPECT_EQ(fitting.geometry.nodes, doc.fitter()->nodes().list());
      for (std::size_t i = 0; i < kept.size(); ++i) {
        ASSERT_TRUE(kept[i].fitting);
        EXPECT_EQ(kept[i].fitting->geometry.nodes, kept_nodes[i]) << "copy of report " << i + 1;
      }
      // A stopped run leaves the fitter able to run again to the same result
      // as a run that was never stopped.
      if (stop_at != 0) {
        doc.clear_cancel();
        auto again = doc.run_task("fitting", advanced(source, 11).to_json());
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_TRUE(again->ran);
        Opened fresh(source);
        ASSERT_TRUE(fresh.doc.run_task("segmentation", advanced(source, 6).to_json()));
        ASSERT_TRUE(fresh.doc.run_task("smoothing", advanced(source, 6).to_json()));
        ASSERT_TRUE(fresh.doc.run_task("fitting", advanced(source, 11).to_json()));
        EXPECT_EQ(*doc.live_snapshot().fitting, *fresh.doc.live_snapshot().fitting);
      }
    }
  }
}

}  // namespace
}  // namespace quillory
