// Contour extraction and one energy + gradient evaluation on label maps
// shaped like a segmented photograph: thousands of small irregular regions.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/smooth/contours.h"
#include "engine/smooth/image_measurement.h"

namespace {

using namespace quillory;

// Times contour extraction, and one energy plus gradient evaluation, on synthetic label maps. Each
// benchmark turns its pixel-count argument into a width and height and builds its scene before the
// timed loop. The scene holds the label map and palette that extraction reads, and a noisy image
// of the same regions for the image model. The second benchmark extracts contours and builds the
// model once, then evaluates the kernel repeatedly at the same node positions.
struct Scene {
  ContourInput input;
  std::vector<std::uint8_t> bgra;
};

// Voronoi cells of jittered grid seeds (about 40 pixels each), split into
// 4-connected regions numbered in order of first encounter.
Scene make_scene(int w, int h) {
  std::mt19937 rng(42);
  const int cell = 6;
  // Rounds up so that a partial cell at the right or bottom edge gets a seed too: w = 259 gives
  // (259 + 5) / 6 = 44 columns.
  const int gw = (w + cell - 1) / cell, gh = (h + cell - 1) / cell;
  std::vector<std::array<double, 2>> seeds(static_cast<std::size_t>(gw * gh));
  std::uniform_real_distribution<double> u(0.0, cell);
  for (int gy = 0; gy < gh; ++gy)
    for (int gx = 0; gx < gw; ++gx) seeds[gy * gw + gx] = {gx * cell + u(rng), gy * cell + u(rng)};
  std::vector<int> value(static_cast<std::size_t>(w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int gx = x / cell, gy = y / cell;
      double best = 1e300;
      int owner = 0;
      // Only the pixel's own grid cell and its eight neighbours are searched. The own cell is in
      // range, so an owner is always found, and the strict comparison leaves a tie with the seed
      // met first.
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int sx = gx + dx, sy = gy + dy;
          if (sx < 0 || sy < 0 || sx >= gw || sy >= gh) continue;
          const auto& s = seeds[sy * gw + sx];
          const double d = (s[0] - x - 0.5) * (s[0] - x - 0.5) + (s[1] - y - 0.5) * (s[1] - y - 0.5);
          if (d < best) best = d, owner = sy * gw + sx;
        }
      value[y * w + x] = owner;
    }
  Scene scene;
  ContourInput& in = scene.input;
  in.width = w;
  in.height = h;
  in.anti_alias = true;
  in.labels.assign(value.size(), -1);
  std::vector<std::size_t> stack;
  for (std::size_t p = 0; p < value.size(); ++p) {
    if (in.labels[p] >= 0) continue;
    const auto label = static_cast<std::int64_t>(in.counts.size());
    in.counts.push_back(0);
    in.colors.push_back(static_cast<std::int64_t>(value[p] % 8));
    // Marked before it is pushed, as neighbours are below, so a pixel enters the stack once and is
    // counted once.
    in.labels[p] = label;
    stack.assign(1, p);
    while (!stack.empty()) {
      const std::size_t q = stack.back();
      stack.pop_back();
      ++in.counts.back();
      const int x = static_cast<int>(q % w), y = static_cast<int>(q / w);
      const int n[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (auto& c : n) {
        if (c[0] < 0 || c[1] < 0 || c[0] >= w || c[1] >= h) continue;
        const std::size_t r = static_cast<std::size_t>(c[1] * w + c[0]);
        // Pieces of one cell that do not touch along a pixel side end up with separate labels.
        if (in.labels[r] < 0 && value[r] == value[p]) {
          in.labels[r] = label;
          stack.push_back(r);
        }
      }
    }
  }
  for (int c = 0; c < 8; ++c) {
    // Four components per colour, the last a constant 1. For c = 3, k = 2 the value is (111 + 182)
    // % 256 = 37, stored as 37 / 255.
    for (int k = 0; k < 3; ++k) in.palette.push_back(((c * 37 + k * 91) % 256) / 255.0);
    in.palette.push_back(1.0);
  }
  scene.bgra.resize(value.size() * 4);
  std::uniform_int_distribution<int> noise(-12, 12);
  for (std::size_t p = 0; p < value.size(); ++p) {
    const auto color = static_cast<std::size_t>(in.colors[static_cast<std::size_t>(in.labels[p])]);
    for (int k = 0; k < 4; ++k) {
      // The fourth component gets no noise and stays 255. The others can leave the byte range, as
      // 0 - 12 = -12 does, hence the clamp.
      const int v = static_cast<int>(in.palette[color * 4 + k] * 255) + (k < 3 ? noise(rng) : 0);
      scene.bgra[p * 4 + k] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
  }
  return scene;
}

// Width and height for about the given number of pixels at 4:3.
std::pair<int, int> size_for(std::int64_t pixels) {
  // 50000 pixels give h = 193 and a width of 50000 / 193 = 259, so 49987 pixels in fact. Needs at
  // least 2 pixels, or h would be 0 and the division fail.
  const int h = static_cast<int>(std::sqrt(pixels * 3.0 / 4.0));
  return {static_cast<int>(pixels / h), h};
}

void BM_ExtractContours(benchmark::State& state) {
  auto [w, h] = size_for(state.range(0));
  const Scene scene = make_scene(w, h);
  std::size_t regions = 0;
  for (auto _ : state) {
    auto g = contours::extract_contours(scene.input);
    if (!g) state.SkipWithError("extraction failed");
    regions = g->regions.size();
    benchmark::DoNotOptimize(g);
  }
  state.counters["regions"] = static_cast<double>(regions);
  // The rate is pixels times iterations over time; inverting it gives seconds per pixel.
  state.counters["ns_per_pixel"] = benchmark::Counter(
      static_cast<double>(w) * h, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExtractContours)->Arg(50000)->Arg(150000)->Arg(600000)->Unit(benchmark::kMillisecond);

void BM_EnergyAndGradient(benchmark::State& state) {
  auto [w, h] = size_for(state.range(0));
  const Scene scene = make_scene(w, h);
  auto g = contours::extract_contours(scene.input);
  // The flood fill leaves no -1 behind, so the conversion to unsigned keeps every label's value.
  std::vector<std::uint64_t> initial(scene.input.labels.begin(), scene.input.labels.end());
  auto model = image_measurement::ContourImageModel::create(w, h, scene.bgra, *g, initial);
  if (!model) {
    state.SkipWithError(model.error().message.c_str());
    return;
  }
  std::vector<double> positions;
  for (const Node& n : g->nodes) {
    positions.push_back(n.x);
    positions.push_back(n.y);
  }
  image_measurement::ImageKernel& kernel = model->read_kernel(*g)->get();
  std::vector<double> gradient(positions.size());
  for (auto _ : state) {
    auto e = kernel.energy(positions);
    std::fill(gradient.begin(), gradient.end(), 0.0);
    kernel.add_gradient(gradient, positions);
    benchmark::DoNotOptimize(e);
    benchmark::DoNotOptimize(gradient.data());
  }
  state.counters["regions"] = static_cast<double>(g->regions.size());
  state.counters["nodes"] = static_cast<double>(g->nodes.size());
}
BENCHMARK(BM_EnergyAndGradient)->Arg(50000)->Arg(150000)->Arg(600000)->Unit(benchmark::kMillisecond);

}  // namespace
