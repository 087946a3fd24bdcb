#pragma once
// The window's side of dragging the result out as a file. A drag must offer
// a file that already exists, so while the "Export result" page is shown and
// the window is idle a drag file is kept prepared by the worker; a change of
// the result, the export options or the drag format makes it stale and asks
// for a new one. The preparation is idle, preparing, ready or failed; the drag
// in progress holds the file it drags.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/core/json_read.h"
#include "gui/worker/drag_file.h"
#include "gui/worker/jobs.h"

namespace quillory::gui {

class QuilloryApp;
struct Scene;

namespace drag_result {

inline constexpr std::string_view kPreparationCancelled = "Preparation cancelled";
inline constexpr std::string_view kDragging = "Dragging vector file";
inline constexpr std::string_view kDropped = "Vector file dropped";
inline constexpr std::string_view kDragCancelled = "Drag cancelled";
inline constexpr std::string_view kPreviewText = "Vector file";
inline constexpr std::string_view kFolderName = "drag-exports";

// The folder "drag-exports" beside the preferences file.
std::filesystem::path drag_folder(const std::filesystem::path& preferences_path);

// Files handed to a receiving application stay on disk, since the receiver
// may read them after the drop; without a sweep they would pile up for ever.
// Removes the subfolders "{process id}-{n}" of `folder` whose process is no
// longer running (as `running` tells) and that were last changed more than a
// day before `now`. Anything else (other names, a running process, a young
// folder) is left alone; a failure only goes to standard error. Returns the
// folders removed.
std::vector<std::filesystem::path> remove_stale_exports(const std::filesystem::path& folder,
                                                        std::filesystem::file_time_type now,
                                                        const std::function<bool(std::uint32_t)>& running);

// How the platform's drag ended, or that it left the window.
enum class SystemDrag : std::uint8_t {
  began,      // the drag left the window and the system took the file
  dropped,    // a receiver accepted the drop
  cancelled,  // the user let go over nothing that accepts it, or pressed Escape
  lost,       // the system could not hand the file over at all (the file is not kept)
  failed,     // the drag broke after the receiver may have seen the file
};

}  // namespace drag_result

struct DragResult {
  // What a prepared file was made from.
  struct Key {
    Json options;                         // the export options object of the request
    std::shared_ptr<const Scene> result;  // the document view's vector result, compared by identity
    bool advanced = false;                // the interface mode
    std::string format;                   // the drag format of that mode
    std::uint64_t request = 0;

    // Whether a file made from this key still fits the view's current state.
    bool matches(const QuilloryApp& app) const;
  };

  struct Idle {};
  struct Preparing {
    Key key;
  };
  struct Ready {
    Key key;
    std::shared_ptr<const jobs::DragFile> file;
  };
  struct Failed {
    std::string message;
    Key key;
  };
  using Preparation = std::variant<Idle, Preparing, Ready, Failed>;

  Preparation preparation = Idle{};
  // The drag in progress: the file it drags, whether the system took the
  // payload, and the minimize choice captured when it began.
  std::shared_ptr<const jobs::DragFile> active;
  bool payload_taken = false;
  bool minimize = false;
  std::uint64_t counter = 0;
  // The running job is a drag export (set when it is submitted).
  bool running_export = false;

  void invalidate() { preparation = Idle{}; }
  // A preparation in flight becomes failed with "Preparation cancelled".
  void cancel_preparation();
  // The worker's answer for request `request`: taken only while that very
  // request is being prepared; any other answer is stale and dropped (which
  // removes its folder). Returns whether it was taken.
  bool answer(jobs::event::DragFileReady event);

  bool is_preparing() const { return std::holds_alternative<Preparing>(preparation); }
  const Ready* ready() const { return std::get_if<Ready>(&preparation); }
  const Failed* failed() const { return std::get_if<Failed>(&preparation); }
};

}  // namespace quillory::gui
