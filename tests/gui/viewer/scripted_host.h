#pragma once
// A stand-in for the application around the viewer: it holds the viewer
// state and a document picture, answers the questions the viewer asks from
// plain fields, and records what the viewer hands back. Its timers run only
// when a test fires them.

#include <QImage>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/viewer/viewer_state.h"

namespace quillory::gui::viewer::testing {

class ManualTimers final : public TimerSource {
 public:
  struct Entry {
    TimerTick tick;
    std::shared_ptr<bool> live = std::make_shared<bool>(true);
    std::optional<std::chrono::milliseconds> next;  // none once stopped
  };

  std::unique_ptr<TimerTask> start(std::chrono::milliseconds first_delay, TimerTick tick) override {
    entries_.push_back(std::make_shared<Entry>(Entry{std::move(tick), std::make_shared<bool>(true), first_delay}));
    return std::make_unique<Task>(entries_.back()->live);
  }

  // The delay the newest timer waits for; none when it stopped or was cancelled.
  std::optional<std::chrono::milliseconds> pending() const {
    if (entries_.empty() || !*entries_.back()->live) return std::nullopt;
    return entries_.back()->next;
  }
  // Lets the newest timer's delay pass.
  void fire() {
    const std::shared_ptr<Entry> entry = entries_.back();
    if (!*entry->live || !entry->next) return;
    entry->next = entry->tick();
  }
  std::size_t started() const { return entries_.size(); }

 private:
  struct Task final : TimerTask {
    explicit Task(std::shared_ptr<bool> live) : live_(std::move(live)) {}
    ~Task() override { *live_ = false; }
    std::shared_ptr<bool> live_;
  };
  std::vector<std::shared_ptr<Entry>> entries_;
};

class ScriptedHost final : public ViewerHost {
 public:
  ViewerState state;
  std::optional<ViewerDocument> picture;
  EditPage page = EditPage::kNone;
  bool dialog = false;
  bool running = false;
  bool other_jobs = false;
  bool locked = false;
  bool picking = false;
  std::optional<std::string> pick_failure;
  std::vector<std::array<float, 4>> picks;
  std::vector<std::pair<EditPage, Json>> gestures;
  std::string status;
  bool status_error = false;
  int redraws = 0;
  int opens = 0;
  ManualTimers manual_timers;
  std::function<void()> on_redraw;

  // Opens a document whose source is a width x height picture.
  void open(int width, int height) {
    auto image = std::make_shared<QImage>(width, height, QImage::Format_ARGB32);
    image->fill(0xFF808080);
    picture = ViewerDocument{std::move(image), std::nullopt, nullptr, nullptr};
    state.viewer_view.scene_size = {static_cast<double>(width), static_cast<double>(height)};
  }

  ViewerState& viewer_state() override { return state; }
  const ViewerDocument* document() const override { return picture ? &*picture : nullptr; }
  EditPage edit_page() const override { return page; }
  bool dialog_shown() const override { return dialog; }
  bool job_running() const override { return running; }
  bool non_gesture_job_pending() const override { return other_jobs; }
  bool scrollbars_locked() const override { return locked; }
  bool picking_palette_color() const override { return picking; }
  std::expected<void, std::string> pick_palette_color(const std::array<float, 4>& bgra) override {
    picks.push_back(bgra);
    if (pick_failure) return std::unexpected(*pick_failure);
    picking = false;
    return {};
  }
  void queue_gesture(EditPage on, Json gesture) override { gestures.emplace_back(on, std::move(gesture)); }
  void show_status(std::string text, bool error) override {
    status = std::move(text);
    status_error = error;
  }
  void open_image() override { ++opens; }
  void redraw() override {
    ++redraws;
    if (on_redraw) on_redraw();
  }
  TimerSource& timers() override { return manual_timers; }
};

}  // namespace quillory::gui::viewer::testing
