#pragma once
// The shared vocabulary of rasters and label maps passed between the image
// pipeline, the document's editing, the segmentation and the contour set-up:
// well-formedness checks, the per-region colour statistic, and three label-map
// operations (diagonal-contact repair, 4-connected renumbering, byte palettes).

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/pixel_input.h"

namespace quillory {

class WorkPool;

// A region check failure: one sentence, shown as it is.
using RegionError = InputError;

// The colour statistic of one region.
struct RegionStatistic {
  std::array<float, 4> sums{};    // B, G, R, A: sum of byte * (1/255 in single precision)
  std::uint32_t count = 0;        // pixels
  std::int32_t color_index = -1;  // palette index; -1 when the region has none
  bool operator==(const RegionStatistic&) const = default;
};

// The same without the colour index and the alpha sum, for lists of nearly a
// region per pixel where each would be a fifth of the list. The index, when
// there is one, is kept beside it (ConnectedMoments), and so is the alpha sum
// unless every pixel is opaque: then a region's alpha sum is its count (see
// alpha_is_count), and the list holds 16 bytes a region instead of 20.
struct RegionMoments {
  std::array<float, 3> sums{};  // B, G, R as in RegionStatistic
  std::uint32_t count = 0;
  bool operator==(const RegionMoments&) const = default;
};

// A checked BGRA raster: the caller's bytes (borrowed) with their size.
struct RasterView {
  std::span<const std::uint8_t> pixels;  // width * height * 4 bytes
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

struct RegionInput {
  RasterView raster;
  std::vector<std::int32_t> labels;  // one per pixel, each 0..2147483647
};

struct ConnectedRegions {
  std::vector<std::int32_t> labels;         // new region per pixel, numbered by first appearance
  std::vector<RegionStatistic> statistics;  // one per new region, in region order
};

// A renumbered map with moments, and a palette index per new region when the
// old regions had them (empty otherwise).
struct ConnectedMoments {
  std::vector<std::int32_t> labels;
  std::vector<RegionMoments> statistics;
  std::vector<std::int32_t> color_indices;
  std::vector<float> alpha_sums;  // one per new region, unless alpha is counted (then empty)
};

// How the renumbering over moments treats the alpha channel: its sums are
// kept in their own list (given per old label when statistics are given), or
// every pixel is opaque and a region's alpha sum is its count, kept nowhere.
struct MomentAlpha {
  bool counted = false;
  std::span<const float> given;  // one per old statistic when summed with statistics
};

// Working memory of the renumbering, kept by callers that renumber the same
// map again and again so that each renumbering allocates nothing new.
struct RenumberScratch {
  std::size_t capacity = 0;                     // run slots the arrays below have room for
  std::unique_ptr<std::uint32_t[]> run_starts;  // capacity + 1 entries each
  std::unique_ptr<std::uint32_t[]> run_parents;
  std::unique_ptr<std::int32_t[]> run_labels;
  std::vector<std::uint8_t> region_carried;  // per new region: statistic taken over
  // For the renumbering on several threads: the row bands.
  struct Band {
    std::size_t first_row = 0, end_row = 0;
    std::uint32_t base = 0;              // first run slot of the band
    std::uint32_t end = 0;               // one past its last run
    std::uint32_t top_row_end = 0;       // one past the runs of its first row
    std::uint32_t bottom_row_first = 0;  // first run of its last row
    std::uint32_t roots = 0;             // runs that start a region
    std::uint32_t first_region = 0;      // number of the first region it starts
  };
  std::vector<Band> bands;
};

struct BytePalette {
  std::vector<float> palette;          // four channels per distinct colour
  std::vector<std::uint32_t> indices;  // palette entry of each input colour
};

namespace region_data {

// Every byte's value on the unit scale of region sums: byte * (1/255), the
// product in single precision.
const std::array<float, 256>& unit_table();

// Width and height in 1..2147483647 with at most 2147483647 pixels, and
// exactly width * height * 4 bytes.
std::expected<RasterView, RegionError> read_raster_input(std::uint64_t width, std::uint64_t height,
                                                         std::span<const std::uint8_t> bgra);

// The raster check, then one label per pixel, each 0..2147483647.
std::expected<RegionInput, RegionError> read_region_input(std::uint64_t width, std::uint64_t height,
                                                          std::span<const std::uint8_t> bgra,
                                                          std::span<const std::int64_t> labels);

// Joins regions that touch only at a corner, in place. Sizes are checked
// first (the raster sentences, then one label per pixel); a map smaller than
// 2 x 2 is left as it is.
std::expected<void, RegionError> repair_diagonal_map(std::uint64_t width, std::uint64_t height,
                                                     std::span<const std::uint8_t> bgra,
                                                     std::span<std::int32_t> labels);

// Splits the map into 4-connected regions numbered in raster order of first
// appearance, with one statistic per new region. Old labels must index the
// given statistics (when given); sizes are checked as above.
std::expected<ConnectedRegions, RegionError> rebuild_connected_regions(
    std::uint64_t width, std::span<const std::uint8_t> bgra, std::span<const std::int32_t> labels,
    const std::optional<std::span<const RegionStatistic>>& statistics);

// The same into `result`, reusing its buffers and the scratch. `labels` may
// be `result.labels` itself (the map is renumbered in place: it is read in
// full before the first label is written); any other overlap is an error of
// the caller. On an error the statistics are left empty, and so are the
// labels unless they were renumbered in place (then they are left as given).
//
// `changed` (when not empty) has one flag per old label, and needs the
// statistics: an old label whose flag is 0 is a region that is unchanged
// since the renumbering that made it, so it is still one 4-connected
// component and its given statistic holds exactly its pixels' count and
// raster-order sums. Such a region takes that statistic over instead of
// adding its pixels again (only its labels are written).
//
// A map with more than one new region per eight pixels and no given
// statistics (a fine pre-merge) lets the scratch's run arrays go before its
// statistics are made, so that the two largest lists are never held at once;
// the next renumbering makes them again.
//
// With a pool of
// more than one thread the runs are found in row bands and the statistics
// added by whole regions on the pool's threads; every region's sums are
// still added in raster order of its pixels, so the result is the same for
// every thread count.
std::expected<void, RegionError> rebuild_connected_regions_into(
    std::uint64_t width, std::span<const std::uint8_t> bgra, std::span<const std::int32_t> labels,
    const std::optional<std::span<const RegionStatistic>>& statistics, ConnectedRegions& result,
    RenumberScratch& scratch, WorkPool* pool = nullptr, std::span<const std::uint8_t> changed = {});

// The same over moments: `color_indices` (when not empty) has one palette
// index per old label, needs the statistics, and gives each new region the
// index of the old label it came from, as RegionStatistic's does above. The
// alpha sums go into their own list, each added in raster order of the
// region's pixels like the other channels, unless `alpha` says they are
// counted; an unchanged region takes its given alpha sum over.
std::expected<void, RegionError> rebuild_connected_moments_into(
    std::uint64_t width, std::span<const std::uint8_t> bgra, std::span<const std::int32_t> labels,
    const std::optional<std::span<const RegionMoments>>& statistics, std::span<const std::int32_t> color_indices,
    ConnectedMoments& result, RenumberScratch& scratch, WorkPool* pool = nullptr,
    std::span<const std::uint8_t> changed = {}, const MomentAlpha& alpha = {});

// Whether every region's alpha sum equals its pixel count exactly, however
// its pixels were added, joined and moved: every alpha byte is 255, whose
// unit value is exactly 1, and the raster has at most 2^24 pixels, so every
// partial sum is a whole number that single precision holds exactly.
bool alpha_is_count(std::span<const std::uint8_t> bgra);

// Distinct colours (B in the lowest byte) in order of first appearance.
BytePalette palette_from_byte_colors(std::span<const std::uint32_t> colors);

}  // namespace region_data
}  // namespace quillory
