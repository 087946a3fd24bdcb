#include "gui/worker/engine_observers.h"

#include <chrono>
#include <utility>

#include "engine/core/pixel_input.h"

namespace quillory::gui::engine_worker {

namespace {

using jobs::Event;
namespace event = jobs::event;

std::expected<void, InputError> cancelled() { return std::unexpected(cancelled_error()); }

bool cancel_requested(const CancelFlag& cancel) { return cancel->load(); }

// The colour count after a segmentation or fitting stage of the automatic
// run: the stage's choice when it made one, else what the command asked for.
void settle_color_count(const AutomaticSelection& selection, const Json& parameters, std::int32_t& current) {
  if (selection.color_count) {
    current = static_cast<std::int32_t>(*selection.color_count);  // kept to 32 bits, as the window shows it
  } else {
    current = input_count(parameters, current);
  }
}

}  // namespace

FittingReport fitting_report(const TaskResult& result) {
  return event::FittingOutcome{static_cast<std::int32_t>(result.snapshot.status), result.ran};
}

std::int32_t input_count(const Json& parameters, std::int32_t fallback) {
  const Json* count = json_read::find(parameters, "count");
  if (count == nullptr || !count->is_number_integer()) return fallback;
  const auto value = json_read::integer_value(*count);
  if (!value || *value < 2 || *value > 24) return fallback;
  return static_cast<std::int32_t>(*value);
}

ProgressObserver progress_observer(const CancelFlag& cancel, Sender<Event>& events) {
  return
      [cancel, &events](const DocumentProgress& progress, const DocumentSnapshot&) -> std::expected<void, InputError> {
        if (cancel_requested(cancel)) return cancelled();
        if (!events.send(event::Progress{progress.stage, static_cast<double>(progress.percent)})) return cancelled();
        return {};
      };
}

AutomaticStageObserver automatic_stage_observer(const CancelFlag& cancel, std::int32_t& current_color_count,
                                                const Json& parameters, FittingReport& fitting, Sender<Event>& events) {
  return [cancel, &current_color_count, &parameters, &fitting, &events](
             std::string_view stage, const TaskResult& result,
             const AutomaticSelection& selection) -> std::expected<void, InputError> {
    if (cancel_requested(cancel)) return cancelled();
    if (stage == "classification" || stage == "palette") {
      const bool palette = stage == "palette";
      event::StageSelection chosen{selection.color_count, selection.settings.clone(), selection.background_chosen,
                                   palette, !palette};
      if (!events.send(std::move(chosen))) return cancelled();
    } else if (stage == "segmentation") {
      settle_color_count(selection, parameters, current_color_count);
    } else if (stage == "fitting") {
      settle_color_count(selection, parameters, current_color_count);
      fitting = fitting_report(result);
    }
    return {};
  };
}

StageObserver edit_stage_observer(std::int32_t& current_color_count, const Json& parameters, FittingReport& fitting) {
  return [&current_color_count, &parameters, &fitting](std::string_view stage,
                                                       const TaskResult& result) -> std::expected<void, InputError> {
    if (result.ran) current_color_count = input_count(parameters, current_color_count);
    if (stage == "fitting") fitting = fitting_report(result);
    return {};
  };
}

void profile_stage_report(std::string_view stage, const TaskResult& result, std::int32_t profile_color_count,
                          std::int32_t& current_color_count, FittingReport& fitting) {
  // The palette stage only offers candidates; the profile's count applies
  // once a later stage has used it.
  if (stage != "palette" && result.ran) current_color_count = profile_color_count;
  if (stage == "fitting") fitting = fitting_report(result);
}

SaveProgressObserver export_progress_observer(const CancelFlag& cancel, Sender<Event>& events) {
  return [cancel, &events](std::int32_t percent) -> std::expected<void, InputError> {
    if (cancel_requested(cancel)) return cancelled();
    if (!events.send(event::Progress{"Exporting", static_cast<double>(percent)})) return cancelled();
    return {};
  };
}

jobs::OverwriteDecision ask_overwrite(const std::vector<std::string>& names, const CancelFlag& cancel,
                                      std::atomic<bool>* runner_cancel, Sender<Event>& events,
                                      Receiver<TaggedDecision>& decisions, std::uint64_t& questions) {
  // Short waits, so that a cancel from the window ends the wait even though
  // no answer comes.
  constexpr auto kDecisionWait = std::chrono::milliseconds(50);
  const std::uint64_t question = ++questions;
  if (!events.send(event::OverwriteQuestion{names, question})) return jobs::OverwriteDecision::cancel;
  while (!cancel_requested(cancel)) {
    auto received = decisions.recv_timeout(kDecisionWait);
    if (received.status == RecvStatus::closed) return jobs::OverwriteDecision::cancel;
    if (received.status == RecvStatus::empty) continue;
    const TaggedDecision& answer = *received.value;
    if (answer.question && *answer.question != question) continue;  // a late answer to an earlier question
    return answer.decision;
  }
  if (runner_cancel != nullptr) runner_cancel->store(true);
  return jobs::OverwriteDecision::cancel;
}

}  // namespace quillory::gui::engine_worker
