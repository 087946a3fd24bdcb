/*
 * Fits one cubic Bézier to a stretch of a closed contour, and splits a longer stretch into
 * segments by trying such fits. fit_walk keeps the end nodes as they are, gives the interior nodes
 * parameters by chord length and picks a method by how many there are. The partition starts from
 * one-step keepers and, pass by pass, merges neighbours or shifts the boundary between them,
 * judging both by the errors of trial fits. Node positions are only read; the kind of interior
 * nodes is written when marking is asked for, which trial fits never do.
 */
#include "engine/fit/fitting.h"

#include <cmath>
#include <cstdlib>

#include "engine/core/broken_invariant.h"
#include "engine/core/numeric.h"
#include "engine/exact/extended_arithmetic.h"

namespace quillory::fitting {
namespace {

// Added to the diagonals of the least-squares systems, so that they can be solved even when the
// weights of all samples vanish.
constexpr double kRidge = 1e-5;
constexpr double kThird = 0.3333333333333333;

// With n = 10, s = 8 and e = 2, k is (6 + 9) / 10 = 1 and the end becomes 12; s = 25 and e = 3
// give k = 31 / 10 = 3 and 33. An end equal to the start spans nothing, so a full lap must be
// asked for as s + n.
std::int64_t unwrap_end(std::int64_t s, std::int64_t e, std::int64_t n) {
  if (e >= s) return e;
  const std::int64_t k = (s - e + n - 1) / n;
  return e + k * n;
}

// Reads node positions along a contour, positions taken modulo its length.
class ContourWalk {
 public:
  ContourWalk(std::span<const FitNode> nodes, std::span<const std::uint64_t> contour)
      : nodes_(nodes), contour_(contour), n_(static_cast<std::int64_t>(contour.size())) {
    check_invariant(n_ > 0, "fitting needs a nonempty contour");
  }
  std::int64_t length() const { return n_; }
  std::size_t node_id(std::int64_t position) const {
    const std::uint64_t id = contour_[static_cast<std::size_t>(euclid_rem(position, n_))];
    check_invariant(id < nodes_.size(), "fitting contour identifies an existing node");
    return static_cast<std::size_t>(id);
  }
  FitPoint at(std::int64_t position) const {
    const FitNode& node = nodes_[node_id(position)];
    return {node.x, node.y};
  }

 private:
  std::span<const FitNode> nodes_;
  std::span<const std::uint64_t> contour_;
  std::int64_t n_;
};

// Fills `out` (emptied first, its storage kept for the next call).
void fill_samples(const ContourWalk& walk, std::int64_t s, std::int64_t e, FitNode* marked_nodes, FittingSamples& out) {
  out.parameters.clear();
  out.positions.clear();
  const std::int64_t end = unwrap_end(s, e, walk.length());
  // Counts the nodes strictly between the ends: s = 8 and end = 12 leave positions 9, 10 and 11,
  // so m = 3. A single step has none and returns empty lists.
  const std::int64_t m = end - s - 1;
  if (m < 1) return;
  out.parameters.reserve(static_cast<std::size_t>(m));
  out.positions.reserve(static_cast<std::size_t>(m));
  FitPoint previous = walk.at(s);
  double sum = 0;
  for (std::int64_t i = 1; i <= m; ++i) {
    const FitPoint p = walk.at(s + i);
    const double dx = p.x - previous.x;
    const double dy = p.y - previous.y;
    // Running lengths are stored first, as the total is known only after the last chord. Nodes at
    // x = 0, 1, 3 and 4 store 1 and 3, which the total 4 turns into 0.25 and 0.75.
    sum += std::sqrt(dx * dx + dy * dy);
    out.parameters.push_back(sum);
    out.positions.push_back(p);
    if (marked_nodes) marked_nodes[walk.node_id(s + i)].kind = kFitCurveInterior;
    previous = p;
  }
  const FitPoint last = walk.at(end);
  const double dx = last.x - previous.x;
  const double dy = last.y - previous.y;
  sum += std::sqrt(dx * dx + dy * dy);
  // If all the nodes coincide the total is 0, and the parameters stay 0 instead of turning into
  // NaN.
  if (sum != 0) {
    const double inverse = 1 / sum;
    for (double& t : out.parameters) t *= inverse;
  }
}

FittingSamples samples_of(const ContourWalk& walk, std::int64_t s, std::int64_t e, FitNode* marked_nodes) {
  FittingSamples out;
  fill_samples(walk, s, e, marked_nodes, out);
  return out;
}

// Samples that all sit on an end point say nothing about the inner control
// points: every Bernstein weight that moves them vanishes, and the ridge alone
// would pull them to the coordinate origin.
bool without_spread(const FittingSamples& samples, FitPoint p0, FitPoint p3) {
  for (const FitPoint& c : samples.positions) {
    if (c != p0 && c != p3) return false;
  }
  return true;
}

// Gaussian elimination with partial pivoting (the upper row wins ties).
std::array<double, 4> solve4(std::array<std::array<double, 4>, 4> a, std::array<double, 4> b) {
  for (int col = 0; col < 4; ++col) {
    int pivot = col;
    for (int row = col + 1; row < 4; ++row) {
      if (std::abs(a[row][col]) > std::abs(a[pivot][col])) pivot = row;
    }
    if (pivot != col) {
      std::swap(a[pivot], a[col]);
      std::swap(b[pivot], b[col]);
    }
    for (int row = col + 1; row < 4; ++row) {
      const double factor = a[row][col] / a[col][col];
      for (int k = col; k < 4; ++k) a[row][k] -= factor * a[col][k];
      b[row] -= factor * b[col];
    }
  }
  std::array<double, 4> x{};
  for (int row = 3; row >= 0; --row) {
    double v = b[row];
    for (int k = row + 1; k < 4; ++k) v -= a[row][k] * x[k];
    x[row] = v / a[row][row];
  }
  return x;
}

// The cubic Bernstein weights at t, for the least-squares system and for the
// error of the fitted cubic alike.
struct CubicWeights {
  double a, b1, b2, d;  // (1-t)^3, 3(1-t)^2 t, 3(1-t) t^2, t^3
};

CubicWeights cubic_weights(double t) {
  const double u = 1 - t;
  return {u * u * u, 3 * (u * u) * t, 3 * u * (t * t), t * t * t};
}

// `samples` is scratch storage, reused from call to call.
IntervalFit fit_walk(const ContourWalk& walk, std::int64_t s, std::int64_t e, FitNode* marked_nodes,
                     FittingSamples& samples) {
  const std::int64_t end = unwrap_end(s, e, walk.length());
  const FitPoint p0 = walk.at(s);
  const FitPoint p3 = walk.at(end);
  IntervalFit fit;
  fit.points = {p0, walk.at(s + 1), walk.at(end - 1), p3};
  fill_samples(walk, s, e, marked_nodes, samples);
  const std::size_t m = samples.positions.size();
  if (m == 0) return fit;

  const bool flat = without_spread(samples, p0, p3);
  // No system is solved for one or two samples. With p0.x = 0 and p3.x = 4 the controls lie at 1
  // and 3, and the error compares a sample with the chord point at its own parameter, so t = 0.25
  // is held against x = 1.
  if (m <= 2) {
    // A straight curve with quarter-point controls; every sample counts.
    fit.points[1] = {0.25 * p3.x + 0.75 * p0.x, 0.25 * p3.y + 0.75 * p0.y};
    fit.points[2] = {0.75 * p3.x + 0.25 * p0.x, 0.75 * p3.y + 0.25 * p0.y};
    double error = 0;
    for (std::size_t i = 0; i < m; ++i) {
      const double t = samples.parameters[i];
      const double u = 1 - t;
      const FitPoint c = samples.positions[i];
      const double ex = u * p0.x + t * p3.x - c.x;
      const double ey = u * p0.y + t * p3.y - c.y;
      error += ex * ex + ey * ey;
    }
    fit.error = error;
    return fit;
  }

  if (m == 3) {
    // A quadratic through the three samples, raised to a cubic.
    double bb = 0;
    double rx = 0;
    double ry = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      const double t = samples.parameters[i];
      const double u = 1 - t;
      const double b = 2 * u * t;
      const FitPoint c = samples.positions[i];
      bb += b * b;
      rx += b * (c.x - (u * u * p0.x + t * t * p3.x));
      ry += b * (c.y - (u * u * p0.y + t * t * p3.y));
    }
    // The only unknown is the middle control q with weight b = 2ut, so the normal equation is a
    // plain division. With all parameters at 0 or 1, bb is 0 and the ridge alone keeps the divisor
    // above zero.
    const double diagonal = bb + kRidge;
    const FitPoint q{rx / diagonal, ry / diagonal};
    double error = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      const double t = samples.parameters[i];
      const double u = 1 - t;
      const double b = 2 * u * t;
      const FitPoint c = samples.positions[i];
      const double ex = c.x - (b * q.x + u * u * p0.x + t * t * p3.x);
      const double ey = c.y - (b * q.y + u * u * p0.y + t * t * p3.y);
      error += ex * ex + ey * ey;
    }
    fit.error = error;
    if (flat) {
      fit.points = {p0, p0, p3, p3};
      return fit;
    }
    // Raising the degree puts each inner control two thirds of the way from its end to q. For x
    // values p0 = 0, q = 3 and p3 = 6, p1 is 2, p2 is 4 and the last point is 3 * 4 - 6 = 6, which
    // is p3 again, in general up to rounding.
    const FitPoint p1{p0.x + (2 * (q.x - p0.x)) * kThird, p0.y + (2 * (q.y - p0.y)) * kThird};
    const FitPoint p2{2 * p1.x + ((p3.x + (p0.x - 2 * q.x)) * kThird - p0.x),
                      2 * p1.y + ((p3.y + (p0.y - 2 * q.y)) * kThird - p0.y)};
    fit.points = {p0, p1, p2, {3 * p2.x + (p0.x - 3 * p1.x), 3 * p2.y + (p0.y - 3 * p1.y)}};
    return fit;
  }

  double s11 = 0;
  double s12 = 0;
  double s22 = 0;
  std::array<double, 4> rhs{};
  for (std::size_t i = 0; i < m; ++i) {
    const auto [a, b1, b2, d] = cubic_weights(samples.parameters[i]);
    const FitPoint c = samples.positions[i];
    // The ends are fixed, so their share is taken off the sample and p1 and p2 are fitted to what
    // remains.
    const double rx = c.x - (a * p0.x + d * p3.x);
    const double ry = c.y - (a * p0.y + d * p3.y);
    s11 += b1 * b1;
    s12 += b1 * b2;
    s22 += b2 * b2;
    rhs[0] += b1 * rx;
    rhs[1] += b1 * ry;
    rhs[2] += b2 * rx;
    rhs[3] += b2 * ry;
  }
  if (flat) {
    fit.points = {p0, p0, p3, p3};
  } else {
    // The unknowns are p1.x, p1.y, p2.x and p2.y, in the order of rhs; the zeros keep x and y
    // apart. As s11 * s22 is at least s12 squared, the ridge makes the matrix invertible, which
    // solve4 relies on without testing.
    const std::array<std::array<double, 4>, 4> normal{
        {{s11 + kRidge, 0, s12, 0}, {0, s11 + kRidge, 0, s12}, {s12, 0, s22 + kRidge, 0}, {0, s12, 0, s22 + kRidge}}};
    const std::array<double, 4> x = solve4(normal, rhs);
    fit.points = {p0, {x[0], x[1]}, {x[2], x[3]}, p3};
  }
  const FitPoint p1 = fit.points[1];
  const FitPoint p2 = fit.points[2];
  double error = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const auto [a, b1, b2, d] = cubic_weights(samples.parameters[i]);
    const FitPoint c = samples.positions[i];
    const double ex = c.x - (a * p0.x + b1 * p1.x + b2 * p2.x + d * p3.x);
    const double ey = c.y - (a * p0.y + b1 * p1.y + b2 * p2.y + d * p3.y);
    error += ex * ex + ey * ey;
  }
  fit.error = error;
  return fit;
}

// The partition of one interval: keepers in creation order, chained by `next`.
class Partition {
 public:
  Partition(std::span<const FitNode> nodes, std::span<const std::uint64_t> contour, std::int64_t s)
      : walk_(nodes, contour), s_(s) {}

  double span_error(std::int64_t from, std::int64_t to) const {
    return fit_walk(walk_, s_ + from, s_ + to, nullptr, samples_).error;
  }
  // Fits again only when the record is stale. Code that changes start or length must set the flag,
  // or an outdated error decides the next merge.
  double error_of(KeeperRecord& k) const {
    if (k.stale) {
      k.error = span_error(k.start, k.start + k.length);
      k.stale = false;
    }
    return k.error;
  }
  // Moves the start by a and the end by b. A longer span (a < b) returns the rise in error, a
  // shorter one the drop: (0, -1) tells what giving up the last step saves, (-1, 0) what taking
  // one more step in front costs.
  double redistributed(KeeperRecord& k, std::int64_t a, std::int64_t b) const {
    const double g = error_of(k);
    const double l = span_error(k.start + a, k.start + k.length + b);
    return a < b ? l - g : g - l;
  }

 private:
  ContourWalk walk_;
  std::int64_t s_;
  // The const methods write to it, so one Partition must not be used by two threads at once.
  mutable FittingSamples samples_;  // scratch for the many trial fits
};

}  // namespace

FittingSamples prepare_fitting_samples(std::span<const FitNode> nodes, std::span<const std::uint64_t> contour,
                                       std::int64_t s, std::int64_t e) {
  return samples_of(ContourWalk(nodes, contour), s, e, nullptr);
}

FittingSamples prepare_fitting_samples(std::span<FitNode> nodes, std::span<const std::uint64_t> contour, std::int64_t s,
                                       std::int64_t e, bool mark) {
  return samples_of(ContourWalk(nodes, contour), s, e, mark ? nodes.data() : nullptr);
}

IntervalFit fit_contour_interval(std::span<const FitNode> nodes, std::span<const std::uint64_t> contour, std::int64_t s,
                                 std::int64_t e) {
  FittingSamples samples;
  return fit_walk(ContourWalk(nodes, contour), s, e, nullptr, samples);
}

IntervalFit fit_contour_interval(std::span<FitNode> nodes, std::span<const std::uint64_t> contour, std::int64_t s,
                                 std::int64_t e, bool mark) {
  FittingSamples samples;
  return fit_walk(ContourWalk(nodes, contour), s, e, mark ? nodes.data() : nullptr, samples);
}

std::expected<IntervalPartition, InputError> partition_contour_interval_cached(
    std::span<const FitNode> nodes, std::span<const std::uint64_t> contour, std::int64_t s, std::int64_t e,
    double initial_threshold, double final_threshold, std::int64_t passes, double fraction,
    std::optional<double>& multiplier_cache) {
  const Partition partition(nodes, contour, s);
  const std::int64_t end = unwrap_end(s, e, static_cast<std::int64_t>(contour.size()));
  const std::int64_t m = end - s + 1;
  std::vector<KeeperRecord> keepers(static_cast<std::size_t>(m));
  // One keeper per node, both ends included. With s = 8 and an unwrapped end of 12 there are five,
  // and the fifth starts at the end node. It only marks that end: a pass stops when f would be the
  // last keeper, so it is never merged or moved.
  for (std::int64_t j = 0; j < m; ++j) {
    keepers[static_cast<std::size_t>(j)] = KeeperRecord{j, j, 1, j + 1 == m ? -1 : j + 1, 0, true};
  }

  double threshold = initial_threshold;
  if (passes > 0) {
    // The cached value does not record the arguments it came from, so a cache may be shared only
    // between calls with equal thresholds, passes and fraction. Filling it takes no lock.
    if (!multiplier_cache) {
      multiplier_cache = extended_arithmetic::fitting_threshold_multiplier(initial_threshold, final_threshold,
                                                                           static_cast<double>(passes), fraction);
    }
    const double multiplier = *multiplier_cache;
    for (std::int64_t w = 0; w < passes; ++w) {
      std::int64_t current = 0;
      while (true) {
        KeeperRecord& d = keepers[static_cast<std::size_t>(current)];
        if (d.next < 0) break;
        KeeperRecord& f = keepers[static_cast<std::size_t>(d.next)];
        if (f.next < 0) break;
        const double own_d = partition.error_of(d);
        const double own_f = partition.error_of(f);
        const double united = partition.span_error(d.start, f.start + f.length);
        // Merges when one curve over both costs less than the threshold beyond the two separate
        // ones. f leaves the chain but stays in the vector, so indices stay valid, and the pass
        // goes on behind the pair, so a keeper merges at most once per pass.
        if (threshold > united - (own_d + own_f)) {
          d.length += f.length;
          d.next = f.next;
          d.stale = true;
          current = d.next;
          continue;
        }
        const std::int64_t following = d.next;
        // Without a merge the shared boundary may move by one step: to the left if d saves more by
        // giving up its last step than f pays for taking it, otherwise to the right by the
        // mirrored test. The steps covered by the two together stay the same.
        if (partition.redistributed(d, 0, -1) > partition.redistributed(f, -1, 0)) {
          // A keeper of one step has none to give, so the partition ends with an error before an
          // empty keeper can enter the chain.
          if (d.length <= 1) return pixel_input::fail("Original keeper partition crossed its left boundary.");
          f.start -= 1;
          f.length += 1;
          d.length -= 1;
          d.stale = true;
          f.stale = true;
        } else if (partition.redistributed(f, 1, 0) > partition.redistributed(d, 0, 1)) {
          if (f.length <= 1) return pixel_input::fail("Original keeper partition crossed its right boundary.");
          d.length += 1;
          f.start += 1;
          f.length -= 1;
          d.stale = true;
          f.stale = true;
        }
        current = following;
      }
      // The growth deliberately runs one pass further for an odd pass count.
      if (static_cast<double>(passes) * fraction > static_cast<double>(w)) {
        threshold *= multiplier;
      } else {
        threshold = final_threshold;
      }
    }
  }

  IntervalPartition out;
  out.threshold = threshold;
  // Follows the chain because the vector still holds the absorbed keepers. Keeper 0 can only
  // absorb others, so it is always the head; with no passes all the unit keepers come back.
  for (std::int64_t k = 0; k >= 0; k = keepers[static_cast<std::size_t>(k)].next) {
    out.keepers.push_back(keepers[static_cast<std::size_t>(k)]);
  }
  return out;
}

std::expected<IntervalPartition, InputError> partition_contour_interval(
    std::span<const FitNode> nodes, std::span<const std::uint64_t> contour, std::int64_t s, std::int64_t e,
    double initial_threshold, double final_threshold, std::int64_t passes, double fraction) {
  std::optional<double> cache;
  return partition_contour_interval_cached(nodes, contour, s, e, initial_threshold, final_threshold, passes, fraction,
                                           cache);
}

}  // namespace quillory::fitting
