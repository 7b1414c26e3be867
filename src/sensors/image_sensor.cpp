#include "sensors/image_sensor.h"

#include "sensors/sensor_family.h"

namespace orvane::sensors {

namespace {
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
  ApplySensorModel(className, params_);
}

int CImageSensor::Initialize() {
  SetGain(params_.gain.defaultValue);
  SetExposureTime(params_.exposureTime.defaultValue);
  SetMirrorH(params_.mirrorHDefault);
  SetMirrorV(params_.mirrorVDefault);
  SetWindow(params_.activeOffsetX, params_.effectiveWidth, params_.activeOffsetY,
            params_.effectiveHeight, 0);
  return 1;
}

int CImageSensor::SetWindow(int32_t x, int32_t width, int32_t y, int32_t height,
                            int32_t readoutMode) {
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
  if (ReadFpga(0x80, &value) == 0) return -1;
  return value != 0 ? 1 : 0;
}

int CImageSensor::WriteSwitch80(int32_t on) { return WriteFpga(0x80, on != 0 ? 1 : 0); }

}  // namespace orvane::sensors
