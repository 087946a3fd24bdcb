/*
 * Drives the wizard's navigation logic with hand-built settings and document views, and checks the
 * step it answers with instead of running a job or opening a window. The Back and Next tests set a
 * page and ask for a step; the history tests also record each page shown, because the fallback of
 * Back depends on what was recorded. A step names the page to show and perhaps a command, which
 * step_command turns into the variant a job would take. Staleness is judged by comparing the shown
 * settings and their stage keys with those of the last result, so most tests start from a view
 * that matches its settings. The last group feeds changes to the delayed automatic update with
 * made-up times, so no test waits.
 */
#include "gui/panels/wizard/page_model.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

namespace quillory::gui::wizard {
namespace {

using namespace std::chrono_literals;
using Kind = Step::Kind;
using P = Page;

// Pages are compared by title so that a failed check prints a readable name instead of an enum
// value. This loses nothing, as the titles checked below all differ.
std::string name(Page page) { return std::string(page_title(page)); }

// Everything else keeps its default, and tests lean on that: the palette stays empty, which makes
// Palette selection stale unless the mode is flexible, and complexity is 5. In palette_mode, 1 is
// the fixed palette and 2 the flexible one.
DocumentSettings settings_with(bool advanced, std::int32_t palette_mode) {
  DocumentSettings settings;
  settings.advanced = advanced;
  settings.palette_mode = palette_mode;
  return settings;
}

// A presentation whose result was made with `settings` and whose stage keys
// are the ones those settings give, so that nothing on it is stale.
jobs::DocumentView current_view(const DocumentSettings& settings, std::int32_t color_count, std::uint8_t alpha_type) {
  jobs::DocumentView view;
  view.settings = settings;
  view.color_count = color_count;
  view.source_alpha_type = alpha_type;
  view.stage_keys.segmentation = document_segmentation_key(settings);
  // The smoothing and fitting keys depend on the segmentation edits as well as on the settings, so
  // they take the edits string the view itself holds. A test that changed that string afterwards
  // would have to rebuild both keys.
  view.stage_keys.smoothing = document_smoothing_key(settings, view.stage_keys.segmentation_edits);
  view.stage_keys.fitting = document_fitting_key(settings, view.stage_keys.segmentation_edits);
  return view;
}

TEST(WizardPages, TitlesFollowThePageNumbers) {
  const std::vector<std::string> titles = {
      "Load image",        "Wizard mode",       "Image type",         "Transparency",      "Input quality",
      "Color mode",        "Palette selection", "Image segmentation", "Edit segmentation", "Path smoothing",
      "Remove background", "Review result",     "Export result"};
  // This has to stop the test on a mismatch, because the loop below indexes titles up to
  // kPageCount and a shorter list would be read past its end.
  ASSERT_EQ(titles.size(), kPageCount);
  for (std::size_t value = 0; value < kPageCount; ++value) {
    // The cast relies on the pages being numbered from 0 without gaps, in the order of the list
    // above.
    EXPECT_EQ(page_title(static_cast<Page>(value)), titles[value]) << value;
  }
}

// The Back table, worked out from the routes: each row once with no history
// (the table's own target), once with a history that holds the target (still
// the target) and once with a history that lacks it (the page shown before).
TEST(WizardBack, TableAndHistoryFallbackForEveryPage) {
  struct Case {
    Page page;
    bool advanced;
    bool transparency;
    std::int32_t palette_mode;
    bool skip_review;
    Page expected;
  };
  // Edit segmentation has no row because its target comes from return_page, not from this table.
  // The Review result rows show how palette_mode bends the basic route: mode 1 went through
  // Palette selection, modes 0 and 2 came straight from Color mode. Advanced Export result goes to
  // Remove background whatever skip_review says, while basic Export result steps over Review
  // result when it is set.
  const Case cases[] = {
      {P::LoadImage, false, false, 1, false, P::LoadImage},
      {P::LoadImage, true, false, 1, false, P::LoadImage},
      {P::WizardMode, false, false, 1, false, P::LoadImage},
      {P::WizardMode, true, true, 1, false, P::LoadImage},
      {P::ImageType, false, false, 1, false, P::WizardMode},
      {P::Transparency, false, true, 1, false, P::ImageType},
      {P::Transparency, true, true, 1, false, P::WizardMode},
      {P::InputQuality, false, false, 1, false, P::ImageType},
      {P::InputQuality, false, true, 1, false, P::Transparency},
      {P::ColorMode, false, false, 1, false, P::InputQuality},
      {P::PaletteSelection, false, false, 1, false, P::ColorMode},
      {P::PaletteSelection, false, true, 1, false, P::ColorMode},
      {P::PaletteSelection, true, false, 1, false, P::WizardMode},
      {P::PaletteSelection, true, true, 2, false, P::Transparency},
      {P::ImageSegmentation, true, false, 1, false, P::PaletteSelection},
      {P::PathSmoothing, true, false, 1, false, P::EditSegmentation},
      {P::RemoveBackground, true, false, 1, false, P::PathSmoothing},
      {P::RemoveBackground, false, false, 1, false, P::ReviewResult},
      {P::ReviewResult, false, false, 1, false, P::PaletteSelection},
      {P::ReviewResult, false, false, 0, false, P::ColorMode},
      {P::ReviewResult, false, false, 2, false, P::ColorMode},
      {P::ReviewResult, false, false, 1, true, P::ExportResult},
      {P::ExportResult, true, false, 1, false, P::RemoveBackground},
      {P::ExportResult, true, false, 1, true, P::RemoveBackground},
      {P::ExportResult, false, false, 1, false, P::ReviewResult},
      {P::ExportResult, false, false, 1, true, P::PaletteSelection},
      {P::ExportResult, false, false, 2, true, P::ColorMode},
  };
  for (const Case& c : cases) {
    const DocumentSettings settings = settings_with(c.advanced, c.palette_mode);
    // A page other than the target for the history to end with.
    const Page other = c.expected == P::InputQuality ? P::ColorMode : P::InputQuality;
    // In the second history the target comes first and another page last, so a back_page that
    // simply took the latest entry would fail here.
    const std::vector<std::vector<Page>> with_target = {{}, {c.expected, other}};
    for (const std::vector<Page>& history : with_target) {
      // Each history gets a fresh wizard, since back_page stores its answer in back_target and a
      // leftover from the previous round could hide a missing one.
      Wizard wizard;
      wizard.page = c.page;
      wizard.skip_review = c.skip_review;
      wizard.history = history;
      wizard.back_page(settings, c.transparency);
      // Stops before the next line dereferences an empty optional.
      ASSERT_TRUE(wizard.back_target);
      EXPECT_EQ(name(*wizard.back_target), name(c.expected))
          << name(c.page) << " advanced " << c.advanced << " history " << history.size();
    }
    Wizard wizard;
    wizard.page = c.page;
    wizard.skip_review = c.skip_review;
    // Neither entry may be the target, so the first one also switches when the target is Load
    // image. For Wizard mode, whose target is Load image, the history is Wizard mode, Input
    // quality, and Back must give Input quality, the last entry.
    wizard.history = {P::LoadImage == c.expected ? P::WizardMode : P::LoadImage, other};
    wizard.back_page(settings, c.transparency);
    EXPECT_EQ(name(*wizard.back_target), name(other)) << name(c.page) << " with an unvisited target";
  }
}

TEST(WizardBack, EditSegmentationReturnsToWhereItWasEnteredWhateverTheHistory) {
  for (const Page return_page : {P::ImageSegmentation, P::ReviewResult}) {
    for (const bool advanced : {false, true}) {
      Wizard wizard;
      wizard.page = P::EditSegmentation;
      wizard.return_page = return_page;
      // This history holds neither return page and ends with Color mode, so the history fallback
      // used for other pages would answer Color mode here. Getting return_page shows that it
      // bypasses that fallback, in basic and advanced mode alike.
      wizard.history = {P::LoadImage, P::WizardMode, P::ColorMode};
      wizard.back_page(settings_with(advanced, 1), false);
      EXPECT_EQ(name(*wizard.back_target), name(return_page));
    }
  }
}

// Drives the model as the window does: set the page, then record it; Back
// takes back_page's target.
void go(Wizard& wizard, Page page) {
  // The page must be set before record runs, because record compares it with last_recorded to find
  // out which page was left. A fresh wizard counts as standing on Load image, so the first move
  // already puts Load image into the history.
  wizard.page = page;
  wizard.record();
}

Page back(Wizard& wizard, const DocumentSettings& settings, bool transparency) {
  wizard.back_page(settings, transparency);
  // The target is copied out first because record, called inside go, clears back_target once it
  // has used it to recognise a Back move.
  const Page target = *wizard.back_target;
  go(wizard, target);
  return target;
}

TEST(WizardHistory, BasicRouteThereAndBackAgain) {
  // Mode 2 makes Color mode lead straight to Review result, which is why Palette selection is
  // missing from the route in both directions.
  const DocumentSettings settings = settings_with(false, 2);
  Wizard wizard;
  const std::vector<Page> forward = {P::WizardMode, P::ImageType,    P::Transparency, P::InputQuality,
                                     P::ColorMode,  P::ReviewResult, P::ExportResult};
  for (const Page page : forward) go(wizard, page);
  // The history holds the pages before the current one, so Export result is not in it.
  EXPECT_EQ(wizard.history, (std::vector<Page>{P::LoadImage, P::WizardMode, P::ImageType, P::Transparency,
                                               P::InputQuality, P::ColorMode, P::ReviewResult}));
  // The loop ends only when Back reaches Load image. Each Back cuts the history at its target, so
  // the seven entries shrink to none. Transparency is passed as true throughout, otherwise Input
  // quality would go back to Image type and miss one page.
  std::vector<std::string> backwards;
  while (wizard.page != P::LoadImage) backwards.push_back(name(back(wizard, settings, true)));
  EXPECT_EQ(backwards, (std::vector<std::string>{"Review result", "Color mode", "Input quality", "Transparency",
                                                 "Image type", "Wizard mode", "Load image"}));
  EXPECT_TRUE(wizard.history.empty());
  // Forward again rebuilds the same entries.
  for (const Page page : forward) go(wizard, page);
  EXPECT_EQ(wizard.history.size(), 7U);
}

TEST(WizardHistory, RecordingRules) {
  Wizard wizard;
  go(wizard, P::WizardMode);
  go(wizard, P::ImageType);
  go(wizard, P::InputQuality);
  go(wizard, P::ColorMode);
  // A revisit cuts the history before the page.
  go(wizard, P::ImageType);
  // Before the revisit the history was Load image, Wizard mode, Image type, Input quality with
  // Color mode shown. Going to Image type drops that entry and what follows it, as it is now the
  // current page.
  EXPECT_EQ(wizard.history, (std::vector<Page>{P::LoadImage, P::WizardMode}));
  // Recording the same page twice changes nothing.
  go(wizard, P::ImageType);
  EXPECT_EQ(wizard.history.size(), 2U);
  // A page reached by Back that the history lacks is not pushed.
  wizard.page = P::ColorMode;
  // Setting the target by hand stands for a Back move that fell outside the history. Had it not
  // matched the page, record would have treated this as a forward move and pushed Image type.
  wizard.back_target = P::ColorMode;
  wizard.record();
  EXPECT_EQ(wizard.history, (std::vector<Page>{P::LoadImage, P::WizardMode}));
  // The target serves for one record only. Left in place, it could make a later forward move to
  // the same page look like Back.
  EXPECT_FALSE(wizard.back_target);
  EXPECT_EQ(wizard.last_recorded, P::ColorMode);
  // Load image forgets everything.
  go(wizard, P::ReviewResult);
  go(wizard, P::LoadImage);
  EXPECT_TRUE(wizard.history.empty());
}

TEST(WizardHistory, ChangedRouteAndSkippedReviewFallBackToThePageBefore) {
  // Basic, Flexible palette: Color mode straight to Review result; the colour
  // mode then becomes Fixed palette on Review result, whose table target
  // Palette selection was never visited.
  Wizard wizard;
  for (const Page page : {P::WizardMode, P::ImageType, P::InputQuality, P::ColorMode, P::ReviewResult}) {
    go(wizard, page);
  }
  // Mode 1 makes Palette selection the table target, but the history ends Input quality, Color
  // mode, so the fallback gives Color mode.
  EXPECT_EQ(name(back(wizard, settings_with(false, 1), false)), "Color mode");

  // Skip-review on: Export result goes back past Review result; Review result
  // reached through "Improve result" goes back to Export result.
  Wizard skipping;
  skipping.skip_review = true;
  for (const Page page : {P::WizardMode, P::ImageType, P::InputQuality, P::ColorMode, P::ExportResult}) {
    go(skipping, page);
  }
  // This forward move adds Export result to the history, after Color mode. The first Back
  // therefore finds its target there and cuts the history to end with Color mode again.
  go(skipping, P::ReviewResult);
  EXPECT_EQ(name(back(skipping, settings_with(false, 2), false)), "Export result");
  // The second Back must not return to Review result, or the two pages would send the user back
  // and forth. With skip_review and mode 2 the table names Color mode, which the history still
  // holds.
  EXPECT_EQ(name(back(skipping, settings_with(false, 2), false)), "Color mode");
}

// Next for every row of the forward routes: the step, which command it
// queues with which parameters, and the page shown when the job closes.
TEST(WizardNext, EveryRowOfTheRouteTable) {
  struct Case {
    Page page;
    bool advanced;
    std::uint8_t alpha_type;
    std::int32_t palette_mode;
    bool skip_review;
    // Kind tells how the step is carried out: show a page at once, run a stage, queue a command or
    // do nothing. page_after stays empty for the rows that do nothing, and command is set only in
    // the enqueue rows.
    Kind kind;
    std::optional<Page> page_after;
    std::string stage;                   // process
    std::optional<std::size_t> command;  // index of the jobs::Command variant queued
    std::string action;
    bool with_settings;
  };
  // These are positions of alternatives in the jobs::Command variant, so adding or moving an
  // alternative before them means changing these numbers too.
  constexpr std::size_t kCommit = 3, kEditSegmentation = 8, kEditBackground = 9;
  // An alpha type of 0 skips Transparency, while 1 and 2 lead to it. Advanced Color mode moves on
  // only with the fixed palette and does nothing in mode 2. Only committing the palette and
  // closing the segmentation editor carry settings; opening an editor and finishing the background
  // do not.
  const Case cases[] = {
      {P::LoadImage, false, 0, 1, false, Kind::show_page, P::WizardMode, "", {}, "", false},
      {P::WizardMode, false, 0, 1, false, Kind::nothing, {}, "", {}, "", false},
      {P::ImageType, false, 0, 1, false, Kind::show_page, P::InputQuality, "", {}, "", false},
      {P::ImageType, false, 1, 1, false, Kind::show_page, P::Transparency, "", {}, "", false},
      {P::ImageType, false, 2, 1, false, Kind::show_page, P::Transparency, "", {}, "", false},
      {P::Transparency, false, 2, 1, false, Kind::show_page, P::InputQuality, "", {}, "", false},
      {P::Transparency, true, 2, 1, false, Kind::show_page, P::PaletteSelection, "", {}, "", false},
      {P::InputQuality, false, 0, 1, false, Kind::show_page, P::ColorMode, "", {}, "", false},
      {P::ColorMode, false, 0, 1, false, Kind::process, P::PaletteSelection, "palette", {}, "", false},
      {P::ColorMode, true, 0, 1, false, Kind::process, P::PaletteSelection, "palette", {}, "", false},
      {P::ColorMode, true, 0, 2, false, Kind::nothing, {}, "", {}, "", false},
      {P::ColorMode, false, 0, 2, false, Kind::process, P::ReviewResult, "fitting", {}, "", false},
      {P::ColorMode, false, 0, 0, true, Kind::process, P::ExportResult, "fitting", {}, "", false},
      {P::PaletteSelection, true, 0, 2, false, Kind::enqueue, P::ImageSegmentation, "", kCommit, "", true},
      {P::PaletteSelection, false, 0, 1, false, Kind::process, P::ReviewResult, "fitting", {}, "", false},
      {P::PaletteSelection, false, 0, 1, true, Kind::process, P::ExportResult, "fitting", {}, "", false},
      {P::ImageSegmentation, true, 0, 1, false, Kind::enqueue, P::EditSegmentation, "", kEditSegmentation, "begin",
       false},
      {P::EditSegmentation, true, 0, 1, false, Kind::enqueue, P::PathSmoothing, "", kEditSegmentation, "apply-editing",
       true},
      {P::EditSegmentation, false, 0, 1, false, Kind::enqueue, P::ReviewResult, "", kEditSegmentation, "finish", true},
      {P::EditSegmentation, false, 0, 1, true, Kind::enqueue, P::ExportResult, "", kEditSegmentation, "finish", true},
      {P::PathSmoothing, true, 0, 1, false, Kind::enqueue, P::RemoveBackground, "", kEditBackground, "begin", false},
      {P::RemoveBackground, true, 0, 1, false, Kind::enqueue, P::ExportResult, "", kEditBackground, "finish", false},
      {P::RemoveBackground, false, 0, 1, true, Kind::enqueue, P::ReviewResult, "", kEditBackground, "finish", false},
      {P::ReviewResult, false, 0, 1, false, Kind::show_page, P::ExportResult, "", {}, "", false},
      {P::ExportResult, true, 0, 1, false, Kind::nothing, {}, "", {}, "", false},
  };
  // A recognisable value, so that parameters holding the settings can be told from a null Json.
  Json task_input = Json::object();
  task_input["complexity"] = 5;
  for (const Case& c : cases) {
    DocumentSettings settings = settings_with(c.advanced, c.palette_mode);
    // With an empty palette, advanced Palette selection would count as stale in modes 0 and 1, and
    // Next would then recompute instead of moving on.
    settings.palette = {0.0f, 0.0f, 0.0f, 1.0f};
    // The view is built from the same settings and the same colour count as the inputs below, so
    // the tuning pages have nothing to update and each row tests the plain route.
    const jobs::DocumentView view = current_view(settings, 8, c.alpha_type);
    Wizard wizard;
    wizard.page = c.page;
    wizard.skip_review = c.skip_review;
    const Step step = next_step(wizard, {.settings = settings, .color_count = 8, .view = &view});
    const std::string label = name(c.page) + (c.advanced ? " advanced" : " basic");
    // The cast makes a failure print a plain number. The test stops here because the remaining
    // fields mean little once the kind is wrong.
    ASSERT_EQ(static_cast<int>(step.kind), static_cast<int>(c.kind)) << label;
    EXPECT_EQ(step.page, c.page_after) << label;
    EXPECT_EQ(step.stage, c.stage) << label;
    // Entering the editor from Image segmentation has to leave a return page behind, since Back on
    // Edit segmentation goes by that and not by the history.
    EXPECT_EQ(step.set_return_page,
              c.page == P::ImageSegmentation ? std::optional<Page>(P::ImageSegmentation) : std::nullopt)
        << label;
    ASSERT_EQ(step.command.has_value(), c.command.has_value()) << label;
    // step_command is reached only for steps that hold a command.
    if (!c.command) continue;
    const jobs::Command command = step_command(step, task_input);
    EXPECT_EQ(command.index(), *c.command) << label;
    std::visit(
        [&](const auto& queued) {
          using C = std::decay_t<decltype(queued)>;
          // The lambda is compiled for each command type, so members that only some of them have
          // must sit behind a compile-time test.
          if constexpr (std::is_same_v<C, jobs::command::EditSegmentation> ||
                        std::is_same_v<C, jobs::command::EditBackground>) {
            EXPECT_EQ(queued.action, c.action) << label;
          }
          // Asking for the member instead of listing types covers each command that has
          // parameters. Without settings the value must be a null Json, not an empty object.
          if constexpr (requires { queued.parameters; }) {
            EXPECT_EQ(queued.parameters, c.with_settings ? task_input : Json()) << label;
          }
        },
        command);
  }
}

TEST(WizardNext, IgnoredWhileBusyOrWithoutAnImage) {
  const DocumentSettings settings = settings_with(false, 1);
  const jobs::DocumentView view = current_view(settings, 8, 0);
  Wizard wizard;
  wizard.page = P::LoadImage;
  // Load image would normally show Wizard mode, so the missing view alone is what stops this step.
  // The two checks after it have a view and are stopped by busy alone, once for Next and once for
  // Back.
  EXPECT_EQ(next_step(wizard, {.settings = settings, .color_count = 8, .view = nullptr}).kind, Kind::nothing);
  EXPECT_EQ(next_step(wizard, {.settings = settings, .color_count = 8, .view = &view, .busy = true}).kind,
            Kind::nothing);
  EXPECT_EQ(back_step(wizard, {.settings = settings, .color_count = 8, .view = &view, .busy = true}).kind,
            Kind::nothing);
}

TEST(WizardNext, StaleTuningPageRecomputesInsteadOfMovingOn) {
  DocumentSettings made = settings_with(true, 1);
  // Mode 1 needs a palette here, or Palette selection would be stale before anything is changed
  // and the first half of the loop would fail.
  made.palette = {0.0f, 0.0f, 0.0f, 1.0f};
  const jobs::DocumentView view = current_view(made, 8, 0);
  struct Case {
    Page page;
    std::string stage;
  };
  // Each tuning page names the stage it reruns. Path smoothing asks for "vectors", unlike the
  // "fitting" stage that the basic route runs when it moves on.
  for (const Case& c : {Case{P::PaletteSelection, "palette"}, Case{P::ImageSegmentation, "segmentation"},
                        Case{P::PathSmoothing, "vectors"}}) {
    Wizard wizard;
    wizard.page = c.page;
    DocumentSettings settings = made;
    const NavigationInputs unchanged{.settings = settings, .color_count = 8, .view = &view};
    EXPECT_EQ(next_label(wizard, unchanged), "Next") << name(c.page);
    // Only process is ruled out, because the three pages move on with different commands, which
    // the route table checks.
    EXPECT_NE(next_step(wizard, unchanged).kind, Kind::process) << name(c.page);
    // One smoothness change is enough on each of these pages, also on the two where it is not the
    // page's own stage that uses it.
    settings.smoothness = 9;
    // A second set of inputs is built after the edit, so the check does not depend on whether the
    // first one copied the settings.
    const NavigationInputs changed{.settings = settings, .color_count = 8, .view = &view};
    const Step step = next_step(wizard, changed);
    EXPECT_EQ(step.kind, Kind::process) << name(c.page);
    EXPECT_EQ(step.stage, c.stage);
    // The step names the page already shown: a recompute keeps the user there to see the new
    // result before a further Next moves on.
    EXPECT_EQ(step.page, c.page);
    EXPECT_EQ(next_label(wizard, changed), "Update");
  }
  // A result made from other keys is stale too, though no control changed.
  Wizard wizard;
  wizard.page = P::ImageSegmentation;
  jobs::DocumentView old_view = view;
  // Settings and count still match the result, so comparing controls finds nothing. Only the
  // comparison of stage keys can catch this.
  old_view.stage_keys.segmentation += "x";
  EXPECT_EQ(next_step(wizard, {.settings = made, .color_count = 8, .view = &old_view}).stage, "segmentation");
  // In basic mode the tuning pages never recompute on Next.
  DocumentSettings basic = made;
  basic.advanced = false;
  wizard.page = P::PaletteSelection;
  // The changed count of 9 and the altered key would both matter in advanced mode. Here the step
  // is the ordinary basic one from Palette selection, which fits and goes on to Review result.
  EXPECT_EQ(next_step(wizard, {.settings = basic, .color_count = 9, .view = &old_view}).stage, "fitting");
  // Review result's button keeps its own label.
  wizard.page = P::ReviewResult;
  EXPECT_EQ(next_label(wizard, {.settings = made, .color_count = 8, .view = &view}), "Done reviewing");
}

TEST(WizardBack, DiscardChangesRestoresTheResultControlsAndStays) {
  DocumentSettings made = settings_with(true, 1);
  made.palette = {0.0f, 0.0f, 0.0f, 1.0f};
  const jobs::DocumentView view = current_view(made, 8, 0);
  DocumentSettings settings = made;
  // Differs from the 5 the result was made with, which is what turns Back into a discard.
  settings.complexity = 9;
  settings.category = 2;  // a Basic answer: kept by the discard
  std::int32_t color_count = 8;
  Wizard wizard;
  wizard.page = P::ImageSegmentation;
  const NavigationInputs inputs{.settings = settings, .color_count = color_count, .view = &view};
  EXPECT_EQ(back_label(wizard, inputs), "Discard changes");
  const Step step = back_step(wizard, inputs);
  EXPECT_EQ(step.kind, Kind::discard);
  EXPECT_FALSE(step.page);
  // A discard leaves the page as it is, so no target may remain for a later record to take for a
  // Back move.
  EXPECT_FALSE(wizard.back_target);
  const jobs::Command command = step_command(step, Json::object());
  ASSERT_TRUE(std::holds_alternative<jobs::command::EditSegmentation>(command));
  EXPECT_EQ(std::get<jobs::command::EditSegmentation>(command).action, "restore");
  // The restore command carries no settings; the controls on screen are put back separately by
  // restore_result_controls.
  EXPECT_TRUE(std::get<jobs::command::EditSegmentation>(command).parameters.is_null());

  // The count comes from the last argument, not from the settings or the view. Passing 6 while the
  // inputs and the view hold 8 makes that visible.
  restore_result_controls(settings, color_count, view.settings, 6);
  EXPECT_EQ(settings.complexity, 5);
  EXPECT_EQ(settings.category, 2);
  EXPECT_EQ(color_count, 6);

  // Uncommitted edits on Edit segmentation discard in either mode.
  jobs::DocumentView editing = current_view(settings_with(false, 1), 8, 0);
  // In basic mode changed controls do not count, so this flag alone causes the discard.
  editing.editing_changed = true;
  DocumentSettings basic = settings_with(false, 1);
  wizard.page = P::EditSegmentation;
  const NavigationInputs basic_inputs{.settings = basic, .color_count = 8, .view = &editing};
  EXPECT_EQ(back_step(wizard, basic_inputs).kind, Kind::discard);
  EXPECT_EQ(back_label(wizard, basic_inputs), "Discard changes");
  // The inputs hold a pointer to the view, so this change reaches basic_inputs without building it
  // again.
  editing.editing_changed = false;
  EXPECT_EQ(back_label(wizard, basic_inputs), "Back");
}

TEST(WizardBack, WhatEachPageQueuesOnTheWayBack) {
  struct Case {
    Page page;
    std::vector<Page> history;
    Kind kind;
    Page page_after;
    std::optional<StepCommand> command;
    std::string action;
  };
  // A page that holds open work settles it when left: Palette selection commits, Edit segmentation
  // sends "leave" and Remove background sends "finish". Image segmentation has nothing to settle
  // and Palette selection needs no editor, so that move is a plain page change.
  const std::vector<Case> cases = {
      {P::WizardMode, {P::LoadImage}, Kind::leave_mode, P::LoadImage, {}, ""},
      {P::PaletteSelection,
       {P::LoadImage, P::WizardMode},
       Kind::enqueue,
       P::WizardMode,
       StepCommand::CommitSettings,
       ""},
      {P::EditSegmentation,
       {P::LoadImage, P::ImageSegmentation},
       Kind::enqueue,
       P::ImageSegmentation,
       StepCommand::EditSegmentation,
       "leave"},
      {P::RemoveBackground,
       {P::LoadImage, P::PathSmoothing},
       Kind::enqueue,
       P::PathSmoothing,
       StepCommand::EditBackground,
       "finish"},
      // Back into an editing page opens its editor first.
      {P::PathSmoothing,
       {P::LoadImage, P::EditSegmentation},
       Kind::enqueue,
       P::EditSegmentation,
       StepCommand::EditSegmentation,
       "begin"},
      {P::ExportResult,
       {P::LoadImage, P::RemoveBackground},
       Kind::enqueue,
       P::RemoveBackground,
       StepCommand::EditBackground,
       "begin"},
      {P::ImageSegmentation, {P::LoadImage, P::PaletteSelection}, Kind::show_page, P::PaletteSelection, {}, ""},
  };
  const DocumentSettings settings = settings_with(true, 2);
  // The view matches the settings, so Back on Image segmentation is not turned into a discard and
  // the row can check the real move.
  const jobs::DocumentView view = current_view(settings, 8, 0);
  for (const Case& c : cases) {
    // No row sets return_page, so the Edit segmentation row relies on the default leading to Image
    // segmentation.
    Wizard wizard;
    wizard.page = c.page;
    wizard.history = c.history;
    const Step step = back_step(wizard, {.settings = settings, .color_count = 8, .view = &view});
    EXPECT_EQ(step.kind, c.kind) << name(c.page);
    EXPECT_EQ(step.page, c.page_after) << name(c.page);
    EXPECT_EQ(step.command, c.command) << name(c.page);
    EXPECT_EQ(step.action, c.action) << name(c.page);
    // An empty command compares unequal to CommitSettings, so the rows without a command expect no
    // settings as well.
    EXPECT_EQ(step.with_settings, c.command == StepCommand::CommitSettings) << name(c.page);
    // The target is stored even when a job has to finish first, so that record can still recognise
    // the move as Back when the page finally changes.
    EXPECT_EQ(wizard.back_target, c.page_after) << name(c.page);
  }
}

TEST(WizardStartOver, ByPage) {
  for (std::size_t value = 0; value < kPageCount; ++value) {
    const Page page = static_cast<Page>(value);
    // The second argument says whether there is edited work, the third whether the user has
    // confirmed losing it.
    const Step step = start_over_step(page, false, false);
    EXPECT_EQ(step.page, P::LoadImage) << name(page);
    switch (page) {
      case P::LoadImage:
        EXPECT_EQ(step.command, StepCommand::ApplySettings);
        // From Load image the settings are applied again with the palette emptied, so the old
        // palette does not carry over. The other pages lead to Load image without asking for that.
        EXPECT_TRUE(step.empty_palette);
        break;
      case P::PaletteSelection:
        EXPECT_EQ(step.command, StepCommand::CommitSettings);
        EXPECT_TRUE(step.with_settings);
        break;
      case P::EditSegmentation:
        EXPECT_EQ(step.command, StepCommand::EditSegmentation);
        EXPECT_EQ(step.action, "leave");
        break;
      case P::RemoveBackground:
        EXPECT_EQ(step.command, StepCommand::EditBackground);
        EXPECT_EQ(step.action, "finish");
        break;
      default:
        EXPECT_EQ(step.kind, Kind::show_page) << name(page);
        // Edited work survives these: the document keeps its edits.
        EXPECT_EQ(start_over_step(page, true, false).kind, Kind::show_page) << name(page);
        // This continues the for loop, not the switch, and so skips the enqueue check below, which
        // holds only for the pages with a command.
        continue;
    }
    EXPECT_EQ(step.kind, Kind::enqueue) << name(page);
  }
}

TEST(WizardStartOver, OnLoadImageEditedWorkIsConfirmedFirst) {
  const Step asked = start_over_step(P::LoadImage, true, false);
  EXPECT_EQ(asked.kind, Kind::confirm);
  EXPECT_EQ(asked.message,
            "Starting over will discard your palette, segmentation and background edits. Cancel to keep the current "
            "image.");
  // Nothing may be queued before the answer, or Cancel could not keep the current image.
  EXPECT_FALSE(asked.command);

  const Step confirmed = start_over_step(P::LoadImage, true, true);
  // Once confirmed, the step is the same as for an unedited document, so one path carries out
  // both.
  EXPECT_EQ(confirmed, start_over_step(P::LoadImage, false, false));
  Json task_input = Json::object();
  // The palette is filled and placed before "count" on purpose. Emptying it must leave the count
  // alone, and removing the key and adding it again would move it to the end, which the last check
  // would notice.
  task_input["palette"] = Json::array({0.5, 0.5, 0.5, 1.0});
  task_input["count"] = 4;
  const jobs::Command command = step_command(confirmed, task_input);
  ASSERT_TRUE(std::holds_alternative<jobs::command::ApplySettings>(command));
  const Json& parameters = std::get<jobs::command::ApplySettings>(command).parameters;
  EXPECT_EQ(parameters["palette"], Json::array());
  EXPECT_EQ(parameters["count"], 4);
  EXPECT_EQ(parameters.begin().key(), "palette");  // the key keeps its place
}

TEST(WizardModes, TheThreeModeButtons) {
  const DocumentSettings settings = settings_with(false, 1);
  // The two views differ only in alpha type: 0 takes Advanced to Palette selection, 1 takes it to
  // Transparency first.
  const jobs::DocumentView opaque = current_view(settings, 8, 0);
  const jobs::DocumentView with_alpha = current_view(settings, 8, 1);
  Wizard wizard;
  wizard.page = P::WizardMode;
  const NavigationInputs inputs{.settings = settings, .color_count = 8, .view = &opaque};

  Step automatic = mode_step(Mode::automatic, wizard, inputs);
  EXPECT_EQ(automatic.kind, Kind::leave_mode);
  EXPECT_EQ(automatic.command, StepCommand::RunAutomatic);
  EXPECT_TRUE(automatic.with_settings);
  // The field is an optional, so this checks that the step explicitly switches to basic mode and
  // does not just leave the mode alone.
  EXPECT_EQ(automatic.advanced, false);
  EXPECT_EQ(automatic.page, P::ReviewResult);
  wizard.skip_review = true;
  // skip_review changes only where the automatic run ends, as it does for the basic Next steps
  // that finish with a fit.
  EXPECT_EQ(mode_step(Mode::automatic, wizard, inputs).page, P::ExportResult);

  const Step basic = mode_step(Mode::basic, wizard, inputs);
  EXPECT_EQ(basic.page, P::ImageType);
  EXPECT_EQ(basic.command, StepCommand::Classify);
  EXPECT_EQ(basic.advanced, false);
  // Once the image is classified, or in batch mode, Basic asks for no second classification.
  NavigationInputs classified = inputs;
  classified.classified = true;
  EXPECT_FALSE(mode_step(Mode::basic, wizard, classified).command);
  NavigationInputs batch = inputs;
  batch.batch = true;
  EXPECT_FALSE(mode_step(Mode::basic, wizard, batch).command);

  const Step advanced = mode_step(Mode::advanced, wizard, inputs);
  EXPECT_EQ(advanced.page, P::PaletteSelection);
  EXPECT_EQ(advanced.advanced, true);
  // Advanced queues nothing here; the empty palette makes Palette selection stale on entry, and
  // that is what can start the first palette run.
  EXPECT_FALSE(advanced.command);
  NavigationInputs transparent = inputs;
  transparent.view = &with_alpha;
  EXPECT_EQ(mode_step(Mode::advanced, wizard, transparent).page, P::Transparency);
}

TEST(WizardModes, RefineButtonsOfReviewResult) {
  const Step remove = remove_background_step();
  EXPECT_EQ(remove.command, StepCommand::EditBackground);
  EXPECT_EQ(remove.action, "begin");
  EXPECT_EQ(remove.page, P::RemoveBackground);
  const Step edit = edit_result_step();
  EXPECT_EQ(edit.command, StepCommand::EditSegmentation);
  EXPECT_EQ(edit.action, "begin");
  EXPECT_EQ(edit.page, P::EditSegmentation);
  // Without this, Back from the editor could not tell that it was opened from Review result.
  // Remove background needs no such mark, as its basic table target is already Review result.
  EXPECT_EQ(edit.set_return_page, P::ReviewResult);
}

TEST(WizardStale, PageNeedsUpdate) {
  DocumentSettings settings = settings_with(true, 1);
  StageKeys keys;
  keys.segmentation = document_segmentation_key(settings);
  // Must be set before the two keys below, which are built from it. page_needs_update has to use
  // the edits stored in the keys, or Path smoothing would look stale in the checks further down.
  keys.segmentation_edits = "edits";
  keys.smoothing = document_smoothing_key(settings, keys.segmentation_edits);
  keys.fitting = document_fitting_key(settings, keys.segmentation_edits);

  // Palette selection: an empty palette is stale unless the palette is flexible.
  struct PaletteCase {
    std::int32_t mode;
    bool empty;
    bool stale;
  };
  for (const PaletteCase& c : {PaletteCase{0, true, true}, PaletteCase{1, true, true}, PaletteCase{2, true, false},
                               PaletteCase{1, false, false}}) {
    DocumentSettings s = settings;
    // The keys were made for mode 1 and are not rebuilt, yet the expected answer follows from mode
    // and emptiness alone. Modes 0 and 1 need a palette, mode 2 does not.
    s.palette_mode = c.mode;
    if (!c.empty) s.palette = {1.0f, 1.0f, 1.0f, 1.0f};
    EXPECT_EQ(page_needs_update(P::PaletteSelection, s, keys), c.stale) << c.mode << c.empty;
  }

  EXPECT_FALSE(page_needs_update(P::ImageSegmentation, settings, keys));
  EXPECT_FALSE(page_needs_update(P::PathSmoothing, settings, keys));
  StageKeys other_segmentation = keys;
  // A key cut by one character must still count as different, which a comparison of common
  // prefixes would miss.
  other_segmentation.segmentation = keys.segmentation.substr(0, keys.segmentation.size() - 1);
  EXPECT_TRUE(page_needs_update(P::ImageSegmentation, settings, other_segmentation));
  StageKeys other_smoothing = keys;
  other_smoothing.smoothing += " ";
  EXPECT_TRUE(page_needs_update(P::PathSmoothing, settings, other_smoothing));
  StageKeys other_fitting = keys;
  // Flipping one bit keeps the length and changes only the last byte, so the keys must be compared
  // to the end. Either the smoothing or the fitting key alone is enough to make Path smoothing
  // stale.
  other_fitting.fitting.back() ^= 1;
  EXPECT_TRUE(page_needs_update(P::PathSmoothing, settings, other_fitting));

  // No other page is ever stale.
  const StageKeys empty;
  for (std::size_t value = 0; value < kPageCount; ++value) {
    const Page page = static_cast<Page>(value);
    if (page == P::PaletteSelection || page == P::ImageSegmentation || page == P::PathSmoothing) continue;
    EXPECT_FALSE(page_needs_update(page, settings_with(true, 0), empty)) << name(page);
  }
}

TEST(WizardStale, PageControlsChanged) {
  const DocumentSettings made = settings_with(true, 1);
  using Change = void (*)(DocumentSettings&);
  struct Case {
    const char* what;
    Change change;
    bool counts;
  };
  // Each change has to move away from the default, or a counting row would see no difference; the
  // switches are flipped for that reason. The rows that do not count are answers and results kept
  // outside the tuning controls, which is why a discard leaves the category alone.
  const Case cases[] = {
      {"sensitivity", [](DocumentSettings& s) { s.sensitivity = 2; }, true},
      {"complexity", [](DocumentSettings& s) { s.complexity = 1; }, true},
      {"minimumPixels", [](DocumentSettings& s) { s.minimum_pixels = 40; }, true},
      {"artifactRejection", [](DocumentSettings& s) { s.artifact_rejection = 2; }, true},
      {"smoothness", [](DocumentSettings& s) { s.smoothness = 1; }, true},
      {"curveComplexity", [](DocumentSettings& s) { s.curve_complexity = 12; }, true},
      {"antiAlias", [](DocumentSettings& s) { s.anti_alias = !s.anti_alias; }, true},
      {"clusterColors", [](DocumentSettings& s) { s.cluster_colors = !s.cluster_colors; }, true},
      {"detectCorners", [](DocumentSettings& s) { s.detect_corners = !s.detect_corners; }, true},
      {"smoothingAntiAlias", [](DocumentSettings& s) { s.smoothing_anti_alias = !s.smoothing_anti_alias; }, true},
      {"category", [](DocumentSettings& s) { s.category = 0; }, false},
      {"quality", [](DocumentSettings& s) { s.quality = 2; }, false},
      {"backgroundMode", [](DocumentSettings& s) { s.background_mode = 1; }, false},
      {"background",
       [](DocumentSettings& s) {
         s.background = {0.5f, 0.5f, 0.5f, 1.0f};
       },
       false},
      {"palette",
       [](DocumentSettings& s) {
         s.palette = {1.0f, 0.0f, 0.0f, 1.0f};
       },
       false},
  };
  for (const Case& c : cases) {
    DocumentSettings settings = made;
    c.change(settings);
    // A tuning control counts on each of these pages, not just on the one that shows it. The
    // arguments are the shown settings and count, followed by those of the result.
    for (const Page page : {P::ImageSegmentation, P::EditSegmentation, P::PathSmoothing, P::PaletteSelection}) {
      EXPECT_EQ(page_controls_changed(page, settings, 8, made, 8), c.counts) << c.what << " " << name(page);
    }
    EXPECT_FALSE(page_controls_changed(P::ReviewResult, settings, 8, made, 8)) << c.what;
    DocumentSettings basic = settings;
    basic.advanced = false;
    EXPECT_FALSE(page_controls_changed(P::ImageSegmentation, basic, 8, made, 8)) << c.what;
  }
  // The colour mode alone never counts; the colour count does, on Palette
  // selection only with a fixed palette.
  DocumentSettings flexible = made;
  flexible.palette_mode = 2;
  EXPECT_FALSE(page_controls_changed(P::ImageSegmentation, flexible, 8, made, 8));
  // 9 against 8 counts here because a fixed palette depends on the number asked for. With the
  // flexible palette, the same difference counts on Image segmentation but not on Palette
  // selection.
  EXPECT_TRUE(page_controls_changed(P::PaletteSelection, made, 9, made, 8));
  EXPECT_FALSE(page_controls_changed(P::PaletteSelection, flexible, 9, made, 8));
  EXPECT_TRUE(page_controls_changed(P::ImageSegmentation, flexible, 9, made, 8));
}

// The debounce on an injected clock.
class AutoUpdateTest : public ::testing::Test {
 protected:
  Instant at(std::chrono::milliseconds offset) const { return start_ + offset; }
  std::optional<std::string_view> fire_at(std::chrono::milliseconds offset, Page shown = P::ImageSegmentation,
                                          bool work_or_dialog = false) {
    // Passing the current generation makes this the newest timer, so a refusal comes from the
    // time, the deadline or the conditions. An empty result means no stage is to run.
    return fire(update_, update_.generation, at(offset),
                {.work_or_dialog = work_or_dialog, .shown = shown, .advanced = true, .has_view = true});
  }
  AutoUpdate update_;
  // Starting an hour after the zero instant keeps at(0ms) distinct from a default-constructed
  // time.
  Instant start_ = Instant{} + 1h;
};

TEST_F(AutoUpdateTest, TwoChangesThreeHundredMillisecondsApartRunOnce) {
  // The flags say whether automatic updating is on, whether a stale page was just entered and
  // whether a control changed. With neither of the last two, the page is only noted and nothing is
  // armed.
  update_.synchronize(P::ImageSegmentation, true, false, false, at(0ms));
  EXPECT_FALSE(update_.deadline);
  update_.synchronize(P::ImageSegmentation, true, false, true, at(0ms));
  const std::uint64_t first_timer = update_.generation;
  update_.synchronize(P::ImageSegmentation, true, false, true, at(300ms));
  // The second change restarts the 500 ms wait: 300 + 500 = 800, not the 500 of the first change.
  EXPECT_EQ(update_.deadline, at(800ms));
  // The timer of the first change finds another generation and does nothing.
  EXPECT_FALSE(
      fire(update_, first_timer, at(500ms), {.shown = P::ImageSegmentation, .advanced = true, .has_view = true}));
  EXPECT_EQ(update_.deadline, at(800ms));
  // One millisecond early must neither run nor use up the change, since the next line still
  // expects it to fire.
  EXPECT_FALSE(fire_at(799ms));
  EXPECT_EQ(fire_at(800ms), "segmentation");
  EXPECT_FALSE(update_.deadline);
  // The slots of pending stand for the tuning pages in route order: 0 is Palette selection, 1
  // Image segmentation and 2 Path smoothing.
  EXPECT_FALSE(update_.pending[1]);
  EXPECT_FALSE(fire_at(1300ms));
}

TEST_F(AutoUpdateTest, WorkOrADialogHoldsItBackUntilTheNextAction) {
  update_.synchronize(P::PathSmoothing, true, false, true, at(0ms));
  EXPECT_FALSE(fire_at(500ms, P::PathSmoothing, true));
  // The deadline is dropped but the change stays pending. That way the update is postponed and not
  // lost.
  EXPECT_FALSE(update_.deadline);
  EXPECT_TRUE(update_.pending[2]);
  // The next action re-arms the pending change.
  update_.synchronize(P::PathSmoothing, true, false, false, at(900ms));
  // The wait starts over from the new action, 900 + 500 = 1400, though this call reports no change
  // of its own.
  EXPECT_EQ(update_.deadline, at(1400ms));
  EXPECT_EQ(fire_at(1400ms, P::PathSmoothing), "vectors");
  // A hold from the window (a job was queued) drops the deadline as well.
  update_.synchronize(P::PathSmoothing, true, false, true, at(2000ms));
  update_.disarm();
  // The generation passed is current and the time has come, so only the missing deadline can stop
  // it.
  EXPECT_FALSE(fire_at(2500ms, P::PathSmoothing));
}

TEST_F(AutoUpdateTest, SwitchOffOrLeavingThePageKeepsTheChangeForLater) {
  update_.synchronize(P::ImageSegmentation, true, false, true, at(0ms));
  update_.synchronize(P::ImageSegmentation, false, false, false, at(100ms));
  EXPECT_FALSE(update_.deadline);
  EXPECT_FALSE(fire_at(600ms));
  update_.synchronize(P::ImageSegmentation, true, false, false, at(1000ms));
  // Switching back on gives the kept change a full new wait, 1000 + 500, instead of firing at once
  // for a change long past.
  EXPECT_EQ(update_.deadline, at(1500ms));
  EXPECT_EQ(fire_at(1500ms), "segmentation");

  update_.synchronize(P::ImageSegmentation, true, false, true, at(2000ms));
  update_.synchronize(P::EditSegmentation, false, false, false, at(2100ms));
  // Edit segmentation is not a watched page, so the watched page becomes empty. Coming back then
  // counts as entering Image segmentation, and its slot still holds the change.
  EXPECT_FALSE(update_.page);
  EXPECT_FALSE(update_.deadline);
  update_.synchronize(P::ImageSegmentation, true, false, false, at(3000ms));
  EXPECT_EQ(update_.deadline, at(3500ms));
  // Shown elsewhere when it fires: the change is spent but nothing runs.
  EXPECT_FALSE(fire_at(3500ms, P::PathSmoothing));
  // Unlike work or a dialog, which keep the change, showing another page uses it up.
  EXPECT_FALSE(update_.pending[1]);
}

TEST_F(AutoUpdateTest, EnteringAStalePageArmsItOnce) {
  // Advanced on an opaque image opens Palette selection with no palette yet.
  update_.synchronize(P::PaletteSelection, true, true, false, at(0ms));
  EXPECT_EQ(update_.deadline, at(500ms));
  // Still stale on the next action, but no longer newly entered.
  update_.synchronize(P::PaletteSelection, true, true, false, at(200ms));
  // The deadline stays at 500 and does not move to 700; otherwise steady activity on a stale page
  // could put off its first update for good.
  EXPECT_EQ(update_.deadline, at(500ms));
  EXPECT_EQ(fire_at(500ms, P::PaletteSelection), "palette");
  update_.synchronize(P::PaletteSelection, true, true, false, at(700ms));
  // Firing spent the entry, and a page that is still stale does not arm again. If it did, a stage
  // that failed to clear the staleness would be run over and over.
  EXPECT_FALSE(update_.deadline);
  // Off: the stale page is marked, not armed, until resumed.
  AutoUpdate off;
  off.synchronize(P::PaletteSelection, false, true, false, at(0ms));
  EXPECT_TRUE(off.pending[0]);
  EXPECT_FALSE(off.deadline);
  off.resume(at(50ms));
  // Resuming while updates are off does nothing, so enabled has to be set first. Then the mark
  // left by the entry gets its full wait, 100 + 500 = 600.
  EXPECT_FALSE(off.deadline);
  off.enabled = true;
  off.resume(at(100ms));
  EXPECT_EQ(off.deadline, at(600ms));
}

TEST_F(AutoUpdateTest, FiringChecksTheWindowAgain) {
  struct Case {
    const char* what;
    FireConditions conditions;
  };
  const Case cases[] = {
      {"basic", {.shown = P::ImageSegmentation, .advanced = false, .has_view = true}},
      {"batch", {.shown = P::ImageSegmentation, .advanced = true, .batch = true, .has_view = true}},
      {"no image", {.shown = P::ImageSegmentation, .advanced = true}},
  };
  for (const Case& c : cases) {
    // Each row starts with a due and current timer, so the condition it names is the only thing
    // that can stop the run. The last row leaves has_view at its default.
    AutoUpdate update;
    update.synchronize(P::ImageSegmentation, true, false, true, at(0ms));
    EXPECT_FALSE(fire(update, update.generation, at(500ms), c.conditions)) << c.what;
    EXPECT_FALSE(update.deadline) << c.what;
    // These refusals use the change up, so it does not fire later when the window's state changes
    // again.
    EXPECT_FALSE(update.pending[1]) << c.what;
  }
}

TEST(AutoUpdateWatch, WhatTheWindowFeedsIn) {
  DocumentSettings settings = settings_with(true, 1);  // no palette yet: Palette selection is stale
  const jobs::DocumentView view = current_view(settings, 8, 0);
  Wizard wizard;
  wizard.page = P::PaletteSelection;
  const AutoUpdate fresh;
  // The third field is true only when the page is stale and is not the one already watched. The
  // fresh object watches no page, so this counts as an entry, while the second check has the page
  // set and gets false for the same stale page.
  EXPECT_EQ(watch_inputs(wizard, fresh, settings, &view, false, false), (WatchInputs{P::PaletteSelection, true, true}));
  AutoUpdate watching;
  watching.page = P::PaletteSelection;
  EXPECT_EQ(watch_inputs(wizard, watching, settings, &view, false, false),
            (WatchInputs{P::PaletteSelection, true, false}));
  wizard.auto_palette = false;
  // Turning the switch off leaves the page watched, so a change made meanwhile can still be marked
  // and run later.
  EXPECT_EQ(watch_inputs(wizard, fresh, settings, &view, false, false).enabled, false);
  wizard.auto_palette = true;
  // Nothing is watched in batch mode, while an image opens, without an image,
  // in basic mode or on any other page.
  const WatchInputs none;
  // The last two arguments are batch mode and an image being opened, and each is tried alone.
  EXPECT_EQ(watch_inputs(wizard, fresh, settings, &view, true, false), none);
  EXPECT_EQ(watch_inputs(wizard, fresh, settings, &view, false, true), none);
  EXPECT_EQ(watch_inputs(wizard, fresh, settings, nullptr, false, false), none);
  DocumentSettings basic = settings;
  basic.advanced = false;
  EXPECT_EQ(watch_inputs(wizard, fresh, basic, &view, false, false), none);
  wizard.page = P::EditSegmentation;
  EXPECT_EQ(watch_inputs(wizard, fresh, settings, &view, false, false), none);
  wizard.page = P::PathSmoothing;
  wizard.auto_vectorization = false;
  // Path smoothing has its own switch, auto_vectorization. It is not reported as newly stale
  // because the view's keys match these settings.
  EXPECT_EQ(watch_inputs(wizard, fresh, settings, &view, false, false), (WatchInputs{P::PathSmoothing, false, false}));
}

TEST_F(AutoUpdateTest, ClearsRaiseTheGeneration) {
  update_.synchronize(P::ImageSegmentation, true, true, false, at(0ms));
  // The entry above has already marked slot 1, so all three are set before the first clear.
  update_.pending[0] = update_.pending[2] = true;
  std::uint64_t generation = update_.generation;
  discard_watched(update_);
  EXPECT_TRUE(update_.pending[0]);
  // Only the watched page loses its change; what waits for the two other pages survives a discard
  // here.
  EXPECT_FALSE(update_.pending[1]);
  EXPECT_TRUE(update_.pending[2]);
  EXPECT_FALSE(update_.deadline);
  // A timer started earlier still carries the old number, so raising it makes that timer do
  // nothing when it goes off.
  EXPECT_GT(update_.generation, generation);
  generation = update_.generation;
  update_.clear_changes();
  EXPECT_FALSE(update_.pending[0] || update_.pending[1] || update_.pending[2]);
  EXPECT_GT(update_.generation, generation);
  // Clearing the changes forgets what was waiting but goes on watching the same page, unlike
  // stop_watching below, which also switches off and forgets the page.
  EXPECT_TRUE(update_.enabled);
  EXPECT_EQ(update_.page, P::ImageSegmentation);
  generation = update_.generation;
  update_.pending[1] = true;
  stop_watching(update_);
  EXPECT_FALSE(update_.pending[1]);
  EXPECT_FALSE(update_.enabled);
  EXPECT_FALSE(update_.page);
  EXPECT_GT(update_.generation, generation);
}

}  // namespace
}  // namespace quillory::gui::wizard
