// Files dropped on the running window. Another program's drop arrives as
// drag events carrying "text/uri-list" and no source in this process: an
// image opens, or joins the batch and gets its thumbnail. Our own dragged
// result, carried over the window by the toolkit's own drag loop, is never
// taken as a drop.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/app/main_window.h"
#include "gui/app/quillory_app.h"
#include "gui/panels/drag_box.h"
#include "gui/panels/frame.h"
#include "gui/worker/scene.h"
#include "tests/gui/support/run_window.h"
#include "tests/gui/worker/scratch_folder.h"
#include "tests/gui/worker/worker_test_images.h"

namespace quillory::gui {
namespace {

namespace fs = std::filesystem;

void write_picture(const fs::path& path, test_images::Color color) {
  const auto bytes = test_images::bmp(40, 20, [&](std::uint32_t x, std::uint32_t) {
    return x < 20 ? color : test_images::Color{255, 255, 255};
  });
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Counts the drag events the frame sees and whether it accepted them.
class DragWatch : public QObject {
 public:
  int seen = 0;
  int accepted = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) {
      ++seen;
      // The frame's own handler runs first; its verdict is read after it.
      watched->event(event);
      if (event->isAccepted()) ++accepted;
      return true;
    }
    return false;
  }
};

class DropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = test_folders::fresh_scratch_folder("quillory-drop-");
    auto made = MainWindow::create(folder_ / "gui.json");
    ASSERT_TRUE(made.has_value()) << made.error();
    window_ = std::move(*made);
    window_->resize(MainWindow::kWidth, MainWindow::kHeight);
    window_->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    window_.reset();
    fs::remove_all(folder_);
  }

  frame::FrameView* frame_view() const { return window_->findChild<frame::FrameView*>(); }

  // What another program's drop delivers: the URI list as bytes, entered,
  // moved and released over the middle of the window. Gives whether the
  // window accepted the drop.
  bool drop(const QByteArray& uri_list) {
    frame::FrameView* target = frame_view();
    EXPECT_NE(target, nullptr);
    if (target == nullptr) return false;
    QMimeData data;
    data.setData(QStringLiteral("text/uri-list"), uri_list);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    return dropped.isAccepted();
  }

  static QByteArray uri(const fs::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string())).toEncoded() + "\r\n";
  }

  fs::path folder_;
  std::unique_ptr<MainWindow> window_;
};

TEST_F(DropTest, AnImageDroppedFromAnotherProgramOpens) {
  const fs::path picture = folder_ / "dropped picture.bmp";
  write_picture(picture, {0, 0, 255});
  ASSERT_TRUE(drop(uri(picture)));
  QuilloryApp& app = window_->app();
  ASSERT_TRUE(testing::run_window_until([&] { return app.view.has_value() && !app.busy; }));
  EXPECT_EQ(app.view->source_path, picture);
  EXPECT_EQ(app.view->source_width, 40U);
  EXPECT_FALSE(app.status_is_error) << app.status;
}

TEST_F(DropTest, FilesDroppedInBatchModeJoinTheQueue) {
  QuilloryApp& app = window_->app();
  app.dispatch(Action::of(Action::ToggleBatchMode));
  ASSERT_TRUE(app.batch.has_value());
  const fs::path first = folder_ / "first.bmp";
  const fs::path second = folder_ / "second.bmp";
  write_picture(first, {0, 0, 255});
  write_picture(second, {0, 255, 0});
  // A web address among the files is not a file and is left out.
  ASSERT_TRUE(drop(uri(first) + "https://example.com/picture.png\r\n" + uri(second)));
  ASSERT_EQ(app.batch->records.size(), 2U);
  EXPECT_EQ(app.batch->records[0].source, first.string());
  EXPECT_EQ(app.batch->records[1].source, second.string());
  EXPECT_FALSE(app.status_is_error) << app.status;
  // The window draws their rows.
  ASSERT_TRUE(testing::run_window_until([&] { return window_->findChild<QWidget*>("batch-file-1") != nullptr; }));
}

TEST_F(DropTest, FilesDroppedInBatchModeShowTheirThumbnails) {
  QuilloryApp& app = window_->app();
  app.dispatch(Action::of(Action::ToggleBatchMode));
  const fs::path first = folder_ / "first.bmp";
  const fs::path second = folder_ / "second.bmp";
  write_picture(first, {0, 0, 255});
  write_picture(second, {0, 255, 0});
  ASSERT_TRUE(drop(uri(first) + uri(second)));
  // The thumbnails are decoded in the background and land in the rows.
  const auto thumbnails = [&] {
    int shown = 0;
    for (const QLabel* label : window_->findChildren<QLabel*>("thumbnail")) shown += label->isVisible() ? 1 : 0;
    return shown;
  };
  ASSERT_TRUE(testing::run_window_until([&] { return thumbnails() == 2; })) << thumbnails();
  QWidget* row = window_->findChild<QWidget*>("batch-file-1");
  ASSERT_NE(row, nullptr);
  const QImage picture = row->findChild<QLabel*>("thumbnail")->pixmap().toImage();
  EXPECT_EQ(picture.size(), QSize(48, 24));
  EXPECT_EQ(picture.pixelColor(6, 12), QColor(0, 255, 0));
  EXPECT_EQ(picture.pixelColor(42, 12), QColor(255, 255, 255));
}

TEST_F(DropTest, NothingIsTakenWhileAJobRuns) {
  QuilloryApp& app = window_->app();
  const fs::path picture = folder_ / "late.bmp";
  write_picture(picture, {0, 0, 255});
  app.busy = true;
  drop(uri(picture));
  EXPECT_TRUE(app.pending.empty());
  app.busy = false;
}

// Our own drag-out needs the toolkit's drag loop, which the offscreen
// platform does not run; the "minimal" platform does. The check therefore
// runs in a child process of this program on that platform.
void drag_our_result_over_the_window() {
  const fs::path folder = test_folders::fresh_scratch_folder("quillory-own-drag-");
  int failures = 0;
  const auto check = [&](bool holds, const char* what) {
    if (!holds) {
      std::fprintf(stderr, "not so: %s\n", what);
      ++failures;
    }
  };
  {
    auto made = MainWindow::create(folder / "gui.json");
    check(made.has_value(), "the window opens");
    if (!made) std::exit(2);
    MainWindow& window = **made;
    window.resize(MainWindow::kWidth, MainWindow::kHeight);
    window.show();
    QApplication::processEvents();
    QuilloryApp& app = window.app();

    // A traced result on the Export result page with its drag file ready.
    jobs::DocumentView view;
    view.source_path = folder / "photo.png";
    view.current_scene = std::make_shared<const Scene>();
    app.view = std::move(view);
    app.wizard.page = Page::ExportResult;
    const std::string format = app.preferences.drag_result.modes[0].format;
    auto made_file = jobs::DragFile::create(app.drag_folder(), folder / "photo.png", format);
    check(made_file.has_value(), "the drag file is made");
    if (!made_file) std::exit(2);
    std::shared_ptr<const jobs::DragFile> file = std::move(*made_file);
    std::ofstream(file->path) << "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
    DragResult::Key key{app.export_options(), app.view->current_scene, false, format, ++app.drag.counter};
    app.drag.preparation = DragResult::Ready{std::move(key), file};
    app.status = "Ready";

    frame::FrameView* frame_view = window.findChild<frame::FrameView*>();
    check(frame_view != nullptr, "the frame is there");
    if (frame_view == nullptr) std::exit(2);
    DragWatch watch;
    frame_view->installEventFilter(&watch);

    // Inside the drag loop: the pointer moves over the middle of the window
    // with the button held, then lets go there. The events go through the
    // platform's input path, as the system's own pointer would, so the
    // pointer's position is known to the drag's watch too.
    QWindow* handle = window.windowHandle();
    const QPoint middle = frame_view->mapTo(&window, frame_view->rect().center());
    // The drag starts where the handle was pressed, inside the window.
    QTest::mouseMove(handle, middle - QPoint(40, 40));
    bool dragging = false;
    QTimer::singleShot(50, [&] {
      dragging = app.drag.active == file;
      QTest::mouseMove(handle, middle);
    });
    QTimer::singleShot(100, [&] { QTest::mouseMove(handle, middle + QPoint(5, 5)); });
    QTimer::singleShot(150, [&] { QTest::mouseRelease(handle, Qt::LeftButton, {}, middle + QPoint(5, 5)); });
    // A drag loop that never ends fails the check instead of hanging.
    bool gave_up = false;
    QTimer::singleShot(10000, [&] {
      gave_up = true;
      if (app.stop_system_drag) app.stop_system_drag();
    });
    drag_box::run_drag(app, file, &window);
    QApplication::processEvents();

    check(dragging, "the drag runs");
    check(!gave_up, "the drag ends when the button is let go");
    check(watch.seen > 0, "the frame is offered our drag");
    check(watch.accepted == 0, "the frame refuses our drag");
    check(app.pending.empty() && !app.busy, "nothing is opened");
    check(app.view && app.view->source_path == folder / "photo.png", "the result stays open");
    // Let go inside the window: the drag ends silently and the file stays
    // ready for the next drag.
    check(app.drag.active == nullptr, "the drag is over");
    check(app.status == "Ready" && !app.status_is_error, "the status line says nothing");
    check(app.drag.ready() && app.drag.ready()->file == file, "the file stays ready");
    check(fs::exists(file->path), "the file is kept");
    frame_view->removeEventFilter(&watch);
  }
  fs::remove_all(folder);
  std::exit(failures == 0 ? 0 : 1);
}

TEST(OwnDragTest, OurDraggedResultIsNeverTakenAsADrop) {
  const char* before = std::getenv("QT_QPA_PLATFORM");
  const std::string restore = before ? before : "offscreen";
  setenv("QT_QPA_PLATFORM", "minimal", 1);
  EXPECT_EXIT(drag_our_result_over_the_window(), ::testing::ExitedWithCode(0), "");
  setenv("QT_QPA_PLATFORM", restore.c_str(), 1);
}

}  // namespace
}  // namespace quillory::gui
