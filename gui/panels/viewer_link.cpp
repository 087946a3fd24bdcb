// The viewer panel inside the frame, reading and changing the view.
#include "gui/app/quillory_app.h"
// (the view's header first, then Qt's)
#include "gui/panels/viewer_link.h"

#include <QVBoxLayout>
#include <utility>

#include "gui/panels/frame.h"
#include "gui/viewer/input.h"
#include "gui/viewer/scrollbars.h"
#include "gui/viewer/viewer_document.h"
#include "gui/viewer/viewer_panel.h"
#include "gui/viewer/viewer_widget.h"

namespace quillory::gui::frame {

// Refills the single document_ slot from the view on each call, so a later call overwrites what an
// earlier pointer refers to; use the result at once rather than keeping it. Null means no document
// is open.
const viewer::ViewerDocument* ViewerLink::document() const {
  if (!app_.view) return nullptr;
  document_ = viewer::viewer_document(*app_.view);
  return &*document_;
}

viewer::EditPage ViewerLink::edit_page() const {
  if (app_.wizard.page == Page::EditSegmentation) return viewer::EditPage::kEditSegmentation;
  if (app_.wizard.page == Page::RemoveBackground) return viewer::EditPage::kRemoveBackground;
  return viewer::EditPage::kNone;
}

bool ViewerLink::dialog_shown() const { return app_.dialog.has_value(); }
bool ViewerLink::job_running() const { return app_.busy; }
bool ViewerLink::non_gesture_job_pending() const {
  return app_.counted_job == CountedJob::counted || app_.pending_count > 0;
}
bool ViewerLink::scrollbars_locked() const { return app_.batch.has_value() || app_.opening; }
bool ViewerLink::picking_palette_color() const { return app_.workflows.image_pick.has_value(); }

// Expects a pending pick, which picking_palette_color() reports: without one the index falls back
// to 0 and the command goes to that entry.
std::expected<void, std::string> ViewerLink::pick_palette_color(const std::array<float, 4>& bgra) {
  const std::uint64_t index = app_.workflows.image_pick.value_or(0);
  PaletteCommand command{.action = PaletteAction::Color,
                         .value = static_cast<double>(index),
                         .channels = {bgra[0], bgra[1], bgra[2], bgra[3]}};
  // A failed command returns before the reset, so the pick stays pending and another pixel can be
  // tried.
  if (auto done = app_.palette_command(std::move(command)); !done) return std::unexpected(done.error());
  app_.workflows.image_pick.reset();
  return {};
}

// Every page but kRemoveBackground, kNone included, ends in the segmentation branch, so the caller
// has to rule out kNone first.
void ViewerLink::queue_gesture(viewer::EditPage page, Json gesture) {
  if (page == viewer::EditPage::kRemoveBackground) {
    app_.enqueue(jobs::command::EditBackground{std::move(gesture), "gesture"});
  } else {
    app_.enqueue(jobs::command::EditSegmentation{std::move(gesture), "gesture"});
  }
}

// The status line is built from these two fields, so the new text appears only with the frame
// requested here.
void ViewerLink::show_status(std::string text, bool error) {
  app_.status = std::move(text);
  app_.status_is_error = error;
  app_.request_redraw();
}

void ViewerLink::open_image() { app_.dispatch(Action::of(Action::Open)); }
void ViewerLink::redraw() { app_.request_redraw(); }

// Once the window is inactive, the key releases may go to another window, and without this the
// held state would stick.
void ViewerLink::release_held_keys() {
  viewer::ViewerInput& input = state_.viewer_input;
  input.holding_b = false;
  input.holding_v = false;
  input.shown_layer = input.selected_layer;
  // The saved tool comes back only while the pan tool lent by Shift is still in use; a different
  // tool chosen meanwhile is kept. This test has to run before shift_pan is cleared below.
  if (input.shift_pan && input.tool == viewer::kToolPan) input.tool = input.saved_tool;
  input.shift_pan = false;
  app_.request_redraw();
}

// Runs for each frame but acts only when the source image's address changes, so ordinary rebuilds
// leave zoom and position alone. The address is only compared, never read through; null stands for
// no document, so a first frame without one does nothing.
void ViewerLink::follow_document() {
  const void* source = app_.view ? static_cast<const void*>(app_.view->source_image.get()) : nullptr;
  if (source == shown_source_) return;
  if (app_.view) {
    viewer::source_arrived(state_, static_cast<double>(app_.view->source_width),
                           static_cast<double>(app_.view->source_height));
  } else {
    viewer::document_closed(state_);
  }
  shown_source_ = source;
}

// The lambdas stored in the hooks and parts capture this link, so it has to outlive every call
// made through them.
void ViewerLink::install(Parts& parts) {
  DispatchHooks& hooks = app_.hooks;
  hooks.end_scrollbar_interaction = [this] { viewer::end_scrollbar_interaction(state_); };
  hooks.set_layer = [this](std::int32_t layer) { viewer::set_layer(*this, layer); };
  hooks.zoom_by = [this](std::int64_t steps) { viewer::zoom_by(*this, steps); };
  hooks.fit = [this] { viewer::fit(*this); };
  hooks.actual_pixels = [this] { viewer::actual_pixels(*this); };
  hooks.pan = [this](std::uint8_t axis, double direction) { viewer::pan_step(*this, axis, direction); };
  hooks.toggle_paths = [this] { viewer::toggle_paths(*this); };
  hooks.select_tool = [this](std::int32_t tool) { state_.viewer_input.select_tool(tool); };
  hooks.batch_lock = [this](bool, std::int32_t tool) { state_.viewer_input.tool = tool; };
  // FrameView::shift_changed passes Shift on only when its state differs from this flag, so
  // auto-repeat is dropped, and a press after release_held_keys() counts as new.
  parts.viewer_shift_held = [this] { return state_.viewer_input.shift_pan; };
  parts.viewer_key = [this](int key, Qt::KeyboardModifiers modifiers, bool pressed) {
    viewer::viewer_key(*this, viewer::KeyInput{.phase = pressed ? "press" : "release",
                                               .key = key,
                                               .modifiers = static_cast<std::uint64_t>(modifiers.toInt())});
  };
  parts.deactivated = [this] { release_held_keys(); };
  parts.viewer = [this](QuilloryApp&, QWidget* box) {
    // Comes before the panel is made, so that its refresh works from state already fitted to the
    // new source. The panel is new in each frame, while state_ lives on in this link.
    follow_document();
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new viewer::ViewerPanel(*this, box);
    layout->addWidget(panel);
    panel->refresh();
  };
}

}  // namespace quillory::gui::frame
