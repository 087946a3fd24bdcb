#pragma once
// The 30 ms result loop: the only place where the window reads what the
// image worker sends. Each tick takes every waiting event without blocking
// and applies it to the view in arrival order (QuilloryApp::apply_worker_events,
// defined in result_loop.cpp); the timer belongs to the window, so the loop
// ends with the window and the view it owns.

#include <chrono>
#include <functional>

class QObject;
class QTimer;

namespace quillory::gui::result_loop {

inline constexpr std::chrono::milliseconds kInterval{30};

// Starts the repeating timer owned by `owner`, calling `tick` on the UI
// thread every interval.
QTimer* start(QObject* owner, std::function<void()> tick);

}  // namespace quillory::gui::result_loop
