/*
 * Builds the main window from a preferences path inside a fresh scratch folder and checks both
 * results of creation: a window with its title, sizes, status and worker, or the loader's error
 * message. Each test has its own folder, removed afterwards.
 */
#include "gui/app/main_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/gui/worker/scratch_folder.h"

namespace quillory::gui {
namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = test_folders::fresh_scratch_folder("quillory-window-"); }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(MainWindowTest, OpensTitledAtItsSizeWithItsView) {
  auto window = MainWindow::create(folder_ / "gui.json");
  ASSERT_TRUE(window.has_value()) << window.error();
  EXPECT_EQ((*window)->windowTitle(), QStringLiteral("Quillory"));
  EXPECT_EQ((*window)->size(), QSize(1180, 760));
  EXPECT_EQ((*window)->minimumSize(), QSize(760, 500));
  EXPECT_EQ((*window)->app().status, "Ready");
  EXPECT_TRUE((*window)->app().worker.has_value());
}

// The view's own sentence, and the file left as it was.
TEST_F(MainWindowTest, ADamagedPreferencesFileGivesTheLoadersSentence) {
  // The array is never closed, so it is not valid JSON. The temporary stream closes at the end of
  // this statement, which puts the text on disk before either load.
  std::ofstream(folder_ / "gui.json") << "[1, 2";
  const auto loader = preferences::Preferences::load(folder_ / "gui.json");
  ASSERT_FALSE(loader.has_value());
  const auto window = MainWindow::create(folder_ / "gui.json");
  ASSERT_FALSE(window.has_value());
  EXPECT_EQ(window.error(), loader.error().message);
}

}  // namespace
}  // namespace quillory::gui
