#include "gui/app/action.h"

#include <gtest/gtest.h>

#include <set>

namespace quillory::gui {
namespace {

TEST(Action, OnlyViewingDialogAnswersAndCancelPassWhileBusy) {
  // Layer, zoom, fit, 1:1, pan, paths; close dialog, overwrite answer, cancel.
  const std::set<int> passing{26, 27, 28, 29, 30, 31, 45, 46, 47};
  for (int kind = 0; kind < Action::kKindCount; ++kind) {
    EXPECT_EQ(passes_while_busy(static_cast<Action::Kind>(kind)), passing.contains(kind)) << "kind " << kind;
  }
  EXPECT_EQ(Action::kKindCount, 49);
}

TEST(Action, ACloneSharesThePastedBytes) {
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
  const Action action = Action::confirm_paste(bytes);
  const Action copy = action.clone();
  EXPECT_EQ(copy.bytes.get(), bytes.get());
  EXPECT_EQ(copy.kind, Action::ConfirmPaste);
  const Action setting = Action::set_setting("smoothness", Json(3));
  Action changed = setting.clone();
  changed.value = 4;
  EXPECT_EQ(setting.value, Json(3));  // the JSON value is the clone's own
}

}  // namespace
}  // namespace quillory::gui
