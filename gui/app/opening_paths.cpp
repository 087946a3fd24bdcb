// Where the paths chosen in the open prompt or dropped on the window go: one
// image to QuilloryApp::open, or all of them into the batch.
#include "gui/app/opening.h"

#include <utility>

#include "gui/app/quillory_app.h"

namespace quillory::gui {
namespace {

// Runs a prompt's answer only while the view still exists.
template <typename Handler>
prompts::AnswerHandler while_alive(std::weak_ptr<const bool> alive, Handler handler) {
  return [alive = std::move(alive), handler = std::move(handler)](prompts::Answer answer) mutable {
    if (alive.expired()) return;
    handler(std::move(answer));
  };
}

void take_paths(QuilloryApp& app, opening::PathPlan plan) {
  if (plan.open) app.open(*plan.open);
  if (!plan.add_to_batch.empty()) app.add_batch_files(std::move(plan.add_to_batch));
}

}  // namespace

void QuilloryApp::choose_files(bool batch_files) {
  if (busy) return;
  // A recomputation must not start behind the prompt.
  auto_update.clear_changes();
  if (!prompts) return;
  prompts::OpenRequest request{std::string(opening::kOpenPrompt), true, false, batch_files};
  prompts->open(request, while_alive(alive_, [this, batch_files](prompts::Answer answer) {
                  if (auto* failure = std::get_if<prompts::Failure>(&answer)) {
                    fail(std::move(failure->text));
                    return;
                  }
                  // Dismissed: nothing; otherwise the first file, or all of them into the batch.
                  if (auto* paths = std::get_if<prompts::Paths>(&answer)) {
                    take_paths(*this, opening::plan_paths(*paths, batch_files));
                  }
                }));
}

void QuilloryApp::drop_files(const std::vector<std::filesystem::path>& paths) {
  auto plan = opening::plan_drop(paths, busy, batch.has_value());
  if (!plan) return;
  take_paths(*this, std::move(*plan));
  request_redraw();
}

}  // namespace quillory::gui
