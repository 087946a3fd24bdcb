/*
 * Builds the callbacks that run inside engine calls and pass their reports to the window's event
 * channel. The closures copy the cancel flag but hold the channels, the colour count and the
 * fitting report by reference, so those must outlive the engine call. A raised flag and a failed
 * send come back as the same cancellation error, which makes the engine call end early.
 * ask_overwrite is the place that blocks: it sends a numbered question and then polls the decision
 * channel for the matching answer.
 */
#include "gui/worker/engine_observers.h"

#include <chrono>
#include <limits>
#include <utility>

#include "engine/core/broken_invariant.h"
#include "engine/core/pixel_input.h"

namespace quillory::gui::engine_worker {

namespace {

using jobs::Event;
namespace event = jobs::event;

std::expected<void, InputError> cancelled() { return std::unexpected(cancelled_error()); }

bool cancel_requested(const CancelFlag& cancel) { return cancel->load(); }

// The window's thumbnail of a loaded batch file. The decoders give sides
// within 32 bits; a larger one here is a broken document.
jobs::Bitmap preview_of(const PreparedImage& image) {
  // The check stands before the casts because narrowing would hide the problem: a side of
  // 4294967296 would become 0 in 32 bits.
  constexpr std::uint64_t kLargestSide = std::numeric_limits<std::uint32_t>::max();
  check_invariant(image.width <= kLargestSide && image.height <= kLargestSide, "engine dimensions match BGRA bytes");
  return jobs::Bitmap::preview(static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height),
                               image.pixels);
}

// The colour count after a segmentation or fitting stage of the automatic
// run: the stage's choice when it made one, else what the command asked for.
void settle_color_count(const AutomaticSelection& selection, const Json& parameters, std::int32_t& current) {
  // With a stage choice of 7 and a command count of 12 the result is 7; without a stage choice it
  // is 12, and with neither the current count stays.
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
  // A count of 24 is taken, while 1 and 25 give the fallback. The test for a value comes first,
  // since an integer that cannot be read as one leaves nothing to compare.
  if (!value || *value < 2 || *value > 24) return fallback;
  return static_cast<std::int32_t>(*value);
}

ProgressObserver progress_observer(const CancelFlag& cancel, Sender<Event>& events) {
  return
      [cancel, &events](const DocumentProgress& progress, const DocumentSnapshot&) -> std::expected<void, InputError> {
        if (cancel_requested(cancel)) return cancelled();
        // A failed send means that nobody receives the events any more, so the engine is told to
        // stop just as if the user had cancelled.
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
      // One branch serves both stages: the last two flags are `palette` and its opposite, so the
      // window gets false, true after classification and true, false after the palette stage. The
      // settings are cloned because the selection is a const reference and cannot be moved from.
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
    // A stage that was skipped leaves the count alone. Passing the current count as the fallback
    // does the same for a command without a usable "count".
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
  // The report is stored even for a fitting stage that did not run; the ran flag inside it tells
  // the two cases apart.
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
  // The number rises before the question is sent, so an answer that still carries the number of an
  // earlier question can be told from one to this question.
  const std::uint64_t question = ++questions;
  if (!events.send(event::OverwriteQuestion{names, question})) return jobs::OverwriteDecision::cancel;
  while (!cancel_requested(cancel)) {
    auto received = decisions.recv_timeout(kDecisionWait);
    // A closed channel can bring no further answer, so waiting on would last until a cancel. This
    // way out, like the failed send above, does not raise `runner_cancel`.
    if (received.status == RecvStatus::closed) return jobs::OverwriteDecision::cancel;
    if (received.status == RecvStatus::empty) continue;
    const TaggedDecision& answer = *received.value;
    // While question 3 is open, an answer tagged 2 is dropped and the wait goes on; one tagged 3
    // or carrying no tag is returned.
    if (answer.question && *answer.question != question) continue;  // a late answer to an earlier question
    return answer.decision;
  }
  // Reached when the loop ends because of the window's cancel. Raising the runner's flag stops the
  // batch itself, not just this question.
  if (runner_cancel != nullptr) runner_cancel->store(true);
  return jobs::OverwriteDecision::cancel;
}

BatchObserver batch_observer(BatchObserverState state, const CancelFlag& cancel, CancelFlag runner_cancel,
                             Sender<Event>& events) {
  // The closure is not mutable, yet it can update the dispatcher's fields: the members of `state`
  // are references, and writing through them leaves the captured copy unchanged.
  return [state, cancel, runner_cancel = std::move(runner_cancel),
          &events](const BatchEvent& step) -> std::expected<void, InputError> {
    // These fields are written before the cancel test further down, so that after a cancelled run
    // run_batch can still see whether loading was the last thing reported.
    state.last_event_was_load = step.kind == "load";
    state.source_path = std::filesystem::path(std::string(step.source));
    state.pasted = false;
    // A report without progress marks a step of the file and may change the shown settings. One
    // with progress skips this block and ends in the Progress event alone.
    if (step.progress == nullptr) {
      if (step.kind == "load") {
        state.new_source = true;
        state.current_color_count = state.batch_profile.color_count;
        // Restarting from the batch's profile keeps the settings and counts chosen for the
        // previous file from showing up on the next one.
        state.shown_profile = state.batch_profile;
        // Each file starts on the batch's settings; the panels show them
        // over plain white until the file's own background is known.
        state.shown_profile.settings.background = {1.0F, 1.0F, 1.0F, 1.0F};
        if (step.image) {
          state.source_has_alpha = step.image->second;
          const PreparedImage& loaded = step.snapshot.original;
          if (!events.send(event::BatchPreview{std::string(step.source), preview_of(loaded)})) {
            return cancelled();
          }
        }
        if (!events.send(event::ShowProfile{state.shown_profile, false})) return cancelled();
      } else if (step.kind == "fitting" || step.kind == "smoothing" || step.kind == "segmentation") {
        state.shown_profile.settings = step.snapshot.settings;
        if (step.colors) {
          const auto chosen = static_cast<std::int32_t>(*step.colors);  // a count of 2..256 colours
          state.current_color_count = chosen;
          state.shown_profile.color_count = chosen;
          state.shown_profile.palette_color_count = chosen;
        }
        if (!events.send(event::ShowProfile{state.shown_profile, step.colors.has_value()})) return cancelled();
      }
    }
    if (cancel_requested(cancel)) {
      // The cancel has to reach two places: the runner's own flag stops work that checks it, and
      // the returned error ends this report.
      runner_cancel.request_stop();
      return cancelled();
    }
    const double percent = step.progress != nullptr ? static_cast<double>(step.progress->percent) : 0.0;
    if (!events.send(event::Progress{batch_runner::progress_label(step.index, step.kind), percent})) {
      return cancelled();
    }
    return {};
  };
}

OverwritePrompt overwrite_prompt(const CancelFlag& cancel, CancelFlag runner_cancel, Sender<Event>& events,
                                 Receiver<TaggedDecision>& decisions, std::uint64_t& questions) {
  return [cancel, runner_cancel = std::move(runner_cancel), &events, &decisions,
          &questions](const std::vector<std::string>& names) {
    // The raw pointer stays valid during the call because the closure keeps its own
    // `runner_cancel`.
    return ask_overwrite(names, cancel, runner_cancel.operator->(), events, decisions, questions);
  };
}

}  // namespace quillory::gui::engine_worker
