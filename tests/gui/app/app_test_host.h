#pragma once
// The view's surroundings for tests: a clock the test moves by hand, a count
// of redraw requests, the timers the view started (run when the test says),
// and a scratch folder for the preferences file.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "gui/app/quillory_app.h"

namespace quillory::gui::testing {

struct TestHost {
  struct Timer {
    std::chrono::milliseconds delay;
    std::function<void()> task;
  };
  struct State {
    Instant now{};
    int redraws = 0;
    std::vector<Timer> timers;
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  AppHost host() const {
    AppHost host;
    host.now = [state = state] { return state->now; };
    // Weak: the timers the state keeps hold copies of this.
    host.redraw = [weak = std::weak_ptr<State>(state)] {
      if (auto state = weak.lock()) ++state->redraws;
    };
    host.after = [state = state](std::chrono::milliseconds delay, std::function<void()> task) {
      state->timers.push_back(Timer{delay, std::move(task)});
    };
    return host;
  }

  void advance(std::chrono::milliseconds by) const { state->now += by; }
};

}  // namespace quillory::gui::testing
