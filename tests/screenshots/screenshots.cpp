// Draws the window in its main states and writes one PNG per state into
// the folder given as the only argument. The states are made from generated
// fixtures, with the real image worker behind the view; nothing outside the
// folder is written (the preferences live in a scratch folder inside it).
#include "gui/app/main_window.h"
#include "gui/app/quillory_app.h"
// (the view's header first, then Qt's)
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/gui/support/traced_image.h"

namespace quillory::gui {
namespace {

constexpr int kWidth = 1180;
constexpr int kHeight = 760;

// The bundled sample, traced by the engine's automatic run, as the view
// holds it once the worker has finished: its picture and its vector scene.
std::optional<jobs::DocumentView> traced_sample(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto traced = testing::trace_image(bytes);
  if (!traced) return std::nullopt;
  jobs::DocumentView view;
  view.source_path = path.filename().string();
  view.source_width = traced->bitmap.width;
  view.source_height = traced->bitmap.height;
  view.source_image = std::move(traced->bitmap).into_render_image();
  view.current_scene = traced->scene;
  view.scene = traced->scene;
  return view;
}

std::filesystem::path sample_path() { return QUILLORY_SAMPLE_IMAGE; }

struct Shot {
  const char* name;
  void (*prepare)(QuilloryApp& app);
  // Runs once the window has drawn the prepared state (the viewer takes a
  // new picture in on its first frame, so its layer is chosen after that).
  void (*after_shown)(QuilloryApp& app) = nullptr;
};

const Shot kShots[] = {
    {"empty-window", [](QuilloryApp&) {}},
    {"opened-image",
     [](QuilloryApp& app) {
       app.view = traced_sample(sample_path());
       // Opened, not traced yet: the picture without its scene.
       if (app.view) app.view->current_scene = app.view->scene = nullptr;
     }},
    {"traced-paths",
     [](QuilloryApp& app) {
       app.view = traced_sample(sample_path());
       app.wizard.page = Page::ReviewResult;
       app.page_changed();
     },
     [](QuilloryApp& app) {
       app.dispatch(Action::with_number(Action::SetLayer, 2));
       app.dispatch(Action::of(Action::TogglePaths));
     }},
    {"about-dialog", [](QuilloryApp& app) { app.dialog = dialog::About{}; }},
    {"replace-image",
     [](QuilloryApp& app) {
       app.view = traced_sample(sample_path());
       app.dialog = dialog::ReplaceImage{std::make_shared<const std::vector<std::uint8_t>>()};
     }},
    {"batch-mode", [](QuilloryApp& app) { app.dispatch(Action::of(Action::ToggleBatchMode)); }},
};

int run(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "preferences");
  for (const Shot& shot : kShots) {
    auto made = MainWindow::create(folder / "preferences" / (std::string(shot.name) + ".json"));
    if (!made) {
      std::fprintf(stderr, "%s: %s\n", shot.name, made.error().c_str());
      return 1;
    }
    MainWindow& window = **made;
    shot.prepare(window.app());
    window.app().request_redraw();
    window.resize(kWidth, kHeight);
    window.show();
    QApplication::processEvents();
    if (shot.after_shown) {
      shot.after_shown(window.app());
      QApplication::processEvents();
    }
    QApplication::processEvents();
    const std::filesystem::path target = folder / (std::string(shot.name) + ".png");
    if (!window.grab().toImage().save(QString::fromStdString(target.string()), "PNG")) {
      std::fprintf(stderr, "%s: cannot write %s\n", shot.name, target.c_str());
      return 1;
    }
  }
  std::filesystem::remove_all(folder / "preferences");
  return 0;
}

}  // namespace
}  // namespace quillory::gui

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillory_screenshots FOLDER\n");
    return 2;
  }
  QApplication application(argc, argv);
  return quillory::gui::run(argv[1]);
}
