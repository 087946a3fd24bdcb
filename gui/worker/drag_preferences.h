#pragma once
// The drag-out choices of the two wizard modes: which vector format a drag
// of the result produces and whether the window minimizes meanwhile.

#include <array>
#include <expected>
#include <string>

#include "engine/core/error.h"
#include "engine/core/json_read.h"

namespace quillory::gui::drag_preferences {

struct DragChoice {
  std::string format = "ai";  // "ai", "dxf", "emf", "eps", "pdf" or "svg"
  bool minimize = true;
  bool operator==(const DragChoice&) const = default;
};

struct DragPreferences {
  std::array<DragChoice, 2> modes;  // 0 basic, 1 advanced

  // {"basic": {"format", "minimize"}, "advanced": {...}}.
  Json preferences() const;
  // Both modes or nothing: a failure leaves the caller's choices as they were.
  static std::expected<DragPreferences, Error> restore(const Json& value);
  bool operator==(const DragPreferences&) const = default;
};

}  // namespace quillory::gui::drag_preferences
