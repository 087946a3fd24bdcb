#pragma once
// Contour smoothing's energy and its minimisation. The energy of one phase
// (contour prior, air pressure of small regions, image or reference
// measurement, anti-inversion pull) is evaluated by ObjectiveState; the
// nonlinear conjugate-gradient optimiser with its two line searches moves
// the node positions to lower it. The optimiser works on the abstract
// Objective, so it can be exercised on any differentiable function of
// positions.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/json_read.h"
#include "engine/core/pixel_input.h"
#include "engine/smooth/contours.h"
#include "engine/smooth/image_measurement.h"
#include "engine/smooth/smoothing_repair.h"

namespace quillory {
namespace smoothing {

using image_measurement::ContourImageModel;
using image_measurement::ImageKernel;

// One (x, y) per node: the optimisation variables.
using Positions = std::vector<std::array<double, 2>>;

// What the line searches and the optimiser need of an energy.
class Objective {
 public:
  virtual ~Objective() = default;
  virtual Positions& positions() = 0;
  // Sizes of the left, right, top and bottom border node groups.
  virtual std::array<std::int64_t, 4> border_counts() const = 0;
  virtual std::expected<double, InputError> energy_only() = 0;
  // Energy and its gradient (two entries per node, overwritten).
  virtual std::expected<double, InputError> energy_with_gradient(std::vector<double>& gradient) = 0;
  // The gradient at the positions of the last energy evaluation.
  virtual void gradient_only(std::vector<double>& gradient) = 0;
};

struct LineSearchInput {
  std::vector<std::uint64_t> near_border_nodes;
  double width = 0;
  double height = 0;
  double epsilon = 0;
  double min_epsilon = 0;
  double max_epsilon = 0;
  double max_step_size = 0;  // 0: no limit
  double step_fraction = 0;
  double relative_tolerance = 0;
  std::int64_t max_passes = 1;
  bool use_eps_from_step = false;
};

struct LineOutcome {
  std::optional<std::vector<double>> gradient;  // only when asked for
  double energy = 0;
  double delta = 0;    // energy change of the last pass
  double epsilon = 0;  // trial step of the next search
  double step = 0;     // total multiple of the direction moved
  std::int64_t iterations = 0;
};

// The seeing/blind line search's memory between iterations.
struct CachedLineState {
  std::int64_t seeing_steps = 1;
  std::int64_t blind_steps = 0;
  double blend = 0;
  std::int64_t counter = 0;
  double cached_step = 0;
};

struct CgControls {
  std::int64_t min_iter = 0;
  std::int64_t max_iter = 1;
  std::int64_t iter_for_restart = 1;
  std::int64_t knock_out_count_down = 0;
  double rel_tol = 0;
  double abs_tol = 0;
};

struct OptimizeResult {
  std::vector<double> positions;  // x, y per node
  double energy = 0;
  double baseline = 0;
  double epsilon = 0;
  double step = 0;
  double beta = 0;
  std::int64_t iterations = 0;
  std::int64_t restarts = 0;
  std::int64_t line_iterations = 0;
  std::int64_t countdown = 0;
  std::vector<double> stored_gradient;
  std::vector<double> direction;
  std::optional<smoothing_repair::RepairNodeState> repair_state;

  Json to_json() const;
};

struct LineResult {
  std::vector<double> positions;
  double energy = 0;
  double delta = 0;
  double epsilon = 0;
  double step = 0;
  std::int64_t iterations = 0;

  Json to_json() const;
};

// Adds step x direction to every position, then puts the border groups back
// on the image border and keeps near-border nodes 0.01 inside it.
void move_points(Positions& positions, const std::array<std::int64_t, 4>& border_counts, const LineSearchInput& input,
                 std::span<const double> direction, double step);

std::expected<LineOutcome, InputError> quadratic_line(Objective& objective, const LineSearchInput& input,
                                                      std::span<const double> direction, double energy,
                                                      bool want_gradient);

std::expected<LineOutcome, InputError> cached_line(Objective& objective, const LineSearchInput& input,
                                                   std::span<const double> direction, CachedLineState& cache,
                                                   double energy, double previous_step, std::int64_t iteration,
                                                   bool want_gradient);

// Called after each line search when crossing repair runs; returns whether
// the repair changed flags or penalty counts.
using RepairStep = std::function<std::expected<bool, InputError>(std::int64_t iteration)>;
using IterationStep = std::function<std::expected<void, InputError>(std::int64_t iteration)>;

// Fletcher-Reeves conjugate gradients with restarts. `cache` selects the
// seeing/blind line search; without it every search is quadratic.
std::expected<OptimizeResult, InputError> run_conjugate_gradient(Objective& objective, LineSearchInput& line,
                                                                 const CgControls& controls,
                                                                 std::optional<CachedLineState> cache,
                                                                 const RepairStep* repair,
                                                                 const IterationStep& callback);

// A smoothing problem as the driver or a request assembles it; borrowed.
struct SmoothingInput {
  const Geometry* geometry = nullptr;
  std::span<const double> reference_positions;  // (x, y) per node
  std::span<const std::uint8_t> penalty_counts;
  std::span<const std::int64_t> border_counts;
  const Json* parameters = nullptr;
  std::span<const std::int64_t> near_border_nodes;
  std::span<const double> direction;  // line-search requests only
  std::uint64_t phase = 0;
  // Taken (set to null) by the first reader that needs the image kernel.
  ContourImageModel* image_model = nullptr;
  double width = 0;
  double height = 0;
  double epsilon = 0;                                           // line-search requests only
  const smoothing_repair::NearbyEdges* nearby_edges = nullptr;  // enables crossing repair
  double repair_interval = 0;
};

// One phase's energy over the node positions: the evaluable form of a
// SmoothingInput.
class ObjectiveState : public Objective {
 public:
  Geometry geometry;
  Positions node_positions;
  std::vector<float> reference_positions;
  std::vector<std::uint8_t> penalty_counts;
  std::vector<std::uint8_t> node_flags;  // bit 0x10: the node carries the anti-inversion prior
  std::vector<double> kernel_coordinates;
  std::array<std::int64_t, 4> borders{};
  std::int64_t measurement_type = 0;
  std::int64_t prior_type = 0;
  double prior_strength = 0;
  double length_penalty_weight = 0;
  double air_pressure_weight = 0;
  double anti_inv_prior_scale = 0;
  double anti_inv_meas_scale = 0;
  ImageKernel* kernel = nullptr;

  Positions& positions() override { return node_positions; }
  std::array<std::int64_t, 4> border_counts() const override { return borders; }
  std::expected<double, InputError> energy_only() override;
  std::expected<double, InputError> energy_with_gradient(std::vector<double>& gradient) override;
  void gradient_only(std::vector<double>& gradient) override;

  void synchronize_published_coordinates();
  void refresh_quadratic_flags();

 private:
  std::expected<double, InputError> evaluate(std::vector<double>* gradient);
  double contour_terms(std::vector<double>* gradient) const;
  void measurement_gradient(std::vector<double>& gradient) const;
};

std::expected<ObjectiveState, InputError> read_objective_input(SmoothingInput& input);
std::expected<std::reference_wrapper<ImageKernel>, InputError> read_image_kernel(SmoothingInput& input);

std::expected<LineSearchInput, InputError> read_line_search_input(const SmoothingInput& input,
                                                                  const ObjectiveState& state,
                                                                  std::span<const double> direction, double epsilon);
std::expected<std::optional<smoothing_repair::ContourRepair>, InputError> read_prepared_repair(SmoothingInput& input,
                                                                                               ObjectiveState& state);

using OptimizeCallback = std::function<std::expected<void, InputError>(std::int64_t iteration, ObjectiveState& state)>;

// One smoothing phase of conjugate-gradient minimisation.
std::expected<OptimizeResult, InputError> optimize(SmoothingInput& input, const OptimizeCallback& callback);

// The region's signed shoelace area, positive for traced contours.
double region_area(const Positions& positions, std::span<const std::uint64_t> contour);
// Node u += ga s, node v -= (ga + gc) s, node w += gc s.
void add_endpoint_gradient(std::vector<double>& gradient, std::uint64_t u, std::uint64_t v, std::uint64_t w,
                           const std::array<double, 2>& ga, const std::array<double, 2>& gc, double s);
void add_pressure_gradient(std::vector<double>& gradient, const Positions& positions,
                           std::span<const std::uint64_t> contour, double weight);

// The prior of one middle point p1 between p0 and p2, with the gradient
// vectors of p0 (ga) and p2 (gc); p1's gradient is -(ga + gc).
struct PriorValue {
  double value = 0;
  std::array<double, 2> ga{};
  std::array<double, 2> gc{};
};
struct PriorGeometry {
  std::array<std::array<double, 2>, 3> points{};
  std::array<double, 2> counts{};  // n_in (p0 to p1), n_out (p1 to p2)
};
std::expected<PriorGeometry, InputError> read_prior_geometry(std::span<const std::vector<double>> points,
                                                             std::span<const double> counts);
PriorValue quadratic_prior(const PriorGeometry& geometry);
std::expected<PriorValue, InputError> curvature_prior(const PriorGeometry& geometry, double length_weight);

// The engine's direct smoothing requests.
struct ObjectiveValue {
  double energy = 0;
  std::vector<double> gradient;
};
std::expected<ObjectiveValue, InputError> smoothing_objective(SmoothingInput& input);
std::expected<LineResult, InputError> smoothing_line_search(SmoothingInput& input);
std::expected<OptimizeResult, InputError> smoothing_optimize(SmoothingInput& input, const OptimizeCallback& callback);

}  // namespace smoothing
}  // namespace quillory
