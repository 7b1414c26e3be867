// The behaviour every image-sensor driver of the family shares: the record
// filled from the family table and the plain record accessors (window,
// ranges, exposure time, mirrors). Only the converter box lacks them.
#pragma once

#include <cstdint>

#include "sensors/sensor_base.h"

namespace orvane::sensors {

class CImageSensor : public CSensorBase {
 public:
  // Fills the record from the family row of `className`.
  CImageSensor(transport::CControllerBase* controller, uint8_t busAddress, const char* className);

  int IsSensorReady() override { return 1; }
  // Applies the record's defaults: gain, exposure time, mirrors and the
  // full effective window at the active offset.
  int Initialize() override;
  // Checks that the window lies inside the sensor and stores it.
  int SetWindow(int32_t x, int32_t width, int32_t y, int32_t height, int32_t readoutMode) override;
  int GetGain(int32_t* value) override;
  int GetWindow(int32_t* x, int32_t* width, int32_t* y, int32_t* height,
                int32_t* readoutMode) override;
  int GetExposureCountsMin(int32_t* value) override;
  int GetExposureCountsMax(int32_t* value) override;
  int GetExposureCountsDefault(int32_t* value) override;
  int GetGainMin(int32_t* value) override;
  int GetGainMax(int32_t* value) override;
  int GetGainDefault(int32_t* value) override;
  int GetColorGainMin(int32_t* value) override;
  int GetColorGainMax(int32_t* value) override;
  int GetColorGainDefault(int32_t* value) override;
  int GetExposureTime(int32_t* value) override;
  int GetExposureTimeMin(int32_t* value) override;
  int GetExposureTimeMax(int32_t* value) override;
  int GetExposureTimeDefault(int32_t* value) override;
  int GetMirrorV(int32_t* value) override;
  int GetMirrorH(int32_t* value) override;
  // Mirroring is left to the frame conversion unless a driver programs its
  // chip: the setters only record the request.
  int SetMirrorV(int32_t value) override;
  int SetMirrorH(int32_t value) override;

 protected:
  // Stores a window after the driver's own rounding and bounds check.
  void StoreWindow(int32_t x, int32_t width, int32_t y, int32_t height);
  // The 0/1 switch in FPGA register 0x80 of some cameras: 0 or 1, -1 when
  // the read fails.
  int ReadSwitch80();
  int WriteSwitch80(int32_t on);
};

}  // namespace orvane::sensors
