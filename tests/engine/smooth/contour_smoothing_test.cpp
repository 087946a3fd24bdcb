/*
 * Runs contour smoothing on a small drawn shape whose true outline is known by formula, and checks
 * both the geometry it returns and the way it runs. The DShape fixture paints the picture,
 * extracts its raw contours, resolves a set of parameters and lends all of that to a request; each
 * smoothing test changes a few parameters or inputs and starts a run. Observers passed to a run
 * record its progress reports and snapshots, or stop it with an error. Runs are repeatable because
 * each one draws from a random sequence with a fixed start, and several tests rely on that to
 * demand exactly equal results.
 */
#include "engine/smooth/contour_smoothing.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/document/session.h"
#include "engine/document/settings.h"
#include "engine/palette/palette.h"

namespace quillory::contour_smoothing {
namespace {

// A 40 x 30 anti-aliased image of a "D": the disc of radius 9 around
// (15.3, 14.6) cut by the straight line x = 19.45, dark on a light
// background. Pixel colours are exact area blends (16 x 16 supersampling);
// labels take the colour holding the larger share.
struct DShape {
  static constexpr std::uint64_t kWidth = 40, kHeight = 30;
  // The cut lies 4.15 right of the centre, well inside the radius of 9, so the outline is one arc
  // closed by one chord. The disc spans x from 6.3 to 24.3 and y from 5.6 to 23.6, which keeps the
  // shape clear of the image border and its nodes.
  static constexpr double kCx = 15.3, kCy = 14.6, kR = 9, kCut = 19.45;
  std::vector<std::uint8_t> pixels;
  std::vector<std::int64_t> labels;
  // Four channels per colour: the background is entry 0 and the D entry 1, matching the labels 0
  // and 1 written by the constructor.
  std::vector<double> palette{0.9, 0.85, 0.8, 1, 0.1, 0.2, 0.5, 1};
  Geometry geometry;
  Json parameters;

  static bool inside(double x, double y) { return (x - kCx) * (x - kCx) + (y - kCy) * (y - kCy) < kR * kR && x < kCut; }
  // Distance from a point to the D's outline.
  static double distance(double x, double y) {
    // The point is projected radially onto the circle, and the arc counts only if that projection
    // was not cut away. At the centre itself rho is 0 and ax becomes NaN, so the comparison is
    // false and the chord alone decides, which is right there: it is 4.15 away and the arc 9.
    const double rho = std::hypot(x - kCx, y - kCy);
    double best = std::numeric_limits<double>::infinity();
    // Arc part: the circle where x <= cut.
    const double ax = kCx + (x - kCx) * kR / rho;
    if (ax <= kCut) best = std::abs(rho - kR);
    // Chord part.
    const double half = std::sqrt(kR * kR - (kCut - kCx) * (kCut - kCx));
    // The nearest point of the chord has the point's own y, held between the chord's ends. With
    // half about 7.99 the ends lie near y = 6.61 and y = 22.59; without the clamp, points above or
    // below would be measured to a line that runs on past the shape.
    const double cy = std::clamp(y, kCy - half, kCy + half);
    best = std::min(best, std::hypot(x - kCut, y - cy));
    return best;
  }

  DShape() {
    std::int64_t shape_pixels = 0;
    for (std::uint64_t y = 0; y < kHeight; ++y) {
      for (std::uint64_t x = 0; x < kWidth; ++x) {
        // Counts how many of 256 evenly spaced sample points, each at the centre of its sixteenth
        // of the pixel, fall in the D. The share is therefore a multiple of 1/256.
        int hits = 0;
        for (int sy = 0; sy < 16; ++sy)
          for (int sx = 0; sx < 16; ++sx) hits += inside(x + (sx + 0.5) / 16, y + (sy + 0.5) / 16);
        const double share = hits / 256.0;
        for (int c = 0; c < 4; ++c) {
          // Linear blend of the two palette entries. For a half covered pixel, channel 1 is 0.85 *
          // 0.5 + 0.2 * 0.5 = 0.525, stored as lround(133.875) = 134.
          const double v = palette[c] * (1 - share) + palette[4 + c] * share;
          pixels.push_back(static_cast<std::uint8_t>(std::lround(v * 255)));
        }
        // A pixel covered by exactly half, 128 hits, stays background. The count below must use
        // the same test, or the region sizes would disagree with the labels.
        labels.push_back(share > 0.5 ? 1 : 0);
        shape_pixels += share > 0.5;
      }
    }
    ContourInput in;
    in.width = kWidth;
    in.height = kHeight;
    in.labels = labels;
    // The two counts add up to all 1200 pixels, background first, in label order.
    in.counts = {static_cast<std::int64_t>(kWidth * kHeight) - shape_pixels, shape_pixels};
    in.colors = {0, 1};
    in.palette = palette;
    in.anti_alias = true;
    auto g = contours::extract_contours(in);
    EXPECT_TRUE(g) << g.error().message;
    geometry = *g;
    parameters = *settings::resolve_parameters(
        {{"stage", "smoothing"}, {"mode", "basic"}, {"category", "artwork-with-blending"}, {"quality", "high"}});
    // Set after resolving so that it overrides whatever the settings chose; the tests that want a
    // run without anti-aliasing turn it off again.
    parameters["Shared::is_anti_aliased"] = 1;
  }

  // The request keeps the address of this object's geometry, so the DShape has to outlive the
  // request. The tests call it on a named local for that reason, also when they alter a copy.
  ContourSmoothingRequest request() const {
    return ContourSmoothingRequest{pixels, &geometry, labels, palette, &parameters, kWidth, kHeight};
  }
};

// A multiplicative generator scaled to lie strictly between 0 and 1. From state 1 the next states
// are 2003 and 2863, giving about 0.2008 and 0.2871. As 9973 is prime the state never reaches 0,
// and 9972 * 2003 fits easily in 32 bits. The state sits behind a shared pointer so that copies of
// the source carry on one sequence instead of each repeating it.
RandomSource session_random() {
  auto state = std::make_shared<std::uint32_t>(1);
  return [state] {
    *state = (*state * 2003u) % 9973u;
    return *state * 0.0001002707309736288;
  };
}

TEST(ContourSmoothing, NodesSettleOnTheDrawnOutline) {
  DShape d;
  auto result = smooth_contour_geometry(d.request(), session_random(), {});
  ASSERT_TRUE(result) << result.error().message;
  const Geometry& g = result->geometry;
  // Half the chord's length, about 7.99, needed here to find the corners. Taking the absolute y
  // offset from the centre folds both corners onto one, so a single distance test leaves out both.
  const double half = std::sqrt(DShape::kR * DShape::kR - (DShape::kCut - DShape::kCx) * (DShape::kCut - DShape::kCx));
  double worst = 0, before = 0, total = 0;
  int counted = 0;
  // Region 1 is the D. Its node ids are used on the raw geometry as well, so this relies on the
  // run keeping the numbering of these nodes.
  for (std::uint64_t id : g.regions[1].contour) {
    const Node& n = g.nodes[id];
    // Leave out the two corners where the chord meets the arc.
    if (std::hypot(n.x - DShape::kCut, std::abs(n.y - DShape::kCy) - half) < 1.5) continue;
    const double dist = DShape::distance(n.x, n.y);
    worst = std::max(worst, dist);
    total += dist;
    before = std::max(before, DShape::distance(d.geometry.nodes[id].x, d.geometry.nodes[id].y));
    ++counted;
  }
  // Guards the checks below: with no node counted, the worst distance would pass as 0 and the
  // average would divide by zero.
  ASSERT_GT(counted, 30);
  // The raw grid lies up to 0.7 pixel off the outline.
  EXPECT_GT(before, 0.5);
  // The worst case catches a single stray node, while the average shows that the contour as a
  // whole follows the outline.
  EXPECT_LT(worst, 0.15) << "worst distance from the outline";
  EXPECT_LT(total / counted, 0.05);
  EXPECT_EQ(result->penalty_counts.size(), g.nodes.size());
  // Two numbers per node, so node k has its x at index 2 * k.
  EXPECT_EQ(result->reference_positions.size(), 2 * g.nodes.size());
  // The reference positions stay the raw grid positions.
  for (std::size_t k = 0; k < g.nodes.size(); ++k) EXPECT_EQ(result->reference_positions[2 * k], d.geometry.nodes[k].x);
}

// The document lends its 32-bit label map where a request brings 64-bit
// labels: both widths must give the same run, and the same refusal of a
// label outside the regions (a negative one included).
TEST(ContourSmoothing, LabelsAtEitherWidthGiveTheSameRun) {
  const DShape d;
  const auto regions = static_cast<std::int64_t>(d.geometry.regions.size());
  // Pixel 0 is background and already has label 0, so the first pass changes nothing and must
  // succeed. The other two values are the nearest ones outside the valid range, one below it and
  // one just past the last region.
  for (const std::int64_t first_label : {std::int64_t{0}, std::int64_t{-1}, regions}) {
    std::vector<std::int64_t> wide = d.labels;
    wide[0] = first_label;
    const std::vector<std::int32_t> narrow(wide.begin(), wide.end());
    ContourSmoothingRequest request = d.request();
    request.labels = wide;
    // Each run gets a new random source. Sharing one would start the second run further along the
    // sequence, and the geometries could differ for a reason unrelated to the label width.
    auto from_wide = smooth_contour_geometry(request, session_random(), {});
    request.labels = narrow;
    auto from_narrow = smooth_contour_geometry(request, session_random(), {});
    ASSERT_EQ(from_wide.has_value(), from_narrow.has_value()) << first_label;
    EXPECT_EQ(from_wide.has_value(), first_label == 0);
    if (!from_wide) {
      EXPECT_EQ(from_wide.error().message, from_narrow.error().message);
      continue;
    }
    EXPECT_EQ(from_wide->geometry, from_narrow->geometry);
    EXPECT_EQ(from_wide->penalty_counts, from_narrow->penalty_counts);
  }
}

TEST(ContourSmoothing, RefusesMalformedSwitches) {
  DShape d;
  // Works on a copy so that one bad switch does not carry over into the next check. A run that
  // succeeds yields an empty string, which matches none of the expected sentences and so fails the
  // test.
  const auto error_with = [&](const char* key, Json value) {
    DShape copy = d;
    copy.parameters[key] = value;
    auto r = smooth_contour_geometry(copy.request(), session_random(), {});
    return r ? std::string() : r.error().message;
  };
  // One list is too short, one holds a number that is neither 0 nor 1, and one has booleans, which
  // are not accepted in place of numbers.
  for (const char* bad : {"[1, 1]", "[1, 2, 0]", "[true, true, true]"}) {
    EXPECT_EQ(error_with("ContourSmoother::is_enabled", Json::parse(bad)),
              "is_enabled must contain three phase flags.");
    EXPECT_EQ(error_with("ContourSmoother::do_puncture_corners", Json::parse(bad)),
              "do_puncture_corners must contain three phase flags.");
  }
  EXPECT_EQ(error_with("Shared::is_anti_aliased", 0.5),
            "Full smoothing needs numeric anti-alias and measurement controls.");
  EXPECT_EQ(error_with("ContourSmoother::measurement_types", Json::parse("[1, 1]")),
            "Full smoothing needs numeric anti-alias and measurement controls.");
}

// Every control is checked where the run first needs it, with the sentence
// the parameter object has always been refused with; a control of a phase
// that does not run is never checked. The resolved request and the request
// form (resolved by its constructor) refuse and succeed alike.
TEST(ContourSmoothing, ResolvedControlsAreRefusedWhereTheRunNeedsThem) {
  const DShape d;
  const std::string kSwitches = "Full smoothing needs numeric anti-alias and measurement controls.";
  const std::string kStart =
      "Contour initialization needs an anti-alias flag and finite nonnegative perturbation range.";
  const std::string kOptimizer = "Prepared smoothing optimization requires optimizer 0 and line-search type 0 or 5.";
  const std::string kGradient = "Invalid conjugate-gradient phase controls.";
  const std::string kLine = "Invalid quadratic line-search phase controls.";
  struct Case {
    const char* changes;   // merged into the parameters; null removes a key
    std::string sentence;  // empty: the run succeeds
  };
  // Cases that break a control of phase 1 or 2 can only be refused if the fixture's settings have
  // that phase enabled. The last case turns phase 1 off and breaks two of its controls, so it must
  // succeed.
  const Case cases[] = {
      {R"({"Shared::is_anti_aliased": null})", kSwitches},
      {R"({"ContourSmoother::measurement_types": [1, 1, 1, 1]})", kSwitches},
      {R"({"ContourSmoother::perturbation_range": -0.5})", kStart},
      {R"({"ContourSmoother::perturbation_range": "0.01"})", kStart},
      {R"({"ContourSmoother::prior_types": [0, 3]})", "prior_types must supply three phase values."},
      {R"({"ContourSmoother::prior_types": [1, 1, 1]})", "This smoothing prior remains under reconstruction."},
      {R"({"ContourSmoother::measurement_types": [3, 0, 0]})",
       "This smoothing measurement remains under reconstruction."},
      {R"({"ContourSmoother::prior_strengths": null})", "prior_strengths must supply three phase values."},
      {R"({"ContourSmoother::length_penalty_weights": [-1, 0, 0]})",
       "length_penalty_weights must be finite and nonnegative."},
      {R"({"ContourSmoother::air_pressure_weight": -1})", "air_pressure_weight must be finite and nonnegative."},
      {R"({"ContourSmoother::anti_inv_pot_prior_scale": null})",
       "anti_inv_pot_prior_scale must be finite and nonnegative."},
      {R"({"ContourSmoother::anti_inv_pot_meas_scale": "1"})",
       "anti_inv_pot_meas_scale must be finite and nonnegative."},
      {R"({"ContourSmoother::optimizer_type": [0, 0]})", kOptimizer},
      {R"({"ContourSmoother::phase_0.cg_line_search_type": 2})", kOptimizer},
      {R"({"ContourSmoother::phase_0.cg_min_eps": null})", kLine},
      {R"({"ContourSmoother::phase_0.cg_quad_line_srch_max_iter": 0})", kLine},
      {R"({"ContourSmoother::phase_0.cg_use_eps_from_step": 0.5})", kLine},
      {R"({"ContourSmoother::phase_0.cg_knock_out_count_down": -1})", kGradient},
      {R"({"ContourSmoother::phase_2.cg_abs_tol": -1})", kGradient},
      {R"({"ContourSmoother::phase_1.cg_line_search_type": 5, "ContourSmoother::phase_1.cg_num_seeing_steps": 0})",
       "Invalid seeing/blind line-search controls."},
      {R"({"ContourSmoother::is_enabled": [1, 0, 1], "ContourSmoother::phase_1.cg_abs_tol": -1,
           "ContourSmoother::phase_1.cg_min_eps": null})",
       ""},
  };
  for (const Case& c : cases) {
    Json parameters = d.parameters;
    // A merge patch replaces an array as a whole, so [0, 0] leaves a list of two entries instead
    // of changing the first two of three. The patch goes onto a new copy, so the cases do not add
    // up.
    parameters.merge_patch(Json::parse(c.changes));
    // Reading the parameters must not itself reject a bad control: the refusal is expected from
    // the run, at the point where the control is needed.
    const ContourSmoothingRequest typed{
        d.pixels,       &d.geometry,    d.labels, d.palette, SmoothingParameters::from_json(parameters),
        DShape::kWidth, DShape::kHeight};
    const ContourSmoothingRequest request{d.pixels,    &d.geometry,    d.labels,       d.palette,
                                          &parameters, DShape::kWidth, DShape::kHeight};
    auto resolved_run = smooth_contour_geometry(typed, session_random(), {});
    auto request_run = smooth_contour_geometry(request, session_random(), {});
    if (c.sentence.empty()) {
      ASSERT_TRUE(resolved_run) << c.changes << ": " << resolved_run.error().message;
      ASSERT_TRUE(request_run) << c.changes;
      // Both forms start from equal random sources, so exact equality is a fair demand.
      EXPECT_EQ(resolved_run->geometry, request_run->geometry);
      EXPECT_EQ(resolved_run->penalty_counts, request_run->penalty_counts);
      continue;
    }
    ASSERT_FALSE(resolved_run) << c.changes;
    EXPECT_EQ(resolved_run.error().message, c.sentence) << c.changes;
    ASSERT_FALSE(request_run) << c.changes;
    EXPECT_EQ(request_run.error().message, c.sentence) << c.changes;
  }
}

// Keeps only what identifies a report, in the order received, so that a whole run can be compared
// with one list.
std::vector<std::pair<int, int>> steps_of(const std::vector<SmoothingProgress>& reports) {
  std::vector<std::pair<int, int>> out;
  for (const auto& r : reports) out.emplace_back(r.step, r.iteration);
  return out;
}

TEST(ContourSmoothing, AllPhasesDisabledReportsEachStepOnce) {
  DShape d;
  d.parameters["ContourSmoother::is_enabled"] = {0, 0, 0};
  // Puncturing is asked for in each phase to show that a disabled phase does not do it either.
  d.parameters["ContourSmoother::do_puncture_corners"] = {1, 1, 1};
  std::vector<SmoothingProgress> reports;
  Geometry seen_start;
  auto result = smooth_contour_geometry(d.request(), session_random(),
                                        [&](const SmoothingProgress& p, const SmoothingSnapshot& s) {
                                          reports.push_back(p);
                                          // Copies the geometry when the optimisation has not
                                          // begun yet; with no phase enabled, the final positions
                                          // must equal this copy.
                                          if (p.step == 1) seen_start = s.geometry;
                                          return std::expected<void, InputError>{};
                                        });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(steps_of(reports),
            (std::vector<std::pair<int, int>>{{-1, 0}, {0, 0}, {0, 1}, {1, 0}, {2, 0}, {3, 0}, {-2, 0}}));
  for (const auto& r : reports) EXPECT_EQ(r.stage, 8);
  // The expected value is a float widened to double. The double literal 0.999999 is a slightly
  // different number and would fail the exact comparison.
  EXPECT_EQ(reports.back().fraction, static_cast<double>(0.999999f));
  EXPECT_EQ(reports.back().percent, 100);
  // Only the starting positions (and the final repair's flags): no node is a punctured corner.
  for (std::size_t k = 0; k < result->geometry.nodes.size(); ++k) {
    EXPECT_EQ(result->geometry.nodes[k].x, seen_start.nodes[k].x);
    EXPECT_EQ(result->geometry.nodes[k].kind, d.geometry.nodes[k].kind);
  }
}

TEST(ContourSmoothing, BudgetsPlaceThePhasesOnTheProgressScale) {
  DShape d;
  // Phase 1 is off and takes no share of the scale, so phase 0 covers iterations 0 to 100 and
  // phase 2 covers 100 to 500.
  d.parameters["ContourSmoother::is_enabled"] = {1, 0, 1};
  d.parameters["ContourSmoother::phase_0.cg_max_iter"] = 100;
  d.parameters["ContourSmoother::phase_2.cg_max_iter"] = 400;
  std::vector<SmoothingProgress> reports;
  auto result =
      smooth_contour_geometry(d.request(), session_random(), [&](const SmoothingProgress& p, const SmoothingSnapshot&) {
        reports.push_back(p);
        return std::expected<void, InputError>{};
      });
  ASSERT_TRUE(result) << result.error().message;
  std::vector<int> optimisation;
  for (const auto& r : reports)
    if (r.step == 2) optimisation.push_back(r.iteration);
  // Strictly increasing (repeats are skipped), phase 0 ends at 100, the run at 500.
  for (std::size_t k = 1; k < optimisation.size(); ++k) EXPECT_NE(optimisation[k], optimisation[k - 1]);
  // The end of phase 0 must be reported as exactly 100, and the last report as 500, whatever
  // number of iterations the optimiser really took.
  EXPECT_NE(std::find(optimisation.begin(), optimisation.end(), 100), optimisation.end());
  EXPECT_EQ(optimisation.back(), 500);
  for (int i : optimisation) EXPECT_LE(i, 500);
  const auto end =
      std::find_if(reports.begin(), reports.end(), [](auto& r) { return r.step == 2 && r.iteration == 500; });
  EXPECT_EQ(end->fraction, static_cast<double>(0.99673f));
}

// The observer's contour version moves exactly when puncturing replaced the
// contours: an observer that copies the regions only when it moves holds the
// run's regions at every report.
TEST(ContourSmoothing, ContoursVersionCountsThePuncturedPhases) {
  DShape d;
  d.parameters["ContourSmoother::is_enabled"] = {1, 1, 1};
  // All three phases run but only phases 0 and 2 puncture, so two changes are expected.
  d.parameters["ContourSmoother::do_puncture_corners"] = {1, 0, 1};
  std::vector<Region> held;
  std::uint64_t held_version = 0;
  bool first = true;
  std::size_t changes = 0;
  auto result =
      smooth_contour_geometry(d.request(), session_random(), [&](const SmoothingProgress&, const SmoothingSnapshot& s) {
        if (first || s.contours_version != held_version) {
          // The first report always fills the copy but is not a change, which is why a flag is
          // needed besides the version number.
          if (!first) ++changes;
          held = s.geometry.regions;
          held_version = s.contours_version;
          first = false;
        }
        EXPECT_EQ(held, s.geometry.regions);
        return std::expected<void, InputError>{};
      });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(held_version, 2u);
  // Together with the final version of 2 this shows that a report follows each replacement; two
  // replacements between reports would be seen as one change.
  EXPECT_EQ(changes, 2u);
  EXPECT_EQ(held, result->geometry.regions);
}

TEST(ContourSmoothing, ObserverErrorStopsTheRunAtOnce) {
  DShape d;
  int calls = 0;
  auto result =
      smooth_contour_geometry(d.request(), session_random(), [&](const SmoothingProgress&, const SmoothingSnapshot&) {
        ++calls;
        // The observer fails on its very first report. The run must hand back this same message
        // and make no further call.
        return std::expected<void, InputError>(pixel_input::fail("Document task was cancelled."));
      });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Document task was cancelled.");
  EXPECT_EQ(calls, 1);
}

TEST(ContourSmoothing, ImageModelOnlyWhenTheRunNeedsIt) {
  DShape d;
  d.parameters["Shared::is_anti_aliased"] = 0;
  d.parameters["ContourSmoother::measurement_types"] = {0, 0, 0};
  d.parameters["ContourSmoother::is_enabled"] = {1, 0, 0};
  // An image the model would refuse: no model is built, so the run succeeds.
  DShape broken = d;
  broken.pixels.resize(16);
  // Shared by both runs that use the counting source, so the check for 0 at the end covers the
  // refused run as well as the successful one.
  int draws = 0;
  auto plain = smooth_contour_geometry(broken.request(), [&] { return ++draws, 0.5; }, {});
  // The starting positions check the raster itself.
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, "Region pixels must contain exactly width * height BGRA byte pixels.");
  // Only phase 1 gets a measurement, and that phase is disabled, yet the image model is now
  // required. The different sentence also shows that the model looks at the pixels before the
  // starting positions do.
  d.parameters["ContourSmoother::measurement_types"] = {0, 1, 0};
  broken.parameters = d.parameters;
  auto measured = smooth_contour_geometry(broken.request(), session_random(), {});
  ASSERT_FALSE(measured);
  EXPECT_EQ(measured.error().message, "Image dimensions must match the prepared BGRA pixels.");
  // A run that is not anti-aliased draws no random numbers.
  d.parameters["ContourSmoother::measurement_types"] = {0, 0, 0};
  auto ok = smooth_contour_geometry(d.request(), [&] { return ++draws, 0.5; }, {});
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(draws, 0);
}

TEST(ContourSmoothing, ProgressTable) {
  struct Case {
    bool aa;
    int step, iteration;
    double fraction;
    int percent;
  };
  // Fractions are float constants widened to double, except for iteration 250, which lies halfway
  // through 500 between 0.032097 and 0.99673: about 0.5144, or 51 percent. Iteration 600 is past
  // the end and is held at 0.99673.
  const Case cases[] = {
      {true, -1, 0, 0.003753f, 0},
      {true, 0, 1, 0.026402f, 3},
      {true, 2, 250, 0.032097f + 0.5 * (static_cast<double>(0.99673f) - static_cast<double>(0.032097f)), 51},
      {true, 2, 600, 0.99673f, 100},
      {true, -2, 0, 0.999999f, 100},
      {false, 1, 0, 0.035703f, 4},
      {false, -2, 0, 0.999997f, 100},
      {false, 3, 7, 0.999995f, 100},
  };
  for (const Case& c : cases) {
    const SmoothingProgress p = progress_of(c.aa, c.step, c.iteration);
    EXPECT_EQ(p.fraction, c.fraction == static_cast<float>(c.fraction)
                              ? static_cast<double>(static_cast<float>(c.fraction))
                              : c.fraction)
        << c.step << " " << c.iteration;
    // Percentages are rounded to the nearest whole number: 0.026402 gives 3, and 0.99673 already
    // gives 100 before the run is over.
    EXPECT_EQ(p.percent, c.percent) << c.step;
    EXPECT_EQ(p.stage, 8);
  }
}

TEST(ContourSmoothing, SessionRequestsShareTheRandomState) {
  DShape d;
  CoreSession session;
  auto ok = session.smooth_contours(d.request());
  ASSERT_TRUE(ok) << ok.error().message;
  const std::uint32_t after_success = session.random_state();
  EXPECT_NE(after_success, 1u);
  // The same run from a fresh handle gives the same result: the draws are the handle's.
  CoreSession again;
  EXPECT_EQ(again.smooth_contours(d.request())->geometry, ok->geometry);

  // A run that fails in its first phase, after the starting positions drew, leaves no trace.
  DShape bad = d;
  // Chosen because it is refused only once the first phase begins. By then random numbers have
  // been drawn, so an unchanged state afterwards means the session did not keep the failed run's
  // draws.
  bad.parameters["ContourSmoother::optimizer_type"] = {1, 1, 1};
  auto failed = session.smooth_contours(bad.request());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "Prepared smoothing optimization requires optimizer 0 and line-search type 0 or 5.");
  EXPECT_EQ(session.random_state(), after_success);

  // Starting positions draw two numbers per interior node of the session's sequence.
  auto state =
      contour_initialization::create_contour_smoothing_state(DShape::kWidth, DShape::kHeight, true, d.geometry);
  ASSERT_TRUE(state);
  // Held in a local of its own that lives as long as the input built from it.
  const auto refs = state->reference_f64();
  const InitializationInput in{d.pixels,
                               DShape::kWidth,
                               DShape::kHeight,
                               d.palette,
                               d.labels,
                               &*state,
                               refs,
                               state->border_counts,
                               SmoothingParameters::from_json(d.parameters)};
  // Two new sessions start in the same state. One initialises the contours, the other only draws
  // numbers, and equal states at the end mean equal numbers of draws.
  CoreSession fresh;
  CoreSession shadow;
  auto coords = fresh.initialize_contours(in);
  ASSERT_TRUE(coords);
  // Nodes on the four image sides are subtracted because they draw nothing.
  const std::size_t interior =
      d.geometry.nodes.size() - static_cast<std::size_t>(state->border_counts[0] + state->border_counts[1] +
                                                         state->border_counts[2] + state->border_counts[3]);
  for (std::size_t k = 0; k < 2 * interior; ++k) shadow.next_random();
  EXPECT_EQ(fresh.random_state(), shadow.random_state());
}

TEST(ContourSmoothing, WritePositions) {
  Geometry g;
  g.nodes.resize(2);
  // Node k takes entries 2 * k and 2 * k + 1, so node 1 gets 3 and 4. The fifth number belongs to
  // no node.
  const double p[] = {1, 2, 3, 4, 5};
  write_positions(g, p);
  EXPECT_EQ(g.nodes[1].x, 3);
  EXPECT_EQ(g.nodes[1].y, 4);
}

}  // namespace
}  // namespace quillory::contour_smoothing
