#pragma once
// Which pieces of other contours lie close to each contour node. Crossing
// repair uses these lists to find contour pieces that may touch while the
// nodes move during smoothing.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <iterator>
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
// listed position needs), read back as the pair. A number takes as few bytes
// as the count of numbers needs: two up to 2^16 numbers, three up to 2^24
// (a megapixel image's contours have a few hundred thousand), else four.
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
      Iterator(const std::uint8_t* at, std::uint32_t width) : at_(at), width_(width) {}
      std::uint32_t operator*() const { return read_number(at_, width_); }
      Iterator& operator++() {
        at_ += width_;
        return *this;
      }
      Iterator operator++(int) {
        Iterator before = *this;
        at_ += width_;
        return before;
      }
      Iterator operator+(std::ptrdiff_t steps) const { return {at_ + steps * width_, width_}; }
      bool operator==(const Iterator& other) const { return at_ == other.at_; }

     private:
      const std::uint8_t* at_ = nullptr;
      std::uint32_t width_ = 4;
    };
    Numbers() = default;
    Numbers(const std::uint8_t* first, std::size_t count, std::uint32_t width)
        : first_(first), count_(count), width_(width) {}
    Iterator begin() const { return {first_, width_}; }
    Iterator end() const { return {first_ + count_ * width_, width_}; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::uint32_t operator[](std::size_t k) const { return read_number(first_ + k * width_, width_); }
    // Where the list's bytes start, for readers that fetch it ahead.
    const std::uint8_t* data() const { return first_; }

   private:
    const std::uint8_t* first_ = nullptr;
    std::size_t count_ = 0;
    std::uint32_t width_ = 4;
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
    const std::uint32_t first = first_[node];
    return Numbers(bytes_.data() + std::size_t{first} * width_, first_[node + 1] - first, width_);
  }
  // The same lists, however numbered.
  bool operator==(const NearbyEdges& other) const;

  // How many numbers the positions take, and the numbers of region r's
  // positions: [first, first + count), empty for a region past the last one
  // numbered. A region's count is never below its largest listed position.
  std::size_t numbered() const { return region_of_.size(); }
  std::pair<std::uint32_t, std::uint32_t> region_numbers(std::size_t region) const;
  Entry entry(std::uint32_t number) const {
    const std::uint32_t region = region_of_[number];
    return {region, number - region_first_[region]};
  }
  // Bytes per number: the fewest of 2, 3 and 4 that hold every number below `count`.
  static std::uint32_t number_width(std::size_t count) {
    return count <= (std::size_t{1} << 16) ? 2 : count <= (std::size_t{1} << 24) ? 3 : 4;
  }

 private:
  friend std::expected<Neighborhoods, InputError> prepare_contour_neighborhoods(const Geometry&, WorkPool*);
  // Numbers the positions of regions with these counts, region after region,
  // and picks the width the numbers are held at.
  void number_positions(std::span<const std::uint32_t> positions_per_region);
  std::uint32_t number(Entry entry) const { return region_first_[entry.first] + entry.second; }
  // Room for `count` numbers, plus the bytes a four-byte read of the last one reaches.
  void hold_numbers(std::size_t count) { bytes_.assign(count * width_ + (4 - width_), 0); }
  void store_number(std::size_t place, std::uint32_t number) {
    std::uint8_t* at = bytes_.data() + place * width_;
    for (std::uint32_t b = 0; b < width_; ++b) at[b] = static_cast<std::uint8_t>(number >> (8 * b));
  }
  // The number held at `at` in `width` bytes, least significant first: one
  // four-byte read, masked, where the machine's own order is that one.
  static std::uint32_t read_number(const std::uint8_t* at, std::uint32_t width) {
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

  std::vector<std::uint32_t> first_;         // per node its first place, then the count (fits 32 bits)
  std::vector<std::uint8_t> bytes_;          // every node's list, one after another, width_ bytes a number
  std::uint32_t width_ = 4;                  // bytes per number
  std::vector<std::uint32_t> region_first_;  // per region the number of its position 0
  std::vector<std::uint32_t> region_of_;     // per number its region
};

struct Neighborhoods {
  // Per node: (region, contour position) of the contour samples within
  // distance 5 of it, nearest first, never samples of the node itself. Both
  // numbers are below the sample count, which is checked to fit 32 bits.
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

  void visit(const Tree& tree, std::uint32_t node, double bound);
};

}  // namespace quillory::contour_neighborhoods
