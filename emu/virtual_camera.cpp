// Virtual cameras: sockets, connections, the stream engine, faults and the
// request log.
//
// Threads per attached camera: one accepting connections, one per
// connection reading its requests (control requests are answered there),
// one stream thread that serves queued pipe reads as frames become ready and
// runs the trigger generator, and one scene preparer that, outside the camera
// lock, makes the scene of the current settings ready whenever they change.
// An image-endpoint frame is never rendered whole: its payload is put
// together from the prepared scene piece by piece as the reads take it, so a
// header is answered at once at any frame size. Every piece of camera state
// is guarded by the camera's mutex; socket writes happen outside it, one
// message at a time per connection under the connection's write lock.
//
// A client process has one connection per camera and multiplexes its
// handles over it. The camera belongs to one connection at a time (the
// holder); another process asking for it gets it only when the holder, asked
// with a revoke, has no handle open. Outputs for which the client named a
// slot of its shared segment are written there instead of into the socket,
// straight from the frame buffer.
#include "emu/virtual_camera.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "emu/camera_model.h"
#include "platform/clock.h"

namespace orvane::emu {

namespace wire = platform::channel_wire;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kIoctlControl = 0x220020;
constexpr uint32_t kIoctlBufferedPipe = 0x220024;
constexpr uint32_t kIoctlPipeReset = 0x22002C;
constexpr uint32_t kIoctlPortReset = 0x220030;
constexpr uint32_t kIoctlPipeAbort = 0x220044;
constexpr uint32_t kIoctlDirectPipe = 0x22004B;
constexpr uint32_t kIoctlSpeed = 0x22004C;

constexpr uint8_t kImageEndpoint = 0x81;
constexpr uint8_t kAuxEndpoint = 0x83;
constexpr uint32_t kFrameHeaderSize = 64;
// How long a connection polls for a client's next request before it sleeps,
// and how many waits sleep at once after a poll that saw nothing.
constexpr std::chrono::microseconds kSpinFor{25};
constexpr int kSleepAfterMiss = 4;
constexpr uint32_t kFrameMagic = 0x4D414346;  // "FCAM"
// Shortest frame period of the sensor readout.
constexpr uint64_t kMinReadoutMicros = 100;
// What a USB 3 camera of the family moves: about 400 MB/s.
constexpr uint64_t kBusBytesPerMicro = 400;
// A client that stops reading cannot hold the host for longer than this.
constexpr int kSendTimeoutSeconds = 10;
// How long an idle holder gets to give the camera up for another process.
constexpr auto kRevokeLimit = std::chrono::seconds(1);
constexpr size_t kTriggeredFramesKept = 8;
// How often the scene preparer looks for changed settings while the camera
// is armed (the requests that change them wake it at once).
constexpr std::chrono::milliseconds kPreparerLookMs{20};

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The bytes of one frame, shared by the answers that carry pieces of it:
// rendered whole (the header-less endpoint), or frame `number` of a prepared
// scene, put together piece by piece as it is sent.
class FramePayload {
 public:
  explicit FramePayload(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  FramePayload(std::shared_ptr<const PreparedScene> scene, uint32_t number)
      : scene_(std::move(scene)), number_(number) {}

  size_t size() const { return scene_ ? scene_->frameBytes() : bytes_.size(); }
  // The bytes from `offset` when they lie in memory, else nullptr.
  const uint8_t* Data(size_t offset) const { return scene_ ? nullptr : bytes_.data() + offset; }
  void CopyTo(size_t offset, size_t count, uint8_t* dst) const {
    if (scene_)
      scene_->CopyFrame(number_, offset, count, dst);
    else
      std::memcpy(dst, bytes_.data() + offset, count);
  }

 private:
  std::vector<uint8_t> bytes_;
  std::shared_ptr<const PreparedScene> scene_;
  uint32_t number_ = 0;
};
using FrameBytes = std::shared_ptr<const FramePayload>;

// One client connection (one process's link to this camera).
struct Connection {
  int fd = -1;
  int32_t pid = 0;
  std::mutex writeMutex;
  std::thread thread;
  // The client's shared segment, mapped once it is passed.
  uint8_t* segment = nullptr;
  uint64_t segmentSize = 0;
  // Guarded by the camera's mutex: handles the client has open (from its
  // notices), and its answer to the last revoke.
  int handles = 0;
  uint64_t revokeAnswered = 0;
  bool revokeRefused = false;

  ~Connection() {
    if (segment) ::munmap(segment, segmentSize);
    if (fd >= 0) ::close(fd);
  }
  bool Send(const wire::MessageHeader& h, const uint8_t* echo, size_t echoSize, const uint8_t* out,
            size_t outSize, const uint8_t* more = nullptr, size_t moreSize = 0) {
    std::lock_guard lock(writeMutex);
    return wire::SendAll(fd, &h, sizeof h) && (!echoSize || wire::SendAll(fd, echo, echoSize)) &&
           (!outSize || wire::SendAll(fd, out, outSize)) &&
           (!moreSize || wire::SendAll(fd, more, moreSize));
  }
  // Whether an output of `capacity` bytes may go to the segment at `slot`.
  bool SlotFits(const wire::MessageHeader& h) const {
    return (h.flags & wire::kOutputInSegment) && segment && h.slot % 4096 == 0 &&
           h.slot <= segmentSize && h.outLength <= segmentSize - h.slot;
  }
};

// An answer to send once the camera lock is released. Its output is `out`
// followed by `count` bytes of a frame from `offset`; the frame is referenced,
// and its bytes are made or copied only when the answer goes out.
struct Outgoing {
  std::shared_ptr<Connection> connection;
  wire::MessageHeader header;
  std::vector<uint8_t> echo;
  std::vector<uint8_t> out;
  FrameBytes source;
  size_t offset = 0;
  size_t count = 0;
  bool toSegment = false;
  uint64_t slot = 0;
};

Outgoing MakeAnswer(std::shared_ptr<Connection> c, uint64_t id, uint32_t error, uint32_t bytes) {
  Outgoing o;
  o.connection = std::move(c);
  o.header.kind = wire::kAnswer;
  o.header.id = id;
  o.header.code = error;
  o.header.bytes = bytes;
  return o;
}

void SendAll(std::vector<Outgoing>& answers) {
  // Pieces of frames that are put together as they are sent, for answers
  // that go through the socket.
  thread_local std::vector<uint8_t> piece;
  for (auto& a : answers) {
    a.header.inLength = static_cast<uint32_t>(a.echo.size());
    a.header.outLength = static_cast<uint32_t>(a.out.size() + a.count);
    if (a.toSegment) {
      // The slot was checked against the segment when the request came.
      uint8_t* slot = a.connection->segment + a.slot;
      if (!a.out.empty()) std::memcpy(slot, a.out.data(), a.out.size());
      if (a.count) a.source->CopyTo(a.offset, a.count, slot + a.out.size());
      a.header.flags = wire::kOutputInSegment;
      a.connection->Send(a.header, a.echo.data(), a.echo.size(), nullptr, 0);
    } else {
      const uint8_t* data = nullptr;
      if (a.count) {
        data = a.source->Data(a.offset);
        if (data == nullptr) {
          piece.resize(a.count);
          a.source->CopyTo(a.offset, a.count, piece.data());
          data = piece.data();
        }
      }
      a.connection->Send(a.header, a.echo.data(), a.echo.size(), a.out.data(), a.out.size(), data,
                         a.count);
    }
  }
  answers.clear();
}

// A pipe read waiting for data.
struct PipeRead {
  std::shared_ptr<Connection> connection;
  uint64_t id;
  uint32_t handle;
  uint32_t ioctl;
  uint8_t endpoint;
  uint32_t capacity;            // payload bytes wanted
  std::vector<uint8_t> header;  // the 38-byte transfer header
  bool toSegment;               // the answer goes to the client's segment
  uint64_t slot;
};

// The frame being sent: a 64-byte header (none on the header-less
// endpoint) followed by the payload, which the answers share.
struct FrameInFlight {
  std::vector<uint8_t> header;
  FrameBytes payload;
  size_t position = 0;
  size_t limit = 0;      // bytes that will ever be sent (truncation)
  bool stalled = false;  // payload never comes
  bool active = false;

  size_t size() const { return header.size() + (payload ? payload->size() : 0); }
};

}  // namespace

std::optional<std::pair<uint8_t, uint8_t>> FpgaWriteOf(const LoggedRequest& r) {
  if (r.ioctl != kIoctlControl || r.request != 0x30 || r.index != 0x40 || r.value < 3 ||
      r.data.size() < 3)
    return std::nullopt;
  return std::make_pair(r.data[0], r.data[2]);
}

struct VirtualCamera::Impl {
  Impl(std::string dir, const CameraConfig& cfg) : directory(std::move(dir)), config(cfg) {
    StreamHooks hooks;
    hooks.frameCounter = [this] {
      AdvanceClock(Clock::now());
      return frameCounter;
    };
    hooks.ready = [this] { return Ready(); };
    hooks.arm = [this] {
      armed = true;
      frame = FrameInFlight{};
      if (!SceneReady()) preparerCv.notify_all();
    };
    hooks.restart = [this] {
      armed = false;
      frame = FrameInFlight{};
    };
    hooks.streamReset = [this] {
      armed = false;
      frame = FrameInFlight{};
    };
    model = std::make_unique<CameraModel>(config, std::move(hooks));
    readySince = Clock::now() + std::chrono::milliseconds(config.readyDelayMs);
  }

  ~Impl() { Unplug(); }

  // ---- plug state -------------------------------------------------------

  bool Plug(int newPort) {
    port = newPort;
    socketName = wire::SocketName(config.vendorId, config.productId, port, config.interfaceClass);
    const std::string path = directory + "/" + socketName;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      // A live camera keeps its port; a socket nobody listens on is what a
      // killed host left behind.
      if (wire::IsListening(directory, socketName)) return false;
      ::unlink(path.c_str());
    }
    // Listening before the name appears: a published name always answers.
    static std::atomic<uint32_t> serial{0};
    const std::string temporary =
        ".plug-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    listenFd = wire::ListenSocket(directory, temporary);
    if (listenFd < 0) return false;
    if (::rename((directory + "/" + temporary).c_str(), path.c_str()) != 0) {
      ::unlink((directory + "/" + temporary).c_str());
      ::close(listenFd);
      listenFd = -1;
      return false;
    }
    wakeFd = ::eventfd(0, EFD_CLOEXEC);
    {
      std::lock_guard lock(mutex);
      stopping = false;
      plugged = true;
      armed = false;
      frame = FrameInFlight{};
      nextFrameDue = Clock::now();
    }
    acceptThread = std::thread([this] { AcceptLoop(); });
    streamThread = std::thread([this] { StreamLoop(); });
    preparerThread = std::thread([this] { PreparerLoop(); });
    return true;
  }

  void Unplug() {
    {
      std::lock_guard lock(mutex);
      if (!plugged) return;
      plugged = false;
      stopping = true;
      reads.clear();
    }
    streamCv.notify_all();
    preparerCv.notify_all();
    // The socket file goes first, so nobody new finds the camera.
    ::unlink((directory + "/" + socketName).c_str());
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    if (acceptThread.joinable()) acceptThread.join();
    ::close(listenFd);
    ::close(wakeFd);
    listenFd = wakeFd = -1;
    std::vector<std::shared_ptr<Connection>> conns;
    {
      std::lock_guard lock(mutex);
      conns = connections;
      conns.insert(conns.end(), finished.begin(), finished.end());
    }
    for (auto& c : conns) ::shutdown(c->fd, SHUT_RDWR);
    for (auto& c : conns)
      if (c->thread.joinable()) c->thread.join();
    if (streamThread.joinable()) streamThread.join();
    if (preparerThread.joinable()) preparerThread.join();
    std::lock_guard lock(mutex);
    connections.clear();
    finished.clear();
    prepared.reset();
  }

  // Joins the threads of connections their clients have closed.
  void ReapFinished() {
    std::vector<std::shared_ptr<Connection>> done;
    {
      std::lock_guard lock(mutex);
      done.swap(finished);
    }
    for (auto& c : done)
      if (c->thread.joinable()) c->thread.join();
  }

  bool Ready() const { return Clock::now() >= readySince; }

  // ---- connections ------------------------------------------------------

  void AcceptLoop() {
    for (;;) {
      pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      const int rc = ::poll(fds, 2, -1);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0 || (fds[1].revents & POLLIN)) return;
      const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      ReapFinished();
      if (fd < 0) continue;
      auto c = std::make_shared<Connection>();
      c->fd = fd;
      ucred cred{};
      socklen_t len = sizeof cred;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) c->pid = cred.pid;
      timeval tv{kSendTimeoutSeconds, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      std::lock_guard lock(mutex);  // the thread must be stored before Unplug joins it
      connections.push_back(c);
      c->thread = std::thread([this, c] { ConnectionLoop(c); });
    }
  }

  void ConnectionLoop(const std::shared_ptr<Connection>& c) {
    std::vector<uint8_t> input;
    std::vector<Outgoing> answers;
    // While a client sends requests back to back, the next one is polled for
    // briefly instead of sleeping until it comes (waking costs far more on a
    // virtual machine); after a poll that saw nothing, a few waits sleep at
    // once before polling is tried again.
    int sleepFirst = 0;
    for (;;) {
      wire::MessageHeader h;
      int passed = -1;
      if (sleepFirst > 0) {
        --sleepFirst;
      } else {
        const auto idleSince = Clock::now();
        pollfd p{c->fd, POLLIN, 0};
        bool came = false;
        while (!(came = ::poll(&p, 1, 0) != 0) && Clock::now() - idleSince < kSpinFor) {
        }
        if (!came) sleepFirst = kSleepAfterMiss;
      }
      if (!wire::RecvHeader(c->fd, &h, &passed)) break;
      if (h.kind == wire::kShare) {
        MapSegment(*c, passed, h.slot);
        continue;
      }
      if (passed >= 0) ::close(passed);
      if (h.kind == wire::kCancel) {
        {
          std::lock_guard lock(mutex);
          CancelReads(c.get(), h.handle, h.id, answers);
        }
        SendAll(answers);
        continue;
      }
      if (h.kind == wire::kHandles) {
        std::lock_guard lock(mutex);
        c->handles += h.code ? 1 : -1;
        continue;
      }
      if (h.kind == wire::kRevokeAnswer) {
        {
          std::lock_guard lock(mutex);
          c->revokeAnswered = h.id;
          c->revokeRefused = h.code != platform::kErrorSuccess;
          if (!c->revokeRefused && holder == c) holder.reset();
        }
        holdCv.notify_all();
        continue;
      }
      if (h.kind == wire::kHold) {
        answers.push_back(MakeAnswer(c, h.id, Hold(c), 0));
        SendAll(answers);
        continue;
      }
      if (h.kind != wire::kRequest || h.inLength > wire::kMaxPayload ||
          h.outLength > wire::kMaxPayload)
        break;
      input.resize(h.inLength);
      if (!wire::RecvAll(c->fd, input.data(), input.size())) break;
      bool readsWaiting;
      bool sceneChanged;
      {
        std::lock_guard lock(mutex);
        HandleRequest(c, h, input, answers);
        readsWaiting = !reads.empty();
        sceneChanged = armed && !SceneReady();
      }
      // The stream and preparer threads only have work when reads are left
      // waiting for a frame or the request changed the scene; waking them
      // for every request would cost thread switches each.
      if (readsWaiting) streamCv.notify_all();
      if (sceneChanged) preparerCv.notify_all();
      SendAll(answers);
    }
    {
      std::lock_guard lock(mutex);
      std::erase_if(reads, [&](const PipeRead& r) { return r.connection == c; });
      std::erase(connections, c);
      if (holder == c) holder.reset();
      finished.push_back(c);  // its thread is joined by the accept loop or Unplug
    }
    holdCv.notify_all();
  }

  // Maps the segment a client passed; without it, its outputs go inline.
  static void MapSegment(Connection& c, int fd, uint64_t size) {
    if (fd < 0) return;
    struct stat st {};
    if (!c.segment && size > 0 && size <= wire::kSegmentSize && ::fstat(fd, &st) == 0 &&
        static_cast<uint64_t>(st.st_size) >= size) {
      void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p != MAP_FAILED) {
        c.segment = static_cast<uint8_t*>(p);
        c.segmentSize = size;
      }
    }
    ::close(fd);
  }

  // ---- holding the camera ---------------------------------------------------

  // The verdict on a process asking for the camera: granted when nobody
  // holds it, or when the holder gives it up because it has no handle open.
  uint32_t Hold(const std::shared_ptr<Connection>& c) {
    std::unique_lock lock(mutex);
    if (refuseOpens) return platform::kErrorSharingViolation;
    if (holder && holder != c) RevokeIdleHolder(lock);
    if (holder && holder != c) return platform::kErrorSharingViolation;
    holder = c;
    return platform::kErrorSuccess;
  }

  // Asks the holder to give the camera up when it has no handle open and
  // waits for its answer, at most kRevokeLimit.
  void RevokeIdleHolder(std::unique_lock<std::mutex>& lock) {
    const std::shared_ptr<Connection> h = holder;
    if (!h) return;
    const uint64_t id = ++nextRevoke;
    wire::MessageHeader revoke;
    revoke.kind = wire::kRevoke;
    revoke.id = id;
    lock.unlock();
    const bool sent = h->Send(revoke, nullptr, 0, nullptr, 0);
    lock.lock();
    if (!sent) {
      // Its process is gone; its connection thread may not have seen it yet.
      if (holder == h) holder.reset();
      return;
    }
    holdCv.wait_for(lock, kRevokeLimit, [&] { return holder != h || h->revokeAnswered >= id; });
  }

  // ---- requests (camera lock held) ---------------------------------------

  LoggedRequest& Log(const std::shared_ptr<Connection>& c, const wire::MessageHeader& h,
                     const std::vector<uint8_t>& in) {
    LoggedRequest r;
    r.sequence = nextSequence++;
    r.ioctl = h.code;
    r.outLength = h.outLength;
    r.tickMs = platform::GetTickCount();
    r.pid = c->pid;
    if (in.size() >= kTransferHeaderSize &&
        (h.code == kIoctlControl || h.code == kIoctlBufferedPipe || h.code == kIoctlDirectPipe)) {
      r.requestType = in[0];
      r.request = in[1];
      r.value = static_cast<uint16_t>(in[2] | in[3] << 8);
      r.index = static_cast<uint16_t>(in[4] | in[5] << 8);
      r.length = static_cast<uint16_t>(in[6] | in[7] << 8);
      r.endpoint = in[13];
      const size_t dataEnd =
          h.code == kIoctlControl ? std::min<size_t>(in.size(), kControlBlockSize) : in.size();
      if (h.code != kIoctlBufferedPipe)
        r.data.assign(in.begin() + kTransferHeaderSize, in.begin() + dataEnd);
    } else {
      r.data = in;
      if (!in.empty()) r.endpoint = in[0];
    }
    while (!log.empty() && log.size() >= std::max<size_t>(config.logLimit, 1)) log.pop_front();
    log.push_back(std::move(r));
    logCv.notify_all();
    return log.back();
  }

  bool TakeFault(const LoggedRequest& r, uint32_t* error) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if ((it->ioctl && it->ioctl != r.ioctl) ||
          (it->request >= 0 && (r.ioctl != kIoctlControl || it->request != r.request)))
        continue;
      *error = it->error;
      if (--it->count == 0) faults.erase(it);
      return true;
    }
    return false;
  }

  void HandleRequest(const std::shared_ptr<Connection>& c, const wire::MessageHeader& h,
                     std::vector<uint8_t>& in, std::vector<Outgoing>& answers) {
    LoggedRequest& entry = Log(c, h, in);
    uint32_t faultError;
    if (TakeFault(entry, &faultError)) {
      entry.error = faultError;
      answers.push_back(MakeAnswer(c, h.id, faultError, 0));
      return;
    }
    auto answer = [&](uint32_t error, uint32_t bytes) -> Outgoing& {
      entry.error = error;
      answers.push_back(MakeAnswer(c, h.id, error, bytes));
      return answers.back();
    };
    switch (h.code) {
      case kIoctlControl: {
        if (in.size() < kControlBlockSize || h.outLength < kControlBlockSize) {
          answer(platform::kErrorInvalidParameter, 0);
          return;
        }
        const uint32_t error =
            model->Control(in.data(), static_cast<uint32_t>(in.size()), entry.tickMs);
        if (error != platform::kErrorSuccess) {
          answer(error, 0);
          return;
        }
        Outgoing& o = answer(error, kControlBlockSize);
        o.out.assign(in.begin(), in.begin() + kControlBlockSize);
        return;
      }
      case kIoctlDirectPipe:
      case kIoctlBufferedPipe: {
        if (in.size() < kTransferHeaderSize) {
          answer(platform::kErrorInvalidParameter, 0);
          return;
        }
        const uint8_t ep = in[13];
        const uint32_t capacity =
            h.code == kIoctlDirectPipe
                ? h.outLength
                : (h.outLength > kTransferHeaderSize ? h.outLength - kTransferHeaderSize : 0);
        if ((ep != kImageEndpoint && ep != kAuxEndpoint) || capacity == 0) {
          answer(platform::kErrorInvalidParameter, 0);
          return;
        }
        entry.error = platform::kErrorIoPending;
        reads.push_back(PipeRead{c, h.id, h.handle, h.code, ep, capacity,
                                 std::vector<uint8_t>(in.begin(), in.begin() + kTransferHeaderSize),
                                 c->SlotFits(h), h.slot});
        ServeReads(answers);
        return;
      }
      case kIoctlPipeReset:
        if (in.empty()) {
          answer(platform::kErrorInvalidParameter, 0);
          return;
        }
        if (in[0] == kImageEndpoint) frame = FrameInFlight{};
        answer(platform::kErrorSuccess, 0);
        return;
      case kIoctlPortReset:
        armed = false;
        frame = FrameInFlight{};
        AbortReads(0, answers);
        answer(platform::kErrorSuccess, 0);
        return;
      case kIoctlPipeAbort:
        if (in.empty()) {
          answer(platform::kErrorInvalidParameter, 0);
          return;
        }
        AbortReads(in[0], answers);
        answer(platform::kErrorSuccess, 0);
        return;
      case kIoctlSpeed: {
        if (h.outLength < 4) {
          answer(platform::kErrorInvalidParameter, 0);
          return;
        }
        Outgoing& o = answer(platform::kErrorSuccess, 4);
        o.out.resize(4);
        PutLe32(o.out.data(), config.busSpeed);
        return;
      }
      default:
        answer(platform::kErrorInvalidParameter, 0);
    }
  }

  // Hands back pending reads of an endpoint (0: all) as aborted.
  void AbortReads(uint8_t endpoint, std::vector<Outgoing>& answers) {
    for (auto it = reads.begin(); it != reads.end();) {
      if (endpoint && it->endpoint != endpoint) {
        ++it;
        continue;
      }
      answers.push_back(MakeAnswer(it->connection, it->id, platform::kErrorOperationAborted, 0));
      it = reads.erase(it);
    }
  }

  // Hands back reads of a connection: request `id`, or every read of
  // `handle` when id is 0 (of the whole connection when handle is 0 too).
  void CancelReads(const Connection* c, uint32_t handle, uint64_t id,
                   std::vector<Outgoing>& answers) {
    for (auto it = reads.begin(); it != reads.end();) {
      if (ignoreCancels || it->connection.get() != c || (id && it->id != id) ||
          (!id && handle && it->handle != handle)) {
        ++it;
        continue;
      }
      answers.push_back(MakeAnswer(it->connection, it->id, platform::kErrorOperationAborted, 0));
      it = reads.erase(it);
    }
  }

  // ---- stream (camera lock held) -----------------------------------------

  bool TriggerMode() const { return (model->ReadFpga(0x24) & 0x03) != 0; }

  Clock::duration FramePeriod() const {
    // A frame cannot come faster than the bus moves it.
    const SceneParams scene = model->Scene();
    const uint64_t frameBytes = uint64_t{scene.width} * scene.height * scene.bytesPerPixel *
                                std::max<uint32_t>(scene.samplesPerPixel, 1);
    const uint64_t transferMicros = frameBytes / kBusBytesPerMicro;
    uint64_t us = std::max({model->ExposureMicros(), kMinReadoutMicros, transferMicros});
    if (frameRateCap > 0) us = std::max<uint64_t>(us, static_cast<uint64_t>(1e6 / frameRateCap));
    return std::chrono::microseconds(us);
  }

  // Makes the next frame ready when its time has come; otherwise tells
  // when to look again.
  bool NextFrame(Clock::time_point now, Clock::time_point* wake, uint8_t endpoint,
                 uint32_t auxBytes) {
    for (;;) {
      const bool trigger = TriggerMode();
      if (trigger && triggered.empty()) return false;
      if (!trigger && !fast) {
        if (now < nextFrameDue) {
          *wake = std::min(*wake, nextFrameDue);
          return false;
        }
        // Frames the sensor made while nobody was reading are counted too.
        AdvanceClock(now);
      }
      uint32_t number = trigger ? triggered.front() : frameCounter;
      const bool dropping = dropFrames != 0;
      if (endpoint == kImageEndpoint && !dropping && !SceneReady()) {
        // Image-endpoint frames are put together from the scene of the
        // current settings; until it is prepared the reader waits (the
        // preparer wakes the stream loop).
        preparerCv.notify_all();
        return false;
      }
      if (trigger) {
        triggered.pop_front();
      } else {
        if (!fast) nextFrameDue += FramePeriod();
        frameCounter = std::max(frameCounter, number + 1);
      }
      if (dropping) {
        --dropFrames;
        continue;
      }
      BuildFrame(number, endpoint, auxBytes);
      return true;
    }
  }

  // The sensor free-runs: in timed mode the frame counter follows the clock
  // whether or not anybody reads (register 8 shows it).
  void AdvanceClock(Clock::time_point now) {
    if (fast || !Ready() || TriggerMode() || now < nextFrameDue + FramePeriod()) return;
    const auto period = FramePeriod();
    const auto missed = (now - nextFrameDue) / period;
    nextFrameDue += missed * period;
    frameCounter += static_cast<uint32_t>(missed);
  }

  // Whether the prepared scene shows the current settings.
  bool SceneReady() const { return prepared && prepared->params() == model->Scene(); }

  void BuildFrame(uint32_t number, uint8_t endpoint, uint32_t auxBytes) {
    SceneParams scene = model->Scene();
    frame = FrameInFlight{};
    frame.active = true;
    if (endpoint == kAuxEndpoint) {
      // Header-less frames: the reader asks for exactly one frame.
      const uint32_t row = scene.width * scene.bytesPerPixel;
      scene.height = (auxBytes + row - 1) / row;
      std::vector<uint8_t> bytes = RenderFrame(scene, number);
      bytes.resize(auxBytes);
      frame.payload = std::make_shared<const FramePayload>(std::move(bytes));
    } else {
      frame.payload = std::make_shared<const FramePayload>(prepared, number);
      frame.header.assign(kFrameHeaderSize, 0);
      PutLe32(&frame.header[0], kFrameMagic);
      PutLe32(&frame.header[16], static_cast<uint32_t>(frame.payload->size()));
      PutLe32(&frame.header[20], scene.width);
      PutLe32(&frame.header[24], scene.height);
      PutLe32(&frame.header[28], scene.bytesPerPixel);
      PutLe32(&frame.header[32], number & 0xFF);  // the tag: what register 8 showed
      PutLe32(&frame.header[36], number);         // the full frame number
    }
    frame.limit = frame.size();
    if (stallFrames) {
      --stallFrames;
      frame.stalled = true;
    } else if (truncateFrames) {
      --truncateFrames;
      const size_t start = endpoint == kAuxEndpoint ? 0 : kFrameHeaderSize;
      frame.limit = std::min(frame.limit, start + truncateKeep);
    }
    frameEndpoint = endpoint;
  }

  // Makes the scene of the current settings ready while the camera is
  // armed, outside the camera lock; a reader waiting for it is woken.
  void PreparerLoop() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      const bool wanted = armed && !model->info().auxStream;
      if (!wanted) {
        preparerCv.wait(lock);  // woken by the arm request and by unplugging
        continue;
      }
      if (SceneReady()) {
        // Settings written by the host wake it; direct changes are seen on
        // the next look.
        preparerCv.wait_for(lock, kPreparerLookMs);
        continue;
      }
      const SceneParams scene = model->Scene();
      lock.unlock();
      auto next = std::make_shared<const PreparedScene>(scene);
      lock.lock();
      prepared = std::move(next);
      if (!reads.empty()) streamCv.notify_all();
    }
  }

  // Serves queued reads in order while data is there; returns the earliest
  // time something may change by itself.
  Clock::time_point ServeReads(std::vector<Outgoing>& answers) {
    Clock::time_point wake = Clock::time_point::max();
    const auto now = Clock::now();
    while (!reads.empty()) {
      PipeRead& r = reads.front();
      const bool aux = model->info().auxStream;
      if ((r.endpoint == kAuxEndpoint) != aux) break;  // this model has nothing on that pipe
      if (!aux && !armed) break;
      if (!Ready()) {  // a camera still starting sends nothing
        wake = std::min(wake, readySince);
        break;
      }
      if (frame.active && frameEndpoint != r.endpoint) frame = FrameInFlight{};
      if (!frame.active && !NextFrame(now, &wake, r.endpoint, r.capacity)) break;
      // A packet ends at the frame header, so a header never shares a read
      // with payload.
      size_t end = frame.limit;
      if (!aux && frame.position < kFrameHeaderSize)
        end = kFrameHeaderSize;
      else if (frame.stalled)
        break;
      if (frame.position >= end) break;  // truncated: the rest never comes
      const size_t count = std::min<size_t>(r.capacity, end - frame.position);
      Outgoing o = MakeAnswer(r.connection, r.id, platform::kErrorSuccess, 0);
      // A read takes header bytes or payload bytes, never both.
      const bool headerBytes = frame.position < frame.header.size();
      if (!headerBytes) {
        // The payload is shared with the answer; its bytes are made when
        // the answer goes out.
        o.source = frame.payload;
        o.offset = frame.position - frame.header.size();
        o.count = count;
      }
      o.toSegment = r.toSegment;
      o.slot = r.slot;
      std::vector<uint8_t> header = std::move(r.header);
      if (statusFaults) {
        --statusFaults;
        PutLe32(&header[14], faultStatus);
        PutLe32(&header[18], faultUsbStatus);
      }
      if (r.ioctl == kIoctlDirectPipe) {
        o.echo = std::move(header);
        o.header.bytes = static_cast<uint32_t>(count);
      } else {
        o.out = std::move(header);
        PutLe32(&o.out[30], kTransferHeaderSize);
        PutLe32(&o.out[34], static_cast<uint32_t>(count));
        o.header.bytes = static_cast<uint32_t>(kTransferHeaderSize + count);
      }
      if (headerBytes) {
        const auto from = frame.header.begin() + static_cast<std::ptrdiff_t>(frame.position);
        o.out.insert(o.out.end(), from, from + static_cast<std::ptrdiff_t>(count));
      }
      answers.push_back(std::move(o));
      reads.pop_front();
      frame.position += count;
      if (frame.position >= frame.size()) {
        ++framesServed;
        frame = FrameInFlight{};
        servedCv.notify_all();
      }
    }
    return wake;
  }

  // A trigger makes the sensor take a frame at once (register 8 counts it);
  // it waits for a reader. A few are kept; older ones are overwritten.
  void FireTriggerLocked() {
    if (!TriggerMode()) return;
    triggered.push_back(frameCounter++);
    if (triggered.size() > kTriggeredFramesKept) triggered.pop_front();
  }

  void StreamLoop() {
    std::vector<Outgoing> answers;
    std::unique_lock lock(mutex);
    while (!stopping) {
      const auto now = Clock::now();
      if (generatorPeriod.count() > 0 && now >= generatorNext) {
        FireTriggerLocked();
        generatorNext += generatorPeriod;
        if (generatorNext <= now) generatorNext = now + generatorPeriod;
      }
      Clock::time_point wake = ServeReads(answers);
      if (generatorPeriod.count() > 0) wake = std::min(wake, generatorNext);
      if (!answers.empty()) {
        lock.unlock();
        SendAll(answers);
        lock.lock();
        continue;
      }
      if (wake == Clock::time_point::max())
        streamCv.wait(lock);
      else
        streamCv.wait_until(lock, wake);
    }
  }

  // ---- fields ------------------------------------------------------------

  const std::string directory;
  CameraConfig config;
  int port = -1;
  std::string socketName;
  int listenFd = -1;
  int wakeFd = -1;
  std::thread acceptThread;
  std::thread streamThread;
  std::thread preparerThread;

  mutable std::mutex mutex;  // guards everything below
  std::condition_variable streamCv;
  std::condition_variable preparerCv;
  std::condition_variable logCv;
  std::condition_variable servedCv;
  bool plugged = false;
  bool stopping = false;
  std::unique_ptr<CameraModel> model;
  Clock::time_point readySince;
  std::vector<std::shared_ptr<Connection>> connections;
  std::vector<std::shared_ptr<Connection>> finished;
  std::shared_ptr<Connection> holder;  // the connection the camera belongs to
  std::condition_variable holdCv;      // a holder answered a revoke or went away
  uint64_t nextRevoke = 0;
  bool ignoreCancels = false;  // test fault: cancelled reads are never handed back
  std::deque<PipeRead> reads;
  bool armed = false;
  FrameInFlight frame;
  uint8_t frameEndpoint = kImageEndpoint;
  // The scene the image-endpoint frames are put together from; an older
  // one lives on while a frame made from it is being sent.
  std::shared_ptr<const PreparedScene> prepared;
  uint32_t frameCounter = 0;
  std::deque<uint32_t> triggered;
  Clock::time_point nextFrameDue;
  Clock::duration generatorPeriod{0};
  Clock::time_point generatorNext;
  bool fast = true;
  double frameRateCap = 0;
  std::vector<RequestFault> faults;
  uint32_t dropFrames = 0, stallFrames = 0, truncateFrames = 0, truncateKeep = 0;
  uint32_t statusFaults = 0, faultStatus = 0, faultUsbStatus = 0;
  bool refuseOpens = false;
  std::deque<LoggedRequest> log;
  uint64_t nextSequence = 0;
  uint64_t framesServed = 0;
};

// ---- VirtualCamera ----------------------------------------------------------

VirtualCamera::VirtualCamera(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VirtualCamera::~VirtualCamera() = default;

const CameraConfig& VirtualCamera::config() const { return impl_->config; }

int VirtualCamera::port() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->port;
}

std::string VirtualCamera::DevicePath() const {
  std::lock_guard lock(impl_->mutex);
  return std::string(wire::kPathPrefix) + impl_->socketName;
}

void VirtualCamera::FireTrigger() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->FireTriggerLocked();
  }
  impl_->streamCv.notify_all();
}

void VirtualCamera::SetTriggerGenerator(uint32_t periodMs) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->generatorPeriod = std::chrono::milliseconds(periodMs);
    impl_->generatorNext = Clock::now() + impl_->generatorPeriod;
  }
  impl_->streamCv.notify_all();
}

void VirtualCamera::SetFrameRateCap(double fps) {
  std::lock_guard lock(impl_->mutex);
  impl_->frameRateCap = fps > 0 ? fps : 0;
}

void VirtualCamera::SetFast(bool fast) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->fast = fast;
    impl_->nextFrameDue = Clock::now();
  }
  impl_->streamCv.notify_all();
}

void VirtualCamera::SetReadyDelay(uint32_t ms) {
  std::lock_guard lock(impl_->mutex);
  impl_->readySince = Clock::now() + std::chrono::milliseconds(ms);
}

void VirtualCamera::InjectFault(const RequestFault& fault) {
  std::lock_guard lock(impl_->mutex);
  if (fault.count) impl_->faults.push_back(fault);
}

void VirtualCamera::DropFrames(uint32_t n) {
  std::lock_guard lock(impl_->mutex);
  impl_->dropFrames = n;
}

void VirtualCamera::StallFrames(uint32_t n) {
  std::lock_guard lock(impl_->mutex);
  impl_->stallFrames = n;
}

void VirtualCamera::TruncateFrames(uint32_t n, uint32_t keepBytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->truncateFrames = n;
  impl_->truncateKeep = keepBytes;
}

void VirtualCamera::SetTransferStatus(uint32_t n, uint32_t status, uint32_t usbStatus) {
  std::lock_guard lock(impl_->mutex);
  impl_->statusFaults = n;
  impl_->faultStatus = status;
  impl_->faultUsbStatus = usbStatus;
}

void VirtualCamera::RefuseOpens(bool refuse) {
  std::unique_lock lock(impl_->mutex);
  impl_->refuseOpens = refuse;
  // A process that holds the camera without a handle open gives it up, so
  // that its next open is refused too.
  if (refuse) impl_->RevokeIdleHolder(lock);
}

void VirtualCamera::IgnoreCancels(bool ignore) {
  std::lock_guard lock(impl_->mutex);
  impl_->ignoreCancels = ignore;
}

void VirtualCamera::ClearFaults() {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.clear();
  impl_->dropFrames = impl_->stallFrames = impl_->truncateFrames = impl_->statusFaults = 0;
  impl_->refuseOpens = false;
  impl_->ignoreCancels = false;
}

std::vector<LoggedRequest> VirtualCamera::Log() const {
  std::lock_guard lock(impl_->mutex);
  return {impl_->log.begin(), impl_->log.end()};
}

void VirtualCamera::ClearLog() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

std::optional<LoggedRequest> VirtualCamera::WaitForRequest(
    const std::function<bool(const LoggedRequest&)>& pred, uint32_t timeoutMs) {
  std::unique_lock lock(impl_->mutex);
  // Entries are looked at once each, by sequence number: the log may be
  // cleared or lose its oldest entries meanwhile.
  uint64_t checked = 0;
  std::optional<LoggedRequest> found;
  auto scan = [&] {
    const auto& log = impl_->log;
    if (log.empty()) return false;
    size_t i = checked > log.front().sequence ? checked - log.front().sequence : 0;
    for (; i < log.size(); ++i) {
      checked = log[i].sequence + 1;
      if (pred(log[i])) {
        found = log[i];
        return true;
      }
    }
    return false;
  };
  impl_->logCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), scan);
  return found;
}

std::vector<std::pair<uint8_t, uint8_t>> VirtualCamera::FpgaWrites() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::pair<uint8_t, uint8_t>> out;
  for (const auto& r : impl_->log)
    if (r.error == platform::kErrorSuccess)
      if (auto w = FpgaWriteOf(r)) out.push_back(*w);
  return out;
}

uint8_t VirtualCamera::FpgaRegister(uint8_t reg) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->model->ReadFpga(reg);
}

void VirtualCamera::SetFpgaRegister(uint8_t reg, uint8_t value) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->model->WriteFpga(reg, value);
  }
  impl_->streamCv.notify_all();
  impl_->preparerCv.notify_all();
}

uint8_t VirtualCamera::EepromByte(uint16_t address) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->model->eeprom(address);
}

void VirtualCamera::SetEepromByte(uint16_t address, uint8_t value) {
  std::lock_guard lock(impl_->mutex);
  impl_->model->setEeprom(address, value);
}

uint8_t VirtualCamera::AuxRegister(uint8_t reg) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->model->aux(reg);
}

uint32_t VirtualCamera::IndirectRegister(uint16_t address) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->model->indirect(address);
}

uint16_t VirtualCamera::Register16(uint16_t address) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->model->register16(address);
}

SceneParams VirtualCamera::CurrentScene() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->model->Scene();
}

uint64_t VirtualCamera::FramesServed() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->framesServed;
}

uint32_t VirtualCamera::FrameCounter() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->frameCounter;
}

uint32_t VirtualCamera::OpenConnections() const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<uint32_t>(std::count_if(impl_->connections.begin(), impl_->connections.end(),
                                             [](const auto& c) { return c->handles > 0; }));
}

// ---- DeviceHost ---------------------------------------------------------------

struct DeviceHost::Impl {
  std::string dir;
  mutable std::mutex mutex;  // guards cameras
  std::vector<std::unique_ptr<VirtualCamera>> cameras;

  // Lowest port that neither this host nor another one in the directory uses
  // (a socket left behind by a killed host does not count).
  int FreePort(int avoid = -1) const {
    std::vector<int> used{avoid};
    for (const auto& c : cameras) used.push_back(c->impl_->port);
    if (DIR* d = opendir(dir.c_str())) {
      while (const dirent* e = readdir(d))
        if (auto id = wire::ParseSocketName(e->d_name))
          if (wire::IsListening(dir, e->d_name)) used.push_back(id->port);
      closedir(d);
    }
    int port = 1;
    while (std::find(used.begin(), used.end(), port) != used.end()) ++port;
    return port;
  }
};

DeviceHost::DeviceHost(std::string dir) : impl_(std::make_unique<Impl>()) {
  impl_->dir = std::move(dir);
  std::error_code ec;
  std::filesystem::create_directories(impl_->dir, ec);
}

DeviceHost::~DeviceHost() {
  std::vector<std::unique_ptr<VirtualCamera>> cameras;
  {
    std::lock_guard lock(impl_->mutex);
    cameras.swap(impl_->cameras);
  }
  cameras.clear();  // each camera unplugs itself
}

const std::string& DeviceHost::directory() const { return impl_->dir; }

VirtualCamera* DeviceHost::Attach(const CameraConfig& config) {
  std::lock_guard lock(impl_->mutex);
  auto impl = std::make_unique<VirtualCamera::Impl>(impl_->dir, config);
  impl->fast = config.fast;
  impl->frameRateCap = config.frameRateCap;
  const int port = config.port >= 0 ? config.port : impl_->FreePort();
  if (!impl->Plug(port)) return nullptr;
  impl_->cameras.push_back(std::unique_ptr<VirtualCamera>(new VirtualCamera(std::move(impl))));
  return impl_->cameras.back().get();
}

void DeviceHost::Detach(VirtualCamera& camera) {
  std::unique_ptr<VirtualCamera> gone;
  {
    std::lock_guard lock(impl_->mutex);
    auto it = std::find_if(impl_->cameras.begin(), impl_->cameras.end(),
                           [&](const auto& c) { return c.get() == &camera; });
    if (it == impl_->cameras.end()) return;
    gone = std::move(*it);
    impl_->cameras.erase(it);
  }
  gone.reset();
}

bool DeviceHost::Replug(VirtualCamera& camera, int newPort) {
  std::lock_guard lock(impl_->mutex);
  auto& impl = *camera.impl_;
  impl.Unplug();
  {
    std::lock_guard cameraLock(impl.mutex);
    impl.model->PowerOn();
    impl.frameCounter = 0;
    impl.triggered.clear();
    impl.readySince = Clock::now() + std::chrono::milliseconds(impl.config.readyDelayMs);
  }
  const int oldPort = impl.port;
  impl.port = -1;
  const int port = newPort >= 0 ? newPort : impl_->FreePort(oldPort);
  return impl.Plug(port);
}

std::vector<VirtualCamera*> DeviceHost::Cameras() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<VirtualCamera*> out;
  for (const auto& c : impl_->cameras) out.push_back(c.get());
  return out;
}

}  // namespace orvane::emu
