// What each dialog shows and what its buttons run, read from the view
// without a window; and closing a dialog.
#include "gui/app/dialog_model.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gui/app/quillory_app.h"
#include "tests/gui/app/scripted_worker.h"

namespace quillory::gui {
namespace {

using dialogs::ButtonSpec;
using dialogs::DialogContent;
using dialogs::Frame;

struct Recorder {
  std::vector<Action> actions;
  std::function<void(Action)> runner() {
    return [this](Action action) { actions.push_back(std::move(action)); };
  }
};

// id, label and whether it takes the Cancel focus, for every button in the
// order drawn: the body's first, then the frame's own.
std::vector<std::string> buttons_of(const DialogContent& content) {
  std::vector<std::string> seen;
  auto add = [&seen](const ButtonSpec& button) {
    seen.push_back(button.id + "|" + button.label + (button.cancel ? "|cancel" : ""));
  };
  for (const auto& item : content.body) {
    if (const auto* button = std::get_if<ButtonSpec>(&item)) add(*button);
  }
  for (const auto& button : content.buttons) add(button);
  return seen;
}

const ButtonSpec& button_named(const DialogContent& content, const std::string& id) {
  for (const auto& item : content.body) {
    if (const auto* button = std::get_if<ButtonSpec>(&item); button != nullptr && button->id == id) return *button;
  }
  for (const auto& button : content.buttons) {
    if (button.id == id) return button;
  }
  throw std::runtime_error("no button " + id);
}

std::shared_ptr<const std::vector<std::uint8_t>> pasted_bytes() {
  return std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'});
}

std::shared_ptr<const WorkflowAction> held_action() {
  // The confirmation only carries its command; an opaque stand-in is enough
  // to see that the very same one runs.
  static const int marker = 0;
  return std::shared_ptr<const WorkflowAction>(std::shared_ptr<const void>(),
                                               reinterpret_cast<const WorkflowAction*>(&marker));
}

class DialogContentTest : public testing::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    start();
  }
  QuilloryApp& app() { return *app_; }
};

TEST_F(DialogContentTest, NoDialogShowsNothing) {
  Recorder recorder;
  EXPECT_FALSE(app().modal(recorder.runner()).has_value());
}

TEST_F(DialogContentTest, EachDialogsFrameTitleAndButtons) {
  struct Case {
    const char* name;
    Dialog dialog;
    Frame frame;
    const char* box;
    std::string title;
    std::vector<std::string> buttons;
    std::optional<std::string> focus_key;
  };
  const std::string reset_question = dialogs::kResetQuestion;
  const std::vector<Case> cases = {
      {"about", dialog::About{}, Frame::message, "dialog", "About Quillory", {"dialog-close|Close"}, std::nullopt},
      {"replace image",
       dialog::ReplaceImage{pasted_bytes()},
       Frame::message,
       "dialog",
       "Replace image?",
       {"paste-cancel|Cancel|cancel", "paste-confirm|Paste image"},
       "Replace image with clipboard image"},
      {"batch outputs",
       dialog::ReplaceBatchOutputs{{"a.svg", "b.svg"}},
       Frame::message,
       "dialog",
       "Replace existing batch outputs?",
       {"dialog-cancel|Cancel", "dialog-skip|Skip existing", "dialog-overwrite|Overwrite"},
       std::nullopt},
      {"confirmation",
       Form{form::Confirm{"Replace /out/logo.svg?", held_action()}},
       Frame::form,
       "workflow-dialog",
       "Confirm action",
       {"dialog-confirm|Continue", "dialog-close|Cancel|cancel"},
       "Replace /out/logo.svg?"},
      {"question without a continuation",
       Form{form::Confirm{"Opening another image will discard your palette, segmentation and background edits.",
                          nullptr}},
       Frame::form,
       "workflow-dialog",
       "Confirm action",
       {"dialog-close|Cancel|cancel"},
       "Opening another image will discard your palette, segmentation and background edits."},
      {"reset",
       Form{form::Confirm{reset_question, held_action()}},
       Frame::form,
       "workflow-dialog",
       "Reset application?",
       {"dialog-confirm|Reset application", "dialog-close|Cancel|cancel"},
       reset_question},
      {"numeric",
       Form{form::Numeric{"colorCount"}},
       Frame::form,
       "workflow-dialog",
       "Set colorCount",
       {"dialog-close|Close"},
       std::nullopt},
      {"palette colour 0",
       Form{form::PaletteColor{0}},
       Frame::form,
       "workflow-dialog",
       "Palette color 1",
       {"dialog-close|Close"},
       std::nullopt},
      {"paint colour",
       Form{form::PaintColor{}},
       Frame::form,
       "workflow-dialog",
       "Paint color",
       {"dialog-close|Close"},
       std::nullopt},
      {"quick save",
       Form{form::Save{false}},
       Frame::form,
       "workflow-dialog",
       "Quick Save",
       {"dialog-close|Close"},
       std::nullopt},
      {"bitmap export",
       Form{form::Save{true}},
       Frame::form,
       "workflow-dialog",
       "Bitmap export",
       {"dialog-close|Close"},
       std::nullopt},
      {"rename",
       Form{form::Rename{"Logo"}},
       Frame::form,
       "workflow-dialog",
       "Change Settings Label",
       {"dialog-close|Close"},
       std::nullopt},
      {"preview",
       Form{form::Message{"/art/logo.png"}},
       Frame::form,
       "workflow-dialog",
       "Image preview",
       {"dialog-close|Close"},
       std::nullopt},
      {"browse",
       Form{form::Browse{"/art", {}}},
       Frame::form,
       "workflow-dialog",
       "/art",
       {"dialog-close|Close"},
       std::nullopt},
  };
  Recorder recorder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app().dialog = c.dialog;
    const auto content = app().modal(recorder.runner());
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(content->frame, c.frame);
    EXPECT_EQ(content->box_id, c.box);
    EXPECT_EQ(content->title, c.title);
    EXPECT_EQ(buttons_of(*content), c.buttons);
    EXPECT_EQ(content->focus_key, c.focus_key);
  }
}

TEST_F(DialogContentTest, MessageBodies) {
  Recorder recorder;
  app().dialog = dialog::ReplaceBatchOutputs{{"out/a.svg", "out/b.svg", "out/c.svg"}};
  EXPECT_EQ(app().modal(recorder.runner())->description, "out/a.svg\nout/b.svg\nout/c.svg");
  app().dialog = dialog::ReplaceImage{pasted_bytes()};
  EXPECT_EQ(app().modal(recorder.runner())->description,
            "Pasting a new image will discard your segmentation and background edits. Cancel to keep the current "
            "image.");
  app().dialog = dialog::About{};
  const std::string about = app().modal(recorder.runner())->description;
  const std::string first =
      "Quillory traces bitmap images into vector shapes you can edit, then saves them as SVG, PDF, EPS, AI, DXF or "
      "EMF.\n\n";
  ASSERT_GT(about.size(), first.size());
  EXPECT_EQ(about.substr(0, first.size()), first);
}

TEST_F(DialogContentTest, ButtonsRunTheirActions) {
  Recorder recorder;
  const auto bytes = pasted_bytes();
  app().dialog = dialog::ReplaceImage{bytes};
  auto content = *app().modal(recorder.runner());
  button_named(content, "paste-confirm").click();
  button_named(content, "paste-cancel").click();
  ASSERT_EQ(recorder.actions.size(), 2u);
  EXPECT_EQ(recorder.actions[0].kind, Action::ConfirmPaste);
  EXPECT_EQ(recorder.actions[0].bytes, bytes);  // the same shared bytes, not a copy
  EXPECT_EQ(recorder.actions[1].kind, Action::CloseDialog);
  // A click may come any number of times; each runs the same action again.
  button_named(content, "paste-confirm").click();
  ASSERT_EQ(recorder.actions.size(), 3u);
  EXPECT_EQ(recorder.actions[2].bytes, bytes);

  recorder.actions.clear();
  app().dialog = dialog::ReplaceBatchOutputs{{"a.svg"}};
  content = *app().modal(recorder.runner());
  for (const char* id : {"dialog-overwrite", "dialog-skip", "dialog-cancel"}) button_named(content, id).click();
  ASSERT_EQ(recorder.actions.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(recorder.actions[i].kind, Action::AnswerOverwrite);
    EXPECT_EQ(recorder.actions[i].byte, i);  // 0 overwrite, 1 skip, 2 cancel
  }

  recorder.actions.clear();
  const auto held = held_action();
  app().dialog = Form{form::Confirm{"Replace /out/logo.svg?", held}};
  content = *app().modal(recorder.runner());
  button_named(content, "dialog-confirm").click();
  ASSERT_EQ(recorder.actions.size(), 1u);
  EXPECT_EQ(recorder.actions[0].kind, Action::Workflow);
  EXPECT_EQ(recorder.actions[0].workflow.get(), held.get());
}

TEST_F(DialogContentTest, WhileAJobRunsOnlyCloseStaysEnabledInAForm) {
  Recorder recorder;
  app().busy = true;
  app().dialog = Form{form::Confirm{"Replace /out/logo.svg?", held_action()}};
  const auto content = *app().modal(recorder.runner());
  const ButtonSpec& confirm = button_named(content, "dialog-confirm");
  EXPECT_FALSE(confirm.enabled);
  EXPECT_FALSE(static_cast<bool>(confirm.click));  // no handler at all
  const ButtonSpec& close = button_named(content, "dialog-close");
  EXPECT_TRUE(close.enabled);
  close.click();
  ASSERT_EQ(recorder.actions.size(), 1u);
  EXPECT_EQ(recorder.actions[0].kind, Action::CloseDialog);
}

TEST_F(DialogContentTest, AFormShowsTheStatusOnlyWhileItReportsAFailure) {
  Recorder recorder;
  app().dialog = Form{form::Rename{"Logo"}};
  app().status = "A profile named Logo exists already.";
  app().status_is_error = false;
  EXPECT_FALSE(app().modal(recorder.runner())->error.has_value());
  app().status_is_error = true;
  EXPECT_EQ(app().modal(recorder.runner())->error, "A profile named Logo exists already.");
}

TEST_F(DialogContentTest, AFolderListsItsEntriesInOrderWithNumberedIds) {
  Recorder recorder;
  app().dialog = Form{form::Browse{"/art", {{"/art/sketches", true}, {"/art/a.png", false}, {"/art/b.png", false}}}};
  const auto content = *app().modal(recorder.runner());
  const dialogs::EntryList* list = nullptr;
  for (const auto& item : content.body) {
    if (const auto* found = std::get_if<dialogs::EntryList>(&item)) list = found;
  }
  ASSERT_NE(list, nullptr);
  std::vector<std::string> seen;
  for (const auto& entry : list->entries) seen.push_back(entry.id + "|" + entry.label);
  EXPECT_EQ(seen, (std::vector<std::string>{"dialog-directory-file-0|sketches", "dialog-directory-file-1|a.png",
                                            "dialog-directory-file-2|b.png"}));
}

TEST_F(DialogContentTest, ClosingDropsTheDialogAndGivesTheFocusBack) {
  int returned = 0;
  app().return_focus = [&returned] { ++returned; };
  app().dialog = dialog::About{};
  app().close_dialog();
  EXPECT_FALSE(app().dialog.has_value());
  EXPECT_EQ(returned, 1);
  // Closing with no dialog open is harmless and still settles the focus.
  app().close_dialog();
  EXPECT_EQ(returned, 2);
}

}  // namespace
}  // namespace quillory::gui
