#pragma once
// Bringing images in: the texts the window shows when a paste cannot go
// ahead, what a drop on the window hands over and where paths go. The
// operations themselves are members of QuilloryApp (gui/app/quillory_app.h),
// defined in opening.cpp.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/worker/document_view.h"

class QDropEvent;
class QMimeData;
class QObject;

namespace quillory::gui::opening {

inline constexpr std::string_view kOpenPrompt = "Open image";
inline constexpr std::string_view kPasteInBatchMode = "Return to Single image to paste an image.";
inline constexpr std::string_view kNoClipboardImage =
    "No image on the clipboard. Copy an image, then choose Paste image.";
inline constexpr std::string_view kEmptyClipboardImage =
    "The clipboard image is empty. Copy the image again, then choose Paste image.";
inline constexpr std::string_view kAlreadyInQueue = "Already in queue: ";
inline constexpr std::string_view kCannotResolve = "Cannot resolve the source path: ";
inline constexpr std::string_view kOpenOverEdits =
    "Opening another image will discard your palette, segmentation and background edits. Cancel to keep the "
    "current image.";

// What becomes of paths from the open prompt or a drop: outside the batch the
// first path is opened and any others are ignored; into the batch every path
// is queued, as text (bytes that are not UTF-8 shown as U+FFFD), in order.
struct PathPlan {
  std::optional<std::filesystem::path> open;
  std::vector<std::string> add_to_batch;
};
PathPlan plan_paths(const std::vector<std::filesystem::path>& paths, bool to_batch);
// A drop: ignored outright while a job runs; otherwise into the batch in
// batch mode, else the first file opens.
std::optional<PathPlan> plan_drop(const std::vector<std::filesystem::path>& paths, bool busy, bool batch_mode);

// The status line's description of the open source: its file name ("[From
// clipboard]" for a pasted image), two spaces, a middle dot, two spaces and
// its size in pixels, for example "logo.png  ·  640 × 480".
std::string source_description(const jobs::DocumentView& view);

// The local files of a drop, in the order dropped, or nothing when the drag
// started inside this program: the result dragged out of the window and let
// go over it again must not come back in as an image to open.
// `source` is the toolkit's drag source, which it knows only for drags of
// this process.
std::optional<std::vector<std::filesystem::path>> dropped_files(const QMimeData* data, const QObject* source);
std::optional<std::vector<std::filesystem::path>> dropped_files(const QDropEvent& event);

// The save prompt's proposal for a source: its folder ("." when it has none)
// and its stem with the format as extension (art/logo.png, "pdf": art, logo.pdf).
struct SuggestedName {
  std::filesystem::path folder;
  std::string file_name;
  bool operator==(const SuggestedName&) const = default;
};
SuggestedName suggested_name(const std::filesystem::path& source, std::string_view format);

}  // namespace quillory::gui::opening
