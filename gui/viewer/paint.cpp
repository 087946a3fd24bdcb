#include "gui/viewer/paint.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <cmath>
#include <variant>

#include "engine/core/numeric.h"
#include "gui/widgets/theme.h"

namespace quillory::gui::viewer {
namespace {

// Removed regions are outlined 4 pixels on, 3 off.
constexpr qreal kRemovedDash = 4;
constexpr qreal kRemovedGap = 3;
constexpr qreal kMiterLimit = 4;
// How far a shape's ink may reach past its control points: half the 1-pixel
// outline times the miter limit, plus a pixel of antialiasing.
constexpr qreal kInkMargin = 0.5 * kMiterLimit + 1;

// The part of the painter's coordinates that can show anything.
QRectF visible_area(const QPainter& painter) {
  if (painter.hasClipping()) return painter.clipBoundingRect();
  const QPaintDevice* device = painter.device();
  const qreal ratio = device->devicePixelRatioF();
  return painter.transform().inverted().mapRect(QRectF(0, 0, device->width() / ratio, device->height() / ratio));
}

struct Mapper {
  float canvas_x;
  float canvas_y;
  const ViewerView& view;
  bool finite = true;

  // The view's part in double precision, rounded once to single precision,
  // then the canvas origin added in single precision.
  QPointF operator()(const ScenePoint& p) {
    const float x = static_cast<float>(view.origin.x + view.scale * p.x) + canvas_x;
    const float y = static_cast<float>(view.origin.y + view.scale * p.y) + canvas_y;
    if (!std::isfinite(x) || !std::isfinite(y)) finite = false;
    return {x, y};
  }
};

// The shape's outline in canvas coordinates; none when a point falls
// outside what can be drawn.
std::optional<QPainterPath> shape_path(const Shape& shape, Mapper mapper) {
  QPainterPath path;
  path.setFillRule(Qt::OddEvenFill);
  bool open = false;
  for (const Segment& segment : shape.segments) {
    if (const auto* move = std::get_if<segment::MoveTo>(&segment)) {
      path.moveTo(mapper(move->point));  // the open sub-path ends unclosed
      open = true;
    } else if (const auto* line = std::get_if<segment::LineTo>(&segment)) {
      path.lineTo(mapper(line->point));
      open = true;
    } else if (const auto* cubic = std::get_if<segment::CubicTo>(&segment)) {
      path.cubicTo(mapper(cubic->first_control), mapper(cubic->second_control), mapper(cubic->end));
      open = true;
    } else if (open) {
      path.closeSubpath();
      open = false;
    }
  }
  if (!mapper.finite) return std::nullopt;
  return path;
}

QColor shape_color(std::uint32_t rgba) {
  return QColor(static_cast<int>(rgba >> 24), static_cast<int>((rgba >> 16) & 0xFF),
                static_cast<int>((rgba >> 8) & 0xFF), static_cast<int>(rgba & 0xFF));
}

QPen outline_pen(const QColor& color) {
  QPen pen(color);
  pen.setWidthF(1);
  pen.setCosmetic(true);  // one screen pixel whatever the zoom
  pen.setCapStyle(Qt::FlatCap);
  pen.setJoinStyle(Qt::MiterJoin);
  pen.setMiterLimit(kMiterLimit);
  return pen;
}

}  // namespace

void paint_scene(QPainter& painter, const Scene& scene, QPointF canvas_origin, const ViewerView& view,
                 PaintStyle style) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  const Mapper mapper{static_cast<float>(canvas_origin.x()), static_cast<float>(canvas_origin.y()), view};
  QPen black = outline_pen(QColor(0, 0, 0, 255));
  QPen removed = outline_pen(theme::color(theme::Role::error));
  removed.setDashPattern({kRemovedDash, kRemovedGap});
  // Shapes wholly outside the canvas are not rasterised: at high zoom most are.
  const QRectF visible = visible_area(painter);
  for (const Shape& shape : scene.shapes) {
    const std::optional<QPainterPath> path = shape_path(shape, mapper);
    if (!path) continue;
    // The margin also gives a flat shape (a line) an area to intersect with.
    if (!path->controlPointRect().adjusted(-kInkMargin, -kInkMargin, kInkMargin, kInkMargin).intersects(visible)) {
      continue;
    }
    if (style.removed_style) {
      painter.strokePath(*path, removed);
      continue;
    }
    painter.fillPath(*path, shape_color(shape.color));
    if (style.outline) painter.strokePath(*path, black);
  }
  painter.restore();
}

const QImage& PaintedLayer::render(QSize size, qreal device_pixel_ratio, const std::shared_ptr<const Scene>& scene,
                                   const std::shared_ptr<const Scene>& removed_scene, const ViewerView& view,
                                   bool show_paths) {
  const Key key{size, device_pixel_ratio, scene.get(), removed_scene.get(), view.scale, view.origin, show_paths};
  if (key_ == key) return image_;
  key_ = key;
  scene_ = scene;
  removed_scene_ = removed_scene;
  const QSize pixels(saturating_cast<int>(std::ceil(size.width() * device_pixel_ratio)),
                     saturating_cast<int>(std::ceil(size.height() * device_pixel_ratio)));
  if (image_.size() != pixels || image_.devicePixelRatio() != device_pixel_ratio) {
    image_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    image_.setDevicePixelRatio(device_pixel_ratio);
  }
  image_.fill(Qt::transparent);
  QPainter painter(&image_);
  if (scene) paint_scene(painter, *scene, {0, 0}, view, PaintStyle{show_paths, false});
  if (removed_scene) paint_scene(painter, *removed_scene, {0, 0}, view, PaintStyle{false, true});
  ++repaints_;
  return image_;
}

}  // namespace quillory::gui::viewer
