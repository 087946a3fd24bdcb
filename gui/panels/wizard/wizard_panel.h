#pragma once
// The wizard panel's pages. QuilloryApp::wizard_panel (declared with the
// application view) builds the frame; these are the pieces it shares with
// the advanced pages.

#include <QWidget>
#include <array>

#include "gui/app/form_controls.h"
#include "gui/app/page.h"
#include "gui/panels/wizard/page_model.h"
#include "gui/widgets/form_buttons.h"

namespace quillory::gui {
class QuilloryApp;
}

namespace quillory::gui::wizard {

// Color mode's options, on the Basic page and on Palette selection.
inline constexpr std::array<controls::Choice, 3> kColorModes{{
    {"Two colors", 0},
    {"Fixed palette", 1},
    {"Flexible palette", 2},
}};

// What the wizard's buttons read of the view.
NavigationInputs navigation_inputs(const QuilloryApp& app);

// Whether the footer carries a primary button on the page.
bool has_primary_button(Page page);

// The body of Palette selection, Image segmentation, Edit segmentation, Path
// smoothing, Remove background, Review result or Export result.
QWidget* advanced_page(QuilloryApp& app, const form_controls::FormView& form);

// The hint of an editing tool; any number outside 3..7 is the Pan hint.
std::string_view tool_hint(std::int32_t tool);

}  // namespace quillory::gui::wizard
