#pragma once
// The nonlinear conjugate-gradient optimiser of contour smoothing with its
// two line searches (quadratic, seeing/blind). It works on the abstract
// Objective, so it can be exercised on any differentiable function of
// positions; the smoothing energy is one such objective.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/json_read.h"
#include "engine/core/pixel_input.h"
#include "engine/core/work_pool.h"
#include "engine/smooth/smoothing_repair.h"

namespace quillory {
namespace smoothing {

// One (x, y) per node: the optimisation variables.
using Positions = std::vector<std::array<double, 2>>;

struct LineSearchInput;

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
  // The positions of the last evaluation are accepted. An energy that keeps
  // records between evaluations (the image energy does) starts every later
  // evaluation from the records of the accepted positions, so that a
  // rejected trial leaves nothing behind.
  virtual void accept() {}
  // A line-search pass sets the positions it starts from aside and may put
  // them back. By default they go into `room`, a list the search keeps; an
  // energy with room of its own for them keeps them there instead, one list
  // of node positions fewer while the search runs.
  virtual void set_positions_aside(Positions& room) { room = positions(); }
  virtual void restore_positions(const Positions& room) { positions() = room; }
  // set_positions_aside, or restore_positions, and then move_points by
  // `step`: an energy that keeps the positions in room of its own may copy
  // and move each node in one pass.
  virtual void set_aside_and_move(Positions& room, const LineSearchInput& input, std::span<const double> direction,
                                  double step);
  virtual void restore_and_move(const Positions& room, const LineSearchInput& input, std::span<const double> direction,
                                double step);
  // Threads for the per-node arithmetic of the line searches (each node's
  // values computed as on one thread); null keeps it on the caller.
  virtual WorkPool* pool() const { return nullptr; }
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
  // Whether the result carries the last gradient (stored_gradient). A
  // caller that reads only the positions clears it, so that the gradient
  // before last need not stay beside a line search's own.
  bool keep_gradient = true;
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
// With `before`, every range of nodes is handed to before(begin, end) just
// ahead of its move, on the thread that moves it.
void move_points(Positions& positions, const std::array<std::int64_t, 4>& border_counts, const LineSearchInput& input,
                 std::span<const double> direction, double step, WorkPool* pool = nullptr,
                 const std::function<void(std::size_t begin, std::size_t end)>& before = {});

// A wanted gradient is written into `spare` (a buffer the caller has no
// further use for), so that the search does not allocate one beside it.
std::expected<LineOutcome, InputError> quadratic_line(Objective& objective, const LineSearchInput& input,
                                                      std::span<const double> direction, double energy,
                                                      bool want_gradient, std::vector<double> spare = {});

std::expected<LineOutcome, InputError> cached_line(Objective& objective, const LineSearchInput& input,
                                                   std::span<const double> direction, CachedLineState& cache,
                                                   double energy, double previous_step, std::int64_t iteration,
                                                   bool want_gradient, std::vector<double> spare = {});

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
}  // namespace smoothing
}  // namespace quillory
