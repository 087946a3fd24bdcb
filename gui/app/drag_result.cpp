/*
 * Exports the finished result to a file ahead of time, so that it is ready when the user drags it
 * out of the window. prepare_drag stamps each export with a key made of the scene, mode, format,
 * options and a request number, and the worker's answer turns the preparation from Preparing into
 * Ready or Failed. begin_result_drag then pins the ready file as the active drag,
 * result_drag_payload hands out its path, and a system event, a release inside the window or a
 * cancellation ends it. Folders left by earlier processes are cleared separately, by age and
 * owner.
 */
#include "gui/app/drag_result.h"

#include <charconv>
#include <cstdio>
#include <system_error>
#include <utility>

#include "engine/core/platform.h"
#include "gui/app/quillory_app.h"
#include "gui/app/request_queue.h"

namespace quillory::gui {

namespace drag_result {

// The folder sits beside the preferences file: only the last part of the path is exchanged.
std::filesystem::path drag_folder(const std::filesystem::path& preferences_path) {
  std::filesystem::path folder = preferences_path;
  folder.replace_filename(std::string(kFolderName));
  return folder;
}

namespace {

// The process id of a subfolder named "{process id}-{n}", or none for any
// other name (which this program never made and so never removes).
std::optional<std::uint32_t> owner_of(const std::string& name) {
  // Both halves have to be whole unsigned numbers, and the second is parsed only to check that.
  // "412-7" gives 412, while "-7", "412-", "412-7a" and "412-7-1" give none.
  const auto dash = name.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == name.size()) return std::nullopt;
  std::uint32_t pid = 0;
  const char* first = name.data();
  const char* middle = first + dash;
  if (auto [end, error] = std::from_chars(first, middle, pid); error != std::errc{} || end != middle) {
    return std::nullopt;
  }
  std::uint64_t counter = 0;
  const char* last = first + name.size();
  if (auto [end, error] = std::from_chars(middle + 1, last, counter); error != std::errc{} || end != last) {
    return std::nullopt;
  }
  return pid;
}

}  // namespace

// Removes a folder only when its name carries a process id, that process is no longer running and
// its last change is more than a day old. The clock and the process check are passed in, so the
// caller decides both. Returns the folders that were really removed.
std::vector<std::filesystem::path> remove_stale_exports(const std::filesystem::path& folder,
                                                        std::filesystem::file_time_type now,
                                                        const std::function<bool(std::uint32_t)>& running) {
  std::vector<std::filesystem::path> removed;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  // No drag-exports folder yet: nothing was ever left behind.
  if (error) return removed;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const std::filesystem::directory_entry& entry = *entries;
    std::error_code kind_error;
    // is_directory follows links, so a link to a directory has to be ruled out separately.
    if (!entry.is_directory(kind_error) || entry.is_symlink(kind_error)) continue;
    const auto owner = owner_of(entry.path().filename().string());
    if (!owner || running(*owner)) continue;
    std::error_code time_error;
    const auto changed = entry.last_write_time(time_error);
    // Exactly 24 hours still counts as recent, and so does a time in the future. A folder whose
    // time cannot be read is kept.
    if (time_error || now - changed <= std::chrono::hours(24)) continue;
    std::error_code remove_error;
    std::filesystem::remove_all(entry.path(), remove_error);
    if (remove_error) {
      // One folder that cannot be removed is reported and skipped; the rest are still looked at.
      std::fprintf(stderr, "Cannot remove unused drag export %s: %s\n", entry.path().string().c_str(),
                   remove_error.message().c_str());
      continue;
    }
    removed.push_back(entry.path());
  }
  return removed;
}

}  // namespace drag_result

// Changes nothing unless an export is under way. The key is moved out first because assigning the
// new state destroys the one it lives in, and it is kept in the failure so that prepare_drag does
// not restart the same export.
void DragResult::cancel_preparation() {
  if (auto* preparing = std::get_if<Preparing>(&preparation)) {
    Key key = std::move(preparing->key);
    preparation = Failed{std::string(drag_result::kPreparationCancelled), std::move(key)};
  }
}

bool DragResult::answer(jobs::event::DragFileReady event) {
  const auto* preparing = std::get_if<Preparing>(&preparation);
  // An answer counts only for the request now being waited for. One that arrives after a
  // cancellation or for an older request returns false and leaves the state alone.
  if (!preparing || preparing->key.request != event.request) return false;
  // Copied before the assignment below, which destroys the state that preparing points into.
  Key key = preparing->key;
  if (event.outcome) {
    preparation = Ready{std::move(key), std::move(*event.outcome)};
  } else {
    preparation = Failed{std::move(event.outcome.error()), std::move(key)};
  }
  return true;
}

namespace {

// A missing option or one of another type counts as different, so a doubtful key leads to a fresh
// export rather than to reuse.
bool text_equals(const Json& options, const char* name, const std::string& expected) {
  const auto found = options.find(name);
  return found != options.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

bool flag_equals(const Json& options, const char* name, bool expected) {
  const auto found = options.find(name);
  return found != options.end() && found->is_boolean() && found->get<bool>() == expected;
}

// The command keeps its format as a view, so it must be one of the literal
// names; anything else becomes the empty name, which the worker refuses.
std::string_view format_name(const std::string& format) {
  static constexpr std::string_view kFormats[] = {"ai", "dxf", "emf", "eps", "pdf", "svg"};
  for (std::string_view name : kFormats) {
    if (name == format) return name;
  }
  return {};
}

// Returns a reference into the preferences; copy it if it has to outlast a change there, as the
// key does.
const std::string& current_format(const QuilloryApp& app) {
  return app.preferences.drag_result.modes[app.settings.advanced ? 1 : 0].format;
}

}  // namespace

// Tells whether an export still shows what the user would get now. Any change of scene, mode, drag
// format or one of the four export options makes it fail, and the next prepare_drag then exports
// again.
bool DragResult::Key::matches(const QuilloryApp& app) const {
  if (!app.view || !app.view->current_scene) return false;
  if (result != app.view->current_scene) return false;
  if (advanced != app.settings.advanced || format != current_format(app)) return false;
  if (!options.is_object()) return false;
  const auto& prefs = app.preferences;
  return text_equals(options, "layout", prefs.layout) && text_equals(options, "curveMode", prefs.curve_mode) &&
         flag_equals(options, "thinStroke", prefs.thin_stroke) && flag_equals(options, "compact", prefs.compact_eps);
}

std::filesystem::path QuilloryApp::drag_folder() const { return drag_result::drag_folder(preferences.path); }

bool QuilloryApp::drag_allowed() const { return !busy && !batch && !dialog && wizard.page == Page::ExportResult; }

// Can be called after every action: a matching export that is running, ready or failed makes it
// return without new work. While dragging is not allowed, or a drag is active, the present state
// is left as it is.
void QuilloryApp::prepare_drag() {
  if (!drag_allowed() || drag.active) return;
  if (!view || !view->current_scene) {
    drag.invalidate();
    return;
  }
  const auto matches = [&](const DragResult::Key& key) { return key.matches(*this); };
  if (const auto* preparing = std::get_if<DragResult::Preparing>(&drag.preparation);
      preparing && matches(preparing->key)) {
    return;
  }
  if (const auto* ready = drag.ready(); ready && matches(ready->key)) return;
  // A failure is not retried on its own; "Retry preparation" makes the
  // preparation idle first.
  if (const auto* failed = drag.failed(); failed && matches(failed->key)) return;

  // Each export gets a new number. If request 4 is running when the format changes, request 5
  // replaces it and the answer to 4 is dropped by DragResult::answer.
  ++drag.counter;
  DragResult::Key key{export_options(), view->current_scene, settings.advanced, current_format(*this), drag.counter};
  jobs::command::ExportDrag command;
  command.drag_directory = drag_folder();
  // The command takes its values from the key here, before the key is moved into the state below.
  command.export_options = key.options;
  command.format = format_name(key.format);
  command.request = key.request;
  // Replacing a ready state drops its file; the folder goes once nothing
  // else holds it.
  drag.preparation = DragResult::Preparing{std::move(key)};
  // Queued only once the Preparing state is in place, so the answer finds the request it belongs
  // to.
  enqueue(std::move(command));
}

void QuilloryApp::drag_file_ready(jobs::event::DragFileReady event) {
  if (drag.answer(std::move(event))) request_redraw();
}

// Starts only with the very file object the Ready state holds, and only while its key still
// matches. A refusal changes nothing.
bool QuilloryApp::begin_result_drag(const std::shared_ptr<const jobs::DragFile>& file) {
  if (drag.active || !drag_allowed()) return false;
  const auto* ready = drag.ready();
  if (!ready || !file || ready->file != file || !ready->key.matches(*this)) return false;
  // Holding the file here keeps its object alive even if the Ready state is replaced during the
  // drag.
  drag.active = file;
  drag.payload_taken = false;
  // Fixed at the start, so a preference changed later does not affect a drag under way.
  drag.minimize = preferences.drag_result.modes[settings.advanced ? 1 : 0].minimize;
  request_redraw();
  return true;
}

std::optional<std::vector<std::filesystem::path>> QuilloryApp::result_drag_payload(
    const std::shared_ptr<const jobs::DragFile>& file) {
  // Same conditions as starting, apart from the drag that is now under way.
  if (!drag.active || drag.active != file || !drag_allowed()) return std::nullopt;
  const auto* ready = drag.ready();
  if (!ready || ready->file != file || !ready->key.matches(*this)) return std::nullopt;
  // From here on a release inside the window no longer ends the drag; that is left to the system's
  // events or a cancellation.
  drag.payload_taken = true;
  return std::vector<std::filesystem::path>{file->path};
}

void QuilloryApp::end_result_drag() {
  // Cleared before the system drag is stopped, so an event that arrives during the stop finds no
  // active drag and is ignored.
  drag.active.reset();
  drag.payload_taken = false;
  if (stop_system_drag) stop_system_drag();
  request_redraw();
}

// The began event keeps the drag going, while every other event sets a status and ends it. An
// event without an active drag does nothing, so a second ending cannot overwrite the first one's
// status.
void QuilloryApp::drag_event(drag_result::SystemDrag event, std::string message) {
  if (!drag.active) return;
  using drag_result::SystemDrag;
  if (event == SystemDrag::began) {
    drag.active->retain_for_receiver();
    if (drag.minimize && minimize_window) minimize_window();
    status = std::string(drag_result::kDragging);
    status_is_error = false;
    request_redraw();
    return;
  }
  // Every ending but a hand-over that never happened may leave the file
  // with a receiver, so it stays on disk.
  if (event != SystemDrag::lost) drag.active->retain_for_receiver();
  switch (event) {
    case SystemDrag::dropped:
      status = std::string(drag_result::kDropped);
      status_is_error = false;
      break;
    case SystemDrag::cancelled:
      status = std::string(drag_result::kDragCancelled);
      status_is_error = false;
      break;
    // Endings other than dropped and cancelled show the message that came with the event, as an
    // error.
    default:
      status = std::move(message);
      status_is_error = true;
      break;
  }
  end_result_drag();
}

void QuilloryApp::internal_drag_released() {
  // Once the payload has been handed out, a release may belong to the system drag, so it is
  // ignored here.
  if (!drag.active || drag.payload_taken) return;
  end_result_drag();
}

void QuilloryApp::cancel_result_drag() {
  if (!drag.active) return;
  status = std::string(drag_result::kDragCancelled);
  status_is_error = false;
  end_result_drag();
}

void QuilloryApp::remove_stale_drag_exports() {
  const auto own = platform::process_id();
  // The own process id is counted as running without asking the platform, so this session's
  // folders are never removed here.
  drag_result::remove_stale_exports(drag_folder(), std::filesystem::file_time_type::clock::now(),
                                    [own](std::uint32_t pid) { return pid == own || platform::process_running(pid); });
}

}  // namespace quillory::gui
