// The result loop against the scripted worker: the test replies to each
// command with the events it wants applied, then runs ticks of the loop.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "gui/app/quillory_app.h"
#include "gui/app/request_queue.h"
#include "gui/worker/scene.h"
#include "tests/gui/app/result_loop_ticks.h"
#include "tests/gui/app/scripted_worker.h"

namespace quillory::gui::testing {
namespace {

using namespace std::chrono_literals;
using jobs::Event;

// Each call makes a new shared picture. A test that means the same source passes one picture twice
// instead of calling this again.
jobs::RenderImage image_of(QColor color) {
  auto image = std::make_shared<QImage>(4, 4, QImage::Format_ARGB32);
  image->fill(color);
  return image;
}

jobs::DocumentView view_of(const std::filesystem::path& source, jobs::RenderImage image) {
  jobs::DocumentView view;
  view.source_path = source;
  view.source_image = std::move(image);
  view.source_width = 4;
  view.source_height = 4;
  return view;
}

// Takes makers, not events, because an initializer list gives const access and its elements could
// only be copied out; here each event is built fresh and moved in. The makers run in list order
// before this returns, so they may capture a test's locals by reference. The closing event has to
// come last.
std::vector<Event> events(std::initializer_list<std::function<Event()>> makers) {
  std::vector<Event> out;
  for (const auto& make : makers) out.push_back(make());
  return out;
}

Event closed_ok() { return jobs::event::CommandFinished{jobs::Outcome{std::nullopt}}; }

// Leaves the start to the test body, so each test calls start() before it uses app_.
class ResultLoop : public AppTest {
 protected:
  // Gives false after the time limit of tick_until, so callers assert on it and a missing event
  // ends the test instead of hanging it.
  bool pump(const std::function<bool()>& done) { return tick_until(*app_, done); }
  bool pump_until_idle() {
    return pump([this] { return !app_->busy; });
  }

  // Opens `source`: the worker shows `image` and closes the job.
  void open(const std::filesystem::path& source, jobs::RenderImage image) {
    // The preferences remember the file itself, so it must exist.
    std::ofstream(source) << "picture";
    // received_count grows over the whole test, so a second open must wait for one more than the
    // commands already seen, not for 1.
    const std::size_t before = script_.received_count();
    app_->open_at_start(source);
    ASSERT_TRUE(script_.wait_for_commands(before + 1));
    script_.reply(events({[&] { return Event{jobs::event::Presentation{view_of(source, image)}}; }, closed_ok}));
    ASSERT_TRUE(pump_until_idle());
  }
};

// The presentation and the closing event of one job in one tick: the view is
// in place when the page changes.
TEST_F(ResultLoop, AnOpenShowsTheImageThenTheWizardModePage) {
  // An ASSERT inside a helper returns from the helper alone; this wrapper also ends the test,
  // which would otherwise go on with a null app_.
  ASSERT_NO_FATAL_FAILURE(start());
  const auto image = image_of(Qt::red);
  ASSERT_NO_FATAL_FAILURE(open(folder_ / "a.png", image));
  ASSERT_TRUE(app_->view.has_value());
  EXPECT_EQ(app_->view->source_path, folder_ / "a.png");
  EXPECT_EQ(app_->source_image, image);
  EXPECT_EQ(app_->wizard.page, Page::WizardMode);
  EXPECT_EQ(app_->status, "Ready");
  EXPECT_FALSE(app_->status_is_error);
  EXPECT_EQ(app_->directory, folder_);
  // The file's name without its extension gets the suffix: a.png gives "a_vectorized".
  EXPECT_EQ(app_->preferences.bitmap_save.choices[0].name, "a_vectorized");
}

// A second image starts without the first one's palette and background, and
// every command queued after it carries that.
TEST_F(ResultLoop, ASecondImageDropsThePaletteAndTheBackground) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(open(folder_ / "a.png", image_of(Qt::red)));
  // Eight numbers for two colors, four each, in step with the palette_color_count of 2 below.
  app_->settings.palette = {0.1f, 0.2f, 0.3f, 1.0f, 0.5f, 0.5f, 0.5f, 1.0f};
  app_->settings.background_mode = 2;
  app_->settings.background = {0.0f, 0.0f, 0.0f, 1.0f};
  app_->workflows.palette_color_count = 2;
  app_->workflows.recommended_background_mode = 1;
  ASSERT_NO_FATAL_FAILURE(open(folder_ / "b.png", image_of(Qt::blue)));
  EXPECT_TRUE(app_->settings.palette.empty());
  EXPECT_EQ(app_->settings.background_mode, -1);
  EXPECT_EQ(app_->settings.background, (std::array<float, 4>{1.0f, 1.0f, 1.0f, 0.0f}));
  EXPECT_EQ(app_->workflows.recommended_background_mode, -1);
  EXPECT_EQ(app_->preferences.bitmap_save.choices[0].name, "b_vectorized");
  // Commands are built from task_input(), so the reset has to reach it too: an empty palette and
  // background mode -1, not the 2 set for the first image.
  const Json parameters = app_->task_input();
  EXPECT_EQ(parameters["palette"], Json::array());
  EXPECT_EQ(parameters["backgroundMode"], -1);
}

// A stage result of the same source (the same shared picture) keeps the
// names the user typed and is not a new image.
TEST_F(ResultLoop, TheSameSourceAgainIsNotANewImage) {
  ASSERT_NO_FATAL_FAILURE(start());
  const auto image = image_of(Qt::red);
  ASSERT_NO_FATAL_FAILURE(open(folder_ / "a.png", image));
  app_->preferences.bitmap_save.choices[0].name = "typed";
  app_->settings.palette = {0.1f, 0.2f, 0.3f, 1.0f};
  app_->enqueue(jobs::command::ProcessStage{app_->task_input(), "palette"}, Page::PaletteSelection);
  ASSERT_TRUE(script_.wait_for_commands(2));
  script_.reply(
      events({[&] { return Event{jobs::event::Presentation{view_of(folder_ / "a.png", image)}}; }, closed_ok}));
  ASSERT_TRUE(pump_until_idle());
  EXPECT_EQ(app_->preferences.bitmap_save.choices[0].name, "typed");
  // The single color of four numbers is still there; a new image would have emptied the palette.
  EXPECT_EQ(app_->settings.palette.size(), 4u);
  EXPECT_EQ(app_->wizard.page, Page::PaletteSelection);
}

TEST_F(ResultLoop, ProgressAfterCancelIsIgnoredUntilTheJobCloses) {
  ASSERT_NO_FATAL_FAILURE(start());
  app_->enqueue(jobs::command::RunAutomatic{app_->task_input()}, Page::ReviewResult);
  ASSERT_TRUE(script_.wait_for_commands(1));
  app_->cancel_work();
  EXPECT_EQ(app_->status, "Cancelling");
  // Progress and a selection of 7 colors arrive after the cancel, as from a worker that had not
  // yet noticed it. Both are dropped, and the closing event, though a success, ends the job as
  // "Cancelled".
  script_.reply(events({[] {
                          return Event{jobs::event::Progress{"Fitting", 50}};
                        },
                        [] {
                          return Event{jobs::event::StageSelection{7, DocumentSettings{}, 1, true, true}};
                        },
                        closed_ok}));
  ASSERT_TRUE(pump_until_idle());
  EXPECT_EQ(app_->status, "Cancelled");
  EXPECT_TRUE(app_->status_is_error);
  EXPECT_EQ(app_->progress, 0);
  EXPECT_FALSE(app_->classification.has_value());
  EXPECT_NE(app_->color_count, 7);
  EXPECT_NE(app_->wizard.page, Page::ReviewResult);
}

TEST_F(ResultLoop, AFailureDropsEveryQueuedCommand) {
  ASSERT_NO_FATAL_FAILURE(start());
  for (int i = 0; i < 4; ++i) app_->enqueue(jobs::command::CommitSettings{app_->task_input()}, Page::ImageType);
  ASSERT_TRUE(script_.wait_for_commands(1));
  script_.reply(events({[] { return Event{jobs::event::CommandFinished{std::unexpected(std::string("Broke."))}}; }}));
  ASSERT_TRUE(pump_until_idle());
  // Further ticks after the job has closed: a command left in the queue would get its chance to be
  // sent here, and the count below would pass 1.
  for (int tick = 0; tick < 20; ++tick) app_->apply_worker_events();
  EXPECT_TRUE(app_->pending.empty());
  EXPECT_FALSE(app_->busy);
  EXPECT_EQ(app_->status, "Broke.");
  EXPECT_TRUE(app_->status_is_error);
  EXPECT_EQ(app_->wizard.page, Page::LoadImage);
  EXPECT_EQ(script_.received_count(), 1u);
}

TEST_F(ResultLoop, AStageSelectionBecomesTheSettingsInForce) {
  ASSERT_NO_FATAL_FAILURE(start());
  app_->enqueue(jobs::command::RunAutomatic{app_->task_input()});
  ASSERT_TRUE(script_.wait_for_commands(1));
  DocumentSettings chosen;
  chosen.category = 2;
  chosen.quality = 0;
  chosen.palette_mode = 2;
  chosen.palette = {0.1f, 0.2f, 0.3f, 1.0f, 0.4f, 0.5f, 0.6f, 1.0f, 0.7f, 0.8f, 0.9f, 1.0f};
  // The 3 is the color count for the twelve numbers above, and the 1 becomes the recommended
  // background mode.
  script_.reply(events({[&] { return Event{jobs::event::StageSelection{3, chosen, 1, true, true}}; }, closed_ok}));
  ASSERT_TRUE(pump_until_idle());
  EXPECT_EQ(app_->settings.palette, chosen.palette);
  EXPECT_EQ(app_->color_count, 3);
  // Put together from the category, quality and palette mode of the selection: 2, 0 and 2.
  EXPECT_EQ(app_->classification, (jobs::Classification{2, 0, 2}));
  EXPECT_TRUE(app_->classification_reported);
  EXPECT_TRUE(app_->transparency_defaults.basic);
  EXPECT_FALSE(app_->transparency_defaults.advanced);
  EXPECT_EQ(app_->workflows.recommended_background_mode, 1);
  // The new palette is also kept as a backup, with the customized flag off.
  EXPECT_EQ(app_->workflows.palette_edits[0].backup, chosen.palette);
  EXPECT_FALSE(app_->workflows.palette_edits[0].customized);
  EXPECT_EQ(app_->workflows.palette_color_count, 3.0);
}

TEST_F(ResultLoop, AnOverwriteQuestionOpensItsDialog) {
  ASSERT_NO_FATAL_FAILURE(start());
  app_->enqueue(jobs::command::CommitSettings{app_->task_input()});
  ASSERT_TRUE(script_.wait_for_commands(1));
  // The question comes before the closing event, so the dialog is already open when busy falls
  // back to false.
  script_.reply(events({[] { return Event{jobs::event::OverwriteQuestion{{"a.svg", "b.svg"}, 1}}; }, closed_ok}));
  ASSERT_TRUE(pump_until_idle());
  ASSERT_TRUE(app_->dialog.has_value());
  // The * opens the optional and the & gives get_if the address it needs; a different dialog would
  // give null.
  const auto* question = std::get_if<dialog::ReplaceBatchOutputs>(&*app_->dialog);
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->names, (std::vector<std::string>{"a.svg", "b.svg"}));
}

// The worker's thread ended while a job ran: the window says so, stays
// usable, and every later request reports that there is no worker.
TEST_F(ResultLoop, ALostWorkerIsReportedAndNeverComesBack) {
  ASSERT_NO_FATAL_FAILURE(start());
  app_->enqueue(jobs::command::RunAutomatic{app_->task_input()});
  app_->enqueue(jobs::command::CommitSettings{app_->task_input()});
  ASSERT_TRUE(script_.wait_for_commands(1));
  // Closing the replies makes the scripted loop return without a closing event, so the result loop
  // has to notice the closed channel by itself.
  script_.stop();
  ASSERT_TRUE(pump([this] { return !app_->worker.has_value(); }));
  EXPECT_FALSE(app_->busy);
  EXPECT_TRUE(app_->pending.empty());
  EXPECT_EQ(app_->pending_count, 0u);
  EXPECT_EQ(app_->status, "The image worker stopped unexpectedly. Restart Quillory.");
  EXPECT_TRUE(app_->status_is_error);
  // No tick follows: without a worker the request is refused inside enqueue itself.
  app_->enqueue(jobs::command::CommitSettings{app_->task_input()});
  EXPECT_EQ(app_->status, "The image worker is unavailable.");
}

}  // namespace
}  // namespace quillory::gui::testing
