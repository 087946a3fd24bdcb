#pragma once
// The guided workflow as plain data and decisions: the thirteen pages, the
// record of visited pages with the rule that decides where Back leads, the
// debounced recomputation of the three tuning pages, and what each wizard
// button asks the application to do. Nothing here draws or talks to the
// worker; the application carries out the steps this module returns, so every
// route can be checked without a window.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/core/json_read.h"
#include "engine/document/document_controls.h"
#include "engine/document/image_document.h"
#include "gui/app/dispatch.h"
#include "gui/app/page.h"
#include "gui/worker/document_view.h"
#include "gui/worker/jobs.h"

namespace quillory::gui::wizard {

// The pages, the visit record and the debounce record are the application
// state's (gui/app/page.h); their rules are defined here: Wizard::record,
// Wizard::back_page, AutoUpdate::synchronize and AutoUpdate::resume.
inline constexpr std::size_t kPageCount = 13;

// The heading of the wizard panel on the page.
std::string_view page_title(Page page);

// The auto-update switch of a tuning page; false for every other page.
bool auto_update_switch(const Wizard& wizard, Page tuning_page);

// The window's clears of the debounce, each of which outruns a waiting timer
// (besides AutoUpdate::disarm, the hold while a job runs or waits or a dialog
// is open, and AutoUpdate::clear_changes, for Cancel and some confirmations):
// "Discard changes" drops the watched page's change with the deadline.
void discard_watched(AutoUpdate& update);
// Entering or leaving batch mode watches nothing any more, switch included.
void stop_watching(AutoUpdate& update);

// What the window tells AutoUpdate::synchronize after an action: a tuning
// page is watched only in advanced mode outside batch mode, with an image
// presented and none being opened; its staleness counts only on entering it.
struct WatchInputs {
  std::optional<Page> shown;
  bool enabled = false;
  bool stale = false;
  bool operator==(const WatchInputs&) const = default;
};
WatchInputs watch_inputs(const Wizard& wizard, const AutoUpdate& update, const DocumentSettings& settings,
                         const jobs::DocumentView* view, bool batch, bool opening);

// What the window finds when the debounce timer fires.
struct FireConditions {
  bool work_or_dialog = false;  // a job runs or waits, or a dialog is open
  Page shown = Page::LoadImage;
  bool advanced = false;
  bool batch = false;
  bool has_view = false;
};
// The stage to recompute now ("palette", "segmentation" or "vectors"), if
// any, for a timer started for `task_generation`; clears the deadline once it
// has passed or was held back.
std::optional<std::string_view> fire(AutoUpdate& update, std::uint64_t task_generation, Instant now,
                                     const FireConditions& conditions);

// Whether the result shown on a tuning page is out of date.
bool page_needs_update(Page page, const DocumentSettings& settings, const StageKeys& keys);
// Whether the user changed an advanced control of the page since the shown
// result was made.
bool page_controls_changed(Page page, const DocumentSettings& settings, std::int32_t color_count,
                           const DocumentSettings& result_settings, std::int32_t result_color_count);

// The state a wizard button reads. `view` is the presentation of the open
// image, null when none is presented.
struct NavigationInputs {
  const DocumentSettings& settings;
  std::int32_t color_count = 0;
  const jobs::DocumentView* view = nullptr;
  bool busy = false;
  bool batch = false;
  bool classified = false;  // the open image's classification is known
};

// The commands a wizard step may queue.
enum class StepCommand : std::uint8_t {
  ApplySettings,
  CommitSettings,
  Classify,
  RunAutomatic,
  EditSegmentation,
  EditBackground,
};

// What a wizard button asks the application to do.
struct Step {
  enum class Kind : std::uint8_t {
    nothing,     // the click is ignored
    show_page,   // current page := page, then the page bookkeeping
    process,     // recompute `stage` (which may ask first), page after the job
    enqueue,     // queue `command`, page after the job (none: stay)
    leave_mode,  // leave Wizard mode with `command` (if any) towards `page`
    discard,     // put the result controls back, drop the pending change, queue "restore"
    confirm,     // ask `message` first; confirming runs the step again, confirmed
  };
  Kind kind = Kind::nothing;
  std::optional<Page> page{};
  std::string_view stage{};               // process
  std::optional<StepCommand> command{};   // enqueue, leave_mode
  std::string_view action{};              // EditSegmentation and EditBackground
  bool with_settings = false;             // the command carries the task's settings
  bool empty_palette = false;             // ... with "palette" replaced by an empty list
  std::optional<Page> set_return_page{};  // the Edit segmentation Back target to set first
  std::optional<bool> advanced{};         // the "advanced" control to set first (the mode buttons)
  std::string_view message{};             // confirm
  bool operator==(const Step&) const = default;
};

// Next, with the stale check of the tuning pages in advanced mode first.
Step next_step(const Wizard& wizard, const NavigationInputs& inputs);
// Back: discards the page's changes when there are any, else moves to
// back_page's target (kept in wizard.back_target).
Step back_step(Wizard& wizard, const NavigationInputs& inputs);
// Start over by page. On Load image with edited work it asks before it drops
// the document's palette, segmentation and background edits.
Step start_over_step(Page page, bool edited_work, bool confirmed);
// The three mode buttons of Wizard mode.
enum class Mode : std::uint8_t { automatic, basic, advanced };
Step mode_step(Mode mode, const Wizard& wizard, const NavigationInputs& inputs);
// The Refine buttons of Review result ("Remove background", "Edit result").
Step remove_background_step();
Step edit_result_step();

inline constexpr std::string_view kStartOverQuestion = dispatch::kStartOverQuestion;

// Back reads "Discard changes" when it would discard.
bool back_discards(const Wizard& wizard, const NavigationInputs& inputs);
// The primary button reads "Update" when Next would recompute the page.
bool next_recomputes(const Wizard& wizard, const NavigationInputs& inputs);
std::string_view back_label(const Wizard& wizard, const NavigationInputs& inputs);
std::string_view next_label(const Wizard& wizard, const NavigationInputs& inputs);

// "Discard changes": the result controls take the values the shown result
// was made with; the Basic answers, colour mode, palette and background stay.
void restore_result_controls(DocumentSettings& settings, std::int32_t& color_count,
                             const DocumentSettings& result_settings, std::int32_t result_color_count);

// The command a queuing step stands for; `task_input` is the settings object
// a command carries (only read when the step carries settings).
jobs::Command step_command(const Step& step, const Json& task_input);

}  // namespace quillory::gui::wizard
