#pragma once
// The viewer's link to the application view: it keeps the viewer's state,
// answers the viewer's questions from the view, carries out the viewer arms
// of the action dispatch, and fills the frame's "viewer" container with the
// viewer panel.

#include <optional>
#include <string>

#include "gui/viewer/timer_source.h"
#include "gui/viewer/viewer_state.h"

namespace quillory::gui {
class QuilloryApp;
}

namespace quillory::gui::frame {

struct Parts;

class ViewerLink final : public viewer::ViewerHost {
 public:
  explicit ViewerLink(QuilloryApp& app) : app_(app) {}

  // Sets the view's viewer hooks and the frame's viewer entries.
  void install(Parts& parts);

  viewer::ViewerState& viewer_state() override { return state_; }
  const viewer::ViewerDocument* document() const override;
  viewer::EditPage edit_page() const override;
  bool dialog_shown() const override;
  bool job_running() const override;
  bool non_gesture_job_pending() const override;
  bool scrollbars_locked() const override;
  bool picking_palette_color() const override;
  std::expected<void, std::string> pick_palette_color(const std::array<float, 4>& bgra) override;
  void queue_gesture(viewer::EditPage page, Json gesture) override;
  void show_status(std::string text, bool error) override;
  void open_image() override;
  void redraw() override;
  viewer::TimerSource& timers() override { return timers_; }

  // The window stopped being active: the held comparison keys and a Shift
  // held for panning are let go.
  void release_held_keys();

 private:
  // Fits a newly arrived source and resets the view when the document closed.
  void follow_document();

  QuilloryApp& app_;
  viewer::ViewerState state_;
  viewer::QtTimerSource timers_;
  mutable std::optional<viewer::ViewerDocument> document_;
  const void* shown_source_ = nullptr;
};

}  // namespace quillory::gui::frame
