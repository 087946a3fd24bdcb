// Draws the window in its main states and writes one PNG per state into
// the folder given as the only argument. The states are made from generated
// fixtures, with the real image worker behind the view; nothing outside the
// folder is written (the preferences live in a scratch folder inside it).
#include "gui/app/main_window.h"
#include "gui/app/quillory_app.h"
#include "gui/app/workflow_action.h"
// (the view's header first, then Qt's)
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "gui/worker/preferences.h"
#include "tests/gui/support/run_window.h"
#include "tests/gui/support/traced_image.h"
#include "tests/gui/worker/worker_test_images.h"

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

// ---- Batch mode ----

// Three generated pictures and a file that is not an image, queued beside
// the shot's preferences and converted by the real worker, so the rows show
// thumbnails, outcomes and a failure, with the run's summary and log.
void queue_batch_fixture(QuilloryApp& app, bool outputs_exist) {
  namespace fs = std::filesystem;
  app.dispatch(Action::of(Action::ToggleBatchMode));
  const fs::path root = app.drag_folder().parent_path() / "batch";
  fs::remove_all(root);
  fs::create_directories(root / "in");
  fs::create_directories(root / "out");
  using test_images::Color;
  const std::function<Color(std::uint32_t, std::uint32_t)> pictures[] = {
      [](std::uint32_t x, std::uint32_t y) {  // a blue disc on white
        const double dx = x - 48.0, dy = y - 32.0;
        return dx * dx + dy * dy < 26.0 * 26.0 ? Color{200, 90, 30} : Color{255, 255, 255};
      },
      [](std::uint32_t x, std::uint32_t) {  // three bands
        return x < 32 ? Color{60, 60, 220} : x < 64 ? Color{80, 200, 250} : Color{90, 170, 40};
      },
      [](std::uint32_t x, std::uint32_t y) {  // a dark triangle on pale green
        const int row = static_cast<int>(y) - 8;
        const int column = static_cast<int>(x) - 48;
        return row > 0 && std::abs(column) < row * 3 / 4 ? Color{70, 40, 40} : Color{210, 240, 215};
      },
  };
  std::vector<std::string> files;
  const char* names[] = {"disc.bmp", "bands.bmp", "triangle.bmp"};
  for (int n = 0; n < 3; ++n) {
    const auto bytes = test_images::bmp(96, 64, pictures[n]);
    std::ofstream(root / "in" / names[n], std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    files.push_back((root / "in" / names[n]).string());
    if (outputs_exist) std::ofstream(root / "out" / fs::path(names[n]).replace_extension(".svg")) << "<svg/>";
  }
  std::ofstream(root / "in" / "notes.png") << "not a picture";
  files.push_back((root / "in" / "notes.png").string());

  app.batch_queue.add_files(files);
  app.batch_queue.output_directory = (root / "out").string();
  app.batch_queue.format = "svg";
  app.batch = app.batch_queue.snapshot();
  app.enqueue(
      jobs::command::RunBatch{app.batch_queue.clone(), preferences::default_batch_profile(), app.export_options()});
}

// Lets the window run a little longer: the status line's "Processing" and
// other late frames are drawn by timers.
void let_late_frames_draw() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  testing::run_window_until([&] { return std::chrono::steady_clock::now() >= until; });
}

void run_batch_fixture(QuilloryApp& app) {
  queue_batch_fixture(app, false);
  // The window's result loop takes the worker's events.
  testing::run_window_until([&] { return !app.busy; });
  let_late_frames_draw();
}

// The outputs of the three pictures are there already: the run stops at the
// overwrite question.
void ask_about_existing_outputs(QuilloryApp& app) {
  queue_batch_fixture(app, true);
  testing::run_window_until([&] { return app.dialog.has_value(); });
  let_late_frames_draw();
}

// The same run with DXF chosen, so the export panel also shows its curve
// choices.
void run_batch_fixture_for_dxf(QuilloryApp& app) {
  run_batch_fixture(app);
  app.preferences.format = "dxf";
}

// The settings column scrolled to its end, where the export panel sits.
void show_export_panel(QuilloryApp&) {
  // The column's scroll range is known once its layout has run, and no
  // later frame may come to put the column back at its top.
  let_late_frames_draw();
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* area = top->findChild<QScrollArea*>("batch-settings")) {
      area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    }
  }
}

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
    {"batch-results", run_batch_fixture},
    {"batch-export", run_batch_fixture_for_dxf, show_export_panel},
    {"batch-overwrite", ask_about_existing_outputs},
};

// ---- The wizard's pages, with the real image worker behind the window ----

// Lets the window run until no job runs or waits and no debounce timer is
// due, for at most half a minute; false when it never got there.
bool settle(QuilloryApp& app) {
  QElapsedTimer clock;
  clock.start();
  qint64 quiet_since = -1;
  while (clock.elapsed() < 30000) {
    QApplication::processEvents();
    const bool quiet = !app.busy && !app.opening && app.pending.empty();
    if (!quiet) {
      quiet_since = -1;
    } else if (quiet_since < 0) {
      quiet_since = clock.elapsed();
    } else if (clock.elapsed() - quiet_since > 700) {
      // Longer than the automatic update's delay: nothing more is coming.
      return true;
    }
    QThread::msleep(10);
  }
  return false;
}

bool grab(MainWindow& window, const std::filesystem::path& target) {
  if (window.grab().toImage().save(QString::fromStdString(target.string()), "PNG")) return true;
  std::fprintf(stderr, "cannot write %s\n", target.c_str());
  return false;
}

// Scrolls the wizard's body to its end, for pages taller than the window.
void scroll_wizard_to_end(MainWindow& window) {
  QApplication::processEvents();
  // The frame that was replaced lingers until it is deleted: the shown body is the one.
  for (QScrollArea* body : window.findChildren<QScrollArea*>("wizard-body")) {
    if (body->isVisible()) body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
  }
  QApplication::processEvents();
}

struct PageShot {
  const char* name;
  Page page;
  bool advanced;
  void (*prepare)(QuilloryApp& app) = nullptr;
  bool to_end = false;  // the lower part of a long page
  int layer = -1;       // the viewer layer to show the result in (2: vector), else the page's own
};

// Pages shown before anything is traced: right after the sample was opened.
const PageShot kOpenedPages[] = {
    {"wizard-load-image", Page::LoadImage, false,
     [](QuilloryApp& app) {
       // The recent lists open: the opened sample with its stored preview.
       app.workflows.disclosures[0] = app.workflows.disclosures[1] = true;
     }},
    {"wizard-mode", Page::WizardMode, false,
     [](QuilloryApp& app) { app.workflows.disclosures[2] = app.workflows.disclosures[3] = true; }},
    {"wizard-image-type", Page::ImageType, false},
    {"wizard-transparency", Page::Transparency, false},
    {"wizard-input-quality", Page::InputQuality, false},
    {"wizard-color-mode", Page::ColorMode, false},
};

// Pages that show a result: after the automatic run traced the sample.
const PageShot kTracedPages[] = {
    {"wizard-review-result", Page::ReviewResult, false, nullptr, false, 2},
    {"wizard-palette-selection", Page::PaletteSelection, false},
    {"wizard-export-result", Page::ExportResult, false,
     [](QuilloryApp& app) {
       app.preferences.quick_save.choices[0].expanded = true;
       app.prepare_drag();
     },
     false, 2},
    {"wizard-export-result-end", Page::ExportResult, false, nullptr, true, 2},
    {"wizard-advanced-palette-selection", Page::PaletteSelection, true},
    {"wizard-advanced-image-segmentation", Page::ImageSegmentation, true},
    {"wizard-advanced-edit-segmentation", Page::EditSegmentation, true, nullptr, false, 1},
    {"wizard-advanced-path-smoothing", Page::PathSmoothing, true},
    {"wizard-advanced-remove-background", Page::RemoveBackground, true},
    {"wizard-advanced-export-result", Page::ExportResult, true,
     [](QuilloryApp& app) {
       app.workflows.disclosures[4] = true;
       app.prepare_drag();
     },
     true, 2},
    // The forms over the pages that open them.
    {"save-form-bitmap", Page::ExportResult, false,
     [](QuilloryApp& app) {
       app.preferences.bitmap_save.choices[0].format = "jpg";
       app.workflow_action(WorkflowAction{workflow::OpenSaveForm{true}});
     },
     false, 2},
    {"palette-color-dialog", Page::PaletteSelection, true,
     [](QuilloryApp& app) {
       app.close_dialog();
       app.workflow_action(WorkflowAction{workflow::PickPaletteColor{0}});
     }},
};

bool take_pages(MainWindow& window, std::span<const PageShot> shots, const std::filesystem::path& folder) {
  QuilloryApp& app = window.app();
  for (const PageShot& shot : shots) {
    app.settings.advanced = shot.advanced;
    app.wizard.page = shot.page;
    app.page_changed();
    if (shot.prepare) shot.prepare(app);
    app.request_redraw();
    if (!settle(app)) {
      std::fprintf(stderr, "%s: the window did not settle\n", shot.name);
      return false;
    }
    if (shot.layer >= 0) app.dispatch(Action::with_number(Action::SetLayer, shot.layer));
    app.request_redraw();
    QApplication::processEvents();
    QApplication::processEvents();
    if (shot.to_end) scroll_wizard_to_end(window);
    if (!grab(window, folder / (std::string(shot.name) + ".png"))) return false;
  }
  return true;
}

// Opens the sample in a real window, walks the pages that need only the
// picture, traces it with the automatic run and walks the rest.
int wizard_pages(const std::filesystem::path& folder) {
  auto made = MainWindow::create(folder / "preferences" / "wizard.json");
  if (!made) {
    std::fprintf(stderr, "wizard pages: %s\n", made.error().c_str());
    return 1;
  }
  MainWindow& window = **made;
  QuilloryApp& app = window.app();
  window.resize(kWidth, kHeight);
  window.show();
  app.open_at_start(sample_path());
  if (!settle(app) || !app.view) {
    std::fprintf(stderr, "wizard pages: the sample did not open: %s\n", app.status.c_str());
    return 1;
  }
  if (!take_pages(window, kOpenedPages, folder)) return 1;
  app.settings.advanced = false;
  app.wizard.page = Page::WizardMode;
  app.page_changed();
  app.dispatch(Action::of(Action::ModeAutomatic));
  if (!settle(app) || !app.view || !app.view->current_scene) {
    std::fprintf(stderr, "wizard pages: the sample was not traced: %s\n", app.status.c_str());
    return 1;
  }
  return take_pages(window, kTracedPages, folder) ? 0 : 1;
}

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
  if (const int failed = wizard_pages(folder); failed != 0) return failed;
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
