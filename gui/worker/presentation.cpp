/*
 * Installs a newly opened image in the engine document, and later condenses the document's state
 * into the one view the window draws. Opening runs in a fixed order: check the settings, decode,
 * set the source, commit settings, empty the palette. After a command, the view is assembled from
 * the document's live snapshot, its editing state and its background state. Vector scenes come
 * from a cache passed in by the caller, which is refilled from the fitted geometry or rebuilt when
 * the set of hidden regions differs. Errors travel back as values, while broken engine promises
 * stop at an invariant check.
 */
#include "gui/worker/presentation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "engine/core/broken_invariant.h"
#include "engine/decode/image_input.h"
#include "engine/document/document_controls.h"
#include "engine/output/output_request.h"
#include "gui/worker/path_text.h"

namespace quillory::gui::engine_worker {

namespace {

// A source width of 0 stands for a document without an image.
bool has_source(const ImageDocument& document) { return document.live_snapshot().source.width != 0; }

// Tool codes the window draws its cursor and tool buttons by.
constexpr std::int32_t kNoTool = 0, kPencil = 3, kPicker = 4, kFill = 5, kZap = 6, kBackgroundTool = 7;

// Unknown text falls back to no tool. The background tool is not produced here, because
// `presentation` picks it from the background state instead.
std::int32_t tool_code(std::string_view tool) {
  if (tool == "pencil") return kPencil;
  if (tool == "picker") return kPicker;
  if (tool == "fill") return kFill;
  if (tool == "zap") return kZap;
  return kNoTool;
}

// A picture the engine made, as a render image. Its sides fit 32 bits
// whenever its bytes fit memory; a larger one is a broken document.
jobs::RenderImage render_image(std::vector<std::uint8_t> pixels, std::uint64_t width, std::uint64_t height) {
  constexpr std::uint64_t kLargestSide = std::numeric_limits<std::uint32_t>::max();
  check_invariant(width <= kLargestSide && height <= kLargestSide, "engine dimensions match BGRA bytes");
  return jobs::Bitmap{std::move(pixels), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}
      .into_render_image();
}

// Every region id of the geometry that is not hidden, ascending: hiding
// these shows exactly the hidden ones.
std::vector<std::int64_t> complement(std::span<const std::int64_t> hidden, std::size_t region_count) {
  // Region ids are positions in the geometry's region list, so with 5 regions and hidden {1, 3}
  // the result is {0, 2, 4}. The order of `hidden` does not matter, but each id is searched
  // linearly, so the cost grows with regions times hidden ids.
  std::vector<std::int64_t> out;
  for (std::size_t id = 0; id < region_count; ++id) {
    const auto region = static_cast<std::int64_t>(id);
    if (std::find(hidden.begin(), hidden.end(), region) == hidden.end()) out.push_back(region);
  }
  return out;
}

// Builds the scene without the hidden regions and, when some are hidden, a second scene of just
// those. Without geometry there is nothing to build, and the cache stays untouched, its hidden
// list included.
std::expected<void, Error> rebuild(DisplayScene& cache, std::vector<std::int64_t> hidden, std::uint64_t width,
                                   std::uint64_t height) {
  if (!cache.geometry) return {};
  OutputRequest request;
  request.geometry = &*cache.geometry;
  request.hidden_regions = hidden;
  request.source_width = width;
  request.source_height = height;
  request.thin_stroke = 0;
  request.layout = kLayoutCutouts;
  auto scene = Scene::from_output(request);
  if (!scene) return pixel_input::fail(scene.error());
  std::shared_ptr<const Scene> removed;
  // With nothing hidden, `removed` stays null, which also drops an earlier removed scene from the
  // cache.
  if (!hidden.empty()) {
    const std::vector<std::int64_t> shown = complement(hidden, cache.geometry->regions.size());
    request.hidden_regions = shown;
    auto built = Scene::from_removed_output(request);
    if (!built) return pixel_input::fail(built.error());
    removed = std::move(*built);
  }
  // Assigned only after both builds have succeeded, so the hidden list and the two scenes always
  // change together. Moving `hidden` earlier would also empty the list the request was built from.
  cache.hidden = std::move(hidden);
  cache.scene = std::move(*scene);
  cache.removed_scene = std::move(removed);
  return {};
}

}  // namespace

std::expected<bool, Error> admit_source(ImageDocument& document, std::span<const std::uint8_t> bytes,
                                        const std::filesystem::path& name, const Json& settings,
                                        const CancelFlag& cancel) {
  if (auto checked = read_document_settings(settings); !checked) return std::unexpected(checked.error());
  // Cancelling is honoured before and after the decode, both times before the document is touched.
  // Once the source is being set, the admission runs to its end.
  if (cancel->load()) return std::unexpected(cancelled_error());
  // The error here is only a starting value, needed because the variable must outlive the try
  // block that fills it.
  std::expected<DecodedImage, InputError> decoded = std::unexpected(Error());
  try {
    decoded = image_input::decode_image(bytes);
  } catch (const std::bad_alloc&) {
    // An image too large for this machine is an answer, not the end of the worker.
    return std::unexpected(out_of_memory_error());
  }
  if (!decoded) return std::unexpected(decoded.error());
  if (cancel->load()) return std::unexpected(cancelled_error());
  // The type code comes from the file name, not from the decoded bytes.
  const int type_code = image_input::resolve_image_filename(path_text::lossy(name)).second;
  // Must be read before `set_source`, after which the document has an image in either case.
  const bool had_source = has_source(document);
  try {
    if (auto set = document.set_source(decoded->width, decoded->height, decoded->pixels, decoded->has_alpha,
                                       static_cast<double>(type_code));
        !set) {
      return std::unexpected(set.error());
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory_error());
  }
  if (had_source) {
    if (auto committed = document.commit_settings(settings); !committed) return std::unexpected(committed.error());
  }
  // A new image starts without the previous image's colours.
  DocumentSettings current = document.live_snapshot().settings;
  // The copy was taken after the commit above, so it carries the newly committed settings and only
  // the palette differs when it is committed again.
  current.palette.clear();
  if (auto cleared = document.commit_settings(current.to_json()); !cleared) return std::unexpected(cleared.error());
  return decoded->has_alpha;
}

// For example 0.5 gives floor(128.0) = 128, and 1.0 gives floor(255.5) = 255.
std::uint8_t palette_byte(float value) {
  const double scaled = std::floor(static_cast<double>(value) * 255.0 + 0.5);
  // NaN compares false both ways and ends at 0, like the saturating casts.
  if (!(scaled > 0.0)) return 0;
  // The range is settled before the cast, because converting an out-of-range floating-point value
  // to an integer type is undefined.
  if (scaled >= 255.0) return 255;
  return static_cast<std::uint8_t>(scaled);
}

// The palette is a flat list of four floats per colour, copied in its own channel order. With
// indices {2, 0}, label 0 becomes colour 2 and reads floats 8 to 11, so the palette needs at least
// 12. Label 5 lies past that list, stays colour 5 and needs 24.
std::expected<jobs::Bitmap, Error> segmentation_bitmap(const SegmentationSnapshot& segmentation) {
  check_invariant(segmentation.labels.has_value(), "segmentation bitmap needs its label map");
  const std::vector<std::int32_t>& labels = *segmentation.labels;
  const std::vector<std::int32_t>& indices = segmentation.color_indices;
  const std::vector<float>& palette = segmentation.palette;
  constexpr std::uint64_t kLargestSide = std::numeric_limits<std::uint32_t>::max();
  check_invariant(segmentation.width <= kLargestSide && segmentation.height <= kLargestSide,
                  "engine dimensions match BGRA bytes");
  jobs::Bitmap out;
  out.width = static_cast<std::uint32_t>(segmentation.width);
  out.height = static_cast<std::uint32_t>(segmentation.height);
  out.pixels.reserve(labels.size() * 4);
  for (std::int32_t label : labels) {
    std::int64_t color = label;
    // Compared as unsigned: a negative label is never an index into the list.
    if (static_cast<std::uint32_t>(label) < indices.size()) color = indices[static_cast<std::uint32_t>(label)];
    // The sign is tested first, since a negative colour, from the label or from the index list,
    // would turn into a huge number in the unsigned comparison.
    if (color < 0 || palette.size() < static_cast<std::uint64_t>(color) * 4 + 4) {
      return pixel_input::fail("Segmentation palette does not contain its region color.");
    }
    const std::size_t at = static_cast<std::size_t>(color) * 4;
    for (std::size_t c = 0; c < 4; ++c) out.pixels.push_back(palette_byte(palette[at + c]));
  }
  return out;
}

std::expected<jobs::DocumentView, Error> presentation(ImageDocument& document, const SourceFacts& source,
                                                      const jobs::RenderImage& source_image, DisplayScene& cache,
                                                      bool force) {
  const std::optional<EditorSnapshot> editor = document.editing_state();
  const BackgroundSnapshot background = document.background_state();
  const DocumentSnapshot& state = document.live_snapshot();

  std::optional<jobs::RenderImage> segmentation_image;
  // An open editor's raster takes precedence over the stored segmentation, so unfinished edits are
  // what the window shows. With neither an editor nor labels the view has no segmentation image.
  if (editor) {
    segmentation_image = render_image(editor->raster, editor->width, editor->height);
  } else if (state.segmentation && state.segmentation->labels) {
    auto painted = segmentation_bitmap(*state.segmentation);
    if (!painted) return std::unexpected(painted.error());
    segmentation_image = std::move(*painted).into_render_image();
  }

  const bool background_edited = !background.marked.empty();
  std::vector<std::int64_t> hidden;
  hidden.reserve(background.marked.size());
  for (std::uint64_t id : background.marked) hidden.push_back(static_cast<std::int64_t>(id));
  const bool fitted = state.fitting.has_value() && state.fitting->completed;

  // Geometry is fetched again only when the fitting has just become complete or the caller forces
  // it. Otherwise the cached geometry is reused, and at most the hidden regions are applied to it
  // anew.
  if (fitted && (!cache.current || force)) {
    cache.geometry = document.presentation_geometry();
    cache.current = true;
    if (auto built = rebuild(cache, std::move(hidden), state.source.width, state.source.height); !built) {
      return std::unexpected(built.error());
    }
  } else {
    // When the fitting is no longer complete, the flag drops but the geometry and scenes stay, so
    // the last drawing remains available.
    cache.current = fitted;
    // Compares element by element, so the same ids in another order also cause a rebuild.
    if (hidden != cache.hidden) {
      if (auto built = rebuild(cache, std::move(hidden), state.source.width, state.source.height); !built) {
        return std::unexpected(built.error());
      }
    }
  }

  jobs::DocumentView view;
  view.source_path = source.path;
  view.stage_keys = state.stage_keys;
  view.palettes.assign(state.palettes.begin(), state.palettes.end());
  view.settings = state.settings;
  if (editor) view.edit_history = editor->history;
  view.source_image = source_image;
  view.source_width = state.source.width;
  view.source_height = state.source.height;
  view.segmentation_image = std::move(segmentation_image);
  view.scene = cache.scene;
  view.removed_scene = cache.removed_scene;
  // `scene` may show an outdated drawing, while the `current_` pair is filled only when the scenes
  // belong to a completed fitting.
  if (cache.current) {
    view.current_scene = cache.scene;
    view.current_removed_scene = cache.removed_scene;
  }
  view.background_edited = background_edited;

  // Background editing wins over an open editor: undo and redo then describe the background's
  // history, although the paint colour still comes from the editor. With neither active, these
  // fields keep the view's defaults.
  if (background.editing) {
    view.can_undo = !background.undo.empty();
    view.can_redo = !background.redo.empty();
    if (editor) view.paint_color = editor->color;
    view.tool = background.tool == "background" ? kBackgroundTool : kNoTool;
  } else if (editor) {
    view.can_undo = !editor->undo.empty();
    view.can_redo = !editor->redo.empty();
    view.paint_color = editor->color;
    view.tool = tool_code(editor->tool);
  }

  view.color_count = source.color_count;
  view.pasted = source.pasted;
  view.source_has_alpha = source.has_alpha;
  const std::optional<EditorCheckpoint>& checkpoint = document.editing_checkpoint();
  // A checkpoint alone does not count as edits; it must have at least one step to undo.
  view.checkpoint_has_edits = checkpoint.has_value() && !checkpoint->undo.empty();
  view.edits_committed = !state.stage_keys.segmentation_edits.empty();
  view.editing_changed = document.editing_changed();
  view.source_alpha_type = source.alpha_type;
  return view;
}

}  // namespace quillory::gui::engine_worker
