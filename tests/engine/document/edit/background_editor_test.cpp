/*
 * Drives the background editor through direct toggles and through JSON gestures, and checks the
 * snapshots it returns. Most tests share a fixture whose editor gets a simple pixel lookup as its
 * hit test, so a click position translates directly into a region id. An editor needs clear with a
 * region count before begin succeeds, and the later expectations in a test build on the marks and
 * history left by the earlier calls. The last test uses the default editor instead, to show that
 * real contours and not pixel labels decide a hit.
 */
#include "engine/document/edit/background_editor.h"
#include "engine/core/json_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace quillory {
namespace {

// Stands in for the contour hit test: the label of the pixel under the point,
// -1 outside the raster.
std::int64_t pixel_label(std::int32_t width, std::int32_t height, std::span<const std::int32_t> labels, const Geometry&,
                         double x, double y) {
  // The range is tested before the casts below, because a cast truncates toward zero and would
  // turn -0.5 into pixel 0. The upper bounds are exclusive: x = 4 is already outside a raster of
  // width 4.
  if (x < 0 || y < 0 || x >= width || y >= height) return -1;
  // Labels are stored row by row. In the scene, (2.5, 0.5) becomes column 2 of row 0, index 2,
  // which holds region 2.
  return labels[static_cast<std::size_t>(static_cast<int>(y) * width + static_cast<int>(x))];
}

// A 4 x 1 raster of regions 0, 1, 2, 2 (the geometry is only passed through).
struct Scene {
  std::int32_t width = 4;
  std::int32_t height = 1;
  // Region 2 covers two pixels, so clicks at 2.5 and 3.9 must act on the same region. Tests that
  // use this scene call clear(3) to match the three ids.
  std::vector<std::int32_t> labels{0, 1, 2, 2};
  Geometry contours;
};

class BackgroundEditorTest : public ::testing::Test {
 protected:
  // The hit test is passed in, so these tests do not depend on contour geometry.
  BackgroundEditorTest() : editor(pixel_label) {}

  // Clicks halfway down the single row, so x alone picks the region. A refusal is recorded as a
  // failure and an empty snapshot returned, which lets the test go on without reading a missing
  // value.
  BackgroundSnapshot click(double x) {
    auto r = editor.toggle({x, 0.5}, scene.width, scene.height, scene.labels, &scene.contours);
    EXPECT_TRUE(r.has_value());
    return r.value_or(BackgroundSnapshot{});
  }

  // Hands over the fixture's own pointer, which the editor may overwrite, so the position carries
  // over from one gesture to the next within a test.
  std::expected<BackgroundSnapshot, InputError> gesture(const char* json) {
    return editor.gesture(Json::parse(json), scene.width, scene.height, scene.labels, &scene.contours, pointer);
  }

  Scene scene;
  BackgroundEditor editor;
  // Starts outside the raster, so a press that was acted on can be told from one that was ignored.
  EditorPoint pointer{-1, -1};
};

TEST_F(BackgroundEditorTest, BeginNeedsAVectorResult) {
  // Nothing has called clear yet, so the editor knows no regions and begin is refused.
  EXPECT_EQ(editor.begin().error().message, "Background editing needs a completed vector result.");
  editor.clear(7);
  auto s = editor.begin();
  ASSERT_TRUE(s.has_value());
  // The fields are tool, marked ids, undo list, redo list, region count and whether editing is
  // active.
  EXPECT_EQ(*s, (BackgroundSnapshot{"background", {}, {}, {}, 7, true}));
  EXPECT_EQ(editor.finish(), (BackgroundSnapshot{"pan", {}, {}, {}, 7, false}));
}

TEST_F(BackgroundEditorTest, ClicksMarkRegionsAndUndoRedoRestoreThem) {
  editor.clear(3);
  click(2.5);           // region 2
  click(0.2);           // region 0
  auto s = click(3.9);  // region 2 again: shown again
  // Marks follow from the parity of the toggles: region 2 was hit twice and is unmarked, region 0
  // once and is marked. The undo list keeps all three toggles in click order, while the marked ids
  // come out sorted.
  EXPECT_EQ(s.marked, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(s.undo, (std::vector<std::uint64_t>{2, 0, 2}));

  s = editor.undo();
  // Taking back the second toggle of region 2 marks it again, so an undo can add a mark as well as
  // remove one.
  EXPECT_EQ(s.marked, (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(s.redo, (std::vector<std::uint64_t>{2}));
  s = editor.undo();
  EXPECT_EQ(s.marked, (std::vector<std::uint64_t>{2}));
  // An undone id goes to the front of the redo list, so the front is the next toggle to be redone:
  // here 0, then 2.
  EXPECT_EQ(s.redo, (std::vector<std::uint64_t>{0, 2}));
  s = editor.redo();
  EXPECT_EQ(s.marked, (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(s.undo, (std::vector<std::uint64_t>{2, 0}));
  EXPECT_EQ(s.redo, (std::vector<std::uint64_t>{2}));

  // A new toggle drops what could have been redone.
  s = click(1.5);
  EXPECT_EQ(s.marked, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_TRUE(s.redo.empty());
  // Undo and redo on empty lists change nothing.
  for (int i = 0; i < 3; ++i) editor.undo();
  // The history held 2, 0 and 1, so three undos empty it and this fourth one must do nothing.
  EXPECT_EQ(editor.undo().marked, std::vector<std::uint64_t>{});
  for (int i = 0; i < 3; ++i) editor.redo();
  EXPECT_EQ(editor.redo().marked, (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST_F(BackgroundEditorTest, RevertAndNewResultsReplayTogglesInTheirFirstOrder) {
  editor.clear(3);
  click(1.5);
  click(2.5);
  auto s = editor.revert();
  // Revert clears the marks, leaves editing and puts the toggles on the redo list in the order
  // they were made, so region 1 comes back before region 2.
  EXPECT_EQ(s, (BackgroundSnapshot{"pan", {}, {}, {1, 2}, 3, false}));
  EXPECT_EQ(editor.redo().marked, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(editor.redo().marked, (std::vector<std::uint64_t>{1, 2}));

  // A result with fewer regions: ids beyond it stay in the history without marks.
  editor.clear(2);
  s = editor.redo();
  // With two regions the valid ids are 0 and 1. Id 2 can therefore get no mark, yet it still
  // counts as a toggle in the undo list below.
  EXPECT_EQ(s.marked, (std::vector<std::uint64_t>{1}));
  s = editor.redo();
  EXPECT_EQ(s.marked, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(s.undo, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(s.region_count, 2u);
}

TEST_F(BackgroundEditorTest, ToggleRefusals) {
  editor.clear(3);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(editor.toggle({nan, 0}, 4, 1, scene.labels, &scene.contours).error().message,
            "Gesture point must contain two finite world coordinates.");
  // The point is valid here, so the missing geometry alone causes the refusal.
  EXPECT_EQ(editor.toggle({1, 0}, 4, 1, scene.labels, nullptr).error().message,
            "Background hit testing needs completed contour boundaries. Update the vector first.");
  // A point in no region leaves everything as it was.
  const BackgroundSnapshot before = editor.snapshot();
  // x = 7.5 is beyond the width of 4 and the lookup answers -1. A miss is a success without
  // effect: click would record a failure if it were an error, and no undo entry may appear.
  EXPECT_EQ(click(7.5), before);
}

TEST_F(BackgroundEditorTest, GesturesSelectToolsAndPressToToggle) {
  editor.clear(3);
  // With the pan tool a press does nothing.
  auto s = gesture(R"({"phase": "press", "point": [1.5, 0.5], "buttons": 1})");
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->marked.empty());
  // A press ignored by the pan tool does not move the stored pointer either.
  EXPECT_EQ(pointer, (EditorPoint{-1, -1}));

  EXPECT_EQ(gesture(R"({"phase": "select", "tool": "pan"})")->tool, "pan");
  EXPECT_EQ(gesture(R"({"phase": "select", "tool": "background"})")->tool, "background");
  s = gesture(R"({"phase": "press", "point": [1.5, 0.5], "buttons": 1})");
  EXPECT_EQ(s->marked, (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(pointer, (EditorPoint{1.5, 0.5}));
  // The secondary button alone, moves and releases toggle nothing.
  for (const char* g : {R"({"phase": "press", "point": [0.5, 0.5], "buttons": 2})",
                        R"({"phase": "move", "point": [0.5, 0.5], "buttons": 1})",
                        R"({"phase": "release", "point": [0.5, 0.5], "buttons": 1})"}) {
    EXPECT_EQ(gesture(g)->marked, (std::vector<std::uint64_t>{1})) << g;
  }
  // 3 is the primary bit 1 plus the secondary bit 2. The primary bit is tested on its own, so
  // holding another button as well does not block the toggle.
  EXPECT_EQ(gesture(R"({"phase": "press", "point": [0.5, 0.5], "buttons": 3})")->marked,
            (std::vector<std::uint64_t>{0, 1}));
  // Selecting the active tool again returns to pan.
  EXPECT_EQ(gesture(R"({"phase": "select", "tool": "background"})")->tool, "pan");

  // The color gesture is well formed; it is the background editor that has no use for it.
  EXPECT_EQ(gesture(R"({"phase": "color", "color": [0, 0, 0, 1]})").error().message,
            "Background editing does not change the paint color.");
  EXPECT_EQ(gesture(R"({"phase": "select", "tool": "pencil"})").error().message,
            "Gesture tool must be pan, background.");
  EXPECT_EQ(gesture(R"({"phase": "tap"})").error().message,
            "Gesture phase must be select, color, press, move or release.");
  EXPECT_EQ(gesture(R"({"phase": "press", "point": [1, 2], "buttons": -1})").error().message,
            "Gesture buttons must be an unsigned int32 bit mask.");
  EXPECT_EQ(gesture(R"({"phase": "press", "point": [1], "buttons": 1})").error().message,
            "Gesture point must contain two finite world coordinates.");
  // None of the refused gestures above may have touched the marks.
  EXPECT_EQ(editor.snapshot().marked, (std::vector<std::uint64_t>{0, 1}));
}

TEST_F(BackgroundEditorTest, PressWithoutContoursFailsAndChangesNoMark) {
  editor.clear(3);
  gesture(R"({"phase": "select", "tool": "background"})");
  // Calls the editor directly because the fixture's helper always passes the scene's contours.
  auto r = editor.gesture(Json::parse(R"({"phase": "press", "point": [1.5, 0.5], "buttons": 1})"), 4, 1, scene.labels,
                          nullptr, pointer);
  EXPECT_EQ(r.error().message, "Background hit testing needs completed contour boundaries. Update the vector first.");
  EXPECT_TRUE(editor.snapshot().marked.empty());
  EXPECT_TRUE(editor.snapshot().undo.empty());
}

}  // namespace
}  // namespace quillory

namespace quillory {
namespace {

// The default editor hit-tests the traced contours: a 2 x 1 image of two
// one-pixel regions whose shared edge was smoothed to lean right at the top.
TEST(BackgroundEditorContours, DefaultEditorHitTestsTheContours) {
  Geometry g;
  // Node 1 at (1.4, 0) and node 4 at (1, 1) form the shared edge. At y = 0.2 it lies at x = 1.4 -
  // 0.4 * 0.2 = 1.32, so 1.2 falls to its left.
  g.nodes = {{0, 0, 3, 0x80}, {1.4, 0, 3, 0x80}, {2, 0, 3, 0x80}, {2, 1, 3, 0x80}, {1, 1, 3, 0x80}, {0, 1, 3, 0x80}};
  Region left;
  left.pixel_count = 1;
  left.contour = {0, 1, 4, 5};
  // One boundary record for each of the four contour nodes.
  left.boundary.assign(4, BoundaryRecord{0, -1, 1});
  Region right = left;
  right.contour = {1, 2, 3, 4};
  g.regions = {left, right};
  // By label alone (1.2, 0.2) would be region 1, so expecting region 0 tells a contour hit from a
  // pixel lookup.
  const std::vector<std::int32_t> labels{0, 1};
  BackgroundEditor editor;
  editor.clear(2);
  // (1.2, 0.2) lies in pixel 1 but inside the left region's contour.
  auto s = editor.toggle({1.2, 0.2}, 2, 1, labels, &g);
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(s->marked, (std::vector<std::uint64_t>{0}));
  s = editor.toggle({1.8, 0.5}, 2, 1, labels, &g);
  EXPECT_EQ(s->marked, (std::vector<std::uint64_t>{0, 1}));
  // Outside the image nothing is hit.
  s = editor.toggle({1.5, 1.0}, 2, 1, labels, &g);
  EXPECT_EQ(s->undo, (std::vector<std::uint64_t>{0, 1}));
}

}  // namespace
}  // namespace quillory
