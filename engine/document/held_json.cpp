/*
 * Keeps one allocated JSON value per holder: constructors allocate it, and assignments write into
 * the one already there, so a reference taken through a holder still refers to that holder's value
 * after an assignment.
 */
#include "engine/document/held_json.h"

#include <string>
#include <utility>

#include "engine/core/json_read.h"

namespace quillory {

HeldJson::HeldJson() : value_(std::make_unique<Json>()) {}
HeldJson::HeldJson(const Json& value) : value_(std::make_unique<Json>(value)) {}
HeldJson::HeldJson(Json&& value) : value_(std::make_unique<Json>(std::move(value))) {}
HeldJson::HeldJson(const HeldJson& other) : value_(std::make_unique<Json>(*other.value_)) {}
// Moves the value's contents and leaves the other side holding a null, so
// that there is never a holder without a value.
HeldJson::HeldJson(HeldJson&& other) : value_(std::make_unique<Json>(std::move(*other.value_))) {}
HeldJson::~HeldJson() = default;

HeldJson& HeldJson::operator=(const HeldJson& other) {
  if (this != &other) *value_ = *other.value_;
  return *this;
}

// Allocates nothing, unlike the move constructor, which has to make a value for the new holder and
// can therefore throw.
HeldJson& HeldJson::operator=(HeldJson&& other) noexcept {
  if (this != &other) *value_ = std::move(*other.value_);
  return *this;
}

HeldJson& HeldJson::operator=(const Json& value) {
  *value_ = value;
  return *this;
}

HeldJson& HeldJson::operator=(Json&& value) {
  *value_ = std::move(value);
  return *this;
}

HeldJson HeldJson::object() { return HeldJson(Json::object()); }

Json& HeldJson::operator[](std::string_view key) { return (*value_)[std::string(key)]; }
// The overload above adds a null under a missing key; this one cannot, so the key must already be
// present.
const Json& HeldJson::operator[](std::string_view key) const { return std::as_const(*value_)[std::string(key)]; }

bool operator==(const HeldJson& a, const HeldJson& b) { return *a.value_ == *b.value_; }
bool operator==(const HeldJson& a, const Json& b) { return *a.value_ == b; }

}  // namespace quillory
