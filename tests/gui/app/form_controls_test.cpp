#include "gui/app/form_controls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace quillory::gui::form_controls {
namespace {

TEST(FormControlsCurrentValue, OnlyAStoredSignedIntegerCounts) {
  const Json settings = Json::parse(R"({
    "quality": 2, "backgroundMode": -1, "antiAlias": true, "palette": [0.5, 1],
    "fraction": 2.5, "whole": 3.0, "text": "2", "nothing": null,
    "largest": 9223372036854775807, "beyond": 9223372036854775808, "smallest": -9223372036854775808
  })");
  struct Case {
    const char* key;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"quality", 2},
      {"backgroundMode", -1},
      {"largest", std::numeric_limits<std::int64_t>::max()},
      {"smallest", std::numeric_limits<std::int64_t>::min()},
      {"beyond", std::nullopt},
      {"antiAlias", std::nullopt},
      {"palette", std::nullopt},
      {"fraction", std::nullopt},
      {"whole", std::nullopt},  // written as a fraction, so not an integer
      {"text", std::nullopt},
      {"nothing", std::nullopt},
      {"missing", std::nullopt},
      {"Quality", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(current_value(settings, c.key), c.want) << c.key;
  EXPECT_EQ(current_value(Json::array({1, 2}), "quality"), std::nullopt);
}

}  // namespace
}  // namespace quillory::gui::form_controls
