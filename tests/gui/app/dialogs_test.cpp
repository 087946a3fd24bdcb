// The dialog overlay's keyboard focus: Tab stays inside the box, a fresh
// confirmation starts on Cancel, and closing gives the focus back, also when
// the element that had it was destroyed meanwhile.
#include "gui/app/dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "gui/widgets/controls.h"

namespace quillory::gui::dialogs {
namespace {

std::string focused_id() {
  QWidget* focused = QApplication::focusWidget();
  return focused == nullptr ? std::string("<none>") : focused->objectName().toStdString();
}

// Sends the key to whichever widget has the focus now, so repeated calls walk the focus as a
// keyboard would. ASSERT_NE leaves this helper only, not the calling test, and needs a function
// that returns void.
void press_tab(bool backwards = false) {
  QWidget* target = QApplication::focusWidget();
  ASSERT_NE(target, nullptr);
  QTest::keyClick(target, Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
}

// The default click is a lambda that does nothing rather than an empty std::function, which would
// throw std::bad_function_call when invoked.
ButtonSpec button(
    std::string id, std::string label, bool cancel = false, std::function<void()> click = [] {}) {
  ButtonSpec button_info;
  button_info.id = std::move(id);
  button_info.label = std::move(label);
  button_info.cancel = cancel;
  button_info.click = std::move(click);
  return button_info;
}

// A confirmation form: its message, a "Continue" button and Cancel.
DialogContent confirmation(const std::string& message) {
  DialogContent content;
  content.frame = Frame::form;
  content.box_id = "workflow-dialog";
  content.title = "Confirm action";
  content.body.emplace_back(TextBlock{"", message});
  content.body.emplace_back(button("dialog-confirm", "Continue"));
  content.buttons.push_back(button("dialog-close", "Cancel", true));
  // The message doubles as the key that tells confirmations apart: drawing the same text again
  // leaves the focus alone, while another text moves it to Cancel.
  content.focus_key = message;
  return content;
}

// A window with two header buttons behind the dialog.
class DialogFocusTest : public ::testing::Test {
 protected:
  // Order matters here: Qt reports a focus widget only while a window of the application is
  // active, so the window is shown, activated and waited for before "open" takes the focus. Each
  // test then starts from that button.
  void SetUp() override {
    window_ = std::make_unique<QWidget>();
    window_->setObjectName("quillory");
    // The window itself must be able to take the focus, since it is the fallback when no earlier
    // element can get it back.
    window_->setFocusPolicy(Qt::StrongFocus);
    window_->resize(1180, 760);
    auto* layout = new QVBoxLayout(window_.get());
    open_ = new QPushButton("Open", window_.get());
    open_->setObjectName("open");
    about_ = new QPushButton("About", window_.get());
    about_->setObjectName("about");
    layout->addWidget(open_);
    layout->addWidget(about_);
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    focus_ = std::make_unique<DialogFocus>(window_.get());
    open_->setFocus();
    ASSERT_EQ(focused_id(), "open");
  }

  // The window's frame: a dialog shown, drawn again, closed.
  DialogOverlay* open_overlay(const DialogContent& content) {
    // The overlay is a child of the window, so a test that leaves it open relies on the window's
    // destructor to delete it. It is shown before drawing because a hidden widget does not receive
    // the keyboard focus at once.
    overlay_ = new DialogOverlay(window_.get());
    overlay_->show();
    redraw(content);
    return overlay_;
  }

  void redraw(const DialogContent& content) { focus_->draw(*overlay_, content); }

  // By the time give_back runs, the overlay and the control focused inside it are already
  // destroyed, so the focus has to come from what was remembered before the dialog opened.
  void close_overlay() {
    delete overlay_;
    overlay_ = nullptr;
    focus_->give_back();
    focus_->frame_without_dialog();
  }

  std::unique_ptr<QWidget> window_;
  // The header buttons belong to window_. Deleting one early, as a test below does, also removes
  // it from its parent, so it is not deleted twice.
  QPushButton* open_ = nullptr;
  QPushButton* about_ = nullptr;
  DialogOverlay* overlay_ = nullptr;
  // Declared after window_ and therefore destroyed before it, while the window given to its
  // constructor still exists.
  std::unique_ptr<DialogFocus> focus_;
};

TEST_F(DialogFocusTest, TabAndShiftTabGoRoundTheBoxOnly) {
  DialogContent content = confirmation("Replace out.svg?");
  ButtonSpec disabled = button("dialog-other", "Other");
  disabled.enabled = false;
  content.body.emplace_back(disabled);
  open_overlay(content);
  ASSERT_EQ(focused_id(), "dialog-close");

  std::vector<std::string> forward;
  // Four presses make two full rounds of the two enabled buttons, starting from Cancel.
  for (int i = 0; i < 4; ++i) {
    press_tab();
    forward.push_back(focused_id());
  }
  // The disabled button is skipped; the header behind the shade is never reached.
  EXPECT_EQ(forward, (std::vector<std::string>{"dialog-confirm", "dialog-close", "dialog-confirm", "dialog-close"}));

  // With two enabled buttons, a step back lands where a step forward would, so these presses show
  // that Shift+Tab stays in the box. The next test tells the two directions apart.
  press_tab(/*backwards=*/true);
  EXPECT_EQ(focused_id(), "dialog-confirm");
  press_tab(/*backwards=*/true);
  EXPECT_EQ(focused_id(), "dialog-close");
}

TEST_F(DialogFocusTest, TabFromAnElementBehindTheShadeGoesIntoTheBox) {
  open_overlay(confirmation("Replace out.svg?"));
  // The window handed the focus back to a header button after a rebuild.
  about_->setFocus();
  ASSERT_EQ(focused_id(), "about");
  // A Tab pressed behind the shade counts as entering the box, not as a step from the header
  // button: forward enters at Continue, the first button, and Shift+Tab at Cancel, the last.
  QTest::keyClick(about_, Qt::Key_Tab);
  EXPECT_EQ(focused_id(), "dialog-confirm");
  about_->setFocus();
  QTest::keyClick(about_, Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(focused_id(), "dialog-close");
}

TEST_F(DialogFocusTest, TabFromTheBoxItselfEntersItsButtons) {
  DialogContent content;
  content.box_id = "dialog";
  content.title = "About Quillory";
  content.description = "Quillory traces bitmap images.";
  content.buttons.push_back(button("dialog-close", "Close"));
  open_overlay(content);
  // No confirmation: the box itself holds the focus.
  EXPECT_EQ(focused_id(), "dialog");
  press_tab();
  EXPECT_EQ(focused_id(), "dialog-close");
  // The only button is both first and last, so Tab wraps round to it.
  press_tab();
  EXPECT_EQ(focused_id(), "dialog-close");
}

TEST_F(DialogFocusTest, AFreshConfirmationStartsOnCancelAndARedrawLeavesTheFocus) {
  open_overlay(confirmation("Replace out.svg?"));
  EXPECT_EQ(focused_id(), "dialog-close");
  press_tab();
  ASSERT_EQ(focused_id(), "dialog-confirm");

  // The same confirmation drawn again: the focus stays where the user put it.
  redraw(confirmation("Replace out.svg?"));
  EXPECT_EQ(focused_id(), "dialog-confirm");

  // A different confirmation replacing it starts on its Cancel button again.
  redraw(confirmation("Delete profile Logo?"));
  EXPECT_EQ(focused_id(), "dialog-close");
}

TEST_F(DialogFocusTest, AFormFieldThatAsksForTheFocusKeepsIt) {
  DialogContent content;
  content.frame = Frame::form;
  content.box_id = "workflow-dialog";
  content.title = "Set colorCount";
  content.body.emplace_back(FieldSlot{0, "colorCount", /*take_focus=*/true});
  content.buttons.push_back(button("dialog-close", "Close"));
  // Drawn by hand instead of through open_overlay, because a FieldSlot carries no widget: the
  // function passed as third argument has to create it. Slot index 0 gives the name "field-0".
  overlay_ = new DialogOverlay(window_.get());
  overlay_->show();
  focus_->draw(*overlay_, content, [](const FieldSlot& slot, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromStdString("field-" + std::to_string(slot.index)));
    return field;
  });
  EXPECT_EQ(focused_id(), "field-0");
  close_overlay();
  EXPECT_EQ(focused_id(), "open");
}

TEST_F(DialogFocusTest, ClosingGivesTheFocusBackToTheElementFocusedBefore) {
  // Moves off the button focused by SetUp, so that getting "about" back cannot be mistaken for a
  // return to a fixed default.
  about_->setFocus();
  open_overlay(confirmation("Replace out.svg?"));
  ASSERT_EQ(focused_id(), "dialog-close");
  close_overlay();
  EXPECT_EQ(focused_id(), "about");
}

TEST_F(DialogFocusTest, ClosingFallsBackToTheViewWhenTheElementWasDestroyed) {
  about_->setFocus();
  open_overlay(confirmation("Replace out.svg?"));
  // The panel behind the dialog is rebuilt while it is open.
  delete about_;
  about_ = nullptr;
  close_overlay();
  // The other header button still exists, yet the focus goes to the window and not to a neighbour
  // of the destroyed element.
  EXPECT_EQ(focused_id(), "quillory");
}

TEST_F(DialogFocusTest, ClosingFallsBackToTheViewWhenNothingHadTheFocus) {
  open_->clearFocus();
  ASSERT_EQ(QApplication::focusWidget(), nullptr);
  open_overlay(confirmation("Replace out.svg?"));
  close_overlay();
  EXPECT_EQ(focused_id(), "quillory");
}

TEST_F(DialogFocusTest, ARedrawKeepsTheFocusedButtonByItsId) {
  DialogContent content = confirmation("Replace out.svg?");
  open_overlay(content);
  press_tab();
  ASSERT_EQ(focused_id(), "dialog-confirm");
  // Watched rather than compared by address: the new button may be
  // allocated where the deleted one stood.
  QPointer<QWidget> before = QApplication::focusWidget();
  redraw(content);
  EXPECT_TRUE(before.isNull());               // a new button ...
  EXPECT_EQ(focused_id(), "dialog-confirm");  // ... with the same id
}

TEST_F(DialogFocusTest, ALargeFolderIsOneListWhoseRowsKeepTheirIds) {
  constexpr int kEntries = 100000;
  std::vector<int> activated;
  EntryList list;
  list.id = "dialog-directory-entries";
  for (int i = 0; i < kEntries; ++i) {
    list.entries.push_back({"dialog-directory-file-" + std::to_string(i), "file" + std::to_string(i) + ".png",
                            [&activated, i] { activated.push_back(i); }});
  }
  DialogContent content;
  content.frame = Frame::form;
  content.box_id = "workflow-dialog";
  content.title = "/pictures";
  content.body.emplace_back(std::move(list));
  content.buttons.push_back(button("dialog-close", "Close"));
  open_overlay(content);

  // The list's id becomes the view's object name, which is how the single view is found here.
  auto* view = overlay_->findChild<QListView*>("dialog-directory-entries");
  ASSERT_NE(view, nullptr);
  EXPECT_LT(overlay_->findChildren<controls::Button*>().size(), 4u);  // no button per entry
  // Rows count from 0, so the last is 99999. The model serves the entry's id under UserRole and
  // its label under DisplayRole.
  const QModelIndex last = view->model()->index(kEntries - 1, 0);
  EXPECT_EQ(view->model()->data(last, Qt::UserRole).toString().toStdString(), "dialog-directory-file-99999");
  EXPECT_EQ(view->model()->data(last, Qt::DisplayRole).toString().toStdString(), "file99999.png");
  const QModelIndex second = view->model()->index(1, 0);
  // Scrolling first puts the row inside the visible area, so the centre of its rectangle is a
  // point that can be clicked. The click goes to the viewport, where item views receive their
  // mouse events.
  view->scrollTo(second);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(second).center());
  // Depending on the platform style, Qt may emit both clicked and activated for one click. A
  // single 1 shows that the entry's action ran once.
  EXPECT_EQ(activated, std::vector<int>{1});  // once per click
}

TEST_F(DialogFocusTest, DisabledEntriesDoNothing) {
  EntryList list;
  list.id = "dialog-directory-entries";
  list.enabled = false;
  // The entry's action is an empty function, so the click below would throw if it were invoked.
  list.entries.push_back({"dialog-directory-file-0", "a.png", {}});
  DialogContent content;
  content.frame = Frame::form;
  content.box_id = "workflow-dialog";
  content.title = "/pictures";
  content.body.emplace_back(std::move(list));
  open_overlay(content);
  auto* view = overlay_->findChild<QListView*>("dialog-directory-entries");
  ASSERT_NE(view, nullptr);
  const QModelIndex first = view->model()->index(0, 0);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(first).center());
  EXPECT_FALSE(view->model()->flags(first) & Qt::ItemIsEnabled);
}

}  // namespace
}  // namespace quillory::gui::dialogs
