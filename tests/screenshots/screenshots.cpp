// Draws the window in its main states and writes one PNG per state into
// the folder given as the only argument. The states are made from generated
// fixtures, with the real image worker behind the view; nothing outside the
// folder is written (the preferences live in a scratch folder inside it).
#include "gui/app/quillory_app.h"
// (the view's header first, then Qt's)
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui/panels/frame.h"
#include "gui/panels/viewer_link.h"
#include "gui/worker/scene.h"

namespace quillory::gui {
namespace {

constexpr int kWidth = 1180;
constexpr int kHeight = 760;

// A small picture with a few flat areas, as a traced image would have.
QImage fixture_picture() {
  QImage picture(320, 240, QImage::Format_ARGB32);
  picture.fill(QColor(0xf4, 0xe9, 0xd8));
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x2a, 0x6f, 0x97));
  painter.drawEllipse(QPointF(110, 120), 70, 70);
  painter.setBrush(QColor(0xe0, 0x7a, 0x2f));
  painter.drawRect(170, 60, 110, 120);
  return picture;
}

jobs::DocumentView fixture_view(bool traced) {
  jobs::DocumentView view;
  view.source_path = "harbour.png";
  view.source_width = 320;
  view.source_height = 240;
  view.source_image = std::make_shared<const QImage>(fixture_picture());
  if (traced) view.current_scene = std::make_shared<const Scene>();
  return view;
}

struct Shot {
  const char* name;
  void (*prepare)(QuilloryApp& app);
};

const Shot kShots[] = {
    {"empty-window", [](QuilloryApp&) {}},
    {"opened-image", [](QuilloryApp& app) { app.view = fixture_view(false); }},
    {"traced-paths",
     [](QuilloryApp& app) {
       app.view = fixture_view(true);
       app.dispatch(Action::of(Action::TogglePaths));
     }},
    {"about-dialog", [](QuilloryApp& app) { app.dialog = dialog::About{}; }},
    {"replace-image",
     [](QuilloryApp& app) {
       app.view = fixture_view(true);
       app.dialog = dialog::ReplaceImage{std::make_shared<const std::vector<std::uint8_t>>()};
     }},
    {"batch-mode", [](QuilloryApp& app) { app.batch = app.batch_queue.snapshot(); }},
};

int run(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder / "preferences");
  for (const Shot& shot : kShots) {
    auto made = QuilloryApp::with_preferences(folder / "preferences" / (std::string(shot.name) + ".json"));
    if (!made) {
      std::fprintf(stderr, "%s: %s\n", shot.name, made.error().c_str());
      return 1;
    }
    QuilloryApp& app = **made;
    shot.prepare(app);
    frame::Parts parts;
    parts.dispatch = [&app](Action action) { app.dispatch(std::move(action)); };
    frame::ViewerLink viewer_link(app);
    viewer_link.install(parts);
    auto window = std::make_unique<frame::FrameView>(app, std::move(parts));
    window->resize(kWidth, kHeight);
    window->show();
    QApplication::processEvents();
    const std::filesystem::path target = folder / (std::string(shot.name) + ".png");
    if (!window->grab().toImage().save(QString::fromStdString(target.string()), "PNG")) {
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
