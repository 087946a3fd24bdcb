#include "engine/core/work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quillory {
namespace {

TEST(WorkPool, RunsEveryTaskOnceForAnyThreadCount) {
  for (const std::uint32_t threads : {0u, 1u, 2u, 8u}) {
    WorkPool pool(threads);
    EXPECT_EQ(pool.threads(), threads == 0 ? WorkPool::hardware_threads() : threads);
    for (const std::size_t count : {0u, 1u, 3u, 1000u}) {
      std::vector<std::atomic<int>> runs(count);
      pool.run(count, [&](std::size_t k) { runs[k].fetch_add(1); });
      for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(runs[k].load(), 1) << threads << " threads, task " << k;
    }
  }
}

TEST(WorkPool, OneThreadRunsOnTheCaller) {
  WorkPool pool(1);
  const std::thread::id caller = std::this_thread::get_id();
  bool elsewhere = false;
  pool.run(50, [&](std::size_t) { elsewhere = elsewhere || std::this_thread::get_id() != caller; });
  EXPECT_FALSE(elsewhere);
}

// A failing task does not stop the others, and the pool stays usable.
TEST(WorkPool, RethrowsATaskFailureAfterTheBatch) {
  WorkPool pool(4);
  std::atomic<int> finished{0};
  EXPECT_THROW(pool.run(100,
                        [&](std::size_t k) {
                          if (k == 17) throw std::runtime_error("task failed");
                          finished.fetch_add(1);
                        }),
               std::runtime_error);
  EXPECT_EQ(finished.load(), 99);
  std::atomic<int> again{0};
  pool.run(10, [&](std::size_t) { again.fetch_add(1); });
  EXPECT_EQ(again.load(), 10);
}

// Chunks cover every item once, in contiguous ranges of at least the
// minimum, whatever the thread count; too little work stays on the caller.
TEST(WorkPool, ChunksCoverEveryItemOnce) {
  struct Case {
    std::size_t items, minimum;
    std::uint32_t threads;
    bool on_caller;
  };
  const Case cases[] = {{0, 10, 4, true},    {5, 10, 4, true},     {19, 10, 4, true},
                        {1000, 10, 1, true}, {1000, 10, 4, false}, {1001, 7, 0, false}};
  for (const Case& c : cases) {
    std::vector<std::atomic<int>> runs(c.items);
    std::atomic<bool> elsewhere{false};
    std::atomic<std::size_t> shortest{c.items};
    const std::thread::id caller = std::this_thread::get_id();
    WorkPool::chunks(c.items, c.minimum, c.threads, [&](std::size_t begin, std::size_t end) {
      if (std::this_thread::get_id() != caller) elsewhere = true;
      for (std::size_t k = begin; k < end; ++k) runs[k].fetch_add(1);
      for (std::size_t s = shortest.load(); end - begin < s && !shortest.compare_exchange_weak(s, end - begin);) {
      }
    });
    for (std::size_t k = 0; k < c.items; ++k) EXPECT_EQ(runs[k].load(), 1) << c.items << " items, item " << k;
    if (c.on_caller) {
      EXPECT_FALSE(elsewhere.load()) << c.items << " items";
    } else {
      EXPECT_GE(shortest.load(), c.minimum) << c.items << " items";
    }
  }
}

// Many short batches back to back, as the smoothing evaluations make them:
// a worker still leaving one batch must never run a task of the next one
// twice, nor a task of the batch it left.
TEST(WorkPool, ShortBatchesBackToBackRunEachTaskOnce) {
  WorkPool pool(8);
  std::vector<std::atomic<std::uint32_t>> runs(5);
  for (std::uint32_t batch = 1; batch <= 20000; ++batch) {
    const std::size_t count = 2 + batch % 4;
    pool.run(count, [&](std::size_t k) { runs[k].fetch_add(batch); });
    for (std::size_t k = 0; k < runs.size(); ++k) {
      ASSERT_EQ(runs[k].exchange(0), k < count ? batch : 0u) << "batch " << batch << ", task " << k;
    }
  }
}

// Each task leaves its number in its slot; the consumer must find it there
// (a slot handed to a later task too early would show that task's number),
// and must see the tasks in order.
TEST(WorkPool, InOrderRunsConsumeEveryTaskInOrderFromItsOwnSlot) {
  for (const std::uint32_t threads : {1u, 2u, 8u}) {
    WorkPool pool(threads);
    for (const std::size_t slots : {1u, 3u, 16u}) {
      for (const std::size_t count : {0u, 1u, 5u, 2000u}) {
        std::vector<std::size_t> slot_of(slots, 0);
        std::vector<std::size_t> seen;
        std::vector<std::size_t> mismatched;
        std::atomic<int> consuming{0};
        std::atomic<bool> overlapped{false};
        WorkPool::run_in_order(
            &pool, count, slots,
            [&](std::size_t task, std::size_t slot) {
              // A little work, so that the producers overlap.
              volatile std::size_t spin = 0;
              for (int k = 0; k < 200; ++k) spin = spin + static_cast<std::size_t>(k);
              slot_of[slot] = task;
            },
            [&](std::size_t task, std::size_t slot) {
              if (consuming.fetch_add(1) != 0) overlapped = true;
              if (slot != task % slots || slot_of[slot] != task) mismatched.push_back(task);
              seen.push_back(task);
              consuming.fetch_sub(1);
            });
        ASSERT_EQ(seen.size(), count) << threads << " threads, " << slots << " slots";
        for (std::size_t k = 0; k < count; ++k) EXPECT_EQ(seen[k], k);
        EXPECT_TRUE(mismatched.empty()) << threads << " threads, " << slots << " slots: task " << mismatched.front();
        EXPECT_FALSE(overlapped.load()) << "two consumes ran at once";
      }
    }
  }
}

TEST(WorkPool, InOrderRunConsumesTheTasksBeforeAThrowAndNoneAfter) {
  for (const bool in_consume : {false, true}) {
    for (const std::uint32_t threads : {1u, 2u, 8u}) {
      WorkPool pool(threads);
      std::vector<std::size_t> consumed;
      EXPECT_THROW(WorkPool::run_in_order(
                       &pool, 500, 4,
                       [&](std::size_t task, std::size_t) {
                         if (!in_consume && task == 100) throw std::runtime_error("broken");
                       },
                       [&](std::size_t task, std::size_t) {
                         if (in_consume && task == 100) throw std::runtime_error("broken");
                         consumed.push_back(task);
                       }),
                   std::runtime_error);
      const char* side = in_consume ? "consume" : "produce";
      ASSERT_EQ(consumed.size(), 100u) << threads << " threads, " << side;
      for (std::size_t k = 0; k < consumed.size(); ++k) EXPECT_EQ(consumed[k], k);
      // The pool is still usable afterwards.
      std::atomic<int> runs{0};
      pool.run(10, [&](std::size_t) { runs.fetch_add(1); });
      EXPECT_EQ(runs.load(), 10);
    }
  }
}

}  // namespace
}  // namespace quillory
