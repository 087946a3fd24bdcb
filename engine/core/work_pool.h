#pragma once
// A small fixed set of worker threads that runs one batch of independent
// tasks at a time. Callers split their work into tasks that write only their
// own slots of an output array, and combine those slots afterwards in a fixed
// order, so the results never depend on the number of threads or on which
// thread ran which task.

#include <condition_variable>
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
  // throws is rethrown here once the batch has finished.
  void run(std::size_t count, const std::function<void(std::size_t)>& task);

  // The machine's hardware threads (at least 1).
  static std::uint32_t hardware_threads();

 private:
  void work();
  void drain(std::unique_lock<std::mutex>& lock);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  std::size_t finished_ = 0;
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
};

}  // namespace quillory
