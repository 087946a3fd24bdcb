#pragma once
// A small fixed set of worker threads that runs one batch of independent
// tasks at a time. Callers split their work into tasks that write only their
// own slots of an output array, and combine those slots afterwards in a fixed
// order, so the results never depend on the number of threads or on which
// thread ran which task.
//
// Batches are often short (a tenth of a millisecond of work, many thousand
// times per second), so handing one out must cost far less than that: tasks
// are claimed with one atomic increment, and an idle worker watches for the
// next batch for a short while before it goes to sleep.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillory {

class WorkPool {
 public:
  // `threads` counts the calling thread; 0 means one per hardware thread.
  // With 1 no worker is started and every batch runs on the caller.
  explicit WorkPool(std::uint32_t threads);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  std::uint32_t threads() const { return static_cast<std::uint32_t>(workers_.size()) + 1; }

  // Runs task(0) .. task(count - 1), each exactly once, spread over the
  // threads, and returns when all are done. The first exception a task
  // throws is rethrown here once the batch has finished. One batch at a
  // time: run is not to be called from two threads at once, nor from a task.
  void run(std::size_t count, const std::function<void(std::size_t)>& task);

  // Splits 0 .. items - 1 into `chunks` contiguous ranges of nearly equal
  // length and runs work(chunk, begin, end) for each, as run does.
  void run_chunks(std::size_t items, std::size_t chunks,
                  const std::function<void(std::size_t chunk, std::size_t begin, std::size_t end)>& work);

  // Runs produce(task, slot) for task = 0 .. count - 1 on any thread, and
  // consume(task, slot) strictly in task order, each after its own
  // produce, one at a time, on whichever thread finds the task next in
  // line; a task's slot is task % slots, and produce waits until the slot's
  // previous task has been consumed, so `slots` buffers serve any count.
  // For a serial chain (a running sum, say) over data that is expensive to
  // gather: the gathering runs on many threads while the chain moves along
  // behind it. With no pool or one thread: produce then consume, task after
  // task, on the caller. A throw is rethrown once the run has ended; the
  // tasks before the one that threw are still consumed, none after it.
  static void run_in_order(WorkPool* pool, std::size_t count, std::size_t slots,
                           const std::function<void(std::size_t task, std::size_t slot)>& produce,
                           const std::function<void(std::size_t task, std::size_t slot)>& consume);

  // Splits 0 .. items - 1 into contiguous ranges of at least `minimum` items,
  // four per thread at most, and runs work(chunk, begin, end) for each as
  // run does; with no pool, one thread or too few items to share, it is one
  // call on the caller. split_count says how many ranges that makes.
  static std::size_t split_count(const WorkPool* pool, std::size_t items, std::size_t minimum);
  static void split(WorkPool* pool, std::size_t items, std::size_t minimum,
                    const std::function<void(std::size_t chunk, std::size_t begin, std::size_t end)>& work);

  // The machine's hardware threads (at least 1).
  static std::uint32_t hardware_threads();

  // Runs work(begin, end) over contiguous chunks covering 0 .. items - 1,
  // each at least `minimum` items long, on a pool of `threads` threads made
  // for the call (0: one per hardware thread); with one thread, or too few
  // items to share, it is one call on the caller. For per-item work that
  // writes only its own items' results.
  static void chunks(std::size_t items, std::size_t minimum, std::uint32_t threads,
                     const std::function<void(std::size_t begin, std::size_t end)>& work);

 private:
  void work();
  // Claims and runs tasks of the published batch until none is left.
  void drain();

  std::vector<std::thread> workers_;
  // Even while a batch is published (or none is), odd while run is
  // replacing the batch. A worker counts itself in `inside_` before it
  // reads the batch and checks the generation again afterwards; run makes
  // the generation odd and then waits for `inside_` to fall to zero, so no
  // worker reads the batch while it changes.
  std::atomic<std::uint32_t> generation_{0};
  std::atomic<std::uint32_t> inside_{0};
  std::atomic<std::uint32_t> finished_{0};
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stopping_{false};
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t count_ = 0;
  std::mutex failure_mutex_;
  std::exception_ptr failure_;
};

}  // namespace quillory
