#pragma once
// Plain text lines of the panels: one colour of the theme, never rich text
// (file names and worker sentences are shown as they are).

#include <QLabel>
#include <string_view>

#include "gui/widgets/theme.h"

namespace quillory::gui::panel_text {

// A label with `text` in the colour of `role`; `id` becomes its element id
// when given. `wrap` lets a long sentence break over lines.
QLabel* label(std::string_view text, theme::Role role, std::string_view id = {}, bool wrap = false);

}  // namespace quillory::gui::panel_text
