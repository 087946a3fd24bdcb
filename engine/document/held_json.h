#pragma once
// A JSON value held behind a pointer. Records that everyone includes (the
// document snapshot, the classification's analysis, the batch controls)
// carry their JSON objects in one of these, so that their headers need only
// the JSON library's declarations; code that works with the value includes
// the library and reaches it through * and ->.
//
// It behaves as the value itself: copies are deep, a default one is null,
// and operator[] does what the value's own operator[] does.

#include <memory>
#include <string_view>

#include "engine/core/json_fwd.h"

namespace quillory {

class HeldJson {
 public:
  HeldJson();  // null
  // Implicit, so that a JSON value can be stored where a held one is expected.
  HeldJson(const Json& value);  // NOLINT(google-explicit-constructor)
  HeldJson(Json&& value);       // NOLINT(google-explicit-constructor)
  HeldJson(const HeldJson& other);
  HeldJson(HeldJson&& other);
  HeldJson& operator=(const HeldJson& other);
  HeldJson& operator=(HeldJson&& other) noexcept;
  HeldJson& operator=(const Json& value);
  HeldJson& operator=(Json&& value);
  ~HeldJson();

  // An empty JSON object.
  static HeldJson object();

  Json& operator*() { return *value_; }
  const Json& operator*() const { return *value_; }
  Json* operator->() { return value_.get(); }
  const Json* operator->() const { return value_.get(); }
  // Read access wherever a JSON value is taken by const reference.
  operator const Json&() const { return *value_; }  // NOLINT(google-explicit-constructor)

  Json& operator[](std::string_view key);
  const Json& operator[](std::string_view key) const;

  friend bool operator==(const HeldJson& a, const HeldJson& b);
  friend bool operator==(const HeldJson& a, const Json& b);

 private:
  // Never null: a moved-from value holds a fresh null.
  std::unique_ptr<Json> value_;
};

}  // namespace quillory
