// The wizard's steps through the application's request queue and a scripted
// worker: the command the worker receives for each queuing move and the page
// the closing event shows.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "gui/app/quillory_app.h"
#include "gui/panels/wizard/page_model.h"
#include "tests/gui/app/scripted_worker.h"

namespace quillory::gui::wizard {
namespace {

jobs::Outcome success() { return jobs::Outcome{std::nullopt}; }

// The action a received editing command carries, or "" for another command.
std::string action_of(const jobs::Command& command) {
  if (const auto* edit = std::get_if<jobs::command::EditSegmentation>(&command)) return std::string(edit->action);
  if (const auto* edit = std::get_if<jobs::command::EditBackground>(&command)) return std::string(edit->action);
  return "";
}

class WizardQueue : public testing::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    start();
    app_->settings.advanced = true;
    app_->settings.palette_mode = 1;
    app_->settings.palette = {0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    app_->color_count = 2;
    present();
  }

  // A presentation made with the settings in force: nothing on it is stale.
  void present() {
    jobs::DocumentView view;
    view.settings = app_->settings;
    view.color_count = app_->color_count;
    view.stage_keys.segmentation = document_segmentation_key(app_->settings);
    view.stage_keys.smoothing = document_smoothing_key(app_->settings, "");
    view.stage_keys.fitting = document_fitting_key(app_->settings, "");
    app_->view = std::move(view);
  }

  NavigationInputs inputs() const {
    return {.settings = app_->settings, .color_count = app_->color_count, .view = app_->view ? &*app_->view : nullptr};
  }

  // Queues a step's command as the window does, lets the scripted worker
  // close it successfully and shows the page it names. Gives the received
  // command.
  jobs::Command run(const Step& step) {
    EXPECT_TRUE(step.kind == Step::Kind::enqueue || step.kind == Step::Kind::discard);
    if (step.set_return_page) app_->wizard.return_page = *step.set_return_page;
    const std::size_t before = script_.received_count();
    app_->enqueue(step_command(step, app_->task_input()), step.page);
    EXPECT_TRUE(script_.wait_for_commands(before + 1));
    script_.finish(success());
    const auto closed = testing::close_running_job(*app_);
    EXPECT_TRUE(closed.has_value());
    EXPECT_EQ(closed.value_or(std::nullopt), step.page);
    if (closed && *closed) {
      app_->wizard.page = **closed;
      app_->wizard.record();
    }
    return script_.received(before);
  }
};

TEST_F(WizardQueue, AdvancedRouteFromPaletteSelectionToExport) {
  app_->wizard.page = Page::PaletteSelection;
  app_->wizard.history = {Page::LoadImage, Page::WizardMode};
  app_->wizard.last_recorded = Page::PaletteSelection;
  struct Row {
    std::size_t command;  // index of the jobs::Command variant received
    std::string action;
    bool carries_settings;
    Page shown;
  };
  const Row rows[] = {
      {3, "", true, Page::ImageSegmentation},           // CommitSettings
      {8, "begin", false, Page::EditSegmentation},      // EditSegmentation
      {8, "apply-editing", true, Page::PathSmoothing},  //
      {9, "begin", false, Page::RemoveBackground},      // EditBackground
      {9, "finish", false, Page::ExportResult},         //
  };
  for (const Row& row : rows) {
    const Page from = app_->wizard.page;
    const jobs::Command received = run(next_step(app_->wizard, inputs()));
    EXPECT_EQ(received.index(), row.command) << page_title(from);
    EXPECT_EQ(action_of(received), row.action) << page_title(from);
    std::visit(
        [&](const auto& command) {
          if constexpr (requires { command.parameters; }) {
            EXPECT_EQ(command.parameters.is_object(), row.carries_settings) << page_title(from);
            if (row.carries_settings) {
              EXPECT_EQ(command.parameters, app_->task_input());
            }
          }
        },
        received);
    EXPECT_EQ(app_->wizard.page, row.shown);
  }
  EXPECT_EQ(app_->wizard.history,
            (std::vector<Page>{Page::LoadImage, Page::WizardMode, Page::PaletteSelection, Page::ImageSegmentation,
                               Page::EditSegmentation, Page::PathSmoothing, Page::RemoveBackground}));
  EXPECT_EQ(app_->wizard.return_page, Page::ImageSegmentation);
  // Back from Export result opens the background editor again before its page shows.
  const jobs::Command back = run(back_step(app_->wizard, inputs()));
  EXPECT_EQ(action_of(back), "begin");
  EXPECT_EQ(app_->wizard.page, Page::RemoveBackground);
}

TEST_F(WizardQueue, DiscardRestoresAndStaysWhileStartOverShowsLoadImage) {
  app_->wizard.page = Page::ImageSegmentation;
  app_->wizard.last_recorded = Page::ImageSegmentation;
  app_->settings.complexity = 11;
  const Step discard = back_step(app_->wizard, inputs());
  ASSERT_EQ(discard.kind, Step::Kind::discard);
  restore_result_controls(app_->settings, app_->color_count, app_->view->settings, app_->view->color_count);
  EXPECT_EQ(action_of(run(discard)), "restore");
  EXPECT_EQ(app_->wizard.page, Page::ImageSegmentation);
  EXPECT_EQ(app_->settings.complexity, app_->view->settings.complexity);

  app_->wizard.page = Page::LoadImage;
  const jobs::Command reset = run(start_over_step(Page::LoadImage, false, false));
  ASSERT_TRUE(std::holds_alternative<jobs::command::ApplySettings>(reset));
  EXPECT_EQ(std::get<jobs::command::ApplySettings>(reset).parameters["palette"], Json::array());
  EXPECT_EQ(app_->wizard.page, Page::LoadImage);
  EXPECT_TRUE(app_->wizard.history.empty());
}

}  // namespace
}  // namespace quillory::gui::wizard
