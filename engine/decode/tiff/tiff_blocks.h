#pragma once
// The strip and tile paths of a TIFF image: the layout checks (planar
// configuration, predictor, block size, block tables, fill order, codec
// limits) and the walk that decompresses each block, undoes its predictor,
// puts its samples in little-endian order and stores them in the sample array.

#include <cstdint>
#include <expected>

#include "engine/core/pixel_input.h"
#include "engine/decode/tiff/tiff_directory.h"
#include "engine/decode/tiff/tiff_samples.h"

namespace quillory {

// The image parameters that the pixel assembly has already checked.
struct TiffImageShape {
  std::uint64_t width = 0;
  std::uint64_t height = 0;  // width * height <= 2^31 - 1
  std::uint64_t samples_per_pixel = 1;
  std::uint64_t bits_per_sample = 1;  // 1, 2, 4, 8, 16, 32 or 64
  std::uint64_t sample_format = 1;
  std::uint64_t kept_slots = 1;  // colour channels plus alpha, at most 5
};

struct TiffSampleResult {
  TiffSamples samples;
  bool tiled = false;
};

namespace tiff_blocks {

// Every block of the image decoded into one sample array of shape.kept_slots
// slots per pixel. The first failing check or block ends the read.
std::expected<TiffSampleResult, InputError> read_samples(const TiffDirectory& dir, const TiffImageShape& shape);

}  // namespace tiff_blocks
}  // namespace quillory
