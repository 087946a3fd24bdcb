#pragma once
// What a presentation event carries to the window: the open document's
// picture, palettes, settings and editing state. The images and scenes are
// shared read-only with the window.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/document/document_controls.h"
#include "engine/document/image_document.h"
#include "gui/worker/bitmap.h"

namespace quillory::gui {
struct Scene;  // the viewer's drawable vector scene
}  // namespace quillory::gui

namespace quillory::gui::jobs {

struct DocumentView {
  std::filesystem::path source_path;
  StageKeys stage_keys;
  std::vector<std::vector<float>> palettes;  // per colour count, channels alpha, red, green, blue
  DocumentSettings settings;
  std::optional<std::string> edit_history;
  RenderImage source_image;
  std::uint64_t source_width = 0;
  std::uint64_t source_height = 0;
  std::optional<RenderImage> segmentation_image;
  std::shared_ptr<const Scene> scene;
  std::shared_ptr<const Scene> removed_scene;
  std::shared_ptr<const Scene> current_scene;
  std::shared_ptr<const Scene> current_removed_scene;
  std::array<float, 4> paint_color{0.0f, 0.0f, 0.0f, 1.0f};  // BGRA
  std::int32_t color_count = 0;
  std::int32_t tool = 0;  // 0 pan or none, 3 pencil, 4 picker, 5 fill, 6 zap, 7 background
  bool pasted = false;
  bool source_has_alpha = false;
  bool checkpoint_has_edits = false;
  bool edits_committed = false;
  bool editing_changed = false;
  bool can_undo = false;
  bool can_redo = false;
  // Some regions are marked as background: the result differs from the
  // plain trace, which the window counts as edited work.
  bool background_edited = false;
  std::uint8_t source_alpha_type = 0;  // 0 opaque, 1 only alpha 0 and 255, 2 partial alpha
};

}  // namespace quillory::gui::jobs
