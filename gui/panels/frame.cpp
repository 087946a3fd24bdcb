// The window frame: header, body and status line, rebuilt from the view.
#include "gui/app/quillory_app.h"
// (the view's header first, then Qt's)
#include "gui/panels/frame.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "gui/app/form_controls.h"
#include "gui/app/opening.h"
#include "gui/app/workflow_action.h"
#include "gui/worker/path_text.h"

namespace quillory::gui {

namespace frame {
namespace {

QString qt_text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A band of the window: filled with `panel` and edged by a 1 px divider
// line at the top or bottom.
class Band : public QWidget {
 public:
  Band(std::string_view id, int height, bool line_at_top) : line_at_top_(line_at_top) {
    setObjectName(qt_text(id));
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), theme::color(theme::Role::panel));
    const int y = line_at_top_ ? 0 : height() - theme::border_width;
    painter.fillRect(QRect(0, y, width(), theme::border_width), theme::color(theme::Role::divider));
  }

 private:
  bool line_at_top_;
};

// The root: the window's background behind everything.
class Root : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), theme::color(theme::Role::window));
  }
};

class Logo : public QWidget {
 public:
  explicit Logo(std::optional<QImage> picture) : picture_(std::move(picture)) {
    setObjectName(QStringLiteral("logo"));
    setFixedSize(kLogoSize, kLogoSize);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!picture_ || picture_->isNull()) return;
    // Only the picture's shape counts: it is drawn in the text colour.
    QImage tinted(size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(Qt::transparent);
    QPainter shape(&tinted);
    shape.setRenderHint(QPainter::SmoothPixmapTransform);
    shape.drawImage(tinted.rect(), *picture_);
    shape.setCompositionMode(QPainter::CompositionMode_SourceIn);
    shape.fillRect(tinted.rect(), theme::color(theme::Role::text));
    shape.end();
    QPainter(this).drawImage(0, 0, tinted);
  }

 private:
  std::optional<QImage> picture_;
};

// Assistive tools hear the status text as an alert after a failure and as a
// status otherwise.
QAccessibleInterface* line_text_accessible(const QString& class_name, QObject* object) {
  if (class_name != QLatin1String("quillory::gui::frame::LineText")) return nullptr;
  auto* line = static_cast<LineText*>(object);
  return new QAccessibleWidget(line, line->alert() ? QAccessible::AlertMessage : QAccessible::StatusBar, line->text());
}

void install_accessibility() {
  static const bool installed = [] {
    QAccessible::installFactory(line_text_accessible);
    return true;
  }();
  (void)installed;
}

QWidget* container(std::string_view id) {
  auto* box = new QWidget;
  box->setObjectName(qt_text(id));
  box->setMinimumSize(0, 0);
  box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  return box;
}

QWidget* header(QuilloryApp& app, const Parts& parts, const form_controls::FormView& view) {
  auto* band = new Band("header", kHeaderHeight, false);
  auto* layout = new QHBoxLayout(band);
  layout->setContentsMargins(kHeaderPadding, 0, kHeaderPadding, 0);
  layout->setSpacing(kHeaderGap);
  layout->addWidget(new Logo(parts.logo), 0, Qt::AlignVCenter);
  layout->addSpacing(kLogoSpace - kHeaderGap);
  const bool idle = !app.busy;
  const bool batch_mode = app.batch.has_value();
  const bool has_vectors = app.view && app.view->current_scene != nullptr;
  const auto add = [&](QWidget* button) { layout->addWidget(button, 0, Qt::AlignVCenter); };
  add(form_controls::control(view, "open", "Open", idle, false, Action::of(Action::Open)));
  add(form_controls::control(view, "batch", batch_mode ? "Single image" : "Batch", idle, batch_mode,
                             Action::of(Action::ToggleBatchMode)));
  add(form_controls::control(view, "export", "Export", idle && !batch_mode && has_vectors, false,
                             Action::of(Action::Export)));
  layout->addStretch(1);
  add(form_controls::control(
      view, "reset-application", "Reset application", idle, false,
      Action::workflow_action(std::make_shared<const WorkflowAction>(WorkflowAction{workflow::ConfirmReset{}}))));
  add(form_controls::control(view, "about", "About", idle, false, Action::of(Action::ShowAbout)));
  return band;
}

QWidget* body(QuilloryApp& app, const Parts& parts) {
  auto* area = container("body");
  auto* layout = new QHBoxLayout(area);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  const auto place = [&](std::string_view id, const PanelFiller& filler, int stretch) {
    QWidget* box = container(id);
    // The wizard panel is as wide as its content asks; the viewer takes the rest.
    if (stretch == 0) box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    layout->addWidget(box, stretch);
    if (filler) filler(app, box);
  };
  if (app.batch) {
    place("batch-panel", parts.batch_panel, 1);
  } else {
    place("viewer", parts.viewer, 1);
    place("wizard-panel", parts.wizard_panel, 0);
  }
  return area;
}

QWidget* status_line(QuilloryApp& app, const form_controls::FormView& view) {
  auto* band = new Band("status-line", kStatusHeight, true);
  auto* layout = new QHBoxLayout(band);
  layout->setContentsMargins(kStatusPadding, 0, kStatusPadding, 0);
  layout->setSpacing(kStatusGap);
  if (app.view) {
    auto* source = new LineText("source", qt_text(source_description(*app.view)), theme::Role::text);
    source->setMaximumWidth(kSourceMaxWidth);
    source->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    source->setFixedWidth(std::min(source->sizeHint().width(), kSourceMaxWidth));
    layout->addWidget(source);
    auto* dot = new LineText("source-separator", QStringLiteral("\u00B7"), theme::Role::muted);
    dot->setFixedWidth(dot->sizeHint().width());
    layout->addWidget(dot);
  }
  auto* status =
      new LineText("status", qt_text(app.status), app.status_is_error ? theme::Role::error : theme::Role::muted);
  status->set_alert(app.status_is_error);
  status->setAccessibleName(qt_text(app.status));
  status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  layout->addWidget(status, 1);
  if (app.busy) {
    layout->addWidget(new ProgressBar(app.progress), 0, Qt::AlignVCenter);
    layout->addWidget(form_controls::control(view, "cancel", "Cancel", true, false, Action::of(Action::Cancel)), 0,
                      Qt::AlignVCenter);
  }
  return band;
}

}  // namespace

std::string source_description(const jobs::DocumentView& view) {
  const std::string name =
      view.pasted ? std::string("[From clipboard]") : path_text::lossy(view.source_path.filename());
  return name + "  \u00B7  " + std::to_string(view.source_width) + " \u00D7 " + std::to_string(view.source_height);
}

double progress_fill(double percent) {
  if (!(percent > 0)) return 0;  // NaN too
  return std::min(percent, 100.0) * kProgressPxPerPercent;
}

LineText::LineText(std::string_view id, const QString& text, theme::Role color) : text_(text), color_(color) {
  install_accessibility();
  setObjectName(qt_text(id));
  QFont font = this->font();
  font.setPixelSize(theme::text_px);
  setFont(font);
  setMinimumWidth(0);
}

QSize LineText::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(text_) + 1, metrics.height()};
}

QSize LineText::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

void LineText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(theme::color(color_));
  const QString shown = QFontMetrics(font()).elidedText(text_, Qt::ElideRight, width());
  painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft, shown);
}

ProgressBar::ProgressBar(double percent) : fill_(progress_fill(percent)) {
  setObjectName(QStringLiteral("progress"));
  setFixedSize(kProgressWidth, kProgressHeight);
}

void ProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), theme::color(theme::Role::divider));
  painter.fillRect(QRectF(0, 0, fill_, height()), theme::color(theme::Role::accent));
}

QWidget* build(QuilloryApp& app, const Parts& parts) {
  const form_controls::FormView view = form_controls::FormView::of(app, parts.dispatch);
  auto* root = new Root;
  root->setObjectName(QStringLiteral("quillory"));
  QFont font = root->font();
  font.setFamily(qt_text(theme::regular_family));
  font.setPixelSize(theme::text_px);
  root->setFont(font);
  auto* layout = new QVBoxLayout(root);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(header(app, parts, view));
  layout->addWidget(body(app, parts), 1);
  layout->addWidget(status_line(app, view));
  // Built last so that it lies above everything else.
  if (app.dialog && parts.dialog) parts.dialog(app, root);
  return root;
}

}  // namespace frame

QWidget* QuilloryApp::render_frame(const frame::Parts& parts) {
  // Pictures that went out of use were kept alive for the frame that was
  // still showing them; this frame no longer does.
  workflows.retired_images.clear();
  if (dialog || batch || opening || !view) {
    if (hooks.end_scrollbar_interaction) hooks.end_scrollbar_interaction();
  }
  return frame::build(*this, parts);
}

}  // namespace quillory::gui

namespace quillory::gui::frame {

FrameView::FrameView(QuilloryApp& app, Parts parts, QWidget* parent)
    : QWidget(parent), app_(app), parts_(std::move(parts)) {
  setAcceptDrops(true);
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // Keys reach the window's handlers wherever the focus is inside it.
  QApplication::instance()->installEventFilter(this);
  rebuild();
}

void FrameView::request_frame() {
  if (frame_requested_) return;
  frame_requested_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        frame_requested_ = false;
        rebuild();
      },
      Qt::QueuedConnection);
}

void FrameView::rebuild() {
  // Nothing in the old frame keeps state the view needs, except which
  // element had the keyboard focus: the new element with its id takes it.
  QWidget* focused = QApplication::focusWidget();
  const QString focused_id = focused && root_ && root_->isAncestorOf(focused) ? focused->objectName() : QString();
  // Drawn through the view's render, which shows a job younger than 250 ms
  // as not started yet.
  QWidget* fresh = nullptr;
  app_.render([&](const QuilloryApp&) { fresh = app_.render_frame(parts_); });
  if (root_) {
    delete layout()->replaceWidget(root_, fresh);
    root_->hide();
    root_->deleteLater();
  } else {
    layout()->addWidget(fresh);
  }
  root_ = fresh;
  if (!focused_id.isEmpty()) {
    if (QWidget* again = root_->findChild<QWidget*>(focused_id)) again->setFocus(Qt::OtherFocusReason);
  }
}

bool FrameView::event(QEvent* event) {
  if (event->type() == QEvent::WindowDeactivate && parts_.deactivated) parts_.deactivated();
  return QWidget::event(event);
}

bool FrameView::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || (widget != this && !isAncestorOf(widget))) return false;
  // Seen once, where Qt first delivers it: the focused element, or this
  // view when nothing inside it has the focus.
  QWidget* focused = QApplication::focusWidget();
  if (widget != (focused != nullptr ? focused : this)) return false;
  auto& key = static_cast<QKeyEvent&>(*event);
  if (key.key() == Qt::Key_Shift) shift_changed(type == QEvent::KeyPress, key.modifiers());
  const auto& handler = type == QEvent::KeyPress ? parts_.key_down : parts_.key_up;
  if (!handler) return false;
  // The handler accepts the keys it carries out; the others go on to the
  // focused element as usual.
  key.ignore();
  handler(key);
  if (key.isAccepted()) return true;
  key.accept();
  return false;
}

void FrameView::shift_changed(bool down, Qt::KeyboardModifiers modifiers) {
  // Holding Shift lends the viewer the pan tool; only a change of Shift
  // counts, not the key's auto-repeat. The press or release itself says
  // where Shift is now: platforms differ in whether the event's modifiers
  // are those before or after it.
  if (!parts_.viewer_shift_held || !parts_.viewer_key) return;
  if (down != parts_.viewer_shift_held()) parts_.viewer_key(kShiftKey, modifiers, down);
}

void FrameView::dragEnterEvent(QDragEnterEvent* event) {
  // A drag that started in this program (a result dragged out) is not a
  // file to open: it is never offered as a drop.
  if (event->source() == nullptr && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void FrameView::dragMoveEvent(QDragMoveEvent* event) {
  if (event->source() == nullptr && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void FrameView::dropEvent(QDropEvent* event) {
  std::optional<std::vector<std::filesystem::path>> paths = opening::dropped_files(*event);
  if (!paths) return;
  event->acceptProposedAction();
  if (parts_.drop_files) parts_.drop_files(std::move(*paths));
  request_frame();
}

}  // namespace quillory::gui::frame
