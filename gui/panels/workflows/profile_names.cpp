/*
 * Decides what a typed profile name leads to and returns that as a step; the saved list is only
 * read. Saving and renaming share one exact-name lookup and one question, and a call with
 * `confirmed` set skips both.
 */
#include "gui/panels/workflows/profile_names.h"

#include <algorithm>

namespace quillory::gui::profile_names {
namespace {

bool taken(std::span<const SavedProfile> saved, std::string_view name) {
  return std::any_of(saved.begin(), saved.end(), [&](const SavedProfile& entry) { return entry.name == name; });
}

ProfileStep replace_question(std::string_view name) {
  return {ProfileStep::Kind::confirm, "Replace profile " + std::string(name) + "?"};
}

}  // namespace

std::string suggested_profile_name(std::span<const SavedProfile> saved) {
  // At most 200 names are taken, so one of the first 201 numbers is free.
  for (std::size_t n = 1;; ++n) {
    std::string name = "Settings " + std::to_string(n);
    if (!taken(saved, name)) return name;
  }
}

ProfileStep save_step(std::string_view name, bool confirmed, std::span<const SavedProfile> saved) {
  if (name.empty()) return {};
  // Once confirmed, the name is still taken, so the flag has to bypass the lookup or the question
  // would come back forever.
  if (!confirmed && taken(saved, name)) return replace_question(name);
  return {ProfileStep::Kind::apply, {}};
}

ProfileStep rename_step(std::string_view old_name, std::string_view new_name, bool confirmed,
                        std::span<const SavedProfile> saved) {
  // Tested before the clash: the old name is itself in the list, so an unchanged name would
  // otherwise ask to replace itself.
  if (new_name.empty() || new_name == old_name) return {ProfileStep::Kind::close, {}};
  if (!confirmed && taken(saved, new_name)) return replace_question(new_name);
  return {ProfileStep::Kind::apply, {}};
}

ProfileStep delete_step(std::string_view name, bool confirmed) {
  if (!confirmed) return {ProfileStep::Kind::confirm, "Delete profile " + std::string(name) + "?"};
  return {ProfileStep::Kind::apply, {}};
}

}  // namespace quillory::gui::profile_names
