// Window handles and posted messages.
//
// A handle is an opaque number, never the address of the window object: a
// handle that outlives its window (or was never made) is then simply not found
// in the table of live windows, and can never name a newer window that
// happens to reuse the old memory. Every call looks the handle up under the
// table lock and keeps the window alive with a shared_ptr while it works, so
// destroying a window on one thread while another posts or waits on it is
// safe.
#include <orvane/platform.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <unordered_map>

namespace {

// Posting never blocks, so a queue that nobody reads must stop somewhere.
constexpr size_t kMaxQueuedMessages = 10000;

class Window {
 public:
  Window(OrvaneHwnd handle, unsigned long native, int eventFd)
      : handle_(handle), native_(native), eventFd_(eventFd) {}
  ~Window() {
    if (eventFd_ >= 0) ::close(eventFd_);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  OrvaneHwnd handle() const { return handle_; }
  unsigned long native() const { return native_; }
  int eventFd() const { return eventFd_; }

  bool Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_ || queue_.size() >= kMaxQueuedMessages) return false;
      queue_.push_back(OrvaneMessage{handle_, message, wParam, lParam});
      if (queue_.size() == 1) SignalFd();
    }
    cv_.notify_one();
    return true;
  }

  bool Get(OrvaneMessage* msg, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto ready = [this] { return closed_ || !queue_.empty(); };
    if (timeoutMs == ORVANE_INFINITE) {
      cv_.wait(lock, ready);
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
      return false;
    }
    if (closed_) return false;
    TakeFront(msg);
    return true;
  }

  bool Peek(OrvaneMessage* msg, bool remove) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || queue_.empty()) return false;
    if (remove) {
      TakeFront(msg);
    } else if (msg != nullptr) {
      *msg = queue_.front();
    }
    return true;
  }

  // Drops queued messages and wakes every waiter, which then reports failure.
  void Close() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      queue_.clear();
      ClearFd();
    }
    cv_.notify_all();
  }

 private:
  // Caller holds mutex_ and the queue is not empty.
  void TakeFront(OrvaneMessage* msg) {
    if (msg != nullptr) *msg = queue_.front();
    queue_.pop_front();
    if (queue_.empty()) ClearFd();
  }

  // The eventfd counter is non-zero exactly while the queue holds messages:
  // it is raised when the queue stops being empty and drained when it
  // becomes empty again, both under mutex_.
  void SignalFd() {
    if (eventFd_ < 0) return;
    const uint64_t one = 1;
    while (::write(eventFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  void ClearFd() {
    if (eventFd_ < 0) return;
    uint64_t value = 0;
    while (::read(eventFd_, &value, sizeof value) < 0 && errno == EINTR) {
    }
  }

  const OrvaneHwnd handle_;
  const unsigned long native_;
  const int eventFd_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<OrvaneMessage> queue_;  // guarded by mutex_
  bool closed_ = false;              // guarded by mutex_
};

class WindowTable {
 public:
  static WindowTable& Instance() {
    static WindowTable table;
    return table;
  }

  OrvaneHwnd Create(unsigned long native) {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    // Handles count up from a value no small integer or pointer-sized
    // sentinel collides with; they are never reused.
    const uintptr_t id = nextId_;
    nextId_ += 16;
    auto handle = reinterpret_cast<OrvaneHwnd>(id);
    auto window = std::make_shared<Window>(handle, native, fd);
    windows_.emplace(id, std::move(window));
    return handle;
  }

  std::shared_ptr<Window> Find(OrvaneHwnd handle) {
    if (handle == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = windows_.find(reinterpret_cast<uintptr_t>(handle));
    if (it == windows_.end()) return nullptr;
    return it->second;
  }

  std::shared_ptr<Window> Remove(OrvaneHwnd handle) {
    if (handle == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = windows_.find(reinterpret_cast<uintptr_t>(handle));
    if (it == windows_.end()) return nullptr;
    std::shared_ptr<Window> window = std::move(it->second);
    windows_.erase(it);
    return window;
  }

 private:
  WindowTable() = default;
  std::mutex mutex_;
  std::unordered_map<uintptr_t, std::shared_ptr<Window>> windows_;  // guarded by mutex_
  uintptr_t nextId_ = 0x10000;                                      // guarded by mutex_
};

// The calling thread's own queue, made on first use and freed (eventfd
// included) when the thread ends. Only its own thread can reach it.
class ThreadQueue {
 public:
  ~ThreadQueue() {
    if (window_) window_->Close();
  }
  Window* Get(bool create) {
    if (!window_ && create) {
      const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (fd < 0) return nullptr;
      window_ = std::make_unique<Window>(nullptr, 0, fd);
    }
    return window_.get();
  }

 private:
  std::unique_ptr<Window> window_;
};

thread_local ThreadQueue threadQueue;

}  // namespace

extern "C" {

OrvaneHwnd OrvanePlatform_CreateMessageWindow(void) {
  try {
    return WindowTable::Instance().Create(0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

OrvaneHwnd OrvanePlatform_WrapNativeWindow(unsigned long x11Window) {
  if (x11Window == 0) return nullptr;  // X11's None is no window
  try {
    return WindowTable::Instance().Create(x11Window);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

unsigned long OrvanePlatform_GetNativeWindow(OrvaneHwnd window) {
  auto w = WindowTable::Instance().Find(window);
  return w ? w->native() : 0;
}

void OrvanePlatform_DestroyWindow(OrvaneHwnd window) {
  auto w = WindowTable::Instance().Remove(window);
  if (w) w->Close();
}

int OrvanePlatform_IsWindow(OrvaneHwnd window) {
  return WindowTable::Instance().Find(window) ? 1 : 0;
}

int OrvanePlatform_PostMessage(OrvaneHwnd window, uint32_t message, uintptr_t wParam,
                               intptr_t lParam) {
  try {
    if (window == nullptr) {
      Window* own = threadQueue.Get(true);
      return own != nullptr && own->Post(message, wParam, lParam) ? 1 : 0;
    }
    auto w = WindowTable::Instance().Find(window);
    return w && w->Post(message, wParam, lParam) ? 1 : 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

int OrvanePlatform_GetMessage(OrvaneHwnd window, OrvaneMessage* msg, uint32_t timeoutMs) {
  if (window == nullptr) {
    Window* own = threadQueue.Get(true);
    return own != nullptr && own->Get(msg, timeoutMs) ? 1 : 0;
  }
  auto w = WindowTable::Instance().Find(window);
  return w && w->Get(msg, timeoutMs) ? 1 : 0;
}

int OrvanePlatform_PeekMessage(OrvaneHwnd window, OrvaneMessage* msg, int remove) {
  if (window == nullptr) {
    Window* own = threadQueue.Get(false);
    return own != nullptr && own->Peek(msg, remove != 0) ? 1 : 0;
  }
  auto w = WindowTable::Instance().Find(window);
  return w && w->Peek(msg, remove != 0) ? 1 : 0;
}

int OrvanePlatform_GetEventFd(OrvaneHwnd window) {
  if (window == nullptr) {
    Window* own = threadQueue.Get(true);
    return own != nullptr ? own->eventFd() : -1;
  }
  auto w = WindowTable::Instance().Find(window);
  return w ? w->eventFd() : -1;
}

}  // extern "C"
