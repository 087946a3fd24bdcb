#pragma once
// The worker thread's side: its state, the receive loop and the dispatcher
// that carries out one command against the document and reports through
// events. Every command ends with exactly one CommandFinished, sent last.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "engine/core/json_read.h"
#include "engine/document/image_document.h"
#include "gui/worker/channel.h"
#include "gui/worker/engine_observers.h"
#include "gui/worker/jobs.h"

namespace quillory::gui::engine_worker {

// The EMF reference device the window read from the screen: pixel width and
// height, millimetre width and height, and the size in thousandths of a millimetre.
using ReferenceDevice = std::array<std::int32_t, 6>;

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
};

// Installs newly opened or pasted bytes as the document's source; gives the
// decoded image's alpha flag or a sentence. The settings are checked always
// and committed only over an earlier source.
std::expected<bool, std::string> admit_source(ImageDocument& document, std::span<const std::uint8_t> bytes,
                                              const std::filesystem::path& name, const Json& settings,
                                              const CancelFlag& cancel);

// Carries out one command; false when the window no longer receives the
// command's closing events, which ends the loop.
bool processor(WorkerState& state, jobs::Command command);

// The receive loop: one command at a time until the command channel closes
// or the window stops listening.
void run(ImageDocument document, std::int32_t initial_color_count, Receiver<jobs::Command>& commands,
         Sender<jobs::Event>& events, const CancelFlag& cancel, Receiver<TaggedDecision>& decisions,
         std::optional<ReferenceDevice> reference_device = std::nullopt);

}  // namespace quillory::gui::engine_worker
