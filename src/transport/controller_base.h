// The abstract controller: everything a sensor driver or the camera core may
// say to a camera's buses. Sensor drivers never build USB requests; they
// reach their chip only through these operations.
#pragma once

#include <cstdint>

namespace orvane::transport {

// Time-out every caller passes to the register operations.
inline constexpr uint32_t kRegisterTimeoutMs = 3000;

// Operations in slot order. The defaults do nothing and fail (0), except
// Release, which only does nothing. Results: 1 success, 0 failure.
class CControllerBase {
 public:
  virtual ~CControllerBase() = default;                                         // 0
  virtual int Reserved() { return 0; }                                          // 1
  virtual void Release() {}                                                     // 2
  virtual int SelectDevice(int /*tableIndex*/) { return 0; }                    // 3
  virtual int ReadFpgaVersion(uint16_t* /*version*/) { return 0; }              // 4
  virtual int I2cWrite(uint8_t /*address*/, const uint8_t* /*data*/, uint32_t /*count*/,
                       uint32_t /*timeoutMs*/ = kRegisterTimeoutMs) { return 0; } // 5
  virtual int I2cRead(uint8_t /*address*/, uint8_t* /*data*/, uint32_t /*count*/,
                      uint32_t /*timeoutMs*/ = kRegisterTimeoutMs) { return 0; }  // 6
  virtual int WriteIndirectRegister(uint16_t /*address*/, uint32_t /*value*/,
                                    uint32_t /*timeoutMs*/ = kRegisterTimeoutMs) { return 0; } // 7
  virtual int ReadIndirectRegister(uint16_t /*address*/, uint32_t* /*value*/,
                                   uint32_t /*timeoutMs*/ = kRegisterTimeoutMs) { return 0; }  // 8
  virtual int WriteRegister16(uint16_t /*address*/, uint16_t /*value*/,
                              uint32_t /*timeoutMs*/ = kRegisterTimeoutMs) { return 0; }       // 9
  virtual int ReadRegister16(uint16_t /*address*/, uint16_t* /*value*/,
                             uint32_t /*timeoutMs*/ = kRegisterTimeoutMs) { return 0; }        // 10
  virtual int WriteFpgaRegister(uint8_t /*reg*/, uint8_t /*value*/,
                                uint32_t /*timeoutMs*/ = kRegisterTimeoutMs) { return 0; }     // 11
  virtual int ReadFpgaRegister(uint8_t /*reg*/, uint8_t* /*value*/,
                               uint32_t /*timeoutMs*/ = kRegisterTimeoutMs) { return 0; }      // 12
  virtual int WriteAuxRegister(uint8_t /*reg*/, uint8_t /*value*/,
                               uint32_t /*timeoutMs*/ = kRegisterTimeoutMs) { return 0; }      // 13
  virtual int ReadAuxRegister(uint8_t /*reg*/, uint8_t* /*value*/,
                              uint32_t /*timeoutMs*/ = kRegisterTimeoutMs) { return 0; }       // 14
  virtual int AbortStream() { return 0; }                                       // 15
};

}  // namespace orvane::transport
