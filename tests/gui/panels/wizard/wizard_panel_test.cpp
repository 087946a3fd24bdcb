// The wizard panel built from the application view: which controls each page
// shows, when they are enabled or selected, what their labels read and what
// a click hands to the dispatch. Every page is also grabbed into
// build/screenshots/panel-*.png for a look by eye.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gui/app/quillory_app.h"
#include "gui/app/workflow_action.h"
#include "gui/panels/wizard/page_model.h"
#include "gui/panels/wizard/palette_candidates.h"
#include "gui/panels/wizard/wizard_panel.h"
#include "tests/gui/app/scripted_worker.h"
#include "tests/gui/panels/wizard/current_view.h"
#include "tests/gui/worker/worker_test_images.h"

// After the engine headers: Qt's own names.
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "gui/widgets/controls.h"
#include "gui/widgets/text_field.h"

namespace quillory::gui {
namespace {

using P = Page;

// One colour, alpha first, from 0..255 bytes.
std::vector<float> argb(std::initializer_list<std::array<int, 4>> colors) {
  std::vector<float> out;
  for (const auto& color : colors) {
    // Appends four floats per colour to one flat vector, so two colours give eight values.
    // Dividing by 255 as a float makes 255 exactly 1.0 and 102 about 0.4.
    for (int channel : color) out.push_back(static_cast<float>(channel) / 255.0f);
  }
  return out;
}

// The result lists indices into the candidate vector, not colour counts. Candidate 3 is dropped
// while it shows no more colours than candidate 2, and candidate 5 while it shows no more than
// candidate 4.
TEST(PaletteCandidates, OnlyCandidatesWithAVisiblyNewColorAreOffered) {
  // 2: black and white. 3: adds a grey of 8/255, which is level 0 like black
  // (8 / 255 * 15 = 0.47): still 2. 4: black, white, red, blue: 4.
  // 5: four colours at 16 levels but the fifth only 40 % opaque: 4, not offered.
  std::vector<std::vector<float>> candidates(7);
  candidates[2] = argb({{255, 0, 0, 0}, {255, 255, 255, 255}});
  candidates[3] = argb({{255, 0, 0, 0}, {255, 255, 255, 255}, {255, 8, 8, 8}});
  candidates[4] = argb({{255, 0, 0, 0}, {255, 255, 255, 255}, {255, 255, 0, 0}, {255, 0, 0, 255}});
  // The green entry has alpha 102 / 255 = 0.4, under one half, so it does not count and the
  // visible total stays at the four colours candidate 4 already shows.
  candidates[5] = argb({{255, 0, 0, 0}, {255, 255, 255, 255}, {255, 255, 0, 0}, {255, 0, 0, 255}, {102, 0, 255, 0}});
  EXPECT_EQ(wizard::offered_candidates(candidates), (std::vector<std::size_t>{2, 4}));

  // A grey of 9/255 rounds to level 1 (0.53) and is a new colour.
  candidates[3] = argb({{255, 0, 0, 0}, {255, 255, 255, 255}, {255, 9, 9, 9}});
  // Candidate 3 now counts three colours, more than the two of candidate 2, and candidate 4 still
  // beats it with four, so all three are offered.
  EXPECT_EQ(wizard::offered_candidates(candidates), (std::vector<std::size_t>{2, 3, 4}));

  // Entries 0 and 1, empty entries and all-transparent candidates never show.
  std::vector<std::vector<float>> sparse(5);
  // Entries 0 and 1 hold an opaque colour, so they would qualify by their contents; their absence
  // from the result shows that the index alone rules them out. Entry 3 stays empty.
  sparse[0] = argb({{255, 1, 2, 3}});
  sparse[1] = argb({{255, 1, 2, 3}});
  sparse[2] = argb({{128, 0, 0, 0}, {0, 255, 255, 255}});  // 128/255 is just above half: one colour
  // 127 / 255 = 0.498 falls just under one half and the white entry has alpha 0, so nothing is
  // left to count.
  sparse[4] = argb({{127, 0, 0, 0}, {0, 255, 255, 255}});
  EXPECT_EQ(wizard::distinct_colors(sparse[2]), 1u);
  EXPECT_EQ(wizard::distinct_colors(sparse[4]), 0u);
  // Index 2 is offered with one visible colour: the index and the number of colours need not
  // agree.
  EXPECT_EQ(wizard::offered_candidates(sparse), (std::vector<std::size_t>{2}));
}

TEST(PaletteCandidates, TheSettingsPaletteIsACandidateAtSixteenBitPrecision) {
  // The candidate holds 0.3 (alpha, red, green, blue order); the settings
  // store channels at the nearest 1/65535: round(0.3 * 65535) = 19661 (19660.5
  // rounds up), so 19661/65535.
  const std::vector<float> candidate = {1.0f, 0.3f, 0.0f, 1.0f};
  const float stored = 19661.0f / 65535.0f;
  // The first argument is in settings order, blue, green, red, alpha, while the candidate puts
  // alpha first. Candidate red 0.3 is therefore compared with position 2 of the settings colour.
  EXPECT_TRUE(wizard::palette_is_candidate({1.0f, 0.0f, stored, 1.0f}, candidate));
  // 0.3 plus one step is 19661.5 / 65535, half a step above the stored 19661 / 65535. Even that
  // small a difference must not count as the same palette.
  EXPECT_FALSE(wizard::palette_is_candidate({1.0f, 0.0f, 0.3f + 1.0f / 65535.0f, 1.0f}, candidate));
  EXPECT_FALSE(wizard::palette_is_candidate({0.0f, 0.0f, stored, 1.0f}, candidate)) << "blue and red swapped";
  // An empty palette is not a match for a candidate that holds a colour.
  EXPECT_FALSE(wizard::palette_is_candidate({}, candidate));
}

// Fixture for the page tests. A test sets state on the inherited app_, calls build(), looks
// controls up by object name and reads what a click left in dispatched_. A built panel reflects
// the state at the time of the build, so tests build again after each change they want to see.
class WizardPanel : public testing::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    start();
  }

  // Gives the application a view made from the settings as they are at this moment. Settings
  // edited afterwards differ from the view and count as pending changes, so a test that needs an
  // up-to-date page sets them before calling this. Code that dereferences app_->view needs this
  // call first.
  void present(std::uint8_t alpha_type = 0) {
    app_->view = testing::current_view(app_->settings, app_->color_count, alpha_type);
    // Small enough that no reduced size is offered; the source size test overrides both numbers.
    app_->view->source_width = 400;
    app_->view->source_height = 300;
  }

  // Builds the panel for the current state.
  QWidget* build() {
    // The new panel is created before reset() deletes the old one, so both exist for a moment.
    // Widget pointers taken from the old panel dangle afterwards and must be looked up again. The
    // callback merely records actions: a click changes nothing in app_, and tests set the
    // follow-up state by hand.
    panel_.reset(app_->wizard_panel([this](Action action) { dispatched_.push_back(std::move(action)); }));
    panel_->resize(320, 900);
    return panel_.get();
  }
  // findChild searches nested children by object name and type and returns null when there is no
  // match. Tests use that null to assert that a control is absent from a page.
  controls::Button* button(const char* id) { return panel_->findChild<controls::Button*>(id); }
  std::string label(const char* id) {
    controls::Button* found = button(id);
    // The placeholder turns a missing button into a readable failed comparison instead of a null
    // dereference.
    return found == nullptr ? "(none)" : found->label().toStdString();
  }
  // Reads the current panel, so build() must have run first; the same holds for caption().
  std::string title() { return panel_->findChild<QLabel*>("wizard-title")->text().toStdString(); }
  std::string caption() { return panel_->findChild<QLabel*>("wizard-caption")->text().toStdString(); }

  // The five parent_path() steps drop the file name, then wizard, panels, gui and tests, which
  // leaves the source root. Moving this source file to another depth means changing their number.
  void screenshot(const std::string& name) {
    // build/screenshots at the top of the source tree.
    const std::filesystem::path folder =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path().parent_path() /
        "build" / "screenshots";
    // Does nothing when the folder is already there, so repeated runs simply replace the pictures.
    std::filesystem::create_directories(folder);
    panel_->show();
    // "panel-": the window's own pictures of the pages (scripts/screenshots.sh) are "wizard-".
    panel_->grab().save(QString::fromStdString((folder / ("panel-" + name + ".png")).string()));
  }

  std::unique_ptr<QWidget> panel_;
  // Actions in the order they were clicked. build() does not empty the list, so a test that clicks
  // several times clears it before each click to keep its size check at one.
  std::vector<Action> dispatched_;
};

TEST_F(WizardPanel, WithoutAnImageOnlyOpeningAndTheModesAreAvailable) {
  // No present() call here, so the application has no view and the page is drawn for the state
  // before an image is loaded.
  build();
  EXPECT_EQ(title(), "Load image");
  EXPECT_EQ(caption(), "Basic wizard");
  EXPECT_FALSE(button("start")->enabled());
  EXPECT_FALSE(button("back")->enabled());
  EXPECT_FALSE(button("next")->enabled());
  EXPECT_TRUE(button("browse")->enabled());
  button("browse")->click();
  ASSERT_EQ(dispatched_.size(), 1u);
  EXPECT_EQ(dispatched_[0].kind, Action::Open);

  // The page is assigned directly, because the Browse click above was recorded and not carried
  // out.
  app_->wizard.page = P::WizardMode;
  build();
  for (const char* id : {"automatic", "basic", "advanced"}) EXPECT_TRUE(button(id)->enabled()) << id;
  // Wizard mode has no Next button; the page moves on through one of the three mode buttons.
  EXPECT_EQ(button("next"), nullptr);
  EXPECT_TRUE(button("back")->enabled());
}

TEST_F(WizardPanel, WhileAJobRunsTheControlsAreDisabledAndListsStayOpen) {
  present();
  // Disclosure 0 is the recent images list. It has to be open for clear-recent to be on the page
  // at all, and it stays open although a job is running.
  app_->workflows.disclosures[0] = true;
  app_->busy = true;
  build();
  for (const char* id : {"start", "back", "next", "browse", "recent-images-disclosure", "clear-recent"}) {
    // Existence is asserted before the state is read, since button() returns null for a control
    // that was not built.
    ASSERT_NE(button(id), nullptr) << id;
    EXPECT_FALSE(button(id)->enabled()) << id;
  }
  app_->wizard.page = P::ImageType;
  build();
  EXPECT_FALSE(button("category-0")->enabled());
}

TEST_F(WizardPanel, FooterLabelsFollowThePage) {
  // Set before present(), so the view is made from these settings and the first build sees no
  // pending change.
  app_->settings.advanced = true;
  present();
  app_->wizard.page = P::ImageSegmentation;
  build();
  EXPECT_EQ(caption(), "Advanced wizard");
  EXPECT_EQ(label("back"), "Back");
  EXPECT_EQ(label("next"), "Next");
  EXPECT_NE(button("auto-update"), nullptr);

  // A changed control: Back discards it, the primary button recomputes.
  app_->settings.complexity += 1;
  build();
  EXPECT_EQ(label("back"), "Discard changes");
  EXPECT_EQ(label("next"), "Update");

  // The complexity edit above has not been undone, yet Review result shows its own Done reviewing
  // button in place of Next or Update.
  app_->settings.advanced = false;
  app_->wizard.page = P::ReviewResult;
  build();
  EXPECT_EQ(label("done-reviewing"), "Done reviewing");
  EXPECT_EQ(button("next"), nullptr);
  EXPECT_EQ(button("auto-update"), nullptr);

  for (Page page : {P::WizardMode, P::ExportResult}) {
    app_->wizard.page = page;
    // Neither page has a primary footer button: Wizard mode is left by choosing a mode, and Export
    // result offers its own actions.
    build();
    EXPECT_EQ(button("next"), nullptr) << title();
    EXPECT_EQ(button("done-reviewing"), nullptr) << title();
  }
}

TEST_F(WizardPanel, SourceSizeOffersTheShrunkSizeOnlyForLargeImages) {
  present();
  app_->wizard.page = P::WizardMode;
  app_->source_size_choice = SourceSizeChoice::no_choice;
  // Still the 400 x 300 image from present(), for which no recommended size is offered.
  build();
  EXPECT_EQ(button("source-recommended"), nullptr);

  app_->view->source_width = 2000;
  app_->view->source_height = 1000;
  app_->source_size_choice = SourceSizeChoice::shrink;
  build();
  // 2000 x 1000 is offered at half its size on both sides, 1000 x 500, so the proportions are
  // kept. The escape in the expected text is the multiplication sign, not the letter x.
  EXPECT_EQ(label("source-recommended"), "1000 \u00d7 500 (Recommended)");
  EXPECT_TRUE(button("source-recommended")->selected());
  EXPECT_FALSE(button("source-unchanged")->selected());
  button("source-unchanged")->click();
  ASSERT_EQ(dispatched_.size(), 1u);
  EXPECT_EQ(dispatched_[0].kind, Action::SetSourceSize);
  // The action carries the choice as a number in byte; 0 is the one for keeping the source size.
  EXPECT_EQ(dispatched_[0].byte, 0);
}

TEST_F(WizardPanel, SavedSettingsBoxShowsAnEmptyListAsSuch) {
  // The saved settings box belongs to Wizard mode and is shown even though no image has been
  // presented.
  app_->wizard.page = P::WizardMode;
  // Disclosure 2 is Recent Basic Settings and 3 is Saved Advanced Settings. Opening the first
  // alone gives one heading of each kind to compare.
  app_->workflows.disclosures[2] = true;
  build();
  ASSERT_NE(panel_->findChild<QWidget*>("mode-saved-settings"), nullptr);
  // An open heading starts with U+2212, the true minus sign, and a closed one with a plain plus. A
  // typed hyphen would not match.
  EXPECT_EQ(label("recent-basic-disclosure"), "\u2212 Recent Basic Settings");
  EXPECT_EQ(label("saved-advanced-disclosure"), "+ Saved Advanced Settings");
  bool empty_text = false;
  // The text is searched for among all labels of the panel, and a single match is enough.
  for (QLabel* text : panel_->findChildren<QLabel*>()) empty_text |= text->text() == "No items in list";
  EXPECT_TRUE(empty_text);
  button("saved-advanced-disclosure")->click();
  ASSERT_EQ(dispatched_.size(), 1u);
  // Workflow commands travel inside the action as an optional variant, so presence is checked
  // first, then the alternative, then its fields.
  ASSERT_TRUE(dispatched_[0].workflow);
  const auto* toggled = std::get_if<workflow::ToggleDisclosure>(&dispatched_[0].workflow->variant);
  ASSERT_NE(toggled, nullptr);
  // The number sent is the same index that app_->workflows.disclosures uses.
  EXPECT_EQ(toggled->disclosure, 3);
}

TEST_F(WizardPanel, RecentListsWithNothingInThemShowOnlyTheirClearButtons) {
  // Opens both lists of the load page, recent images at 0 and recent directories at 1, while
  // neither has an entry. Rows are numbered from 0, so a missing row 0 means there are none.
  app_->workflows.disclosures[0] = app_->workflows.disclosures[1] = true;
  build();
  EXPECT_NE(button("clear-recent"), nullptr);
  EXPECT_NE(button("clear-directories"), nullptr);
  EXPECT_EQ(button("recent-0"), nullptr);
  EXPECT_EQ(button("open-directory-0"), nullptr);
}

TEST_F(WizardPanel, CustomBackgroundRowsShowOnlyForCustomColor) {
  present(1);
  app_->wizard.page = P::Transparency;
  app_->settings.background_mode = 1;
  build();
  // One button stands in for the whole group of rows: in mode 1 none are drawn, in mode 2 they
  // appear.
  EXPECT_EQ(button("background-2-up"), nullptr);

  app_->settings.background_mode = 2;
  app_->settings.background = {0.0f, 0.5f, 1.0f, 1.0f};  // blue, green, red
  build();
  // Row numbers follow the positions in settings.background, so row 2 is red, row 1 green and row
  // 0 blue.
  ASSERT_NE(button("background-2-up"), nullptr);
  // A channel at its upper end keeps its plus button enabled; the panel does not disable it at the
  // limit.
  EXPECT_TRUE(button("background-2-up")->enabled()) << "255 still offers +";
  EXPECT_EQ(panel_->findChild<QLabel*>("background-2-value")->text(), "255");
  EXPECT_EQ(panel_->findChild<QLabel*>("background-1-value")->text(), "128");  // 127.5 rounds up
  EXPECT_EQ(panel_->findChild<QLabel*>("background-0-value")->text(), "0");
  EXPECT_EQ(button("background-0-down")->accessibleName(), "Decrease background Blue");
  button("background-1-down")->click();
  ASSERT_EQ(dispatched_.size(), 1u);
  EXPECT_EQ(dispatched_[0].kind, Action::StepBackgroundChannel);
  // The action names the channel by its row number and gives a direction of one step down; it does
  // not carry the new value.
  EXPECT_EQ(dispatched_[0].index, 1u);
  EXPECT_EQ(dispatched_[0].delta, -1);
}

TEST_F(WizardPanel, PaletteSelectionShowsTheTuningControlsInAdvancedModeOnly) {
  present();
  app_->wizard.page = P::PaletteSelection;
  app_->view->palettes.resize(5);
  app_->view->palettes[2] = argb({{255, 0, 0, 0}, {255, 255, 255, 255}});
  // The third colour is 1 / 255, and 1 / 255 * 15 = 0.06 rounds to level 0 like black. Candidate 3
  // adds nothing over candidate 2 and gets no card.
  app_->view->palettes[3] = argb({{255, 0, 0, 0}, {255, 255, 255, 255}, {255, 1, 1, 1}});
  app_->view->palettes[4] = argb({{255, 0, 0, 0}, {255, 255, 255, 255}, {255, 255, 0, 0}, {255, 0, 0, 255}});
  // The settings hold candidate 4 (BGRA order).
  app_->settings.palette = {0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1};
  build();
  EXPECT_EQ(button("colorCount-down"), nullptr);
  EXPECT_EQ(button("paletteMode-0"), nullptr);
  EXPECT_EQ(button("antiAlias"), nullptr);
  ASSERT_NE(button("candidate-2"), nullptr);
  EXPECT_EQ(button("candidate-3"), nullptr);
  ASSERT_NE(button("candidate-4"), nullptr);
  EXPECT_TRUE(button("candidate-4")->selected());
  EXPECT_FALSE(button("candidate-2")->selected());
  EXPECT_EQ(button("candidate-4")->accessibleName(), "4 colors");
  button("candidate-4")->click();
  ASSERT_EQ(dispatched_.size(), 1u);
  const auto* applied = std::get_if<workflow::ApplyPaletteCandidate>(&dispatched_[0].workflow->variant);
  ASSERT_NE(applied, nullptr);
  // The command carries the candidate's own index, 4, and not its place among the two cards shown.
  EXPECT_EQ(applied->index, 4u);
  // Object names count swatches from 0 while the spoken name counts from 1, so swatch-3 is colour
  // 4.
  EXPECT_EQ(button("swatch-3")->accessibleName(), "Edit palette color 4");
  screenshot("palette-selection-basic");

  // A changed colour no longer matches the card.
  app_->settings.palette[0] = 0.5f;
  app_->settings.advanced = true;
  build();
  EXPECT_FALSE(button("candidate-4")->selected());
  EXPECT_NE(button("colorCount-up"), nullptr);
  EXPECT_NE(button("paletteMode-1"), nullptr);
  EXPECT_NE(button("sensitivity-2"), nullptr);
  EXPECT_NE(button("antiAlias"), nullptr);
}

TEST_F(WizardPanel, PaletteEditorLimitsAndTheDialogRule) {
  present();
  app_->wizard.page = P::PaletteSelection;
  // Four floats per colour make 96 values for 24 colours. At that count Add is disabled while
  // Delete and the swatches keep working.
  app_->settings.palette.assign(24 * 4, 0.5f);
  build();
  EXPECT_FALSE(button("palette-add")->enabled());
  EXPECT_TRUE(button("palette-delete")->enabled());
  EXPECT_TRUE(button("swatch-0")->enabled());
  button("palette-delete")->click();
  ASSERT_EQ(dispatched_.size(), 1u);
  const auto* command = std::get_if<workflow::PaletteCommand>(&dispatched_[0].workflow->variant);
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->command.action, PaletteAction::Delete);
  // With no swatch picked, Delete targets the last colour: index 23 of 24.
  EXPECT_EQ(command->command.value, 23.0);

  app_->settings.palette.clear();
  // The dialog stays open for the rest of the test. It is combined first with an empty palette,
  // which has no swatches to draw and nothing to delete.
  app_->dialog.emplace(dialog::About{});
  build();
  EXPECT_EQ(button("swatch-0"), nullptr);
  EXPECT_FALSE(button("palette-delete")->enabled());

  // Eight floats are two colours, so swatches are drawn again, but the open dialog keeps them
  // disabled.
  app_->settings.palette.assign(8, 0.5f);
  build();
  EXPECT_FALSE(button("swatch-0")->enabled()) << "a dialog is open though no job runs";
}

TEST_F(WizardPanel, EditingPagesShowTheToolsPaintColorAndHistory) {
  present();
  // Set after present(), which replaces the whole view and would discard the colour, tool and
  // history flags.
  app_->view->paint_color = {1.0f, 0.5f, 0.0f, 0.25f};  // BGRA: red 0, green 128, blue 255
  app_->view->can_undo = true;
  app_->view->tool = 6;
  app_->settings.advanced = true;
  app_->wizard.page = P::EditSegmentation;
  app_->page_changed();
  build();
  EXPECT_TRUE(button("tool-6")->selected());
  EXPECT_FALSE(button("tool-3")->selected());
  EXPECT_EQ(panel_->findChild<QLabel*>("tool-hint")->text(), "Merge a region into its neighboring colors.");
  // The label reads red, green, blue, the reverse of the stored order: 0 gives 00, 0.5 gives 128
  // or 80 in hex, and 1.0 gives FF. Alpha is left out here and appears as 25% in the opacity
  // label.
  EXPECT_EQ(label("edit-color"), "#0080FF");
  EXPECT_EQ(label("edit-opacity"), "25%");
  EXPECT_TRUE(button("undo")->enabled());
  // Only can_undo was set, so Undo and Redo are shown to follow separate flags.
  EXPECT_FALSE(button("redo")->enabled());
  EXPECT_TRUE(button("revert")->enabled());
  // The two editing pages differ in their tools: tool-7 appears on Remove background alone, and
  // the paint colour button on Edit segmentation alone.
  EXPECT_EQ(button("tool-7"), nullptr);

  app_->wizard.page = P::RemoveBackground;
  app_->view->tool = 9;
  app_->page_changed();
  build();
  EXPECT_NE(button("tool-7"), nullptr);
  EXPECT_EQ(button("edit-color"), nullptr);
  EXPECT_EQ(panel_->findChild<QLabel*>("tool-hint")->text(), "Drag to move the image without changing it.");
}

TEST_F(WizardPanel, ReviewAndExportPages) {
  present();
  app_->wizard.page = P::ReviewResult;
  app_->settings.palette = {0, 0, 1, 1, 1, 1, 1, 1};
  app_->settings.palette_mode = 1;
  build();
  EXPECT_TRUE(button("review-custom")->selected());
  EXPECT_NE(panel_->findChild<QWidget*>("review-swatches"), nullptr);
  app_->settings.palette_mode = 2;
  build();
  EXPECT_TRUE(button("review-unlimited")->selected());
  // The palette still holds two colours; the palette mode alone removes the swatches from the
  // review.
  EXPECT_EQ(panel_->findChild<QWidget*>("review-swatches"), nullptr);

  app_->wizard.page = P::ExportResult;
  build();
  EXPECT_NE(button("improve-result"), nullptr);
  EXPECT_EQ(button("save-settings-disclosure"), nullptr);
  EXPECT_NE(panel_->findChild<QWidget*>("drag-box"), nullptr);
  // The interface mode decides the end of the page: Basic offers Improve result, Advanced offers
  // the Save Settings section instead.
  app_->settings.advanced = true;
  build();
  EXPECT_EQ(button("improve-result"), nullptr);
  EXPECT_EQ(label("save-settings-disclosure"), "+ Save Settings");
}

// After Basic sends Classify, the detected answers are preselected: exactly
// one image type is marked on the first question.
TEST_F(WizardPanel, TheClassificationPreselectsTheBasicAnswers) {
  present();
  app_->wizard.page = P::WizardMode;
  const wizard::Step step =
      wizard::mode_step(wizard::Mode::basic, app_->wizard, {.settings = app_->settings, .view = &*app_->view});
  ASSERT_TRUE(step.command.has_value());
  app_->settings.advanced = false;
  app_->leave_mode(wizard::step_command(step, app_->task_input()), *step.page);
  // The worker must have received the command before the test plays its result; finishing earlier
  // would answer a job that had not arrived.
  ASSERT_TRUE(script_.wait_for_commands(1));
  script_.finish(jobs::Outcome{jobs::Classification{.image_type = 2, .quality = 0, .palette_mode = 2}});
  auto closed = testing::close_running_job(*app_);
  // Two layers are checked: whether the job closed with a result, and whether that result names a
  // page. Only then may the value be dereferenced twice.
  ASSERT_TRUE(closed.has_value() && closed->has_value());
  app_->wizard.page = **closed;
  app_->page_changed();
  build();
  EXPECT_EQ(title(), "Image type");
  int selected = 0;
  // Each selected() adds 0 or 1, so the sum counts the marked answers and catches both none and
  // several.
  for (int value : {0, 1, 2}) selected += button(("category-" + std::to_string(value)).c_str())->selected();
  EXPECT_EQ(selected, 1);
  EXPECT_TRUE(button("category-2")->selected());

  // Back to Wizard mode and Basic again: the classification is known.
  const wizard::Step again = wizard::mode_step(
      wizard::Mode::basic, app_->wizard,
      {.settings = app_->settings, .view = &*app_->view, .classified = app_->classification.has_value()});
  EXPECT_FALSE(again.command.has_value());
}

// Every page once, grabbed for a look.
TEST_F(WizardPanel, ScreenshotsOfEveryPage) {
  present(1);
  app_->workflows.disclosures[0] = true;
  // The third colour is blue 0.2, green 0.4, red 0.9, close to the 230, 102, 51 in candidate 3.
  // Red 230 / 255 is 0.902, so the two look alike without being an exact match.
  app_->settings.palette = {0, 0, 0, 1, 1, 1, 1, 1, 0.2f, 0.4f, 0.9f, 1};
  app_->view->palettes.resize(4);
  app_->view->palettes[2] = argb({{255, 0, 0, 0}, {255, 255, 255, 255}});
  app_->view->palettes[3] = argb({{255, 0, 0, 0}, {255, 255, 255, 255}, {255, 230, 102, 51}});
  app_->settings.background_mode = 2;
  // Walks the Page enum by value, 0 to 12. A page added after 12 is not pictured until this bound
  // is raised.
  for (int value = 0; value <= 12; ++value) {
    const Page page = static_cast<Page>(value);
    app_->wizard.page = page;
    // Pages 6 to 10 are drawn with the Advanced interface and the others with Basic.
    app_->settings.advanced = value >= 6 && value <= 10;
    build();
    std::string name = std::string(wizard::page_title(page));
    // Turns a title such as "Load image" into load-image for the file name. The cast to unsigned
    // char is needed because std::tolower is undefined for negative values other than EOF.
    for (char& c : name) c = c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    screenshot(name);
  }
}

// The workflow command a dispatched action carries; null for any other action.
const WorkflowAction::Variant* workflow_of(const Action& action) {
  return action.workflow ? &action.workflow->variant : nullptr;
}

// Where a widget sits down the panel.
int top_of(QWidget* panel, const char* id) {
  auto* widget = panel->findChild<QWidget*>(id);
  return widget == nullptr ? -1 : widget->mapTo(panel, QPoint(0, 0)).y();
}

// Export result holds, top to bottom: the export options, Save vector, the
// Quick Save and Bitmap export sections, the drag-out box, then Improve
// result; each placed button hands its own action to the dispatch.
TEST_F(WizardPanel, ExportResultPlacesTheExportPanelSaveSectionsAndDragBox) {
  present();
  app_->wizard.page = P::ExportResult;
  build();
  panel_->show();
  // Lets Qt run the pending layout work, without which the positions compared below would not be
  // settled.
  QApplication::processEvents();
  const char* order[] = {"svg",
                         "stacked",
                         "thin-stroke",
                         "save-export",
                         "quick-disclosure",
                         "bitmap-disclosure",
                         "drag-format-ai",
                         "drag-minimize",
                         "drag-result",
                         "improve-result"};
  // Compares neighbours, so the last entry needs no check of its own: if improve-result were
  // missing, its -1 would fail the comparison with the entry above it.
  for (std::size_t at = 0; at + 1 < std::size(order); ++at) {
    ASSERT_GE(top_of(panel_.get(), order[at]), 0) << order[at];
    EXPECT_LT(top_of(panel_.get(), order[at]), top_of(panel_.get(), order[at + 1]))
        << order[at] << " above " << order[at + 1];
  }
  auto* drag_box = panel_->findChild<QWidget*>("drag-box");
  ASSERT_NE(drag_box, nullptr);
  EXPECT_NE(drag_box->findChild<QWidget*>("drag-format-svg"), nullptr) << "the drag box fills its container";
  EXPECT_TRUE(button("svg")->selected()) << "the default export format";
  EXPECT_EQ(label("quick-disclosure"), "+ Quick Save");
  EXPECT_EQ(label("bitmap-disclosure"), "+ Bitmap export");
  EXPECT_EQ(button("quick-configure"), nullptr) << "a closed section shows only its heading";
  // No scene yet: the drag box says what it waits for.
  auto* waiting = panel_->findChild<QLabel*>("drag-result");
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(waiting->text(), "Update vectors before dragging");

  // One row of the click table. key is the text the action carries, such as a format name, and
  // stays empty for actions that need none.
  struct Click {
    const char* id;
    Action::Kind kind;
    std::string_view key;
  };
  const Click clicks[] = {
      {"dxf", Action::SetExportFormat, "dxf"},           {"cutouts", Action::SetShapeLayout, "cutouts"},
      {"thin-stroke", Action::ToggleThinStroke, ""},     {"save-export", Action::Export, ""},
      {"drag-format-pdf", Action::SetDragFormat, "pdf"}, {"drag-minimize", Action::ToggleDragMinimize, ""},
      {"improve-result", Action::ImproveResult, ""},
  };
  // Clicks are only recorded, so the page does not change between rows and one build serves the
  // whole table.
  for (const Click& click : clicks) {
    dispatched_.clear();
    button(click.id)->click();
    ASSERT_EQ(dispatched_.size(), 1u) << click.id;
    EXPECT_EQ(dispatched_[0].kind, click.kind) << click.id;
    EXPECT_EQ(dispatched_[0].key, click.key) << click.id;
  }
  dispatched_.clear();
  button("bitmap-disclosure")->click();
  ASSERT_EQ(dispatched_.size(), 1u);
  const auto* toggled = std::get_if<workflow::ToggleSaveDisclosure>(workflow_of(dispatched_[0]));
  ASSERT_NE(toggled, nullptr);
  // Both save sections send the same command; the flag tells the Bitmap export section from Quick
  // Save.
  EXPECT_TRUE(toggled->bitmap);

  // While a job runs nothing on the page can be pressed.
  app_->busy = true;
  build();
  // drag-result is absent from this list because it is a label here, not a button.
  for (const char* id : {"svg", "stacked", "thin-stroke", "save-export", "quick-disclosure", "bitmap-disclosure",
                         "drag-format-ai", "drag-minimize", "improve-result"}) {
    EXPECT_FALSE(button(id)->enabled()) << id;
  }
}

// An open save section says where the next save goes, from the choice of
// the interface mode in force, and offers Configure and Save.
TEST_F(WizardPanel, SaveSectionsShowTheTargetOfTheModeInForce) {
  present();
  app_->wizard.page = P::ExportResult;
  // Each set holds one choice per interface mode, index 0 for Basic and 1 for Advanced. Filling
  // one of each set shows that neither the set nor the mode gets mixed up.
  quick_save::SaveChoice& basic_vector = app_->preferences.quick_save.choices[0];
  basic_vector.format = "pdf";
  basic_vector.directory = folder_ / "out";
  basic_vector.name = "logo";
  basic_vector.expanded = true;
  quick_save::SaveChoice& advanced_bitmap = app_->preferences.bitmap_save.choices[1];
  advanced_bitmap.format = "tif";
  advanced_bitmap.name = "scan";
  advanced_bitmap.expanded = true;
  build();
  EXPECT_EQ(label("quick-disclosure"), "\u2212 Quick Save");
  EXPECT_EQ(panel_->findChild<QLabel*>("quick-folder")->text().toStdString(), (folder_ / "out").string());
  EXPECT_EQ(panel_->findChild<QLabel*>("quick-file")->text(), "logo.pdf");
  // Only the Advanced entry of the bitmap set is expanded, and the page is drawn in Basic.
  EXPECT_EQ(button("bitmap-configure"), nullptr) << "the basic bitmap section stays closed";

  struct Click {
    const char* id;
    bool open_form;  // else Save at once
    bool bitmap;
  };
  // The two buttons of a section send different commands, Configure opening the form and Save
  // saving at once; both must name the same set.
  for (const Click& click : {Click{"quick-configure", true, false}, Click{"quick-save", false, false}}) {
    dispatched_.clear();
    button(click.id)->click();
    ASSERT_EQ(dispatched_.size(), 1u) << click.id;
    if (click.open_form) {
      const auto* opened = std::get_if<workflow::OpenSaveForm>(workflow_of(dispatched_[0]));
      ASSERT_NE(opened, nullptr) << click.id;
      EXPECT_EQ(opened->bitmap, click.bitmap);
    } else {
      const auto* saved = std::get_if<workflow::SaveNowQuick>(workflow_of(dispatched_[0]));
      ASSERT_NE(saved, nullptr) << click.id;
      EXPECT_EQ(saved->bitmap, click.bitmap);
    }
  }

  // Advanced mode reads the other choice of each set.
  app_->settings.advanced = true;
  build();
  // The Advanced entry of the quick save set was never expanded, so the heading closes again
  // although the Basic one is still open.
  EXPECT_EQ(label("quick-disclosure"), "+ Quick Save");
  EXPECT_EQ(label("bitmap-disclosure"), "\u2212 Bitmap export");
  EXPECT_EQ(panel_->findChild<QLabel*>("bitmap-file")->text(), "scan.tif");
  dispatched_.clear();
  button("bitmap-save")->click();
  ASSERT_EQ(dispatched_.size(), 1u);
  const auto* saved = std::get_if<workflow::SaveNowQuick>(workflow_of(dispatched_[0]));
  ASSERT_NE(saved, nullptr);
  EXPECT_TRUE(saved->bitmap);
}

// The saved Advanced profiles, most recent first, with the buttons of the
// place they are drawn: Play and Fast forward on Wizard mode, Rename and
// Delete under Save Settings, Use, Rename and Delete in the batch panel.
TEST_F(WizardPanel, ProfileRowsCarryTheButtonsOfTheirPlace) {
  present();
  // Stored in the opposite order to the one expected: the later put() comes first, so Newer is row
  // 0 and Older row 1 in all the places below.
  app_->workflows.saved_profiles.put("Older", app_->current_profile());
  app_->workflows.saved_profiles.put("Newer", app_->current_profile());
  const auto entries = app_->workflows.saved_profiles.entries();
  ASSERT_GE(entries.size(), 2u);
  ASSERT_EQ(entries[0].name, "Newer");
  ASSERT_EQ(entries[1].name, "Older");

  // The rows stay hidden until their disclosure opens.
  app_->wizard.page = P::WizardMode;
  build();
  EXPECT_EQ(button("profile-play-0"), nullptr);
  app_->workflows.disclosures[3] = true;
  build();
  EXPECT_EQ(panel_->findChild<QLabel*>("profile-name-1")->text(), "Older");
  EXPECT_EQ(button("profile-rename-0"), nullptr);

  // One expected click. run_to_export is compared for kind 0 alone; rows of the other kinds fill
  // it with false.
  struct Case {
    const char* id;
    int kind;  // 0 apply, 1 rename, 2 delete
    std::string_view name;
    bool run_to_export;
  };
  // A failed ASSERT inside the lambda ends that call and not the test, so later checks still run
  // and report.
  auto check = [&](std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      dispatched_.clear();
      ASSERT_NE(button(c.id), nullptr) << c.id;
      button(c.id)->click();
      ASSERT_EQ(dispatched_.size(), 1u) << c.id;
      const WorkflowAction::Variant* action = workflow_of(dispatched_[0]);
      ASSERT_NE(action, nullptr) << c.id;
      if (c.kind == 0) {
        const auto* apply = std::get_if<workflow::ApplySavedProfile>(action);
        ASSERT_NE(apply, nullptr) << c.id;
        EXPECT_EQ(apply->name, c.name) << c.id;
        EXPECT_EQ(apply->run_to_export, c.run_to_export) << c.id;
      } else if (c.kind == 1) {
        const auto* rename = std::get_if<workflow::OpenRenameForm>(action);
        ASSERT_NE(rename, nullptr) << c.id;
        EXPECT_EQ(rename->name, c.name) << c.id;
      } else {
        const auto* remove = std::get_if<workflow::DeleteProfile>(action);
        ASSERT_NE(remove, nullptr) << c.id;
        EXPECT_EQ(remove->name, c.name) << c.id;
        EXPECT_FALSE(remove->confirmed) << c.id << ": deleting asks first";
      }
    }
  };
  // Play and Fast forward send the same command and differ in run_to_export: play stops short of
  // the export, run goes on to it.
  check({{"profile-play-0", 0, "Newer", false}, {"profile-run-1", 0, "Older", true}});

  app_->wizard.page = P::ExportResult;
  app_->settings.advanced = true;
  build();
  EXPECT_EQ(button("profile-save"), nullptr) << "Save Settings starts closed";
  // Disclosure 4 is the Save Settings section, separate from disclosure 3 that opened the rows in
  // Wizard mode.
  app_->workflows.disclosures[4] = true;
  build();
  EXPECT_EQ(button("profile-play-0"), nullptr);
  panel_->show();
  QApplication::processEvents();
  EXPECT_LT(top_of(panel_.get(), "save-settings-disclosure"), top_of(panel_.get(), "settings-name"));
  EXPECT_LT(top_of(panel_.get(), "settings-name"), top_of(panel_.get(), "profile-row-0"));
  check({{"profile-rename-1", 1, "Older", false}, {"profile-delete-0", 2, "Newer", false}});

  // The batch panel's rows.
  panel_.reset(
      app_->profile_rows(form_controls::FormView::of(*app_, [this](Action a) { dispatched_.push_back(a); }), 2));
  check({{"profile-use-1", 0, "Older", false},
         {"profile-rename-0", 1, "Newer", false},
         {"profile-delete-1", 2, "Older", false}});

  app_->busy = true;
  // The dispatch does nothing, since this build only checks that a running job disables the row.
  panel_.reset(app_->profile_rows(form_controls::FormView::of(*app_, [](Action) {}), 0));
  EXPECT_FALSE(button("profile-play-0")->enabled());
}

// Save needs a name; typing the first character or emptying the field asks
// for a new frame (and only those edits do), so the button follows.
TEST_F(WizardPanel, TheSaveRowNeedsAName) {
  present();
  app_->wizard.page = P::ExportResult;
  app_->settings.advanced = true;
  app_->workflows.disclosures[4] = true;
  // The text field belongs to the application and not to the panel, so its text survives every
  // build() and can be edited between them.
  const std::shared_ptr<TextField>& name = app_->workflows.profile_name;
  ASSERT_EQ(name->value(), "Settings 1");
  build();
  ASSERT_NE(panel_->findChild<TextFieldView*>("settings-name"), nullptr);
  ASSERT_TRUE(button("profile-save")->enabled());
  button("profile-save")->click();
  ASSERT_EQ(dispatched_.size(), 1u);
  const auto* save = std::get_if<workflow::SaveProfile>(workflow_of(dispatched_[0]));
  ASSERT_NE(save, nullptr);
  EXPECT_FALSE(save->confirmed);

  // Later counts are compared with this baseline, so redraws asked for while the panel was being
  // set up do not matter.
  const int redraws = clock_.state->redraws;
  name->set("Settings 1 x");
  EXPECT_EQ(clock_.state->redraws, redraws) << "still not empty";
  name->set("");
  // From filled to empty is the first of the two edits that change the button, hence one more
  // redraw; the step from empty to "A" below makes it two.
  EXPECT_EQ(clock_.state->redraws, redraws + 1);
  build();
  EXPECT_FALSE(button("profile-save")->enabled());
  name->set("A");
  EXPECT_EQ(clock_.state->redraws, redraws + 2);

  // The field holds "A" now, so the running job is what disables Save here.
  app_->busy = true;
  build();
  EXPECT_FALSE(button("profile-save")->enabled());
}

// A recent image shows its preview once one exists: the picture stored when
// it was opened, or else the batch thumbnail of the same file once it has
// been decoded, never a blank box before.
TEST_F(WizardPanel, RecentImagePreviewsAppearOnceLoaded) {
  auto write_bmp = [this](const std::string& name, std::uint32_t width, std::uint32_t height) {
    const std::filesystem::path path = folder_ / name;
    const std::vector<std::uint8_t> bytes = test_images::bmp(width, height, [](std::uint32_t, std::uint32_t) {
      return test_images::Color{200, 40, 40};
    });
    // The stream is a temporary that is closed at the end of the statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  };
  const std::filesystem::path batch_file = write_bmp("batch.bmp", 160, 40);
  // The recent entry names the batch file through a link.
  const std::filesystem::path linked = folder_ / "linked.bmp";
  // The link and the batch file have different paths. A thumbnail found for the recent entry
  // therefore shows that both are recognised as one file, not merely as equal text.
  std::filesystem::create_symlink(batch_file, linked);
  ASSERT_TRUE(app_->preferences.sources.add(linked.string(), 160, 40, 0).has_value());
  app_->workflows.disclosures[0] = true;
  build();
  ASSERT_NE(button("recent-0"), nullptr);
  EXPECT_EQ(panel_->findChild<QWidget*>("recent-preview-0"), nullptr) << "nothing decoded yet";

  const std::string files[] = {batch_file.string()};
  app_->batch_queue.add_files(files);
  app_->load_previews();
  build();
  EXPECT_EQ(panel_->findChild<QWidget*>("recent-preview-0"), nullptr) << "still decoding";
  // Keeps processing events while it waits, for at most ten seconds, so the decoded thumbnail can
  // arrive. The panel has to be built again afterwards to show it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !app_->workflows.previews.empty(); }, 10000));
  build();
  auto* preview = panel_->findChild<QLabel*>("recent-preview-0");
  ASSERT_NE(preview, nullptr);
  // The label keeps the full 72 x 54 box whatever the shape of the picture, so rows line up.
  EXPECT_EQ(preview->size(), QSize(72, 54));
  // 160 x 40 fitted into 72 x 54 keeps its proportions: 72 x 18.
  EXPECT_EQ(preview->pixmap().size(), QSize(72, 18));

  // A stored preview comes first: an image opened earlier, not in the batch.
  const std::filesystem::path opened = write_bmp("opened.bmp", 30, 60);
  // 30 * 60 pixels at four bytes each, 7200 bytes in all, matching the size passed to remember().
  std::vector<std::uint8_t> pixels(30 * 60 * 4, 255);
  std::vector<jobs::RenderImage> released;
  ASSERT_TRUE(app_->preferences.remember(opened, 30, 60, pixels, released).has_value());
  build();
  // The image remembered last becomes row 0 and pushes the linked one down to row 1.
  EXPECT_EQ(label("recent-0"), "opened.bmp");
  preview = panel_->findChild<QLabel*>("recent-preview-0");
  ASSERT_NE(preview, nullptr);
  // 30 x 60 into 72 x 54: 27 x 54.
  EXPECT_EQ(preview->pixmap().size(), QSize(27, 54));
  EXPECT_NE(panel_->findChild<QLabel*>("recent-preview-1"), nullptr) << "the linked batch file keeps its thumbnail";
}

// A click rebuilds the panel; the page stays scrolled where the user had it,
// and another page starts at its top.
TEST_F(WizardPanel, ARebuiltPageKeepsItsScrollPlace) {
  present();
  app_->wizard.page = P::ExportResult;
  // Rebuilds, shows and lays out the panel, then returns its scroll bar. The height of 400, down
  // from the 900 of build(), makes the page overflow. The bar belongs to the panel just built, so
  // the next call leaves an earlier pointer dangling.
  auto shown_bar = [this] {
    build();
    panel_->resize(320, 400);
    panel_->show();
    QApplication::processEvents();
    return panel_->findChild<QScrollArea*>("wizard-body")->verticalScrollBar();
  };
  QScrollBar* bar = shown_bar();
  // setValue() clamps to the range, so a maximum of 120 or less would weaken the checks below.
  ASSERT_GT(bar->maximum(), 120);
  EXPECT_EQ(bar->value(), 0);
  bar->setValue(120);
  EXPECT_EQ(shown_bar()->value(), 120);
  // A second rebuild without touching the bar: the old body is destroyed after the new one exists,
  // and its going must not reset the saved position.
  EXPECT_EQ(shown_bar()->value(), 120) << "the replaced body must not overwrite the place";
  app_->wizard.page = P::ReviewResult;
  EXPECT_EQ(shown_bar()->value(), 0);
  app_->wizard.page = P::ExportResult;
  // Coming back to Export result also starts at the top, so the position of 120 is not kept once
  // another page has been shown.
  EXPECT_EQ(shown_bar()->value(), 0);
}

}  // namespace
}  // namespace quillory::gui
