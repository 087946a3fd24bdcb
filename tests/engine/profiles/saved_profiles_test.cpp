/*
 * Checks two ordered profile lists, one of named advanced profiles and one of labelled recent
 * basic runs, and the JSON array file that holds the named list. The list tests work in memory:
 * they change a list, then compare its names or labels from front to back, because the order is
 * part of the result. The file tests use a fixture that gives each of them its own folder, so
 * counting the folder's entries shows whether a temporary file was left over. Error messages are
 * mostly compared as exact text, so rewording one in the library breaks a test here.
 */
#include "engine/profiles/saved_profiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/profiles/array_file.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

// Derives two fields from n so that entries can be told apart: complexity runs from 1 to 12 and
// color_count from 2 to 21. For n = 99 that is 1 + 3 = 4 and 2 + 19 = 21. The pair repeats after
// 60, so 5 and 65 give equal profiles.
SettingsProfile numbered_profile(int n) {
  SettingsProfile p;
  p.settings.complexity = 1 + n % 12;
  p.color_count = 2 + n % 20;
  return p;
}

// Keeps the list's own order, so one vector comparison checks content and position together.
std::vector<std::string> names(const SavedAdvancedProfiles& list) {
  std::vector<std::string> out;
  for (const SavedProfile& entry : list.entries()) out.push_back(entry.name);
  return out;
}

// Gives each file test a real folder of its own, created before the test and removed after it,
// even when an ASSERT ends the test early.
class ProfileFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test binaries running at the same time apart, and the test name does
    // the same for tests within one process.
    dir_ = fs::temp_directory_path() / ("quillory-profiles-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so an aborted run may have left a folder of this name. It has to go
    // first, or its files would upset the entry counts.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Replaces existing contents. Binary mode keeps the bytes as given, and the stream closes on
  // return, so the text is in the file before the code under test opens it.
  void write(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  // Returns an empty string for a file that can't be opened, so a missing file shows up as a text
  // mismatch.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Counts direct entries only, and a subfolder counts as one like a file does.
  std::size_t files_in_dir() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  // The file must parse with jq, the reference JSON reader, and satisfy the filter.
  static void expect_jq(const fs::path& path, const std::string& filter) {
    // With -e, jq exits nonzero when the last result is false or null, so a filter that doesn't
    // hold fails just like text that doesn't parse. Filter and path sit in single quotes for the
    // shell, so neither may contain one.
    const std::string command = "jq -e '" + filter + "' '" + path.string() + "' > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }

  fs::path dir_;
};

TEST(SavedAdvancedProfilesTest, DefaultListHoldsTheDefaultProfile) {
  SavedAdvancedProfiles list;
  ASSERT_EQ(list.entries().size(), 1u);
  EXPECT_EQ(list.entries()[0].name, "Default Advanced Settings");
  const SettingsProfile& p = list.entries()[0].profile;
  EXPECT_TRUE(p.settings.palette.empty());
  // In memory the default background has alpha 0. Only the stored form makes it opaque, as
  // DefaultFileTextByteForByte shows.
  EXPECT_EQ(p.settings.background, (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(p.settings.category, -1);
  EXPECT_EQ(p.settings.quality, 1);
  EXPECT_EQ(p.settings.sensitivity, 1);
  EXPECT_EQ(p.settings.background_mode, -1);
  EXPECT_EQ(p.settings.complexity, 5);
  EXPECT_EQ(p.settings.minimum_pixels, 0);
  EXPECT_EQ(p.settings.artifact_rejection, 0);
  EXPECT_EQ(p.settings.palette_mode, 1);
  EXPECT_EQ(p.settings.smoothness, 6);
  EXPECT_EQ(p.settings.curve_complexity, 6);
  EXPECT_TRUE(p.settings.advanced && p.settings.anti_alias && p.settings.cluster_colors && p.settings.detect_corners &&
              p.settings.smoothing_anti_alias);
  EXPECT_EQ(p.color_count, 2);
  EXPECT_EQ(p.basic_color_count, 0);
  EXPECT_EQ(p.palette_color_count, 2);
  EXPECT_EQ(p.recommended_background_mode, -1);
}

TEST(SavedAdvancedProfilesTest, PutKeepsTheNewestFirstAndAtMost200) {
  SavedAdvancedProfiles list;
  // The list starts with the default entry, so p0 to p198 fill it to 200. Then p199 pushes out the
  // default entry and p200 pushes out p0.
  for (int i = 0; i < 201; ++i) list.put("p" + std::to_string(i), numbered_profile(i));
  ASSERT_EQ(list.entries().size(), 200u);
  EXPECT_EQ(list.entries().front().name, "p200");
  EXPECT_EQ(list.entries().back().name, "p1");  // the default entry and p0 went

  // p5 is still in the full list, so this put replaces it instead of adding: the size stays 200,
  // the entry moves to the front and its profile becomes the new one.
  list.put("p5", numbered_profile(99));
  EXPECT_EQ(list.entries().size(), 200u);
  EXPECT_EQ(list.entries().front().name, "p5");
  EXPECT_EQ(list.entries().front().profile, numbered_profile(99));
}

TEST(SavedAdvancedProfilesTest, TheDefaultNameAlwaysHoldsTheDefaultProfile) {
  SavedAdvancedProfiles list;
  list.put("Other", numbered_profile(1));
  // The put moves the default entry from the back to the front but drops the profile passed in, so
  // this name can't be made to hold anything else.
  list.put("Default Advanced Settings", numbered_profile(3));
  EXPECT_EQ(names(list), (std::vector<std::string>{"Default Advanced Settings", "Other"}));
  EXPECT_EQ(list.entries()[0].profile, default_advanced_profile());
  // Not even read: a broken value is fine under that name, and only there.
  EXPECT_TRUE(list.put_json("Default Advanced Settings", Json("broken")));
  // The refused value leaves the existing "Other" entry and the order as they were, which the next
  // check confirms.
  EXPECT_EQ(list.put_json("Other", Json("broken")).error().message, "Expected a saved settings profile.");
  EXPECT_EQ(names(list), (std::vector<std::string>{"Default Advanced Settings", "Other"}));
  // Names are exact bytes.
  list.put("default advanced settings", numbered_profile(3));
  // A name that differs only in case is an ordinary entry, so it holds the profile it was given.
  EXPECT_EQ(list.entries()[0].profile, numbered_profile(3));
}

TEST(SavedAdvancedProfilesTest, BuildsFromTheProfilesArray) {
  const Json a1 = stored_settings_profile(numbered_profile(1));
  const Json b = stored_settings_profile(numbered_profile(2));
  const Json a2 = stored_settings_profile(numbered_profile(3));
  auto list = SavedAdvancedProfiles::from_json(Json::array(
      {{{"name", "A"}, {"profile", a1}}, {{"name", "B"}, {"profile", b}}, {{"name", "A"}, {"profile", a2}}}));
  ASSERT_TRUE(list) << list.error().message;
  // For a repeated name the first element wins, in both place and profile: the second A, with a2,
  // is ignored.
  EXPECT_EQ(names(*list), (std::vector<std::string>{"A", "B"}));
  // Compared with what a1 reads back as, not with numbered_profile(1), because the stored form
  // makes the background opaque.
  EXPECT_EQ(list->entries()[0].profile, *read_settings_profile(a1));

  auto empty = SavedAdvancedProfiles::from_json(Json::array());
  ASSERT_TRUE(empty);
  // An empty array doesn't give an empty list: the default entry is put in.
  EXPECT_EQ(names(*empty), std::vector<std::string>{"Default Advanced Settings"});

  // No "profile" key is needed under the default name, since the value there is never read.
  auto defaulted = SavedAdvancedProfiles::from_json(Json::array({{{"name", "Default Advanced Settings"}}}));
  ASSERT_TRUE(defaulted);
  EXPECT_EQ(defaulted->entries()[0].profile, default_advanced_profile());

  // More than 200 elements: the first 200 stay.
  Json many = Json::array();
  for (int i = 0; i < 205; ++i) many.push_back({{"name", "n" + std::to_string(i)}, {"profile", a1}});
  auto capped = SavedAdvancedProfiles::from_json(many);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->entries().size(), 200u);
  // The array is already newest first, so elements beyond 200 are cut from its end: n200 to n204
  // go. Repeated puts drop from the back too, but there the back holds the oldest entry.
  EXPECT_EQ(capped->entries().back().name, "n199");

  // Each row fails at one stage: the outer array, then the element's name, then its profile. An
  // element that isn't an object is reported as a name error, and the last row shows the settings
  // reader's message coming through unchanged.
  const struct {
    Json value;
    const char* sentence;
  } failures[] = {
      {Json::object(), "Saved profiles must be an array."},
      {Json::array({1}), "Profile name must be a string."},
      {Json::array({{{"name", 3}, {"profile", a1}}}), "Profile name must be a string."},
      {Json::array({{{"name", "A"}}}), "Expected a saved settings profile."},
      {Json::array({{{"name", "A"}, {"profile", {{"settings", 1}}}}}), "Expected document controls."},
  };
  for (const auto& f : failures) {
    auto read = SavedAdvancedProfiles::from_json(f.value);
    ASSERT_FALSE(read) << f.value.dump();
    EXPECT_EQ(read.error().message, f.sentence);
  }
}

TEST(SavedAdvancedProfilesTest, SelectRemoveAndReset) {
  SavedAdvancedProfiles list;
  // Each put goes to the front, so the names are given in reverse to end up as A B C D. The
  // letter's character code serves as the profile number.
  for (const char* name : {"D", "C", "B", "A"}) list.put(name, numbered_profile(name[0]));
  // A B C D Default
  auto selected = list.select("D");
  ASSERT_TRUE(selected);
  // The index is the entry's place before the move to the front, so it no longer points at D once
  // select returns.
  EXPECT_EQ(selected->first, 3u);
  EXPECT_EQ(selected->second, numbered_profile('D'));
  EXPECT_EQ(names(list), (std::vector<std::string>{"D", "A", "B", "C", "Default Advanced Settings"}));
  EXPECT_FALSE(list.select("Z"));

  // The order is now D A B C Default, so B is found at index 2. A second removal finds nothing and
  // answers nullopt.
  EXPECT_EQ(list.remove("B"), 2u);
  EXPECT_EQ(list.remove("B"), std::nullopt);
  EXPECT_EQ(names(list), (std::vector<std::string>{"D", "A", "C", "Default Advanced Settings"}));
  list.reset();
  EXPECT_EQ(names(list), std::vector<std::string>{"Default Advanced Settings"});
}

TEST(SavedAdvancedProfilesTest, Rename) {
  using Outcome = SavedAdvancedProfiles::RenameOutcome;
  // Builds a fresh W Y X Z, at indexes 0 to 3, for each block, so no case depends on what an
  // earlier one did. The default entry is removed first to keep the indexes simple.
  const auto make = [] {
    SavedAdvancedProfiles list;
    list.remove("Default Advanced Settings");
    for (const char* name : {"Z", "X", "Y", "W"}) list.put(name, numbered_profile(name[0]));
    return list;  // W Y X Z
  };
  {
    auto list = make();
    // X and Y both exist and replacement isn't confirmed, so the call fails and nothing moves.
    auto refused = list.rename("X", "Y", false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "A profile with this exact name already exists. Confirm replacement.");
    EXPECT_EQ(names(list), (std::vector<std::string>{"W", "Y", "X", "Z"}));
  }
  {
    // The old Y stood in front: the renamed entry moves one place forward.
    auto list = make();
    auto renamed = list.rename("X", "Y", true);
    ASSERT_TRUE(renamed);
    // An outcome holds the entry's index before the rename, the index of the entry it replaced, if
    // there was one, and whether the list changed. Both indexes refer to the old order: X was at 2
    // and Y at 1.
    EXPECT_EQ(*renamed, (Outcome{2, 1, true}));
    EXPECT_EQ(names(list), (std::vector<std::string>{"W", "Y", "Z"}));
    EXPECT_EQ(list.entries()[1].profile, numbered_profile('X'));
  }
  {
    auto list = make();
    // Z stood behind Y, so removing it doesn't shift the renamed entry, which stays at index 1.
    EXPECT_EQ(*list.rename("Y", "Z", true), (Outcome{1, 3, true}));
    EXPECT_EQ(names(list), (std::vector<std::string>{"W", "Z", "X"}));
  }
  {
    auto list = make();
    // No entry is called V, so no confirmation is needed and no replaced index is reported.
    EXPECT_EQ(*list.rename("X", "V", false), (Outcome{2, std::nullopt, true}));
    EXPECT_EQ(names(list), (std::vector<std::string>{"W", "Y", "V", "Z"}));
  }
  // An empty new name and the entry's own name both leave the list alone. The call still succeeds
  // and reports the entry's index, with false for the change.
  for (const char* to : {"", "X"}) {
    auto list = make();
    EXPECT_EQ(*list.rename("X", to, true), (Outcome{2, std::nullopt, false}));
    EXPECT_EQ(names(list), (std::vector<std::string>{"W", "Y", "X", "Z"}));
  }
  auto list = make();
  // An unknown source name gives an empty outcome, not an error. It is settled before the clash
  // with Y is considered, even though replacement isn't confirmed.
  EXPECT_EQ(*list.rename("Q", "Y", false), (Outcome{}));
}

TEST_F(ProfileFileTest, DefaultFileTextByteForByte) {
  const fs::path path = dir_ / "profiles.json";
  ASSERT_TRUE(SavedAdvancedProfiles().write_file(path));
  // The default entry's stored form, keys in the order of the profile and
  // settings records; the background is opaque black, the palette empty.
  const std::string expected =
      "{\"profiles\":[{\"name\":\"Default Advanced Settings\",\"profile\":{\"settings\":{"
      "\"category\":-1,\"quality\":1,\"sensitivity\":1,\"advanced\":true,\"antiAlias\":true,"
      "\"backgroundMode\":-1,\"background\":[0.0,0.0,0.0,1.0],\"complexity\":5,\"minimumPixels\":0,"
      "\"artifactRejection\":0,\"clusterColors\":true,\"paletteMode\":1,\"palette\":[],\"smoothness\":6,"
      "\"detectCorners\":true,\"curveComplexity\":6,\"smoothingAntiAlias\":true},"
      "\"colorCount\":2,\"basicColorCount\":0,\"paletteColorCount\":2,\"recommendedBackgroundMode\":-1}}]}\n";
  EXPECT_EQ(read(path), expected);
  // The byte comparison fixes the format, while jq confirms independently that the text is valid
  // JSON.
  expect_jq(path, ".profiles | length == 1");
  // Only the target may remain, so a leftover temporary file would fail here.
  EXPECT_EQ(files_in_dir(), 1u);
}

TEST_F(ProfileFileTest, WrittenFilesReadBack) {
  SavedAdvancedProfiles list;
  SettingsProfile coloured = numbered_profile(4);
  // A palette, channels between 0 and 1 and an alpha below 1 are what storing changes, so this
  // entry shows the loss.
  coloured.settings.palette = {0.5f, 0.5f, 0.5f, 1.0f};
  coloured.settings.background = {0.5f, 0.25f, 1.0f, 0.3f};
  // Non-ASCII letters and quotes in the name exercise UTF-8 output and JSON escaping.
  list.put("Ünïcode name \"quoted\"", coloured);
  list.put("Second", numbered_profile(5));
  const fs::path path = dir_ / "profiles.json";
  // The target already exists, so the write has to replace it whole.
  write(path, "old contents");
  ASSERT_TRUE(list.write_file(path));
  EXPECT_EQ(files_in_dir(), 1u);
  expect_jq(path,
            "(.profiles | map(.name)) == [\"Second\", \"Ünïcode name \\\"quoted\\\"\", \"Default Advanced Settings\"]");
  // "Second" was put last and is entry 0, which makes the coloured profile entry 1.
  expect_jq(path, ".profiles[1].profile.settings.palette == [] and .profiles[1].profile.settings.background[3] == 1");
  expect_jq(path, "keys == [\"profiles\"]");

  auto back = SavedAdvancedProfiles::read_file(path);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(names(*back), names(list));
  SettingsProfile stored = coloured;
  stored.settings.palette.clear();
  // 0.5 is stored as 128/255 and 0.25 as 64/255, 1.0 stays exact and alpha 0.3 becomes 1. Every
  // other field must come back unchanged.
  stored.settings.background = {128.0f / 255.0f, 64.0f / 255.0f, 1.0f, 1.0f};
  EXPECT_EQ(back->entries()[1].profile, stored);
}

TEST_F(ProfileFileTest, ReadingFiles) {
  const fs::path path = dir_ / "profiles.json";
  auto missing = SavedAdvancedProfiles::read_file(path);
  // A missing file counts as a first start: the result is the default list, not an error.
  ASSERT_TRUE(missing);
  EXPECT_EQ(names(*missing), std::vector<std::string>{"Default Advanced Settings"});

  const std::string shape = "Profile file must contain one profiles array.";
  // The top level must be an object whose single key is "profiles" with an array under it. The
  // last row passes that check and fails later, on its element.
  const struct {
    std::string text;
    std::string sentence;  // empty: the default list
  } cases[] = {
      {R"({"profiles": []})", ""},
      {"{}", shape},
      {R"({"profiles": [], "more": 1})", shape},
      {R"({"profiles": {}})", shape},
      {R"([])", shape},
      {R"({"profiles": 1})", shape},
      {R"({"profiles": [{"profile": {}}]})", "Profile name must be a string."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write(path, c.text);
    auto read = SavedAdvancedProfiles::read_file(path);
    if (c.sentence.empty()) {
      ASSERT_TRUE(read);
      EXPECT_EQ(names(*read), std::vector<std::string>{"Default Advanced Settings"});
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.sentence);
    }
  }

  // An empty file and broken JSON answer the JSON reader's own text.
  for (std::string_view text : {"", "{\"profiles\": ["}) {
    write(path, text);
    auto read = SavedAdvancedProfiles::read_file(path);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message.find("parse error"), std::string::npos) << read.error().message;
  }
  // Text that is not UTF-8, even inside an otherwise good file.
  write(path, "{\"profiles\": [], \"\xff\": 1}");
  auto latin = SavedAdvancedProfiles::read_file(path);
  // The extra key would also break the shape rule, so the message checked next shows that the
  // encoding is tested before the shape.
  ASSERT_FALSE(latin);
  EXPECT_EQ(latin.error().message, std::make_error_code(std::errc::illegal_byte_sequence).message());
  // A folder where the file should be.
  auto folder = SavedAdvancedProfiles::read_file(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, std::make_error_code(std::errc::is_a_directory).message());
}

TEST_F(ProfileFileTest, FailedWritesLeaveNothingBehind) {
  const fs::path missing_folder = dir_ / "missing" / "profiles.json";
  auto into_missing = SavedAdvancedProfiles().write_file(missing_folder);
  ASSERT_FALSE(into_missing);
  EXPECT_EQ(into_missing.error().message, std::make_error_code(std::errc::no_such_file_or_directory).message());
  // The writer doesn't create a missing parent folder.
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_EQ(files_in_dir(), 0u);

  // A rename over a folder fails after the temporary file was written: the
  // folder stays and the temporary file goes.
  const fs::path occupied = dir_ / "profiles.json";
  // The inner folder makes the target non-empty and lets the test see that its contents survive.
  fs::create_directories(occupied / "inside");
  ASSERT_FALSE(SavedAdvancedProfiles().write_file(occupied));
  EXPECT_TRUE(fs::is_directory(occupied / "inside"));
  // The one entry left is the folder named profiles.json itself.
  EXPECT_EQ(files_in_dir(), 1u);
}

TEST_F(ProfileFileTest, TemporaryNamesSkipTakenOnes) {
  // Occupy the next few names this process could use; the writer steps past them.
  const std::string prefix = ".quillory-profiles-" + std::to_string(filesystem_process_id()) + "-";
  // Giving each occupied file known contents lets the last loop detect a writer that opened one of
  // them instead of skipping it.
  for (int i = 0; i < 64; ++i) write(dir_ / (prefix + std::to_string(i) + ".tmp"), "taken");
  const fs::path path = dir_ / "profiles.json";
  ASSERT_TRUE(saved_profiles::write_array_file(path, "profiles", Json::array({1, 2})));
  EXPECT_EQ(read(path), "{\"profiles\":[1,2]}\n");
  // The 64 occupied names plus the new file; the temporary file has become profiles.json and no
  // longer counts.
  EXPECT_EQ(files_in_dir(), 65u);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(read(dir_ / (prefix + std::to_string(i) + ".tmp")), "taken");
}

TEST_F(ProfileFileTest, TemporaryNameSearchIsBounded) {
  // A file system that answers "exists" to every name: the search gives up.
  const fs::path taken = dir_ / "taken.tmp";
  write(taken, "taken");
  int asked = 0;
  // The callback supplies a candidate path for each try, and this one repeats the same occupied
  // path. Counting the calls shows that the search stops after 10000 tries.
  auto always_taken = saved_profiles::create_temporary([&] {
    ++asked;
    return taken;
  });
  ASSERT_FALSE(always_taken);
  EXPECT_EQ(always_taken.error(), std::errc::file_exists);
  EXPECT_EQ(asked, 10000);
  // The candidate must be created exclusively: opening it for writing would have emptied this
  // file.
  EXPECT_EQ(read(taken), "taken");

  // Any other failure ends the search at once.
  asked = 0;
  auto no_folder = saved_profiles::create_temporary([&] {
    ++asked;
    return dir_ / "missing" / "a.tmp";
  });
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), std::errc::no_such_file_or_directory);
  // Another name can't help when the folder is missing, so only "exists" leads to another try.
  EXPECT_EQ(asked, 1);
}

TEST_F(ProfileFileTest, ArrayFilesWithoutAFolderPartUseTheWorkingFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  const auto written = saved_profiles::write_array_file("plain.json", "items", Json::array({"a"}));
  const auto read_back = saved_profiles::read_array_file("plain.json", "items", "Wrong shape.");
  // The working folder belongs to the whole process and TearDown deletes dir_, so it is restored
  // before the first ASSERT, which could leave the test early.
  fs::current_path(before);
  ASSERT_TRUE(written) << written.error().message;
  ASSERT_TRUE(read_back);
  // There are two layers to unwrap: the read must succeed, and the value inside it must be
  // present.
  ASSERT_TRUE(*read_back);
  EXPECT_EQ(**read_back, Json::array({"a"}));
  EXPECT_EQ(files_in_dir(), 1u);
}

// Palette mode 2 gives "Unlimited colors" in the label, so the label varies with category and
// quality alone. Complexity isn't part of it, which lets a test tell apart two profiles that share
// a label.
SettingsProfile basic_profile(std::int32_t category, std::int32_t quality, std::int32_t complexity = 5) {
  SettingsProfile p;
  p.settings.category = category;
  p.settings.quality = quality;
  p.settings.palette_mode = 2;
  p.settings.complexity = complexity;
  return p;
}

std::vector<std::string> labels(const RecentBasicProfiles& list) {
  std::vector<std::string> out;
  for (const RecentBasicProfile& entry : list.entries()) out.push_back(entry.label);
  return out;
}

TEST(RecentBasicProfilesTest, RecordsFinishedBasicRuns) {
  RecentBasicProfiles list;
  // Only the combination 0, true, false is recorded. Each of these three calls changes one of
  // those arguments, and each is refused without touching the list.
  EXPECT_FALSE(list.record_completion(basic_profile(0, 0), 2, true, false));
  EXPECT_FALSE(list.record_completion(basic_profile(0, 0), 0, false, false));
  EXPECT_FALSE(list.record_completion(basic_profile(0, 0), 0, true, true));
  EXPECT_TRUE(list.entries().empty());

  ASSERT_TRUE(list.record_completion(basic_profile(0, 0, 3), 0, true, false));
  ASSERT_TRUE(list.record_completion(basic_profile(1, 0), 0, true, false));
  // The same label again: the old entry moves forward with its own profile.
  ASSERT_TRUE(list.record_completion(basic_profile(0, 0, 9), 0, true, false));
  EXPECT_EQ(labels(list), (std::vector<std::string>{"Photograph, High, Unlimited colors",
                                                    "Anti-aliased artwork, High, Unlimited colors"}));
  // Complexity is still 3 from the first run; the 9 that came with the repeated label was dropped.
  EXPECT_EQ(list.entries()[0].profile.settings.complexity, 3);

  for (std::int32_t q : {1, 2}) list.record_completion(basic_profile(2, q), 0, true, false);
  list.record_completion(basic_profile(1, 1), 0, true, false);
  EXPECT_EQ(list.entries().size(), 5u);
  // Five entries are held but only the first four are shown.
  EXPECT_EQ(list.visible_entries().size(), 4u);
  EXPECT_EQ(list.visible_entries()[0].label, "Anti-aliased artwork, Medium, Unlimited colors");
  // A sixth label drops the oldest.
  list.record_completion(basic_profile(2, 0), 0, true, false);
  EXPECT_EQ(list.entries().size(), 5u);
  // "Artwork, High" is the sixth label, so the high quality anti-aliased entry at the back goes
  // and the photograph entry becomes last.
  EXPECT_EQ(list.entries().back().label, "Photograph, High, Unlimited colors");
  list.clear();
  EXPECT_TRUE(list.visible_entries().empty());
}

TEST(RecentBasicProfilesTest, ReadsAndWritesStoredProfiles) {
  Json stored = Json::array();
  const std::pair<int, int> kinds[] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}};
  // Six different labels are one more than the list holds. The array is read front to back, so the
  // sixth is the one left out.
  for (auto [category, quality] : kinds) stored.push_back(stored_settings_profile(basic_profile(category, quality)));
  auto list = RecentBasicProfiles::from_stored_profiles(stored);
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->entries().size(), 5u);
  EXPECT_EQ(list->entries()[0].label, "Photograph, High, Unlimited colors");
  EXPECT_EQ(list->entries()[4].label, "Anti-aliased artwork, Medium, Unlimited colors");
  // Writing the list again gives the same JSON as the first five elements, so a stored profile
  // survives a read and write unchanged.
  EXPECT_EQ(list->stored_profiles(), Json(std::vector<Json>(stored.begin(), stored.begin() + 5)));

  // Two elements with one label: the later profile, at the earlier place.
  auto twice = RecentBasicProfiles::from_stored_profiles(
      Json::array({stored_settings_profile(basic_profile(0, 0, 3)), stored_settings_profile(basic_profile(2, 2)),
                   stored_settings_profile(basic_profile(0, 0, 9))}));
  ASSERT_TRUE(twice);
  EXPECT_EQ(labels(*twice),
            (std::vector<std::string>{"Photograph, High, Unlimited colors", "Artwork, Low, Unlimited colors"}));
  // The reverse of record_completion, which keeps the older profile when a label repeats.
  EXPECT_EQ(twice->entries()[0].profile.settings.complexity, 9);

  EXPECT_EQ(RecentBasicProfiles::from_stored_profiles(Json::object()).error().message,
            "Recent basic settings must be an array.");
  EXPECT_EQ(RecentBasicProfiles::from_stored_profiles(Json::array({1})).error().message,
            "Expected a saved settings profile.");
}

}  // namespace
}  // namespace quillory
