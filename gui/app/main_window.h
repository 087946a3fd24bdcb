#pragma once
// The one application window: it owns the application view, runs its result
// loop and its timers, and draws it. Closing it ends the program. The frame
// and panels are built into it from the view's state.

#include <QWidget>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "gui/app/quillory_app.h"

namespace quillory::gui {

namespace frame {
class FrameView;
}

class MainWindow : public QWidget {
 public:
  static constexpr int kWidth = 1180;
  static constexpr int kHeight = 760;
  static constexpr int kMinimumWidth = 760;
  static constexpr int kMinimumHeight = 500;

  // The titled window with its view built from the preferences file at
  // `preferences_path`; the view's own sentence when the preferences or the
  // saved profiles cannot be read. `host` supplies the clock and the worker;
  // the window supplies redraws and timers.
  static std::expected<std::unique_ptr<MainWindow>, std::string> create(const std::filesystem::path& preferences_path,
                                                                        AppHost host = {});
  ~MainWindow() override;

  QuilloryApp& app() { return *app_; }

  // Places the window at its size in the middle of the primary screen.
  void center_on_screen();

 private:
  MainWindow();

  // Puts the frame, the viewer, the wizard panel, the dialogs, the keys and
  // the prompts together around the view (gui/panels/window_parts.cpp: the
  // frame sits above this layer).
  void assemble();
  // The view asked to be drawn again.
  void redraw();

  // The pieces assemble() makes that live as long as the window.
  struct Pieces;

  std::unique_ptr<QuilloryApp> app_;
  std::shared_ptr<Pieces> pieces_;
  frame::FrameView* content_ = nullptr;
};

}  // namespace quillory::gui
