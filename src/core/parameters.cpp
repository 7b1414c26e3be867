// Parameter control: the forwarders to the sensor driver and the few
// operations with behaviour of their own (exposure and frame time-out,
// capture window change detection, internal correction, register pair,
// serial text).
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/camera_core.h"
#include "core/model_table.h"
#include "sensors/sensor_base.h"
#include "transport/kes_cy3_cam.h"

namespace orvane::core {

using sensors::CSensorBase;

namespace {

constexpr uint32_t kShortExposureLimit = 50000;  // 5 s in 100-microsecond units
// Frame time-out that SetExposure uses for any exposure up to kShortExposureLimit.
constexpr uint32_t kShortExposureTimeoutMs = 5000;
// Size of the stack buffer ReceiveText reads into; it also caps how many bytes reach the caller.
constexpr int kTextAreaBytes = 256;
constexpr uint8_t kCorrectionRegister = 0x90;
// Exact register values: GetInternalCorrection treats only kCorrectionOn as on, so a register
// reading anything else, including kCorrectionOff, counts as off.
constexpr uint8_t kCorrectionOn = 15;
constexpr uint8_t kCorrectionOff = 8;
constexpr uint8_t kCorrectionBitRegister = 0xD1;
// Low and high byte of the 16-bit register pair.
constexpr uint8_t kPairLowRegister = 0xD0;
constexpr uint8_t kPairHighRegister = 0xD2;

// The three forwarding forms; each answers `none` without a sensor.
template <typename F>
int Pass(CSensorBase* s, F&& call, int none = 0) {
  // Returns the sensor call's result unchanged. DriverSwitchGet and DriverOp128 pass -1 so that,
  // without a sensor, they answer -1 instead of 0.
  return s ? call(*s) : none;
}

// Ignores the call's status and returns whatever it left in v. A failing getter that does not
// write v therefore returns 0, the same as a genuine 0 reading.
template <typename F>
int Value(CSensorBase* s, F&& call) {
  if (!s) return 0;
  int v = 0;
  call(*s, &v);
  return v;
}

// Value getter whose value only counts when the sensor operation succeeded.
template <typename F>
int ValueIfOk(CSensorBase* s, F&& call) {
  // Returns 0 both without a sensor and when the call fails, so a real 0 cannot be told from
  // either case.
  if (!s) return 0;
  int v = 0;
  return call(*s, &v) ? v : 0;
}

}  // namespace

// Each use creates a LockSensor() temporary that lives until the end of the full expression, so
// the forwarded call runs while it exists. The macro is undefined at the end of the file.
#define SENSOR LockSensor()

int COrvaneV3U2Base::CopyParameters(void* buffer) {
  // A null buffer is rejected before the sensor is touched.
  if (!buffer) return 0;
  return Pass(SENSOR, [&](CSensorBase& s) { return s.CopyParameters(buffer); });
}

int COrvaneV3U2Base::SetClockMode(int mode) {
  if (!sensor_) return 0;
  std::lock_guard<std::mutex> sensorLock(sensorLock_);
  // For every model except the aux-stream one, mode 2 is lowered to 0 when the controller reports
  // a bus speed other than 4. Mode 2 is kept if the speed query fails or there is no controller.
  if (!IsAuxStreamModel() && mode == 2 && controller_) {
    uint32_t speed = 0;
    if (controller_->GetBusSpeed(&speed) && speed != 4) mode = 0;
  }
  return sensor_->SetClockMode(mode);
}

int COrvaneV3U2Base::GetClockMode(int* mode) {
  if (!sensor_) return 0;
  std::lock_guard<std::mutex> sensorLock(sensorLock_);
  int v = 0;
  // mode is written only when the sensor call succeeds, and a null mode still yields 1.
  if (!sensor_->GetClockMode(&v)) return 0;
  if (mode) *mode = v;
  return 1;
}

// ---- Capture window -----------------------------------------------------

int COrvaneV3U2Base::SetCaptureWindow(int x, int y, int width, int height, int readoutMode) {
  // Takes controlLock_ and then sensorLock_; other code taking both locks must use the same order.
  ControlLock lock(controlLock_);
  if (!sensor_) return 0;
  std::lock_guard<std::mutex> sensorLock(sensorLock_);
  const auto& p = sensor_->Parameters();
  // Repeating the current window is a no-op that returns 1 without calling the sensor or raising
  // reconfigure_.
  if (x == p.windowX && y == p.windowY && width == p.windowWidth && height == p.windowHeight &&
      readoutMode == p.readoutMode) {
    return 1;
  }
  // The sensor takes its arguments as x, width, y, height, which differs from this method's x, y,
  // width, height order.
  if (!sensor_->SetWindow(x, width, y, height, readoutMode)) return 0;
  int ax = 0, aw = 0, ay = 0, ah = 0, am = 0;
  // The record stores what the sensor reports back rather than the request, so any adjustment the
  // sensor made to the window becomes the recorded window.
  sensor_->GetWindow(&ax, &aw, &ay, &ah, &am);
  auto& record = sensor_->Parameters();
  record.windowX = ax;
  record.windowWidth = aw;
  record.windowY = ay;
  record.windowHeight = ah;
  record.readoutMode = am;
  // Raised only after the record holds the read-back window.
  reconfigure_.store(true);
  return 1;
}

// Reports the recorded values without querying the sensor. Null out-pointers are skipped.
int COrvaneV3U2Base::GetCaptureWindow(int* x, int* y, int* width, int* height, int* readoutMode) {
  if (!sensor_) return 0;
  std::lock_guard<std::mutex> sensorLock(sensorLock_);
  const auto& p = sensor_->Parameters();
  if (x) *x = p.windowX;
  if (y) *y = p.windowY;
  if (width) *width = p.windowWidth;
  if (height) *height = p.windowHeight;
  if (readoutMode) *readoutMode = p.readoutMode;
  return 1;
}

// ---- Mirror, trigger option, attributes -----------------------------------

int COrvaneV3U2Base::SetMirrorH(int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.SetMirrorH(v); }); }
int COrvaneV3U2Base::SetMirrorV(int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.SetMirrorV(v); }); }
int COrvaneV3U2Base::GetMirrorH() { return ValueIfOk(SENSOR, [](CSensorBase& s, int* v) { return s.GetMirrorH(v); }); }
int COrvaneV3U2Base::GetMirrorV() { return ValueIfOk(SENSOR, [](CSensorBase& s, int* v) { return s.GetMirrorV(v); }); }
int COrvaneV3U2Base::GetMirrorVDefault() { return Pass(SENSOR, [](CSensorBase& s) { return s.GetMirrorVDefault(); }); }
int COrvaneV3U2Base::GetMirrorHDefault() { return Pass(SENSOR, [](CSensorBase& s) { return s.GetMirrorHDefault(); }); }
int COrvaneV3U2Base::IsFrameTopDown() { return Pass(SENSOR, [](CSensorBase& s) { return s.IsFrameTopDown(); }); }
int COrvaneV3U2Base::IsMirrorHInHardware() { return Pass(SENSOR, [](CSensorBase& s) { return s.IsMirrorHInHardware(); }); }
int COrvaneV3U2Base::GetReadoutOption(int* value) {
  return Pass(SENSOR, [&](CSensorBase& s) {
    int v = 0;
    // value receives v even when the call fails, in which case it is 0 unless the sensor wrote it.
    const int r = s.GetReadoutOption(&v);
    if (value) *value = v;
    return r;
  });
}

// These read the sensor's parameter record directly, without sensorLock_ or a sensor call, and
// answer 0 without a sensor.
int COrvaneV3U2Base::GetActiveOffsetX() { return sensor_ ? sensor_->Parameters().activeOffsetX : 0; }
int COrvaneV3U2Base::GetActiveOffsetY() { return sensor_ ? sensor_->Parameters().activeOffsetY : 0; }
int COrvaneV3U2Base::GetMaxWidth() { return sensor_ ? sensor_->Parameters().maxWidth : 0; }
int COrvaneV3U2Base::GetMaxHeight() { return sensor_ ? sensor_->Parameters().maxHeight : 0; }
int COrvaneV3U2Base::GetEffectiveWidth() { return sensor_ ? sensor_->Parameters().effectiveWidth : 0; }
int COrvaneV3U2Base::GetEffectiveHeight() { return sensor_ ? sensor_->Parameters().effectiveHeight : 0; }
int COrvaneV3U2Base::IsWidthAdjustable() { return sensor_ ? sensor_->Parameters().widthAdjustable : 0; }
int COrvaneV3U2Base::IsHeightAdjustable() { return sensor_ ? sensor_->Parameters().heightAdjustable : 0; }

// ---- Gain and exposure ----------------------------------------------------

int COrvaneV3U2Base::SetGain(int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.SetGain(v); }); }
int COrvaneV3U2Base::GetGain() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetGain(v); }); }
int COrvaneV3U2Base::GetGainMin() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetGainMin(v); }); }
int COrvaneV3U2Base::GetGainMax() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetGainMax(v); }); }
int COrvaneV3U2Base::GetGainDefault() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetGainDefault(v); }); }

int COrvaneV3U2Base::SetExposure(uint32_t units) {
  if (!sensor_) return 0;
  // Set before the product branch, so it changes even if the sensor call later fails. At or below
  // 50000 units the time-out is 5000 ms; above that it is units / 5 ms, twice the exposure. For
  // example, 100000 units (10 s) gives 20000 ms.
  frameTimeout_.store(units <= kShortExposureLimit ? kShortExposureTimeoutMs : units / 5);
  // For this product the sensor is not called here, and 1 is returned as soon as the value is
  // queued.
  if (productId_.load() == kProductPendingExposure) {
    // Applied by the transfer thread between frames: value first, then the
    // flag, so the thread never sees the flag with a stale value.
    pendingExposure_.store(units, std::memory_order_relaxed);
    exposurePending_.store(true, std::memory_order_release);
    return 1;
  }
  // Values above INT32_MAX do not survive the cast to int32_t unchanged.
  return Pass(SENSOR, [&](CSensorBase& s) { return s.SetExposureTime(static_cast<int32_t>(units)); });
}

int COrvaneV3U2Base::GetExposureTime() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetExposureTime(v); }); }
int COrvaneV3U2Base::GetExposureTimeMin() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetExposureTimeMin(v); }); }
int COrvaneV3U2Base::GetExposureTimeMax() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetExposureTimeMax(v); }); }
int COrvaneV3U2Base::GetExposureTimeDefault() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetExposureTimeDefault(v); }); }
int COrvaneV3U2Base::SetExposureCounts(int c) { return Pass(SENSOR, [&](CSensorBase& s) { return s.SetExposureCounts(static_cast<uint32_t>(c)); }); }
int COrvaneV3U2Base::GetExposureCounts() {
  return Pass(SENSOR, [](CSensorBase& s) {
    uint32_t v = 0;
    // The call's status is ignored, so a failure returns 0 or whatever the sensor left in v.
    s.GetExposureCounts(&v);
    return static_cast<int>(v);
  });
}
int COrvaneV3U2Base::GetExposureCountsMin() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetExposureCountsMin(v); }); }
int COrvaneV3U2Base::GetExposureCountsMax() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetExposureCountsMax(v); }); }
int COrvaneV3U2Base::GetExposureCountsDefault() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetExposureCountsDefault(v); }); }
int COrvaneV3U2Base::IsRealExposureSupported() { return Pass(SENSOR, [](CSensorBase& s) { return s.IsRealExposureSupported(); }); }

int COrvaneV3U2Base::SetExposureSeconds(double seconds) {
  if (!sensor_) return 0;
  // Only exposures above 2 s change the time-out, to the exposure plus one second in milliseconds;
  // 3.5 s gives 4500 ms. Shorter exposures keep the previous time-out.
  if (seconds > 2.0) frameTimeout_.store(static_cast<uint32_t>((seconds + 1.0) * 1000.0));
  return Pass(SENSOR, [&](CSensorBase& s) { return s.SetRealExposure(seconds); });
}

int COrvaneV3U2Base::GetRealExposure(double* v) {
  // These four write the out-value even on failure (0 unless the sensor set it). The limit getters
  // also cast their status to int.
  return Pass(SENSOR, [&](CSensorBase& s) { double d = 0; const int r = s.GetRealExposure(&d); if (v) *v = d; return r; });
}
int COrvaneV3U2Base::GetRealExposureMin(double* v) {
  return Pass(SENSOR, [&](CSensorBase& s) { double d = 0; const int r = static_cast<int>(s.GetRealExposureMin(&d)); if (v) *v = d; return r; });
}
int COrvaneV3U2Base::GetRealExposureMax(double* v) {
  return Pass(SENSOR, [&](CSensorBase& s) { double d = 0; const int r = static_cast<int>(s.GetRealExposureMax(&d)); if (v) *v = d; return r; });
}
int COrvaneV3U2Base::GetRealExposureDefault(double* v) {
  return Pass(SENSOR, [&](CSensorBase& s) { double d = 0; const int r = static_cast<int>(s.GetRealExposureDefault(&d)); if (v) *v = d; return r; });
}

// ---- Channel and colour gains, black level --------------------------------

int COrvaneV3U2Base::SetChannelGain(int c, int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.SetChannelGain(c, v); }); }
int COrvaneV3U2Base::GetChannelGain(int c) { return Value(SENSOR, [&](CSensorBase& s, int* v) { return s.GetChannelGain(c, v); }); }
int COrvaneV3U2Base::GetChannelGainMin() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetChannelGainMin(v); }); }
int COrvaneV3U2Base::GetChannelGainMax() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetChannelGainMax(v); }); }
int COrvaneV3U2Base::GetChannelGainDefault() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetChannelGainDefault(v); }); }
int COrvaneV3U2Base::SetChannelOffset(int c, int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.SetChannelOffset(c, v); }); }
int COrvaneV3U2Base::GetChannelOffset(int c) { return Value(SENSOR, [&](CSensorBase& s, int* v) { return s.GetChannelOffset(c, v); }); }
int COrvaneV3U2Base::GetChannelOffsetMin() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetChannelOffsetMin(v); }); }
int COrvaneV3U2Base::GetChannelOffsetMax() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetChannelOffsetMax(v); }); }
int COrvaneV3U2Base::GetChannelOffsetDefault() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetChannelOffsetDefault(v); }); }

int COrvaneV3U2Base::SetColorGainRed(int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.SetColorGainRed(v); }); }
int COrvaneV3U2Base::GetColorGainRed() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetColorGainRed(v); }); }
int COrvaneV3U2Base::SetColorGainGreen1(int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.SetColorGainGreen1(v); }); }
int COrvaneV3U2Base::GetColorGainGreen1() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetColorGainGreen1(v); }); }
int COrvaneV3U2Base::SetColorGainGreen2(int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.SetColorGainGreen2(v); }); }
int COrvaneV3U2Base::GetColorGainGreen2() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetColorGainGreen2(v); }); }
int COrvaneV3U2Base::SetColorGainBlue(int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.SetColorGainBlue(v); }); }
int COrvaneV3U2Base::GetColorGainBlue() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetColorGainBlue(v); }); }
int COrvaneV3U2Base::GetColorGainMin() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetColorGainMin(v); }); }
int COrvaneV3U2Base::GetColorGainMax() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetColorGainMax(v); }); }
int COrvaneV3U2Base::GetColorGainDefault() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetColorGainDefault(v); }); }

int COrvaneV3U2Base::IsBlackLevelSupported() { return Pass(SENSOR, [](CSensorBase& s) { return s.IsBlackLevelSupported(); }); }
int COrvaneV3U2Base::SetBlackLevel(int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.SetBlackLevel(v); }); }
int COrvaneV3U2Base::GetBlackLevel() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetBlackLevel(v); }); }
int COrvaneV3U2Base::GetBlackLevelMin() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetBlackLevelMin(v); }); }
int COrvaneV3U2Base::GetBlackLevelMax() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetBlackLevelMax(v); }); }
int COrvaneV3U2Base::GetBlackLevelDefault() { return Value(SENSOR, [](CSensorBase& s, int* v) { return s.GetBlackLevelDefault(v); }); }

// ---- Sensor registers -----------------------------------------------------

int COrvaneV3U2Base::WriteSensorRegister(uint32_t address, uint32_t value) {
  return Pass(SENSOR, [&](CSensorBase& s) { return s.WriteRegister(address, value); });
}

int COrvaneV3U2Base::ReadSensorRegister(uint32_t address, int* ok) {
  if (!sensor_) return 0;
  std::lock_guard<std::mutex> sensorLock(sensorLock_);
  uint32_t v = 0;
  // On failure it returns 0 without touching ok, and ok is never set to 0, so callers must preset
  // it. A register that reads 0 returns 0 too.
  if (!sensor_->ReadRegister(address, &v)) return 0;
  if (ok) *ok = 1;
  return static_cast<int>(v);
}

// ---- Driver-specific forwarders --------------------------------------------

int COrvaneV3U2Base::RestartSequence() { return Pass(SENSOR, [](CSensorBase& s) { s.RestartSequence(); return 1; }); }
int COrvaneV3U2Base::ControllerPulse() { return Pass(SENSOR, [](CSensorBase& s) { s.PulseController(); return 1; }); }
int COrvaneV3U2Base::SetSamplingRate(int kind, int* value) {
  // Only kind 0 is forwarded; every other kind answers 0 without touching the sensor.
  if (kind != 0) return 0;
  return Pass(SENSOR, [&](CSensorBase& s) { return s.SetSamplingRate(kind, value); });
}
int COrvaneV3U2Base::DriverOp124(int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.DriverOp124(v); }); }
int COrvaneV3U2Base::DriverSwitchSet(int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.SetControlSwitch(v); }); }
int COrvaneV3U2Base::DriverSwitchGet() { return Pass(SENSOR, [](CSensorBase& s) { return s.GetControlSwitch(); }, -1); }
int COrvaneV3U2Base::IsCoolingSupported() { return Pass(SENSOR, [](CSensorBase& s) { return s.IsCoolingSupported(); }); }
int COrvaneV3U2Base::GetPeltier(int* on) { return Pass(SENSOR, [&](CSensorBase& s) { return s.GetPeltier(on); }); }
int COrvaneV3U2Base::SetPeltier(int on) { return Pass(SENSOR, [&](CSensorBase& s) { return s.SetPeltier(on); }); }
int COrvaneV3U2Base::IsTemperatureSupported() { return Pass(SENSOR, [](CSensorBase& s) { return s.IsTemperatureSupported(); }); }
int COrvaneV3U2Base::GetTemperature(double* c) { return Pass(SENSOR, [&](CSensorBase& s) { return s.GetTemperature(c); }); }
int COrvaneV3U2Base::DriverOp100(int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.DriverOp100(v); }); }
int COrvaneV3U2Base::DriverOp101(int* v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.GetAuxSwitch(v); }); }
int COrvaneV3U2Base::DriverOp102(int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.SetAuxSwitch(v); }); }
int COrvaneV3U2Base::DriverOp105(int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.DriverOp105(v); }); }
int COrvaneV3U2Base::DriverOp106(int* v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.DriverOp106(0, 0, v); }); }
int COrvaneV3U2Base::DriverOp107(int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.DriverOp107(v); }); }
int COrvaneV3U2Base::DriverOp108(int* v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.DriverOp108(0, 0, v); }); }
int COrvaneV3U2Base::DriverOp109(int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.DriverOp109(v); }); }
int COrvaneV3U2Base::DriverOp110(int* v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.DriverOp110(0, 0, v); }); }
int COrvaneV3U2Base::DriverOp111(int* v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.DriverOp111(0, 0, v); }); }
int COrvaneV3U2Base::DriverOp112(double v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.SetCoolingTarget(v); }); }
int COrvaneV3U2Base::DriverOp122(int* out) { return Pass(SENSOR, [&](CSensorBase& s) { return s.DriverOp122(0, 0, out); }); }
int COrvaneV3U2Base::DriverOp123(int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.DriverOp123(v); }); }
int COrvaneV3U2Base::DriverOp12(int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.DriverOp12(v); }); }
int COrvaneV3U2Base::DriverOp13(int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.DriverOp13(v); }); }
int COrvaneV3U2Base::DriverOp14(int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.DriverOp14(v); }); }
int COrvaneV3U2Base::DriverOp119(int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.DriverOp119(v); }); }
int COrvaneV3U2Base::DriverOp120(int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.DriverOp120(v); }); }
int COrvaneV3U2Base::DriverOp121(int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.DriverOp121(v); }); }
int COrvaneV3U2Base::DriverOp127(int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.DriverOp127(v); }); }
int COrvaneV3U2Base::DriverOp129(int v) { return Pass(SENSOR, [&](CSensorBase& s) { return s.DriverOp129(v); }); }
int COrvaneV3U2Base::DriverOp128() { return Pass(SENSOR, [](CSensorBase& s) { return s.DriverOp128(); }, -1); }

// ---- Analogue gain steps ----------------------------------------------------

int COrvaneV3U2Base::IsAnalogGainSupported() { return Pass(SENSOR, [](CSensorBase& s) { return s.IsAnalogGainSupported(); }); }
// The analogue-gain limits use ValueIfOk, so a failing driver gives 0 rather than a leftover
// value.
int COrvaneV3U2Base::GetAnalogGainMin() { return ValueIfOk(SENSOR, [](CSensorBase& s, int* v) { return s.GetAnalogGainMin(v); }); }
int COrvaneV3U2Base::GetAnalogGainMax() { return ValueIfOk(SENSOR, [](CSensorBase& s, int* v) { return s.GetAnalogGainMax(v); }); }
int COrvaneV3U2Base::GetAnalogGainDefault() { return ValueIfOk(SENSOR, [](CSensorBase& s, int* v) { return s.GetAnalogGainDefault(v); }); }
int COrvaneV3U2Base::GetAnalogGain(int* step) {
  if (!sensor_) return 0;
  std::lock_guard<std::mutex> sensorLock(sensorLock_);
  int v = 0;
  // step is written only on success; the return value is the status, not the step.
  if (!sensor_->GetAnalogGain(&v)) return 0;
  if (step) *step = v;
  return 1;
}
int COrvaneV3U2Base::SetAnalogGain(int step) { return Pass(SENSOR, [&](CSensorBase& s) { return s.SetAnalogGain(step); }); }
int COrvaneV3U2Base::GetAnalogGainLabel(int step, char* label, size_t size) {
  // A null or empty label buffer is rejected before the sensor is reached.
  if (!label || size == 0) return 0;
  return Pass(SENSOR, [&](CSensorBase& s) { return s.GetAnalogGainLabel(step, label, size); });
}

// ---- Internal correction and register pair ---------------------------------

int COrvaneV3U2Base::IsInternalCorrectionSupported() {
  // FpgaValue and SensorModeRom models always report support. FpgaBitD1 models report it only when
  // bit 15 of the sensor's firmware version is set, and never without a sensor.
  switch (TraitsFor(productId_.load()).correction) {
    case CorrectionKind::None:
      return 0;
    case CorrectionKind::FpgaValue:
    case CorrectionKind::SensorModeRom:
      return 1;
    case CorrectionKind::FpgaBitD1:
      return sensor_ && (sensor_->GetFirmwareVersion() & 0x8000) ? 1 : 0;
  }
  return 0;
}

int COrvaneV3U2Base::GetInternalCorrection() {
  if (!IsInternalCorrectionSupported()) return 0;
  uint8_t v = 0;
  switch (TraitsFor(productId_.load()).correction) {
    case CorrectionKind::FpgaValue:
      // A failed FPGA read counts as off, as does any value other than 15.
      return ReadFpga(kCorrectionRegister, &v) && v == kCorrectionOn ? 1 : 0;
    case CorrectionKind::FpgaBitD1:
      return ReadFpga(kCorrectionBitRegister, &v) && (v & 1) ? 1 : 0;
    case CorrectionKind::SensorModeRom: {
      int mode = 0;
      {
        LockedSensor s = LockSensor();
        // The sensor lock is held only for reading the mode; the block releases it before the ROM
        // is accessed.
        if (!s.sensor || !s.sensor->GetSensorMode(&mode)) return 0;
      }
      // Modes 1 to 8 mean on; 0 or any value outside that range means off.
      if (mode < 1 || mode > 8) return 0;
      // Keep the ROM byte a valid mode, so that switching on again restores it.
      uint8_t rom = 0;
      // For example, mode 3 with a ROM byte of 0 writes 3 to the ROM. If the ROM read fails,
      // nothing is written and correction is still reported on.
      if (ReadRomId(&rom) && (rom == 0 || rom > 8)) WriteRomId(static_cast<uint8_t>(mode));
      return 1;
    }
    case CorrectionKind::None:
      break;
  }
  return 0;
}

int COrvaneV3U2Base::SetInternalCorrection(int on) {
  if (!IsInternalCorrectionSupported()) return 0;
  const bool want = on != 0;
  // When the state already matches, this returns 1 with no write. For SensorModeRom, the check
  // itself may rewrite the ROM byte.
  if ((GetInternalCorrection() != 0) == want) return 1;
  switch (TraitsFor(productId_.load()).correction) {
    case CorrectionKind::FpgaValue:
      return WriteFpga(kCorrectionRegister, want ? kCorrectionOn : kCorrectionOff);
    case CorrectionKind::FpgaBitD1: {
      uint8_t v = 0;
      if (!ReadFpga(kCorrectionBitRegister, &v)) return 0;
      // Read-modify-write changes only bit 0 and keeps the other bits of 0xD1; a failed read
      // aborts before any write.
      return WriteFpga(kCorrectionBitRegister, want ? (v | 1) : (v & ~1));
    }
    case CorrectionKind::SensorModeRom: {
      uint8_t rom = 0;
      // The ROM byte is read only when switching on, because it becomes the new sensor mode;
      // switching off writes mode 0.
      if (want && !ReadRomId(&rom)) return 0;
      // The mode also decides the frames' row order, which the transfer
      // thread reads under the same lock.
      LockedSensor s = LockSensor();
      return s.sensor ? s.sensor->SetSensorMode(want ? rom : 0) : 0;
    }
    case CorrectionKind::None:
      break;
  }
  return 0;
}

int COrvaneV3U2Base::IsRegisterPairSupported() {
  // The row flag alone is not enough: for the FpgaBitD1 models this also follows the
  // firmware-version bit.
  return TraitsFor(productId_.load()).registerPair && IsInternalCorrectionSupported() ? 1 : 0;
}

int COrvaneV3U2Base::SetRegisterPair(uint16_t value) {
  if (!IsRegisterPairSupported()) return 0;
  // Both writes are always attempted, even when the first fails. For example, 0x1234 writes 0x34
  // to 0xD0 and 0x12 to 0xD2.
  const int lo = WriteFpga(kPairLowRegister, value & 0xFF);
  const int hi = WriteFpga(kPairHighRegister, (value >> 8) & 0xFF);
  return lo && hi ? 1 : 0;
}

int COrvaneV3U2Base::GetRegisterPair(uint16_t* value) {
  if (!IsRegisterPairSupported()) return 0;
  uint8_t lo = 0, hi = 0;
  // Either failed read aborts. Bytes 0x34 (low) and 0x12 (high) rebuild 0x1234, and a null value
  // still returns 1.
  if (!ReadFpga(kPairLowRegister, &lo) || !ReadFpga(kPairHighRegister, &hi)) return 0;
  if (value) *value = static_cast<uint16_t>(hi << 8 | lo);
  return 1;
}

int COrvaneV3U2Base::GetRegisterPairMin() {
  // The support check's result is discarded; the minimum is always 0.
  IsRegisterPairSupported();
  return 0;
}

int COrvaneV3U2Base::GetRegisterPairMax() { return IsRegisterPairSupported() ? 0xFFFF : 0; }

// ---- Serial text -------------------------------------------------------------

int COrvaneV3U2Base::ReceiveText(char* buffer, int length) {
  // Only the text-head product exchanges text. The other products, a missing sensor, a null buffer
  // or a negative length all answer 0.
  if (productId_.load() != kProductTextHead || !sensor_ || !buffer || length < 0) return 0;
  std::array<char, kTextAreaBytes> area{};
  const int received = sensor_->ReceiveText(reinterpret_cast<uint8_t*>(area.data()), kTextAreaBytes);
  // Copies the smaller of the received count and length, clamped to 0 to 256. For example,
  // received 40 and length 10 copies 10 bytes. No terminator is added beyond the copied bytes.
  const int n = std::clamp(std::min(received, length), 0, kTextAreaBytes);
  std::memcpy(buffer, area.data(), static_cast<size_t>(n));
  // Returns the sensor's count, which can exceed the bytes copied; a negative count copies
  // nothing.
  return received;
}

int COrvaneV3U2Base::SendText(const char* text, int length) {
  if (productId_.load() != kProductTextHead || !sensor_ || !text || length < 0) return 0;
  // The sensor gets only a pointer, so the copy adds a terminating zero after length bytes. A zero
  // inside text ends the string early, and a length of 0 sends an empty string.
  std::vector<char> copy(static_cast<size_t>(length) + 1, '\0');
  std::memcpy(copy.data(), text, static_cast<size_t>(length));
  return sensor_->SendText(copy.data());
}

#undef SENSOR

}  // namespace orvane::core
