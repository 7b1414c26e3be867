/*
 * Drives cameras whose settings go through the controller's 16-bit-addressed indirect register
 * window and byte-wide FPGA registers. CSensorICX274 passes register reads and writes straight to
 * the controller. CSensorVM3A, VM3B and VM3C share one implementation, differing only in the
 * line-time constant looked up by class name. Register writes are mirrored into shadow tables that
 * ReadRegister answers from. Exposure, gain, black level and per-channel gain and offset are split
 * into low and high bytes across consecutive FPGA registers, and the parameter record's current
 * value is updated only after the needed writes succeed.
 */
#include "sensors/register32_sensors.h"

#include <cmath>
#include <string_view>

#include "transport/controller_base.h"

namespace orvane::sensors {

namespace {
// Writes value and returns 1; a null out writes nothing and returns 0.
int Out(int32_t* out, int32_t value) {
  if (out == nullptr) return 0;
  *out = value;
  return 1;
}

int WriteIndirect(transport::CControllerBase* c, uint32_t address, uint32_t value) {
  // The window address is 16 bits, so anything above 0xFFFF is refused rather than truncated by
  // the cast.
  if (c == nullptr || address > 0xFFFF) return 0;
  return c->WriteIndirectRegister(static_cast<uint16_t>(address), value,
                                  transport::kRegisterTimeoutMs) != 0 ? 1 : 0;
}

// Line-time constant K of each CCD camera (line time = K / exposureScale
// exposure-time units).
struct CcdRow {
  const char* className;
  double lineTimeConstant;
};
constexpr CcdRow kCcdRows[] = {
    {"CSensorVM3A", 15470.0},
    {"CSensorVM3B", 27260.0},
    {"CSensorVM3C", 40110.0},
};

// Unknown class names give 0.0, which leaves lineTimeConstant_ at zero.
double LineTimeConstant(std::string_view className) {
  for (const CcdRow& row : kCcdRows) {
    if (className == row.className) return row.lineTimeConstant;
  }
  return 0.0;
}

// Each channel takes two bytes, so offsets of channels 1-4 occupy 0x70-0x77 and gains 0x78-0x7F.
constexpr uint8_t kRegChannelOffset = 0x70;
constexpr uint8_t kRegChannelGain = 0x78;
constexpr int32_t kChannelGainDefault = 4096;
constexpr int32_t kChannelMax = 0xFFFF;
}  // namespace

// ---- CSensorICX274 ----

CSensorICX274::CSensorICX274(transport::CControllerBase* c, uint8_t bus)
    : CImageSensor(c, bus, "CSensorICX274") {}

int CSensorICX274::WriteRegister(uint32_t address, uint32_t value) {
  return WriteIndirect(Controller(), address, value);
}

int CSensorICX274::ReadRegister(uint32_t address, uint32_t* value) {
  if (Controller() == nullptr || address > 0xFFFF) return 0;
  uint32_t read = 0;
  if (Controller()->ReadIndirectRegister(static_cast<uint16_t>(address), &read,
                                         transport::kRegisterTimeoutMs) == 0) {
    return 0;
  }
  // The value is stored only after a successful read; a null value pointer still returns 1.
  if (value != nullptr) *value = read;
  return 1;
}

// ---- CSensorVM3A and its kin ----

CSensorVM3A::CSensorVM3A(transport::CControllerBase* c, uint8_t bus)
    : CSensorVM3A(c, bus, "CSensorVM3A") {}

CSensorVM3A::CSensorVM3A(transport::CControllerBase* c, uint8_t bus, const char* className)
    : CImageSensor(c, bus, className), lineTimeConstant_(LineTimeConstant(className)) {
  // Every entry starts as kNeverWritten so ReadRegister fails for any address not yet written.
  for (auto& table : shadow_) table.fill(kNeverWritten);
  SetStartupSteps(kStartupGain | kStartupExposureTime);
}

CSensorVM3B::CSensorVM3B(transport::CControllerBase* c, uint8_t bus)
    : CSensorVM3A(c, bus, "CSensorVM3B") {}

CSensorVM3C::CSensorVM3C(transport::CControllerBase* c, uint8_t bus)
    : CSensorVM3A(c, bus, "CSensorVM3C") {}

int CSensorVM3A::WriteRegister(uint32_t address, uint32_t value) {
  if (address > 0xFFFF) return 0;
  // Bit 15 picks the table and the low 12 bits the entry: 0x8005 goes to table 1 entry 5, 0x0005
  // to table 0 entry 5. Bits 12-14 are dropped, so 0x1005 shares the entry of 0x0005. The shadow
  // is updated before the controller write, whatever that write returns.
  shadow_[(address & 0x8000) != 0 ? 1 : 0][address & 0xFFF] = value;
  return WriteIndirect(Controller(), address, value);
}

int CSensorVM3A::ReadRegister(uint32_t address, uint32_t* value) {
  if (address > 0xFFFF) return 0;
  const uint32_t stored = shadow_[(address & 0x8000) != 0 ? 1 : 0][address & 0xFFF];
  if (stored == kNeverWritten) return 0;
  if (value != nullptr) *value = stored;
  return 1;
}

int CSensorVM3A::SetExposureCounts(uint32_t counts) {
  // Low byte to 0xE2, high byte to 0xE3; bits above 15 are dropped.
  if (WriteFpga(0xE2, static_cast<uint8_t>(counts)) == 0) return 0;
  WriteFpga(0xE3, static_cast<uint8_t>(counts >> 8));
  params_.exposureCounts.current = static_cast<int32_t>(counts);
  return 1;
}

int CSensorVM3A::SetExposureTime(int32_t units) {
  if (units == 0 || params_.exposureScale == 0) return 0;
  const double lineTime = lineTimeConstant_ / params_.exposureScale;
  const int64_t lastLine = static_cast<int64_t>(params_.exposureCounts.max) + 1;
  // With constant 15470 and exposureScale 1000, lineTime is 15.47 units; if exposureCounts.max is
  // 1000, lastLine is 1001, and 1547 units gives 1001 - 100 = 901 counts.
  int64_t counts = static_cast<int64_t>(lastLine - units / lineTime);
  if (counts < params_.exposureCounts.min) {
    counts = params_.exposureCounts.min;
    units = static_cast<int32_t>(params_.exposureCounts.max * lineTime);
  } else if (counts > params_.exposureCounts.max) {
    counts = params_.exposureCounts.max;
    units = static_cast<int32_t>(params_.exposureCounts.min * lineTime);
  }
  if (SetExposureCounts(static_cast<uint32_t>(counts)) == 0) return 0;
  params_.exposureTime.current = units;
  return 1;
}

int CSensorVM3A::SetGain(int32_t value) {
  // Only 10 bits reach the sensor, e.g. 1500 becomes 476, and that masked value is what current
  // records.
  const uint32_t gain = static_cast<uint32_t>(value) & 0x3FF;
  // The same gain goes to both shadow tables' entry 5; if the first write fails the second is not
  // attempted.
  if (WriteRegister(0x8005, gain) == 0 || WriteRegister(0x0005, gain) == 0) return 0;
  params_.gain.current = static_cast<int32_t>(gain);
  return 1;
}

int CSensorVM3A::SetBlackLevel(int32_t value) {
  const uint32_t level = static_cast<uint32_t>(value);
  // The full 16-bit level goes to FPGA 0xA2/0xA3 and a 10-bit copy to entry 6 of both tables; the
  // chain stops at the first failure, leaving earlier writes in place.
  const bool ok = WriteFpga(0xA2, static_cast<uint8_t>(level)) != 0 &&
                  WriteFpga(0xA3, static_cast<uint8_t>(level >> 8)) != 0 &&
                  WriteRegister(0x8006, level & 0x3FF) != 0 &&
                  WriteRegister(0x0006, level & 0x3FF) != 0;
  if (!ok) return 0;
  params_.blackLevel.current = value;
  return 1;
}

int CSensorVM3A::WriteChannelPair(uint8_t lowRegister, int32_t channel, int32_t value) {
  if (channel < 1 || channel > 4) return 0;
  // Channel 3 with lowRegister 0x78 gives 0x7C for the low byte and 0x7D for the high byte.
  const uint8_t reg = static_cast<uint8_t>(lowRegister + 2 * (channel - 1));
  const bool ok = WriteFpga(reg, static_cast<uint8_t>(value)) != 0 &&
                  WriteFpga(reg + 1, static_cast<uint8_t>(value >> 8)) != 0;
  return ok ? 1 : 0;
}

int CSensorVM3A::ReadChannelPair(uint8_t lowRegister, int32_t channel, int32_t* value) {
  if (channel < 1 || channel > 4) return 0;
  const uint8_t reg = static_cast<uint8_t>(lowRegister + 2 * (channel - 1));
  uint8_t low = 0;
  uint8_t high = 0;
  if (ReadFpga(reg, &low) == 0 || ReadFpga(reg + 1, &high) == 0) return 0;
  // Rebuilds the 16-bit value, e.g. high 0x12 and low 0x34 give 0x1234.
  return Out(value, high << 8 | low);
}

int CSensorVM3A::SetChannelGain(int32_t channel, int32_t value) {
  return WriteChannelPair(kRegChannelGain, channel, value);
}
int CSensorVM3A::GetChannelGain(int32_t channel, int32_t* value) {
  return ReadChannelPair(kRegChannelGain, channel, value);
}
int CSensorVM3A::GetChannelGainMin(int32_t* value) { return Out(value, 0); }
int CSensorVM3A::GetChannelGainMax(int32_t* value) { return Out(value, kChannelMax); }
int CSensorVM3A::GetChannelGainDefault(int32_t* value) { return Out(value, kChannelGainDefault); }
int CSensorVM3A::SetChannelOffset(int32_t channel, int32_t value) {
  return WriteChannelPair(kRegChannelOffset, channel, value);
}
int CSensorVM3A::GetChannelOffset(int32_t channel, int32_t* value) {
  return ReadChannelPair(kRegChannelOffset, channel, value);
}
int CSensorVM3A::GetChannelOffsetMin(int32_t* value) { return Out(value, 0); }
int CSensorVM3A::GetChannelOffsetMax(int32_t* value) { return Out(value, kChannelMax); }
int CSensorVM3A::GetChannelOffsetDefault(int32_t* value) { return Out(value, 0); }

}  // namespace orvane::sensors
