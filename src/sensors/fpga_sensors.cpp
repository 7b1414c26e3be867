/*
 * Exposure, window and cooling drivers for FPGA-register cameras built on the VK7A driver.
 * Exposure-time units become microseconds (units x 100) and then counts through the record's
 * exposure scale; line-scan cameras instead pass units straight in as counts. Every setter writes
 * through SetExposureCounts and keeps the record's current values in step. Line-scan windows come
 * down to a frame height split over two registers. VL3A's cooler must be on before temperature
 * reads or target changes succeed, and switching it on re-sends the stored target, which is 0
 * degrees Celsius until SetCoolingTarget has run.
 */
#include "sensors/fpga_sensors.h"

#include <algorithm>
#include <cmath>

namespace orvane::sensors {

// ---- CSensorVK7B ----

CSensorVK7B::CSensorVK7B(transport::CControllerBase* c, uint8_t bus)
    : CSensorVK7A(c, bus, "CSensorVK7B") {}

int CSensorVK7B::SetExposureCounts(uint32_t counts) {
  const uint32_t max = static_cast<uint32_t>(params_.exposureCounts.max);
  if (counts > max) {
    counts = max;
    params_.exposureCounts.current = static_cast<int32_t>(counts);
  }
  WriteExposureRegisters(counts);
  return 1;
}

// Milliseconds times the exposure scale, less 6.25: 1000 us at a scale of 100 gives 93.75, which
// is kept inside the count range and truncated to 93. Clamping before the cast keeps a negative
// result, such as from a very short exposure, from reaching the unsigned conversion.
int CSensorVK7B::ProgramMicroseconds(double microseconds) {
  double counts = microseconds / 1000.0 * params_.exposureScale - 6.25;
  counts = std::clamp(counts, static_cast<double>(params_.exposureCounts.min),
                      static_cast<double>(params_.exposureCounts.max));
  return SetExposureCounts(static_cast<uint32_t>(counts));
}

// Units are tenths of a millisecond: 50 units are programmed as 5000 us and recorded as 0.005 s of
// real exposure.
int CSensorVK7B::SetExposureTime(int32_t units) {
  units = std::clamp(units, params_.exposureTime.min, params_.exposureTime.max);
  const int result = ProgramMicroseconds(units * 100.0);
  params_.exposureTime.current = units;
  params_.realExposureCurrent = units / 10000.0;
  return result;
}

// NaN is turned away first because std::clamp passes it through unchanged. Seconds go down as
// whole microseconds and units are truncated, so 0.0123456 s programs 12345 us and records 123
// units.
int CSensorVK7B::SetRealExposure(double seconds) {
  if (!std::isfinite(seconds)) return 0;
  seconds = std::clamp(seconds, params_.realExposureMin, params_.realExposureMax);
  if (ProgramMicroseconds(std::trunc(seconds * 1000000.0)) == 0) return 0;
  params_.realExposureCurrent = seconds;
  params_.exposureTime.current = static_cast<int32_t>(seconds * 10000.0);
  return 1;
}

// ---- Line-scan cameras ----

namespace {
constexpr uint8_t kRegFrameLinesLow = 0x40;
constexpr uint8_t kRegFrameLinesHigh = 0x41;
// Lines per frame that Initialize programs.
constexpr int32_t kInitialLines = 64;
constexpr uint8_t kRegReadoutOption = 0x24;
}  // namespace

CSensorLineScan::CSensorLineScan(transport::CControllerBase* c, uint8_t bus,
                                 const char* className, bool roundWindow)
    : CSensorVK7A(c, bus, className), roundWindow_(roundWindow) {}

// Overrides the shared start-up: there is no camera check, the values read back are not used, and
// 1 comes back whatever each step returns. The window spans the full effective width and 64 lines.
int CSensorLineScan::Initialize() {
  int32_t gain = 0;
  uint32_t counts = 0;
  GetGain(&gain);
  GetExposureCounts(&counts);
  SetGain(params_.gain.defaultValue);
  SetExposureCounts(static_cast<uint32_t>(params_.exposureCounts.defaultValue));
  SetWindow(0, params_.effectiveWidth, 0, kInitialLines, 0);
  return 1;
}

// readoutMode is taken for the interface only; it is neither written nor stored.
int CSensorLineScan::SetWindow(int32_t x, int32_t width, int32_t y, int32_t height,
                               int32_t /*readoutMode*/) {
  // Rounding cameras leave adjustment and rejection to RoundWindow. VL2B gets the plain check,
  // whose sums are widened to 64 bits so that x + width cannot wrap.
  if (roundWindow_) {
    if (!RoundWindow(x, width, y, height)) return 0;
  } else if (x < 0 || y < 0 || width <= 0 || height <= 0 ||
             static_cast<int64_t>(x) + width > params_.maxWidth ||
             static_cast<int64_t>(y) + height > params_.maxHeight) {
    return 0;
  }
  // The frame height goes low byte first: 1000 lines (0x3E8) write 0xE8 to 0x40 and 0x03 to 0x41.
  WriteFpga(kRegFrameLinesLow, static_cast<uint8_t>(height & 0xFF));
  WriteFpga(kRegFrameLinesHigh, static_cast<uint8_t>((height >> 8) & 0xFF));
  StoreWindow(x, width, y, height);
  return 1;
}

int CSensorLineScan::SetExposureTime(int32_t units) {
  // Counts and time share a unit, so units go down unchanged; the time is recorded only when
  // SetExposureCounts reports success.
  if (SetExposureCounts(static_cast<uint32_t>(units)) == 0) return 0;
  params_.exposureTime.current = units;
  return 1;
}

CSensorVL2A::CSensorVL2A(transport::CControllerBase* c, uint8_t bus)
    : CSensorLineScan(c, bus, "CSensorVL2A", true) {}

CSensorVL2B::CSensorVL2B(transport::CControllerBase* c, uint8_t bus)
    : CSensorLineScan(c, bus, "CSensorVL2B", false) {}

int CSensorVL2B::SetReadoutOption(int32_t value) {
  // Any nonzero request writes 2. Reading back maps 2 to 1 and every other register value to 0.
  return WriteFpga(kRegReadoutOption, value != 0 ? 2 : 0);
}

int CSensorVL2B::GetReadoutOption(int32_t* value) {
  uint8_t reg = 0;
  if (ReadFpga(kRegReadoutOption, &reg) == 0) return 0;
  if (value != nullptr) *value = reg == 2 ? 1 : 0;
  return 1;
}

CSensorVL2C::CSensorVL2C(transport::CControllerBase* c, uint8_t bus)
    : CSensorLineScan(c, bus, "CSensorVL2C", true) {}

CSensorVL2D::CSensorVL2D(transport::CControllerBase* c, uint8_t bus)
    : CSensorLineScan(c, bus, "CSensorVL2D", true) {}

int CSensorVL2D::SetExposureCounts(uint32_t counts) {
  // Widening to 64 bits lets counts above INT32_MAX compare correctly with the signed limits, so
  // 0xFFFFFFFF ends at the maximum.
  const int64_t clamped = std::clamp<int64_t>(counts, params_.exposureCounts.min,
                                               params_.exposureCounts.max);
  WriteExposureRegisters(static_cast<uint32_t>(clamped));
  params_.exposureCounts.current = static_cast<int32_t>(clamped);
  return 1;
}

// ---- CSensorVL3A ----

namespace {
// 10 kOhm thermistor with B = 3950 K against 25 degrees Celsius, read
// through a divider whose reading a gives R/10k = (9994.24 / a - 9.76) / 10.
constexpr double kThermistorB = 3950.0;
// 1 / 298.15 K, that is, 1 / (25 + 273.15).
constexpr double kInverseT25 = 0.0033540164346805303;
constexpr double kKelvin = 273.15;
constexpr uint8_t kRegCooler = 0x51;
}  // namespace

CSensorVL3A::CSensorVL3A(transport::CControllerBase* c, uint8_t bus)
    : CSensorVK7A(c, bus, "CSensorVL3A") {}

int CSensorVL3A::SetExposureTime(int32_t units) {
  if (units < params_.exposureTime.min || units > params_.exposureTime.max) {
    // An out-of-range request snaps to the limit on its side of the current value: above current
    // goes to max, anything else goes to min.
    units = units > params_.exposureTime.current ? params_.exposureTime.max
                                                 : params_.exposureTime.min;
  }
  // Units / 20, less 25, then divided by 4 with a shift: 2000 units give (100 - 25) >> 2 = 18
  // counts.
  const int32_t counts = (units / 20 - 25) >> 2;
  if (SetExposureCounts(static_cast<uint32_t>(counts)) == 0) return 0;
  params_.exposureTime.current = units;
  return 1;
}

int CSensorVL3A::GetPeltier(int32_t* on) {
  return ReadCoolerSwitch(kRegCooler, on);
}

int CSensorVL3A::SetPeltier(int32_t on) {
  if (on > 0) {
    if (WriteFpga(kRegCooler, 1) == 0) return 0;
    // Switching on re-sends coolingTarget_, which holds 0.0 until SetCoolingTarget stores a value.
    return ApplyCoolingTarget();
  }
  return WriteFpga(kRegCooler, 0);
}

int CSensorVL3A::GetTemperature(double* celsius) {
  int32_t on = 0;
  // Temperature is read only while the cooler reports on; a cooler that is off or a switch that
  // cannot be read gives 0.
  if (GetPeltier(&on) == 0 || on == 0) return 0;
  uint8_t low = 0;
  uint8_t high = 0;
  // The reading is prepared by writing 2 to 0x54 and then 0 and 2 to 0x52. Every write and read
  // must succeed before the value in registers 4 (low) and 5 (high) is used.
  if (WriteFpga(0x54, 2) == 0 || WriteFpga(0x52, 0) == 0 || WriteFpga(0x52, 2) == 0 ||
      ReadFpga(4, &low) == 0 || ReadFpga(5, &high) == 0) {
    return 0;
  }
  const uint16_t a = static_cast<uint16_t>(high << 8 | low);
  // A reading of 0 or one beyond the divider's range has no temperature.
  if (a == 0) return 0;
  const double ratio = (9994.24 / a - 9.76) / 10.0;
  // Readings of 1024 and above make 9994.24 / a <= 9.76 and so a ratio of 0 or less, which has no
  // logarithm; the negated test also rejects NaN. A reading near 506 gives a ratio near 1 and so
  // about 25 degrees Celsius.
  if (!(ratio > 0.0)) return 0;
  // Beta equation: 1/T = ln(R/10k)/B + 1/T25 in kelvin, then shifted to Celsius.
  const double t = 1.0 / (std::log(ratio) / kThermistorB + kInverseT25) - kKelvin;
  if (celsius != nullptr) *celsius = t;
  return 1;
}

int CSensorVL3A::SetCoolingTarget(double celsius) {
  int32_t on = 0;
  if (!std::isfinite(celsius) || GetPeltier(&on) == 0 || on == 0) return 0;
  coolingTarget_ = celsius;
  return ApplyCoolingTarget();
}

int CSensorVL3A::ApplyCoolingTarget() {
  // The inverse of GetTemperature: x is R/10k at the target and a is the divider reading that x
  // would give, truncated. At 25 degrees, x = 1 and a = 9994.24 / 19.76, about 505.8, which is
  // written as 505.
  const double x = std::exp((1.0 / (coolingTarget_ + kKelvin) - kInverseT25) * kThermistorB);
  const uint16_t a = static_cast<uint16_t>(static_cast<int64_t>(9994.24 / (10.0 * x + 9.76)));
  // The target's low byte goes to 0x50 and its high byte to 0x53, then 0x54 = 0 and 0x52 is
  // stepped from 0 to 1. The chain stops at the first failed write.
  const bool ok = WriteFpga(0x50, static_cast<uint8_t>(a & 0xFF)) != 0 &&
                  WriteFpga(0x53, static_cast<uint8_t>(a >> 8)) != 0 &&
                  WriteFpga(0x54, 0) != 0 && WriteFpga(0x52, 0) != 0 && WriteFpga(0x52, 1) != 0;
  return ok ? 1 : 0;
}

}  // namespace orvane::sensors
