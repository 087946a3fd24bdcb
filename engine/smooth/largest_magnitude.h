#pragma once
// The largest magnitude of a list of numbers, taken range by range on a
// pool: a maximum does not depend on the order it is taken in, so the
// ranges' own maxima give the same value as one pass.

#include <span>

#include "engine/core/work_pool.h"

namespace quillory::smoothing {

// The largest magnitude, or 0 for none; NaNs are passed over, as std::max
// passes them.
double largest_magnitude(std::span<const double> values, WorkPool* pool);

}  // namespace quillory::smoothing
