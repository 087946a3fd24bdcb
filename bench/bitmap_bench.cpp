// Bitmap export of a traced 1000 x 1000 photograph-like image: rendering
// alone and rendering plus each encoder, at scale 1 and 4, beside
// rsvg-convert turning the same trace's SVG into a PNG of the same size (one
// process call, timed whole). Target: render + PNG within rsvg-convert's time.
// The "peak_rss_mb" counter is the process's peak resident memory after the
// run (it only grows, so the scale 4 figures show the largest job so far).

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_photograph.h"
#include "engine/core/json_read.h"
#include "engine/core/platform.h"
#include "engine/document/image_document.h"
#include "engine/document/session.h"
#include "engine/output/raster/bitmap_export.h"
#include "engine/output/raster/bitmap_render.h"

namespace {

using namespace quillory;

constexpr std::uint64_t kSide = 1000;

struct Trace {
  FittedGeometry geometry;
  std::filesystem::path svg;
};

// The automatic run over the photograph, once per process, and its SVG.
const Trace& trace() {
  static const Trace traced = [] {
    CoreSession session;
    ImageDocument doc = session.create_document();
    // The scene of the other photograph benchmarks, enlarged to fill 1000 x 1000.
    const std::vector<std::uint8_t> image = bench_photograph::photograph(kSide, kSide, 2);
    if (!doc.set_source(kSide, kSide, image, false, 0)) throw std::runtime_error("source refused");
    auto run = doc.run_automatic_with_observers(Json{{"extension", ".png"}});
    if (!run || !run->snapshot.fitting) throw std::runtime_error("the automatic run did not fit");
    Trace t;
    t.geometry = run->snapshot.fitting->geometry;
    t.svg = std::filesystem::temp_directory_path() /
            ("quillory-bitmap-bench-" + std::to_string(platform::process_id()) + ".svg");
    std::filesystem::remove(t.svg);
    auto saved = doc.save_vector_file(t.svg, ExportOptions{});
    if (!saved || saved->status != 0) throw std::runtime_error("the SVG was not written");
    return t;
  }();
  return traced;
}

double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void report(benchmark::State& state, const Trace& t) {
  state.counters["regions"] = static_cast<double>(t.geometry.regions.size());
  state.counters["cubics"] = static_cast<double>(t.geometry.cubics.size());
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

// Argument: the scale.
void BM_RenderBitmap(benchmark::State& state) {
  const Trace& t = trace();
  bitmap_raster::RenderRequest request;
  request.geometry = &t.geometry;
  request.source_width = kSide;
  request.source_height = kSide;
  request.scale = static_cast<double>(state.range(0));
  for (auto _ : state) {
    auto image = bitmap_raster::render_bitmap(request);
    if (!image) state.SkipWithError(image.error().message.c_str());
    benchmark::DoNotOptimize(image);
  }
  report(state, t);
}
BENCHMARK(BM_RenderBitmap)->Arg(1)->Arg(4)->ArgName("scale")->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: the scale and the format (0 BMP, 1 JPEG, 2 PNG, 3 TIFF).
void BM_ExportBitmap(benchmark::State& state) {
  const Trace& t = trace();
  BitmapExportInput input;
  input.geometry = &t.geometry;
  input.source_width = kSide;
  input.source_height = kSide;
  input.background_mode = 1;
  const BitmapExportOptions options{static_cast<double>(state.range(0)),
                                    BitmapFormat{static_cast<BitmapFormat::Kind>(state.range(1))}, false};
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto encoded = bitmap_export::export_bitmap(input, options);
    if (!encoded) {
      state.SkipWithError(encoded.error().display().c_str());
      break;
    }
    bytes = encoded->size();
    benchmark::DoNotOptimize(encoded);
  }
  state.counters["file_mb"] = static_cast<double>(bytes) / 1e6;
  report(state, t);
}
BENCHMARK(BM_ExportBitmap)
    ->ArgsProduct({{1, 4}, {0, 1, 2, 3}})
    ->ArgNames({"scale", "format"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// rsvg-convert of the same trace to a PNG of the same size, one process call.
void BM_RsvgConvertPng(benchmark::State& state) {
  const Trace& t = trace();
  const auto side = std::to_string(kSide * static_cast<std::uint64_t>(state.range(0)));
  const auto png = t.svg.string() + ".png";
  const std::string command =
      "rsvg-convert -w " + side + " -h " + side + " -o '" + png + "' '" + t.svg.string() + "' 2>/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("rsvg-convert failed");
      break;
    }
  }
  std::filesystem::remove(png);
  report(state, t);
}
BENCHMARK(BM_RsvgConvertPng)->Arg(1)->Arg(4)->ArgName("scale")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
