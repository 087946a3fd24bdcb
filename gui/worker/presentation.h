#pragma once
// The two steps between the engine document and the window: admitting a
// newly opened or pasted image into the document, and turning the
// document's state after a command into the DocumentView a presentation
// event carries. The vector scenes are costly to build, so the worker keeps
// them in a DisplayScene and rebuilds them only when the fitted geometry or
// the hidden regions change. Worker thread only.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/json_read.h"
#include "engine/document/image_document.h"
#include "engine/geometry/fitted_geometry.h"
#include "gui/worker/jobs.h"
#include "gui/worker/scene.h"

namespace quillory::gui::engine_worker {

// The scene cache: one per worker, changed only by `presentation`.
struct DisplayScene {
  std::vector<std::int64_t> hidden;        // the region ids the cached scenes hide
  std::optional<FittedGeometry> geometry;  // the copy the scenes are built from
  std::shared_ptr<const Scene> scene;
  std::shared_ptr<const Scene> removed_scene;
  bool current = false;  // the document's fitting was complete at the last update

  // Empty hidden list, no geometry, no scenes, not current.
  void reset() { *this = DisplayScene{}; }
};

// Installs encoded image bytes as the document's source and answers the
// decoded image's alpha flag. The settings are always checked, but committed
// only when the document held an image before (the first image of a
// document keeps the settings it has); the current palette is emptied, since
// its colours belong to the previous image. Nothing changes when reading the
// settings or decoding fails.
std::expected<bool, Error> admit_source(ImageDocument& document, std::span<const std::uint8_t> bytes,
                                        const std::filesystem::path& name, const Json& settings,
                                        const CancelFlag& cancel);

// A palette channel (0..1) as a byte: floor(v * 255 + 0.5), clamped.
std::uint8_t palette_byte(float value);

// The segmentation painted in its region colours, one BGRA pixel per label.
// A label below the colour-index list's length is first mapped through it;
// a label whose colour the palette lacks is refused.
std::expected<jobs::Bitmap, Error> segmentation_bitmap(const SegmentationSnapshot& segmentation);

// What the worker knows about the source beyond the document.
struct SourceFacts {
  const std::filesystem::path& path;
  bool pasted = false;
  bool has_alpha = false;
  std::uint8_t alpha_type = 0;
  std::int32_t color_count = 0;
};

// The document's picture after a command. `force` replaces the cached
// geometry even when the fitting was current already (a stage or run that
// may have refitted it). A failure leaves `source_image` as it was.
std::expected<jobs::DocumentView, Error> presentation(ImageDocument& document, const SourceFacts& source,
                                                      const jobs::RenderImage& source_image, DisplayScene& cache,
                                                      bool force);

}  // namespace quillory::gui::engine_worker
