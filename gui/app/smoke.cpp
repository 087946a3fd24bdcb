#include "gui/app/smoke.h"

#include <QCoreApplication>
#include <system_error>

#include "gui/app/quillory_app.h"
#include "gui/worker/path_text.h"

namespace quillory::gui {

namespace smoke {

std::expected<void, std::string> check_output(const std::filesystem::path& output) {
  std::error_code error;
  const auto size = std::filesystem::file_size(output, error);
  if (error) {
    return std::unexpected("The smoke run's export left no file at " + path_text::lossy(output) + ": " +
                           error.message() + ".");
  }
  if (size == 0)
    return std::unexpected("The smoke run's export left an empty file at " + path_text::lossy(output) + ".");
  return {};
}

Ending ending(const SmokeRun& run) {
  if (!run.exit_code) return {1, std::string(kEndedEarly)};
  return {*run.exit_code, run.failure};
}

}  // namespace smoke

void QuilloryApp::open_at_start(const std::filesystem::path& image) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(image, error);
  if (error) {
    fail("Cannot resolve the source path: " + error.message() + ".");
    return;
  }
  enqueue(jobs::command::OpenFile{std::move(absolute), task_input()}, Page::WizardMode);
}

void QuilloryApp::start_smoke(std::filesystem::path image, std::filesystem::path output) {
  smoke_output = std::move(output);
  smoke_exported = false;
  // A test may have put its own quit in place; the program ends its loop.
  std::function<void(int)> quit = std::move(smoke.quit);
  smoke = smoke::SmokeRun{};
  smoke.quit = quit ? std::move(quit) : [](int code) { QCoreApplication::exit(code); };
  open_at_start(image);
  // An image that cannot be resolved, or a worker that is not there, leaves
  // nothing queued or running: nothing would ever end the run.
  if (!busy && pending.empty() && !dialog && status_is_error) end_smoke(1, status);
}

bool QuilloryApp::smoke_running() const { return smoke_output.has_value() && smoke.step != smoke::Step::ended; }

void QuilloryApp::end_smoke(int code, std::string failure) {
  if (!smoke_running()) return;
  smoke.step = smoke::Step::ended;
  smoke.exit_code = code;
  smoke.failure = std::move(failure);
  if (smoke.quit) smoke.quit(code);
}

void QuilloryApp::smoke_job_closed(bool succeeded, const std::string& failure) {
  if (!smoke_running()) return;
  // Any job that fails during the run, the user's own included, fails it.
  if (!succeeded) {
    end_smoke(1, failure);
    return;
  }
  const bool traced = view && view->current_scene;
  switch (smoke.step) {
    case smoke::Step::opening: smoke.step = traced ? smoke::Step::export_wanted : smoke::Step::automatic_wanted; break;
    case smoke::Step::automatic:
      if (traced) {
        smoke.step = smoke::Step::export_wanted;
      } else {
        end_smoke(1, std::string(smoke::kNoVectorResult));
      }
      break;
    case smoke::Step::exporting: {
      // The export's own close: the file it wrote decides the result.
      auto written = smoke::check_output(*smoke_output);
      if (written) {
        end_smoke(0, {});
      } else {
        end_smoke(1, std::move(written.error()));
      }
      break;
    }
    default:
      // A job of the user's, between two of the run's own.
      break;
  }
}

void QuilloryApp::smoke_submit_next() {
  if (!smoke_running()) return;
  if (smoke.step != smoke::Step::automatic_wanted && smoke.step != smoke::Step::export_wanted) return;
  if (busy || !pending.empty() || dialog || !worker) return;
  smoke::Step running;
  if (smoke.step == smoke::Step::automatic_wanted) {
    running = smoke::Step::automatic;
    enqueue(jobs::command::RunAutomatic{task_input()}, Page::ReviewResult);
  } else {
    running = smoke::Step::exporting;
    smoke_exported = true;
    enqueue(jobs::command::ExportVector{*smoke_output, export_options()});
  }
  if (busy) {
    smoke.step = running;
  } else {
    // The submission itself failed; its sentence is on the status line.
    end_smoke(1, status);
  }
}

void QuilloryApp::smoke_worker_lost() {
  if (smoke_running()) end_smoke(1, std::string(jobs::kWorkerStoppedUnexpectedly));
}

}  // namespace quillory::gui
