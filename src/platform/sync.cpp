#include "platform/sync.h"

#include <chrono>

namespace orvane::platform {

Event::Event(EventMode mode, bool initiallySignalled)
    : signalled_(initiallySignalled), manual_(mode == EventMode::ManualReset) {}

void Event::Set() {
  // Notifying under the lock matters: a waiter often destroys the event as
  // soon as Wait returns (a completion or "thread done" signal), and it
  // cannot return before this thread has released the mutex, so Set never
  // touches a destroyed condition variable.
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = true;
  // A manual-reset event releases every waiter; an auto-reset one only needs
  // to wake one, since the first to run clears the flag again.
  if (manual_) {
    cv_.notify_all();
  } else {
    cv_.notify_one();
  }
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

bool Event::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto ready = [this] { return signalled_; };
  bool got;
  if (timeoutMs == kInfinite) {
    cv_.wait(lock, ready);
    got = true;
  } else {
    got = cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  }
  if (got && !manual_) signalled_ = false;
  return got;
}

bool Event::IsSignalled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return signalled_;
}

}  // namespace orvane::platform
