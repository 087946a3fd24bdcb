#pragma once
// A serial loop over regions on several threads, with the serial loop's
// result. Each step of the loop reads the model around one region and may
// change a few regions (a merge, a new colour), and later steps see those
// changes. The sweep works out a batch of steps at once on the pool, each
// against the model as the batch found it, and lists the regions every step
// read. Then it takes the steps in their order: a step none of whose regions
// an earlier step of the batch changed read exactly what the serial loop
// would have shown it, and is carried out as worked out; any other step is
// worked out again on the caller, on the model as it is by then. So the
// result, the order of the changes and the reports in between are the serial
// loop's, for every number of threads. Not for use outside
// engine/segment/subpixel_*.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "engine/core/pixel_input.h"
#include "engine/core/work_pool.h"

namespace quillory::subpixel_detail {

// Below this much estimated work in all, a sweep is over before the pool's
// threads have woken up for it.
inline constexpr std::uint64_t kLightestSharedSweep = 8192;
// A step that prices this many band pixels per candidate can take longer
// than a whole batch of others: worked out ahead and then found stale, it
// would cost twice. It goes alone, on the caller, which shares the pricing
// of its band out on the pool instead.
inline constexpr std::uint64_t kHeavyStep = 16384;

// Which regions the steps carried out so far in the current batch changed.
// A change of everything a reader of the region can see (its pixels, its
// colour) makes every step that read the region stale; a change that only
// the region's own step can see (a target's grown statistics) makes only that
// step stale.
class ChangeStamps {
 public:
  explicit ChangeStamps(std::size_t regions, bool active)
      : seen_(active ? regions : 0, 0), own_(active ? regions : 0, 0) {}
  void next_batch() {
    ++batch_;
    any_ = false;
  }
  void changed(std::int32_t region) {
    if (seen_.empty()) return;
    seen_[static_cast<std::size_t>(region)] = batch_;
    any_ = true;
  }
  void changed_for_itself(std::int32_t region) {
    if (own_.empty()) return;
    own_[static_cast<std::size_t>(region)] = batch_;
    any_ = true;
  }
  bool stale(std::int32_t item, std::span<const std::int32_t> reads) const {
    if (!any_) return false;
    return own_[static_cast<std::size_t>(item)] == batch_ || seen_[static_cast<std::size_t>(item)] == batch_ ||
           std::any_of(reads.begin(), reads.end(),
                       [&](std::int32_t r) { return seen_[static_cast<std::size_t>(r)] == batch_; });
  }

 private:
  std::vector<std::uint32_t> seen_;
  std::vector<std::uint32_t> own_;
  std::uint32_t batch_ = 0;  // the stamps start below the first batch
  bool any_ = false;         // some region changed in this batch
};

// How many steps go into one batch. A batch costs the threads a wake-up, so
// it should hold enough work to be worth one: steps are added until their
// estimated work (`weight`, about the pixels a step prices) reaches a share
// for every thread. A batch whose steps often turn out stale (a run of
// merges next to each other) wastes the work done ahead, so such batches
// shrink, and grow again while few of their steps are stale.
class BatchSizer {
 public:
  explicit BatchSizer(std::uint32_t threads) : threads_(threads), most_(kStepsPerThread * threads), limit_(most_) {}

  template <class Weight>
  std::size_t next(std::span<const std::int32_t> items, Weight weight) const {
    const std::uint64_t enough = std::uint64_t{kWorkPerThread} * threads_;
    std::uint64_t work = 0;
    std::size_t count = 0;
    while (count < items.size() && count < limit_ && work < enough) {
      const std::uint64_t w = weight(items[count]);
      // A heavy step goes alone, so that it is never worked out twice.
      if (w >= kHeavyStep) return count == 0 ? 1 : count;
      work += w;
      ++count;
    }
    return count;
  }
  void seen(std::size_t steps, std::size_t stale) {
    if (stale * 4 > steps) {
      limit_ = std::max<std::size_t>(threads_, limit_ / 2);
    } else if (stale * 16 < steps) {
      limit_ = std::min(most_, limit_ * 2);
    }
  }

 private:
  static constexpr std::uint32_t kStepsPerThread = 32;
  static constexpr std::uint32_t kWorkPerThread = 512;
  std::size_t threads_;
  std::size_t most_;
  std::size_t limit_;
};

// Runs the steps for `items` (ascending region ids) in order. Slot is the
// working record of one step and has a `reads` list.
//   weight(item)             the step's estimated work, for sizing batches
//   before(item)             what the serial loop does ahead of the step (reports)
//   prepare(item)            readies what the step reads, on the caller, before
//                            the step is worked out (ahead on the pool or not)
//   work(item, slot, reads, helpers)
//                            works the step out without changing the model;
//                            with reads, lists every region the step read;
//                            helpers, when given, is the pool, idle for the
//                            step to share its own work out on (a step worked
//                            out on the pool gets none: a task cannot start
//                            a batch of its own)
//   apply(item, slot, marks) carries the step out and tells `marks`
//                            (ChangeStamps) of every region it changes
// Without a pool (or with one thread) every step is worked out just before it
// is carried out, as the serial loop does; so is a sweep too light to share.
template <class Slot, class Weight, class Before, class Prepare, class Work, class Apply>
std::expected<void, InputError> sweep(WorkPool* pool, std::span<const std::int32_t> items, std::size_t regions,
                                      Weight weight, Before before, Prepare prepare, Work work, Apply apply) {
  bool ahead = pool && pool->threads() > 1 && items.size() > 1;
  if (ahead) {
    std::uint64_t total = 0;
    for (std::int32_t item : items) total += weight(item);
    ahead = total >= kLightestSharedSweep;
  }
  WorkPool* const helpers = pool && pool->threads() > 1 ? pool : nullptr;
  if (!ahead) {
    Slot slot;
    ChangeStamps none(0, false);
    for (std::int32_t item : items) {
      if (auto b = before(item); !b) return b;
      prepare(item);
      work(item, slot, nullptr, helpers);
      if (auto a = apply(item, slot, none); !a) return a;
    }
    return {};
  }
  BatchSizer sizer(pool->threads());
  std::vector<Slot> slots;
  ChangeStamps marks(regions, true);
  for (std::size_t first = 0; first < items.size();) {
    const std::size_t count = sizer.next(items.subspan(first), weight);
    if (slots.size() < count) slots.resize(count);
    marks.next_batch();
    // A batch of one is worked out where it is carried out, on the caller.
    if (count > 1) {
      for (std::size_t j = 0; j < count; ++j) prepare(items[first + j]);
      pool->run(count, [&](std::size_t j) {
        Slot& slot = slots[j];
        work(items[first + j], slot, &slot.reads, nullptr);
      });
    }
    std::size_t stale = 0;
    for (std::size_t j = 0; j < count; ++j) {
      const std::int32_t item = items[first + j];
      if (auto b = before(item); !b) return b;
      Slot& slot = slots[j];
      if (count == 1) {
        prepare(item);
        work(item, slot, nullptr, helpers);
      } else if (marks.stale(item, slot.reads)) {
        prepare(item);
        work(item, slot, nullptr, helpers);
        ++stale;
      }
      if (auto a = apply(item, slot, marks); !a) return a;
    }
    sizer.seen(count, stale);
    first += count;
  }
  return {};
}

}  // namespace quillory::subpixel_detail
