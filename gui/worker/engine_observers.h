#pragma once
// The small observers the worker hands to each engine call: they turn the
// engine's progress and stage reports into events for the window, keep the
// worker's remembered colour count and fitting outcome up to date, and turn
// the window's cancel request (or a window that stopped listening) into the
// engine's cancellation sentence. They run on the worker thread only, inside
// the engine call they were made for.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/batch/batch_runner.h"
#include "engine/batch/decision_channel.h"
#include "engine/core/json_read.h"
#include "engine/document/image_document.h"
#include "engine/profiles/settings_profile.h"
#include "gui/worker/channel.h"
#include "gui/worker/jobs.h"

namespace quillory::gui::engine_worker {

// A decision as it travels to the worker: the question it answers, or none
// for an answer meant for whatever question is open (the handle's last word).
struct TaggedDecision {
  jobs::OverwriteDecision decision = jobs::OverwriteDecision::cancel;
  std::optional<std::uint64_t> question;
};

// The fitting stage's report for the closing FittingOutcome event.
using FittingReport = std::optional<jobs::event::FittingOutcome>;
// The report of a fitting stage's result: its snapshot status and ran flag.
FittingReport fitting_report(const TaskResult& result);

// The colour count a command asks for: "count" when it is a JSON integer
// from 2 through 24 (3.0 is not an integer here), else the fallback.
std::int32_t input_count(const Json& parameters, std::int32_t fallback);

// Sends progress records as events, or answers the cancellation sentence
// when the window asked to stop or no longer listens.
ProgressObserver progress_observer(const CancelFlag& cancel, Sender<jobs::Event>& events);

// The automatic run's stage reports: the selections of the classification
// and palette stages go to the window; segmentation and fitting settle the
// colour count, fitting also the fitting report.
AutomaticStageObserver automatic_stage_observer(const CancelFlag& cancel, std::int32_t& current_color_count,
                                                const Json& parameters, FittingReport& fitting,
                                                Sender<jobs::Event>& events);

// The stages that finishing a segmentation edit reruns; never fails.
StageObserver edit_stage_observer(std::int32_t& current_color_count, const Json& parameters, FittingReport& fitting);

// One stage report of a settings-profile run: after any stage but the
// palette that ran, the profile's colour count applies; never fails.
void profile_stage_report(std::string_view stage, const TaskResult& result, std::int32_t profile_color_count,
                          std::int32_t& current_color_count, FittingReport& fitting);

// Vector export progress, labelled "Exporting".
SaveProgressObserver export_progress_observer(const CancelFlag& cancel, Sender<jobs::Event>& events);

// Asks the window which of `names` may be overwritten and waits for the
// answer, looking at the cancel flag every 50 ms. A cancel, a window gone
// or a closed decision channel answer cancel; a cancel also raises
// `runner_cancel` when given. Answers tagged for an earlier question are
// dropped. `questions` numbers the questions of this worker.
jobs::OverwriteDecision ask_overwrite(const std::vector<std::string>& names, const CancelFlag& cancel,
                                      std::atomic<bool>* runner_cancel, Sender<jobs::Event>& events,
                                      Receiver<TaggedDecision>& decisions, std::uint64_t& questions);

// What a batch run's observer reads and writes of the dispatcher's state.
// Everything is borrowed for the one run; the dispatcher reads the updates
// when the run returns.
struct BatchObserverState {
  std::filesystem::path& source_path;
  bool& pasted;
  bool& source_has_alpha;
  bool& new_source;  // the run put a new image into the document
  bool& last_event_was_load;
  std::int32_t& current_color_count;
  const SettingsProfile& batch_profile;  // the profile the batch runs with
  SettingsProfile& shown_profile;        // what the settings panels show, built up during the run
};

// The batch run's step reports: a loaded file's preview and the settings in
// force go to the window, then a progress event "{file number} · {step}".
// A cancel from the window also raises the runner's own flag, so that the
// document stops at its next check.
BatchObserver batch_observer(BatchObserverState state, const CancelFlag& cancel, CancelFlag runner_cancel,
                             Sender<jobs::Event>& events);

// The batch run's overwrite question, asked through `ask_overwrite`.
OverwritePrompt overwrite_prompt(const CancelFlag& cancel, CancelFlag runner_cancel, Sender<jobs::Event>& events,
                                 Receiver<TaggedDecision>& decisions, std::uint64_t& questions);

}  // namespace quillory::gui::engine_worker
