// The fixed facts of the USB backend, kept apart from the libusb calls so
// that they can be checked on their own: which devices are cameras of the
// family, how their device paths look, and how libusb outcomes read as the
// error codes and speed codes the transport expects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_channel.h"

namespace orvane::platform::usb {

// The interface class under which the family's cameras are listed.
inline constexpr Guid kFamilyInterfaceClass{
    0x6D3A1F20, 0x4C8B, 0x4E71, {0x9A, 0x52, 0x0B, 0x7C, 0x3E, 0x91, 0x4D, 0x68}};

inline constexpr uint8_t kImageEndpoint = 0x81;
inline constexpr uint8_t kVendorSpecificClass = 0xFF;

// The udev rule that gives the logged-in user access to the cameras.
inline constexpr std::string_view kUdevRuleFile = "60-orvane.rules";

// True for the product ids of the camera family.
bool IsFamilyProduct(uint16_t productId);

// The vendor id cameras must carry: $ORVANE_USB_VENDOR (four hex digits, or
// "any") when set and valid, else the one the library was built with;
// nothing means any vendor.
std::optional<uint16_t> VendorFilter();
// The same decision from given texts (env value or null, build default or
// empty); for tests.
std::optional<uint16_t> VendorFilterFrom(const char* env, std::string_view buildDefault);

// Where a device sits: its bus and the chain of hub ports down to it.
struct UsbLocation {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint8_t bus = 0;
  std::vector<uint8_t> ports;  // at least one

  bool SamePlace(const UsbLocation& o) const { return bus == o.bus && ports == o.ports; }
};

// "\\?\usb#vid_2e1a&pid_3170#bus001-port2.1#{6d3a1f20-...}": the vendor digits
// at character 12 and the product digits at 21, the location as the
// instance, the family interface class last (lower case, as device paths are).
std::string FormatUsbPath(const UsbLocation& where);
// The inverse, for any interface class; nothing for other paths (a virtual
// camera's among them).
std::optional<UsbLocation> ParseUsbPath(std::string_view path, Guid* interfaceClass = nullptr);

// libusb's error numbers (enum libusb_error) and transfer states (enum
// libusb_transfer_status) as Windows error codes.
uint32_t ErrorFromLibusb(int libusbError);
uint32_t ErrorFromTransferStatus(int transferStatus);
// The driver's bus-speed code for a libusb speed (enum libusb_speed).
uint32_t SpeedCode(int libusbSpeed);

}  // namespace orvane::platform::usb
