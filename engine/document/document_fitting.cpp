// The fitting stage: Bezier curves through the smoothed contours, kept in
// the curve fitter between runs.

#include <algorithm>

#include "engine/core/json_read.h"
#include "engine/document/image_document.h"

namespace quillory {
namespace {

void copy_node_kinds(Geometry& contours, const std::vector<FitNode>& fitted) {
  const std::size_t n = std::min(contours.nodes.size(), fitted.size());
  for (std::size_t i = 0; i < n; ++i) contours.nodes[i].kind = fitted[i].kind;
}

}  // namespace

std::expected<void, InputError> ImageDocument::fit_settings(DocumentSettings settings,
                                                            const ProgressObserver* observer) {
  constexpr std::string_view kNeedsContours = "Document fitting needs completed contours.";
  if (!snapshot_.contours) return pixel_input::fail(kNeedsContours);
  StageSteps steps;
  steps.work = [&]() -> std::expected<void, InputError> {
    if (!fitter_) return pixel_input::fail(kNeedsContours);
    StageKeys& keys = snapshot_.stage_keys;
    // The fitter leaves the document for the run and comes back in any case,
    // an allocation failure included (the guard brings it back then).
    ContourFitter fitter = std::move(*fitter_);
    fitter_.reset();
    struct ReturnFitter {
      std::optional<ContourFitter>& home;
      ContourFitter& fitter;
      ~ReturnFitter() {
        if (!home) home = std::move(fitter);
      }
    } const return_fitter{fitter_, fitter};
    const FittingParameters fitting_parameters = FittingParameters::from_json(snapshot_.parameters);
    const FittingCallback progress = [&](const FittingProgress& p,
                                         const ContourFitter& running) -> std::expected<void, InputError> {
      if (observer && *observer) sync_fitting(running.snapshot());
      return notify(DocumentProgress::copied(Stage::fitting, p), observer);
    };
    auto result = fitter.run(fitting_parameters, progress, threads_);
    if (!result) {
      sync_fitting(fitter.snapshot());
      keys.fitting.clear();
      return std::unexpected(result.error());
    }
    FittedGeometry geometry = result->geometry();
    if (snapshot_.contours) copy_node_kinds(*snapshot_.contours, geometry.nodes);
    OutputShapes shapes = vector_output::assemble_output_shapes(geometry);
    background_editor_.clear(geometry.regions.size());
    std::vector<std::uint8_t> availability = fitter.cubic_availability();
    snapshot_.fitting = DocumentFitting{std::move(geometry), std::move(availability), std::move(shapes), true};
    return {};
  };
  return run_stage(DocumentStage::fitting, settings, steps);
}

void ImageDocument::sync_fitting(const FitterSnapshot& snapshot) {
  if (snapshot_.contours) copy_node_kinds(*snapshot_.contours, snapshot.nodes);
  std::optional<OutputShapes> chains;
  if (snapshot_.fitting) chains = std::move(snapshot_.fitting->output_chains);
  snapshot_.fitting = DocumentFitting{snapshot.geometry(), snapshot.cubic_availability, std::move(chains), false};
}

}  // namespace quillory
