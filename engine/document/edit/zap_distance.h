#pragma once
// The exact colour distances of the zap tool, in 192-bit fixed point. Kept
// out of segmentation_editor.h so that the document's public header does not
// parse the arbitrary-precision library.

#include <cstdint>

#include "engine/exact/big_integer.h"

namespace quillory::segmentation_editor {

// Exact squared colour distance between a neighbour colour and a reference
// colour (32-bit pixel values, B in the lowest byte), 192 fraction bits.
BigInt zap_distance(std::uint32_t neighbor, std::uint32_t reference);

// R(trunc(a * b / 2^192)) with R rounding to 64 significant bits.
BigInt multiply(const BigInt& a, const BigInt& b);

}  // namespace quillory::segmentation_editor
