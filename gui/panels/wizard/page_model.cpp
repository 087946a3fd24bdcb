/*
 * Decides where the wizard's buttons lead and when a tuning page recomputes, and hands the button
 * decisions back as plain values. Next, Back, Start over and the mode buttons yield a Step, and
 * step_command turns one that carries a command into a job. Back works over two calls: back_page
 * stores its target in back_target, and record() consumes it once the new page is in place, so
 * that going back is not recorded as a visit forward. The debounce runs through watch_inputs,
 * synchronize and fire, tied together by a generation number that outdates earlier timers.
 */
#include "gui/panels/wizard/page_model.h"

#include <algorithm>
#include <string>

#include "engine/core/broken_invariant.h"

namespace quillory::gui::wizard {
namespace {

// Indexed by the numeric value of Page, so the order must follow the enumerators. A missing title
// would compile and leave an empty heading, while a surplus one is rejected by the array size.
constexpr std::array<std::string_view, kPageCount> kTitles = {
    "Load image",        "Wizard mode",       "Image type",         "Transparency",      "Input quality",
    "Color mode",        "Palette selection", "Image segmentation", "Edit segmentation", "Path smoothing",
    "Remove background", "Review result",     "Export result",
};

// Compared with palette_mode in the settings. The fixed mode adds Palette selection to the Basic
// route; the flexible mode is the one in which an empty palette does not count as out of date.
constexpr std::int32_t kFixedPalette = 1;
constexpr std::int32_t kFlexiblePalette = 2;

// The three pages whose stage recomputes by itself, in the order of
// AutoUpdate::pending.
std::optional<std::size_t> tuning_index(Page page) {
  switch (page) {
    case Page::PaletteSelection: return 0;
    case Page::ImageSegmentation: return 1;
    case Page::PathSmoothing: return 2;
    default: return std::nullopt;
  }
}

// The stage a tuning page recomputes: Path smoothing refits the curves of
// fresh contours, so its stage is "vectors", not "fitting".
std::string_view tuning_stage(Page page) {
  // The default also answers "vectors" for a page that is no tuning page, so callers must have
  // ruled that out first.
  switch (page) {
    case Page::PaletteSelection: return "palette";
    case Page::ImageSegmentation: return "segmentation";
    default: return "vectors";
  }
}

bool contains(const std::vector<Page>& pages, Page page) {
  return std::find(pages.begin(), pages.end(), page) != pages.end();
}

bool has_transparency(const NavigationInputs& inputs) {
  // Without a presented image this is false, and the routes below then skip the Transparency page.
  return inputs.view != nullptr && inputs.view->source_alpha_type != 0;
}

// Where a finished basic run goes: Review result, unless the user skips it.
Page review_or_export(const Wizard& wizard) { return wizard.skip_review ? Page::ExportResult : Page::ReviewResult; }

Step show(Page page) { return Step{.kind = Step::Kind::show_page, .page = page}; }

// Stage and action are views, not copies. The steps built here fill them with literals, which stay
// valid however long a Step is kept.
Step process(std::string_view stage, Page page_after) {
  return Step{.kind = Step::Kind::process, .page = page_after, .stage = stage};
}

Step enqueue(StepCommand command, std::string_view action, bool with_settings, std::optional<Page> page_after) {
  return Step{.kind = Step::Kind::enqueue,
              .page = page_after,
              .command = command,
              .action = action,
              .with_settings = with_settings};
}

// The result shown on the page is out of date or its controls were changed:
// Next recomputes instead of moving on. Only the advanced tuning pages do this.
bool tuning_result_stale(const Wizard& wizard, const NavigationInputs& inputs) {
  // Edit segmentation is no tuning page, so it stops here although page_controls_changed also
  // handles it: Next applies the edit there instead of recomputing.
  if (!inputs.settings.advanced || !tuning_index(wizard.page) || inputs.view == nullptr) return false;
  const jobs::DocumentView& view = *inputs.view;
  // Two separate tests: the first compares the controls with those the view was made from, the
  // second catches a result that is out of date without a touched control, such as a fixed palette
  // that is still empty.
  return page_controls_changed(wizard.page, inputs.settings, inputs.color_count, view.settings, view.color_count) ||
         page_needs_update(wizard.page, inputs.settings, view.stage_keys);
}

}  // namespace

// at() throws std::out_of_range for a value past the last title instead of reading beyond the
// table.
std::string_view page_title(Page page) { return kTitles.at(static_cast<std::size_t>(page)); }

}  // namespace quillory::gui::wizard

namespace quillory::gui {

// Runs after page has changed. The history holds the pages that led to last_recorded, without
// last_recorded itself. Load image, Wizard mode, Image type gives [Load image, Wizard mode];
// returning to Wizard mode cuts that to [Load image].
void Wizard::record() {
  const std::optional<Page> reached_by_back = back_target;
  // Cleared before the early return as well, so a Back that ended on the same page cannot be taken
  // for the cause of a later page change.
  back_target.reset();
  if (page == last_recorded) return;
  if (page == Page::LoadImage) {
    history.clear();
  } else if (const auto found = std::find(history.begin(), history.end(), page); found != history.end()) {
    history.erase(found, history.end());
  } else if (reached_by_back != page) {
    // Skipped when Back led to a page the history lacks. Adding the page just left would let the
    // next Back lead forward to it again.
    history.push_back(last_recorded);
  }
  last_recorded = page;
}

// Works out the usual predecessor for the current mode and palette, then checks it against the
// history. It writes back_target and nothing else; the page changes when the resulting Step is
// carried out.
void Wizard::back_page(const DocumentSettings& settings, bool transparency) {
  const bool advanced = settings.advanced;
  const bool fixed_palette = settings.palette_mode == wizard::kFixedPalette;
  const Page basic_questions_end = fixed_palette ? Page::PaletteSelection : Page::ColorMode;
  Page target = Page::LoadImage;
  switch (page) {
    case Page::LoadImage:
    case Page::WizardMode: target = Page::LoadImage; break;
    case Page::ImageType: target = Page::WizardMode; break;
    case Page::Transparency: target = advanced ? Page::WizardMode : Page::ImageType; break;
    case Page::InputQuality: target = transparency ? Page::Transparency : Page::ImageType; break;
    case Page::ColorMode: target = Page::InputQuality; break;
    case Page::PaletteSelection:
      if (advanced) {
        target = transparency ? Page::Transparency : Page::WizardMode;
      } else {
        target = Page::ColorMode;
      }
      break;
    case Page::ImageSegmentation: target = Page::PaletteSelection; break;
    // Edit segmentation is entered from two places and goes back to the one
    // it came from, whatever the history says.
    case Page::EditSegmentation: back_target = return_page; return;
    case Page::PathSmoothing: target = Page::EditSegmentation; break;
    case Page::RemoveBackground: target = advanced ? Page::PathSmoothing : Page::ReviewResult; break;
    case Page::ReviewResult: target = skip_review ? Page::ExportResult : basic_questions_end; break;
    case Page::ExportResult:
      if (advanced) {
        target = Page::RemoveBackground;
      } else {
        target = skip_review ? basic_questions_end : Page::ReviewResult;
      }
      break;
  }
  // A page the user never visited on the way here (the route changed under
  // them, say the colour mode on a later page) is not where Back leads: the
  // page shown before this one is.
  if (!history.empty() && !wizard::contains(history, target)) target = history.back();
  // Example: Color mode led straight to Review result, and the palette mode has since become
  // fixed. The switch picks Palette selection, which the history lacks, so its last entry, Color
  // mode, wins.
  back_target = target;
}

// Keeps at most one deadline. A pending flag outlives leaving its page or turning the switch off,
// so coming back or turning it on again arms the timer for the earlier change.
void AutoUpdate::synchronize(std::optional<Page> shown, bool enabled_switch, bool stale, bool changed, Instant now) {
  const std::optional<Page> watched = shown && wizard::tuning_index(*shown) ? shown : std::nullopt;
  // Another page or a flipped switch cancels the running deadline, and the new generation makes a
  // timer already started for it fail the check in fire.
  if (watched != page || enabled_switch != enabled) {
    deadline.reset();
    ++generation;
  }
  // Kept because staleness counts on arrival alone. Counted on every call, it would push the
  // deadline back again and again.
  const std::optional<Page> previous = page;
  page = watched;
  enabled = enabled_switch;
  if (!watched) return;
  const std::size_t index = *wizard::tuning_index(*watched);
  // Clearing the deadline lets the block below set a new one, so the delay counts from the latest
  // change: after changes at 0 ms and 100 ms it starts at 100 ms.
  if (changed || (stale && watched != previous)) {
    pending[index] = true;
    deadline.reset();
    ++generation;
  }
  // A deadline that is still standing is left alone, so a call that brings no change does not
  // postpone it.
  if (!deadline && enabled && pending[index]) {
    deadline = now + kAutoUpdateDelay;
    ++generation;
  }
}

void AutoUpdate::resume(Instant now) {
  // Re-arms a change that is still pending after its deadline was dropped, with the full delay
  // again. The test of page must come first because the last test dereferences it.
  if (!page || !enabled || deadline || !pending[*wizard::tuning_index(*page)]) return;
  deadline = now + kAutoUpdateDelay;
  ++generation;
}

}  // namespace quillory::gui

namespace quillory::gui::wizard {

bool auto_update_switch(const Wizard& wizard, Page tuning_page) {
  switch (tuning_page) {
    case Page::PaletteSelection: return wizard.auto_palette;
    case Page::ImageSegmentation: return wizard.auto_segmentation;
    case Page::PathSmoothing: return wizard.auto_vectorization;
    default: return false;
  }
}

WatchInputs watch_inputs(const Wizard& wizard, const AutoUpdate& update, const DocumentSettings& settings,
                         const jobs::DocumentView* view, bool batch, bool opening) {
  if (!settings.advanced || batch || view == nullptr || opening || !tuning_index(wizard.page)) return {};
  // Must be worked out before synchronize runs, since that overwrites update.page and the arrival
  // could no longer be told.
  const bool entering = update.page != wizard.page;
  return {wizard.page, auto_update_switch(wizard, wizard.page),
          entering && page_needs_update(wizard.page, settings, view->stage_keys)};
}

void discard_watched(AutoUpdate& update) {
  // The flag has to go along with the deadline, or the next synchronize would arm the timer again
  // for the dropped change.
  if (update.page) update.pending[*tuning_index(*update.page)] = false;
  update.disarm();
}

void stop_watching(AutoUpdate& update) {
  update.reset();
  update.enabled = false;
}

// The order of the checks matters. An outdated timer changes nothing, a busy moment keeps the
// change for later, and an early call leaves the deadline standing. Past that point the change is
// used up, even if the last conditions refuse a stage.
std::optional<std::string_view> fire(AutoUpdate& update, std::uint64_t task_generation, Instant now,
                                     const FireConditions& conditions) {
  if (!update.deadline || task_generation != update.generation) return std::nullopt;
  if (conditions.work_or_dialog) {
    // The pending flag stays set here, which lets resume start the delay afresh once the work or
    // dialog is over.
    update.disarm();
    return std::nullopt;
  }
  if (now < *update.deadline) return std::nullopt;
  if (update.page) update.pending[*tuning_index(*update.page)] = false;
  // Page and enabled are read again below, so disarm must leave both as they are.
  update.disarm();
  if (!update.enabled || update.page != conditions.shown || !conditions.advanced || conditions.batch ||
      !conditions.has_view) {
    return std::nullopt;
  }
  return tuning_stage(*update.page);
}

bool page_needs_update(Page page, const DocumentSettings& settings, const StageKeys& keys) {
  switch (page) {
    // This page goes by the palette itself; the stage keys play no part.
    case Page::PaletteSelection: return settings.palette_mode != kFlexiblePalette && settings.palette.empty();
    case Page::ImageSegmentation: return document_segmentation_key(settings) != keys.segmentation;
    case Page::PathSmoothing:
      // The smoothing key holds the segmentation key, so it alone tells a
      // stale contour set; equal contours may still carry stale curves.
      if (document_smoothing_key(settings, keys.segmentation_edits) != keys.smoothing) return true;
      return document_fitting_key(settings, keys.segmentation_edits) != keys.fitting;
    default: return false;
  }
}

bool page_controls_changed(Page page, const DocumentSettings& settings, std::int32_t color_count,
                           const DocumentSettings& result_settings, std::int32_t result_color_count) {
  switch (page) {
    case Page::PaletteSelection:
      // Outside the fixed mode, changed controls turn neither Next into "Update" nor Back into
      // "Discard changes" on this page.
      if (settings.palette_mode != kFixedPalette) return false;
      break;
    case Page::ImageSegmentation:
    case Page::EditSegmentation:
    case Page::PathSmoothing: break;
    default: return false;
  }
  if (!settings.advanced) return false;
  // The Basic answers, the colour mode, the palette and the background are
  // chosen on other pages; only the controls of the tuning pages count here.
  const DocumentSettings& a = settings;
  const DocumentSettings& b = result_settings;
  // The controls are compared as one set whichever page shows, so a change carried over from
  // another page counts too. The set must match what restore_result_controls copies: a field
  // compared here but not restored would leave Back on "Discard changes" after a discard.
  return a.sensitivity != b.sensitivity || a.complexity != b.complexity || a.minimum_pixels != b.minimum_pixels ||
         a.artifact_rejection != b.artifact_rejection || a.smoothness != b.smoothness ||
         a.curve_complexity != b.curve_complexity || a.anti_alias != b.anti_alias ||
         a.cluster_colors != b.cluster_colors || a.detect_corners != b.detect_corners ||
         a.smoothing_anti_alias != b.smoothing_anti_alias || color_count != result_color_count;
}

Step next_step(const Wizard& wizard, const NavigationInputs& inputs) {
  if (inputs.busy || inputs.view == nullptr) return {};
  // Comes before the route, so an outdated result is refreshed first. The job ends on the current
  // page, and a further click moves on if nothing is stale by then.
  if (tuning_result_stale(wizard, inputs)) return process(tuning_stage(wizard.page), wizard.page);
  const bool advanced = inputs.settings.advanced;
  switch (wizard.page) {
    case Page::LoadImage: return show(Page::WizardMode);
    // The mode buttons lead on from here, through mode_step.
    case Page::WizardMode: return {};
    case Page::ImageType: return show(has_transparency(inputs) ? Page::Transparency : Page::InputQuality);
    case Page::Transparency: return show(advanced ? Page::PaletteSelection : Page::InputQuality);
    case Page::InputQuality: return show(Page::ColorMode);
    case Page::ColorMode:
      // The fixed palette is computed before its page shows, in Basic and advanced mode alike.
      if (inputs.settings.palette_mode == kFixedPalette) return process("palette", Page::PaletteSelection);
      if (advanced) return {};
      return process("fitting", review_or_export(wizard));
    case Page::PaletteSelection:
      if (advanced) return enqueue(StepCommand::CommitSettings, {}, true, Page::ImageSegmentation);
      return process("fitting", review_or_export(wizard));
    case Page::ImageSegmentation: {
      Step step = enqueue(StepCommand::EditSegmentation, "begin", false, Page::EditSegmentation);
      // back_page reads this value when leaving Edit segmentation. edit_result_step sets Review
      // result instead, so both entries must name their own page.
      step.set_return_page = Page::ImageSegmentation;
      return step;
    }
    case Page::EditSegmentation:
      return enqueue(StepCommand::EditSegmentation, advanced ? "apply-editing" : "finish", true,
                     advanced ? Page::PathSmoothing : review_or_export(wizard));
    case Page::PathSmoothing: return enqueue(StepCommand::EditBackground, "begin", false, Page::RemoveBackground);
    case Page::RemoveBackground:
      // Basic mode comes here from Review result, so it returns there without consulting
      // skip_review.
      return enqueue(StepCommand::EditBackground, "finish", false, advanced ? Page::ExportResult : Page::ReviewResult);
    case Page::ReviewResult: return show(Page::ExportResult);
    case Page::ExportResult: return {};
  }
  return {};
}

bool back_discards(const Wizard& wizard, const NavigationInputs& inputs) {
  if (inputs.view == nullptr) return false;
  const jobs::DocumentView& view = *inputs.view;
  // An edited segmentation counts in Basic mode too, where page_controls_changed answers false.
  if (wizard.page == Page::EditSegmentation && view.editing_changed) return true;
  return page_controls_changed(wizard.page, inputs.settings, inputs.color_count, view.settings, view.color_count);
}

Step back_step(Wizard& wizard, const NavigationInputs& inputs) {
  if (inputs.busy) return {};
  // Tested before back_page, so a click that discards stays on the page and leaves back_target
  // untouched.
  if (back_discards(wizard, inputs)) {
    return Step{.kind = Step::Kind::discard, .command = StepCommand::EditSegmentation, .action = "restore"};
  }
  wizard.back_page(inputs.settings, has_transparency(inputs));
  // The target also stays in back_target, where record() compares it with the page shown next.
  const Page target = *wizard.back_target;
  // Leaving is settled before entering: a page with settings to commit or an editor to close
  // queues that command first, and the target shows after the job.
  switch (wizard.page) {
    case Page::WizardMode: return Step{.kind = Step::Kind::leave_mode, .page = target};
    case Page::PaletteSelection: return enqueue(StepCommand::CommitSettings, {}, true, target);
    case Page::EditSegmentation: return enqueue(StepCommand::EditSegmentation, "leave", false, target);
    case Page::RemoveBackground: return enqueue(StepCommand::EditBackground, "finish", false, target);
    default: break;
  }
  // The two editing pages are entered through the worker, which opens the
  // editor before they show.
  if (target == Page::EditSegmentation) {
    // No return page is set here, so coming back from Path smoothing keeps the one chosen when
    // Edit segmentation was first entered.
    return enqueue(StepCommand::EditSegmentation, "begin", false, Page::EditSegmentation);
  }
  if (target == Page::RemoveBackground) {
    return enqueue(StepCommand::EditBackground, "begin", false, Page::RemoveBackground);
  }
  return show(target);
}

Step start_over_step(Page page, bool edited_work, bool confirmed) {
  switch (page) {
    case Page::LoadImage: {
      // Starting over here resets the document's choices, which drops the
      // edited palette, segmentation and background: the same question as
      // before opening another image.
      if (edited_work && !confirmed) return Step{.kind = Step::Kind::confirm, .message = kStartOverQuestion};
      Step step = enqueue(StepCommand::ApplySettings, {}, true, Page::LoadImage);
      // step_command then puts an empty list over the palette in the task's settings; otherwise
      // the command would carry the old palette along.
      step.empty_palette = true;
      return step;
    }
    case Page::PaletteSelection: return enqueue(StepCommand::CommitSettings, {}, true, Page::LoadImage);
    case Page::EditSegmentation: return enqueue(StepCommand::EditSegmentation, "leave", false, Page::LoadImage);
    case Page::RemoveBackground: return enqueue(StepCommand::EditBackground, "finish", false, Page::LoadImage);
    default: return show(Page::LoadImage);
  }
}

// The advanced field has three states: true and false set the control, and empty leaves it alone.
// The mode buttons fill it because next_step and back_page choose their routes by that setting.
Step mode_step(Mode mode, const Wizard& wizard, const NavigationInputs& inputs) {
  switch (mode) {
    case Mode::automatic:
      return Step{.kind = Step::Kind::leave_mode,
                  .page = review_or_export(wizard),
                  .command = StepCommand::RunAutomatic,
                  .with_settings = true,
                  .advanced = false};
    case Mode::basic: {
      Step step{.kind = Step::Kind::leave_mode, .page = Page::ImageType, .advanced = false};
      // The classification preselects the Basic answers; it is asked for once per image.
      if (!inputs.batch && !inputs.classified) {
        step.command = StepCommand::Classify;
        step.with_settings = true;
      }
      return step;
    }
    case Mode::advanced:
      // Image type, Input quality and Color mode are left out in advanced mode, which is why
      // back_page leads from these two pages to Wizard mode.
      return Step{.kind = Step::Kind::leave_mode,
                  .page = has_transparency(inputs) ? Page::Transparency : Page::PaletteSelection,
                  .advanced = true};
  }
  return {};
}

Step remove_background_step() { return enqueue(StepCommand::EditBackground, "begin", false, Page::RemoveBackground); }

Step edit_result_step() {
  Step step = enqueue(StepCommand::EditSegmentation, "begin", false, Page::EditSegmentation);
  step.set_return_page = Page::ReviewResult;
  return step;
}

bool next_recomputes(const Wizard& wizard, const NavigationInputs& inputs) {
  return tuning_result_stale(wizard, inputs);
}

std::string_view back_label(const Wizard& wizard, const NavigationInputs& inputs) {
  return back_discards(wizard, inputs) ? "Discard changes" : "Back";
}

std::string_view next_label(const Wizard& wizard, const NavigationInputs& inputs) {
  if (wizard.page == Page::ReviewResult) return "Done reviewing";
  return next_recomputes(wizard, inputs) ? "Update" : "Next";
}

void restore_result_controls(DocumentSettings& settings, std::int32_t& color_count,
                             const DocumentSettings& result_settings, std::int32_t result_color_count) {
  settings.sensitivity = result_settings.sensitivity;
  settings.complexity = result_settings.complexity;
  settings.minimum_pixels = result_settings.minimum_pixels;
  settings.artifact_rejection = result_settings.artifact_rejection;
  settings.smoothness = result_settings.smoothness;
  settings.curve_complexity = result_settings.curve_complexity;
  settings.anti_alias = result_settings.anti_alias;
  settings.cluster_colors = result_settings.cluster_colors;
  settings.detect_corners = result_settings.detect_corners;
  settings.smoothing_anti_alias = result_settings.smoothing_anti_alias;
  color_count = result_color_count;
}

jobs::Command step_command(const Step& step, const Json& task_input) {
  // Steps that show a page, process a stage or ask a question carry no command, and a leave_mode
  // step may lack one, so callers must test for it first.
  if (!step.command) throw BrokenInvariant("A wizard step without a command was asked for its command.");
  Json parameters = step.with_settings ? task_input : Json();
  // The parameters are a copy, so the caller's task_input keeps its palette.
  if (step.empty_palette) parameters["palette"] = Json::array();
  switch (*step.command) {
    case StepCommand::ApplySettings: return jobs::command::ApplySettings{std::move(parameters)};
    case StepCommand::CommitSettings: return jobs::command::CommitSettings{std::move(parameters)};
    case StepCommand::Classify: return jobs::command::Classify{std::move(parameters)};
    case StepCommand::RunAutomatic: return jobs::command::RunAutomatic{std::move(parameters)};
    case StepCommand::EditSegmentation: return jobs::command::EditSegmentation{std::move(parameters), step.action};
    case StepCommand::EditBackground: return jobs::command::EditBackground{std::move(parameters), step.action};
  }
  // The switch returns for each enumerator, so this is reached by a value outside them.
  throw BrokenInvariant("A wizard step named an unknown command.");
}

}  // namespace quillory::gui::wizard
