// Requests built the way the transport builds them: 102-byte control blocks
// with 0x220020, 38-byte direct-transfer headers with 0x22004B, aborts with
// 0x220044.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/device_channel.h"

namespace orvane::emu::test {

// Control blocks go with kControl, direct pipe reads with kDirect and aborts with kAbort; the
// remaining codes are for the tests to send directly.
inline constexpr uint32_t kControl = 0x220020;
inline constexpr uint32_t kDirect = 0x22004B;
inline constexpr uint32_t kBuffered = 0x220024;
inline constexpr uint32_t kAbort = 0x220044;
inline constexpr uint32_t kPipeReset = 0x22002C;
inline constexpr uint32_t kPortReset = 0x220030;
inline constexpr uint32_t kSpeed = 0x22004C;

// The error from the open or the call, the byte count the call reported, and the 64 data bytes
// copied back from the block; data stays zero if the open failed.
struct ControlResult {
  uint32_t error = 0;
  uint32_t bytes = 0;
  std::array<uint8_t, 64> data{};
};

inline ControlResult Control(const std::string& path, uint8_t type, uint8_t request, uint16_t value,
                             uint16_t index, const std::vector<uint8_t>& out = {}) {
  ControlResult r;
  // Each call opens its own handle, which is released on return; if the open fails, its error is
  // returned and nothing is sent.
  auto h = platform::DeviceHandle::Open(path, false, &r.error);
  if (!h) return r;
  // Block layout as filled here, in host byte order: type and request in bytes 0–1, value at 2,
  // index at 4, total length at 6, data offset 38 at 30, data length 64 at 34, and data from byte
  // 38.
  uint8_t block[102] = {};
  block[0] = type;
  block[1] = request;
  std::memcpy(block + 2, &value, 2);
  std::memcpy(block + 4, &index, 2);
  const uint16_t length = 102;
  std::memcpy(block + 6, &length, 2);
  block[8] = 3;
  const uint32_t offset = 38, dataLength = 64;
  std::memcpy(block + 30, &offset, 4);
  std::memcpy(block + 34, &dataLength, 4);
  // Precondition: out holds at most 64 bytes, the size of the data area.
  if (!out.empty()) std::memcpy(block + 38, out.data(), out.size());
  // The block serves as both input and output, so the answer's data lands at offset 38 and is
  // copied out whatever the error.
  r.error = h->IoControl(kControl, block, sizeof block, block, sizeof block, &r.bytes);
  std::memcpy(r.data.data(), block + 38, 64);
  return r;
}

inline uint32_t FpgaWrite(const std::string& path, uint8_t reg, uint8_t value) {
  return Control(path, 0x40, 0x30, 3, 0x40, {reg, 0, value}).error;
}

// Returns the 2-byte answer of a register read.
inline std::array<uint8_t, 2> FpgaRead(const std::string& path, uint8_t reg) {
  // The first transfer sends the register number and the second reads the answer; the first one's
  // result is ignored, so a failed select shows only in the data the read returns.
  Control(path, 0x40, 0x30, 1, 0x40, {reg});
  const auto r = Control(path, 0xC0, 0x31, 2, 0x41);
  return {r.data[0], r.data[1]};
}

// A direct pipe read in flight.
struct PipeRead {
  // The async call uses this header in place: byte 13 carries the endpoint, and Status and
  // UsbStatus read the words at bytes 14 and 18.
  std::array<uint8_t, 38> header{};
  std::vector<uint8_t> buffer;
  platform::Overlapped ov;
  uint32_t started = 0;

  PipeRead(platform::DeviceHandle& h, uint32_t n, uint8_t endpoint = 0x81,
           bool issuerWaits = false)
      : buffer(n) {
    header[13] = endpoint;
    ov.SetIssuerWaits(issuerWaits);
    // started keeps IoControlAsync's return value, e.g. kErrorIoPending while the read is queued;
    // header and buffer are passed by address and stay in use for as long as the read is.
    started = h.IoControlAsync(kDirect, header.data(), 38, buffer.data(), n, &ov);
  }
  uint32_t Status() const {
    uint32_t s;
    std::memcpy(&s, header.data() + 14, 4);
    return s;
  }
  uint32_t UsbStatus() const {
    uint32_t s;
    std::memcpy(&s, header.data() + 18, 4);
    return s;
  }
};

// Aborts the transfers of one endpoint, named by a one-byte input; the returned byte count is
// discarded.
inline uint32_t Abort(platform::DeviceHandle& h, uint8_t endpoint = 0x81) {
  uint32_t bytes;
  return h.IoControl(kAbort, &endpoint, 1, nullptr, 0, &bytes);
}

// Little-endian read; p[3] is widened before the 24-bit shift, e.g. bytes 01 02 03 04 give
// 0x04030201.
inline uint32_t Le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}

}  // namespace orvane::emu::test
