// Writing one traced photograph-like image of 1000 x 1000 pixels as EPS, PDF
// and AI files, with SVG in the same run as the yardstick. Target: each page
// format within 1.5 times the SVG time.
//
// The image (smooth shading, two soft-rimmed objects, texture and grain) goes
// through the document's segmentation, smoothing and fitting once; every
// iteration then writes the whole file through the file layer (temporary
// file, flush, move into place), as the document's save does. The Serialize
// rows run the same writers into a channel that only encodes and counts,
// which shows the writers' own cost apart from the disk.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_random.h"
#include "engine/core/json_read.h"
#include "engine/document/image_document.h"
#include "engine/output/format_table.h"
#include "engine/output/vector_file.h"

namespace {

using namespace quillory;

constexpr std::uint32_t kSide = 1000;

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

std::vector<std::uint8_t> photograph() {
  std::vector<std::uint8_t> bytes(std::size_t{kSide} * kSide * 4);
  std::uint32_t seed = 7;
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      const double u = x, v = y;
      double b = 100 + 60 * std::sin(u / 61.0) * std::cos(v / 37.0) + 0.12 * v;
      double g = 120 + 45 * std::sin((u + 2 * v) / 93.0) + 0.05 * u;
      double r = 140 + 50 * std::cos((3 * u - v) / 117.0);
      const double rim1 = 1.0 / (1.0 + std::exp((std::hypot(u - 300, v - 450) - 220) / 4.0));
      const double rim2 = 1.0 / (1.0 + std::exp((std::hypot((u - 720) * 0.7, v - 330) - 180) / 4.0));
      b = b * (1 - rim1) + 50 * rim1;
      g = g * (1 - rim1) + 70 * rim1;
      r = r * (1 - rim1) + 210 * rim1;
      b = b * (1 - rim2) + 220 * rim2;
      g = g * (1 - rim2) + 170 * rim2;
      r = r * (1 - rim2) + 50 * rim2;
      const double texture = 10 * std::sin(u * 0.35) * std::sin(v * 0.65);
      std::uint8_t* p = &bytes[4 * (std::size_t{y} * kSide + x)];
      for (int c = 0; c < 3; ++c) {
        const double noise = static_cast<double>(bench_random::next_random(seed) % 15) - 7;
        p[c] = to_byte((c == 0 ? b : c == 1 ? g : r) + texture + noise);
      }
      p[3] = 255;
    }
  }
  return bytes;
}

// The fitted result of the photograph settings (high quality, flexible palette).
const FittedGeometry& traced() {
  static const FittedGeometry geometry = [] {
    CoreSession session;
    ImageDocument doc = session.create_document();
    if (auto set = doc.set_source(kSide, kSide, photograph(), false, 0); !set) {
      throw std::runtime_error(set.error().message);
    }
    DocumentSettings settings;
    settings.category = 0;
    settings.quality = 0;
    settings.palette_mode = 2;
    for (const char* stage : {"segmentation", "smoothing", "fitting"}) {
      if (auto run = doc.run_task(stage, settings.to_json()); !run) throw std::runtime_error(run.error().message);
    }
    auto geometry = doc.presentation_geometry();
    if (!geometry) throw std::runtime_error("the photograph did not fit");
    return std::move(*geometry);
  }();
  return geometry;
}

OutputRequest request_for(const FittedGeometry& geometry) {
  OutputRequest request;
  request.geometry = &geometry;
  request.source_width = kSide;
  request.source_height = kSide;
  request.layout = kLayoutGroupedCutouts;
  request.eps.creation_date = "Sun Jan  5 09:03:07 2025";
  return request;
}

// A text channel that encodes every piece as a file channel does and keeps
// only the byte count: the writer's own cost without the disk.
class CountingOutput : public TextOutput {
 public:
  VoidOutput write(std::string_view text, bool) override {
    scratch_.clear();
    vector_file::encode_text(text, scratch_);
    bytes_ += scratch_.size();
    return {};
  }
  VoidOutput progress(std::int32_t) override { return {}; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::string scratch_;
  std::uint64_t bytes_ = 0;
};

void serialize(benchmark::State& state, const char* extension) {
  const FittedGeometry& geometry = traced();
  const OutputRequest request = request_for(geometry);
  const auto format = format_table::from_path(extension);
  const TextWriterFn writer = format_table::entry(*format).write_text;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    CountingOutput output;
    if (auto written = writer(request, output); !written) {
      state.SkipWithError(written.error().message.c_str());
      return;
    }
    bytes = output.bytes();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void write_file(benchmark::State& state, const char* extension) {
  const FittedGeometry& geometry = traced();
  const OutputRequest request = request_for(geometry);
  const auto target = std::filesystem::temp_directory_path() / (std::string("quillory-page-bench") + extension);
  for (auto _ : state) {
    auto written = vector_file::write_vector_file(target, request, nullptr);
    if (!written || written->status != kWriteOk) {
      state.SkipWithError(written ? "the file could not be written" : written.error().message.c_str());
      return;
    }
  }
  state.counters["regions"] = static_cast<double>(geometry.regions.size());
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(target));
  std::filesystem::remove(target);
}

void BM_SerializeSvg(benchmark::State& state) { serialize(state, ".svg"); }
void BM_SerializeEps(benchmark::State& state) { serialize(state, ".eps"); }
void BM_SerializePdf(benchmark::State& state) { serialize(state, ".pdf"); }
void BM_SerializeAi(benchmark::State& state) { serialize(state, ".ai"); }
void BM_WriteSvg(benchmark::State& state) { write_file(state, ".svg"); }
void BM_WriteEps(benchmark::State& state) { write_file(state, ".eps"); }
void BM_WritePdf(benchmark::State& state) { write_file(state, ".pdf"); }
void BM_WriteAi(benchmark::State& state) { write_file(state, ".ai"); }

BENCHMARK(BM_SerializeSvg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerializeEps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerializePdf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerializeAi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteSvg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteEps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePdf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteAi)->Unit(benchmark::kMillisecond);

}  // namespace
