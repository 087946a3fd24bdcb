#pragma once
// Short spellings for the exact values the fixed-point and arctangent tests
// compare against.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/exact/big_integer.h"
#include "engine/exact/fast_fixed.h"

namespace quillory::test_numbers {

// 2^n.
inline BigInt p2(std::uint64_t n) { return BigInt::power_of_two(n); }

// The value of upper-case hexadecimal digits, most significant first.
inline BigInt hex(const std::string& digits) {
  BigInt v;
  for (char ch : digits) {
    const int d = ch <= '9' ? ch - '0' : ch - 'A' + 10;
    v = v.shl(4) + BigInt(d);
  }
  return v;
}

// The same value as a FixedUint; the value must fit its 512 bits.
inline FixedUint fx(const BigInt& v) {
  const std::vector<std::uint64_t> l = v.limbs();
  return *FixedUint::from_slice(l);
}

}  // namespace quillory::test_numbers
