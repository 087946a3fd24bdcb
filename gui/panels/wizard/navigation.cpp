// Wizard navigation on the application view: Next, Back, the bookkeeping
// after a page change, one setting changed from a control, and the debounced
// recomputation of the three tuning pages. The decisions come from the page
// model as steps; this file carries them out through the request queue.

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "gui/app/form_controls.h"
#include "gui/app/quillory_app.h"
#include "gui/panels/wizard/page_model.h"
#include "gui/panels/wizard/wizard_panel.h"
#include "gui/widgets/controls.h"

namespace quillory::gui {

namespace {

// These are the pages whose Next may recompute a stale result and stay where it is; next() uses
// this test to return early.
bool is_tuning_page(Page page) {
  return page == Page::PaletteSelection || page == Page::ImageSegmentation || page == Page::PathSmoothing;
}

// The layer the viewer is asked to show on a page, and the editing tool it
// takes from the presentation on the editing pages.
QuilloryApp::PageViewer viewer_for(Page page, bool advanced, const jobs::DocumentView* view) {
  // A page asks for a layer, but the viewer shows it only if the presentation has it. ReviewResult
  // asks for layer 2; while there is no scene, the shown layer is 0. Without a presentation the
  // shown layer and the tool keep their defaults.
  QuilloryApp::PageViewer viewer;
  switch (page) {
    case Page::PathSmoothing:
    case Page::RemoveBackground:
    case Page::ReviewResult:
    case Page::ExportResult: viewer.requested_layer = 2; break;
    case Page::ImageSegmentation:
    case Page::EditSegmentation: viewer.requested_layer = 1; break;
    case Page::PaletteSelection:
      // In Basic mode this page prefers the segmentation image, but only once one exists. Advanced
      // mode asks for layer 0 here.
      viewer.requested_layer = !advanced && view != nullptr && view->segmentation_image ? 1 : 0;
      break;
    default: viewer.requested_layer = 0; break;
  }
  if (view != nullptr) {
    const bool has_layer = (viewer.requested_layer == 1 && view->segmentation_image.has_value()) ||
                           (viewer.requested_layer == 2 && view->scene != nullptr);
    viewer.shown_layer = has_layer ? viewer.requested_layer : 0;
    if (page == Page::EditSegmentation || page == Page::RemoveBackground) viewer.tool = view->tool;
  }
  return viewer;
}

}  // namespace

namespace wizard {

// The view pointer points into the application's own optional and is null when that is empty. Use
// the result at once, as next() and back() do, and do not keep it past a change of presentation.
NavigationInputs navigation_inputs(const QuilloryApp& app) {
  return {.settings = app.settings,
          .color_count = app.color_count,
          .view = app.view ? &*app.view : nullptr,
          .busy = app.busy,
          .batch = app.batch.has_value(),
          .classified = app.classification.has_value()};
}

}  // namespace wizard

// The page model picks the step and this carries it out. Nothing happens while work is running or
// before there is a presentation. A step that shows a page changes it here; the others hand the
// target page along with the request.
void QuilloryApp::next() {
  if (busy || !view) return;
  const wizard::Step step = wizard::next_step(wizard, wizard::navigation_inputs(*this));
  switch (step.kind) {
    case wizard::Step::Kind::show_page: wizard.page = *step.page; break;
    case wizard::Step::Kind::process:
      process(step.stage, step.page);
      // A stale tuning page is recomputed in place; the page stays as it is.
      if (step.page == wizard.page && is_tuning_page(wizard.page)) return;
      break;
    case wizard::Step::Kind::enqueue:
      // The return page is replaced only when the step names one; otherwise the earlier one stays
      // in force.
      if (step.set_return_page) wizard.return_page = *step.set_return_page;
      enqueue(wizard::step_command(step, task_input()), step.page);
      break;
    default: break;
  }
  sync_automatic(false);
  page_changed();
  request_redraw();
}

void QuilloryApp::back() {
  if (busy) return;
  const wizard::Step step = wizard::back_step(wizard, wizard::navigation_inputs(*this));
  switch (step.kind) {
    case wizard::Step::Kind::nothing: return;
    case wizard::Step::Kind::discard:
      // Discarding puts the controls back to the values the current presentation was made with.
      // This comes before persist(), so that the restored values are the ones saved.
      wizard::restore_result_controls(settings, color_count, view->settings, view->color_count);
      wizard::discard_watched(auto_update);
      // A timer may already be scheduled for the discarded change. Clearing the generation makes
      // its callback find a mismatch and return.
      debounce_generation.reset();
      persist();
      enqueue(wizard::step_command(step, Json()), std::nullopt);
      sync_automatic(true);
      return;
    case wizard::Step::Kind::leave_mode: leave_mode(std::nullopt, *step.page); break;
    case wizard::Step::Kind::enqueue:
      if (step.set_return_page) wizard.return_page = *step.set_return_page;
      enqueue(wizard::step_command(step, task_input()), step.page);
      break;
    case wizard::Step::Kind::show_page:
      wizard.page = *step.page;
      page_changed();
      break;
    default: break;
  }
  sync_automatic(false);
}

// Run after `wizard.page` has been set, since everything here reads the new page. The viewer state
// is rebuilt at the end, so the editing tool is taken from the presentation again.
void QuilloryApp::page_changed() {
  wizard.record();

  if (wizard.page == Page::Transparency && view) {
    // Defaults are applied on the first Transparency visit in a mode, and doing so clears the
    // other mode's flag. A second Basic visit keeps the user's choice, but after an Advanced visit
    // the next Basic one applies the defaults again.
    bool& applied = settings.advanced ? transparency_defaults.advanced : transparency_defaults.basic;
    bool& other = settings.advanced ? transparency_defaults.basic : transparency_defaults.advanced;
    if (!applied) {
      applied = true;
      other = false;
      // Blended artwork whose transparency is all-or-nothing usually sits on
      // a white page; anything else keeps its transparency.
      const std::int32_t mode = settings.category == 1 && !settings.advanced && view->source_alpha_type == 1 ? 1 : 0;
      settings.background_mode = mode;
      // The mode doubles as the alpha: mode 1 gives opaque white, mode 0 gives white with zero
      // alpha.
      settings.background = {1.0f, 1.0f, 1.0f, static_cast<float>(mode)};
      // -1 means that nothing is recommended, which is the case in Advanced mode.
      workflows.recommended_background_mode = settings.advanced ? -1 : mode;
      persist();
    }
  }

  page_viewer = viewer_for(wizard.page, settings.advanced, view ? &*view : nullptr);
}

// The change is made on a JSON copy and read back through the settings reader. If the reader
// rejects it, the message is shown and the current settings stay as they were.
void QuilloryApp::change_setting(std::string_view key, Json value) {
  Json changed = settings.to_json();
  const std::string name(key);
  if (name == "backgroundMode" && value.is_number_integer()) {
    // Mode 1 resets the background to opaque white. Mode 2 keeps the chosen color and only forces
    // its alpha to 1.
    if (value.get<std::int64_t>() == 1) {
      changed["background"] = Json::array({1.0, 1.0, 1.0, 1.0});
    } else if (value.get<std::int64_t>() == 2 && changed["background"].is_array() &&
               changed["background"].size() == 4) {
      changed["background"][3] = 1.0;
    }
  }
  changed[name] = std::move(value);
  auto read = read_document_settings(changed);
  if (!read) {
    fail(read.error().message);
    return;
  }
  settings = std::move(*read);
  persist();
  // On the review page a setting takes effect at once by running the fitting stage again, unless a
  // batch is open.
  if (!batch && wizard.page == Page::ReviewResult) process("fitting", Page::ReviewResult);
}

void QuilloryApp::sync_automatic(bool changed) {
  const wizard::WatchInputs watched =
      wizard::watch_inputs(wizard, auto_update, settings, view ? &*view : nullptr, batch.has_value(), opening);
  if (watched.shown == Page::PaletteSelection && settings.palette_mode == 0) {
    // The tuning page recomputes a palette, which two-colour mode has none of.
    settings.palette_mode = 1;
    persist();
  }
  auto_update.synchronize(watched.shown, watched.enabled, watched.stale, changed, now());

  // Running work, a queued request or a dialog cancels the countdown, and a timer already
  // scheduled is made void. A later call can arm it again.
  if (busy || !pending.empty() || dialog) {
    auto_update.disarm();
    debounce_generation.reset();
    return;
  }
  if (!auto_update.deadline) {
    debounce_generation.reset();
    return;
  }
  // A timer for this generation is already waiting, so repeated calls do not pile up more.
  if (debounce_generation == auto_update.generation) return;

  const std::uint64_t generation = auto_update.generation;
  debounce_generation = generation;
  // Rounded up so that the timer does not fire before the deadline: 250.3 ms left becomes 251. A
  // deadline already past gives a delay of zero.
  const auto delay = std::max(std::chrono::milliseconds(0),
                              std::chrono::ceil<std::chrono::milliseconds>(*auto_update.deadline - now()));
  // The weak pointer is tested before any member is touched, because the timer can outlive the
  // application object that `this` points to.
  host_.after(delay, [alive = std::weak_ptr<const bool>(alive_), this, generation] {
    if (alive.expired()) return;
    // A timer that was dropped or replaced does nothing.
    if (debounce_generation != generation) return;
    debounce_generation.reset();
    // Collected when the timer fires, not when it was set, since the page, the mode or the running
    // work may have changed in between.
    const wizard::FireConditions conditions{.work_or_dialog = busy || !pending.empty() || dialog.has_value(),
                                            .shown = wizard.page,
                                            .advanced = settings.advanced,
                                            .batch = batch.has_value(),
                                            .has_view = view.has_value()};
    const std::optional<Page> tuning_page = auto_update.page;
    if (const auto stage = wizard::fire(auto_update, generation, now(), conditions)) {
      process(*stage, tuning_page);
      request_redraw();
    }
  });
}

// Only looks at which step starting over would take; nothing is carried out.
bool QuilloryApp::start_over_needs_confirmation() const {
  return wizard::start_over_step(wizard.page, carries_edited_work(), false).kind == wizard::Step::Kind::confirm;
}

// The click handler is attached only when the button is usable. Each click sends a clone, so the
// stored action remains for the next one.
controls::Button* QuilloryApp::primary(std::string_view id, std::string_view label, bool enabled, Action action,
                                       std::function<void(Action)> dispatch) const {
  const bool usable = form_controls::control_enabled(enabled, dialog.has_value(), action.kind);
  controls::Button* button = controls::primary_button(id, label, usable);
  if (usable) {
    button->set_on_click([dispatch = std::move(dispatch), action = std::move(action)] { dispatch(action.clone()); });
  }
  return button;
}

}  // namespace quillory::gui
