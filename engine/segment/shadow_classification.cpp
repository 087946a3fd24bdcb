/*
 * Measures a list of numeric features for each region of a labelled BGRA raster, judges such lists
 * with two built-in decision trees, and hands the pixels of flagged regions over to unflagged
 * neighbours. Measuring goes in passes that build on each other: sums over the pixels, then mean,
 * covariance and main colour direction per region, then the distance from that direction, and last
 * the features that compare a region with others. The trees are parsed on first use and walked
 * from node 1 to a leaf. Reassignment takes its flags from the caller and reads bit 0 of each.
 */
#include "engine/segment/shadow_classification.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/core/broken_invariant.h"
#include "engine/core/text_fields.h"
#include "engine/core/work_pool.h"
#include "engine/palette/blend_solver.h"
#include "engine/palette/blending.h"
#include "engine/palette/palette.h"
#include "quillory_embedded.h"

namespace quillory::shadow_classification {
namespace {

using pixel_input::fail;

// Regions described on one thread at a time: most are small, and each looks
// through every large region for the nearest colour.
constexpr std::size_t kRegionsPerRange = 256;
// Neighbour labels gathered before they are first sorted out.
constexpr std::size_t kDistinctBatch = 64;

// One node of a fixed tree; children are node numbers (1-based) or leaves.
struct TreeNode {
  bool category = false;  // compare the category instead of a feature
  std::size_t feature = 0;
  double threshold = 0;
  std::int32_t value = 0;
  std::int32_t child[2] = {0, 0};  // > 0: node number; <= 0: leaf with result -child
};

using text_fields::split;

// The whole text must be used up: "12x" fails on the end pointer although its digits convert, and
// has by then written 12 to out. A leading space or plus sign fails too.
template <class T>
bool parse(std::string_view text, T& out) {
  return !text.empty() && std::from_chars(text.data(), text.data() + text.size(), out).ec == std::errc{} &&
         std::from_chars(text.data(), text.data() + text.size(), out).ptr == text.data() + text.size();
}

// Each line has five fields: number, test, value, first child, second child. For example,
// "1|feature 3|0.5|node 2|result 1" makes node 1 go on to node 2 when feature 3 is below 0.5 and
// end with 1 otherwise. Empty lines are skipped, and any other departure from the form throws.
std::vector<TreeNode> parse_tree(std::string_view table, const char* name, bool categories) {
  const auto broken = [name](std::string_view line) {
    return BrokenInvariant(std::string("the built-in ") + name + " does not parse at: " + std::string(line));
  };
  std::vector<TreeNode> nodes;
  for (std::string_view line : split(table, '\n')) {
    if (line.empty()) continue;
    const auto f = split(line, '|');
    if (f.size() != 5) throw broken(line);
    std::size_t id = 0;
    // Numbers must run 1, 2, 3 without gaps, because walk finds node n at index n - 1.
    if (!parse(f[0], id) || id != nodes.size() + 1) throw broken(line);
    TreeNode node;
    // In a tree that allows no categories, such a line falls through to the last branch and
    // throws.
    if (f[1] == "category" && categories) {
      node.category = true;
      if (!parse(f[2], node.value)) throw broken(line);
    } else if (f[1].starts_with("feature ")) {
      if (!parse(f[1].substr(8), node.feature) || node.feature >= kShadowFeatureCount || !parse(f[2], node.threshold))
        throw broken(line);
    } else {
      throw broken(line);
    }
    for (int c = 0; c < 2; ++c) {
      const auto text = f[3 + c];
      std::int32_t target = 0;
      // A child node must come after its parent, so a walk moves forward through the table and
      // cannot loop.
      if (text.starts_with("node ") && parse(text.substr(5), target) && static_cast<std::size_t>(target) > id) {
        node.child[c] = target;
      } else if (text == "result 0" || text == "result 1") {
        // Leaves are stored as 0 or -1, which cannot clash with node numbers, as those start at 1.
        node.child[c] = -(text.back() - '0');
      } else {
        throw broken(line);
      }
    }
    nodes.push_back(node);
  }
  if (nodes.empty()) throw BrokenInvariant(std::string("the built-in ") + name + " is empty");
  // Children point forward, so whether they exist can be checked only once all lines are read.
  for (const auto& n : nodes)
    for (std::int32_t c : n.child)
      if (c > static_cast<std::int32_t>(nodes.size()))
        throw BrokenInvariant(std::string("the built-in ") + name + " refers to a missing node");
  return nodes;
}

const std::vector<TreeNode>& region_model() {
  static const std::vector<TreeNode> tree = parse_tree(embedded::shadow_region_tree_txt(), "shadow region tree", false);
  return tree;
}

const std::vector<TreeNode>& acceptance_model() {
  static const std::vector<TreeNode> tree =
      parse_tree(embedded::shadow_acceptance_tree_txt(), "shadow acceptance tree", true);
  return tree;
}

// Follows the first child when the test holds and the second when it does not, until a child of 0
// or below gives the negated result.
std::uint8_t walk(const std::vector<TreeNode>& tree, std::span<const double> features, std::int32_t category) {
  std::int32_t at = 1;
  for (;;) {
    const TreeNode& node = tree.at(static_cast<std::size_t>(at - 1));
    bool first = false;
    if (node.category) {
      first = category == node.value;
    } else {
      // Parsing bounds the feature number by kShadowFeatureCount, but the caller's list may be
      // shorter than that.
      if (node.feature >= features.size()) throw BrokenInvariant("shadow tree feature index beyond the features given");
      first = features[node.feature] < node.threshold;  // NaN takes the second child
    }
    const std::int32_t next = node.child[first ? 0 : 1];
    if (next <= 0) return static_cast<std::uint8_t>(-next);
    at = next;
  }
}

// Reads four bytes without a bounds check, so callers must have matched the raster's size to the
// pixel. The channel order stays blue, green, red, alpha.
std::array<float, 4> unit_color(std::span<const std::uint8_t> bgra, std::size_t pixel) {
  const auto& unit = palette::byte_to_unit();
  const std::uint8_t* p = bgra.data() + pixel * 4;
  return {unit[p[0]], unit[p[1]], unit[p[2]], unit[p[3]]};
}

}  // namespace

// Power iteration on a 4 by 4 matrix stored row by row: normalise the vector, multiply it by the
// matrix, and take their dot product as the eigenvalue estimate. It ends when two estimates differ
// by less than the tolerance or at the pass limit. With 4 in the first cell, zeros elsewhere,
// start 0 and limit 10, pass 1 estimates 4 and pass 2 confirms it with direction (1, 0, 0, 0).
PrincipalDirection principal_color_direction(const std::array<float, 16>& c, float start, std::int32_t limit,
                                             float tolerance) {
  if (limit < 1) return {{1, 1, 1, 1}, start};
  std::array<float, 4> v{};
  // The row sums are the matrix applied to (1, 1, 1, 1), so the first multiplication is already
  // done here.
  for (int a = 0; a < 4; ++a) v[a] = ((c[a * 4] + c[a * 4 + 1]) + c[a * 4 + 2]) + c[a * 4 + 3];
  float previous = start;
  for (std::int32_t pass = 1;; ++pass) {
    double length_squared = 0;
    for (float x : v) length_squared += static_cast<double>(x) * static_cast<double>(x);
    const double length = std::sqrt(length_squared);
    // The smallest positive float is 2^-149, so a nonzero vector passes this test. A zero vector,
    // as a region of one flat colour can give, stays zero instead of being divided by zero.
    if (length > 0x1p-150) {
      const float inverse = static_cast<float>(1.0 / length);
      for (float& x : v) x *= inverse;
    }
    std::array<float, 4> t{};
    for (int a = 0; a < 4; ++a)
      t[a] = ((c[a * 4] * v[0] + c[a * 4 + 1] * v[1]) + c[a * 4 + 2] * v[2]) + c[a * 4 + 3] * v[3];
    double dot = 0;
    for (int a = 0; a < 4; ++a) dot += static_cast<double>(v[a]) * static_cast<double>(t[a]);
    const float lambda = static_cast<float>(dot);
    // The estimate handed back is the earlier of the two that agree. In the first pass it is
    // compared with start, so a start close to the answer ends the search at once.
    if (std::fabs(previous - lambda) < tolerance) return {v, previous};
    previous = lambda;
    if (pass >= limit) return {v, lambda};
    v = t;
  }
}

namespace {

// The measurement over gradients and Laplacians held as double or as float:
// every value is widened to double as it is read, so both give the same bits.
template <typename Value>
std::expected<ShadowMeasurement, InputError> measure_features(
    std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> bgra, std::span<const std::int32_t> labels,
    std::span<const ShadowRegion> regions, std::span<const Value> gradient, std::span<const Value> laplacian,
    float start_eigenvalue, WorkPool* pool) {
  const std::uint64_t n_pixels = width * height;
  if (labels.size() != n_pixels || bgra.size() / 4 != n_pixels || bgra.size() % 4 != 0 || gradient.size() != n_pixels ||
      laplacian.size() != n_pixels)
    return fail("Shadow measurement needs one label, gradient and Laplacian value per BGRA pixel.");
  // The labels index the per-region lists below without further checks, so a bad one must be
  // refused here.
  for (std::int32_t k : labels)
    if (k < 0 || static_cast<std::size_t>(k) >= regions.size())
      return fail("Shadow measurement labels must identify existing regions.");
  // These positions are later used to read the label map directly.
  for (const auto& region : regions)
    for (std::uint32_t p : region.pixels)
      if (p >= n_pixels) return fail("Shadow region pixels must lie inside the image.");

  const std::size_t r_count = regions.size();
  ShadowMeasurement out;
  out.features.assign(r_count, ShadowFeatures{});
  out.covariances.assign(r_count, std::array<float, 16>{});
  out.directions.assign(r_count, std::array<float, 4>{});
  std::vector<std::array<float, 16>> moments(r_count, std::array<float, 16>{});
  std::vector<std::array<float, 4>> means(r_count, std::array<float, 4>{});

  const std::vector<std::uint8_t> mask = blending::boundary_mask(width, height, labels);
  // One thread adds the pixels in raster order. Float sums depend on the order of addition, so
  // splitting this loop could change the last bits of the moments.
  for (std::size_t i = 0; i < n_pixels; ++i) {
    const auto k = static_cast<std::size_t>(labels[i]);
    ShadowFeatures& f = out.features[k];
    const double g = gradient[i], l = laplacian[i];
    f[0] += g;
    f[1] += l;
    f[7] += l;
    f[6] += std::sqrt(g);
    if (mask[i] == 0) f[10] += 1;
    const auto c = unit_color(bgra, i);
    auto& m = moments[k];
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b) m[a * 4 + b] += c[a] * c[b];
  }

  // The eigenvalue found for one region is the start for the next, which affects when the
  // iteration stops. The regions must therefore be taken in order, and the last value is handed
  // out with the result.
  float eigenvalue = start_eigenvalue;
  for (std::size_t k = 0; k < r_count; ++k) {
    const float j = 1.0f / static_cast<float>(regions[k].count);
    auto& m = means[k];
    // The mean uses the sums and count given with the region, while the moments were added up from
    // the labels. Both must describe the same pixels for the covariance to hold.
    for (int a = 0; a < 4; ++a) m[a] = regions[k].sums[a] * j;
    auto& cov = out.covariances[k];
    // Covariance is the mean product less the product of the means: for channel values 0.2 and 0.6
    // the variance is 0.2 - 0.4 * 0.4 = 0.04.
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b) cov[a * 4 + b] = moments[k][a * 4 + b] * j - m[a] * m[b];
    const PrincipalDirection pd = principal_color_direction(cov, eigenvalue, 10, 0.000001f);
    out.directions[k] = pd.direction;
    eigenvalue = pd.eigenvalue;
  }
  out.eigenvalue = eigenvalue;

  // A second pass over the pixels is needed because the means and directions are known only after
  // the first has ended.
  for (std::size_t i = 0; i < n_pixels; ++i) {
    const auto k = static_cast<std::size_t>(labels[i]);
    const auto c = unit_color(bgra, i);
    const auto& m = means[k];
    const auto& v = out.directions[k];
    // The position along the region's direction, measured from its mean. Red is added first, then
    // green, blue and alpha; another order may round differently.
    const float p = (((c[2] - m[2]) * v[2] + (c[1] - m[1]) * v[1]) + (c[0] - m[0]) * v[0]) + (c[3] - m[3]) * v[3];
    double residual = 0;
    for (int a = 0; a < 4; ++a) {
      // What is left after the projection is taken away, so feature 41 sums the squared distances
      // from the line through the mean.
      const float r = c[a] - (p * v[a] + m[a]);
      residual += static_cast<double>(r) * static_cast<double>(r);
    }
    out.features[k][41] += residual;
  }

  // This and the next function use the same weights but group the sums differently, so one colour
  // may give results that differ in the last bit. Merging them could move a neighbour between
  // features 19 and 20.
  const auto luma_own = [](const std::array<float, 4>& c) {
    return 0.3 * static_cast<double>(c[2]) + (0.59 * static_cast<double>(c[1]) + 0.11 * static_cast<double>(c[0]));
  };
  const auto luma_other = [](const std::array<float, 4>& c) {
    return 0.59 * static_cast<double>(c[1]) + (0.3 * static_cast<double>(c[2]) + 0.11 * static_cast<double>(c[0]));
  };
  // Each region's remaining features read the shared inputs and write its
  // own list only.
  const auto describe = [&](std::size_t k, std::vector<std::int32_t>& distinct) {
    const ShadowRegion& region = regions[k];
    ShadowFeatures& f = out.features[k];
    const double n = static_cast<double>(region.count);
    f[8] = n;
    f[2] = std::sqrt(f[0]);
    f[3] = std::sqrt(f[1]);
    f[4] = std::sqrt(f[0] / n);
    f[5] = std::sqrt(f[1] / n);
    // Features 25 to 32 are the first eight divided by the pixel count, so features 2 to 5 must be
    // filled in before this.
    for (int q = 0; q < 8; ++q) f[25 + q] = f[q] / n;
    f[9] = static_cast<double>(region.interior_count);

    // The region itself is not left out: with more than 10 interior pixels it finds itself at
    // distance 0. If no region is that large, 1e100 remains as the feature.
    double best = 1e100;
    for (const ShadowRegion& other : regions) {
      if (other.interior_count <= 10) continue;
      double d = 0;
      for (int a = 0; a < 4; ++a) {
        const double e = static_cast<double>(region.color[a]) - static_cast<double>(other.color[a]);
        d += e * e;
      }
      if (d < best) best = d;
    }
    f[39] = best;
    f[21] = luma_own(region.color);
    const float j = 1.0f / static_cast<float>(region.count);
    double spread = 0;
    // The sum of the four channel variances, from the squares given with the region.
    for (int a = 0; a < 4; ++a) spread += static_cast<double>(region.squares[a] * j - means[k][a] * means[k][a]);
    f[22] = spread;
    f[23] = static_cast<double>(region.interior_count) / static_cast<double>(region.pixels.size());

    // The neighbours only add whole counts, so their order does not show:
    // the labels are gathered and sorted out now and then, where a page's
    // ground, next to every letter, would search a long list at every band
    // pixel. A repeat of the last label is dropped at once.
    distinct.clear();
    // After each sorting the limit moves to twice the distinct labels plus 64: if 64 gathered
    // labels shrink to 10, the next sorting comes at 84. This keeps the sorting cost small against
    // the number of labels added.
    std::size_t sort_at = kDistinctBatch;
    const auto sort_out = [&distinct] {
      std::sort(distinct.begin(), distinct.end());
      distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    };
    std::uint64_t x_min = width, y_min = height, x_max = 0, y_max = 0;
    for (std::uint32_t p : region.pixels) {
      const std::int32_t label = labels[p];
      // After a sorting, back() is the largest label and not the last one seen. Skipping is still
      // right, since that label is in the list either way.
      if (distinct.empty() || distinct.back() != label) {
        distinct.push_back(label);
        if (distinct.size() >= sort_at) {
          sort_out();
          sort_at = 2 * distinct.size() + kDistinctBatch;
        }
      }
      const auto [x, y] = blend_solver::column_and_row(p, width);
      x_min = std::min(x_min, x);
      x_max = std::max(x_max, x);
      y_min = std::min(y_min, y);
      y_max = std::max(y_max, y);
    }
    sort_out();
    // The extents are differences without a plus one, so a list within a single row divides by
    // zero and gives infinity, or NaN for a single pixel. A NaN takes the second child in the
    // trees.
    f[24] = (static_cast<double>(x_max) - static_cast<double>(x_min)) /
            (static_cast<double>(y_max) - static_cast<double>(y_min));
    // Neighbours are the other labels met in the region's pixel list, so that list must reach
    // beyond the region to find any. One is taken off for the region's own label.
    f[11] = static_cast<double>(distinct.size()) - 1;
    for (std::int32_t label : distinct) {
      if (static_cast<std::size_t>(label) == k) continue;
      const ShadowRegion& other = regions[static_cast<std::size_t>(label)];
      if (other.interior_count == 0) f[12] += 1;
      // The size steps overlap: a neighbour of 12 pixels adds to features 13 and 14 but not to 15.
      if (other.count > 4) f[13] += 1;
      if (other.count > 9) f[14] += 1;
      if (other.count > 14) f[15] += 1;
      if (other.interior_count > 4) f[16] += 1;
      if (other.interior_count > 9) f[17] += 1;
      if (other.interior_count > 14) f[18] += 1;
      // Equal brightness counts with the darker neighbours.
      if (luma_other(other.color) > f[21]) {
        f[19] += 1;
      } else {
        f[20] += 1;
      }
    }
  };
  // Each range has its own label buffer, reused from region to region, so threads share no scratch
  // memory.
  WorkPool::split(pool, r_count, kRegionsPerRange, [&](std::size_t, std::size_t begin, std::size_t end) {
    std::vector<std::int32_t> distinct;
    for (std::size_t k = begin; k < end; ++k) describe(k, distinct);
  });
  return out;
}

}  // namespace

std::expected<ShadowMeasurement, InputError> measure_shadow_features(
    std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> bgra, std::span<const std::int32_t> labels,
    std::span<const ShadowRegion> regions, std::span<const double> gradient, std::span<const double> laplacian,
    float start_eigenvalue, WorkPool* pool) {
  return measure_features(width, height, bgra, labels, regions, gradient, laplacian, start_eigenvalue, pool);
}

std::expected<ShadowMeasurement, InputError> measure_shadow_features(
    std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> bgra, std::span<const std::int32_t> labels,
    std::span<const ShadowRegion> regions, std::span<const float> gradient, std::span<const float> laplacian,
    float start_eigenvalue, WorkPool* pool) {
  return measure_features(width, height, bgra, labels, regions, gradient, laplacian, start_eigenvalue, pool);
}

// The region tree is parsed without category tests, so the 0 passed here is not read.
std::uint8_t classify_shadow_features(std::span<const double> features) { return walk(region_model(), features, 0); }

std::uint8_t accept_shadow_features(std::span<const double> features, std::int32_t category) {
  return walk(acceptance_model(), features, category);
}

// Finds the unflagged region among the four direct neighbours whose pixel is closest in colour, by
// squared distance over all four channels. The result is empty when each neighbour is flagged or
// outside the image. The width must not be zero.
std::optional<ShadowProposal> write_shadow_proposal(std::uint64_t width, std::uint64_t height,
                                                    std::span<const std::uint8_t> bgra,
                                                    std::span<const std::int32_t> labels,
                                                    std::span<const std::uint8_t> flags, std::uint64_t pixel) {
  const std::uint64_t x = pixel % width, y = pixel / width;
  if (pixel >= labels.size() || bgra.size() < labels.size() * 4)
    throw BrokenInvariant("shadow proposal pixel outside the image");
  const auto c = unit_color(bgra, pixel);
  std::optional<ShadowProposal> best;
  const auto consider = [&](std::uint64_t q) {
    const std::int32_t label = checked_at(labels, q);
    if (label < 0) throw BrokenInvariant("negative shadow label");
    // Flagged regions are no targets, which also rules out the pixel's own region while that is
    // flagged.
    if (checked_at(flags, static_cast<std::size_t>(label)) & 1) return;
    const auto d = unit_color(bgra, q);
    const float db = c[0] - d[0], dg = c[1] - d[1], dr = c[2] - d[2], da = c[3] - d[3];
    const float cost = ((db * db + dg * dg) + dr * dr) + da * da;
    // The strict comparison keeps the first of equal costs, in the order left, right, up, down.
    if (!best || cost < best->cost) best = ShadowProposal{cost, label};
  };
  if (x > 0) consider(pixel - 1);
  if (x + 1 < width) consider(pixel + 1);
  if (y > 0) consider(pixel - width);
  if (y + 1 < height) consider(pixel + width);
  return best;
}

// Empties the flagged regions one after another, each time moving the pixel with the cheapest
// proposal. In a row labelled 0 1 1 2 with region 1 flagged and one channel at 0, 0.1, 0.8 and 1,
// the second pixel joins region 0 at cost 0.01. The third then compares 0.49 with 0.04 and joins
// region 2.
std::expected<ShadowReassignment, InputError> reassign_shadow_pixels(std::uint64_t width, std::uint64_t height,
                                                                     std::span<const std::uint8_t> bgra,
                                                                     std::span<const std::int32_t> labels,
                                                                     std::span<const std::uint8_t> flags) {
  const std::uint64_t n_pixels = width * height;
  // Zero width is refused because columns and rows are found by dividing by it.
  if (width == 0 || labels.size() != n_pixels || bgra.size() != n_pixels * 4)
    return fail("Shadow reassignment needs one label per BGRA pixel.");
  for (std::int32_t k : labels)
    if (k < 0 || static_cast<std::size_t>(k) >= flags.size())
      return fail("Shadow reassignment labels must identify regions with a shadow flag.");

  ShadowReassignment out;
  // Proposals are read from this working copy, so a pixel that has moved can pass its new region
  // on to its neighbours.
  out.labels.assign(labels.begin(), labels.end());
  std::vector<std::uint32_t> listed;
  std::vector<std::optional<ShadowProposal>> proposals;
  // UINT32_MAX marks a pixel that is not listed; it lets refresh find a neighbour's proposal
  // without a search.
  std::vector<std::uint32_t> position(n_pixels, UINT32_MAX);  // place of a listed pixel
  for (std::size_t r = 0; r < flags.size(); ++r) {
    if (!(flags[r] & 1)) continue;
    listed.clear();
    // Pixels move to unflagged regions only, so a flagged region whose turn comes later still
    // holds exactly its original pixels.
    for (std::size_t i = 0; i < n_pixels; ++i)
      if (out.labels[i] == static_cast<std::int32_t>(r)) listed.push_back(static_cast<std::uint32_t>(i));
    // A proposal depends only on the four neighbours, so after a change only
    // the changed pixel's neighbours need asking again.
    proposals.resize(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
      proposals[i] = write_shadow_proposal(width, height, bgra, out.labels, flags, listed[i]);
      position[listed[i]] = static_cast<std::uint32_t>(i);
    }
    while (!listed.empty()) {
      std::size_t chosen = listed.size();
      // The list stays in ascending order, so the strict comparison settles equal costs in favour
      // of the lowest pixel number.
      for (std::size_t i = 0; i < listed.size(); ++i)
        if (proposals[i] && (chosen == listed.size() || proposals[i]->cost < proposals[chosen]->cost)) chosen = i;
      // The pixels left touch nothing but flagged regions or the image edge. This happens, for
      // instance, when a flagged region is wholly enclosed by another with a higher number, which
      // has not been emptied yet.
      if (chosen == listed.size()) {
        for (std::uint32_t p : listed) position[p] = UINT32_MAX;
        return fail("Shadow region has no non-shadow boundary.");
      }
      const std::uint32_t p = listed[chosen];
      const ShadowProposal proposal = *proposals[chosen];
      // Both lists lose the same element, and each later pixel moves up one place, so the
      // positions from there on are written again.
      listed.erase(listed.begin() + static_cast<std::ptrdiff_t>(chosen));
      proposals.erase(proposals.begin() + static_cast<std::ptrdiff_t>(chosen));
      position[p] = UINT32_MAX;
      for (std::size_t i = chosen; i < listed.size(); ++i) position[listed[i]] = static_cast<std::uint32_t>(i);
      // The new label must be in place before the neighbours are refreshed, since their proposals
      // read it.
      out.labels[p] = proposal.label;
      // Changes are kept in the order they were made, so applying them to the input labels one by
      // one gives the final map.
      out.changes.push_back({p, proposal.label, proposal.cost});
      const std::uint64_t x = p % width, y = p / width;
      const auto refresh = [&](std::uint64_t q) {
        const std::uint32_t at = position[q];
        if (at != UINT32_MAX) proposals[at] = write_shadow_proposal(width, height, bgra, out.labels, flags, q);
      };
      if (x > 0) refresh(p - 1);
      if (x + 1 < width) refresh(p + 1);
      if (y > 0) refresh(p - width);
      if (y + 1 < height) refresh(p + width);
    }
  }
  return out;
}

}  // namespace quillory::shadow_classification
