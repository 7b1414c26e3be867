// The other FPGA-register cameras: they share the VK7A driver's register
// access, gain, exposure-count read-back and stored mirrors, and differ in
// exposure handling, windows and cooling.
#pragma once

#include <cstdint>

#include "sensors/sensor_vk7a.h"

namespace orvane::sensors {

// 640 x 512, with exposure in microseconds and real-exposure support.
class CSensorVK7B : public CSensorVK7A {
 public:
  CSensorVK7B(transport::CControllerBase* controller, uint8_t busAddress);
  // Limits counts to the maximum (and records the limited value) first.
  int SetExposureCounts(uint32_t counts) override;
  int SetExposureTime(int32_t units) override;
  int SetRealExposure(double seconds) override;

 private:
  int ProgramMicroseconds(double microseconds);
};

// Line-scan cameras: one sensor line, frames of up to 32768 lines whose
// height is programmed in registers 0x40/0x41; exposure counts and time are
// the same unit.
class CSensorLineScan : public CSensorVK7A {
 public:
  int Initialize() override;
  int SetWindow(int32_t x, int32_t width, int32_t y, int32_t height, int32_t readoutMode) override;
  int SetExposureTime(int32_t units) override;

 protected:
  CSensorLineScan(transport::CControllerBase* controller, uint8_t busAddress,
                  const char* className, bool roundWindow);

 private:
  const bool roundWindow_;
};

class CSensorVL2A : public CSensorLineScan {
 public:
  CSensorVL2A(transport::CControllerBase* controller, uint8_t busAddress);
};

// Takes windows unrounded and has a readout option in register 0x24.
class CSensorVL2B : public CSensorLineScan {
 public:
  CSensorVL2B(transport::CControllerBase* controller, uint8_t busAddress);
  int SetReadoutOption(int32_t value) override;
  int GetReadoutOption(int32_t* value) override;
};

class CSensorVL2C : public CSensorLineScan {
 public:
  CSensorVL2C(transport::CControllerBase* controller, uint8_t busAddress);
};

// Clamps counts to the exposure-count range and records them.
class CSensorVL2D : public CSensorLineScan {
 public:
  CSensorVL2D(transport::CControllerBase* controller, uint8_t busAddress);
  int SetExposureCounts(uint32_t counts) override;
};

// 320 x 256 with thermo-electric cooling and a thermistor.
class CSensorVL3A : public CSensorVK7A {
 public:
  CSensorVL3A(transport::CControllerBase* controller, uint8_t busAddress);
  int SetExposureTime(int32_t units) override;
  int IsCoolingSupported() override { return 1; }
  int IsTemperatureSupported() override { return 1; }
  int GetPeltier(int32_t* on) override;
  int SetPeltier(int32_t on) override;
  int GetTemperature(double* celsius) override;
  int SetCoolingTarget(double celsius) override;

 private:
  int ApplyCoolingTarget();
  double coolingTarget_ = 0.0;
};

}  // namespace orvane::sensors
