// Cameras driven through FPGA registers by the driver itself (the
// controller-register group), and the converter box, which has no image
// sensor of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sensors/image_sensor.h"

namespace orvane::sensors {

// The controller-register group: the driver writes FPGA registers itself,
// and a 0/1 switch sits in FPGA register 0x80.
class CControllerRegisterSensor : public CImageSensor {
 public:
  int GetControlSwitch() override { return ReadSwitch80(); }
  int SetControlSwitch(int32_t on) override { return WriteSwitch80(on); }

 protected:
  using CImageSensor::CImageSensor;
};

// Modes 0-8 (0: short lines, 1-8: long lines, kept in FPGA 0x90 and in the
// mode word, which the frame copy reads: mode 8 sends rows bottom up) and an
// exposure in microseconds over the line length the camera reports back.
// Exposure counts go to FPGA 0xE2-0xE5, low byte first.
class CSensorVK8B : public CControllerRegisterSensor {
 public:
  CSensorVK8B(transport::CControllerBase* controller, uint8_t busAddress);
  // Reads the camera's line length back before applying the defaults.
  int Initialize() override;
  int SetSensorMode(int32_t mode) override;   // slot 91
  int GetSensorMode(int32_t* mode) override;  // slot 92: FPGA 0x90 as read
  int SetExposureCounts(uint32_t counts) override;
  int SetExposureTime(int32_t units) override { return SetExposureTimeThroughMicros(units); }

  static constexpr int32_t kMaxMode = 8;

 protected:
  int ProgramExposureMicros(double microseconds) override;

 private:
  // Asks the camera for its line length (FPGA 0xA0 = 8, wait for bit 0 of
  // 0x20 to clear, then 0x66/0x67); 0 when it cannot be read.
  int ReadLineLength();

  int32_t lineLength_ = 0;  // clocks per line as the camera last reported
};

// Analogue gain steps 0-7 in registers 0xD9/0xDA.
class CSensorVK8C : public CControllerRegisterSensor {
 public:
  CSensorVK8C(transport::CControllerBase* controller, uint8_t busAddress);
  int SetAnalogGain(int32_t step) override;
  int GetAnalogGain(int32_t* step) override;
  int GetAnalogGainLabel(int32_t step, char* label, size_t capacity) override;
};

class CSensorVX1A : public CSensorBase {
 public:
  CSensorVX1A(transport::CControllerBase* controller, uint8_t busAddress);
  int IsSensorReady() override { return 1; }
  // The box has nothing to program; it must answer, though.
  int Initialize() override;
  // The box takes the rate as the text command "r <rate>\r\n", zero
  // terminated, written to it over the bus; kind 0 and a rate above 0 only.
  int SetSamplingRate(int32_t kind, int32_t* value) override;
};

}  // namespace orvane::sensors
