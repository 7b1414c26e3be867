/*
 * Drives sensors whose settings sit in controller FPGA registers or, for the VX1A, arrive as text
 * commands on the bus. The VK8B asks the FPGA for its line length and divides microsecond
 * exposures by it. A mode change therefore rewrites the line length, rereads it, and only then
 * reprograms the exposure. The VK8C packs an analog gain step into two FPGA bytes, keeping bits
 * read from two others.
 */
#include "sensors/controller_sensors.h"

#include <algorithm>
#include <cstdio>

#include "sensors/sensor_family.h"
#include "transport/controller_base.h"

namespace orvane::sensors {

namespace {
constexpr const char* kAnalogGainLabels[8] = {"0.66", "1.85", "2.49", "3.68",
                                              "1.29", "3.70", "4.95", "7.25"};
}  // namespace

// ---- VK8B ----

namespace {
constexpr uint8_t kRegLineLengthLow = 0xE6;
constexpr uint8_t kRegLineLengthHigh = 0xE7;
constexpr uint8_t kRegLineCommand = 0xA0;
constexpr uint8_t kLineCommandApply = 4;
constexpr uint8_t kLineCommandReport = 8;
constexpr uint8_t kRegLineBusy = 0x20;
constexpr uint8_t kRegReportedLow = 0x66;
constexpr uint8_t kRegReportedHigh = 0x67;
constexpr uint8_t kRegMode = 0x90;
constexpr uint8_t kRegCounts = 0xE2;  // 0xE2-0xE5
constexpr uint32_t kLineBusyPollMs = 5;
constexpr int kLineBusyPolls = 200;  // one second
constexpr int32_t kShortLine = 560;
constexpr int32_t kLongLine = 1280;
}  // namespace

CSensorVK8B::CSensorVK8B(transport::CControllerBase* c, uint8_t bus)
    : CControllerRegisterSensor(c, bus, "CSensorVK8B") {
  SetStartupSteps(kStartupExposureTime);
}

int CSensorVK8B::Initialize() {
  uint8_t mode = 0;
  if (ReadFpga(kRegMode, &mode) == 0 || ReadLineLength() == 0) return 0;
  modeWord = mode;
  return ApplyStartupDefaults();
}

int CSensorVK8B::ReadLineLength() {
  if (WriteFpga(kRegLineCommand, kLineCommandReport) == 0) return 0;
  // After the report command, bit 0 of register 0x20 is polled until clear: up to 201 reads with
  // 200 sleeps of 5 ms, about one second, before giving up.
  for (int poll = 0;; ++poll) {
    uint8_t busy = 0;
    if (ReadFpga(kRegLineBusy, &busy) == 0) return 0;
    if ((busy & 1) == 0) break;
    if (poll == kLineBusyPolls) return 0;
    SleepMs(kLineBusyPollMs);
  }
  uint8_t low = 0;
  uint8_t high = 0;
  if (ReadFpga(kRegReportedLow, &low) == 0 || ReadFpga(kRegReportedHigh, &high) == 0) return 0;
  const int32_t length = (high & 0x3F) << 8 | low;
  // The length is 14 bits, from 0x66 and bits 0-5 of 0x67. Zero is refused, so lineLength_ keeps
  // its last value and is never a zero divisor.
  if (length == 0) return 0;
  lineLength_ = length;
  return 1;
}

int CSensorVK8B::SetSensorMode(int32_t mode) {
  if (mode < 0 || mode > kMaxMode) return 0;
  // Mode 0 selects a 560-clock line and every other mode 1280 (0x500: low byte 0x00, high 0x05).
  // Rereading the length afterwards refreshes lineLength_ before the exposure is recomputed from
  // it.
  const int32_t line = mode == 0 ? kShortLine : kLongLine;
  if (WriteFpga(kRegLineLengthLow, static_cast<uint8_t>(line & 0xFF)) == 0 ||
      WriteFpga(kRegLineLengthHigh, static_cast<uint8_t>((line >> 8) & 0x3F)) == 0 ||
      WriteFpga(kRegLineCommand, kLineCommandApply) == 0 || ReadLineLength() == 0) {
    return 0;
  }
  params_.realExposureMin = mode == 0 ? 0.000056 : 0.000128;
  // The same exposure time needs other counts on the new line length.
  SetRealExposure(params_.realExposureCurrent);
  if (WriteFpga(kRegMode, static_cast<uint8_t>(mode)) == 0) return 0;
  modeWord = mode;  // the row order of the frames follows it
  return 1;
}

int CSensorVK8B::GetSensorMode(int32_t* mode) {
  uint8_t value = 0;
  if (mode == nullptr || ReadFpga(kRegMode, &value) == 0) return 0;
  *mode = value;
  return 1;
}

int CSensorVK8B::SetExposureCounts(uint32_t counts) {
  counts = std::clamp(counts, static_cast<uint32_t>(params_.exposureCounts.min),
                      static_cast<uint32_t>(params_.exposureCounts.max));
  for (int byte = 0; byte < 4; ++byte) {
    if (WriteFpga(static_cast<uint8_t>(kRegCounts + byte),
                  static_cast<uint8_t>(counts >> (8 * byte))) == 0) {
      return 0;
    }
  }
  params_.exposureCounts.current = static_cast<int32_t>(counts);
  return 1;
}

int CSensorVK8B::ProgramExposureMicros(double micros) {
  if (lineLength_ <= 0 || params_.exposureScale <= 0) return 0;
  // Example: lineLength_ 560, exposureScale 1000 and 5600 µs give 5600 / 560 = 10 counts, which
  // are then clamped and truncated.
  double counts = micros / (lineLength_ * 1000.0 / params_.exposureScale);
  counts =
      std::clamp(counts, static_cast<double>(static_cast<uint32_t>(params_.exposureCounts.min)),
                 static_cast<double>(static_cast<uint32_t>(params_.exposureCounts.max)));
  return SetExposureCounts(static_cast<uint32_t>(counts));
}

// ---- VK8C ----

CSensorVK8C::CSensorVK8C(transport::CControllerBase* c, uint8_t bus)
    : CControllerRegisterSensor(c, bus, "CSensorVK8C") {
  // Neither a black level nor an exposure in seconds has a register here.
  WithdrawFeatures(true, true);
}

int CSensorVK8C::SetAnalogGain(int32_t step) {
  if (step < params_.analogGain.min || step > params_.analogGain.max) return 0;
  uint8_t r59 = 0;
  uint8_t r5a = 0;
  if (ReadFpga(0x59, &r59) == 0 || ReadFpga(0x5A, &r5a) == 0) return 0;
  // Step bit 0 goes to bit 7 of 0xD9. Step bits 0-2 go to bits 2-4 and bits 1-2 to bits 0-1 of
  // 0xDA, and the other bits come from 0x59 and 0x5A. Example: step 5 sets bit 7 and gives low
  // bits 0x16.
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
  // Truncation or zero capacity returns 0; step 3 yields "3.68x", which needs capacity 6.
  return written > 0 && static_cast<size_t>(written) < capacity ? 1 : 0;
}

// ---- VX1A ----

CSensorVX1A::CSensorVX1A(transport::CControllerBase* c, uint8_t bus) : CSensorBase(c, bus) {
  SetClassName("CSensorVX1A");
  ApplySensorModel("CSensorVX1A", params_);
}

int CSensorVX1A::Initialize() {
  uint8_t version = 0;
  // Initialization is only a read of FPGA register 0x10, and the value read is discarded.
  return ReadFpga(0x10, &version);
}

int CSensorVX1A::SetSamplingRate(int32_t kind, int32_t* value) {
  if (kind != 0 || value == nullptr || *value <= 0 || Controller() == nullptr) return 0;
  char text[32] = {};
  const int n = std::snprintf(text, sizeof text, "r %d\r\n", *value);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof text) return 0;
  // n + 1 bytes are sent, so the terminating NUL goes out too: value 250 sends "r 250\r\n" plus
  // NUL, 8 bytes.
  return Controller()->I2cWrite(busAddress, reinterpret_cast<const uint8_t*>(text),
                                static_cast<uint32_t>(n) + 1, transport::kRegisterTimeoutMs) != 0
             ? 1
             : 0;
}

}  // namespace orvane::sensors
