/*
 * Collects the callbacks of the engine's output walk into a Scene: each callback appends to the
 * shape begun last, and the finished scene is moved out into shared read-only storage. Both public
 * entry points go through one build step and differ only in the removed flag.
 */
#include "gui/worker/scene.h"

#include <utility>

#include "engine/output/vector_walk.h"

namespace quillory::gui {
namespace {

class SceneBuilder final : public VectorWriter {
 public:
  explicit SceneBuilder(bool removed) : removed_(removed) { scene_.removed = removed; }

  // Alpha is a byte, so a minimum of 1 leaves out just the fully transparent regions and 0 leaves
  // out none.
  std::uint8_t min_alpha() const override { return removed_ ? 0 : 1; }

  VoidOutput begin_shape(const Bgra& bgra, bool) override {
    scene_.shapes.push_back(Shape{{}, scene_color(bgra)});
    return {};
  }

  VoidOutput line(const FitNode& from, const FitNode& to, std::uint8_t start) override {
    // The from point matters only at a start mark; otherwise the previous segment already ended
    // there.
    if (start != kStartNone) begin_subpath({from.x, from.y});
    segments().push_back(segment::LineTo{{to.x, to.y}});
    return {};
  }

  VoidOutput cubic(const std::array<double, 8>& p, std::uint8_t start, bool) override {
    if (start != kStartNone) begin_subpath({p[0], p[1]});
    segments().push_back(segment::CubicTo{{p[2], p[3]}, {p[4], p[5]}, {p[6], p[7]}});
    return {};
  }

  // Closes the last sub-path; the earlier ones were closed when their successor began. A contour
  // with one hole becomes move, edges, close, move, edges, close.
  VoidOutput end_shape(const Bgra&, bool) override {
    segments().push_back(segment::Close{});
    return {};
  }

  Scene take() { return std::move(scene_); }

 private:
  // The walk begins every shape before its edges, so a shape is always there.
  std::vector<Segment>& segments() { return scene_.shapes.back().segments; }

  // A start mark opens an outer contour or a hole: the sub-path before it is
  // closed first, so every hole becomes its own closed sub-path.
  void begin_subpath(ScenePoint point) {
    if (!segments().empty()) segments().push_back(segment::Close{});
    segments().push_back(segment::MoveTo{point});
  }

  Scene scene_;
  bool removed_;
};

std::expected<std::shared_ptr<const Scene>, std::string> build(const OutputRequest& request, bool removed) {
  auto validated = vector_output::read_vector_output(request, "Viewer");
  if (!validated) return std::unexpected(validated.error().message);
  SceneBuilder builder(removed);
  // Without geometry the request is still validated, and the answer is an empty scene, not an
  // error.
  if (request.geometry != nullptr) {
    auto walked = vector_output::walk_vector_output(*request.geometry, *validated, builder);
    if (!walked) return std::unexpected(walked.error().message);
  }
  return std::make_shared<const Scene>(builder.take());
}

}  // namespace

std::uint32_t scene_color(const std::array<std::uint8_t, 4>& bgra) {
  // Each byte is widened before its shift, because a promoted signed int could overflow at 24
  // bits. Bytes 10, 20, 30, FF (hex) give 0x302010FF.
  return (std::uint32_t{bgra[2]} << 24) | (std::uint32_t{bgra[1]} << 16) | (std::uint32_t{bgra[0]} << 8) |
         std::uint32_t{bgra[3]};
}

std::expected<std::shared_ptr<const Scene>, std::string> Scene::from_output(const OutputRequest& request) {
  return build(request, false);
}

std::expected<std::shared_ptr<const Scene>, std::string> Scene::from_removed_output(const OutputRequest& request) {
  return build(request, true);
}

}  // namespace quillory::gui
