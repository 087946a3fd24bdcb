// The document's smoothing stage on the bundled sample: a disc, a
// rectangle and a triangle drawn hard-edged, and an anti-aliased sine band.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <set>

#include "engine/core/json_read.h"
#include "engine/decode/image_input.h"
#include "engine/document/image_document.h"
#include "engine/palette/palette.h"

namespace quillory {
namespace {

std::vector<std::uint8_t> sample_bytes() {
  std::ifstream file(QUILLORY_SAMPLE_IMAGE, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

DocumentSettings blended_settings() {
  DocumentSettings s;
  s.category = 1;  // artwork with blending: the anti-aliased path with the image energy
  s.quality = 0;
  s.palette_mode = 2;
  return s;
}

struct SampleDocument {
  CoreSession session;
  ImageDocument doc = session.create_document();
  DocumentSettings settings = blended_settings();

  SampleDocument() {
    auto image = image_input::decode_image(sample_bytes());
    EXPECT_TRUE(image);
    EXPECT_TRUE(doc.set_source(image->width, image->height, image->pixels, image->has_alpha, 0));
    auto segmented = doc.run_task("segmentation", settings.to_json());
    EXPECT_TRUE(segmented) << segmented.error().message;
  }
};

TEST(DocumentSmoothing, NeedsACompletedSegmentation) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  auto r = doc.run_task("smoothing", blended_settings().to_json());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Document smoothing needs completed segmentation.");
}

TEST(DocumentSmoothing, SampleNodesLieOnTheDrawnShapes) {
  SampleDocument s;
  std::vector<DocumentProgress> reports;
  const ProgressObserver observer = [&](const DocumentProgress& p, const DocumentSnapshot&) {
    reports.push_back(p);
    return std::expected<void, InputError>{};
  };
  auto run = s.doc.run_task("smoothing", s.settings.to_json(), &observer);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_TRUE(run->ran);
  const DocumentSnapshot& snap = run->snapshot;
  EXPECT_EQ(snap.status, 0u);
  EXPECT_EQ(snap.progress, 100);
  ASSERT_TRUE(snap.contours);
  ASSERT_TRUE(s.doc.smoothing_result());
  EXPECT_EQ(s.doc.smoothing_result()->geometry, *snap.contours);
  EXPECT_TRUE(s.doc.fitter().has_value());

  // Progress runs through the start, the neighbourhoods, the starting
  // positions, the three phases and the end, never backwards.
  ASSERT_GT(reports.size(), 10u);
  std::set<int> steps;
  for (std::size_t k = 0; k < reports.size(); ++k) {
    EXPECT_EQ(reports[k].stage, "smoothing");
    EXPECT_EQ(reports[k].stage_code, 8);
    steps.insert(reports[k].stage_step);
    if (k > 0) {
      EXPECT_GE(reports[k].fraction, reports[k - 1].fraction);
    }
  }
  EXPECT_EQ(steps, (std::set<int>{-2, -1, 0, 1, 2, 3}));
  EXPECT_EQ(reports.front().fraction, static_cast<double>(0.003753f));
  EXPECT_EQ(reports.back().fraction, static_cast<double>(0.999999f));
  int optimisation = 0;
  for (const auto& r : reports) optimisation += r.stage_step == 2 && r.iteration > 0 && r.iteration < 500;
  EXPECT_GT(optimisation, 5);

  // Nodes near the drawn outlines lie on them within half a pixel.
  int disc = 0, rectangle = 0;
  for (const Node& n : snap.contours->nodes) {
    const double rho = std::hypot(n.x - 300, n.y - 90);
    if (std::abs(rho - 55) < 3) {
      ++disc;
      EXPECT_LT(std::abs(rho - 55), 0.5) << n.x << ", " << n.y;
    }
    const bool on_horizontal = n.x > 43 && n.x < 167 && (std::abs(n.y - 40) < 3 || std::abs(n.y - 140) < 3);
    const bool on_vertical = n.y > 43 && n.y < 137 && (std::abs(n.x - 40) < 3 || std::abs(n.x - 170) < 3);
    if (on_horizontal) {
      ++rectangle;
      EXPECT_LT(std::min(std::abs(n.y - 40), std::abs(n.y - 140)), 0.5) << n.x << ", " << n.y;
    }
    if (on_vertical) {
      ++rectangle;
      EXPECT_LT(std::min(std::abs(n.x - 40), std::abs(n.x - 170)), 0.5) << n.x << ", " << n.y;
    }
  }
  EXPECT_GT(disc, 40);
  EXPECT_GT(rectangle, 4);

  // The smoothing key builds on the segmentation key.
  EXPECT_NE(snap.stage_keys.smoothing.find(snap.stage_keys.segmentation), std::string::npos);
  EXPECT_FALSE(snap.stage_keys.segmentation.empty());

  // The same request again is skipped and leaves the result alone.
  const std::uint32_t random_before = s.session.random_state();
  auto again = s.doc.run_task("smoothing", s.settings.to_json());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->ran);
  EXPECT_EQ(*again->snapshot.contours, *snap.contours);
  EXPECT_EQ(s.session.random_state(), random_before);
}

TEST(DocumentSmoothing, CancellationKeepsTheResultsSoFar) {
  SampleDocument s;
  int optimising = 0;
  const ProgressObserver observer = [&](const DocumentProgress& p, const DocumentSnapshot&) {
    if (p.stage_step == 2 && ++optimising == 3)
      return std::expected<void, InputError>(std::unexpected(cancelled_error()));
    return std::expected<void, InputError>{};
  };
  auto run = s.doc.run_task("smoothing", s.settings.to_json(), &observer);
  ASSERT_TRUE(run) << run.error().message;
  const DocumentSnapshot& snap = run->snapshot;
  EXPECT_EQ(snap.status, 2u);
  EXPECT_EQ(snap.progress, 100);
  EXPECT_TRUE(snap.stage_keys.smoothing.empty());
  EXPECT_TRUE(snap.stage_keys.fitting.empty());
  // The contours and the smoothing result hold the last report; the fitter is bound to them.
  ASSERT_TRUE(snap.contours);
  ASSERT_TRUE(s.doc.smoothing_result());
  EXPECT_EQ(s.doc.smoothing_result()->geometry, *snap.contours);
  EXPECT_TRUE(s.doc.fitter().has_value());
  const std::optional<SmoothedContours> kept = s.doc.smoothing_result();
  // With the key emptied and the request cleared by the caller, the next
  // request runs again, to completion.
  s.doc.clear_cancel();
  auto rerun = s.doc.run_task("smoothing", s.settings.to_json());
  ASSERT_TRUE(rerun) << rerun.error().message;
  EXPECT_TRUE(rerun->ran);
  EXPECT_EQ(rerun->snapshot.status, 0u);
  EXPECT_FALSE(rerun->snapshot.stage_keys.smoothing.empty());
  // The stopped run's record kept the references, which no run moves.
  ASSERT_TRUE(s.doc.smoothing_result());
  EXPECT_EQ(kept->reference_positions.size(), 2 * kept->geometry.nodes.size());
  EXPECT_EQ(kept->reference_positions, s.doc.smoothing_result()->reference_positions);
  EXPECT_EQ(kept->border_counts, s.doc.smoothing_result()->border_counts);
}

// An observer is shown the moving graph, and the document then keeps that
// copy as its record of the run rather than a second one: the run and what
// the document keeps of it must not depend on whether anyone watched, and
// the segmentation the run read stays as it was.
TEST(DocumentSmoothing, WatchedAndUnwatchedRunsKeepTheSameResult) {
  SampleDocument watched, unwatched;
  const std::optional<SegmentationSnapshot> segmentation(watched.doc.snapshot().segmentation);
  std::size_t reports = 0;
  const ProgressObserver observer = [&](const DocumentProgress&, const DocumentSnapshot& seen) {
    ++reports;
    EXPECT_TRUE(seen.contours.has_value());
    return std::expected<void, InputError>{};
  };
  auto with = watched.doc.run_task("smoothing", watched.settings.to_json(), &observer);
  auto without = unwatched.doc.run_task("smoothing", unwatched.settings.to_json());
  ASSERT_TRUE(with) << with.error().message;
  ASSERT_TRUE(without) << without.error().message;
  EXPECT_GT(reports, 10u);
  ASSERT_TRUE(with->snapshot.contours && without->snapshot.contours);
  EXPECT_EQ(*with->snapshot.contours, *without->snapshot.contours);
  const auto& a = watched.doc.smoothing_result();
  const auto& b = unwatched.doc.smoothing_result();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->geometry, b->geometry);
  EXPECT_EQ(a->geometry, *with->snapshot.contours);
  EXPECT_EQ(a->penalty_counts, b->penalty_counts);
  EXPECT_EQ(a->reference_positions, b->reference_positions);
  EXPECT_EQ(a->border_counts, b->border_counts);
  ASSERT_TRUE(segmentation);
  EXPECT_EQ(watched.doc.snapshot().segmentation->labels, segmentation->labels);
}

// While a run goes on, the document holds the nodes of its last report and
// borrows the run's regions for each report it shows. A run stopped at any
// report keeps that report's graph whole, watched or not; and a graph an
// observer kept from an earlier report stays as the observer saw it.
TEST(DocumentSmoothing, AStoppedRunKeepsItsLastReportedGraph) {
  // A full watched run: its report count, and the first report after the
  // regions changed (corner puncturing ends a phase).
  std::vector<Geometry> graphs;
  {
    SampleDocument s;
    const ProgressObserver record = [&](const DocumentProgress&, const DocumentSnapshot& seen) {
      graphs.push_back(*seen.contours);
      return std::expected<void, InputError>{};
    };
    ASSERT_TRUE(s.doc.run_task("smoothing", s.settings.to_json(), &record));
  }
  ASSERT_GT(graphs.size(), 10u);
  std::size_t punctured = 1;
  while (punctured < graphs.size() && graphs[punctured].regions == graphs[punctured - 1].regions) ++punctured;
  ASSERT_LT(punctured, graphs.size());

  enum class Watch { keeping, passing, none };
  for (const std::size_t stop : {graphs.size() / 2, punctured, graphs.size() - 1}) {
    for (const Watch watch : {Watch::keeping, Watch::passing, Watch::none}) {
      SCOPED_TRACE(::testing::Message() << "stop at report " << stop << ", watch " << static_cast<int>(watch));
      SampleDocument s;
      std::size_t reports = 0;
      std::vector<DocumentSnapshot> kept;
      const ProgressObserver observer = [&](const DocumentProgress&, const DocumentSnapshot& seen) {
        EXPECT_EQ(*seen.contours, graphs[reports]);
        if (watch == Watch::keeping) kept.push_back(seen);
        if (reports++ == stop) return std::expected<void, InputError>(std::unexpected(cancelled_error()));
        return std::expected<void, InputError>{};
      };
      // Unwatched, the stop comes through the caller's reporter instead.
      const ProgressReporter whole(
          [&](double) -> std::expected<void, Error> {
            if (watch == Watch::none && reports++ == stop) return std::unexpected(cancelled_error());
            return {};
          },
          StopToken());
      auto run = s.doc.run_task("smoothing", s.settings.to_json(), watch == Watch::none ? nullptr : &observer, whole);
      ASSERT_TRUE(run) << run.error().message;
      EXPECT_EQ(run->snapshot.status, 2u);
      EXPECT_EQ(reports, stop + 1);
      ASSERT_TRUE(run->snapshot.contours);
      EXPECT_EQ(*run->snapshot.contours, graphs[stop]);
      ASSERT_TRUE(s.doc.smoothing_result());
      EXPECT_EQ(s.doc.smoothing_result()->geometry, graphs[stop]);
      for (std::size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(*kept[k].contours, graphs[k]) << "kept report " << k;
    }
  }
}

// The document keeps one graph for its contours and its smoothing result:
// fitting writes its node kinds into the contours only, a snapshot handed
// out before keeps what it held, and a new segmentation, which ends the
// contours, leaves the smoothing result whole.
TEST(DocumentSmoothing, TheResultKeepsItsGraphThroughFittingAndANewSegmentation) {
  SampleDocument s;
  auto smoothed_run = s.doc.run_task("smoothing", s.settings.to_json());
  ASSERT_TRUE(smoothed_run) << smoothed_run.error().message;
  const std::optional<SmoothedContours> smoothed = s.doc.smoothing_result();
  ASSERT_TRUE(smoothed);
  const DocumentSnapshot handed_out = s.doc.snapshot();
  ASSERT_TRUE(handed_out.contours);
  EXPECT_EQ(*handed_out.contours, smoothed->geometry);

  auto fitted = s.doc.run_task("fitting", s.settings.to_json());
  ASSERT_TRUE(fitted) << fitted.error().message;
  ASSERT_TRUE(s.doc.live_snapshot().fitting && s.doc.live_snapshot().fitting->completed);
  const Geometry& contours = *s.doc.live_snapshot().contours;
  ASSERT_EQ(contours.nodes.size(), smoothed->geometry.nodes.size());
  std::size_t rekinded = 0;
  for (std::size_t i = 0; i < contours.nodes.size(); ++i) {
    if (contours.nodes[i].kind != smoothed->geometry.nodes[i].kind) ++rekinded;
  }
  EXPECT_GT(rekinded, 0u) << "fitting gives some nodes kinds of its own";
  EXPECT_EQ(contours.regions, smoothed->geometry.regions);
  EXPECT_EQ(s.doc.smoothing_result()->geometry, smoothed->geometry);
  EXPECT_EQ(*handed_out.contours, smoothed->geometry);

  DocumentSettings fixed = s.settings;
  fixed.palette_mode = 0;
  fixed.palette = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  auto segmented = s.doc.run_task("segmentation", fixed.to_json());
  ASSERT_TRUE(segmented) << segmented.error().message;
  EXPECT_TRUE(segmented->ran);
  EXPECT_FALSE(s.doc.live_snapshot().contours);
  const std::optional<SmoothedContours> kept = s.doc.smoothing_result();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->geometry, smoothed->geometry);
  EXPECT_EQ(kept->penalty_counts, smoothed->penalty_counts);
  EXPECT_EQ(kept->reference_positions, smoothed->reference_positions);
  EXPECT_EQ(kept->border_counts, smoothed->border_counts);
  EXPECT_EQ(*handed_out.contours, smoothed->geometry);
}

// Snapshots share the segmentation with the document: one handed out keeps
// the label map it held while the document segments anew and applies a
// fixed palette, which both write the document's own.
TEST(DocumentSmoothing, AHandedOutSegmentationStaysAsItWas) {
  SampleDocument s;
  const DocumentSnapshot handed_out = s.doc.snapshot();
  const std::optional<SegmentationSnapshot> before(handed_out.segmentation);
  ASSERT_TRUE(before && before->labels);

  DocumentSettings fixed = s.settings;
  fixed.palette_mode = 0;
  fixed.palette = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  auto segmented = s.doc.run_task("segmentation", fixed.to_json());
  ASSERT_TRUE(segmented) << segmented.error().message;
  auto smoothed = s.doc.run_task("smoothing", fixed.to_json());
  ASSERT_TRUE(smoothed) << smoothed.error().message;
  const SegmentationSnapshot& now = *s.doc.live_snapshot().segmentation;
  EXPECT_NE(now.labels, before->labels);
  EXPECT_EQ(now.palette, fixed.palette);

  const SegmentationSnapshot& held = *handed_out.segmentation;
  EXPECT_EQ(held.labels, before->labels);
  EXPECT_EQ(held.palette, before->palette);
  EXPECT_EQ(held.counts, before->counts);
  EXPECT_EQ(held.color_indices, before->color_indices);
  EXPECT_EQ(held.width, before->width);
  EXPECT_EQ(held.height, before->height);
}

}  // namespace
}  // namespace quillory
