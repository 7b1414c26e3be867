// Colour sensors with 16-bit registers on the controller's serial bus:
// address high, address low, value high, value low. They do without a bus
// lock of their own.
#pragma once

#include <cstdint>

#include "sensors/image_sensor.h"

namespace orvane::sensors {

class CMt9Sensor : public CImageSensor {
 public:
  int WriteRegister(uint32_t address, uint32_t value) override;
  // Writes the two address bytes, reads two bytes, high byte first.
  int ReadRegister(uint32_t address, uint32_t* value) override;

 protected:
  CMt9Sensor(transport::CControllerBase* controller, uint8_t busAddress, const char* className);
};

// Colour gains in registers 0x305A (red), 0x3056 (green 1), 0x305C (green 2)
// and 0x3058 (blue), written as (value & 0x7F) | 0x1100.
class CSensorMT9F001 : public CMt9Sensor {
 public:
  CSensorMT9F001(transport::CControllerBase* controller, uint8_t busAddress);
  int SetColorGainRed(int32_t value) override;
  int GetColorGainRed(int32_t* value) override;
  int SetColorGainGreen1(int32_t value) override;
  int GetColorGainGreen1(int32_t* value) override;
  int SetColorGainGreen2(int32_t value) override;
  int GetColorGainGreen2(int32_t* value) override;
  int SetColorGainBlue(int32_t value) override;
  int GetColorGainBlue(int32_t* value) override;

 protected:
  CSensorMT9F001(transport::CControllerBase* controller, uint8_t busAddress, const char* className);

 private:
  int SetColorGain(uint16_t reg, SensorRange& range, int32_t value);
};

class CSensorMT9F002 : public CSensorMT9F001 {
 public:
  CSensorMT9F002(transport::CControllerBase* controller, uint8_t busAddress);
};

// With mode word 0x10000 (the auxiliary-stream product) its registers go
// through the controller's direct 16-bit register requests instead of the
// bus. Clock modes 0-2 select the readout speed.
class CSensorMT9J001 : public CMt9Sensor {
 public:
  static constexpr int32_t kDirectRegisterMode = 0x10000;

  CSensorMT9J001(transport::CControllerBase* controller, uint8_t busAddress);
  int WriteRegister(uint32_t address, uint32_t value) override;
  int ReadRegister(uint32_t address, uint32_t* value) override;
  int SetClockMode(int32_t mode) override;
  int GetClockMode(int32_t* mode) override;

 private:
  uint32_t register3040_ = 0;  // last value written to 0x3040, re-applied after a clock change
};

// 8-bit register addresses: address, value high, value low.
class CSensorMT9P001 : public CMt9Sensor {
 public:
  CSensorMT9P001(transport::CControllerBase* controller, uint8_t busAddress);
  int WriteRegister(uint32_t address, uint32_t value) override;
  int ReadRegister(uint32_t address, uint32_t* value) override;
};

// 1280 x 1024: programmed from three start-up tables of {register, value}
// after register 0x3E is cleared.
class CSensorVK8A : public CMt9Sensor {
 public:
  struct TableEntry {
    uint16_t address;
    uint16_t value;
  };

  CSensorVK8A(transport::CControllerBase* controller, uint8_t busAddress);
  // 0x3E = 0 (0 when the camera does not take it), the third, second and
  // first table one entry at a time without checking them, then the gain
  // and exposure-count defaults, mirrors and the window (0, 1280, 0, 1024).
  int Initialize() override;
};

}  // namespace orvane::sensors
