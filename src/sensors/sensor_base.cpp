/*
 * Holds the shared driver state and the default behaviour behind the sensor interface. The
 * constructor zeroes the parameter record, and the accessors here read that record, reporting each
 * setting's supported flag as their result. Register access goes through the borrowed controller,
 * and every FPGA helper fails when it is null. The firmware version is fetched lazily and cached.
 * The stream-reset pulse and SerialReset wait and poll through SleepMs and TickMs, which use the
 * injected functions when set and the platform otherwise.
 */
#include "sensors/sensor_base.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/debug.h"
#include "transport/controller_base.h"

namespace orvane::sensors {

CSensorBase::CSensorBase(transport::CControllerBase* controllerInterface, uint8_t bus)
    : controller(controllerInterface),
      busAddress(bus),
      modeWord(0),
      firmwareVersion(0),
      variant(0),
      trailingWords_{1, 0},
      trailingWord_(0) {
  // Every limit and supported flag starts at 0 until a driver's constructor fills them; memset is
  // valid because the record is asserted trivially copyable.
  std::memset(&params_, 0, sizeof(params_));
  std::memset(spare_, 0, sizeof(spare_));
}

CSensorBase::~CSensorBase() = default;

void CSensorBase::SetVariant(int32_t code) { variant = code; }
void CSensorBase::SetModeWord(int32_t value) { modeWord = value; }
int32_t CSensorBase::GetModeWord() { return modeWord; }

int CSensorBase::IsBlackLevelSupported() { return params_.blackLevel.supported; }

namespace {
// The result is returned whether or not out is null, so a getter still reports the supported flag
// without a destination.
int WriteOut(int32_t* out, int32_t value, int result) {
  if (out != nullptr) *out = value;
  return result;
}
// Used by the real-exposure getters, whose return type is double, so the flag comes back as 1.0 or
// 0.0.
double WriteOut(double* out, double value, double result) {
  if (out != nullptr) *out = value;
  return result;
}
}  // namespace

int CSensorBase::GetBlackLevel(int32_t* value) {
  return WriteOut(value, params_.blackLevel.current, params_.blackLevel.supported);
}
int CSensorBase::GetBlackLevelMin(int32_t* value) {
  return WriteOut(value, params_.blackLevel.min, params_.blackLevel.supported);
}
int CSensorBase::GetBlackLevelMax(int32_t* value) {
  return WriteOut(value, params_.blackLevel.max, params_.blackLevel.supported);
}
int CSensorBase::GetBlackLevelDefault(int32_t* value) {
  return WriteOut(value, params_.blackLevel.defaultValue, params_.blackLevel.supported);
}

int CSensorBase::IsAnalogGainSupported() { return params_.analogGain.supported; }
int CSensorBase::GetAnalogGainMin(int32_t* value) {
  return WriteOut(value, params_.analogGain.min, params_.analogGain.supported);
}
int CSensorBase::GetAnalogGainMax(int32_t* value) {
  return WriteOut(value, params_.analogGain.max, params_.analogGain.supported);
}
int CSensorBase::GetAnalogGainDefault(int32_t* value) {
  return WriteOut(value, params_.analogGain.defaultValue, params_.analogGain.supported);
}
int CSensorBase::GetAnalogGainStored(int32_t* value) {
  return WriteOut(value, params_.analogGain.current, params_.analogGain.supported);
}

int CSensorBase::GetMirrorVDefault() { return params_.mirrorVDefault; }
int CSensorBase::GetMirrorHDefault() { return params_.mirrorHDefault; }
int CSensorBase::IsFrameTopDown() { return params_.frameTopDown; }
int CSensorBase::IsMirrorHInHardware() { return params_.mirrorHInHardware; }

int CSensorBase::CopyParameters(void* buffer) {
  if (buffer == nullptr) return 0;
  std::memcpy(buffer, &params_, sizeof(params_));
  return 1;
}

int CSensorBase::IsRealExposureSupported() { return params_.realExposureSupported; }
double CSensorBase::GetRealExposureMin(double* seconds) {
  return WriteOut(seconds, params_.realExposureMin, params_.realExposureSupported ? 1.0 : 0.0);
}
double CSensorBase::GetRealExposureMax(double* seconds) {
  return WriteOut(seconds, params_.realExposureMax, params_.realExposureSupported ? 1.0 : 0.0);
}
double CSensorBase::GetRealExposureDefault(double* seconds) {
  return WriteOut(seconds, params_.realExposureDefault,
                  params_.realExposureSupported ? 1.0 : 0.0);
}
int CSensorBase::GetRealExposure(double* seconds) {
  if (seconds != nullptr) *seconds = params_.realExposureCurrent;
  return params_.realExposureSupported;
}

uint16_t CSensorBase::GetFirmwareVersion() {
  // The version is cached only after a successful read; a failed read is retried on the next call,
  // and 0 is returned until then.
  if (!firmwareVersionRead_ && controller != nullptr) {
    uint16_t version = 0;
    if (controller->ReadFpgaVersion(&version) != 0) {
      firmwareVersion = version;
      firmwareVersionRead_ = true;
    }
  }
  return firmwareVersion;
}

int CSensorBase::PulseStreamReset() {
  // Both writes are attempted even if raising fails, so the register is always driven back to 0.
  const int raised = WriteFpga(streamResetRegister_, 1);
  SleepMs(1);
  const int lowered = WriteFpga(streamResetRegister_, 0);
  return raised != 0 && lowered != 0 ? 1 : 0;
}

int CSensorBase::SerialReset() {
  uint8_t status = 0;
  // An already-ready link returns at once without resetting.
  if (ReadFpga(0x81, &status) != 0 && (status & 0x02) != 0) return 1;
  WriteFpga(0x81, 1);
  SleepMs(100);
  WriteFpga(0x81, 0);
  SleepMs(100);
  const uint32_t start = TickMs();
  bool ready = false;
  // A successful read without the ready bit is repeated at once; only a
  // failed read backs off, so the link is seen as soon as it comes up.
  while (static_cast<uint32_t>(TickMs() - start) <= 5000) {
    if (ReadFpga(0x81, &status) == 0) {
      SleepMs(100);
      continue;
    }
    if ((status & 0x02) != 0) {
      ready = true;
      break;
    }
  }
  platform::OutputDebugString(ready ? "::SerReset:: VD is ready." : "::SerReset:: failure.");
  return ready ? 1 : 0;
}

void CSensorBase::SetSleepFunction(SleepFunction sleep) { sleep_ = std::move(sleep); }
void CSensorBase::SetTickFunction(TickFunction tick) { tick_ = std::move(tick); }

int CSensorBase::WriteFpga(uint8_t reg, uint8_t value) {
  if (controller == nullptr) return 0;
  return controller->WriteFpgaRegister(reg, value, transport::kRegisterTimeoutMs) != 0 ? 1 : 0;
}

int CSensorBase::ReadFpga(uint8_t reg, uint8_t* value) {
  if (controller == nullptr) return 0;
  return controller->ReadFpgaRegister(reg, value, transport::kRegisterTimeoutMs) != 0 ? 1 : 0;
}

int CSensorBase::ReadCoolerSwitch(uint8_t reg, int32_t* on) {
  uint8_t value = 0;
  if (ReadFpga(reg, &value) == 0) return 0;
  // Only bit 0 counts, so a register value of 0x03 reports on = 1.
  if (on != nullptr) *on = value & 1;
  return 1;
}

void CSensorBase::SleepMs(uint32_t ms) {
  if (sleep_) {
    sleep_(ms);
  } else {
    platform::Sleep(ms);
  }
}

// The injected tick, when set, replaces the platform counter, so SerialReset's 5 s limit follows
// it too.
uint32_t CSensorBase::TickMs() { return tick_ ? tick_() : platform::GetTickCount(); }

}  // namespace orvane::sensors
