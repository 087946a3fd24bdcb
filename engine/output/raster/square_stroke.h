#pragma once
// Thin strokes for the bitmap rasteriser: a band one device pixel wide
// centred on a line or cubic, with square caps half a pixel beyond both ends,
// as a closed outline that is filled with the non-zero rule.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/output/raster/raster_path.h"

namespace quillory::bitmap_raster::square_stroke {

// One side of the band: the centre line offset half a pixel to the right of
// its direction of travel (y grows downward).
struct StrokeSide {
  std::vector<PathCommand> commands;  // after the start point: L or C commands
  RasterPoint start;
  RasterPoint start_direction;  // from the centre line, not normalised
  RasterPoint end_from;         // the last two distinct points of the side
  RasterPoint end_to;
};

inline constexpr std::uint8_t kShiftNothing = 0;  // the cubic is a single point
inline constexpr std::uint8_t kShiftAccepted = 1;
inline constexpr std::uint8_t kShiftSplit = 2;
inline constexpr std::uint8_t kShiftCusp = 3;

struct ShiftedCurve {
  std::uint8_t kind = kShiftNothing;
  std::array<RasterPoint, 4> points{};  // with kinds 1 and 2
};

// The centre points are (start, end) for a line or (start, control 1,
// control 2, end) for a cubic. Nothing when the side degenerates.
std::optional<StrokeSide> stroke_side(std::span<const RasterPoint> centre, bool cubic);

// Offsets one centre cubic by half a pixel and checks the result against the
// tolerance (pixels).
ShiftedCurve shift_curve(const std::array<RasterPoint, 4>& centre, double tolerance);

// The closed outline of the band for centre points as above; empty when
// either side degenerates (such a stroke draws nothing).
std::vector<PathCommand> stroke_outline(std::span<const RasterPoint> centre, bool cubic);

}  // namespace quillory::bitmap_raster::square_stroke
