#pragma once
// Runs the application's event loop, as the running window does, until a
// condition holds: the window's timers (its result loop among them),
// queued frames and background results all get their turn.

#include <QApplication>
#include <chrono>
#include <functional>
#include <thread>

namespace quillory::gui::testing {

// False when `limit` passed first.
inline bool run_window_until(const std::function<bool()>& done,
                             std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quillory::gui::testing
