// Cameras driven through FPGA registers by the driver itself (the
// controller-register group), and the converter box, which has no image
// sensor of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sensors/image_sensor.h"

namespace orvane::sensors {

class CSensorVK8B : public CImageSensor {
 public:
  CSensorVK8B(transport::CControllerBase* controller, uint8_t busAddress);
  int GetControlSwitch() override { return ReadSwitch80(); }
  int SetControlSwitch(int32_t on) override { return WriteSwitch80(on); }

 protected:
  CSensorVK8B(transport::CControllerBase* controller, uint8_t busAddress, const char* className);
};

// Analogue gain steps 0-7 in registers 0xD9/0xDA.
class CSensorVK8C : public CSensorVK8B {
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
  int Initialize() override { return 1; }
  int SetSamplingRate(int32_t /*kind*/, int32_t* /*value*/) override { return 1; }
};

}  // namespace orvane::sensors
