// The window's content: the frame drawn from the view, with the viewer, the
// wizard panel and the dialog overlay filled in, the key table carried out
// and the platform's prompts and icons in place.

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "gui/app/dialogs.h"
#include "gui/app/form_controls.h"
#include "gui/app/keys.h"
#include "gui/app/main_window.h"
#include "gui/app/prompts.h"
#include "gui/panels/frame.h"
#include "gui/panels/viewer_link.h"
#include "gui/panels/workflows/color_picker.h"
#include "gui/widgets/controls.h"
#include "gui/widgets/embedded_assets.h"
#include "gui/widgets/key_stroke.h"
#include "gui/widgets/theme.h"

namespace quillory::gui {

namespace {

// Icons are drawn by their alpha only, so a picture a few times the 15 px
// they are shown at keeps the outlines smooth when scaled down.
constexpr int kIconPicture = 60;

std::optional<QImage> svg_picture(std::string_view name, int size) {
  const auto bytes = assets::Assets::load(name);
  if (!bytes) return std::nullopt;
  QSvgRenderer renderer(*bytes);
  if (!renderer.isValid()) return std::nullopt;
  QImage picture(size, size, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  renderer.render(&painter);
  painter.end();
  return picture;
}

bool inside(const QWidget* scope, const QWidget* widget) {
  return scope != nullptr && widget != nullptr && (widget == scope || scope->isAncestorOf(widget));
}

}  // namespace

struct MainWindow::Pieces {
  explicit Pieces(QuilloryApp& app) : viewer(app) {}

  frame::ViewerLink viewer;
  std::unique_ptr<dialogs::DialogFocus> focus;
  QPointer<dialogs::DialogOverlay> overlay;
};

MainWindow::~MainWindow() {
  // The frame's widgets call into the viewer link and the view while they
  // go, so they go first, before the members they point at.
  if (app_) app_->return_focus = nullptr;
  if (app_) app_->viewer_state = nullptr;
  delete content_;
  content_ = nullptr;
}

void MainWindow::redraw() {
  if (content_ == nullptr) {
    update();
    return;
  }
  // The next confirmation shown after a frame without a dialog is a fresh one.
  if (!app_->dialog && pieces_->focus) pieces_->focus->frame_without_dialog();
  content_->request_frame();
}

void MainWindow::assemble() {
  QuilloryApp& app = *app_;
  pieces_ = std::make_shared<Pieces>(app);
  Pieces& pieces = *pieces_;

  controls::set_icon_source([](std::string_view name) { return svg_picture(name, kIconPicture); });
  app.prompts = std::make_shared<prompts::FileDialogPrompts>(this);

  // The dispatch reaches the workflow, profile, preview and drag-out modules
  // through its hooks; in the program they are the view's own members.
  app.hooks.retain_processing_preferences = [&app] { app.retain_processing_preferences(); };
  app.hooks.drag_active = [&app] { return app.drag.active != nullptr; };
  app.hooks.prepare_drag = [&app] { app.prepare_drag(); };
  app.hooks.cancel_drag_preparation = [&app] { app.drag.cancel_preparation(); };
  app.hooks.idle_drag_preparation = [&app] { app.drag.invalidate(); };

  frame::Parts parts;
  // The viewer's entries go in first: the frame takes the parts by value.
  pieces.viewer.install(parts);
  app.viewer_state = &pieces.viewer.viewer_state();
  parts.dispatch = [&app](Action action) { app.dispatch(std::move(action)); };
  parts.logo = svg_picture("logo", 96);
  parts.wizard_panel = [](QuilloryApp& view, QWidget* box) {
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view.wizard_panel([&view](Action action) { view.dispatch(std::move(action)); }));
  };
  parts.batch_panel = [](QuilloryApp& view, QWidget* box) {
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view.batch_panel(
        form_controls::FormView::of(view, [&view](Action action) { view.dispatch(std::move(action)); })));
  };
  parts.drop_files = [&app](std::vector<std::filesystem::path> paths) { app.drop_files(paths); };
  parts.dialog = [this](QuilloryApp& view, QWidget* root) {
    const auto content = view.modal([&view](Action action) { view.dispatch(std::move(action)); });
    if (!content) return;
    auto* overlay = new dialogs::DialogOverlay(root);
    pieces_->overlay = overlay;
    pieces_->focus->draw(*overlay, *content, [&view](const dialogs::FieldSlot& slot, QWidget* parent) {
      return color_picker::dialog_field(view, slot, parent);
    });
    overlay->show();
    overlay->raise();
  };

  parts.key_down = [this](QKeyEvent& event) {
    QuilloryApp& view = *app_;
    const QWidget* focused = QApplication::focusWidget();
    const QWidget* box = pieces_->overlay ? pieces_->overlay->box() : nullptr;
    const bool editing_page = view.wizard.page == Page::EditSegmentation || view.wizard.page == Page::RemoveBackground;
    const keys::KeyContext context{
        .result_drag = view.hooks.drag_active && view.hooks.drag_active(),
        .dialog_open = view.dialog.has_value(),
        .dialog_focus = view.dialog.has_value() && inside(box, focused),
        .form_enter_acts = view.dialog_enter_action(std::nullopt).has_value(),
        .batch_mode = view.batch.has_value(),
        .profile_name_focus = focused != nullptr && focused->objectName() == QStringLiteral("settings-name"),
        .picking_color = pieces_->viewer.picking_palette_color(),
        .editing_page = editing_page,
        .view_focus = focused == nullptr || focused == content_,
        .image_open = view.view.has_value(),
    };
    const keys::KeyDown down = keys::key_down(key_stroke(event), context);
    if (down.viewer_press && content_->parts().viewer_key) {
      content_->parts().viewer_key(event.key(), event.modifiers(), true);
    }
    switch (down.effect) {
      case keys::KeyEffect::none: return;
      case keys::KeyEffect::action:
        if (down.action) view.dispatch(*down.action);
        break;
      case keys::KeyEffect::workflow_action:
        if (down.workflow)
          view.dispatch(Action::workflow_action(std::make_shared<const WorkflowAction>(*down.workflow)));
        break;
      case keys::KeyEffect::cancel_drag:
        if (view.hooks.cancel_drag_preparation) view.hooks.cancel_drag_preparation();
        view.status = "Drag cancelled";
        view.status_is_error = false;
        view.request_redraw();
        break;
      case keys::KeyEffect::focus_next:
      case keys::KeyEffect::focus_previous: {
        const bool forward = down.effect == keys::KeyEffect::focus_next;
        // Inside an open dialog the focus stays in its box.
        if (view.dialog && box != nullptr) {
          dialogs::move_focus_within(const_cast<QWidget*>(box), forward);
        } else {
          focusNextPrevChild(forward);
        }
        break;
      }
      case keys::KeyEffect::form_enter:
        if (auto enter = view.dialog_enter_action(std::nullopt)) view.dispatch(std::move(*enter));
        break;
      case keys::KeyEffect::cancel_color_pick:
        view.workflows.image_pick.reset();
        view.status = "Color selection cancelled";
        view.status_is_error = false;
        view.request_redraw();
        break;
    }
    event.accept();
  };
  parts.key_up = [this](QKeyEvent& event) {
    const keys::KeyUp up = keys::key_up(key_stroke(event));
    if (up.viewer_release && content_->parts().viewer_key) {
      content_->parts().viewer_key(event.key(), event.modifiers(), false);
    }
    if (up.handled) event.accept();
  };

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  content_ = new frame::FrameView(app, std::move(parts), this);
  // Every scrolling area of the frame, dialogs included, takes the window's
  // scrollbars; the file prompts are children of this window, not of the
  // frame, and keep the platform's look.
  content_->setStyleSheet(theme::scrollbar_style_sheet());
  layout->addWidget(content_);
  pieces.focus = std::make_unique<dialogs::DialogFocus>(content_);
  app.return_focus = [this] {
    if (pieces_ && pieces_->focus) pieces_->focus->give_back();
  };
  content_->rebuild();
}

}  // namespace quillory::gui
