// A camera on an emulated USB bus, for tests that run the libusb backend
// under umockdev (the process must run under umockdev-wrapper).
//
// umockdev publishes a device node in /dev/bus/usb with its sysfs entries and
// descriptors; this bridge answers the usbdevfs requests libusb sends to that
// node from a virtual camera: a vendor control transfer becomes the camera's
// control request, a bulk URB on 0x81/0x83 a pipe read into the URB's
// buffer, a discarded URB a cancelled read, clear-halt and reset the pipe and
// port resets. The virtual camera's request log is therefore the wire-level
// truth of what the backend sent, as for the socket channel. The virtual
// camera publishes itself under an interface class of its own, so that the
// SDK finds it only through USB.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emu/virtual_camera.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace orvane::test {

// How an emulated device describes itself.
struct UsbDescription {
  uint16_t vendorId = emu::kDefaultVendorId;
  uint16_t productId = 0x3170;
  uint8_t interfaceClass = 0xFF;
  std::vector<uint8_t> endpoints = {0x81};  // bulk endpoints of interface 0
  uint8_t bus = 2;
  uint8_t port = 1;  // on the root hub of `bus`
  uint8_t devnum = 3;
  uint32_t speedMbps = 5000;  // sysfs "speed": 5000 is SuperSpeed
};

// The umockdev test bed: one per test; it sets UMOCKDEV_DIR while it lives.
class UsbTestbed {
 public:
  UsbTestbed();
  ~UsbTestbed();
  UsbTestbed(const UsbTestbed&) = delete;
  UsbTestbed& operator=(const UsbTestbed&) = delete;

  // True when the process runs under umockdev-wrapper.
  static bool Available();
  UMockdevTestbed* get() const { return testbed_; }

  // A device that only shows in enumeration (no one answers its requests).
  // Returns its sysfs path.
  std::string AddDescribedDevice(const UsbDescription& d);
  void RemoveDevice(const std::string& syspath);

 private:
  UMockdevTestbed* testbed_;
};

// Counters of what the bridge saw, for assertions.
struct BridgeStats {
  uint32_t bulkSubmitted = 0;
  uint32_t bulkDiscarded = 0;  // discarded while the camera still held the read
  uint32_t controlSubmitted = 0;
  uint32_t clearHalts = 0;
  uint32_t resets = 0;
  uint32_t claimsRefused = 0;  // a second client claiming the interface
};

class UsbCameraBridge {
 public:
  // Plugs a virtual camera with `config` into `host` and shows it on the
  // emulated bus as described.
  UsbCameraBridge(UsbTestbed& testbed, emu::DeviceHost& host, emu::CameraConfig config,
                  const UsbDescription& description = {});
  ~UsbCameraBridge();
  UsbCameraBridge(const UsbCameraBridge&) = delete;
  UsbCameraBridge& operator=(const UsbCameraBridge&) = delete;

  bool ok() const;
  emu::VirtualCamera& camera() const;
  const std::string& syspath() const;

  // Pulls the device: pending URBs end with -ESHUTDOWN, later requests with
  // ENODEV, a removal uevent goes out and the node disappears.
  void Unplug();
  BridgeStats Stats() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The interface class the bridged virtual cameras publish under (not the SDK's).
extern const platform::Guid kBridgeInterfaceClass;

}  // namespace orvane::test
