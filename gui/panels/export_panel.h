#pragma once
// The export panel: the output format, the shape layout, the DXF curve mode
// and the two outline options, shown on the wizard's "Export result" page
// and in the batch panel. Built from the preferences on every frame; every
// button hands its action to the view's dispatch, which saves the change.

#include <string>
#include <string_view>

namespace quillory::gui::export_panel {

struct Layout {
  std::string_view value;
  std::string_view label;
  std::string_view description;
};

inline constexpr Layout kLayouts[] = {
    {"stacked", "Overlapping shapes", "Each color is one solid shape stacked on the ones below. Easiest to edit."},
    {"cutouts", "Cut-out shapes", "Shapes have holes where other colors sit, so nothing overlaps. Best for cutters."},
    {"grouped-cutouts", "Cut-out, grouped by color", "No overlaps, and each color is grouped into its own layer."},
};

struct CurveMode {
  std::string_view value;
  std::string_view label;
};

inline constexpr CurveMode kCurveModes[] = {
    {"splines", "Splines"},
    {"sparse-lines", "Sparse lines"},
    {"dense-lines", "Dense lines"},
};

inline constexpr std::string_view kFormats[] = {"ai", "dxf", "emf", "eps", "pdf", "svg"};
// The formats cut into rows of this many buttons.
inline constexpr int kFormatsPerRow = 3;
inline constexpr int kGap = 4;

// A format's button label: its name in capitals ("svg" gives "SVG").
std::string format_label(std::string_view format);

}  // namespace quillory::gui::export_panel
