#include "tests/engine/decode/allocation_cap.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <new>

// The test program's operator new checks the cap and hands every request on
// to the allocator it would otherwise have used (the sanitizer's in checked
// builds), found as the next definition after this program, so that every
// other allocation and every sanitizer check stay as they were.

namespace {

thread_local std::size_t cap = SIZE_MAX;

using NewFunction = void* (*)(std::size_t);

NewFunction next_definition(const char* symbol) {
  void* found = ::dlsym(RTLD_NEXT, symbol);
  if (found == nullptr) std::abort();
  return reinterpret_cast<NewFunction>(found);
}

}  // namespace

void* operator new(std::size_t bytes) {
  static const NewFunction forward = next_definition("_Znwm");
  if (bytes > cap) throw std::bad_alloc();
  return forward(bytes);
}

void* operator new[](std::size_t bytes) {
  static const NewFunction forward = next_definition("_Znam");
  if (bytes > cap) throw std::bad_alloc();
  return forward(bytes);
}

namespace quillory::test_support {

AllocationCap::AllocationCap(std::size_t bytes) : previous_(cap) { cap = bytes; }

AllocationCap::~AllocationCap() { cap = previous_; }

}  // namespace quillory::test_support
