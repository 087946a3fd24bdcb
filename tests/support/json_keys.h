#pragma once
// The keys of a JSON object in their stored order, for tests of the fixed
// key orders of the engine's JSON forms.

#include <string>
#include <vector>

#include "engine/core/json_read.h"

namespace quillory::test_json {

inline std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

}  // namespace quillory::test_json
