#pragma once
// Small pieces the wizard panel's pages share: plain texts in a theme
// colour, columns, boxes with hairline edges, colour swatches, and buttons
// bound to workflow commands.

#include <QColor>
#include <QLabel>
#include <QWidget>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "gui/app/action.h"
#include "gui/app/form_controls.h"
#include "gui/app/workflow_action.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/theme.h"

namespace quillory::gui::wizard_parts {

QString text_of(std::string_view text);

// A text in the role's colour at `px` pixels; it wraps when `wrap` is set.
QLabel* text(std::string_view text, theme::Role role = theme::Role::text, int px = theme::text_px, bool wrap = true);

// Widgets stacked top to bottom (null entries skipped).
QWidget* column(std::initializer_list<QWidget*> items, int spacing = theme::row_gap);
// Widgets side by side (null entries skipped), the last one followed by free space when `pack` is set.
QWidget* line(std::initializer_list<QWidget*> items, int spacing = theme::row_gap, bool pack = false);

// Which edges of a box carry a divider line.
struct Edges {
  bool top = false;
  bool bottom = false;
  bool left = false;
};
// A plain box with a background (none when invalid) and divider edges.
class Box : public QWidget {
 public:
  Box(QColor background, Edges edges);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor background_;
  Edges edges_;
};

// A colour square with a divider border; it lets clicks through to what it sits on.
class Swatch : public QWidget {
 public:
  Swatch(QColor color, int size, int radius);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
  int radius_;
};

// A colour from four numbers 0..1, each times 255 and rounded.
QColor unit_color(float red, float green, float blue, float alpha);

// The action that hands a workflow command to the dispatch.
Action run_workflow(WorkflowAction action);
// A button that runs a workflow command through the action dispatch.
controls::Button* workflow_control(const form_controls::FormView& form, std::string_view id, std::string_view label,
                                   bool enabled, bool selected, WorkflowAction action);
// The "+ Title" / "− Title" disclosure of list `index`.
controls::Button* disclosure(const form_controls::FormView& form, std::string_view id, std::string_view title,
                             std::uint8_t index, bool expanded);
// The same look for a disclosure that runs `action`.
controls::Button* disclosure(const form_controls::FormView& form, std::string_view id, std::string_view title,
                             bool expanded, WorkflowAction action);

}  // namespace quillory::gui::wizard_parts
