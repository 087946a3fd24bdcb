#pragma once
// The direction angle of a contour edge and its step from the previous angle,
// computed in integer fixed point from the exact ratio of the components so
// that the result never depends on a maths library's arctangent.
//
// The arctangent series runs twice over: on fixed-capacity FixedUint values
// (the common path, no heap) and on big integers (the fallback when a value
// does not fit, and the tiny-ratio path). Both give the same bits.
//
// In front of both sits a floating-point filter: a double-double arctangent
// whose error bound is far below the spacing of 64-bit angles decides almost
// every edge, and only edges it cannot decide take the exact paths (as exact
// geometric predicates are filtered). All three give the same bits.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "engine/exact/big_integer.h"
#include "engine/exact/fast_fixed.h"

namespace quillory::arctangent {

// pi, pi/2 and atan(1/2) with 192 fraction bits, as the series produce them.
struct Constants {
  BigInt pi;
  BigInt half_pi;
  BigInt atan_half;
};

// The same three values as FixedUint, with 1, 1/2 and 1/4.
struct FastConstants {
  FixedUint pi;
  FixedUint half_pi;
  FixedUint atan_half;
  FixedUint one;
  FixedUint half;
  FixedUint quarter;
};

// Read access to the process-wide sets, built on first use (thread-safe).
struct ConstantsAccess {
  const Constants& operator*() const;
  const Constants* operator->() const { return &**this; }
};
struct FastConstantsAccess {
  const FastConstants& operator*() const;
  const FastConstants* operator->() const { return &**this; }
};
inline constexpr ConstantsAccess CONSTANTS{};
inline constexpr FastConstantsAccess FAST_CONSTANTS{};

// atan(x) = x - x^3/3 + x^5/5 - ... for x with b fraction bits, every division
// truncating; |x| must be below one (BrokenInvariant otherwise).
BigInt series(const BigInt& x, std::uint32_t b);

// series(x, 192) on FixedUint for 0 <= x < 1; empty when an intermediate value
// does not fit eight limbs (and for x >= 1, whose terms would not shrink).
std::optional<FixedUint> series_fixed_uint(const FixedUint& x);

// (angle, step) of the edge (dx, dy) after an edge of angle prev: the angle
// rounded to 64 and then 53 significant bits, the step from the 64-bit angle
// minus prev truncated to fixed point, rounded once. The step is not wrapped.
std::pair<double, double> contour_angle_step(double dy, double dx, double prev);

// The angles of a run of contour edges, worked out ahead of the steps that
// chain them: an edge's angle depends on its own direction alone, so the
// filter runs on several edges at once where the processor allows (four in
// AVX2 with fused multiply-adds, eight in AVX-512), and only the steps go in
// order. Each step has exactly the bits of contour_angle_step for the same
// arguments.
class AngleRun {
 public:
  static constexpr std::size_t kEdges = 32;  // at most 32: the chain keeps edges in 32-bit masks

  // The directions of edges 0 .. count - 1, filled by the caller.
  std::span<double, kEdges> dy() { return dy_; }
  std::span<double, kEdges> dx() { return dx_; }
  // Works out the angles of edges 0 .. count - 1 (count <= kEdges).
  void measure(std::size_t count);
  // As measure, as on a processor without the batch: step then runs the
  // scalar computation for each edge.
  void measure_singly(std::size_t count);
  // As measure, four edges at a time even where the processor has a wider
  // batch (eight in AVX-512): the same decisions and bits.
  void measure_in_fours(std::size_t count);
  // contour_angle_step(dy[i], dx[i], prev) for a measured edge i.
  std::pair<double, double> step(std::size_t i, double prev) const;
  // The steps of measured edges 0 .. count - 1 in order into steps: an edge
  // with moves[i] steps from the angle of the last moving edge before it
  // (prev for the first), the others have step zero and no angle. Returns
  // the angle the next edge steps from.
  double chain(std::size_t count, std::span<const bool> moves, double prev, std::span<double> steps) const;
  // Whether measure decided edge i's 64-bit angle in the batch (and then
  // step needs only the integer work of the step from prev).
  bool decided(std::size_t i) const;

 private:
  // What measure left for an edge: a decided angle, a zero component (the
  // angle is atan2's), one the batch left to the exact paths, or one for the
  // whole scalar computation.
  enum State : std::uint8_t { kDecided, kAxis, kUndecided, kScalar };
  // step's work, inlined into chain (defined and used in the source file alone).
  inline std::pair<double, double> measured_step(std::size_t i, double prev) const;
  // measure's work in groups of kLanes edges, the run padded to whole
  // groups: filter(i) works out the group at edge i and returns the lanes it
  // decided (defined and used in the source file alone).
  template <std::size_t kLanes, class Filter>
  void measure_in_groups(std::size_t count, Filter&& filter);

  alignas(32) std::array<double, kEdges> dy_{};
  alignas(32) std::array<double, kEdges> dx_{};
  // Of a decided edge: its 64-bit angle, significand * 2^exponent, and that
  // rounded to a double.
  alignas(32) std::array<std::uint64_t, kEdges> significand_{};
  alignas(32) std::array<std::int64_t, kEdges> exponent_{};
  alignas(32) std::array<double, kEdges> angle_{};
  std::array<State, kEdges> state_{};
};

namespace detail {
// The fixed-capacity computation alone: empty when a value does not fit (the
// caller then restarts in big integers) or when the tiny-ratio path applies.
std::optional<std::pair<double, double>> angle_step_fixed(double dy, double dx, double prev);
// The floating-point filter alone: the same (angle, step) as the fixed-point
// computation whenever a double-double arctangent with a proven error bound
// decides the 64-bit rounding, empty otherwise (then the fixed-point path
// runs). Empty as well for the tiny-ratio path and non-finite arguments.
std::optional<std::pair<double, double>> angle_step_filtered(double dy, double dx, double prev);
// The same filter as it runs on a processor without a fused multiply-add
// (where it forms exact products by splitting), whatever this one has.
std::optional<std::pair<double, double>> angle_step_filtered_unfused(double dy, double dx, double prev);
// The big-integer computation alone, with the tiny-ratio extension when it applies.
std::pair<double, double> angle_step_exact(double dy, double dx, double prev);
}  // namespace detail

}  // namespace quillory::arctangent
