#pragma once
// The names of saved settings profiles as the window handles them: the name
// it proposes for a new profile, and what saving, renaming and deleting do
// with a typed name before the list changes (ask to replace a profile of the
// same exact name, ask before deleting). Names compare as exact texts: letter
// case and spaces count. The list itself, with its 200-entry limit, is
// SavedAdvancedProfiles.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/profiles/saved_profiles.h"

namespace quillory::gui::profile_names {

// "Settings " followed by the first n from 1 that no saved profile is named.
std::string suggested_profile_name(std::span<const SavedProfile> saved);

// What a profile action does with its name.
struct ProfileStep {
  enum class Kind : std::uint8_t {
    ignore,   // nothing happens
    close,    // close the form; nothing changes
    confirm,  // ask `question`; confirming runs the action again, confirmed
    apply,    // change the list (replacing a clash when confirmed), then write it
  };
  Kind kind = Kind::ignore;
  std::string question;
  bool operator==(const ProfileStep&) const = default;
};

// Saving under the typed name (not trimmed): an empty name does nothing.
ProfileStep save_step(std::string_view name, bool confirmed, std::span<const SavedProfile> saved);
// Renaming `old_name` to the typed `new_name`.
ProfileStep rename_step(std::string_view old_name, std::string_view new_name, bool confirmed,
                        std::span<const SavedProfile> saved);
// Deleting always asks first.
ProfileStep delete_step(std::string_view name, bool confirmed);

}  // namespace quillory::gui::profile_names
