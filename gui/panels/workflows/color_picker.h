#pragma once
// The colour picker in the window: the body of the palette colour and paint
// colour forms (a saturation/value square, a hue strip, a swatch and the Hex
// and Opacity fields), and the widgets of the form dialogs' text fields.
// The Hex field holds the colour; the square and the strip are views of it
// and write into it. What the picker keeps between frames lives in the
// view's `workflows` (picker_hsv, picker_drag, picker_bounds).

#include <cstdint>

class QWidget;

namespace quillory::gui {
class QuilloryApp;
}

namespace quillory::gui::dialogs {
struct FieldSlot;
}

namespace quillory::gui::color_picker {

// Object names of the picker's parts; a surface's name ends in its number
// (0 the square, 1 the hue strip).
inline constexpr const char* kSurfaceName = "picker-surface-";
inline constexpr const char* kSwatchName = "picker-swatch";

// Heights of the two surfaces and the swatch's side, in pixels.
inline constexpr int kSquareHeight = 180;
inline constexpr int kStripHeight = 14;
inline constexpr int kSwatchSide = 32;

// The widget of one text field slot of the open form: for the picker forms
// the whole picker body stands in field 0's place (it holds both fields);
// every other form gets the window's text field for the slot.
QWidget* dialog_field(QuilloryApp& app, const dialogs::FieldSlot& slot, QWidget* parent);

}  // namespace quillory::gui::color_picker
