// The fitting stage: Bezier curves through the smoothed contours, kept in
// the curve fitter between runs.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "engine/core/json_read.h"
#include "engine/document/image_document.h"

namespace quillory {
namespace {

void copy_node_kinds(Geometry& contours, std::span<const FitNode> fitted) {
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
    // Set while the shown result has lent its nodes back to the fitter (see
    // the progress below).
    bool nodes_lent = false;
    struct ReturnFitter {
      std::optional<ContourFitter>& home;
      ContourFitter& fitter;
      SharedValue<DocumentFitting>& shown;
      const bool& nodes_lent;
      ~ReturnFitter() {
        // A shown result that lent its nodes is held by the document alone:
        // taking them back allocates nothing.
        if (nodes_lent && shown && !shown.shared()) shown.mutate().geometry.nodes = fitter.nodes();
        if (!home) home = std::move(fitter);
      }
    } const return_fitter{fitter_, fitter, snapshot_.fitting, nodes_lent};
    const FittingParameters fitting_parameters = FittingParameters::from_json(snapshot_.parameters);
    // The revision of the fitter's regions the shown result holds, once a
    // report of this run has shown them: most reports change nodes and
    // cubics only, and the regions are the largest part by far.
    std::optional<std::uint64_t> shown_regions;
    const FittingCallback progress = [&](const FittingProgress& p,
                                         const ContourFitter& running) -> std::expected<void, InputError> {
      if (!observer || !*observer) return notify(DocumentProgress::copied(Stage::fitting, p), observer);
      sync_fitting(running, shown_regions == running.regions_revision());
      nodes_lent = false;
      shown_regions = running.regions_revision();
      auto told = notify(DocumentProgress::copied(Stage::fitting, p), observer);
      // Unless the observer kept a copy of the shown result, its nodes go
      // back to the fitter until the next report: the fitter writes them
      // before then, and a list still shared would be copied for that, one
      // more node list beside the graph and the fitter's own. A report, a
      // stopped run and a failed one show them again.
      if (told && p.step != -2 && snapshot_.fitting && !snapshot_.fitting.shared()) {
        snapshot_.fitting.mutate().geometry.nodes = SharedList<FitNode>();
        nodes_lent = true;
      }
      // Once the report of step -2 has been seen, the fitter only builds its
      // result, which replaces the shown one; a failure on the way writes the
      // shown one anew. Its geometry is let go meanwhile rather than held
      // beside the result being built. A later report would show it anew.
      if (told && p.step == -2) {
        DocumentFitting& shown = snapshot_.fitting.mutate();
        shown.geometry = FittedGeometry{};
        shown.cubic_availability = std::vector<std::uint8_t>();
        shown_regions.reset();
      }
      return told;
    };
    auto result = fitter.run(fitting_parameters, progress, threads_);
    if (!result) {
      sync_fitting(fitter);
      nodes_lent = false;
      keys.fitting.clear();
      return std::unexpected(result.error());
    }
    std::vector<std::uint8_t> availability = std::move(result->cubic_availability);
    FittedGeometry geometry = std::move(*result).geometry();
    if (snapshot_.contours) copy_node_kinds(snapshot_.contours.mutate(), geometry.nodes);
    OutputShapes shapes = vector_output::assemble_output_shapes(geometry);
    background_editor_.clear(geometry.regions.size());
    nodes_lent = false;
    snapshot_.fitting = DocumentFitting{std::move(geometry), std::move(availability), std::move(shapes), true};
    return {};
  };
  return run_stage(DocumentStage::fitting, settings, steps);
}

void ImageDocument::sync_fitting(const ContourFitter& fitter, bool regions_shown) {
  if (snapshot_.contours) copy_node_kinds(snapshot_.contours.mutate(), fitter.nodes());
  if (!snapshot_.fitting) {
    snapshot_.fitting.emplace();
    regions_shown = false;
  }
  // Written over the shown result, whose cubic lists keep their storage from
  // one report to the next; the nodes and regions are shared with the fitter,
  // which copies them before it writes them again. The output chains stay
  // those of the last completed run. Marked incomplete first: a failed
  // allocation on the way leaves a mixed result, which must not pass for a
  // finished one.
  DocumentFitting& shown = snapshot_.fitting.mutate();
  shown.completed = false;
  FittedGeometry& geometry = shown.geometry;
  geometry.cubic_storage_slots = fitter.cubic_slots().size();
  fitter.list_cubics(geometry.cubics, shown.cubic_availability);
  geometry.nodes = fitter.nodes();
  if (!regions_shown) geometry.regions = fitter.regions();
}

}  // namespace quillory
