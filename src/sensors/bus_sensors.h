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
ORVANE_BUS_SENSOR(CSensorIMX226)
ORVANE_BUS_SENSOR(CSensorIMX252)
ORVANE_BUS_SENSOR(CSensorIMX265)
ORVANE_BUS_SENSOR(CSensorIMX273)
ORVANE_BUS_SENSOR(CSensorIMX487)
ORVANE_BUS_SENSOR(CSensorIMX536)
ORVANE_BUS_SENSOR(CSensorVK7D)
ORVANE_BUS_SENSOR(CSensorVK9A)
#undef ORVANE_BUS_SENSOR

// Mirrors in sensor register 0x20E: bit 0 vertical, bit 1 horizontal.
class CSensorIMX250 : public CBusSensor {
 public:
  CSensorIMX250(transport::CControllerBase* controller, uint8_t busAddress);
  int SetMirrorV(int32_t value) override;
  int SetMirrorH(int32_t value) override;

 protected:
  CSensorIMX250(transport::CControllerBase* controller, uint8_t busAddress, const char* className);

 private:
  int WriteMirrors(int32_t vertical, int32_t horizontal);
};

class CSensorIMX264 : public CSensorIMX250 {
 public:
  CSensorIMX264(transport::CControllerBase* controller, uint8_t busAddress);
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

// 640 x 512 cooled camera: exposure in lines, cooling from firmware 0x100.
class CSensorVK7C : public CBusSensor {
 public:
  CSensorVK7C(transport::CControllerBase* controller, uint8_t busAddress);
  int SetExposureCounts(uint32_t counts) override;
  int SetExposureTime(int32_t units) override;
  int GetExposureTimeMin(int32_t* value) override;
  int GetExposureTimeMax(int32_t* value) override;
  int IsCoolingSupported() override;
  int IsTemperatureSupported() override;
  int GetPeltier(int32_t* on) override;
  int SetPeltier(int32_t on) override;
  int GetAuxSwitch(int32_t* value) override;
  int SetAuxSwitch(int32_t value) override;

 private:
  double LineTimeUnits() const;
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
