#include "gui/app/request_queue.h"

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "gui/app/quillory_app.h"
#include "gui/app/worker_commands.h"
#include "gui/app/workflow_action.h"

namespace quillory::gui {

namespace request_queue {

bool starts_afresh(const jobs::Command& command) {
  return std::holds_alternative<jobs::command::OpenFile>(command) ||
         std::holds_alternative<jobs::command::PasteImage>(command) ||
         std::holds_alternative<jobs::command::ApplySettings>(command) ||
         std::holds_alternative<jobs::command::RunBatch>(command);
}

bool opens_image(const jobs::Command& command) {
  return std::holds_alternative<jobs::command::OpenFile>(command) ||
         std::holds_alternative<jobs::command::PasteImage>(command);
}

}  // namespace request_queue

void QuilloryApp::enqueue(jobs::Command command, std::optional<Page> page) {
  // A queued command supersedes whatever recomputation was waiting.
  auto_update.disarm();
  if (request_queue::starts_afresh(command)) {
    auto_update.reset();
    // The viewer's scrollbar interaction ends here too once the viewer's
    // input state is part of the view.
  }
  if (worker_commands::is_counted(command)) ++pending_count;
  pending.push_back(PendingJob{std::move(command), page});
  start_pending();
}

void QuilloryApp::start_pending() {
  // An open dialog holds the queue: it moves on at the next enqueue or
  // closing event, never by the dialog closing.
  if (busy || dialog) return;
  if (pending.empty()) return;
  PendingJob job = std::move(pending.front());
  pending.pop_front();
  const bool counted = worker_commands::is_counted(job.command);
  if (counted) --pending_count;
  if (!worker) {
    fail(std::string(request_queue::kWorkerUnavailable));
    return;
  }
  opening = request_queue::opens_image(job.command);
  drag.running_export = std::holds_alternative<jobs::command::ExportDrag>(job.command);
  // Submission clears the worker's cancel request, so a cancellation never
  // outlives the job it was meant for.
  if (auto submitted = worker->submit(std::move(job.command)); !submitted) {
    status = std::move(submitted.error());
    status_is_error = true;
    busy = false;
    request_redraw();
    return;
  }
  job_started = JobStart{now(), status};
  status_is_error = false;
  busy = true;
  progress = 0;
  counted_job = counted ? CountedJob::counted : CountedJob::gesture;
  status = std::string(request_queue::kProcessing);
  page_after_job = job.page;
  // Frames of the first 250 ms are drawn as before the job; this redraw
  // shows the busy state once the job has outlived them.
  host_.after(request_queue::kBusyDelay, [alive = std::weak_ptr<const bool>(alive_), redraw = host_.redraw] {
    if (!alive.expired()) redraw();
  });
  request_redraw();
}

std::expected<std::optional<Page>, std::string> QuilloryApp::close_job(const jobs::Outcome& outcome) {
  // Whatever the worker reports, a job it was asked to stop ends cancelled.
  const bool cancelled = cancellation_requested();
  opening = false;
  busy = false;
  counted_job = CountedJob::none;
  if (batch) {
    batch_queue.selectable = true;
    batch->selectable = true;
  }
  // The drag file is prepared behind the user's back: its failure is the
  // drag panel's to show (with its retry), and must never throw away the
  // jobs the user queued.
  const bool drag_export = std::exchange(drag.running_export, false);
  if (drag_export && !cancelled && !outcome) {
    if (!status_is_error) status = std::string(request_queue::kReady);
    page_after_job.reset();
    request_redraw();
    return std::optional<Page>{};
  }
  if (cancelled || !outcome) {
    std::string failure = cancelled ? std::string(request_queue::kCancelled) : outcome.error();
    page_after_job.reset();
    pending.clear();
    pending_count = 0;
    auto_update.clear_changes();
    status = failure;
    status_is_error = true;
    request_redraw();
    return std::unexpected(std::move(failure));
  }
  if (const auto& reported = *outcome) {
    settings.category = reported->image_type;
    settings.quality = reported->quality;
    settings.palette_mode = reported->palette_mode;
    classification = *reported;
    persist();
  }
  // A failure reported during the job stays visible.
  if (!status_is_error) status = std::string(request_queue::kReady);
  std::optional<Page> page = std::exchange(page_after_job, std::nullopt);
  request_redraw();
  return page;
}

void QuilloryApp::cancel_work() {
  auto_update.clear_changes();
  pending.clear();
  pending_count = 0;
  page_after_job.reset();
  if (busy) counted_job = CountedJob::counted;
  if (worker) worker->cancel();
  // A running job still closes through its closing event, which turns
  // "Cancelling" into "Cancelled"; with nothing running no event will come,
  // so the queue's cancellation is complete at once.
  status = std::string(busy ? request_queue::kCancelling : request_queue::kCancelled);
}

void QuilloryApp::close_document() {
  source_size_choice = SourceSizeChoice::no_choice;
  source_size_applied = false;
  classification.reset();
  classification_reported = false;
  // The viewer's scrollbar interaction ends here too once that state is part
  // of the view. A prepared drag file belongs to the image that went.
  drag.invalidate();
  if (source_image) workflows.retired_images.push_back(std::move(source_image));
  source_image.reset();
  if (view && view->segmentation_image) workflows.retired_images.push_back(std::move(*view->segmentation_image));
  view.reset();
}

bool QuilloryApp::cancellation_requested() const { return worker && worker->cancellation_requested(); }

namespace {

// The automatic update's slot of a tuning page, if `page` is one.
std::optional<std::size_t> tuning_slot(std::optional<Page> page) {
  if (page == Page::PaletteSelection) return 0;
  if (page == Page::ImageSegmentation) return 1;
  if (page == Page::PathSmoothing) return 2;
  return std::nullopt;
}

}  // namespace

void QuilloryApp::process(std::string_view stage, std::optional<Page> page) {
  // A recalculation asked for now supersedes the one the debounce waits for.
  if (const auto slot = tuning_slot(auto_update.page)) auto_update.pending[*slot] = false;
  auto_update.disarm();
  jobs::Parameters parameters = task_input();
  if (stage == "fitting" && settings.advanced && wizard.page == Page::PathSmoothing) stage = "vectors";

  PaletteEditState& shown_palette = workflows.palette_edits[0];
  std::optional<std::string_view> question;
  if (stage == "palette" && shown_palette.customized) {
    question = dispatch::kRecalculatePalette;
  } else if (stage == "fitting" && view && view->edits_committed &&
             document_segmentation_key(settings) != view->stage_keys.segmentation) {
    question = dispatch::kRecalculateSegmentation;
  } else if (stage == "segmentation" && view && view->can_undo) {
    question = dispatch::kRecalculateSegmentation;
  }
  if (question) {
    auto confirmed = std::make_shared<const WorkflowAction>(
        WorkflowAction{workflow::RunWithSettings{std::move(parameters), stage, page}});
    dialog = Form{form::Confirm{std::string(*question), std::move(confirmed)}};
    request_redraw();
    return;
  }
  if (stage == "palette") {
    shown_palette.customized = false;
    shown_palette.backup = settings.palette;
  }
  enqueue(jobs::command::ProcessStage{std::move(parameters), stage}, page);
}

void QuilloryApp::leave_mode(std::optional<jobs::Command> command, Page target) {
  if (wizard.page == Page::WizardMode && !batch && !source_size_applied) {
    if (source_size_choice == SourceSizeChoice::no_choice) {
      source_size_applied = true;
    } else {
      const bool shrink = source_size_choice == SourceSizeChoice::shrink;
      enqueue(jobs::command::ShrinkSource{shrink}, command ? std::nullopt : std::optional<Page>(target));
      // Without a command the page changes when the shrink job closes. A
      // command must not run on a source whose size was never settled: when
      // the shrink could not be submitted, the command is dropped too.
      if (!command || !busy) return;
    }
  }
  if (!command) {
    wizard.page = target;
    page_changed();
    return;
  }
  enqueue(std::move(*command), target);
}

}  // namespace quillory::gui
