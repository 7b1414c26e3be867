#include "sensors/sensor_vk7a.h"

namespace orvane::sensors {

namespace {
constexpr uint8_t kRegReady = 0x16;
constexpr uint8_t kRegGain = 0x92;
constexpr uint8_t kRegExposure[3] = {0xE2, 0xE3, 0xE4};
constexpr int kReadyReads = 10;
constexpr uint32_t kReadyIntervalMs = 1000;

int64_t RoundUp(int64_t value, int64_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}
}  // namespace

CSensorVK7A::CSensorVK7A(transport::CControllerBase* controllerInterface, uint8_t bus)
    : CSensorVK7A(controllerInterface, bus, "CSensorVK7A") {}

CSensorVK7A::CSensorVK7A(transport::CControllerBase* controllerInterface, uint8_t bus,
                         const char* className)
    : CImageSensor(controllerInterface, bus, className) {}

void CSensorVK7A::WaitUntilReady() {
  // A camera that never reports ready is still opened: the firmware may
  // simply not set the flag, and the stream will tell.
  for (int read = 0; read < kReadyReads; ++read) {
    uint8_t ready = 0;
    if (ReadFpga(kRegReady, &ready) != 0 && ready != 0) return;
    SleepMs(kReadyIntervalMs);
  }
}

int CSensorVK7A::Initialize() {
  WaitUntilReady();
  uint32_t counts = 0;
  GetExposureCounts(&counts);
  params_.exposureCounts.current = static_cast<int32_t>(counts);
  params_.exposureCounts.defaultValue = static_cast<int32_t>(counts);
  SetGain(params_.gain.defaultValue);
  SetMirrorH(params_.mirrorHDefault);
  SetMirrorV(params_.mirrorVDefault);
  SetWindow(0, params_.effectiveWidth, 0, params_.effectiveHeight, 0);
  return 1;
}

bool CSensorVK7A::RoundWindow(int32_t& x, int32_t& width, int32_t& y, int32_t& height) const {
  // Negative positions and empty windows would make a frame of no or
  // negative size further up; they are refused like windows that overflow.
  if (x < 0 || y < 0 || width <= 0 || height <= 0) return false;
  const int64_t rx = RoundUp(x, 4);
  const int64_t rw = RoundUp(width, 4);
  const int64_t ry = RoundUp(y, 2);
  const int64_t rh = RoundUp(height, 2);
  if (rx + rw > params_.maxWidth || ry + rh > params_.maxHeight) return false;
  x = static_cast<int32_t>(rx);
  width = static_cast<int32_t>(rw);
  y = static_cast<int32_t>(ry);
  height = static_cast<int32_t>(rh);
  return true;
}

int CSensorVK7A::SetWindow(int32_t x, int32_t width, int32_t y, int32_t height,
                           int32_t /*readoutMode*/) {
  if (!RoundWindow(x, width, y, height)) return 0;
  StoreWindow(x, width, y, height);
  return 1;
}

void CSensorVK7A::WriteExposureRegisters(uint32_t counts) {
  for (int i = 0; i < 3; ++i) {
    WriteFpga(kRegExposure[i], static_cast<uint8_t>(counts >> (8 * i)));
  }
}

int CSensorVK7A::SetExposureCounts(uint32_t counts) {
  WriteExposureRegisters(counts);
  return 1;
}

int CSensorVK7A::GetExposureCounts(uint32_t* counts) {
  uint32_t value = 0;
  for (int i = 0; i < 3; ++i) {
    uint8_t byte = 0;
    if (ReadFpga(kRegExposure[i], &byte) != 0) value |= static_cast<uint32_t>(byte) << (8 * i);
  }
  if (counts != nullptr) *counts = value;
  return 1;
}

int CSensorVK7A::SetGain(int32_t value) {
  const uint8_t gain = static_cast<uint8_t>(value & 0xFF);
  if (WriteFpga(kRegGain, gain) == 0) return 0;
  params_.gain.current = gain;
  return 1;
}

int CSensorVK7A::GetGain(int32_t* value) {
  uint8_t gain = 0;
  if (ReadFpga(kRegGain, &gain) == 0) return 0;
  params_.gain.current = gain;
  if (value != nullptr) *value = gain;
  return 1;
}

int CSensorVK7A::SetExposureTime(int32_t units) {
  params_.exposureTime.current = units;
  // Through a 64-bit integer so that a negative time cannot make the
  // conversion to unsigned undefined; the register takes the low 24 bits.
  const int64_t counts = static_cast<int64_t>(units / 10.0 * params_.exposureScale);
  return SetExposureCounts(static_cast<uint32_t>(counts));
}

int CSensorVK7A::WriteRegister(uint32_t address, uint32_t value) {
  // FPGA registers are numbered 0-255; a larger number would silently reach
  // another register, so it is refused.
  if (address > 0xFF) return 0;
  return WriteFpga(static_cast<uint8_t>(address), static_cast<uint8_t>(value));
}

int CSensorVK7A::ReadRegister(uint32_t address, uint32_t* value) {
  if (address > 0xFF) return 0;
  uint8_t byte = 0;
  if (ReadFpga(static_cast<uint8_t>(address), &byte) == 0) return 0;
  if (value != nullptr) *value = byte;
  return 1;
}

}  // namespace orvane::sensors
