// WorkerPool: a few threads that share the work of one frame.
//
// One thread per processor, the calling thread included: a pool on a
// two-core machine starts one helper. The helpers are started on the first
// Run that has more than one task and live until the pool is destroyed; the
// destructor stops and joins them (the pool is their one owner).
//
// Run hands out the tasks in order to whichever thread is free, the caller
// taking its share, and returns when every task has finished. Calls to Run
// from several threads are served one after the other.
//
// A helper waits only for a new Run or for the stop; the caller waits only
// for tasks that a helper has already begun. When no helper can be started
// the caller runs every task itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvane::imaging {

// Frames of at least this many pixels are shared out on a pool; smaller ones
// cost less than waking the helpers.
inline constexpr long long kParallelPixels = 1 << 20;
// Bands are never shorter than this: rows at band edges that a filter reads
// across are computed twice.
inline constexpr int kMinBandRows = 64;

class WorkerPool {
 public:
  // threads: how many threads work on a Run, the caller included; 0 for one
  // per processor. minPixels: the smallest frame Bands shares out.
  explicit WorkerPool(int threads = 0, long long minPixels = kParallelPixels);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Threads that work on a Run (the caller included).
  int Threads() const { return threads_; }

  // How many bands of rows a frame is cut into: 1 for a pool of one thread
  // or a frame below the size, else a few per thread, so that a thread held
  // up by other work still finds some left.
  int Bands(int width, int height) const;

  // Runs task(0) .. task(count - 1), each exactly once, and returns when all
  // have finished. An exception of a task is thrown again here once the
  // others are done (the first one when several throw).
  void Run(int count, const std::function<void(int)>& task);

 private:
  void StartHelpers();  // under runMutex_
  void Helper();
  void Work();  // takes tasks until none is left

  const int threads_;
  const long long minPixels_;
  std::mutex runMutex_;  // one Run at a time; guards helpers_
  std::vector<std::thread> helpers_;
  bool started_ = false;

  std::mutex mutex_;              // guards everything below but next_
  std::condition_variable wake_;  // helpers: a new Run or the stop
  std::condition_variable done_;  // caller: the last helper left the Run
  bool stop_ = false;
  uint64_t generation_ = 0;  // counts Runs
  int busy_ = 0;             // helpers still in the current Run
  const std::function<void(int)>* task_ = nullptr;
  int count_ = 0;
  std::atomic<int> next_{0};  // next task to hand out
  std::exception_ptr error_;
};

}  // namespace orvane::imaging
