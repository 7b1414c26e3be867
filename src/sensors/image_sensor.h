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
  // Checks that the camera answers (its FPGA version registers read), then
  // applies the record's defaults that this driver can program (see
  // SetStartupSteps), the mirrors and the full effective window at the
  // active offset. 0 when the camera does not answer or a step fails.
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
  // Image sensors take a sampling rate and keep their own timing.
  int SetSamplingRate(int32_t /*kind*/, int32_t* /*value*/) override { return 1; }
  // Real exposure through the driver's microsecond conversion: seconds are
  // clamped to the real-exposure range and programmed as whole
  // microseconds; on success seconds and trunc(seconds x 10000) units are
  // stored. Fails for drivers without a conversion.
  int SetRealExposure(double seconds) override;

 protected:
  // Defaults the shared Initialize programs besides mirrors and window.
  enum StartupStep : uint32_t {
    kStartupGain = 1u << 0,
    kStartupExposureCounts = 1u << 1,
    kStartupExposureTime = 1u << 2,
    kStartupRealExposure = 1u << 3,
  };
  void SetStartupSteps(uint32_t steps) { startupSteps_ = steps; }
  // The steps of the shared Initialize after the camera check; 0 when one fails.
  int ApplyStartupDefaults();
  // 1 when the camera answers on the FPGA register bus.
  int CameraAnswers();
  // Withdraws features the family row names but this driver has no way to
  // program, so that the capability queries tell the truth.
  void WithdrawFeatures(bool blackLevel, bool realExposure);

  // The driver's conversion of an exposure in microseconds into counts and
  // their programming; 0 when the driver has none or programming fails.
  virtual int ProgramExposureMicros(double /*microseconds*/) { return 0; }
  // Exposure-time units through the microsecond conversion: units are
  // clamped to the range and programmed as units x 100 microseconds; on
  // success units and units / 10000 seconds are stored.
  int SetExposureTimeThroughMicros(int32_t units);

  // Stores a window after the driver's own rounding and bounds check.
  void StoreWindow(int32_t x, int32_t width, int32_t y, int32_t height);
  // The 0/1 switch in FPGA register 0x80 of some cameras: 0 or 1, -1 when
  // the read fails.
  int ReadSwitch80();
  int WriteSwitch80(int32_t on);

 private:
  uint32_t startupSteps_ = 0;
};

}  // namespace orvane::sensors
