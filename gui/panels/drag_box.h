#pragma once
// The drag-out box of the "Export result" page: the drag format of the
// current mode, "Minimize on drag", and the element that offers the prepared
// file for dragging (or says why it cannot yet). The drag itself is the
// toolkit's: a QDrag carrying the file's URL, which our own window ignores.

#include <QMimeData>
#include <QPixmap>
#include <QPoint>
#include <QWidget>
#include <memory>

#include "gui/worker/drag_file.h"

namespace quillory::gui {
class QuilloryApp;
}

namespace quillory::gui::drag_box {

inline constexpr std::string_view kPreparing = "Preparing drag file";
inline constexpr std::string_view kUpdateFirst = "Update vectors before dragging";
inline constexpr std::string_view kRetry = "Retry preparation";

// The small label that follows the pointer: "Vector file" in the text colour
// on a window-coloured box with a small inner margin.
QPixmap drag_preview();

// The drag's data: the file list is handed out only once the view says the
// payload may leave the window (result_drag_payload), never before.
class PayloadMime : public QMimeData {
  Q_OBJECT

 public:
  PayloadMime(QuilloryApp& app, std::shared_ptr<const jobs::DragFile> file);
  QStringList formats() const override;
  bool hasFormat(const QString& type) const override;
  // The drag left the window: asks the view for the payload and tells it the
  // system drag began. Later calls do nothing.
  void leave_window() const;
  bool taken() const { return taken_; }

 protected:
  QVariant retrieveData(const QString& type, QMetaType preferred) const override;

 private:
  QuilloryApp& app_;
  std::shared_ptr<const jobs::DragFile> file_;
  mutable bool asked_ = false;
  mutable bool taken_ = false;
  mutable QList<QUrl> urls_;
};

// Runs the toolkit's drag of `file` from `window` until it ends and reports
// the outcome to the view. Does nothing when the view refuses to start or a
// drag is already running (the toolkit's drag loop is nested: the window's
// timers, and so the result loop, keep running inside it).
void run_drag(QuilloryApp& app, const std::shared_ptr<const jobs::DragFile>& file, QWidget* window);

// The "drag-result" element in its ready state: a press and a move past the
// toolkit's drag distance start the drag.
class DragHandle : public QWidget {
  Q_OBJECT

 public:
  DragHandle(QuilloryApp& app, std::shared_ptr<const jobs::DragFile> file, QString text);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QuilloryApp& app_;
  std::shared_ptr<const jobs::DragFile> file_;
  QString text_;
  std::optional<QPoint> pressed_at_;
};

}  // namespace quillory::gui::drag_box
