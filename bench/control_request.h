// Control requests of the channel benchmarks, built as the controller sends
// them: a 102-byte block (setup packet, 38-byte transfer header, 64-byte
// data area) through I/O-control code 0x220020.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/device_channel.h"

namespace orvane::bench {

inline uint32_t ControlOn(platform::DeviceHandle& h, uint8_t type, uint8_t request,
                          uint16_t value, uint16_t index, const std::vector<uint8_t>& data = {}) {
  uint8_t block[102] = {};
  block[0] = type;
  block[1] = request;
  std::memcpy(block + 2, &value, 2);
  std::memcpy(block + 4, &index, 2);
  block[6] = 102;
  block[8] = 3;
  block[30] = 38;
  block[34] = 64;
  if (!data.empty()) std::memcpy(block + 38, data.data(), std::min<size_t>(data.size(), 64));
  uint32_t bytes;
  return h.IoControl(0x220020, block, 102, block, 102, &bytes);
}

// A control request on a handle opened for it.
inline uint32_t Control(const std::string& path, uint8_t type, uint8_t request, uint16_t value,
                        uint16_t index, const std::vector<uint8_t>& data = {}) {
  auto h = platform::DeviceHandle::Open(path, false);
  if (!h) return 2;
  return ControlOn(*h, type, request, value, index, data);
}

// An FPGA register write: a three-byte I2C write to the FPGA.
inline uint32_t FpgaWrite(const std::string& path, uint8_t reg, uint8_t value) {
  return Control(path, 0x40, 0x30, 3, 0x40, {reg, 0, value});
}

}  // namespace orvane::bench
