/*
 * Checks the histories of recently opened image files and folders, with the helpers that format
 * sizes, fit thumbnails and compare paths. Both histories keep the newest entry first, treat two
 * spellings of one path as the same when adding, and drop the oldest entry beyond a fixed capacity
 * of three files or four folders. Changing calls return a JSON snapshot, and a history can be
 * rebuilt from one after strict checks. Those checks compare paths more literally than adding
 * does, which the rebuild test relies on.
 */
#include "engine/profiles/source_history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillory {
namespace {

using source_history::format_file_size;
using source_history::same_path;

std::vector<std::string> filenames(const SourceHistory& history) {
  std::vector<std::string> out;
  for (const RecentFile& f : history.files()) out.push_back(f.filename);
  return out;
}

TEST(SourceHistoryTest, FileSizeTexts) {
  // A size is divided by 1000 while it is above 1000, then printed with one decimal. 999'999
  // becomes 999.999 after one step, which is not above 1000, so it stays in kB and rounds to
  // "1000.0 kB".
  const struct {
    std::uint64_t size;
    const char* text;
  } cases[] = {
      {0, "0.0 B"},
      {999, "999.0 B"},
      {1000, "1000.0 B"},  // a unit is left only above 1000
      {1001, "1.0 kB"},
      {1050, "1.1 kB"},  // the product lies just above 1.05: up
      {1250, "1.2 kB"},  // 1.25 is an exact tie: to the even digit
      {1350, "1.4 kB"},
      {999'999, "1000.0 kB"},
      {1'000'001, "1.0 MB"},
      {1'234'567, "1.2 MB"},
      {5'000'000'000, "5.0 GB"},
      {1'000'000'000'000, "1000.0 GB"},
      {9'007'199'254'740'991, "9007199.3 GB"},  // GB is the last unit
  };
  for (const auto& c : cases) {
    auto text = format_file_size(c.size);
    ASSERT_TRUE(text) << c.size;
    EXPECT_EQ(*text, c.text) << c.size;
  }
  // This is 2^53, the first value past the largest integer that a double can hold without gaps;
  // the last table row is one below it and passes.
  EXPECT_EQ(format_file_size(9'007'199'254'740'992).error().message, "File size must be a nonnegative safe integer.");
}

TEST(SourceHistoryTest, ThumbnailDimensions) {
  // The longer side becomes 32, even for smaller images, and the other side is scaled and cut
  // down: 3x2 gives 32 * 2 / 3 = 21.3, so 21. If the short side falls below 1, as 100x1 does with
  // 0.32, both become 0. The last row gives 31 only when the product has more than 32 bits and the
  // ratio isn't rounded up to 1.
  const struct {
    std::int32_t width, height;
    std::uint32_t thumb_width, thumb_height;
  } cases[] = {
      {64, 48, 32, 24}, {48, 64, 24, 32}, {10, 10, 32, 32}, {100, 1, 0, 0},
      {1, 100, 0, 0},   {64, 2, 32, 1},   {3, 2, 32, 21},   {2147483647, 2147483646, 32, 31},
  };
  for (const auto& c : cases) {
    auto thumb = SourceHistory::thumbnail_dimensions(c.width, c.height);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(*thumb, (std::array<std::uint32_t, 2>{c.thumb_width, c.thumb_height})) << c.width << "x" << c.height;
  }
  for (auto [w, h] : {std::pair{0, 10}, std::pair{10, -1}}) {
    EXPECT_EQ(SourceHistory::thumbnail_dimensions(w, h).error().message,
              "Image dimensions must be positive signed 32-bit integers.");
  }
}

TEST(SourceHistoryTest, SamePath) {
  // Two paths match when they are equal after backslashes and slashes are treated alike and
  // letters are lowered: both spellings in the first row amount to c:/images/cat.png. Nothing is
  // looked up on disk.
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"C:\\Images\\Cat.PNG", "c:/images/cat.png", true},
      {"a/b", "a\\b", true},
      {"a/b/", "a/b", false},   // no trimming
      {"a/./b", "a/b", false},  // no resolution
      // A final capital sigma lowers to the final small sigma, others to σ.
      {"ΟΔΟΣ/ΣΑ.png", "οδος/σα.png", true},
      {"ΟΔΟΣ", "οδοσ", false},
      // Capital sharp s lowers to ß; lower-casing never turns SS into ß.
      {"STRAẞE", "straße", true},
      {"STRASSE", "straße", false},
      // The full mapping: capital I with dot above is i and a combining dot.
      {"İ.png", "i\u0307.png", true},
      {"İ.png", "i.png", false},
      // Text that is not UTF-8 matches only itself.
      {"A\xff", "A\xff", true},
      {"A\xff", "a\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " | " << c.b;
}

TEST(SourceHistoryTest, AddKeepsThreeDistinctPathsNewestFirst) {
  SourceHistory history;
  // An empty history takes the entry and answers with its whole snapshot. 640x480 fits as 32x24,
  // and 1'234'567 bytes read as 1.2 MB.
  auto first = history.add("c:/images/cat.png", 640, 480, 1'234'567);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->dump(), R"({"capacity":3,"files":[{"filename":"c:/images/cat.png","description":"640x480, 1.2 MB",)"
                           R"("thumbnailDimensions":[32,24]}]})");
  ASSERT_TRUE(history.add("b.png", 10, 10, 5));
  ASSERT_TRUE(history.add("C:\\Images\\Cat.PNG", 48, 64, 1001));
  // The third add names the cat image again in another spelling, so the old entry is removed and
  // the new one goes to the front with the new spelling.
  EXPECT_EQ(filenames(history), (std::vector<std::string>{"C:\\Images\\Cat.PNG", "b.png"}));
  EXPECT_EQ(history.files()[0].description, "48x64, 1.0 kB");
  EXPECT_EQ(history.files()[0].thumbnail, (std::array<std::uint32_t, 2>{24, 32}));

  ASSERT_TRUE(history.add("c.png", 1, 1, 0));
  ASSERT_TRUE(history.add("d.png", 1, 1, 0));
  // c.png fills the third place, and d.png then pushes out b.png, the oldest.
  EXPECT_EQ(filenames(history), (std::vector<std::string>{"d.png", "c.png", "C:\\Images\\Cat.PNG"}));
  // Re-adding the first entry refreshes its description only.
  ASSERT_TRUE(history.add("d.png", 2, 1, 0));
  EXPECT_EQ(filenames(history), (std::vector<std::string>{"d.png", "c.png", "C:\\Images\\Cat.PNG"}));
  EXPECT_EQ(history.files()[0].description, "2x1, 0.0 B");

  // Failures leave the list as it was.
  const Json before = history.snapshot();
  EXPECT_EQ(history.add("", 1, 1, 0).error().message, "Choose a filename for the recent image.");
  // c.png is already listed, so this also shows that the arguments are checked before the old
  // entry is taken out.
  EXPECT_EQ(history.add("c.png", 0, 1, 0).error().message, "Image dimensions must be positive signed 32-bit integers.");
  EXPECT_EQ(history.add("c.png", 1, 1, std::uint64_t{1} << 53).error().message,
            "File size must be a nonnegative safe integer.");
  EXPECT_EQ(history.snapshot(), before);

  // Removal compares bytes.
  EXPECT_EQ(history.remove("C:/images/cat.png"), before);
  EXPECT_EQ(filenames(history).size(), 3u);
  history.remove("c.png");
  EXPECT_EQ(filenames(history), (std::vector<std::string>{"d.png", "C:\\Images\\Cat.PNG"}));
  EXPECT_EQ(history.clear().dump(), R"({"capacity":3,"files":[]})");
}

TEST(SourceHistoryTest, RebuildsFromSnapshots) {
  // The unknown previewPng key is ignored, an empty description is allowed, and [0, 0] is valid
  // because that is what a very narrow image gets.
  const Json good = Json::parse(R"({"capacity": 3, "files": [
      {"filename": "a.png", "description": "", "thumbnailDimensions": [32, 1], "previewPng": "kept elsewhere"},
      {"filename": "A.PNG", "description": "stored text", "thumbnailDimensions": [0, 0]}]})");
  auto history = SourceHistory::from_snapshot(good);
  ASSERT_TRUE(history) << history.error().message;
  EXPECT_EQ(filenames(*history), (std::vector<std::string>{"a.png", "A.PNG"}));
  EXPECT_EQ(history->files()[1].description, "stored text");
  // Both spellings of one path were accepted; the next add removes both.
  ASSERT_TRUE(history->add("a.png", 1, 1, 1));
  EXPECT_EQ(filenames(*history), std::vector<std::string>{"a.png"});

  auto empty = SourceHistory::from_snapshot(Json::parse(R"({"capacity": 3, "files": []})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->files().empty());

  const std::string history_error = "Invalid recent-file history.";
  const std::string entry_error = "Invalid recent-file entry.";
  const std::string thumb_error = "Invalid recent-file thumbnail dimensions.";
  // One valid entry, repeated to build the lists with too many or duplicate files.
  const std::string entry = R"({"filename": "a.png", "description": "", "thumbnailDimensions": [32, 24]})";
  const struct {
    std::string json;
    std::string sentence;
  } cases[] = {
      {"null", history_error},
      {R"({"files": []})", history_error},
      {R"({"capacity": 4, "files": []})", history_error},
      {R"({"capacity": 3.0, "files": []})", history_error},
      {R"({"capacity": 3, "files": {}})", history_error},
      {R"({"capacity": 3, "files": [)" + entry + "," + entry + "," + entry + "," + entry + "]}", history_error},
      {R"({"capacity": 3, "files": [)" + entry + "," + entry + "]}", entry_error},
      {R"({"capacity": 3, "files": [{"filename": "", "description": "", "thumbnailDimensions": [0, 0]}]})",
       entry_error},
      {R"({"capacity": 3, "files": [{"filename": "a", "thumbnailDimensions": [0, 0]}]})", entry_error},
      {R"({"capacity": 3, "files": [{"filename": "a", "description": "", "thumbnailDimensions": [16]}]})", entry_error},
      {R"({"capacity": 3, "files": [{"filename": "a", "description": "", "thumbnailDimensions": [32, 0]}]})",
       thumb_error},
      {R"({"capacity": 3, "files": [{"filename": "a", "description": "", "thumbnailDimensions": [33, 1]}]})",
       thumb_error},
      {R"({"capacity": 3, "files": [{"filename": "a", "description": "", "thumbnailDimensions": [16, 16]}]})",
       thumb_error},
      {R"({"capacity": 3, "files": [{"filename": "a", "description": "", "thumbnailDimensions": [32.0, 16]}]})",
       thumb_error},
      {R"({"capacity": 3, "files": [{"filename": "a", "description": "", "thumbnailDimensions": [32, -1]}]})",
       thumb_error},
  };
  for (const auto& c : cases) {
    auto read = SourceHistory::from_snapshot(Json::parse(c.json));
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error().message, c.sentence) << c.json;
  }
}

TEST(SourceDirectoriesTest, AddAndRebuild) {
  SourceDirectories folders;
  for (const char* d : {"/a", "/b", "/c", "/d", "/e"}) ASSERT_TRUE(folders.add(d));
  // Five folders go into four places, so /a, the first one added, is gone.
  EXPECT_EQ(folders.directories(), (std::vector<std::string>{"/e", "/d", "/c", "/b"}));
  // The literal is \C, which matches /c, so that entry moves to the front in its new spelling. In
  // the dump the backslash appears doubled because JSON escapes it.
  auto snapshot = folders.add("\\C");
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->dump(), R"({"capacity":4,"directories":["\\C","/e","/d","/b"]})");
  EXPECT_EQ(folders.add("").error().message, "Choose a recent image directory.");

  auto rebuilt = SourceDirectories::from_snapshot(*snapshot);
  ASSERT_TRUE(rebuilt);
  // The empty name was refused without changing the list, so the earlier snapshot still describes
  // it.
  EXPECT_EQ(rebuilt->directories(), folders.directories());
  EXPECT_EQ(folders.clear().dump(), R"({"capacity":4,"directories":[]})");

  // Unlike the file history, this one has a single message for every fault, from the capacity to
  // one element. Here /a twice is refused as an exact duplicate, and five folders are more than
  // the capacity.
  for (const char* bad : {
           R"(null)",
           R"({"capacity": 3, "directories": []})",
           R"({"capacity": 4.0, "directories": []})",
           R"({"capacity": 4, "directories": ["/a", "/b", "/c", "/d", "/e"]})",
           R"({"capacity": 4, "directories": ["/a", "/a"]})",
           R"({"capacity": 4, "directories": [""]})",
           R"({"capacity": 4, "directories": [1]})",
       }) {
    auto read = SourceDirectories::from_snapshot(Json::parse(bad));
    ASSERT_FALSE(read) << bad;
    EXPECT_EQ(read.error().message, "Invalid recent-directory history.");
  }
}

}  // namespace
}  // namespace quillory
