#pragma once
// The guided workflow as plain data and decisions: the thirteen pages, the
// record of visited pages with the rule that decides where Back leads, the
// debounced recomputation of the three tuning pages, and what each wizard
// button asks the application to do. Nothing here draws or talks to the
// worker; the application carries out the steps this module returns, so every
// route can be checked without a window.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/core/json_read.h"
#include "engine/document/document_controls.h"
#include "engine/document/image_document.h"
#include "gui/worker/document_view.h"
#include "gui/worker/jobs.h"

namespace quillory::gui::wizard {

// The pages in the order of their numbers; every queued job carries the page
// to show when it closes.
enum class Page : std::uint8_t {
  LoadImage = 0,
  WizardMode = 1,
  ImageType = 2,
  Transparency = 3,
  InputQuality = 4,
  ColorMode = 5,
  PaletteSelection = 6,
  ImageSegmentation = 7,
  EditSegmentation = 8,
  PathSmoothing = 9,
  RemoveBackground = 10,
  ReviewResult = 11,
  ExportResult = 12,
};
inline constexpr std::size_t kPageCount = 13;

// The heading of the wizard panel on the page.
std::string_view page_title(Page page);

// The record of visited pages and the Back rule.
struct Wizard {
  std::vector<Page> history;  // pages before the current one, oldest first
  // Copies of the preference switches of the same names; the actions that
  // flip them change this copy and the preference together.
  bool skip_review = false;
  bool auto_palette = true;
  bool auto_segmentation = true;
  bool auto_vectorization = true;
  Page page = Page::LoadImage;
  Page return_page = Page::ImageSegmentation;  // where Back leads from Edit segmentation
  Page last_recorded = Page::LoadImage;
  std::optional<Page> back_target;  // chosen by back_page, consumed by the next record

  // Bookkeeping after `page` changed: returning to Load image forgets the
  // history, a revisit cuts it back, a page reached by Back pushes nothing.
  void record();
  // Chooses the Back target of the current page and keeps it in back_target.
  void back_page(const DocumentSettings& settings, bool has_transparency);
  // The auto-update switch of a tuning page; false for every other page.
  bool auto_update_switch(Page tuning_page) const;
};

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
// A tuning page recomputes this long after the last change of its inputs.
inline constexpr std::chrono::milliseconds kAutoUpdateDelay{500};

// The debounced recomputation of Palette selection, Image segmentation and
// Path smoothing. The generation is the one guard against a stale timer: it
// changes with every change of the deadline or the watched page, and a timer
// started for an older generation does nothing.
struct AutoUpdate {
  std::optional<Instant> deadline;
  std::uint64_t generation = 0;
  std::array<bool, 3> pending{};  // Palette selection, Image segmentation, Path smoothing
  bool enabled = false;
  std::optional<Page> page;  // the watched tuning page

  // `shown` is the page shown when it may be watched (else none); `stale`
  // whether its result is out of date on entering it; `changed` whether the
  // action changed one of its controls.
  void synchronize(std::optional<Page> shown, bool enabled_switch, bool stale, bool changed, Instant now);
  // Re-arms a pending change of the watched page whose switch is on.
  void resume(Instant now);
  // No deadline any more (a job runs or waits, a dialog is open).
  void hold();
  // "Discard changes": the watched page's change is dropped with the deadline.
  void discard_watched();
  // Cancel and some confirmations: every pending change is dropped.
  void clear_pending();
  // Entering or leaving batch mode: nothing is watched any more.
  void reset();

  // What the window's timer finds when it fires for `task_generation`.
  struct Conditions {
    bool work_or_dialog = false;  // a job runs or waits, or a dialog is open
    Page shown = Page::LoadImage;
    bool advanced = false;
    bool batch = false;
    bool has_view = false;
  };
  // The stage to recompute now ("palette", "segmentation" or "vectors"), if
  // any; clears the deadline once it has passed or was held.
  std::optional<std::string_view> fire(std::uint64_t task_generation, Instant now, const Conditions& conditions);
};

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
  std::optional<Page> page;
  std::string_view stage;               // process
  std::optional<StepCommand> command;   // enqueue, leave_mode
  std::string_view action;              // EditSegmentation and EditBackground
  bool with_settings = false;           // the command carries the task's settings
  bool empty_palette = false;           // ... with "palette" replaced by an empty list
  std::optional<Page> set_return_page;  // the Edit segmentation Back target to set first
  std::optional<bool> advanced;         // the "advanced" control to set first (the mode buttons)
  std::string_view message;             // confirm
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

inline constexpr std::string_view kStartOverQuestion =
    "Starting over will discard your palette, segmentation and background edits. Cancel to keep the current image.";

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
