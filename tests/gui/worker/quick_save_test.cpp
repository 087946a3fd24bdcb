/*
 * Checks how a save target settles its folder, file name and format from typed text, from an
 * opened source and from stored preferences. There are two kinds, vector and bitmap, and each
 * holds two independent choices. A choice follows the source name until another name is typed, and
 * opening a new source makes it follow again. Relative folders are resolved against a base folder,
 * which the fixture points at a scratch folder.
 */
#include "gui/worker/quick_save.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include "tests/gui/worker/scratch_folder.h"

namespace quillory::gui::quick_save {
namespace {

namespace fs = std::filesystem;

// A folder of its own per test, with the subfolders "out" and "art".
class QuickSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = test_folders::fresh_scratch_folder("quillory-quick-save-");
    fs::create_directories(base_ / "out");
    fs::create_directories(base_ / "art");
  }
  void TearDown() override { fs::remove_all(base_); }

  // A new instance starts with its choices at its own base folder, so both the base and the
  // choices have to be moved. Otherwise an unchanged choice would still point outside the scratch
  // folder.
  QuickSave make(bool bitmap) const {
    QuickSave save(bitmap);
    save.base_directory = base_;
    for (SaveChoice& choice : save.choices) choice.directory = base_;
    return save;
  }

  fs::path base_;
};

// The default format depends on the kind, ai for vector and png for bitmap. A missing name is a
// normal starting state and becomes an error only when a target is asked for.
TEST_F(QuickSaveTest, NewInstanceHasTheKindsDefaultAndNoName) {
  const QuickSave vector(false);
  const QuickSave bitmap(true);
  for (const SaveChoice& choice : vector.choices) {
    EXPECT_EQ(choice.format, "ai");
    EXPECT_EQ(choice.directory, vector.base_directory);
    EXPECT_TRUE(choice.name.empty());
    EXPECT_FALSE(choice.expanded);
    EXPECT_TRUE(choice.follows_source);
    EXPECT_FALSE(choice.name_kept);
  }
  for (const SaveChoice& choice : bitmap.choices) EXPECT_EQ(choice.format, "png");
  for (std::size_t i : {0U, 1U}) {
    const auto target = vector.target(i);
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error().message, "Enter a filename before saving.");
  }
}

// The typed name may hold a path, which is joined to the folder field before it is split. For
// example, the folder "out" with the name ".." leads back to the base folder and leaves no file
// name.
TEST_F(QuickSaveTest, ConfigureResolvesFolderNameAndFormat) {
  struct Case {
    const char* format;
    const char* folder;
    const char* name;
    fs::path directory;  // relative to the base folder
    std::string expected_name;
    std::string expected_format;
  };
  const Case cases[] = {
      {"svg", "", "out/logo.SVG", "out", "logo", "svg"},  // extension of ours picks the format
      {"svg", "", "notes.txt", "", "notes.txt", "svg"},   // a foreign extension stays in the name
      {"pdf", "out", "..", "", "", "pdf"},                // one level up, no name
      {"eps", "", "out/", "out", "", "eps"},              // a trailing separator names a folder
      {"eps", "", "out\\", "out\\", "", "eps"},           // so does a backslash
      {"dxf", "", "art", "art", "", "dxf"},               // an existing folder
      {"emf", "fresh", "plan", "fresh", "plan", "emf"},   // a folder that does not exist is kept as joined
      {"ai", "/", "x.pdf", "/", "x", "pdf"},              // an absolute folder stays absolute
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " | " + c.name);
    QuickSave save = make(false);
    ASSERT_TRUE(save.configure(1, c.format, c.folder, c.name));
    const SaveChoice& choice = save.choices[1];
    // Joining an empty path would add a trailing separator, and the result would not compare equal
    // to the plain base folder, so that case is handled separately.
    const fs::path expected_directory =
        c.directory == "" ? base_ : (c.directory == "/" ? fs::path("/") : base_ / c.directory);
    EXPECT_EQ(choice.directory, expected_directory);
    EXPECT_EQ(choice.name, c.expected_name);
    EXPECT_EQ(choice.format, c.expected_format);
    EXPECT_FALSE(choice.follows_source);
    EXPECT_FALSE(choice.name_kept);
    // Configuring the second choice must leave the first exactly as a fresh instance has it.
    EXPECT_EQ(save.choices[0], make(false).choices[0]);
  }
}

TEST_F(QuickSaveTest, ConfiguredTargetJoinsFolderNameAndFormat) {
  QuickSave save = make(false);
  ASSERT_TRUE(save.configure(0, "svg", "", "out/logo.SVG"));
  // The typed extension SVG was cut off and turned into the format, and the target puts the
  // lower-case format back on. In the second case .txt belongs to the name, so the result has two
  // extensions.
  EXPECT_EQ(save.target(0).value(), base_ / "out" / "logo.svg");
  ASSERT_TRUE(save.configure(0, "svg", "", "notes.txt"));
  EXPECT_EQ(save.target(0).value(), base_ / "notes.txt.svg");
}

TEST_F(QuickSaveTest, ConfigureWithTheCurrentNameOnlyMovesFolderAndFormat) {
  QuickSave save = make(false);
  save.source_changed("art/photo.png");
  // The name equals the one proposed by the source, so it does not count as typed and the choice
  // goes on following. A different name would end that.
  ASSERT_TRUE(save.configure(0, "pdf", "out", "photo"));
  EXPECT_EQ(save.choices[0].directory, base_ / "out");
  EXPECT_EQ(save.choices[0].format, "pdf");
  EXPECT_EQ(save.choices[0].name, "photo");
  EXPECT_TRUE(save.choices[0].follows_source);
}

TEST_F(QuickSaveTest, ConfigureRefusesBadFormatsAndNulsAndChangesNothing) {
  // The length is given explicitly, because a plain literal would be cut at the first NUL and the
  // bad character would be lost.
  const std::string nul_name("a\0b", 3);
  const std::string nul_folder("o\0t", 3);
  struct Case {
    bool bitmap;
    std::string format, folder, name;
  };
  // Formats must match exactly, so "PNG" is refused here although an upper-case extension inside a
  // file name is understood. A vector target also refuses a bitmap format that is valid for the
  // other kind.
  const Case cases[] = {
      {true, "jpeg", "", "x"},      {true, "PNG", "", "x"},          {false, "png", "", "x"},
      {false, "svg", "", nul_name}, {false, "svg", nul_folder, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    QuickSave save = make(c.bitmap);
    // Comparing with a full copy proves that the input is checked before any field is set.
    const QuickSave before = save;
    const auto result = save.configure(0, c.format, c.folder, c.name);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Choose a supported format and enter a filename without NUL characters.");
    EXPECT_EQ(save, before);
  }
}

TEST_F(QuickSaveTest, OpenedSourceProposesFolderAndName) {
  // The window passes the plain path to the vector target and "<stem>_vectorized" to the bitmap one.
  QuickSave vector = make(false);
  QuickSave bitmap = make(true);
  // A relative source is resolved against the base folder, not against the working folder of the
  // process. Both choices receive the proposal.
  vector.source_changed("art/photo.png");
  bitmap.source_changed("art/photo_vectorized");
  for (std::size_t i : {0U, 1U}) {
    EXPECT_EQ(vector.choices[i].directory, base_ / "art");
    EXPECT_EQ(vector.choices[i].name, "photo");
    EXPECT_EQ(vector.choices[i].format, "ai");
    EXPECT_EQ(bitmap.choices[i].directory, base_ / "art");
    // Without an extension the whole last part of the path becomes the name, and the format stays
    // at the kind's default.
    EXPECT_EQ(bitmap.choices[i].name, "photo_vectorized");
    EXPECT_EQ(bitmap.choices[i].format, "png");
  }
  EXPECT_EQ(vector.target(0).value(), base_ / "art" / "photo.ai");
  EXPECT_EQ(bitmap.target(1).value(), base_ / "art" / "photo_vectorized.png");
}

TEST_F(QuickSaveTest, SourceExtensionOfTheKindSetsTheFormat) {
  QuickSave bitmap = make(true);
  QuickSave vector = make(false);
  // Set to something other than the default, so that the later png must come from the extension of
  // the source.
  bitmap.choices[0].format = "bmp";
  bitmap.source_changed(base_ / "art" / "Photo.PNG");
  // The extension png is foreign to a vector target and is followed at once by a source ending in
  // Svg. The checks look at the state after both calls, where letter case in the extension did not
  // matter.
  vector.source_changed(base_ / "art" / "Photo.PNG");
  vector.source_changed(base_ / "art" / "Drawing.Svg");
  EXPECT_EQ(bitmap.choices[0].format, "png");
  EXPECT_EQ(bitmap.choices[0].name, "Photo");
  EXPECT_EQ(bitmap.choices[0].directory, base_ / "art");
  EXPECT_EQ(vector.choices[0].format, "svg");
  EXPECT_EQ(vector.choices[0].name, "Drawing");
}

TEST_F(QuickSaveTest, BatchFileRenamesOnlyChoicesThatFollowTheSource) {
  QuickSave bitmap = make(true);
  bitmap.source_changed("art/photo_vectorized");
  // A typed name stops the second choice from following, while the first still does. The batch
  // call below therefore treats the two differently.
  ASSERT_TRUE(bitmap.configure(1, "tif", "out", "typed"));
  // Turns scan.jpg into scan_vectorized for the following choice. The folder stays at art, because
  // batch files change the name and not the place. The other choice notes that its typed name was
  // kept.
  bitmap.batch_source_changed("/batch/in/scan.jpg");
  EXPECT_EQ(bitmap.choices[0].name, "scan_vectorized");
  EXPECT_FALSE(bitmap.choices[0].name_kept);
  EXPECT_EQ(bitmap.choices[0].directory, base_ / "art");
  EXPECT_EQ(bitmap.choices[1].name, "typed");
  EXPECT_TRUE(bitmap.choices[1].name_kept);
  EXPECT_EQ(bitmap.choices[1].format, "tif");
  // A new source takes the name over again.
  bitmap.source_changed("art/other_vectorized");
  EXPECT_EQ(bitmap.choices[1].name, "other_vectorized");
  EXPECT_TRUE(bitmap.choices[1].follows_source);
  EXPECT_FALSE(bitmap.choices[1].name_kept);
}

TEST_F(QuickSaveTest, PreferencesRoundTripFolderFormatAndExpanded) {
  QuickSave save = make(false);
  ASSERT_TRUE(save.configure(0, "dxf", "out", "kept-out"));
  ASSERT_TRUE(save.configure(1, "eps", "art", ""));
  save.choices[1].expanded = true;
  const Json stored = save.preferences();
  // Comparing the dumped text fixes the order of the keys as well as their values, which an object
  // comparison might not do.
  EXPECT_EQ(stored.dump(), R"({"basic":{"format":"dxf","directory":")" + (base_ / "out").string() +
                               R"(","expanded":false},"advanced":{"format":"eps","directory":")" +
                               (base_ / "art").string() + R"(","expanded":true}})");
  // Starts from a new instance, whose folder, format and empty names are known, so matching values
  // can only come from the stored object.
  QuickSave restored = make(false);
  ASSERT_TRUE(restored.restore(stored));
  for (std::size_t i : {0U, 1U}) {
    EXPECT_EQ(restored.choices[i].format, save.choices[i].format);
    EXPECT_EQ(restored.choices[i].directory, save.choices[i].directory);
    EXPECT_EQ(restored.choices[i].expanded, save.choices[i].expanded);
    EXPECT_TRUE(restored.choices[i].name.empty());  // names are never stored
  }
}

TEST_F(QuickSaveTest, RestoreRefusesMalformedChoices) {
  // A discarded value means that the key is left out. Null cannot serve as that marker, because a
  // null field is one of the cases to test.
  const auto choice = [](Json format, Json directory, Json expanded) {
    Json entry = Json::object();
    if (!format.is_discarded()) entry["format"] = format;
    if (!directory.is_discarded()) entry["directory"] = directory;
    if (!expanded.is_discarded()) entry["expanded"] = expanded;
    return entry;
  };
  const Json missing(Json::value_t::discarded);
  const Json good = choice("svg", "out", true);
  struct Case {
    Json value;
    const char* message;
    // Tells whether the basic choice was already changed when the error came. Restoring works
    // through basic first, so a bad advanced choice fails with basic applied, and a caller must
    // not take an error to mean that nothing changed.
    bool basic_applied;
  };
  const Case cases[] = {
      {Json::array(), "Quick Save preferences require basic and advanced choices.", false},
      {Json{{"basic", good}}, "Quick Save preferences require basic and advanced choices.", false},
      {Json{{"basic", good}, {"advanced", good}, {"extra", 1}},
       "Quick Save preferences require basic and advanced choices.", false},
      {Json{{"basic", good}, {"other", good}}, "Unknown Quick Save format.", true},
      {Json{{"basic", choice("SVG", "out", true)}, {"advanced", good}}, "Unknown Quick Save format.", false},
      {Json{{"basic", choice("png", "out", true)}, {"advanced", good}}, "Unknown Quick Save format.", false},
      {Json{{"basic", choice(missing, "out", true)}, {"advanced", good}}, "Unknown Quick Save format.", false},
      {Json{{"basic", choice("svg", 3, true)}, {"advanced", good}},
       "Quick Save directory must be text without NUL characters.", false},
      {Json{{"basic", choice("svg", std::string("o\0t", 3), true)}, {"advanced", good}},
       "Quick Save directory must be text without NUL characters.", false},
      {Json{{"basic", choice("svg", "out", nullptr)}, {"advanced", good}}, "Quick Save expanded must be boolean.",
       false},
      {Json{{"basic", good}, {"advanced", choice("svg", "out", missing)}}, "Quick Save expanded must be boolean.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    QuickSave save = make(false);
    const auto result = save.restore(c.value);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
    // The good entry holds svg and out, both different from the defaults, so applied and untouched
    // states cannot be confused.
    EXPECT_EQ(save.choices[0].format, c.basic_applied ? "svg" : "ai");
    EXPECT_EQ(save.choices[0].directory, c.basic_applied ? base_ / "out" : base_);
    // The advanced choice keeps its defaults in all the cases: either it was not reached or its
    // own entry was refused as a whole.
    EXPECT_EQ(save.choices[1], make(false).choices[1]);
  }
}

}  // namespace
}  // namespace quillory::gui::quick_save
