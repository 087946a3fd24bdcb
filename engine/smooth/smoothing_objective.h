#pragma once
// The smoothing energy of one phase: contour prior, air pressure of small
// regions, image or reference measurement and anti-inversion pull, with its
// gradient, evaluated over the node positions by ObjectiveState.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/core/pixel_input.h"
#include "engine/smooth/contours.h"
#include "engine/smooth/image_measurement.h"
#include "engine/smooth/smoothing_optimizer.h"
#include "engine/smooth/smoothing_parameters.h"
#include "engine/smooth/smoothing_repair.h"

namespace quillory {
namespace smoothing {

using image_measurement::ContourImageModel;
using image_measurement::ImageKernel;
// A smoothing problem as the driver or a request assembles it; borrowed,
// but for the small record of parameters.
struct SmoothingInput {
  const Geometry* geometry = nullptr;
  std::span<const double> reference_positions;  // (x, y) per node
  // Read instead of reference_positions when set: references a driver holds
  // as floats itself and keeps past the phase, read in place rather than
  // copied (or widened for the request form and narrowed back here).
  std::span<const float> lent_references;
  std::span<const std::uint8_t> penalty_counts;
  std::span<const std::int64_t> border_counts;
  SmoothingParameters parameters;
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
  // Spreads the phase's prior terms and crossing checks over threads; null
  // runs them on the caller. The results are the same either way.
  std::shared_ptr<WorkPool> work_pool;
  // Set by a driver that has no use for the graph while the phase runs (it
  // is `geometry` itself): optimize takes the graph over instead of copying
  // it, and puts it back, node flags as the phase left them, when it returns.
  // Only optimize reads it.
  Geometry* lent_geometry = nullptr;
  // Set with lent_geometry by a driver that writes the phase's positions
  // over the lent graph afterwards: the graph's node coordinates then hold
  // the positions a line search sets aside, and come back as the phase left
  // them rather than as lent.
  bool lent_coordinates_free = false;
  // Set by a driver that lends the penalty counts (`penalty_counts` views
  // them) and reads them only once the phase is over: optimize takes the
  // list over instead of copying it, and puts it back, as the phase left
  // it, when it returns. Only optimize reads it.
  std::vector<std::uint8_t>* lent_penalty_counts = nullptr;
  // Whether optimize's result carries the phase's last gradient: a driver
  // that reads only the positions clears it (see CgControls).
  bool keep_gradient = true;
};

// One phase's energy over the node positions: the evaluable form of a
// SmoothingInput.
class ObjectiveState : public Objective {
 public:
  Geometry geometry;
  Positions node_positions;
  // (x, y) per node: the input's lent floats, or the state's own copy of
  // its doubles. The view makes the state unsafe to copy.
  std::span<const float> reference_positions;
  std::vector<std::uint8_t> penalty_counts;
  // Bit 0x10: the node carries the anti-inversion prior. Changed within a
  // phase by refresh_quadratic_flags only, which keeps any_anti_inversion's
  // answer in step.
  std::vector<std::uint8_t> node_flags;
  std::array<std::int64_t, 4> borders{};
  std::int64_t measurement_type = 0;
  std::int64_t prior_type = 0;
  double prior_strength = 0;
  double length_penalty_weight = 0;
  double air_pressure_weight = 0;
  double anti_inv_prior_scale = 0;
  double anti_inv_meas_scale = 0;
  ImageKernel* kernel = nullptr;
  std::shared_ptr<WorkPool> work_pool;  // for the prior terms, when set
  // Whether the graph's node coordinates are free to hold set-aside
  // positions (see SmoothingInput::lent_coordinates_free).
  bool coordinates_as_room = false;

  ObjectiveState() = default;
  ObjectiveState(ObjectiveState&&) = default;
  ObjectiveState& operator=(ObjectiveState&&) = default;
  ObjectiveState(const ObjectiveState&) = delete;
  ObjectiveState& operator=(const ObjectiveState&) = delete;

  Positions& positions() override { return node_positions; }
  std::array<std::int64_t, 4> border_counts() const override { return borders; }
  std::expected<double, InputError> energy_only() override;
  std::expected<double, InputError> energy_with_gradient(std::vector<double>& gradient) override;
  void gradient_only(std::vector<double>& gradient) override;
  void accept() override;
  void set_positions_aside(Positions& room) override;
  void restore_positions(const Positions& room) override;
  void set_aside_and_move(Positions& room, const LineSearchInput& input, std::span<const double> direction,
                          double step) override;
  void restore_and_move(const Positions& room, const LineSearchInput& input, std::span<const double> direction,
                        double step) override;
  WorkPool* pool() const override { return work_pool && work_pool->threads() > 1 ? work_pool.get() : nullptr; }

  // The state's own references, for an input that lends none.
  void keep_references(std::vector<float> references);
  void synchronize_published_coordinates();
  void refresh_quadratic_flags();

 private:
  std::expected<double, InputError> evaluate(std::vector<double>* gradient);
  // Nodes begin .. end - 1 of the graph take their positions' coordinates,
  // or the positions the graph's.
  void coordinates_from_positions(std::size_t begin, std::size_t end);
  void positions_from_coordinates(std::size_t begin, std::size_t end);
  // What evaluate's pass over the nodes finds: whether every position is
  // finite, and the anti-inversion pull's sum, in node order.
  struct NodeChecks {
    std::atomic<bool> finite{true};
    double anti = 0;
  };
  // Nodes begin .. end - 1 of that pass: clears `finite` at a non-finite
  // position (and stops), else lists the pull's terms that are not +0.
  void check_nodes(std::size_t begin, std::size_t end, std::vector<double>& terms, std::atomic<bool>& finite) const;
  // The gradient, when given, is all +0 on entry, but with `checks` on the
  // pool: it is then only of the right size, the pass writes every entry,
  // and it takes evaluate's pass over the nodes along. Without
  // `want_energy` (and with a gradient) the value returned may be anything:
  // the pool then leaves the prior's sums out. With `distances` a pass on
  // the pool sets it to distance_sum() as well, added beside the prior's sums.
  double contour_terms(std::vector<double>* gradient, bool want_energy = true,
                       std::optional<double>* distances = nullptr, NodeChecks* checks = nullptr) const;
  // Whether any node carries the anti-inversion prior (else all its terms are +0).
  bool any_anti_inversion() const;
  // Whether the prior terms go to the pool (the incidence lists built).
  bool prior_incidence() const;
  bool prior_on_pool(bool with_gradient) const;
  // With the energy the air pressure's sum goes to `air`; the small
  // regions' excess areas are left in air_excess_ either way.
  double pooled_prior_sums(std::vector<double>* gradient, bool want_energy, std::optional<double>* distances,
                           NodeChecks* checks, double& air) const;
  // For the prior terms on a pool, built on first use (the contours do not
  // change within a phase): every contour position in order, with its
  // region, and for every node the positions it stands at. The terms that
  // reach a node are those of the positions before, at and after each of
  // them (see pooled_prior_sums).
  struct PriorIncidence {
    bool built = false;
    std::size_t positions = 0;
    // The ranges of positions the pool's prior passes are cut into, fixed
    // when built: the nodes marked kLocal are local to these ranges.
    std::size_t tasks = 0;
    // Per region its first position, then the position count. A list of
    // every position's region would take as much room as `at`, there when
    // the phase peaks; the region of a block's first position, then a few
    // steps along `first`, finds it as well.
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> block_region;  // per kBlock positions
    std::vector<std::uint32_t> small;         // the regions under air pressure, ascending
    static constexpr std::uint32_t kBlock = 32;
    std::uint32_t region_of(std::uint32_t j) const {
      std::uint32_t r = block_region[j / kBlock];
      while (first[r + 1] <= j) ++r;
      return r;
    }
    // Per node: its first entry in `at`, with kTangled set when those three
    // positions do not follow one another entry after entry, and kLocal when
    // every term that reaches the node is worked out in one range of
    // positions of the pool's passes (see pooled_prior_sums); then the entry count.
    std::vector<std::uint32_t> start;
    std::vector<std::uint32_t> at;  // the positions of each node, ascending
    std::vector<bool> first_at;     // per position: whether it is its node's first
    static constexpr std::uint32_t kTangled = std::uint32_t{1} << 31;
    static constexpr std::uint32_t kLocal = std::uint32_t{1} << 30;
    static constexpr std::uint32_t kEntry = kLocal - 1;
    bool local(std::uint64_t x) const { return (start[x] & kLocal) != 0; }
  };
  mutable PriorIncidence incidence_;
  mutable std::optional<bool> any_anti_;                          // any_anti_inversion's answer, once asked
  std::vector<float> own_references_;                             // when the input lends none
  mutable std::vector<double> air_excess_;                        // per region of incidence_.small
  mutable std::vector<std::vector<double>> anti_terms_of_range_;  // the measurement's nonzero anti-inversion terms
  void measurement_gradient(std::vector<double>& gradient) const;
  // A gradient entry of +0 for every node coordinate.
  void zero_gradient(std::vector<double>& gradient) const;
  std::span<const double> kernel_coordinates() const;
  // The measurement of the plain distance types (0 and 2), in node order.
  double distance_sum() const;
  // Node v's share of it.
  [[gnu::always_inline]] double distance_term(std::size_t v) const {
    const double dx = node_positions[v][0] - reference_positions[2 * v];
    const double dy = node_positions[v][1] - reference_positions[2 * v + 1];
    if (measurement_type == 0) return dx * dx + dy * dy;
    const double d = std::max(std::sqrt(dx * dx + dy * dy) - 0.7, 0.0);
    return d * d;
  }
};

// With `take_over` (the graph input.geometry points at), the state moves the
// graph in instead of copying it, and the caller takes it back from the
// state; on an error it is back in place already. `take_counts` (the list
// input.penalty_counts views) is taken over and given back the same way.
std::expected<ObjectiveState, InputError> read_objective_input(SmoothingInput& input, Geometry* take_over = nullptr,
                                                               std::vector<std::uint8_t>* take_counts = nullptr);
// The input's image kernel, checked against the graph the phase runs on.
std::expected<std::reference_wrapper<ImageKernel>, InputError> read_image_kernel(SmoothingInput& input,
                                                                                 const Geometry& geometry);

// Whether every position is finite, and the sentence when one is not.
bool positions_finite(const Positions& positions, WorkPool* pool = nullptr);
inline constexpr std::string_view kNonFinitePositions = "Smoothing moved a contour node to a non-finite position.";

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

}  // namespace smoothing
}  // namespace quillory
