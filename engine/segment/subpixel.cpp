/*
 * Merges the regions of a labelled BGRA raster by cost and gives them model colours, with an
 * optional stage that dissolves cast shadows. A build turns labels into per-region sums, a border
 * band, a reference colour and per-pixel blend costs; merge passes then edit that state in place,
 * and a fresh build renumbers the regions and measures them again. The model owns the raster copy
 * and the state, and the free functions drive it through optimisation, the shadow stage, colour
 * selection and the final snapshot. Region identifiers index the region vector and hold until the
 * next build. Progress reports run through the whole path, and an error returned by the callback
 * ends it.
 */
#include "engine/segment/subpixel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>

#include "engine/classify/image_classification.h"
#include "engine/core/broken_invariant.h"
#include "engine/core/numeric.h"

namespace quillory {
namespace {

using pixel_input::fail;

// The sums, squares and median colours computed below share this factor, so a byte maps to the
// same unit value wherever they are compared. Dividing by 255 in one place could differ in the
// last bit.
constexpr float kUnit = 0.003921569f;  // 1/255 in single precision
// Largest size limit a merge pass or palette projection accepts; the schedule also uses it to mean
// no limit.
constexpr std::uint64_t kMaxInt32 = 2147483647;

// A flag that may be absent; present, it must be a JSON boolean.
std::expected<bool, InputError> optional_flag(const Json& parameters, std::string_view key, std::string_view sentence) {
  const Json* v = json_read::find(parameters, key);
  if (v == nullptr) return false;
  if (!v->is_boolean()) return fail(sentence);
  return v->get<bool>();
}

// An empty callback counts as success, so callers need no test of their own. An error from the
// callback comes back unchanged, and the callers return it, which is how a listener stops a run.
// The stage number is 4 for the reports made here; the step tells the phases apart.
std::expected<void, InputError> report_labels(const SegmentationCallback& callback, std::int32_t step,
                                              std::int32_t percent, std::span<const std::int32_t> labels) {
  if (!callback) return {};
  ProgressUpdate update;
  update.labels = labels;
  return callback(4, step, percent, update);
}

// trunc(numerator / denominator + 0.5) in double precision.
std::int32_t rounded_percent(double numerator, double denominator) {
  // Adding a half before truncating rounds the nonnegative values used here to the nearest whole
  // number: repeat 1 of 20 gives 50 / 20 + 0.5 = 3.0, so 3 percent.
  return saturating_cast<std::int32_t>(std::trunc(numerator / denominator + 0.5));
}

std::array<float, 4> unit_channels(const std::uint8_t* p) {
  return {static_cast<float>(p[0]) * kUnit, static_cast<float>(p[1]) * kUnit, static_cast<float>(p[2]) * kUnit,
          static_cast<float>(p[3]) * kUnit};
}

// Tells whether the neighbours of p inside the image carry the label. Positions beyond the edge
// are skipped, so a corner pixel can still count as interior. The label of p itself is not tested;
// the caller has to do that.
bool all_neighbors_equal(std::span<const std::int32_t> labels, std::uint64_t width, std::uint64_t height,
                         std::uint64_t p, NeighborTable table, std::int32_t label) {
  // Signed coordinates are needed because the offsets can be negative: at x = 0 an unsigned x - 1
  // would wrap to a huge column.
  const auto x = static_cast<std::int64_t>(p % width), y = static_cast<std::int64_t>(p / width);
  const auto w = static_cast<std::int64_t>(width), h = static_cast<std::int64_t>(height);
  for (const auto& [dx, dy] : table) {
    const std::int64_t nx = x + dx, ny = y + dy;
    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
    if (labels[static_cast<std::size_t>(ny * w + nx)] != label) return false;
  }
  return true;
}

constexpr std::string_view kSecondRasterSentence = "Working image must fit within the preprocessed source.";

// The blurred second raster is read at the raster's own coordinates.
bool second_raster_fits(const RasterView& second, const RasterView& raster) {
  // A second raster larger than the first is accepted, but its buffer must match its own
  // dimensions exactly. The remainder test matters because the division drops it: 19 bytes for a 2
  // by 2 raster would otherwise pass as 19 / 4 = 4 pixels.
  return second.width >= raster.width && second.height >= raster.height && second.pixels.size() % 4 == 0 &&
         second.pixels.size() / 4 == second.width * second.height;
}

}  // namespace

namespace subpixel {

// Zero selects the eight direct neighbours and any other value the wider table. Bands are built
// with one table and costs are priced with one, so the model stores the value it was built with
// and looks the table up again from it.
NeighborTable neighbor_table(std::uint8_t connectivity) {
  if (connectivity == 0) return blend_solver::kEightNeighborOffsets;
  return kNeighbors24;
}

// Reads the three weights in a fixed order and returns the first failure, so a partly filled set
// never reaches the cost function.
std::expected<SelfWeights, InputError> read_self_weights(const Json& parameters) {
  SelfWeights w;
  auto eps = segmentation::parameter(parameters, "SubPixelSegmentation::self_weight_eps");
  if (!eps) return std::unexpected(eps.error());
  auto low = segmentation::parameter(parameters, "SubPixelSegmentation::self_weight_penalty_low");
  if (!low) return std::unexpected(low.error());
  auto high = segmentation::parameter(parameters, "SubPixelSegmentation::self_weight_penalty_high");
  if (!high) return std::unexpected(high.error());
  w.eps = *eps;
  w.penalty_low = *low;
  w.penalty_high = *high;
  return w;
}

// Squared error of the interior pixels against a given colour, computed from stored sums without
// visiting the pixels: n * (colour - mean)^2 plus the spread around the mean. In one channel,
// values 0.2 and 0.4 against colour 0.5 give 2 * 0.2^2 + (0.20 - 2 * 0.3^2) = 0.08 + 0.02 = 0.10,
// the same as 0.09 + 0.01. A region without interior pixels costs 0.
double interior_error(const SubpixelRegion& region, const std::array<float, 4>& color) {
  const std::uint32_t n = region.interior_count;
  if (n == 0) return 0;
  const double nd = static_cast<double>(n);
  const double inverse = 1.0 / nd;
  double total = 0;
  for (int k = 0; k < 4; ++k) {
    const double m = static_cast<double>(region.interior_sums[k]) * inverse;
    const double d = static_cast<double>(color[k]) - m;
    // Subtracting two nearly equal numbers can leave a spread slightly below zero for a flat
    // region. Channels 0 to 2 are clamped at zero; channel 3 keeps its value.
    double spread = static_cast<double>(region.interior_squares[k]) - nd * m * m;
    if (k < 3) spread = std::max(spread, 0.0);
    total += nd * d * d + spread;
  }
  return total;
}

// Prices one pixel: it fits the pixel's colour as a blend of nearby regions' reference colours and
// adds the squared residual to a penalty on the weight of its own region. Callers pass -1 for both
// from and to when the labels count as they stand, and a source and target to price a merge before
// any label has changed. The result depends on current labels and reference colours, so both must
// be up to date before the call.
std::expected<double, InputError> pixel_cost(const RasterView& raster, const SubpixelState& state, NeighborTable table,
                                             const SelfWeights& weights, std::uint64_t pixel, std::int32_t from,
                                             std::int32_t to, BlendFit& fit) {
  check_invariant(pixel < state.labels.size() && raster.pixels.size() >= state.labels.size() * 4,
                  "subpixel cost of a pixel outside the raster");
  const std::array<double, 4> colour = blend_solver::pixel_from_bytes(raster.pixels.data() + pixel * 4);
  std::array<std::int32_t, 9> candidates{};
  const std::size_t n = blend_solver::collect_blend_indices_into(state.labels, raster.width, raster.height, pixel,
                                                                 table, from, to, candidates);
  // Room for nine candidates of four channels, packed without gaps; the fit gets a view of the
  // first n * 4 floats.
  std::array<float, 36> colours{};
  for (std::size_t i = 0; i < n; ++i) {
    const auto r = static_cast<std::size_t>(candidates[i]);
    check_invariant(r < state.regions.size(), "subpixel blend candidate past the regions");
    const auto& c = state.regions[r].reference_color;
    std::copy(c.begin(), c.end(), colours.begin() + static_cast<std::ptrdiff_t>(i * 4));
  }
  auto fitted = blend_solver::fit_prepared_blend_into(colour, std::span<const float>(colours.data(), n * 4), fit);
  if (!fitted) return fail(fitted.error());
  float residual = 0;
  for (int c = 0; c < 4; ++c) {
    const float d = static_cast<float>(colour[c]) - fit.color[c];
    residual += d * d;
  }
  // A weight of 1 adds nothing as long as eps is at most 1. Below that the low penalty grows with
  // the distance to 1, and the high one joins in under eps. With eps 0.5, high 2 and low 0.1, a
  // weight of 0.3 costs 2 * 0.2 + 0.1 * 0.7 = 0.47.
  const double w = fit.own_weight;
  return static_cast<double>(residual) +
         (static_cast<double>(weights.penalty_high) * std::max(static_cast<double>(weights.eps) - w, 0.0) +
          static_cast<double>(weights.penalty_low) * std::max(1.0 - w, 0.0));
}

// Derives a complete state from labels alone: connected regions, bands, interior statistics,
// reference colours, then costs. The order is fixed, since costs need the final colours and region
// totals need the costs of neighbouring regions too. Reports use three step numbers from
// first_step on, so a build started at 4 reports 4, 5 and 6 and the following phase starts at 7.
std::expected<SubpixelState, InputError> build(const RasterView& raster, std::span<const std::int32_t> labels,
                                               std::uint8_t connectivity, const SelfWeights& weights,
                                               std::optional<std::vector<float>> cost_buffer,
                                               const SegmentationCallback& callback, bool reports,
                                               std::int32_t first_step) {
  // Both operands of the choice below are lvalues, so cb is a plain reference and the callback is
  // not copied; this empty one has to live as long as cb.
  const SegmentationCallback none;
  const SegmentationCallback& cb = reports ? callback : none;
  const std::int32_t s = first_step;
  auto r = report_labels(cb, s, 0, labels);
  if (!r) return std::unexpected(r.error());
  auto connected = region_data::rebuild_connected_regions(raster.width, raster.pixels, labels, std::nullopt);
  if (!connected) return std::unexpected(connected.error());
  SubpixelState state;
  // From here on the labels that came back are used, not the ones passed in. Identifiers a caller
  // held from before the build may name other regions afterwards.
  state.labels = std::move(connected->labels);
  for (std::int32_t step : {1, 2}) {
    r = report_labels(cb, s, step, state.labels);
    if (!r) return std::unexpected(r.error());
  }
  const std::size_t region_count = connected->statistics.size();
  state.regions.resize(region_count);
  for (std::size_t k = 0; k < region_count; ++k) {
    state.regions[k].sums = connected->statistics[k].sums;
    state.regions[k].count = connected->statistics[k].count;
    state.regions[k].color_index = connected->statistics[k].color_index;
  }
  // Scratch data per region: the band under construction, and the interior bytes by channel for
  // the median.
  std::vector<std::vector<std::uint32_t>> lists(region_count);
  std::vector<std::array<std::vector<std::uint8_t>, 4>> bytes(region_count);
  r = report_labels(cb, s, 3, state.labels);
  if (!r) return std::unexpected(r.error());

  const NeighborTable table = neighbor_table(connectivity);
  const std::uint64_t width = raster.width, height = raster.height;
  const std::uint64_t n_pixels = width * height;
  const auto w = static_cast<std::int64_t>(width), h = static_cast<std::int64_t>(height);
  // Sorts the pixels into band and interior. A region's band holds its own pixels that touch
  // another region and also the foreign pixels they touch. For one row labelled 0 0 1 1, both
  // regions get the band {1, 2}, while pixels 0 and 3 are interior.
  for (std::uint64_t i = 0; i < n_pixels; ++i) {
    if (i % 8192 == 0) {
      // This phase covers the range from 0 to 50 percent, reported once per 8192 pixels.
      r = report_labels(cb, s + 1, rounded_percent(static_cast<double>(i * 50), static_cast<double>(n_pixels)),
                        state.labels);
      if (!r) return std::unexpected(r.error());
    }
    const std::int32_t k = state.labels[i];
    SubpixelRegion& region = state.regions[static_cast<std::size_t>(k)];
    auto& list = lists[static_cast<std::size_t>(k)];
    // List k grows here just for the current pixel, so comparing its length before and after the
    // neighbour scan tells whether a foreign neighbour was found, without a separate flag.
    const std::size_t before = list.size();
    const auto x = static_cast<std::int64_t>(i % width), y = static_cast<std::int64_t>(i / width);
    for (const auto& [dx, dy] : table) {
      const std::int64_t nx = x + dx, ny = y + dy;
      if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
      const auto q = static_cast<std::size_t>(ny * w + nx);
      if (state.labels[q] != k) list.push_back(static_cast<std::uint32_t>(q));
    }
    const std::uint8_t* px = raster.pixels.data() + i * 4;
    const auto v = unit_channels(px);
    // A border pixel joins its own band after its foreign neighbours and adds to the whole-region
    // squares alone. An interior pixel also feeds the interior sums, so a pixel is either blended
    // or measured as flat colour, not both.
    if (list.size() != before) {
      list.push_back(static_cast<std::uint32_t>(i));
      for (int c = 0; c < 4; ++c) region.squares[c] += v[c] * v[c];
    } else {
      region.interior_count += 1;
      for (int c = 0; c < 4; ++c) {
        region.squares[c] += v[c] * v[c];
        region.interior_sums[c] += v[c];
        region.interior_squares[c] += v[c] * v[c];
        bytes[static_cast<std::size_t>(k)][c].push_back(px[c]);
      }
    }
  }

  r = report_labels(cb, s + 2, 0, state.labels);
  if (!r) return std::unexpected(r.error());
  for (std::size_t k = 0; k < region_count; ++k) {
    auto& list = lists[k];
    // Neighbouring border pixels push the same foreign pixel several times. Sorting and removing
    // duplicates keeps it from being priced or summed twice, and apply_merge relies on the order
    // for its binary search and its merge of bands.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    SubpixelRegion& region = state.regions[k];
    region.band = std::move(list);
    // With fewer than three interior pixels a median says little, so the mean over the whole
    // region, border included, becomes the reference colour.
    if (region.interior_count < 3) {
      const float inverse = 1.0f / static_cast<float>(region.count);
      for (int c = 0; c < 4; ++c) region.reference_color[c] = region.sums[c] * inverse;
    } else {
      for (int c = 0; c < 4; ++c) {
        auto& channel = bytes[k][c];
        // Index size / 2 picks the upper middle value for an even count: bytes 10, 20, 30 and 40
        // give 30. The channels are taken separately, so the resulting colour need not occur in
        // any pixel. nth_element is enough, as the rest of the order is not needed.
        const auto middle = channel.begin() + static_cast<std::ptrdiff_t>(channel.size() / 2);
        std::nth_element(channel.begin(), middle, channel.end());
        region.reference_color[c] = static_cast<float>(*middle) * kUnit;
      }
    }
    // Releases the interior bytes as soon as the colour is known, rather than holding them for the
    // whole image until the end.
    bytes[k] = {};
  }
  r = report_labels(cb, s + 2, 1, state.labels);
  if (!r) return std::unexpected(r.error());
  // A buffer of the right length is taken over to spare an allocation, old contents included.
  // Entries of interior pixels may therefore hold earlier values; the band entries are overwritten
  // below, and the sums read no others.
  if (cost_buffer && cost_buffer->size() == n_pixels) {
    state.pixel_costs = std::move(*cost_buffer);
  } else {
    state.pixel_costs.assign(n_pixels, 0.0f);
  }

  // Runs after the colour loop, because a border pixel is fitted against the colours of
  // neighbouring regions as well as its own.
  BlendFit fit;
  for (std::size_t k = 0; k < region_count; ++k) {
    for (std::uint32_t p : state.regions[k].band) {
      // The band also lists foreign pixels. Each of those is priced when its own region comes up,
      // so skipping it here avoids doing the work twice.
      if (state.labels[p] != static_cast<std::int32_t>(k)) continue;
      auto c = pixel_cost(raster, state, table, weights, p, -1, -1, fit);
      if (!c) return std::unexpected(c.error());
      state.pixel_costs[p] = static_cast<float>(*c);
    }
  }
  // Needs a second loop over the regions: a band includes foreign pixels whose costs may come from
  // a region with a higher number. Such a pixel touches this region, so it lies in its own
  // region's band as well and has been priced by now.
  for (auto& region : state.regions) {
    region.interior_cost = interior_error(region, region.reference_color);
    double total = region.interior_cost;
    double band = 0;
    for (std::uint32_t p : region.band) band += static_cast<double>(state.pixel_costs[p]);
    total += band;
    region.region_cost = total;
  }
  r = report_labels(cb, s + 2, 2, state.labels);
  if (!r) return std::unexpected(r.error());
  return state;
}

// Reads the weights before the raster and the labels, so an invalid weight is reported first when
// several inputs are wrong. The build runs without a callback and with a fresh cost buffer.
std::expected<SubpixelState, InputError> build_subpixel_statistics(std::uint64_t width, std::uint64_t height,
                                                                   std::span<const std::uint8_t> bytes,
                                                                   std::span<const std::int64_t> labels,
                                                                   const Json& parameters, std::uint8_t connectivity) {
  auto weights = read_self_weights(parameters);
  if (!weights) return std::unexpected(weights.error());
  auto input = region_data::read_region_input(width, height, bytes, labels);
  if (!input) return std::unexpected(input.error());
  return build(input->raster, input->labels, connectivity, *weights, std::nullopt, {}, false, 0);
}

// Snaps reference colours to the nearest palette entry by squared distance over the four channels.
// A region that already has a colour index is left alone, so a second call changes nothing for it,
// and an empty palette changes nothing at all. Costs are not updated here.
void project_colors(std::vector<SubpixelRegion>& regions, std::span<const float> palette,
                    std::uint32_t minimum_interior) {
  const std::size_t colours = palette.size() / 4;
  if (colours == 0) return;
  for (auto& region : regions) {
    if (region.color_index >= 0 || region.interior_count < minimum_interior || region.count == 0) continue;
    std::size_t best = 0;
    double best_distance = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < colours; ++j) {
      double distance = 0;
      for (int c = 0; c < 4; ++c) {
        const float d = region.reference_color[c] - palette[j * 4 + c];
        distance += static_cast<double>(d) * static_cast<double>(d);
      }
      // The strict comparison keeps the earlier entry on a tie. The test for j == 0 sets a
      // starting distance even when the first one is not below infinity.
      if (j == 0 || distance < best_distance) {
        best = j;
        best_distance = distance;
      }
    }
    for (int c = 0; c < 4; ++c) region.reference_color[c] = palette[best * 4 + c];
    region.color_index = static_cast<std::int32_t>(best);
  }
}

// Turns region colours into a palette and one palette index per pixel. With a given palette the
// region's colour index is used; without one, the reference colours are rounded to bytes and a
// palette is made from them. Two regions of the same colour can then share an index, which the
// shadow stage uses to join them where they touch.
TransferredPalette transfer_subpixel_palette(const SubpixelState& state,
                                             const std::optional<std::vector<float>>& palette) {
  TransferredPalette out;
  std::vector<std::int32_t> region_index(state.regions.size(), 0);
  if (palette) {
    out.palette = *palette;
    // A region the projection never reached (none on the segmentation's
    // paths) falls back to the first colour rather than an invalid index.
    for (std::size_t k = 0; k < state.regions.size(); ++k) region_index[k] = std::max(state.regions[k].color_index, 0);
  } else {
    std::vector<std::uint32_t> colours;
    colours.reserve(state.regions.size());
    for (const auto& region : state.regions) {
      std::uint32_t packed = 0;
      for (int c = 0; c < 4; ++c) {
        // Rounds a unit value to a byte: 0.5 gives trunc(127.5 + 0.5) = 128. Values outside the
        // byte range are saturated rather than wrapped. Channel 0 goes into the lowest byte, so
        // channels 1, 2, 3, 4 pack to 0x04030201.
        const double v = std::trunc(static_cast<double>(region.reference_color[c]) * 255.0 + 0.5);
        packed |= static_cast<std::uint32_t>(saturating_cast<std::uint8_t>(v)) << (8 * c);
      }
      // An entry is added for regions emptied by a merge too, because the returned indices are
      // read back by region number.
      colours.push_back(packed);
    }
    BytePalette bp = region_data::palette_from_byte_colors(colours);
    out.palette = std::move(bp.palette);
    for (std::size_t k = 0; k < state.regions.size(); ++k) region_index[k] = static_cast<std::int32_t>(bp.indices[k]);
  }
  out.pixel_indices.resize(state.labels.size());
  for (std::size_t i = 0; i < state.labels.size(); ++i)
    out.pixel_indices[i] = checked_at(region_index, static_cast<std::size_t>(state.labels[i]));
  return out;
}

}  // namespace subpixel

// ---------------------------------------------------------------------------
// The model

std::expected<SubpixelModel, InputError> SubpixelModel::create(const RasterView& raster,
                                                               std::span<const std::int32_t> labels,
                                                               const Json& parameters, std::uint8_t connectivity,
                                                               const SegmentationCallback& callback, bool reports) {
  // Checks the weights, the raster and the labels before anything is copied. Labels have to be
  // nonnegative, as they are later turned into unsigned indices.
  auto weights = subpixel::read_self_weights(parameters);
  if (!weights) return std::unexpected(weights.error());
  auto checked = region_data::read_raster_input(raster.width, raster.height, raster.pixels);
  if (!checked) return std::unexpected(checked.error());
  if (labels.size() != raster.width * raster.height) return fail("Optimizer needs one region label per pixel.");
  for (std::int32_t l : labels)
    if (l < 0) return fail("Optimizer labels must be nonnegative int32 values.");
  SubpixelModel model;
  // The model keeps its own copy of the pixels, so later merges and rebuilds do not depend on the
  // caller's buffer. Pixels and dimensions must be set before the build below, which reads them
  // through raster().
  model.raster_.assign(raster.pixels.begin(), raster.pixels.end());
  model.width_ = raster.width;
  model.height_ = raster.height;
  model.weights_ = *weights;
  model.connectivity_ = connectivity;
  auto state = subpixel::build(model.raster(), labels, connectivity, *weights, std::nullopt, callback, reports, 0);
  if (!state) return std::unexpected(state.error());
  model.state_ = std::move(*state);
  return model;
}

// Entry point for unconverted input: read_region_input yields the raster view and the labels that
// create works on, and no progress is reported.
std::expected<SubpixelModel, InputError> SubpixelModel::create_checked(std::uint64_t width, std::uint64_t height,
                                                                       std::span<const std::uint8_t> bytes,
                                                                       std::span<const std::int64_t> labels,
                                                                       const Json& parameters,
                                                                       std::uint8_t connectivity) {
  auto input = region_data::read_region_input(width, height, bytes, labels);
  if (!input) return std::unexpected(input.error());
  return create(input->raster, input->labels, parameters, connectivity, {}, false);
}

// Builds the pixel list of each region on first need. One scan of the image then serves many
// merges, which move lists instead of searching the label map. Code that replaces or edits the
// labels by another route must clear members_valid_, or a merge would relabel the wrong pixels.
void SubpixelModel::ensure_members() {
  if (members_valid_ && members_.size() == state_.regions.size()) return;
  members_.assign(state_.regions.size(), {});
  for (std::size_t i = 0; i < state_.labels.size(); ++i)
    checked_at(members_, static_cast<std::size_t>(state_.labels[i])).push_back(static_cast<std::uint32_t>(i));
  members_valid_ = true;
}

// A merged-away region keeps its slot with a count of 0, so a valid index alone does not mean that
// the region still exists.
bool SubpixelModel::active(std::int64_t r) const {
  return r >= 0 && static_cast<std::uint64_t>(r) < state_.regions.size() &&
         state_.regions[static_cast<std::size_t>(r)].count != 0;
}

// Recomputes a region's totals from its sums and the stored pixel costs, without any new blend
// fit. It is needed after merges, which change counts, bands and pixel costs but leave the totals
// alone.
void SubpixelModel::refresh_costs(SubpixelRegion& region) const {
  region.interior_cost = subpixel::interior_error(region, region.reference_color);
  double band = 0;
  for (std::uint32_t p : region.band) band += static_cast<double>(checked_at(state_.pixel_costs, p));
  region.region_cost = region.interior_cost + band;
}

std::expected<void, InputError> SubpixelModel::report(const SegmentationCallback& callback, std::int32_t step,
                                                      std::int32_t percent) const {
  return report_labels(callback, step, percent, state_.labels);
}

// Returns the change in error if s took t's colour and label: the new interior error plus the new
// band costs, minus the present cost of s. Negative means an improvement. Nothing is relabelled;
// pixel_cost gets s and t and prices the merge as if it had happened. The cached totals of s are
// refreshed on the way.
std::expected<double, InputError> SubpixelModel::cost(std::int32_t s, std::int32_t t, float bound) {
  SubpixelRegion& source = checked_at(state_.regions, static_cast<std::size_t>(s));
  const auto& target_colour = checked_at(state_.regions, static_cast<std::size_t>(t)).reference_color;
  const double a = subpixel::interior_error(source, target_colour);
  refresh_costs(source);
  const double g = a - source.region_cost;
  // Leaves before the costly band loop when the interior alone exceeds the bound. With nonnegative
  // penalties the band can only add to g, so the merge would be refused anyway. A result above the
  // bound is thus a partial value, good for rejection but not for ranking.
  if (g > static_cast<double>(bound)) return g;
  const NeighborTable table = subpixel::neighbor_table(connectivity_);
  BlendFit fit;
  double total = 0;
  for (std::uint32_t p : source.band) {
    auto c = subpixel::pixel_cost(raster(), state_, table, weights_, p, s, t, fit);
    if (!c) return std::unexpected(c.error());
    // The stored pixel costs behind region_cost are floats. Rounding the new costs the same way
    // keeps both sides of the difference at equal precision.
    total += static_cast<double>(static_cast<float>(*c));
  }
  return g + total;
}

// Sums the band costs of s as if it belonged to t and stops once the budget is passed. A result up
// to the budget is complete; a larger one just says that it was exceeded. The interior error is
// left to the caller.
std::expected<double, InputError> SubpixelModel::bounded_cost(std::int32_t s, std::int32_t t, double budget) {
  const SubpixelRegion& source = checked_at(state_.regions, static_cast<std::size_t>(s));
  const NeighborTable table = subpixel::neighbor_table(connectivity_);
  BlendFit fit;
  double total = 0;
  for (std::uint32_t p : source.band) {
    auto c = subpixel::pixel_cost(raster(), state_, table, weights_, p, s, t, fit);
    if (!c) return std::unexpected(c.error());
    total += *c;
    if (total > budget) break;
  }
  return total;
}

// Moves the pixels, sums and band of s into t without a rebuild. The target keeps its reference
// colour and colour index, even though its pixels have changed, until the next build measures it
// again. The source slot stays behind with a count of 0, so the other identifiers remain valid.
std::expected<void, InputError> SubpixelModel::apply_merge(std::int32_t s, std::int32_t t) {
  // Equal regions must be refused: the list would be appended to itself and then cleared, and the
  // counts would double.
  check_invariant(s != t && active(s) && active(t), "subpixel merge of inactive or equal regions");
  ensure_members();
  auto& from = members_[static_cast<std::size_t>(s)];
  auto& into = members_[static_cast<std::size_t>(t)];
  // Labels change before the repricing below, which reads them to find the blend candidates around
  // a pixel.
  for (std::uint32_t p : from) state_.labels[p] = t;
  into.insert(into.end(), from.begin(), from.end());
  from = {};
  SubpixelRegion& source = state_.regions[static_cast<std::size_t>(s)];
  SubpixelRegion& target = state_.regions[static_cast<std::size_t>(t)];
  // The band is taken out of the source because it serves twice: first as the set of pixels to
  // price again, then as the part to join into the target's band.
  std::vector<std::uint32_t> moved = std::move(source.band);
  source.band.clear();
  target.count += source.count;
  target.interior_count += source.interior_count;
  for (int c = 0; c < 4; ++c) {
    target.sums[c] += source.sums[c];
    target.squares[c] += source.squares[c];
    target.interior_sums[c] += source.interior_sums[c];
    target.interior_squares[c] += source.interior_squares[c];
  }
  source.count = 0;
  source.interior_count = 0;
  source.sums = {};
  source.interior_sums = {};
  source.interior_squares = {};

  const NeighborTable table = subpixel::neighbor_table(connectivity_);
  BlendFit fit;
  // Covers both sides of the old border, since the band holds foreign pixels too. Their former
  // neighbour s is gone, so their blends can have different candidates now.
  for (std::uint32_t p : moved) {
    auto c = subpixel::pixel_cost(raster(), state_, table, weights_, p, -1, -1, fit);
    if (!c) return std::unexpected(c.error());
    state_.pixel_costs[p] = static_cast<float>(*c);
  }

  std::vector<std::uint32_t> kept;
  kept.reserve(moved.size());
  for (std::uint32_t p : moved) {
    // Pixels already in the target's band keep their place there, even if the merge has enclosed
    // them; the next build sorts them anew. Searching by halves works because bands are sorted.
    const bool known = std::binary_search(target.band.begin(), target.band.end(), p);
    // A pixel that is now surrounded by the target moves from band to interior, and its colour
    // enters the interior sums. Without the `known` test a pixel could count in the band and in
    // the interior at once.
    if (!known && state_.labels[p] == t && all_neighbors_equal(state_.labels, width_, height_, p, table, t)) {
      target.interior_count += 1;
      const auto v = unit_channels(raster_.data() + static_cast<std::size_t>(p) * 4);
      for (int c = 0; c < 4; ++c) {
        target.interior_sums[c] += v[c];
        target.interior_squares[c] += v[c] * v[c];
      }
      continue;
    }
    if (!known) kept.push_back(p);
  }
  std::vector<std::uint32_t> joined;
  joined.reserve(target.band.size() + kept.size());
  // Both inputs are sorted, as kept is filtered from a sorted band, and they share no pixel, as
  // known ones were left out. The result is again sorted and free of duplicates, which the next
  // merge relies on.
  std::merge(target.band.begin(), target.band.end(), kept.begin(), kept.end(), std::back_inserter(joined));
  target.band = std::move(joined);
  return {};
}

// One pass over the regions in index order: each qualifying region is merged at once into its
// cheapest neighbour if the cost lies below lambda. Later regions see the labels and counts left
// by earlier merges, so the order affects the result. Returns the number of merges, which
// run_phase uses to decide whether to go on.
std::expected<std::uint64_t, InputError> SubpixelModel::iterate(double lambda, std::uint64_t source_limit,
                                                                std::uint64_t target_limit, bool interior_mode) {
  auto l = segmentation::nonnegative("Pass lambda", lambda);
  if (!l) return std::unexpected(l.error());
  if (source_limit > kMaxInt32 || target_limit > kMaxInt32)
    return fail("Pass source and target size limits must be nonnegative int32 values.");
  const float bound = *l;
  std::unordered_set<std::uint64_t> evaluated;
  std::uint64_t merges = 0;
  for (std::size_t r = 0; r < state_.regions.size(); ++r) {
    const SubpixelRegion& region = state_.regions[r];
    // Interior mode applies the source limit to interior pixels instead of all pixels, so a long
    // thin region can qualify despite its size. The count test drops regions emptied earlier.
    const bool qualifies = interior_mode ? region.count >= 1 && region.interior_count <= source_limit
                                         : region.count >= 1 && region.count <= source_limit;
    if (!qualifies) continue;
    // Starting at the bound with a strict comparison means a cost equal to lambda does not merge,
    // and the first of equally cheap neighbours wins.
    double best = static_cast<double>(bound);
    std::int32_t target = -1;
    const auto rs = static_cast<std::int32_t>(r);
    for (std::size_t i = 0; i < state_.regions[r].band.size(); ++i) {
      const std::uint32_t p = state_.regions[r].band[i];
      // The neighbour is read from the current labels, so a region that was merged away shows up
      // as the one that absorbed it.
      const std::int32_t candidate = state_.labels[p];
      if (candidate == rs) continue;
      // Many band pixels lead to the same neighbour, and the pair key keeps it from being priced
      // again. Source 3 and candidate 5 give 0x0000000300000005; the upper half holds the source,
      // so pairs cannot collide.
      const std::uint64_t key = (static_cast<std::uint64_t>(r) << 32) | static_cast<std::uint32_t>(candidate);
      if (evaluated.contains(key)) continue;
      if (state_.regions[static_cast<std::size_t>(candidate)].count > target_limit) continue;
      auto c = cost(rs, candidate, bound);
      if (!c) return std::unexpected(c.error());
      evaluated.insert(key);
      if (*c < best) {
        best = *c;
        target = candidate;
      }
    }
    // The merge waits until the band has been scanned, because it empties the very band the loop
    // walks over.
    if (target >= 0) {
      auto m = apply_merge(rs, target);
      if (!m) return std::unexpected(m.error());
      ++merges;
    }
  }
  return merges;
}

std::expected<void, InputError> SubpixelModel::rebuild(std::uint8_t connectivity) {
  return rebuild_with_progress(connectivity, {}, 0);
}

// Replaces the state with a fresh build from the current labels, dropping emptied regions and
// measuring colours again. The chosen connectivity is stored first, so later costs use the same
// neighbour table as the new bands. The old cost buffer is passed on for reuse, and the member
// lists are marked as outdated.
std::expected<void, InputError> SubpixelModel::rebuild_with_progress(std::uint8_t connectivity,
                                                                     const SegmentationCallback& callback,
                                                                     std::int32_t first_step) {
  connectivity_ = connectivity;
  std::vector<float> buffer = std::move(state_.pixel_costs);
  state_.pixel_costs.clear();
  auto state = subpixel::build(raster(), state_.labels, connectivity, weights_, std::move(buffer), callback,
                               static_cast<bool>(callback), first_step);
  if (!state) return std::unexpected(state.error());
  state_ = std::move(*state);
  members_valid_ = false;
  return {};
}

// Checked access to cost(). Lambda does not change a complete result; it sets the bound above
// which the early, partial value is returned. Equal identifiers are accepted here, unlike in
// merge().
std::expected<double, InputError> SubpixelModel::merge_cost(std::int64_t s, std::int64_t t, double lambda) {
  if (!active(s) || !active(t)) return fail("Merge source and target must be active region identifiers in the model.");
  auto l = segmentation::nonnegative("Merge lambda", lambda);
  if (!l) return std::unexpected(l.error());
  return cost(static_cast<std::int32_t>(s), static_cast<std::int32_t>(t), *l);
}

// Checked access to bounded_cost(). The budget must be finite and nonnegative, and a result above
// it is a lower estimate from the pixels read so far.
std::expected<double, InputError> SubpixelModel::boundary_cost(std::int64_t s, std::int64_t t, double budget) {
  if (!active(s) || !active(t)) return fail("Merge source and target must be active region identifiers in the model.");
  if (!std::isfinite(budget) || budget < 0) return fail("Boundary budget must be a finite nonnegative number.");
  return bounded_cost(static_cast<std::int32_t>(s), static_cast<std::int32_t>(t), budget);
}

// The public merge turns bad identifiers into errors, whereas apply_merge treats them as a broken
// invariant.
std::expected<void, InputError> SubpixelModel::merge(std::int64_t s, std::int64_t t) {
  if (!active(s) || !active(t)) return fail("Merge source and target must be active region identifiers in the model.");
  if (s == t) return fail("An applied merge needs distinct source and target regions.");
  return apply_merge(static_cast<std::int32_t>(s), static_cast<std::int32_t>(t));
}

// Labels may change here while counts, bands and costs do not follow, so a rebuild has to come
// next, as it does in optimize_model. The member lists are discarded for the same reason.
void SubpixelModel::repair_diagonal_contacts() {
  auto r = region_data::repair_diagonal_map(width_, height_, raster_, state_.labels);
  check_invariant(r.has_value(), "the model's own raster and labels always fit together");
  members_valid_ = false;
}

// Merges and colour changes leave region totals behind, so they are refreshed before the state is
// copied out. The model can be used further.
SubpixelState SubpixelModel::snapshot() {
  for (auto& region : state_.regions) refresh_costs(region);
  return state_;
}

// Like snapshot(), but hands the state over instead of copying it. It is limited to an expiring
// model, whose state is gone afterwards.
SubpixelState SubpixelModel::into_snapshot() && {
  for (auto& region : state_.regions) refresh_costs(region);
  return std::move(state_);
}

// Lets small regions, with fewer than three interior pixels, borrow the colour of a region with a
// larger interior. Labels and borders stay as they are; the colour and its index are copied.
// Candidate regions are not recoloured in the loop, but a small region's new colour does affect
// the blend costs of the small regions after it.
std::expected<void, InputError> SubpixelModel::select_with_progress(double margin, const SegmentationCallback& callback,
                                                                    bool reports, std::int32_t step) {
  auto m = segmentation::nonnegative("Color selection margin", margin);
  if (!m) return std::unexpected(m.error());
  const double margin_f = static_cast<double>(*m);
  std::vector<std::int32_t> candidates;
  for (std::size_t r = 0; r < state_.regions.size(); ++r)
    if (state_.regions[r].interior_count > 2) candidates.push_back(static_cast<std::int32_t>(r));
  // Puts the largest interiors first, so the later cut to 100 candidates keeps those. On equal
  // counts the higher identifier leads, which makes the order complete and the result repeatable.
  std::sort(candidates.begin(), candidates.end(), [&](std::int32_t a, std::int32_t b) {
    const auto ia = state_.regions[static_cast<std::size_t>(a)].interior_count;
    const auto ib = state_.regions[static_cast<std::size_t>(b)].interior_count;
    return ia != ib ? ia > ib : a > b;
  });
  if (candidates.size() > 20 && candidates.size() > 100) candidates.resize(100);
  const SegmentationCallback none;
  const SegmentationCallback& cb = reports ? callback : none;
  auto r = report(cb, step, 0);
  if (!r) return r;
  const std::size_t n = state_.regions.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (k % 4 == 0) {
      // A single region would divide by n - 1 = 0, so it reports 0. Otherwise the range runs from
      // 0 to 50 percent.
      const std::int32_t percent =
          n < 2 ? 0 : rounded_percent(50.0 * static_cast<double>(k), static_cast<double>(n - 1));
      r = report(cb, step, percent);
      if (!r) return r;
    }
    SubpixelRegion& region = state_.regions[k];
    if (region.interior_count >= 3) continue;
    refresh_costs(region);
    // A candidate has to beat the present cost by more than the margin. With cost 0.50 and margin
    // 0.05 the mark is 0.45; a candidate with interior error 0.10 gets a band budget of 0.35, and
    // a band of 0.20 lowers the mark to 0.30. An emptied region costs 0, so no candidate can beat
    // its mark.
    double best = region.region_cost - margin_f;
    std::int32_t chosen = -1;
    for (std::int32_t c : candidates) {
      const auto& colour = state_.regions[static_cast<std::size_t>(c)].reference_color;
      const double w = subpixel::interior_error(state_.regions[k], colour);
      // The interior error comes from stored sums and is cheap, so it weeds out candidates before
      // blends are fitted. Written as a negated comparison, the test also skips an error that is
      // not a number.
      if (!(w < best)) continue;
      auto b = bounded_cost(static_cast<std::int32_t>(k), c, best - w);
      if (!b) return std::unexpected(b.error());
      // A band sum cut off at the budget fails this test, so a partial value is never stored as
      // the best cost.
      if (w + *b < best) {
        best = w + *b;
        chosen = c;
      }
    }
    if (chosen >= 0) {
      state_.regions[k].reference_color = state_.regions[static_cast<std::size_t>(chosen)].reference_color;
      state_.regions[k].color_index = state_.regions[static_cast<std::size_t>(chosen)].color_index;
    }
  }
  return {};
}

std::expected<void, InputError> SubpixelModel::select_colors(double margin) {
  return select_with_progress(margin, {}, false, 0);
}

void SubpixelModel::project_colors(std::span<const float> palette, std::uint32_t minimum_interior) {
  subpixel::project_colors(state_.regions, palette, minimum_interior);
}

// Validates a palette given as doubles and a wide minimum before the shared projection runs; the
// limit check keeps the narrowing to 32 bits exact.
std::expected<void, InputError> SubpixelModel::project_palette(std::span<const double> palette,
                                                               std::uint64_t minimum_interior) {
  if (minimum_interior > kMaxInt32) return fail("Palette projection needs a nonnegative int32 minimumInteriorPixels.");
  auto colours = pixel_input::read_palette_colors(palette);
  if (!colours) return std::unexpected(colours.error());
  subpixel::project_colors(state_.regions, *colours, static_cast<std::uint32_t>(minimum_interior));
  return {};
}

// ---------------------------------------------------------------------------
// The schedule, colour selection and the shadow stage

namespace subpixel {
namespace {

constexpr std::uint64_t kMax = kMaxInt32;

// Limits for one merge pass. The source limit applies to the region being given up, in interior
// pixels if `interior` is set; the target limit applies to all pixels of the region that absorbs
// it.
struct Pass {
  std::uint64_t source_limit;
  std::uint64_t target_limit;
  bool interior;
};

// The first pass, then up to 20 more while the previous one merged anything;
// `grow` raises the limits by one with every repeat.
std::expected<void, InputError> run_phase(SubpixelModel& model, const SegmentationCallback& callback, std::int32_t step,
                                          double lambda, Pass pass, bool grow_source, bool grow_target) {
  // The pass is a local copy, so raised limits do not leak into the next phase. Starting from 1
  // and 1 with both growing, the limits go 1, 2, 3 and so on, up to 21 if every repeat still
  // follows a merge.
  auto merged = model.iterate(lambda, pass.source_limit, pass.target_limit, pass.interior);
  if (!merged) return std::unexpected(merged.error());
  for (int repeat = 0; repeat < 20 && *merged > 0; ++repeat) {
    auto r = report_labels(callback, step, rounded_percent(50.0 * repeat, 20.0), model.state().labels);
    if (!r) return r;
    // iterate() refuses limits above the int32 maximum, so a limit of kMax must not be combined
    // with its grow flag.
    if (grow_source) ++pass.source_limit;
    if (grow_target) ++pass.target_limit;
    merged = model.iterate(lambda, pass.source_limit, pass.target_limit, pass.interior);
    if (!merged) return std::unexpected(merged.error());
  }
  return {};
}

}  // namespace

// Runs the merge schedule from small to large: tiny regions join tiny ones, then tiny ones join
// any, then any join any. An optional round uses the wider neighbourhood, and a clean-up follows
// once diagonal contacts are repaired. The rebuilds in between renumber the regions and renew
// their colours, so no identifier may be carried from one phase to the next.
std::expected<SubpixelModel, InputError> optimize_model(const RasterView& raster, std::span<const std::int32_t> labels,
                                                        const Json& parameters, const SegmentationCallback& callback) {
  auto lambda = segmentation::parameter(parameters, "SubPixelSegmenter::lambda_f");
  if (!lambda) return std::unexpected(lambda.error());
  const double use24 = json_read::number_or_nan(parameters, "SubPixelSegmenter::use_connected_24_iteration");
  // A value that is not a number differs from both 0 and 1, so it is rejected here as well.
  if (use24 != 0.0 && use24 != 1.0) return fail("SubPixelSegmenter::use_connected_24_iteration must be 0 or 1.");
  // The flag is not used in this function; reading it now reports a wrong type before the long
  // optimisation starts.
  auto cluster = optional_flag(parameters, "clusterColors", "clusterColors must be a boolean when supplied.");
  if (!cluster) return std::unexpected(cluster.error());
  const double l = static_cast<double>(*lambda);

  auto r = report_labels(callback, -1, 0, labels);
  if (!r) return std::unexpected(r.error());
  auto created = SubpixelModel::create(raster, labels, parameters, 0, callback, true);
  if (!created) return std::unexpected(created.error());
  SubpixelModel model = std::move(*created);
  // Captures the model by reference, so each report shows the labels as they are at that moment.
  const auto say = [&](std::int32_t step) { return report_labels(callback, step, 0, model.state().labels); };
// Passes an error on from any expression that returns an expected value. The do-while makes it a
// single statement, and the macro is undefined again at the end of the function.
#define QUILLORY_TRY(expr)                                 \
  do {                                                     \
    auto result_ = (expr);                                 \
    if (!result_) return std::unexpected(result_.error()); \
  } while (0)
  QUILLORY_TRY(say(3));
  // Source and target limits grow together, so single pixels gather into small groups before large
  // regions can absorb them.
  QUILLORY_TRY(run_phase(model, callback, 3, l, {1, 1, false}, true, true));
  // Merged regions still carry the target's old colour. The build measures them again, so the next
  // phase prices merges against colours that fit the grown regions.
  QUILLORY_TRY(model.rebuild_with_progress(0, callback, 4));
  QUILLORY_TRY(say(7));
  QUILLORY_TRY(run_phase(model, callback, 7, l, {1, kMax, false}, true, false));
  QUILLORY_TRY(say(8));
  QUILLORY_TRY(run_phase(model, callback, 8, l, {kMax, kMax, false}, false, false));
  if (use24 == 1.0) {
    // The wider table makes bands broader and interiors smaller, which is why this round limits
    // sources by interior pixels. The second rebuild returns to eight neighbours for the phases
    // that follow.
    QUILLORY_TRY(model.rebuild_with_progress(1, callback, 9));
    QUILLORY_TRY(say(12));
    QUILLORY_TRY(run_phase(model, callback, 12, l, {20, kMax, true}, false, false));
    QUILLORY_TRY(model.rebuild_with_progress(0, callback, 13));
  }
  const std::size_t n = model.state().regions.size();
  // This loop only reports progress; the model does not change. One report stands for four
  // regions, so 200 * g / (n - 1) equals 50 * 4g / (n - 1) and ends at 50 or below: n = 5 gives 0
  // and 50.
  for (std::size_t g = 0; g < (n + 3) / 4; ++g) {
    const std::int32_t percent =
        n >= 2 ? rounded_percent(200.0 * static_cast<double>(g), static_cast<double>(n - 1)) : 0;
    QUILLORY_TRY(report_labels(callback, 16, percent, model.state().labels));
  }
  // Must come before the rebuild that follows, which brings counts, bands and costs back in line
  // with the edited labels. The last phase then gives regions of up to four pixels another chance
  // to merge.
  model.repair_diagonal_contacts();
  QUILLORY_TRY(say(17));
  QUILLORY_TRY(model.rebuild_with_progress(0, callback, 18));
  QUILLORY_TRY(say(21));
  QUILLORY_TRY(run_phase(model, callback, 21, l, {4, kMax, false}, false, false));
  QUILLORY_TRY(model.rebuild_with_progress(0, callback, 22));
  QUILLORY_TRY(say(25));
#undef QUILLORY_TRY
  return model;
}

// Does nothing unless a palette or clustering was asked for. Selection works on the measured
// colours first; projection then maps the regions without an index to the palette. In the reverse
// order the candidates would already be limited to palette colours.
std::expected<void, InputError> select_colors(SubpixelModel& model, const Json& parameters,
                                              const std::optional<std::vector<float>>& palette,
                                              const SegmentationCallback& callback) {
  auto cluster = optional_flag(parameters, "clusterColors", "clusterColors must be a boolean when supplied.");
  if (!cluster) return std::unexpected(cluster.error());
  if (!palette && !*cluster) return {};
  auto selected = model.select_with_progress(
      json_read::number_or_nan(parameters, "SubPixelSegmenter::color_cluster_margin"), callback, true, 46);
  if (!selected) return selected;
  // A minimum of 0 includes regions without interior pixels, so each non-empty region ends up with
  // a palette index.
  if (palette) model.project_colors(*palette, 0);
  return {};
}

// Optimisation and colour selection without the shadow stage or progress reports. The palette is
// validated first, so a bad one fails before the long work.
std::expected<SubpixelState, InputError> optimize_subpixel(const RasterView& raster,
                                                           std::span<const std::int32_t> labels, const Json& parameters,
                                                           const std::optional<std::vector<float>>& palette) {
  if (palette) {
    auto valid = segmentation::validate_palette(*palette);
    if (!valid) return std::unexpected(valid.error());
  }
  auto model = optimize_model(raster, labels, parameters, {});
  if (!model) return std::unexpected(model.error());
  auto selected = select_colors(*model, parameters, palette, {});
  if (!selected) return std::unexpected(selected.error());
  return std::move(*model).into_snapshot();
}

namespace {

// A wrapper that adds the shadow stage's palette to every report it passes on.
SegmentationCallback with_palette_callback(const SegmentationCallback& callback,
                                           const std::optional<std::vector<float>>& palette) {
  // The wrapper holds references to the callback and the palette, so it must not outlive either;
  // run_shadow_stage keeps both alive for its whole body. The update arrives as const, hence the
  // copy that receives the palette.
  if (!callback || !palette) return callback;
  return
      [&callback, &palette](std::int32_t stage, std::int32_t step, std::int32_t percent, const ProgressUpdate& update) {
        ProgressUpdate copy = update;
        copy.palette = std::span<const float>(*palette);
        return callback(stage, step, percent, copy);
      };
}

// Copies what the shadow measurement needs, in region order, so that feature list r belongs to
// region r.
std::vector<ShadowRegion> shadow_regions(const SubpixelState& state) {
  std::vector<ShadowRegion> out;
  out.reserve(state.regions.size());
  for (const auto& region : state.regions) {
    ShadowRegion s;
    s.pixels = region.band;
    s.sums = region.sums;
    s.squares = region.squares;
    s.color = region.reference_color;
    s.count = region.count;
    s.interior_count = region.interior_count;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

// Tries out the removal of shadow candidates and keeps it where the second tree agrees. It
// measures the cost around a candidate before and after its pixels go to the neighbours, writes
// the comparison into the features, and gives rejected candidates their pixels back. The accepted
// labels are then built into the final state.
std::expected<ShadowRefinement, InputError> refine_shadow_state_with_progress(
    const RasterView& raster, const SubpixelState& state, std::span<const ShadowFeatures> features,
    std::span<const std::uint8_t> classes, const Json& parameters, std::int32_t shadow_control,
    const SegmentationCallback& callback) {
  auto weights = read_self_weights(parameters);
  if (!weights) return std::unexpected(weights.error());
  if (classes.size() != state.regions.size() || features.size() != state.regions.size())
    return fail("Shadow refinement needs one feature list and one class per region.");
  if (state.labels.size() != raster.width * raster.height || raster.pixels.size() != state.labels.size() * 4)
    return fail("Shadow refinement needs one label per BGRA pixel.");
  for (std::int32_t l : state.labels)
    if (l < 0 || static_cast<std::size_t>(l) >= state.regions.size())
      return fail("Shadow refinement labels must identify existing regions.");

  ShadowRefinement out;
  out.features.assign(features.begin(), features.end());
  out.accepted.assign(classes.size(), 0);
  std::vector<std::int32_t> candidates;
  // Bit 0 marks a candidate, the same bit the reassignment reads. Without candidates the input
  // state is returned as it is, and the before and after states stay at their defaults.
  for (std::size_t r = 0; r < classes.size(); ++r)
    if (classes[r] & 1) candidates.push_back(static_cast<std::int32_t>(r));
  if (candidates.empty()) {
    out.state = state;
    return out;
  }
  const auto say = [&](std::int32_t step, std::int32_t percent, std::span<const std::int32_t> labels) {
    return report_labels(callback, step, percent, labels);
  };

  // The trial is measured with the wider neighbour table. The costs are passed as a copy, because
  // the input state belongs to the caller.
  auto s1 = build(raster, state.labels, 1, *weights, state.pixel_costs, callback, true, 32);
  if (!s1) return std::unexpected(s1.error());
  // Classes and features are indexed by region number. If the build split or joined regions, those
  // indices would no longer match, so a different count is an error.
  if (s1->regions.size() != classes.size())
    return fail("Shadow refinement needs labels that are already connected regions.");
  if (auto r = say(35, 0, s1->labels); !r) return std::unexpected(r.error());
  const std::size_t n_pixels = s1->labels.size();
  // For each candidate, `inside` holds all its pixels and `outside` the foreign pixels of its
  // band. The two cannot overlap, and they must be recorded now, since the labels are about to
  // change.
  std::vector<std::vector<std::uint32_t>> inside(candidates.size()), outside(candidates.size());
  std::vector<float> before(candidates.size(), 0.0f);
  {
    // Maps a region number to its place in the candidate list, or -1, so a single scan of the
    // image fills the lists.
    std::vector<std::int32_t> slot(classes.size(), -1);
    for (std::size_t c = 0; c < candidates.size(); ++c)
      slot[static_cast<std::size_t>(candidates[c])] = static_cast<std::int32_t>(c);
    for (std::size_t i = 0; i < n_pixels; ++i) {
      const std::int32_t c = slot[static_cast<std::size_t>(s1->labels[i])];
      if (c >= 0) inside[static_cast<std::size_t>(c)].push_back(static_cast<std::uint32_t>(i));
    }
  }
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const SubpixelRegion& region = s1->regions[static_cast<std::size_t>(candidates[c])];
    // The cost before is the interior error plus the stored costs of the whole band, foreign
    // pixels included.
    float sum = static_cast<float>(region.interior_cost);
    for (std::uint32_t p : region.band) {
      if (s1->labels[p] != candidates[c]) outside[c].push_back(p);
      sum += s1->pixel_costs[p];
    }
    before[c] = sum;
  }
  if (auto r = say(35, 1, s1->labels); !r) return std::unexpected(r.error());
  if (auto r = say(35, 2, s1->labels); !r) return std::unexpected(r.error());
  // Builds a trial labelling in which all candidates are dissolved together. The flags are the
  // classes, so a candidate's pixels go to unflagged neighbours and not to another candidate.
  auto reassigned =
      shadow_classification::reassign_shadow_pixels(raster.width, raster.height, raster.pixels, s1->labels, classes);
  if (!reassigned) return std::unexpected(reassigned.error());
  std::vector<std::int32_t> relabelled = std::move(reassigned->labels);
  out.proposals = std::move(reassigned->changes);
  if (auto r = say(35, 3, relabelled); !r) return std::unexpected(r.error());
  if (auto r = say(35, 4, relabelled); !r) return std::unexpected(r.error());
  // The first build settles the new regions with eight neighbours; the second measures them with
  // the wide table, so that the costs after compare with those before. Both may renumber regions,
  // which is why `relabelled` keeps the old numbering for later.
  auto s2 = build(raster, relabelled, 0, *weights, std::nullopt, callback, true, 36);
  if (!s2) return std::unexpected(s2.error());
  auto s3 = build(raster, s2->labels, 1, *weights, std::move(s2->pixel_costs), callback, true, 39);
  if (!s3) return std::unexpected(s3.error());
  if (auto r = say(42, 0, s3->labels); !r) return std::unexpected(r.error());

  const NeighborTable table24 = neighbor_table(1);
  BlendFit fit;
  // Prices the recorded pixels again under the trial state. Former interior pixels are now fitted
  // one by one as blends, as the region they belonged to is gone.
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    float after = 0;
    for (const auto* list : {&inside[c], &outside[c]})
      for (std::uint32_t p : *list) {
        auto cost = pixel_cost(raster, *s3, table24, *weights, p, -1, -1, fit);
        if (!cost) return std::unexpected(cost.error());
        after = static_cast<float>(*cost + static_cast<double>(after));
      }
    const std::size_t count = inside[c].size() + outside[c].size();
    ShadowFeatures& f = out.features[static_cast<std::size_t>(candidates[c])];
    const double a = static_cast<double>(before[c]), b = static_cast<double>(after);
    // These slots must be filled before the acceptance tree reads the list. With a cost of 2.0
    // before, 1.5 after and 10 pixels they become 2.0, 1.5, about 0.2 and 0.15 per pixel, a change
    // of -0.5 and about -0.05 per pixel.
    f[33] = a;
    f[34] = b;
    // A candidate always owns pixels; the guard keeps the ratios defined anyway.
    const float inverse = count == 0 ? 0.0f : 1.0f / static_cast<float>(count);
    f[35] = a * static_cast<double>(inverse);
    f[36] = b * static_cast<double>(inverse);
    f[37] = b - a;
    f[38] = count == 0 ? 0.0 : (b - a) / static_cast<double>(count);
  }
  if (auto r = say(42, 1, relabelled); !r) return std::unexpected(r.error());
  for (std::size_t c = 0; c < candidates.size(); ++c) {
    const auto k = candidates[c];
    if (shadow_classification::accept_shadow_features(out.features[static_cast<std::size_t>(k)], shadow_control) == 0) {
      // A rejected candidate gets back exactly the pixels it had. The number k is valid because
      // `relabelled` still uses the numbering from before the trial builds, and no other candidate
      // received those pixels.
      for (std::uint32_t p : inside[c]) relabelled[p] = k;
    } else {
      out.accepted[static_cast<std::size_t>(k)] = 1;
    }
  }
  if (auto r = say(42, 2, relabelled); !r) return std::unexpected(r.error());
  // The mix of dissolved and restored regions differs from the trial labelling, so regions and
  // costs are derived again, now with eight neighbours as in the rest of the model.
  auto connected = region_data::rebuild_connected_regions(raster.width, raster.pixels, relabelled, std::nullopt);
  if (!connected) return std::unexpected(connected.error());
  auto final_state = build(raster, connected->labels, 0, *weights, std::nullopt, callback, true, 43);
  if (!final_state) return std::unexpected(final_state.error());
  out.state = std::move(*final_state);
  out.before_state = std::move(*s1);
  out.after_state = std::move(*s3);
  return out;
}

// The same refinement with an empty callback, which turns the reports off.
std::expected<ShadowRefinement, InputError> refine_shadow_state(const RasterView& raster, const SubpixelState& state,
                                                                std::span<const ShadowFeatures> features,
                                                                std::span<const std::uint8_t> classes,
                                                                const Json& parameters, std::int32_t shadow_control) {
  return refine_shadow_state_with_progress(raster, state, features, classes, parameters, shadow_control, {});
}

// The full path: optimise, run the shadow stage if enabled, select colours, take the state.
// Palette, flags and raster sizes are checked up front, so bad input fails before any merging
// begins.
std::expected<SubpixelState, InputError> segment_subpixel_state(
    const RasterView& raster, const RasterView& second_raster, std::span<const std::int32_t> labels,
    const Json& parameters, const std::optional<std::vector<float>>& palette, const SegmentationCallback& callback) {
  if (palette) {
    auto valid = segmentation::validate_palette(*palette);
    if (!valid) return std::unexpected(valid.error());
  }
  auto shadowing = optional_flag(parameters, "shadowing", "shadowing must be a boolean when supplied.");
  if (!shadowing) return std::unexpected(shadowing.error());
  std::int32_t shadow_control = 0;
  if (*shadowing) {
    const double h = json_read::number_or_nan(parameters, "shadowControl");
    // The range is tested before the cast because converting a double outside int32 is undefined.
    // Comparing with trunc refuses fractions such as 1.5, and a missing or non-finite control is
    // an error instead of defaulting to 0.
    if (!std::isfinite(h) || std::trunc(h) != h || h < -2147483648.0 || h > 2147483647.0)
      return fail("Enabled shadowing requires an explicit int32 shadowControl.");
    shadow_control = static_cast<std::int32_t>(h);
    if (raster.width < 2 || raster.height < 2) return fail("Shadowing requires a prepared image of at least 2 by 2.");
    if (!second_raster_fits(second_raster, raster)) return fail(kSecondRasterSentence);
  }
  auto model = optimize_model(raster, labels, parameters, callback);
  if (!model) return std::unexpected(model.error());
  if (*shadowing) {
    auto stage = model->run_shadow_stage(second_raster, parameters, palette, shadow_control, callback);
    if (!stage) return std::unexpected(stage.error());
  }
  auto selected = select_colors(*model, parameters, palette, callback);
  if (!selected) return std::unexpected(selected.error());
  return std::move(*model).into_snapshot();
}

}  // namespace subpixel

// Prepares the model for the shadow trees and replaces its state with the refined one. Colours are
// settled first, regions that share a palette index are joined, and the image is measured and
// classified. It repeats the caller's size checks, since it can also be called on its own.
std::expected<void, InputError> SubpixelModel::run_shadow_stage(const RasterView& second_raster, const Json& parameters,
                                                                const std::optional<std::vector<float>>& palette,
                                                                std::int32_t shadow_control,
                                                                const SegmentationCallback& callback) {
  if (width_ < 2 || height_ < 2) return fail("Shadowing requires a prepared image of at least 2 by 2.");
  if (!second_raster_fits(second_raster, raster())) return fail(kSecondRasterSentence);
  auto cluster = optional_flag(parameters, "clusterColors", "clusterColors must be a boolean when supplied.");
  if (!cluster) return std::unexpected(cluster.error());
  // A given palette takes precedence over clustering. Either way the regions must have their
  // colours before the transfer below reads them.
  if (palette) {
    project_colors(*palette, 0);
  } else if (*cluster) {
    auto selected = select_with_progress(
        json_read::number_or_nan(parameters, "SubPixelSegmenter::color_cluster_margin"), callback, true, 26);
    if (!selected) return selected;
  }
  std::optional<std::vector<float>> stage_palette;
  std::vector<std::int32_t> labels = state_.labels;
  if (palette || *cluster) {
    TransferredPalette transferred = subpixel::transfer_subpixel_palette(state_, palette);
    // Uses palette indices as labels, so touching regions with the same index become one. Two
    // neighbouring regions that both map to entry 3 are measured as a single region afterwards.
    auto connected = region_data::rebuild_connected_regions(width_, raster_, transferred.pixel_indices, std::nullopt);
    if (!connected) return std::unexpected(connected.error());
    labels = std::move(connected->labels);
    stage_palette = std::move(transferred.palette);
  }
  // Wraps the callback for the build below, so its reports carry the stage palette; the later
  // reports use the plain callback. Without a palette it is just a copy.
  const SegmentationCallback wrapped = subpixel::with_palette_callback(callback, stage_palette);
  std::vector<float> buffer = std::move(state_.pixel_costs);
  state_.pixel_costs.clear();
  state_.labels = labels;
  members_valid_ = false;
  auto built = subpixel::build(raster(), labels, 0, weights_, std::move(buffer), wrapped, true, 27);
  if (!built) return std::unexpected(built.error());
  state_ = std::move(*built);
  // The new bands come from the eight-neighbour table, so the stored connectivity has to match
  // before further costs are priced.
  connectivity_ = 0;
  members_valid_ = false;

  if (auto r = report(callback, 30, 0); !r) return r;
  const std::vector<std::uint8_t> blurred =
      image_classification::blur_classifier_pixels(second_raster.width, second_raster.height, second_raster.pixels);
  if (auto r = report(callback, 30, 1); !r) return r;
  // The blurred raster may be wider than the model's, so its own width is passed along as the row
  // length.
  image_classification::GradientRecord gradients =
      image_classification::measure_classifier_gradients(width_, height_, raster_, blurred, second_raster.width);
  if (auto r = report(callback, 30, 2); !r) return r;
  // Taken after the build above, so bands, sums and labels belong to the same numbering; the
  // measurement checks that they fit together.
  const std::vector<ShadowRegion> regions = subpixel::shadow_regions(state_);
  const std::vector<double> g(gradients.gradient.begin(), gradients.gradient.end());
  const std::vector<double> l(gradients.laplacian.begin(), gradients.laplacian.end());
  auto measured =
      shadow_classification::measure_shadow_features(width_, height_, raster_, state_.labels, regions, g, l, 0);
  if (!measured) return std::unexpected(measured.error());
  if (auto r = report(callback, 30, 3); !r) return r;
  // One class per region in region order, as the refinement requires.
  std::vector<std::uint8_t> classes;
  classes.reserve(measured->features.size());
  for (const auto& f : measured->features) classes.push_back(shadow_classification::classify_shadow_features(f));
  if (auto r = report(callback, 30, 4); !r) return r;
  if (auto r = report(callback, 31, 0); !r) return r;
  if (auto r = report(callback, 31, 1); !r) return r;
  auto refined = subpixel::refine_shadow_state_with_progress(raster(), state_, measured->features, classes, parameters,
                                                             shadow_control, callback);
  if (!refined) return std::unexpected(refined.error());
  // The refined state was built with eight neighbours, whether or not there were candidates, so
  // connectivity_ stays correct. The labels may differ, so the member lists have to be made again
  // before the next merge.
  state_ = std::move(refined->state);
  members_valid_ = false;
  return {};
}

}  // namespace quillory
