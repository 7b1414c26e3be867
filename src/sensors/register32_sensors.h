// Cameras whose FPGA takes 32-bit registers through the controller's
// indirect register window: the ICX274 camera and the multi-output CCD
// cameras, which keep a shadow of every value written.
#pragma once

#include <array>
#include <cstdint>

#include "sensors/image_sensor.h"

namespace orvane::sensors {

class CSensorICX274 : public CImageSensor {
 public:
  CSensorICX274(transport::CControllerBase* controller, uint8_t busAddress);
  int WriteRegister(uint32_t address, uint32_t value) override;
  int ReadRegister(uint32_t address, uint32_t* value) override;
};

// Multi-output CCD cameras. Their registers cannot be read back, so every
// written value is kept in one of two shadow tables (addresses with bit 15
// set in the second), and reads answer from the shadow; an entry never
// written fails.
class CSensorVM3A : public CImageSensor {
 public:
  CSensorVM3A(transport::CControllerBase* controller, uint8_t busAddress);

  int WriteRegister(uint32_t address, uint32_t value) override;
  int ReadRegister(uint32_t address, uint32_t* value) override;
  int SetExposureCounts(uint32_t counts) override;
  // Exposure runs backwards in lines: counts = N - units / lineTime.
  int SetExposureTime(int32_t units) override;
  int SetGain(int32_t value) override;
  int SetBlackLevel(int32_t value) override;
  // Per-output gain and offset, channels 1-4, 16 bits over two FPGA registers.
  int SetChannelGain(int32_t channel, int32_t value) override;
  int GetChannelGain(int32_t channel, int32_t* value) override;
  int GetChannelGainMin(int32_t* value) override;
  int GetChannelGainMax(int32_t* value) override;
  int GetChannelGainDefault(int32_t* value) override;
  int SetChannelOffset(int32_t channel, int32_t value) override;
  int GetChannelOffset(int32_t channel, int32_t* value) override;
  int GetChannelOffsetMin(int32_t* value) override;
  int GetChannelOffsetMax(int32_t* value) override;
  int GetChannelOffsetDefault(int32_t* value) override;

  static constexpr uint32_t kNeverWritten = 0xAAAAAAAA;

 protected:
  CSensorVM3A(transport::CControllerBase* controller, uint8_t busAddress, const char* className);

 private:
  int WriteChannelPair(uint8_t lowRegister, int32_t channel, int32_t value);
  int ReadChannelPair(uint8_t lowRegister, int32_t channel, int32_t* value);

  double lineTimeConstant_;  // line time = constant / exposureScale units
  std::array<std::array<uint32_t, 4096>, 2> shadow_;
};

class CSensorVM3B : public CSensorVM3A {
 public:
  CSensorVM3B(transport::CControllerBase* controller, uint8_t busAddress);
};

class CSensorVM3C : public CSensorVM3A {
 public:
  CSensorVM3C(transport::CControllerBase* controller, uint8_t busAddress);
};

}  // namespace orvane::sensors
