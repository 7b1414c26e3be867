// Events and critical sections: the synchronisation primitives the SDK's
// threads are built on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orvane::platform {

// Time-out value meaning "wait without limit".
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum class EventMode { AutoReset, ManualReset };

// A waitable flag. An auto-reset event releases one waiter and clears itself;
// a manual-reset event stays signalled (releasing every waiter) until Reset.
// Thread-safe; neither copyable nor movable.
class Event {
 public:
  explicit Event(EventMode mode = EventMode::AutoReset, bool initiallySignalled = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // True when the event was signalled within timeoutMs (kInfinite: no limit).
  bool Wait(uint32_t timeoutMs = kInfinite);
  // Current state without waiting and without clearing an auto-reset event.
  bool IsSignalled() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_;
  const bool manual_;
};

// A recursive lock (BasicLockable, so std::lock_guard and std::unique_lock
// work with it). The owning thread may enter it again.
class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

using CriticalSectionLock = std::lock_guard<CriticalSection>;

}  // namespace orvane::platform
