// Real cameras through libusb-1.0.
//
// The driver's request set maps onto the camera's USB interface: a control
// request block becomes a control transfer on endpoint 0, a pipe transfer an
// asynchronous bulk transfer straight into the caller's buffer, a pipe abort
// cancels the endpoint's transfers and waits until libusb has handed each
// back, pipe and port reset become clear-halt and device reset, and the
// speed query reads the link speed.
//
// Threads and lifetimes. One libusb context per process, alive while anything
// uses it, with one event thread that runs transfer completions and hot-plug
// callbacks. A camera opened several times in this process (the stream handle
// and the short-lived request handles) shares one libusb handle and one
// claimed interface. A transfer's completion runs on the event thread: it
// writes the caller's buffers and the header's status words first, then
// marks the request done and signals its event, all under the request's
// lock, so nothing touches a caller's memory after the request is handed back.
// The event thread never owns a camera or the context, so it never has to
// wait for itself.
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/debug.h"
#include "platform/device_channel.h"
#include "platform/local_device.h"
#include "platform/usb/usb_support.h"

namespace orvane::platform {
namespace usb {
namespace {

constexpr uint32_t kIoctlControl = 0x220020;
constexpr uint32_t kIoctlBufferedPipe = 0x220024;
constexpr uint32_t kIoctlPipeReset = 0x22002C;
constexpr uint32_t kIoctlPortReset = 0x220030;
constexpr uint32_t kIoctlPipeAbort = 0x220044;
constexpr uint32_t kIoctlDirectPipe = 0x22004B;
constexpr uint32_t kIoctlSpeed = 0x22004C;

constexpr uint32_t kHeaderSize = 38;
constexpr size_t kSetupSize = LIBUSB_CONTROL_SETUP_SIZE;
// Header fields.
constexpr size_t kTimeoutAt = 8;
constexpr size_t kEndpointAt = 13;
constexpr size_t kStatusAt = 14;
constexpr size_t kUsbStatusAt = 18;
constexpr size_t kDataOffsetAt = 30;
constexpr size_t kDataLengthAt = 34;

// A synchronous request the camera leaves unanswered this long is cancelled.
constexpr auto kSyncLimit = std::chrono::seconds(30);
// A control request whose header gives no time-out gets this one.
constexpr unsigned kDefaultControlTimeoutMs = 5000;
constexpr unsigned kMaxControlTimeoutMs = 600000;
// How often a wait for a cancelled transfer says that it is still waiting.
constexpr auto kCancelReport = std::chrono::seconds(5);
constexpr const char* kLog = "platform";

uint32_t Le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

class SharedDevice;

// ---- Requests -------------------------------------------------------------

// One request of a camera: a libusb transfer in flight, or a request that was
// done at once (reset, abort, speed, or a refused one).
class Request final : public LocalRequest {
 public:
  enum class Kind { Immediate, Control, Direct, Buffered };

  Request(Kind kind, uint64_t owner, uint8_t endpoint, Event* event)
      : kind_(kind), owner_(owner), endpoint_(endpoint), event_(event) {}
  ~Request() override {
    if (transfer_) libusb_free_transfer(transfer_);
  }

  Kind kind() const { return kind_; }
  uint64_t owner() const { return owner_; }
  uint8_t endpoint() const { return endpoint_; }

  uint32_t Result(uint32_t* bytes, bool wait) override {
    std::unique_lock lock(mutex_);
    if (!done_) {
      if (!wait) {
        if (bytes) *bytes = 0;
        return kErrorIoIncomplete;
      }
      cv_.wait(lock, [this] { return done_; });
    }
    if (bytes) *bytes = bytes_;
    return error_;
  }

  bool Done() override {
    std::lock_guard lock(mutex_);
    return done_;
  }

  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return done_; });
  }

  // Waits until the request is handed back. libusb gives back every
  // submitted transfer, a cancelled one at once, through the event thread
  // that runs while the camera is open.
  void WaitDone() {
    std::unique_lock lock(mutex_);
    while (!cv_.wait_for(lock, kCancelReport, [this] { return done_; }))
      DebugLog(kLog, "still waiting for a cancelled USB transfer on endpoint 0x%02x", endpoint_);
  }

  void Cancel();
  void CancelAndWait() override {
    Cancel();
    WaitDone();
  }

  // Completes the request with a final outcome.
  void Complete(uint32_t error, uint32_t bytes) {
    std::lock_guard lock(mutex_);
    error_ = error;
    bytes_ = bytes;
    done_ = true;
    cv_.notify_all();
    if (event_) event_->Set();
  }

  // Transfer set-up, before Submit.
  libusb_transfer* transfer_ = nullptr;
  SharedDevice* device_ = nullptr;         // valid while the transfer is in flight
  std::weak_ptr<SharedDevice> deviceRef_;  // for a cancel from another thread
  std::vector<uint8_t> controlBuffer_;     // setup packet and data of a control transfer
  uint8_t* header_ = nullptr;              // receives the status words
  uint8_t* dataOut_ = nullptr;             // control IN: where the answer goes
  uint32_t dataOffset_ = 0;                // control: byte count = offset + data
  bool controlIn_ = false;

  // Submits the transfer; false (and the request complete) when libusb
  // refused it or it was cancelled before it could start.
  bool Submit();
  // The completion of the transfer, on the event thread.
  void Finish();

 private:
  const Kind kind_;
  const uint64_t owner_;
  const uint8_t endpoint_;
  Event* const event_;

  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool submitted_ = false;
  bool cancelRequested_ = false;
  uint32_t error_ = kErrorSuccess;
  uint32_t bytes_ = 0;
};

void LIBUSB_CALL OnTransferDone(libusb_transfer* transfer);

// ---- Context --------------------------------------------------------------

struct Watcher {
  OrvaneHwnd window;
};

// The process's libusb context, its event thread and its hot-plug callback.
class Context {
 public:
  // The context, started when needed; nullptr when libusb cannot start.
  static std::shared_ptr<Context> Get();
  explicit Context(libusb_context* ctx) : ctx_(ctx) {}
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  libusb_context* get() const { return ctx_; }

  // Starts the event thread when it does not run yet.
  void EnsureEventThread();
  bool AddWatcher(Watcher* w);
  void RemoveWatcher(Watcher* w);

  // The shared handle of the camera at `where` (`path` is its device path).
  std::shared_ptr<SharedDevice> Open(const std::shared_ptr<Context>& self, const UsbLocation& where,
                                     const std::string& path, uint32_t* error);
  void Forget(const std::string& path, const SharedDevice* device);
  // True when this process has the camera at `path` open.
  bool IsOpen(const std::string& path);

 private:
  static int LIBUSB_CALL OnHotplug(libusb_context* ctx, libusb_device* dev,
                                   libusb_hotplug_event event, void* user);
  void EventLoop();

  libusb_context* const ctx_;
  std::mutex threadMutex_;  // guards thread_ and the hot-plug registration
  std::thread thread_;
  std::atomic<bool> stop_{false};
  bool hotplugRegistered_ = false;
  libusb_hotplug_callback_handle hotplug_{};

  // Taken by the hot-plug callback on the event thread: nothing is done
  // under it that waits for that thread.
  std::mutex watchersMutex_;
  std::vector<Watcher*> watchers_;

  // Guards devices_; libusb handles are opened and closed under it, never
  // taken on the event thread.
  std::mutex devicesMutex_;
  std::map<std::string, std::weak_ptr<SharedDevice>> devices_;
};

// ---- One opened camera ----------------------------------------------------

class SharedDevice {
 public:
  SharedDevice(std::shared_ptr<Context> context, libusb_device_handle* handle, int interface,
               std::vector<uint8_t> inEndpoints, std::string path)
      : context_(std::move(context)),
        handle_(handle),
        interface_(interface),
        inEndpoints_(std::move(inEndpoints)),
        path_(std::move(path)) {}

  ~SharedDevice() {
    CancelWhere([](const Request&) { return true; });
    libusb_release_interface(handle_, interface_);
    context_->Forget(path_, this);
    libusb_close(handle_);
  }
  SharedDevice(const SharedDevice&) = delete;
  SharedDevice& operator=(const SharedDevice&) = delete;

  libusb_device_handle* handle() const { return handle_; }
  libusb_device* device() const { return libusb_get_device(handle_); }
  bool HasInEndpoint(uint8_t endpoint) const {
    return std::find(inEndpoints_.begin(), inEndpoints_.end(), endpoint) != inEndpoints_.end();
  }

  // Starts a transfer; the request is complete on return when it failed.
  void Submit(const std::shared_ptr<Request>& r) {
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(r);
    }
    if (!r->Submit()) Remove(r.get());
  }

  // Called on the event thread when a transfer is handed back.
  void Finished(Request* r) {
    const std::shared_ptr<Request> keep = Remove(r);
    r->Finish();
  }

  // Cancels the pending transfers `match` selects and waits until each has
  // been handed back.
  template <class Match>
  void CancelWhere(Match match) {
    std::vector<std::shared_ptr<Request>> hit;
    {
      std::lock_guard lock(mutex_);
      for (const auto& r : pending_)
        if (match(*r)) hit.push_back(r);
    }
    for (const auto& r : hit) r->Cancel();
    for (const auto& r : hit) r->WaitDone();
  }

 private:
  std::shared_ptr<Request> Remove(const Request* r) {
    std::lock_guard lock(mutex_);
    auto it =
        std::find_if(pending_.begin(), pending_.end(), [r](const auto& p) { return p.get() == r; });
    if (it == pending_.end()) return nullptr;
    std::shared_ptr<Request> keep = std::move(*it);
    pending_.erase(it);
    return keep;
  }

  const std::shared_ptr<Context> context_;
  libusb_device_handle* const handle_;
  const int interface_;
  const std::vector<uint8_t> inEndpoints_;
  const std::string path_;
  std::mutex mutex_;  // guards pending_
  std::vector<std::shared_ptr<Request>> pending_;
};

void Request::Cancel() {
  {
    std::lock_guard lock(mutex_);
    if (done_) return;
    if (!submitted_) {
      cancelRequested_ = true;
      return;
    }
  }
  // Holding the camera keeps its libusb handle open for the call; a transfer
  // that completed meanwhile is simply not found.
  if (const auto device = deviceRef_.lock()) libusb_cancel_transfer(transfer_);
}

bool Request::Submit() {
  int rc;
  {
    std::lock_guard lock(mutex_);
    if (cancelRequested_) {
      rc = LIBUSB_ERROR_INTERRUPTED;
    } else {
      rc = libusb_submit_transfer(transfer_);
      submitted_ = rc == LIBUSB_SUCCESS;
    }
  }
  if (rc == LIBUSB_SUCCESS) return true;
  if (header_) {
    PutLe32(header_ + kStatusAt, ErrorFromLibusb(rc));
    PutLe32(header_ + kUsbStatusAt, static_cast<uint32_t>(-rc));
  }
  Complete(ErrorFromLibusb(rc), 0);
  return false;
}

void Request::Finish() {
  const libusb_transfer* t = transfer_;
  const uint32_t error = ErrorFromTransferStatus(t->status);
  const uint32_t actual = t->actual_length > 0 ? static_cast<uint32_t>(t->actual_length) : 0;
  uint32_t bytes = actual;
  switch (kind_) {
    case Kind::Control:
      if (controlIn_ && error == kErrorSuccess)
        std::memcpy(dataOut_, controlBuffer_.data() + kSetupSize, actual);
      bytes = dataOffset_ + actual;
      break;
    case Kind::Buffered:
      PutLe32(header_ + kDataOffsetAt, kHeaderSize);
      PutLe32(header_ + kDataLengthAt, actual);
      bytes = kHeaderSize + actual;
      break;
    default:
      break;
  }
  if (header_) {
    PutLe32(header_ + kStatusAt, error);
    PutLe32(header_ + kUsbStatusAt, error == kErrorSuccess ? 0 : static_cast<uint32_t>(t->status));
  }
  Complete(error, bytes);
}

void LIBUSB_CALL OnTransferDone(libusb_transfer* transfer) {
  auto* r = static_cast<Request*>(transfer->user_data);
  r->device_->Finished(r);
}

// ---- Camera recognition ---------------------------------------------------

struct CameraInterface {
  int number = -1;
  std::vector<uint8_t> inEndpoints;  // bulk IN endpoints, 0x81 among them
};

// The vendor-specific interface with the bulk IN image endpoint 0x81.
std::optional<CameraInterface> FindCameraInterface(libusb_device* dev) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(dev, &config) != LIBUSB_SUCCESS &&
      libusb_get_config_descriptor(dev, 0, &config) != LIBUSB_SUCCESS)
    return std::nullopt;
  std::optional<CameraInterface> found;
  for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
    const libusb_interface& itf = config->interface[i];
    if (itf.num_altsetting < 1) continue;
    const libusb_interface_descriptor& alt = itf.altsetting[0];
    if (alt.bInterfaceClass != kVendorSpecificClass) continue;
    CameraInterface ci;
    ci.number = alt.bInterfaceNumber;
    for (int e = 0; e < alt.bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor& ep = alt.endpoint[e];
      if ((ep.bmAttributes & 0x03) == LIBUSB_TRANSFER_TYPE_BULK &&
          (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN))
        ci.inEndpoints.push_back(ep.bEndpointAddress);
    }
    if (std::find(ci.inEndpoints.begin(), ci.inEndpoints.end(), kImageEndpoint) !=
        ci.inEndpoints.end())
      found = std::move(ci);
  }
  libusb_free_config_descriptor(config);
  return found;
}

bool IsWantedProduct(const libusb_device_descriptor& d) {
  const auto vendor = VendorFilter();
  return IsFamilyProduct(d.idProduct) && (!vendor || *vendor == d.idVendor);
}

std::optional<UsbLocation> LocationOf(libusb_device* dev, const libusb_device_descriptor& d) {
  uint8_t ports[8];
  const int n = libusb_get_port_numbers(dev, ports, sizeof ports);
  if (n <= 0) return std::nullopt;
  UsbLocation where;
  where.vendorId = d.idVendor;
  where.productId = d.idProduct;
  where.bus = libusb_get_bus_number(dev);
  where.ports.assign(ports, ports + n);
  return where;
}

// The attached cameras of the family, in bus and port order.
struct Found {
  UsbLocation where;
  libusb_device* dev;  // referenced by the list it came from
};

class DeviceList {
 public:
  explicit DeviceList(libusb_context* ctx) {
    const ssize_t n = libusb_get_device_list(ctx, &list_);
    if (n < 0) {
      list_ = nullptr;
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device_descriptor d;
      if (libusb_get_device_descriptor(list_[i], &d) != LIBUSB_SUCCESS || !IsWantedProduct(d))
        continue;
      const auto where = LocationOf(list_[i], d);
      if (!where || !FindCameraInterface(list_[i])) continue;
      cameras_.push_back({*where, list_[i]});
    }
    std::sort(cameras_.begin(), cameras_.end(), [](const Found& a, const Found& b) {
      return a.where.bus != b.where.bus ? a.where.bus < b.where.bus : a.where.ports < b.where.ports;
    });
  }
  ~DeviceList() {
    if (list_) libusb_free_device_list(list_, 1);
  }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;

  const std::vector<Found>& cameras() const { return cameras_; }

 private:
  libusb_device** list_ = nullptr;
  std::vector<Found> cameras_;
};

// ---- Context implementation -----------------------------------------------

std::shared_ptr<Context> Context::Get() {
  static std::mutex mutex;
  static std::weak_ptr<Context> current;
  std::lock_guard lock(mutex);
  if (auto c = current.lock()) return c;
  libusb_context* ctx = nullptr;
  if (libusb_init(&ctx) != LIBUSB_SUCCESS) return nullptr;
  auto c = std::make_shared<Context>(ctx);
  current = c;
  return c;
}

Context::~Context() {
  {
    std::lock_guard lock(threadMutex_);
    if (hotplugRegistered_) libusb_hotplug_deregister_callback(ctx_, hotplug_);
    if (thread_.joinable()) {
      stop_ = true;
      libusb_interrupt_event_handler(ctx_);
    }
  }
  if (thread_.joinable()) thread_.join();
  libusb_exit(ctx_);
}

void Context::EnsureEventThread() {
  std::lock_guard lock(threadMutex_);
  if (!thread_.joinable()) thread_ = std::thread([this] { EventLoop(); });
}

void Context::EventLoop() {
  while (!stop_) {
    // The time-out only bounds how long a stop could go unseen; stopping
    // interrupts the wait at once.
    timeval tv{1, 0};
    libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
  }
}

bool Context::AddWatcher(Watcher* w) {
  {
    std::lock_guard lock(threadMutex_);
    if (!hotplugRegistered_) {
      if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) return false;
      const auto vendor = VendorFilter();
      const int rc = libusb_hotplug_register_callback(
          ctx_,
          static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                            LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
          static_cast<libusb_hotplug_flag>(0), vendor ? *vendor : LIBUSB_HOTPLUG_MATCH_ANY,
          LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &Context::OnHotplug, this, &hotplug_);
      if (rc != LIBUSB_SUCCESS) return false;
      hotplugRegistered_ = true;
    }
  }
  EnsureEventThread();
  std::lock_guard lock(watchersMutex_);
  watchers_.push_back(w);
  return true;
}

void Context::RemoveWatcher(Watcher* w) {
  std::lock_guard lock(watchersMutex_);
  std::erase(watchers_, w);
}

int LIBUSB_CALL Context::OnHotplug(libusb_context*, libusb_device* dev, libusb_hotplug_event event,
                                   void* user) {
  auto* self = static_cast<Context*>(user);
  libusb_device_descriptor d;
  if (libusb_get_device_descriptor(dev, &d) != LIBUSB_SUCCESS || !IsWantedProduct(d)) return 0;
  const bool arrival = event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED;
  // A departed device's descriptors may be gone; its product id is enough.
  if (arrival && !FindCameraInterface(dev)) return 0;
  DebugLog(kLog, "USB camera %04x:%04x %s", d.idVendor, d.idProduct, arrival ? "arrived" : "left");
  std::lock_guard lock(self->watchersMutex_);
  for (Watcher* w : self->watchers_)
    OrvanePlatform_PostMessage(w->window, ORVANE_WM_DEVICECHANGE,
                               arrival ? ORVANE_DBT_DEVICEARRIVAL : ORVANE_DBT_DEVICEREMOVECOMPLETE,
                               0);
  return 0;
}

std::shared_ptr<SharedDevice> Context::Open(const std::shared_ptr<Context>& self,
                                            const UsbLocation& where, const std::string& path,
                                            uint32_t* error) {
  EnsureEventThread();
  DeviceList list(ctx_);
  const Found* found = nullptr;
  for (const Found& f : list.cameras())
    if (f.where.SamePlace(where) && f.where.vendorId == where.vendorId &&
        f.where.productId == where.productId)
      found = &f;
  if (!found) {
    *error = kErrorFileNotFound;
    return nullptr;
  }
  // Declared before the lock: should this be the last reference, the old
  // camera closes after the lock is released (closing takes the lock).
  std::shared_ptr<SharedDevice> known;
  std::lock_guard lock(devicesMutex_);
  if (auto it = devices_.find(path); it != devices_.end()) {
    known = it->second.lock();
    // The same device object: still the camera this process opened, not
    // another one plugged in at the same port since.
    if (known && known->device() == found->dev) return known;
  }
  const auto itf = FindCameraInterface(found->dev);
  if (!itf) {
    *error = kErrorFileNotFound;
    return nullptr;
  }
  libusb_device_handle* handle = nullptr;
  int rc = libusb_open(found->dev, &handle);
  if (rc != LIBUSB_SUCCESS) {
    *error = rc == LIBUSB_ERROR_NO_DEVICE ? kErrorFileNotFound : ErrorFromLibusb(rc);
    if (rc == LIBUSB_ERROR_ACCESS)
      DebugLog(kLog, "no permission to open the USB camera %s; install the udev rule %.*s",
               path.c_str(), static_cast<int>(kUdevRuleFile.size()), kUdevRuleFile.data());
    return nullptr;
  }
  rc = libusb_claim_interface(handle, itf->number);
  if (rc != LIBUSB_SUCCESS) {
    libusb_close(handle);
    // Another program holding the interface is the usual reason.
    *error = rc == LIBUSB_ERROR_NO_DEVICE ? kErrorFileNotFound : ErrorFromLibusb(rc);
    return nullptr;
  }
  auto shared = std::make_shared<SharedDevice>(self, handle, itf->number, itf->inEndpoints, path);
  devices_[path] = shared;
  return shared;
}

void Context::Forget(const std::string& path, const SharedDevice* device) {
  std::lock_guard lock(devicesMutex_);
  auto it = devices_.find(path);
  if (it == devices_.end()) return;
  // Only this device's entry: the path may belong to a newer one by now.
  const auto current = it->second.lock();
  if (!current || current.get() == device) devices_.erase(it);
}

bool Context::IsOpen(const std::string& path) {
  std::lock_guard lock(devicesMutex_);
  auto it = devices_.find(path);
  return it != devices_.end() && !it->second.expired();
}

// ---- Handles --------------------------------------------------------------

class UsbHandle final : public LocalDevice {
 public:
  explicit UsbHandle(std::shared_ptr<SharedDevice> device) : device_(std::move(device)) {
    static std::atomic<uint64_t> nextId{1};
    id_ = nextId++;
  }
  ~UsbHandle() override { CancelIo(); }

  uint32_t IoControl(uint32_t code, void* in, uint32_t inLength, void* out, uint32_t outLength,
                     uint32_t* bytes) override {
    const auto r = Issue(code, in, inLength, out, outLength, nullptr);
    if (!r->WaitFor(kSyncLimit)) r->CancelAndWait();
    return r->Result(bytes, true);
  }

  uint32_t IoControlAsync(uint32_t code, void* in, uint32_t inLength, void* out, uint32_t outLength,
                          Overlapped* ov) override {
    if (!ov) return kErrorInvalidParameter;
    LocalRequestSlot& slot = ov->local();
    if (slot.request() && !slot.request()->Done()) return kErrorInvalidParameter;  // in use
    ov->event().Reset();
    const auto r = Issue(code, in, inLength, out, outLength, &ov->event());
    slot.set(r);
    if (!r->Done()) return kErrorIoPending;
    // Done at once: its own outcome (0 when it succeeded).
    return r->Result(nullptr, false);
  }

  uint32_t GetOverlappedResult(Overlapped* ov, uint32_t* bytes, bool wait) override {
    if (bytes) *bytes = 0;
    if (!ov || !ov->local().request()) return kErrorInvalidParameter;
    return ov->local().request()->Result(bytes, wait);
  }

  void CancelIo() override {
    device_->CancelWhere([this](const Request& r) { return r.owner() == id_; });
  }

 private:
  std::shared_ptr<Request> Immediate(uint32_t error, uint32_t bytes, Event* event) {
    auto r = std::make_shared<Request>(Request::Kind::Immediate, id_, 0, event);
    r->Complete(error, bytes);
    return r;
  }

  std::shared_ptr<Request> NewTransfer(Request::Kind kind, uint8_t endpoint, Event* event) {
    auto r = std::make_shared<Request>(kind, id_, endpoint, event);
    r->transfer_ = libusb_alloc_transfer(0);
    r->device_ = device_.get();
    r->deviceRef_ = device_;
    return r;
  }

  // Starts (or runs) one request; the result is complete unless a transfer
  // was submitted.
  std::shared_ptr<Request> Issue(uint32_t code, void* inPtr, uint32_t inLength, void* outPtr,
                                 uint32_t outLength, Event* event) {
    auto* in = static_cast<uint8_t*>(inPtr);
    auto* out = static_cast<uint8_t*>(outPtr);
    if ((inLength && !in) || (outLength && !out) || inLength > INT_MAX || outLength > INT_MAX)
      return Immediate(kErrorInvalidParameter, 0, event);
    libusb_device_handle* h = device_->handle();
    switch (code) {
      case kIoctlControl:
        return Control(in, inLength, out, outLength, event);
      case kIoctlDirectPipe: {
        if (inLength < kHeaderSize || outLength == 0 || !device_->HasInEndpoint(in[kEndpointAt]))
          return Immediate(kErrorInvalidParameter, 0, event);
        auto r = NewTransfer(Request::Kind::Direct, in[kEndpointAt], event);
        if (!r->transfer_) return Immediate(8, 0, event);
        r->header_ = in;
        libusb_fill_bulk_transfer(r->transfer_, h, in[kEndpointAt], out,
                                  static_cast<int>(outLength), OnTransferDone, r.get(), 0);
        device_->Submit(r);
        return r;
      }
      case kIoctlBufferedPipe: {
        if (inLength < kHeaderSize || outLength <= kHeaderSize ||
            !device_->HasInEndpoint(in[kEndpointAt]))
          return Immediate(kErrorInvalidParameter, 0, event);
        if (out != in) std::memcpy(out, in, kHeaderSize);
        auto r = NewTransfer(Request::Kind::Buffered, in[kEndpointAt], event);
        if (!r->transfer_) return Immediate(8, 0, event);
        r->header_ = out;
        libusb_fill_bulk_transfer(r->transfer_, h, in[kEndpointAt], out + kHeaderSize,
                                  static_cast<int>(outLength - kHeaderSize), OnTransferDone,
                                  r.get(), 0);
        device_->Submit(r);
        return r;
      }
      case kIoctlPipeAbort: {
        if (inLength < 1) return Immediate(kErrorInvalidParameter, 0, event);
        const uint8_t endpoint = in[0];
        device_->CancelWhere([endpoint](const Request& r) {
          return r.kind() != Request::Kind::Control && r.endpoint() == endpoint;
        });
        return Immediate(kErrorSuccess, 0, event);
      }
      case kIoctlPipeReset: {
        if (inLength < 1) return Immediate(kErrorInvalidParameter, 0, event);
        return Immediate(ErrorFromLibusb(libusb_clear_halt(h, in[0])), 0, event);
      }
      case kIoctlPortReset: {
        // What is in flight does not survive the reset; hand it back first.
        device_->CancelWhere([](const Request&) { return true; });
        const int rc = libusb_reset_device(h);
        // NOT_FOUND: the camera came back as another device; this handle is stale.
        return Immediate(
            rc == LIBUSB_ERROR_NOT_FOUND ? kErrorDeviceNotConnected : ErrorFromLibusb(rc), 0,
            event);
      }
      case kIoctlSpeed: {
        if (outLength < 4) return Immediate(kErrorInvalidParameter, 0, event);
        PutLe32(out, SpeedCode(libusb_get_device_speed(device_->device())));
        return Immediate(kErrorSuccess, 4, event);
      }
      default:
        return Immediate(kErrorInvalidParameter, 0, event);
    }
  }

  // A control request block: 38-byte header, then the data area the header
  // points at (64 bytes in every block the transport builds).
  std::shared_ptr<Request> Control(uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t outLength,
                                   Event* event) {
    if (inLength < kHeaderSize || !out || outLength < kHeaderSize)
      return Immediate(kErrorInvalidParameter, 0, event);
    const uint32_t dataOffset = Le32(in + kDataOffsetAt);
    const uint32_t dataLength = Le32(in + kDataLengthAt);
    const bool deviceToHost = (in[0] & LIBUSB_ENDPOINT_IN) != 0;
    // The data area must lie inside the block, and inside the output for an
    // answer; a wire request carries at most 64 KiB - 1.
    if (dataOffset < kHeaderSize || dataLength > 0xFFFF || dataOffset > inLength ||
        dataLength > inLength - dataOffset ||
        (deviceToHost && (dataOffset > outLength || dataLength > outLength - dataOffset)))
      return Immediate(kErrorInvalidParameter, 0, event);
    uint32_t seconds = Le32(in + kTimeoutAt);
    unsigned timeoutMs = seconds == 0 ? kDefaultControlTimeoutMs
                                      : static_cast<unsigned>(std::min<uint64_t>(
                                            uint64_t{seconds} * 1000, kMaxControlTimeoutMs));
    if (out != in) std::memcpy(out, in, kHeaderSize);
    auto r = NewTransfer(Request::Kind::Control, 0, event);
    if (!r->transfer_) return Immediate(8, 0, event);
    r->header_ = out;
    r->dataOut_ = out + dataOffset;
    r->dataOffset_ = dataOffset;
    r->controlIn_ = deviceToHost;
    r->controlBuffer_.assign(kSetupSize + dataLength, 0);
    libusb_fill_control_setup(r->controlBuffer_.data(), in[0], in[1], Le16(in + 2), Le16(in + 4),
                              static_cast<uint16_t>(dataLength));
    if (!deviceToHost && dataLength)
      std::memcpy(r->controlBuffer_.data() + kSetupSize, in + dataOffset, dataLength);
    libusb_fill_control_transfer(r->transfer_, device_->handle(), r->controlBuffer_.data(),
                                 OnTransferDone, r.get(), timeoutMs);
    device_->Submit(r);
    return r;
  }

  std::shared_ptr<SharedDevice> device_;
  uint64_t id_ = 0;
};

class UsbWatch final : public LocalWatch {
 public:
  UsbWatch(std::shared_ptr<Context> context, OrvaneHwnd window)
      : context_(std::move(context)), watcher_{window} {}
  bool Start() { return context_->AddWatcher(&watcher_); }
  ~UsbWatch() override { context_->RemoveWatcher(&watcher_); }

 private:
  std::shared_ptr<Context> context_;
  Watcher watcher_;
};

}  // namespace
}  // namespace usb

// ---- The channel's entry points -------------------------------------------

bool IsLocalDevicePath(std::string_view path) { return usb::ParseUsbPath(path).has_value(); }

std::vector<std::string> EnumerateLocalDevices(const Guid& interfaceClass) {
  if (!(interfaceClass == usb::kFamilyInterfaceClass)) return {};
  const auto context = usb::Context::Get();
  if (!context) return {};
  usb::DeviceList list(context->get());
  std::vector<std::string> paths;
  for (const auto& f : list.cameras()) paths.push_back(usb::FormatUsbPath(f.where));
  return paths;
}

std::unique_ptr<LocalDevice> OpenLocalDevice(const std::string& path, uint32_t* error) {
  uint32_t scratch = 0;
  if (!error) error = &scratch;
  Guid interfaceClass;
  const auto where = usb::ParseUsbPath(path, &interfaceClass);
  if (!where || !(interfaceClass == usb::kFamilyInterfaceClass)) {
    *error = kErrorFileNotFound;
    return nullptr;
  }
  const auto context = usb::Context::Get();
  if (!context) {
    *error = kErrorFileNotFound;
    return nullptr;
  }
  // Opened under its canonical spelling, so that every handle of one camera
  // shares one libusb handle.
  const std::string canonical = usb::FormatUsbPath(*where);
  auto shared = context->Open(context, *where, canonical, error);
  if (!shared) return nullptr;
  *error = kErrorSuccess;
  return std::make_unique<usb::UsbHandle>(std::move(shared));
}

std::unique_ptr<LocalWatch> WatchLocalDevices(OrvaneHwnd window, const Guid& interfaceClass) {
  if (!(interfaceClass == usb::kFamilyInterfaceClass)) return nullptr;
  auto context = usb::Context::Get();
  if (!context) return nullptr;
  auto watch = std::make_unique<usb::UsbWatch>(std::move(context), window);
  if (!watch->Start()) return nullptr;
  return watch;
}

std::vector<std::string> LocalDeviceProblems() {
  const auto context = usb::Context::Get();
  if (!context) return {};
  usb::DeviceList list(context->get());
  std::vector<std::string> problems;
  for (const auto& f : list.cameras()) {
    const std::string path = usb::FormatUsbPath(f.where);
    if (context->IsOpen(path)) continue;
    libusb_device_handle* handle = nullptr;
    const int rc = libusb_open(f.dev, &handle);
    if (rc == LIBUSB_SUCCESS) {
      libusb_close(handle);
      continue;
    }
    if (rc != LIBUSB_ERROR_ACCESS) continue;
    std::string ports;
    for (const uint8_t p : f.where.ports) ports += (ports.empty() ? "" : ".") + std::to_string(p);
    char text[320];
    std::snprintf(text, sizeof text,
                  "USB camera %04x:%04x on bus %03u port %s cannot be opened: permission denied. "
                  "Install the udev rule %.*s (cmake --install puts it in place), reload the "
                  "rules and plug the camera in again.",
                  f.where.vendorId, f.where.productId, static_cast<unsigned>(f.where.bus),
                  ports.c_str(), static_cast<int>(usb::kUdevRuleFile.size()),
                  usb::kUdevRuleFile.data());
    problems.emplace_back(text);
  }
  return problems;
}

}  // namespace orvane::platform
