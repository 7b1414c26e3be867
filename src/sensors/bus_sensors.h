// Cameras whose sensor chip sits on the controller's serial bus at
// `busAddress`, with 16-bit register addresses and byte values. Each bus
// transaction is guarded by the driver's own lock so that the address write
// and the read of a register read stay together.
#pragma once

#include <cstdint>

#include "platform/sync.h"
#include "sensors/image_sensor.h"

namespace orvane::sensors {

class CBusSensor : public CImageSensor {
 public:
  // Bus write of address high, address low, value.
  int WriteRegister(uint32_t address, uint32_t value) override;
  // Bus write of the two address bytes, then a one-byte read.
  int ReadRegister(uint32_t address, uint32_t* value) override;
  // Waits for the bus to be idle (FPGA register 2 reads 0), writes and reads
  // back until the value matches; up to 100 attempts 3 ms apart.
  int WriteChipRegister(uint32_t address, uint32_t value) override;
  int ReadChipRegister(uint32_t address, uint32_t* value) override;

 protected:
  CBusSensor(transport::CControllerBase* controller, uint8_t busAddress, const char* className);
  bool WaitBusIdle();

 private:
  platform::CriticalSection busLock_;
};

// A plain member of the group: register access and the common accessors.
#define ORVANE_BUS_SENSOR(Name)                                               \
  class Name : public CBusSensor {                                            \
   public:                                                                    \
    Name(transport::CControllerBase* controller, uint8_t busAddress)          \
        : CBusSensor(controller, busAddress, #Name) {}                        \
  };
ORVANE_BUS_SENSOR(CSensorIMX159)
ORVANE_BUS_SENSOR(CSensorIMX174)
ORVANE_BUS_SENSOR(CSensorIMX183)
ORVANE_BUS_SENSOR(CSensorIMX252)
#undef ORVANE_BUS_SENSOR

// Sensors behind a serial link that must be up before anything else:
// Initialize resets the link first.
class CSerialLinkSensor : public CBusSensor {
 public:
  int Initialize() override;

 protected:
  using CBusSensor::CBusSensor;
};

class CSensorIMX226 : public CSerialLinkSensor {
 public:
  CSensorIMX226(transport::CControllerBase* controller, uint8_t busAddress);
};

class CSensorIMX265 : public CSerialLinkSensor {
 public:
  CSensorIMX265(transport::CControllerBase* controller, uint8_t busAddress);
};

// Exposure counts in FPGA registers 0xE2-0xE5 (bits 0-7 ... 24-31), limited
// to the record's range; shared by the bus sensors that time their exposure
// in microseconds.
class CMicrosecondBusSensor : public CSerialLinkSensor {
 public:
  int SetExposureCounts(uint32_t counts) override;
  int SetExposureTime(int32_t units) override { return SetExposureTimeThroughMicros(units); }

 protected:
  CMicrosecondBusSensor(transport::CControllerBase* controller, uint8_t busAddress,
                        const char* className);
};

// 1440 x 1080: a 9-bit gain in sensor registers 0x405 (bit 8) and 0x404,
// exposure from microseconds by its line clock. No serial link to reset.
class CSensorIMX273 : public CMicrosecondBusSensor {
 public:
  CSensorIMX273(transport::CControllerBase* controller, uint8_t busAddress);
  int Initialize() override;
  int SetGain(int32_t value) override;
  int GetGain(int32_t* value) override;

 protected:
  int ProgramExposureMicros(double microseconds) override;
};

class CSensorIMX487 : public CMicrosecondBusSensor {
 public:
  CSensorIMX487(transport::CControllerBase* controller, uint8_t busAddress);

 protected:
  int ProgramExposureMicros(double microseconds) override;
};

// Members whose record names a real exposure (or black level) the driver
// has no conversion for: they report those features unsupported.
class CSensorIMX536 : public CBusSensor {
 public:
  CSensorIMX536(transport::CControllerBase* controller, uint8_t busAddress);
};

class CSensorVK9A : public CBusSensor {
 public:
  CSensorVK9A(transport::CControllerBase* controller, uint8_t busAddress);
};

// Mirrors in sensor register 0x20E: bit 0 vertical, bit 1 horizontal.
class CSensorIMX250 : public CSerialLinkSensor {
 public:
  CSensorIMX250(transport::CControllerBase* controller, uint8_t busAddress);
  int SetMirrorV(int32_t value) override;
  int SetMirrorH(int32_t value) override;

 protected:
  CSensorIMX250(transport::CControllerBase* controller, uint8_t busAddress, const char* className);

 private:
  int WriteMirrors(int32_t vertical, int32_t horizontal);
};

// Mirrors as the IMX250, but no serial link to reset.
class CSensorIMX264 : public CSensorIMX250 {
 public:
  CSensorIMX264(transport::CControllerBase* controller, uint8_t busAddress);
  int Initialize() override { return CBusSensor::Initialize(); }
};

// Mirrors in sensor register 0x20F, bit cleared to mirror: bit 0 vertical,
// bit 1 horizontal.
class CSensorIMX178 : public CBusSensor {
 public:
  CSensorIMX178(transport::CControllerBase* controller, uint8_t busAddress);
  int SetMirrorV(int32_t value) override;
  int SetMirrorH(int32_t value) override;

 private:
  int WriteMirrorBit(uint32_t bit, int32_t mirror);
};

// Cooled sensors whose variant (from the product id) picks the frame layout
// and whether the cooler is fitted.
class CSensorIMX990 : public CBusSensor {
 public:
  CSensorIMX990(transport::CControllerBase* controller, uint8_t busAddress);
  void SetVariant(int32_t code) override;
  int IsCoolingSupported() override;
  int GetPeltier(int32_t* on) override;
  int SetPeltier(int32_t on) override;
  int IsTemperatureSupported() override;
  int GetTemperature(double* celsius) override;

 protected:
  CSensorIMX990(transport::CControllerBase* controller, uint8_t busAddress, const char* className,
                int32_t layout4Variant, int32_t cooledVariant);

 private:
  const int32_t layout4Variant_;  // variant with frameLayout 4
  const int32_t cooledVariant_;   // variant with frameLayout 1 and a cooler
};

class CSensorIMX991 : public CSensorIMX990 {
 public:
  CSensorIMX991(transport::CControllerBase* controller, uint8_t busAddress);
};

// Restartable through FPGA register 0xA4 when it never reports ready, and
// with the 0/1 switch in FPGA register 0x80.
class CSensorVK9B : public CBusSensor {
 public:
  CSensorVK9B(transport::CControllerBase* controller, uint8_t busAddress);
  int ForceRestart() override;
  int GetControlSwitch() override { return ReadSwitch80(); }
  int SetControlSwitch(int32_t on) override { return WriteSwitch80(on); }
};

}  // namespace orvane::sensors
