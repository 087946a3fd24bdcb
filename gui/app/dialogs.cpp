#include "gui/app/dialogs.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <utility>
#include <vector>

#include "gui/widgets/controls.h"
#include "gui/widgets/theme.h"

namespace quillory::gui::dialogs {
namespace {

// The box's own look; its buttons bring theirs from the widget kit.
QString box_style() {
  auto name = [](theme::Role role) { return theme::color(role).name(QColor::HexRgb); };
  return QString(
             "#dialog, #workflow-dialog { background: %1; border: %2px solid %3; border-radius: 10px; }"
             "QLabel { color: %4; }"
             "#workflow-error { color: %5; }"
             "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: none; }"
             // Folder entries look like the buttons they stand for.
             "QListView { background: transparent; border: none; color: %4; outline: none; }"
             "QListView::item { background: %6; border: %2px solid %7; border-radius: %8px; min-height: %9px;"
             " padding: 0 %10px; margin-bottom: %11px; }"
             "QListView::item:hover, QListView::item:selected { background: %12; color: %4; }"
             "QListView:disabled { color: %13; }")
      .arg(name(theme::Role::surface))
      .arg(theme::border_width)
      .arg(name(theme::Role::divider))
      .arg(name(theme::Role::text))
      .arg(name(theme::Role::error))
      .arg(name(theme::Role::control))
      .arg(name(theme::Role::control_border))
      .arg(theme::button_radius)
      .arg(theme::button_height - 2 * theme::border_width)
      .arg(theme::button_padding)
      .arg(theme::button_gap)
      .arg(name(theme::Role::control_hover))
      .arg(name(theme::Role::muted));
}

constexpr int kRem = theme::rem_px;
constexpr int kMessageWidth = 440;
constexpr int kMessageMaxHeight = 480;
constexpr int kDescriptionMaxHeight = 300;
constexpr int kFormWidth = 520;
constexpr int kFormBodyMaxHeight = 600;

bool inside(const QWidget* scope, const QWidget* widget) {
  return widget != nullptr && (widget == scope || scope->isAncestorOf(widget));
}

bool is_tab_stop(const QWidget* widget) {
  return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->isEnabled() &&
         widget->isVisibleTo(widget->window());
}

// The box takes the focus itself (the dialog's focus scope) but is not a
// tab stop; Tab from it goes to its first button or field.
class DialogBox final : public QFrame {
 public:
  explicit DialogBox(QWidget* parent) : QFrame(parent) {
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_StyledBackground);
  }

 protected:
  bool focusNextPrevChild(bool next) override {
    move_focus_within(this, next);
    return true;  // Tab never leaves the dialog, also when it holds no tab stop
  }
};

// A scrolling block as tall as its content up to its maximum height, so a
// short message gives a short box and a long one scrolls.
class FittingScrollArea final : public QScrollArea {
 public:
  // `width` is the width the content is laid out in: the box's inside.
  FittingScrollArea(const char* id, int width, int max_height, QWidget* parent) : QScrollArea(parent), width_(width) {
    setObjectName(id);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMaximumHeight(max_height);
    setFocusPolicy(Qt::NoFocus);  // it scrolls with the wheel; Tab goes to what it holds
  }

  // Takes the content and sizes itself to it; a scroll bar appears only
  // when the content is taller than the maximum.
  void hold(QWidget* content) {
    setWidget(content);
    const int height = content->hasHeightForWidth() ? content->heightForWidth(width_) : content->sizeHint().height();
    if (height <= maximumHeight()) {
      setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      setFixedHeight(height);
    }
  }

 private:
  int width_;
};

// A folder may hold a hundred thousand entries: a list view draws only the
// rows in sight, where one button per entry would stall the window.
class EntryModel final : public QAbstractListModel {
 public:
  EntryModel(std::vector<EntryList::Entry> entries, QObject* parent)
      : QAbstractListModel(parent), entries_(std::move(entries)) {}

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= static_cast<int>(entries_.size())) return {};
    const EntryList::Entry& entry = entries_[static_cast<std::size_t>(index.row())];
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole: return QString::fromStdString(entry.label);
      case Qt::UserRole: return QString::fromStdString(entry.id);
      default: return {};
    }
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    const bool enabled = static_cast<bool>(entries_[static_cast<std::size_t>(index.row())].activate);
    return enabled ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
  }

  void activate(const QModelIndex& index) const {
    if (!index.isValid()) return;
    // A copy: the click may replace the dialog, and with it this model.
    const auto run = entries_[static_cast<std::size_t>(index.row())].activate;
    if (run) run();
  }

 private:
  std::vector<EntryList::Entry> entries_;
};

controls::Button* make_button(const ButtonSpec& button_info, QWidget* parent) {
  const bool enabled = button_info.enabled && static_cast<bool>(button_info.click);
  controls::Button* button =
      button_info.kind == ButtonKind::primary
          ? controls::primary_button(button_info.id, button_info.label, enabled)
          : controls::icon_button(button_info.id, button_info.label, enabled, button_info.selected);
  button->setParent(parent);
  if (enabled) {
    button->set_on_click([click = button_info.click] {
      // A copy: the click may replace the dialog, and with it this button.
      const auto run = click;
      run();
    });
  }
  return button;
}

QLabel* make_title(const std::string& text, QWidget* parent) {
  auto* title = new QLabel(QString::fromStdString(text), parent);
  QFont font = title->font();
  font.setPixelSize(theme::heading_px);
  title->setFont(font);
  title->setWordWrap(true);
  return title;
}

QWidget* make_row(const ButtonRow& row, QWidget* parent, QPointer<QWidget>& cancel) {
  auto* holder = new QWidget(parent);
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(row.wrap ? kRem / 4 : kRem / 2);
  for (std::size_t i = 0; i < row.buttons.size(); ++i) {
    if (row.last_at_end && i + 1 == row.buttons.size()) layout->addStretch(1);
    controls::Button* button = make_button(row.buttons[i], holder);
    if (row.buttons[i].cancel) cancel = button;
    layout->addWidget(button);
  }
  if (!row.last_at_end) layout->addStretch(1);
  return holder;
}

QWidget* make_list(const EntryList& list, QWidget* parent) {
  auto* view = new QListView(parent);
  view->setObjectName(QString::fromStdString(list.id));
  view->setUniformItemSizes(true);
  view->setEnabled(list.enabled);
  auto* model = new EntryModel(list.entries, view);
  view->setModel(model);
  // Tall enough for a dozen entries (each a button's height and gap); a
  // longer folder scrolls inside the list.
  constexpr int kShownRows = 12;
  const int rows = std::min<int>(kShownRows, static_cast<int>(list.entries.size()));
  view->setFixedHeight(rows * (theme::button_height + theme::button_gap) + 2 * theme::border_width);
  QObject::connect(view, &QListView::activated, view, [model](const QModelIndex& index) { model->activate(index); });
  // One click opens an entry, as its button would; where the style already
  // activates on a single click, that activation is the click.
  if (!view->style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, view)) {
    QObject::connect(view, &QListView::clicked, view, [model](const QModelIndex& index) { model->activate(index); });
  }
  return view;
}

void fill_message(DialogBox* box, QVBoxLayout* layout, const DialogContent& content, QPointer<QWidget>& cancel) {
  box->setFixedWidth(kMessageWidth);
  box->setMaximumHeight(kMessageMaxHeight);
  auto* scroll = new FittingScrollArea("dialog-description", kMessageWidth - 2 * kRem, kDescriptionMaxHeight, box);
  auto* text = new QLabel(QString::fromStdString(content.description));
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  text->setTextInteractionFlags(Qt::NoTextInteraction);
  scroll->hold(text);
  layout->addWidget(scroll);
  auto* row = new QHBoxLayout();
  row->setSpacing(kRem / 2);
  row->addStretch(1);
  for (const ButtonSpec& button_info : content.buttons) {
    controls::Button* button = make_button(button_info, box);
    if (button_info.cancel) cancel = button;
    row->addWidget(button);
  }
  layout->addLayout(row);
}

void fill_form(DialogBox* box, QVBoxLayout* layout, const DialogContent& content, const FieldFactory& fields,
               QPointer<QWidget>& cancel, QPointer<QWidget>& focus_field) {
  box->setFixedWidth(kFormWidth);
  layout->setSpacing(kRem * 3 / 4);
  auto* scroll = new FittingScrollArea("form-body", kFormWidth - 2 * kRem, kFormBodyMaxHeight, box);
  auto* body = new QWidget();
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kRem * 3 / 4);
  for (const BodyItem& item : content.body) {
    if (const auto* text = std::get_if<TextBlock>(&item)) {
      auto* label = new QLabel(QString::fromStdString(text->text), body);
      if (!text->id.empty()) label->setObjectName(QString::fromStdString(text->id));
      label->setWordWrap(true);
      column->addWidget(label);
    } else if (const auto* button_info = std::get_if<ButtonSpec>(&item)) {
      controls::Button* button = make_button(*button_info, body);
      if (button_info->cancel) cancel = button;
      column->addWidget(button);
    } else if (const auto* row = std::get_if<ButtonRow>(&item)) {
      column->addWidget(make_row(*row, body, cancel));
    } else if (const auto* slot = std::get_if<FieldSlot>(&item)) {
      if (fields) {
        if (QWidget* field = fields(*slot, body)) {
          column->addWidget(field);
          if (slot->take_focus) focus_field = field;
        }
      }
    } else if (const auto* list = std::get_if<EntryList>(&item)) {
      column->addWidget(make_list(*list, body));
    }
  }
  scroll->hold(body);
  layout->addWidget(scroll);
  if (content.error) {
    auto* error = new QLabel(QString::fromStdString(*content.error), box);
    error->setObjectName("workflow-error");
    error->setWordWrap(true);
    layout->addWidget(error);
  }
  for (const ButtonSpec& button_info : content.buttons) {
    controls::Button* button = make_button(button_info, box);
    if (button_info.cancel) cancel = button;
    layout->addWidget(button);
  }
}

}  // namespace

bool move_focus_within(QWidget* scope, bool forward) {
  if (scope == nullptr) return false;
  QWidget* start = QApplication::focusWidget();
  if (!inside(scope, start)) start = scope;
  // The focus chain is a ring over the whole window; one turn visits every widget.
  QWidget* candidate = start;
  while (true) {
    candidate = forward ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
    if (candidate == nullptr || candidate == start) break;
    if (inside(scope, candidate) && is_tab_stop(candidate)) {
      candidate->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  return false;
}

DialogOverlay::DialogOverlay(QWidget* window) : QWidget(window) {
  setObjectName("dialog-backdrop");
  setFocusPolicy(Qt::NoFocus);
  setStyleSheet(box_style());
  if (window != nullptr) {
    setGeometry(window->rect());
    window->installEventFilter(this);
  }
  // Clicks on the shade stop here: nothing behind the dialog reacts.
  setAttribute(Qt::WA_NoMousePropagation);
  // Tab pressed on an element outside the box (one the window gave the
  // focus back to after a rebuild) is turned into the box's own Tab.
  qApp->installEventFilter(this);
  new QVBoxLayout(this);
  raise();
}

QWidget* DialogOverlay::cancel_button() const { return cancel_.data(); }

void DialogOverlay::show_content(const DialogContent& content, const FieldFactory& fields) {
  QString focused_id;
  bool box_focused = false;
  if (box_ != nullptr) {
    QWidget* focused = QApplication::focusWidget();
    if (inside(box_, focused)) {
      box_focused = focused == box_;
      focused_id = focused->objectName();
      // Park the focus on the overlay so that deleting the old box does not
      // send it anywhere outside the dialog.
      setFocus(Qt::OtherFocusReason);
    }
    delete box_;
    box_ = nullptr;
  }
  cancel_.clear();

  QPointer<QWidget> focus_field;
  auto* box = new DialogBox(this);
  box->setObjectName(QString::fromStdString(content.box_id));
  box->setAccessibleName(QString::fromStdString(content.title));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(kRem, kRem, kRem, kRem);
  column->setSpacing(kRem / 2);
  column->addWidget(make_title(content.title, box));
  if (content.frame == Frame::message) {
    fill_message(box, column, content, cancel_);
  } else {
    fill_form(box, column, content, fields, cancel_, focus_field);
  }
  if (parentWidget() != nullptr) box->setMaximumHeight(std::min(box->maximumHeight(), parentWidget()->height()));
  static_cast<QVBoxLayout*>(layout())->addWidget(box, 0, Qt::AlignCenter);
  box_ = box;
  box->show();

  if (focus_field) {
    focus_field->setFocus(Qt::OtherFocusReason);
  } else if (box_focused) {
    box->setFocus(Qt::OtherFocusReason);
  } else if (!focused_id.isEmpty()) {
    if (auto* again = box->findChild<QWidget*>(focused_id)) {
      again->setFocus(Qt::OtherFocusReason);
    } else {
      box->setFocus(Qt::OtherFocusReason);
    }
  }
}

void DialogOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), theme::color(theme::Role::backdrop));
}

bool DialogOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  if (event->type() == QEvent::KeyPress && box_ != nullptr && isVisible()) {
    const auto* key = static_cast<QKeyEvent*>(event);
    auto* target = qobject_cast<QWidget*>(watched);
    const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
    if (tab && target != nullptr && target->window() == window() && !inside(box_, target)) {
      const bool backwards = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
      move_focus_within(box_, !backwards);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

bool DialogOverlay::focusNextPrevChild(bool next) {
  if (box_ != nullptr) move_focus_within(box_, next);
  return true;
}

void DialogFocus::draw(DialogOverlay& overlay, const DialogContent& content, const FieldFactory& fields) {
  const bool first_frame = !before_;
  if (first_frame) {
    QWidget* focused = QApplication::focusWidget();
    // An element of a dialog that replaced another is no place to return to.
    before_ = inside(&overlay, focused) ? QPointer<QWidget>() : QPointer<QWidget>(focused);
  }
  overlay.show_content(content, fields);
  QWidget* box = overlay.box();
  if (first_frame && box != nullptr && !inside(box, QApplication::focusWidget())) box->setFocus(Qt::OtherFocusReason);
  const std::optional<std::string>& key = content.focus_key;
  if (key && shown_key_ != key) {
    if (QWidget* cancel = overlay.cancel_button()) cancel->setFocus(Qt::OtherFocusReason);
  }
  shown_key_ = key;
}

void DialogFocus::give_back() {
  QPointer<QWidget> element = before_.value_or(nullptr);
  before_.reset();
  if (element) {
    element->setFocus(Qt::OtherFocusReason);
  } else if (view_) {
    view_->setFocus(Qt::OtherFocusReason);
  }
}

}  // namespace quillory::gui::dialogs
