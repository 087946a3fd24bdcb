/*
 * Checks the decisions made before a save is queued: whether a target is allowed, what to ask the
 * user, which name to suggest, and how the bitmap form reads its fields. check_target returns
 * either a refusal sentence or a decision to queue, replace or create a folder; check_export
 * reaches the same answers from an export command and the view of the open image. Those tests need
 * real files, because links and existing targets matter, so each gets its own scratch folder. The
 * rest are tables of inputs and expected results that touch no files.
 */
#include "gui/panels/workflows/save_preparation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gui/app/opening.h"
#include "tests/gui/worker/scratch_folder.h"

namespace quillory::gui::save_preparation {
namespace {

namespace fs = std::filesystem;
using Kind = SaveDecision::Kind;

// A folder "art" holding the source image logo.png and an earlier export
// logo.svg, plus a plain file "notes" where a folder might be expected.
class SavePreparationTest : public ::testing::Test {
 protected:
  // The art folder has to exist before the files are written, since opening an output stream does
  // not create missing folders.
  void SetUp() override {
    base_ = test_folders::fresh_scratch_folder("quillory-save-preparation-");
    fs::create_directories(base_ / "art");
    write(source());
    write(base_ / "art" / "logo.svg");
    write(base_ / "notes");
  }
  void TearDown() override { fs::remove_all(base_); }

  // The content is irrelevant; the tests depend only on the file being there.
  static void write(const fs::path& path) { std::ofstream(path) << "x"; }
  fs::path source() const { return base_ / "art" / "logo.png"; }

  // Fills in only the two fields that these tests vary: where the image came from and whether it
  // was pasted.
  jobs::DocumentView view_of(const fs::path& path, bool pasted) const {
    jobs::DocumentView view;
    view.source_path = path;
    view.pasted = pasted;
    return view;
  }

  fs::path base_;
};

TEST_F(SavePreparationTest, TheSourceIsRefusedByPathHardLinkAndSymbolicLink) {
  fs::create_hard_link(source(), base_ / "hard.png");
  fs::create_symlink(source(), base_ / "soft.png");
  // One file under four names: its own path, a detour through "..", a hard link and a symbolic
  // link. Comparing path texts would catch only the first, so the check has to establish that two
  // paths lead to the same file.
  const fs::path targets[] = {source(), base_ / "art" / ".." / "art" / "logo.png", base_ / "hard.png",
                              base_ / "soft.png"};
  for (const fs::path& target : targets) {
    const auto decision = check_target(target, source());
    // Stops the test if the target was accepted, because error() may only be read when there is no
    // value.
    ASSERT_FALSE(decision) << target;
    EXPECT_EQ(decision.error(), "Cannot overwrite the source file. Choose another filename or directory.");
  }
  // The same holds for a bitmap export of a file-backed image.
  const jobs::DocumentView view = view_of(source(), false);
  jobs::command::ExportBitmap export_bitmap;
  export_bitmap.target = base_ / "hard.png";
  export_bitmap.format = "png";
  // No source is passed here; it comes from the view, which must be marked as not pasted for the
  // refusal to apply.
  const auto bitmap = check_export(export_bitmap, &view);
  ASSERT_FALSE(bitmap);
  EXPECT_EQ(bitmap.error(), std::string(kSourceRefused));
}

TEST_F(SavePreparationTest, FolderAndTargetDecisions) {
  struct Case {
    fs::path target;
    Kind kind;
    std::string question;  // with "@" standing for the scratch folder
  };
  // logo.pdf does not exist in an existing folder, so it is queued. logo.svg was written by SetUp,
  // so it asks to replace. For new/deeper both levels are missing, and a single question covers
  // the whole path.
  const Case cases[] = {
      {base_ / "art" / "logo.pdf", Kind::queue, ""},
      {base_ / "art" / "logo.svg", Kind::replace, "Replace @/art/logo.svg?"},
      {base_ / "new" / "deeper" / "logo.svg", Kind::create_folder, "Create directory @/new/deeper?"},
  };
  for (const Case& c : cases) {
    const auto decision = check_target(c.target, source());
    ASSERT_TRUE(decision) << c.target << ": " << decision.error();
    EXPECT_EQ(decision->kind, c.kind) << c.target;
    std::string question = c.question;
    // The scratch folder's path is known only at run time, so the table holds a placeholder that
    // is filled in here.
    if (const auto at = question.find('@'); at != std::string::npos) question.replace(at, 1, base_.string());
    EXPECT_EQ(decision->question, question);
    EXPECT_EQ(decision->folder, c.target.parent_path());
  }
  // notes is a regular file, so no folder can be made at that path. The result is a refusal, not
  // an offer to create the directory.
  const auto inside_file = check_target(base_ / "notes" / "logo.svg", source());
  ASSERT_FALSE(inside_file);
  EXPECT_EQ(inside_file.error(), "The save directory is a file: " + (base_ / "notes").string());
}

TEST_F(SavePreparationTest, ATargetWithoutFolderLivesInTheCurrentOne) {
  // A bare file name has an empty parent path, which the decision reports as ".". The name is
  // unlikely on purpose: a file of that name in the working directory would turn the result into a
  // replace question.
  const auto decision = check_target("quillory-save-preparation-surely-absent.svg", {});
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->kind, Kind::queue);
  EXPECT_EQ(decision->folder, fs::path("."));
}

TEST_F(SavePreparationTest, OnlyExportsAndOnlyFileSourcesAreChecked) {
  // This command is not an export, so it is refused before any image is needed; the view may be
  // null.
  const auto other = check_export(jobs::command::ApplySettings{}, nullptr);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "Choose a vector or bitmap export.");

  // A pasted image has no file to protect, even where its name points.
  const jobs::DocumentView pasted = view_of(source(), true);
  // The target is the very file the view names, yet it is not refused. It still exists on disk, so
  // the user is asked before it is replaced.
  const auto over_pasted = check_export(jobs::command::ExportVector{.target = source(), .export_options = {}}, &pasted);
  ASSERT_TRUE(over_pasted);
  EXPECT_EQ(over_pasted->kind, Kind::replace);
  // No image at all: nothing to refuse either.
  EXPECT_TRUE(check_export(jobs::command::ExportVector{.target = source(), .export_options = {}}, nullptr));
  // The counterpart to the pasted case: same path and same command, with only the pasted flag
  // changed, and now the export is refused.
  const jobs::DocumentView opened = view_of(source(), false);
  EXPECT_FALSE(check_export(jobs::command::ExportVector{.target = source(), .export_options = {}}, &opened));
}

TEST(SuggestedName, FolderAndStemOfTheSource) {
  struct Case {
    fs::path source;
    std::string format;
    opening::SuggestedName expected;
  };
  // Only the last extension is swapped, so archive.tar.gz becomes archive.tar.eps. A name without
  // an extension gets one added, and a source without a folder gives ".".
  const Case cases[] = {
      {"art/logo.png", "pdf", {"art", "logo.pdf"}},
      {"logo.png", "svg", {".", "logo.svg"}},
      {"/pictures/archive.tar.gz", "eps", {"/pictures", "archive.tar.eps"}},
      {"scan", "dxf", {".", "scan.dxf"}},
  };
  for (const Case& c : cases) EXPECT_EQ(opening::suggested_name(c.source, c.format), c.expected) << c.source;
}

TEST(BitmapSaveForm, SizeFieldTexts) {
  struct Case {
    PixelSize size;
    double scale;
    // Width, height and percent, in that order. The later test on edited fields uses the same
    // positions as its indexes.
    std::array<std::string, 3> texts;
  };
  // Percent digits from the exact value of scale * 100, rounded half up.
  const Case cases[] = {
      {{150, 250}, 1.0, {"150", "250", "100.0"}}, {{225, 375}, 1.5, {"225", "375", "150.0"}},
      {{50, 83}, 1.0 / 3, {"50", "83", "33.3"}},  {{1, 1}, 1.2345, {"1", "1", "123.4"}},  // 123.44999999999998863...
      {{1, 1}, 0.0005, {"1", "1", "0.1"}},                                                // 0.05000000000000000277...
  };
  // The first two texts come from the given size alone, not from the scale: 1 by 1 stays "1" and
  // "1" at a scale of 1.2345. That scale gives slightly less than 123.45 percent, hence 123.4,
  // while 0.0005 gives slightly more than 0.05, hence 0.1.
  for (const Case& c : cases) EXPECT_EQ(size_field_texts(c.size, c.scale), c.texts) << c.scale;
}

TEST(BitmapSaveForm, OneEditedSizeFieldIsCommittedPercentFirst) {
  const std::array<std::string, 3> shown = {"150", "250", "100.0"};
  struct Case {
    std::array<std::string, 3> typed;
    // The position of the field to commit, or nothing if no field was edited.
    std::optional<std::size_t> field;
  };
  const Case cases[] = {
      {{"150", "250", "100.0"}, std::nullopt},
      {{" 150\t", "250 ", " 100.0"}, std::nullopt},  // white space is not an edit
      {{"160", "250", "100.0"}, 0},
      {{"160", "260", "100.0"}, 1},  // height comes before width
      {{"160", "260", "150%"}, 2},
      {{"150", "250", "100"}, 2},  // another text for the same number still counts
  };
  // The fields are compared as trimmed text, starting with percent, then height, then width, and
  // the first difference wins. With 160, 260 and 100.0 typed, percent is unchanged and height
  // differs, so the answer is 1 although width differs too.
  for (const Case& c : cases) EXPECT_EQ(edited_size_field(c.typed, shown), c.field) << c.typed[0] << c.typed[1];
}

TEST(BitmapSaveForm, FlatteningRule) {
  jobs::DocumentView transparent;
  // This value alone sets the two views apart; the opaque one keeps its default.
  transparent.source_alpha_type = 2;
  jobs::DocumentView opaque;
  struct Case {
    const jobs::DocumentView* view;
    std::string format;
    std::int32_t background_mode;
    bool confirmed;
    // Empty when saving is allowed; the flatten column is compared only in that case.
    std::optional<std::string_view> refusal;
    bool flatten;
  };
  const Case cases[] = {
      {nullptr, "png", 0, false, kNoImageToSave, false},
      {&transparent, "png", 0, false, std::nullopt, false},
      {&transparent, "png", 0, true, std::nullopt, false},  // PNG never flattens
      {&transparent, "jpg", 0, false, kFlatteningUnconfirmed, false},
      {&transparent, "bmp", 0, true, std::nullopt, true},
      {&transparent, "tif", 1, false, std::nullopt, false},  // a white background leaves nothing to lose
      {&opaque, "jpg", 0, false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Only the jpg row with a transparent image, background mode 0 and no confirmation is refused
    // for its format. The tif row passes unconfirmed because its background mode is 1, and the bmp
    // row passes because it was confirmed.
    EXPECT_EQ(bitmap_refusal(c.view, c.format, c.background_mode, c.confirmed), c.refusal) << c.format;
    if (!c.refusal) {
      // This call takes no view, so the format and the confirmation decide the result by
      // themselves.
      EXPECT_EQ(flattens(c.format, c.confirmed), c.flatten) << c.format;
    }
  }
  // The table compares against the constants, so their wording is checked once here.
  EXPECT_EQ(kFlatteningUnconfirmed,
            "This format may discard transparency. Select Confirm flattening before saving, or choose PNG.");
  EXPECT_EQ(kNoImageToSave, "Open and vectorize an image before saving.");
}

}  // namespace
}  // namespace quillory::gui::save_preparation
