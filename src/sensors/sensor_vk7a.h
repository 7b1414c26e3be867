// The driver of the 320 x 256 target camera, and the base of the family's
// other FPGA-register cameras: exposure counts in FPGA registers 0xE2-0xE4,
// gain in 0x92, one byte-wide FPGA register per access.
#pragma once

#include <cstdint>

#include "sensors/image_sensor.h"

namespace orvane::sensors {

class CSensorVK7A : public CImageSensor {
 public:
  CSensorVK7A(transport::CControllerBase* controller, uint8_t busAddress);

  int IsSensorReady() override { return 1; }
  // Waits for the camera's ready flag (register 0x16; ten reads, 1000 ms
  // apart, and goes on regardless), takes the camera's power-on exposure as
  // the default, then applies the default gain, mirrors and full window.
  int Initialize() override;
  // Rounds x and width up to multiples of 4, y and height up to multiples
  // of 2; refuses a window that then leaves the sensor. No register traffic.
  int SetWindow(int32_t x, int32_t width, int32_t y, int32_t height, int32_t readoutMode) override;
  int SetBitDepth(int32_t /*sixteenBit*/) override { return 1; }
  int SetExposureCounts(uint32_t counts) override;
  int GetExposureCounts(uint32_t* counts) override;
  int SetGain(int32_t value) override;
  int GetGain(int32_t* value) override;
  int SetExposureTime(int32_t units) override;
  int SetSamplingRate(int32_t /*kind*/, int32_t* /*value*/) override { return 1; }
  int WriteRegister(uint32_t address, uint32_t value) override;
  int ReadRegister(uint32_t address, uint32_t* value) override;

 protected:
  CSensorVK7A(transport::CControllerBase* controller, uint8_t busAddress, const char* className);

  // Writes counts to 0xE2 (bits 0-7), 0xE3 (8-15), 0xE4 (16-23) without
  // checking the writes.
  void WriteExposureRegisters(uint32_t counts);
  // Rounds and checks a window as the driver's SetWindow does; false when it
  // does not fit.
  bool RoundWindow(int32_t& x, int32_t& width, int32_t& y, int32_t& height) const;
  void WaitUntilReady();
};

}  // namespace orvane::sensors
