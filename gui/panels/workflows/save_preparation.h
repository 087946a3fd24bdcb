#pragma once
// The checks a save makes before its export is queued: it never overwrites
// the image it was made from (by the same path, a hard link or a symbolic
// link), asks before it creates a missing folder or replaces a file, and
// refuses a folder that is a file. Also the name the save prompt proposes.
// The application carries out the decision; nothing here opens a dialog or
// queues a command.

#include <array>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "gui/widgets/bitmap_size.h"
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

// The texts of the bitmap form's Width, Height and Percent fields for a size
// entry: whole pixels, and the scale in percent with one decimal.
std::array<std::string, 3> size_field_texts(PixelSize size, double scale);

// A save commits at most one size field the user edited without "Apply": the
// first whose trimmed text differs from what the form would show, in the
// order percent, height, width, so an edited percent wins. The result is the
// BitmapSize field (0 width, 1 height, 2 scale).
std::optional<std::size_t> edited_size_field(const std::array<std::string, 3>& typed,
                                             const std::array<std::string, 3>& shown);

inline constexpr std::string_view kNoImageToSave = "Open and vectorize an image before saving.";
inline constexpr std::string_view kFlatteningUnconfirmed =
    "This format may discard transparency. Select Confirm flattening before saving, or choose PNG.";

// Why a bitmap save cannot go ahead, if it cannot: no image presented, or a
// format without transparency for an image that has some and is to be left
// transparent, unless the user confirmed the flattening.
std::optional<std::string_view> bitmap_refusal(const jobs::DocumentView* view, std::string_view format,
                                               std::int32_t background_mode, bool flatten_confirmed);
// Whether the export flattens: PNG keeps transparency and never does.
bool flattens(std::string_view format, bool flatten_confirmed);

}  // namespace quillory::gui::save_preparation
