#pragma once
// The region editor: hand corrections of a finished segmentation with the
// pencil, fill and zap tools on a BGRA raster where every pixel carries its
// region's colour. Every drawing action is kept as a self-contained
// ToolRecord; undo rebuilds the raster by replaying the remaining records from
// the unedited image, which works because every tool is deterministic (the
// pencil's geometry is exact fixed-point arithmetic).

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/json_fwd.h"
#include "engine/core/pixel_input.h"

namespace quillory {

// The pixels a pencil record paints on an image of the given size, worked out
// once per record: they depend only on the record's points, never on the raster.
struct PencilPath {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::vector<std::uint64_t> pixels;  // pixel indices in stroke order, consecutive repeats removed
};

struct ToolRecord {
  static constexpr std::int32_t kPencil = 3;
  static constexpr std::int32_t kFill = 5;
  static constexpr std::int32_t kZap = 6;

  std::string text;                // identifies the record in comparisons
  std::array<double, 4> points{};  // pencil: first x, y, second x, y
  std::array<double, 4> color{};   // A, R, G, B
  std::int32_t tool = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool continues_group = false;
  // Cache of the pencil's pixels; shared between copies, never changed once made.
  mutable std::shared_ptr<const PencilPath> path;

  static ToolRecord create(std::int32_t tool, std::int32_t x, std::int32_t y, const std::array<double, 4>& points,
                           const std::array<double, 4>& color);

  friend bool operator==(const ToolRecord& a, const ToolRecord& b) {
    return a.text == b.text && a.points == b.points && a.color == b.color && a.tool == b.tool && a.x == b.x &&
           a.y == b.y && a.continues_group == b.continues_group;
  }
};

struct EditorCheckpoint {
  std::vector<ToolRecord> undo;
  std::vector<ToolRecord> redo;
  bool operator==(const EditorCheckpoint&) const = default;
};

struct EditorSnapshot {
  std::vector<std::uint8_t> raster;
  std::vector<ToolRecord> undo;
  std::vector<ToolRecord> redo;
  std::string history;  // the undo records' texts joined
  std::string tool;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::array<float, 4> color{};        // paint colour, B, G, R, A
  std::array<double, 4> background{};  // B, G, R, A
  bool operator==(const EditorSnapshot&) const = default;
};

// A connected area of one colour and the colours that touch it.
struct EditorComponent {
  std::vector<std::uint64_t> pixels;     // visiting order of the breadth-first fill
  std::vector<std::uint32_t> neighbors;  // ascending 32-bit pixel values
};

class SegmentationEditor {
 public:
  // `background` and `paint` are one BGRA colour each (0..1).
  static std::expected<SegmentationEditor, InputError> create(std::uint64_t width, std::uint64_t height,
                                                              std::span<const std::uint8_t> segmented,
                                                              std::span<const std::uint8_t> source,
                                                              std::span<const double> background,
                                                              std::span<const double> paint,
                                                              std::int32_t background_mode);

  // Tools.
  std::expected<EditorSnapshot, InputError> apply(const Json& request);
  std::expected<void, InputError> apply_gesture(const Json& gesture, std::pair<double, double>& pointer);
  std::expected<EditorSnapshot, InputError> gesture(const Json& gesture, std::pair<double, double>& pointer);
  std::expected<void, InputError> apply_record(ToolRecord record, bool commit);
  std::expected<bool, InputError> execute(const ToolRecord& record);
  EditorComponent component(std::uint64_t pixel) const;
  std::expected<void, InputError> enable_straight_colors();
  void end_editing();

  // History.
  EditorSnapshot snapshot() const;
  std::expected<EditorSnapshot, InputError> undo();
  std::expected<EditorSnapshot, InputError> redo();
  std::expected<EditorSnapshot, InputError> grouped_undo();
  std::expected<EditorSnapshot, InputError> grouped_redo();
  std::expected<EditorSnapshot, InputError> revert();
  std::expected<EditorSnapshot, InputError> grouped_gestures(std::span<const Json> gestures,
                                                             std::pair<double, double>& pointer);
  std::expected<EditorSnapshot, InputError> grouped_gesture(const Json& gesture, std::pair<double, double>& pointer);
  std::expected<void, InputError> replay();
  EditorCheckpoint history_checkpoint() const;
  std::expected<EditorSnapshot, InputError> restore_checkpoint(const EditorCheckpoint& checkpoint);
  bool matches_active_checkpoint(const std::optional<EditorCheckpoint>& checkpoint) const;

  // Read access for the document and tests.
  const std::vector<std::uint8_t>& base() const { return base_; }
  const std::vector<std::uint8_t>& raster() const { return raster_; }
  const std::vector<ToolRecord>& undo_records() const { return undo_; }
  const std::vector<ToolRecord>& redo_records() const { return redo_; }
  const std::string& tool() const { return tool_; }
  const std::string& previous_tool() const { return previous_tool_; }
  const std::array<float, 4>& color() const { return color_; }
  const std::array<double, 4>& background() const { return background_; }
  bool straight() const { return straight_; }
  bool stroke_active() const { return stroke_active_; }
  bool stroke_started() const { return stroke_started_; }
  std::uint64_t width() const { return width_; }
  std::uint64_t height() const { return height_; }

 private:
  SegmentationEditor() = default;

  std::uint32_t pixel_at(std::uint64_t index) const;
  void set_pixel(std::uint64_t index, std::uint32_t value);
  bool paint(std::uint64_t index, const std::array<std::uint32_t, 4>& c16);
  std::expected<bool, InputError> execute_pencil(const ToolRecord& record);
  bool execute_fill(const ToolRecord& record);
  std::expected<bool, InputError> execute_zap(const ToolRecord& record);
  std::uint32_t reference_color(std::uint64_t index) const;
  void clear_stroke() { stroke_active_ = stroke_started_ = false; }
  // Moves the undo records from `first` on to the front of redo and replays;
  // a failing replay puts records and raster back as they were.
  std::expected<EditorSnapshot, InputError> undo_from(std::size_t first);
  void remember_replay(std::size_t count);
  void forget_replays_after(std::size_t count);

  std::vector<std::uint8_t> base_;
  std::vector<std::uint8_t> raster_;
  std::vector<std::uint8_t> source_;
  std::vector<ToolRecord> undo_;
  std::vector<ToolRecord> redo_;
  std::string tool_ = "pan";
  std::string previous_tool_ = "pan";
  std::uint64_t width_ = 0;
  std::uint64_t height_ = 0;
  std::array<double, 4> background_{};
  std::array<float, 4> color_{};
  std::int32_t background_mode_ = 0;
  bool straight_ = false;
  bool stroke_active_ = false;
  bool stroke_started_ = false;
  // Rasters after the first k undo records (k a multiple of replay_interval_,
  // ascending), kept so that a replay starts from the nearest one instead of
  // from base_: the records are deterministic, so the result is the same.
  std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> replays_;
  std::size_t replay_interval_ = 8;
  bool raster_replayed_ = true;  // raster_ is the replay of undo_ (no uncommitted paint)
};

namespace segmentation_editor {

// The pixels a pencil stroke between two in-image points paints, in order;
// empty when either point lies outside the image.
std::vector<std::uint64_t> pencil_pixels(const std::array<double, 4>& points, std::uint64_t width,
                                         std::uint64_t height);

}  // namespace segmentation_editor
}  // namespace quillory
