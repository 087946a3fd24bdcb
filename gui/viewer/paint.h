#pragma once
// Painting a vector scene into the viewer. Segments stay in scene
// coordinates (source pixels); each frame only maps them through the view's
// origin and scale, so zooming and scrolling never go back to the worker.

#include <QImage>
#include <QPointF>
#include <QSize>
#include <cstdint>
#include <memory>
#include <optional>

#include "gui/viewer/geometry.h"
#include "gui/worker/scene.h"

class QPainter;

namespace quillory::gui::viewer {

// How a scene is drawn: filled (with a 1-pixel black outline on top when
// `outline` is set), or in the removed style: dashed red outlines, never
// filled.
struct PaintStyle {
  bool outline = false;
  bool removed_style = false;
  bool operator==(const PaintStyle&) const = default;
};

// Draws every shape of the scene with the painter; `canvas_origin` is where
// the viewport's top-left corner lies in the painter's coordinates. Holes
// stay empty under the even-odd rule whatever their direction. A shape with
// a point that cannot be drawn (not finite after mapping) is skipped; the
// others are drawn.
void paint_scene(QPainter& painter, const Scene& scene, QPointF canvas_origin, const ViewerView& view,
                 PaintStyle style);

// The vector layer painted once into an image and reused while the scenes,
// the view's scale and origin, the size and the styles stay the same, so a
// redraw that changes nothing (a hover, a status update) costs one blit.
class PaintedLayer {
 public:
  // The layer for these inputs: the vector scene in the vector style and, on
  // top, the removed scene (may be null) in the removed style.
  const QImage& render(QSize size, qreal device_pixel_ratio, const std::shared_ptr<const Scene>& scene,
                       const std::shared_ptr<const Scene>& removed_scene, const ViewerView& view, bool show_paths);
  // How many times the layer was painted anew (for the benchmark's check).
  std::uint64_t repaints() const { return repaints_; }

 private:
  struct Key {
    QSize size;
    qreal device_pixel_ratio = 1;
    const Scene* scene = nullptr;
    const Scene* removed_scene = nullptr;
    double scale = 0;
    ViewPoint origin;
    bool show_paths = false;
    bool operator==(const Key&) const = default;
  };
  std::optional<Key> key_;
  // The scenes are held so their addresses in the key cannot be reused.
  std::shared_ptr<const Scene> scene_;
  std::shared_ptr<const Scene> removed_scene_;
  QImage image_;
  std::uint64_t repaints_ = 0;
};

}  // namespace quillory::gui::viewer
