// Painting the viewer's vector layer: the photograph-like 1000 x 1000 image
// traced once by the automatic run, its scene drawn into a 1180 x 760 frame
// (the window's first size) at fit and at 4x, with and without the Paths
// outlines, and the per-frame cost when the painted layer is reused because
// nothing changed. A frame at 60 Hz has 16 ms.

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <memory>

#include "bench/bench_photograph.h"
#include "engine/core/json_read.h"
#include "engine/document/image_document.h"
#include "gui/viewer/paint.h"
#include "gui/viewer/zoom.h"
#include "gui/worker/scene.h"

namespace quillory {
namespace {

using gui::Scene;
using gui::viewer::PaintedLayer;
using gui::viewer::PaintStyle;
using gui::viewer::ViewerView;

constexpr int kFrameWidth = 1180;
constexpr int kFrameHeight = 760;
constexpr std::uint64_t kSide = 1000;

// The traced photograph's scene; null when a step failed.
const std::shared_ptr<const Scene>& photograph_scene() {
  static const std::shared_ptr<const Scene> scene = []() -> std::shared_ptr<const Scene> {
    const std::vector<std::uint8_t> pixels = bench_photograph::photograph(kSide, kSide, 2);
    CoreSession session;
    ImageDocument doc = session.create_document();
    if (!doc.set_source(kSide, kSide, pixels, false, 0)) return nullptr;
    if (!doc.run_automatic_with_observers(Json{{"extension", ".png"}})) return nullptr;
    const std::optional<FittedGeometry> geometry = doc.presentation_geometry();
    if (!geometry) return nullptr;
    OutputRequest request;
    request.geometry = &*geometry;
    request.source_width = kSide;
    request.source_height = kSide;
    request.layout = kLayoutCutouts;
    auto built = Scene::from_output(request);
    return built ? *built : nullptr;
  }();
  return scene;
}

// The view of the frame at fit (state.range(0) == 0) or at 4x about the middle.
ViewerView frame_view(bool four_times) {
  ViewerView view;
  view.scene_size = {static_cast<double>(kSide), static_cast<double>(kSide)};
  view = view.resized(kFrameWidth, kFrameHeight);
  view = *gui::viewer::zoom::fit(view, kSide, kSide, kFrameWidth, kFrameHeight);
  if (four_times) view = *gui::viewer::zoom::direct_scale(view, 4.0);
  return view;
}

void BM_ViewerPaintScene(benchmark::State& state) {
  const auto& scene = photograph_scene();
  if (!scene) {
    state.SkipWithError("the photograph did not trace");
    return;
  }
  const ViewerView view = frame_view(state.range(0) != 0);
  const PaintStyle style{state.range(1) != 0, false};
  QImage frame(kFrameWidth, kFrameHeight, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    gui::viewer::paint_scene(painter, *scene, {0, 0}, view, style);
    painter.end();
    benchmark::DoNotOptimize(frame.constBits());
  }
  state.counters["shapes"] = static_cast<double>(scene->shapes.size());
}
BENCHMARK(BM_ViewerPaintScene)
    ->ArgNames({"4x", "paths"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

// A redraw that changes nothing: the cached layer is blitted into the frame.
void BM_ViewerPaintedLayerReused(benchmark::State& state) {
  const auto& scene = photograph_scene();
  if (!scene) {
    state.SkipWithError("the photograph did not trace");
    return;
  }
  const ViewerView view = frame_view(state.range(0) != 0);
  PaintedLayer layer;
  QImage frame(kFrameWidth, kFrameHeight, QImage::Format_ARGB32_Premultiplied);
  layer.render(frame.size(), 1, scene, nullptr, view, true);
  for (auto _ : state) {
    frame.fill(Qt::black);
    QPainter painter(&frame);
    painter.drawImage(0, 0, layer.render(frame.size(), 1, scene, nullptr, view, true));
    painter.end();
    benchmark::DoNotOptimize(frame.constBits());
  }
  if (layer.repaints() != 1) state.SkipWithError("the painted layer was not reused");
}
BENCHMARK(BM_ViewerPaintedLayerReused)->ArgNames({"4x"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillory
