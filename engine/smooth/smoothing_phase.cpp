/*
 * Checks one phase's raw controls and turns them into the typed inputs of the line search and the
 * contour repair. The controls arrive as doubles that may be NaN, so the range tests are written
 * to fail on NaN. Checks run in a fixed order and the first that fails decides the InputError
 * returned. The two readers share ObjectiveState: read_prepared_repair may set its kernel, and
 * read_line_search_input holds the image dimensions against that kernel once there is one.
 */
#include "engine/smooth/smoothing_phase.h"

#include <atomic>
#include <cmath>
#include <string>

#include "engine/core/work_pool.h"

namespace quillory::smoothing {

namespace {

// Nearby-edge lists checked per task of the pool, at the least.
constexpr std::size_t kListsPerRange = 4096;

}  // namespace

// Only the presence of the triple is checked: a NaN element is returned as a value, for the caller
// to judge. A phase above 2 makes at() throw instead of giving an InputError.
std::expected<double, InputError> phase_value(const PhaseValues& values, std::string_view name, std::uint64_t phase) {
  if (!values) return pixel_input::fail(std::string(name) + " must supply three phase values.");
  return values->at(phase);
}

const SmoothingPhaseControls& phase_controls(const SmoothingInput& input) {
  return input.parameters.phases.at(input.phase);
}

bool nonnegative(double v) { return std::isfinite(v) && v >= 0; }

// With int32 bounds, a value that passes converts to an integer exactly: 2.5 fails the trunc test
// and 2147483648 the upper bound.
bool integral_in(double v, double lo, double hi) {
  return std::isfinite(v) && v == std::trunc(v) && v >= lo && v <= hi;
}

std::expected<LineSearchInput, InputError> read_line_search_input(const SmoothingInput& input,
                                                                  const ObjectiveState& state,
                                                                  std::span<const double> direction, double epsilon) {
  using pixel_input::fail;
  if (!integral_in(input.width, 2, 2147483647) || !integral_in(input.height, 2, 2147483647))
    return fail("Line search needs positive image dimensions of at least two pixels.");
  if (state.kernel != nullptr && (static_cast<double>(state.kernel->width()) != input.width ||
                                  static_cast<double>(state.kernel->height()) != input.height))
    return fail("Line-search dimensions must match the prepared image model.");
  const std::size_t nodes = state.node_positions.size();
  // Ten nodes need twenty values. The size is settled first, and the loop stops at the first value
  // that is not finite.
  bool direction_ok = direction.size() == 2 * nodes;
  for (std::size_t k = 0; direction_ok && k < direction.size(); ++k) direction_ok = std::isfinite(direction[k]);
  if (!direction_ok) return fail("Line-search direction needs two finite double channels per node.");
  if (!std::isfinite(epsilon) || !(epsilon > 0)) return fail("Line-search epsilon must be finite and positive.");

  LineSearchInput line;
  const auto [l, r, t, b] = state.borders;
  // Border nodes fill the front of the node list, so their four counts add up to the first
  // interior id: with counts 4, 4, 3 and 3, ids 0 to 13 are refused and 14 is the first accepted.
  const std::int64_t first_interior = l + r + t + b;
  for (std::int64_t id : input.near_border_nodes) {
    if (id < first_interior || static_cast<std::uint64_t>(id) >= nodes)
      return fail("Line search needs the prepared cache of near-border interior node identifiers.");
    line.near_border_nodes.push_back(static_cast<std::uint64_t>(id));
  }

  const SmoothingPhaseControls& c = phase_controls(input);
  // Equal epsilon bounds pass, but the lower one must be above zero. Step size, step fraction and
  // tolerance may be zero, while at least one pass is required.
  const bool ok = std::isfinite(c.cg_max_eps) && std::isfinite(c.cg_min_eps) && c.cg_min_eps > 0 &&
                  c.cg_max_eps >= c.cg_min_eps && nonnegative(c.cg_max_step_size) && nonnegative(c.cg_step_fraction) &&
                  nonnegative(c.cg_quad_line_srch_rel_tol) &&
                  integral_in(c.cg_quad_line_srch_max_iter, 1, 2147483647) &&
                  (c.cg_use_eps_from_step == 0 || c.cg_use_eps_from_step == 1);
  if (!ok) return fail("Invalid quadratic line-search phase controls.");
  line.width = input.width;
  line.height = input.height;
  line.epsilon = epsilon;
  line.min_epsilon = c.cg_min_eps;
  line.max_epsilon = c.cg_max_eps;
  line.max_step_size = c.cg_max_step_size;
  line.step_fraction = c.cg_step_fraction;
  line.relative_tolerance = c.cg_quad_line_srch_rel_tol;
  line.max_passes = static_cast<std::int64_t>(c.cg_quad_line_srch_max_iter);
  line.use_eps_from_step = c.cg_use_eps_from_step == 1;
  return line;
}

std::expected<std::optional<smoothing_repair::ContourRepair>, InputError> read_prepared_repair(SmoothingInput& input,
                                                                                               ObjectiveState& state) {
  using pixel_input::fail;
  // No lists means no repair, which is a success holding an empty optional. Callers therefore have
  // three outcomes to tell apart: an error, no repair, and a repair.
  if (input.nearby_edges == nullptr) return std::optional<smoothing_repair::ContourRepair>{};
  const auto& lists = *input.nearby_edges;
  if (lists.size() != state.node_positions.size() || !integral_in(input.repair_interval, 1, 2147483647))
    return fail("Contour repair needs fixed nearby edges per node and a positive int32 repair interval.");
  // The lists are checked range by range on the pool: on the caller alone
  // the check would keep the pool's workers waiting.
  std::atomic<bool> named = true;
  // Tasks only ever change the flag from true to false and pass no other data through it, so
  // relaxed order is enough. A bad entry ends its own range at once, and the other ranges stop
  // before their next node.
  WorkPool::split(state.pool(), lists.size(), kListsPerRange, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t node = begin; node < end && named.load(std::memory_order_relaxed); ++node) {
      for (const auto& [region, position] : lists[node]) {
        // The region is tested first, as the second test indexes the regions with it.
        if (region >= state.geometry.regions.size() || position >= state.geometry.regions[region].contour.size()) {
          named.store(false, std::memory_order_relaxed);
          return;
        }
      }
    }
  });
  if (!named.load(std::memory_order_relaxed))
    return fail("Nearby contour edges must identify existing region samples.");
  // An existing kernel is reused. A new one is read only after the lists have passed, and the
  // state keeps just a pointer to it, so the kernel must outlive the state's use of it.
  if (state.kernel == nullptr) {
    auto kernel = read_image_kernel(input, state.geometry);
    if (!kernel) return std::unexpected(kernel.error());
    state.kernel = &kernel->get();
  }
  // Passing the address selects the borrowing constructor, which copies no lists: they must stay
  // alive and in place as long as the repair is used.
  return std::optional<smoothing_repair::ContourRepair>(std::in_place, state.geometry.regions.size(), &lists);
}

}  // namespace quillory::smoothing
