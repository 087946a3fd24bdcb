/*
 * Runs a tick callback on a single-shot Qt timer that is armed again with whatever delay the
 * callback returns, and stays idle once it returns none.
 */
#include "gui/viewer/timer_source.h"

#include <QTimer>

namespace quillory::gui::viewer {
namespace {

class QtTimerTask final : public TimerTask {
 public:
  QtTimerTask(std::chrono::milliseconds first_delay, TimerTick tick) : tick_(std::move(tick)) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (const auto next = tick_()) timer_.start(*next);
    });
    timer_.start(first_delay);
  }

 private:
  TimerTick tick_;
  // Declared after tick_, so it is destroyed first and its connection goes before the callback
  // does.
  QTimer timer_;
};

}  // namespace

std::unique_ptr<TimerTask> QtTimerSource::start(std::chrono::milliseconds first_delay, TimerTick tick) {
  return std::make_unique<QtTimerTask>(first_delay, std::move(tick));
}

}  // namespace quillory::gui::viewer
