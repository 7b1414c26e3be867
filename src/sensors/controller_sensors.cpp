#include "sensors/controller_sensors.h"

#include <cstdio>

#include "sensors/sensor_family.h"

namespace orvane::sensors {

namespace {
constexpr const char* kAnalogGainLabels[8] = {"0.66", "1.85", "2.49", "3.68",
                                              "1.29", "3.70", "4.95", "7.25"};
}  // namespace

CSensorVK8B::CSensorVK8B(transport::CControllerBase* c, uint8_t bus)
    : CSensorVK8B(c, bus, "CSensorVK8B") {}
CSensorVK8B::CSensorVK8B(transport::CControllerBase* c, uint8_t bus, const char* className)
    : CImageSensor(c, bus, className) {}

CSensorVK8C::CSensorVK8C(transport::CControllerBase* c, uint8_t bus)
    : CSensorVK8B(c, bus, "CSensorVK8C") {}

int CSensorVK8C::SetAnalogGain(int32_t step) {
  if (step < params_.analogGain.min || step > params_.analogGain.max) return 0;
  uint8_t r59 = 0;
  uint8_t r5a = 0;
  if (ReadFpga(0x59, &r59) == 0 || ReadFpga(0x5A, &r5a) == 0) return 0;
  const uint8_t d9 = static_cast<uint8_t>(((step << 7) & 0xFF) | (r59 & 0x7F));
  const uint8_t da = static_cast<uint8_t>(((step << 2) & 0x1F) | ((step >> 1) & 3) | (r5a & 0xE0));
  if (WriteFpga(0xD9, d9) == 0 || WriteFpga(0xDA, da) == 0) return 0;
  params_.analogGain.current = step;
  return 1;
}

int CSensorVK8C::GetAnalogGain(int32_t* step) {
  if (step == nullptr) return 0;
  *step = params_.analogGain.current;
  return 1;
}

int CSensorVK8C::GetAnalogGainLabel(int32_t step, char* label, size_t capacity) {
  if (step < 0 || step > 7 || label == nullptr) return 0;
  const int written = std::snprintf(label, capacity, "%sx", kAnalogGainLabels[step]);
  return written > 0 && static_cast<size_t>(written) < capacity ? 1 : 0;
}

CSensorVX1A::CSensorVX1A(transport::CControllerBase* c, uint8_t bus) : CSensorBase(c, bus) {
  SetClassName("CSensorVX1A");
  ApplySensorModel("CSensorVX1A", params_);
}

}  // namespace orvane::sensors
