/*
 * Tests drag exports on a real disk: DragFile::create makes a numbered folder under drag-exports
 * and derives the file name from the source picture and the format. The folder's life is tied to
 * the shared pointer, unless the file is retained for the receiver. The fixture gives a test its
 * own scratch folder and removes it afterwards.
 */
#include "gui/worker/drag_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/core/platform.h"
#include "tests/gui/worker/scratch_folder.h"

namespace quillory::gui::jobs {
namespace {

struct DragFolder : ::testing::Test {
  std::filesystem::path dir;
  void SetUp() override { dir = test_folders::fresh_scratch_folder("quillory-drag-"); }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::shared_ptr<DragFile> make(const std::filesystem::path& source, std::string_view format) {
    auto made = DragFile::create(dir / "drag-exports", source, format);
    EXPECT_TRUE(made.has_value()) << made.error().message;
    // A refusal becomes a null pointer, because ASSERT cannot leave a function that returns a
    // value; callers check for nullptr before they dereference.
    return made ? *made : nullptr;
  }
};

// "{process id}-{n}": the counter part of a folder name.
std::uint64_t counter_of(const std::filesystem::path& folder) {
  const std::string name = folder.filename().string();
  const std::string prefix = std::to_string(platform::process_id()) + "-";
  EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
  return std::stoull(name.substr(prefix.size()));
}

TEST_F(DragFolder, EachFileGetsAFreshFolderAndANameFromTheSource) {
  struct Case {
    std::filesystem::path source;
    const char* format;
    const char* file;
  };
  // A source without a file name, empty or ending in a slash, falls back to vector; otherwise the
  // stem stays and the extension changes.
  const Case cases[] = {{"/pictures/photo.png", "svg", "photo.svg"},
                        {"", "ai", "vector.ai"},
                        {"/pictures/", "dxf", "vector.dxf"},
                        {"scan.tiff", "emf", "scan.emf"}};
  for (const Case& c : cases) {
    const auto file = make(c.source, c.format);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->path, file->folder / c.file);
    EXPECT_EQ(file->folder.parent_path(), dir / "drag-exports");
    EXPECT_TRUE(std::filesystem::is_directory(file->folder));
  }
}

TEST_F(DragFolder, ALeftoverFolderIsSkippedNotReused) {
  const auto first = make("a.png", "svg");
  ASSERT_NE(first, nullptr);
  const std::uint64_t n = counter_of(first->folder);
  // Takes the name the next file would get: if the first got 4, folder 5 is occupied, so the
  // second must land in 6.
  const auto leftover = dir / "drag-exports" / (std::to_string(platform::process_id()) + "-" + std::to_string(n + 1));
  std::filesystem::create_directory(leftover);
  std::ofstream(leftover / "a.svg") << "earlier run";

  const auto second = make("a.png", "svg");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(counter_of(second->folder), n + 2);
  EXPECT_TRUE(std::filesystem::exists(leftover / "a.svg"));
}

TEST_F(DragFolder, TheFolderGoesWithTheLastReferenceUnlessKept) {
  std::filesystem::path dropped, kept;
  {
    auto file = make("a.png", "pdf");
    ASSERT_NE(file, nullptr);
    std::ofstream(file->path) << "drawing";
    dropped = file->folder;
    // The copy shares ownership, so the reset below drops one of two references and the folder
    // goes at the end of the block.
    auto shared = file;
    file.reset();
    EXPECT_TRUE(std::filesystem::exists(dropped));  // still held
  }
  EXPECT_FALSE(std::filesystem::exists(dropped));
  {
    auto file = make("a.png", "pdf");
    ASSERT_NE(file, nullptr);
    kept = file->folder;
    file->retain_for_receiver();
  }
  EXPECT_TRUE(std::filesystem::exists(kept));
  // A folder someone else removed already is no failure.
  {
    auto file = make("a.png", "pdf");
    ASSERT_NE(file, nullptr);
    // The destructor then runs on a missing folder; the test passes as long as that does not throw
    // or crash.
    std::filesystem::remove_all(file->folder);
  }
}

TEST_F(DragFolder, Refusals) {
  std::ofstream(dir / "plain") << "a file, not a folder";
  struct Case {
    std::filesystem::path folder;
    const char* format;
    std::string want;
  };
  // Format names are case sensitive, so SVG is refused. An empty folder fails while it is
  // resolved, a plain file as parent when the folder is created.
  const Case cases[] = {
      {dir / "drag-exports", "png", "Unknown Drag result format."},
      {dir / "drag-exports", "SVG", "Unknown Drag result format."},
      {"", "svg", "Cannot resolve drag export directory: Invalid argument"},
      {dir / "plain" / "drag-exports", "svg", "Cannot create drag export directory: Not a directory"},
  };
  for (const Case& c : cases) {
    const auto made = DragFile::create(c.folder, "a.png", c.format);
    ASSERT_FALSE(made.has_value()) << c.want;
    EXPECT_EQ(made.error().message, c.want);
  }
}

}  // namespace
}  // namespace quillory::gui::jobs
