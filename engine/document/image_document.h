#pragma once
// One open image with its settings, stage keys, engine parameters and the
// cached result of every stage; drives the stages one request at a time on
// the caller's thread.
//
// The class is implemented by job, one file each: the state and the one task
// frame every stage goes through (image_document.cpp), the source
// (document_source.cpp), one file per stage (document_classification,
// document_palette, document_segmentation, document_smoothing,
// document_fitting), the editing session (document_editing.cpp) and the
// vector save (document_export.cpp). The automatic run is a function over the
// public interface (automatic_run.h).
//
// Failures come back as the engine's one Error; a cancelled task answers an
// Error of kind cancelled, an allocation failure one of kind out_of_memory,
// and the document stays usable after either.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/error.h"
#include "engine/core/json_fwd.h"
#include "engine/core/pixel_input.h"
#include "engine/core/progress.h"
#include "engine/core/shared_value.h"
#include "engine/document/document_controls.h"
#include "engine/document/edit/background_editor.h"
#include "engine/document/edit/segmentation_editor.h"
#include "engine/document/image_pipeline.h"
#include "engine/document/session.h"
#include "engine/fit/contour_fitting.h"
#include "engine/output/vector_file.h"
#include "engine/output/vector_output.h"
#include "engine/palette/palette.h"
#include "engine/segment/segmentation_state.h"
#include "engine/smooth/contour_smoothing.h"
#include "engine/smooth/contours.h"

namespace quillory {

struct StageKeys {
  std::string palette;
  std::string reserved_c0;  // carried and copied; no stage writes it
  std::string segmentation;
  std::string segmentation_edits;
  std::string smoothing;
  std::string fitting;
  bool operator==(const StageKeys&) const = default;
};

struct DocumentClassification {
  std::int32_t category = -1;
  std::int32_t quality = 0;
  std::int32_t palette_mode = 0;
  std::int32_t color_count = 0;
  bool operator==(const DocumentClassification&) const = default;
};

inline constexpr std::size_t kColorSlots = 25;  // colour counts 0 to 24
inline constexpr float kNoScore = 1e10f;

// The four export option bytes of a vector save. A save refuses values
// outside their ranges before it writes anything.
struct ExportOptions {
  std::uint8_t thin_stroke = 0;                 // 0 or 1
  std::uint8_t compact = 0;                     // 0 or 1 (EPS)
  std::uint8_t layout = kLayoutGroupedCutouts;  // kLayoutStacked, kLayoutCutouts or kLayoutGroupedCutouts
  std::uint8_t curve_mode = 2;                  // 0 splines, 1 sparse lines, 2 dense lines (DXF)
};

// Where a save puts the finished file. Both write beside the target first
// and move the file into place only when it is complete.
enum class SavePlacement : std::uint8_t {
  replace_existing,  // an existing file of that name is replaced
  keep_existing,     // an existing file stays untouched and the save reports status 4
};

// What a caller may add to a vector save.
struct SaveEnvironment {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> output_size;  // points
  std::optional<std::string> creation_date;
  std::optional<std::array<std::int32_t, 6>> reference_device;
};

// Called with the export percent; an error sentence stops the save.
using SaveProgressObserver = std::function<std::expected<void, InputError>(std::int32_t)>;

// The fitting stage's result: complete only after a successful run; during a
// watched run and after a failed one it holds the fitter's partial state.
struct DocumentFitting {
  FittedGeometry geometry;
  std::vector<std::uint8_t> cubic_availability;  // one per cubic slot, 1 filled
  std::optional<OutputShapes> output_chains;
  bool completed = false;
  bool operator==(const DocumentFitting&) const = default;
};

// A value copy of the document state. The smoothing and fitting results join
// it with the stages that produce them. Copies share the rasters and these
// results until one copy is written, so a snapshot is cheap to hand out.
struct DocumentSnapshot {
  PreparedImage original;
  PreparedImage source;
  PreparedImage working;
  DocumentSettings settings;
  DocumentClassification classification;
  HeldJson parameters;
  StageKeys stage_keys;
  std::array<bool, kColorSlots> completed{};
  std::array<float, kColorSlots> scores{};
  std::array<std::vector<float>, kColorSlots> palettes;
  SharedValue<SegmentationSnapshot> segmentation;
  SharedValue<Geometry> contours;
  SharedValue<DocumentFitting> fitting;
  bool processed = false;
  std::uint32_t status = 0;  // 0 completed, 1 failed batch load, 2 cancelled
  std::int32_t progress = 0;
  bool cancelled = false;
  std::uint32_t random_state = 0;
};

struct TaskResult {
  DocumentSettings settings;
  DocumentSnapshot snapshot;
  std::optional<AnalyzedImage> analysis;
  bool ran = false;
};

// The automatic run's choices, handed to its stage observer after each stage.
struct AutomaticSelection {
  std::optional<std::uint32_t> color_count;  // set by the palette stage
  DocumentSettings settings;                 // what the following stages receive
  std::int32_t background_chosen = 0;        // 1 when background mode 1 was chosen
};

struct AutomaticOutcome {
  std::optional<std::uint32_t> color_count;
  DocumentSettings settings;
  DocumentSnapshot snapshot;
  std::int32_t background_chosen = 0;
  std::uint8_t source_alpha_type = 0;
};

using AutomaticStageObserver =
    std::function<std::expected<void, InputError>(std::string_view, const TaskResult&, const AutomaticSelection&)>;

// One progress report of a running stage, as its observer sees it.
struct DocumentProgress {
  std::optional<std::uint32_t> color_count;  // palette stage only: the colour count under analysis
  std::optional<std::uint32_t> step;         // palette stage only: the evaluation step within it
  std::string stage;                         // stage_name of the reporting stage
  double fraction = 0;                       // of the stage, 0..1
  std::int32_t stage_code = 0;
  std::int32_t stage_step = 0;
  std::int32_t iteration = 0;
  std::int32_t percent = 0;

  // A report of `stage` with its fraction and percent; the rest starts empty.
  static DocumentProgress of(Stage stage, double fraction, std::int32_t percent);
  // A report copied from a stage's own record (smoothing's and fitting's
  // carry a fraction, a stage code, a step, an iteration and a percent).
  template <class StageRecord>
  static DocumentProgress copied(Stage stage, const StageRecord& record) {
    DocumentProgress progress = of(stage, record.fraction, record.percent);
    progress.stage_code = record.stage;
    progress.stage_step = record.step;
    progress.iteration = record.iteration;
    return progress;
  }
};

using ProgressObserver =
    std::function<std::expected<void, InputError>(const DocumentProgress&, const DocumentSnapshot&)>;
// The document's cancel flag: a shared stop request any thread may set.
using CancelFlag = StopToken;
// Told the name and result of each stage that editing reruns; an error stops the rest.
using StageObserver = std::function<std::expected<void, InputError>(std::string_view, const TaskResult&)>;

// The stages of the pipeline, as the stage frame names them (palette,
// segmentation, smoothing and fitting go through the frame).
using DocumentStage = Stage;

class EditingSession;

class ImageDocument {
 public:
  explicit ImageDocument(CoreSession session);

  // Back to the empty state, keeping the settings, part of the classification,
  // the editor pointer and the cancel flag handle.
  void reset();

  // The parameter object of a stage for these settings.
  std::expected<Json, InputError> parameters(const DocumentSettings& settings, std::string_view stage) const;

  // `observer` sees every report with the live snapshot; `whole` is the
  // caller's reporter for the share of its job that this task fills: the
  // stage's 0..1 is mapped into it, and its stop request stops the stage at
  // its next report as the document's own cancel flag does.
  std::expected<TaskResult, InputError> run_task(std::string_view stage, const Json& controls,
                                                 const ProgressObserver* observer = nullptr,
                                                 const ProgressReporter& whole = ProgressReporter());
  // Whether a task's result carries a copy of the document state. A caller
  // that reads the state from the document itself (live_snapshot()) omits
  // it: the copy holds every image and every stage's result a second time,
  // at the very moment the stage's own result is largest.
  enum class TaskSnapshot : std::uint8_t { copied, omitted };
  std::expected<TaskResult, InputError> run_task(std::string_view stage, const Json& controls,
                                                 const ProgressObserver* observer, const ProgressReporter& whole,
                                                 TaskSnapshot carried);

  void begin_task();
  void finish_task(const DocumentSettings& settings);
  // Asks the running task to stop; safe from any thread (holders of a copy of
  // cancel_flag() may set it directly). The request stays until the caller
  // starting a new run calls clear_cancel() (or reset()): a run never forgets
  // it by itself, so a request made between two stages stops the run.
  void request_cancel() { cancel_flag_.request_stop(); }
  void clear_cancel() { cancel_flag_.clear(); }
  const CancelFlag& cancel_flag() const { return cancel_flag_; }

  // The threads every stage may use, the calling thread included: 0 (the
  // default) one per hardware thread, 1 keeps all work on the caller. The
  // results are the same for every count. The setting survives reset();
  // counts above settings::kMaxThreads are refused with their sentence.
  std::expected<void, InputError> set_threads(std::uint32_t threads);
  std::uint32_t threads() const { return threads_; }

  // One report of the running stage: the snapshot's progress, the observer,
  // then the stop check and the caller's share through the stage's reporter.
  std::expected<void, InputError> notify(const DocumentProgress& progress, const ProgressObserver* observer);
  // The reporter of the running stage: its stop token is the document's
  // cancel flag, and its sink the caller's share of the whole job.
  const ProgressReporter& stage_reporter() const { return reporter_; }

  // The one frame of the palette, segmentation, smoothing and fitting
  // stages, from resolving their parameters to completion. `work` is the
  // stage's own part; its cancellation is converted as the stage requires,
  // any other failure (an allocation failure included) clears the stage's key
  // so that the same request runs again.
  std::expected<void, InputError> run_stage(DocumentStage stage, const DocumentSettings& settings,
                                            const std::function<std::expected<void, InputError>()>& work);

  // What a stage adds to the frame: checks that need the resolved
  // parameters, when a stored key equal to the new one still needs work, and
  // the work itself.
  struct StageSteps {
    std::function<std::expected<void, InputError>(const Json& parameters)> check;
    std::function<bool(bool key_unchanged)> skip;  // default: skip when the key is unchanged
    std::function<std::expected<void, InputError>()> work;
  };
  std::expected<void, InputError> run_stage(DocumentStage stage, const DocumentSettings& settings,
                                            const StageSteps& steps);

  // Segmentation stage: the whole source divided into regions of one palette
  // colour. encoding is the request's "paletteEncoding" text, if any.
  std::expected<void, InputError> segment_settings(DocumentSettings settings, std::optional<std::string> encoding,
                                                   const ProgressObserver* observer);
  const std::optional<std::vector<float>>& segmentation_palette() const { return segmentation_palette_; }

  // Smoothing stage: the segmentation's contour graph, its nodes moved to fit
  // the image; partial results of a stopped run are kept and bound.
  std::expected<void, InputError> smooth_settings(DocumentSettings settings, const ProgressObserver* observer);
  // Loads the contours into the curve fitter.
  std::expected<void, InputError> bind_smoothing();
  // The smoothing stage's result. A completed stage's graph is kept once, as
  // the snapshot's contours, so the result is put together for the caller:
  // the graph with the node kinds the stage gave it (fitting later writes its
  // own kinds into the contours).
  std::optional<SmoothedContours> smoothing_result() const;
  const std::optional<ContourFitter>& fitter() const { return fitter_; }

  // Fitting stage.
  std::expected<void, InputError> fit_settings(DocumentSettings settings, const ProgressObserver* observer);
  // Shows a fitter's state as the (incomplete) fitting result. With
  // `regions_shown` the shown result's regions are taken to be the fitter's
  // already and are not copied again.
  void sync_fitting(const ContourFitter& fitter, bool regions_shown = false);

  // Classification, palette, segmentation, smoothing and fitting without user
  // decisions; the controls must carry "extension". The same as
  // automatic_run::run (engine/document/automatic_run.h).
  std::expected<AutomaticOutcome, InputError> run_automatic_with_observers(
      const Json& controls, const ProgressObserver* progress = nullptr, const AutomaticStageObserver* stages = nullptr,
      const ProgressReporter& whole = ProgressReporter());

  // Vector file saving of the completed fitting result. The result carries
  // the write status (0 written, 1 no vector format, 4 I/O failure with its
  // error); an Error is a validation, cancellation or observer failure.
  using SaveResult = std::expected<VectorWriteOutcome, InputError>;
  // The one save entry: success when the file is in place. Otherwise the
  // Error says why: a validation or observer sentence (kind input), a
  // cancellation, "Cannot save <path>: <system text>" (kind io, with the
  // system's error as detail), or "Export failed with status 1." when the
  // extension names no vector format (kind unsupported).
  std::expected<void, InputError> save(const std::filesystem::path& path, SavePlacement placement,
                                       const ExportOptions& options, const SaveEnvironment& environment,
                                       const SaveProgressObserver* observer = nullptr);
  // The same save answering the file layer's status instead (the batch
  // words statuses itself); the earlier entry points are placements of it.
  SaveResult save_with_status(const std::filesystem::path& path, SavePlacement placement, const ExportOptions& options,
                              const SaveEnvironment& environment, const SaveProgressObserver* observer = nullptr);
  SaveResult save_vector_file_impl(const std::filesystem::path& path, const ExportOptions& options,
                                   const SaveEnvironment& environment, bool replace, bool safely,
                                   const SaveProgressObserver* observer);
  SaveResult save_vector_file(const std::filesystem::path& path, const ExportOptions& options,
                              const SaveProgressObserver* observer = nullptr);
  SaveResult save_vector_file_safely(const std::filesystem::path& path, const ExportOptions& options,
                                     const SaveProgressObserver* observer = nullptr);
  SaveResult save_vector_file_admitted(const std::filesystem::path& path, const ExportOptions& options,
                                       const SaveEnvironment& environment, bool replace,
                                       const SaveProgressObserver* observer = nullptr);
  SaveResult save_vector_file_with_environment(const std::filesystem::path& path, const ExportOptions& options,
                                               const SaveEnvironment& environment,
                                               const SaveProgressObserver* observer = nullptr);

  // Background editing over the fitted result.
  std::expected<BackgroundSnapshot, InputError> begin_background_editing();
  BackgroundSnapshot finish_background_editing();
  BackgroundSnapshot undo_background();
  BackgroundSnapshot redo_background();
  BackgroundSnapshot revert_background();
  BackgroundSnapshot background_state() const;
  std::expected<BackgroundSnapshot, InputError> toggle_background(EditorPoint point);
  std::expected<BackgroundSnapshot, InputError> background_gesture(const Json& gesture);
  bool premultiplied_encoding() const { return premultiplied_encoding_; }
  bool premultiplied_colors() const { return premultiplied_colors_; }
  // Whether the segmentation's region colours are shown and edited
  // un-premultiplied; the automatic run sets it after its segmentation.
  void set_premultiplied_colors(bool premultiplied) { premultiplied_colors_ = premultiplied; }
  std::uint64_t segmentation_generation() const { return segmentation_generation_; }

  // Classification stage and the helpers every stage shares.
  std::expected<TaskResult, InputError> classify(const Json& controls);
  void apply_profile(const DocumentSettings& settings, Json parameters);
  PaletteControls palette_controls() const;
  std::expected<void, InputError> commit_settings(const Json& controls);

  // Palette stage: a palette, label map and score for every colour count of
  // the range, kept by count.
  std::expected<void, InputError> analyze_settings(DocumentSettings settings, std::uint32_t lower, std::uint32_t upper,
                                                   const ProgressObserver* observer);
  // (lower, upper) from "lower" and "upper"; an upper below lower is raised to it.
  static std::expected<std::pair<std::uint32_t, std::uint32_t>, InputError> palette_range(const Json& controls);
  // The completed count with the smallest score (ties to the lower count).
  std::optional<std::uint32_t> minimum_palette() const;
  // A stored (alpha, red, green, blue) palette back in BGRA, on the 1/65535 grid.
  static std::vector<float> selected_palette(std::span<const std::vector<float>> palettes, std::size_t count);
  void remember_generated_palette(std::int32_t mode, std::span<const float> palette);
  // The colour count promoted to a fixed palette when the two-colour mode's
  // best candidate has more colours; none when nothing was promoted.
  static std::optional<std::uint64_t> promote_automatic_two_color_palette(
      std::span<const std::optional<AnalyzedPalette>> analyses, DocumentSettings& settings);
  // The analysed palettes by count, without their label maps (the last count
  // evaluated leaves its map as the snapshot's segmentation labels).
  const std::array<std::optional<AnalyzedPalette>, kColorSlots>& analyses() const { return analyses_; }
  const std::vector<std::pair<std::int32_t, std::vector<float>>>& generated_palettes() const {
    return generated_palettes_;
  }

  // Snapshot and presentation.
  DocumentSnapshot snapshot() const;
  DocumentSnapshot refresh_snapshot(DocumentSnapshot snapshot) const;
  // The fitted geometry as it is shown and exported: none until fitting has
  // completed, and with straight colours where the segmentation worked with
  // premultiplied ones.
  std::optional<FittedGeometry> presentation_geometry() const;
  std::vector<float> presentation_palette() const;
  // A region colour as it is shown: straightened where the segmentation
  // worked with premultiplied colours.
  std::array<std::uint8_t, 4> presented_color(std::array<std::uint8_t, 4> bgra) const;
  const DocumentSnapshot& live_snapshot() const { return snapshot_; }

  // Source installation.
  std::expected<void, InputError> set_source(std::uint64_t width, std::uint64_t height,
                                             std::span<const std::uint8_t> pixels, bool has_alpha,
                                             double shadow_control);
  void install_source(PreparedImage prepared, std::int32_t shadow_control);
  bool shrink_source();
  std::uint8_t source_alpha_type();
  std::expected<void, InputError> prepare_source(const DocumentSettings& settings);
  void cancel_load();

  const CoreSession& session() const { return session_; }
  std::optional<std::int32_t> shadow_control() const { return shadow_control_; }
  bool shadowing() const { return shadowing_; }
  bool cluster_colors() const { return cluster_colors_; }

  // Stores a finished segmentation with the palette its regions index; the
  // editor, its checkpoint and everything traced from the old segmentation go.
  void install_segmentation(SegmentationSnapshot segmentation, std::vector<float> palette, bool premultiplied);

  // Hand editing of the segmentation. The open edit session, or the
  // sentence when editing has not begun; the forwarding methods below use it.
  std::expected<EditingSession, InputError> editing();
  std::expected<EditorSnapshot, InputError> begin_editing();
  std::expected<EditorSnapshot, InputError> begin_editing_for_output();
  std::optional<EditorSnapshot> editing_state() const;
  bool editing_changed() const;
  std::pair<std::size_t, std::size_t> editing_history() const;
  std::expected<EditorSnapshot, InputError> edit(const Json& command);
  std::expected<EditorSnapshot, InputError> gesture(const Json& gesture);
  std::expected<EditorSnapshot, InputError> grouped_gesture(const Json& gesture);
  std::expected<EditorSnapshot, InputError> grouped_gestures(std::span<const Json> gestures);
  std::expected<EditorSnapshot, InputError> undo_edit();
  std::expected<EditorSnapshot, InputError> redo_edit();
  std::expected<EditorSnapshot, InputError> grouped_undo_edit();
  std::expected<EditorSnapshot, InputError> grouped_redo_edit();
  std::expected<EditorSnapshot, InputError> revert_edits();
  std::expected<void, InputError> leave_editing();
  void save_editing_checkpoint();
  std::expected<DocumentSnapshot, InputError> commit_editing();
  std::optional<std::expected<EditorSnapshot, InputError>> restore_committed_editing();
  std::expected<DocumentSnapshot, InputError> apply_editing();
  std::expected<DocumentSnapshot, InputError> finish_editing(const Json& settings, const ProgressObserver* observer);
  std::expected<DocumentSnapshot, InputError> finish_editing_with_observers(const Json& settings,
                                                                            const ProgressObserver* observer,
                                                                            const StageObserver* stage_observer);
  const std::optional<EditorCheckpoint>& editing_checkpoint() const { return checkpoint_; }
  const std::pair<double, double>& editor_pointer() const { return editor_pointer_; }

  // The segmentation and palette services the classification pass uses.
  void set_pipeline_services(std::shared_ptr<const image_pipeline::PipelineServices> services) {
    services_ = std::move(services);
  }

 private:
  std::string& stored_key(DocumentStage stage);
  // The snapshot's contours become the smoothing result's graph as well
  // (see smoothed_kinds_).
  void lend_smoothed_graph();
  // The smoothing result gets its graph back from the snapshot's contours,
  // which leave the snapshot.
  void reclaim_smoothed_graph();
  // The contours, the smoothing result and everything of it go.
  void drop_smoothing();
  void clear_keys_from(DocumentStage stage);
  std::expected<void, InputError> complete_stage(DocumentStage stage, const DocumentSettings& settings);

  // The reporter the stages report through while run_task runs them.
  void begin_reports(const ProgressReporter& whole);
  // The state a task's result carries: a snapshot, or an empty one while
  // run_task runs for a caller that omits it.
  DocumentSnapshot task_snapshot() const { return omit_task_snapshot_ ? DocumentSnapshot{} : snapshot(); }

  DocumentSnapshot snapshot_;
  CoreSession session_;
  CancelFlag cancel_flag_;
  ProgressReporter reporter_;
  std::array<std::optional<AnalyzedPalette>, kColorSlots> analyses_;
  std::vector<std::pair<std::int32_t, std::vector<float>>> generated_palettes_;
  std::optional<std::vector<float>> segmentation_palette_;
  std::optional<SmoothedContours> smoothing_;
  // Set while smoothing_'s graph is the snapshot's contours with these node
  // kinds (smoothing_'s own geometry is left empty meanwhile): one graph
  // serves both, rather than a second one held for the rare caller asking.
  std::optional<std::vector<std::uint8_t>> smoothed_kinds_;
  std::optional<ContourFitter> fitter_;
  BackgroundEditor background_editor_;
  std::optional<std::int32_t> shadow_control_;
  std::uint64_t segmentation_generation_ = 0;
  std::uint64_t fitter_generation_ = 0;
  std::uint32_t threads_ = 0;
  std::pair<double, double> editor_pointer_{-1.0, -1.0};
  std::optional<SegmentationEditor> editor_;
  std::optional<EditorCheckpoint> checkpoint_;
  std::optional<std::uint8_t> source_alpha_type_;
  bool shadowing_ = true;
  bool cluster_colors_ = true;
  bool premultiplied_colors_ = false;
  bool premultiplied_encoding_ = false;
  bool omit_task_snapshot_ = false;
  std::shared_ptr<const image_pipeline::PipelineServices> services_;
};

// The open segmentation edit session of a document: the editor and the
// pointer state its gestures share. Valid while the document keeps the
// editor (until the segmentation is replaced or the document reset).
class EditingSession {
 public:
  std::expected<EditorSnapshot, InputError> apply(const Json& command);
  std::expected<EditorSnapshot, InputError> gesture(const Json& gesture);
  std::expected<EditorSnapshot, InputError> grouped_gesture(const Json& gesture);
  std::expected<EditorSnapshot, InputError> grouped_gestures(std::span<const Json> gestures);
  std::expected<EditorSnapshot, InputError> undo();
  std::expected<EditorSnapshot, InputError> redo();
  std::expected<EditorSnapshot, InputError> grouped_undo();
  std::expected<EditorSnapshot, InputError> grouped_redo();
  std::expected<EditorSnapshot, InputError> revert();
  void leave();
  EditorSnapshot snapshot() const;

 private:
  friend class ImageDocument;
  EditingSession(SegmentationEditor& editor, std::pair<double, double>& pointer)
      : editor_(&editor), pointer_(&pointer) {}

  SegmentationEditor* editor_;
  std::pair<double, double>* pointer_;
};

}  // namespace quillory
