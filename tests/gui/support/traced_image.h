#pragma once
// An image traced by the engine's automatic run, as the window receives it
// from the worker: the decoded picture and the viewer's vector scene of the
// result. Shared by the viewer's sample test and the screenshots.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/json_read.h"
#include "engine/decode/image_input.h"
#include "engine/document/image_document.h"
#include "gui/worker/bitmap.h"
#include "gui/worker/scene.h"

namespace quillory::gui::testing {

struct TracedImage {
  jobs::Bitmap bitmap;
  std::shared_ptr<const Scene> scene;
};

// The first failing step's sentence, prefixed with the step.
inline std::expected<TracedImage, std::string> trace_image(const std::vector<std::uint8_t>& bytes) {
  auto decoded = image_input::decode_image(bytes);
  if (!decoded) return std::unexpected("decoding: " + decoded.error().message);
  CoreSession session;
  ImageDocument doc = session.create_document();
  if (auto set = doc.set_source(decoded->width, decoded->height, decoded->pixels, decoded->has_alpha, 0); !set) {
    return std::unexpected("source: " + set.error().message);
  }
  if (auto run = doc.run_automatic_with_observers(Json{{"extension", ".png"}}); !run) {
    return std::unexpected("automatic run: " + run.error().message);
  }
  const std::optional<FittedGeometry> geometry = doc.presentation_geometry();
  if (!geometry) return std::unexpected(std::string("no fitted geometry"));
  OutputRequest request;
  request.geometry = &*geometry;
  request.source_width = decoded->width;
  request.source_height = decoded->height;
  request.layout = kLayoutCutouts;
  auto scene = Scene::from_output(request);
  if (!scene) return std::unexpected("scene: " + scene.error());
  const auto width = static_cast<std::uint32_t>(decoded->width);
  const auto height = static_cast<std::uint32_t>(decoded->height);
  return TracedImage{jobs::Bitmap{std::move(decoded->pixels), width, height}, *scene};
}

}  // namespace quillory::gui::testing
