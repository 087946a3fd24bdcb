// The document's fitting stage and background editing on the bundled
// sample: a disc, a rectangle and a triangle drawn hard-edged, and an
// anti-aliased sine band.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "engine/core/json_read.h"
#include "engine/decode/image_input.h"
#include "engine/document/image_document.h"
#include "tests/support/sample_image.h"

namespace quillory {
namespace {

using test_sample::flat_settings;

// Segmented and smoothed, ready for fitting.
struct SmoothedSample {
  // The session is declared before the document because members are initialised in this order and
  // the document is created from it. Destruction runs the other way round, so the document goes
  // first.
  CoreSession session;
  ImageDocument doc = session.create_document();
  // The tests pass these same settings to fitting, which lets it build on the segmentation and
  // smoothing done here.
  DocumentSettings settings = flat_settings();

  // GoogleTest's ASSERT macros return from the function and cannot be used in a constructor, hence
  // EXPECT throughout.
  SmoothedSample() {
    auto image = image_input::decode_image(test_sample::bytes());
    EXPECT_TRUE(image);
    EXPECT_TRUE(doc.set_source(image->width, image->height, image->pixels, image->has_alpha, 0));
    auto segmented = doc.run_task("segmentation", settings.to_json());
    EXPECT_TRUE(segmented) << segmented.error().message;
    auto smoothed = doc.run_task("smoothing", settings.to_json());
    EXPECT_TRUE(smoothed) << smoothed.error().message;
  }
  // Labels are stored row by row for the 400-pixel-wide sample: (300, 90) reads entry 90 * 400 +
  // 300 = 36300. Segmentation must have run before this is called.
  std::uint64_t region_at(std::size_t x, std::size_t y) const {
    return static_cast<std::uint64_t>(doc.live_snapshot().segmentation->labels->at(y * 400 + x));
  }
};

// Evaluates a cubic Bezier curve whose eight numbers are the x, y pairs of its four control points
// in order. At t = 0.5 the weights are 1/8, 3/8, 3/8 and 1/8; at t = 0 and t = 1 the result is
// exactly the first or last point.
FitPoint on_cubic(const std::array<double, 8>& p, double t) {
  const double u = 1 - t;
  const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
  return {a * p[0] + b * p[2] + c * p[4] + d * p[6], a * p[1] + b * p[3] + c * p[5] + d * p[7]};
}

TEST(DocumentFitting, FitsTheSampleAlongTheDrawnShapes) {
  SmoothedSample s;
  std::vector<DocumentProgress> reports;
  const ProgressObserver observer = [&](const DocumentProgress& p, const DocumentSnapshot& snap) {
    reports.push_back(p);
    // The fitting is already visible during the run but not yet marked completed, even at the last
    // report.
    EXPECT_TRUE(snap.fitting && !snap.fitting->completed);
    return std::expected<void, InputError>{};
  };
  EXPECT_EQ(s.doc.begin_background_editing().error().message, "Background editing needs a completed vector result.");
  auto run = s.doc.run_task("fitting", s.settings.to_json(), &observer);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_TRUE(run->ran);
  const DocumentSnapshot& snap = run->snapshot;
  EXPECT_EQ(snap.status, 0u);
  EXPECT_EQ(snap.progress, 100);
  ASSERT_TRUE(snap.fitting);
  const DocumentFitting& fitting = *snap.fitting;
  EXPECT_TRUE(fitting.completed);
  ASSERT_TRUE(fitting.output_chains);
  // Availability is kept per storage slot, not per curve, and a slot may hold no curve.
  EXPECT_EQ(fitting.cubic_availability.size(), fitting.geometry.cubic_storage_slots);
  EXPECT_EQ(fitting.cubic_availability, s.doc.fitter()->cubic_availability());
  // The key of the fitting stage extends the smoothing key.
  EXPECT_FALSE(snap.stage_keys.smoothing.empty());
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // that the fitting key begins with the smoothing key. An empty key would match anything, which
  // is why it is ruled out first.
  EXPECT_EQ(snap.stage_keys.fitting.rfind(snap.stage_keys.smoothing, 0), 0u);
  // Node kinds go back into the contours.
  ASSERT_TRUE(snap.contours);
  ASSERT_EQ(snap.contours->nodes.size(), fitting.geometry.nodes.size());
  for (std::size_t i = 0; i < snap.contours->nodes.size(); ++i) {
    EXPECT_EQ(snap.contours->nodes[i].kind, fitting.geometry.nodes[i].kind);
  }
  ASSERT_FALSE(reports.empty());
  for (const DocumentProgress& p : reports) {
    EXPECT_EQ(p.stage, "fitting");
    EXPECT_EQ(p.stage_code, 10);
  }
  // The first and last reports carry the negative steps -1 and -2, which sets them apart from
  // numbered steps such as the 2 used by the cancellation test.
  EXPECT_EQ(reports.front().stage_step, -1);
  EXPECT_EQ(reports.back().stage_step, -2);

  // The disc's fitted outline follows the drawn circle.
  const FitRegion& disc = fitting.geometry.regions.at(s.region_at(300, 90));
  std::size_t curves = 0;
  for (const FitEdge& e : disc.edges) {
    if (e.shape == kEdgeStraight) continue;
    ++curves;
    // An edge names its curve by index, so the curve is searched for rather than taken from that
    // position in the list.
    const auto cubic = std::find_if(fitting.geometry.cubics.begin(), fitting.geometry.cubics.end(),
                                    [&](const Cubic& c) { return static_cast<std::int64_t>(c.index) == e.segment; });
    ASSERT_NE(cubic, fitting.geometry.cubics.end());
    // Seventeen points from t = 0 to t = 1, both ends included, must lie between 54.5 and 55.5
    // pixels from the centre (300, 90).
    for (int k = 0; k <= 16; ++k) {
      const FitPoint p = on_cubic(cubic->points, k / 16.0);
      EXPECT_NEAR(std::hypot(p.x - 300, p.y - 90), 55, 0.5);
    }
  }
  // An outline made only of straight edges would skip every distance check above, so at least one
  // curve is required.
  EXPECT_GT(curves, 0u);

  // The same request again is skipped.
  auto again = s.doc.run_task("fitting", s.settings.to_json());
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->ran);

  // Background editing over the fitted result: a click hides the disc.
  auto begun = s.doc.begin_background_editing();
  ASSERT_TRUE(begun) << begun.error().message;
  EXPECT_EQ(begun->region_count, fitting.geometry.regions.size());
  EXPECT_TRUE(begun->editing);
  auto hidden = s.doc.background_gesture(Json::parse(R"({"phase": "press", "point": [300, 90], "buttons": 1})"));
  ASSERT_TRUE(hidden) << hidden.error().message;
  EXPECT_EQ(hidden->marked, std::vector<std::uint64_t>{s.region_at(300, 90)});
  EXPECT_EQ(s.doc.editor_pointer(), (std::pair<double, double>{300, 90}));
  EXPECT_TRUE(s.doc.undo_background().marked.empty());
  EXPECT_EQ(s.doc.redo_background().marked, std::vector<std::uint64_t>{s.region_at(300, 90)});
  auto shown = s.doc.toggle_background({300, 90});
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->marked.empty());
  EXPECT_FALSE(s.doc.finish_background_editing().editing);
  // Toggling works after editing has finished as well. It hides the disc again, so the new fit
  // below has a mark to clear.
  s.doc.toggle_background({300, 90});
  // Opening the region editor ends background editing.
  ASSERT_TRUE(s.doc.begin_background_editing());
  ASSERT_TRUE(s.doc.begin_editing());
  EXPECT_FALSE(s.doc.background_state().editing);
  EXPECT_EQ(s.doc.background_state().tool, "pan");

  // A new fitted result clears the marks; the toggles made become the redo list.
  DocumentSettings curvier = s.settings.clone();
  curvier.advanced = true;
  curvier.curve_complexity = 3;
  auto refit = s.doc.run_task("fitting", curvier.to_json());
  ASSERT_TRUE(refit) << refit.error().message;
  EXPECT_TRUE(refit->ran);
  const BackgroundSnapshot cleared = s.doc.background_state();
  EXPECT_TRUE(cleared.marked.empty());
  EXPECT_TRUE(cleared.undo.empty());
  // Three toggles count: the press, the one that showed the disc and the one made after editing
  // finished. The undo and redo in between cancel out. All three hit the same region, so its label
  // appears three times.
  EXPECT_EQ(cleared.redo, std::vector<std::uint64_t>(3, s.region_at(300, 90)));
  EXPECT_EQ(cleared.region_count, refit->snapshot.fitting->geometry.regions.size());
}

TEST(DocumentFitting, CancelledRunKeepsThePartialResult) {
  SmoothedSample s;
  const ProgressObserver observer = [](const DocumentProgress& p, const DocumentSnapshot&) {
    // Cancellation is told apart from other errors: the task still returns a result, with status 2
    // and the cancelled flag, instead of failing. The return type is spelled out because both
    // returns of the lambda must deduce the same one.
    if (p.stage_step == 2) return std::expected<void, InputError>(std::unexpected(cancelled_error()));
    return std::expected<void, InputError>{};
  };
  auto run = s.doc.run_task("fitting", s.settings.to_json(), &observer);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_TRUE(run->ran);
  EXPECT_EQ(run->snapshot.status, 2u);
  EXPECT_EQ(run->snapshot.progress, 100);
  EXPECT_TRUE(run->snapshot.cancelled);
  ASSERT_TRUE(run->snapshot.fitting);
  EXPECT_FALSE(run->snapshot.fitting->completed);
  EXPECT_FALSE(run->snapshot.fitting->output_chains);
  // Stopped after the slots were prepared: none holds a curve yet.
  EXPECT_TRUE(run->snapshot.fitting->geometry.cubics.empty());
  // An empty key keeps the partial result from passing for a finished one, so the same request is
  // not skipped later.
  EXPECT_TRUE(run->snapshot.stage_keys.fitting.empty());
  EXPECT_TRUE(s.doc.fitter().has_value());
  // Without a completed result there is nothing to edit; once the caller
  // cleared the request, the next request runs again.
  EXPECT_FALSE(s.doc.begin_background_editing());
  s.doc.clear_cancel();
  auto again = s.doc.run_task("fitting", s.settings.to_json());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(again->ran);
  EXPECT_TRUE(again->snapshot.fitting->completed);
}

// With premultiplied segmentation colours the presented geometry carries
// straight colours: 64 grey at alpha 128 is shown as (64 * 255 + 64) / 128 = 128.
TEST(DocumentFitting, PresentationUndoesPremultipliedColours) {
  CoreSession session;
  ImageDocument doc = session.create_document();
  const std::uint64_t w = 12, h = 8;
  std::vector<std::uint8_t> pixels;
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const bool left = x < 6;
      // The left half is straight grey 128 at alpha 128, which premultiplies to 128 * 128 / 255,
      // about 64. The right half is opaque.
      const std::array<std::uint8_t, 4> px =
          left ? std::array<std::uint8_t, 4>{128, 128, 128, 128} : std::array<std::uint8_t, 4>{0, 0, 255, 255};
      pixels.insert(pixels.end(), px.begin(), px.end());
    }
  ASSERT_TRUE(doc.set_source(w, h, pixels, true, 0));
  DocumentSettings settings = flat_settings();
  settings.palette_mode = 1;
  // Each entry is three colour channels and alpha from 0 to 1, here already premultiplied: 0.25 *
  // 255 is about 64 and 0.5 * 255 about 128, matching the left half.
  settings.palette = {0.25f, 0.25f, 0.25f, 0.5f, 0.0f, 0.0f, 1.0f, 1.0f};
  Json controls = settings.to_json();
  controls["paletteEncoding"] = "premultiplied";
  for (const char* stage : {"segmentation", "smoothing", "fitting"}) {
    auto r = doc.run_task(stage, controls);
    ASSERT_TRUE(r) << stage << ": " << r.error().message;
  }
  auto presented = doc.presentation_geometry();
  ASSERT_TRUE(presented);
  // The stored regions keep their premultiplied colours; only the presented geometry is converted,
  // so the two can be compared region by region.
  const auto& stored = doc.live_snapshot().fitting->geometry.regions;
  ASSERT_EQ(presented->regions.size(), stored.size());
  bool saw_translucent = false;
  for (std::size_t r = 0; r < stored.size(); ++r) {
    const auto& s = stored[r].bgra;
    const auto& p = presented->regions[r].bgra;
    EXPECT_EQ(p[3], s[3]);
    if (s[3] == 128) {
      saw_translucent = true;
      EXPECT_EQ(s[0], 64);
      EXPECT_EQ(p[0], 128);
      EXPECT_EQ(p[1], 128);
      EXPECT_EQ(p[2], 128);
    } else {
      // At alpha 255 the conversion gives each channel back unchanged, for example (255 * 255 +
      // 127) / 255 = 255 in whole numbers.
      EXPECT_EQ(p, s);
    }
  }
  // Without a region at alpha 128 the loop would never check a converted colour.
  EXPECT_TRUE(saw_translucent);
}

}  // namespace
}  // namespace quillory
