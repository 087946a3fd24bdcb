#include "engine/smooth/contours.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <span>
#include <string>
#include <type_traits>

#include "engine/core/broken_invariant.h"

namespace quillory {

namespace {

constexpr double kMaxInt32 = 2147483647.0;

// ---------------------------------------------------------------- validation

struct Prepared {
  // The caller's 32-bit map is read where it is; a wider one is narrowed
  // into own_labels.
  std::vector<std::int32_t> own_labels;
  std::span<const std::int32_t> borrowed_labels;
  std::vector<std::int32_t> counts;
  std::vector<std::int32_t> colors;
  Palette palette;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool anti_alias = false;
  std::vector<std::int64_t> first_pixel;  // per region, row-major index
};

bool whole_dimension(double v) { return std::isfinite(v) && v >= 2.0 && v <= kMaxInt32 && std::floor(v) == v; }

template <class Input>
std::expected<Prepared, InputError> prepare(const Input& in) {
  if (!whole_dimension(in.width) || !whole_dimension(in.height) || in.width * in.height > kMaxInt32) {
    return pixel_input::fail("Contour extraction needs int32 dimensions of at least 2 by 2.");
  }
  if (!in.anti_alias) return pixel_input::fail("Contour extraction requires antiAlias: true or false.");
  const auto w = static_cast<std::int64_t>(in.width);
  const auto h = static_cast<std::int64_t>(in.height);
  const std::size_t pixels = static_cast<std::size_t>(w * h);
  if (in.labels.size() != pixels || in.counts.empty() || in.counts.size() > pixels ||
      in.colors.size() != in.counts.size()) {
    return pixel_input::fail(
        "Contour extraction needs pixel labels, region counts and one color identifier per region.");
  }
  auto palette = pixel_input::read_palette_colors(in.palette);
  if (!palette) return std::unexpected(palette.error());

  const std::int64_t regions = static_cast<std::int64_t>(in.counts.size());
  std::vector<std::int64_t> tally(in.counts.size(), 0);
  std::vector<std::int64_t> first(in.counts.size(), -1);
  std::int64_t next_new = 0;
  for (std::size_t p = 0; p < pixels; ++p) {
    const std::int64_t l = in.labels[p];
    if (l < 0 || l >= regions) return pixel_input::fail("Contour labels must identify existing regions.");
    if (first[l] < 0) {
      if (l != next_new) return pixel_input::fail("Contour regions must follow first row-major encounter order.");
      first[l] = static_cast<std::int64_t>(p);
      ++next_new;
    }
    ++tally[l];
  }
  const std::int64_t palette_colors = static_cast<std::int64_t>(palette->size() / 4);
  for (std::size_t r = 0; r < in.counts.size(); ++r) {
    if (in.counts[r] == 0 || in.counts[r] != tally[r]) {
      return pixel_input::fail("Contour counts must match nonempty pixel regions.");
    }
    if (in.colors[r] < 0 || in.colors[r] >= palette_colors) {
      return pixel_input::fail("Contour colors must identify existing palette entries.");
    }
  }

  // Four-connectivity: one flood fill per region must reach all its pixels.
  {
    std::vector<std::uint8_t> reached(pixels, 0);
    std::vector<std::uint8_t> filled(in.counts.size(), 0);
    // The frontier only (the order of a fill does not matter here), in
    // 32-bit pixel numbers: a region can hold nearly the whole image.
    std::vector<std::uint32_t> frontier;
    for (std::size_t p = 0; p < pixels; ++p) {
      if (reached[p]) continue;
      const std::int64_t l = in.labels[p];
      if (filled[l]) return pixel_input::fail("Contour regions must be four-connected.");
      filled[l] = 1;
      reached[p] = 1;
      frontier.assign(1, static_cast<std::uint32_t>(p));
      while (!frontier.empty()) {
        const std::size_t q = frontier.back();
        frontier.pop_back();
        const std::int64_t x = static_cast<std::int64_t>(q) % w, y = static_cast<std::int64_t>(q) / w;
        const std::int64_t nbr[4][2] = {{x - 1, y}, {x, y + 1}, {x + 1, y}, {x, y - 1}};
        for (const auto& n : nbr) {
          if (n[0] < 0 || n[0] >= w || n[1] < 0 || n[1] >= h) continue;
          const std::size_t np = static_cast<std::size_t>(n[1] * w + n[0]);
          if (!reached[np] && in.labels[np] == l) {
            reached[np] = 1;
            frontier.push_back(static_cast<std::uint32_t>(np));
          }
        }
      }
    }
  }

  Prepared out;
  out.width = w;
  out.height = h;
  out.anti_alias = *in.anti_alias;
  out.palette = std::move(*palette);
  out.first_pixel = std::move(first);
  // Every value below fits: labels are below the region count, which is at
  // most the int32 pixel count; counts equal tallies; colours index the palette.
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(in.labels[0])>, std::int32_t>) {
    out.borrowed_labels = in.labels;
  } else {
    out.own_labels.assign(in.labels.begin(), in.labels.end());
  }
  out.counts.assign(in.counts.begin(), in.counts.end());
  out.colors.assign(in.colors.begin(), in.colors.end());
  return out;
}

// ------------------------------------------------------------------ tracing

class Extractor {
 public:
  explicit Extractor(Prepared p)
      : p_(std::move(p)),
        labels_(p_.own_labels.empty() ? p_.borrowed_labels : std::span<const std::int32_t>(p_.own_labels)),
        cw_(p_.width + 1),
        ch_(p_.height + 1),
        grid_(static_cast<std::size_t>(cw_ * ch_), kNoNode) {}

  Geometry run() {
    build_grid_nodes();
    visit_.assign(geometry_.nodes.size(), -1);
    geometry_.regions.resize(p_.counts.size());
    traced_.resize(p_.counts.size());
    for (std::size_t r = 0; r < p_.counts.size(); ++r) {
      init_region(r);
      trace_region(static_cast<std::int32_t>(r));
    }
    // The corner maps serve the tracing only; the thinning and compaction
    // that follow are the extraction's peak.
    std::vector<std::uint32_t>().swap(grid_);
    std::vector<std::int32_t>().swap(visit_);
    for (Node& n : geometry_.nodes) {
      if ((n.flags & kFlagBorder) && n.kind != kNodeFixed) n.flags |= kFlagRemoved;
    }
    if (!p_.anti_alias) {
      for (const std::vector<std::uint64_t>& c : traced_) thin_staircases(c);
    }
    compact_and_rebuild();
    assign_parents();
    return std::move(geometry_);
  }

 private:
  std::int32_t label_at(std::int64_t x, std::int64_t y) const {
    if (x < 0 || y < 0 || x >= p_.width || y >= p_.height) return -1;
    return labels_[static_cast<std::size_t>(y * p_.width + x)];
  }
  std::size_t corner(std::int64_t x, std::int64_t y) const { return static_cast<std::size_t>(y * cw_ + x); }

  void add_node(std::int64_t x, std::int64_t y) {
    const std::int32_t l[4] = {label_at(x - 1, y - 1), label_at(x, y - 1), label_at(x - 1, y), label_at(x, y)};
    int equal_pairs = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) equal_pairs += l[i] == l[j];
    const bool border = x == 0 || x == p_.width || y == 0 || y == p_.height;
    const bool image_corner = (x == 0 || x == p_.width) && (y == 0 || y == p_.height);
    Node n;
    n.x = static_cast<double>(x);
    n.y = static_cast<double>(y);
    n.kind = (equal_pairs < 2 || image_corner) ? kNodeFixed : kNodeFree;
    n.flags = border ? kFlagBorder : 0;
    grid_[corner(x, y)] = static_cast<std::uint32_t>(geometry_.nodes.size());
    geometry_.nodes.push_back(n);
  }

  // Whether an inner corner is where regions meet.
  bool junction(std::int64_t x, std::int64_t y) const {
    const std::int32_t a = label_at(x - 1, y - 1);
    return a != label_at(x, y - 1) || a != label_at(x - 1, y) || a != label_at(x, y);
  }

  void build_grid_nodes() {
    const std::int64_t w = p_.width, h = p_.height;
    // Counted first: the list stays beside the corner maps through the tracing.
    std::size_t inner = 0;
    for (std::int64_t y = 1; y < h; ++y)
      for (std::int64_t x = 1; x < w; ++x) inner += junction(x, y) ? 1 : 0;
    geometry_.nodes.reserve(static_cast<std::size_t>(2 * (h + 1) + 2 * (w - 1)) + inner);
    for (std::int64_t y = 0; y <= h; ++y) add_node(0, y);
    for (std::int64_t y = 0; y <= h; ++y) add_node(w, y);
    for (std::int64_t x = 1; x < w; ++x) add_node(x, 0);
    for (std::int64_t x = 1; x < w; ++x) add_node(x, h);
    for (std::int64_t y = 1; y < h; ++y) {
      for (std::int64_t x = 1; x < w; ++x) {
        if (junction(x, y)) add_node(x, y);
      }
    }
  }

  void init_region(std::size_t r) {
    Region& region = geometry_.regions[r];
    region.pixel_count = p_.counts[r];
    region.color_index = p_.colors[r];
    for (int c = 0; c < 4; ++c) {
      const double unit = p_.palette[static_cast<std::size_t>(p_.colors[r]) * 4 + c];
      region.bgra[c] = static_cast<std::uint8_t>(std::trunc(unit * 255.0 + 0.5));
    }
    region.parent = -1;
  }

  struct Step {
    std::int64_t nx, ny;   // next corner
    std::int64_t bx, by;   // the region's own pixel, right of the step
    std::int32_t a_label;  // the label across the step
    bool visited;          // the next corner was already left by this trace
  };

  // Follows the region's outer boundary with the region on the right of
  // every step. A corner with two usable steps is a pinch where the region
  // touches itself diagonally; there the trace turns around the pixel along
  // which it arrived, and the corner stays unmarked so it can be passed twice.
  void trace_region(std::int32_t r) {
    const std::int64_t first = p_.first_pixel[r];
    std::int64_t x = first % p_.width, y = first / p_.width;
    std::vector<std::uint64_t>& contour = traced_[r];
    std::vector<std::int32_t> edge_neighbors;
    std::optional<std::pair<std::int64_t, std::int64_t>> remembered_b;
    // Each corner is left at most twice (pinch corners), so this bounds the trace.
    const std::size_t limit = grid_.size() * 2 + 8;
    for (std::size_t guard = 0;; ++guard) {
      check_invariant(guard < limit, "contour trace terminates");
      Step usable[4];
      int count = 0;
      // Left, down, right, up; B is right of the step, A left of it.
      const Step steps[4] = {
          {x - 1, y, x - 1, y - 1, label_at(x - 1, y), false},
          {x, y + 1, x - 1, y, label_at(x, y), false},
          {x + 1, y, x, y, label_at(x, y - 1), false},
          {x, y - 1, x, y - 1, label_at(x - 1, y - 1), false},
      };
      for (const Step& s : steps) {
        if (s.nx < 0 || s.ny < 0 || s.nx >= cw_ || s.ny >= ch_) continue;
        if (grid_[corner(s.nx, s.ny)] == kNoNode) continue;
        if (label_at(s.bx, s.by) != r || s.a_label == r) continue;
        usable[count] = s;
        usable[count].visited = visit_[grid_[corner(s.nx, s.ny)]] == r;
        ++count;
      }
      check_invariant(count > 0, "contour continuation");
      contour.push_back(static_cast<std::uint64_t>(grid_[corner(x, y)]));
      const Step* next = nullptr;
      if (count == 1) {
        visit_[grid_[corner(x, y)]] = r;
        next = &usable[0];
      } else if (!remembered_b) {
        for (int i = 0; i < count && !next; ++i) {
          if (!usable[i].visited) next = &usable[i];
        }
      } else {
        for (int i = 0; i < count && !next; ++i) {
          if (usable[i].bx == remembered_b->first && usable[i].by == remembered_b->second) next = &usable[i];
        }
      }
      check_invariant(next != nullptr, "contour continuation");
      edge_neighbors.push_back(next->a_label);
      if (next->visited) break;  // back where the trace began: the contour is closed
      remembered_b = std::pair(next->bx, next->by);
      x = next->nx;
      y = next->ny;
    }

    // Sized exactly: every region's traced lists stay until the compaction.
    contour.shrink_to_fit();
    Region& region = geometry_.regions[r];
    region.boundary.clear();
    region.boundary.reserve(edge_neighbors.size());
    for (std::int32_t n : edge_neighbors) region.boundary.push_back({0, n, 1});
    for (std::int32_t n : edge_neighbors) {
      if (n >= 0) region.neighbors.push_back(n);
    }
    std::sort(region.neighbors.begin(), region.neighbors.end());
    region.neighbors.erase(std::unique(region.neighbors.begin(), region.neighbors.end()), region.neighbors.end());
    // Gathered one per boundary step, kept one per neighbour: the room for
    // the rest would stay with the graph through every later stage.
    region.neighbors.shrink_to_fit();
  }

  // Removes the inner nodes of straight runs and regular staircases of unit
  // steps on images with hard edges, so later stages see fewer nodes.
  void thin_staircases(const std::vector<std::uint64_t>& c) {
    struct Pattern {
      int steps;
      std::uint32_t bits;
      std::uint32_t keep;
      int min_run;
    };
    static constexpr Pattern kPatterns[] = {
        {5, 0x0, 0x21, 5},        {9, 0xaa, 0x249, 9},   {9, 0x92, 0x249, 9},
        {13, 0x1111, 0x2121, 13}, {10, 0x84, 0x421, 10}, {10, 0x14a, 0x421, 10},
    };
    const std::size_t n = c.size();
    if (n < 20) return;
    std::uint32_t run = 0, bx = 0, by = 0;
    std::int64_t last_dx = 0, last_dy = 0;
    auto reset = [&] {
      run = bx = by = 0;
      last_dx = last_dy = 0;
    };
    std::vector<Node>& nodes = geometry_.nodes;
    for (std::size_t i = 1; i <= n + 30; ++i) {
      Node& a = nodes.at(c[(i - 1) % n]);
      const Node& b = nodes.at(c[i % n]);
      if ((a.flags & kFlagRemoved) || (b.flags & kFlagBorder) || a.kind == kNodeFixed || b.kind == kNodeFixed) {
        reset();
        continue;
      }
      if (i >= 31) a.flags |= kFlagBorder;
      const auto dx = static_cast<std::int64_t>(std::floor(a.x - b.x + 0.5));
      const auto dy = static_cast<std::int64_t>(std::floor(a.y - b.y + 0.5));
      if ((dx != 0 && last_dx != 0 && dx != last_dx) || (dy != 0 && last_dy != 0 && dy != last_dy)) {
        run = bx = by = 0;
      }
      if (dx != 0) last_dx = dx;
      if (dy != 0) last_dy = dy;
      bx = 2 * bx + (dx != 0 ? 1u : 0u);
      by = 2 * by + (dy != 0 ? 1u : 0u);
      run = std::min<std::uint32_t>(run + 1, 31);
      const Pattern* match = nullptr;
      for (const Pattern& pat : kPatterns) {
        if (run < static_cast<std::uint32_t>(pat.min_run)) continue;
        const std::uint32_t mask = (1u << pat.steps) - 1;
        if ((bx & mask) == pat.bits || (by & mask) == pat.bits) {
          match = &pat;
          break;
        }
      }
      if (!match) continue;
      for (int k = 0; k <= match->steps; ++k) {
        if (!(match->keep >> k & 1u)) {
          const std::size_t pos = (i + n * 2 - static_cast<std::size_t>(k)) % n;
          nodes.at(c[pos]).flags |= kFlagRemoved | kFlagBorder;
        }
      }
      reset();
    }
  }

  // The graph is sized exactly here: smoothing takes it over as it is, and
  // room left over from tracing would be carried through every later stage.
  void compact_and_rebuild() {
    std::vector<std::uint32_t> renumber(geometry_.nodes.size(), kNoNode);
    std::vector<Node> kept;
    kept.reserve(static_cast<std::size_t>(std::count_if(geometry_.nodes.begin(), geometry_.nodes.end(),
                                                        [](const Node& n) { return !(n.flags & kFlagRemoved); })));
    for (std::size_t i = 0; i < geometry_.nodes.size(); ++i) {
      if (geometry_.nodes[i].flags & kFlagRemoved) continue;
      renumber[i] = static_cast<std::uint32_t>(kept.size());
      kept.push_back(geometry_.nodes[i]);
    }
    geometry_.nodes = std::move(kept);
    for (std::size_t r = 0; r < geometry_.regions.size(); ++r) {
      Region& region = geometry_.regions[r];
      const std::vector<std::uint64_t>& c = traced_[r];
      const std::vector<BoundaryRecord> traced_boundary = std::move(region.boundary);
      std::vector<std::size_t> positions;
      for (std::size_t p = 0; p < c.size(); ++p) {
        if (renumber[c[p]] != kNoNode) positions.push_back(p);
      }
      // Junctions and image corners are never removed and every match keeps
      // both ends of its run, so each region keeps at least one node.
      check_invariant(!positions.empty(), "thinned contour keeps a node");
      region.contour = std::vector<std::uint64_t>();
      region.contour.reserve(positions.size());
      region.boundary = std::vector<BoundaryRecord>();
      region.boundary.reserve(positions.size());
      for (std::size_t k = 0; k < positions.size(); ++k) {
        const std::size_t p = positions[k];
        region.contour.push_back(static_cast<std::uint64_t>(renumber[c[p]]));
        const std::size_t count = k == 0 ? c.size() - positions.back() + p : p - positions[k - 1];
        BoundaryRecord record = traced_boundary[p];
        record[2] = static_cast<std::int32_t>(count);
        region.boundary.push_back(record);
      }
      // The traced contour goes as its thinned one comes.
      std::vector<std::uint64_t>().swap(traced_[r]);
    }
  }

  void assign_parents() {
    std::vector<Region>& regions = geometry_.regions;
    for (std::size_t r = 0; r < regions.size(); ++r) {
      for (std::int32_t q : regions[r].neighbors) {
        const std::vector<std::int32_t>& theirs = regions[static_cast<std::size_t>(q)].neighbors;
        if (!std::binary_search(theirs.begin(), theirs.end(), static_cast<std::int32_t>(r))) {
          regions[r].parent = q;
          break;
        }
      }
    }
  }

  Prepared p_;
  std::span<const std::int32_t> labels_;
  std::int64_t cw_, ch_;
  // Node numbers by corner: fewer than 2^32 - 1 of them, as the corners of
  // an image of at most 2^31 - 1 pixels are.
  static constexpr std::uint32_t kNoNode = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> grid_;
  // The region whose trace last left each node, by node number: a trace
  // only ever stands on corners that hold nodes, far fewer than corners.
  std::vector<std::int32_t> visit_;
  std::vector<std::vector<std::uint64_t>> traced_;
  Geometry geometry_;
};

}  // namespace

namespace contours {

std::expected<Geometry, InputError> extract_contours(const ContourInput& input) {
  auto prepared = prepare(input);
  if (!prepared) return std::unexpected(prepared.error());
  return Extractor(std::move(*prepared)).run();
}

std::expected<Geometry, InputError> extract_contours(const ContourLabels& input) {
  auto prepared = prepare(input);
  if (!prepared) return std::unexpected(prepared.error());
  return Extractor(std::move(*prepared)).run();
}

}  // namespace contours
}  // namespace quillory
