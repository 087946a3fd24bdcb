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

#include "engine/core/pixel_input.h"

namespace quillory {

using Json = nlohmann::ordered_json;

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

inline std::expected<const Json*, InputError> read_object(const Json& v, std::string_view sentence) {
  if (!v.is_object()) return pixel_input::fail(sentence);
  return &v;
}

inline std::expected<const Json*, InputError> read_array(const Json& v, std::string_view sentence) {
  if (!v.is_array()) return pixel_input::fail(sentence);
  return &v;
}

// An integer (not a float) within [lo, hi].
inline std::expected<std::int64_t, InputError> read_integer(const Json& v, std::int64_t lo, std::int64_t hi,
                                                            std::string_view sentence) {
  auto i = integer_value(v);
  if (!i || *i < lo || *i > hi) return pixel_input::fail(sentence);
  return *i;
}

// A finite number within [lo, hi].
inline std::expected<double, InputError> read_number(const Json& v, double lo, double hi, std::string_view sentence) {
  auto d = number_value(v);
  if (!d || !std::isfinite(*d) || *d < lo || *d > hi) return pixel_input::fail(sentence);
  return *d;
}

inline std::expected<bool, InputError> read_bool(const Json& v, std::string_view sentence) {
  if (!v.is_boolean()) return pixel_input::fail(sentence);
  return v.get<bool>();
}

inline std::expected<std::string, InputError> read_string(const Json& v, std::string_view sentence) {
  if (!v.is_string()) return pixel_input::fail(sentence);
  return v.get<std::string>();
}

}  // namespace json_read
}  // namespace quillory
