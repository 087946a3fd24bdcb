/*
 * Pins down two properties of workflow actions: the index each listed alternative has in the
 * variant, and that a clone shares no payload with its source. Neither check needs a view or a
 * worker.
 */
#include "gui/app/workflow_action.h"

#include <gtest/gtest.h>

#include <variant>

namespace quillory::gui {
namespace {

// Other code (key tables, stored confirmations) names variants by index.
TEST(WorkflowAction, VariantsKeepTheirNumbers) {
  using V = WorkflowAction::Variant;
  // Inserting or removing an alternative shifts the index of those behind it. The checks are
  // spread from 0 to 46, the last index of 47 alternatives, so the first one to fail narrows down
  // where the list changed.
  EXPECT_EQ(std::variant_size_v<V>, 47u);
  EXPECT_EQ(WorkflowAction{workflow::OpenNumericForm{}}.variant.index(), 0u);
  EXPECT_EQ(WorkflowAction{workflow::PaletteCommand{}}.variant.index(), 10u);
  EXPECT_EQ(WorkflowAction{workflow::SetScalePreset{}}.variant.index(), 18u);
  EXPECT_EQ(WorkflowAction{workflow::SaveWith{}}.variant.index(), 23u);
  EXPECT_EQ(WorkflowAction{workflow::HandPickSettings{}}.variant.index(), 32u);
  EXPECT_EQ(WorkflowAction{workflow::RunWithSettings{}}.variant.index(), 34u);
  EXPECT_EQ(WorkflowAction{workflow::ConfirmReset{}}.variant.index(), 42u);
  EXPECT_EQ(WorkflowAction{workflow::ConfirmStartBatch{}}.variant.index(), 45u);
  EXPECT_EQ(WorkflowAction{workflow::ConfirmStartOver{}}.variant.index(), 46u);
}

// Each part changes the clone and then reads the source, which would show the change if the two
// shared storage.
TEST(WorkflowAction, ACloneOwnsEveryPayload) {
  const WorkflowAction run{workflow::RunWithSettings{
      .parameters = Json{{"colorCount", 5}}, .stage = "palette", .page = Page::PaletteSelection}};
  WorkflowAction copy = run.clone();
  // With a shared JSON object, the source would now read 9 instead of 5.
  std::get<workflow::RunWithSettings>(copy.variant).parameters["colorCount"] = 9;
  EXPECT_EQ(std::get<workflow::RunWithSettings>(run.variant).parameters["colorCount"], 5);
  EXPECT_EQ(std::get<workflow::RunWithSettings>(copy.variant).page, Page::PaletteSelection);

  const WorkflowAction save{workflow::SaveWith{
      .command = jobs::command::ExportBitmap{.target = "out/a.png", .format = "png", .scale = 2}, .mode = 1}};
  WorkflowAction other = save.clone();
  // The command is itself a variant inside the action's payload, so the copy must reach two levels
  // down.
  std::get<jobs::command::ExportBitmap>(std::get<workflow::SaveWith>(other.variant).command).target = "b.png";
  const auto& kept = std::get<jobs::command::ExportBitmap>(std::get<workflow::SaveWith>(save.variant).command);
  EXPECT_EQ(kept.target, "out/a.png");
  EXPECT_EQ(kept.scale, 2);

  const WorkflowAction palette{workflow::PaletteCommand{{.action = PaletteAction::Replace, .channels = {0.5, 1}}}};
  WorkflowAction edited = palette.clone();
  // The source must keep its two channels while the clone grows to three.
  std::get<workflow::PaletteCommand>(edited.variant).command.channels.push_back(0);
  EXPECT_EQ(std::get<workflow::PaletteCommand>(palette.variant).command.channels.size(), 2u);
}

}  // namespace
}  // namespace quillory::gui
