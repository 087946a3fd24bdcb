#pragma once
// The bundled sample segmented, traced into its contour graph and fitted:
// the fitted geometry a writer test puts through its format.

#include <expected>
#include <string>

#include "engine/fit/contour_fitting.h"
#include "engine/smooth/contours.h"
#include "tests/support/sample_image.h"

namespace quillory::test_sample {

// The fitted geometry of the segmented sample, or the first failure.
inline std::expected<FittedGeometry, std::string> fitted_geometry(const SegmentedSample& sample) {
  if (!sample.error.empty()) return std::unexpected(sample.error);
  auto graph = contours::extract_contours(contour_input(*sample.segmentation));
  if (!graph) return std::unexpected("contours: " + graph.error().message);
  auto parameters = sample.doc.parameters(sample.settings, "fitting");
  if (!parameters) return std::unexpected("parameters: " + parameters.error().message);
  auto fitted = contour_fitting::fit_contours(*graph, FittingParameters::from_json(*parameters));
  if (!fitted) return std::unexpected("fitting: " + fitted.error().message);
  return fitted->geometry();
}

}  // namespace quillory::test_sample
