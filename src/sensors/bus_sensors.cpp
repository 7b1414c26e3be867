/*
 * Drives sensor chips reached over the controller's serial bus. CBusSensor frames each
 * 16-bit-address register transfer under busLock_, and the chip-level wrappers check the FPGA busy
 * register before each transfer and retry. Serial-link sensors reset the link before the common
 * initialization. The microsecond sensors turn a time into line counts held in FPGA registers
 * 0xE2-0xE5. The IMX990 family offers cooling and temperature only on its cooled variant, and the
 * mirror setters update their cached params_ fields only after the hardware write succeeds.
 */
#include "sensors/bus_sensors.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "transport/controller_base.h"

namespace orvane::sensors {

namespace {
// Shared retry budget: up to 100 attempts, with a 3 ms sleep before every attempt after the first.
constexpr int kBusAttempts = 100;
constexpr uint32_t kBusRetryMs = 3;
constexpr uint8_t kRegBusBusy = 2;
constexpr uint8_t kRegCooler = 0x97;
}  // namespace

// ---- CBusSensor ----

CBusSensor::CBusSensor(transport::CControllerBase* c, uint8_t bus, const char* className)
    : CImageSensor(c, bus, className) {}

// Addresses above 0xFFFF are refused because only two address bytes are framed, and only the low
// byte of value is sent; for example, address 0x0405 with value 0x12C sends 04 05 2C.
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
    // The address write and the one-byte read share one lock scope, so no other transaction on
    // this sensor can run between them and move the chip's register pointer.
    std::lock_guard<platform::CriticalSection> lock(busLock_);
    if (Controller()->I2cWrite(busAddress, addressBytes, 2, transport::kRegisterTimeoutMs) == 0 ||
        Controller()->I2cRead(busAddress, &byte, 1, transport::kRegisterTimeoutMs) == 0) {
      return 0;
    }
  }
  if (value != nullptr) *value = byte;
  return 1;
}

// This is a single check, not a loop: it is true only when FPGA register 2 reads back as 0, and
// callers do the waiting by retrying.
bool CBusSensor::WaitBusIdle() {
  uint8_t busy = 1;
  return ReadFpga(kRegBusBusy, &busy) != 0 && busy == 0;
}

// An attempt succeeds only when the bus is idle, the write succeeds and the read-back equals value
// & 0xFF, since WriteRegister sends just that byte. Any failure sleeps and starts over. Because
// the read-back goes through ReadChipRegister, one attempt can spend that call's own 100 idle
// checks.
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

// Only the idle check is retried; once the bus is idle, the single ReadRegister result is returned
// as is, so a failed transfer is not repeated.
int CBusSensor::ReadChipRegister(uint32_t address, uint32_t* value) {
  for (int attempt = 0; attempt < kBusAttempts; ++attempt) {
    if (attempt > 0) SleepMs(kBusRetryMs);
    if (WaitBusIdle()) return ReadRegister(address, value);
  }
  return 0;
}

// ---- Serial-link sensors ----

int CSerialLinkSensor::Initialize() {
  // A failed link reset returns 0 before the common initialization touches any register.
  if (SerialReset() == 0) return 0;
  return CBusSensor::Initialize();
}

CSensorIMX226::CSensorIMX226(transport::CControllerBase* c, uint8_t bus)
    : CSerialLinkSensor(c, bus, "CSensorIMX226") {}
CSensorIMX265::CSensorIMX265(transport::CControllerBase* c, uint8_t bus)
    : CSerialLinkSensor(c, bus, "CSensorIMX265") {}

// ---- Microsecond exposure: IMX273, IMX487 ----

namespace {
constexpr uint8_t kRegExposureCounts = 0xE2;  // 0xE2-0xE5, low byte first
constexpr uint32_t kImx273GainHigh = 0x405;
constexpr uint32_t kImx273GainLow = 0x404;
constexpr uint32_t kImx273GainPauseMs = 50;

// Counts from microseconds: (t - lead) / (clocksPerLine x 1000 / scale),
// truncated, at least 1.
uint32_t LinesFromMicros(double micros, double leadMicros, double clocksPerLine, int32_t scale) {
  if (scale <= 0) return 1;
  const double counts = (micros - leadMicros) / (clocksPerLine * 1000.0 / scale);
  // The negated test also sends NaN, zero and negative results to 1. Example: micros 1000, lead
  // 14.26, clocks 208, scale 1000 gives (1000 - 14.26) / 208 = 4.74, truncated to 4.
  if (!(counts >= 1.0)) return 1;
  return counts >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(counts);
}
}  // namespace

CMicrosecondBusSensor::CMicrosecondBusSensor(transport::CControllerBase* c, uint8_t bus,
                                             const char* className)
    : CSerialLinkSensor(c, bus, className) {
  SetStartupSteps(kStartupRealExposure);
}

int CMicrosecondBusSensor::SetExposureCounts(uint32_t counts) {
  // The value is clamped to the record's range, then written low byte first; 0x00012345 writes
  // 0x45, 0x23, 0x01, 0x00 to 0xE2-0xE5. A failure partway leaves the earlier bytes written and
  // the cache unchanged.
  counts = std::clamp(counts, static_cast<uint32_t>(params_.exposureCounts.min),
                      static_cast<uint32_t>(params_.exposureCounts.max));
  for (int byte = 0; byte < 4; ++byte) {
    if (WriteFpga(static_cast<uint8_t>(kRegExposureCounts + byte),
                  static_cast<uint8_t>(counts >> (8 * byte))) == 0) {
      return 0;
    }
  }
  params_.exposureCounts.current = static_cast<int32_t>(counts);
  return 1;
}

CSensorIMX273::CSensorIMX273(transport::CControllerBase* c, uint8_t bus)
    : CMicrosecondBusSensor(c, bus, "CSensorIMX273") {}

int CSensorIMX273::Initialize() {
  // No serial link on this sensor; the start-up register comes first.
  if (WriteChipRegister(kImx273GainLow, 8) == 0) return 0;
  // The record has no black level to apply; the call keeps the sequence.
  SetBlackLevel(params_.blackLevel.defaultValue);
  // Each setter is called before `&& ok` is evaluated, so every step runs even after one fails,
  // and the result is 1 only if all succeed.
  bool ok = SetGain(params_.gain.defaultValue) != 0;
  ok = SetRealExposure(params_.realExposureDefault) != 0 && ok;
  ok = SetMirrorH(params_.mirrorHDefault) != 0 && ok;
  ok = SetMirrorV(params_.mirrorVDefault) != 0 && ok;
  ok = SetWindow(params_.activeOffsetX, params_.effectiveWidth, params_.activeOffsetY,
                 params_.effectiveHeight, 0) != 0 &&
       ok;
  return ok ? 1 : 0;
}

int CSensorIMX273::SetGain(int32_t value) {
  // The value is capped at the record's maximum and at 9 bits. Example: 300 = 0x12C writes 1 to
  // 0x405, pauses 50 ms, then writes 0x2C to 0x404, and the cache changes only if both writes
  // pass.
  value = std::clamp(value, 0, std::min(params_.gain.max, 0x1FF));
  if (WriteChipRegister(kImx273GainHigh, static_cast<uint32_t>(value >> 8) & 1) == 0) return 0;
  SleepMs(kImx273GainPauseMs);
  if (WriteChipRegister(kImx273GainLow, static_cast<uint32_t>(value) & 0xFF) == 0) return 0;
  params_.gain.current = value;
  return 1;
}

int CSensorIMX273::GetGain(int32_t* value) {
  uint32_t high = 0;
  uint32_t low = 0;
  if (value == nullptr || ReadChipRegister(kImx273GainHigh, &high) == 0 ||
      ReadChipRegister(kImx273GainLow, &low) == 0) {
    return 0;
  }
  params_.gain.current = static_cast<int32_t>((high & 1) << 8 | (low & 0xFF));
  *value = params_.gain.current;
  return 1;
}

int CSensorIMX273::ProgramExposureMicros(double micros) {
  // Clocks per line by readout: subsampled modes are shortest, a cropped
  // full-resolution window next.
  const int32_t mode = params_.readoutMode;
  double clocks = 208.0;
  if (mode == 1 || mode == 17) {
    clocks = 158.5;
  } else if (mode == 0 &&
             (params_.windowWidth < params_.maxWidth || params_.windowHeight < params_.maxHeight)) {
    clocks = 173.1;
  }
  return SetExposureCounts(LinesFromMicros(micros, 14.26, clocks, params_.exposureScale));
}

CSensorIMX487::CSensorIMX487(transport::CControllerBase* c, uint8_t bus)
    : CMicrosecondBusSensor(c, bus, "CSensorIMX487") {
  // The black-level register of this sensor is not programmed by the driver.
  WithdrawFeatures(/*blackLevel=*/true, /*realExposure=*/false);
}

int CSensorIMX487::ProgramExposureMicros(double micros) {
  // Mode 0 uses 443 clocks per line and 16 bits per pixel doubles that, so mode 0 at 16 bits gives
  // 886; 2.47 µs is subtracted before dividing.
  double clocks = params_.readoutMode == 0 ? 443.0 : 248.8;
  if (params_.bitsPerPixel == 16) clocks *= 2.0;
  return SetExposureCounts(LinesFromMicros(micros, 2.47, clocks, params_.exposureScale));
}

CSensorIMX536::CSensorIMX536(transport::CControllerBase* c, uint8_t bus)
    : CBusSensor(c, bus, "CSensorIMX536") {
  WithdrawFeatures(false, true);
}

CSensorVK9A::CSensorVK9A(transport::CControllerBase* c, uint8_t bus)
    : CBusSensor(c, bus, "CSensorVK9A") {
  WithdrawFeatures(false, true);
}

// ---- IMX250 / IMX264 ----

CSensorIMX250::CSensorIMX250(transport::CControllerBase* c, uint8_t bus)
    : CSensorIMX250(c, bus, "CSensorIMX250") {}
CSensorIMX250::CSensorIMX250(transport::CControllerBase* c, uint8_t bus, const char* className)
    : CSerialLinkSensor(c, bus, className) {}
CSensorIMX264::CSensorIMX264(transport::CControllerBase* c, uint8_t bus)
    : CSensorIMX250(c, bus, "CSensorIMX264") {}

int CSensorIMX250::WriteMirrors(int32_t vertical, int32_t horizontal) {
  // Both bits go out together, so the unchanged flag comes from the cached params_ value, which is
  // why each setter updates its cache only after success. Example: vertical 1, horizontal 0 writes
  // 1.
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
  // Read-modify-write keeps the other bits of 0x20F, and the sense is inverted: a nonzero mirror
  // clears the bit and zero sets it.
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
// The two codes choose the variant with frame layout 4 and the cooled variant with layout 1:
// 109/110 for the IMX990 and 111/112 for the IMX991. Any other code leaves both unchanged.
CSensorIMX990::CSensorIMX990(transport::CControllerBase* c, uint8_t bus, const char* className,
                             int32_t layout4Variant, int32_t cooledVariant)
    : CBusSensor(c, bus, className),
      layout4Variant_(layout4Variant),
      cooledVariant_(cooledVariant) {
  WithdrawFeatures(false, true);
}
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

// Cooling, and through IsTemperatureSupported the temperature reading, exist only on the cooled
// variant.
int CSensorIMX990::IsCoolingSupported() { return variant == cooledVariant_ ? 1 : 0; }
int CSensorIMX990::IsTemperatureSupported() { return IsCoolingSupported(); }

int CSensorIMX990::GetPeltier(int32_t* on) {
  if (IsCoolingSupported() == 0) return 0;
  return ReadCoolerSwitch(kRegCooler, on);
}

int CSensorIMX990::SetPeltier(int32_t on) {
  if (IsCoolingSupported() == 0) return 0;
  // Any positive value switches it on; zero and negative values write 0.
  return WriteFpga(kRegCooler, on > 0 ? 1 : 0);
}

int CSensorIMX990::GetTemperature(double* celsius) {
  if (IsTemperatureSupported() == 0) return 0;
  uint32_t control = 0;
  // Bit 0 of 0x788 is set, keeping the other bits, before 0x690/0x691 are read; if this fails, the
  // reads are never made.
  if (ReadChipRegister(0x788, &control) == 0 || WriteChipRegister(0x788, control | 1) == 0) {
    return 0;
  }
  uint32_t b = 0;
  uint32_t c = 0;
  const bool read = ReadChipRegister(0x690, &b) != 0 && ReadChipRegister(0x691, &c) != 0;
  // The latch is released whatever the reads gave.
  const bool released = WriteChipRegister(0x788, control & ~1u) != 0;
  if (!read || !released) return 0;
  // Bits 0-3 of 0x691 and all of 0x690 form a 12-bit two's-complement reading in eighths of a
  // degree: bit 3 of c is the sign and bits 0-2 of b are the fraction. Example: b 0xC9, c 0x01
  // gives 57 + 0.125 = 57.125; b 0xF8, c 0x0F gives 255 - 256 = -1.0.
  const int whole = static_cast<int>(((c << 5) & 0xFF) | (b >> 3)) - 256 * static_cast<int>((c >> 3) & 1);
  const double t = whole + 0.5 * ((b >> 2) & 1) + 0.25 * ((b >> 1) & 1) + 0.125 * (b & 1);
  if (celsius != nullptr) *celsius = t;
  return 1;
}

// ---- VK9B ----

CSensorVK9B::CSensorVK9B(transport::CControllerBase* c, uint8_t bus)
    : CBusSensor(c, bus, "CSensorVK9B") {
  WithdrawFeatures(true, true);
}

int CSensorVK9B::ForceRestart() {
  uint8_t reg = 0;
  if (ReadFpga(0xA4, &reg) == 0) return 0;
  // Sets bit 1 of FPGA register 0xA4 and keeps its other bits.
  return WriteFpga(0xA4, static_cast<uint8_t>(reg | 0x02));
}

}  // namespace orvane::sensors
