#pragma once
// What the viewer keeps in the application state, and the small face of the
// application it works against: what it reads (the open document, the page,
// whether jobs or dialogs are in the way) and what it hands back (editing
// gestures, a palette pick, status texts, redraw requests). The application
// implements ViewerHost; tests implement it with a script.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "engine/core/json_read.h"
#include "gui/viewer/geometry.h"
#include "gui/viewer/input.h"
#include "gui/viewer/timer_source.h"
#include "gui/worker/bitmap.h"
#include "gui/worker/scene.h"

namespace quillory::gui::viewer {

// A laid-out rectangle in window coordinates.
struct Bounds {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool operator==(const Bounds&) const = default;
};

// Pointer buttons as the gestures number them.
inline constexpr std::uint32_t kButtonLeft = 1;
inline constexpr std::uint32_t kButtonRight = 2;
inline constexpr std::uint32_t kButtonMiddle = 4;

namespace scrollbar_interaction {
// The thumb is being dragged.
struct Drag {
  double start_pointer = 0;  // along the axis
  double start_value = 0;
  double ratio = 0;  // scroll pixels per pointer pixel
  std::size_t axis = 0;
};
// The track is held down and pages toward the pointer.
struct Repeat {
  std::unique_ptr<TimerTask> task;  // dropping the interaction cancels it
  double pointer = 0;
  std::size_t axis = 0;
  bool forward = false;
};
}  // namespace scrollbar_interaction
using ScrollbarInteraction = std::variant<scrollbar_interaction::Drag, scrollbar_interaction::Repeat>;

struct ViewerState {
  ViewerView viewer_view;
  Bounds viewport_bounds;  // the image area, as laid out last
  Bounds slider_bounds;    // the zoom slider, as laid out last
  ViewerInput viewer_input;
  std::uint32_t held_buttons = 0;  // 1 left, 2 right, 4 middle
  bool panning = false;
  ViewPoint pan_anchor;  // relative to the viewport, at the last pan step
  bool slider_dragging = false;
  bool show_paths = false;
  std::optional<ScrollbarInteraction> scrollbar;
};

// What the viewer draws of the open document: the source picture (BGRA,
// its size is the scene's size), the segmentation picture, and the vector
// and removed scenes, all shared read-only with the worker.
struct ViewerDocument {
  jobs::RenderImage source_image;
  std::optional<jobs::RenderImage> segmentation_image;
  std::shared_ptr<const Scene> scene;
  std::shared_ptr<const Scene> removed_scene;
};

// The wizard pages on which the viewer's tools edit.
enum class EditPage { kNone, kEditSegmentation, kRemoveBackground };

class ViewerHost {
 public:
  virtual ~ViewerHost() = default;

  virtual ViewerState& viewer_state() = 0;
  // The open document as the viewer draws it; null while no image is open.
  virtual const ViewerDocument* document() const = 0;
  virtual EditPage edit_page() const = 0;
  virtual bool dialog_shown() const = 0;
  // A job runs (the empty state's "Open image" waits for it).
  virtual bool job_running() const = 0;
  // A job other than a pointer gesture runs or waits in the queue: editing
  // gestures are dropped then.
  virtual bool non_gesture_job_pending() const = 0;
  // The scrollbars ignore presses in batch mode and while an image opens.
  virtual bool scrollbars_locked() const = 0;
  // The palette entry waits for a colour picked from the image.
  virtual bool picking_palette_color() const = 0;
  // Hands the picked colour (blue, green, red, alpha from 0 to 1) to the
  // palette entry being picked and ends picking; the failure sentence otherwise.
  virtual std::expected<void, std::string> pick_palette_color(const std::array<float, 4>& bgra) = 0;
  // Queues an editing gesture for the page's editor.
  virtual void queue_gesture(EditPage page, Json gesture) = 0;
  virtual void show_status(std::string text, bool error) = 0;
  virtual void open_image() = 0;
  virtual void redraw() = 0;
  virtual TimerSource& timers() = 0;
};

}  // namespace quillory::gui::viewer
