#pragma once
// Growing a decoder's output as data arrives: a short stream that claims a
// huge image fails after reserving about what it produced, never the claim.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/core/broken_invariant.h"

namespace quillory {

// Grows `out` to `size` elements (new ones set to `fill`), reserving at least
// twice the old capacity so that growing row by row stays linear, but never
// more than `limit`, the most the output may ever hold.
template <class T>
void grow_within(std::vector<T>& out, std::uint64_t size, std::uint64_t limit, T fill = T{}) {
  check_invariant(size <= limit, "decoder output grows past its expected length");
  if (size <= out.size()) return;
  if (size > out.capacity()) {
    out.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::max<std::uint64_t>(size, 2 * out.capacity()))));
  }
  out.resize(static_cast<std::size_t>(size), fill);
}

}  // namespace quillory
