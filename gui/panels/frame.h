#pragma once
// The window's frame, rebuilt from the application view on every frame: a
// header with the logo and the main buttons, a body holding either the
// single-image work area (viewer and wizard panel) or the batch panel, and a
// status line with the source's name and size, the status text and, while a
// job runs, its progress and a Cancel button.
//
// The panels inside the body are built by their own modules; the frame
// leaves an empty container for each ("viewer", "wizard-panel",
// "batch-panel") and hands it to the module's filler when one is set.

#include <QImage>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gui/app/action.h"
#include "gui/widgets/theme.h"
#include "gui/worker/document_view.h"

namespace quillory::gui {
class QuilloryApp;
}

namespace quillory::gui::frame {

inline constexpr int kHeaderHeight = 38;
inline constexpr int kHeaderPadding = 12;  // at the left and right ends
inline constexpr int kHeaderGap = 8;
inline constexpr int kLogoSize = 20;
inline constexpr int kLogoSpace = 12;  // right of the logo
inline constexpr int kStatusHeight = 32;
inline constexpr int kStatusPadding = 12;
inline constexpr int kStatusGap = 12;
inline constexpr int kSourceMaxWidth = 360;
inline constexpr int kProgressWidth = 120;
inline constexpr int kProgressHeight = 2;
inline constexpr double kProgressPxPerPercent = 1.2;

// "NAME  ·  W × H": the file name ("[From clipboard]" for a pasted image)
// and the source's size in pixels.
std::string source_description(const jobs::DocumentView& view);

// The progress fill's width in pixels for a percentage (clamped to 0..100).
double progress_fill(double percent);

// Fills one body container; the panels' modules provide them.
using PanelFiller = std::function<void(QuilloryApp& app, QWidget* container)>;

struct Parts {
  // Runs an action of a clicked control (the view's dispatch).
  std::function<void(Action)> dispatch;
  PanelFiller viewer;
  PanelFiller wizard_panel;
  PanelFiller batch_panel;
  // Lays the open dialog over the finished root (the modal overlay).
  PanelFiller dialog;
  // The logo's picture; only its alpha is drawn, in the text colour.
  std::optional<QImage> logo;
};

// A one-line text cut with an ellipsis when it does not fit, in one theme
// colour, announced to assistive tools with the given role.
class LineText : public QWidget {
  Q_OBJECT

 public:
  LineText(std::string_view id, const QString& text, theme::Role color);
  const QString& text() const { return text_; }
  theme::Role color() const { return color_; }
  // Announced as an alert (a failure) instead of a status.
  void set_alert(bool alert) { alert_ = alert; }
  bool alert() const { return alert_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  theme::Role color_;
  bool alert_ = false;
};

// The job's progress: a 2 px track with the accent fill.
class ProgressBar : public QWidget {
  Q_OBJECT

 public:
  explicit ProgressBar(double percent);
  double fill() const { return fill_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double fill_;
};

// The root element ("quillory") of one frame, built from the view.
QWidget* build(QuilloryApp& app, const Parts& parts);

}  // namespace quillory::gui::frame
