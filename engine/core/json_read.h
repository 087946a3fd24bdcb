#pragma once
// Small shared readers over JSON values. Each returns the caller's sentence as
// the InputError, so every module words its own failures.

#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "engine/core/json_fwd.h"
#include "engine/core/pixel_input.h"

namespace quillory {

namespace json_read {

// The member's value, or nullptr when the value is not an object or has no such key.
inline const Json* find(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// An integer written as such in the JSON text (3 is, 3.0 is not) that fits 64 bits.
inline std::optional<std::int64_t> integer_value(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// Any JSON number as a double.
inline std::optional<double> number_value(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

// A value's number; NaN for anything that is not a JSON number.
inline double number_or_nan(const Json& v) {
  return number_value(v).value_or(std::numeric_limits<double>::quiet_NaN());
}

// The number under the key; NaN when the key is missing or holds no number,
// so that a range check on the result refuses both.
inline double number_or_nan(const Json& object, std::string_view key) {
  const Json* v = find(object, key);
  return v == nullptr ? std::numeric_limits<double>::quiet_NaN() : number_or_nan(*v);
}

// A flag of the engine parameter object: false only for a number equal to
// zero, so that a missing key or a value of another type leaves the flag on.
inline bool flag_or_true(const Json& object, std::string_view key) { return number_or_nan(object, key) != 0.0; }

}  // namespace json_read
}  // namespace quillory
