// The DXF writer (splines, sparse lines, dense lines) and the EMF writer
// against the SVG writer on one trace: a photograph-like 1000 x 1000 image
// traced once by the automatic run (classification, palette, segmentation,
// smoothing, fitting), then written
// through the file layer to a temporary folder. Target: each within 2x of the
// SVG time. The "bytes" counter is the file size.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_random.h"
#include "engine/core/json_read.h"
#include "engine/document/image_document.h"
#include "engine/document/session.h"
#include "engine/output/formats/dxf.h"
#include "engine/output/vector_file.h"

namespace {

using namespace quillory;

constexpr std::uint64_t kSide = 1000;

// Limits first and then drops the fraction: -3 gives 0, 260 gives 255 and 99.9 gives 99.
std::uint8_t clamp_byte(double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Soft light across the frame, three blurred discs, fine texture and grain.
std::vector<std::uint8_t> photograph() {
  std::vector<std::uint8_t> bgra(kSide * kSide * 4);
  std::uint32_t seed = 2026;
  // Each row holds centre x, centre y, radius, then the disc's blue, green and red.
  const double discs[3][6] = {
      {300, 320, 170, 40, 90, 200}, {690, 380, 130, 210, 160, 60}, {480, 740, 210, 90, 200, 120}};
  for (std::uint64_t y = 0; y < kSide; ++y) {
    for (std::uint64_t x = 0; x < kSide; ++x) {
      const double u = static_cast<double>(x), v = static_cast<double>(y);
      double c[3] = {90 + 50 * std::sin(u / 83.0) * std::cos(v / 61.0) + 0.05 * v, 110 + 40 * std::cos((u - v) / 97.0),
                     130 + 45 * std::sin((u + 2 * v) / 151.0)};
      for (const auto& d : discs) {
        // Blend weight of the disc: 0.5 exactly on the radius, about 0.73 three pixels inside it
        // and close to 0 thirty pixels outside. Discs are blended in table order, so a later one
        // covers an earlier one where they meet.
        const double edge = 1.0 / (1.0 + std::exp((std::hypot(u - d[0], v - d[1]) - d[2]) / 3.0));
        for (int k = 0; k < 3; ++k) c[k] = c[k] * (1 - edge) + d[3 + k] * edge;
      }
      const double texture = 8 * std::sin(u * 0.9) * std::sin(v * 1.1);
      std::uint8_t* p = &bgra[4 * (y * kSide + x)];
      for (int k = 0; k < 3; ++k) {
        // Grain from -6 to 6, drawn separately for each channel. The draws follow pixel order from
        // a fixed seed, so changing the loop order or the number of draws changes the image and
        // with it the trace being measured.
        const double noise = static_cast<double>(bench_random::next_random(seed) % 13) - 6;
        p[k] = clamp_byte(c[k] + texture + noise);
      }
      p[3] = 255;
    }
  }
  return bgra;
}

struct Trace {
  FittedGeometry geometry;
  std::vector<float> palette;
};

// Traces on the first call and keeps the result for the process, so all the benchmarks write the
// same geometry. Failures throw, since without a trace there is nothing to measure.
const Trace& trace() {
  static const Trace traced = [] {
    CoreSession session;
    ImageDocument doc = session.create_document();
    const std::vector<std::uint8_t> image = photograph();
    if (auto set = doc.set_source(kSide, kSide, image, false, 0); !set) throw std::runtime_error(set.error().message);
    // The automatic run classifies, picks the palette and traces.
    if (auto run = doc.run_automatic_with_observers(Json{{"extension", ".png"}}); !run) {
      throw std::runtime_error(run.error().message);
    }
    auto geometry = doc.presentation_geometry();
    if (!geometry) throw std::runtime_error("the trace has no fitted geometry");
    // The session and document end with this lambda, so the geometry and palette are handed over
    // in a Trace of their own.
    return Trace{std::move(*geometry), doc.presentation_palette()};
  }();
  return traced;
}

// Times only the file writing: the trace, the request and the folder are ready before the loop
// starts. Everything in the request except curve_mode is the same for each benchmark.
void write(benchmark::State& state, const char* extension, std::int32_t curve_mode) {
  const Trace& t = trace();
  OutputRequest request;
  // Points into the static trace, which outlives the request.
  request.geometry = &t.geometry;
  request.source_width = kSide;
  request.source_height = kSide;
  request.layout = kLayoutGroupedCutouts;
  request.dxf_palette = t.palette;
  request.curve_mode = curve_mode;
  request.reference_device = std::array<std::int32_t, 6>{1920, 1080, 508, 286, 508000, 286000};
  const auto dir = std::filesystem::temp_directory_path() / "quillory-cad-bench";
  std::filesystem::create_directories(dir);
  // The extension is all that tells the SVG and EMF runs apart, as both pass the same curve mode.
  const auto target = dir / (std::string("trace") + extension);
  for (auto _ : state) {
    // Each iteration writes to the same path, so after the first one an existing file is being
    // replaced.
    auto written = vector_file::write_vector_file_admitted(target, request, true, nullptr);
    if (!written || written->status != kWriteOk) {
      // Two kinds of failure end the run: an error that carries its own message, and a returned
      // status other than kWriteOk, which gets a fixed text.
      state.SkipWithError(written ? "the file could not be written" : written.error().message.c_str());
      return;
    }
  }
  // Read after the loop, so it is the size of the last file written, and before the file is
  // removed below.
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(target));
  state.counters["regions"] = static_cast<double>(t.geometry.regions.size());
  state.counters["cubics"] = static_cast<double>(t.geometry.cubics.size());
  std::filesystem::remove(target);
}

void BM_CadTraceSvg(benchmark::State& state) { write(state, ".svg", dxf::kCurveSplines); }
// The three DXF runs differ only in curve mode, so their times and byte counts compare the ways of
// writing the same curves.
void BM_CadTraceDxfSplines(benchmark::State& state) { write(state, ".dxf", dxf::kCurveSplines); }
void BM_CadTraceDxfSparseLines(benchmark::State& state) { write(state, ".dxf", dxf::kCurveSparseLines); }
void BM_CadTraceDxfDenseLines(benchmark::State& state) { write(state, ".dxf", dxf::kCurveDenseLines); }
void BM_CadTraceEmf(benchmark::State& state) { write(state, ".emf", dxf::kCurveSplines); }
BENCHMARK(BM_CadTraceSvg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CadTraceDxfSplines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CadTraceDxfSparseLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CadTraceDxfDenseLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CadTraceEmf)->Unit(benchmark::kMillisecond);

}  // namespace
