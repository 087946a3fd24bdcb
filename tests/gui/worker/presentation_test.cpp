/*
 * Checks how the state of a document becomes the view handed to the window, and how a source image
 * enters a document. Two small tests cover the conversion of colours and labels to pixels. The
 * fixture then traces a small picture and builds views with one lasting scene cache, so pointer
 * comparisons show whether a scene was reused or rebuilt. The last test admits sources one after
 * another into the same document, and its order matters because the first image is treated
 * differently from later ones.
 */
#include "gui/worker/presentation.h"
#include "gui/worker/staged_processing.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/decode/image_input.h"
#include "engine/document/session.h"
#include "tests/gui/worker/worker_test_images.h"

namespace quillory::gui::engine_worker {
namespace {

TEST(PaletteByte, RoundsHalfUpAndClamps) {
  struct Case {
    float value;
    std::uint8_t want;
  };
  // floor(v * 255 + 0.5): 0.998 * 255 = 254.49 stays 254; 0.999 * 255 = 254.745 reaches 255.
  const Case cases[] = {{0.998F, 254}, {0.999F, 255}, {-0.1F, 0},  {0.0F, 0},
                        {0.5F, 128},   {1.0F, 255},   {1.5F, 255}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  // A value that is not a number has to be caught before the conversion, because turning it into
  // an integer is undefined in C++. The table expects 0 for it.
  for (const Case& c : cases) EXPECT_EQ(palette_byte(c.value), c.want) << c.value;
}

// Palette colours are floats in the order blue, green, red, alpha. Label 0 maps to index 1 and
// becomes green, label 1 maps to index 0 and becomes red, and label 2 lies beyond the list and
// picks colour 2 itself, whose alpha of 0.5 becomes 128.
TEST(SegmentationBitmap, MapsLabelsThroughTheColourIndicesWhereTheyReach) {
  SegmentationSnapshot segmentation;
  segmentation.palette = {0.0F, 0.0F, 1.0F, 1.0F,   // colour 0: red
                          0.0F, 1.0F, 0.0F, 1.0F,   // colour 1: green
                          1.0F, 0.0F, 0.0F, 0.5F};  // colour 2: blue, half alpha
  segmentation.color_indices = {1, 0};
  // Label 2 equals the list's length: it is a palette index itself.
  segmentation.labels = std::vector<std::int32_t>{0, 1, 2};
  segmentation.width = 3;
  segmentation.height = 1;
  const auto painted = segmentation_bitmap(segmentation);
  ASSERT_TRUE(painted.has_value()) << painted.error().message;
  EXPECT_EQ(painted->width, 3u);
  EXPECT_EQ(painted->height, 1u);
  EXPECT_EQ(painted->pixels, (std::vector<std::uint8_t>{0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 128}));

  // With three colours, -1 lies just below the valid indices and 3 just above. One such label
  // refuses the whole bitmap, even though its neighbours are fine.
  for (std::int32_t missing : {-1, 3}) {
    segmentation.labels = std::vector<std::int32_t>{0, missing, 1};
    const auto refused = segmentation_bitmap(segmentation);
    ASSERT_FALSE(refused.has_value()) << missing;
    EXPECT_EQ(refused.error().message, "Segmentation palette does not contain its region color.");
  }
}

// A traced document and the scene cache of one worker.
struct Presented : ::testing::Test {
  // Declared ahead of the document, because members are initialised in order and the document is
  // created from the session.
  CoreSession session;
  ImageDocument document = session.create_document();
  // Passed to each presentation, so what one call stores is there for the next. With a fresh cache
  // per call the tests for reuse could not pass.
  DisplayScene cache;
  const std::filesystem::path path = "blocks.bmp";
  jobs::RenderImage image = std::make_shared<const QImage>();

  static Json parameters() {
    DocumentSettings settings;
    settings.category = 2;
    settings.quality = 0;
    settings.palette_mode = 1;
    return settings.to_json();
  }

  // Runs through to the fitting stage, so each test begins with finished geometry. A failed step
  // here keeps the test body from running.
  void SetUp() override {
    const auto bytes = test_images::bmp(24, 16, test_images::blocks);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(admit_source(document, bytes, path, parameters(), cancel).has_value());
    std::int32_t count = 3;
    FittingReport fitting;
    const ProgressObserver progress;
    auto traced = process(document, "fitting", parameters(), count, fitting, progress);
    ASSERT_TRUE(traced.has_value()) << traced.error().message;
  }
  jobs::DocumentView present(bool force = false) {
    auto view = presentation(document, SourceFacts{path, false, false, 0, 3}, image, cache, force);
    // A function that returns a value cannot use the asserting form, so a failure is recorded and
    // an empty view returned instead of reading a missing one.
    EXPECT_TRUE(view.has_value()) << view.error().message;
    return view ? std::move(*view) : jobs::DocumentView{};
  }
};

// Scenes are compared by address: equal pointers mean reuse, different ones a rebuild. Toggling
// the same point twice must lead back to the first state.
TEST_F(Presented, ScenesAreBuiltOnceAndSharedUntilTheGeometryOrTheHiddenRegionsChange) {
  const jobs::DocumentView first = present();
  ASSERT_NE(first.scene, nullptr);
  EXPECT_EQ(first.current_scene, first.scene);
  EXPECT_EQ(first.removed_scene, nullptr);
  EXPECT_FALSE(first.background_edited);
  EXPECT_EQ(first.source_image, image);
  EXPECT_TRUE(first.segmentation_image.has_value());
  const std::size_t shapes = first.scene->shapes.size();
  ASSERT_GE(shapes, 2u);

  EXPECT_EQ(present().scene, first.scene);      // nothing changed: the same scene
  EXPECT_NE(present(true).scene, first.scene);  // force takes the geometry anew

  // Marking a region as background rebuilds both scenes from the cached copy.
  ASSERT_TRUE(document.begin_background_editing().has_value());
  // The region under this point moves from the visible scene to the removed one, so one gains the
  // shape that the other loses.
  ASSERT_TRUE(document.toggle_background({2, 2}).has_value());
  const jobs::DocumentView marked = present();
  ASSERT_NE(marked.removed_scene, nullptr);
  EXPECT_EQ(marked.removed_scene->shapes.size(), 1u);
  EXPECT_TRUE(marked.removed_scene->removed);
  EXPECT_EQ(marked.scene->shapes.size(), shapes - 1);
  EXPECT_EQ(marked.current_removed_scene, marked.removed_scene);
  EXPECT_TRUE(marked.background_edited);
  EXPECT_TRUE(marked.can_undo);
  EXPECT_EQ(marked.tool, 7);

  ASSERT_TRUE(document.toggle_background({2, 2}).has_value());
  const jobs::DocumentView unmarked = present();
  // With nothing hidden any more there is no removed scene at all, rather than an empty one.
  EXPECT_EQ(unmarked.removed_scene, nullptr);
  EXPECT_EQ(unmarked.scene->shapes.size(), shapes);
  EXPECT_FALSE(unmarked.background_edited);
}

TEST_F(Presented, AFittingMadeIncompleteKeepsOnlyTheStaleScene) {
  const jobs::DocumentView traced = present();
  Json changed = document.live_snapshot().settings.to_json();
  // Setup traced with quality 0. Running segmentation alone with another value leaves the fitting
  // behind it out of date.
  changed["quality"] = 1;
  const auto segmented = document.run_task("segmentation", changed);
  ASSERT_TRUE(segmented.has_value()) << segmented.error().message;
  // The checks below make sense only if the stage did its work, so a skipped run must stop the
  // test here.
  ASSERT_TRUE(segmented->ran);
  const jobs::DocumentView stale = present();
  // The old scene stays available for display, while the null current scene tells the window that
  // it no longer matches the document.
  EXPECT_EQ(stale.scene, traced.scene);
  EXPECT_EQ(stale.current_scene, nullptr);
  EXPECT_EQ(stale.current_removed_scene, nullptr);
}

TEST_F(Presented, AnOpenSegmentationEditShowsTheEditedRaster) {
  ASSERT_TRUE(document.begin_editing().has_value());
  const jobs::DocumentView editing = present();
  ASSERT_TRUE(editing.segmentation_image.has_value());
  const EditorSnapshot editor = *document.editing_state();
  // The image is owned by the view, so the view must outlive this reference and the pixel pointer
  // taken from it.
  const QImage& shown = **editing.segmentation_image;
  ASSERT_EQ(static_cast<std::uint64_t>(shown.width()), editor.width);
  const auto* first_pixel = shown.constBits();
  // Four bytes make one pixel, so this compares the top left pixel with the start of the editor's
  // raster.
  EXPECT_TRUE(std::equal(first_pixel, first_pixel + 4, editor.raster.begin()));
  EXPECT_TRUE(editing.edit_history.has_value());
}

TEST(AdmitSource, CommitsTheSettingsOnlyOverAnEarlierImageAndEmptiesThePalette) {
  CoreSession session;
  ImageDocument document = session.create_document();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const auto bytes = test_images::bmp(8, 6, test_images::blocks);
  DocumentSettings given;
  given.category = 2;
  given.palette_mode = 1;
  given.palette = {0.5F, 0.5F, 0.5F, 1.0F};
  given.complexity = 9;

  ASSERT_TRUE(admit_source(document, bytes, "a.bmp", given.to_json(), cancel).has_value());
  // The first admission checks the settings but leaves the document's own in place. From the
  // second one on they are taken over, as the next block shows. The palette ends up empty both
  // times although one was given.
  EXPECT_NE(document.live_snapshot().settings.complexity, given.complexity);  // checked, not committed
  EXPECT_TRUE(document.live_snapshot().settings.palette.empty());

  ASSERT_TRUE(admit_source(document, bytes, "b.bmp", given.to_json(), cancel).has_value());
  EXPECT_EQ(document.live_snapshot().settings.complexity, given.complexity);
  EXPECT_TRUE(document.live_snapshot().settings.palette.empty());

  // A damaged file: the decoder's sentence and no change to the document.
  const std::vector<std::uint8_t> damaged(bytes.begin(), bytes.begin() + 30);
  const auto refused = admit_source(document, damaged, "c.bmp", given.to_json(), cancel);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, image_input::decode_image(damaged).error().message);
  // The width still belongs to the image admitted before, so the refused file replaced nothing.
  EXPECT_EQ(document.live_snapshot().source.width, 8u);

  // Set before the call, so the admission finds the request already made. The error must be marked
  // as cancelled, which tells a stop apart from a damaged file.
  cancel->store(true);
  const auto stopped = admit_source(document, bytes, "d.bmp", given.to_json(), cancel);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_TRUE(stopped.error().cancelled());
}

}  // namespace
}  // namespace quillory::gui::engine_worker
