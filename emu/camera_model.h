// The emulated inside of a camera: the USB controller's vendor requests, the
// devices on its I2C bus (FPGA register file, auxiliary device, EEPROM,
// sensor register files) and its register windows.
//
// Not thread-safe: the owning virtual camera serialises every call.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "emu/scene.h"
#include "emu/virtual_camera.h"

namespace orvane::emu {

// Size of a control request block: 38-byte header and 64-byte data area.
inline constexpr uint32_t kControlBlockSize = 102;
inline constexpr uint32_t kTransferHeaderSize = 38;
// An EEPROM write cycle: the chip does not acknowledge for this long after a
// write; the controller's 14 ms pause covers it.
inline constexpr uint32_t kEepromWriteMs = 5;

// Static facts of an emulated model, one row per product id.
struct ModelInfo {
  uint16_t productId;
  uint32_t width, height;    // power-on frame geometry
  bool auxStream;            // header-less frames on endpoint 0x83
  bool highWindowRegisters;  // window size in FPGA 156/157 and 154/155 instead of 68/69, 64/65
  bool fpgaExposure;         // exposure and gain in FPGA 0xE2-0xE4 and 0x92
};
const ModelInfo& FindModel(uint16_t productId);

// What the controller asks of the stream side of the camera.
struct StreamHooks {
  std::function<uint32_t()> frameCounter;  // frames produced so far
  std::function<bool()> ready;             // start-up delay over
  std::function<void()> arm;               // request 0xC2
  std::function<void()> restart;           // request 0xC0
  std::function<void()> streamReset;       // falling edge of FPGA register 0x6C
};

class CameraModel {
 public:
  CameraModel(const CameraConfig& config, StreamHooks hooks);

  // Back to power-on values (registers, EEPROM contents stay).
  void PowerOn();

  // Runs one control request; `block` holds at least the 38-byte header and
  // a 64-byte data area, which receives the answer of an IN request.
  uint32_t Control(uint8_t* block, uint32_t size, uint32_t nowMs);

  uint8_t ReadFpga(uint8_t reg) const;
  void WriteFpga(uint8_t reg, uint8_t value);
  uint8_t eeprom(uint16_t a) const { return eeprom_[a]; }
  void setEeprom(uint16_t a, uint8_t v) { eeprom_[a] = v; }
  uint8_t aux(uint8_t reg) const { return aux_[reg]; }
  uint32_t indirect(uint16_t a) const;
  uint16_t register16(uint16_t a) const;

  const ModelInfo& info() const { return info_; }
  SceneParams Scene() const;
  // Free-running frame period from the exposure registers, in microseconds.
  uint64_t ExposureMicros() const;

 private:
  bool I2cWrite(uint8_t address, const uint8_t* data, uint32_t n, uint32_t nowMs);
  bool I2cRead(uint8_t address, uint8_t* data, uint32_t n, uint32_t nowMs);

  struct ByteDevice {  // a sensor chip: 16-bit addresses, byte-wide memory
    std::vector<uint8_t> memory = std::vector<uint8_t>(65536);
    uint16_t pointer = 0;
  };

  const CameraConfig config_;
  const ModelInfo& info_;
  StreamHooks hooks_;
  std::array<uint8_t, 256> fpga_{};
  uint8_t fpgaPointer_ = 0;
  std::array<uint8_t, 256> aux_{};
  uint8_t auxPointer_ = 0;
  std::vector<uint8_t> eeprom_ = std::vector<uint8_t>(65536, 0xFF);
  uint16_t eepromPointer_ = 0;
  uint32_t eepromBusyUntil_ = 0;
  bool eepromBusy_ = false;
  std::map<uint8_t, ByteDevice> sensors_;
  std::map<uint16_t, uint32_t> indirect_;
  std::map<uint16_t, uint16_t> register16_;
  uint8_t vendorByte_ = 0;  // 0x3C / 0x3D
  std::array<uint8_t, 64> infoB0_{};
  std::array<uint8_t, 64> infoB1_{};
};

}  // namespace orvane::emu
