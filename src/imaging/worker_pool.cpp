#include "imaging/worker_pool.h"

#include <algorithm>
#include <system_error>

namespace orvane::imaging {

namespace {

int ThreadsFor(int threads) {
  if (threads > 0) return threads;
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(std::min(n, 64u));
}

}  // namespace

WorkerPool::WorkerPool(int threads, long long minPixels)
    : threads_(ThreadsFor(threads)), minPixels_(minPixels) {}

int WorkerPool::Bands(int width, int height) const {
  if (threads_ <= 1 || static_cast<long long>(width) * height < minPixels_) return 1;
  return std::clamp(height / kMinBandRows, 1, 4 * threads_);
}

WorkerPool::~WorkerPool() {
  // After any Run in progress, so that no helper leaves a Run unfinished.
  std::lock_guard<std::mutex> run(runMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

void WorkerPool::StartHelpers() {
  started_ = true;
  for (int i = 1; i < threads_; ++i) {
    try {
      helpers_.emplace_back([this] { Helper(); });
    } catch (const std::system_error&) {
      break;  // fewer helpers; the caller covers the rest
    }
  }
}

void WorkerPool::Run(int count, const std::function<void(int)>& task) {
  if (count <= 0) return;
  std::lock_guard<std::mutex> run(runMutex_);
  if (!started_ && count > 1) StartHelpers();
  const int helpers = count > 1 ? static_cast<int>(helpers_.size()) : 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    error_ = nullptr;
    busy_ = helpers;
    if (helpers > 0) ++generation_;
  }
  if (helpers > 0) wake_.notify_all();
  Work();
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Every helper is either still in a task it took or about to see that
    // none is left; none waits for anything but its own task.
    done_.wait(lock, [this] { return busy_ == 0; });
    task_ = nullptr;
    error = error_;
  }
  if (error) std::rethrow_exception(error);
}

void WorkerPool::Work() {
  for (;;) {
    const int i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= count_) return;
    try {
      (*task_)(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
    }
  }
}

void WorkerPool::Helper() {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
    if (stop_) return;
    seen = generation_;
    lock.unlock();
    Work();
    lock.lock();
    if (--busy_ == 0) done_.notify_one();
  }
}

}  // namespace orvane::imaging
