#include "gui/app/main_window.h"

#include <memory>

#include "gui/app/result_loop.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <utility>

namespace quillory::gui {

MainWindow::MainWindow() {
  // The title is set before the view exists, so even a failing start-up
  // names its window.
  setWindowTitle(QStringLiteral("Quillory"));
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  resize(kWidth, kHeight);
  setFocusPolicy(Qt::StrongFocus);
}

std::expected<std::unique_ptr<MainWindow>, std::string> MainWindow::create(
    const std::filesystem::path& preferences_path, AppHost host) {
  std::unique_ptr<MainWindow> window(new MainWindow());
  QPointer<MainWindow> self(window.get());
  host.redraw = [self] {
    if (self) self->redraw();
  };
  // Timers die with the window; a task that outlives the view checks for
  // it itself.
  host.after = [self](std::chrono::milliseconds delay, std::function<void()> task) {
    if (self) QTimer::singleShot(delay, self.data(), std::move(task));
  };
  auto app = QuilloryApp::with_preferences(preferences_path, std::move(host));
  if (!app) return std::unexpected(std::move(app.error()));
  window->app_ = std::move(*app);
  window->assemble();
  QuilloryApp* view = window->app_.get();
  // Files handed to other programs by earlier runs stay until a later start
  // finds their process gone for a day.
  view->remove_stale_drag_exports();
  view->minimize_window = [self] {
    if (self) self->showMinimized();
  };
  // The toolkit's drag runs a nested event loop in which this timer keeps
  // firing; a tick never starts inside another one.
  result_loop::start(window.get(), [view, running = std::make_shared<bool>(false)] {
    if (*running) return;
    *running = true;
    struct Reset {
      bool& flag;
      ~Reset() { flag = false; }
    } reset{*running};
    view->apply_worker_events();
  });
  return window;
}

void MainWindow::center_on_screen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame(QPoint(0, 0), size());
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

}  // namespace quillory::gui
