/*
 * Builds the export options from the app's preferences: format, shape layout, curve mode and a few
 * switches. Each group is a helper that reads the app and returns a finished block, and
 * QuilloryApp::export_panel stacks them. Choosing something only sends an Action, so groups that
 * depend on the format appear or vanish when the panel is next built.
 */
#include "gui/panels/export_panel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>
#include <string>
#include <vector>

#include "gui/app/form_controls.h"
#include "gui/app/quillory_app.h"
#include "gui/panels/panel_text.h"
#include "gui/widgets/controls.h"

namespace quillory::gui {

namespace {

// The box has no parent yet; the layout it is added to makes it part of its own widget.
QWidget* column(int gap) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(gap);
  return box;
}

// Formats are filtered before they are cut into strips, so a format left out makes no hole in a
// strip. With seven offered and three per strip, the strips would hold 3, 3 and 1.
QWidget* format_group(const QuilloryApp& app, const form_controls::FormView& form) {
  std::vector<std::string_view> offered;
  for (std::string_view format : export_panel::kFormats) {
    // The batch writes every vector format but EMF.
    if (app.batch && format == "emf") continue;
    offered.push_back(format);
  }
  QWidget* rows = column(export_panel::kGap);
  for (std::size_t first = 0; first < offered.size(); first += export_panel::kFormatsPerRow) {
    std::vector<QWidget*> strip;
    // The first bound ends a last strip that is not full, the second ends a full one.
    for (std::size_t at = first; at < offered.size() && at < first + export_panel::kFormatsPerRow; ++at) {
      const std::string_view format = offered[at];
      strip.push_back(form_controls::control(form, format, export_panel::format_label(format), !app.busy,
                                             app.preferences.format == format,
                                             Action::with_key(Action::SetExportFormat, format)));
    }
    rows->layout()->addWidget(controls::segmented(std::span<QWidget* const>(strip)));
  }
  return controls::group("Format", rows);
}

QWidget* layout_group(const QuilloryApp& app, const form_controls::FormView& form) {
  QWidget* box = column(export_panel::kGap);
  // Points into the constant table. It stays null when the preference matches no layout, and then
  // no button is marked and no description is added.
  const export_panel::Layout* chosen = nullptr;
  for (const export_panel::Layout& layout : export_panel::kLayouts) {
    const bool selected = app.preferences.layout == layout.value;
    if (selected) chosen = &layout;
    box->layout()->addWidget(form_controls::control(form, layout.value, layout.label, !app.busy, selected,
                                                    Action::with_key(Action::SetShapeLayout, layout.value)));
  }
  if (chosen) {
    box->layout()->addWidget(
        panel_text::label(chosen->description, theme::Role::muted, "layout-description", /*wrap=*/true));
  }
  return controls::group("Shape layout", box);
}

// Used only while the format is DXF; export_panel makes that check, not this helper.
QWidget* curve_group(const QuilloryApp& app, const form_controls::FormView& form) {
  std::vector<QWidget*> strip;
  for (const export_panel::CurveMode& mode : export_panel::kCurveModes) {
    strip.push_back(form_controls::control(form, mode.value, mode.label, !app.busy,
                                           app.preferences.curve_mode == mode.value,
                                           Action::with_key(Action::SetCurveMode, mode.value)));
  }
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(export_panel::kGap);
  layout->addWidget(controls::segmented(std::span<QWidget* const>(strip)), 1);
  return controls::group("DXF curves", row);
}

QWidget* options_group(const QuilloryApp& app, const form_controls::FormView& form) {
  QWidget* box = column(export_panel::kGap);
  box->layout()->addWidget(form_controls::checkbox(form, "thin-stroke", "Thin outline", app.preferences.thin_stroke,
                                                   Action::of(Action::ToggleThinStroke)));
  // Leaving the box out does not reset compact_eps, so the choice is still there when EPS is
  // picked again.
  if (app.preferences.format == "eps") {
    box->layout()->addWidget(form_controls::checkbox(form, "compact-eps", "Compact EPS", app.preferences.compact_eps,
                                                     Action::of(Action::ToggleCompactEps)));
  }
  return controls::group("Options", box);
}

}  // namespace

// Raises only the letters a to z, whatever the locale: "emf" becomes "EMF", while digits and an
// empty text stay as they are. The drag box uses it for its labels too.
std::string export_panel::format_label(std::string_view format) {
  std::string label(format);
  for (char& c : label) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return label;
}

// Returns a new panel without a parent on each call; the caller must place it, as the batch panel
// does in its settings column.
QWidget* QuilloryApp::export_panel(const form_controls::FormView& form) const {
  QWidget* panel = column(0);
  panel->setObjectName(QStringLiteral("export-panel"));
  panel->layout()->addWidget(format_group(*this, form));
  panel->layout()->addWidget(layout_group(*this, form));
  if (preferences.format == "dxf") panel->layout()->addWidget(curve_group(*this, form));
  panel->layout()->addWidget(options_group(*this, form));
  return panel;
}

}  // namespace quillory::gui
