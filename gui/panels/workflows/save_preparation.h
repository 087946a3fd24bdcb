#pragma once
// The checks a save makes before its export is queued: it never overwrites
// the image it was made from (by the same path, a hard link or a symbolic
// link), asks before it creates a missing folder or replaces a file, and
// refuses a folder that is a file. Also the name the save prompt proposes.
// The application carries out the decision; nothing here opens a dialog or
// queues a command.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "gui/worker/document_view.h"
#include "gui/worker/jobs.h"

namespace quillory::gui::save_preparation {

inline constexpr std::string_view kSourceRefused =
    "Cannot overwrite the source file. Choose another filename or directory.";
inline constexpr std::string_view kNotAnExport = "Choose a vector or bitmap export.";

// What to do with an export whose target passed the checks.
struct SaveDecision {
  enum class Kind : std::uint8_t {
    queue,          // close the form and queue the export, no page after it
    create_folder,  // ask `question`; confirming creates `folder` and checks again
    replace,        // ask `question`; confirming queues the export
  };
  Kind kind = Kind::queue;
  std::string question{};
  std::filesystem::path folder{};  // the target's folder ("." when it has none)
  bool operator==(const SaveDecision&) const = default;
};

// Checks `target` against the open image's source file (`source` empty when
// no image came from a file) and the file system; fails with one sentence.
std::expected<SaveDecision, std::string> check_target(const std::filesystem::path& target,
                                                      const std::filesystem::path& source);

// The same for an export command and the presented image (null when none):
// only vector and bitmap exports are accepted, and a pasted image has no
// source file to protect.
std::expected<SaveDecision, std::string> check_export(const jobs::Command& command, const jobs::DocumentView* view);

// The save prompt's proposal for a source: its folder ("." when it has none)
// and its stem with the format as extension (art/logo.png, "pdf": art, logo.pdf).
struct SuggestedName {
  std::filesystem::path folder;
  std::string file_name;
  bool operator==(const SuggestedName&) const = default;
};
SuggestedName suggested_name(const std::filesystem::path& source, std::string_view format);

}  // namespace quillory::gui::save_preparation
