#pragma once
// A broken internal invariant: a programming error, never a property of the
// input. The worker catches it at its top level and reports that it stopped.

#include <stdexcept>
#include <string>

namespace quillory {

class BrokenInvariant : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Throws BrokenInvariant with the given text unless the condition holds.
inline void check_invariant(bool condition, const char* what) {
  if (!condition) throw BrokenInvariant(what);
}

// Checked element access for indices that callers are supposed to have
// validated: a bad index must not corrupt memory silently.
template <class Container>
decltype(auto) checked_at(Container&& c, std::size_t index) {
  if (index >= c.size()) throw BrokenInvariant("index out of range: " + std::to_string(index));
  return c[index];
}

}  // namespace quillory
