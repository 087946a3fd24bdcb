#pragma once
// Timers the viewer schedules (the scrollbar's page repeat), behind a small
// interface so that tests drive time by hand.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace quillory::gui::viewer {

// A running timer; dropping it cancels it.
class TimerTask {
 public:
  virtual ~TimerTask() = default;
};

// Fires once after the first delay; each firing answers the delay until the
// next one, or none to stop.
using TimerTick = std::function<std::optional<std::chrono::milliseconds>()>;

class TimerSource {
 public:
  virtual ~TimerSource() = default;
  virtual std::unique_ptr<TimerTask> start(std::chrono::milliseconds first_delay, TimerTick tick) = 0;
};

// Timers on the UI thread's event loop.
class QtTimerSource final : public TimerSource {
 public:
  std::unique_ptr<TimerTask> start(std::chrono::milliseconds first_delay, TimerTick tick) override;
};

}  // namespace quillory::gui::viewer
