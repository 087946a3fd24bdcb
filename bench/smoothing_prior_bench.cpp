// One evaluation of the smoothing objective's contour prior on the contour
// graph of a 1000 x 1000 photograph-like image (and of a noisy one, of many
// short contours), as the optimiser asks for
// it: the energy alone, the energy with its gradient, and the gradient
// alone, on one thread (the serial pass), on a pool of two (the pooled
// energy's own work, least disturbed by other load on the machine), of
// three (the fewest the gradient goes to the pool on, and a run that fits
// a few cores set aside on a shared machine), of four and on one thread per
// hardware thread.
// The measurement is the plain reference distance, so the figures are those
// of the prior (and the few per-node passes around it), not of the image
// kernel. The segmentation and the graph are made once, outside the timing.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_photograph.h"
#include "bench/trace_inputs.h"
#include "engine/core/json_read.h"
#include "engine/core/work_pool.h"
#include "engine/document/settings.h"
#include "engine/segment/segmentation.h"
#include "engine/smooth/contour_initialization.h"
#include "engine/smooth/contours.h"
#include "engine/smooth/smoothing_objective.h"

namespace {

using namespace quillory;

struct Graph {
  std::optional<ContourSmoothingState> state;
  std::vector<std::int64_t> near_border;
  SmoothingParameters parameters;
  std::string error;
};

Json parameters_for(const char* stage) {
  return *settings::resolve_parameters(
      {{"stage", stage}, {"mode", "basic"}, {"category", "photograph"}, {"quality", "high"}});
}

constexpr std::uint64_t kSize = 1000;

// The graph of one 1000 x 1000 image, BGRA.
Graph graph_of(const std::vector<std::uint8_t>& pixels) {
  Graph g;
  auto segments = segmentation::segment(pixels, kSize, kSize, parameters_for("segmentation"), std::nullopt);
  if (!segments) {
    g.error = segments.error().message;
    return g;
  }
  ContourInput in;
  in.labels.assign(segments->labels.begin(), segments->labels.end());
  in.counts.assign(segments->counts.begin(), segments->counts.end());
  in.colors.assign(segments->color_indices.begin(), segments->color_indices.end());
  in.palette.assign(segments->palette.begin(), segments->palette.end());
  in.width = in.height = static_cast<double>(kSize);
  in.anti_alias = true;
  auto extracted = contours::extract_contours(in);
  if (!extracted) {
    g.error = extracted.error().message;
    return g;
  }
  auto state = contour_initialization::create_contour_smoothing_state(kSize, kSize, true, std::move(*extracted));
  if (!state) {
    g.error = state.error().message;
    return g;
  }
  // Off the pixel grid, as during a phase, with a few nodes under the
  // anti-inversion prior.
  std::mt19937 random(5);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  for (Node& node : state->geometry.nodes) {
    node.x += jitter(random);
    node.y += jitter(random);
    if (random() % 50 == 0) node.flags |= smoothing_repair::kFlagQuadratic;
  }
  g.near_border.assign(state->near_border_nodes.begin(), state->near_border_nodes.end());
  Json parameters = parameters_for("smoothing");
  parameters["ContourSmoother::measurement_types"] = {0, 0, 0};
  g.parameters = SmoothingParameters::from_json(parameters);
  g.state = std::move(*state);
  return g;
}

const Graph& photograph_graph() {
  static const Graph graph = graph_of(bench_photograph::photograph(kSize, kSize, kSize / 500.0));
  return graph;
}

// Many small patches under noise, as the automatic trace's noisy input:
// about twice the contour positions of the photograph, on short contours.
const Graph& noisy_graph() {
  static const Graph graph = graph_of(bench_inputs::noisy_photograph(kSize, kSize, kSize * kSize / 80).bgra);
  return graph;
}

enum class Ask { energy, energy_and_gradient, gradient };

// Arguments: what is asked, threads (0: one per hardware thread).
void run_prior(benchmark::State& state, const Graph& g) {
  if (!g.state) {
    state.SkipWithError(g.error.c_str());
    return;
  }
  const auto ask = static_cast<Ask>(state.range(0));
  smoothing::SmoothingInput input;
  input.geometry = &g.state->geometry;
  input.lent_references = g.state->reference_positions;
  input.penalty_counts = g.state->penalty_counts;
  input.border_counts = g.state->border_counts;
  input.parameters = g.parameters;
  input.near_border_nodes = g.near_border;
  input.phase = 1;
  input.width = input.height = 1000;
  input.work_pool = std::make_shared<WorkPool>(static_cast<std::uint32_t>(state.range(1)));
  auto objective = smoothing::read_objective_input(input);
  if (!objective) {
    state.SkipWithError(objective.error().message.c_str());
    return;
  }
  std::vector<double> gradient;
  for (auto _ : state) {
    if (ask == Ask::energy) {
      benchmark::DoNotOptimize(*objective->energy_only());
    } else if (ask == Ask::energy_and_gradient) {
      benchmark::DoNotOptimize(*objective->energy_with_gradient(gradient));
    } else {
      objective->gradient_only(gradient);
    }
    benchmark::DoNotOptimize(gradient.data());
  }
  std::size_t positions = 0;
  for (const Region& region : g.state->geometry.regions) positions += region.contour.size();
  state.counters["positions"] = static_cast<double>(positions);
}

void BM_PhotographPrior(benchmark::State& state) { run_prior(state, photograph_graph()); }
void BM_NoisyPhotographPrior(benchmark::State& state) { run_prior(state, noisy_graph()); }

BENCHMARK(BM_PhotographPrior)
    ->ArgNames({"ask", "threads"})
    ->ArgsProduct({{0, 1, 2}, {1, 2, 3, 4, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoisyPhotographPrior)
    ->ArgNames({"ask", "threads"})
    ->ArgsProduct({{0, 1, 2}, {1, 3, 4, 0}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
