// Hand editing of the segmentation and background editing of the fitted
// result.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/classify/image_resize.h"
#include "engine/core/broken_invariant.h"
#include "engine/core/json_read.h"
#include "engine/core/region_data.h"
#include "engine/document/image_document.h"

namespace quillory {

// Hand editing is ended only once background editing has begun, so a failed start leaves it as it
// was. The editor object stays, and begin_editing can pick it up again.
std::expected<BackgroundSnapshot, InputError> ImageDocument::begin_background_editing() {
  auto begun = background_editor_.begin();
  if (begun && editor_) editor_->end_editing();
  return begun;
}

// The calls down to background_state return the plain state, with no error for the caller to test.
BackgroundSnapshot ImageDocument::finish_background_editing() { return background_editor_.finish(); }
BackgroundSnapshot ImageDocument::undo_background() { return background_editor_.undo(); }
BackgroundSnapshot ImageDocument::redo_background() { return background_editor_.redo(); }
BackgroundSnapshot ImageDocument::revert_background() { return background_editor_.revert(); }
BackgroundSnapshot ImageDocument::background_state() const { return background_editor_.snapshot(); }

namespace {

// The segmentation's raster size and labels, or nothing without a segmentation.
struct HitRaster {
  std::int32_t width = 0;
  std::int32_t height = 0;
  // A view into the segmentation's own labels, to be used only while that segmentation is in
  // place.
  std::span<const std::int32_t> labels;
};

HitRaster hit_raster(const SharedValue<SegmentationSnapshot>& seg) {
  // Without labels the size is 0 by 0 and the span is empty, so callers need no separate test for
  // a missing segmentation.
  if (!seg || !seg->labels) return {};
  return {static_cast<std::int32_t>(seg->width), static_cast<std::int32_t>(seg->height), *seg->labels};
}

}  // namespace

// The point is looked up in the current segmentation and contours; the contours are passed as null
// while there are none.
std::expected<BackgroundSnapshot, InputError> ImageDocument::toggle_background(EditorPoint point) {
  const HitRaster r = hit_raster(snapshot_.segmentation);
  return background_editor_.toggle(point, r.width, r.height, r.labels,
                                   snapshot_.contours ? &*snapshot_.contours : nullptr);
}

std::expected<BackgroundSnapshot, InputError> ImageDocument::background_gesture(const Json& gesture) {
  const HitRaster r = hit_raster(snapshot_.segmentation);
  // The pointer position is the one hand editing uses too. It is copied into the editor's point
  // type for the call and stored back afterwards, also when the gesture answers an error.
  EditorPoint pointer{editor_pointer_.first, editor_pointer_.second};
  auto result = background_editor_.gesture(gesture, r.width, r.height, r.labels,
                                           snapshot_.contours ? &*snapshot_.contours : nullptr, pointer);
  editor_pointer_ = {pointer.x, pointer.y};
  return result;
}

// Builds an editor from the segmentation by painting each label in its region's palette colour. An
// editor that already exists is reused, so its edits and history carry on.
std::expected<EditorSnapshot, InputError> ImageDocument::begin_editing() {
  const auto& seg = snapshot_.segmentation;
  // Classification fills labels as well, for display, so labels alone do not show that the
  // segmentation stage is complete; the separate palette is required too.
  if (!seg || !segmentation_palette_ || !seg->labels)
    return pixel_input::fail("Document editing needs completed segmentation.");
  // Done before the reuse test, so that returning to an existing editor also ends background
  // editing.
  background_editor_.finish();
  if (editor_) return editor_->snapshot();
  const std::vector<std::int32_t>& labels = *seg->labels;
  const std::vector<float>& palette = *segmentation_palette_;
  std::vector<std::uint8_t> raster;
  raster.reserve(labels.size() * 4);
  for (std::int32_t label : labels) {
    // A label or colour index outside its table means broken document state and not bad input, so
    // it is handled as an invariant and not as an InputError. The tests must come before the
    // lookups they guard.
    check_invariant(label >= 0 && static_cast<std::size_t>(label) < seg->color_indices.size(),
                    "segmentation label names a region");
    const std::int32_t color = seg->color_indices[static_cast<std::size_t>(label)];
    // All four channels must exist: a palette of 8 floats holds colours 0 and 1, and colour 2
    // would reach index 11.
    check_invariant(color >= 0 && static_cast<std::size_t>(color) * 4 + 3 < palette.size(),
                    "region colour index names a palette colour");
    for (std::size_t c = 0; c < 4; ++c) {
      // Rounds to the nearest byte with halves going up: 0.5 gives 127.5 + 0.5 = 128. The clamp
      // comes before the cast, since a value outside 0..255 must not reach it.
      const double v = std::floor(static_cast<double>(palette[static_cast<std::size_t>(color) * 4 + c]) * 255.0 + 0.5);
      raster.push_back(static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)));
    }
  }
  const DocumentSettings& s = snapshot_.settings;
  // The settings' background colour is what the user paints with; the first
  // segmentation colour is what zap composites the source over.
  const std::vector<double> paint = {s.background[0], s.background[1], s.background[2], s.background[3]};
  std::vector<double> background;
  for (std::size_t c = 0; c < 4 && c < palette.size(); ++c) background.push_back(palette[c]);
  // The segmentation is of the working image, which is smaller than the
  // original for large images; zap then compares with the original reduced
  // the same way, so that its source matches the segmented raster pixel for pixel.
  const PreparedImage& original = snapshot_.original;
  std::optional<PreparedImage> reduced;
  // The original is only ever reduced, never enlarged: both of its sides must be at least the
  // segmentation's. With equal sizes it is used as it is and no copy is made.
  if (!original.pixels.empty() && (original.width != seg->width || original.height != seg->height) && seg->width > 0 &&
      seg->height > 0 && original.width >= seg->width && original.height >= seg->height) {
    reduced = image_resize::resize_prepared_image(
        {original.pixels, original.width, original.height, seg->width, seg->height, true, true, threads_});
  }
  auto editor = SegmentationEditor::create(seg->width, seg->height, raster, reduced ? reduced->pixels : original.pixels,
                                           background, paint, s.background_mode);
  // editor_ is assigned only after success, so a failed start leaves the document without an
  // editor and the next call tries again.
  if (!editor) return std::unexpected(editor.error());
  editor_ = std::move(*editor);
  return editor_->snapshot();
}

// Begins editing as usual and then switches the editor to straight colours when the premultiplied
// flag is set. The snapshot is taken again at the end, because the one from begin_editing predates
// the switch.
std::expected<EditorSnapshot, InputError> ImageDocument::begin_editing_for_output() {
  if (auto begun = begin_editing(); !begun) return begun;
  if (premultiplied_colors_) {
    if (auto straight = editor_->enable_straight_colors(); !straight) return std::unexpected(straight.error());
  }
  return editor_->snapshot();
}

std::optional<EditorSnapshot> ImageDocument::editing_state() const {
  if (!editor_) return std::nullopt;
  return editor_->snapshot();
}

// Changed means different from the last saved checkpoint, not from the first state, so the answer
// can turn false again after a commit. Without an editor nothing counts as changed.
bool ImageDocument::editing_changed() const {
  if (!editor_) return false;
  return !editor_->matches_active_checkpoint(checkpoint_);
}

// The undo count comes first and the redo count second.
std::pair<std::size_t, std::size_t> ImageDocument::editing_history() const {
  if (!editor_) return {0, 0};
  return {editor_->undo_records().size(), editor_->redo_records().size()};
}

// The session refers to the document's editor and pointer and does not copy them. Its changes show
// in the document at once, and it must not be used after the editor is replaced or destroyed.
std::expected<EditingSession, InputError> ImageDocument::editing() {
  if (!editor_) return pixel_input::fail("Call beginEditing before editing the document.");
  return EditingSession(*editor_, editor_pointer_);
}

// Opens a session for this one call; the editor holds the lasting state. The methods down to
// revert_edits work the same way and give the same error when editing was never begun.
std::expected<EditorSnapshot, InputError> ImageDocument::edit(const Json& command) {
  auto session = editing();
  if (!session) return std::unexpected(session.error());
  return session->apply(command);
}

std::expected<EditorSnapshot, InputError> ImageDocument::gesture(const Json& gesture) {
  auto session = editing();
  if (!session) return std::unexpected(session.error());
  return session->gesture(gesture);
}

std::expected<EditorSnapshot, InputError> ImageDocument::grouped_gesture(const Json& gesture) {
  auto session = editing();
  if (!session) return std::unexpected(session.error());
  return session->grouped_gesture(gesture);
}

std::expected<EditorSnapshot, InputError> ImageDocument::grouped_gestures(std::span<const Json> gestures) {
  auto session = editing();
  if (!session) return std::unexpected(session.error());
  return session->grouped_gestures(gestures);
}

std::expected<EditorSnapshot, InputError> ImageDocument::undo_edit() {
  auto session = editing();
  if (!session) return std::unexpected(session.error());
  return session->undo();
}

std::expected<EditorSnapshot, InputError> ImageDocument::redo_edit() {
  auto session = editing();
  if (!session) return std::unexpected(session.error());
  return session->redo();
}

std::expected<EditorSnapshot, InputError> ImageDocument::grouped_undo_edit() {
  auto session = editing();
  if (!session) return std::unexpected(session.error());
  return session->grouped_undo();
}

std::expected<EditorSnapshot, InputError> ImageDocument::grouped_redo_edit() {
  auto session = editing();
  if (!session) return std::unexpected(session.error());
  return session->grouped_redo();
}

std::expected<EditorSnapshot, InputError> ImageDocument::revert_edits() {
  auto session = editing();
  if (!session) return std::unexpected(session.error());
  return session->revert();
}

// Ends the session but applies nothing to the segmentation, which is the work of commit_editing.
// The editor and its history remain.
std::expected<void, InputError> ImageDocument::leave_editing() {
  auto session = editing();
  if (!session) return std::unexpected(session.error());
  session->leave();
  return {};
}

// Without an editor the old checkpoint is dropped, so that a later editor is not compared with one
// from before it.
void ImageDocument::save_editing_checkpoint() {
  if (editor_)
    checkpoint_ = editor_->history_checkpoint();
  else
    checkpoint_.reset();
}

std::expected<DocumentSnapshot, InputError> ImageDocument::commit_editing() {
  // Tested before the checkpoint is touched, because saving without an editor would erase it.
  if (auto session = editing(); !session) return std::unexpected(session.error());
  save_editing_checkpoint();
  return apply_editing();
}

// The outer optional is empty when there is no editor; the inner value tells whether the restore
// worked. If nothing was ever saved, a default checkpoint is restored.
std::optional<std::expected<EditorSnapshot, InputError>> ImageDocument::restore_committed_editing() {
  if (!editor_) return std::nullopt;
  return editor_->restore_checkpoint(checkpoint_ ? *checkpoint_ : EditorCheckpoint{});
}

// Makes the edited raster the document's segmentation: its distinct colours become the palette and
// its connected areas the regions. Both editing modes are ended first, whether or not anything
// changed.
std::expected<DocumentSnapshot, InputError> ImageDocument::apply_editing() {
  if (auto session = editing(); !session) return std::unexpected(session.error());
  SegmentationEditor& editor = *editor_;
  EditorSnapshot edited = editor.snapshot();
  editor.end_editing();
  background_editor_.finish();
  // The history text stored at the last rebuild is compared with the present one. When they are
  // equal the regions, and the smoothing made from them, are kept.
  if (edited.history != snapshot_.stage_keys.segmentation_edits) {
    const std::size_t count = edited.raster.size() / 4;
    std::vector<std::uint32_t> colors(count);
    // Each pixel's four bytes are packed into one integer, so that equal colours compare equal as
    // whole words. memcpy does this without asking for alignment of the byte raster.
    for (std::size_t i = 0; i < count; ++i) std::memcpy(&colors[i], &edited.raster[i * 4], 4);
    BytePalette palette = region_data::palette_from_byte_colors(colors);
    std::vector<RegionStatistic> empty(palette.palette.size() / 4);
    // One record per palette colour, each naming its own position in the palette.
    for (std::size_t i = 0; i < empty.size(); ++i) empty[i].color_index = static_cast<std::int32_t>(i);
    const std::vector<std::int32_t> indices(palette.indices.begin(), palette.indices.end());
    auto regions = region_data::rebuild_connected_regions(edited.width, edited.raster, indices,
                                                          std::optional<std::span<const RegionStatistic>>(empty));
    // Returns before the snapshot is touched, so the old segmentation stays in place, although
    // editing has already ended.
    if (!regions) return std::unexpected(regions.error());
    SegmentationSnapshot rebuilt;
    // This has to be a copy, because the same palette is moved into segmentation_palette_ further
    // down.
    rebuilt.palette = palette.palette;
    // Counts and colour indices grow together, so one position describes one region in both;
    // begin_editing looks up color_indices by label.
    for (const RegionStatistic& r : regions->statistics) {
      rebuilt.counts.push_back(static_cast<std::int32_t>(r.count));
      rebuilt.color_indices.push_back(r.color_index);
    }
    rebuilt.labels = std::move(regions->labels);
    rebuilt.width = edited.width;
    rebuilt.height = edited.height;
    // From here on begin_editing_for_output leaves the colours as they are.
    premultiplied_colors_ = false;
    snapshot_.segmentation = std::move(rebuilt);
    segmentation_palette_ = std::move(palette.palette);
    ++segmentation_generation_;
    // Storing the history changes the smoothing and fitting keys, and lets a second call without
    // new edits skip the rebuild.
    snapshot_.stage_keys.segmentation_edits = edited.history;
    // Everything traced from the old regions must be computed again.
    drop_smoothing();
  }
  return snapshot();
}

std::expected<DocumentSnapshot, InputError> ImageDocument::finish_editing(const Json& settings,
                                                                          const ProgressObserver* observer) {
  return finish_editing_with_observers(settings, observer, nullptr);
}

// Commits the hand edits and runs smoothing and fitting on them. Segmentation is not run, since
// the edited regions take its place.
std::expected<DocumentSnapshot, InputError> ImageDocument::finish_editing_with_observers(
    const Json& settings, const ProgressObserver* observer, const StageObserver* stage_observer) {
  // The controls are read before the commit, so bad settings leave the checkpoint and the
  // segmentation unchanged.
  auto read = read_document_settings(settings);
  if (!read) return std::unexpected(read.error());
  if (auto committed = commit_editing(); !committed) return std::unexpected(committed.error());
  const Json controls = read->to_json();
  for (const char* stage : {"smoothing", "fitting"}) {
    // A request made while the previous stage's observer ran stops here.
    if (auto go_on = cancel_flag_.check(); !go_on) return std::unexpected(go_on.error());
    auto result = run_task(stage, controls, observer);
    if (!result) return std::unexpected(result.error());
    // A cancelled stage may answer a result with status 2 instead of an error. A stage that did
    // not run is not judged by its status.
    if (result->ran && result->snapshot.status == 2) return std::unexpected(cancelled_error());
    if (stage_observer && *stage_observer) {
      // An error from the observer ends the work here; the committed edits and the stages already
      // done stay in the document.
      if (auto told = (*stage_observer)(stage, *result); !told) return std::unexpected(told.error());
    }
  }
  return snapshot();
}

std::expected<EditorSnapshot, InputError> EditingSession::apply(const Json& command) { return editor_->apply(command); }

// The gesture works on the document's own pointer position, so the next gesture starts from where
// this one ended, even through another session.
std::expected<EditorSnapshot, InputError> EditingSession::gesture(const Json& gesture) {
  return editor_->gesture(gesture, *pointer_);
}

std::expected<EditorSnapshot, InputError> EditingSession::grouped_gesture(const Json& gesture) {
  return editor_->grouped_gesture(gesture, *pointer_);
}

std::expected<EditorSnapshot, InputError> EditingSession::grouped_gestures(std::span<const Json> gestures) {
  return editor_->grouped_gestures(gestures, *pointer_);
}

// The steps through the history need no pointer position and go to the editor alone.
std::expected<EditorSnapshot, InputError> EditingSession::undo() { return editor_->undo(); }
std::expected<EditorSnapshot, InputError> EditingSession::redo() { return editor_->redo(); }
std::expected<EditorSnapshot, InputError> EditingSession::grouped_undo() { return editor_->grouped_undo(); }
std::expected<EditorSnapshot, InputError> EditingSession::grouped_redo() { return editor_->grouped_redo(); }
std::expected<EditorSnapshot, InputError> EditingSession::revert() { return editor_->revert(); }
void EditingSession::leave() { editor_->end_editing(); }
EditorSnapshot EditingSession::snapshot() const { return editor_->snapshot(); }

}  // namespace quillory
