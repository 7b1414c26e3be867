// Named shared memory with the desktop lifetime rule: a segment lives as long
// as at least one process holds it, and is gone (its contents forgotten) once
// the last holder closes it or dies, even by a crash. And a named lock that
// serialises read-modify-write of such a segment across processes.
//
// Names are per user and per device directory ($ORVANE_USB_DIR, see
// device_channel.h): processes that see different sets of cameras never share
// a segment or a lock, which also keeps isolated test environments apart.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

namespace orvane::platform {

class SharedMemory {
 public:
  // Opens the segment when some live process holds it; nullptr otherwise.
  static std::unique_ptr<SharedMemory> OpenExisting(std::string_view name, size_t size);
  // Opens the segment when it is held, else creates it zero-filled.
  // `created` (optional) tells which happened. nullptr when neither works.
  static std::unique_ptr<SharedMemory> OpenOrCreate(std::string_view name, size_t size,
                                                    bool* created = nullptr);

  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  void* data() const;
  size_t size() const;

 private:
  struct State;
  explicit SharedMemory(std::unique_ptr<State> state);
  static std::unique_ptr<SharedMemory> Open(std::string_view name, size_t size, bool create,
                                            bool* created);
  std::unique_ptr<State> state_;
};

// A lock shared by every process that names it the same (BasicLockable).
// Not recursive. A holder that dies releases it. One object may be used from
// several threads of a process: they exclude each other too.
class NamedLock {
 public:
  explicit NamedLock(std::string_view name);
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // False when the lock could not be made; lock/unlock then do nothing.
  bool valid() const;
  void lock();
  void unlock();
  // Takes the lock only when no thread or process holds it (Lockable).
  bool try_lock();

 private:
  // File locks belong to the open file, not to a thread, so threads sharing
  // this object are kept apart by a mutex of their own.
  std::mutex threads_;
  int fd_ = -1;
};

}  // namespace orvane::platform
