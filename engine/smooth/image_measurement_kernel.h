#pragma once
// The image-fit energy of a set of region polygons: every polygon is clipped
// exactly against every pixel square it crosses, each pixel's predicted colour
// is the area-weighted mix of the regions inside it, and the energy is half the
// summed squared distance to the actual colours. Smoothing minimises it over the
// node positions, with the gradient computed here as well.

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "engine/core/pixel_input.h"
#include "engine/core/work_pool.h"

namespace quillory::image_measurement_kernel {

// Channel bytes to unit colour, single precision.
inline constexpr float kByteToUnit = 0.003921569f;

struct KernelRegion {
  std::vector<std::uint32_t> contour;  // node indices of the closed polygon (node counts fit 32 bits)
  std::array<float, 4> color{};        // BGRA, unit scale
  std::int32_t pixel_count = 0;
  std::int32_t parent = -1;
};

// Point flags.
inline constexpr std::uint32_t kOnPerimeter = 1;
inline constexpr std::uint32_t kPixelCorner = 2;
inline constexpr std::uint32_t kContourNode = 4;
inline constexpr std::uint32_t kInsertedCorner = 8;
inline constexpr std::uint32_t kEndNode = 16;
inline constexpr std::uint32_t kHorizontalLine = 128;
inline constexpr std::uint32_t kVerticalLine = 256;
// Not the point's own: set on the last point of a pixel's grouped chain
// (see FragmentPoint).
inline constexpr std::uint32_t kChainEnd = 512;

// One point of a region polygon inside one pixel. Every coordinate is
// rounded to single precision or is a pixel corner (whole numbers the
// image's sides keep below 2^24), so the position and the perimeter
// position are held as floats without loss. Every layout of the points
// puts each pixel's chain in one piece, in chain order, so a point holds no
// link: the next point of its chain is the one after it in memory unless
// kChainEnd marks it the last. A point takes 24 bytes instead of 56, and
// the chains read on every evaluation stay denser in the cache. The
// cumulative turning of the contour at the point's edge is not held: it is
// a function of the region and the edge, looked up where it is needed (see
// turning_of). Arithmetic on them is always in double precision: the
// position is read through x() and y().
struct FragmentPoint {
  float stored_x = 0, stored_y = 0;
  std::uint32_t region = 0;
  float perimeter = -1;  // clockwise from the top-left corner, or -1 inside the square
  std::uint32_t flags = 0;
  std::int32_t edge = 0;  // contour edge k (node k to k+1); -2 for inserted corners

  double x() const { return stored_x; }
  double y() const { return stored_y; }
  // Rounds the position to single precision.
  void set_position(double x, double y) {
    stored_x = static_cast<float>(x);
    stored_y = static_cast<float>(y);
  }
  bool ends_chain() const { return (flags & kChainEnd) != 0; }
};
static_assert(sizeof(FragmentPoint) == 24);

// Pixel corners are whole numbers up to the image's sides, which single
// precision holds exactly up to this.
inline constexpr std::int64_t kMaxImageSide = std::int64_t{1} << 24;

// The column and row of a pixel of an image `width` wide, without a
// division: the row is the pixel's quotient by the width, which a multiply
// by 2^56 / width, rounded up once, gives exactly while the index times the
// width stays below 2^56, as it does for every index of 32 bits and every
// width up to kMaxImageSide.
class PixelPlaces {
 public:
  explicit PixelPlaces(std::int64_t width)
      : width_(width), reciprocal_(width > 0 ? (std::uint64_t{1} << 56) / static_cast<std::uint64_t>(width) + 1 : 0) {}
  struct Place {
    std::int64_t column = 0, row = 0;
  };
  Place operator()(std::size_t pixel) const {
    const auto row = static_cast<std::int64_t>(static_cast<unsigned __int128>(pixel) * reciprocal_ >> 56);
    return {static_cast<std::int64_t>(pixel) - row * width_, row};
  }

 private:
  std::int64_t width_;
  std::uint64_t reciprocal_;
};

// The corners of a pixel's square (0 top-left, then clockwise) passed going
// along its perimeter from position pa to position pb (see FragmentPoint),
// clockwise or, when `backwards`, the other way round: the whole numbers
// strictly between the two, eight at most, taken modulo four. Closing a run
// goes from its exit to its entry through them.
struct PerimeterCorners {
  int count = 0;           // none when either position is a NaN
  int first = 0;           // 0 to 3
  bool backwards = false;  // set only when there are two or more
};

// Inline: planning asks it for every pair of points it joins.
[[gnu::always_inline]] inline PerimeterCorners perimeter_corners(double pa, double pb, bool backwards) {
  // Perimeter positions lie within about one turn of the square, so the
  // whole numbers between two of them are few. Positions on the square's
  // sides lie in [0, 4], where an int's truncation is the floor: they are
  // counted without rounding a double. Shifting a position by 4 shifts its
  // floor and its ceiling by 4.
  int first, span;
  if (pa >= 0 && pa <= 4 && pb >= 0 && pb <= 4) {
    const int floor_a = static_cast<int>(pa), floor_b = static_cast<int>(pb);
    if (backwards) {
      first = floor_a + (floor_a < pa) - 1;
      span = first - (floor_b + 1 - (pa < pb ? 4 : 0));
    } else {
      first = floor_a + 1;
      span = floor_b + (floor_b < pb) - 1 + (pb < pa ? 4 : 0) - first;
    }
  } else {
    // Elsewhere in doubles: no comparison holds for a NaN, which gives none.
    double first_corner, last_corner;
    if (backwards) {
      if (pa < pb) pb -= 4;
      first_corner = std::ceil(pa) - 1;
      last_corner = std::floor(pb) + 1;
    } else {
      if (pb < pa) pb += 4;
      first_corner = std::floor(pa) + 1;
      last_corner = std::ceil(pb) - 1;
    }
    const double between = backwards ? first_corner - last_corner : last_corner - first_corner;
    if (!(between >= 0)) return {};
    span = between >= 7 ? 7 : static_cast<int>(between);
    // The numbers are small, so their int is exact.
    first = static_cast<int>(first_corner);
  }
  if (span < 0) return {};
  const int count = span >= 7 ? 8 : span + 1;
  // Modulo four, rounded towards minus infinity.
  return {count, first & 3, backwards && count > 1};
}

// Whether a walked edge of that extent (not zero, of the sign of direction,
// which is 1 or -1) reaches a grid line offset from its start only at its end
// or not at all: whether offset / extent rounds to 1 or more, told before the
// division is done, so that the walk's branches on it need not wait for it.
// Rounding is monotonic and 1 is a double, so the quotient is 1 or more where
// the exact one is; where it is not, offset falls short of extent (in the
// direction) by 2^-53 of it at least, the gap below a double, and the
// quotient rounds to 1 - 2^-53 or less.
[[gnu::always_inline]] inline bool line_past_end(double offset, double extent, double direction) {
  return direction * offset >= direction * extent;
}

// The fragments of one pixel, at most ten, in one fixed-size record.
class PixelFragmentScratch {
 public:
  static constexpr int kCapacity = 10;

  // Inline: the fragments of every pixel read them in their inner loops.
  std::expected<std::int32_t, InputError> id(int position) const {
    if (position < 0 || position >= kCapacity) return overflow();
    return ids_[position];
  }
  std::expected<void, InputError> set_id(int position, std::int32_t region) {
    if (position < 0 || position >= kCapacity) return overflow();
    ids_[position] = region;
    return {};
  }
  std::expected<double, InputError> area(int position) const {
    if (position < 0 || position >= kCapacity) return overflow();
    return areas_[position];
  }
  std::expected<void, InputError> set_area(int position, double area) {
    if (position < 0 || position >= kCapacity) return overflow();
    areas_[position] = area;
    return {};
  }
  std::int32_t count() const { return count_; }
  void set_count(std::int32_t count) { count_ = count; }
  std::int32_t background() const { return background_; }
  void set_background(std::int32_t region) { background_ = region; }
  // Position of the first of the `count` identifiers equal to `region`, or -1.
  int find(std::int32_t region) const;
  // Appends a fragment; an eleventh fails and leaves the record unchanged.
  // Inline: every pixel's fragments are pushed one by one.
  std::expected<void, InputError> push(std::int32_t region, double area) {
    if (count_ < 0 || count_ >= kCapacity) return overflow();
    ids_[count_] = region;
    areas_[count_] = area;
    ++count_;
    return {};
  }

 private:
  // The failure of an access outside the record.
  static std::unexpected<InputError> overflow();
  std::int32_t ids_[kCapacity] = {};
  double areas_[kCapacity] = {};
  std::int32_t count_ = 0;
  std::int32_t background_ = -1;
};
static_assert(sizeof(PixelFragmentScratch) == 128);

struct Measurement {
  std::vector<double> gradient;                            // x, y per node
  std::vector<float> predicted;                            // BGRA per pixel
  std::vector<std::uint8_t> status;                        // per pixel
  std::vector<std::vector<std::array<double, 7>>> points;  // per pixel: flags, edge, region, x, y, perimeter, turning
  double energy = 0;
};

class ImageKernel {
 public:
  // Pixel status bits, kept for the kernel's life.
  static constexpr std::uint8_t kNegativeArea = 1;
  static constexpr std::uint8_t kWrongSum = 2;

  // `bgra` is read in place at every evaluation: its bytes must outlive the
  // kernel and its copies. Every pixel starts with the colour of its region
  // in `labels`.
  ImageKernel(std::int64_t width, std::int64_t height, std::span<const std::uint8_t> bgra, std::size_t node_count,
              std::vector<KernelRegion> regions, std::vector<std::uint32_t> labels);

  // Energy for node positions (x, y per node, validated by the caller).
  // Positions bit for bit those of the last evaluation, with every record
  // still as it left them, give its energy and invalid regions again
  // without working them out.
  std::expected<double, InputError> energy(std::span<const double> positions);

  // A pixel no boundary crosses keeps the predicted colour and energy of the
  // last evaluation that crossed it. So that a rejected trial position
  // leaves nothing behind, each evaluation remembers the records it rewrites:
  // commit accepts the current records, roll_back restores those of the last
  // commit (the chains and the invalid regions of the last evaluation are
  // not restored; the next evaluation rebuilds them).
  void commit();
  void roll_back();

  std::array<float, 4> residuals(std::size_t byte_offset) const;
  double pixel_energy(std::size_t pixel) const;
  // Reads the last evaluation's records only.
  void add_gradient(std::span<double> gradient, std::span<const double> positions);
  Measurement snapshot(double energy, std::vector<double> gradient) const;
  std::vector<std::int32_t> invalid_regions() const;
  std::vector<std::int32_t> take_invalid_regions();

  // Spreads the per-region and per-pixel work of each evaluation over the
  // pool's threads; without a pool (the default) everything runs on the
  // caller. The results are the same either way.
  void set_work_pool(std::shared_ptr<WorkPool> pool) { pool_ = std::move(pool); }
  // Walks the boundaries as on a processor without SSE4.1's rounding
  // instruction, whatever this one has. The results are the same either way.
  void walk_without_rounding_instruction() { walk_rounds_ = false; }

  std::int64_t width() const { return width_; }
  std::int64_t height() const { return height_; }
  std::size_t node_count() const { return node_count_; }
  const std::vector<KernelRegion>& regions() const { return regions_; }
  // The cumulative turning of region r's contour at the last evaluation: at
  // each edge, then the whole after the closing turn.
  std::span<const double> turning(std::size_t r) const {
    return std::span<const double>(turning_).subspan(turning_place(r), first_edge_[r + 1] - first_edge_[r] + 1);
  }
  double last_energy() const { return last_energy_; }
  // Where the last evaluation's grouped chain of a pixel begins, or -1:
  // none, or nothing of it kept in its closed chain (see for_closed_chain).
  std::int32_t chain(std::size_t pixel) const { return has_own_colour(pixel) ? list_of(pixel) : -1; }
  // The region a pixel's fragments are measured against, or -1: none, or
  // not crossed by the last evaluation.
  std::int32_t background(std::size_t pixel) const;
  std::uint8_t status(std::size_t pixel) const { return has_own_colour(pixel) ? status_of(pixel) & kStatusBits : 0; }

 private:
  void turning_steps(std::size_t r, std::size_t a, std::size_t b, std::span<const double> positions,
                     std::span<double> steps) const;
  static bool sum_turning(std::span<double> turning);
  // Hands visit(region, a, b) the edges a .. b - 1 of each region that the
  // walk's edges begin .. end - 1 cover, in order.
  template <class Visit>
  void for_region_edges(std::size_t begin, std::size_t end, Visit&& visit) const;
  // The walk of region r's edges a .. b - 1 hands each point to emit(column,
  // row, region, edge, flags, x, y, perimeter), in order, with its place
  // on the pixel's perimeter (see FragmentPoint); energy lists it for
  // group_points.
  // kRound: rounding by SSE4.1's instruction, in clip_edges_rounding (built
  // for it) alone.
  template <bool kRound, class Emit>
  void clip_edges(Emit&& emit, std::size_t r, std::size_t a, std::size_t b, std::span<const double> positions) const;
  template <class Emit>
  [[gnu::target("sse4.1")]] void clip_edges_rounding(Emit&& emit, std::size_t r, std::size_t a, std::size_t b,
                                                     std::span<const double> positions) const;
  template <bool kRound, class Emit>
  void walk_edge(Emit&& append, std::uint64_t region, std::int32_t edge, double x0, double y0, double x1,
                 double y1) const;
  // Fills a walked point, its chain's end left unmarked (group_points
  // marks it); the place may hold an earlier point.
  static void make_point(std::uint64_t region, std::int32_t edge, std::uint32_t flags, double x, double y,
                         double perimeter, FragmentPoint& point);
  // The pixel bands group_points hands to its owners, several per thread
  // (see set_bands in the source).
  void set_bands(std::size_t threads);
  std::size_t band_of(std::size_t pixel) const;
  // Lays the walked points of every band out pixel by pixel where the
  // band's stretches were (and lists the touched pixels in order), each
  // pixel's in walk order, and marks the end of every pixel's chain: the
  // chains a linked walk would make, in memory order.
  void group_points();
  // While walked, a point holds its pixel's place in its band in these
  // bits of its flags, above every flag of its own; group_points clears
  // them. Bands are cut small enough for any place to fit.
  static constexpr int kBandPixelShift = 10;
  static constexpr std::size_t kMaxBandPixels = std::size_t{1} << (32 - kBandPixelShift);
  // Each grouped point holds its own plan in these bits of its flags, clear
  // in the walked layout: 0, dropped, or kKeptPoint with the corners that
  // follow it in the closed chain.
  static constexpr int kPlanShift = 16;
  static constexpr std::uint32_t kPlanBits = std::uint32_t{0xff} << kPlanShift;
  static constexpr std::uint8_t kCornerCount = 15;  // how many, at most eight
  static constexpr int kFirstCornerShift = 4;       // two bits: the first
  static constexpr std::uint8_t kCornersBackwards = 64;
  static constexpr std::uint8_t kKeptPoint = 128;
  // The cumulative turning at a point of the last evaluation's chains, as
  // single precision: that of its region's contour at its edge, or 0 for an
  // inserted corner.
  float turning_of(const FragmentPoint& point) const {
    return point.edge < 0
               ? 0.0f
               : static_cast<float>(turning_[turning_place(point.region) + static_cast<std::size_t>(point.edge)]);
  }
  static void make_corner(std::uint32_t region, std::int64_t column, std::int64_t row, int corner,
                          FragmentPoint& point);
  // Plans the closed chain of a touched pixel (see plan_runs in the source)
  // in the plan bits of its grouped points, and hands closed(region, twice)
  // each kept run's region and twice its signed area, in order; a pixel
  // none of whose runs is kept is left without a chain, and plan_runs says
  // whether any was.
  template <class Closed>
  bool plan_runs(std::size_t pixel, Closed&& closed);
  // Hands visit(point) the points of a pixel's closed chain in order, read
  // off its planned grouped chain, which begins at point `first`: the kept
  // points (their plan and chain-end bits still set) and, after each, the
  // corners it names, made as closing would make them. A corner lasts only
  // while visit has it: a caller keeps what it needs of a point by value.
  template <class Visit>
  void for_closed_chain(std::size_t pixel, std::int32_t first, Visit&& visit) const;
  // The closed chain of a pixel run by run, as the polygons it closes:
  // begin(region) at the start of each run, then prepare(point) once for
  // each point of it, and pair(a, b) for what it made of each point a and
  // of the one after it (the run's first after its last), then end(region).
  template <class Prepare, class Begin, class Pair, class End>
  void for_closed_runs(std::size_t pixel, std::int32_t first, Prepare&& prepare, Begin&& begin, Pair&& pair,
                       End&& end) const;
  // What a pixel's fragments gather run by run as planning closes them:
  // add_fragment lists each kept run in the scratch, and pixel_fragments
  // then settles the pixel's colour from them.
  // Plain values, so that the compiler keeps them in registers.
  struct FragmentSums {
    std::array<float, 4> predicted{0, 0, 0, 0};
    double total = 0;
    bool negative_of_polygon = false;
    // The first failure (kept in `failure`) ends the measuring: the runs
    // after it are passed over.
    bool failed = false;
  };
  void add_fragment(std::size_t pixel, std::uint64_t region, double twice, PixelFragmentScratch& scratch,
                    FragmentSums& sums, std::optional<InputError>& failure);
  std::expected<void, InputError> pixel_fragments(std::size_t pixel, std::int32_t& pixel_background,
                                                  PixelFragmentScratch& scratch, FragmentSums& sums,
                                                  std::vector<std::int32_t>& invalid);
  // Work split into contiguous chunks (index, begin, end) of `items`, each
  // at least `minimum` long, run on the pool when there is one. Below these
  // sizes the hand-off costs more than the work.
  static constexpr std::size_t kEdgesPerWalkChunk = 256;
  static constexpr std::size_t kPixelsPerChunk = 1024;
  std::size_t chunk_count(std::size_t items, std::size_t minimum) const;
  // Touched pixels lie apart in the image, so every pixel's records are
  // cache misses of their own, one after another. The passes over them ask
  // for those of the pixel this many places ahead while they work on the
  // current one, so that the misses overlap.
  static constexpr std::size_t kFetchAhead = 8;
  enum Fetch : unsigned {
    kFetchList = 1,       // its chain
    kFetchColours = 2,    // its predicted and actual colours
    kFetchFragments = 4,  // what the fragments of the pixel half as far ahead read and write
    // The colour of the pixel half as far ahead, whose place the colours'
    // fetch asked for before: only for passes that write no pixel's
    // colour, as it reads the place of a pixel another chunk may own.
    kFetchOwnColour = 8,
  };
  void fetch_ahead(std::size_t k, unsigned records) const;
  void for_chunks(std::size_t items, std::size_t minimum,
                  const std::function<void(std::size_t, std::size_t, std::size_t)>& work) const;
  // The gradient additions of touched pixels begin .. end - 1, in order.
  template <class Add>
  void pixel_gradients(std::size_t begin, std::size_t end, std::span<const double> positions, Add&& add) const;
  // A pixel's energy is a function of its predicted and actual colours
  // alone, so the sum works it out again from them rather than keep it (8
  // bytes a pixel). A nonzero one marks its block for the sum (chunks on
  // several threads may mark one block, with the same value).
  void note_energy(std::size_t pixel, double energy) {
    if (energy != 0.0)
      std::atomic_ref<std::uint8_t>(maybe_nonzero_[pixel / kSumBlock]).store(1, std::memory_order_relaxed);
  }
  static constexpr std::size_t kSumBlock = 64;
  static constexpr std::size_t kSumAhead = 16;
  // Blocks gathered by one task of the energy sum.
  static constexpr std::size_t kSumBlocksPerTask = 64;
  // The energy sum, gathered on the pool, or with no pool to share it
  // added as it is worked out (see the source).
  double sum_on_pool();
  double sum_on_caller();

  std::int64_t width_, height_;
  std::span<const std::uint8_t> bgra_;
  std::size_t node_count_;
  std::vector<KernelRegion> regions_;
  // A pixel's predicted colour is its region's until a boundary first
  // crosses it, and most pixels never are: each pixel holds where its
  // colour is in colours_ in 4 bytes instead of the colour's 16. The
  // regions' colours come first, region by region, and a pixel is given a
  // place of its own after them, for good, the first time it is touched.
  // The floats are the same either way, and reading a colour takes no
  // branch.
  std::vector<std::uint32_t> colour_of_;
  std::vector<std::array<float, 4>> colours_;
  const float* predicted(std::size_t pixel) const { return colours_[colour_of_[pixel]].data(); }
  bool has_own_colour(std::size_t pixel) const { return colour_of_[pixel] >= regions_.size(); }
  // The colour of a pixel that has been given a place of its own.
  std::array<float, 4>& own_colour(std::size_t pixel) { return colours_[colour_of_[pixel]]; }
  // Where a pixel with a colour of its own keeps its records beside it
  // (its list and status): its colour's place less the regions'.
  std::size_t own_index(std::size_t pixel) const { return colour_of_[pixel] - regions_.size(); }
  // Per pixel with a colour of its own (see own_index) its status bits and
  // kJournaled: whether it has a journal entry (kept here rather than in a
  // byte array of its own). Only a pixel a boundary crosses has either.
  std::vector<std::uint8_t> status_;
  std::uint8_t& status_of(std::size_t pixel) { return status_[own_index(pixel)]; }
  const std::uint8_t& status_of(std::size_t pixel) const { return status_[own_index(pixel)]; }
  static constexpr std::uint8_t kStatusBits = kNegativeArea | kWrongSum;
  static constexpr std::uint8_t kJournaled = 128;
  // The walk's points and then, grouped where they were walked, the last
  // evaluation's chains, planned (see plan_runs): the closed chains are read
  // off them, never laid out, as a layout of their own (with the corners,
  // some two thirds larger) would sit beside them at the stage's highest
  // point. Band by band, the walked points are grouped through a buffer the
  // size of one band rather than into a layout of their own.
  std::vector<FragmentPoint> points_;
  // Lists filled one record at a time grow by an eighth: a doubled list
  // would hold up to twice the records it needs.
  static std::size_t grown(std::size_t size) { return size + size / 8 + 64; }
  // A new record at the end of the list, made in its place.
  template <class Record>
  [[gnu::always_inline]] static Record& add_record(std::vector<Record>& list) {
    if (list.size() == list.capacity()) list.reserve(grown(list.size()));
    return list.emplace_back();
  }
  // The walk's points, one list per chunk of regions and band of pixels,
  // until group_points. Each list writes its points into a stretch of
  // points_ sized by what it walked the time before, the stretches of one
  // band side by side, and only those past it into a spill of its own,
  // released once grouped.
  struct WalkedPoints {
    std::size_t begin = 0;  // its stretch of points_
    std::size_t room = 0;
    std::size_t count = 0;  // points walked, the first `room` in the stretch
    std::vector<FragmentPoint> spilled;
    // The point after the last, in the stretch or in the spill.
    [[gnu::always_inline]] FragmentPoint& add(FragmentPoint* stretch) {
      if (count < room) return stretch[count++];
      ++count;
      return add_record(spilled);
    }
    const FragmentPoint& at(const FragmentPoint* stretch, std::size_t k) const {
      return k < room ? stretch[k] : spilled[k - room];
    }
  };
  // Whether the walk rounds by SSE4.1's instruction: whether this processor
  // has it, unless told otherwise.
  static bool walk_rounds();
  bool walk_rounds_ = walk_rounds();
  std::vector<WalkedPoints> walked_;         // chunk c, band t at c * bands + t
  std::vector<std::size_t> band_edges_;      // first pixel of each band, then the pixel count
  std::vector<std::size_t> band_room_;       // first point of each band's stretches, then their end
  std::vector<std::uint16_t> band_of_word_;  // the band of each word of pixels
  std::vector<std::uint64_t> touched_bits_;  // one bit per pixel, clear between evaluations
  // Per pixel with a colour of its own (see own_index) the first point of
  // its chain, or -1 (point indices fit 32 bits): every pixel a boundary crosses is given its place while the
  // walked points are grouped, and a pixel no boundary has ever crossed has
  // no chain, so the lists take 4 bytes a touched pixel instead of 4 a
  // pixel of the image.
  std::vector<std::int32_t> lists_;
  std::int32_t& list_of(std::size_t pixel) { return lists_[own_index(pixel)]; }
  const std::int32_t& list_of(std::size_t pixel) const { return lists_[own_index(pixel)]; }
  std::vector<std::uint32_t> touched_;    // in pixel order; pixels fit 32 bits (see the constructor)
  std::vector<std::int32_t> background_;  // per touched pixel, as touched_ lists them
  // Per block of kSumBlock pixels: 0 when every pixel energy in it is zero
  // (set on any nonzero store, cleared by the sum when it finds none).
  std::vector<std::uint8_t> maybe_nonzero_;
  std::set<std::int32_t> invalid_;
  // A pixel's energy is worked out from its predicted colour, so restoring
  // the colour restores the energy: the entry holds the colour alone.
  struct JournalEntry {
    std::uint32_t pixel = 0;
    std::array<float, 4> predicted{};
  };
  // One part per chunk of each evaluation's fragments pass since the last
  // commit; the first journal_parts_ are in use, the rest keep their storage.
  std::vector<std::vector<JournalEntry>> journal_;
  std::size_t journal_parts_ = 0;
  std::vector<std::size_t> first_edge_;  // per region, then the edge count: the walk's numbering of edges
  // Every region's turning in one list, region by region: a step per edge,
  // then the closing step or the total. Region r's n edges take n + 1
  // places from first_edge_[r] + r on, so the place is worked out from the
  // edge numbering with no table of its own, and a point's turning is one
  // load from its region's start.
  std::vector<double> turning_;
  std::vector<std::uint8_t> turning_failed_;
  std::size_t turning_place(std::size_t r) const { return first_edge_[r] + r; }
  std::span<double> turning_of_region(std::size_t r) {
    return std::span<double>(turning_).subspan(turning_place(r), first_edge_[r + 1] - first_edge_[r] + 1);
  }
  // Hands every journal entry to visit (on the pool when there are many;
  // no two entries share a pixel) and empties the journal.
  void for_journal(const std::function<void(const JournalEntry&)>& visit);
  std::shared_ptr<WorkPool> pool_;
  double last_energy_ = 0;
  // The optimiser asks for the energy at positions it has just measured
  // again and again (after accepting them, for one), so the last
  // evaluation's positions are kept; repeatable_ says whether they, and the
  // invalid regions kept here, still stand for every record. A roll-back
  // that restores records, a failed evaluation or a new one clears it;
  // take_invalid_regions only empties invalid_. Between evaluations the
  // points past each band's chains (its stretches' spare) are idle, and
  // the next walk overwrites them before reading them: they hold as many of
  // the positions as they can, and kept_positions_ the rest, let go when a
  // walk sets out, as it would stand beside the walked points at the
  // stage's highest point.
  bool repeats_last(std::span<const double> positions) const;
  void keep_positions(std::span<const double> positions);
  static constexpr std::size_t kDoublesPerPoint = sizeof(FragmentPoint) / sizeof(double);
  // Where the positions are held: each piece from its first position up to
  // the next piece's, in idle point `point` on, or from the first of
  // kept_positions_ on.
  static constexpr std::size_t kKeptTail = std::numeric_limits<std::size_t>::max();
  struct IdlePiece {
    std::size_t first = 0;
    std::size_t point = 0;
  };
  // The pieces of `doubles` positions: the idle points of points_ in order
  // (the points past each band's chains, then those past every band), then
  // kept_positions_ for what they cannot hold; `held` is how many they do.
  std::vector<IdlePiece> idle_pieces(std::size_t doubles, std::size_t& held) const;
  // Per band, the points its lists walked, added up by the walk's chunks
  // as they finish: what the walk's fit and idle_pieces need of the lists,
  // on many threads thousands.
  std::vector<std::size_t> band_walked_;
  // Hands work(point, skip, first, n) the positions from .. to - 1, n at a
  // time from `first` on, each lot in one piece, from double `skip` of the
  // piece's place on, in ranges on the pool; a range stops at a lot for
  // which work returns false. Below this many doubles a range costs more
  // to hand off than to copy.
  static constexpr std::size_t kDoublesPerRange = 32768;
  template <class Work>
  void for_idle_ranges(const std::vector<IdlePiece>& pieces, std::size_t from, std::size_t to, Work&& work) const;
  std::size_t kept_count_ = 0;
  // Whether the last repeats_last found the positions it was handed held,
  // and no walk has written the idle points since: keep_positions, which
  // follows it in add_gradient, then leaves the idle points as they are.
  mutable bool held_confirmed_ = false;
  // add_gradient without the kept positions.
  void add_gradient_terms(std::span<double> gradient, std::span<const double> positions);
  // The positions the idle points cannot hold, kept_tail_size_ of them.
  std::unique_ptr<double[]> kept_positions_;
  std::size_t kept_tail_size_ = 0;
  void let_go_of_kept_tail();
  // The gradient's additions a chunk defers to an owner of the entries
  // (see add_gradient), 12 bytes each with a 32-bit entry index.
  struct [[gnu::packed]] Addition {
    std::uint32_t index;
    double value;
  };
  // Per list of the last gradient that deferred any, how many it deferred:
  // each list starts with room for as many and a little more.
  std::vector<std::size_t> deferred_counts_;
  std::vector<std::int32_t> evaluated_invalid_;
  bool repeatable_ = false;

  // The places of the pixels whose closed chains are read (see
  // for_closed_chain).
  PixelPlaces places_{width_};
};

// Adds g times the derivative of one shoelace term s * (x_R * y_O - x_O * y_R)
// with respect to the node coordinates that determine point R.
void add_record_gradient(std::span<double> gradient, std::span<const double> positions,
                         std::span<const std::uint32_t> contour, const FragmentPoint& r, double ox, double oy, double g,
                         double side);

}  // namespace quillory::image_measurement_kernel
