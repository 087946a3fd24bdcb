/*
 * Checks how preview thumbnails are claimed, decoded and cached. The claim tests drive a bare
 * Workflows by hand: claim_previews gives a generation and the files to decode, finish_preview
 * hands a result back under that generation, and previews and loading show what landed. The
 * decoding tests call decode_preview directly on files in a scratch folder. The last test takes
 * the whole path in a started app, waiting with the event loop running until the background
 * results reach the cache.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <variant>

#include "gui/app/preview_loading.h"
#include "gui/app/quillory_app.h"
#include "gui/app/workflows.h"
#include "tests/gui/app/app_test_host.h"
#include "tests/gui/app/scripted_worker.h"
#include "tests/gui/worker/scratch_folder.h"
#include "tests/gui/worker/worker_test_images.h"

// After the engine headers: Qt defines "slots" as a keyword.
#include <QImage>
#include <QTest>

namespace quillory::gui {
namespace {

using Paths = std::set<std::filesystem::path>;

// One pixel of four channel bytes, so the buffer length agrees with the 1 x 1 size.
jobs::Bitmap pixel() { return jobs::Bitmap{{1, 2, 3, 255}, 1, 1}; }

// False both for a path with no entry and for one whose entry is an error string; a test that must
// tell the two apart looks in previews itself.
bool cached_image(const Workflows& state, const std::filesystem::path& path) {
  auto it = state.previews.find(path);
  return it != state.previews.end() && std::holds_alternative<jobs::RenderImage>(it->second);
}

TEST(PreviewClaims, AddingWhileAnEarlierClaimDecodesListsOnlyTheNewFiles) {
  Workflows state;
  auto [first, first_list] = state.claim_previews(Paths{"a", "b"});
  // A claim names the whole wanted set, not just the additions. a and b are still decoding under
  // the first claim, so only c, d and e are handed out.
  auto [second, second_list] = state.claim_previews(Paths{"a", "b", "c", "d", "e"});
  EXPECT_EQ(Paths(second_list.begin(), second_list.end()), (Paths{"c", "d", "e"}));
  EXPECT_EQ(Paths(first_list.begin(), first_list.end()), (Paths{"a", "b"}));

  // The earlier claim's results still land.
  state.finish_preview(first, "a", pixel());
  state.finish_preview(first, "b", std::string("Not an image."));
  EXPECT_TRUE(cached_image(state, "a"));
  EXPECT_EQ(std::get<std::string>(state.previews.at("b")), "Not an image.");
  // Five files were claimed and two have finished, error included, which leaves c, d and e in
  // flight.
  EXPECT_EQ(state.loading.size(), 3u);
  EXPECT_GT(second, first);

  // Cached results, errors included, are never claimed again.
  EXPECT_TRUE(state.claim_previews(Paths{"a", "b", "c", "d", "e"}).second.empty());
}

TEST(PreviewClaims, AFileRemovedWhileDecodingGetsNothing) {
  Workflows state;
  auto [generation, list] = state.claim_previews(Paths{"a", "b"});
  // Leaving a out of the set is how a file is removed; b stays claimed under the first generation.
  state.claim_previews(Paths{"b"});
  EXPECT_FALSE(state.loading.contains("a"));
  state.finish_preview(generation, "a", pixel());
  EXPECT_FALSE(state.previews.contains("a"));
  // A newer claim does not void older results for the files it kept, so the first generation is
  // still good for b.
  state.finish_preview(generation, "b", pixel());
  EXPECT_TRUE(cached_image(state, "b"));
}

TEST(PreviewClaims, AFileRemovedAndAddedAgainTakesOnlyTheNewClaimsResult) {
  Workflows state;
  const auto old_claim = state.claim_previews(Paths{"a"}).first;
  state.claim_previews(Paths{});
  auto [new_claim, list] = state.claim_previews(Paths{"a"});
  ASSERT_EQ(list, std::vector<std::filesystem::path>{"a"});

  // a is in flight again here, so its path alone would let the old result in; the generation is
  // what tells the two decodes apart.
  state.finish_preview(old_claim, "a", std::string("stale"));
  EXPECT_FALSE(state.previews.contains("a"));
  state.finish_preview(new_claim, "a", pixel());
  EXPECT_TRUE(cached_image(state, "a"));
}

TEST(PreviewClaims, ImagesLeavingTheCacheWaitInTheKeepAliveList) {
  Workflows state;
  const auto claim = state.claim_previews(Paths{"a"}).first;
  state.finish_preview(claim, "a", pixel());
  state.set_preview("a", pixel().into_render_image());  // replaced by the batch run's thumbnail
  // Images that leave the cache add up in this list: one after the overwrite, two once the
  // replacement is removed as well.
  EXPECT_EQ(state.retired_images.size(), 1u);
  state.claim_previews(Paths{});  // removed from the batch
  EXPECT_EQ(state.retired_images.size(), 2u);
  EXPECT_TRUE(state.previews.empty());
}

TEST(PreviewClaims, AFileThatFailedToLoadInTheBatchShowsTheBatchsMessage) {
  Workflows state;
  state.claim_previews(Paths{"a", "b"});
  BatchResult result;
  // Both files are still decoding when the batch ends. Only a failed to load, so the batch's
  // message becomes its preview and ends its wait; b has no message and keeps waiting for its own
  // decode.
  result.files = {{"a", "", "failed-load", "Cannot open a."}, {"b", "", "written", std::nullopt}};
  state.finish_batch(result);
  EXPECT_EQ(std::get<std::string>(state.previews.at("a")), "Cannot open a.");
  EXPECT_FALSE(state.loading.contains("a"));
  EXPECT_TRUE(state.loading.contains("b"));
  ASSERT_TRUE(state.batch_result.has_value());
}

// Every test gets a fresh folder that is deleted afterwards, so file names can repeat between
// tests.
class PreviewDecoding : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = test_folders::fresh_scratch_folder("quillory-previews-"); }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  // Replaces a file of the same name. The stream is a temporary that closes at the end of its
  // statement, so the bytes are written out before the caller decodes the path.
  std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path path = folder_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  static std::vector<std::uint8_t> flat_bmp(std::uint32_t width, std::uint32_t height) {
    return test_images::bmp(width, height, [](std::uint32_t, std::uint32_t) { return test_images::Color{9, 8, 7}; });
  }
  std::filesystem::path folder_;
};

TEST_F(PreviewDecoding, ThumbnailsFit360PixelsAndNeverGrow) {
  struct Case {
    std::uint32_t width, height, thumb_width, thumb_height;
  };
  // 4000 x 1000 shrinks by 360/4000 to 360 x 90, and 100 x 50 already fits. 2000 x 1 would scale
  // to a height of 0.18, so the height has to be held at one pixel.
  for (const Case& c : {Case{4000, 1000, 360, 90}, Case{100, 50, 100, 50}, Case{2000, 1, 360, 1}}) {
    const PreviewResult result = previews::decode_preview(write("image.bmp", flat_bmp(c.width, c.height)));
    // The streamed message is evaluated only on failure, when result does hold the string, so
    // std::get cannot throw on a good image.
    ASSERT_TRUE(std::holds_alternative<jobs::Bitmap>(result)) << std::get<std::string>(result);
    EXPECT_EQ(std::get<jobs::Bitmap>(result).width, c.thumb_width);
    EXPECT_EQ(std::get<jobs::Bitmap>(result).height, c.thumb_height);
  }
}

// A file too big to read, or one whose header names a picture too big to
// hold, costs its row a sentence; the pixels are never allocated.
TEST_F(PreviewDecoding, AnImageTooLargeIsRefusedBeforeItIsDecoded) {
  std::vector<std::uint8_t> huge = flat_bmp(1, 1);
  // 60000 x 30000: 1.8 billion pixels, 7.2 GB once decoded.
  const std::uint32_t width = 60000, height = 30000;
  // A BMP header keeps the width at byte 18 and the height at byte 22, low byte first. 60000 is
  // 0xEA60, so bytes 18 to 21 become 60 EA 00 00, while the file itself stays as small as a 1 x 1
  // picture.
  for (int i = 0; i < 4; ++i) {
    huge[18 + i] = static_cast<std::uint8_t>(width >> (8 * i));
    huge[22 + i] = static_cast<std::uint8_t>(height >> (8 * i));
  }
  const PreviewResult wide = previews::decode_preview(write("huge.bmp", huge));
  ASSERT_TRUE(std::holds_alternative<std::string>(wide));
  EXPECT_EQ(std::get<std::string>(wide), previews::kTooLarge);

  previews::PreviewLimits small;
  // With only 400 pixels, it is the length of the file that breaks the limit here, yet the
  // sentence is the same.
  small.max_file_bytes = 100;
  const PreviewResult big = previews::decode_preview(write("big.bmp", flat_bmp(20, 20)), small);
  ASSERT_TRUE(std::holds_alternative<std::string>(big));
  EXPECT_EQ(std::get<std::string>(big), previews::kTooLarge);

  const PreviewResult missing = previews::decode_preview(folder_ / "missing.bmp");
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_FALSE(std::get<std::string>(missing).empty());

  const PreviewResult text = previews::decode_preview(write("notes.txt", {'h', 'e', 'l', 'l', 'o'}));
  ASSERT_TRUE(std::holds_alternative<std::string>(text));
  EXPECT_FALSE(std::get<std::string>(text).empty());
}

class PreviewLoading : public testing::AppTest {};

TEST_F(PreviewLoading, TheBackgroundPoolFillsTheCacheOnTheUiThread) {
  start();
  const std::filesystem::path good = folder_ / "good.bmp";
  const std::vector<std::uint8_t> bytes = test_images::bmp(40, 10, [](std::uint32_t, std::uint32_t) {
    return test_images::Color{1, 2, 3};
  });
  std::ofstream(good, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // One readable and one missing file, so both an image and an error string travel through the
  // pool.
  const std::string files[] = {good.string(), (folder_ / "missing.png").string()};
  app_->batch_queue.add_files(files);

  app_->load_previews();
  // Results enter the cache on the UI thread, which is busy with this test until qWaitFor runs its
  // events, so both files must still be in flight.
  EXPECT_EQ(app_->workflows.loading.size(), 2u);
  ASSERT_TRUE(QTest::qWaitFor([&] { return app_->workflows.previews.size() == 2; }, 10000));
  EXPECT_TRUE(cached_image(app_->workflows, good));
  EXPECT_TRUE(std::holds_alternative<std::string>(app_->workflows.previews.at(folder_ / "missing.png")));
  EXPECT_TRUE(app_->workflows.loading.empty());
  // 40 x 10 is under the thumbnail limit, so the width comes through unscaled.
  EXPECT_EQ(std::get<jobs::RenderImage>(app_->workflows.previews.at(good))->width(), 40);
}

}  // namespace
}  // namespace quillory::gui
