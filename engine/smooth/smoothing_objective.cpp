#include "engine/smooth/smoothing_objective.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUILLORY_SMOOTHING_SSE2 1
#else
#define QUILLORY_SMOOTHING_SSE2 0
#endif

#include "engine/core/broken_invariant.h"
#include "engine/smooth/smoothing_phase.h"

namespace quillory::smoothing {

namespace {

using Vec = std::array<double, 2>;

// Q = |b / n_out - a / n_in|^2 with its endpoint gradient vectors.
PriorValue second_difference(const Vec& a, const Vec& b, double n_in, double n_out) {
  const Vec f{b[0] / n_out - a[0] / n_in, b[1] / n_out - a[1] / n_in};
  PriorValue out;
  out.value = f[0] * f[0] + f[1] * f[1];
  out.ga = {2 * f[0] / n_in, 2 * f[1] / n_in};
  out.gc = {2 * f[0] / n_out, 2 * f[1] / n_out};
  return out;
}

// Two doubles as one value (a node's two gradient entries, or the same
// quantity at two positions), in one vector register where the processor
// has them; each lane's arithmetic is the scalar operation.
using Lanes = double __attribute__((vector_size(16)));
inline Lanes load_lanes(const double* from) {
  Lanes v;
  std::memcpy(&v, from, sizeof v);
  return v;
}
inline void store_lanes(double* to, Lanes v) { std::memcpy(to, &v, sizeof v); }

// x / d. Nearly every position stands for one unit edge, and a division by
// one is exact, x itself (a NaN's too): then the divider, the slowest unit
// these passes use, is spared.
inline Lanes over_counts(Lanes x, Lanes d) { return d[0] == 1 && d[1] == 1 ? x : x / d; }

// Length, inverse length and direction of one contour segment.
struct Segment {
  double length = 0;
  double inverse = 0;
  Vec unit{};
  bool usable = false;  // of nonzero, representable length
};

Segment segment_of(const Vec& d) {
  Segment s;
  s.length = std::sqrt(d[0] * d[0] + d[1] * d[1]);
  if (!(s.length > 0)) return s;
  s.inverse = 1 / s.length;
  if (!std::isfinite(s.inverse)) return s;
  s.unit = {d[0] * s.inverse, d[1] * s.inverse};
  s.usable = true;
  return s;
}

// C = lambda (|b| / n_out - |a| / n_in)^2 + sqrt(2 - 2 a^.b^ + 0.001). A
// segment of zero length has no direction: such a position contributes
// nothing, rather than a NaN that would poison the whole run.
//
// This runs for nearly every contour position on every evaluation, so the
// independent divisions go through the vector unit in pairs. A lane of a
// vector division or square root is the same correctly rounded operation
// as the scalar one, so the numbers are exactly those of the plain form.
[[gnu::always_inline]] inline PriorValue curvature(const Segment& a, const Segment& b, double n_in, double n_out,
                                                   double lambda, bool want_gradient = true) {
  PriorValue out;
  if (!a.usable || !b.usable) return out;
  const Vec& ua = a.unit;
  const Vec& ub = b.unit;
  const double cosine = ua[0] * ub[0] + ua[1] * ub[1];
#if QUILLORY_SMOOTHING_SSE2
  const __m128d counts = _mm_set_pd(n_out, n_in);
  const __m128d shares = _mm_div_pd(_mm_set_pd(b.length, a.length), counts);
  const double length = _mm_cvtsd_f64(_mm_unpackhi_pd(shares, shares)) - _mm_cvtsd_f64(shares);
#else
  const double length = b.length / n_out - a.length / n_in;
#endif
  const double root = std::sqrt(2 - 2 * cosine + 0.001);
  out.value = lambda * (length * length) + root;
  if (!want_gradient) return out;
  // dC/da = -2 lambda L a^ / n_in - (b^ - cos a^) / (|a| root), and likewise for b.
  const double k = 2 * lambda * length;
#if QUILLORY_SMOOTHING_SSE2
  const __m128d ks = _mm_div_pd(_mm_set1_pd(k), counts);
  const __m128d ss = _mm_div_pd(_mm_set_pd(b.inverse, a.inverse), _mm_set1_pd(root));
  const double k_in = _mm_cvtsd_f64(ks), k_out = _mm_cvtsd_f64(_mm_unpackhi_pd(ks, ks));
  const double sa = _mm_cvtsd_f64(ss), sb = _mm_cvtsd_f64(_mm_unpackhi_pd(ss, ss));
#else
  const double k_in = k / n_in, k_out = k / n_out;
  const double sa = a.inverse / root, sb = b.inverse / root;
#endif
  Vec dca, dcb;
  for (int c = 0; c < 2; ++c) {
    dca[c] = -k_in * ua[c] - (ub[c] - cosine * ua[c]) * sa;
    dcb[c] = k_out * ub[c] - (ua[c] - cosine * ub[c]) * sb;
  }
  out.ga = {-dca[0], -dca[1]};
  out.gc = dcb;
  return out;
}

// How many edges ahead edge_segments asks for the positions it reads.
constexpr std::size_t kPrefetchEdges = 16;

// The segments of `count` consecutive edges of one contour from edge
// `first` on (wrapping past the last), edge k running from contour[k] to
// contour[k + 1]: the same values segment_of gives, two edges at a time.
// With `shares`, also each edge's length over the sample count of the
// position it leads to (`boundary` the contour's records).
//
// The hottest loop of the serial pass: at the start of a cache line its
// speed does not hang on where the linker puts it (a shift within the line
// cost a one-thread run of the noisy photograph a tenth of this function's time).
[[gnu::aligned(64)]] void edge_segments(const Positions& p, std::span<const std::uint64_t> c, std::size_t first,
                                        std::size_t count, Segment* out, const BoundaryRecord* boundary = nullptr,
                                        double* shares = nullptr) {
  const std::size_t n = c.size();
  // A run that starts at the last edge reads every later node past the
  // wrap: one subtraction finds it, not a division per node.
  const auto index = [&](std::size_t k) { return k < n ? k : k - n < n ? k - n : k % n; };
  const auto node = [&](std::size_t k) { return c[index(k)]; };
  const auto samples = [&](std::size_t k) { return static_cast<double>(boundary[index(k)][2]); };
  [[maybe_unused]] const std::size_t wrap_end = first + 1 == n ? 2 * n - 1 : n;
  std::size_t t = 0;
#if QUILLORY_SMOOTHING_SSE2
  for (; t + 1 < count; t += 2) {
    const std::size_t k = first + t;
    // The nodes of a contour lie all over the graph: their positions are
    // asked for well before they are read, up to the contour's end, or
    // past the wrap for a run that starts at the last edge.
    if (k + kPrefetchEdges + 1 < wrap_end) {
      __builtin_prefetch(&p[node(k + kPrefetchEdges)]);
      __builtin_prefetch(&p[node(k + kPrefetchEdges + 1)]);
    }
    const std::uint64_t v0 = node(k), w0 = node(k + 1), v1 = w0, w1 = node(k + 2);
    const Vec d0{p[w0][0] - p[v0][0], p[w0][1] - p[v0][1]};
    const Vec d1{p[w1][0] - p[v1][0], p[w1][1] - p[v1][1]};
    const __m128d dx = _mm_set_pd(d1[0], d0[0]);
    const __m128d dy = _mm_set_pd(d1[1], d0[1]);
    const __m128d length = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)));
    const __m128d inverse = _mm_div_pd(_mm_set1_pd(1.0), length);
    if (shares != nullptr) store_lanes(shares + t, over_counts(length, Lanes{samples(k + 1), samples(k + 2)}));
    // Every field is written, usable or not: only a usable segment's are
    // read past `usable`, and no lane waits on a branch.
    const __m128d ux = _mm_mul_pd(dx, inverse), uy = _mm_mul_pd(dy, inverse);
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), inverse);
    const int usable =
        _mm_movemask_pd(_mm_and_pd(_mm_cmpgt_pd(length, _mm_setzero_pd()),
                                   _mm_cmplt_pd(magnitude, _mm_set1_pd(std::numeric_limits<double>::infinity()))));
    Segment& s0 = out[t];
    Segment& s1 = out[t + 1];
    _mm_storel_pd(&s0.length, length);
    _mm_storeh_pd(&s1.length, length);
    _mm_storel_pd(&s0.inverse, inverse);
    _mm_storeh_pd(&s1.inverse, inverse);
    _mm_storeu_pd(s0.unit.data(), _mm_unpacklo_pd(ux, uy));
    _mm_storeu_pd(s1.unit.data(), _mm_unpackhi_pd(ux, uy));
    s0.usable = (usable & 1) != 0;
    s1.usable = (usable & 2) != 0;
  }
#endif
  for (; t < count; ++t) {
    const std::size_t k = first + t;
    const std::uint64_t v = node(k), w = node(k + 1);
    out[t] = segment_of(Vec{p[w][0] - p[v][0], p[w][1] - p[v][1]});
    if (shares != nullptr) shares[t] = out[t].length / samples(k + 1);
  }
}

// The nodes a pass reads first along a contour, handed to ask(node): its
// last node (the first position's edge starts there) and the nodes after
// its first. A pass asks for the memory of the contour after the one it
// starts on, which is then on its way while this one is worked out: most
// contours are too short for the look-ahead within one to reach far.
template <class Ask>
void ask_for_contour_start(std::span<const std::uint64_t> c, Ask&& ask) {
  if (c.empty()) return;
  ask(c.back());
  for (std::size_t k = 0; k < std::min(c.size(), kPrefetchEdges); ++k) ask(c[k]);
}

// ask_for_contour_start for the positions, for the contour after region r.
void prefetch_next_contour(const Positions& p, std::span<const Region> regions, std::size_t r) {
  if (r + 1 < regions.size())
    ask_for_contour_start(regions[r + 1].contour, [&](std::uint64_t v) { __builtin_prefetch(&p[v]); });
}

// The segments of every edge of one contour.
void contour_segments(const Positions& p, std::span<const std::uint64_t> c, std::vector<Segment>& out) {
  out.resize(c.size());
  edge_segments(p, c, 0, c.size(), out.data());
}

PriorValue curvature(const Vec& a, const Vec& b, double n_in, double n_out, double lambda) {
  return curvature(segment_of(a), segment_of(b), n_in, n_out, lambda);
}

}  // namespace

namespace {

// Per-node loops go to the pool in ranges of at least this many nodes.
constexpr std::size_t kNodesPerRange = 4096;

}  // namespace

bool positions_finite(const Positions& positions, WorkPool* pool) {
  std::atomic<bool> finite{true};
  WorkPool::split(pool, positions.size(), kNodesPerRange, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t v = begin; v < end; ++v) {
      if (!std::isfinite(positions[v][0]) || !std::isfinite(positions[v][1])) {
        finite.store(false, std::memory_order_relaxed);
        return;
      }
    }
  });
  return finite.load(std::memory_order_relaxed);
}

double region_area(const Positions& positions, std::span<const std::uint64_t> contour) {
  const std::size_t n = contour.size();
  double sum = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const Vec& p = checked_at(positions, contour[k]);
    const Vec& q = checked_at(positions, contour[(k + 1) % n]);
    sum += p[0] * q[1] - q[0] * p[1];
  }
  return 0.5 * sum;
}

void add_endpoint_gradient(std::vector<double>& gradient, std::uint64_t u, std::uint64_t v, std::uint64_t w,
                           const std::array<double, 2>& ga, const std::array<double, 2>& gc, double s) {
  for (int c = 0; c < 2; ++c) {
    checked_at(gradient, 2 * u + c) += ga[c] * s;
    checked_at(gradient, 2 * v + c) -= (ga[c] + gc[c]) * s;
    checked_at(gradient, 2 * w + c) += gc[c] * s;
  }
}

namespace {

// add_endpoint_gradient with unit weight for the objective's inner loop:
// one range check for the three nodes instead of one per element, and the
// updates in the same order, so aliasing nodes sum exactly as before.
inline void add_unit_endpoint_gradient(std::vector<double>& gradient, std::uint64_t u, std::uint64_t v, std::uint64_t w,
                                       const std::array<double, 2>& ga, const std::array<double, 2>& gc) {
  const std::size_t half = gradient.size() / 2;
  if (u >= half || v >= half || w >= half)
    throw BrokenInvariant("index out of range: " + std::to_string(2 * std::max({u, v, w}) + 1));
  double* g = gradient.data();
  for (std::size_t c = 0; c < 2; ++c) {
    g[2 * u + c] += ga[c];
    g[2 * v + c] -= ga[c] + gc[c];
    g[2 * w + c] += gc[c];
  }
}

}  // namespace

void add_pressure_gradient(std::vector<double>& gradient, const Positions& positions,
                           std::span<const std::uint64_t> contour, double weight) {
  const std::size_t n = contour.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint64_t a = contour[k], b = contour[k + 1 < n ? k + 1 : 0];
    const Vec& pa = checked_at(positions, a);
    const Vec& pb = checked_at(positions, b);
    checked_at(gradient, 2 * a) += weight * (0.5 * pb[1]);
    checked_at(gradient, 2 * a + 1) += weight * (-0.5 * pb[0]);
    checked_at(gradient, 2 * b) += weight * (-0.5 * pa[1]);
    checked_at(gradient, 2 * b + 1) += weight * (0.5 * pa[0]);
  }
}

namespace {

// Small regions, of at most this many pixels, are held to their area by
// air pressure and take the quadratic prior all round.
constexpr std::int64_t kSmallPixels = 7;
// How many small regions ahead the pooled pressure additions ask for the
// records they will read.
constexpr std::size_t kPressureAhead = 4;

// Which sum a prior term goes to.
enum class PriorSum { anti_inversion, plain };

// Hands the prior terms at contour position i, between nodes u and w, to
// take(sum, u, v, w, term) in the order the sums and the gradient take them:
// the second difference wherever the anti-inversion prior or the plain
// quadratic prior takes it, then the curvature where the plain prior takes
// that instead. `curvature_at(i, n_in, n_out)` gives the curvature term at
// position i (asked for only where it is taken; see segment_curvature).
template <class CurvatureAt, class Take>
[[gnu::always_inline]] inline void vertex_prior(const ObjectiveState& s, const Region& region, std::size_t i,
                                                CurvatureAt&& curvature_at, Take&& take) {
  const Positions& p = s.node_positions;
  const auto& c = region.contour;
  const std::size_t n = c.size();
  const bool small = region.pixel_count <= kSmallPixels;
  const std::size_t next = i + 1 == n ? 0 : i + 1;
  const std::uint64_t u = c[i == 0 ? n - 1 : i - 1], v = c[i], w = c[next];
  const double n_in = region.boundary[i][2];
  const double n_out = region.boundary[next][2];
  const bool corner = (region.boundary[i][0] & 1) != 0;
  const bool quadratic = (s.node_flags[v] & smoothing_repair::kFlagQuadratic) != 0;
  bool take_q = false, take_c = false;
  if (s.prior_type == 0) {
    take_q = !(corner && !small);
  } else if (small) {
    take_q = true;
  } else {
    take_c = !corner;
  }
  if (quadratic || take_q) {
    // Read only here: under the curvature prior most positions need no
    // node position past their segments.
    const Vec a{p[v][0] - p[u][0], p[v][1] - p[u][1]};
    const Vec b{p[w][0] - p[v][0], p[w][1] - p[v][1]};
    const PriorValue q = second_difference(a, b, n_in, n_out);
    if (quadratic) take(PriorSum::anti_inversion, u, v, w, q);
    if (take_q) take(PriorSum::plain, u, v, w, q);
  }
  if (take_c) {
    take(PriorSum::plain, u, v, w, curvature_at(i, n_in, n_out));
  }
}

// vertex_prior's curvature term at position i of a contour of n positions
// from `segment(k)`, the segment of contour edge k.
template <class SegmentAt>
[[gnu::always_inline]] inline auto segment_curvature(const ObjectiveState& s, std::size_t n, SegmentAt& segment,
                                                     bool want_gradient) {
  return [&s, n, &segment, want_gradient ](std::size_t i, double n_in, double n_out) __attribute__((always_inline)) {
    return curvature(segment(i == 0 ? n - 1 : i - 1), segment(i), n_in, n_out, s.length_penalty_weight, want_gradient);
  };
}

// The most positions stretch_values takes at once.
constexpr std::size_t kStretch = 256;

// The room a stretch works in, made once for many stretches: the segments
// alone are some ten kilobytes to set up.
struct StretchRoom {
  std::array<Segment, kStretch + 1> segments;
  std::array<double, kStretch + 1> shares;
  std::array<double, kStretch> anti, lengths, roots;
  std::array<std::uint8_t, kStretch> kind;
};

// The prior values at positions i0 .. i1 - 1 of one region (at most
// kStretch of them), handed to take(sum, i - i0, value) in the order
// vertex_prior hands them over. Under the curvature prior the work is laid
// out for the vector unit: an edge's length share (its length over the
// samples of the position it leads to) is divided out once, not at both
// positions that read it, and the square roots go two positions at a time.
// Each is the same correctly rounded operation as in curvature, and the
// values are put together as there, so every value is the same.
template <class Take>
void stretch_values(const ObjectiveState& s, const Region& region, std::size_t i0, std::size_t i1, StretchRoom& room,
                    Take&& take) {
  const auto& c = region.contour;
  const std::size_t n = c.size();
  if (s.prior_type == 0 || region.pixel_count <= kSmallPixels) {
    const auto no_curvature = [](std::size_t, double, double) { return PriorValue{}; };  // asked for only under it
    for (std::size_t i = i0; i < i1; ++i) {
      vertex_prior(s, region, i, no_curvature,
                   [&](PriorSum sum, std::uint64_t, std::uint64_t, std::uint64_t, const PriorValue& term) {
                     take(sum, i - i0, term.value);
                   });
    }
    return;
  }
  const Positions& p = s.node_positions;
  const std::size_t m = i1 - i0;
  // Position i reads edges i - 1 (n - 1 at the start) and i.
  const std::size_t from = i0 == 0 ? n - 1 : i0 - 1;
  auto& [segments, shares, anti, lengths, roots, kind] = room;
  edge_segments(p, c, from, m + 1, segments.data(), region.boundary.data(), shares.data());
  enum : std::uint8_t { kAnti = 1, kCurvature = 2, kUsable = 4 };
  for (std::size_t t = 0; t < m; ++t) {
    const std::size_t i = i0 + t;
    const std::uint64_t v = c[i];
    std::uint8_t k = 0;
    if ((s.node_flags[v] & smoothing_repair::kFlagQuadratic) != 0) {
      const std::size_t next = i + 1 == n ? 0 : i + 1;
      const std::uint64_t u = c[i == 0 ? n - 1 : i - 1], w = c[next];
      const Vec a{p[v][0] - p[u][0], p[v][1] - p[u][1]};
      const Vec b{p[w][0] - p[v][0], p[w][1] - p[v][1]};
      anti[t] = second_difference(a, b, region.boundary[i][2], region.boundary[next][2]).value;
      k |= kAnti;
    }
    roots[t] = 1;  // a harmless root where none is taken
    if ((region.boundary[i][0] & 1) == 0) {
      k |= kCurvature;
      const Segment& a = segments[t];
      const Segment& b = segments[t + 1];
      if (a.usable && b.usable) {
        k |= kUsable;
        const double cosine = a.unit[0] * b.unit[0] + a.unit[1] * b.unit[1];
        const double length = shares[t + 1] - shares[t];
        lengths[t] = s.length_penalty_weight * (length * length);
        roots[t] = 2 - 2 * cosine + 0.001;
      }
    }
    kind[t] = k;
  }
  std::size_t t = 0;
#if QUILLORY_SMOOTHING_SSE2
  for (; t + 1 < m; t += 2) _mm_storeu_pd(roots.data() + t, _mm_sqrt_pd(_mm_loadu_pd(roots.data() + t)));
#endif
  for (; t < m; ++t) roots[t] = std::sqrt(roots[t]);
  for (t = 0; t < m; ++t) {
    if ((kind[t] & kAnti) != 0) take(PriorSum::anti_inversion, t, anti[t]);
    if ((kind[t] & kCurvature) != 0) take(PriorSum::plain, t, (kind[t] & kUsable) != 0 ? lengths[t] + roots[t] : 0.0);
  }
}

// A curvature term with its gradient as a run of them keeps it: left unset
// until worked out, unlike PriorValue, so room for a run costs nothing.
struct CurvatureTerm {
  double value;
  std::array<double, 2> ga, gc;
};

// The curvature terms (with their gradient) at positions i0 .. i1 - 1 of
// one contour (at most kStretch of them, none first or last, so nothing
// wraps round) into out[i - i0], `segment(k)` the segment of contour edge
// k: the values curvature gives, worked out two positions at a time. An
// edge's length share is divided out once for both positions that read
// it; every other division and square root is a lane of one that curvature
// makes, on the same values, and the rest is put together as there.
template <class SegmentAt>
[[gnu::always_inline]] inline void curvature_run(const ObjectiveState& s, const Region& region, std::size_t i0,
                                                 std::size_t i1, SegmentAt& segment, CurvatureTerm* out) {
  const auto samples = [&](std::size_t i) { return static_cast<double>(region.boundary[i][2]); };
  // shares[k - (i0 - 1)]: edge k's length over the samples of position k + 1.
  std::array<double, kStretch + 1> shares;
  const std::size_t edges = i1 - i0 + 1;
  std::size_t e = 0;
  for (; e + 1 < edges; e += 2) {
    const std::size_t k = i0 - 1 + e;
    store_lanes(shares.data() + e,
                over_counts(Lanes{segment(k).length, segment(k + 1).length}, Lanes{samples(k + 1), samples(k + 2)}));
  }
  if (e < edges) shares[e] = segment(i0 - 1 + e).length / samples(i0 + e);
  const double lambda = s.length_penalty_weight;
  std::size_t i = i0;
  for (; i + 1 < i1; i += 2) {
    const Segment& a0 = segment(i - 1);
    const Segment& b0 = segment(i);
    const Segment& b1 = segment(i + 1);
    const Lanes ux{a0.unit[0], b0.unit[0]}, uy{a0.unit[1], b0.unit[1]};  // a's units, lane by lane
    const Lanes vx{b0.unit[0], b1.unit[0]}, vy{b0.unit[1], b1.unit[1]};  // b's
    const Lanes cosine = ux * vx + uy * vy;
    const double* share = shares.data() + (i - i0);
    const Lanes length = load_lanes(share + 1) - load_lanes(share);
    Lanes root = 2 - 2 * cosine + 0.001;
#if QUILLORY_SMOOTHING_SSE2
    root = _mm_sqrt_pd(root);
#else
    root = Lanes{std::sqrt(root[0]), std::sqrt(root[1])};
#endif
    const Lanes value = lambda * (length * length) + root;
    const Lanes k = 2 * lambda * length;
    const Lanes k_in = over_counts(k, Lanes{samples(i), samples(i + 1)});
    const Lanes k_out = over_counts(k, Lanes{samples(i + 1), samples(i + 2)});
    const Lanes sa = Lanes{a0.inverse, b0.inverse} / root;
    const Lanes sb = Lanes{b0.inverse, b1.inverse} / root;
    const Lanes dca_x = -k_in * ux - (vx - cosine * ux) * sa, dca_y = -k_in * uy - (vy - cosine * uy) * sa;
    const Lanes dcb_x = k_out * vx - (ux - cosine * vx) * sb, dcb_y = k_out * vy - (uy - cosine * vy) * sb;
    const bool usable[2] = {a0.usable && b0.usable, b0.usable && b1.usable};
    for (int lane = 0; lane < 2; ++lane) {
      out[i - i0 + lane] = usable[lane]
                               ? CurvatureTerm{value[lane], {-dca_x[lane], -dca_y[lane]}, {dcb_x[lane], dcb_y[lane]}}
                               : CurvatureTerm{0.0, {0.0, 0.0}, {0.0, 0.0}};
    }
  }
  if (i < i1) {
    const PriorValue term = curvature(segment(i - 1), segment(i), samples(i), samples(i + 1), lambda);
    out[i - i0] = CurvatureTerm{term.value, term.ga, term.gc};
  }
}

// Whether no node of positions i0 .. i1 - 1 of contour c stands at the next
// one as well: then a walk along them can hold their entries in registers.
bool no_node_twice_in_a_row(std::span<const std::uint64_t> c, std::size_t i0, std::size_t i1) {
  for (std::size_t i = i0; i + 1 < i1; ++i)
    if (c[i] == c[i + 1]) return false;
  return true;
}

// Whether the serial gradient can keep a contour's nodes in registers
// while it walks the contour: each node on the graph and no node twice in a
// row (the register of a node would then miss the other's additions).
bool walk_in_registers(std::span<const std::uint64_t> c, std::size_t nodes) {
  const std::size_t n = c.size();
  for (std::size_t i = 0; i < n; ++i)
    if (c[i] >= nodes || c[i] == c[i + 1 == n ? 0 : i + 1]) return false;
  return n >= 3;
}

// The prior terms at positions i0 .. i1 - 1 of one contour with their
// gradient, in the order the serial pass adds them, to the entries of the
// nodes for which mine(node) holds (the others' are neither read nor
// written). take(sum, i, u, v, w, term) gets every term the walk does not
// add itself; value(i, term value) the plain prior's terms it does add.
//
// Along the contour a node's entries take the additions of the positions
// before, at and after it one after another, so between the first and the
// last position they stay in registers from the node's first addition to
// its last: the same additions in the same order, without every one
// waiting for the store of the one before. A node two places on is read
// after the one before it is stored, as the serial order has it; the first
// and last positions, whose neighbours may wrap round or lie outside the
// stretch, go to take, as do the anti-inversion prior's terms, kept apart.
// `walk` says whether the contour's nodes may be held so at all (see
// walk_in_registers); else every term goes to take.
template <class SegmentAt, class Take, class Value, class Mine>
[[gnu::always_inline]] inline void walk_prior_gradient(const ObjectiveState& s, const Region& region, std::size_t i0,
                                                       std::size_t i1, bool walk, SegmentAt&& segment, double* g,
                                                       Take&& take, Value&& value, Mine&& mine) {
  const auto& c = region.contour;
  const auto from_segments = segment_curvature(s, c.size(), segment, true);
  const auto take_at = [&](std::size_t i) {
    vertex_prior(s, region, i, from_segments,
                 [&](PriorSum sum, std::uint64_t u, std::uint64_t v, std::uint64_t w, const PriorValue& term) {
                   take(sum, i, u, v, w, term);
                 });
  };
  if (!walk || i1 - i0 < 2) {
    for (std::size_t i = i0; i < i1; ++i) take_at(i);
    return;
  }
  take_at(i0);
  const auto load = [&](std::uint64_t x) { return mine(x) ? load_lanes(g + 2 * x) : Lanes{}; };
  const auto store = [&](std::uint64_t x, Lanes v) {
    if (mine(x)) store_lanes(g + 2 * x, v);
  };
  // The curvature terms of positions ahead, worked out a run at a time
  // before the walk adds them: each term's square root and divisions then
  // wait only on its own segments, beside those of the terms around it,
  // not behind the additions of the walk. The same function of the same
  // values, so the same terms.
  const bool curving = s.prior_type != 0 && region.pixel_count > kSmallPixels;
  std::array<CurvatureTerm, kStretch> ahead;
  std::size_t ahead_from = i0 + 1, ahead_to = i0 + 1;
  const auto curvature_ahead = [&](std::size_t i, double, double) {
    const CurvatureTerm& t = ahead[i - ahead_from];
    return PriorValue{t.value, t.ga, t.gc};
  };
  Lanes before = load(c[i0]), at = load(c[i0 + 1]);
  for (std::size_t i = i0 + 1; i + 1 < i1; ++i) {
    if (i + kPrefetchEdges < i1) __builtin_prefetch(&g[2 * c[i + kPrefetchEdges]]);
    if (curving && i == ahead_to) {
      ahead_from = i;
      ahead_to = std::min(i1 - 1, i + kStretch);
      curvature_run(s, region, ahead_from, ahead_to, segment, ahead.data());
    }
    bool plain = false;
    Lanes ga{}, gc{};
    vertex_prior(s, region, i, curvature_ahead,
                 [&](PriorSum sum, std::uint64_t u, std::uint64_t v, std::uint64_t w, const PriorValue& term) {
                   if (sum == PriorSum::anti_inversion) return take(sum, i, u, v, w, term);
                   value(i, term.value);
                   plain = true;
                   ga = Lanes{term.ga[0], term.ga[1]};
                   gc = Lanes{term.gc[0], term.gc[1]};
                 });
    const std::uint64_t u = c[i - 1], w = c[i + 1];
    Lanes after;
    if (plain) {
      store(u, before + ga);
      at -= ga + gc;
      after = load(w) + gc;
    } else {
      store(u, before);
      after = load(w);
    }
    before = at;
    at = after;
  }
  store(c[i1 - 2], before);
  store(c[i1 - 1], at);
  take_at(i1 - 1);
}

// The prior terms of one contour with their gradient, as the serial pass
// adds them: the values to the two sums, the plain prior's additions to
// `gradient` and the anti-inversion prior's to `anti`. `segments` holds the
// segment of every edge of the contour where the curvature is taken.
//
// Out of line, and with a node's two entries held as one value: inside the
// whole pass the compiler kept them on the stack, written a half at a time
// and read back whole, and each such read waited for the writes to drain.
[[gnu::noinline]] void contour_prior_gradient(const ObjectiveState& s, const Region& region,
                                              std::span<const Segment> segments, std::vector<double>& gradient,
                                              std::vector<double>& anti, double& plain_sum, double& anti_sum) {
  // The sums go on in registers: through the references every addition
  // would wait for the store of the one before (the compiler cannot tell
  // them from the gradient's entries).
  double plain = plain_sum, anti_total = anti_sum;
  const auto take = [&](PriorSum sum, std::size_t, std::uint64_t u, std::uint64_t v, std::uint64_t w,
                        const PriorValue& term) {
    if (sum == PriorSum::anti_inversion) {
      anti_total += term.value;
      add_unit_endpoint_gradient(anti, u, v, w, term.ga, term.gc);
    } else {
      plain += term.value;
      add_unit_endpoint_gradient(gradient, u, v, w, term.ga, term.gc);
    }
  };
  walk_prior_gradient(
      s, region, 0, region.contour.size(), walk_in_registers(region.contour, gradient.size() / 2),
      [&](std::size_t k) -> const Segment& { return segments[k]; }, gradient.data(), take,
      [&](std::size_t, double value) { plain += value; }, [](std::uint64_t) { return true; });
  plain_sum = plain;
  anti_sum = anti_total;
}

// Below this many contour positions the prior terms stay on the caller: a
// hand-off to the pool would cost more than it saves.
constexpr std::size_t kPooledPositions = 16384;
// The fewest threads the prior's gradient goes to the pool on. Its pooled
// form costs about twice the serial pass's work: on three threads the
// noisy photograph's gradient takes two thirds of the serial pass's time,
// on two the photograph's and the scan's take longer than the serial pass.
constexpr std::uint32_t kPooledGradientThreads = 3;

}  // namespace

bool ObjectiveState::any_anti_inversion() const {
  if (!any_anti_)
    any_anti_ = std::any_of(node_flags.begin(), node_flags.end(),
                            [](std::uint8_t flags) { return (flags & smoothing_repair::kFlagQuadratic) != 0; });
  return *any_anti_;
}

bool ObjectiveState::prior_on_pool(bool with_gradient) const {
  // The pooled gradient does more than the serial pass's work (the nodes
  // whose terms come from more than one range gather their own additions),
  // which pays only on enough threads.
  return pool() != nullptr && (!with_gradient || work_pool->threads() >= kPooledGradientThreads) && prior_incidence();
}

bool ObjectiveState::prior_incidence() const {
  PriorIncidence& in = incidence_;
  if (in.built) return in.positions != 0;
  in.built = true;
  std::size_t positions = 0;
  for (const Region& region : geometry.regions) positions += region.contour.size();
  // A position and its role fit 32 bits (see pooled_prior_sums).
  if (positions < kPooledPositions || positions >= (std::size_t{1} << 30)) return false;
  in.positions = positions;
  in.first.reserve(geometry.regions.size() + 1);
  in.block_region.reserve((positions + PriorIncidence::kBlock - 1) / PriorIncidence::kBlock);
  const std::size_t nodes = node_positions.size();
  std::vector<std::uint32_t> count(nodes, 0);
  std::uint32_t j = 0;
  for (std::size_t r = 0; r < geometry.regions.size(); ++r) {
    const auto& c = geometry.regions[r].contour;
    in.first.push_back(j);
    if (geometry.regions[r].pixel_count <= kSmallPixels) in.small.push_back(static_cast<std::uint32_t>(r));
    for (std::size_t i = 0; i < c.size(); ++i, ++j) {
      if (j % PriorIncidence::kBlock == 0) in.block_region.push_back(static_cast<std::uint32_t>(r));
      ++count[c[i]];
    }
  }
  in.first.push_back(j);
  in.start.assign(nodes + 1, 0);
  for (std::size_t x = 0; x < nodes; ++x) in.start[x + 1] = in.start[x] + count[x];
  in.at.resize(in.start.back());
  // The fill pointers, then whether the node is tangled: it stands at the
  // first or last position of a contour (the neighbouring position wraps
  // round) or at two positions in a row.
  std::vector<std::uint32_t> next(in.start.begin(), in.start.end() - 1);
  std::vector<bool> tangled(nodes, false);
  j = 0;
  for (const Region& region : geometry.regions) {
    const auto& c = region.contour;
    for (std::size_t i = 0; i < c.size(); ++i, ++j) {
      const std::uint64_t x = c[i];
      const std::uint32_t slot = next[x]++;
      if (i == 0 || i + 1 == c.size() || (slot > in.start[x] && in.at[slot - 1] + 1 == j)) tangled[x] = true;
      in.at[slot] = j;
    }
  }
  in.first_at.assign(positions, false);
  for (std::size_t x = 0; x < nodes; ++x) {
    if (in.start[x] != in.start[x + 1]) in.first_at[in.at[in.start[x]]] = true;
    if (tangled[x]) in.start[x] |= PriorIncidence::kTangled;
  }
  // The range of the terms that reach each node (in the counts' room, of no
  // further use), or kMixed when they come from more than one: a term at
  // position j reaches the nodes at j - 1, j and j + 1.
  in.tasks = 4 * std::size_t{work_pool->threads()};
  const std::size_t tasks = in.tasks;
  constexpr std::uint32_t kUnseen = ~std::uint32_t{0};
  constexpr std::uint32_t kMixed = kUnseen - 1;
  std::vector<std::uint32_t>& range_of = count;
  std::fill(range_of.begin(), range_of.end(), kUnseen);
  j = 0;
  for (std::size_t c = 0; c < tasks; ++c) {
    for (const std::size_t end = (c + 1) * positions / tasks; j < end; ++j) {
      const std::uint32_t r = in.region_of(j);
      const auto& contour = geometry.regions[r].contour;
      const std::size_t n = contour.size(), i = j - in.first[r];
      for (const std::uint64_t x : {contour[i == 0 ? n - 1 : i - 1], contour[i], contour[i + 1 == n ? 0 : i + 1]}) {
        if (range_of[x] == kUnseen) range_of[x] = static_cast<std::uint32_t>(c);
        if (range_of[x] != c) range_of[x] = kMixed;
      }
    }
  }
  for (std::size_t x = 0; x < nodes; ++x)
    if (range_of[x] < kMixed) in.start[x] |= PriorIncidence::kLocal;
  return true;
}

// The serial pass below, spread over the pool: the terms of every position
// are worked out on any thread, the two sums add them in position order, and
// every node's gradient entries gather their additions in the order the
// serial pass makes them (position after position; before, at, after the
// node within one), so each sum and entry is formed exactly as there.
//
// Without a gradient each range works its positions out stretch by stretch,
// every edge's segment once. With one, so does each range for the nodes all
// of whose terms it works out itself, and the other nodes (on photographs
// a sixth to a third of them) gather their own additions; the terms of a
// position are then worked out again wherever they are asked for rather
// than stored, but for the few a task worked out last. Storing them all
// takes several times the memory of the values alone, or, in blocks, more
// hand-offs between threads, and on a machine busy with other work every
// hand-off can wait for a thread the system has set aside. Either way the
// sums follow the ranges in order in the same batch; a caller with no use
// for the energy leaves them out.
double ObjectiveState::pooled_prior_sums(std::vector<double>* gradient, bool want_energy,
                                         std::optional<double>* distances, NodeChecks* checks, double& air) const {
  const PriorIncidence& in = incidence_;
  const std::size_t positions = in.positions;
  // A missing term adds +0, which leaves either sum as it is: neither can
  // be -0, which +0 would change. So while no node carries the
  // anti-inversion prior, its sum stays +0 and its terms need no room.
  const bool any_anti = any_anti_inversion();
  // The terms per position, kept only until the sums are taken: they go
  // before the image measurement, whose own records make the phase's peak,
  // and a caller with no use for the energy needs none. Every entry is
  // written before it is read.
  const bool keep_terms = gradient == nullptr || want_energy;
  const auto room_for_terms = [&](bool wanted) {
    return wanted ? std::make_unique_for_overwrite<double[]>(positions) : nullptr;
  };
  const std::unique_ptr<double[]> plain_terms = room_for_terms(keep_terms);
  const std::unique_ptr<double[]> anti_terms = room_for_terms(keep_terms && any_anti);
  // The values of positions begin .. end - 1 into the kept terms (which
  // must hold +0 there), a stretch of one contour at a time, as in the
  // serial pass.
  const auto work_out = [&](std::size_t begin, std::size_t end) {
    StretchRoom room;  // on the task's stack
    for (std::size_t j = begin; j < end;) {
      const std::uint32_t r = in.region_of(static_cast<std::uint32_t>(j));
      const Region& region = geometry.regions[r];
      const std::size_t i0 = j - in.first[r];
      const std::size_t i1 = std::min({region.contour.size(), i0 + kStretch, i0 + (end - j)});
      if (i0 == 0) prefetch_next_contour(node_positions, geometry.regions, r);
      stretch_values(*this, region, i0, i1, room, [&](PriorSum sum, std::size_t t, double value) {
        (sum == PriorSum::plain ? plain_terms : anti_terms)[j + t] = value;
      });
      j += i1 - i0;
    }
  };
  WorkPool& pool = *work_pool;
  const std::size_t tasks = in.tasks;
  double plain_sum = 0, anti_sum = 0, distance_total = 0;
  // Both sums, over positions begin .. end - 1, in position order, and the
  // distance sum over nodes from .. to - 1 in node order: chains of
  // additions that do not wait for one another, taken along in one loop so
  // that each waits out its latency beside the others rather than after them.
  const auto add_terms = [&](std::size_t begin, std::size_t end, std::size_t from, std::size_t to) {
    double plain = plain_sum, anti = anti_sum, distance = distance_total;
    const std::size_t both = std::min(end - begin, to - from);
    for (std::size_t k = 0; k < both; ++k) {
      if (any_anti) anti += anti_terms[begin + k];
      plain += plain_terms[begin + k];
      distance += distance_term(from + k);
    }
    for (std::size_t j = begin + both; j < end; ++j) {
      if (any_anti) anti += anti_terms[j];
      plain += plain_terms[j];
    }
    for (std::size_t v = from + both; v < to; ++v) distance += distance_term(v);
    plain_sum = plain;
    anti_sum = anti;
    distance_total = distance;
  };
  const auto range = [&](std::size_t c) { return std::pair{c * positions / tasks, (c + 1) * positions / tasks}; };
  const std::size_t nodes = distances != nullptr ? node_positions.size() : 0;
  // Range c's terms, kept for the sums.
  const auto produce_terms = [&](std::size_t c) {
    const auto [begin, end] = range(c);
    std::fill(plain_terms.get() + begin, plain_terms.get() + end, 0.0);
    if (any_anti) std::fill(anti_terms.get() + begin, anti_terms.get() + end, 0.0);
    work_out(begin, end);
  };
  // evaluate's pass over nodes range c, with the gradient entries of the
  // nodes on no contour, which no node gradient below writes.
  if (checks != nullptr && anti_terms_of_range_.size() < tasks) anti_terms_of_range_.resize(tasks);
  const std::size_t all_nodes = node_positions.size();
  const auto check_range = [&](std::size_t c) {
    if (checks == nullptr) return;
    const std::size_t from = c * all_nodes / tasks, to = (c + 1) * all_nodes / tasks;
    check_nodes(from, to, anti_terms_of_range_[c], checks->finite);
    if (gradient == nullptr) return;
    for (std::size_t x = from; x < to; ++x) {
      if ((in.start[x] & PriorIncidence::kEntry) != (in.start[x + 1] & PriorIncidence::kEntry)) continue;
      (*gradient)[2 * x] = 0.0;
      (*gradient)[2 * x + 1] = 0.0;
    }
  };
  // The excess areas of the small regions that start in range c, worked
  // out beside its terms; their squares go to the air sum in region order.
  air_excess_.resize(in.small.size());
  double air_sum = 0;
  const auto small_of = [&](std::size_t c) {
    const auto [begin, end] = range(c);
    const auto starts_before = [&](std::size_t at) {
      return static_cast<std::size_t>(
          std::partition_point(in.small.begin(), in.small.end(), [&](std::uint32_t r) { return in.first[r] < at; }) -
          in.small.begin());
    };
    return std::pair{starts_before(begin), starts_before(end)};
  };
  const auto excess_range = [&](std::size_t c) {
    const auto [from, to] = small_of(c);
    for (std::size_t k = from; k < to; ++k) {
      const Region& region = geometry.regions[in.small[k]];
      air_excess_[k] = region_area(node_positions, region.contour) - region.pixel_count;
    }
  };
  const auto add_range = [&](std::size_t c) {
    const auto [begin, end] = range(c);
    add_terms(begin, end, c * nodes / tasks, (c + 1) * nodes / tasks);
    const auto [from, to] = small_of(c);
    for (std::size_t k = from; k < to; ++k) air_sum += air_excess_[k] * air_excess_[k];
    if (checks != nullptr)
      for (double term : anti_terms_of_range_[c]) checks->anti += term;
  };
  const auto energy = [&] {
    if (distances != nullptr) *distances = distance_total;
    air = air_sum;
    return prior_strength * plain_sum + anti_inv_prior_scale * anti_sum;
  };
  if (gradient == nullptr) {
    // The sums follow the ranges' terms as they are worked out.
    WorkPool::run_in_order(
        &pool, tasks, tasks,
        [&](std::size_t c, std::size_t) {
          check_range(c);
          excess_range(c);
          produce_terms(c);
        },
        [&](std::size_t c, std::size_t) { add_range(c); });
    return energy();
  }
  // A node at position j is the node after position j - 1 (role 2), the
  // one at j (role 1) and the one before j + 1 (role 0), the neighbouring
  // positions wrapping round within the contour. Its additions come in
  // ascending order of position * 4 + role: entry after entry, the three
  // in turn, unless the node is tangled; then the keys are sorted first.
  //
  // A node that gathers is worked out where it first stands, ranges of
  // positions at a time: the positions and nodes a task reads then lie
  // mostly along the contours it runs over, not all over the graph as in
  // node order. A node on no contour keeps its +0.
  //
  // Neighbouring nodes ask for mostly the same positions (and a node's
  // later entries run along the neighbouring contour as the nodes do), so
  // each task keeps the terms of the blocks of positions it worked out last,
  // a slot each by block: a term is the same number however often it is
  // worked out, so reading it back changes no addition. A block's terms are
  // worked out together, as the serial pass does along a contour: the
  // segments of its edges first, then the terms, with no lookup between
  // them for the processor to wait on.
  constexpr std::uint32_t kBlock = 8;
  constexpr std::size_t kBlocks = 64;
  constexpr std::uint32_t kNone = ~std::uint32_t{0};
  // Left unset until a block is worked out: the room is made for every task.
  struct Term {
    double value;
    std::array<double, 2> ga, gc;
  };
  struct KeptTerms {
    bool plain, anti;
    Term plain_term, anti_term;
  };
  struct KeptBlock {
    std::uint32_t block;
    std::array<KeptTerms, kBlock> terms;
  };
  struct Kept {
    std::array<KeptBlock, kBlocks> blocks;
    // The segments of the block being worked out: made once per task, as
    // setting up room for them per block costs more than some blocks' terms.
    std::array<Segment, kBlock + 1> segments;
  };
  const Positions& p = node_positions;
  const auto work_out_block = [&](std::uint32_t block, KeptBlock& kept, std::array<Segment, kBlock + 1>& segments) {
    kept.block = block;
    const std::uint32_t begin = block * kBlock;
    const std::uint32_t end = static_cast<std::uint32_t>(std::min<std::size_t>(positions, begin + kBlock));
    for (std::uint32_t j = begin; j < end;) {
      const std::uint32_t r = in.region_of(j);
      const Region& region = geometry.regions[r];
      const auto& c = region.contour;
      const std::size_t n = c.size();
      const std::size_t i0 = j - in.first[r];
      const std::size_t i1 = std::min<std::size_t>(n, i0 + (end - j));
      // Position i reads edges i - 1 (n - 1 at the start) and i.
      const std::size_t from = i0 == 0 ? n - 1 : i0 - 1;
      const bool curving = prior_type != 0 && region.pixel_count > kSmallPixels;
      if (curving) edge_segments(p, c, from, i1 - i0 + 1, segments.data());
      const auto segment = [&](std::size_t k) -> const Segment& {
        return segments[k >= from ? k - from : k + n - from];
      };
      // The curvature terms of the positions whose edges do not wrap round
      // the contour, two at a time as the walk works them out; the first
      // and last position of a contour take the single form.
      const std::size_t lo = std::max<std::size_t>(i0, 1), hi = std::min(i1, n - 1);
      std::array<CurvatureTerm, kBlock> run;
      if (curving && lo < hi) curvature_run(*this, region, lo, hi, segment, run.data());
      const auto single = segment_curvature(*this, n, segment, true);
      const auto curvature_at = [&](std::size_t i, double n_in, double n_out) {
        if (i < lo || i >= hi) return single(i, n_in, n_out);
        const CurvatureTerm& term = run[i - lo];
        return PriorValue{term.value, term.ga, term.gc};
      };
      for (std::size_t i = i0; i < i1; ++i, ++j) {
        KeptTerms& t = kept.terms[j - begin];
        t.plain = t.anti = false;
        vertex_prior(*this, region, i, curvature_at,
                     [&](PriorSum sum, std::uint64_t, std::uint64_t, std::uint64_t, const PriorValue& term) {
                       const bool plain = sum == PriorSum::plain;
                       (plain ? t.plain : t.anti) = true;
                       (plain ? t.plain_term : t.anti_term) = Term{term.value, term.ga, term.gc};
                     });
      }
    }
  };
  const auto terms_at = [&](std::uint32_t j, Kept& kept) -> const KeptTerms& {
    const std::uint32_t block = j / kBlock;
    KeptBlock& b = kept.blocks[block % kBlocks];
    if (b.block != block) work_out_block(block, b, kept.segments);
    return b.terms[j % kBlock];
  };
  const auto node_gradient = [&](std::uint64_t x, Kept& kept, std::vector<std::uint32_t>& keys) {
    // The entries hold +0 as they come in: no need to wait for their loads.
    std::array<double, 2> g{0.0, 0.0};
    std::array<double, 2> anti{0.0, 0.0};
    const auto gather = [&](std::uint32_t j, std::uint32_t role) {
      const KeptTerms& t = terms_at(j, kept);
      const auto add = [&](std::array<double, 2>& to, const Term& term) {
        for (std::size_t k = 0; k < 2; ++k) {
          if (role == 0) {
            to[k] += term.ga[k];
          } else if (role == 1) {
            to[k] -= term.ga[k] + term.gc[k];
          } else {
            to[k] += term.gc[k];
          }
        }
      };
      if (t.anti) add(anti, t.anti_term);
      if (t.plain) add(g, t.plain_term);
    };
    const std::uint32_t first = in.start[x] & PriorIncidence::kEntry;
    const std::uint32_t last = in.start[x + 1] & PriorIncidence::kEntry;
    if ((in.start[x] & PriorIncidence::kTangled) == 0) {
      for (std::uint32_t e = first; e < last; ++e) {
        const std::uint32_t j = in.at[e];
        gather(j - 1, 2);
        gather(j, 1);
        gather(j + 1, 0);
      }
    } else {
      keys.clear();
      for (std::uint32_t e = first; e < last; ++e) {
        const std::uint32_t j = in.at[e];
        const std::uint32_t r = in.region_of(j);
        const auto n = static_cast<std::uint32_t>(geometry.regions[r].contour.size());
        const std::uint32_t i = j - in.first[r];
        keys.push_back(4 * (i == 0 ? j + n - 1 : j - 1) + 2);
        keys.push_back(4 * j + 1);
        keys.push_back(4 * (i + 1 == n ? in.first[r] : j + 1));
      }
      std::sort(keys.begin(), keys.end());
      for (std::uint32_t key : keys) gather(key >> 2, key & 3);
    }
    for (std::size_t k = 0; k < 2; ++k) (*gradient)[2 * x + k] = prior_strength * g[k] + anti_inv_prior_scale * anti[k];
  };
  // Positions begin .. end - 1, a stretch of one contour at a time:
  // piece(region index, region, first position, i0, i1).
  const auto for_pieces = [&](std::size_t begin, std::size_t end, auto&& piece) {
    for (std::size_t j = begin; j < end;) {
      const std::uint32_t r = in.region_of(static_cast<std::uint32_t>(j));
      const Region& region = geometry.regions[r];
      const std::size_t i0 = j - in.first[r];
      const std::size_t i1 = std::min(region.contour.size(), i0 + (end - j));
      piece(r, region, j, i0, i1);
      j += i1 - i0;
    }
  };
  // Most nodes have every term that reaches them worked out in one range
  // of positions: they take their additions from that range's task as the
  // serial pass adds them, in position order, each term worked out once
  // along the contour with no lookups; only the others gather theirs. The
  // anti-inversion pull's additions wait in room of their own, as in the
  // serial pass, until the two are weighted together. Each task keeps its
  // positions' values for the sums itself.
  const std::unique_ptr<double[]> anti_room =
      any_anti ? std::make_unique_for_overwrite<double[]>(2 * p.size()) : nullptr;
  const auto node_gradients = [&](std::size_t c) {
    const auto [begin, end] = range(c);
    double* g = gradient->data();
    double* anti = anti_room.get();
    // The range's own nodes start from +0, before any term reaches them.
    for_pieces(begin, end, [&](std::uint32_t, const Region& region, std::size_t j, std::size_t i0, std::size_t i1) {
      for (std::size_t i = i0; i < i1; ++i, ++j) {
        const std::uint64_t x = region.contour[i];
        if (!in.first_at[j] || !in.local(x)) continue;
        g[2 * x] = g[2 * x + 1] = 0.0;
        if (any_anti) anti[2 * x] = anti[2 * x + 1] = 0.0;
      }
    });
    std::array<Segment, kStretch + 1> segments;  // on the task's stack
    for_pieces(begin, end, [&](std::uint32_t r, const Region& region, std::size_t j, std::size_t i0, std::size_t i1) {
      const auto& contour = region.contour;
      const std::size_t n = contour.size();
      if (i0 == 0) prefetch_next_contour(p, geometry.regions, r);
      const bool any_curvature = prior_type != 0 && region.pixel_count > kSmallPixels;
      for (std::size_t s0 = i0; s0 < i1; s0 += kStretch) {
        const std::size_t s1 = std::min(i1, s0 + kStretch);
        // Position i reads edges i - 1 (n - 1 at the start) and i.
        const std::size_t from = s0 == 0 ? n - 1 : s0 - 1;
        if (any_curvature) edge_segments(p, contour, from, s1 - s0 + 1, segments.data());
        const auto segment = [&](std::size_t k) -> const Segment& {
          return segments[k >= from ? k - from : k + n - from];
        };
        if (want_energy) {
          std::fill(plain_terms.get() + j + (s0 - i0), plain_terms.get() + j + (s1 - i0), 0.0);
          if (any_anti) std::fill(anti_terms.get() + j + (s0 - i0), anti_terms.get() + j + (s1 - i0), 0.0);
        }
        const auto take = [&](PriorSum sum, std::size_t i, std::uint64_t u, std::uint64_t v, std::uint64_t w,
                              const PriorValue& term) {
          const bool plain = sum == PriorSum::plain;
          if (want_energy) (plain ? plain_terms : anti_terms)[j + (i - i0)] = term.value;
          double* to = plain ? g : anti;
          for (std::size_t k = 0; k < 2; ++k) {
            if (in.local(u)) to[2 * u + k] += term.ga[k];
            if (in.local(v)) to[2 * v + k] -= term.ga[k] + term.gc[k];
            if (in.local(w)) to[2 * w + k] += term.gc[k];
          }
        };
        walk_prior_gradient(
            *this, region, s0, s1, no_node_twice_in_a_row(contour, s0, s1), segment, g, take,
            [&](std::size_t i, double value) {
              if (want_energy) plain_terms[j + (i - i0)] = value;
            },
            [&](std::uint64_t x) { return in.local(x); });
      }
    });
    Kept kept;  // for the nodes that gather their terms
    for (KeptBlock& b : kept.blocks) b.block = kNone;
    std::vector<std::uint32_t> keys;
    for_pieces(begin, end, [&](std::uint32_t, const Region& region, std::size_t j, std::size_t i0, std::size_t i1) {
      for (std::size_t i = i0; i < i1; ++i, ++j) {
        if (!in.first_at[j]) continue;
        const std::uint64_t x = region.contour[i];
        if (!in.local(x)) {
          node_gradient(x, kept, keys);
          continue;
        }
        for (std::size_t k = 0; k < 2; ++k)
          g[2 * x + k] = prior_strength * g[2 * x + k] + anti_inv_prior_scale * (any_anti ? anti[2 * x + k] : 0.0);
      }
    });
  };
  if (!want_energy) {
    pool.run(tasks, [&](std::size_t c) {
      check_range(c);
      excess_range(c);
      node_gradients(c);
    });
    return 0;
  }
  // The values of range c are all kept once its task is done, so the sums
  // follow the ranges in order while later ranges are worked on.
  WorkPool::run_in_order(
      &pool, tasks, tasks,
      [&](std::size_t c, std::size_t) {
        check_range(c);
        excess_range(c);
        node_gradients(c);
      },
      [&](std::size_t c, std::size_t) { add_range(c); });
  return energy();
}

// Prior and air pressure over all contours. The anti-inversion part of the
// prior is weighted by its own scale directly: dividing it by the prior
// strength first and multiplying back would make a strength of 0 give NaN.
double ObjectiveState::contour_terms(std::vector<double>* gradient, bool want_energy, std::optional<double>* distances,
                                     NodeChecks* checks) const {
  double energy = 0;
  double air = 0;
  const bool pooled = prior_on_pool(gradient != nullptr);
  if (pooled) {
    energy = pooled_prior_sums(gradient, want_energy, distances, checks, air);
  } else if (gradient == nullptr) {
    double plain_sum = 0, anti_sum = 0;
    StretchRoom room;
    for (std::size_t r = 0; r < geometry.regions.size(); ++r) {
      const Region& region = geometry.regions[r];
      const std::size_t n = region.contour.size();
      prefetch_next_contour(node_positions, geometry.regions, r);
      for (std::size_t i0 = 0; i0 < n; i0 += kStretch) {
        stretch_values(
            *this, region, i0, std::min(n, i0 + kStretch), room,
            [&](PriorSum sum, std::size_t, double value) { (sum == PriorSum::plain ? plain_sum : anti_sum) += value; });
      }
    }
    energy = prior_strength * plain_sum + anti_inv_prior_scale * anti_sum;
  } else {
    // Without a node carrying the anti-inversion prior its gradient is all +0.
    std::vector<double> anti;
    if (any_anti_inversion()) anti.assign(gradient->size(), 0.0);
    double plain_sum = 0, anti_sum = 0;
    const Positions& p = node_positions;
    std::vector<Segment> segments;
    for (std::size_t r = 0; r < geometry.regions.size(); ++r) {
      const Region& region = geometry.regions[r];
      prefetch_next_contour(p, geometry.regions, r);
      // and the gradient entries that contour's walk reads first.
      if (r + 1 < geometry.regions.size())
        ask_for_contour_start(geometry.regions[r + 1].contour,
                              [&](std::uint64_t v) { __builtin_prefetch(gradient->data() + 2 * v); });
      const bool any_curvature = prior_type != 0 && region.pixel_count > kSmallPixels;
      if (any_curvature) contour_segments(p, region.contour, segments);
      contour_prior_gradient(*this, region, segments, *gradient, anti, plain_sum, anti_sum);
    }
    energy = prior_strength * plain_sum + anti_inv_prior_scale * anti_sum;
    for (std::size_t k = 0; k < gradient->size(); ++k)
      (*gradient)[k] = prior_strength * (*gradient)[k] + anti_inv_prior_scale * (anti.empty() ? 0.0 : anti[k]);
  }

  const Positions& p = node_positions;
  const double air_scale = prior_strength * air_pressure_weight;
  if (pooled) {
    // The pass took the areas and the sum along. The small regions lie all
    // over the graph, and the pool's workers have just written their
    // gradient entries: the positions and entries of the regions a few
    // places ahead are asked for while each one's additions are made, so
    // that their misses overlap rather than come one after another.
    if (gradient != nullptr) {
      const std::vector<std::uint32_t>& small = incidence_.small;
      const auto ask_for = [&](std::size_t k) {
        ask_for_contour_start(geometry.regions[small[k]].contour, [&](std::uint64_t v) {
          __builtin_prefetch(&p[v]);
          __builtin_prefetch(gradient->data() + 2 * v, 1);
        });
      };
      for (std::size_t k = 0; k < std::min(small.size(), kPressureAhead); ++k) ask_for(k);
      for (std::size_t k = 0; k < small.size(); ++k) {
        if (k + kPressureAhead < small.size()) ask_for(k + kPressureAhead);
        add_pressure_gradient(*gradient, p, geometry.regions[small[k]].contour, 2 * air_scale * air_excess_[k]);
      }
    }
    return energy + air_scale * air;
  }
  for (const Region& region : geometry.regions) {
    if (region.pixel_count > kSmallPixels) continue;
    const double excess = region_area(p, region.contour) - region.pixel_count;
    air += excess * excess;
    if (gradient != nullptr) add_pressure_gradient(*gradient, p, region.contour, 2 * air_scale * excess);
  }
  return energy + air_scale * air;
}

void ObjectiveState::measurement_gradient(std::vector<double>& gradient) const {
  const Positions& p = node_positions;
  WorkPool::split(pool(), p.size(), kNodesPerRange, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t v = begin; v < end; ++v) {
      const double dx = p[v][0] - reference_positions[2 * v];
      const double dy = p[v][1] - reference_positions[2 * v + 1];
      if (measurement_type == 0) {
        gradient[2 * v] += 2 * dx;
        gradient[2 * v + 1] += 2 * dy;
      } else if (measurement_type == 2) {
        const double d = std::sqrt(dx * dx + dy * dy);
        if (d > 0.7) {
          const double k = 2 * (1 - 0.7 / d);
          gradient[2 * v] += k * dx;
          gradient[2 * v + 1] += k * dy;
        }
      }
      if (penalty_counts[v] != 0) {
        const double k = 2 * anti_inv_meas_scale * penalty_counts[v];
        gradient[2 * v] += k * dx;
        gradient[2 * v + 1] += k * dy;
      }
    }
  });
}

// Out of line: inlined into evaluate, the running sum was kept on the stack
// (the square root's error path is a call), and every addition waited for
// the store of the one before.
[[gnu::noinline]] double ObjectiveState::distance_sum() const {
  double sum = 0;
  for (std::size_t v = 0; v < node_positions.size(); ++v) sum += distance_term(v);
  return sum;
}

// The positions as the kernel reads them, x and y per node: the list's own
// storage, laid out just so, rather than a flat copy made before every
// evaluation, which would stay beside the positions all phase long.
std::span<const double> ObjectiveState::kernel_coordinates() const {
  static_assert(sizeof(Positions::value_type) == 2 * sizeof(double), "two packed coordinates per node");
  return {node_positions.empty() ? nullptr : node_positions.front().data(), 2 * node_positions.size()};
}

namespace {

void project_gradient(std::vector<double>& g, const std::array<std::int64_t, 4>& borders) {
  const auto [left, right, top, bottom] = borders;
  const auto at = [&](std::int64_t id, int c) -> double& {
    return checked_at(g, static_cast<std::size_t>(2 * id + c));
  };
  at(0, 1) = 0;
  for (std::int64_t k = 0; k < left + right; ++k) at(k, 0) = 0;
  at(left - 1, 1) = 0;
  at(left, 1) = 0;
  at(left + right - 1, 1) = 0;
  for (std::int64_t k = left + right; k < left + right + top + bottom; ++k) at(k, 1) = 0;
}

}  // namespace

void ObjectiveState::check_nodes(std::size_t begin, std::size_t end, std::vector<double>& terms,
                                 std::atomic<bool>& finite) const {
  const Positions& p = node_positions;
  terms.clear();
  for (std::size_t v = begin; v < end; ++v) {
    if (!std::isfinite(p[v][0]) || !std::isfinite(p[v][1])) {
      finite.store(false, std::memory_order_relaxed);
      return;
    }
    const double dx = p[v][0] - reference_positions[2 * v];
    const double dy = p[v][1] - reference_positions[2 * v + 1];
    const double squared = dx * dx + dy * dy;
    if (penalty_counts[v] == 0 && std::isfinite(squared)) continue;
    terms.push_back(penalty_counts[v] * squared);
  }
}

std::expected<double, InputError> ObjectiveState::evaluate(std::vector<double>* gradient) {
  const Positions& p = node_positions;
  // A node without penalties adds +0 to the anti-inversion pull unless its
  // squared offset overflows, and +0 leaves the sum as it is (the sum is
  // never -0): leaving those terms out keeps the long chain of additions
  // short. The remaining terms are found range by range on any thread and
  // added in node order. The same pass checks that every position is
  // finite, one hand-off to the pool for both; on the pool the prior's
  // pass takes it along, and writes every gradient entry itself.
  std::optional<double> distances;  // the plain distance sum, when that pass takes it along
  std::optional<double>* distance_sum_at = measurement_type == 1 ? nullptr : &distances;
  NodeChecks checks;
  double prior_and_air = 0;
  if (prior_on_pool(gradient != nullptr)) {
    if (gradient != nullptr) gradient->resize(2 * node_positions.size());
    prior_and_air = contour_terms(gradient, true, distance_sum_at, &checks);
    if (!checks.finite.load(std::memory_order_relaxed)) return pixel_input::fail(kNonFinitePositions);
  } else {
    const std::size_t ranges = std::max<std::size_t>(1, WorkPool::split_count(pool(), p.size(), kNodesPerRange));
    if (anti_terms_of_range_.size() < ranges) anti_terms_of_range_.resize(ranges);
    WorkPool::split(pool(), p.size(), kNodesPerRange, [&](std::size_t c, std::size_t begin, std::size_t end) {
      check_nodes(begin, end, anti_terms_of_range_[c], checks.finite);
    });
    if (!checks.finite.load(std::memory_order_relaxed)) return pixel_input::fail(kNonFinitePositions);
    if (gradient != nullptr) zero_gradient(*gradient);
    prior_and_air = contour_terms(gradient, true, distance_sum_at);
    for (std::size_t c = 0; c < ranges; ++c)
      for (double term : anti_terms_of_range_[c]) checks.anti += term;
  }

  double measurement = 0;
  if (measurement_type == 1) {
    // Every evaluation starts from the image records of the accepted positions.
    kernel->roll_back();
    auto e = kernel->energy(kernel_coordinates());
    if (!e) return std::unexpected(e.error());
    measurement = *e;
    if (gradient != nullptr) kernel->add_gradient(*gradient, kernel_coordinates());
  } else {
    measurement = distances ? *distances : distance_sum();
  }
  if (gradient != nullptr) {
    measurement_gradient(*gradient);
    project_gradient(*gradient, borders);
  }
  return (prior_and_air + measurement) + anti_inv_meas_scale * checks.anti;
}

std::expected<double, InputError> ObjectiveState::energy_only() { return evaluate(nullptr); }

std::expected<double, InputError> ObjectiveState::energy_with_gradient(std::vector<double>& gradient) {
  return evaluate(&gradient);
}

void ObjectiveState::gradient_only(std::vector<double>& gradient) {
  zero_gradient(gradient);
  contour_terms(&gradient, false);
  if (measurement_type == 1) {
    kernel->add_gradient(gradient, kernel_coordinates());
  }
  measurement_gradient(gradient);
  project_gradient(gradient, borders);
}

// Filled range by range on the pool: on the caller alone the fill would
// keep the pool's workers waiting at every gradient.
void ObjectiveState::zero_gradient(std::vector<double>& gradient) const {
  gradient.resize(2 * node_positions.size());
  WorkPool::split(pool(), gradient.size(), 2 * kNodesPerRange, [&](std::size_t, std::size_t begin, std::size_t end) {
    std::fill(gradient.begin() + static_cast<std::ptrdiff_t>(begin),
              gradient.begin() + static_cast<std::ptrdiff_t>(end), 0.0);
  });
}

void ObjectiveState::accept() {
  if (kernel != nullptr) kernel->commit();
}

void ObjectiveState::keep_references(std::vector<float> references) {
  own_references_ = std::move(references);
  reference_positions = own_references_;
}

void ObjectiveState::coordinates_from_positions(std::size_t begin, std::size_t end) {
  for (std::size_t v = begin; v < end; ++v) {
    geometry.nodes[v].x = node_positions[v][0];
    geometry.nodes[v].y = node_positions[v][1];
  }
}

void ObjectiveState::positions_from_coordinates(std::size_t begin, std::size_t end) {
  for (std::size_t v = begin; v < end; ++v) node_positions[v] = {geometry.nodes[v].x, geometry.nodes[v].y};
}

void ObjectiveState::synchronize_published_coordinates() {
  const std::size_t n = std::min(geometry.nodes.size(), node_positions.size());
  WorkPool::split(pool(), n, kNodesPerRange,
                  [&](std::size_t, std::size_t begin, std::size_t end) { coordinates_from_positions(begin, end); });
}

// Every line search starts here: on one thread the copy would keep the
// pool's workers waiting.
void ObjectiveState::set_positions_aside(Positions& room) {
  if (!coordinates_as_room) return Objective::set_positions_aside(room);
  check_invariant(geometry.nodes.size() == node_positions.size(), "a graph node for every position");
  synchronize_published_coordinates();
}

void ObjectiveState::restore_positions(const Positions& room) {
  if (!coordinates_as_room) return Objective::restore_positions(room);
  WorkPool::split(pool(), node_positions.size(), kNodesPerRange,
                  [&](std::size_t, std::size_t begin, std::size_t end) { positions_from_coordinates(begin, end); });
}

// The copy rides in the move's pass: each range is copied just before it
// moves, one hand-off to the pool and one walk over the nodes for both.
void ObjectiveState::set_aside_and_move(Positions& room, const LineSearchInput& input,
                                        std::span<const double> direction, double step) {
  if (!coordinates_as_room) return Objective::set_aside_and_move(room, input, direction, step);
  check_invariant(geometry.nodes.size() == node_positions.size(), "a graph node for every position");
  move_points(node_positions, borders, input, direction, step, pool(),
              [&](std::size_t begin, std::size_t end) { coordinates_from_positions(begin, end); });
}

void ObjectiveState::restore_and_move(const Positions& room, const LineSearchInput& input,
                                      std::span<const double> direction, double step) {
  if (!coordinates_as_room) return Objective::restore_and_move(room, input, direction, step);
  move_points(node_positions, borders, input, direction, step, pool(),
              [&](std::size_t begin, std::size_t end) { positions_from_coordinates(begin, end); });
}

void ObjectiveState::refresh_quadratic_flags() {
  any_anti_.reset();
  node_flags.resize(geometry.nodes.size());
  WorkPool::split(pool(), node_flags.size(), kNodesPerRange, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t v = begin; v < end; ++v) node_flags[v] = geometry.nodes[v].flags;
  });
}

std::expected<std::reference_wrapper<ImageKernel>, InputError> read_image_kernel(SmoothingInput& input,
                                                                                 const Geometry& geometry) {
  ContourImageModel* model = input.image_model;
  input.image_model = nullptr;
  if (model == nullptr)
    return pixel_input::fail("Image measurement code 1 needs a matching createContourImageModel instance.");
  return model->read_kernel(geometry);
}

std::expected<ObjectiveState, InputError> read_objective_input(SmoothingInput& input, Geometry* take_over,
                                                               std::vector<std::uint8_t>* take_counts) {
  using pixel_input::fail;
  check_invariant(input.geometry != nullptr, "smoothing input is complete");
  check_invariant(take_over == nullptr || take_over == input.geometry, "the graph taken over is the input's");
  check_invariant(take_counts == nullptr || (take_counts->data() == input.penalty_counts.data() &&
                                             take_counts->size() == input.penalty_counts.size()),
                  "the penalty counts taken over are the input's");
  if (input.phase > 2) return fail("Smoothing phase must be 0, 1 or 2.");
  const Geometry& g = *input.geometry;
  if (g.nodes.size() < 4 || g.regions.empty()) return fail("Smoothing objective needs nodes and region contours.");

  ObjectiveState state;
  state.work_pool = input.work_pool;
  state.node_positions.reserve(g.nodes.size());
  state.node_flags.reserve(g.nodes.size());
  for (const Node& n : g.nodes) {
    if (!std::isfinite(n.x) || !std::isfinite(n.y)) return fail("Smoothing nodes need finite x/y and byte flags.");
    state.node_positions.push_back({n.x, n.y});
    state.node_flags.push_back(n.flags);
  }
  constexpr std::string_view kBadReferences = "Reference positions need two finite float32 channels per node.";
  if (!input.lent_references.empty()) {
    if (input.lent_references.size() != 2 * g.nodes.size()) return fail(kBadReferences);
    for (float r : input.lent_references)
      if (!std::isfinite(r)) return fail(kBadReferences);
    state.reference_positions = input.lent_references;
  } else {
    if (input.reference_positions.size() != 2 * g.nodes.size()) return fail(kBadReferences);
    std::vector<float> references;
    references.reserve(input.reference_positions.size());
    for (double r : input.reference_positions) {
      if (!std::isfinite(r) || !std::isfinite(static_cast<float>(r))) return fail(kBadReferences);
      references.push_back(static_cast<float>(r));
    }
    state.keep_references(std::move(references));
  }
  if (input.penalty_counts.size() != g.nodes.size())
    return fail("Smoothing penaltyCounts must contain one byte count per node.");
  if (take_counts == nullptr) state.penalty_counts.assign(input.penalty_counts.begin(), input.penalty_counts.end());

  const auto& bc = input.border_counts;
  bool borders_ok = bc.size() == 4;
  if (borders_ok) {
    std::uint64_t sum = 0;
    for (std::int64_t c : bc) {
      borders_ok = borders_ok && c >= 0;
      if (c >= 0) sum += static_cast<std::uint64_t>(c);
    }
    borders_ok = borders_ok && bc[0] >= 2 && bc[1] >= 2 && sum <= g.nodes.size();
  }
  if (!borders_ok) return fail("Smoothing borderCounts must describe the left, right, top and bottom node groups.");
  state.borders = {bc[0], bc[1], bc[2], bc[3]};

  for (const Region& r : g.regions) {
    if (r.pixel_count <= 0 || r.contour.size() < 3 || r.boundary.size() != r.contour.size())
      return fail("Smoothing regions need positive pixel counts and matching contour/boundary records.");
    for (std::uint64_t id : r.contour)
      if (id >= g.nodes.size()) return fail("Smoothing contours must identify existing nodes.");
    for (const BoundaryRecord& b : r.boundary)
      if (static_cast<std::uint32_t>(b[0]) > 255 || b[2] < 1)
        return fail("Smoothing boundaries need byte flags and positive int32 sample counts.");
  }

  const SmoothingParameters& params = input.parameters;
  if (!params.from_object) return fail("Expected numeric smoothing parameters.");
  auto measurement = phase_value(params.measurement_types, "measurement_types", input.phase);
  if (!measurement) return std::unexpected(measurement.error());
  auto prior = phase_value(params.prior_types, "prior_types", input.phase);
  if (!prior) return std::unexpected(prior.error());
  if (*measurement != 0 && *measurement != 1 && *measurement != 2)
    return fail("This smoothing measurement remains under reconstruction.");
  if (*prior != 0 && *prior != 3) return fail("This smoothing prior remains under reconstruction.");
  state.measurement_type = static_cast<std::int64_t>(*measurement);
  state.prior_type = static_cast<std::int64_t>(*prior);

  for (auto [name, values, target] :
       {std::tuple<std::string_view, const PhaseValues*, double*>{"prior_strengths", &params.prior_strengths,
                                                                  &state.prior_strength},
        {"length_penalty_weights", &params.length_penalty_weights, &state.length_penalty_weight}}) {
    auto v = phase_value(*values, name, input.phase);
    if (!v) return std::unexpected(v.error());
    if (!nonnegative(*v)) return fail(std::string(name) + " must be finite and nonnegative.");
    *target = *v;
  }
  for (auto [name, v, target] :
       {std::tuple<std::string_view, double, double*>{"air_pressure_weight", params.air_pressure_weight,
                                                      &state.air_pressure_weight},
        {"anti_inv_pot_prior_scale", params.anti_inv_pot_prior_scale, &state.anti_inv_prior_scale},
        {"anti_inv_pot_meas_scale", params.anti_inv_pot_meas_scale, &state.anti_inv_meas_scale}}) {
    if (!nonnegative(v)) return fail(std::string(name) + " must be finite and nonnegative.");
    *target = v;
  }

  // `g` is empty from here on when the graph is taken over.
  if (take_over != nullptr) {
    state.geometry = std::move(*take_over);
    state.coordinates_as_room = input.lent_coordinates_free;
  } else {
    state.geometry = g;
  }
  if (take_counts != nullptr) state.penalty_counts = std::move(*take_counts);
  if (state.measurement_type == 1) {
    auto kernel = read_image_kernel(input, state.geometry);
    if (!kernel) {
      if (take_over != nullptr) *take_over = std::move(state.geometry);
      if (take_counts != nullptr) *take_counts = std::move(state.penalty_counts);
      return std::unexpected(kernel.error());
    }
    state.kernel = &kernel->get();
  }
  return state;
}

std::expected<PriorGeometry, InputError> read_prior_geometry(std::span<const std::vector<double>> points,
                                                             std::span<const double> counts) {
  using pixel_input::fail;
  if (points.size() != 3) return fail("Smoothing prior needs three coordinate pairs.");
  PriorGeometry g;
  for (std::size_t k = 0; k < 3; ++k) {
    if (points[k].size() != 2 || !std::isfinite(points[k][0]) || !std::isfinite(points[k][1]))
      return fail("Smoothing coordinates must be finite double x/y pairs.");
    g.points[k] = {points[k][0], points[k][1]};
  }
  if (counts.size() != 2 || !integral_in(counts[0], 1, 2147483647) || !integral_in(counts[1], 1, 2147483647))
    return fail("Smoothing prior needs two positive int32 sample counts.");
  g.counts = {counts[0], counts[1]};
  return g;
}

PriorValue quadratic_prior(const PriorGeometry& g) {
  const auto& [p0, p1, p2] = g.points;
  return second_difference({p1[0] - p0[0], p1[1] - p0[1]}, {p2[0] - p1[0], p2[1] - p1[1]}, g.counts[0], g.counts[1]);
}

std::expected<PriorValue, InputError> curvature_prior(const PriorGeometry& g, double length_weight) {
  if (!nonnegative(length_weight)) return pixel_input::fail("Curvature lengthWeight must be finite and nonnegative.");
  const auto& [p0, p1, p2] = g.points;
  return curvature(Vec{p1[0] - p0[0], p1[1] - p0[1]}, Vec{p2[0] - p1[0], p2[1] - p1[1]}, g.counts[0], g.counts[1],
                   length_weight);
}

}  // namespace quillory::smoothing
