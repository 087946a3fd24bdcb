/*
 * Finds the greatest absolute value by letting each range of the pool write a slot of its own in a
 * vector, then folding the slots on the caller once the split is done.
 */
#include "engine/smooth/largest_magnitude.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillory::smoothing {

namespace {

// Entries per range of the pool, at the least.
constexpr std::size_t kEntriesPerRange = 8192;

}  // namespace

double largest_magnitude(std::span<const double> values, WorkPool* pool) {
  std::vector<double> maxima(std::max<std::size_t>(1, WorkPool::split_count(pool, values.size(), kEntriesPerRange)),
                             0.0);
  WorkPool::split(pool, values.size(), kEntriesPerRange, [&](std::size_t c, std::size_t begin, std::size_t end) {
    double m = 0;
    // m stands first because std::max keeps its first argument when a comparison with NaN is
    // false.
    for (std::size_t k = begin; k < end; ++k) m = std::max(m, std::abs(values[k]));
    maxima[c] = m;
  });
  double m = 0;
  for (const double x : maxima) m = std::max(m, x);
  return m;
}

}  // namespace quillory::smoothing
