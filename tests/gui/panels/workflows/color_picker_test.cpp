// The colour picker in the window: what the view keeps for it, and the
// picker body drawn and dragged as a person would.

#include "gui/panels/workflows/color_picker.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <QWidget>
#include <memory>
#include <string>

#include "gui/app/dialog_model.h"
#include "gui/app/main_window.h"
#include "gui/app/quillory_app.h"
#include "tests/gui/app/scripted_worker.h"
#include "tests/gui/app/workflow_app_test.h"
#include "tests/gui/worker/scratch_folder.h"

namespace quillory::gui {
namespace {

class PickerWindow : public testing::WorkflowAppTest {
 protected:
  void TearDown() override {
    body_.reset();
    WorkflowAppTest::TearDown();
  }
  TextField& hex() { return *app_->workflows.form_fields.at(0).field; }
  void open_red() {
    app_->settings.palette = {0.0f, 0.0f, 1.0f, 1.0f};  // blue, green, red, alpha
    run(workflow::PickPaletteColor{0});
    ASSERT_EQ(app_->workflows.form_fields.size(), 2u);
  }
  // The picker body as the dialog shows it, laid out 400 px wide.
  QWidget* draw() {
    body_.reset(color_picker::dialog_field(*app_, dialogs::FieldSlot{0, "Hex", true}, nullptr));
    EXPECT_NE(body_, nullptr);
    body_->resize(400, body_->sizeHint().height());
    body_->show();
    QApplication::processEvents();
    return body_.get();
  }
  QWidget* surface(int index) {
    return body_->findChild<QWidget*>(QString(color_picker::kSurfaceName) + QString::number(index));
  }
  // The colour of a surface at a point of its own.
  QColor probe(int index, QPoint at) {
    QWidget* shown = surface(index);
    return shown->grab().toImage().pixelColor(at);
  }
  std::unique_ptr<QWidget> body_;
};

TEST_F(PickerWindow, PureRedOpensWithItsMarkersAtTheTopRightAndTheStripsLeftEnd) {
  open_red();
  EXPECT_EQ(hex().value(), "#FF0000");
  EXPECT_EQ(app_->picker_display(), (std::array<float, 3>{0, 1, 1}));
  draw();
  QWidget* square = surface(0);
  QWidget* strip = surface(1);
  ASSERT_NE(square, nullptr);
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(square->height(), 180);
  EXPECT_EQ(strip->height(), 14);
  const int w = square->width();

  // Square: nearly white at the top left, nearly black along the bottom;
  // the marker's white ring passes 4 to 6 px from the top right corner.
  const QColor top_left = probe(0, {10, 2});
  EXPECT_GT(top_left.green(), 230);
  EXPECT_GT(top_left.blue(), 230);
  EXPECT_LT(probe(0, {w / 2, 178}).value(), 8);
  EXPECT_EQ(probe(0, {w - 5, 1}).rgb(), QColor(255, 255, 255).rgb());
  const QColor near_corner = probe(0, {w - 20, 20});
  EXPECT_GT(near_corner.red(), 200);
  EXPECT_LT(near_corner.green(), 60);
  // Strip: the marker at its left end, blue two thirds along.
  EXPECT_EQ(probe(1, {4, 7}).rgb(), QColor(255, 255, 255).rgb());
  const QColor two_thirds = probe(1, {strip->width() * 2 / 3, 7});
  EXPECT_LT(two_thirds.red(), 10);
  EXPECT_LT(two_thirds.green(), 10);
  EXPECT_GT(two_thirds.blue(), 245);

  // The Hex and Opacity fields are the form's own.
  auto* hex_view = body_->findChild<TextFieldView*>("dialog-field-0");
  auto* opacity_view = body_->findChild<TextFieldView*>("dialog-field-1");
  ASSERT_NE(hex_view, nullptr);
  ASSERT_NE(opacity_view, nullptr);
  EXPECT_EQ(hex_view->field().get(), &hex());
  EXPECT_EQ(opacity_view->accessibleName(), "Opacity");
  EXPECT_EQ(body_->findChild<QWidget*>(color_picker::kSwatchName)->size(), QSize(32, 32));
}

TEST_F(PickerWindow, TypingRecolorsThePickerWhileTheTextStaysAsTyped) {
  open_red();
  const int before = clock_.state->redraws;
  hex().set("#abc");
  EXPECT_GT(clock_.state->redraws, before);  // the square, strip and swatch follow the text
  EXPECT_EQ(hex().value(), "#abc");
  const std::array<float, 3> shown = app_->picker_display();
  // #AABBCC: max 0xCC (blue), chroma 0x22; hue 60 x ((0xAA - 0xBB) / 0x22 + 4) = 210.
  EXPECT_FLOAT_EQ(shown[0], 210.0f);
  EXPECT_FLOAT_EQ(shown[1], 34.0f / 204.0f);
  EXPECT_FLOAT_EQ(shown[2], 204.0f / 255.0f);

  // Moving the cursor changes no text and asks for nothing.
  const int typed = clock_.state->redraws;
  hex().select_all();
  EXPECT_EQ(clock_.state->redraws, typed);

  // An unreadable text shows the kept colour and never blocks drawing.
  hex().set("#ab");
  EXPECT_EQ(app_->picker_display(), (std::array<float, 3>{0, 1, 1}));
  draw();
}

TEST_F(PickerWindow, DraggingAGreyAlongTheStripKeepsTheTextGrey) {
  app_->settings.palette = {0.5f, 0.5f, 0.5f, 1.0f};
  run(workflow::PickPaletteColor{0});
  EXPECT_EQ(hex().value(), "#808080");
  draw();
  QWidget* strip = surface(1);
  const int x = strip->width() / 3;
  QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(x, 7));
  EXPECT_EQ(app_->workflows.picker_drag, 1);
  EXPECT_EQ(hex().value(), "#808080");
  const float hue = app_->picker_display()[0];
  EXPECT_NEAR(hue, 359.999f * static_cast<float>(x) / static_cast<float>(strip->width()), 1e-3);

  // The chosen hue is used once the square adds saturation: full saturation
  // and value at the top right of the square.
  QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(x, 7));
  EXPECT_FALSE(app_->workflows.picker_drag.has_value());
  draw();
  QWidget* square = surface(0);
  QTest::mousePress(square, Qt::LeftButton, {}, QPoint(square->width() - 1, 0));
  QTest::mouseRelease(square, Qt::LeftButton, {}, QPoint(square->width() - 1, 0));
  EXPECT_NEAR(app_->workflows.picker_hsv[0], hue, 1e-3);
  EXPECT_GT(app_->workflows.picker_hsv[1], 0.99f);
  EXPECT_EQ(app_->workflows.picker_hsv[2], 1.0f);
  // The Hex text now holds that colour, to the nearest byte: at full value
  // the largest channel, green for a hue near 120, is FF.
  EXPECT_EQ(hex().value().substr(3, 2), "FF");
  EXPECT_NEAR(app_->picker_display()[0], hue, 0.5);
}

TEST_F(PickerWindow, ADragPastTheSquaresEdgesPinsAndEndsOnReleaseAnywhere) {
  open_red();
  draw();
  QWidget* square = surface(0);
  QTest::mousePress(square, Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_EQ(app_->workflows.picker_drag, 0);
  // The pointer leaves the square down and to the left: saturation and value pin to 0.
  QMouseEvent away(QEvent::MouseMove, QPointF(-50, 400), QPointF(-50, 400), QPointF(-50, 400), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(body_.get(), &away);
  EXPECT_EQ(hex().value(), "#000000");
  const std::array<float, 3> pinned = app_->workflows.picker_hsv;
  EXPECT_EQ(pinned[1], 0.0f);
  EXPECT_EQ(pinned[2], 0.0f);
  EXPECT_EQ(app_->workflows.form_fields[1].text(), "100");  // a drag never touches the opacity

  QMouseEvent released(QEvent::MouseButtonRelease, QPointF(-50, 400), QPointF(-50, 400), QPointF(-50, 400),
                       Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(body_.get(), &released);
  EXPECT_FALSE(app_->workflows.picker_drag.has_value());
  QMouseEvent later(QEvent::MouseMove, QPointF(100, 50), QPointF(100, 50), QPointF(100, 50), Qt::NoButton, Qt::NoButton,
                    Qt::NoModifier);
  QApplication::sendEvent(square, &later);
  EXPECT_EQ(hex().value(), "#000000");
}

TEST_F(PickerWindow, OtherFormsGetTheWindowsTextFields) {
  run(workflow::OpenNumericForm{"complexity", 5});
  std::unique_ptr<QWidget> field(color_picker::dialog_field(*app_, dialogs::FieldSlot{0, "complexity", true}, nullptr));
  auto* view = qobject_cast<TextFieldView*>(field.get());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->objectName(), "dialog-field-0");
  EXPECT_EQ(view->field()->value(), "5");
  EXPECT_EQ(color_picker::dialog_field(*app_, dialogs::FieldSlot{1, "none", false}, nullptr), nullptr);
}

TEST_F(PickerWindow, ThePickerFormsBodyHoldsThePickerFirst) {
  for (Form shown : {Form{form::PaletteColor{0}}, Form{form::PaintColor{}}}) {
    app_->dialog = Dialog{shown};
    const auto content = app_->modal([](Action) {});
    ASSERT_TRUE(content.has_value());
    ASSERT_FALSE(content->body.empty());
    const auto* slot = std::get_if<dialogs::FieldSlot>(&content->body.front());
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->index, 0u);
    EXPECT_TRUE(slot->take_focus);
  }
}

// The assembled window shows the picker in its dialog, and a drag on the
// square goes on across the frames the drag itself asks for.
TEST(PickerInTheWindow, TheDialogHostsThePickerAndADragSurvivesTheRebuilds) {
  const std::filesystem::path folder = test_folders::fresh_scratch_folder("quillory-picker-window-");
  {
    auto made = MainWindow::create(folder / "gui.json");
    ASSERT_TRUE(made.has_value()) << made.error();
    MainWindow& window = **made;
    window.show();
    QuilloryApp& app = window.app();
    app.settings.palette = {0.0f, 0.0f, 1.0f, 1.0f};
    app.workflow_action(WorkflowAction{workflow::PickPaletteColor{0}});
    // Frames are drawn on the next turns of the event loop.
    auto settle = [] {
      for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();
    };
    settle();
    // The frame shown now; an earlier one may still wait to be deleted.
    auto find_square = [&]() -> QWidget* {
      for (QWidget* square : window.findChildren<QWidget*>(QString(color_picker::kSurfaceName) + "0")) {
        if (square->isVisible()) return square;
      }
      return nullptr;
    };
    QWidget* square = find_square();
    ASSERT_NE(square, nullptr);
    EXPECT_NE(window.findChild<QWidget*>("dialog-field-0"), nullptr);
    EXPECT_NE(window.findChild<QWidget*>("dialog-field-1"), nullptr);

    // Press at the left edge, halfway down: no saturation, half value.
    QTest::mousePress(square, Qt::LeftButton, {}, QPoint(0, square->height() / 2));
    settle();
    EXPECT_EQ(app.workflows.form_fields[0].text(), "#808080");
    // The frame was rebuilt; the new square takes the drag on to its right edge.
    QWidget* again = find_square();
    ASSERT_NE(again, nullptr);
    const QPointF right_top(again->width(), 0);
    QMouseEvent moved(QEvent::MouseMove, right_top, again->mapTo(&window, right_top), again->mapToGlobal(right_top),
                      Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(again, &moved);
    EXPECT_EQ(app.workflows.form_fields[0].text(), "#FF0000");
    QTest::mouseRelease(again, Qt::LeftButton, {}, QPoint(again->width(), 0));
    EXPECT_FALSE(app.workflows.picker_drag.has_value());
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quillory::gui
