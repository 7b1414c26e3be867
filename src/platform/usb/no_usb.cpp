// Built without libusb: no local devices, so only virtual cameras are seen.
#include "platform/local_device.h"

namespace orvane::platform {

bool IsLocalDevicePath(std::string_view) { return false; }
std::vector<std::string> EnumerateLocalDevices(const Guid&) { return {}; }
std::unique_ptr<LocalDevice> OpenLocalDevice(const std::string&, uint32_t* error) {
  if (error) *error = 2;  // no such device
  return nullptr;
}
std::unique_ptr<LocalWatch> WatchLocalDevices(OrvaneHwnd, const Guid&) { return nullptr; }
std::vector<std::string> LocalDeviceProblems() { return {}; }

}  // namespace orvane::platform
