#include "engine/core/work_pool.h"

#include <algorithm>
#include <limits>

#include "engine/core/broken_invariant.h"

namespace quillory {

namespace {

// About fifty microseconds of watching before an idle worker steps aside:
// longer than most gaps between the batches of one evaluation.
constexpr int kSpins = 4000;
// Then about a millisecond of watching between yields before it sleeps:
// the serial steps between some batches take that long, and a sleeping
// worker costs the caller a wake-up and the batch its start; a yielding one
// gives its core to any other thread that wants it, so a busy machine loses
// little, and waiting threads still give their core back soon after a run
// ends.
constexpr int kYields = 1000;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

void WorkPool::chunks(std::size_t items, std::size_t minimum, std::uint32_t threads,
                      const std::function<void(std::size_t, std::size_t)>& work) {
  const std::uint32_t total = threads == 0 ? hardware_threads() : threads;
  // One chunk per thread, and no more threads than chunks: the pool is made
  // for this call, and a thread costs more to start than a small chunk takes.
  const std::size_t count = std::min<std::size_t>(total, items / std::max<std::size_t>(minimum, 1));
  if (count < 2) {
    if (items > 0) work(0, items);
    return;
  }
  WorkPool pool(static_cast<std::uint32_t>(count));
  pool.run_chunks(items, count, [&](std::size_t, std::size_t begin, std::size_t end) { work(begin, end); });
}

void WorkPool::run_chunks(std::size_t items, std::size_t chunks,
                          const std::function<void(std::size_t, std::size_t, std::size_t)>& work) {
  run(chunks, [&](std::size_t c) { work(c, c * items / chunks, (c + 1) * items / chunks); });
}

std::size_t WorkPool::split_count(const WorkPool* pool, std::size_t items, std::size_t minimum) {
  if (items == 0) return 0;
  const std::size_t threads = pool ? pool->threads() : 1;
  // Four ranges per thread even out uneven work (a batch ends only when its
  // last range does) without waiting on many hand-offs; below a minimum
  // range the hand-off would cost more than the work.
  const std::size_t wanted = threads == 1 ? 1 : 4 * threads;
  return std::max<std::size_t>(1, std::min(wanted, items / std::max<std::size_t>(minimum, 1)));
}

void WorkPool::split(WorkPool* pool, std::size_t items, std::size_t minimum,
                     const std::function<void(std::size_t, std::size_t, std::size_t)>& work) {
  const std::size_t count = split_count(pool, items, minimum);
  if (count == 0) return;
  if (count == 1) {
    work(0, 0, items);
    return;
  }
  pool->run_chunks(items, count, work);
}

void WorkPool::run_in_order(WorkPool* pool, std::size_t count, std::size_t slots,
                            const std::function<void(std::size_t, std::size_t)>& produce,
                            const std::function<void(std::size_t, std::size_t)>& consume) {
  check_invariant(slots > 0, "an in-order run has a slot");
  if (pool == nullptr || pool->threads() == 1 || count <= 1) {
    for (std::size_t t = 0; t < count; ++t) {
      produce(t, t % slots);
      consume(t, t % slots);
    }
    return;
  }
  // A producer never waits for its own task to be consumed: whichever
  // thread finds the next task in order produced takes the chain and
  // consumes as far as it can, so a thread that the system holds up after
  // producing holds up nothing. Only a producer whose slot still holds an
  // unconsumed task waits, and it moves the chain itself while it does.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::atomic<std::size_t>> ready(slots);  // task + 1 once produced into the slot
  for (auto& r : ready) r.store(0, std::memory_order_relaxed);
  std::atomic<std::size_t> consumed{0};
  std::atomic<bool> chain_taken{false};
  // The first task that failed (its produce or its consume): the tasks
  // before it are still produced and consumed, none from it on.
  std::atomic<std::size_t> failed_at{kNone};
  const auto fail = [&](std::size_t t) {
    std::size_t seen = failed_at.load();
    while (t < seen && !failed_at.compare_exchange_weak(seen, t)) {
    }
  };
  // Whether task c may be consumed: produced, and before any failure.
  const auto consumable = [&](std::size_t c) {
    return c < count && c < failed_at.load() && ready[c % slots].load() == c + 1;
  };
  // The chain's hand-over is sequentially consistent: a producer marks its
  // task ready and then tries to take the chain, the holder lets the chain go
  // and then looks for a ready task, so one of them always sees the other.
  const auto move_chain = [&] {
    while (consumable(consumed.load())) {
      if (chain_taken.exchange(true)) return;
      std::size_t c = consumed.load();
      try {
        for (; consumable(c); ++c) {
          consume(c, c % slots);
          consumed.store(c + 1);
        }
      } catch (...) {
        fail(c);
        chain_taken.store(false);
        throw;
      }
      chain_taken.store(false);
    }
  };
  try {
    pool->run(count, [&](std::size_t t) {
      if (t > failed_at.load()) return;
      const std::size_t slot = t % slots;
      try {
        if (t >= slots) {
          for (int spin = 0; consumed.load() < t - slots + 1; ++spin) {
            if (t > failed_at.load()) return;
            move_chain();
            if (spin < kSpins) {
              relax();
            } else {
              std::this_thread::yield();
            }
          }
        }
        produce(t, slot);
      } catch (...) {
        fail(t);
        throw;
      }
      ready[slot].store(t + 1);
      move_chain();
    });
  } catch (...) {
    move_chain();
    throw;
  }
  // Every task is produced, and the last one to be marked ready found the
  // chain at it or left it to a holder that did.
  move_chain();
  check_invariant(consumed.load() == count, "an in-order run consumed every task");
}

std::uint32_t WorkPool::hardware_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

WorkPool::WorkPool(std::uint32_t threads) {
  const std::uint32_t total = threads == 0 ? hardware_threads() : threads;
  workers_.reserve(total - 1);
  for (std::uint32_t k = 1; k < total; ++k) workers_.emplace_back([this] { work(); });
}

WorkPool::~WorkPool() {
  stopping_.store(true);
  generation_.fetch_add(2);
  generation_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void WorkPool::drain() {
  for (;;) {
    const std::size_t index = next_.fetch_add(1);
    if (index >= count_) return;
    try {
      (*task_)(index);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failure_mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
    if (finished_.fetch_add(1) + 1 == count_) finished_.notify_one();
  }
}

void WorkPool::work() {
  std::uint32_t seen = 0;
  for (;;) {
    std::uint32_t g = generation_.load();
    for (int spin = 0; spin < kSpins && (g == seen || (g & 1) != 0); ++spin) {
      relax();
      g = generation_.load();
    }
    for (int spin = 0; spin < kYields && (g == seen || (g & 1) != 0); ++spin) {
      std::this_thread::yield();
      g = generation_.load();
    }
    while (g == seen || (g & 1) != 0) {
      generation_.wait(g);
      g = generation_.load();
    }
    if (stopping_.load()) return;
    seen = g;
    inside_.fetch_add(1);
    // A batch replaced between the load and the count above is not ours to
    // read; the next one is seen on the next round.
    if (generation_.load() == g) drain();
    inside_.fetch_sub(1);
  }
}

void WorkPool::run(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  if (workers_.empty() || count == 1) {
    for (std::size_t k = 0; k < count; ++k) task(k);
    return;
  }
  generation_.fetch_add(1);  // odd: the batch is being replaced
  while (inside_.load() != 0) relax();
  task_ = &task;
  count_ = count;
  failure_ = nullptr;
  finished_.store(0);
  next_.store(0);
  generation_.fetch_add(1);  // even again: published
  generation_.notify_all();
  drain();
  // The caller's own tasks are done; the last ones of the others are
  // mostly near their end. Waking from a sleep would cost the caller some
  // ten microseconds after every batch, so it watches for a while first.
  std::uint32_t f = finished_.load();
  for (int spin = 0; spin < kSpins && f != count; ++spin) {
    relax();
    f = finished_.load();
  }
  for (int spin = 0; spin < kYields && f != count; ++spin) {
    std::this_thread::yield();
    f = finished_.load();
  }
  for (; f != count; f = finished_.load()) finished_.wait(f);
  std::exception_ptr failure;
  {
    const std::lock_guard<std::mutex> lock(failure_mutex_);
    failure = failure_;
    failure_ = nullptr;
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quillory
