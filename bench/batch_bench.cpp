// A batch of 20 generated 500 x 300 images (half flat artwork, half
// photograph-like) converted to SVG by the batch runner, against the same
// images traced one after another through the document in a plain loop
// (its automatic run, and the same stage choices as the runner's).
// The runner's own work (output preparation, the log, events, the checks
// around each file) should cost under 5 % of the tracing; the combined
// benchmark runs the loop (bare and watched by a progress observer) and the
// batch in the same iterations and reports those shares.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/batch/batch_runner.h"
#include "engine/core/platform.h"
#include "engine/decode/image_input.h"
#include "engine/document/session.h"
#include "tests/engine/batch/batch_test_images.h"

namespace {

namespace fs = std::filesystem;
using quillory::batch_test::Rgba;

constexpr std::uint32_t kWidth = 500;
constexpr std::uint32_t kHeight = 300;
constexpr int kImages = 20;

std::uint32_t next(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 24;
}

// Flat artwork: a background, two rectangles and a disc in four colours.
quillory::batch_test::Bytes flat_image(int seed) {
  const Rgba colors[4] = {{245, 240, 230, 255},
                          {static_cast<std::uint8_t>(40 + seed * 9), 90, 160, 255},
                          {200, static_cast<std::uint8_t>(60 + seed * 7), 40, 255},
                          {30, 140, static_cast<std::uint8_t>(70 + seed * 5), 255}};
  return quillory::batch_test::png(kWidth, kHeight, [&](std::uint32_t x, std::uint32_t y) {
    const double dx = static_cast<double>(x) - 330.0 - seed * 3;
    const double dy = static_cast<double>(y) - 150.0;
    if (dx * dx + dy * dy < 80.0 * 80.0) return colors[3];
    if (x > 40u + seed && x < 220 && y > 30 && y < 140) return colors[1];
    if (x > 90 && x < 260 && y > 170u + seed && y < 270) return colors[2];
    return colors[0];
  });
}

// Photograph-like: smooth gradients with a little noise.
quillory::batch_test::Bytes photo_image(int seed) {
  std::uint32_t state = static_cast<std::uint32_t>(seed) + 1;
  return quillory::batch_test::png(kWidth, kHeight, [&](std::uint32_t x, std::uint32_t y) {
    const double wave = std::sin((x + seed * 17) * 0.02) * std::cos(y * 0.03);
    return Rgba{static_cast<std::uint8_t>(x * 200 / kWidth + (next(state) & 15)),
                static_cast<std::uint8_t>(y * 200 / kHeight + (next(state) & 15)),
                static_cast<std::uint8_t>(120 + wave * 100 + (next(state) & 7)), 255};
  });
}

struct BenchFolder {
  fs::path root;
  std::vector<std::string> sources;  // relative to root
  ~BenchFolder() {
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
};

void fill(BenchFolder& f, bool tiny) {
  f.root = fs::temp_directory_path() / ("quillory-bench-batch-" + std::string(tiny ? "tiny-" : "") +
                                        std::to_string(quillory::platform::process_id()));
  fs::remove_all(f.root);
  fs::create_directories(f.root / "in");
  fs::create_directories(f.root / "loop");
  fs::create_directories(f.root / "batch");
  for (int i = 0; i < kImages; ++i) {
    const bool flat = i % 2 == 0;
    const std::string name = (flat ? "flat-" : "photo-") + std::to_string(i) + ".png";
    quillory::batch_test::write_bytes(
        f.root / "in" / name, tiny ? quillory::batch_test::two_color_png(4, 4, {230, 20, 20, 255}, {20, 20, 230, 255})
                                   : (flat ? flat_image(i) : photo_image(i)));
    f.sources.push_back("in/" + name);
  }
}

// Made once, removed at exit.
const BenchFolder& tiny_folder() {
  static BenchFolder made;
  static const bool ready = (fill(made, true), true);
  (void)ready;
  return made;
}

const BenchFolder& folder() {
  static BenchFolder made;
  static const bool ready = (fill(made, false), true);
  (void)ready;
  return made;
}

// What a caller without the runner writes: read, decode, install, trace, save.
void trace_in_loop(const BenchFolder& f, benchmark::State& state) {
  quillory::CoreSession session;
  quillory::ImageDocument document = session.create_document();
  for (const std::string& source : f.sources) {
    auto bytes = quillory::platform::read_file(f.root / source);
    if (!bytes) return state.SkipWithError("cannot read an input");
    auto decoded = quillory::image_input::decode_image(*bytes);
    if (!decoded) return state.SkipWithError(decoded.error().message.c_str());
    if (auto set = document.set_source(decoded->width, decoded->height, decoded->pixels, decoded->has_alpha, 2); !set)
      return state.SkipWithError(set.error().message.c_str());
    quillory::Json controls = quillory::Json::object();
    controls["extension"] = ".png";
    if (auto traced = document.run_automatic_with_observers(controls); !traced)
      return state.SkipWithError(traced.error().message.c_str());
    const fs::path output = f.root / "loop" / (fs::path(source).stem().string() + ".svg");
    if (auto saved = document.save_vector_file(output, quillory::ExportOptions{}); !saved || saved->error)
      return state.SkipWithError("cannot save an output");
  }
}

// The same stage choices as the runner makes, through the document's batch
// operations with no runner around them: the difference to a batch run is
// the runner's own work alone. `watched` passes a progress observer, as the
// runner does to follow progress and cancellation; the document keeps its
// partial fitting result up to date for a watched run, which costs the
// tracing itself a few percent.
void trace_batch_operations_in_loop(const BenchFolder& f, benchmark::State& state, bool watched) {
  const quillory::ProgressObserver progress =
      [](const quillory::DocumentProgress& record,
         const quillory::DocumentSnapshot&) -> std::expected<void, quillory::InputError> {
    benchmark::DoNotOptimize(record.percent);
    return {};
  };
  quillory::CoreSession session;
  quillory::BatchDocument document(session.create_document());
  const quillory::Json controls = quillory::Json::object();
  quillory::Json traced_controls = controls;
  traced_controls["extension"] = ".png";
  for (const std::string& source : f.sources) {
    if (auto loaded = document.run_batch_load(controls, f.root.string(), source, 2); !loaded)
      return state.SkipWithError(loaded.error().message.c_str());
    if (auto traced = document.run_batch_image_with_observers(traced_controls, watched ? &progress : nullptr, nullptr);
        !traced)
      return state.SkipWithError(traced.error().message.c_str());
    const fs::path output = f.root / "loop" / (fs::path(source).stem().string() + ".svg");
    if (auto saved = document.document().save_vector_file(output, quillory::ExportOptions{}); !saved || saved->error)
      return state.SkipWithError("cannot save an output");
  }
}

void run_batch(const BenchFolder& f, benchmark::State& state) {
  quillory::BatchQueue queue(".", f.root.string());
  queue.add_files(f.sources);
  queue.output_directory = "batch";
  queue.format = "svg";
  quillory::CoreSession session;
  quillory::BatchRunner runner(std::move(queue), session);
  const quillory::OverwritePrompt overwrite = [](const std::vector<std::string>&) {
    return quillory::OverwriteDecision::overwrite;
  };
  const quillory::BatchObserver observer =
      [](const quillory::BatchEvent& e) -> std::expected<void, quillory::InputError> {
    benchmark::DoNotOptimize(e.index);
    return {};
  };
  auto result = runner.run(quillory::Json::object(), quillory::Json::object(), overwrite, &observer);
  if (!result) return state.SkipWithError(result.error().message.c_str());
  if (result->written != static_cast<std::size_t>(kImages)) state.SkipWithError("not every file was written");
}

void BM_TraceLoop(benchmark::State& state) {
  const BenchFolder& f = folder();
  for (auto _ : state) trace_in_loop(f, state);
}
BENCHMARK(BM_TraceLoop)->Unit(benchmark::kSecond)->Iterations(2);

void BM_BatchRun(benchmark::State& state) {
  const BenchFolder& f = folder();
  for (auto _ : state) run_batch(f, state);
}
BENCHMARK(BM_BatchRun)->Unit(benchmark::kSecond)->Iterations(2);

// Both in every iteration, so that the machine's state is the same for the
// two; "overhead_pct" is the batch's extra time over the loop of
// the same stages.
void BM_BatchOverhead(benchmark::State& state) {
  const BenchFolder& f = folder();
  double bare_seconds = 0;
  double watched_seconds = 0;
  double batch_seconds = 0;
  std::int64_t turn = 0;
  for (auto _ : state) {
    // Processor time of the process (it runs one thread): on a shared
    // machine the wall clock also counts the time spent waiting for a core.
    const auto time = [](auto&& work) {
      const std::clock_t start = std::clock();
      work();
      return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    };
    const std::function<void()> runs[3] = {
        [&] { bare_seconds += time([&] { trace_batch_operations_in_loop(f, state, false); }); },
        [&] { watched_seconds += time([&] { trace_batch_operations_in_loop(f, state, true); }); },
        [&] { batch_seconds += time([&] { run_batch(f, state); }); }};
    // The order turns every iteration, so no side always runs on a warmer machine.
    for (std::int64_t k = 0; k < 3; ++k) runs[(turn + k) % 3]();
    ++turn;
  }
  const auto per_iteration = [&](double seconds) { return seconds / static_cast<double>(state.iterations()); };
  state.counters["loop_s"] = per_iteration(bare_seconds);
  state.counters["watched_loop_s"] = per_iteration(watched_seconds);
  state.counters["batch_s"] = per_iteration(batch_seconds);
  state.counters["overhead_pct"] = bare_seconds > 0 ? (batch_seconds / bare_seconds - 1.0) * 100.0 : 0.0;
  state.counters["overhead_watched_pct"] = watched_seconds > 0 ? (batch_seconds / watched_seconds - 1.0) * 100.0 : 0.0;
}
BENCHMARK(BM_BatchOverhead)->Unit(benchmark::kSecond)->Iterations(3);

// The runner's own work in absolute terms: 20 files of 4 x 4 pixels, whose
// tracing costs next to nothing, through the batch and through the watched
// loop. The difference per file, set against the tracing time of one
// 500 x 300 image above, bounds the runner's share where the full-size
// comparison drowns in the machine's noise.
void BM_TinyWatchedLoop(benchmark::State& state) {
  const BenchFolder& f = tiny_folder();
  for (auto _ : state) trace_batch_operations_in_loop(f, state, true);
}
BENCHMARK(BM_TinyWatchedLoop)->Unit(benchmark::kMillisecond);

void BM_TinyBatchRun(benchmark::State& state) {
  const BenchFolder& f = tiny_folder();
  for (auto _ : state) run_batch(f, state);
}
BENCHMARK(BM_TinyBatchRun)->Unit(benchmark::kMillisecond);

}  // namespace
