// Devices answered inside this process rather than by a device host: real
// cameras on the USB bus, reached through libusb when the library was built
// with it (src/platform/usb). The device channel hands a path of this kind to
// the functions below; everything above the channel sees the same handles,
// requests, error codes and notices as for a virtual camera.
//
// Built without libusb, every function here finds nothing and opens nothing.
#pragma once

#include <orvane/platform.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::platform {

struct Guid;
class Overlapped;

// One overlapped request of a local device, as its completion block sees it.
class LocalRequest {
 public:
  virtual ~LocalRequest() = default;
  // The outcome (error code, *bytes); kErrorIoIncomplete while it runs and
  // `wait` is false. With `wait` it blocks until the request is handed back.
  virtual uint32_t Result(uint32_t* bytes, bool wait) = 0;
  // Cancels the request when it still runs and returns once it is handed back.
  virtual void CancelAndWait() = 0;
  virtual bool Done() = 0;
};

// The part of a completion block (Overlapped) that a local device fills. A
// request still running when the block goes away is cancelled and waited for.
class LocalRequestSlot {
 public:
  LocalRequestSlot() = default;
  ~LocalRequestSlot() {
    if (request_) request_->CancelAndWait();
  }
  LocalRequestSlot(const LocalRequestSlot&) = delete;
  LocalRequestSlot& operator=(const LocalRequestSlot&) = delete;

  const std::shared_ptr<LocalRequest>& request() const { return request_; }
  void set(std::shared_ptr<LocalRequest> request) { request_ = std::move(request); }

 private:
  std::shared_ptr<LocalRequest> request_;
};

// One open handle on a local device; the device channel forwards a handle's
// requests here. Destruction cancels what is still pending on this handle and
// waits until it is handed back.
class LocalDevice {
 public:
  virtual ~LocalDevice() = default;
  virtual uint32_t IoControl(uint32_t code, void* in, uint32_t inLength, void* out,
                             uint32_t outLength, uint32_t* bytes) = 0;
  // The request's completion is reported through ov's event and local slot.
  virtual uint32_t IoControlAsync(uint32_t code, void* in, uint32_t inLength, void* out,
                                  uint32_t outLength, Overlapped* ov) = 0;
  virtual uint32_t GetOverlappedResult(Overlapped* ov, uint32_t* bytes, bool wait) = 0;
  virtual void CancelIo() = 0;
};

// Arrival and removal notices of local devices for one window, for as long as
// the object lives.
class LocalWatch {
 public:
  virtual ~LocalWatch() = default;
};

// True for the device paths local devices are given (whether or not such a
// device is attached).
bool IsLocalDevicePath(std::string_view path);

// Paths of the attached local devices that publish `interfaceClass`.
std::vector<std::string> EnumerateLocalDevices(const Guid& interfaceClass);

// Opens a local device path; nullptr with *error set on failure
// (kErrorFileNotFound, kErrorAccessDenied, kErrorSharingViolation, ...).
std::unique_ptr<LocalDevice> OpenLocalDevice(const std::string& path, uint32_t* error);

// nullptr when there is nothing to watch (no local backend).
std::unique_ptr<LocalWatch> WatchLocalDevices(OrvaneHwnd window, const Guid& interfaceClass);

// One line for each attached camera that this user may not open, naming the
// remedy; empty when there is none.
std::vector<std::string> LocalDeviceProblems();

}  // namespace orvane::platform
