// Device handles: requests to a device host over a Unix stream socket.
//
// A process keeps one connection (a Link) per device path and multiplexes
// its logical handles over it, so opening a handle costs what a driver's
// open costs. The host grants the camera to one process at a time: the first
// handle of a process asks for it, later ones find it held. A process keeps
// holding while it has no handle open, until the host asks for the camera on
// behalf of another process (a revoke, answered at once when no handle is
// open). Large outputs come through a shared-memory segment the link passes
// to the host once; the host writes them into a slot the request names.
//
// One thread at a time reads the connection (it holds the read lease) and
// completes whatever answers come, writing into the callers' buffers before
// marking a request complete. A thread waiting for its own answer takes the
// lease itself when it is free, so a request costs no switch to another
// thread; the link's own reader thread steps in for requests nobody waits on
// (overlapped requests waited through their event, cancels) and, once the
// connection has been left unread for a moment, for the host's own messages
// (revokes) and the hang-up. A
// cancelled request the host does not hand back within the grace period is
// completed locally instead; from then on anything the host sends for it is
// thrown away, and its segment slot stays reserved until the host has
// answered it, so no caller buffer or reused slot is ever touched late.
#include "platform/device_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace orvane::platform {

namespace wire = channel_wire;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr auto kCancelGrace = std::chrono::milliseconds(kCancelGraceMs);
constexpr auto kOverlappedWaitLimit = std::chrono::milliseconds(kOverlappedWaitLimitMs);
// Synchronous requests: a control transfer gets its header's time-out plus
// this margin; pipe transfers (whose header says "no limit") and everything
// else get fixed limits.
constexpr auto kControlMargin = std::chrono::seconds(1);
constexpr auto kPipeSyncLimit = std::chrono::seconds(30);
constexpr auto kOtherSyncLimit = std::chrono::seconds(5);
constexpr uint32_t kControlCode = 0x220020;
constexpr uint32_t kBufferedPipeCode = 0x220024;
constexpr uint32_t kDirectPipeCode = 0x22004B;
constexpr uint32_t kControlTimeoutOffset = 8;
// The host's verdict on holding the camera (it may first ask an idle holder
// in another process to give it up).
constexpr auto kHoldLimit = std::chrono::seconds(5);
// Segment slots are page-aligned; big ones give their pages back when freed.
constexpr uint64_t kSlotAlign = 4096;
constexpr uint64_t kReleasePagesFrom = 8u << 20;
// How long the connection stays unread before the link's reader thread reads
// it: callers waiting for their answers read it themselves in the meantime.
constexpr auto kIdleReadAfter = std::chrono::milliseconds(10);
// A thread waiting for an answer that usually comes at once polls for it this
// long before it sleeps: on a virtual machine, waking a sleeping thread costs
// far more than the host takes to answer.
constexpr auto kSpinFor = std::chrono::microseconds(25);
// Kinds of waits, each with its own record of whether answers come at once:
// control transfers, small reads (frame headers, which wait for the camera)
// and large reads (payloads, which follow their header).
constexpr size_t kWaitKinds = 3;
// After a poll that saw no answer, this many waits of its kind sleep at once
// before polling is tried again (waits for frames of a timed camera are long).
constexpr int kSleepAfterMiss = 4;
size_t WaitKind(uint32_t code, uint32_t outLength) {
  if (code == kControlCode) return 0;
  return outLength <= 64 ? 1 : 2;
}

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

bool IsListening(const std::string& dir, const std::string& name) {
  sockaddr_un addr;
  UniqueFd dirFd;
  if (!MakeAddress(dir, name, &addr, &dirFd)) return false;
  // Non-blocking: a full backlog means a busy host, which is alive.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return false;
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 || errno == EAGAIN || errno == EINPROGRESS;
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

bool SendWithDescriptor(int fd, const MessageHeader& h, int passFd) {
  iovec iov{const_cast<MessageHeader*>(&h), sizeof h};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &passFd, sizeof(int));
  ssize_t n;
  do {
    n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  // The descriptor went with the first byte; the rest is plain data.
  return static_cast<size_t>(n) == sizeof h ||
         SendAll(fd, reinterpret_cast<const uint8_t*>(&h) + n, sizeof h - static_cast<size_t>(n));
}

bool RecvHeader(int fd, MessageHeader* h, int* passedFd) {
  *passedFd = -1;
  auto* p = reinterpret_cast<uint8_t*>(h);
  size_t got = 0;
  while (got < sizeof *h) {
    iovec iov{p + got, sizeof *h - got};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (*passedFd >= 0) ::close(*passedFd);
      *passedFd = -1;
      return false;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int passed;
        std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
        if (*passedFd < 0)
          *passedFd = passed;
        else
          ::close(passed);  // one descriptor per message at most
      }
    }
    got += static_cast<size_t>(n);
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

// The shared-memory segment of a link: a memfd both sides map, carved into
// page-aligned slots first-fit. Not thread-safe; the link's mutex guards it.
class Segment {
 public:
  Segment() {
    fd_.reset(::memfd_create("orvane-channel", MFD_CLOEXEC));
    if (fd_.get() < 0 || ::ftruncate(fd_.get(), static_cast<off_t>(wire::kSegmentSize)) != 0) {
      fd_.reset();
      return;
    }
    void* p = ::mmap(nullptr, wire::kSegmentSize, PROT_READ, MAP_SHARED, fd_.get(), 0);
    if (p == MAP_FAILED) {
      fd_.reset();
      return;
    }
    base_ = static_cast<const uint8_t*>(p);
  }
  ~Segment() {
    if (base_) ::munmap(const_cast<uint8_t*>(base_), wire::kSegmentSize);
  }
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;

  bool usable() const { return base_ != nullptr; }
  int fd() const { return fd_.get(); }
  const uint8_t* at(uint64_t offset) const { return base_ + offset; }

  // Offset of a free slot of `size` bytes, or -1 when none is left.
  int64_t Allocate(uint64_t size) {
    size = (size + kSlotAlign - 1) / kSlotAlign * kSlotAlign;
    uint64_t candidate = 0;
    for (const auto& [offset, length] : used_) {
      if (offset - candidate >= size) break;
      candidate = offset + length;
    }
    if (candidate + size > wire::kSegmentSize) return -1;
    used_[candidate] = size;
    return static_cast<int64_t>(candidate);
  }
  void Free(int64_t offset) {
    auto it = used_.find(static_cast<uint64_t>(offset));
    if (it == used_.end()) return;
    // The pages of a big slot go back to the system; small ones stay for the
    // next transfer.
    if (it->second >= kReleasePagesFrom)
      ::fallocate(fd_.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                  static_cast<off_t>(it->first), static_cast<off_t>(it->second));
    used_.erase(it);
  }

 private:
  UniqueFd fd_;
  const uint8_t* base_ = nullptr;
  std::map<uint64_t, uint64_t> used_;  // offset -> size
};

}  // namespace

// One connection of this process to a device host, shared by every handle
// the process has open on the device and by the overlapped blocks of
// requests still running on it.
class Link {
 public:
  Link(int fd, std::string path) : fd_(fd), path_(std::move(path)), pid_(::getpid()) {}
  ~Link() {
    Shutdown();
    readerCv_.notify_all();
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  const std::string& path() const { return path_; }
  pid_t pid() const { return pid_; }

  // Starts the reader and passes the segment. False when the connection
  // broke at once.
  bool Start() {
    reader_ = std::thread([this] { ReaderLoop(); });
    if (!segment_.usable()) return true;  // outputs then come inline
    wire::MessageHeader h;
    h.kind = wire::kShare;
    h.slot = wire::kSegmentSize;
    bool sent;
    {
      std::lock_guard lock(writeMutex_);
      sent = wire::SendWithDescriptor(fd_, h, segment_.fd());
    }
    if (!sent) return false;
    std::lock_guard lock(mutex_);
    shared_ = true;
    return true;
  }

  // False once the host has gone: its end of the connection is shut down as
  // soon as the device is unplugged, before the reader may have noticed.
  bool Alive() {
    {
      std::lock_guard lock(mutex_);
      if (!connected_) return false;
    }
    pollfd pfd{fd_, POLLRDHUP, 0};
    return ::poll(&pfd, 1, 0) == 0;
  }

  // Opens a logical handle: at once when the process holds the camera,
  // otherwise after the host's verdict. Returns the handle id, 0 with
  // *error on refusal.
  uint32_t OpenHandle(uint32_t* error) {
    // One verdict at a time; later openers find the camera held.
    std::lock_guard hold(holdMutex_);
    {
      std::lock_guard lock(mutex_);
      if (!connected_) {
        *error = kErrorFileNotFound;
        return 0;
      }
      if (holding_) return AddHandleLocked();
    }
    Completion verdict;
    uint64_t id = 0;
    const uint32_t started =
        Submit(wire::kHold, 0, 0, nullptr, 0, nullptr, 0, &verdict, &id, false);
    if (started != kErrorIoPending) {
      *error = started;
      return 0;
    }
    if (!verdict.WaitFor(kHoldLimit)) {
      Cancel(0, id);
      verdict.Wait();
      *error = kErrorSharingViolation;
      return 0;
    }
    if (verdict.error != kErrorSuccess) {
      *error = verdict.error == kErrorDeviceNotConnected ? kErrorFileNotFound : verdict.error;
      return 0;
    }
    std::lock_guard lock(mutex_);
    holding_ = true;
    return AddHandleLocked();
  }

  // Sends the notice a first handle owes the host (see AddHandleLocked).
  void FlushHandleNotice() {
    bool owed;
    {
      std::lock_guard lock(mutex_);
      owed = owedOpenNotices_ > 0;
      if (owed) --owedOpenNotices_;
    }
    if (owed) SendHandleNotice(true);
  }

  void CloseHandle(uint32_t handle) {
    Cancel(handle, 0);
    bool last;
    {
      std::lock_guard lock(mutex_);
      last = --openHandles_ == 0;
    }
    if (last) SendHandleNotice(false);
  }

  // Queues a request. kErrorIoPending when it was sent (its completion will
  // come), another code when it was refused at once. `issuerWaits`: the
  // issuing thread will wait for it through Await, so the link's reader
  // thread need not stand by for it.
  uint32_t Start(uint32_t handle, uint32_t code, void* in, uint32_t inLength, void* out,
                 uint32_t outLength, Completion* completion, uint64_t* idOut, bool issuerWaits) {
    if ((inLength && !in) || (outLength && !out) || inLength > wire::kMaxPayload ||
        outLength > wire::kMaxPayload)
      return kErrorInvalidParameter;
    return Submit(wire::kRequest, handle, code, in, inLength, out, outLength, completion, idOut,
                  issuerWaits);
  }

  // Waits until request `id` (whose outcome goes to `c`) is complete or
  // `deadline` has passed, reading the connection while no other thread
  // does. True when it is complete. A request still running afterwards is
  // left to the reader thread.
  bool Await(Completion& c, uint64_t id, SteadyClock::time_point deadline) {
    const size_t kind = SetClaim(id, true);
    if (kind == kWaitKinds) return c.IsDone();  // no longer pending
    const auto start = SteadyClock::now();
    // Poll first unless polling for answers of this kind missed lately.
    const int sleepFirst = sleepFirst_[kind].load(std::memory_order_relaxed);
    if (sleepFirst > 0) sleepFirst_[kind].store(sleepFirst - 1, std::memory_order_relaxed);
    const bool spin = sleepFirst <= 0;
    auto spinUntil = spin ? start + kSpinFor : start;
    for (;;) {
      if (c.IsDone()) break;
      if (SteadyClock::now() >= deadline) break;
      bool lead = false;
      bool canLead;
      {
        std::lock_guard lock(mutex_);
        canLead = connected_;
        if (!reading_ && connected_) {
          reading_ = true;
          leaseHeld_.store(true);
          lead = true;
        }
      }
      if (lead) {
        ReadUntil(deadline, &c, spinUntil);
        spinUntil = start;
        continue;
      }
      // Another thread reads: it completes this request when the answer
      // comes, or gives the lease up first (ReleaseLease wakes us then).
      std::unique_lock cl(c.mutex);
      c.cv.wait_until(cl, deadline, [&] { return c.done || (canLead && !leaseHeld_.load()); });
    }
    SetClaim(id, false);
    const bool done = c.IsDone();
    if (spin)
      sleepFirst_[kind].store(done && SteadyClock::now() - start <= kSpinFor ? 0 : kSleepAfterMiss,
                              std::memory_order_relaxed);
    return done;
  }

  // Asks the host to hand back request `id` (0: every request of `handle`,
  // or of the whole link when `handle` is 0 too) and waits until it has, or
  // until the grace period is over; what is left then is completed here.
  void Cancel(uint32_t handle, uint64_t id) {
    std::vector<uint64_t> targets;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [pid, p] : pending_)
        if (id ? pid == id : (handle == 0 || p.handle == handle)) targets.push_back(pid);
    }
    if (targets.empty()) return;
    // Whoever issued them, the reader thread reads their hand-back.
    for (uint64_t target : targets) SetClaim(target, false);
    wire::MessageHeader h;
    h.kind = wire::kCancel;
    h.handle = handle;
    h.id = id;
    if (!SendMessage(h, nullptr, 0)) Shutdown();
    std::unique_lock lock(mutex_);
    if (changed_.wait_for(lock, kCancelGrace, [&] { return !AnyPendingLocked(targets); })) return;
    ForceCompleteLocked(lock, targets);
  }

  void Shutdown() {
    ::shutdown(fd_, SHUT_RDWR);
    hungUp_.store(true);
  }

 private:
  struct Pending {
    uint32_t handle;
    void* in;
    uint32_t inLength;
    void* out;
    uint32_t outLength;
    Completion* completion;
    int64_t slot;  // segment slot of the output, -1 inline
    // The issuing thread is still sending the input: until it is done the
    // request is neither written into nor handed back, because the caller
    // could free the input while it is being sent.
    bool sending;
    // The reader is writing the answer into the caller's buffers.
    bool writing;
    // Its issuer waits for it and reads the answer itself when it can.
    bool claimed;
    uint8_t kind;  // WaitKind
  };

  // Takes a handle id. The notice of a first handle is sent by the opener
  // after the lock is released (FlushHandleNotice).
  uint32_t AddHandleLocked() {
    const uint32_t handle = nextHandle_++;
    if (nextHandle_ == 0) nextHandle_ = 1;
    if (openHandles_++ == 0) ++owedOpenNotices_;
    return handle;
  }

  // The host counts the process's open handles by these notices (+1 for
  // the first, -1 for the last); sums do not depend on the order in which
  // two threads' notices arrive.
  void SendHandleNotice(bool opened) {
    wire::MessageHeader h;
    h.kind = wire::kHandles;
    h.code = opened ? 1 : 0;
    SendMessage(h, nullptr, 0);
  }

  bool SendMessage(const wire::MessageHeader& h, const void* body, uint32_t length) {
    std::lock_guard lock(writeMutex_);
    return wire::SendAll(fd_, &h, sizeof h) && (!length || wire::SendAll(fd_, body, length));
  }

  uint32_t Submit(uint32_t kind, uint32_t handle, uint32_t code, void* in, uint32_t inLength,
                  void* out, uint32_t outLength, Completion* completion, uint64_t* idOut,
                  bool claimed) {
    wire::MessageHeader h;
    h.kind = kind;
    h.code = code;
    h.handle = handle;
    h.inLength = inLength;
    h.outLength = outLength;
    {
      std::lock_guard lock(mutex_);
      if (!connected_) return kErrorDeviceNotConnected;
      h.id = nextId_++;
      int64_t slot = -1;
      if (shared_ && outLength >= wire::kSegmentThreshold) {
        slot = segment_.Allocate(outLength);
        if (slot >= 0) {
          h.flags = wire::kOutputInSegment;
          h.slot = static_cast<uint64_t>(slot);
        }
      }
      completion->Arm();
      pending_[h.id] = Pending{handle,
                               in,
                               inLength,
                               out,
                               outLength,
                               completion,
                               slot,
                               true,
                               false,
                               claimed,
                               static_cast<uint8_t>(WaitKind(code, outLength))};
    }
    if (idOut) *idOut = h.id;
    const bool sent = SendMessage(h, in, inLength);
    // From here on the input is no longer read: the reader may write the
    // echo into it and hand the request back.
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(h.id);
      if (it != pending_.end()) it->second.sending = false;
      if (!claimed && !reading_) readerCv_.notify_one();
    }
    changed_.notify_all();
    // A broken connection fails the request through the reader, the one
    // place that completes requests.
    if (!sent) Shutdown();
    return kErrorIoPending;
  }

  bool AnyPendingLocked(const std::vector<uint64_t>& ids) const {
    return std::any_of(ids.begin(), ids.end(), [&](uint64_t i) { return pending_.count(i) != 0; });
  }

  // Completes the given requests with kErrorOperationAborted as soon as
  // neither their input is being sent nor their answer written. Both end by
  // themselves unless the host has stopped reading or writing midway; then
  // the connection is given up, which ends them at once.
  void ForceCompleteLocked(std::unique_lock<std::mutex>& lock, const std::vector<uint64_t>& ids) {
    bool gaveUp = false;
    const auto deadline = SteadyClock::now() + kCancelGrace;
    for (;;) {
      bool busy = false;
      for (uint64_t i : ids) {
        auto it = pending_.find(i);
        if (it == pending_.end()) continue;
        if (it->second.sending || it->second.writing) {
          busy = true;
          continue;
        }
        // Late answers for it are dropped; its slot stays reserved until
        // the host has answered, because the host may still write there.
        abandoned_[i] = it->second.slot;
        it->second.completion->Complete(kErrorOperationAborted, 0);
        pending_.erase(it);
        // Its issuer may be the thread reading the connection, waiting for
        // an answer that will not come.
        WakeReader();
      }
      if (!busy) break;
      if (!gaveUp && SteadyClock::now() >= deadline) {
        gaveUp = true;
        lock.unlock();
        Shutdown();
        lock.lock();
        continue;
      }
      if (gaveUp)
        changed_.wait(lock);
      else
        changed_.wait_until(lock, deadline);
    }
    changed_.notify_all();
  }

  void Revoke(uint64_t id) {
    wire::MessageHeader h;
    h.kind = wire::kRevokeAnswer;
    h.id = id;
    {
      std::lock_guard lock(mutex_);
      if (openHandles_ == 0)
        holding_ = false;
      else
        h.code = kErrorSharingViolation;
    }
    SendMessage(h, nullptr, 0);
  }

  // The link's reader thread: reads while nobody else does and somebody has
  // to, that is for requests no caller waits on, and for the host's own
  // messages once the connection has been left unread for a moment.
  void ReaderLoop() {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        for (;;) {
          if (!connected_) return;
          if (!reading_ && (hungUp_.load() || AnyUnclaimedLocked() ||
                            SteadyClock::now() - leaseFreeSince_ >= kIdleReadAfter))
            break;
          readerCv_.wait_for(lock, kIdleReadAfter);
        }
        reading_ = true;
        leaseHeld_.store(true);
      }
      ReadUntil(SteadyClock::time_point::max(), nullptr);
    }
  }

  // Holding the read lease, reads messages until `own` is complete (without
  // `own`: one message) or `deadline` has passed, then gives the lease up.
  // Keeping it meanwhile spares the other waiters a wake per message. A
  // broken connection fails every request.
  void ReadUntil(SteadyClock::time_point deadline, Completion* own,
                 SteadyClock::time_point spinUntil = {}) {
    bool broken = false;
    while (!own || !own->IsDone()) {
      int timeout = -1;
      if (deadline != SteadyClock::time_point::max()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) break;
        timeout = static_cast<int>(std::min<int64_t>(left.count(), 60000));
      }
      pollfd pfd[2] = {{fd_, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      int rc;
      while ((rc = ::poll(pfd, 2, 0)) == 0 && SteadyClock::now() < spinUntil) {
      }
      if (rc == 0) rc = ::poll(pfd, 2, timeout);
      if (rc < 0 && errno == EINTR) continue;
      if (rc == 0) break;
      if (rc > 0 && pfd[1].revents) {
        // A request was completed here (see ForceCompleteLocked): look again.
        uint64_t count;
        [[maybe_unused]] const ssize_t n = ::read(wake_.get(), &count, sizeof count);
        if (!pfd[0].revents) continue;
      }
      broken = rc < 0 || !ReadOne();
      if (broken || !own) break;
    }
    if (broken) FailAll();
    ReleaseLease();
  }

  // Gives the read lease up and wakes a thread that may take it: a caller
  // waiting for its answer, or the reader thread for unclaimed requests.
  void ReleaseLease() {
    std::lock_guard lock(mutex_);
    reading_ = false;
    leaseHeld_.store(false);
    leaseFreeSince_ = SteadyClock::now();
    for (auto& [id, p] : pending_) {
      if (!p.claimed) continue;
      std::lock_guard cl(p.completion->mutex);
      p.completion->cv.notify_all();
    }
    // With nothing else to read for, the reader thread looks again on its
    // own once the connection has been left unread for a while.
    if (!connected_ || AnyUnclaimedLocked()) readerCv_.notify_one();
  }

  void WakeReader() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }

  // Returns the request's kind of wait (kWaitKinds when it is no longer
  // pending).
  size_t SetClaim(uint64_t id, bool claimed) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return kWaitKinds;
    if (it->second.claimed != claimed) {
      it->second.claimed = claimed;
      if (!claimed && !reading_) readerCv_.notify_one();
    }
    return it->second.kind;
  }

  bool AnyUnclaimedLocked() const {
    return std::any_of(pending_.begin(), pending_.end(),
                       [](const auto& entry) { return !entry.second.claimed; });
  }

  // Reads one message from the host and acts on it. False when the
  // connection broke. Only the holder of the read lease calls this.
  bool ReadOne() {
    wire::MessageHeader h;
    int passed = -1;
    if (!wire::RecvHeader(fd_, &h, &passed)) return false;
    if (passed >= 0) ::close(passed);  // the host never sends descriptors
    if (h.kind == wire::kRevoke) {
      Revoke(h.id);
      return true;
    }
    const bool inSegment = (h.flags & wire::kOutputInSegment) != 0;
    const size_t inlineBytes = size_t{h.inLength} + (inSegment ? 0 : h.outLength);
    if (h.kind != wire::kAnswer) return wire::Discard(fd_, inlineBytes);
    Pending p{};
    {
      // A quick host can answer before the issuing thread has come back
      // from sending; only the lease holder and a forced completion (which
      // skips requests still sending) remove entries.
      std::unique_lock lock(mutex_);
      auto it = pending_.find(h.id);
      if (it != pending_.end()) {
        changed_.wait(lock, [&] { return !it->second.sending; });
        it->second.writing = true;
        p = it->second;
      } else if (auto gone = abandoned_.find(h.id); gone != abandoned_.end()) {
        if (gone->second >= 0) segment_.Free(gone->second);
        abandoned_.erase(gone);
      }
    }
    if (!p.completion) return wire::Discard(fd_, inlineBytes);
    // The echo of the input first (a direct transfer's header receives
    // its status words), then the output, which wins where they overlap.
    const uint32_t echo = std::min(h.inLength, p.inLength);
    bool ok = wire::RecvAll(fd_, p.in, echo) && wire::Discard(fd_, h.inLength - echo);
    uint32_t error = h.code;
    if (ok && inSegment) {
      // Only what fits both the slot and the caller's buffer is taken.
      if (p.slot >= 0 && h.outLength <= p.outLength)
        std::memcpy(p.out, segment_.at(static_cast<uint64_t>(p.slot)), h.outLength);
      else
        error = kErrorGenFailure;
    } else if (ok) {
      const uint32_t out = std::min(h.outLength, p.outLength);
      ok = wire::RecvAll(fd_, p.out, out) && wire::Discard(fd_, h.outLength - out);
    }
    {
      // Completed and removed in one step, so that a Cancel that sees the
      // request gone also finds it complete (event signalled, result set).
      std::lock_guard lock(mutex_);
      if (ok) {
        if (p.slot >= 0) segment_.Free(p.slot);
        p.completion->Complete(error, h.bytes);
        pending_.erase(h.id);
      } else {
        pending_[h.id].writing = false;  // failed by FailAll, with the rest
      }
    }
    changed_.notify_all();
    return ok;
  }

  // The connection broke: every request fails. Called by the lease holder,
  // so nothing is being written into a caller's buffer meanwhile.
  void FailAll() {
    // Make sends fail at once, so that threads still sending an input come
    // back promptly.
    Shutdown();
    {
      std::unique_lock lock(mutex_);
      connected_ = false;
      changed_.wait(lock, [this] {
        for (const auto& [id, p] : pending_)
          if (p.sending) return false;
        return true;
      });
      for (auto& [id, p] : pending_) p.completion->Complete(kErrorDeviceNotConnected, 0);
      pending_.clear();
      abandoned_.clear();
    }
    changed_.notify_all();
  }

  const int fd_;
  const std::string path_;
  const pid_t pid_;
  std::mutex holdMutex_;   // one hold verdict at a time
  std::mutex writeMutex_;  // one message at a time on the socket; taken after mutex_ if both
  std::mutex mutex_;       // guards everything below and the completions while handed back
  std::condition_variable changed_;  // a request was handed back, sent or written
  std::map<uint64_t, Pending> pending_;
  std::map<uint64_t, int64_t> abandoned_;  // completed here, the host's answer still due
  bool reading_ = false;  // a thread holds the read lease
  SteadyClock::time_point leaseFreeSince_ = SteadyClock::now();
  std::condition_variable readerCv_;  // wakes the reader thread
  // reading_, for waiters that hold only their completion's lock.
  std::atomic<bool> leaseHeld_{false};
  // The connection was shut down here.
  std::atomic<bool> hungUp_{false};
  // Per kind of wait: how many more waits sleep without polling first.
  std::atomic<int> sleepFirst_[kWaitKinds] = {0, 0, 0};
  // Interrupts the lease holder's wait for the connection.
  UniqueFd wake_{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  Segment segment_;
  bool shared_ = false;  // the host has the segment
  bool connected_ = true;
  bool holding_ = false;
  uint32_t owedOpenNotices_ = 0;
  uint32_t openHandles_ = 0;
  uint32_t nextHandle_ = 1;
  uint64_t nextId_ = 1;
  std::thread reader_;
};

namespace {

// The links of this process by device path. A link stays while the device
// does, so that handles opened one after the other reuse it. A child made by
// fork() must not use its parent's links (they share its sockets and lack
// its threads): links of another process id are left alone, never used or
// destroyed.
class LinkRegistry {
 public:
  static LinkRegistry& Instance() {
    // Destroyed at exit, which ends and joins the readers of the links no
    // handle uses any more.
    static LinkRegistry registry;
    static std::once_flag forkHandlers;
    std::call_once(forkHandlers, [] {
      pthread_atfork([] { Instance().mutex_.lock(); }, [] { Instance().mutex_.unlock(); },
                     [] { Instance().mutex_.unlock(); });
    });
    return registry;
  }

  // False once the registry is destroyed at exit: an open from a later
  // destructor then finds no device instead of a destroyed registry.
  static bool Available() { return !gone_.load(); }

  ~LinkRegistry() {
    gone_.store(true);
    std::lock_guard lock(mutex_);
    const pid_t self = ::getpid();
    // A parent's links are never touched, not even destroyed: their threads
    // do not exist here. They are left to the process's end.
    auto parents = std::make_unique<std::vector<std::shared_ptr<Link>>>(std::move(inherited_));
    for (auto& [path, link] : links_)
      if (link->pid() != self) parents->push_back(std::move(link));
    links_.clear();
    if (!parents->empty()) parents.release();
  }

  // The live link to `path`, connecting one when there is none. nullptr
  // with *error when the device cannot be reached.
  std::shared_ptr<Link> Get(const std::string& path, const std::string& name, uint32_t* error) {
    std::lock_guard lock(mutex_);
    const pid_t self = ::getpid();
    // Links of unplugged devices and a parent's links go; a link a handle
    // still holds lives on with that handle.
    for (auto it = links_.begin(); it != links_.end();) {
      if (it->second->pid() == self && it->second->Alive()) {
        ++it;
        continue;
      }
      if (it->second->pid() != self) inherited_.push_back(std::move(it->second));
      it = links_.erase(it);
    }
    if (auto it = links_.find(path); it != links_.end()) return it->second;
    UniqueFd fd(wire::ConnectSocket(DeviceDirectory(), name));
    if (fd.get() < 0) {
      *error = kErrorFileNotFound;
      return nullptr;
    }
    auto link = std::make_shared<Link>(fd.release(), path);
    if (!link->Start()) {
      *error = kErrorFileNotFound;
      return nullptr;
    }
    links_[path] = link;
    return link;
  }

 private:
  LinkRegistry() = default;
  static inline std::atomic<bool> gone_{false};
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Link>> links_;
  // Links a fork() child inherited: kept, never touched.
  std::vector<std::shared_ptr<Link>> inherited_;
};

std::chrono::milliseconds SyncLimit(uint32_t code, const void* in, uint32_t inLength) {
  if (code == kControlCode && in && inLength >= kControlTimeoutOffset + 4) {
    uint32_t seconds;
    std::memcpy(&seconds, static_cast<const uint8_t*>(in) + kControlTimeoutOffset, 4);
    seconds = std::clamp<uint32_t>(seconds, 1, 60);
    return std::chrono::seconds(seconds) + kControlMargin;
  }
  if (code == kDirectPipeCode || code == kBufferedPipeCode) return kPipeSyncLimit;
  return kOtherSyncLimit;
}

}  // namespace

struct Overlapped::State {
  Event event{EventMode::AutoReset, false};
  Completion completion;
  std::mutex mutex;  // guards link and id
  std::weak_ptr<Link> link;
  uint64_t id = 0;

  bool issuerWaits = false;  // see Overlapped::SetIssuerWaits

  State() { completion.event = &event; }

  // Waits for the request until `deadline`, reading its answer on this
  // thread when it can. True when it is complete.
  bool Await(SteadyClock::time_point deadline) {
    std::shared_ptr<Link> l;
    uint64_t running;
    {
      std::lock_guard lock(mutex);
      l = link.lock();
      running = id;
    }
    if (l && running != 0 && l->pid() == ::getpid()) return l->Await(completion, running, deadline);
    return completion.WaitFor(deadline - SteadyClock::now());
  }

  // Cancels the request when it still runs; bounded by the link's grace.
  void CancelRunning() {
    if (completion.IsDone()) return;
    std::shared_ptr<Link> l;
    uint64_t running;
    {
      std::lock_guard lock(mutex);
      l = link.lock();
      running = id;
    }
    // Id 0 would name every request of the link; a block whose request
    // has not been numbered yet has nothing running to cancel.
    if (l && running != 0 && l->pid() == ::getpid()) l->Cancel(0, running);
  }
};

Overlapped::Overlapped() : state_(std::make_unique<State>()) {}

Overlapped::~Overlapped() {
  if (state_->completion.IsDone()) return;
  state_->CancelRunning();
  state_->completion.Wait();
}

Event& Overlapped::event() { return state_->event; }

void Overlapped::SetIssuerWaits(bool waits) { state_->issuerWaits = waits; }

struct DeviceHandle::State {
  std::shared_ptr<Link> link;
  uint32_t handle = 0;
  std::unique_ptr<LocalDevice> local;  // a USB camera instead of a device host
  bool overlapped = false;
};

DeviceHandle::DeviceHandle(std::unique_ptr<State> state) : state_(std::move(state)) {}

DeviceHandle::~DeviceHandle() {
  // A fork() child never touches its parent's connection.
  if (!state_->link || state_->link->pid() != ::getpid()) return;
  state_->link->CloseHandle(state_->handle);
}

std::unique_ptr<DeviceHandle> DeviceHandle::Open(const std::string& path, bool overlapped,
                                                 uint32_t* error) {
  if (IsLocalDevicePath(path)) {
    auto state = std::make_unique<State>();
    state->local = OpenLocalDevice(path, error);
    if (!state->local) return nullptr;
    state->overlapped = overlapped;
    return std::unique_ptr<DeviceHandle>(new DeviceHandle(std::move(state)));
  }
  uint32_t e = kErrorSuccess;
  if (!error) error = &e;
  std::string_view name = path;
  if (name.substr(0, wire::kPathPrefix.size()) == wire::kPathPrefix)
    name.remove_prefix(wire::kPathPrefix.size());
  if (!wire::ParseSocketName(name)) {
    *error = kErrorFileNotFound;
    return nullptr;
  }
  if (!LinkRegistry::Available()) {
    *error = kErrorFileNotFound;
    return nullptr;
  }
  std::shared_ptr<Link> link = LinkRegistry::Instance().Get(path, std::string(name), error);
  if (!link) return nullptr;
  const uint32_t handle = link->OpenHandle(error);
  if (!handle) return nullptr;
  link->FlushHandleNotice();
  auto state = std::make_unique<State>();
  state->link = std::move(link);
  state->handle = handle;
  state->overlapped = overlapped;
  *error = kErrorSuccess;
  return std::unique_ptr<DeviceHandle>(new DeviceHandle(std::move(state)));
}

bool DeviceHandle::overlapped() const { return state_->overlapped; }

uint32_t DeviceHandle::IoControl(uint32_t code, void* in, uint32_t inLength, void* out,
                                 uint32_t outLength, uint32_t* bytes) {
  if (state_->local) return state_->local->IoControl(code, in, inLength, out, outLength, bytes);
  if (bytes) *bytes = 0;
  // Taken before the request starts: the answer's echo may rewrite the input.
  const auto limit = SyncLimit(code, in, inLength);
  Completion completion;
  uint64_t id = 0;
  const uint32_t started = state_->link->Start(state_->handle, code, in, inLength, out, outLength,
                                               &completion, &id, true);
  if (started != kErrorIoPending) return started;
  if (!state_->link->Await(completion, id, SteadyClock::now() + limit)) {
    // The device did not answer in time: like a driver, give the request
    // up and report the time-out.
    state_->link->Cancel(state_->handle, id);
    completion.Wait();  // complete now, by the host or by the cancel
    if (completion.error == kErrorOperationAborted) return kErrorSemTimeout;
  }
  if (bytes) *bytes = completion.bytes;
  return completion.error;
}

uint32_t DeviceHandle::IoControlAsync(uint32_t code, void* in, uint32_t inLength, void* out,
                                      uint32_t outLength, Overlapped* ov) {
  if (!ov) return kErrorInvalidParameter;
  if (state_->local) return state_->local->IoControlAsync(code, in, inLength, out, outLength, ov);
  Overlapped::State* os = ov->state_.get();
  if (!os->completion.IsDone()) return kErrorInvalidParameter;  // still in use
  os->event.Reset();
  uint64_t id = 0;
  {
    // Record the link before the request can complete, so that a
    // destructor racing with it always finds something to cancel.
    std::lock_guard lock(os->mutex);
    os->link = state_->link;
    os->id = 0;
  }
  const uint32_t started = state_->link->Start(state_->handle, code, in, inLength, out, outLength,
                                               &os->completion, &id, os->issuerWaits);
  std::lock_guard lock(os->mutex);
  os->id = id;
  return started;
}

uint32_t DeviceHandle::GetOverlappedResult(Overlapped* ov, uint32_t* bytes, bool wait) {
  if (state_->local) return state_->local->GetOverlappedResult(ov, bytes, wait);
  if (bytes) *bytes = 0;
  if (!ov) return kErrorInvalidParameter;
  Overlapped::State* os = ov->state_.get();
  Completion& c = os->completion;
  if (!c.IsDone()) {
    if (!wait) return kErrorIoIncomplete;
    os->Await(SteadyClock::now() + kOverlappedWaitLimit);
  }
  if (!c.IsDone()) {
    os->CancelRunning();
    c.Wait();  // complete now, by the host or by the cancel
  }
  std::lock_guard lock(c.mutex);
  if (bytes) *bytes = c.bytes;
  return c.error;
}

bool DeviceHandle::WaitOverlapped(Overlapped* ov, uint32_t timeoutMs) {
  if (!ov) return false;
  if (state_->local) return ov->event().Wait(timeoutMs);
  return ov->state_->Await(SteadyClock::now() + std::chrono::milliseconds(timeoutMs));
}

void DeviceHandle::CancelIo() {
  if (state_->local) return state_->local->CancelIo();
  if (state_->link->pid() != ::getpid()) return;
  state_->link->Cancel(state_->handle, 0);
}

}  // namespace orvane::platform
