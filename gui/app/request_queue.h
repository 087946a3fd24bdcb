#pragma once
// The window's one door to the image worker: a queue of (command, page)
// pairs of which at most one runs at a time. The queue's operations are
// members of QuilloryApp (gui/app/quillory_app.h); this header holds the
// texts and timing they share with the window.

#include <chrono>
#include <string_view>

#include "gui/worker/jobs.h"

namespace quillory::gui::request_queue {

// A job younger than this is drawn as if it had not started, so that quick
// jobs do not flash the busy state.
inline constexpr std::chrono::milliseconds kBusyDelay{250};

inline constexpr std::string_view kProcessing = "Processing";
inline constexpr std::string_view kCancelling = "Cancelling";
inline constexpr std::string_view kCancelled = "Cancelled";
inline constexpr std::string_view kReady = "Ready";
inline constexpr std::string_view kWorkerUnavailable = "The image worker is unavailable.";

// Commands that replace the document or its choices wholesale: whatever the
// automatic update was waiting to recompute no longer applies.
bool starts_afresh(const jobs::Command& command);

// Opening a file or pasting an image.
bool opens_image(const jobs::Command& command);

}  // namespace quillory::gui::request_queue
