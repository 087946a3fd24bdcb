// The batch's overwrite question in the running window: the worker asks,
// the window shows "Replace existing batch outputs?", and the button the
// user presses (or Escape) reaches the worker exactly once, tagged with the
// question it answers. With the real worker each answer gives its outcome on
// disk and in the batch panel.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/app/main_window.h"
#include "gui/app/quillory_app.h"
#include "gui/widgets/controls.h"
#include "gui/worker/engine_observers.h"
#include "gui/worker/preferences.h"
#include "tests/gui/support/run_window.h"
#include "tests/gui/worker/scratch_folder.h"
#include "tests/gui/worker/worker_test_images.h"
#include "tests/support/svg_check.h"

namespace quillory::gui {
namespace {

namespace fs = std::filesystem;
using engine_worker::TaggedDecision;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool shows(const QWidget& root, const std::string& text) {
  for (const QLabel* label : root.findChildren<QLabel*>()) {
    if (label->isVisible() && label->text().toStdString() == text) return true;
  }
  return false;
}

// How the user answers: a dialog button, or Escape, which closes the
// question and so cancels the batch.
struct Answer {
  const char* name;
  const char* button;  // none: Escape
  OverwriteDecision decision;
};
constexpr Answer kAnswers[] = {
    {"overwrite", "dialog-overwrite", OverwriteDecision::overwrite},
    {"skip", "dialog-skip", OverwriteDecision::skip},
    {"cancel", "dialog-cancel", OverwriteDecision::cancel},
    {"escape", nullptr, OverwriteDecision::cancel},
};

class BatchOverwriteTest : public ::testing::TestWithParam<Answer> {
 protected:
  void SetUp() override { folder_ = test_folders::fresh_scratch_folder("quillory-overwrite-"); }
  void TearDown() override {
    window_.reset();
    fs::remove_all(folder_);
  }

  void open_window(AppHost host) {
    auto made = MainWindow::create(folder_ / "gui.json", std::move(host));
    ASSERT_TRUE(made.has_value()) << made.error();
    window_ = std::move(*made);
    window_->resize(MainWindow::kWidth, MainWindow::kHeight);
    window_->show();
  }

  // Three small pictures in in/, the outputs of the first two already in out/.
  void queue_batch() {
    QuilloryApp& app = window_->app();
    const fs::path in = folder_ / "in";
    fs::create_directories(in);
    fs::create_directories(out());
    std::vector<std::string> files;
    for (int n = 0; n < 3; ++n) {
      const fs::path path = in / ("picture" + std::to_string(n) + ".bmp");
      const auto bytes = test_images::bmp(24, 16, [](std::uint32_t x, std::uint32_t y) {
        return x < 12 && y < 8 ? test_images::Color{0, 0, 255} : test_images::Color{255, 255, 255};
      });
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      files.push_back(path.string());
    }
    for (int n = 0; n < 2; ++n) std::ofstream(output(n)) << "old";
    app.batch_queue.add_files(files);
    app.batch_queue.output_directory = out().string();
    app.batch_queue.format = "svg";
    app.batch = app.batch_queue.snapshot();
    app.enqueue(
        jobs::command::RunBatch{app.batch_queue.clone(), preferences::default_batch_profile(), app.export_options()});
  }

  // Waits for the question in the window and answers it as the user would.
  void answer(const Answer& answer) {
    QuilloryApp& app = window_->app();
    ASSERT_TRUE(testing::run_window_until([&] {
      return window_->findChild<controls::Button*>("dialog-skip") != nullptr &&
             window_->findChild<controls::Button*>("dialog-skip")->isVisible();
    }));
    ASSERT_TRUE(app.dialog && std::holds_alternative<dialog::ReplaceBatchOutputs>(*app.dialog));
    EXPECT_TRUE(shows(*window_, "Replace existing batch outputs?"));
    if (answer.button) {
      auto* button = window_->findChild<controls::Button*>(answer.button);
      ASSERT_NE(button, nullptr);
      QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    } else {
      QWidget* focused = QApplication::focusWidget();
      QTest::keyClick(focused ? focused : window_.get(), Qt::Key_Escape);
    }
    EXPECT_FALSE(app.dialog.has_value());
    ASSERT_TRUE(testing::run_window_until([&] { return !app.busy; }));
    // The closed question leaves the window's frame too.
    ASSERT_TRUE(
        testing::run_window_until([&] { return window_->findChild<controls::Button*>("dialog-skip") == nullptr; }));
  }

  fs::path out() const { return folder_ / "out"; }
  fs::path output(int n) const { return out() / ("picture" + std::to_string(n) + ".svg"); }

  fs::path folder_;
  std::unique_ptr<MainWindow> window_;
};

// A worker that asks once (question 7), waits for the answer and ends the
// batch; the next command it gets collects every answer that came after
// the first, so a second answer sent for the same question is seen.
struct AskingWorker {
  struct Shared {
    std::mutex mutex;
    std::vector<TaggedDecision> answers;
    bool collected = false;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();

  AppHost host() const {
    AppHost host;
    host.start_worker = [shared = shared](jobs::WorkerStart start) {
      return jobs::Worker::start(
          std::move(start),
          [shared](ImageDocument, std::int32_t, Receiver<jobs::Command>& commands, Sender<jobs::Event>& events,
                   const CancelFlag&, Receiver<TaggedDecision>& decisions, auto&&...) {
            while (auto command = commands.recv()) {
              if (std::holds_alternative<jobs::command::RunBatch>(*command)) {
                events.send(jobs::event::OverwriteQuestion{{"picture0.svg", "picture1.svg"}, 7});
                auto first = decisions.recv();
                if (!first) return;
                std::lock_guard lock(shared->mutex);
                shared->answers.push_back(*first);
              } else {
                std::lock_guard lock(shared->mutex);
                while (auto later = decisions.try_recv().value) shared->answers.push_back(*later);
                shared->collected = true;
              }
              events.send(jobs::event::CommandFinished{jobs::Outcome{std::nullopt}});
            }
          });
    };
    return host;
  }
};

TEST_P(BatchOverwriteTest, TheAnswerReachesTheWorkerOnceTaggedWithItsQuestion) {
  AskingWorker worker;
  open_window(worker.host());
  ASSERT_NE(window_, nullptr);
  queue_batch();
  answer(GetParam());

  // Anything queued afterwards lets the worker look for further answers.
  QuilloryApp& app = window_->app();
  app.enqueue(jobs::command::ShrinkSource{});
  ASSERT_TRUE(testing::run_window_until([&] {
    std::lock_guard lock(worker.shared->mutex);
    return worker.shared->collected;
  }));
  ASSERT_TRUE(testing::run_window_until([&] { return !app.busy; }));
  std::lock_guard lock(worker.shared->mutex);
  ASSERT_EQ(worker.shared->answers.size(), 1U);
  EXPECT_EQ(worker.shared->answers[0].decision, GetParam().decision);
  EXPECT_EQ(worker.shared->answers[0].question, std::optional<std::uint64_t>(7));
  EXPECT_FALSE(app.status_is_error) << app.status;
}

TEST_P(BatchOverwriteTest, TheRealWorkerCarriesOutTheAnswer) {
  open_window({});
  ASSERT_NE(window_, nullptr);
  queue_batch();
  answer(GetParam());
  QuilloryApp& app = window_->app();
  const Answer& given = GetParam();

  ASSERT_TRUE(app.workflows.batch_result.has_value());
  const BatchResult& result = *app.workflows.batch_result;
  switch (given.decision) {
    case OverwriteDecision::overwrite:
      EXPECT_EQ(result.status, "complete");
      for (int n = 0; n < 3; ++n) EXPECT_TRUE(test_svg::parse_and_render(output(n), 24, 16).has_value()) << n;
      EXPECT_EQ(std::make_tuple(result.written, result.failed, result.skipped), std::make_tuple(3U, 0U, 0U));
      break;
    case OverwriteDecision::skip:
      EXPECT_EQ(result.status, "complete");
      EXPECT_EQ(read(output(0)), "old");
      EXPECT_EQ(read(output(1)), "old");
      EXPECT_TRUE(test_svg::parse_and_render(output(2), 24, 16).has_value());
      EXPECT_EQ(std::make_tuple(result.written, result.failed, result.skipped), std::make_tuple(1U, 0U, 2U));
      break;
    case OverwriteDecision::cancel:
      EXPECT_EQ(result.status, "cancelled");
      EXPECT_EQ(read(output(0)), "old");
      EXPECT_EQ(read(output(1)), "old");
      EXPECT_FALSE(fs::exists(output(2)));
      EXPECT_EQ(result.written, 0U);
      break;
  }

  // The batch panel in the window shows the outcome once the frame is drawn.
  const std::string summary = std::to_string(result.written) + " converted · " + std::to_string(result.failed) +
                              " failed · " + std::to_string(result.skipped) + " skipped";
  EXPECT_TRUE(testing::run_window_until([&] { return shows(*window_, summary); }, std::chrono::seconds(10))) << summary;
}

INSTANTIATE_TEST_SUITE_P(OverwriteAnswers, BatchOverwriteTest, ::testing::ValuesIn(kAnswers),
                         [](const ::testing::TestParamInfo<Answer>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillory::gui
