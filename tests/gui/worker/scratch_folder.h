#pragma once
// An empty folder of its own for the running test, named after the process
// and the test so that two test programs may run at once; removed by the
// caller's TearDown.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include "engine/core/platform.h"

namespace quillory::gui::test_folders {

inline std::filesystem::path fresh_scratch_folder(std::string_view prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      (std::string(prefix) + std::to_string(quillory::platform::process_id()) + "-" + info->name());
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return std::filesystem::canonical(folder);
}

}  // namespace quillory::gui::test_folders
