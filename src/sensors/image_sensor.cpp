/*
 * Shared image-sensor behaviour: the constructor fills params_ from the family row. Initialize
 * checks that the camera answers, then programs the defaults through the virtual setters, so each
 * driver's overrides decide what reaches the hardware. Exposure given in seconds or in units
 * funnels through ProgramExposureMicros, which drivers override; the base version fails. The
 * remaining accessors copy record fields out or store checked values.
 */
#include "sensors/image_sensor.h"

#include <algorithm>
#include <cmath>

#include "sensors/sensor_family.h"

namespace orvane::sensors {

namespace {
// Writes value through out. A null pointer gives 0 and nothing is written, and every getter below
// passes that result back.
int Out(int32_t* out, int32_t value) {
  if (out == nullptr) return 0;
  *out = value;
  return 1;
}
}  // namespace

CImageSensor::CImageSensor(transport::CControllerBase* controllerInterface, uint8_t bus,
                           const char* className)
    : CSensorBase(controllerInterface, bus) {
  SetClassName(className);
  // The class name is also the family key, so the record's ranges and defaults exist before any
  // override runs.
  ApplySensorModel(className, params_);
}

int CImageSensor::Initialize() {
  if (CameraAnswers() == 0) return 0;
  return ApplyStartupDefaults();
}

int CImageSensor::CameraAnswers() {
  uint8_t version = 0;
  // Only whether FPGA register 0x10 can be read counts; the value read is not used.
  return ReadFpga(0x10, &version);
}

int CImageSensor::ApplyStartupDefaults() {
  // Every step runs even after a failure, so that the camera ends up as
  // close to its defaults as it can; the result tells whether all took.
  bool ok = true;
  // The call sits to the left of && ok so that it runs even when ok is already false. The other
  // order would skip every later step after the first failure.
  if ((startupSteps_ & kStartupGain) != 0) ok = SetGain(params_.gain.defaultValue) != 0 && ok;
  if ((startupSteps_ & kStartupExposureCounts) != 0) {
    ok = SetExposureCounts(static_cast<uint32_t>(params_.exposureCounts.defaultValue)) != 0 && ok;
  }
  if ((startupSteps_ & kStartupExposureTime) != 0) {
    ok = SetExposureTime(params_.exposureTime.defaultValue) != 0 && ok;
  }
  if ((startupSteps_ & kStartupRealExposure) != 0) {
    ok = SetRealExposure(params_.realExposureDefault) != 0 && ok;
  }
  ok = SetMirrorH(params_.mirrorHDefault) != 0 && ok;
  ok = SetMirrorV(params_.mirrorVDefault) != 0 && ok;
  // The nominal image at the active offset, kept inside the sensor where a
  // record's margins do not add up (4672 x 3504 at 72, 18 on 4800 x 3520).
  const int32_t width = std::min(params_.effectiveWidth, params_.maxWidth - params_.activeOffsetX);
  const int32_t height =
      std::min(params_.effectiveHeight, params_.maxHeight - params_.activeOffsetY);
  // The start-up window always uses readout mode 0.
  ok = SetWindow(params_.activeOffsetX, width, params_.activeOffsetY, height, 0) != 0 && ok;
  return ok ? 1 : 0;
}

// A false argument leaves the matching flag as the family row set it.
void CImageSensor::WithdrawFeatures(bool blackLevel, bool realExposure) {
  if (blackLevel) params_.blackLevel.supported = 0;
  if (realExposure) params_.realExposureSupported = 0;
}

int CImageSensor::SetRealExposure(double seconds) {
  // NaN is rejected before clamping because std::clamp would return it unchanged.
  if (params_.realExposureSupported == 0 || !std::isfinite(seconds)) return 0;
  seconds = std::clamp(seconds, params_.realExposureMin, params_.realExposureMax);
  if (ProgramExposureMicros(std::trunc(seconds * 1000000.0)) == 0) return 0;
  params_.realExposureCurrent = seconds;
  params_.exposureTime.current = static_cast<int32_t>(seconds * 10000.0);
  return 1;
}

int CImageSensor::SetExposureTimeThroughMicros(int32_t units) {
  units = std::clamp(units, params_.exposureTime.min, params_.exposureTime.max);
  // For example, 250 units program 25000 us and record 0.025 s. On failure the record keeps its
  // previous values.
  if (ProgramExposureMicros(units * 100.0) == 0) return 0;
  params_.exposureTime.current = units;
  params_.realExposureCurrent = units / 10000.0;
  return 1;
}

int CImageSensor::SetWindow(int32_t x, int32_t width, int32_t y, int32_t height,
                            int32_t readoutMode) {
  // The sums are taken in 64 bits so that x + width near INT32_MAX cannot wrap past the limit
  // check. readoutMode is stored as given, without a check.
  if (x < 0 || y < 0 || width <= 0 || height <= 0 ||
      static_cast<int64_t>(x) + width > params_.maxWidth ||
      static_cast<int64_t>(y) + height > params_.maxHeight) {
    return 0;
  }
  StoreWindow(x, width, y, height);
  params_.readoutMode = readoutMode;
  return 1;
}

int CImageSensor::GetGain(int32_t* v) { return Out(v, params_.gain.current); }

int CImageSensor::GetWindow(int32_t* x, int32_t* width, int32_t* y, int32_t* height,
                            int32_t* readoutMode) {
  // All five pointers must be valid; if any is null, nothing is written.
  if (x == nullptr || width == nullptr || y == nullptr || height == nullptr ||
      readoutMode == nullptr) {
    return 0;
  }
  *x = params_.windowX;
  *width = params_.windowWidth;
  *y = params_.windowY;
  *height = params_.windowHeight;
  *readoutMode = params_.readoutMode;
  return 1;
}

int CImageSensor::GetExposureCountsMin(int32_t* v) { return Out(v, params_.exposureCounts.min); }
int CImageSensor::GetExposureCountsMax(int32_t* v) { return Out(v, params_.exposureCounts.max); }
int CImageSensor::GetExposureCountsDefault(int32_t* v) {
  return Out(v, params_.exposureCounts.defaultValue);
}
int CImageSensor::GetGainMin(int32_t* v) { return Out(v, params_.gain.min); }
int CImageSensor::GetGainMax(int32_t* v) { return Out(v, params_.gain.max); }
int CImageSensor::GetGainDefault(int32_t* v) { return Out(v, params_.gain.defaultValue); }
// The colour-gain range queries answer from the red channel's range.
int CImageSensor::GetColorGainMin(int32_t* v) { return Out(v, params_.colorGainRed.min); }
int CImageSensor::GetColorGainMax(int32_t* v) { return Out(v, params_.colorGainRed.max); }
int CImageSensor::GetColorGainDefault(int32_t* v) {
  return Out(v, params_.colorGainRed.defaultValue);
}
int CImageSensor::GetExposureTime(int32_t* v) { return Out(v, params_.exposureTime.current); }
int CImageSensor::GetExposureTimeMin(int32_t* v) { return Out(v, params_.exposureTime.min); }
int CImageSensor::GetExposureTimeMax(int32_t* v) { return Out(v, params_.exposureTime.max); }
int CImageSensor::GetExposureTimeDefault(int32_t* v) {
  return Out(v, params_.exposureTime.defaultValue);
}
int CImageSensor::GetMirrorV(int32_t* v) { return Out(v, params_.mirrorV); }
int CImageSensor::GetMirrorH(int32_t* v) { return Out(v, params_.mirrorH); }

int CImageSensor::SetMirrorV(int32_t value) {
  params_.mirrorV = value;
  return 1;
}

int CImageSensor::SetMirrorH(int32_t value) {
  params_.mirrorH = value;
  return 1;
}

void CImageSensor::StoreWindow(int32_t x, int32_t width, int32_t y, int32_t height) {
  params_.windowX = x;
  params_.windowWidth = width;
  params_.windowY = y;
  params_.windowHeight = height;
}

int CImageSensor::ReadSwitch80() {
  uint8_t value = 0;
  // Any nonzero register value reads as 1.
  if (ReadFpga(0x80, &value) == 0) return -1;
  return value != 0 ? 1 : 0;
}

// Any nonzero request writes 1.
int CImageSensor::WriteSwitch80(int32_t on) { return WriteFpga(0x80, on != 0 ? 1 : 0); }

}  // namespace orvane::sensors
