/*
 * Checks how profile names are suggested, saved, renamed and deleted, both in the step functions
 * and in the list that holds the profiles. The step functions take a name, a confirmation flag
 * and, except for deletion, the saved entries, and return a decision without changing the list.
 * The caller then acts on an apply decision through put, rename or remove, so the tests call the
 * two in that order. Names are compared as exact text throughout.
 */
#include "gui/panels/workflows/profile_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillory::gui::profile_names {
namespace {

using Kind = ProfileStep::Kind;

// Keeps the given order and adds nothing, so unlike a new SavedAdvancedProfiles the result has no
// "Default Advanced Settings" entry unless a case names it.
std::vector<SavedProfile> named(const std::vector<std::string>& names) {
  std::vector<SavedProfile> saved;
  for (const std::string& name : names) saved.push_back({name, SettingsProfile{}});
  return saved;
}

// Names come out in list order, with the latest put first.
std::vector<std::string> names_of(const SavedAdvancedProfiles& list) {
  std::vector<std::string> names;
  for (const SavedProfile& entry : list.entries()) names.push_back(entry.name);
  return names;
}

TEST(ProfileNames, SuggestionIsTheFirstFreeSettingsNumber) {
  struct Case {
    std::vector<std::string> saved;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "Settings 1"},
      {{"Default Advanced Settings"}, "Settings 1"},
      {{"Settings 1", "Settings 3"}, "Settings 2"},
      {{"Settings 3", "Settings 2", "Settings 1"}, "Settings 4"},
      // Exact texts: another letter case, a trailing space or a leading zero is another name.
      {{"settings 1", "Settings 1 ", "Settings 01"}, "Settings 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(suggested_profile_name(named(c.saved)), c.expected);
}

TEST(ProfileNames, SavingAsksBeforeReplacingTheExactName) {
  const std::vector<SavedProfile> saved = named({"Logo", "Settings 1"});
  // An empty name is ignored before any question of replacing arises.
  EXPECT_EQ(save_step("", false, saved).kind, Kind::ignore);
  EXPECT_EQ(save_step("Logo", false, saved), (ProfileStep{Kind::confirm, "Replace profile Logo?"}));
  EXPECT_EQ(save_step("Logo", true, saved).kind, Kind::apply);
  EXPECT_EQ(save_step("logo", false, saved).kind, Kind::apply);
  EXPECT_EQ(save_step("Logo ", false, saved).kind, Kind::apply);
}

TEST(ProfileNames, TheListKeepsTwoHundredMostRecentEntries) {
  SavedAdvancedProfiles list;
  for (int i = 1; i <= 205; ++i) {
    const std::string name = "Settings " + std::to_string(i);
    ASSERT_EQ(save_step(name, false, list.entries()).kind, Kind::apply);
    list.put(name, SettingsProfile{});
  }
  // Checked fatally because front() and back() below need a non-empty list. Of 205 puts the newest
  // 200 stay, 205 down to 6; the default entry, older than all of them, has dropped off too.
  ASSERT_EQ(list.entries().size(), SavedAdvancedProfiles::kCapacity);
  EXPECT_EQ(list.entries().front().name, "Settings 205");
  EXPECT_EQ(list.entries().back().name, "Settings 6");
  // The names that fell off the end are free again.
  EXPECT_EQ(suggested_profile_name(list.entries()), "Settings 1");
  // Replacing a name moves it to the front without growing the list.
  ASSERT_EQ(save_step("Settings 100", true, list.entries()).kind, Kind::apply);
  list.put("Settings 100", SettingsProfile{});
  EXPECT_EQ(list.entries().size(), 200U);
  EXPECT_EQ(list.entries().front().name, "Settings 100");
}

TEST(ProfileNames, RenameClashAsksAndReplacesInPlace) {
  SavedAdvancedProfiles list;
  for (const char* name : {"Posters", "Photos", "Logo"}) list.put(name, SettingsProfile{});
  ASSERT_EQ(names_of(list), (std::vector<std::string>{"Logo", "Photos", "Posters", "Default Advanced Settings"}));

  // An empty or unchanged name closes the form. "Photos" is itself in the list, so the unchanged
  // name must not count as a clash with its own entry.
  EXPECT_EQ(rename_step("Photos", "", false, list.entries()).kind, Kind::close);
  EXPECT_EQ(rename_step("Photos", "Photos", false, list.entries()).kind, Kind::close);
  EXPECT_EQ(rename_step("Photos", "Scans", false, list.entries()).kind, Kind::apply);
  EXPECT_EQ(rename_step("Photos", "Posters", false, list.entries()),
            (ProfileStep{Kind::confirm, "Replace profile Posters?"}));
  // Without the confirmation the list refuses the clash itself.
  const auto refused = list.rename("Photos", "Posters", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "A profile with this exact name already exists. Confirm replacement.");

  ASSERT_EQ(rename_step("Photos", "Posters", true, list.entries()).kind, Kind::apply);
  ASSERT_TRUE(list.rename("Photos", "Posters", true));
  // Four entries become three: the renamed one follows "Logo", and the former "Posters" is gone.
  EXPECT_EQ(names_of(list), (std::vector<std::string>{"Logo", "Posters", "Default Advanced Settings"}));
}

TEST(ProfileNames, DeleteAsksFirst) {
  // The step sees no list, so it asks about a name whether or not it is saved.
  EXPECT_EQ(delete_step("Logo", false), (ProfileStep{Kind::confirm, "Delete profile Logo?"}));
  EXPECT_EQ(delete_step("Logo", true).kind, Kind::apply);
  SavedAdvancedProfiles list;
  list.put("Logo", SettingsProfile{});
  list.remove("Logo");
  list.remove("Logo");  // a missing name removes nothing
  EXPECT_EQ(names_of(list), (std::vector<std::string>{"Default Advanced Settings"}));
}

}  // namespace
}  // namespace quillory::gui::profile_names
