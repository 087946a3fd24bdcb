#pragma once
// The palette analysis controls read once from the engine parameter object,
// the way the palette stage and the classification pass use them.

#include <cstdint>

#include "engine/core/json_fwd.h"
#include "engine/palette/palette.h"

namespace quillory {

struct PaletteParameters {
  std::uint32_t bins = 16;             // 8 only when "PaletteFinder::use_16_hist_bins" is the number 0
  double cost_per_color = 0;           // "PaletteFinder::cost_per_color"
  double edge_weight_scale = 0;        // "EdgeImage::edge_weight_scale"
  double edge_weight_floor = 0;        // "EdgeImage::edge_weight_floor"
  bool use_26_connected_peaks = true;  // flag "PaletteFinder::use_26_connected_peaks"
  bool anti_aliased = true;            // flag "Shared::is_anti_aliased"

  // Never fails: a missing or non-numeric number reads as NaN, which the
  // analysis refuses; a flag is true unless it is the number zero.
  static PaletteParameters from_json(const Json& parameters);

  // The analysis settings for a working image of this size, refined on
  // `threads` threads (0: one per hardware thread).
  PaletteAnalysisSettings analysis_settings(std::uint64_t width, std::uint64_t height, std::uint32_t threads = 0) const;

  bool operator==(const PaletteParameters&) const = default;
};

}  // namespace quillory
