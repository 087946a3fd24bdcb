// The palette and paint colour actions, through the view's workflow executor,
// with the scripted worker receiving what they queue.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gui/app/quillory_app.h"
#include "gui/viewer/viewer_state.h"
#include "tests/gui/app/scripted_worker.h"
#include "tests/gui/app/workflow_app_test.h"

namespace quillory::gui {
namespace {

class ColourActions : public testing::WorkflowAppTest {
 protected:
  void type(std::size_t index, std::string text) { app_->workflows.form_fields.at(index).field->set(std::move(text)); }
  // Joins each label and text, so a single comparison covers the number, order and content of the
  // fields.
  std::vector<std::string> field_texts() const {
    std::vector<std::string> texts;
    for (const FormField& field : app_->workflows.form_fields) texts.push_back(field.label + "=" + field.text());
    return texts;
  }
  // Gives null when no dialog is open or the open one is not a form. The pointer leads into
  // app_->dialog, so it must be fetched again after an action that closes or replaces the dialog.
  const Form* open_form() const { return app_->dialog ? std::get_if<Form>(&*app_->dialog) : nullptr; }
  // An empty view is enough to count as an open image; tests fill in the parts they need.
  void open_image() { app_->view = jobs::DocumentView{}; }
};

TEST_F(ColourActions, PickingAPaletteColourOpensThePickerOnThatColour) {
  // Two colours, blue, green, red, alpha each.
  app_->settings.palette = {0.0f, 0.0f, 1.0f, 1.0f, 0.2f, 0.4f, 0.6f, 0.5f};

  run(workflow::PickPaletteColor{2});  // one past the last colour
  EXPECT_EQ(app_->status, "Choose an existing palette color.");
  EXPECT_TRUE(app_->status_is_error);
  EXPECT_FALSE(app_->dialog.has_value());

  // A valid pick also clears the error left by the refused one.
  run(workflow::PickPaletteColor{1});
  EXPECT_FALSE(app_->status_is_error);
  const Form* shown = open_form();
  ASSERT_NE(shown, nullptr);
  const auto* palette = std::get_if<form::PaletteColor>(shown);
  ASSERT_NE(palette, nullptr);
  EXPECT_EQ(palette->index, 1u);
  // red 0.6 -> 153 = 0x99, green 0.4 -> 102 = 0x66, blue 0.2 -> 51 = 0x33; alpha 0.5 -> 50 %.
  EXPECT_EQ(field_texts(), (std::vector<std::string>{"Hex=#996633", "Opacity=50"}));
  // Typing replaces the whole Hex text.
  EXPECT_EQ(app_->workflows.form_fields[0].field->selected_range().start, 0u);
  // The selection ends at 7, the length of #996633.
  EXPECT_EQ(app_->workflows.form_fields[0].field->selected_range().end, 7u);
}

TEST_F(ColourActions, ApplyingThePickedColourStoresItInTheEnginesOrder) {
  // Each colour takes four floats, so colour 1 starts at position 4.
  app_->settings.palette = {0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f};  // green, blue
  run(workflow::PickPaletteColor{1});

  // An unreadable text keeps the form open with its sentence; nothing changes.
  type(0, "#12345");
  // Five digits after the sign are one too few.
  run(workflow::ApplyPickedColor{});
  EXPECT_EQ(app_->status, "Enter a hex color such as #1C4FD8.");
  EXPECT_TRUE(app_->status_is_error);
  ASSERT_NE(open_form(), nullptr);
  type(0, "#FF0000");
  type(1, "150");
  // The Hex text is valid by now, but the opacity is not. Both must be read before anything is
  // stored: position 4, the old blue part, would otherwise already be 0.
  run(workflow::ApplyPickedColor{});
  EXPECT_EQ(app_->status, "Enter an opacity from 0 to 100.");
  EXPECT_EQ(app_->settings.palette[4], 1.0f);

  // Red (1, 0, 0, 1) becomes blue 0, green 0, red 1, alpha 1 at colour 1.
  type(1, "100%");
  // A percent sign after the number is accepted.
  run(workflow::ApplyPickedColor{});
  EXPECT_FALSE(app_->status_is_error) << app_->status;
  EXPECT_FALSE(app_->dialog.has_value());
  EXPECT_EQ(app_->settings.palette, (std::vector<float>{0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f}));
  // This mark is what makes task_input add paletteEncoding for the palette mode shown.
  EXPECT_TRUE(app_->workflows.palette_edits[0].customized);
  EXPECT_TRUE(app_->workflows.form_fields.empty());

  // Without the palette form open, Apply does nothing at all.
  app_->status = "Ready";
  run(workflow::ApplyPickedColor{});
  EXPECT_EQ(app_->status, "Ready");
  EXPECT_FALSE(app_->status_is_error);
}

TEST_F(ColourActions, DeletingAColourClosesItsForm) {
  // Three colours: green, blue, red.
  app_->settings.palette = {0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f};
  run(workflow::PickPaletteColor{0});
  // Blue moves down to index 0 when green goes. A form left open for index 0 would then edit blue,
  // so it has to close.
  run(workflow::DeletePaletteColor{0});
  EXPECT_FALSE(app_->status_is_error) << app_->status;
  EXPECT_FALSE(app_->dialog.has_value());
  EXPECT_EQ(app_->settings.palette, (std::vector<float>{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f}));
}

TEST_F(ColourActions, PickingFromTheImageShowsTheSourcePicture) {
  viewer::ViewerState viewer;
  // All three layer fields start at 2, so a 0 in each of them later shows that the action wrote
  // them all.
  viewer.viewer_input.requested_layer = viewer.viewer_input.selected_layer = viewer.viewer_input.shown_layer = 2;
  app_->viewer_state = &viewer;
  // Twelve floats make three colours, so index 2 is valid below.
  app_->settings.palette = std::vector<float>(12, 1.0f);

  // No palette form open: nothing happens.
  app_->status = "Ready";
  run(workflow::PickFromImage{});
  EXPECT_FALSE(app_->workflows.image_pick.has_value());
  EXPECT_EQ(viewer.viewer_input.shown_layer, 2);

  run(workflow::PickPaletteColor{2});
  run(workflow::PickFromImage{});
  // The form is closed while the user clicks, so the index of the colour has to be kept outside
  // it.
  EXPECT_EQ(app_->workflows.image_pick, 2u);
  EXPECT_FALSE(app_->dialog.has_value());
  EXPECT_EQ(viewer.viewer_input.requested_layer, 0);
  EXPECT_EQ(viewer.viewer_input.selected_layer, 0);
  EXPECT_EQ(viewer.viewer_input.shown_layer, 0);
  EXPECT_EQ(app_->status, "Click the source image to choose this palette color. Escape cancels.");
  EXPECT_FALSE(app_->status_is_error);
  // The viewer state is local to this test while the app lives on until the teardown, so the
  // pointer is cleared before it would dangle.
  app_->viewer_state = nullptr;
}

TEST_F(ColourActions, ACandidatePaletteIsChosenInTheEnginesOrderAndRecalculated) {
  const std::string refused = "Analyze the image before choosing a palette.";
  // With no image open there are no candidates, and the sentence is the same as for a bad index.
  run(workflow::ApplyPaletteCandidate{0});
  EXPECT_EQ(app_->status, refused);

  open_image();
  // Candidates list alpha, red, green, blue: opaque red, then opaque blue.
  app_->view->palettes = {{}, {1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f}};
  for (std::uint64_t index : {0u, 2u}) {  // an empty candidate, and one that does not exist
    // Cleared by hand, so that each round must set the flag itself.
    app_->status_is_error = false;
    run(workflow::ApplyPaletteCandidate{index});
    EXPECT_EQ(app_->status, refused) << index;
    EXPECT_TRUE(app_->status_is_error);
  }

  run(workflow::ApplyPaletteCandidate{1});
  EXPECT_FALSE(app_->status_is_error) << app_->status;
  // The four parts of each colour are reversed: red arrives as 1, 1, 0, 0 (alpha first) and is
  // stored as 0, 0, 1, 1 (blue first).
  EXPECT_EQ(app_->settings.palette, (std::vector<float>{0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f}));
  ASSERT_TRUE(script_.wait_for_commands(1));
  const jobs::Command received = script_.received(0);
  const auto* stage = std::get_if<jobs::command::ProcessStage>(&received);
  ASSERT_NE(stage, nullptr);
  // The palette is already chosen, so the work resumes at segmentation, while the page to show
  // afterwards is still the palette's.
  EXPECT_EQ(stage->stage, "segmentation");
  EXPECT_EQ(app_->page_after_job, Page::PaletteSelection);
}

TEST_F(ColourActions, InBatchModeACandidateIsChosenWithoutARecalculation) {
  // Having a snapshot, even an empty one, is what puts the view in batch mode.
  app_->batch = app_->batch_queue.snapshot();
  open_image();
  app_->view->palettes = {{1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f}};
  run(workflow::ApplyPaletteCandidate{0});
  EXPECT_FALSE(app_->status_is_error) << app_->status;
  EXPECT_EQ(app_->settings.palette, (std::vector<float>{0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}));
  // Nothing was started and nothing waits: only the settings changed.
  EXPECT_FALSE(app_->busy);
  EXPECT_TRUE(app_->pending.empty());
}

TEST_F(ColourActions, ThePaintColourIsAGestureQueuedBehindARunningJob) {
  // Without an image the picker is refused and no form opens.
  run(workflow::OpenPaintColorPicker{});
  EXPECT_EQ(app_->status, "Load an image before editing.");
  EXPECT_FALSE(app_->dialog.has_value());

  open_image();
  // A job runs while the form is open.
  app_->enqueue(jobs::command::CommitSettings{Json::object()});
  // Nothing else was running, so the command started at once and the edit below has to wait behind
  // it.
  ASSERT_TRUE(app_->busy);
  const std::size_t counted = app_->pending_count;

  app_->view->paint_color = {1.0f, 0.0f, 0.0f, 1.0f};  // blue
  run(workflow::OpenPaintColorPicker{});
  ASSERT_NE(open_form(), nullptr);
  EXPECT_TRUE(std::holds_alternative<form::PaintColor>(*open_form()));
  EXPECT_EQ(field_texts(), (std::vector<std::string>{"Hex=#0000FF", "Opacity=100"}));

  type(0, "#xyz");
  run(workflow::ApplyPaintColor{});
  EXPECT_EQ(app_->status, "Enter a hex color such as #1C4FD8.");
  ASSERT_NE(open_form(), nullptr);

  type(0, "#FF8000");
  type(1, "40%");
  run(workflow::ApplyPaintColor{});
  EXPECT_FALSE(app_->status_is_error) << app_->status;
  EXPECT_FALSE(app_->dialog.has_value());
  EXPECT_EQ(app_->pending_count, counted);  // a gesture is not counted work
  // Though not counted, the gesture still takes its place in the queue, because the settings
  // commit is running.
  ASSERT_EQ(app_->pending.size(), 1u);

  ASSERT_TRUE(script_.wait_for_commands(1));
  // Ends the first job. Only once the view has handled its close does the waiting gesture go out
  // as the second command.
  script_.finish(jobs::Outcome{});
  ASSERT_TRUE(testing::close_running_job(*app_).has_value());
  ASSERT_TRUE(script_.wait_for_commands(2));
  const jobs::Command received = script_.received(1);
  const auto* edit = std::get_if<jobs::command::EditSegmentation>(&received);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->action, "gesture");
  // #FF8000 at 40 %: blue 0, green 0x80 / 255, red 1, alpha 0.4, as single precision.
  ASSERT_EQ(edit->parameters.size(), 2u);
  // The phase has to be the first key, so the order inside the object matters here too.
  EXPECT_EQ(edit->parameters.begin().key(), "phase");
  EXPECT_EQ(edit->parameters["phase"], "color");
  ASSERT_TRUE(edit->parameters["color"].is_array());
  const std::vector<float> color = edit->parameters["color"].get<std::vector<float>>();
  EXPECT_EQ(color, (std::vector<float>{0.0f, 128.0f / 255.0f, 1.0f, 0.4f}));
  // The gesture gets its answer as well, so no command is left open when the test ends.
  script_.finish(jobs::Outcome{});
}

}  // namespace
}  // namespace quillory::gui
