#pragma once
// The drawable form of a traced result: filled shapes whose outlines are
// move, line, cubic and close segments in source-pixel coordinates. The
// worker builds a scene by running the engine's one vector-output walk into
// it, exactly as into a file writer; the window only re-transforms and paints
// it, so zooming and scrolling never go back to the worker. A scene never
// changes once built and is shared read-only between the threads.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/output/output_request.h"

namespace quillory::gui {

struct ScenePoint {
  double x = 0;
  double y = 0;
  bool operator==(const ScenePoint&) const = default;
};

namespace segment {
struct MoveTo {
  ScenePoint point;
  bool operator==(const MoveTo&) const = default;
};
struct LineTo {
  ScenePoint point;
  bool operator==(const LineTo&) const = default;
};
struct CubicTo {
  ScenePoint first_control;
  ScenePoint second_control;
  ScenePoint end;
  bool operator==(const CubicTo&) const = default;
};
struct Close {
  bool operator==(const Close&) const = default;
};
}  // namespace segment

using Segment = std::variant<segment::MoveTo, segment::LineTo, segment::CubicTo, segment::Close>;

struct Shape {
  std::vector<Segment> segments;
  std::uint32_t color = 0;  // 0xRRGGBBAA
};

struct Scene {
  std::vector<Shape> shapes;
  bool removed = false;  // the regions background removal hides, drawn as dashed outlines

  // Validates the request under the consumer name "Viewer" and walks the
  // fitted geometry into a new scene; the first error of either step is the
  // answer. The vector scene takes every region whose alpha is not 0.
  static std::expected<std::shared_ptr<const Scene>, std::string> from_output(const OutputRequest& request);
  // The same for the removed regions: fully transparent ones are kept too.
  static std::expected<std::shared_ptr<const Scene>, std::string> from_removed_output(const OutputRequest& request);
};

// 0xRRGGBBAA from the walk's blue, green, red, alpha bytes.
std::uint32_t scene_color(const std::array<std::uint8_t, 4>& bgra);

}  // namespace quillory::gui
