// The camera head that speaks text: commands and replies travel over a
// serial channel that the FPGA relays byte by byte (transmit register 0xB8;
// receive count 0xB9 and receive data 0xBA). Exposure, gain and the head's
// own registers are set by commands; each command is answered with a line.
#pragma once

#include <cstdint>
#include <string>

#include "sensors/bus_sensors.h"

namespace orvane::sensors {

class CSensorVK7D : public CBusSensor {
 public:
  CSensorVK7D(transport::CControllerBase* controller, uint8_t busAddress);

  // Ready once the head has identified itself (Handshake).
  int IsSensorReady() override { return identified_ ? 1 : 0; }
  // Wakes the link (FPGA 0xFF), identifies the head, sets 16-bit transfer
  // (FPGA 0x3C) and clears the head's state.
  int Handshake() override;
  // Head register 0x30 = 1 for option 1, else 0; then 0x3C pulsed 0, 1.
  int SetReadoutOption(int32_t value) override;
  int GetReadoutOption(int32_t* value) override;
  int SetExposureCounts(uint32_t counts) override;
  int SetGain(int32_t value) override;
  // Collects the reply bytes waiting in the relay, at most `capacity`.
  int ReceiveText(uint8_t* buffer, int32_t capacity) override;
  // Sends the text and its terminating zero.
  int SendText(const char* text) override;

  // One command exchange: sends `command` (at most `sends` times while the
  // head answers "NG\r\n") and waits up to 60 s for `expected`.
  int Exchange(const std::string& command, const std::string& expected, int sends);
  // Writes a head register in the head's debug mode.
  int WriteHeadRegister(uint8_t address, uint8_t value);

  // The process-wide debug-mode state (tests start from a known one).
  static void ForgetDebugMode();

  static constexpr uint8_t kRegTransmit = 0xB8;
  static constexpr uint8_t kRegReceiveCount = 0xB9;
  static constexpr uint8_t kRegReceiveData = 0xBA;

 private:
  int SetDebugMode(bool on);

  bool identified_ = false;
};

}  // namespace orvane::sensors
