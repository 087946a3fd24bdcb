/*
 * Tells the high-frequency "gesture" edits apart from other commands by their action name; only
 * the two edit commands can qualify.
 */
#include "gui/worker/jobs.h"

namespace quillory::gui::jobs {

bool is_gesture(const Command& command) {
  if (const auto* edit = std::get_if<command::EditSegmentation>(&command)) return edit->action == "gesture";
  if (const auto* edit = std::get_if<command::EditBackground>(&command)) return edit->action == "gesture";
  return false;
}

}  // namespace quillory::gui::jobs
