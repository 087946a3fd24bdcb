#pragma once
// The platform's prompts as a test answers them: every request is recorded
// and its handler waits until the test gives the answer, first opened first.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "gui/app/prompts.h"

namespace quillory::gui::testing {

class ScriptedPrompts final : public prompts::Prompts {
 public:
  void open(const prompts::OpenRequest& request, prompts::AnswerHandler answer) override {
    opened.push_back(request);
    waiting.push_back(std::move(answer));
  }
  void save(const prompts::SaveRequest& request, prompts::AnswerHandler answer) override {
    saved.push_back(request);
    waiting.push_back(std::move(answer));
  }
  void answer(prompts::Answer answer) {
    ASSERT_FALSE(waiting.empty());
    auto handler = std::move(waiting.front());
    waiting.erase(waiting.begin());
    handler(std::move(answer));
  }

  std::vector<prompts::OpenRequest> opened;
  std::vector<prompts::SaveRequest> saved;
  std::vector<prompts::AnswerHandler> waiting;
};

}  // namespace quillory::gui::testing
