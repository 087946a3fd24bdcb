#pragma once
// The worker thread's side: its state, the receive loop and the dispatcher
// that carries out one command against the document and reports through
// events. Every command ends with exactly one CommandFinished, sent last.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "engine/document/image_document.h"
#include "gui/worker/channel.h"
#include "gui/worker/engine_observers.h"
#include "gui/worker/jobs.h"
#include "gui/worker/presentation.h"
#include "gui/worker/worker_exports.h"

namespace quillory::gui::engine_worker {

// The largest image file the worker reads: the decoders never produce more
// than this many pixel bytes, and no image file they accept needs more
// bytes than that to say so. Reading is refused beyond it, before any of
// the file is held in memory.
inline constexpr std::uint64_t kLargestSourceFile = std::uint64_t{2147483647} * 4;

// What the worker thread owns between commands.
struct WorkerState {
  Sender<jobs::Event>& events;
  Receiver<TaggedDecision>& decisions;
  ImageDocument document;
  std::filesystem::path source_path;  // "clipboard.png" inside a folder for a pasted image
  CancelFlag cancel;                  // the window's flag
  std::int32_t current_color_count = 0;
  bool source_has_alpha = false;
  bool pasted = false;
  std::optional<ReferenceDevice> reference_device;
  std::uint64_t questions = 0;  // overwrite questions asked so far
  // The document's source as the window draws it, made once per new source.
  std::optional<jobs::RenderImage> source_image;
  DisplayScene display;
};

// The whole file, refused with "Cannot open {path}: {system text}" when it
// cannot be read, is larger than `limit`, or does not fit in memory.
std::expected<std::vector<std::uint8_t>, Error> read_source_file(const std::filesystem::path& path,
                                                                 std::uint64_t limit = kLargestSourceFile);

// Carries out one command; false when the window no longer receives the
// command's closing events, which ends the loop.
bool processor(WorkerState& state, jobs::Command command);

// The receive loop: one command at a time until the command channel closes
// or the window stops listening.
void run(ImageDocument document, std::int32_t initial_color_count, Receiver<jobs::Command>& commands,
         Sender<jobs::Event>& events, const CancelFlag& cancel, Receiver<TaggedDecision>& decisions,
         std::optional<ReferenceDevice> reference_device = std::nullopt);

}  // namespace quillory::gui::engine_worker
