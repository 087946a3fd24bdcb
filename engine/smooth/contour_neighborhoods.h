#pragma once
// Which pieces of other contours lie close to each contour node. Crossing
// repair uses these lists to find contour pieces that may touch while the
// nodes move during smoothing.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <iterator>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "engine/core/broken_invariant.h"
#include "engine/core/pixel_input.h"
#include "engine/core/work_pool.h"
#include "engine/smooth/contours.h"

namespace quillory::contour_neighborhoods {

struct Neighborhoods;

// Per node: a list of (region, contour position) entries. The lists are the
// largest thing smoothing keeps for an anti-aliased image, so they are
// stretches of one array (not a vector each), and an entry is held as one
// number: its place when the positions of every region are numbered region
// after region (each region as many as its contour has, or as its largest
// listed position needs), read back as the pair. The samples near a node lie
// on a few contours passing by, so a list's numbers lie close together: a
// list is held as its smallest number and every number's offset from it, in
// the fewest bytes (1 to 4) that its largest offset needs.
class NearbyEdges {
 public:
  using Entry = std::pair<std::uint32_t, std::uint32_t>;

  // The numbers of one list, in order.
  class Numbers {
   public:
    class Iterator {
     public:
      using iterator_category = std::input_iterator_tag;
      using value_type = std::uint32_t;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = std::uint32_t;
      Iterator() = default;
      Iterator(const std::uint8_t* at, std::uint32_t width, std::uint32_t base) : at_(at), width_(width), base_(base) {}
      std::uint32_t operator*() const { return base_ + read_offset(at_, width_); }
      Iterator& operator++() {
        at_ += width_;
        return *this;
      }
      Iterator operator++(int) {
        Iterator before = *this;
        at_ += width_;
        return before;
      }
      Iterator operator+(std::ptrdiff_t steps) const { return {at_ + steps * width_, width_, base_}; }
      bool operator==(const Iterator& other) const { return at_ == other.at_; }

     private:
      const std::uint8_t* at_ = nullptr;
      std::uint32_t width_ = 1;
      std::uint32_t base_ = 0;
    };
    Numbers() = default;
    Numbers(const std::uint8_t* first, std::size_t count, std::uint32_t width, std::uint32_t base)
        : first_(first), count_(count), width_(width), base_(base) {}
    Iterator begin() const { return {first_, width_, base_}; }
    Iterator end() const { return {first_ + count_ * width_, width_, base_}; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::uint32_t operator[](std::size_t k) const { return base_ + read_offset(first_ + k * width_, width_); }
    // The bytes the offsets take.
    std::size_t bytes() const { return count_ * width_; }

   private:
    const std::uint8_t* first_ = nullptr;
    std::size_t count_ = 0;
    std::uint32_t width_ = 1;
    std::uint32_t base_ = 0;
  };

  class List {
   public:
    class Iterator {
     public:
      using iterator_category = std::input_iterator_tag;
      using value_type = Entry;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = Entry;
      Iterator() = default;
      Iterator(const NearbyEdges* owner, Numbers::Iterator at) : owner_(owner), at_(at) {}
      Entry operator*() const { return owner_->entry(*at_); }
      Iterator& operator++() {
        ++at_;
        return *this;
      }
      Iterator operator++(int) {
        Iterator before = *this;
        ++at_;
        return before;
      }
      Iterator operator+(std::ptrdiff_t steps) const { return {owner_, at_ + steps}; }
      bool operator==(const Iterator& other) const { return at_ == other.at_; }

     private:
      const NearbyEdges* owner_ = nullptr;
      Numbers::Iterator at_;
    };
    List(const NearbyEdges* owner, Numbers numbers) : owner_(owner), numbers_(numbers) {}
    Iterator begin() const { return {owner_, numbers_.begin()}; }
    Iterator end() const { return {owner_, numbers_.end()}; }
    std::size_t size() const { return numbers_.size(); }
    bool empty() const { return numbers_.empty(); }
    Entry operator[](std::size_t k) const { return owner_->entry(numbers_[k]); }
    // The entries as numbered (see `entry`), for readers that keep their own
    // table per number.
    Numbers numbers() const { return numbers_; }

   private:
    const NearbyEdges* owner_;
    Numbers numbers_;
  };

  NearbyEdges() = default;
  // `nodes` empty lists.
  explicit NearbyEdges(std::size_t nodes) : first_(nodes + 1, 0) {}
  // One list per node, in order.
  explicit NearbyEdges(std::span<const std::vector<Entry>> lists);

  std::size_t size() const { return first_.empty() ? 0 : first_.size() - 1; }
  List operator[](std::size_t node) const { return List(this, numbers(node)); }
  Numbers numbers(std::size_t node) const {
    check_invariant(node < size(), "nearby edges of an existing node");
    const std::uint32_t first = first_[node], end = first_[node + 1];
    if (first == end) return {};
    // The list's head: its smallest number, its offsets' width less one in the top bits.
    const std::uint8_t* head = bytes_.data() + first;
    const std::uint32_t word = read_offset(head, 4);
    const std::uint32_t width = (word >> kBaseBits) + 1;
    const std::uint32_t offsets = end - first - kHead;
    const std::size_t count = width == 1 ? offsets : width == 2 ? offsets / 2 : width == 3 ? offsets / 3 : offsets / 4;
    return Numbers(head + kHead, count, width, word & ((std::uint32_t{1} << kBaseBits) - 1));
  }
  // Fetch ahead where the node's list lies, and its bytes (two cache lines
  // where it spans them), for readers going through nodes far apart in memory.
  void prefetch_place(std::size_t node) const {
    if (node < size()) __builtin_prefetch(first_.data() + node);
  }
  void prefetch_list(std::size_t node) const {
    if (node >= size() || first_[node] == first_[node + 1]) return;
    __builtin_prefetch(bytes_.data() + first_[node]);
    __builtin_prefetch(bytes_.data() + first_[node + 1] - 1);
  }
  // The same lists, however numbered.
  bool operator==(const NearbyEdges& other) const;

  // How many numbers the positions take, and the numbers of region r's
  // positions: [first, first + count), empty for a region past the last one
  // numbered. A region's count is never below its largest listed position.
  std::size_t numbered() const { return numbered_; }
  std::pair<std::uint32_t, std::uint32_t> region_numbers(std::size_t region) const;
  // The region of a number is the last one whose first number is not above
  // it (regions without positions share their first number with the next),
  // searched between the regions of the steps around it.
  Entry entry(std::uint32_t number) const {
    const std::size_t step = number >> kStepShift;
    const auto from = region_first_.begin() + region_at_step_[step];
    const auto to =
        step + 1 < region_at_step_.size() ? region_first_.begin() + region_at_step_[step + 1] + 1 : region_first_.end();
    const auto region = static_cast<std::uint32_t>(std::upper_bound(from, to, number) - region_first_.begin() - 1);
    return {region, number - region_first_[region]};
  }
  // Bytes per offset: the fewest of 1 to 4 that hold offsets up to `largest`.
  static std::uint32_t offset_width(std::uint32_t largest) {
    return largest <= 0xff ? 1 : largest <= 0xffff ? 2 : largest <= 0xffffff ? 3 : 4;
  }

 private:
  friend std::expected<Neighborhoods, InputError> prepare_contour_neighborhoods(const Geometry&, WorkPool*);
  // A nonempty list's head: four bytes, its smallest number in the low
  // kBaseBits, its offsets' width less one above them. Every number is
  // below 2^kBaseBits.
  static constexpr std::uint32_t kHead = 4;
  static constexpr std::uint32_t kBaseBits = 30;
  // Numbers the positions of regions with these counts, region after region.
  void number_positions(std::span<const std::uint32_t> positions_per_region);
  std::uint32_t number(Entry entry) const { return region_first_[entry.first] + entry.second; }
  // The bytes a list of these numbers takes.
  static std::size_t list_bytes(std::span<const std::uint32_t> numbers);
  // With list_bytes(list of each node) in first_[node + 1]: makes first_ the
  // places of the lists and makes room for them.
  void place_lists();
  // Writes a nonempty list of these numbers, list_bytes(numbers) bytes, at `at`.
  static void write_list(std::uint8_t* at, std::span<const std::uint32_t> numbers);
  // The offset held at `at` in `width` bytes, least significant first: one
  // four-byte read, masked, where the machine's own order is that one.
  static std::uint32_t read_offset(const std::uint8_t* at, std::uint32_t width) {
    if constexpr (std::endian::native == std::endian::little) {
      std::uint32_t word;
      std::memcpy(&word, at, sizeof word);
      return width == 4 ? word : word & ((std::uint32_t{1} << (8 * width)) - 1);
    } else {
      std::uint32_t word = 0;
      for (std::uint32_t b = 0; b < width; ++b) word |= std::uint32_t{at[b]} << (8 * b);
      return word;
    }
  }

  std::vector<std::uint32_t> first_;  // per node the place of its list's first byte, then the total
  std::vector<std::uint8_t> bytes_;   // every node's list, one after another
  // Every 2^kStepShift-th number's region: a number's region is found from
  // it in a few steps, where one per number would hold as many as the lists
  // have positions for the whole run.
  static constexpr std::uint32_t kStepShift = 6;
  std::vector<std::uint32_t> region_first_;    // per region the number of its position 0
  std::vector<std::uint32_t> region_at_step_;  // per step of numbers the region of its first
  std::size_t numbered_ = 0;                   // numbers in all
};

struct Neighborhoods {
  // Per node: (region, contour position) of the contour samples within
  // distance 5 of it, nearest first, never samples of the node itself. Both
  // numbers are below the sample count, which is checked to fit 30 bits.
  NearbyEdges nearby_edges;
  // Per node: its flags, with bit 0 set where the list was gathered.
  std::vector<std::uint8_t> node_flags;
};

// With a pool the nodes are looked up on its threads; the lists are the same
// for every thread count.
std::expected<Neighborhoods, InputError> prepare_contour_neighborhoods(const Geometry& geometry,
                                                                       WorkPool* pool = nullptr);

// The k-d tree over contour samples, exposed for tests of its exact search order.
using Point = std::array<double, 2>;

struct Tree {
  // A leaf holds one sample; a split owns two children (indices into the
  // tree's node list).
  struct Node {
    bool leaf = false;
    std::uint32_t sample = 0;
    std::uint32_t lower = 0, upper = 0;
    std::uint32_t axis = 0;
    double cut = 0, low = 0, high = 0;
  };
  std::vector<Node> nodes;
  std::uint32_t root = 0;
};

std::pair<double, double> coordinate_range(std::span<const Point> positions, std::span<const std::uint32_t> samples,
                                           std::size_t first, std::size_t count, std::size_t axis);

// Builds the subtree over samples[first, first + count), reordering that
// stretch in place; low/high are the cell corners, changed temporarily for
// the children and restored before returning.
std::uint32_t build_tree(Tree& tree, std::span<const Point> positions, std::span<std::uint32_t> samples,
                         std::size_t first, std::size_t count, Point& low, Point& high);

struct Search {
  std::vector<std::pair<std::uint32_t, double>> results;  // ascending squared distance
  std::span<const Point> positions;
  Point query{};
  std::size_t k = 0;
  // Samples farther than this squared distance are neither kept nor looked
  // for: the results are then the k nearest of those within it, the same
  // samples in the same order as the nearest k of all, cut at it.
  double reach = std::numeric_limits<double>::max();

  void visit(const Tree& tree, std::uint32_t node, double bound);
};

}  // namespace quillory::contour_neighborhoods
