#pragma once
// A cap on the size of single allocations made by the current thread, for
// tests that show a decoder refusing a small file that claims a huge image
// before it reserves the claim. While a cap is in force, a larger request
// throws std::bad_alloc as it would on a machine without that much memory.

#include <cstddef>

namespace quillory::test_support {

class AllocationCap {
 public:
  explicit AllocationCap(std::size_t bytes);
  ~AllocationCap();
  AllocationCap(const AllocationCap&) = delete;
  AllocationCap& operator=(const AllocationCap&) = delete;

 private:
  std::size_t previous_;
};

}  // namespace quillory::test_support
