// The Basic wizard walked end to end with the real worker: a generated
// picture is opened, the wizard's own buttons are clicked page by page, and
// the exported SVG must parse and render with the picture's colours.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "gui/app/quillory_app.h"
#include "gui/panels/wizard/page_model.h"
#include "tests/gui/app/scripted_worker.h"
#include "tests/support/svg_check.h"

// After the engine headers: Qt's own names.
#include <QImage>

#include "gui/widgets/controls.h"

namespace quillory::gui {
namespace {

using P = Page;

class BasicWalk : public testing::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    start([](jobs::WorkerStart start) { return jobs::Worker::start(std::move(start)); });
    ASSERT_TRUE(app_->worker.has_value());
  }

  // What the window's result loop does, as far as this walk needs it: takes
  // the presentation, closes each job, shows the page after it and submits
  // the next queued command, until nothing runs.
  void settle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (app_->busy && std::chrono::steady_clock::now() < deadline) {
      auto got = app_->worker->try_take();
      if (got.status == RecvStatus::empty) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      ASSERT_NE(got.status, RecvStatus::closed);
      if (auto* shown = std::get_if<jobs::event::Presentation>(&*got.value)) app_->view = std::move(shown->view);
      if (auto* finished = std::get_if<jobs::event::CommandFinished>(&*got.value)) {
        auto closed = app_->close_job(finished->outcome);
        ASSERT_TRUE(closed.has_value()) << closed.error();
        if (*closed) {
          app_->wizard.page = **closed;
          app_->page_changed();
        }
        app_->sync_automatic(false);
        app_->start_pending();
      }
    }
    ASSERT_FALSE(app_->busy) << "the job did not close";
  }

  // The dispatch arms the walk reaches, as the window's dispatch runs them.
  void dispatch(Action action) {
    switch (action.kind) {
      case Action::Next: app_->next(); break;
      case Action::ModeBasic: {
        const wizard::Step step = wizard::mode_step(wizard::Mode::basic, app_->wizard,
                                                    {.settings = app_->settings,
                                                     .view = app_->view ? &*app_->view : nullptr,
                                                     .classified = app_->classification.has_value()});
        app_->settings.advanced = false;
        app_->leave_mode(step.command ? std::optional(wizard::step_command(step, app_->task_input())) : std::nullopt,
                         *step.page);
        break;
      }
      case Action::SetSetting:
        app_->change_setting(action.key, action.value);
        app_->next();
        break;
      default: FAIL() << "the walk clicked an unexpected control";
    }
    app_->sync_automatic(true);
  }

  // Clicks the element `id` of the panel built for the current state.
  void click(const char* id) {
    std::unique_ptr<QWidget> panel(app_->wizard_panel([this](Action action) { dispatch(std::move(action)); }));
    auto* button = panel->findChild<controls::Button*>(id);
    ASSERT_NE(button, nullptr) << id << " on " << wizard::page_title(app_->wizard.page);
    ASSERT_TRUE(button->enabled()) << id << " on " << wizard::page_title(app_->wizard.page);
    button->click();
    settle();
  }

  void walk(const std::filesystem::path& picture, std::uint8_t expected_alpha_type) {
    app_->enqueue(jobs::command::OpenFile{picture, app_->task_input()});
    settle();
    ASSERT_TRUE(app_->view.has_value());
    EXPECT_EQ(app_->view->source_alpha_type, expected_alpha_type);

    click("next");
    ASSERT_EQ(app_->wizard.page, P::WizardMode);
    click("basic");
    ASSERT_EQ(app_->wizard.page, P::ImageType);
    click("category-2");
    if (expected_alpha_type != 0) {
      ASSERT_EQ(app_->wizard.page, P::Transparency);
      click("backgroundMode-1");
    }
    ASSERT_EQ(app_->wizard.page, P::InputQuality);
    click("quality-0");
    ASSERT_EQ(app_->wizard.page, P::ColorMode);
    click("paletteMode-1");
    ASSERT_EQ(app_->wizard.page, P::PaletteSelection);
    click("next");
    ASSERT_EQ(app_->wizard.page, P::ReviewResult);
    click("done-reviewing");
    ASSERT_EQ(app_->wizard.page, P::ExportResult);

    const std::filesystem::path target = folder_ / "walk.svg";
    app_->enqueue(jobs::command::ExportVector{target, Json::object()});
    settle();
    EXPECT_FALSE(app_->status_is_error) << app_->status;
    auto rendered = test_svg::parse_and_render(target, 24, 16);
    ASSERT_TRUE(rendered.has_value());
    // The red block top left and the blue-green right half keep their colours.
    const auto left = test_svg::pixel(*rendered, 5, 4);
    const auto right = test_svg::pixel(*rendered, 18, 8);
    // (The palette may move them a little; which channel leads must not change.)
    EXPECT_GT(left[2], left[0] + 100);
    EXPECT_GT(right[0], right[2] + 80);
    EXPECT_EQ(app_->wizard.history,
              (expected_alpha_type != 0
                   ? std::vector<Page>{P::LoadImage, P::WizardMode, P::ImageType, P::Transparency, P::InputQuality,
                                       P::ColorMode, P::PaletteSelection, P::ReviewResult}
                   : std::vector<Page>{P::LoadImage, P::WizardMode, P::ImageType, P::InputQuality, P::ColorMode,
                                       P::PaletteSelection, P::ReviewResult}));
  }

  // Three flat blocks, 24 x 16; with `holes`, the bottom-left block fully transparent.
  std::filesystem::path picture(bool holes) {
    QImage image(24, 16, QImage::Format_ARGB32);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 24; ++x) {
        QColor color = x < 12 && y < 10 ? QColor(200, 40, 20) : x >= 12 ? QColor(30, 180, 200) : QColor(240, 240, 240);
        if (holes && x < 12 && y >= 10) color = QColor(0, 0, 0, 0);
        image.setPixelColor(x, y, color);
      }
    }
    const std::filesystem::path path = folder_ / (holes ? "holes.png" : "blocks.png");
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
    return path;
  }
};

TEST_F(BasicWalk, AnOpaquePictureFromLoadImageToAnExportedSvg) { walk(picture(false), 0); }

TEST_F(BasicWalk, APictureWithTransparentPixelsAsksAboutTheBackground) { walk(picture(true), 1); }

}  // namespace
}  // namespace quillory::gui
