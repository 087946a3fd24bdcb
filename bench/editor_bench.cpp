// Region editor speed on a 500 x 300 segmentation (150,000 pixels) of a few
// blocks: 1,000 pencil strokes of short gesture-sized segments, 1,000
// undo/redo steps over that history, and one undo after 1,000 edits, which
// replays the whole remaining history from the unedited raster. The mixed
// variant makes every tenth edit a fill, which a replay has to flood again.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "bench/bench_random.h"
#include "engine/core/json_read.h"
#include "engine/document/edit/segmentation_editor.h"

namespace {

using quillory::Json;
using quillory::SegmentationEditor;

constexpr std::uint64_t kWidth = 500;
constexpr std::uint64_t kHeight = 300;
constexpr std::uint32_t kColors[] = {0xFF2040C0u, 0xFF30A050u, 0xFFE0D020u, 0xFF808080u};

using quillory::bench_random::next_random;

std::vector<std::uint8_t> blocks() {
  std::vector<std::uint8_t> bytes(kWidth * kHeight * 4);
  for (std::uint64_t y = 0; y < kHeight; ++y) {
    for (std::uint64_t x = 0; x < kWidth; ++x) {
      const std::uint32_t c = kColors[(x / 125 + y / 100) % 4];
      for (int k = 0; k < 4; ++k)
        bytes[(y * kWidth + x) * 4 + static_cast<std::uint64_t>(k)] = static_cast<std::uint8_t>(c >> (8 * k));
    }
  }
  return bytes;
}

Json unit_color(std::uint32_t v) {
  Json c = Json::array();
  for (int i = 0; i < 4; ++i) c.push_back(((v >> (8 * i)) & 0xFFu) / 255.0);
  return c;
}

SegmentationEditor make_editor() {
  const std::vector<std::uint8_t> raster = blocks();
  const std::vector<double> white = {1, 1, 1, 1}, paint = {0, 0, 0, 1};
  auto e = SegmentationEditor::create(kWidth, kHeight, raster, raster, white, paint, 0);
  if (!e) throw std::runtime_error(e.error().message);
  return std::move(*e);
}

// Edit i of the benchmark's history: a stroke of up to about 16 pixels, or
// (in the mixed history) every tenth edit a fill.
Json edit(std::uint32_t& seed, int i, bool mixed) {
  const std::uint32_t color = kColors[next_random(seed) % 4];
  const double x = (next_random(seed) % (kWidth * 64)) / 64.0;
  const double y = (next_random(seed) % (kHeight * 64)) / 64.0;
  if (mixed && i % 10 == 9) {
    return Json{{"tool", "fill"}, {"x", static_cast<int>(x)}, {"y", static_cast<int>(y)}, {"color", unit_color(color)}};
  }
  const double dx = static_cast<double>(next_random(seed) % 2049) / 64.0 - 16.0;
  const double dy = static_cast<double>(next_random(seed) % 2049) / 64.0 - 16.0;
  const double x1 = std::min(std::max(x + dx, 0.0), kWidth - 0.5);
  const double y1 = std::min(std::max(y + dy, 0.0), kHeight - 0.5);
  return Json{{"tool", "pencil"}, {"from", {x, y}}, {"to", {x1, y1}}, {"color", unit_color(color)}};
}

void build_history(SegmentationEditor& e, int count, bool mixed) {
  std::uint32_t seed = 2024;
  for (int i = 0; i < count; ++i) {
    if (!e.apply(edit(seed, i, mixed))) throw std::runtime_error("edit failed");
  }
}

void BM_EditorPencilStrokes(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    SegmentationEditor e = make_editor();
    state.ResumeTiming();
    build_history(e, 1000, false);
    benchmark::DoNotOptimize(e.raster().data());
    state.counters["records"] = static_cast<double>(e.undo_records().size());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_EditorPencilStrokes)->Unit(benchmark::kMillisecond);

// 500 undo steps from the full history, then 500 redo steps back.
void BM_EditorUndoRedoSteps(benchmark::State& state) {
  const bool mixed = state.range(0) != 0;
  SegmentationEditor e = make_editor();
  build_history(e, 1000, mixed);
  for (auto _ : state) {
    for (int i = 0; i < 500; ++i) {
      if (!e.undo()) throw std::runtime_error("undo failed");
    }
    for (int i = 0; i < 500; ++i) {
      if (!e.redo()) throw std::runtime_error("redo failed");
    }
    benchmark::DoNotOptimize(e.raster().data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_EditorUndoRedoSteps)->Arg(0)->Arg(1)->ArgNames({"mixed"})->Unit(benchmark::kMillisecond);

// One undo with 1,000 records in the history (the redo that restores the
// history between iterations is not timed).
void BM_EditorOneUndoAfter1000Edits(benchmark::State& state) {
  const bool mixed = state.range(0) != 0;
  SegmentationEditor e = make_editor();
  build_history(e, 1000, mixed);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto s = e.undo();
    const auto end = std::chrono::steady_clock::now();
    if (!s) throw std::runtime_error("undo failed");
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (!e.redo()) throw std::runtime_error("redo failed");
  }
}
BENCHMARK(BM_EditorOneUndoAfter1000Edits)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"mixed"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
