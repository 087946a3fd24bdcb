#pragma once
// A cap on the bytes the test program may hold through operator new, for
// tests that must see allocations fail. The global allocation functions that
// enforce it are defined once, in tests/engine/document/document_memory_test.cpp
// (a test program of its own, quillory_memory_tests);
// without a cap they only count. Use it in a child process (a death test), so
// that a failure cannot leave the rest of the suite short of memory.

#include <cstddef>

namespace quillory::allocation_cap {

// Bytes currently held through operator new.
std::size_t live_bytes();
// Refuse (throw std::bad_alloc for) any allocation that would take the held
// bytes above `bytes`; 0 lifts the cap.
void set(std::size_t bytes);

}  // namespace quillory::allocation_cap
