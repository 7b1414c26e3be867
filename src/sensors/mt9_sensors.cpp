/*
 * Register access and chip-specific setup for the MT9-style colour sensors. CMt9Sensor moves
 * 16-bit values over the controller's I2C calls using 16-bit addresses. MT9P001 uses 8-bit
 * addresses instead, and MT9J001 switches to the controller's direct register requests when the
 * mode word asks for it. Colour gains, clock modes and VK8A start-up all go through WriteRegister,
 * so each driver's override decides the wire format. A clock mode change updates the record's
 * exposure scale, and GetClockMode works the mode back out of the divider register.
 */
#include "sensors/mt9_sensors.h"

#include <span>

#include "transport/controller_base.h"

namespace orvane::sensors {

namespace {
int Out(int32_t* out, int32_t value) {
  if (out == nullptr) return 0;
  *out = value;
  return 1;
}

// Clock registers 0x300, 0x302, 0x304, 0x306, 0x308, 0x30A per clock mode,
// with the exposure clock (kHz) each mode gives.
struct ClockModeRow {
  // Values for kClockRegisters, in the same order.
  uint16_t values[6];
  int32_t exposureScale;
};
// GetClockMode reads these rows back through the second value (register 0x302): 2 means mode 0, 4
// means mode 1 and 1 means mode 2.
constexpr ClockModeRow kClockModes[3] = {
    {{5, 2, 3, 40, 10, 2}, 16000},
    {{5, 4, 3, 40, 10, 4}, 32000},
    {{3, 1, 3, 40, 6, 1}, 80000},
};
constexpr uint16_t kClockRegisters[6] = {0x300, 0x302, 0x304, 0x306, 0x308, 0x30A};
}  // namespace

// ---- CMt9Sensor ----

CMt9Sensor::CMt9Sensor(transport::CControllerBase* c, uint8_t bus, const char* className)
    : CImageSensor(c, bus, className) {}

int CMt9Sensor::WriteRegister(uint32_t address, uint32_t value) {
  // Addresses above 0xFFFF are refused. Only the low 16 bits of value are sent, high byte first:
  // 0x3040 with 0x0041 goes out as 30 40 00 41.
  if (Controller() == nullptr || address > 0xFFFF) return 0;
  const uint8_t data[4] = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                           static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return Controller()->I2cWrite(busAddress, data, 4, transport::kRegisterTimeoutMs) != 0 ? 1 : 0;
}

int CMt9Sensor::ReadRegister(uint32_t address, uint32_t* value) {
  if (Controller() == nullptr || address > 0xFFFF) return 0;
  const uint8_t addressBytes[2] = {static_cast<uint8_t>(address >> 8),
                                   static_cast<uint8_t>(address)};
  uint8_t data[2] = {0, 0};
  // The read takes two transfers: the address bytes are written, then two bytes are read. Either
  // failing gives 0 and leaves value untouched; bytes 0x12 0x34 make 0x1234.
  if (Controller()->I2cWrite(busAddress, addressBytes, 2, transport::kRegisterTimeoutMs) == 0 ||
      Controller()->I2cRead(busAddress, data, 2, transport::kRegisterTimeoutMs) == 0) {
    return 0;
  }
  if (value != nullptr) *value = static_cast<uint32_t>(data[0] << 8 | data[1]);
  return 1;
}

// ---- MT9F001 / MT9F002 ----

CSensorMT9F001::CSensorMT9F001(transport::CControllerBase* c, uint8_t bus)
    : CSensorMT9F001(c, bus, "CSensorMT9F001") {}
// The protected form lets MT9F002 reuse every override while its own class name picks its family
// row.
CSensorMT9F001::CSensorMT9F001(transport::CControllerBase* c, uint8_t bus, const char* className)
    : CMt9Sensor(c, bus, className) {}
CSensorMT9F002::CSensorMT9F002(transport::CControllerBase* c, uint8_t bus)
    : CSensorMT9F001(c, bus, "CSensorMT9F002") {}

int CSensorMT9F001::SetColorGain(uint16_t reg, SensorRange& range, int32_t value) {
  // The request is recorded before the write, whatever the write returns. Only the low 7 bits are
  // sent: 200 (0xC8) becomes 0x48 | 0x1100 = 0x1148.
  range.current = value;
  return WriteRegister(reg, (static_cast<uint32_t>(value) & 0x7F) | 0x1100);
}

int CSensorMT9F001::SetColorGainRed(int32_t v) { return SetColorGain(0x305A, params_.colorGainRed, v); }
int CSensorMT9F001::SetColorGainGreen1(int32_t v) {
  return SetColorGain(0x3056, params_.colorGainGreen1, v);
}
int CSensorMT9F001::SetColorGainGreen2(int32_t v) {
  return SetColorGain(0x305C, params_.colorGainGreen2, v);
}
int CSensorMT9F001::SetColorGainBlue(int32_t v) { return SetColorGain(0x3058, params_.colorGainBlue, v); }
int CSensorMT9F001::GetColorGainRed(int32_t* v) { return Out(v, params_.colorGainRed.current); }
int CSensorMT9F001::GetColorGainGreen1(int32_t* v) { return Out(v, params_.colorGainGreen1.current); }
int CSensorMT9F001::GetColorGainGreen2(int32_t* v) { return Out(v, params_.colorGainGreen2.current); }
int CSensorMT9F001::GetColorGainBlue(int32_t* v) { return Out(v, params_.colorGainBlue.current); }

// ---- MT9J001 ----

CSensorMT9J001::CSensorMT9J001(transport::CControllerBase* c, uint8_t bus)
    : CMt9Sensor(c, bus, "CSensorMT9J001") {}

int CSensorMT9J001::WriteRegister(uint32_t address, uint32_t value) {
  // 0x3040 is remembered on every path, before the mode check, so SetClockMode can restore it
  // whichever transport is in use.
  if (address == 0x3040) register3040_ = value;
  // Any mode word other than kDirectRegisterMode keeps the 4-byte bus format of CMt9Sensor.
  if (modeWord != kDirectRegisterMode) return CMt9Sensor::WriteRegister(address, value);
  if (Controller() == nullptr || address > 0xFFFF) return 0;
  return Controller()->WriteRegister16(static_cast<uint16_t>(address), static_cast<uint16_t>(value),
                                       transport::kRegisterTimeoutMs) != 0 ? 1 : 0;
}

int CSensorMT9J001::ReadRegister(uint32_t address, uint32_t* value) {
  if (modeWord != kDirectRegisterMode) return CMt9Sensor::ReadRegister(address, value);
  if (Controller() == nullptr || address > 0xFFFF) return 0;
  uint16_t read = 0;
  if (Controller()->ReadRegister16(static_cast<uint16_t>(address), &read,
                                   transport::kRegisterTimeoutMs) == 0) {
    return 0;
  }
  if (value != nullptr) *value = read;
  return 1;
}

int CSensorMT9J001::SetClockMode(int32_t mode) {
  if (mode < 0 || mode > 2) return 0;
  const ClockModeRow& row = kClockModes[mode];
  // 0x301A is written 0 before the clock registers and 4316 after them. A failure at any step
  // stops the sequence, and the record's exposure scale takes the row's value only when all eight
  // writes have succeeded.
  bool ok = WriteRegister(0x301A, 0) != 0;
  for (int i = 0; i < 6 && ok; ++i) ok = WriteRegister(kClockRegisters[i], row.values[i]) != 0;
  ok = ok && WriteRegister(0x301A, 4316) != 0;
  if (!ok) return 0;
  params_.exposureScale = row.exposureScale;
  // Ends by rewriting the last value sent to 0x3040, or 0 if none has been sent.
  return WriteRegister(0x3040, register3040_);
}

int CSensorMT9J001::GetClockMode(int32_t* mode) {
  uint32_t divider = 0;
  if (ReadRegister(0x302, &divider) == 0) return 0;
  // Any divider other than 1, 2 or 4 gives 0 and leaves mode untouched.
  switch (divider) {
    case 1: return Out(mode, 2);
    case 2: return Out(mode, 0);
    case 4: return Out(mode, 1);
    default: return 0;
  }
}

// ---- MT9P001 ----

CSensorMT9P001::CSensorMT9P001(transport::CControllerBase* c, uint8_t bus)
    : CMt9Sensor(c, bus, "CSensorMT9P001") {}

int CSensorMT9P001::WriteRegister(uint32_t address, uint32_t value) {
  // Addresses above 0xFF are refused. Three bytes go out: address, value high, value low.
  if (Controller() == nullptr || address > 0xFF) return 0;
  const uint8_t data[3] = {static_cast<uint8_t>(address), static_cast<uint8_t>(value >> 8),
                           static_cast<uint8_t>(value)};
  return Controller()->I2cWrite(busAddress, data, 3, transport::kRegisterTimeoutMs) != 0 ? 1 : 0;
}

int CSensorMT9P001::ReadRegister(uint32_t address, uint32_t* value) {
  if (Controller() == nullptr || address > 0xFF) return 0;
  const uint8_t reg = static_cast<uint8_t>(address);
  uint8_t data[2] = {0, 0};
  // One address byte is written before the two-byte read.
  if (Controller()->I2cWrite(busAddress, &reg, 1, transport::kRegisterTimeoutMs) == 0 ||
      Controller()->I2cRead(busAddress, data, 2, transport::kRegisterTimeoutMs) == 0) {
    return 0;
  }
  if (value != nullptr) *value = static_cast<uint32_t>(data[0] << 8 | data[1]);
  return 1;
}

// ---- VK8A ----

CSensorVK8A::CSensorVK8A(transport::CControllerBase* c, uint8_t bus)
    : CMt9Sensor(c, bus, "CSensorVK8A") {}

namespace {
// The sensor maker's start-up lists (timing and analogue settings) are not
// carried by this library; the tables keep their place in the sequence so
// that a sensor's lists drop in without touching the order.
constexpr std::span<const CSensorVK8A::TableEntry> kVk8aTable1{};
constexpr std::span<const CSensorVK8A::TableEntry> kVk8aTable2{};
constexpr std::span<const CSensorVK8A::TableEntry> kVk8aTable3{};
constexpr uint32_t kVk8aRegStartup = 0x3E;
}  // namespace

int CSensorVK8A::Initialize() {
  // Only this first write is checked; the rest of start-up returns 1 whatever each step returns.
  if (WriteRegister(kVk8aRegStartup, 0) == 0) return 0;
  // Tables go third, second, then first, and each entry is written as given with its result
  // ignored. With the tables empty, nothing is written here.
  for (auto table : {kVk8aTable3, kVk8aTable2, kVk8aTable1}) {
    for (const TableEntry& entry : table) WriteRegister(entry.address, entry.value);
  }
  SetGain(params_.gain.defaultValue);
  SetExposureCounts(static_cast<uint32_t>(params_.exposureCounts.defaultValue));
  SetMirrorH(params_.mirrorHDefault);
  SetMirrorV(params_.mirrorVDefault);
  // The window is fixed at the full 1280 x 1024 with readout mode 0, rather than taken from the
  // record.
  SetWindow(0, 1280, 0, 1024, 0);
  return 1;
}

}  // namespace orvane::sensors
