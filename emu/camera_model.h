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
#include <span>
#include <string>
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

// How a model takes its exposure.
enum class ExposureKind : uint8_t {
  Fixed,       // no exposure register: 10 ms
  FpgaCounts,  // counts in FPGA 0xE2-0xE5, low byte first
  FpgaLines,   // counts in FPGA 0xE2-0xE5 times the line length the camera runs
  LineRegs,    // lines in FPGA 0x85, 0x86, 0x9B
  CountsDown,  // lines in FPGA 0xE2-0xE3 counted back from countsTop
  Text,        // "i -v <counts>" to the text head
};

// How a model takes its gain; every kind has a unity value.
enum class GainKind : uint8_t {
  None,
  Fpga92,   // FPGA 0x92, 64 = unity
  Chip404,  // sensor 0x405 (bit 8) and 0x404 in 0.1 dB steps, 0 = unity
  Text,     // "g -v <gain>" to the text head, 128 = unity
};

// Static facts of an emulated model, one row per product id of the family.
struct ModelInfo {
  uint16_t productId;
  uint32_t width, height;    // power-on frame geometry (the sensor's nominal image)
  bool auxStream;            // header-less frames on endpoint 0x83
  bool highWindowRegisters;  // window size in FPGA 156/157 and 154/155 instead of 68/69, 64/65
  ExposureKind exposure;
  double microsPerCount;  // per exposure count or line (LineRegs, CountsDown, Text)
  uint32_t countsTop;     // CountsDown: the count that means no exposure
  GainKind gain;
  int8_t bayerMode;          // -1 monochrome; else the mosaic layout in the SDK's Bayer modes 0-3
  uint8_t samplesPerPixel;   // 3 for the converter box (three samples per pixel)
  bool serialLink;           // FPGA 0x81 bit 1 reports the sensor link up
  bool lineLengthReport;     // FPGA 0xA0 commands and the 0x66/0x67 line-length report
  bool textHead;             // a text-speaking head behind FPGA 0xB8-0xBA
  uint16_t temperatureWord;  // power-on value of FPGA 4 (low) and 5 (high); 0 = none
};
const ModelInfo& FindModel(uint16_t productId);
// Every modelled product, in product-id order.
std::span<const ModelInfo> Models();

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

  // A register as the host sees it (no side effects).
  uint8_t ReadFpga(uint8_t reg) const;
  // A register read over the bus: reading the text head's receive data
  // takes the byte.
  uint8_t ReadFpgaConsuming(uint8_t reg);
  void WriteFpga(uint8_t reg, uint8_t value);
  uint8_t eeprom(uint16_t a) const { return eeprom_[a]; }
  void setEeprom(uint16_t a, uint8_t v) { eeprom_[a] = v; }
  uint8_t aux(uint8_t reg) const { return aux_[reg]; }
  uint32_t indirect(uint16_t a) const;
  uint16_t register16(uint16_t a) const;
  // A register of the text head (written in its debug mode).
  uint8_t headRegister(uint8_t a) const { return headRegisters_[a]; }
  uint32_t lineLength() const { return lineLength_; }

  const ModelInfo& info() const { return info_; }
  SceneParams Scene() const;
  // Exposure from the model's exposure registers, in microseconds.
  uint64_t ExposureMicros() const;
  double ExposureMicrosExact() const;
  // Gain relative to unity, in 1/64 (64 = unity).
  uint32_t RelativeGain() const;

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

  // The text head: a command collects until its terminating zero; replies
  // wait in the receive queue.
  void TextByte(uint8_t byte);
  void TextCommand(const std::string& command);
  std::string textCommand_;
  std::string textReply_;
  bool textDebugMode_ = false;
  uint32_t textExposure_ = 10000;
  uint32_t textGain_ = 128;
  std::array<uint8_t, 256> headRegisters_{};
  // The line length the camera runs (lineLengthReport models).
  uint32_t lineLength_ = 1280;
  uint32_t latchedHeight_ = 0;  // height as of the last write of register 65
};

}  // namespace orvane::emu
