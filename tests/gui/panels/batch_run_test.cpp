// A whole batch from the window with the real worker: three generated
// pictures, traced and written into a scratch folder, the worker's events
// taken by the result loop, the log and outcome shown by the batch panel.

#include <gtest/gtest.h>

#include <QLabel>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/app/form_controls.h"
#include "gui/app/quillory_app.h"
#include "gui/worker/preferences.h"
#include "tests/gui/app/scripted_worker.h"
#include "tests/gui/worker/worker_test_images.h"
#include "tests/support/svg_check.h"

namespace quillory::gui {
namespace {

namespace fs = std::filesystem;

class BatchRunTest : public testing::AppTest {};

TEST_F(BatchRunTest, ThreeImagesBecomeThreeValidFilesAndTheLogIsShown) {
  // The real worker, not the script.
  start([](jobs::WorkerStart start) { return jobs::Worker::start(std::move(start)); });
  const fs::path in = folder_ / "in";
  const fs::path out = folder_ / "out";
  fs::create_directories(in);
  fs::create_directories(out);
  std::vector<std::string> files;
  const test_images::Color colors[] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
  for (int n = 0; n < 3; ++n) {
    const fs::path path = in / ("picture" + std::to_string(n) + ".bmp");
    const auto bytes = test_images::bmp(24, 16, [&](std::uint32_t x, std::uint32_t y) {
      return x < 12 && y < 8 ? colors[n] : test_images::Color{255, 255, 255};
    });
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    files.push_back(path.string());
  }
  app_->batch_queue.add_files(files);
  app_->batch_queue.output_directory = out.string();
  app_->batch_queue.format = "svg";
  app_->batch = app_->batch_queue.snapshot();

  app_->enqueue(
      jobs::command::RunBatch{app_->batch_queue.clone(), preferences::default_batch_profile(), app_->export_options()});
  ASSERT_TRUE(app_->busy);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (app_->busy && std::chrono::steady_clock::now() < deadline) {
    app_->apply_worker_events();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(app_->busy);
  EXPECT_FALSE(app_->status_is_error) << app_->status;

  for (int n = 0; n < 3; ++n) {
    const fs::path svg = out / ("picture" + std::to_string(n) + ".svg");
    SCOPED_TRACE(svg.string());
    ASSERT_TRUE(fs::exists(svg));
    EXPECT_TRUE(test_svg::parse_and_render(svg, 24, 16).has_value());
  }
  ASSERT_FALSE(app_->batch_log.empty());

  // The panel shows every line the run sent.
  auto form = form_controls::FormView::of(*app_, [](Action) {});
  std::unique_ptr<QWidget> panel(app_->batch_panel(form));
  ASSERT_NE(panel, nullptr);
  auto* log = panel->findChild<QWidget*>("batch-log");
  ASSERT_NE(log, nullptr);
  std::vector<std::string> shown;
  for (const QLabel* line : log->findChildren<QLabel*>()) shown.push_back(line->text().toStdString());
  EXPECT_EQ(shown, app_->batch_log);

  // Each row shows the thumbnail the worker sent while loading its file, and
  // the run's outcome is summed up below the list.
  for (int n = 0; n < 3; ++n) {
    auto* row = panel->findChild<QWidget*>(QString::fromStdString("batch-file-" + std::to_string(n)));
    ASSERT_NE(row, nullptr) << n;
    const auto* thumbnail = row->findChild<QLabel*>("thumbnail");
    ASSERT_NE(thumbnail, nullptr) << n;
    EXPECT_EQ(thumbnail->pixmap().size(), QSize(48, 32)) << n;
  }
  auto* summary = panel->findChild<QLabel*>("batch-summary");
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->text().toStdString(), "3 converted · 0 failed · 0 skipped");
}

}  // namespace
}  // namespace quillory::gui
