#pragma once
// Readers of the resolved parameter object as the document's source
// preparation uses them (flags: json_read::flag_or_true).

#include <cmath>
#include <cstdint>
#include <string_view>

#include "engine/core/json_read.h"
#include "engine/core/numeric.h"

namespace quillory::document_parameters {

// An unsigned 32-bit control: clamped, truncated, 0 when missing or not a number.
inline std::uint32_t u32_entry(const Json& parameters, std::string_view key) {
  const Json* v = json_read::find(parameters, key);
  if (!v || !v->is_number()) return 0;
  return saturating_cast<std::uint32_t>(v->get<double>());
}

}  // namespace quillory::document_parameters
