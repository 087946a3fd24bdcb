// The crossing repair that smoothing runs after its line searches: one full
// check of every contour (`ContourRepair::all`) and the gathering of the
// nearby edge lists it reads, on the contours of a 1000 x 1000 anti-aliased
// text and of a scanned drawing, on one thread and on one per hardware
// thread. The nodes are shaken a little first, as smoothing leaves them, so
// that some contours come close enough to need the exact tests. The
// segmentation and the contours are made once, outside the timings.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/smoothing_run.h"
#include "bench/trace_inputs.h"
#include "engine/core/work_pool.h"
#include "engine/document/settings.h"
#include "engine/segment/segmentation.h"
#include "engine/smooth/contour_neighborhoods.h"
#include "engine/smooth/contours.h"
#include "engine/smooth/smoothing_repair.h"

namespace {

using namespace quillory;

struct Prepared {
  Geometry geometry;
  smoothing_repair::NearbyEdges lists;
  std::vector<std::array<double, 2>> positions;
  std::string error;
};

Prepared failed(std::string message) {
  Prepared p;
  p.error = std::move(message);
  return p;
}

Prepared prepare(const bench_inputs::Image& image) {
  Prepared p;
  const auto parameters = settings::resolve_parameters(
      {{"stage", "segmentation"}, {"mode", "basic"}, {"category", "artwork-with-blending"}, {"quality", "high"}});
  if (!parameters) return failed(parameters.error().message);
  auto segments = segmentation::segment(image.bgra, image.width, image.height, *parameters, std::nullopt, 0);
  if (!segments) return failed(segments.error().message);
  const ContourInput in = bench_smoothing::contour_input(*segments, image.width, image.height, true);
  auto geometry = contours::extract_contours(in);
  if (!geometry) return failed(geometry.error().message);
  p.geometry = std::move(*geometry);
  auto nearby = contour_neighborhoods::prepare_contour_neighborhoods(p.geometry);
  if (!nearby) return failed(nearby.error().message);
  p.lists = std::move(nearby->nearby_edges);
  // Up to 0.6 pixel either way in each direction: nodes a pixel apart can
  // then cross.
  bench_inputs::Lcg random(11);
  for (const Node& node : p.geometry.nodes)
    p.positions.push_back({node.x + (random.next() - 0.5) * 1.2, node.y + (random.next() - 0.5) * 1.2});
  return p;
}

const Prepared& text() {
  static const Prepared p = prepare(bench_inputs::antialiased_text(1000, 1000));
  return p;
}
const Prepared& scan() {
  static const Prepared p = prepare(bench_inputs::scanned_drawing(1000, 1000));
  return p;
}

std::uint32_t threads_of(const benchmark::State& state) {
  return state.range(0) == 0 ? std::max(1u, std::thread::hardware_concurrency())
                             : static_cast<std::uint32_t>(state.range(0));
}

// One full check per iteration; items are contour edges, "tested" the pairs
// of edges each check looks at.
void run_repair(benchmark::State& state, const Prepared& p) {
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  Geometry geometry = p.geometry;
  std::vector<std::uint8_t> penalties(geometry.nodes.size(), 0);
  smoothing_repair::ContourRepair repair(geometry.regions.size(), &p.lists);
  const std::uint32_t threads = threads_of(state);
  if (threads > 1) repair.set_work_pool(std::make_shared<WorkPool>(threads));
  const smoothing_repair::RepairView view{geometry, penalties, p.positions};
  // Each edge is tested against the edges listed at its start node.
  std::size_t edges = 0, tested = 0;
  for (const Region& region : geometry.regions) {
    edges += region.contour.size();
    for (const std::uint64_t node : region.contour) tested += p.lists[node].size();
  }
  std::int64_t changes = 0;
  for (auto _ : state) changes = repair.all(view);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * edges));
  state.counters["edges"] = static_cast<double>(edges);
  state.counters["tested"] = static_cast<double>(tested);
  state.counters["changes"] = static_cast<double>(changes);
}

// The lists gathered from the unshaken nodes per iteration.
void run_lists(benchmark::State& state, const Prepared& p) {
  if (!p.error.empty()) {
    state.SkipWithError(p.error.c_str());
    return;
  }
  const std::uint32_t threads = threads_of(state);
  std::unique_ptr<WorkPool> pool = threads > 1 ? std::make_unique<WorkPool>(threads) : nullptr;
  for (auto _ : state) {
    auto lists = contour_neighborhoods::prepare_contour_neighborhoods(p.geometry, pool.get());
    benchmark::DoNotOptimize(lists);
  }
  state.counters["nodes"] = static_cast<double>(p.geometry.nodes.size());
}

void BM_RepairAllText(benchmark::State& state) { run_repair(state, text()); }
void BM_RepairAllScan(benchmark::State& state) { run_repair(state, scan()); }
void BM_NearbyListsText(benchmark::State& state) { run_lists(state, text()); }
void BM_NearbyListsScan(benchmark::State& state) { run_lists(state, scan()); }

// Threads: 1, and 0 for one per hardware thread.
BENCHMARK(BM_RepairAllText)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepairAllScan)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NearbyListsText)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NearbyListsScan)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
