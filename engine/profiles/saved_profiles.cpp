/*
 * Keeps two lists of settings profiles, named advanced ones and recent basic ones, and converts
 * both to and from JSON. New entries enter at the front and the list is cut at the back to its
 * capacity, so the last entry falls out first. Reading walks the stored array backwards through
 * the same insertion steps as live use, so uniqueness and capacity hold for loaded lists too. The
 * lists differ on a repeated key: a named profile is replaced by the new one, while a repeated
 * basic label keeps the profile it already holds.
 */
#include "engine/profiles/saved_profiles.h"

#include <algorithm>
#include <iterator>

#include "engine/profiles/array_file.h"

namespace quillory {
namespace {

// Rotates only the range from the start through index, so entries before it shift back by one and
// later ones stay: [A, B, C, D] with index 2 becomes [C, A, B, D]. The index must name an existing
// entry.
template <class Entry>
void move_to_front(std::vector<Entry>& entries, std::size_t index) {
  const auto at = entries.begin() + static_cast<std::ptrdiff_t>(index);
  std::rotate(entries.begin(), at, at + 1);
}

}  // namespace

SettingsProfile default_advanced_profile() {
  SettingsProfile p;
  DocumentSettings& s = p.settings;
  s.palette.clear();
  s.background = {0.0f, 0.0f, 0.0f, 0.0f};
  s.category = -1;
  s.quality = 1;
  s.sensitivity = 1;
  s.background_mode = -1;
  s.complexity = 5;
  s.minimum_pixels = 0;
  s.artifact_rejection = 0;
  s.palette_mode = 1;
  s.smoothness = 6;
  s.curve_complexity = 6;
  s.advanced = true;
  s.anti_alias = true;
  s.cluster_colors = true;
  s.detect_corners = true;
  s.smoothing_anti_alias = true;
  p.color_count = 2;
  p.basic_color_count = 0;
  p.palette_color_count = 2;
  p.recommended_background_mode = -1;
  return p;
}

SavedAdvancedProfiles::SavedAdvancedProfiles() { reset(); }

void SavedAdvancedProfiles::reset() {
  entries_.clear();
  entries_.push_back({std::string(kDefaultProfileName), default_advanced_profile()});
}

std::optional<std::size_t> SavedAdvancedProfiles::position(std::string_view name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].name == name) return i;
  }
  return std::nullopt;
}

// Erasing before inserting keeps names unique: putting B into [A, B, C] gives [B, A, C] with the
// new profile. It also means that replacing a name in a full list pushes nothing out, while a new
// name makes 201 entries and the cut drops the last.
void SavedAdvancedProfiles::put(std::string_view name, SettingsProfile profile) {
  if (auto at = position(name)) entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*at));
  if (name == kDefaultProfileName) profile = default_advanced_profile();
  entries_.insert(entries_.begin(), SavedProfile{std::string(name), std::move(profile)});
  if (entries_.size() > kCapacity) entries_.resize(kCapacity);
}

std::expected<void, InputError> SavedAdvancedProfiles::put_json(std::string_view name, const Json& profile) {
  // The default entry is never read from the value: it always holds the default profile.
  if (name == kDefaultProfileName) {
    put(name, default_advanced_profile());
    return {};
  }
  auto read = read_settings_profile(profile);
  if (!read) return std::unexpected(read.error());
  put(name, std::move(*read));
  return {};
}

std::expected<SavedAdvancedProfiles, InputError> SavedAdvancedProfiles::from_json(const Json& profiles) {
  if (!profiles.is_array()) return pixel_input::fail("Saved profiles must be an array.");
  SavedAdvancedProfiles list;
  if (profiles.empty()) return list;
  // Drops the default entry the constructor put in, so that a non-empty array is taken as it
  // stands.
  list.entries_.clear();
  // Each element goes to the front, so walking backwards keeps the file's
  // order, and of two elements with one name the earlier one wins.
  for (auto element = profiles.rbegin(); element != profiles.rend(); ++element) {
    const Json* name = json_read::find(*element, "name");
    if (!name || !name->is_string()) return pixel_input::fail("Profile name must be a string.");
    const Json* profile = json_read::find(*element, "profile");
    // One failing element fails the whole read. With more than 200 distinct names, put cuts off
    // those nearest the end of the file, because they were inserted first.
    if (auto put = list.put_json(name->get_ref<const std::string&>(), profile ? *profile : Json()); !put) {
      return std::unexpected(put.error());
    }
  }
  return list;
}

std::expected<SavedAdvancedProfiles, InputError> SavedAdvancedProfiles::read_file(const std::filesystem::path& path) {
  auto array = saved_profiles::read_array_file(path, "profiles", "Profile file must contain one profiles array.");
  if (!array) return std::unexpected(array.error());
  if (!*array) return SavedAdvancedProfiles();
  return from_json(**array);
}

Json SavedAdvancedProfiles::to_json() const {
  Json array = Json::array();
  for (const SavedProfile& entry : entries_) {
    Json element = Json::object();
    element["name"] = entry.name;
    // The stored form empties the palette and sets the background's fourth value to 1, so a
    // reloaded list need not equal the saved one. An element with the default name escapes this,
    // since put_json rebuilds it on reading.
    element["profile"] = stored_settings_profile(entry.profile);
    array.push_back(std::move(element));
  }
  return array;
}

std::expected<void, InputError> SavedAdvancedProfiles::write_file(const std::filesystem::path& path) const {
  return saved_profiles::write_array_file(path, "profiles", to_json());
}

std::optional<std::pair<std::size_t, SettingsProfile>> SavedAdvancedProfiles::select(std::string_view name) {
  const auto at = position(name);
  if (!at) return std::nullopt;
  move_to_front(entries_, *at);
  return std::pair{*at, entries_.front().profile};
}

std::expected<SavedAdvancedProfiles::RenameOutcome, InputError> SavedAdvancedProfiles::rename(std::string_view old_name,
                                                                                              std::string_view new_name,
                                                                                              bool confirmed) {
  const auto found = position(old_name);
  if (!found) return RenameOutcome{};
  // The unchanged name must be caught before the clash test: it would find the entry itself as the
  // one to replace, and the erase below would remove it.
  if (new_name.empty() || new_name == old_name) return RenameOutcome{found, std::nullopt, false};
  const auto existing = position(new_name);
  if (existing && !confirmed) {
    return pixel_input::fail("A profile with this exact name already exists. Confirm replacement.");
  }
  // Both positions were taken before any change, so the name is set while found still points at
  // its entry; the erase may shift it. Renaming C to A in [A, B, C] gives [B, A], with found 2 and
  // removed 0. The entry is not moved to the front.
  entries_[*found].name = std::string(new_name);
  if (existing) entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*existing));
  return RenameOutcome{found, existing, true};
}

// Any entry can go, the default one included. A list emptied this way is written as an empty
// array, which from_json turns back into the default list.
std::optional<std::size_t> SavedAdvancedProfiles::remove(std::string_view name) {
  const auto at = position(name);
  if (at) entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*at));
  return at;
}

bool RecentBasicProfiles::bring_forward(std::string_view label) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].label == label) {
      move_to_front(entries_, i);
      return true;
    }
  }
  return false;
}

void RecentBasicProfiles::push_front(RecentBasicProfile entry) {
  entries_.insert(entries_.begin(), std::move(entry));
  if (entries_.size() > kCapacity) entries_.resize(kCapacity);
}

std::expected<RecentBasicProfiles, InputError> RecentBasicProfiles::from_stored_profiles(const Json& value) {
  if (!value.is_array()) return pixel_input::fail("Recent basic settings must be an array.");
  RecentBasicProfiles list;
  // Walking backwards keeps the stored order; of two elements with one label
  // the later element's profile stays, at the earlier one's position.
  for (auto element = value.rbegin(); element != value.rend(); ++element) {
    auto profile = read_settings_profile(*element);
    if (!profile) return std::unexpected(profile.error());
    std::string label = basic_profile_label(*profile);
    if (!list.bring_forward(label)) list.push_front({std::move(label), std::move(*profile)});
  }
  return list;
}

Json RecentBasicProfiles::stored_profiles() const {
  Json array = Json::array();
  for (const RecentBasicProfile& entry : entries_) array.push_back(stored_settings_profile(entry.profile));
  return array;
}

bool RecentBasicProfiles::record_completion(const SettingsProfile& profile, std::int32_t status, bool ran, bool batch) {
  if (status != 0 || !ran || batch) return false;
  std::string label = basic_profile_label(profile);
  // For a label already listed, the profile passed in is dropped, even if settings the label does
  // not show differ.
  if (!bring_forward(label)) push_front({std::move(label), profile});
  return true;
}

std::span<const RecentBasicProfile> RecentBasicProfiles::visible_entries() const {
  // The span points into entries_, so it must not be kept across a call that changes the list.
  return std::span<const RecentBasicProfile>(entries_).first(std::min(entries_.size(), kVisible));
}

}  // namespace quillory
