/*
 * Checks which commands count as work, how a source path gives its extension, and what the view
 * puts into the input object for a job. The first two are plain functions and need no view. The
 * last needs a started one, because task_input gathers values from the settings, the colour count,
 * the workflow state and the open image. The order of the keys is checked along with their values.
 */
#include "gui/app/worker_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui/app/quillory_app.h"
#include "tests/gui/app/scripted_worker.h"

namespace quillory::gui {
namespace {

// The action text decides, not the command type: the same two edit commands count as soon as their
// action is undo or begin.
TEST(WorkerCommands, OnlyPointerGesturesAreNotCounted) {
  EXPECT_FALSE(worker_commands::is_counted(jobs::command::EditSegmentation{Json::object(), "gesture"}));
  EXPECT_FALSE(worker_commands::is_counted(jobs::command::EditBackground{Json::object(), "gesture"}));
  EXPECT_TRUE(worker_commands::is_counted(jobs::command::EditSegmentation{nullptr, "undo"}));
  EXPECT_TRUE(worker_commands::is_counted(jobs::command::EditBackground{nullptr, "begin"}));
  EXPECT_TRUE(worker_commands::is_counted(jobs::command::ShrinkSource{true}));
}

TEST(WorkerCommands, TheSourceExtensionKeepsItsCaseWithoutTheDot) {
  // The text after the last dot counts, so archive.tar.gz gives gz. A name with no dot, with only
  // a leading dot, with nothing after the dot, or with an extension that is not valid UTF-8 (the
  // lone byte 0xff) gives an empty text.
  const struct {
    const char* path;
    const char* extension;
  } cases[] = {
      {"/images/photo.PNG", "PNG"}, {"/images/photo.jpeg", "jpeg"}, {"/images/archive.tar.gz", "gz"},
      {"/images/photo", ""},        {"/images/.hidden", ""},        {"/images/photo.", ""},
      {"/images/photo.\xff", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(worker_commands::source_extension(c.path), c.extension);
  }
}

class TaskInput : public testing::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    start();
  }
};

// Lists the keys as the object iterates them, so comparing the result checks order as well as
// presence.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

TEST_F(TaskInput, CarriesTheSettingsThenTheCountsAndTheWindowsOwnKeysInOrder) {
  app_->color_count = 9;
  app_->workflows.recommended_background_mode = 2;
  const Json input = app_->task_input();
  EXPECT_EQ(keys(input), (std::vector<std::string>{"category",
                                                   "quality",
                                                   "sensitivity",
                                                   "advanced",
                                                   "antiAlias",
                                                   "backgroundMode",
                                                   "background",
                                                   "complexity",
                                                   "minimumPixels",
                                                   "artifactRejection",
                                                   "clusterColors",
                                                   "paletteMode",
                                                   "palette",
                                                   "smoothness",
                                                   "detectCorners",
                                                   "curveComplexity",
                                                   "smoothingAntiAlias",
                                                   "lower",
                                                   "upper",
                                                   "count",
                                                   "recommendedBackgroundMode",
                                                   "extension"}));
  // The single colour count of 9 is written under all three keys.
  for (const char* key : {"lower", "upper", "count"}) EXPECT_EQ(input[key], 9) << key;
  EXPECT_EQ(input["recommendedBackgroundMode"], 2);
  EXPECT_EQ(input["extension"], "");  // no image open
  const Json settings = app_->settings.to_json();
  for (const auto& [key, value] : settings.items()) EXPECT_EQ(input[key], value) << key;
}

TEST_F(TaskInput, ACustomizedPaletteOfTheModeShownTravelsStraight) {
  app_->workflows.palette_edits[1].customized = true;  // the other mode's
  EXPECT_FALSE(app_->task_input().contains("paletteEncoding"));
  app_->workflows.palette_edits[0].customized = true;
  const Json input = app_->task_input();
  EXPECT_EQ(input["paletteEncoding"], "straight");
  // The seventeen settings keys take positions 0 to 16 and the three counts 17 to 19, so 20 is the
  // first position behind them.
  EXPECT_EQ(keys(input)[20], "paletteEncoding");  // after the counts
}

TEST_F(TaskInput, TheExtensionComesFromTheOpenImage) {
  // A view with nothing but a path is enough, since the extension comes from the path's text.
  app_->view.emplace();
  app_->view->source_path = "/images/scan.TIF";
  EXPECT_EQ(app_->task_input()["extension"], "TIF");
}

}  // namespace
}  // namespace quillory::gui
