/*
 * Keeps two save choices, basic and advanced, and turns each into a target path made of folder,
 * name and format. Opening a source points both choices at it, and configuring one with a new name
 * detaches that choice, which then keeps its name when a batch source changes. Relative folders
 * are resolved against the base directory taken at construction. Format, folder and expanded state
 * travel to and from JSON, but names do not.
 */
#include "gui/worker/quick_save.h"

#include <algorithm>
#include <initializer_list>
#include <system_error>

#include "engine/core/broken_invariant.h"
#include "engine/core/pixel_input.h"
#include "gui/worker/path_text.h"

namespace quillory::gui::quick_save {
namespace {

constexpr std::array<std::string_view, 6> kVectorFormats = {"ai", "dxf", "emf", "eps", "pdf", "svg"};
constexpr std::array<std::string_view, 4> kBitmapFormats = {"bmp", "jpg", "png", "tif"};
constexpr std::array<std::string_view, 2> kChoiceKeys = {"basic", "advanced"};

SaveChoice& checked(std::array<SaveChoice, 2>& choices, std::size_t index) {
  check_invariant(index < choices.size(), "quick save choice index is 0 or 1");
  return choices[index];
}

// Changes only A to Z, independent of the locale, so the bytes of non-ASCII UTF-8 characters pass
// through unaltered.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The extension without its dot, when it is valid text.
std::optional<std::string> extension_text(const std::filesystem::path& path) {
  // A path without an extension yields an empty string rather than nothing, and `is_format` then
  // rejects it.
  auto text = path_text::exact(path.extension());
  if (!text) return std::nullopt;
  if (!text->empty() && text->front() == '.') text->erase(0, 1);
  return ascii_lower(std::move(*text));
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A path that cannot be examined counts as not being a folder, and no exception is thrown.
bool is_folder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

}  // namespace

std::filesystem::path current_folder() {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::current_path(error);
  if (error || folder.empty()) return ".";
  return folder;
}

QuickSave::QuickSave(bool bitmap_kind) : base_directory(current_folder()), bitmap(bitmap_kind) {
  for (SaveChoice& choice : choices) {
    choice.format = bitmap ? "png" : "ai";
    choice.directory = base_directory;
  }
}

// The comparison is exact and the lists are lower case, so "PNG" is refused unless the caller
// lowers it first, as `extension_text` does.
bool QuickSave::is_format(std::string_view text) const {
  if (bitmap) return std::ranges::find(kBitmapFormats, text) != kBitmapFormats.end();
  return std::ranges::find(kVectorFormats, text) != kVectorFormats.end();
}

// Absolute text replaces the base directory: with base /work, "out" gives /work/out and "/tmp"
// gives /tmp. Existing folders are returned in canonical form, while one that does not exist yet
// is kept as joined instead of being refused.
std::filesystem::path QuickSave::directory(std::string_view text) const {
  std::filesystem::path joined = text.empty() ? base_directory : base_directory / std::filesystem::path(text);
  if (!is_folder(joined)) return joined;
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(joined, error);
  return error ? joined : canonical;
}

// For /pics/cat.PNG both choices get folder /pics and name "cat". A bitmap record also switches to
// "png", while a vector record keeps its format because "png" is not in its list.
void QuickSave::source_changed(const std::filesystem::path& source) {
  const std::filesystem::path full = base_directory / source;
  const std::filesystem::path folder =
      directory(path_text::lossy(full.has_parent_path() ? full.parent_path() : base_directory));
  const std::string stem = path_text::exact(full.stem()).value_or("");
  const auto extension = extension_text(full);
  for (SaveChoice& choice : choices) {
    choice.directory = folder;
    choice.name = stem;
    choice.follows_source = true;
    choice.name_kept = false;
    if (extension && is_format(*extension)) choice.format = *extension;
  }
}

// A choice still following the source is renamed, so cat.png gives "cat_vectorized". A detached
// one keeps its name and is flagged for it. Folder and format stay as they are.
void QuickSave::batch_source_changed(const std::filesystem::path& source) {
  const std::string name = path_text::exact(source.stem()).value_or("") + "_vectorized";
  for (SaveChoice& choice : choices) {
    if (choice.follows_source) {
      choice.name = name;
      choice.name_kept = false;
    } else {
      choice.name_kept = true;
    }
  }
}

std::expected<std::filesystem::path, Error> QuickSave::target(std::size_t index) const {
  check_invariant(index < choices.size(), "quick save choice index is 0 or 1");
  const SaveChoice& choice = choices[index];
  if (choice.name.empty()) return pixel_input::fail("Enter a filename before saving.");
  // The format is appended, not swapped in for an extension, so the name "cat.v2" with "svg"
  // becomes cat.v2.svg.
  return base_directory / choice.directory / (choice.name + "." + choice.format);
}

// Format, folder and name are checked before anything is assigned, so refused input leaves the
// choice as it was.
std::expected<void, Error> QuickSave::configure(std::size_t index, std::string_view format, std::string_view folder,
                                                std::string_view name) {
  SaveChoice& choice = checked(choices, index);
  if (!is_format(format) || has_nul(folder) || has_nul(name)) {
    return pixel_input::fail("Choose a supported format and enter a filename without NUL characters.");
  }
  choice.format = std::string(format);
  choice.directory = directory(folder);
  // An unchanged name ends here with the new format and folder applied, and the choice goes on
  // following the source if it did before.
  if (name == choice.name) return {};
  if (name.empty()) {
    choice.name.clear();
  } else {
    // The name may itself contain a path: folder /work with name "out/logo.svg" gives folder
    // /work/out, name "logo" and format "svg".
    const std::filesystem::path full = base_directory / choice.directory / std::filesystem::path(name);
    // A name that denotes a folder only moves the choice there and leaves the name empty, so
    // `target` refuses until one is entered.
    if (name == ".." || name.ends_with('/') || name.ends_with('\\') || is_folder(full)) {
      choice.directory = directory(path_text::lossy(full));
      choice.name.clear();
    } else {
      choice.directory = full.has_parent_path() ? directory(path_text::lossy(full.parent_path()))
                                                : directory(path_text::lossy(base_directory / folder));
      const std::string file = path_text::exact(full.filename()).value_or("");
      const auto extension = extension_text(std::filesystem::path(file));
      // A supported extension typed in the name overrides the `format` argument. Any other ending
      // stays part of the name, so "logo.v2" is kept whole.
      if (extension && is_format(*extension)) {
        choice.format = *extension;
        choice.name = path_text::exact(std::filesystem::path(file).stem()).value_or("");
      } else {
        choice.name = file;
      }
    }
  }
  // Reached only when the name differed, emptied names included.
  choice.follows_source = false;
  choice.name_kept = false;
  return {};
}

Json QuickSave::preferences() const {
  Json object = Json::object();
  for (std::size_t i = 0; i < choices.size(); ++i) {
    Json entry = Json::object();
    entry["format"] = choices[i].format;
    entry["directory"] = path_text::lossy(choices[i].directory);
    entry["expanded"] = choices[i].expanded;
    object[kChoiceKeys[i]] = std::move(entry);
  }
  return object;
}

std::expected<void, Error> QuickSave::restore(const Json& value) {
  // Exactly two members are accepted, and both keys are looked up below, so an extra or renamed
  // entry is refused.
  if (!value.is_object() || value.size() != 2) {
    return pixel_input::fail("Quick Save preferences require basic and advanced choices.");
  }
  static const Json kNull;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    const Json* found = json_read::find(value, kChoiceKeys[i]);
    const Json& entry = found ? *found : kNull;
    const Json* format = json_read::find(entry, "format");
    if (!format || !format->is_string() || !is_format(format->get_ref<const std::string&>())) {
      return pixel_input::fail("Unknown Quick Save format.");
    }
    const Json* folder = json_read::find(entry, "directory");
    if (!folder || !folder->is_string() || has_nul(folder->get_ref<const std::string&>())) {
      return pixel_input::fail("Quick Save directory must be text without NUL characters.");
    }
    const Json* expanded = json_read::find(entry, "expanded");
    if (!expanded || !expanded->is_boolean()) return pixel_input::fail("Quick Save expanded must be boolean.");
    choices[i].format = format->get<std::string>();
    // Goes through `directory`, so a relative saved folder is resolved against this record's base,
    // and one that has since disappeared is still accepted.
    choices[i].directory = directory(folder->get_ref<const std::string&>());
    choices[i].expanded = expanded->get<bool>();
  }
  return {};
}

}  // namespace quillory::gui::quick_save
