// A recording stand-in for the controller: byte-wide FPGA registers in a
// register file, and an ordered log of every operation the driver sent.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "transport/controller_base.h"

namespace orvane::sensors::test {

struct ControllerOp {
  std::string kind;             // "fpga-w", "fpga-r", "i2c-w", "i2c-r", "ind-w", "ind-r", "r16-w", "r16-r"
  uint32_t address = 0;
  uint32_t value = 0;
  std::vector<uint8_t> bytes;   // I2C data written
  bool operator==(const ControllerOp&) const = default;
};

class FakeController : public transport::CControllerBase {
 public:
  std::map<uint8_t, uint8_t> fpga;      // register file; a missing register reads 0
  std::vector<ControllerOp> log;
  bool failFpgaWrites = false;
  bool failFpgaReads = false;
  bool failI2cRead = false;
  std::vector<uint8_t> i2cAnswer;       // bytes an I2C read returns
  // Registers of a chip with 16-bit addresses and byte values: a 3-byte
  // write stores, a 2-byte write selects, and a 1-byte read answers from
  // here when the register is present (else from i2cAnswer).
  std::map<uint16_t, uint8_t> chip;
  bool chipIgnoresWrites = false;
  uint16_t version = 0;

  int ReadFpgaVersion(uint16_t* v) override {
    *v = version;
    return 1;
  }
  int WriteFpgaRegister(uint8_t reg, uint8_t value, uint32_t) override {
    log.push_back({"fpga-w", reg, value, {}});
    if (failFpgaWrites) return 0;
    fpga[reg] = value;
    return 1;
  }
  int ReadFpgaRegister(uint8_t reg, uint8_t* value, uint32_t) override {
    log.push_back({"fpga-r", reg, 0, {}});
    if (failFpgaReads) return 0;
    *value = fpga.count(reg) != 0 ? fpga[reg] : 0;
    return 1;
  }
  int I2cWrite(uint8_t address, const uint8_t* data, uint32_t count, uint32_t) override {
    log.push_back({"i2c-w", address, count, std::vector<uint8_t>(data, data + count)});
    if (count >= 2) chipAddress_ = static_cast<uint16_t>(data[0] << 8 | data[1]);
    if (count == 3 && !chipIgnoresWrites) chip[chipAddress_] = data[2];
    return 1;
  }
  int I2cRead(uint8_t address, uint8_t* data, uint32_t count, uint32_t) override {
    log.push_back({"i2c-r", address, count, {}});
    if (failI2cRead) return 0;
    if (count == 1 && chip.count(chipAddress_) != 0) {
      data[0] = chip[chipAddress_];
      return 1;
    }
    for (uint32_t i = 0; i < count; ++i) data[i] = i < i2cAnswer.size() ? i2cAnswer[i] : 0;
    return 1;
  }
  int WriteIndirectRegister(uint16_t address, uint32_t value, uint32_t) override {
    log.push_back({"ind-w", address, value, {}});
    return 1;
  }
  int ReadIndirectRegister(uint16_t address, uint32_t* value, uint32_t) override {
    log.push_back({"ind-r", address, 0, {}});
    *value = 0x12345678;
    return 1;
  }
  int WriteRegister16(uint16_t address, uint16_t value, uint32_t) override {
    log.push_back({"r16-w", address, value, {}});
    return 1;
  }
  int ReadRegister16(uint16_t address, uint16_t* value, uint32_t) override {
    log.push_back({"r16-r", address, 0, {}});
    *value = 0xBEEF;
    return 1;
  }

  uint16_t chipAddress_ = 0;

  // The FPGA writes in order, as (register, value) pairs.
  std::vector<std::pair<uint32_t, uint32_t>> FpgaWrites() const {
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const ControllerOp& op : log) {
      if (op.kind == "fpga-w") writes.emplace_back(op.address, op.value);
    }
    return writes;
  }
};

}  // namespace orvane::sensors::test
