/*
 * Carries the palette controls from the engine's JSON parameters into the settings of one
 * analysis. The parameter object is read once; image size and thread count join later, so one set
 * of parameters can serve images of different sizes.
 */
#include "engine/palette/palette_parameters.h"

#include "engine/core/json_read.h"

namespace quillory {

PaletteParameters PaletteParameters::from_json(const Json& parameters) {
  PaletteParameters p;
  // A missing entry reads as NaN, and NaN == 0.0 is false, so absence keeps 16 bins: 0 gives 8,
  // while 1 or no entry gives 16.
  p.bins = json_read::number_or_nan(parameters, "PaletteFinder::use_16_hist_bins") == 0.0 ? 8 : 16;
  p.cost_per_color = json_read::number_or_nan(parameters, "PaletteFinder::cost_per_color");
  p.edge_weight_scale = json_read::number_or_nan(parameters, "EdgeImage::edge_weight_scale");
  p.edge_weight_floor = json_read::number_or_nan(parameters, "EdgeImage::edge_weight_floor");
  p.use_26_connected_peaks = json_read::flag_or_true(parameters, "PaletteFinder::use_26_connected_peaks");
  p.anti_aliased = json_read::flag_or_true(parameters, "Shared::is_anti_aliased");
  return p;
}

PaletteAnalysisSettings PaletteParameters::analysis_settings(std::uint64_t width, std::uint64_t height,
                                                             std::uint32_t threads) const {
  PaletteAnalysisSettings s;
  s.width = width;
  s.height = height;
  s.bins = bins;
  s.cost_per_color = cost_per_color;
  s.edge_weight_scale = edge_weight_scale;
  s.edge_weight_floor = edge_weight_floor;
  s.use_26_connected_peaks = use_26_connected_peaks;
  s.anti_alias = anti_aliased;
  s.threads = threads;
  return s;
}

}  // namespace quillory
