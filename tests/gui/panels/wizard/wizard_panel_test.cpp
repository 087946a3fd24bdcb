// The wizard panel built from the application view: which controls each page
// shows, when they are enabled or selected, what their labels read and what
// a click hands to the dispatch. Every page is also grabbed into
// build/screenshots/wizard-*.png for a look by eye.

#include <gtest/gtest.h>

#include <filesystem>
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

// After the engine headers: Qt's own names.
#include <QLabel>
#include <QScrollArea>

#include "gui/widgets/controls.h"

namespace quillory::gui {
namespace {

using P = Page;

// One colour, alpha first, from 0..255 bytes.
std::vector<float> argb(std::initializer_list<std::array<int, 4>> colors) {
  std::vector<float> out;
  for (const auto& color : colors) {
    for (int channel : color) out.push_back(static_cast<float>(channel) / 255.0f);
  }
  return out;
}

TEST(PaletteCandidates, OnlyCandidatesWithAVisiblyNewColorAreOffered) {
  // 2: black and white. 3: adds a grey of 8/255, which is level 0 like black
  // (8 / 255 * 15 = 0.47): still 2. 4: black, white, red, blue: 4.
  // 5: four colours at 16 levels but the fifth only 40 % opaque: 4, not offered.
  std::vector<std::vector<float>> candidates(7);
  candidates[2] = argb({{255, 0, 0, 0}, {255, 255, 255, 255}});
  candidates[3] = argb({{255, 0, 0, 0}, {255, 255, 255, 255}, {255, 8, 8, 8}});
  candidates[4] = argb({{255, 0, 0, 0}, {255, 255, 255, 255}, {255, 255, 0, 0}, {255, 0, 0, 255}});
  candidates[5] = argb({{255, 0, 0, 0}, {255, 255, 255, 255}, {255, 255, 0, 0}, {255, 0, 0, 255}, {102, 0, 255, 0}});
  EXPECT_EQ(wizard::offered_candidates(candidates), (std::vector<std::size_t>{2, 4}));

  // A grey of 9/255 rounds to level 1 (0.53) and is a new colour.
  candidates[3] = argb({{255, 0, 0, 0}, {255, 255, 255, 255}, {255, 9, 9, 9}});
  EXPECT_EQ(wizard::offered_candidates(candidates), (std::vector<std::size_t>{2, 3, 4}));

  // Entries 0 and 1, empty entries and all-transparent candidates never show.
  std::vector<std::vector<float>> sparse(5);
  sparse[0] = argb({{255, 1, 2, 3}});
  sparse[1] = argb({{255, 1, 2, 3}});
  sparse[2] = argb({{128, 0, 0, 0}, {0, 255, 255, 255}});  // 128/255 is just above half: one colour
  sparse[4] = argb({{127, 0, 0, 0}, {0, 255, 255, 255}});
  EXPECT_EQ(wizard::distinct_colors(sparse[2]), 1u);
  EXPECT_EQ(wizard::distinct_colors(sparse[4]), 0u);
  EXPECT_EQ(wizard::offered_candidates(sparse), (std::vector<std::size_t>{2}));
}

TEST(PaletteCandidates, TheSettingsPaletteIsACandidateAtSixteenBitPrecision) {
  // The candidate holds 0.3 (alpha, red, green, blue order); the settings
  // store channels at the nearest 1/65535: round(0.3 * 65535) = 19661 (19660.5
  // rounds up), so 19661/65535.
  const std::vector<float> candidate = {1.0f, 0.3f, 0.0f, 1.0f};
  const float stored = 19661.0f / 65535.0f;
  EXPECT_TRUE(wizard::palette_is_candidate({1.0f, 0.0f, stored, 1.0f}, candidate));
  EXPECT_FALSE(wizard::palette_is_candidate({1.0f, 0.0f, 0.3f + 1.0f / 65535.0f, 1.0f}, candidate));
  EXPECT_FALSE(wizard::palette_is_candidate({0.0f, 0.0f, stored, 1.0f}, candidate)) << "blue and red swapped";
  EXPECT_FALSE(wizard::palette_is_candidate({}, candidate));
}

class WizardPanel : public testing::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    start();
  }

  void present(std::uint8_t alpha_type = 0) {
    app_->view = testing::current_view(app_->settings, app_->color_count, alpha_type);
    app_->view->source_width = 400;
    app_->view->source_height = 300;
  }

  // Builds the panel for the current state.
  QWidget* build() {
    panel_.reset(app_->wizard_panel([this](Action action) { dispatched_.push_back(std::move(action)); }));
    panel_->resize(320, 900);
    return panel_.get();
  }
  controls::Button* button(const char* id) { return panel_->findChild<controls::Button*>(id); }
  std::string label(const char* id) {
    controls::Button* found = button(id);
    return found == nullptr ? "(none)" : found->label().toStdString();
  }
  std::string title() { return panel_->findChild<QLabel*>("wizard-title")->text().toStdString(); }
  std::string caption() { return panel_->findChild<QLabel*>("wizard-caption")->text().toStdString(); }

  void screenshot(const std::string& name) {
    // build/screenshots at the top of the source tree.
    const std::filesystem::path folder =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path().parent_path() /
        "build" / "screenshots";
    std::filesystem::create_directories(folder);
    panel_->show();
    panel_->grab().save(QString::fromStdString((folder / ("wizard-" + name + ".png")).string()));
  }

  std::unique_ptr<QWidget> panel_;
  std::vector<Action> dispatched_;
};

TEST_F(WizardPanel, WithoutAnImageOnlyOpeningAndTheModesAreAvailable) {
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

  app_->wizard.page = P::WizardMode;
  build();
  for (const char* id : {"automatic", "basic", "advanced"}) EXPECT_TRUE(button(id)->enabled()) << id;
  EXPECT_EQ(button("next"), nullptr);
  EXPECT_TRUE(button("back")->enabled());
}

TEST_F(WizardPanel, WhileAJobRunsTheControlsAreDisabledAndListsStayOpen) {
  present();
  app_->workflows.disclosures[0] = true;
  app_->busy = true;
  build();
  for (const char* id : {"start", "back", "next", "browse", "recent-images-disclosure", "clear-recent"}) {
    ASSERT_NE(button(id), nullptr) << id;
    EXPECT_FALSE(button(id)->enabled()) << id;
  }
  app_->wizard.page = P::ImageType;
  build();
  EXPECT_FALSE(button("category-0")->enabled());
}

TEST_F(WizardPanel, FooterLabelsFollowThePage) {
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

  app_->settings.advanced = false;
  app_->wizard.page = P::ReviewResult;
  build();
  EXPECT_EQ(label("done-reviewing"), "Done reviewing");
  EXPECT_EQ(button("next"), nullptr);
  EXPECT_EQ(button("auto-update"), nullptr);

  for (Page page : {P::WizardMode, P::ExportResult}) {
    app_->wizard.page = page;
    build();
    EXPECT_EQ(button("next"), nullptr) << title();
    EXPECT_EQ(button("done-reviewing"), nullptr) << title();
  }
}

TEST_F(WizardPanel, SourceSizeOffersTheShrunkSizeOnlyForLargeImages) {
  present();
  app_->wizard.page = P::WizardMode;
  app_->source_size_choice = SourceSizeChoice::no_choice;
  build();
  EXPECT_EQ(button("source-recommended"), nullptr);

  app_->view->source_width = 2000;
  app_->view->source_height = 1000;
  app_->source_size_choice = SourceSizeChoice::shrink;
  build();
  EXPECT_EQ(label("source-recommended"), "1000 \u00d7 500 (Recommended)");
  EXPECT_TRUE(button("source-recommended")->selected());
  EXPECT_FALSE(button("source-unchanged")->selected());
  button("source-unchanged")->click();
  ASSERT_EQ(dispatched_.size(), 1u);
  EXPECT_EQ(dispatched_[0].kind, Action::SetSourceSize);
  EXPECT_EQ(dispatched_[0].byte, 0);
}

TEST_F(WizardPanel, SavedSettingsBoxShowsAnEmptyListAsSuch) {
  app_->wizard.page = P::WizardMode;
  app_->workflows.disclosures[2] = true;
  build();
  ASSERT_NE(panel_->findChild<QWidget*>("mode-saved-settings"), nullptr);
  EXPECT_EQ(label("recent-basic-disclosure"), "\u2212 Recent Basic Settings");
  EXPECT_EQ(label("saved-advanced-disclosure"), "+ Saved Advanced Settings");
  bool empty_text = false;
  for (QLabel* text : panel_->findChildren<QLabel*>()) empty_text |= text->text() == "No items in list";
  EXPECT_TRUE(empty_text);
  button("saved-advanced-disclosure")->click();
  ASSERT_EQ(dispatched_.size(), 1u);
  ASSERT_TRUE(dispatched_[0].workflow);
  const auto* toggled = std::get_if<workflow::ToggleDisclosure>(&dispatched_[0].workflow->variant);
  ASSERT_NE(toggled, nullptr);
  EXPECT_EQ(toggled->disclosure, 3);
}

TEST_F(WizardPanel, RecentListsWithNothingInThemShowOnlyTheirClearButtons) {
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
  EXPECT_EQ(button("background-2-up"), nullptr);

  app_->settings.background_mode = 2;
  app_->settings.background = {0.0f, 0.5f, 1.0f, 1.0f};  // blue, green, red
  build();
  ASSERT_NE(button("background-2-up"), nullptr);
  EXPECT_TRUE(button("background-2-up")->enabled()) << "255 still offers +";
  EXPECT_EQ(panel_->findChild<QLabel*>("background-2-value")->text(), "255");
  EXPECT_EQ(panel_->findChild<QLabel*>("background-1-value")->text(), "128");  // 127.5 rounds up
  EXPECT_EQ(panel_->findChild<QLabel*>("background-0-value")->text(), "0");
  EXPECT_EQ(button("background-0-down")->accessibleName(), "Decrease background Blue");
  button("background-1-down")->click();
  ASSERT_EQ(dispatched_.size(), 1u);
  EXPECT_EQ(dispatched_[0].kind, Action::StepBackgroundChannel);
  EXPECT_EQ(dispatched_[0].index, 1u);
  EXPECT_EQ(dispatched_[0].delta, -1);
}

TEST_F(WizardPanel, PaletteSelectionShowsTheTuningControlsInAdvancedModeOnly) {
  present();
  app_->wizard.page = P::PaletteSelection;
  app_->view->palettes.resize(5);
  app_->view->palettes[2] = argb({{255, 0, 0, 0}, {255, 255, 255, 255}});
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
  EXPECT_EQ(applied->index, 4u);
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
  EXPECT_EQ(command->command.value, 23.0);

  app_->settings.palette.clear();
  app_->dialog.emplace(dialog::About{});
  build();
  EXPECT_EQ(button("swatch-0"), nullptr);
  EXPECT_FALSE(button("palette-delete")->enabled());

  app_->settings.palette.assign(8, 0.5f);
  build();
  EXPECT_FALSE(button("swatch-0")->enabled()) << "a dialog is open though no job runs";
}

TEST_F(WizardPanel, EditingPagesShowTheToolsPaintColorAndHistory) {
  present();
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
  EXPECT_EQ(label("edit-color"), "#0080FF");
  EXPECT_EQ(label("edit-opacity"), "25%");
  EXPECT_TRUE(button("undo")->enabled());
  EXPECT_FALSE(button("redo")->enabled());
  EXPECT_TRUE(button("revert")->enabled());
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
  EXPECT_EQ(panel_->findChild<QWidget*>("review-swatches"), nullptr);

  app_->wizard.page = P::ExportResult;
  build();
  EXPECT_NE(button("improve-result"), nullptr);
  EXPECT_EQ(button("save-settings-disclosure"), nullptr);
  EXPECT_NE(panel_->findChild<QWidget*>("drag-box"), nullptr);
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
  ASSERT_TRUE(script_.wait_for_commands(1));
  script_.finish(jobs::Outcome{jobs::Classification{.image_type = 2, .quality = 0, .palette_mode = 2}});
  auto closed = testing::close_running_job(*app_);
  ASSERT_TRUE(closed.has_value() && closed->has_value());
  app_->wizard.page = **closed;
  app_->page_changed();
  build();
  EXPECT_EQ(title(), "Image type");
  int selected = 0;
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
  app_->settings.palette = {0, 0, 0, 1, 1, 1, 1, 1, 0.2f, 0.4f, 0.9f, 1};
  app_->view->palettes.resize(4);
  app_->view->palettes[2] = argb({{255, 0, 0, 0}, {255, 255, 255, 255}});
  app_->view->palettes[3] = argb({{255, 0, 0, 0}, {255, 255, 255, 255}, {255, 230, 102, 51}});
  app_->settings.background_mode = 2;
  for (int value = 0; value <= 12; ++value) {
    const Page page = static_cast<Page>(value);
    app_->wizard.page = page;
    app_->settings.advanced = value >= 6 && value <= 10;
    build();
    std::string name = std::string(wizard::page_title(page));
    for (char& c : name) c = c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    screenshot(name);
  }
}

}  // namespace
}  // namespace quillory::gui
