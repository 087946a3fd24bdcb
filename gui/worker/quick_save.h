#pragma once
// The remembered target of one-action saving, for one kind of output
// (vector files or bitmaps): per wizard mode (0 basic, 1 advanced) a folder,
// a file name without extension and a format. The folder, format and the
// save form's open state persist in the preferences file; the name is
// proposed from each new source and never stored. Window thread only.

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/core/error.h"
#include "engine/core/json_read.h"

namespace quillory::gui::quick_save {

struct SaveChoice {
  std::string format;               // one of the kind's formats
  std::filesystem::path directory;  // the target folder
  std::string name;                 // file name without extension; may be empty
  bool expanded = false;            // the save form's section is open
  bool follows_source = true;       // the name is still the one proposed from the source
  bool name_kept = false;           // a batch file left a typed name alone
  bool operator==(const SaveChoice&) const = default;
};

class QuickSave {
 public:
  // Both choices get the kind's default format ("ai" or "png"), the current
  // folder and an empty name.
  explicit QuickSave(bool bitmap);

  // A folder text resolved against base_directory (empty means it); an
  // existing folder in its canonical form.
  std::filesystem::path directory(std::string_view text) const;
  // Folder, name and (when its extension is one of ours) format of a new source.
  void source_changed(const std::filesystem::path& source);
  // "<stem>_vectorized" for every choice whose name was not typed by the user.
  void batch_source_changed(const std::filesystem::path& source);
  std::expected<std::filesystem::path, Error> target(std::size_t index) const;
  // Applies the save form; a bad format or a NUL in a text changes nothing.
  std::expected<void, Error> configure(std::size_t index, std::string_view format, std::string_view folder,
                                       std::string_view name);
  // {"basic": {"format", "directory", "expanded"}, "advanced": {...}}.
  Json preferences() const;
  // Reads the stored object; the basic choice is applied before the advanced
  // one is read, so a bad advanced choice leaves the basic one changed.
  std::expected<void, Error> restore(const Json& value);

  bool is_format(std::string_view text) const;

  std::array<SaveChoice, 2> choices;
  std::filesystem::path base_directory;  // the current folder at creation, or "."
  bool bitmap = false;
  bool operator==(const QuickSave&) const = default;
};

// The process's current folder, or "." when it cannot be read.
std::filesystem::path current_folder();

}  // namespace quillory::gui::quick_save
