#pragma once
// The viewer panel on Qt Widgets: the image area ("image-viewport") with its
// two scrollbars inside the "viewport" area, and the tool column
// ("viewer-tools") with the pan cross, zoom buttons, zoom slider and layer
// buttons. The widgets hold no state of their own: every event goes to the
// viewer's operations on the host's ViewerState, and refresh() brings the
// widgets up to date with it after each change.

#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

#include "gui/viewer/paint.h"
#include "gui/viewer/viewer_panel.h"
#include "gui/viewer/viewer_state.h"

class QKeyEvent;
class QLabel;

namespace quillory::gui::viewer {

// The viewer's form of a Qt key event; none for the release half of an
// auto-repeat pair, which X11 sends while a key is held: taking it would
// end a B or V hold and flicker the layers.
std::optional<KeyInput> viewer_key_input(const QKeyEvent& event);
// The name a scrollbar or the slider gives a navigation key ("up",
// "pagedown", ...); empty for any other key.
std::string_view navigation_key_name(int qt_key);

class ImageCanvas;
class ViewerScrollbar;
class ZoomSlider;

class ViewerPanel final : public QWidget {
  Q_OBJECT
 public:
  explicit ViewerPanel(ViewerHost& host, QWidget* parent = nullptr);

  // Brings every child up to date with the host's state and reports the
  // laid-out bounds of the image area and the slider.
  void refresh();

  ImageCanvas* canvas() const { return canvas_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void place_viewport_children();
  std::vector<bool> button_states() const;
  void rebuild_buttons(const std::vector<bool>& states);

  ViewerHost& host_;
  QWidget* viewport_ = nullptr;
  ImageCanvas* canvas_ = nullptr;
  ViewerScrollbar* horizontal_ = nullptr;
  ViewerScrollbar* vertical_ = nullptr;
  QWidget* empty_state_ = nullptr;
  QWidget* empty_open_slot_ = nullptr;
  QWidget* empty_open_ = nullptr;
  QLabel* readout_ = nullptr;
  QWidget* tools_ = nullptr;
  QWidget* tools_column_ = nullptr;
  ZoomSlider* slider_ = nullptr;
  // The enabled and selected states the buttons were last made with.
  std::vector<bool> built_states_;
  bool refreshing_ = false;
};

// The image area: draws the shown layer and turns pointer events into the
// viewer's gestures.
class ImageCanvas final : public QWidget {
  Q_OBJECT
 public:
  explicit ImageCanvas(ViewerHost& host, QWidget* parent = nullptr);
  // The image area in window coordinates.
  Bounds window_bounds() const;
  const PaintedLayer& painted_layer() const { return layer_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  ViewPoint window_point(const QPointF& local) const;
  ViewerHost& host_;
  PaintedLayer layer_;
};

class ViewerScrollbar final : public QWidget {
  Q_OBJECT
 public:
  ViewerScrollbar(ViewerHost& host, std::size_t axis, QWidget* parent = nullptr);
  const ScrollAxis& axis_state() const;
  // Scrolls the axis to a position, as an assistive tool asks.
  void scroll_to(double position);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  ViewPoint window_point(const QPointF& local) const;
  ViewerHost& host_;
  std::size_t axis_;
  bool keyboard_focus_ = false;
};

class ZoomSlider final : public QWidget {
  Q_OBJECT
 public:
  explicit ZoomSlider(ViewerHost& host, QWidget* parent = nullptr);
  std::uint32_t step() const;
  // Zooms to a step, as an assistive tool asks.
  void zoom_to(std::int64_t step);
  Bounds window_bounds() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  ViewerHost& host_;
};

}  // namespace quillory::gui::viewer
