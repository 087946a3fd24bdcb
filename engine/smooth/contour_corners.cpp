/*
 * Marks the corners of region contours. Each contour of at least seven nodes is turned into a list
 * of turn sizes, five consecutive turns around a node are condensed into features, and a decision
 * tree read from embedded text decides from them. The geometry is checked as a whole before
 * anything changes, and a refusal comes back as an error, while a malformed tree throws. Results
 * go into the node's kind and the flags of the contour's boundary record; contours can share
 * nodes, so a corner found on one fixes the node for the others too.
 */
#include "engine/smooth/contour_corners.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "engine/core/broken_invariant.h"
#include "engine/core/text_fields.h"
#include "quillory_embedded.h"

namespace quillory::contour_corners {
namespace {

enum class Test { turn, maximum, neighbor_min, outer_beyond, w, v };

// One tree node: the first child is taken when the test holds (a value
// below the threshold, or the position being the turn maximum).
struct TreeNode {
  Test test = Test::turn;
  double threshold = 0;
  std::array<std::variant<std::size_t, bool>, 2> child;  // node index, or the leaf's corner decision
};

using text_fields::split;

// Parsed on the first call and kept. Each line has five fields: id, test, threshold, the child
// taken when the test holds, and the other child.
const std::vector<TreeNode>& corner_tree() {
  static const std::vector<TreeNode> tree = [] {
    const auto broken = [](std::string_view line) {
      return BrokenInvariant("the built-in corner tree does not parse at: " + std::string(line));
    };
    std::vector<TreeNode> nodes;
    for (std::string_view line : split(embedded::corner_tree_txt(), '\n')) {
      if (line.empty()) continue;
      const auto f = split(line, '|');
      if (f.size() != 5) throw broken(line);
      std::size_t id = 0;
      // Ids must run 1, 2, 3 without gaps, since a child's id less one is used directly as its
      // index: "node 3" becomes index 2.
      if (std::from_chars(f[0].data(), f[0].data() + f[0].size(), id).ec != std::errc{} || id != nodes.size() + 1)
        throw broken(line);
      TreeNode node;
      if (f[1] == "maximum") {
        node.test = Test::maximum;
      } else {
        if (f[1] == "m")
          node.test = Test::turn;
        else if (f[1] == "min")
          node.test = Test::neighbor_min;
        else if (f[1] == "H")
          node.test = Test::outer_beyond;
        else if (f[1] == "w")
          node.test = Test::w;
        else if (f[1] == "v")
          node.test = Test::v;
        else
          throw broken(line);
        if (std::from_chars(f[2].data(), f[2].data() + f[2].size(), node.threshold).ec != std::errc{})
          throw broken(line);
      }
      for (int c = 0; c < 2; ++c) {
        const auto text = f[3 + c];
        std::size_t target = 0;
        if (text == "corner") {
          node.child[c] = true;
        } else if (text == "plain") {
          // A child must come later than its parent, so a walk down the tree cannot loop.
          node.child[c] = false;
        } else if (text.starts_with("node ") &&
                   std::from_chars(text.data() + 5, text.data() + text.size(), target).ec == std::errc{} &&
                   target > id) {
          node.child[c] = target - 1;
        } else {
          throw broken(line);
        }
      }
      nodes.push_back(node);
    }
    if (nodes.empty()) throw BrokenInvariant("the built-in corner tree is empty");
    // Children point forward to lines not yet read, so whether they exist can only be checked once
    // all nodes are in.
    for (const auto& n : nodes)
      for (const auto& c : n.child)
        if (const auto* t = std::get_if<std::size_t>(&c); t && *t >= nodes.size())
          throw BrokenInvariant("the built-in corner tree refers to a missing node");
    return nodes;
  }();
  return tree;
}

bool test_holds(const TreeNode& node, const CornerFeatures& f) {
  switch (node.test) {
    case Test::maximum: return f.is_maximum;
    case Test::turn: return f.m < node.threshold;
    case Test::neighbor_min: return f.neighbor_min < node.threshold;
    case Test::outer_beyond: return f.outer_beyond < node.threshold;
    case Test::w: return f.w < node.threshold;
    case Test::v: return f.v < node.threshold;
  }
  return false;
}

}  // namespace

// The turn at a node is 2 - 2cos of the angle between the unit directions into and out of it: 0
// going straight on, 2 at a right angle, 4 when doubling back. No arc cosine is needed, and left
// and right turns count alike.
std::vector<double> corner_turns(const Geometry& geometry, const std::vector<std::uint64_t>& contour) {
  const std::size_t n = contour.size();
  std::vector<std::array<double, 2>> dirs(n);
  for (std::size_t j = 0; j < n; ++j) {
    const Node& a = checked_at(geometry.nodes, contour[j]);
    const Node& b = checked_at(geometry.nodes, contour[(j + 1) % n]);
    double dx = b.x - a.x, dy = b.y - a.y;
    const double q = dx * dx + dy * dy;
    // Coinciding nodes leave a zero direction instead of a division by zero; the turn at both ends
    // of such a segment then comes out as 2.
    if (q > 0) {
      const double s = 1 / std::sqrt(q);
      dx *= s;
      dy *= s;
    }
    dirs[j] = {dx, dy};
  }
  std::vector<double> turns(n);
  for (std::size_t j = 0; j < n; ++j) {
    const auto& u = dirs[j];
    const auto& p = dirs[(j + n - 1) % n];
    turns[j] = 2 - 2 * (u[0] * p[0] + u[1] * p[1]);
  }
  return turns;
}

// Takes five consecutive turns, with m in the middle. For 0.1, 0.5, 2, 0.3, 0.2 the larger inner
// neighbour is l, so outer_beyond is h = 0.1; neighbor_min is 0.1, w is 1.1, and v, which leaves
// out the larger inner turn, is 0.6.
CornerFeatures corner_features(double h, double l, double m, double o, double g) {
  CornerFeatures f;
  f.m = m;
  const double top = std::max(std::max(std::max(std::max(h, l), m), o), g);
  // Ties count, so equal neighbouring turns can each be a maximum.
  f.is_maximum = m == top;
  f.neighbor_min = std::min(std::min(std::min(h, l), o), g);
  f.outer_beyond = l > o ? h : g;
  f.w = (h + g) + (l + o);
  const double x = l > o ? g : h;
  const double y = l > o ? h : g;
  f.v = (x + std::min(l, o)) + y;
  return f;
}

// A value equal to the threshold fails the test and takes the second child.
bool is_corner(const CornerFeatures& features) {
  const auto& tree = corner_tree();
  std::size_t at = 0;
  for (;;) {
    const TreeNode& node = tree[at];
    const auto& next = node.child[test_holds(node, features) ? 0 : 1];
    if (const bool* leaf = std::get_if<bool>(&next)) return *leaf;
    at = std::get<std::size_t>(next);
  }
}

namespace {

std::expected<void, InputError> check_puncture_input(const Geometry& geometry) {
  if (geometry.nodes.empty() || geometry.regions.empty())
    return pixel_input::fail("Corner puncturing needs shared nodes and region contours.");
  for (const Node& node : geometry.nodes) {
    if (!std::isfinite(node.x) || !std::isfinite(node.y))
      return pixel_input::fail("Corner puncturing needs finite coordinates, byte kinds and byte flags.");
  }
  for (const Region& region : geometry.regions) {
    if (region.contour.size() < 3 || region.boundary.size() != region.contour.size())
      return pixel_input::fail("Corner puncturing needs matching contour nodes and boundary records.");
    for (std::size_t j = 0; j < region.contour.size(); ++j) {
      // The cast turns a negative flag into a huge number, so one comparison covers both ends of
      // the byte range.
      if (region.contour[j] >= geometry.nodes.size() || static_cast<std::uint32_t>(region.boundary[j][0]) > 255)
        return pixel_input::fail("Corner puncturing needs existing node identifiers and byte boundary flags.");
    }
  }
  return {};
}

}  // namespace

// Checks before copying, so a refused geometry costs no copy.
std::expected<Geometry, InputError> puncture_contour_corners(const Geometry& geometry) {
  if (auto checked = check_puncture_input(geometry); !checked) return std::unexpected(checked.error());
  return puncture_contour_corners(Geometry(geometry));
}

std::expected<Geometry, InputError> puncture_contour_corners(Geometry&& geometry) {
  if (auto checked = check_puncture_input(geometry); !checked) return std::unexpected(checked.error());
  // Moved only after the check: on an error the caller's geometry is still intact.
  Geometry out = std::move(geometry);
  for (Region& region : out.regions) {
    const std::size_t n = region.contour.size();
    if (n < 7) continue;
    // Turns depend on positions alone, which the loop never changes, so marks made for earlier
    // regions don't influence later ones.
    const std::vector<double> t = corner_turns(out, region.contour);
    for (std::size_t i = 0; i < n; ++i) {
      const CornerFeatures f =
          corner_features(t[(i + n - 2) % n], t[(i + n - 1) % n], t[i], t[(i + 1) % n], t[(i + 2) % n]);
      // Flags are added to those already set, and the maximum is recorded whether or not the tree
      // finds a corner.
      if (f.is_maximum) region.boundary[i][0] |= kBoundaryTurnMaximum;
      if (is_corner(f)) {
        out.nodes[region.contour[i]].kind = kNodeFixed;
        region.boundary[i][0] |= kBoundaryCorner;
      }
    }
  }
  return out;
}

}  // namespace quillory::contour_corners
