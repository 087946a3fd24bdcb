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
#include <QKeyEvent>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/app/action.h"
#include "gui/widgets/theme.h"
#include "gui/worker/document_view.h"

namespace quillory::gui {
class QuilloryApp;
}  // namespace quillory::gui

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;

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

  // The window-wide handlers (keyboard, viewer keys, drops, activation). A
  // key handler accepts the event for a key it carried out; a key it leaves
  // alone goes on to the focused element.
  std::function<void(QKeyEvent& event)> key_down;
  std::function<void(QKeyEvent& event)> key_up;
  // The viewer's Shift-held flag, and its key handling for one key code.
  std::function<bool()> viewer_shift_held;
  std::function<void(int key, Qt::KeyboardModifiers modifiers, bool pressed)> viewer_key;
  // Files dropped on the window from outside the program.
  std::function<void(std::vector<std::filesystem::path> paths)> drop_files;
  // The window stopped being the active window: held keys are let go.
  std::function<void()> deactivated;
};

// The Shift key in the viewer's key numbering.
inline constexpr int kShiftKey = 0x01000020;

// The window's content: it owns the frame built from the view and rebuilds
// it when the view asks for a redraw (once per turn of the event loop, however
// often it was asked), gives the keyboard focus back to the element with the
// same id after a rebuild, and installs the window-wide handlers.
class FrameView : public QWidget {
  Q_OBJECT

 public:
  FrameView(QuilloryApp& app, Parts parts, QWidget* parent = nullptr);

  // Asks for a new frame; the rebuild happens when control returns to the
  // event loop, so a click handler never sees its own button destroyed.
  void request_frame();
  // Builds the frame now.
  void rebuild();
  QWidget* root() const { return root_; }
  Parts& parts() { return parts_; }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void shift_changed(bool down, Qt::KeyboardModifiers modifiers);

  QuilloryApp& app_;
  Parts parts_;
  QWidget* root_ = nullptr;
  bool frame_requested_ = false;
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
