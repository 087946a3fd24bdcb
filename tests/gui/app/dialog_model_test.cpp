// What each dialog shows and what its buttons run, read from the view
// without a window; and closing a dialog.
#include "gui/app/dialog_model.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gui/app/quillory_app.h"
#include "gui/app/workflow_action.h"
#include "tests/gui/app/scripted_worker.h"

namespace quillory::gui {
namespace {

using dialogs::ButtonSpec;
using dialogs::DialogContent;
using dialogs::Frame;

// Stands in for the code that would carry out the actions: a click only adds to the list, so a
// test can look at what was asked for without any effect on the view. The runner holds a pointer
// to this object, which must outlive every content built with it.
struct Recorder {
  std::vector<Action> actions;
  std::function<void(Action)> runner() {
    return [this](Action action) { actions.push_back(std::move(action)); };
  }
};

// Every button in the order drawn: the body's (rows included), then the frame's own.
std::vector<const ButtonSpec*> all_buttons(const DialogContent& content) {
  // The pointers lead into the content, so it must stay alive and unchanged while they are used.
  std::vector<const ButtonSpec*> found;
  for (const auto& item : content.body) {
    if (const auto* button = std::get_if<ButtonSpec>(&item)) found.push_back(button);
    if (const auto* row = std::get_if<dialogs::ButtonRow>(&item)) {
      for (const auto& button : row->buttons) found.push_back(&button);
    }
  }
  for (const auto& button : content.buttons) found.push_back(&button);
  return found;
}

// id, label, a primary mark and the Cancel-focus mark of every button.
std::vector<std::string> buttons_of(const DialogContent& content) {
  // The confirm button of the paste dialog reads "paste-confirm|Paste image|primary". Enabled and
  // selected are not part of the text and need checks of their own.
  std::vector<std::string> seen;
  for (const ButtonSpec* button : all_buttons(content)) {
    seen.push_back(button->id + "|" + button->label + (button->kind == dialogs::ButtonKind::primary ? "|primary" : "") +
                   (button->cancel ? "|cancel" : ""));
  }
  return seen;
}

// Returns a reference into the content, so callers keep the content in a variable and do not pass
// a temporary whose button they want to hold.
const ButtonSpec& button_named(const DialogContent& content, const std::string& id) {
  for (const ButtonSpec* button : all_buttons(content)) {
    if (button->id == id) return *button;
  }
  // Throwing ends the test with the missing id in the message, where a null result would crash at
  // the click.
  throw std::runtime_error("no button " + id);
}

// The workflow command a click ran.
const WorkflowAction& workflow_of(const Action& action) {
  // Both conditions matter, because the pointer is dereferenced next and the kind alone does not
  // prove that it is set.
  if (action.kind != Action::Workflow || !action.workflow) throw std::runtime_error("not a workflow action");
  return *action.workflow;
}

std::shared_ptr<const std::vector<std::uint8_t>> pasted_bytes() {
  // Each call allocates anew. A test that checks for shared bytes must keep one pointer and
  // compare with that.
  return std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'});
}

std::shared_ptr<const WorkflowAction> held_action() {
  // Which command is held makes no difference to the tests that use it; they need some
  // continuation, or compare the pointer itself.
  return std::make_shared<const WorkflowAction>(WorkflowAction{workflow::ConfirmStartBatch{}});
}

class DialogContentTest : public testing::AppTest {
 protected:
  void SetUp() override {
    // The base class prepares its part first; start() builds on that. GoogleTest makes a new
    // fixture for every test, so dialog, status and busy changes do not leak from one to the next.
    AppTest::SetUp();
    start();
  }
  QuilloryApp& app() { return *app_; }
};

TEST_F(DialogContentTest, NoDialogShowsNothing) {
  Recorder recorder;
  // No content at all, rather than an empty frame.
  EXPECT_FALSE(app().modal(recorder.runner()).has_value());
}

TEST_F(DialogContentTest, EachDialogsFrameTitleAndButtons) {
  // One dialog and everything expected of its frame. The buttons are in the form made by
  // buttons_of, and focus_key is empty where the dialog asks for none.
  struct Case {
    const char* name;
    Dialog dialog;
    Frame frame;
    const char* box;
    std::string title;
    std::vector<std::string> buttons;
    std::optional<std::string> focus_key;
  };
  const std::string reset_question = "Close the current image, clear the batch queue ... ?";
  // A confirmation takes its title and button label from the command it holds: this one turns
  // "Confirm action" and "Continue" into "Reset application?" and "Reset application".
  const auto reset = std::make_shared<const WorkflowAction>(WorkflowAction{workflow::ResetApplication{}});
  // Some rows differ in one detail only. A question without a continuation loses its confirm
  // button, a root folder has no parent button, and palette index 0 is titled "Palette color 1"
  // because titles count from one.
  const std::vector<Case> cases = {
      {"about", dialog::About{}, Frame::message, "dialog", "About Quillory", {"dialog-close|Close"}, std::nullopt},
      {"replace image",
       dialog::ReplaceImage{pasted_bytes()},
       Frame::message,
       "dialog",
       "Replace image?",
       {"paste-cancel|Cancel|cancel", "paste-confirm|Paste image|primary"},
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
       Form{form::Confirm{reset_question, reset}},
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
       {"dialog-numeric-apply|Apply", "dialog-close|Close"},
       std::nullopt},
      {"palette colour 0",
       Form{form::PaletteColor{0}},
       Frame::form,
       "workflow-dialog",
       "Palette color 1",
       {"dialog-color-pick|Pick from image", "dialog-color-delete|Delete color", "dialog-color-apply|Apply|primary",
        "dialog-close|Close"},
       std::nullopt},
      {"paint colour",
       Form{form::PaintColor{}},
       Frame::form,
       "workflow-dialog",
       "Paint color",
       {"dialog-paint-color-apply|Apply|primary", "dialog-close|Close"},
       std::nullopt},
      {"quick save",
       Form{form::Save{false}},
       Frame::form,
       "workflow-dialog",
       "Quick Save",
       {"dialog-save-format-ai|AI", "dialog-save-format-dxf|DXF", "dialog-save-format-emf|EMF",
        "dialog-save-format-eps|EPS", "dialog-save-format-pdf|PDF", "dialog-save-format-svg|SVG",
        "dialog-save-folder|Choose folder", "dialog-save-now|Save", "dialog-close|Close"},
       std::nullopt},
      {"bitmap export",
       Form{form::Save{true}},
       Frame::form,
       "workflow-dialog",
       "Bitmap export",
       {"dialog-save-format-bmp|BMP",
        "dialog-save-format-jpg|JPG",
        "dialog-save-format-png|PNG",
        "dialog-save-format-tif|TIF",
        "dialog-save-folder|Choose folder",
        "dialog-size-0|Apply",
        "dialog-size-step-0--1-true|\u221225",
        "dialog-size-step-0--1-false|\u22125",
        "dialog-size-step-0-1-false|+5",
        "dialog-size-step-0-1-true|+25",
        "dialog-size-1|Apply",
        "dialog-size-step-1--1-true|\u221225",
        "dialog-size-step-1--1-false|\u22125",
        "dialog-size-step-1-1-false|+5",
        "dialog-size-step-1-1-true|+25",
        "dialog-size-2|Apply",
        "dialog-scale-1|1\u00d7",
        "dialog-scale-2|2\u00d7",
        "dialog-scale-4|4\u00d7",
        "dialog-scale-5|5\u00d7",
        "dialog-scale-6|6\u00d7",
        "dialog-scale-8|8\u00d7",
        "dialog-scale-10|10\u00d7",
        "dialog-scale-12|12\u00d7",
        "dialog-scale-16|16\u00d7",
        "dialog-scale-20|20\u00d7",
        "dialog-scale-24|24\u00d7",
        "dialog-view-scale|Use view scale",
        "dialog-save-now|Save",
        "dialog-close|Close"},
       std::nullopt},
      {"rename",
       Form{form::Rename{"Logo"}},
       Frame::form,
       "workflow-dialog",
       "Change Settings Label",
       {"dialog-rename-apply|Rename", "dialog-close|Close"},
       std::nullopt},
      {"preview",
       Form{form::Message{"/art/logo.png"}},
       Frame::form,
       "workflow-dialog",
       "Image preview",
       {"dialog-close|Close"},
       std::nullopt},
      {"browse a root",
       Form{form::Browse{"/", {}}},
       Frame::form,
       "workflow-dialog",
       "/",
       {"dialog-close|Close"},
       std::nullopt},
      {"browse",
       Form{form::Browse{"/art", {}}},
       Frame::form,
       "workflow-dialog",
       "/art",
       {"dialog-directory-parent|Parent folder", "dialog-close|Close"},
       std::nullopt},
  };
  Recorder recorder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Dialogs are swapped by plain assignment, without closing the one before; modal() builds its
    // answer from whatever is set at the time of the call.
    app().dialog = c.dialog;
    const auto content = app().modal(recorder.runner());
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(content->frame, c.frame);
    EXPECT_EQ(content->box_id, c.box);
    EXPECT_EQ(content->title, c.title);
    // Compares whole lists, so an additional, missing or reordered button fails as well as a
    // changed label.
    EXPECT_EQ(buttons_of(*content), c.buttons);
    EXPECT_EQ(content->focus_key, c.focus_key);
  }
}

// The save form marks the format in force of its kind, lists its fields in
// the order the form created them, and offers the flattening switch only for
// a bitmap format that cannot keep transparency.
TEST_F(DialogContentTest, TheSaveFormFollowsTheChoiceInForce) {
  Recorder recorder;
  auto selected_formats = [](const DialogContent& content) {
    std::vector<std::string> marked;
    for (const ButtonSpec* button : all_buttons(content)) {
      // The selected flag is read here because buttons_of leaves it out.
      if (button->selected) marked.push_back(button->id);
    }
    return marked;
  };
  auto field_indices = [](const DialogContent& content) {
    std::vector<std::size_t> indices;
    for (const auto& item : content.body) {
      // Collects the slots in body order without sorting, so the expected lists below also pin the
      // order of the fields.
      if (const auto* slot = std::get_if<dialogs::FieldSlot>(&item)) indices.push_back(slot->index);
    }
    return indices;
  };
  auto has_button = [](const DialogContent& content, const std::string& id) {
    for (const ButtonSpec* button : all_buttons(content)) {
      if (button->id == id) return true;
    }
    return false;
  };

  app().settings.advanced = true;
  // The two choices get different formats so that the marked button tells which one was read. With
  // advanced on it is the second, hence svg and not pdf.
  app().preferences.quick_save.choices[0].format = "pdf";
  app().preferences.quick_save.choices[1].format = "svg";
  app().dialog = Form{form::Save{false}};
  auto content = app().modal(recorder.runner());
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(selected_formats(*content), std::vector<std::string>{"dialog-save-format-svg"});
  // The vector form has two fields, the bitmap form five: the three size fields come on top.
  EXPECT_EQ(field_indices(*content), (std::vector<std::size_t>{0, 1}));

  app().preferences.bitmap_save.choices[1].format = "jpg";
  app().dialog = Form{form::Save{true}};
  // The content is a snapshot. Each change to the dialog or the preferences needs a new call
  // before it can be seen.
  content = app().modal(recorder.runner());
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(selected_formats(*content), std::vector<std::string>{"dialog-save-format-jpg"});
  EXPECT_EQ(field_indices(*content), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  // Jpg is the format here that cannot keep transparency, so the switch must be present;
  // button_named throws if it is not.
  EXPECT_EQ(button_named(*content, "dialog-flatten").label, "Confirm flattening transparency");
  // The confirmation is kept with the workflows and not in the form, and only the label shows it.
  app().workflows.flatten_confirmed = true;
  content = app().modal(recorder.runner());
  EXPECT_EQ(button_named(*content, "dialog-flatten").label, "Flattening confirmed");

  app().preferences.bitmap_save.choices[1].format = "png";
  content = app().modal(recorder.runner());
  // Png keeps transparency, so the switch goes away even though flattening is still confirmed from
  // the step before.
  EXPECT_FALSE(has_button(*content, "dialog-flatten"));
}

TEST_F(DialogContentTest, SaveFormButtonsCarryTheirArguments) {
  Recorder recorder;
  app().dialog = Form{form::Save{true}};
  const auto content = app().modal(recorder.runner());
  ASSERT_TRUE(content.has_value());
  // The order of this list fixes the indices used below. A step id spells out its arguments:
  // "dialog-size-step-1--1-true" is side 1, direction -1, large step.
  for (const char* id : {"dialog-save-format-tif", "dialog-size-step-1--1-true", "dialog-size-2", "dialog-scale-16",
                         "dialog-view-scale", "dialog-save-folder"}) {
    button_named(*content, id).click();
  }
  // Stops here if a click recorded nothing, since the lines below index the list.
  ASSERT_EQ(recorder.actions.size(), 6u);
  EXPECT_EQ(std::get<workflow::SetSaveFormat>(workflow_of(recorder.actions[0]).variant).format, "tif");
  const auto& step = std::get<workflow::StepBitmapSize>(workflow_of(recorder.actions[1]).variant);
  EXPECT_EQ(step.side, 1u);
  EXPECT_EQ(step.direction, -1);
  EXPECT_TRUE(step.large);
  // The Apply button of the third size field commits field 2; the sides are 0 and 1.
  EXPECT_EQ(std::get<workflow::CommitBitmapField>(workflow_of(recorder.actions[2]).variant).field, 2u);
  EXPECT_EQ(std::get<workflow::SetScalePreset>(workflow_of(recorder.actions[3]).variant).factor, 16.0);
  // The view scale uses the same command as the presets, with a factor of 0 to tell it apart from
  // a real one.
  EXPECT_EQ(std::get<workflow::SetScalePreset>(workflow_of(recorder.actions[4]).variant).factor, 0.0);
  EXPECT_TRUE(workflow_of(recorder.actions[5]).holds<workflow::ChooseSaveFolder>());
}

TEST_F(DialogContentTest, MessageBodies) {
  Recorder recorder;
  app().dialog = dialog::ReplaceBatchOutputs{{"out/a.svg", "out/b.svg", "out/c.svg"}};
  // One path per line, in the order given, with no newline after the last.
  EXPECT_EQ(app().modal(recorder.runner())->description, "out/a.svg\nout/b.svg\nout/c.svg");
  app().dialog = dialog::ReplaceImage{pasted_bytes()};
  EXPECT_EQ(app().modal(recorder.runner())->description,
            "Pasting a new image will discard your segmentation and background edits. Cancel to keep the current "
            "image.");
  app().dialog = dialog::About{};
  // Copied into a string because the content returned by modal() is a temporary that is gone after
  // this line.
  const std::string about = app().modal(recorder.runner())->description;
  const std::string first =
      "Quillory traces bitmap images into vector shapes you can edit, then saves them as SVG, PDF, EPS, AI, DXF or "
      "EMF.\n\n";
  // Strictly longer: more text must follow the introduction. Only the introduction is compared, so
  // the rest may change freely.
  ASSERT_GT(about.size(), first.size());
  EXPECT_EQ(about.substr(0, first.size()), first);
}

TEST_F(DialogContentTest, ButtonsRunTheirActions) {
  Recorder recorder;
  // Kept in a variable so that the pointers recorded later can be compared with this one.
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
  // The handler must still hold the bytes after its first click; one that moved them out would
  // send a null pointer here.
  EXPECT_EQ(recorder.actions[2].bytes, bytes);

  recorder.actions.clear();
  app().dialog = dialog::ReplaceBatchOutputs{{"a.svg"}};
  content = *app().modal(recorder.runner());
  // Clicked in the order of the answer codes, not in the order drawn, which is Cancel, Skip
  // existing, Overwrite. That lets the loop below use its index as the expected code.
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
  // Compares addresses: the click passes on the very command the form holds and does not build an
  // equal one.
  EXPECT_EQ(recorder.actions[0].workflow.get(), held.get());
}

TEST_F(DialogContentTest, WhileAJobRunsOnlyCloseStaysEnabledInAForm) {
  Recorder recorder;
  // Set before modal() is called, because the buttons get their enabled state and handlers when
  // the content is built.
  app().busy = true;
  app().dialog = Form{form::Confirm{"Replace /out/logo.svg?", held_action()}};
  const auto content = *app().modal(recorder.runner());
  const ButtonSpec& confirm = button_named(content, "dialog-confirm");
  EXPECT_FALSE(confirm.enabled);
  // The button is disabled twice over: besides the flag, there is nothing to call, so even a click
  // that slips through cannot start a second job.
  EXPECT_FALSE(static_cast<bool>(confirm.click));  // no handler at all
  const ButtonSpec& close = button_named(content, "dialog-close");
  EXPECT_TRUE(close.enabled);
  // Closing stays possible so that a long job cannot trap the user in a form.
  close.click();
  ASSERT_EQ(recorder.actions.size(), 1u);
  EXPECT_EQ(recorder.actions[0].kind, Action::CloseDialog);
}

TEST_F(DialogContentTest, AFormShowsTheStatusOnlyWhileItReportsAFailure) {
  Recorder recorder;
  app().dialog = Form{form::Rename{"Logo"}};
  app().status = "A profile named Logo exists already.";
  // The same text is set for both halves of the test, so only the flag can make the difference.
  app().status_is_error = false;
  EXPECT_FALSE(app().modal(recorder.runner())->error.has_value());
  app().status_is_error = true;
  EXPECT_EQ(app().modal(recorder.runner())->error, "A profile named Logo exists already.");
}

// Finds the first list in the body and returns a reference into it, valid only as long as that
// content is.
const dialogs::EntryList& entry_list(const DialogContent& content) {
  for (const auto& item : content.body) {
    if (const auto* found = std::get_if<dialogs::EntryList>(&item)) return *found;
  }
  throw std::runtime_error("no entry list");
}

TEST_F(DialogContentTest, AFolderListsItsEntriesInOrderAndOpensThem) {
  Recorder recorder;
  // The flag beside each path marks a folder; it decides which command the entry runs.
  app().dialog = Form{form::Browse{"/art", {{"/art/sketches", true}, {"/art/a.png", false}, {"/art/b.png", false}}}};
  auto content = *app().modal(recorder.runner());
  const dialogs::EntryList* list = &entry_list(content);
  std::vector<std::string> seen;
  // The id counts positions from 0, and the label is only the last part of the path: "/art/a.png"
  // shows as "a.png".
  for (const auto& entry : list->entries) seen.push_back(entry.id + "|" + entry.label);
  EXPECT_EQ(seen, (std::vector<std::string>{"dialog-directory-file-0|sketches", "dialog-directory-file-1|a.png",
                                            "dialog-directory-file-2|b.png"}));
  // A folder is browsed into, a file opened; "Parent folder" goes up.
  list->entries[0].activate();
  // A file goes through the same command as a recent file, with its full path and not the label.
  list->entries[1].activate();
  button_named(content, "dialog-directory-parent").click();
  ASSERT_EQ(recorder.actions.size(), 3u);
  const auto* into = std::get_if<workflow::BrowseFolder>(&workflow_of(recorder.actions[0]).variant);
  ASSERT_NE(into, nullptr);
  EXPECT_EQ(into->folder, "/art/sketches");
  const auto* file = std::get_if<workflow::OpenRecent>(&workflow_of(recorder.actions[1]).variant);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->path, "/art/a.png");
  const auto* up = std::get_if<workflow::BrowseFolder>(&workflow_of(recorder.actions[2]).variant);
  ASSERT_NE(up, nullptr);
  // The parent of "/art" is the root, where the button itself is no longer offered.
  EXPECT_EQ(up->folder, "/");

  // While a job runs the entries and the parent button do nothing.
  app().busy = true;
  content = *app().modal(recorder.runner());
  // Assigning the new content may have destroyed the old list, so the pointer has to be fetched
  // again before it is used.
  list = &entry_list(content);
  EXPECT_FALSE(list->enabled);
  // As with the form buttons, a busy entry has no handler, and the list as a whole is marked
  // disabled.
  EXPECT_FALSE(static_cast<bool>(list->entries[0].activate));
  EXPECT_FALSE(button_named(content, "dialog-directory-parent").enabled);
}

TEST_F(DialogContentTest, FormButtonsRunTheirWorkflowCommands) {
  Recorder recorder;
  app().dialog = Form{form::PaletteColor{3}};
  auto content = *app().modal(recorder.runner());
  // Clicked before the next dialog replaces the content, since the button belongs to it.
  button_named(content, "dialog-color-delete").click();
  app().dialog = Form{form::Rename{"Logo"}};
  content = *app().modal(recorder.runner());
  button_named(content, "dialog-rename-apply").click();
  app().dialog = Form{form::Save{true}};
  content = *app().modal(recorder.runner());
  button_named(content, "dialog-save-now").click();
  ASSERT_EQ(recorder.actions.size(), 3u);
  const auto* deleted = std::get_if<workflow::DeletePaletteColor>(&workflow_of(recorder.actions[0]).variant);
  ASSERT_NE(deleted, nullptr);
  // The command carries the index as stored, counted from 0, unlike the title, which would say 4.
  EXPECT_EQ(deleted->index, 3u);
  const auto* renamed = std::get_if<workflow::ApplyRename>(&workflow_of(recorder.actions[1]).variant);
  ASSERT_NE(renamed, nullptr);
  // The name comes from the form, which was opened with "Logo" and not edited here.
  EXPECT_EQ(renamed->name, "Logo");
  // The first attempt is sent unconfirmed.
  EXPECT_FALSE(renamed->confirmed);
  const auto* saved = std::get_if<workflow::SaveNow>(&workflow_of(recorder.actions[2]).variant);
  ASSERT_NE(saved, nullptr);
  // The flag repeats the one in form::Save, so the save knows which of the two kinds the form was
  // for.
  EXPECT_TRUE(saved->bitmap);
}

TEST_F(DialogContentTest, WhatEnterDoesInEachDialog) {
  struct Case {
    const char* name;
    Dialog dialog;
    // The index of the field that has the focus, or empty when the focus is on the dialog box
    // itself.
    std::optional<std::size_t> field;
    std::string expected;  // the action's kind or workflow command, empty for nothing
  };
  // Turns the returned action into a short text that can stand in the table. Anything unexpected
  // becomes "other" or "other workflow", which matches no row and therefore fails.
  auto name_of = [](const std::optional<Action>& action) -> std::string {
    if (!action) return "";
    if (action->kind == Action::CloseDialog) return "close";
    if (action->kind != Action::Workflow) return "other";
    const WorkflowAction& workflow = *action->workflow;
    if (workflow.holds<workflow::ApplyNumericForm>()) return "apply numeric";
    if (workflow.holds<workflow::ApplyPickedColor>()) return "apply picked colour";
    if (workflow.holds<workflow::ApplyPaintColor>()) return "apply paint colour";
    if (const auto* commit = std::get_if<workflow::CommitBitmapField>(&workflow.variant)) {
      // Folder and name come first among the fields, so the size field is the index less two:
      // Enter in field 3, the height, gives "commit field 1".
      return "commit field " + std::to_string(commit->field);
    }
    if (const auto* save = std::get_if<workflow::SaveNow>(&workflow.variant)) {
      return save->bitmap ? "save bitmap" : "save vector";
    }
    if (const auto* rename = std::get_if<workflow::ApplyRename>(&workflow.variant)) {
      // The suffix makes a rename that is already confirmed differ from the expected "rename
      // Logo".
      return "rename " + rename->name + (rename->confirmed ? " confirmed" : "");
    }
    return "other workflow";
  };
  // Enter takes the harmless way out where a question is asked: a confirmation closes, and the
  // message dialogs do nothing, so overwriting or pasting always needs a deliberate click. In the
  // bitmap form it depends on the field: the size fields commit their value, the first two save.
  const std::vector<Case> cases = {
      {"numeric", Form{form::Numeric{"complexity"}}, 0, "apply numeric"},
      {"numeric, on the box", Form{form::Numeric{"complexity"}}, std::nullopt, "apply numeric"},
      {"palette colour", Form{form::PaletteColor{1}}, std::nullopt, "apply picked colour"},
      {"paint colour", Form{form::PaintColor{}}, std::nullopt, "apply paint colour"},
      {"bitmap save, folder field", Form{form::Save{true}}, 0, "save bitmap"},
      {"bitmap save, name field", Form{form::Save{true}}, 1, "save bitmap"},
      {"bitmap save, width", Form{form::Save{true}}, 2, "commit field 0"},
      {"bitmap save, height", Form{form::Save{true}}, 3, "commit field 1"},
      {"bitmap save, percent", Form{form::Save{true}}, 4, "commit field 2"},
      {"vector save", Form{form::Save{false}}, std::nullopt, "save vector"},
      {"rename", Form{form::Rename{"Logo"}}, 0, "rename Logo"},
      {"confirmation never confirms", Form{form::Confirm{"Replace out.svg?", held_action()}}, std::nullopt, "close"},
      {"preview", Form{form::Message{"/art/a.png"}}, std::nullopt, ""},
      {"folder", Form{form::Browse{"/art", {}}}, std::nullopt, ""},
      {"about", dialog::About{}, std::nullopt, ""},
      {"replace image", dialog::ReplaceImage{pasted_bytes()}, std::nullopt, ""},
      {"batch outputs", dialog::ReplaceBatchOutputs{{"a.svg"}}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app().dialog = c.dialog;
    // The action is returned and not run, so no recorder is needed here.
    EXPECT_EQ(name_of(app().dialog_enter_action(c.field)), c.expected);
  }
  // With no dialog open Enter has no action, the same answer as for a dialog that ignores it.
  app().dialog.reset();
  EXPECT_FALSE(app().dialog_enter_action(std::nullopt).has_value());
}

TEST_F(DialogContentTest, ClosingDropsTheDialogAndGivesTheFocusBack) {
  int returned = 0;
  // Counts the calls, so that the test can tell one return of the focus from none or two.
  app().return_focus = [&returned] { ++returned; };
  app().dialog = dialog::About{};
  app().close_dialog();
  EXPECT_FALSE(app().dialog.has_value());
  // Exactly once for one close; a second call would show here as 2.
  EXPECT_EQ(returned, 1);
  // Closing with no dialog open is harmless and still settles the focus.
  app().close_dialog();
  EXPECT_EQ(returned, 2);
}

}  // namespace
}  // namespace quillory::gui
