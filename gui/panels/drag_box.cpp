/*
 * Lets the user drag the prepared file out of the window. A DragHandle turns a press and a move
 * into run_drag, which blocks in the toolkit's nested drag loop; meanwhile PayloadMime withholds
 * the file's URLs until the pointer leaves the window or a receiver asks for them. When the loop
 * ends, run_drag tells the app whether the file was dropped, cancelled or let go inside the
 * window. The app may rebuild the frame during that loop, so the code relies on the window and the
 * app, not on the handle.
 */
#include "gui/panels/drag_box.h"

#include <QApplication>
#include <QCursor>
#include <QDrag>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <string>
#include <utility>

#include "gui/app/form_controls.h"
#include "gui/app/quillory_app.h"
#include "gui/panels/export_panel.h"
#include "gui/panels/panel_text.h"
#include "gui/widgets/controls.h"

namespace quillory::gui {

namespace drag_box {

namespace {

constexpr int kPreviewMargin = 4;
constexpr int kHandleHeight = 36;
// How often the running drag looks whether the pointer left the window; the
// toolkit reports no such moment for a drag out of the program.
constexpr int kLeavePollMs = 30;
// The only type offered; formats, hasFormat and retrieveData must agree on it.
constexpr char kUriList[] = "text/uri-list";

// True while exec runs. The nested loop still delivers events, which could otherwise start a
// second drag inside the first.
bool drag_running = false;

QString qt_text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// The font is set up before it is measured and then given to the painter, so the text fits the
// box. A text of 60 x 16 px with the 4 px margin on every side gives a pixmap of 68 x 24.
QPixmap drag_preview() {
  QFont font = QApplication::font();
  font.setPixelSize(theme::text_px);
  const QFontMetrics metrics(font);
  const QString text = qt_text(drag_result::kPreviewText);
  const QSize size(metrics.horizontalAdvance(text) + 2 * kPreviewMargin, metrics.height() + 2 * kPreviewMargin);
  QPixmap pixmap(size);
  pixmap.fill(theme::color(theme::Role::window));
  QPainter painter(&pixmap);
  painter.setFont(font);
  painter.setPen(theme::color(theme::Role::text));
  painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, text);
  return pixmap;
}

PayloadMime::PayloadMime(QuilloryApp& app, std::shared_ptr<const jobs::DragFile> file)
    : app_(app), file_(std::move(file)) {}

// The type is announced from the start, even while retrieveData would still return nothing.
QStringList PayloadMime::formats() const { return {QString::fromLatin1(kUriList)}; }

bool PayloadMime::hasFormat(const QString& type) const { return type == QLatin1String(kUriList); }

// Const because retrieveData is, hence the mutable fields. asked_ is set before the app is called,
// so later timer ticks return at once and a refusal is final: taken_ then stays false and the list
// empty. The app hears of the beginning only after the URLs are in place.
void PayloadMime::leave_window() const {
  if (asked_) return;
  asked_ = true;
  if (auto payload = app_.result_drag_payload(file_)) {
    for (const std::filesystem::path& path : *payload) urls_.push_back(QUrl::fromLocalFile(qt_text(path.string())));
    taken_ = true;
    app_.drag_event(drag_result::SystemDrag::began);
  }
}

QVariant PayloadMime::retrieveData(const QString& type, QMetaType preferred) const {
  (void)preferred;
  if (type != QLatin1String(kUriList)) return {};
  // A receiver outside the window asks for the data: the drag has left.
  leave_window();
  if (!taken_) return {};
  return QVariant::fromValue(urls_);
}

void run_drag(QuilloryApp& app, const std::shared_ptr<const jobs::DragFile>& file, QWidget* window) {
  // The app is asked last, so it begins no drag that could not run.
  if (drag_running || !window || !app.begin_result_drag(file)) return;
  drag_running = true;
  // The window outlives the frame that started the drag: a rebuild during
  // the nested loop destroys the handle, never the drag's owner.
  QPointer<QWidget> owner(window);
  auto* drag = new QDrag(window);
  // setMimeData gives the object to the drag, so mime may be used only as long as drag exists.
  auto* mime = new PayloadMime(app, file);
  drag->setMimeData(mime);
  drag->setPixmap(drag_preview());
  QTimer leave_watch;
  QObject::connect(&leave_watch, &QTimer::timeout, [owner, mime] {
    // Both positions are in screen coordinates, and the frame includes the title bar. Coming back
    // into the window does not undo the leaving.
    if (owner && !owner->frameGeometry().contains(QCursor::pos())) mime->leave_window();
  });
  leave_watch.start(kLeavePollMs);
  // Lets the app end the drag from within the nested loop. It is cleared right after exec because
  // it holds a plain pointer to drag.
  app.stop_system_drag = [drag] { drag->cancel(); };
  const Qt::DropAction action = drag->exec(Qt::CopyAction);
  leave_watch.stop();
  app.stop_system_drag = nullptr;
  const bool taken = mime->taken();
  drag->deleteLater();
  drag_running = false;
  if (!app.drag.active) return;  // ended meanwhile (Escape through the window's keys)
  // Any accepted action counts as a drop, although only copying is offered. A quick drop can come
  // between two polls, so leaving is caught up on before the drop is reported. With no action, a
  // taken payload means cancelled, and an untaken one means the button was released without
  // leaving.
  if (action == Qt::CopyAction || action == Qt::MoveAction || action == Qt::LinkAction) {
    // Our own window never accepts the drag, so a drop went elsewhere.
    if (!taken) mime->leave_window();
    app.drag_event(drag_result::SystemDrag::dropped);
  } else if (taken) {
    app.drag_event(drag_result::SystemDrag::cancelled);
  } else {
    app.internal_drag_released();
  }
}

DragHandle::DragHandle(QuilloryApp& app, std::shared_ptr<const jobs::DragFile> file, QString text)
    : app_(app), file_(std::move(file)), text_(std::move(text)) {
  setObjectName(QStringLiteral("drag-result"));
  setAccessibleName(text_);
  setCursor(Qt::OpenHandCursor);
  setMinimumHeight(kHandleHeight);
}

// The extra 24 px leave 12 on each side of the centred text: a text 90 px wide asks for 114 x 36.
QSize DragHandle::sizeHint() const { return {fontMetrics().horizontalAdvance(text_) + 24, kHandleHeight}; }

void DragHandle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the centre of a 1 px outline on pixel centres, so it is drawn sharp
  // and inside the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(theme::color(theme::Role::control_border), theme::border_width));
  painter.setBrush(theme::color(theme::Role::control));
  painter.drawRoundedRect(box, theme::button_radius, theme::button_radius);
  painter.setPen(theme::color(theme::Role::text));
  painter.drawText(rect(), Qt::AlignCenter, text_);
}

void DragHandle::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressed_at_ = event->position().toPoint();
}

void DragHandle::mouseMoveEvent(QMouseEvent* event) {
  if (!pressed_at_ || !(event->buttons() & Qt::LeftButton)) return;
  // Adds the horizontal and vertical distance. If the toolkit's distance is 10, a move by (6, 3)
  // is still a click and one by (6, 4) starts the drag.
  if ((event->position().toPoint() - *pressed_at_).manhattanLength() < QApplication::startDragDistance()) return;
  // Cleared before the drag, since this widget may be gone afterwards and may never see the
  // release.
  pressed_at_.reset();
  // The drag may outlive this element (the frame is rebuilt meanwhile), so
  // nothing of it is touched afterwards.
  QuilloryApp& app = app_;
  // A copy of its own, because run_drag takes a reference and file_ goes away with the handle.
  const std::shared_ptr<const jobs::DragFile> file = file_;
  run_drag(app, file, window());
}

void DragHandle::mouseReleaseEvent(QMouseEvent*) { pressed_at_.reset(); }

}  // namespace drag_box

QWidget* QuilloryApp::drag_box(const form_controls::FormView& form) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(theme::button_gap);

  // Simple mode uses entry 0 and advanced mode entry 1, each with its own format and minimize
  // choice.
  const auto& choice = preferences.drag_result.modes[settings.advanced ? 1 : 0];
  std::vector<QWidget*> formats;
  for (std::string_view format : export_panel::kFormats) {
    const std::string id = "drag-format-" + std::string(format);
    formats.push_back(form_controls::control(form, id, export_panel::format_label(format), !busy,
                                             choice.format == format, Action::with_key(Action::SetDragFormat, format)));
  }
  layout->addWidget(controls::segmented(std::span<QWidget* const>(formats)));
  layout->addWidget(form_controls::checkbox(form, "drag-minimize", "Minimize on drag", choice.minimize,
                                            Action::of(Action::ToggleDragMinimize)));

  // The order decides what is shown: a running drag comes first, then a missing scene, then a
  // failure. A ready file counts only while its key still matches the app; an outdated one falls
  // through to the preparing text. Every branch names its main element "drag-result".
  if (drag.active) {
    layout->addWidget(panel_text::label(drag_result::kDragging, theme::Role::muted, "drag-result"));
  } else if (!view || !view->current_scene) {
    layout->addWidget(panel_text::label(drag_box::kUpdateFirst, theme::Role::muted, "drag-result"));
  } else if (const auto* failed = drag.failed()) {
    layout->addWidget(panel_text::label(failed->message, theme::Role::error, "drag-result", /*wrap=*/true));
    layout->addWidget(form_controls::control(form, "drag-retry", drag_box::kRetry, !busy, false,
                                             Action::of(Action::RetryDragPreparation)));
  } else if (const auto* ready = drag.ready(); ready && ready->key.matches(*this)) {
    // For the format "emf" the handle reads "Drag EMF file".
    const std::string text = "Drag " + export_panel::format_label(ready->key.format) + " file";
    layout->addWidget(new drag_box::DragHandle(*this, ready->file, drag_box::qt_text(text)));
  } else {
    layout->addWidget(panel_text::label(drag_box::kPreparing, theme::Role::muted, "drag-result"));
  }
  return controls::group("Drag result", box);
}

}  // namespace quillory::gui
