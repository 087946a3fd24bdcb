#pragma once
// The two lists of settings profiles the window remembers between runs: the
// named advanced profiles the user saved (profiles.json beside the
// preferences file) and the last basic settings that led to a finished
// result (kept in the preferences file). Position 0 is the most recent.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/json_read.h"
#include "engine/core/pixel_input.h"
#include "engine/profiles/settings_profile.h"

namespace quillory {

inline constexpr std::string_view kDefaultProfileName = "Default Advanced Settings";

// The profile stored under kDefaultProfileName, whatever was put there.
SettingsProfile default_advanced_profile();

struct SavedProfile {
  std::string name;
  SettingsProfile profile;
  bool operator==(const SavedProfile&) const = default;
};

// Names are exact byte strings, unique within the list; at most 200 entries.
class SavedAdvancedProfiles {
 public:
  static constexpr std::size_t kCapacity = 200;

  // What a rename found: the entry's position under the old name, the
  // position of the entry it replaced, and whether a rename took place.
  struct RenameOutcome {
    std::optional<std::size_t> found;
    std::optional<std::size_t> removed;
    bool renamed = false;
    bool operator==(const RenameOutcome&) const = default;
  };

  // The default list: the one default entry.
  SavedAdvancedProfiles();

  // From the "profiles" array, most recent first; an empty array gives the default list.
  static std::expected<SavedAdvancedProfiles, InputError> from_json(const Json& profiles);
  // A missing file gives the default list.
  static std::expected<SavedAdvancedProfiles, InputError> read_file(const std::filesystem::path& path);
  std::expected<void, InputError> write_file(const std::filesystem::path& path) const;
  // {"name", "profile"} objects in list order, each profile in its stored form.
  Json to_json() const;

  void put(std::string_view name, SettingsProfile profile);
  std::expected<void, InputError> put_json(std::string_view name, const Json& profile);
  // Moves the entry to the front; its former position and a copy of its profile.
  std::optional<std::pair<std::size_t, SettingsProfile>> select(std::string_view name);
  std::expected<RenameOutcome, InputError> rename(std::string_view old_name, std::string_view new_name, bool confirmed);
  std::optional<std::size_t> remove(std::string_view name);
  void reset();
  std::vector<SavedProfile> snapshot() const { return entries_; }
  std::span<const SavedProfile> entries() const { return entries_; }

 private:
  std::optional<std::size_t> position(std::string_view name) const;

  std::vector<SavedProfile> entries_;
};

struct RecentBasicProfile {
  std::string label;  // basic_profile_label of the profile
  SettingsProfile profile;
  bool operator==(const RecentBasicProfile&) const = default;
};

// Labels are unique within the list; at most 5 entries, of which the window shows 4.
class RecentBasicProfiles {
 public:
  static constexpr std::size_t kCapacity = 5;
  static constexpr std::size_t kVisible = 4;

  // From the stored array; labels are not stored but recomputed.
  static std::expected<RecentBasicProfiles, InputError> from_stored_profiles(const Json& value);
  Json stored_profiles() const;
  // Records a finished basic run (status 0, a stage ran, outside batch mode);
  // a label already listed moves to the front with the profile it holds.
  bool record_completion(const SettingsProfile& profile, std::int32_t status, bool ran, bool batch);
  std::span<const RecentBasicProfile> visible_entries() const;
  std::span<const RecentBasicProfile> entries() const { return entries_; }
  void clear() { entries_.clear(); }

 private:
  // Moves an existing label to the front (true), or inserts the entry there.
  bool bring_forward(std::string_view label);
  void push_front(RecentBasicProfile entry);

  std::vector<RecentBasicProfile> entries_;
};

}  // namespace quillory
