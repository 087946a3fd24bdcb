#pragma once
// How the window builds the commands it sends to the image worker: which
// ones count as work, and the pieces of the parameter object that
// `QuilloryApp::task_input` assembles.

#include <filesystem>
#include <string>

#include "gui/worker/jobs.h"

namespace quillory::gui::worker_commands {

// Every command but a pointer gesture counts as work: it keeps the viewer's
// gestures waiting and makes the window busy.
bool is_counted(const jobs::Command& command);

// The source file's extension without its dot, case kept; empty when there
// is none or it is not valid UTF-8 (the worker reads it as text).
std::string source_extension(const std::filesystem::path& source);

}  // namespace quillory::gui::worker_commands
