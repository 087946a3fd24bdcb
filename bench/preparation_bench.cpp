// Source installation and classification of photograph-like images, and the
// preprocessing filters. Each benchmark reports the process's peak resident
// memory (getrusage) as "peak_rss_mb" and relative to the decoded BGRA size as
// "rss_per_decoded"; run one benchmark per process (--benchmark_filter) for a
// meaningful peak.
//
// InstallAndClassify runs the whole pass: source preparation, the
// segmentation, blur, gradient, edge, region and colour features, the class
// tree, working-size reduction and the automatic palette analysis.
// ClassifyMegapixel runs the classification stage alone on the 1000 x 1000
// inputs of the whole-trace measurements (photograph, noisy photograph, scan,
// text), on the given number of threads (0: one per hardware thread).
// InstallAndFeatures stands in for the segmentation (regions by coarse colour
// class) and the palette analysis (a fixed verdict), to show the share of
// this module's own steps.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/bench_photograph.h"
#include "bench/trace_inputs.h"
#include "engine/classify/image_preparation.h"
#include "engine/core/json_read.h"
#include "engine/document/image_document.h"

namespace {

using namespace quillory;

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// Smooth colour fields, a few hard-edged shapes and pixel noise from a fixed LCG.
std::vector<std::uint8_t> photo_like(std::uint64_t w, std::uint64_t h) {
  std::vector<std::uint8_t> px(w * h * 4);
  std::uint32_t seed = 12345;
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed >> 28) - 8;
      const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
      const bool disc = (fx - 0.4) * (fx - 0.4) + (fy - 0.5) * (fy - 0.5) < 0.04;
      int b = static_cast<int>(128 + 100 * std::sin(fx * 7 + fy * 3));
      int g = static_cast<int>(128 + 90 * std::cos(fy * 5 - fx * 2));
      int r = disc ? 220 : static_cast<int>(60 + 150 * fx * fy);
      std::uint8_t* p = &px[(y * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(std::clamp(b + noise, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(g + noise, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(r + noise, 0, 255));
      p[3] = 255;
    }
  return px;
}

std::shared_ptr<image_pipeline::PipelineServices> bench_services() {
  auto s = std::make_shared<image_pipeline::PipelineServices>(image_pipeline::default_services());
  s->segment = [](const PreparedImage& working, const PreparedImage&, const Json&, const StopToken&) {
    // Regions by coarse colour class: labels, counts and unit sums as the
    // segmentation hands them over.
    image_pipeline::ClassifierSegmentResult r;
    const std::size_t n = working.pixels.size() / 4;
    r.labels.resize(n);
    r.counts.assign(8, 0);
    r.sums.assign(32, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* p = &working.pixels[i * 4];
      const int label = (p[0] >> 7) | ((p[1] >> 7) << 1) | ((p[2] >> 7) << 2);
      r.labels[i] = label;
      ++r.counts[label];
      for (int c = 0; c < 4; ++c) r.sums[label * 4 + c] += image_classification::byte_to_unit(p[c]);
    }
    return std::expected<image_pipeline::ClassifierSegmentResult, InputError>(std::move(r));
  };
  s->analyze_palette = [](CoreSession&, const PreparedImage&, const PaletteControls&,
                          std::optional<image_pipeline::ContrastMeasurement>, const StopToken&) {
    image_pipeline::PaletteOutcome out;
    out.classification = {"bench", 1, 8};
    return std::expected<image_pipeline::PaletteOutcome, InputError>(std::move(out));
  };
  return s;
}

void run_install_and_classify(benchmark::State& state, std::shared_ptr<image_pipeline::PipelineServices> services) {
  const auto w = static_cast<std::uint64_t>(state.range(0)), h = static_cast<std::uint64_t>(state.range(1));
  const auto pixels = photo_like(w, h);
  Json controls = DocumentSettings{}.to_json();
  controls["extension"] = ".jpeg";
  CoreSession session;
  for (auto _ : state) {
    ImageDocument doc = session.create_document();
    if (services) doc.set_pipeline_services(services);
    auto installed = doc.set_source(w, h, pixels, false, 1);
    if (!installed) state.SkipWithError(installed.error().message.c_str());
    auto result = doc.run_task("classification", controls);
    if (!result) state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(result);
  }
  const double decoded_mb = static_cast<double>(pixels.size()) / (1024.0 * 1024.0);
  state.counters["peak_rss_mb"] = peak_rss_mb();
  state.counters["rss_per_decoded"] = peak_rss_mb() / decoded_mb;
}
void InstallAndClassify(benchmark::State& state) { run_install_and_classify(state, nullptr); }
void InstallAndFeatures(benchmark::State& state) { run_install_and_classify(state, bench_services()); }
BENCHMARK(InstallAndClassify)->Args({4000, 3000})->Args({12000, 9000})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(InstallAndFeatures)->Args({4000, 3000})->Args({12000, 9000})->Unit(benchmark::kMillisecond)->Iterations(1);

void ClassifyMegapixel(benchmark::State& state) {
  constexpr std::uint64_t w = 1000, h = 1000;
  std::vector<std::uint8_t> pixels;
  switch (state.range(0)) {
    case 0: pixels = bench_photograph::photograph(w, h, 2.0); break;
    case 1: pixels = bench_inputs::noisy_photograph(w, h, static_cast<int>(w * h / 80)).bgra; break;
    case 2: pixels = bench_inputs::scanned_drawing(w, h).bgra; break;
    default: pixels = bench_inputs::antialiased_text(w, h).bgra; break;
  }
  Json controls = DocumentSettings{}.to_json();
  controls["extension"] = ".png";
  CoreSession session;
  ImageDocument doc = session.create_document();
  if (!doc.set_threads(static_cast<std::uint32_t>(state.range(1)))) state.SkipWithError("thread count");
  if (!doc.set_source(w, h, pixels, false, 0)) state.SkipWithError("the source did not install");
  for (auto _ : state) {
    auto result = doc.run_task("classification", controls);
    if (!result) state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(result);
  }
}
// Kinds 0 photograph, 1 noisy photograph, 2 scan, 3 text; all threads, one, two.
BENCHMARK(ClassifyMegapixel)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}})
    ->ArgNames({"kind", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void Install(benchmark::State& state) {
  const auto w = static_cast<std::uint64_t>(state.range(0)), h = static_cast<std::uint64_t>(state.range(1));
  const auto pixels = photo_like(w, h);
  CoreSession session;
  for (auto _ : state) {
    ImageDocument doc = session.create_document();
    auto installed = doc.set_source(w, h, pixels, false, 1);
    benchmark::DoNotOptimize(installed);
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
  state.counters["rss_per_decoded"] = peak_rss_mb() / (static_cast<double>(pixels.size()) / (1024.0 * 1024.0));
}
BENCHMARK(Install)->Args({4000, 3000})->Args({12000, 9000})->Unit(benchmark::kMillisecond)->Iterations(1);

void Filter(benchmark::State& state) {
  const auto mode = static_cast<std::uint32_t>(state.range(0)), amount = static_cast<std::uint32_t>(state.range(1));
  const PreparedImage image{photo_like(2000, 2000), 2000, 2000};
  for (auto _ : state) {
    auto out = image_preparation::filter_prepared_image(image, mode, amount);
    benchmark::DoNotOptimize(out);
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
  state.counters["rss_per_decoded"] = peak_rss_mb() / (static_cast<double>(image.pixels.size()) / (1024.0 * 1024.0));
}
// Mode 1 with 1 and 3 passes, median radius 1, 2 (histograms), 3 and 4 (sorting), despeckle.
BENCHMARK(Filter)
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 3})
    ->Args({2, 1})
    ->Args({2, 2})
    ->Args({2, 3})
    ->Args({2, 4})
    ->Args({3, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
