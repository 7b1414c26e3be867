#include "sensors/bus_sensors.h"

#include <algorithm>
#include <mutex>

#include "transport/controller_base.h"

namespace orvane::sensors {

namespace {
constexpr int kBusAttempts = 100;
constexpr uint32_t kBusRetryMs = 3;
constexpr uint8_t kRegBusBusy = 2;
constexpr uint8_t kRegCooler = 0x97;
}  // namespace

// ---- CBusSensor ----

CBusSensor::CBusSensor(transport::CControllerBase* c, uint8_t bus, const char* className)
    : CImageSensor(c, bus, className) {}

int CBusSensor::WriteRegister(uint32_t address, uint32_t value) {
  if (Controller() == nullptr || address > 0xFFFF) return 0;
  const uint8_t data[3] = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                           static_cast<uint8_t>(value)};
  std::lock_guard<platform::CriticalSection> lock(busLock_);
  return Controller()->I2cWrite(busAddress, data, 3, transport::kRegisterTimeoutMs) != 0 ? 1 : 0;
}

int CBusSensor::ReadRegister(uint32_t address, uint32_t* value) {
  if (Controller() == nullptr || address > 0xFFFF) return 0;
  const uint8_t addressBytes[2] = {static_cast<uint8_t>(address >> 8),
                                   static_cast<uint8_t>(address)};
  uint8_t byte = 0;
  {
    std::lock_guard<platform::CriticalSection> lock(busLock_);
    if (Controller()->I2cWrite(busAddress, addressBytes, 2, transport::kRegisterTimeoutMs) == 0 ||
        Controller()->I2cRead(busAddress, &byte, 1, transport::kRegisterTimeoutMs) == 0) {
      return 0;
    }
  }
  if (value != nullptr) *value = byte;
  return 1;
}

bool CBusSensor::WaitBusIdle() {
  uint8_t busy = 1;
  return ReadFpga(kRegBusBusy, &busy) != 0 && busy == 0;
}

int CBusSensor::WriteChipRegister(uint32_t address, uint32_t value) {
  for (int attempt = 0; attempt < kBusAttempts; ++attempt) {
    if (attempt > 0) SleepMs(kBusRetryMs);
    if (!WaitBusIdle()) continue;
    if (WriteRegister(address, value) == 0) continue;
    uint32_t readBack = 0;
    if (ReadChipRegister(address, &readBack) != 0 && readBack == (value & 0xFF)) return 1;
  }
  return 0;
}

int CBusSensor::ReadChipRegister(uint32_t address, uint32_t* value) {
  for (int attempt = 0; attempt < kBusAttempts; ++attempt) {
    if (attempt > 0) SleepMs(kBusRetryMs);
    if (WaitBusIdle()) return ReadRegister(address, value);
  }
  return 0;
}

// ---- IMX250 / IMX264 ----

CSensorIMX250::CSensorIMX250(transport::CControllerBase* c, uint8_t bus)
    : CSensorIMX250(c, bus, "CSensorIMX250") {}
CSensorIMX250::CSensorIMX250(transport::CControllerBase* c, uint8_t bus, const char* className)
    : CBusSensor(c, bus, className) {}
CSensorIMX264::CSensorIMX264(transport::CControllerBase* c, uint8_t bus)
    : CSensorIMX250(c, bus, "CSensorIMX264") {}

int CSensorIMX250::WriteMirrors(int32_t vertical, int32_t horizontal) {
  const uint32_t bits = (vertical != 0 ? 1u : 0u) | (horizontal != 0 ? 2u : 0u);
  return WriteChipRegister(0x20E, bits);
}

int CSensorIMX250::SetMirrorV(int32_t value) {
  if (WriteMirrors(value, params_.mirrorH) == 0) return 0;
  params_.mirrorV = value;
  return 1;
}

int CSensorIMX250::SetMirrorH(int32_t value) {
  if (WriteMirrors(params_.mirrorV, value) == 0) return 0;
  params_.mirrorH = value;
  return 1;
}

// ---- IMX178 ----

CSensorIMX178::CSensorIMX178(transport::CControllerBase* c, uint8_t bus)
    : CBusSensor(c, bus, "CSensorIMX178") {}

int CSensorIMX178::WriteMirrorBit(uint32_t bit, int32_t mirror) {
  uint32_t reg = 0;
  if (ReadChipRegister(0x20F, &reg) == 0) return 0;
  reg = mirror != 0 ? (reg & ~bit) : (reg | bit);
  return WriteChipRegister(0x20F, reg);
}

int CSensorIMX178::SetMirrorV(int32_t value) {
  if (WriteMirrorBit(0x01, value) == 0) return 0;
  params_.mirrorV = value;
  return 1;
}

int CSensorIMX178::SetMirrorH(int32_t value) {
  if (WriteMirrorBit(0x02, value) == 0) return 0;
  params_.mirrorH = value;
  return 1;
}

// ---- IMX990 / IMX991 ----

CSensorIMX990::CSensorIMX990(transport::CControllerBase* c, uint8_t bus)
    : CSensorIMX990(c, bus, "CSensorIMX990", 109, 110) {}
CSensorIMX990::CSensorIMX990(transport::CControllerBase* c, uint8_t bus, const char* className,
                             int32_t layout4Variant, int32_t cooledVariant)
    : CBusSensor(c, bus, className),
      layout4Variant_(layout4Variant),
      cooledVariant_(cooledVariant) {}
CSensorIMX991::CSensorIMX991(transport::CControllerBase* c, uint8_t bus)
    : CSensorIMX990(c, bus, "CSensorIMX991", 111, 112) {}

void CSensorIMX990::SetVariant(int32_t code) {
  if (code == layout4Variant_) {
    variant = code;
    params_.frameLayout = 4;
  } else if (code == cooledVariant_) {
    variant = code;
    params_.frameLayout = 1;
  }
}

int CSensorIMX990::IsCoolingSupported() { return variant == cooledVariant_ ? 1 : 0; }
int CSensorIMX990::IsTemperatureSupported() { return IsCoolingSupported(); }

int CSensorIMX990::GetPeltier(int32_t* on) {
  if (IsCoolingSupported() == 0) return 0;
  return ReadCoolerSwitch(kRegCooler, on);
}

int CSensorIMX990::SetPeltier(int32_t on) {
  if (IsCoolingSupported() == 0) return 0;
  return WriteFpga(kRegCooler, on > 0 ? 1 : 0);
}

int CSensorIMX990::GetTemperature(double* celsius) {
  if (IsTemperatureSupported() == 0) return 0;
  uint32_t control = 0;
  if (ReadChipRegister(0x788, &control) == 0 || WriteChipRegister(0x788, control | 1) == 0) {
    return 0;
  }
  uint32_t b = 0;
  uint32_t c = 0;
  const bool read = ReadChipRegister(0x690, &b) != 0 && ReadChipRegister(0x691, &c) != 0;
  // The latch is released whatever the reads gave.
  const bool released = WriteChipRegister(0x788, control & ~1u) != 0;
  if (!read || !released) return 0;
  const int whole = static_cast<int>(((c << 5) & 0xFF) | (b >> 3)) - 256 * static_cast<int>((c >> 3) & 1);
  const double t = whole + 0.5 * ((b >> 2) & 1) + 0.25 * ((b >> 1) & 1) + 0.125 * (b & 1);
  if (celsius != nullptr) *celsius = t;
  return 1;
}

// ---- VK7C ----

CSensorVK7C::CSensorVK7C(transport::CControllerBase* c, uint8_t bus)
    : CBusSensor(c, bus, "CSensorVK7C") {}

int CSensorVK7C::SetExposureCounts(uint32_t counts) {
  counts = std::min(counts, static_cast<uint32_t>(params_.exposureCounts.max));
  const bool ok = WriteFpga(0x85, static_cast<uint8_t>(counts)) != 0 &&
                  WriteFpga(0x86, static_cast<uint8_t>(counts >> 8)) != 0 &&
                  WriteFpga(0x9B, static_cast<uint8_t>(counts >> 16)) != 0;
  if (ok) params_.exposureCounts.current = static_cast<int32_t>(counts);
  return 1;
}

double CSensorVK7C::LineTimeUnits() const {
  return (params_.readoutWidth * 0.0625 + 26.0) * 10.0 / params_.exposureScale;
}

int CSensorVK7C::SetExposureTime(int32_t units) {
  const double lineTime = LineTimeUnits();
  int64_t lines = static_cast<int64_t>(units / lineTime);
  if (lines == 0) return 0;
  if (lines > params_.exposureCounts.max || lines < params_.exposureCounts.min) {
    lines = std::clamp<int64_t>(lines, params_.exposureCounts.min, params_.exposureCounts.max);
    units = std::max<int32_t>(1, static_cast<int32_t>(lines * lineTime));
  }
  if (SetExposureCounts(static_cast<uint32_t>(lines)) == 0) return 0;
  params_.exposureTime.current = units;
  return 1;
}

int CSensorVK7C::GetExposureTimeMin(int32_t* value) {
  if (value == nullptr) return 0;
  *value = std::max<int32_t>(1, static_cast<int32_t>(LineTimeUnits() * params_.exposureCounts.min));
  return 1;
}

int CSensorVK7C::GetExposureTimeMax(int32_t* value) {
  if (value == nullptr) return 0;
  *value = std::max<int32_t>(
      1, static_cast<int32_t>(LineTimeUnits() * static_cast<double>(params_.exposureCounts.max)));
  return 1;
}

int CSensorVK7C::IsCoolingSupported() { return (GetFirmwareVersion() >> 8) != 0 ? 1 : 0; }
int CSensorVK7C::IsTemperatureSupported() { return IsCoolingSupported(); }

int CSensorVK7C::GetPeltier(int32_t* on) {
  return ReadCoolerSwitch(kRegCooler, on);
}

int CSensorVK7C::SetPeltier(int32_t on) {
  uint8_t reg = 0;
  if (ReadFpga(kRegCooler, &reg) == 0) return 0;
  reg = on == 1 ? static_cast<uint8_t>(reg | 1) : static_cast<uint8_t>(reg & ~1);
  return WriteFpga(kRegCooler, reg);
}

int CSensorVK7C::GetAuxSwitch(int32_t* value) {
  uint8_t reg = 0;
  if (ReadFpga(0x82, &reg) == 0 || reg > 1) return 0;
  if (value != nullptr) *value = reg;
  return 1;
}

int CSensorVK7C::SetAuxSwitch(int32_t value) { return WriteFpga(0x82, value != 0 ? 1 : 0); }

// ---- VK9B ----

CSensorVK9B::CSensorVK9B(transport::CControllerBase* c, uint8_t bus)
    : CBusSensor(c, bus, "CSensorVK9B") {}

int CSensorVK9B::ForceRestart() {
  uint8_t reg = 0;
  if (ReadFpga(0xA4, &reg) == 0) return 0;
  return WriteFpga(0xA4, static_cast<uint8_t>(reg | 0x02));
}

}  // namespace orvane::sensors
