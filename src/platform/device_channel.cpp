// Device handles: requests to a device host over a Unix stream socket.
//
// Each handle is one connection with a reader thread that takes the host's
// answers and completes the matching requests. The reader is the only thread
// that writes into a caller's buffers, and it does so before the request is
// marked complete; a cancelled request is waited for until the host hands it
// back (or the connection is gone), so no caller buffer is touched after the
// request has been handed back.
#include "platform/device_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/unique_fd.h"

namespace orvane::platform {

namespace wire = channel_wire;

namespace {

// A synchronous request that the host has not answered after this long is
// cancelled; a cancellation the host does not hand back within the grace
// period ends the connection, which fails the request locally.
constexpr auto kSyncLimit = std::chrono::seconds(30);
constexpr auto kCancelGrace = std::chrono::seconds(5);
constexpr int kGreetingTimeoutMs = 3000;

// The address of `name` in `dir`, shortened through the directory's file
// descriptor when the plain path does not fit a socket address.
bool MakeAddress(const std::string& dir, const std::string& name, sockaddr_un* addr,
                 UniqueFd* dirFd) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::string path = dir + "/" + name;
  if (path.size() >= sizeof addr->sun_path) {
    dirFd->reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dirFd->get() < 0) return false;
    path = "/proc/self/fd/" + std::to_string(dirFd->get()) + "/" + name;
    if (path.size() >= sizeof addr->sun_path) {
      errno = ENAMETOOLONG;
      return false;
    }
  }
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

namespace channel_wire {

int ConnectSocket(const std::string& dir, const std::string& name) {
  sockaddr_un addr;
  UniqueFd dirFd;
  if (!MakeAddress(dir, name, &addr, &dirFd)) return -1;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return -1;
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? fd.release() : -1;
}

int ListenSocket(const std::string& dir, const std::string& name) {
  sockaddr_un addr;
  UniqueFd dirFd;
  if (!MakeAddress(dir, name, &addr, &dirFd)) return -1;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return -1;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  if (::listen(fd.get(), 64) != 0) return -1;
  return fd.release();
}

bool SendAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool RecvAll(int fd, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool Discard(int fd, size_t size) {
  uint8_t scratch[16384];
  while (size > 0) {
    const size_t chunk = size < sizeof scratch ? size : sizeof scratch;
    if (!RecvAll(fd, scratch, chunk)) return false;
    size -= chunk;
  }
  return true;
}

}  // namespace channel_wire

namespace {

// Where a request's outcome goes. Guarded by its own mutex.
struct Completion {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = true;
  uint32_t error = kErrorSuccess;
  uint32_t bytes = 0;
  Event* event = nullptr;  // signalled on completion (overlapped requests)

  void Arm() {
    std::lock_guard lock(mutex);
    done = false;
    error = kErrorSuccess;
    bytes = 0;
  }
  // Everything happens under the lock: a waiter may destroy the completion
  // as soon as it sees `done`, so nothing may touch it after the unlock.
  void Complete(uint32_t e, uint32_t b) {
    std::lock_guard lock(mutex);
    error = e;
    bytes = b;
    done = true;
    cv.notify_all();
    if (event) event->Set();
  }
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> limit) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [this] { return done; });
  }
  void Wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [this] { return done; });
  }
  bool IsDone() {
    std::lock_guard lock(mutex);
    return done;
  }
};

}  // namespace

// One connection to a device host. Shared between its handle and the
// overlapped blocks of requests still running on it.
class Channel {
 public:
  explicit Channel(int fd) : fd_(fd) {}
  ~Channel() {
    Shutdown();
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  void StartReader() {
    reader_ = std::thread([this] { ReadLoop(); });
  }

  // Queues a request. kErrorIoPending when it was sent (its completion will
  // come), another code when it was refused at once.
  uint32_t Start(uint32_t code, void* in, uint32_t inLength, void* out, uint32_t outLength,
                 Completion* completion, uint64_t* idOut) {
    if ((inLength && !in) || (outLength && !out) || inLength > wire::kMaxPayload ||
        outLength > wire::kMaxPayload)
      return kErrorInvalidParameter;
    uint64_t id;
    {
      std::lock_guard lock(mutex_);
      if (!connected_) return kErrorDeviceNotConnected;
      id = nextId_++;
      completion->Arm();
      pending_[id] = Pending{in, inLength, out, outLength, completion, true};
    }
    if (idOut) *idOut = id;
    wire::MessageHeader h;
    h.kind = wire::kRequest;
    h.code = code;
    h.id = id;
    h.inLength = inLength;
    h.outLength = outLength;
    bool sent;
    {
      std::lock_guard lock(writeMutex_);
      sent = wire::SendAll(fd_, &h, sizeof h) && (!inLength || wire::SendAll(fd_, in, inLength));
    }
    // From here on the input is no longer read: the reader may write the
    // echo into it and hand the request back.
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(id);
      if (it != pending_.end()) it->second.sending = false;
    }
    sendDone_.notify_all();
    // A broken connection fails the request through the reader, the one
    // place that completes requests.
    if (!sent) Shutdown();
    return kErrorIoPending;
  }

  // Asks the host to hand back request `id` (0: every request of this
  // connection issued so far) and waits until it has.
  void Cancel(uint64_t id) {
    uint64_t upTo;
    {
      std::lock_guard lock(mutex_);
      upTo = id ? id : nextId_ - 1;
      if (!HasPendingUpTo(id, upTo)) return;
    }
    wire::MessageHeader h;
    h.kind = wire::kCancel;
    h.id = id;
    bool sent;
    {
      std::lock_guard lock(writeMutex_);
      sent = wire::SendAll(fd_, &h, sizeof h);
    }
    if (!sent) Shutdown();
    std::unique_lock lock(mutex_);
    if (!drained_.wait_for(lock, kCancelGrace, [&] { return !HasPendingUpTo(id, upTo); })) {
      // The host does not answer: give up the connection; the reader then
      // fails what is left, promptly.
      lock.unlock();
      Shutdown();
      lock.lock();
      drained_.wait(lock, [&] { return !HasPendingUpTo(id, upTo); });
    }
  }

  void Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

 private:
  struct Pending {
    void* in;
    uint32_t inLength;
    void* out;
    uint32_t outLength;
    Completion* completion;
    // The issuing thread is still sending the input. Until it is done the
    // request is neither written into nor handed back: the caller could
    // free the input while it is being sent.
    bool sending;
  };

  bool HasPendingUpTo(uint64_t id, uint64_t upTo) const {
    if (id) return pending_.count(id) != 0;
    return !pending_.empty() && pending_.begin()->first <= upTo;
  }

  void ReadLoop() {
    for (;;) {
      wire::MessageHeader h;
      if (!wire::RecvAll(fd_, &h, sizeof h)) break;
      if (h.kind != wire::kAnswer) {
        if (!wire::Discard(fd_, size_t{h.inLength} + h.outLength)) break;
        continue;
      }
      Pending p{};
      bool found = false;
      {
        // A quick host can answer before the issuing thread has come back
        // from sending; only the reader removes entries, so `it` stays valid.
        std::unique_lock lock(mutex_);
        auto it = pending_.find(h.id);
        if (it != pending_.end()) {
          sendDone_.wait(lock, [&] { return !it->second.sending; });
          p = it->second;
          found = true;
        }
      }
      if (!found) {
        if (!wire::Discard(fd_, size_t{h.inLength} + h.outLength)) break;
        continue;
      }
      // The echo of the input first (a direct transfer's header receives
      // its status words), then the output, which wins where they overlap.
      const uint32_t echo = std::min(h.inLength, p.inLength);
      if (!wire::RecvAll(fd_, p.in, echo) || !wire::Discard(fd_, h.inLength - echo)) break;
      const uint32_t out = std::min(h.outLength, p.outLength);
      if (!wire::RecvAll(fd_, p.out, out) || !wire::Discard(fd_, h.outLength - out)) break;
      {
        // Completed and removed in one step, so that a Cancel that sees the
        // request gone also finds it complete (event signalled, result set).
        std::lock_guard lock(mutex_);
        p.completion->Complete(h.code, h.bytes);
        pending_.erase(h.id);
      }
      drained_.notify_all();
    }
    // Whatever broke the connection, make sends fail at once, so that
    // threads still sending an input come back promptly.
    Shutdown();
    {
      std::unique_lock lock(mutex_);
      connected_ = false;
      sendDone_.wait(lock, [this] {
        for (const auto& [id, p] : pending_)
          if (p.sending) return false;
        return true;
      });
      for (auto& [id, p] : pending_) p.completion->Complete(kErrorDeviceNotConnected, 0);
      pending_.clear();
    }
    drained_.notify_all();
  }

  const int fd_;
  std::mutex writeMutex_;  // one message at a time on the socket
  std::mutex mutex_;       // guards pending_, connected_, nextId_ and the completions
                           // while they are handed back
  std::condition_variable drained_;   // a request was handed back
  std::condition_variable sendDone_;  // a request's input was sent
  std::map<uint64_t, Pending> pending_;
  bool connected_ = true;
  uint64_t nextId_ = 1;
  std::thread reader_;
};

struct Overlapped::State {
  Event event{EventMode::AutoReset, false};
  Completion completion;
  std::mutex mutex;  // guards channel and id
  std::weak_ptr<Channel> channel;
  uint64_t id = 0;

  State() { completion.event = &event; }
};

Overlapped::Overlapped() : state_(std::make_unique<State>()) {}

Overlapped::~Overlapped() {
  if (state_->completion.IsDone()) return;
  std::shared_ptr<Channel> channel;
  uint64_t id;
  {
    std::lock_guard lock(state_->mutex);
    channel = state_->channel.lock();
    id = state_->id;
  }
  if (channel) channel->Cancel(id);
  state_->completion.Wait();
}

Event& Overlapped::event() { return state_->event; }

struct DeviceHandle::State {
  std::shared_ptr<Channel> channel;
  std::unique_ptr<LocalDevice> local;  // a USB camera instead of a device host
  bool overlapped = false;
};

DeviceHandle::DeviceHandle(std::unique_ptr<State> state) : state_(std::move(state)) {}

DeviceHandle::~DeviceHandle() {
  if (!state_->channel) return;
  state_->channel->Cancel(0);
  state_->channel->Shutdown();
}

std::unique_ptr<DeviceHandle> DeviceHandle::Open(const std::string& path, bool overlapped,
                                                 uint32_t* error) {
  auto fail = [error](uint32_t e) -> std::unique_ptr<DeviceHandle> {
    if (error) *error = e;
    return nullptr;
  };
  if (IsLocalDevicePath(path)) {
    auto state = std::make_unique<State>();
    state->local = OpenLocalDevice(path, error);
    if (!state->local) return nullptr;
    state->overlapped = overlapped;
    return std::unique_ptr<DeviceHandle>(new DeviceHandle(std::move(state)));
  }
  std::string_view name = path;
  if (name.substr(0, wire::kPathPrefix.size()) == wire::kPathPrefix)
    name.remove_prefix(wire::kPathPrefix.size());
  if (!wire::ParseSocketName(name)) return fail(kErrorFileNotFound);
  UniqueFd fd(wire::ConnectSocket(DeviceDirectory(), std::string(name)));
  if (fd.get() < 0) return fail(kErrorFileNotFound);

  // The host greets every connection with its verdict: accepted, or
  // refused because another process holds the camera.
  pollfd pfd{fd.get(), POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&pfd, 1, kGreetingTimeoutMs);
  } while (rc < 0 && errno == EINTR);
  wire::MessageHeader greeting;
  if (rc <= 0 || !wire::RecvAll(fd.get(), &greeting, sizeof greeting) ||
      greeting.kind != wire::kGreeting)
    return fail(kErrorFileNotFound);
  if (greeting.code != kErrorSuccess) return fail(greeting.code);

  auto state = std::make_unique<State>();
  state->channel = std::make_shared<Channel>(fd.release());
  state->channel->StartReader();
  state->overlapped = overlapped;
  if (error) *error = kErrorSuccess;
  return std::unique_ptr<DeviceHandle>(new DeviceHandle(std::move(state)));
}

bool DeviceHandle::overlapped() const { return state_->overlapped; }

uint32_t DeviceHandle::IoControl(uint32_t code, void* in, uint32_t inLength, void* out,
                                 uint32_t outLength, uint32_t* bytes) {
  if (state_->local) return state_->local->IoControl(code, in, inLength, out, outLength, bytes);
  if (bytes) *bytes = 0;
  Completion completion;
  uint64_t id = 0;
  const uint32_t started =
      state_->channel->Start(code, in, inLength, out, outLength, &completion, &id);
  if (started != kErrorIoPending) return started;
  if (!completion.WaitFor(kSyncLimit)) {
    state_->channel->Cancel(id);
    completion.Wait();
  }
  if (bytes) *bytes = completion.bytes;
  return completion.error;
}

uint32_t DeviceHandle::IoControlAsync(uint32_t code, void* in, uint32_t inLength, void* out,
                                      uint32_t outLength, Overlapped* ov) {
  if (!ov) return kErrorInvalidParameter;
  if (state_->local) return state_->local->IoControlAsync(code, in, inLength, out, outLength, ov);
  State* s = state_.get();
  Overlapped::State* os = ov->state_.get();
  if (!os->completion.IsDone()) return kErrorInvalidParameter;  // still in use
  os->event.Reset();
  uint64_t id = 0;
  {
    // Record the channel before the request can complete, so that a
    // destructor racing with it always finds something to cancel.
    std::lock_guard lock(os->mutex);
    os->channel = s->channel;
  }
  const uint32_t started =
      s->channel->Start(code, in, inLength, out, outLength, &os->completion, &id);
  std::lock_guard lock(os->mutex);
  os->id = id;
  return started;
}

uint32_t DeviceHandle::GetOverlappedResult(Overlapped* ov, uint32_t* bytes, bool wait) {
  if (state_->local) return state_->local->GetOverlappedResult(ov, bytes, wait);
  if (bytes) *bytes = 0;
  if (!ov) return kErrorInvalidParameter;
  Completion& c = ov->state_->completion;
  std::unique_lock lock(c.mutex);
  if (!c.done) {
    if (!wait) return kErrorIoIncomplete;
    c.cv.wait(lock, [&c] { return c.done; });
  }
  if (bytes) *bytes = c.bytes;
  return c.error;
}

void DeviceHandle::CancelIo() {
  if (state_->local) return state_->local->CancelIo();
  state_->channel->Cancel(0);
}

}  // namespace orvane::platform
