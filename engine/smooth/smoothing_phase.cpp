#include "engine/smooth/smoothing_phase.h"

#include <cmath>
#include <string>

namespace quillory::smoothing {

namespace {

constexpr std::string_view kPrefix = "ContourSmoother::";

}  // namespace

std::expected<double, InputError> phase_value(const Json& parameters, std::string_view name, std::uint64_t phase) {
  const Json* v = json_read::find(parameters, std::string(kPrefix) + std::string(name));
  if (v == nullptr || !v->is_array() || v->size() != 3)
    return pixel_input::fail(std::string(name) + " must supply three phase values.");
  return json_read::number_value((*v)[phase]).value_or(std::nan(""));
}

double scalar_value(const Json& parameters, std::string_view key) {
  const Json* v = json_read::find(parameters, key);
  if (v == nullptr) return std::nan("");
  return json_read::number_value(*v).value_or(std::nan(""));
}

double phase_control(const Json& parameters, std::uint64_t phase, std::string_view name) {
  return scalar_value(parameters, std::string(kPrefix) + "phase_" + std::to_string(phase) + "." + std::string(name));
}

bool nonnegative(double v) { return std::isfinite(v) && v >= 0; }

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
  bool direction_ok = direction.size() == 2 * nodes;
  for (std::size_t k = 0; direction_ok && k < direction.size(); ++k) direction_ok = std::isfinite(direction[k]);
  if (!direction_ok) return fail("Line-search direction needs two finite double channels per node.");
  if (!std::isfinite(epsilon) || !(epsilon > 0)) return fail("Line-search epsilon must be finite and positive.");

  LineSearchInput line;
  const auto [l, r, t, b] = state.borders;
  const std::int64_t first_interior = l + r + t + b;
  for (std::int64_t id : input.near_border_nodes) {
    if (id < first_interior || static_cast<std::uint64_t>(id) >= nodes)
      return fail("Line search needs the prepared cache of near-border interior node identifiers.");
    line.near_border_nodes.push_back(static_cast<std::uint64_t>(id));
  }

  const Json& params = *input.parameters;
  const std::uint64_t phase = input.phase;
  const double max_eps = phase_control(params, phase, "cg_max_eps");
  const double min_eps = phase_control(params, phase, "cg_min_eps");
  const double max_step = phase_control(params, phase, "cg_max_step_size");
  const double fraction = phase_control(params, phase, "cg_step_fraction");
  const double rel_tol = phase_control(params, phase, "cg_quad_line_srch_rel_tol");
  const double passes = phase_control(params, phase, "cg_quad_line_srch_max_iter");
  const double from_step = phase_control(params, phase, "cg_use_eps_from_step");
  const bool ok = std::isfinite(max_eps) && std::isfinite(min_eps) && min_eps > 0 && max_eps >= min_eps &&
                  nonnegative(max_step) && nonnegative(fraction) && nonnegative(rel_tol) &&
                  integral_in(passes, 1, 2147483647) && (from_step == 0 || from_step == 1);
  if (!ok) return fail("Invalid quadratic line-search phase controls.");
  line.width = input.width;
  line.height = input.height;
  line.epsilon = epsilon;
  line.min_epsilon = min_eps;
  line.max_epsilon = max_eps;
  line.max_step_size = max_step;
  line.step_fraction = fraction;
  line.relative_tolerance = rel_tol;
  line.max_passes = static_cast<std::int64_t>(passes);
  line.use_eps_from_step = from_step == 1;
  return line;
}

std::expected<std::optional<smoothing_repair::ContourRepair>, InputError> read_prepared_repair(SmoothingInput& input,
                                                                                               ObjectiveState& state) {
  using pixel_input::fail;
  if (input.nearby_edges == nullptr) return std::optional<smoothing_repair::ContourRepair>{};
  const auto& lists = *input.nearby_edges;
  if (lists.size() != state.node_positions.size() || !integral_in(input.repair_interval, 1, 2147483647))
    return fail("Contour repair needs fixed nearby edges per node and a positive int32 repair interval.");
  for (const auto& list : lists) {
    for (const auto& [region, position] : list) {
      if (region >= state.geometry.regions.size() || position >= state.geometry.regions[region].contour.size())
        return fail("Nearby contour edges must identify existing region samples.");
    }
  }
  if (state.kernel == nullptr) {
    auto kernel = read_image_kernel(input);
    if (!kernel) return std::unexpected(kernel.error());
    state.kernel = &kernel->get();
  }
  return std::optional<smoothing_repair::ContourRepair>(std::in_place, state.geometry.regions.size(), &lists);
}

}  // namespace quillory::smoothing
