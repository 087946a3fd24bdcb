/*
 * Runs contour smoothing from request to result: it checks the controls, builds the working state,
 * finds starting positions, runs up to three optimisation phases and, for anti-aliased input, a
 * last crossing repair. One state object owns the graph throughout; a phase borrows it, and the
 * positions it returns are written back before the next phase starts. Stage reports and
 * per-iteration reports pass through one function, which turns a step and iteration into a
 * progress fraction and drops repeats. Errors return early, and once the state exists a guard
 * hands the reference positions and regions back to the caller on the way out.
 */
#include "engine/smooth/contour_smoothing.h"

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "engine/core/broken_invariant.h"
#include "engine/core/numeric.h"
#include "engine/smooth/contour_corners.h"
#include "engine/smooth/image_measurement.h"
#include "engine/smooth/smoothing.h"
#include "engine/smooth/smoothing_repair.h"

namespace quillory {
namespace {

using pixel_input::fail;

// The stretch of overall progress, as fractions of 1, that one step covers. Equal ends mean the
// step reports a single value whatever its iteration.
struct Row {
  float start, end;
};
// Indexed by step + 1; the last row is the optimisation phase.
constexpr Row kAntiAliased[] = {{0.003753f, 0.003753f},
                                {0.004173f, 0.026402f},
                                {0.027499f, 0.027499f},
                                {0.032097f, 0.99673f},
                                {0.996732f, 0.996732f}};
constexpr Row kPlain[] = {{0.035516f, 0.035516f},
                          {0.035646f, 0.035697f},
                          {0.035703f, 0.035703f},
                          {0.038964f, 0.999991f},
                          {0.999995f, 0.999995f}};

// Three numbers, each 0 or 1.
std::optional<std::array<bool, 3>> phase_flags(const PhaseValues& values) {
  if (!values) return std::nullopt;
  std::array<bool, 3> flags{};
  for (std::size_t p = 0; p < 3; ++p) {
    const double d = (*values)[p];
    // NaN differs from both 0 and 1, so it is refused here along with fractions such as 0.5.
    if (d != 0 && d != 1) return std::nullopt;
    flags[p] = d == 1;
  }
  return flags;
}

// The phase's iteration budget, its share of the progress: a missing or
// non-numeric budget (NaN) counts as none.
std::int32_t budget_of(const SmoothingParameters& parameters, std::size_t phase) {
  // The budget goes through 64 bits and then keeps its low 32, so 4294967301 becomes 5. Later sums
  // use the same wrapping arithmetic.
  const double d = parameters.phases[phase].cg_max_iter;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(saturating_cast<std::int64_t>(d)));
}

// The request form's parameter object, resolved; a request without one is a
// programming error.
SmoothingParameters resolved(const Json* parameters) {
  check_invariant(parameters != nullptr, "smoothing request is complete");
  return SmoothingParameters::from_json(*parameters);
}

// Adding as unsigned keeps overflow defined, where a signed sum would be undefined behaviour:
// 2147483647 plus 1 gives -2147483648.
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// trunc(sum x 500 / total + 0.5), the product in wrapping 32-bit arithmetic.
std::int32_t scale_position(std::int32_t sum, std::int32_t total) {
  // The product is exact for sums from 0 to 4294967; from 4294968 on it passes the signed 32-bit
  // range and wraps. For a sum of 1 and a total of 3, 500 / 3 + 0.5 is 167.17, which truncates to
  // 167.
  const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(sum) * 500u);
  const double g = static_cast<double>(product) / static_cast<double>(total) + 0.5;
  // A total of zero, as when no phase is enabled, makes the quotient NaN or infinite; the position
  // is then 0, the start of the optimisation step.
  if (!std::isfinite(g)) return 0;
  return saturating_cast<std::int32_t>(g);
}

}  // namespace

// The parameters are resolved while the arguments of the other constructor are evaluated, so a
// null pointer fails the invariant before any member is set. A null geometry is accepted here and
// is checked when smoothing starts from the request's own graph.
ContourSmoothingRequest::ContourSmoothingRequest(std::span<const std::uint8_t> image, const Geometry* geometry,
                                                 PixelLabels labels, std::span<const double> palette,
                                                 const Json* parameters, std::uint64_t width, std::uint64_t height)
    : ContourSmoothingRequest(image, geometry, labels, palette, resolved(parameters), width, height) {}

ContourSmoothingRequest::ContourSmoothingRequest(std::span<const std::uint8_t> image, const Geometry* geometry,
                                                 PixelLabels labels, std::span<const double> palette,
                                                 SmoothingParameters parameters, std::uint64_t width,
                                                 std::uint64_t height)
    : image(image),
      geometry(geometry),
      labels(labels),
      palette(palette),
      parameters(std::move(parameters)),
      width(width),
      height(height) {}

namespace contour_smoothing {

// Maps steps -1 to 3 onto table rows 0 to 4. Going through unsigned makes steps below -1 huge, so
// the one comparison with 4 catches both sides: the closing step -2 becomes 2^64 - 1 and takes the
// fixed end fraction.
SmoothingProgress progress_of(bool anti_aliased, std::int32_t step, std::int32_t iteration) {
  SmoothingProgress p;
  p.step = step;
  p.iteration = iteration;
  const auto index = static_cast<std::uint64_t>(static_cast<std::int64_t>(step) + 1);
  if (index > 4) {
    p.fraction = static_cast<double>(anti_aliased ? 0.999999f : 0.999997f);
  } else {
    const Row& row = (anti_aliased ? kAntiAliased : kPlain)[index];
    const double start = row.start, end = row.end;
    // Step 2 counts positions on the 0 to 500 scale that scale_position produces; the two scales
    // must change together. The other steps have just a start (0) and an end (1).
    const double limit = step == 2 ? 500 : 1;
    if (iteration <= 0) {
      p.fraction = start;
    } else if (iteration >= limit) {
      p.fraction = end;
    } else {
      // For a plain image at step 2, iteration 250 gives 0.038964 + 0.5 x 0.961027 = 0.519478,
      // reported as 52 percent.
      p.fraction = start + (iteration / limit) * (end - start);
    }
  }
  // Rounds to the nearest percent, so 100 already shows at the end of step 2 (0.99673 gives 99.673
  // + 0.5, floored to 100) while later steps are still to come. Completion has to be read from the
  // step, not from the percentage.
  p.percent = saturating_cast<std::int32_t>(std::floor(100 * p.fraction + 0.5));
  return p;
}

// Positions are interleaved as x0, y0, x1, y1 and so on. A longer array is accepted and its tail
// ignored; node flags and regions stay as they are.
void write_positions(Geometry& geometry, std::span<const double> positions) {
  check_invariant(positions.size() >= 2 * geometry.nodes.size(), "a position for every node");
  for (std::size_t k = 0; k < geometry.nodes.size(); ++k) {
    geometry.nodes[k].x = positions[2 * k];
    geometry.nodes[k].y = positions[2 * k + 1];
  }
}

// Smooths a copy of the request's graph, which stays unchanged. A caller that can give its graph
// up avoids the copy by moving it into the other overload.
std::expected<SmoothedContours, InputError> smooth_contour_geometry(const ContourSmoothingRequest& request,
                                                                    const RandomSource& random,
                                                                    const SmoothingObserver& observer) {
  check_invariant(request.geometry != nullptr, "smoothing request is complete");
  return smooth_contour_geometry(request, *request.geometry, random, observer);
}

std::expected<SmoothedContours, InputError> smooth_contour_geometry(const ContourSmoothingRequest& request,
                                                                    Geometry geometry, const RandomSource& random,
                                                                    const SmoothingObserver& observer) {
  const SmoothingParameters& params = request.parameters;
  const auto enabled = phase_flags(params.is_enabled);
  if (!enabled) return fail("is_enabled must contain three phase flags.");
  const auto puncture = phase_flags(params.do_puncture_corners);
  if (!puncture) return fail("do_puncture_corners must contain three phase flags.");
  const double aa_number = params.anti_alias_value;
  if ((aa_number != 0 && aa_number != 1) || !params.measurement_types)
    return fail("Full smoothing needs numeric anti-alias and measurement controls.");
  const bool aa = aa_number == 1;

  // The graph moves into the state here. Errors up to and including this call return before the
  // guard below exists, so they leave both on-failure outputs untouched.
  auto created =
      contour_initialization::create_contour_smoothing_state(request.width, request.height, aa, std::move(geometry));
  if (!created) return std::unexpected(created.error());
  ContourSmoothingState& state = *created;
  // However a failing run ends, its graph is back in `state` by then (a
  // phase gives a lent graph back, puncturing refuses before it takes one).
  struct HandBack {
    const ContourSmoothingRequest& request;
    ContourSmoothingState& state;
    bool succeeded = false;
    // The guard is declared after the state, so it is destroyed first and can still move from it.
    // It runs on each early return below, with no cleanup needed at the return itself; either
    // output pointer may be null.
    ~HandBack() {
      if (succeeded) return;
      if (request.references_on_failure != nullptr)
        *request.references_on_failure = std::move(state.reference_positions);
      if (request.regions_on_failure != nullptr) *request.regions_on_failure = std::move(state.geometry.regions);
    }
  } hand_back{request, state};

  std::uint64_t contours_version = 0;  // see SmoothingSnapshot
  // One record of the last report serves the stage reports and the per-iteration ones.
  std::optional<std::pair<std::int32_t, std::int32_t>> last;
  const auto report_with = [&](std::int32_t step, std::int32_t iteration, Geometry& geometry,
                               std::span<const std::uint8_t> penalties) -> std::expected<void, InputError> {
    if (!observer) return {};
    // A phase's last iteration and the stage report after it can land on the same position, and a
    // disabled phase does not advance it. Such repeats succeed without calling the observer.
    if (last && last->first == step && last->second == iteration) return {};
    last = std::pair{step, iteration};
    const SmoothingSnapshot snapshot{.geometry = geometry,
                                     .penalty_counts = penalties,
                                     .reference_positions = state.reference_positions,
                                     .border_counts = state.border_counts,
                                     .contours_version = contours_version,
                                     .lent_regions = geometry.regions};
    const std::size_t regions = geometry.regions.size();
    auto seen = observer(progress_of(aa, step, iteration), snapshot);
    // The observer may take the regions out through lent_regions, but the run goes on using them
    // once it returns. The check compares their number, not their contents.
    check_invariant(geometry.regions.size() == regions, "an observer puts the run's regions back");
    return seen;
  };
  // For reports between phases, when the state holds its own graph. During a phase the graph is
  // lent out, so the iteration callback passes the phase's graph and counts instead.
  const auto report = [&](std::int32_t step, std::int32_t iteration) {
    return report_with(step, iteration, state.geometry, state.penalty_counts);
  };

  // The observer sees the steps in the order -1, 0, 1, 2, 3, -2, and an error it returns from one
  // of these stage reports ends the run.
  if (auto r = report(-1, 0); !r) return std::unexpected(r.error());
  if (auto r = report(0, 0); !r) return std::unexpected(r.error());
  // One thread means no pool at all, and the null pointer is passed on to the later stages.
  // Ownership is shared because the model, the phases and the final repair each receive it.
  const std::shared_ptr<WorkPool> pool = request.threads != 1 ? std::make_shared<WorkPool>(request.threads) : nullptr;
  if (auto r = contour_initialization::initialize_smoothing_neighborhoods(state, aa, pool.get()); !r)
    return std::unexpected(r.error());
  if (auto r = report(0, 1); !r) return std::unexpected(r.error());

  bool wants_model = aa;
  // An anti-aliased run needs the model whatever its measurement types; otherwise a single type
  // equal to 1 is enough.
  for (double m : *params.measurement_types) wants_model = wants_model || m == 1.0;
  std::optional<image_measurement::ContourImageModel> model;
  if (wants_model) {
    std::vector<std::uint64_t> initial(request.labels.size());
    for (std::size_t p = 0; p < initial.size(); ++p) initial[p] = static_cast<std::uint64_t>(request.labels[p]);
    // The request's image outlives the model, which reads it in place.
    auto built = image_measurement::ContourImageModel::borrow(static_cast<double>(request.width),
                                                              static_cast<double>(request.height), request.image,
                                                              state.geometry, initial);
    if (!built) return std::unexpected(built.error());
    model.emplace(std::move(*built));
    model->set_work_pool(pool);
  }

  // Only the crossing repair of an anti-aliased run reads the nearby edges;
  // otherwise their (empty) per-node lists go before the starting positions.
  smoothing_repair::NearbyEdges lists =
      aa && state.nearby_edges ? std::move(*state.nearby_edges) : smoothing_repair::NearbyEdges{};
  // Moving the lists out leaves the optional engaged around a moved-from value; resetting it drops
  // that, and the lists altogether in a run that is not anti-aliased.
  state.nearby_edges.reset();
  {
    // The starting positions live in the graph from here on: the list goes
    // before the phases, whose working arrays are the stage's peak.
    const InitializationInput init{request.image,
                                   request.width,
                                   request.height,
                                   request.palette,
                                   request.labels,
                                   &state,
                                   state.reference_positions,
                                   state.border_counts,
                                   params,
                                   request.threads};
    auto start = contour_initialization::initialize_contour_coordinates(init, random);
    if (!start) return std::unexpected(start.error());
    // All values are checked before the first is written, so a failure leaves the graph's
    // coordinates as they were.
    for (double v : *start) {
      if (!std::isfinite(v)) return fail("Smoothing moved a contour node to a non-finite position.");
    }
    write_positions(state.geometry, *start);
  }
  if (auto r = report(1, 0); !r) return std::unexpected(r.error());

  std::array<std::int32_t, 3> budget{};
  std::int32_t total = 0;
  for (std::size_t p = 0; p < 3; ++p) {
    // Disabled phases weigh nothing: budgets 100, 200 and 300 with the middle one disabled give a
    // total of 400, and the first phase ends at position 125 of 500.
    budget[p] = (*enabled)[p] ? budget_of(params, p) : 0;
    total = wrapping_add(total, budget[p]);
  }
  const std::vector<std::int64_t> near_border(state.near_border_nodes.begin(), state.near_border_nodes.end());

  std::int32_t sum = 0;
  for (std::uint64_t p = 0; p < 3; ++p) {
    if ((*enabled)[p]) {
      smoothing::SmoothingInput input;
      input.geometry = &state.geometry;
      input.lent_geometry = &state.geometry;
      input.lent_coordinates_free = true;  // the phase's positions are written over them below
      input.lent_references = state.reference_positions;
      input.penalty_counts = state.penalty_counts;
      input.lent_penalty_counts = &state.penalty_counts;  // read again only once the phase is over
      input.border_counts = state.border_counts;
      input.parameters = params;
      input.near_border_nodes = near_border;
      input.phase = p;
      input.image_model = model ? &*model : nullptr;
      input.width = static_cast<double>(request.width);
      input.height = static_cast<double>(request.height);
      input.epsilon = 0;
      input.nearby_edges = aa ? &lists : nullptr;
      input.repair_interval = aa ? static_cast<double>(state.repair_interval) : 0;
      input.work_pool = pool;
      input.keep_gradient = false;

      smoothing::OptimizeCallback per_iteration;
      if (observer) {
        // Iterations restart in each phase, so the budgets of earlier phases are added. With 100
        // behind it and a total of 400, iteration 150 is 250 x 500 / 400 + 0.5 = 313.
        const std::int32_t earlier = sum;
        per_iteration = [&, earlier](std::int64_t iteration,
                                     smoothing::ObjectiveState& s) -> std::expected<void, InputError> {
          s.synchronize_published_coordinates();
          const auto at = wrapping_add(static_cast<std::int32_t>(iteration), earlier);
          return report_with(2, scale_position(at, total), s.geometry, s.penalty_counts);
        };
      }
      auto result = smoothing::optimize(input, per_iteration);
      if (!result) return std::unexpected(result.error());
      write_positions(state.geometry, result->positions);
      if (result->repair_state) {
        const auto& repaired = *result->repair_state;
        // Penalty counts replace the state's array whole and so must match it in size, while the
        // flags below are copied up to the shorter of the two lengths.
        check_invariant(repaired.penalty_counts.size() == state.penalty_counts.size(),
                        "repair state has one penalty count per node");
        state.penalty_counts = repaired.penalty_counts;
        const std::size_t n = std::min(repaired.flags.size(), state.geometry.nodes.size());
        for (std::size_t k = 0; k < n; ++k) state.geometry.nodes[k].flags = repaired.flags[k];
      }
      // Puncturing follows the write-back so that it works on this phase's positions and flags.
      // Being inside the enabled branch, it is skipped for a disabled phase even when its own flag
      // is set.
      if ((*puncture)[p]) {
        auto punctured = contour_corners::puncture_contour_corners(std::move(state.geometry));
        if (!punctured) return std::unexpected(punctured.error());
        state.geometry = std::move(*punctured);
        // Tells observers that contours they kept from an earlier snapshot may no longer match.
        ++contours_version;
      }
    }
    // Adds the full budget even when the phase stopped early, so progress jumps to the phase's end
    // and the next one starts from there.
    sum = wrapping_add(sum, budget[p]);
    if (auto r = report(2, scale_position(sum, total)); !r) return std::unexpected(r.error());
  }
  // The phases were the image model's last readers: its records go before
  // the final repair makes its own tables.
  model.reset();
  if (auto r = report(3, 0); !r) return std::unexpected(r.error());

  if (aa) {
    // Collected after the last phase, so the repair starts from the final coordinates, indexed by
    // node.
    std::vector<std::array<double, 2>> positions;
    positions.reserve(state.geometry.nodes.size());
    for (const Node& n : state.geometry.nodes) positions.push_back({n.x, n.y});
    // The phases read these lists through a pointer, so they can be given away only after the
    // loop.
    smoothing_repair::ContourRepair repair(state.geometry.regions.size(), std::move(lists));
    repair.set_work_pool(pool);
    repair.all(smoothing_repair::RepairView{state.geometry, state.penalty_counts, positions});
  }
  if (auto r = report(-2, 0); !r) return std::unexpected(r.error());

  // Set after the last report, so an observer error there still hands the data back, and before
  // the moves below, so the guard never passes moved-from vectors to the caller.
  hand_back.succeeded = true;
  SmoothedContours out;
  out.geometry = std::move(state.geometry);
  out.penalty_counts = std::move(state.penalty_counts);
  out.reference_positions = std::move(state.reference_positions);
  out.border_counts = state.border_counts;
  return out;
}

}  // namespace contour_smoothing
}  // namespace quillory
