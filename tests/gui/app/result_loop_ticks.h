#pragma once
// Runs the result loop as the window's timer would, as fast as the test
// likes: tick after tick until a condition holds.

#include <chrono>
#include <functional>
#include <thread>

#include "gui/app/quillory_app.h"

namespace quillory::gui::testing {

// Ticks until `done` holds; false when 10 s pass first.
inline bool tick_until(QuilloryApp& app, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    app.apply_worker_events();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quillory::gui::testing
