#pragma once
// A started view (scripted worker, scratch preferences) that runs workflow
// actions as a button click would.

#include <utility>

#include "gui/app/quillory_app.h"
#include "tests/gui/app/scripted_worker.h"

namespace quillory::gui::testing {

class WorkflowAppTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    start();
  }
  template <typename T>
  void run(T action) {
    app_->workflow_action(WorkflowAction{std::move(action)});
  }
};

}  // namespace quillory::gui::testing
