#pragma once
// The modal dialog as an overlay inside the window: a shade over the whole
// window with the dialog box centred on it. The overlay draws a
// DialogContent and keeps the keyboard inside the box: Tab and Shift+Tab go
// round the box's own tab stops, and the focus goes back where it was when
// the dialog closes.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "gui/app/dialog_model.h"

namespace quillory::gui::dialogs {

// Moves the focus to the next (or previous) tab stop along the window's
// focus chain, going on until it lands inside scope, so it cannot leave the
// dialog. Returns false, leaving the focus alone, when scope holds no tab stop.
bool move_focus_within(QWidget* scope, bool forward);

// The element that had the keyboard focus when a dialog opened. Empty while
// nothing has been remembered; a null pointer when nothing had the focus, or
// when the element was destroyed while the dialog was open (a rebuilt list
// row): the view's own focus then takes over.
using RememberedFocus = std::optional<QPointer<QWidget>>;

// Makes the widget of one form field; the window's text field.
using FieldFactory = std::function<QWidget*(const FieldSlot& slot, QWidget* parent)>;

class DialogOverlay final : public QWidget {
  Q_OBJECT

 public:
  // Lies over the whole of window and follows its size.
  explicit DialogOverlay(QWidget* window);

  // Draws the content in a fresh box. A field that asks for the focus takes
  // it; otherwise the element focused inside the old box keeps the focus in
  // the new one when it is still there (same id).
  void show_content(const DialogContent& content, const FieldFactory& fields = {});

  QWidget* box() const { return box_; }
  QWidget* cancel_button() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  QWidget* box_ = nullptr;
  QPointer<QWidget> cancel_;
};

// The window's keyboard focus around dialogs, kept from frame to frame.
class DialogFocus {
 public:
  // `view` is the view's own element, the focus of last resort.
  explicit DialogFocus(QWidget* view) : view_(view) {}

  // Draws a frame that shows a dialog. On the dialog's first frame the
  // element focused until then is remembered and the box takes the focus (a
  // form field that asked for it keeps it); whenever the content's focus key
  // changes to a new text (a fresh confirmation), its Cancel button takes
  // the focus, so redrawing the same confirmation leaves the focus alone.
  void draw(DialogOverlay& overlay, const DialogContent& content, const FieldFactory& fields = {});
  // A frame without a dialog forgets the key, so the next confirmation is fresh.
  void frame_without_dialog() { shown_key_.reset(); }
  // The dialog closed: the remembered element takes the focus back while it
  // still exists, else the view's own element does.
  void give_back();

 private:
  QPointer<QWidget> view_;
  RememberedFocus before_;
  std::optional<std::string> shown_key_;
};

}  // namespace quillory::gui::dialogs
