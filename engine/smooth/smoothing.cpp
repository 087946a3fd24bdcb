#include "engine/smooth/smoothing.h"

#include <algorithm>
#include <cmath>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#define QUILLORY_SMOOTHING_SSE2 1
#else
#define QUILLORY_SMOOTHING_SSE2 0
#endif

#include "engine/core/broken_invariant.h"

namespace quillory::smoothing {
namespace {

double max_abs(std::span<const double> v) {
  double m = 0;
  for (double x : v) m = std::max(m, std::abs(x));
  return m;
}

double squared_norm(std::span<const double> v) {
  double s = 0;
  for (double x : v) s += x * x;
  return s;
}

// A move of the largest coordinate by more than max_step_size is shortened.
double limit_step(double t, double m, double max_step) {
  if (max_step > 0) {
    if (t * m > max_step) return max_step / m;
    if (-t * m > max_step) return -max_step / m;
  }
  return t;
}

// Energy at the current positions, with the gradient when it is wanted.
std::expected<double, InputError> evaluate(Objective& objective, bool want_gradient,
                                           std::optional<std::vector<double>>& gradient) {
  if (!want_gradient) return objective.energy_only();
  if (!gradient) gradient.emplace();
  return objective.energy_with_gradient(*gradient);
}

Json numbers(std::span<const double> values) {
  Json out = Json::array();
  for (double v : values) out.push_back(std::isfinite(v) ? Json(v) : Json(nullptr));
  return out;
}

Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

}  // namespace

void move_points(Positions& positions, const std::array<std::int64_t, 4>& border_counts, const LineSearchInput& input,
                 std::span<const double> direction, double step) {
  check_invariant(direction.size() >= 2 * positions.size(), "line-search direction covers every node");
  for (std::size_t v = 0; v < positions.size(); ++v) {
    positions[v][0] += step * direction[2 * v];
    positions[v][1] += step * direction[2 * v + 1];
  }
  const auto [left, right, top, bottom] = border_counts;
  const auto node = [&](std::int64_t id) -> std::array<double, 2>& {
    return checked_at(positions, static_cast<std::size_t>(id));
  };
  node(0)[1] = 0;
  for (std::int64_t k = 0; k < left; ++k) node(k)[0] = 0;
  node(left - 1)[1] = input.height;
  node(left)[1] = 0;
  for (std::int64_t k = left; k < left + right; ++k) node(k)[0] = input.width;
  node(left + right - 1)[1] = input.height;
  for (std::int64_t k = left + right; k < left + right + top; ++k) node(k)[1] = 0;
  for (std::int64_t k = left + right + top; k < left + right + top + bottom; ++k) node(k)[1] = input.height;

  const auto keep_inside = [](double v, double size) {
    if (v < 0.01 || std::isnan(v)) return 0.01;
    if (v > size - 0.01) return size - 0.01;
    return v;
  };
  for (std::uint64_t id : input.near_border_nodes) {
    auto& p = checked_at(positions, id);
    p[0] = keep_inside(p[0], input.width);
    p[1] = keep_inside(p[1], input.height);
  }
}

std::expected<LineOutcome, InputError> quadratic_line(Objective& objective, const LineSearchInput& input,
                                                      std::span<const double> direction, double energy,
                                                      bool want_gradient) {
  Positions& positions = objective.positions();
  const auto borders = objective.border_counts();
  const double m = max_abs(direction);
  const double s = input.max_step_size;
  double h = input.epsilon;
  if (s > 0 && s < m * input.epsilon) h = s / m;
  const double h0 = h;
  double f = energy;
  double total = 0;
  std::int64_t pass = 1;
  LineOutcome out;
  Positions saved;
  while (true) {
    saved = positions;
    move_points(positions, borders, input, direction, h);
    auto f1 = objective.energy_only();
    if (!f1) return std::unexpected(f1.error());
    move_points(positions, borders, input, direction, h);
    auto f2 = objective.energy_only();
    if (!f2) return std::unexpected(f2.error());

    // Vertex of the parabola through (0, f), (h, f1), (2h, f2), seen from 2h.
    const double curvature = (*f2 - 2 * *f1 + f) / (2 * h * h);
    double t = 0;
    if (curvature > 0) t = -((*f2 - f) / (2 * h) + 2 * h * curvature) / (2 * curvature);
    t = limit_step(t, m, s);

    double fm = f + 1;
    if (t != 0) {
      move_points(positions, borders, input, direction, t);
      auto e = evaluate(objective, want_gradient, out.gradient);
      if (!e) return std::unexpected(e.error());
      fm = *e;
    }
    double moved = 0;
    double reached = 0;
    if (fm < std::min({f, *f1, *f2})) {
      moved = 2 * h + t;
      reached = fm;
    } else {
      positions = saved;
      if (*f2 < std::min(f, *f1)) {
        moved = 2 * h;
      } else if (*f1 < f) {
        moved = h;
      }
      move_points(positions, borders, input, direction, moved);
      auto e = evaluate(objective, want_gradient, out.gradient);
      if (!e) return std::unexpected(e.error());
      reached = *e;
    }
    total += moved;
    out.energy = reached;
    out.delta = reached - f;
    if (f != 0 && (f - reached) / f > input.relative_tolerance && pass < input.max_passes) {
      h = std::min(input.max_epsilon, std::max(input.min_epsilon, h / 2));
      f = reached;
      ++pass;
      continue;
    }
    break;
  }
  out.epsilon = input.use_eps_from_step
                    ? std::min(input.max_epsilon, std::max(input.min_epsilon, std::abs(total) * input.step_fraction))
                    : h0;
  out.step = total;
  out.iterations = pass;
  if (!want_gradient) out.gradient.reset();
  return out;
}

std::expected<LineOutcome, InputError> cached_line(Objective& objective, const LineSearchInput& input,
                                                   std::span<const double> direction, CachedLineState& cache,
                                                   double energy, double previous_step, std::int64_t iteration,
                                                   bool want_gradient) {
  cache.counter %= cache.seeing_steps + cache.blind_steps;
  if (cache.counter >= cache.seeing_steps) {
    // Blind step: trust the remembered step length.
    Positions& positions = objective.positions();
    const Positions saved = positions;
    const double sigma = limit_step(cache.cached_step, max_abs(direction), input.max_step_size);
    move_points(positions, objective.border_counts(), input, direction, 0.8 * sigma);
    LineOutcome out;
    auto fb = evaluate(objective, want_gradient, out.gradient);
    if (!fb) return std::unexpected(fb.error());
    if (*fb <= energy) {
      out.energy = *fb;
      out.delta = 0;
      out.epsilon = input.epsilon;
      out.step = previous_step;
      out.iterations = 0;
      if (!want_gradient) out.gradient.reset();
      cache.counter += 1;
      return out;
    }
    positions = saved;
    cache.counter = 0;
  }
  auto out = quadratic_line(objective, input, direction, energy, want_gradient);
  if (!out) return out;
  cache.cached_step = iteration == 0 ? out->step : cache.blend * out->step + (1 - cache.blend) * cache.cached_step;
  cache.counter += 1;
  return out;
}

std::expected<OptimizeResult, InputError> run_conjugate_gradient(Objective& objective, LineSearchInput& line,
                                                                 const CgControls& controls,
                                                                 std::optional<CachedLineState> cache,
                                                                 const RepairStep* repair,
                                                                 const IterationStep& callback) {
  std::vector<double> g;
  auto e0 = objective.energy_with_gradient(g);
  if (!e0) return std::unexpected(e0.error());
  double energy = *e0;
  std::vector<double> d(g.size());
  for (std::size_t k = 0; k < g.size(); ++k) d[k] = -g[k];
  double g_norm = squared_norm(g);
  double baseline = energy;

  OptimizeResult result;
  double step = 0;
  double beta = 0;
  std::int64_t i = 0;
  std::vector<double> g_next;
  while (i < controls.max_iter) {
    const bool want_gradient = repair == nullptr;
    auto searched = cache ? cached_line(objective, line, d, *cache, energy, step, i, want_gradient)
                          : quadratic_line(objective, line, d, energy, want_gradient);
    if (!searched) return std::unexpected(searched.error());
    result.line_iterations += searched->iterations;
    line.epsilon = searched->epsilon;
    step = searched->step;
    const double kept_baseline = std::min(energy, baseline);

    bool changed = false;
    if (repair != nullptr) {
      auto c = (*repair)(i);
      if (!c) return std::unexpected(c.error());
      changed = *c;
    }
    if (changed) {
      // New marks change the energy itself: start again from here, downhill.
      auto e = objective.energy_only();
      if (!e) return std::unexpected(e.error());
      energy = *e;
      baseline = energy;
      for (std::size_t k = 0; k < g.size(); ++k) d[k] = -g[k];
      result.restarts += 1;
      beta = 0;
    } else {
      baseline = kept_baseline;
      energy = searched->energy;
    }

    auto cb = callback ? callback(i) : std::expected<void, InputError>{};
    if (!cb) return std::unexpected(cb.error());

    const double decrease = baseline - energy;
    const double relative = baseline > 0 ? decrease / baseline : 0;
    const bool small = relative < controls.rel_tol || (0 <= decrease && decrease < controls.abs_tol);
    if (small) {
      result.countdown += 1;
      if (i > controls.min_iter && result.countdown > controls.knock_out_count_down) break;
    } else {
      result.countdown = 0;
    }

    if (searched->gradient) {
      g_next = std::move(*searched->gradient);
    } else {
      objective.gradient_only(g_next);
    }
    const double g_next_norm = squared_norm(g_next);
    beta = g_norm >= 1e-30 ? g_next_norm / g_norm : 0;
    double slope = 0;
    for (std::size_t k = 0; k < d.size(); ++k) {
      d[k] = beta * d[k] - g_next[k];
      slope += d[k] * g_next[k];
    }
    if (slope >= 0 || i % controls.iter_for_restart == 0) {
      for (std::size_t k = 0; k < d.size(); ++k) d[k] = -g_next[k];
      result.restarts += 1;
      beta = 0;
    }
    g.swap(g_next);
    g_norm = g_next_norm;
    ++i;
  }

  auto final_energy = objective.energy_only();
  if (!final_energy) return std::unexpected(final_energy.error());
  const Positions& positions = objective.positions();
  result.positions.reserve(2 * positions.size());
  for (const auto& p : positions) {
    result.positions.push_back(p[0]);
    result.positions.push_back(p[1]);
  }
  result.energy = *final_energy;
  result.baseline = baseline;
  result.epsilon = line.epsilon;
  result.step = step;
  result.beta = beta;
  result.iterations = i;
  result.stored_gradient = std::move(g);
  result.direction = std::move(d);
  return result;
}

Json OptimizeResult::to_json() const {
  Json out = Json::object();
  out["positions"] = numbers(positions);
  out["energy"] = number(energy);
  out["baseline"] = number(baseline);
  out["epsilon"] = number(epsilon);
  out["step"] = number(step);
  out["beta"] = number(beta);
  out["iterations"] = iterations;
  out["restarts"] = restarts;
  out["lineIterations"] = line_iterations;
  out["countdown"] = countdown;
  out["storedGradient"] = numbers(stored_gradient);
  out["direction"] = numbers(direction);
  if (repair_state) {
    Json state = Json::object();
    state["flags"] = repair_state->flags;
    state["penaltyCounts"] = repair_state->penalty_counts;
    out["repairState"] = std::move(state);
  }
  return out;
}

Json LineResult::to_json() const {
  Json out = Json::object();
  out["positions"] = numbers(positions);
  out["energy"] = number(energy);
  out["delta"] = number(delta);
  out["epsilon"] = number(epsilon);
  out["step"] = number(step);
  out["iterations"] = iterations;
  return out;
}

// ---------------------------------------------------------------------------
// The objective.

namespace {

using Vec = std::array<double, 2>;

constexpr std::string_view kPrefix = "ContourSmoother::";

// Q = |b / n_out - a / n_in|^2 with its endpoint gradient vectors.
PriorValue second_difference(const Vec& a, const Vec& b, double n_in, double n_out) {
  const Vec f{b[0] / n_out - a[0] / n_in, b[1] / n_out - a[1] / n_in};
  PriorValue out;
  out.value = f[0] * f[0] + f[1] * f[1];
  out.ga = {2 * f[0] / n_in, 2 * f[1] / n_in};
  out.gc = {2 * f[0] / n_out, 2 * f[1] / n_out};
  return out;
}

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

// The segments of every edge of one contour, edge k running from contour[k]
// to contour[k + 1]: the same values segment_of gives, two edges at a time.
void contour_segments(const Positions& p, std::span<const std::uint64_t> c, std::vector<Segment>& out) {
  const std::size_t n = c.size();
  out.resize(n);
  std::size_t k = 0;
#if QUILLORY_SMOOTHING_SSE2
  for (; k + 1 < n; k += 2) {
    const std::uint64_t v0 = c[k], w0 = c[k + 1], v1 = c[k + 1], w1 = k + 2 == n ? c[0] : c[k + 2];
    const Vec d0{p[w0][0] - p[v0][0], p[w0][1] - p[v0][1]};
    const Vec d1{p[w1][0] - p[v1][0], p[w1][1] - p[v1][1]};
    const __m128d dx = _mm_set_pd(d1[0], d0[0]);
    const __m128d dy = _mm_set_pd(d1[1], d0[1]);
    const __m128d length = _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)));
    const __m128d inverse = _mm_div_pd(_mm_set1_pd(1.0), length);
    alignas(16) double l[2], i[2], ux[2], uy[2];
    _mm_store_pd(l, length);
    _mm_store_pd(i, inverse);
    _mm_store_pd(ux, _mm_mul_pd(dx, inverse));
    _mm_store_pd(uy, _mm_mul_pd(dy, inverse));
    for (int lane = 0; lane < 2; ++lane) {
      Segment& s = out[k + static_cast<std::size_t>(lane)];
      s = Segment{};
      s.length = l[lane];
      if (!(s.length > 0)) continue;
      s.inverse = i[lane];
      if (!std::isfinite(s.inverse)) continue;
      s.unit = {ux[lane], uy[lane]};
      s.usable = true;
    }
  }
#endif
  for (; k < n; ++k) {
    const std::uint64_t v = c[k], w = k + 1 == n ? c[0] : c[k + 1];
    out[k] = segment_of(Vec{p[w][0] - p[v][0], p[w][1] - p[v][1]});
  }
}

PriorValue curvature(const Vec& a, const Vec& b, double n_in, double n_out, double lambda) {
  return curvature(segment_of(a), segment_of(b), n_in, n_out, lambda);
}

// A per-phase key: an array of exactly three values; a missing or
// non-numeric element reads as NaN.
std::expected<double, InputError> phase_value(const Json& parameters, std::string_view name, std::uint64_t phase) {
  const Json* v = json_read::find(parameters, std::string(kPrefix) + std::string(name));
  if (v == nullptr || !v->is_array() || v->size() != 3)
    return pixel_input::fail(std::string(name) + " must supply three phase values.");
  return json_read::number_value((*v)[phase]).value_or(std::nan(""));
}

double scalar_value(const Json& parameters, std::string_view key) {
  const Json* v = json_read::find(parameters, key);
  if (v == nullptr) return std::nan("");
  return json_read::number_value(*v).value_or(std::nan(""));
}

// A control of one phase, "ContourSmoother::phase_<p>.<name>".
double phase_control(const Json& parameters, std::uint64_t phase, std::string_view name) {
  return scalar_value(parameters, std::string(kPrefix) + "phase_" + std::to_string(phase) + "." + std::string(name));
}

bool nonnegative(double v) { return std::isfinite(v) && v >= 0; }

bool integral_in(double v, double lo, double hi) {
  return std::isfinite(v) && v == std::trunc(v) && v >= lo && v <= hi;
}

bool positions_finite(const Positions& positions) {
  for (const auto& p : positions)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return false;
  return true;
}

constexpr std::string_view kNonFinite = "Smoothing moved a contour node to a non-finite position.";

}  // namespace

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
    const std::uint64_t a = contour[k], b = contour[(k + 1) % n];
    const Vec& pa = checked_at(positions, a);
    const Vec& pb = checked_at(positions, b);
    checked_at(gradient, 2 * a) += weight * (0.5 * pb[1]);
    checked_at(gradient, 2 * a + 1) += weight * (-0.5 * pb[0]);
    checked_at(gradient, 2 * b) += weight * (-0.5 * pa[1]);
    checked_at(gradient, 2 * b + 1) += weight * (0.5 * pa[0]);
  }
}

// Prior and air pressure over all contours. The anti-inversion part of the
// prior is weighted by its own scale directly: dividing it by the prior
// strength first and multiplying back would make a strength of 0 give NaN.
double ObjectiveState::contour_terms(std::vector<double>* gradient) const {
  std::vector<double> anti;
  if (gradient != nullptr) anti.assign(gradient->size(), 0.0);
  double plain_sum = 0, anti_sum = 0;
  const Positions& p = node_positions;
  std::vector<Segment> segments;
  for (const Region& region : geometry.regions) {
    const auto& c = region.contour;
    const std::size_t n = c.size();
    const bool small = region.pixel_count <= 7;
    const bool any_curvature = prior_type != 0 && !small;
    if (any_curvature) contour_segments(p, c, segments);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t next = i + 1 == n ? 0 : i + 1;
      const std::uint64_t u = c[i == 0 ? n - 1 : i - 1], v = c[i], w = c[next];
      const Vec a{p[v][0] - p[u][0], p[v][1] - p[u][1]};
      const Vec b{p[w][0] - p[v][0], p[w][1] - p[v][1]};
      const double n_in = region.boundary[i][2];
      const double n_out = region.boundary[next][2];
      const bool corner = (region.boundary[i][0] & 1) != 0;
      const bool quadratic = (node_flags[v] & smoothing_repair::kFlagQuadratic) != 0;

      bool take_q = false, take_c = false;
      if (prior_type == 0) {
        take_q = !(corner && !small);
      } else if (small) {
        take_q = true;
      } else {
        take_c = !corner;
      }
      if (quadratic || take_q) {
        const PriorValue q = second_difference(a, b, n_in, n_out);
        if (quadratic) {
          anti_sum += q.value;
          if (gradient != nullptr) add_unit_endpoint_gradient(anti, u, v, w, q.ga, q.gc);
        }
        if (take_q) {
          plain_sum += q.value;
          if (gradient != nullptr) add_unit_endpoint_gradient(*gradient, u, v, w, q.ga, q.gc);
        }
      }
      if (take_c) {
        const PriorValue cv = curvature(segments[i == 0 ? n - 1 : i - 1], segments[i], n_in, n_out,
                                        length_penalty_weight, gradient != nullptr);
        plain_sum += cv.value;
        if (gradient != nullptr) add_unit_endpoint_gradient(*gradient, u, v, w, cv.ga, cv.gc);
      }
    }
  }
  double energy = prior_strength * plain_sum + anti_inv_prior_scale * anti_sum;
  if (gradient != nullptr) {
    for (std::size_t k = 0; k < gradient->size(); ++k)
      (*gradient)[k] = prior_strength * (*gradient)[k] + anti_inv_prior_scale * anti[k];
  }

  double air = 0;
  const double air_scale = prior_strength * air_pressure_weight;
  for (const Region& region : geometry.regions) {
    if (region.pixel_count > 7) continue;
    const double excess = region_area(p, region.contour) - region.pixel_count;
    air += excess * excess;
    if (gradient != nullptr) add_pressure_gradient(*gradient, p, region.contour, 2 * air_scale * excess);
  }
  return energy + air_scale * air;
}

void ObjectiveState::measurement_gradient(std::vector<double>& gradient) const {
  const Positions& p = node_positions;
  for (std::size_t v = 0; v < p.size(); ++v) {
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

std::expected<double, InputError> ObjectiveState::evaluate(std::vector<double>* gradient) {
  if (!positions_finite(node_positions)) return pixel_input::fail(kNonFinite);
  if (gradient != nullptr) gradient->assign(2 * node_positions.size(), 0.0);
  const double prior_and_air = contour_terms(gradient);

  double measurement = 0;
  const Positions& p = node_positions;
  if (measurement_type == 1) {
    for (std::size_t v = 0; v < p.size(); ++v) {
      kernel_coordinates[2 * v] = p[v][0];
      kernel_coordinates[2 * v + 1] = p[v][1];
    }
    auto e = kernel->energy(kernel_coordinates);
    if (!e) return std::unexpected(e.error());
    measurement = *e;
    if (gradient != nullptr) kernel->add_gradient(*gradient, kernel_coordinates);
  } else {
    for (std::size_t v = 0; v < p.size(); ++v) {
      const double dx = p[v][0] - reference_positions[2 * v];
      const double dy = p[v][1] - reference_positions[2 * v + 1];
      if (measurement_type == 0) {
        measurement += dx * dx + dy * dy;
      } else {
        const double d = std::max(std::sqrt(dx * dx + dy * dy) - 0.7, 0.0);
        measurement += d * d;
      }
    }
  }
  double anti = 0;
  for (std::size_t v = 0; v < p.size(); ++v) {
    const double dx = p[v][0] - reference_positions[2 * v];
    const double dy = p[v][1] - reference_positions[2 * v + 1];
    anti += penalty_counts[v] * (dx * dx + dy * dy);
  }
  if (gradient != nullptr) {
    measurement_gradient(*gradient);
    project_gradient(*gradient, borders);
  }
  return (prior_and_air + measurement) + anti_inv_meas_scale * anti;
}

std::expected<double, InputError> ObjectiveState::energy_only() { return evaluate(nullptr); }

std::expected<double, InputError> ObjectiveState::energy_with_gradient(std::vector<double>& gradient) {
  return evaluate(&gradient);
}

void ObjectiveState::gradient_only(std::vector<double>& gradient) {
  gradient.assign(2 * node_positions.size(), 0.0);
  contour_terms(&gradient);
  if (measurement_type == 1) {
    for (std::size_t v = 0; v < node_positions.size(); ++v) {
      kernel_coordinates[2 * v] = node_positions[v][0];
      kernel_coordinates[2 * v + 1] = node_positions[v][1];
    }
    kernel->add_gradient(gradient, kernel_coordinates);
  }
  measurement_gradient(gradient);
  project_gradient(gradient, borders);
}

void ObjectiveState::synchronize_published_coordinates() {
  const std::size_t n = std::min(geometry.nodes.size(), node_positions.size());
  for (std::size_t v = 0; v < n; ++v) {
    geometry.nodes[v].x = node_positions[v][0];
    geometry.nodes[v].y = node_positions[v][1];
  }
}

void ObjectiveState::refresh_quadratic_flags() {
  node_flags.resize(geometry.nodes.size());
  for (std::size_t v = 0; v < geometry.nodes.size(); ++v) node_flags[v] = geometry.nodes[v].flags;
}

std::expected<std::reference_wrapper<ImageKernel>, InputError> read_image_kernel(SmoothingInput& input) {
  ContourImageModel* model = input.image_model;
  input.image_model = nullptr;
  if (model == nullptr)
    return pixel_input::fail("Image measurement code 1 needs a matching createContourImageModel instance.");
  return model->read_kernel(*input.geometry);
}

std::expected<ObjectiveState, InputError> read_objective_input(SmoothingInput& input) {
  using pixel_input::fail;
  check_invariant(input.geometry != nullptr && input.parameters != nullptr, "smoothing input is complete");
  if (input.phase > 2) return fail("Smoothing phase must be 0, 1 or 2.");
  const Geometry& g = *input.geometry;
  if (g.nodes.size() < 4 || g.regions.empty()) return fail("Smoothing objective needs nodes and region contours.");

  ObjectiveState state;
  state.node_positions.reserve(g.nodes.size());
  state.node_flags.reserve(g.nodes.size());
  for (const Node& n : g.nodes) {
    if (!std::isfinite(n.x) || !std::isfinite(n.y)) return fail("Smoothing nodes need finite x/y and byte flags.");
    state.node_positions.push_back({n.x, n.y});
    state.node_flags.push_back(n.flags);
  }
  if (input.reference_positions.size() != 2 * g.nodes.size())
    return fail("Reference positions need two finite float32 channels per node.");
  state.reference_positions.reserve(input.reference_positions.size());
  for (double r : input.reference_positions) {
    if (!std::isfinite(r) || !std::isfinite(static_cast<float>(r)))
      return fail("Reference positions need two finite float32 channels per node.");
    state.reference_positions.push_back(static_cast<float>(r));
  }
  if (input.penalty_counts.size() != g.nodes.size())
    return fail("Smoothing penaltyCounts must contain one byte count per node.");
  state.penalty_counts.assign(input.penalty_counts.begin(), input.penalty_counts.end());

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

  const Json& params = *input.parameters;
  if (!params.is_object()) return fail("Expected numeric smoothing parameters.");
  auto measurement = phase_value(params, "measurement_types", input.phase);
  if (!measurement) return std::unexpected(measurement.error());
  auto prior = phase_value(params, "prior_types", input.phase);
  if (!prior) return std::unexpected(prior.error());
  if (*measurement != 0 && *measurement != 1 && *measurement != 2)
    return fail("This smoothing measurement remains under reconstruction.");
  if (*prior != 0 && *prior != 3) return fail("This smoothing prior remains under reconstruction.");
  state.measurement_type = static_cast<std::int64_t>(*measurement);
  state.prior_type = static_cast<std::int64_t>(*prior);

  for (auto [name, target] : {std::pair<std::string_view, double*>{"prior_strengths", &state.prior_strength},
                              {"length_penalty_weights", &state.length_penalty_weight}}) {
    auto v = phase_value(params, name, input.phase);
    if (!v) return std::unexpected(v.error());
    if (!nonnegative(*v)) return fail(std::string(name) + " must be finite and nonnegative.");
    *target = *v;
  }
  for (auto [name, target] : {std::pair<std::string_view, double*>{"air_pressure_weight", &state.air_pressure_weight},
                              {"anti_inv_pot_prior_scale", &state.anti_inv_prior_scale},
                              {"anti_inv_pot_meas_scale", &state.anti_inv_meas_scale}}) {
    const double v = scalar_value(params, std::string(kPrefix) + std::string(name));
    if (!nonnegative(v)) return fail(std::string(name) + " must be finite and nonnegative.");
    *target = v;
  }

  state.geometry = g;
  if (state.measurement_type == 1) {
    auto kernel = read_image_kernel(input);
    if (!kernel) return std::unexpected(kernel.error());
    state.kernel = &kernel->get();
    state.kernel_coordinates.assign(2 * g.nodes.size(), 0.0);
  }
  return state;
}

std::expected<LineSearchInput, InputError> read_line_search_input(const SmoothingInput& input,
                                                                  const ObjectiveState& state,
                                                                  std::span<const double> direction, double epsilon) {
  using pixel_input::fail;
  if (!integral_in(input.width, 2, 2147483647) || !integral_in(input.height, 2, 2147483647))
    return fail("Line search needs positive image dimensions of at least two pixels.");
  if (state.kernel != nullptr && (static_cast<double>(state.kernel->width()) != input.width ||
                                  static_cast<double>(state.kernel->height()) != input.height))
    return fail("Line-search dimensions must match the prepared image model.");
  const std::size_t nodes = state.node_positions.size();
  bool direction_ok = direction.size() == 2 * nodes;
  for (std::size_t k = 0; direction_ok && k < direction.size(); ++k) direction_ok = std::isfinite(direction[k]);
  if (!direction_ok) return fail("Line-search direction needs two finite double channels per node.");
  if (!std::isfinite(epsilon) || !(epsilon > 0)) return fail("Line-search epsilon must be finite and positive.");

  LineSearchInput line;
  const auto [l, r, t, b] = state.borders;
  const std::int64_t first_interior = l + r + t + b;
  for (std::int64_t id : input.near_border_nodes) {
    if (id < first_interior || static_cast<std::uint64_t>(id) >= nodes)
      return fail("Line search needs the prepared cache of near-border interior node identifiers.");
    line.near_border_nodes.push_back(static_cast<std::uint64_t>(id));
  }

  const Json& params = *input.parameters;
  const std::uint64_t phase = input.phase;
  const double max_eps = phase_control(params, phase, "cg_max_eps");
  const double min_eps = phase_control(params, phase, "cg_min_eps");
  const double max_step = phase_control(params, phase, "cg_max_step_size");
  const double fraction = phase_control(params, phase, "cg_step_fraction");
  const double rel_tol = phase_control(params, phase, "cg_quad_line_srch_rel_tol");
  const double passes = phase_control(params, phase, "cg_quad_line_srch_max_iter");
  const double from_step = phase_control(params, phase, "cg_use_eps_from_step");
  const bool ok = std::isfinite(max_eps) && std::isfinite(min_eps) && min_eps > 0 && max_eps >= min_eps &&
                  nonnegative(max_step) && nonnegative(fraction) && nonnegative(rel_tol) &&
                  integral_in(passes, 1, 2147483647) && (from_step == 0 || from_step == 1);
  if (!ok) return fail("Invalid quadratic line-search phase controls.");
  line.width = input.width;
  line.height = input.height;
  line.epsilon = epsilon;
  line.min_epsilon = min_eps;
  line.max_epsilon = max_eps;
  line.max_step_size = max_step;
  line.step_fraction = fraction;
  line.relative_tolerance = rel_tol;
  line.max_passes = static_cast<std::int64_t>(passes);
  line.use_eps_from_step = from_step == 1;
  return line;
}

std::expected<std::optional<smoothing_repair::ContourRepair>, InputError> read_prepared_repair(SmoothingInput& input,
                                                                                               ObjectiveState& state) {
  using pixel_input::fail;
  if (input.nearby_edges == nullptr) return std::optional<smoothing_repair::ContourRepair>{};
  const auto& lists = *input.nearby_edges;
  if (lists.size() != state.node_positions.size() || !integral_in(input.repair_interval, 1, 2147483647))
    return fail("Contour repair needs fixed nearby edges per node and a positive int32 repair interval.");
  for (const auto& list : lists) {
    for (const auto& [region, position] : list) {
      if (region >= state.geometry.regions.size() || position >= state.geometry.regions[region].contour.size())
        return fail("Nearby contour edges must identify existing region samples.");
    }
  }
  if (state.kernel == nullptr) {
    auto kernel = read_image_kernel(input);
    if (!kernel) return std::unexpected(kernel.error());
    state.kernel = &kernel->get();
  }
  return std::optional<smoothing_repair::ContourRepair>(std::in_place, state.geometry.regions.size(), lists);
}

std::expected<OptimizeResult, InputError> optimize(SmoothingInput& input, const OptimizeCallback& callback) {
  using pixel_input::fail;
  auto state = read_objective_input(input);
  if (!state) return std::unexpected(state.error());
  const Json& params = *input.parameters;
  const double line_type = phase_control(params, input.phase, "cg_line_search_type");
  const Json* optimizer = json_read::find(params, "ContourSmoother::optimizer_type");
  const bool optimizer_ok = optimizer != nullptr && optimizer->is_array() && optimizer->size() == 3 &&
                            json_read::number_value((*optimizer)[input.phase]) == 0.0;
  if (!optimizer_ok || (line_type != 0 && line_type != 5))
    return fail("Prepared smoothing optimization requires optimizer 0 and line-search type 0 or 5.");

  const std::vector<double> zero(2 * state->node_positions.size(), 0.0);
  auto line = read_line_search_input(input, *state, zero, phase_control(params, input.phase, "cg_max_eps"));
  if (!line) return std::unexpected(line.error());

  CgControls controls;
  {
    const double min_iter = phase_control(params, input.phase, "cg_min_iter");
    const double max_iter = phase_control(params, input.phase, "cg_max_iter");
    const double restart = phase_control(params, input.phase, "cg_iter_for_restart");
    const double knock_out = phase_control(params, input.phase, "cg_knock_out_count_down");
    const double rel_tol = phase_control(params, input.phase, "cg_rel_tol");
    const double abs_tol = phase_control(params, input.phase, "cg_abs_tol");
    if (!integral_in(min_iter, 0, 2147483647) || !integral_in(max_iter, 1, 2147483647) ||
        !integral_in(restart, 1, 2147483647) || !integral_in(knock_out, 0, 2147483647) || !nonnegative(rel_tol) ||
        !nonnegative(abs_tol))
      return fail("Invalid conjugate-gradient phase controls.");
    controls = {static_cast<std::int64_t>(min_iter),
                static_cast<std::int64_t>(max_iter),
                static_cast<std::int64_t>(restart),
                static_cast<std::int64_t>(knock_out),
                rel_tol,
                abs_tol};
  }
  std::optional<CachedLineState> cache;
  if (line_type == 5) {
    const double seeing = phase_control(params, input.phase, "cg_num_seeing_steps");
    const double blind = phase_control(params, input.phase, "cg_num_blind_steps");
    const double blend = phase_control(params, input.phase, "cg_blind_blend_latest");
    if (!integral_in(seeing, 1, 2147483647) || !integral_in(blind, 0, 2147483647) || seeing + blind > 2147483647 ||
        !(blend >= 0 && blend <= 1))
      return fail("Invalid seeing/blind line-search controls.");
    cache = CachedLineState{static_cast<std::int64_t>(seeing), static_cast<std::int64_t>(blind), blend, 0, 0};
  }

  auto repair = read_prepared_repair(input, *state);
  if (!repair) return std::unexpected(repair.error());
  const auto interval = static_cast<std::int64_t>(input.repair_interval);
  ObjectiveState& s = *state;
  const auto view = [&s] { return smoothing_repair::RepairView{s.geometry, s.penalty_counts, s.node_positions}; };
  RepairStep repair_step = [&](std::int64_t i) -> std::expected<bool, InputError> {
    bool changed = false;
    if (i % interval == interval - 1) {
      changed = (*repair)->all(view()) > 0;
    } else {
      const std::vector<std::int32_t> invalid = s.kernel->take_invalid_regions();
      changed = (*repair)->invalid(view(), invalid);
    }
    s.refresh_quadratic_flags();
    return changed;
  };
  IterationStep step;
  if (callback) step = [&](std::int64_t i) { return callback(i, s); };
  auto result = run_conjugate_gradient(s, *line, controls, cache, repair->has_value() ? &repair_step : nullptr, step);
  if (!result) return result;
  if (!positions_finite(s.node_positions)) return fail(kNonFinite);
  if (repair->has_value()) result->repair_state = (*repair)->node_state(view());
  return result;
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

std::expected<ObjectiveValue, InputError> smoothing_objective(SmoothingInput& input) {
  auto state = read_objective_input(input);
  if (!state) return std::unexpected(state.error());
  ObjectiveValue out;
  auto e = state->energy_with_gradient(out.gradient);
  if (!e) return std::unexpected(e.error());
  out.energy = *e;
  return out;
}

std::expected<LineResult, InputError> smoothing_line_search(SmoothingInput& input) {
  auto state = read_objective_input(input);
  if (!state) return std::unexpected(state.error());
  auto line = read_line_search_input(input, *state, input.direction, input.epsilon);
  if (!line) return std::unexpected(line.error());
  auto f = state->energy_only();
  if (!f) return std::unexpected(f.error());
  auto out = quadratic_line(*state, *line, input.direction, *f, false);
  if (!out) return std::unexpected(out.error());
  LineResult r;
  for (const auto& p : state->node_positions) {
    r.positions.push_back(p[0]);
    r.positions.push_back(p[1]);
  }
  r.energy = out->energy;
  r.delta = out->delta;
  r.epsilon = out->epsilon;
  r.step = out->step;
  r.iterations = out->iterations;
  return r;
}

std::expected<OptimizeResult, InputError> smoothing_optimize(SmoothingInput& input, const OptimizeCallback& callback) {
  return optimize(input, callback);
}

}  // namespace quillory::smoothing
