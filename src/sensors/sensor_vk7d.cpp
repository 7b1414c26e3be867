/*
 * Drives a camera head that is controlled by text commands, relayed byte by byte through FPGA
 * registers. SendText and ReceiveText move the raw bytes, and Exchange builds a full command round
 * on top of them: it sends, collects reply lines, and resends on a refusal. Handshake, the
 * exposure and gain setters, and WriteHeadRegister all run through Exchange. WriteHeadRegister
 * first puts the head in debug mode through SetDebugMode, which caches that mode in one
 * process-wide value guarded by a mutex.
 */
#include "sensors/sensor_vk7d.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>

namespace orvane::sensors {

namespace {
constexpr uint32_t kReplyWaitMs = 60000;
constexpr uint32_t kReplyPollMs = 10;
constexpr int32_t kReplyChunk = 256;
constexpr uint8_t kRegWake = 0xFF;
constexpr uint8_t kRegTransferWidth = 0x3C;
constexpr int kWakeTries = 10;
constexpr uint32_t kWakePauseMs = 10;
constexpr char kOk[] = "OK\r\n";
constexpr char kNg[] = "NG\r\n";

// The head keeps its debug mode across handles and cameras of the process;
// it is only switched when it changes. -1: unknown.
std::mutex gDebugModeLock;
// 1 means on and 0 means off; a failed switch sets it back to -1, so the next SetDebugMode sends
// its command again instead of trusting the cache.
int gDebugMode = -1;

std::string Format(const char* format, unsigned a, unsigned b = 0) {
  std::array<char, 64> text{};
  const int n = std::snprintf(text.data(), text.size(), format, a, b);
  // snprintf returns the length it wanted to write, so a 70-character result is cut to the 63
  // characters that fit in the buffer; an encoding error gives an empty string.
  return n > 0 ? std::string(text.data(), static_cast<size_t>(std::min<int>(n, 63)))
               : std::string();
}
}  // namespace

CSensorVK7D::CSensorVK7D(transport::CControllerBase* c, uint8_t bus)
    : CBusSensor(c, bus, "CSensorVK7D") {
  SetStartupSteps(kStartupGain | kStartupExposureCounts);
}

void CSensorVK7D::ForgetDebugMode() {
  std::lock_guard<std::mutex> lock(gDebugModeLock);
  gDebugMode = -1;
}

int CSensorVK7D::SendText(const char* text) {
  if (text == nullptr) return 0;
  const size_t n = std::char_traits<char>::length(text);
  // Stops at the first failed register write, and a partly sent command then counts as a failure.
  for (size_t i = 0; i <= n; ++i) {  // the terminating zero goes too
    if (WriteFpga(kRegTransmit, static_cast<uint8_t>(text[i])) == 0) return 0;
  }
  return 1;
}

int CSensorVK7D::ReceiveText(uint8_t* buffer, int32_t capacity) {
  if (buffer == nullptr || capacity <= 0) return 0;
  uint8_t waiting = 0;
  if (ReadFpga(kRegReceiveCount, &waiting) == 0) return 0;
  // The waiting count is one byte, so at most 255 bytes are read per call; Exchange's 256-byte
  // chunk always takes all of them.
  const int32_t count = std::min<int32_t>(waiting, capacity);
  for (int32_t i = 0; i < count; ++i) {
    if (ReadFpga(kRegReceiveData, &buffer[i]) == 0) return i;
  }
  return count;
}

int CSensorVK7D::Exchange(const std::string& command, const std::string& expected, int sends) {
  for (int send = 0; send < sends; ++send) {
    // A failed send uses up one of the `sends` attempts without waiting for a reply.
    if (SendText(command.c_str()) == 0) continue;
    const uint32_t start = TickMs();
    std::string line;
    bool resend = false;
    // The unsigned subtraction keeps the 60 s timeout correct when the tick counter wraps.
    while (!resend && static_cast<uint32_t>(TickMs() - start) < kReplyWaitMs) {
      std::array<uint8_t, kReplyChunk> chunk{};
      const int n = ReceiveText(chunk.data(), kReplyChunk);
      for (int i = 0; i < n; ++i) {
        line.push_back(static_cast<char>(chunk[static_cast<size_t>(i)]));
        if (chunk[static_cast<size_t>(i)] != '\n') continue;
        // A whole reply line: the expected one, a refusal, or chatter.
        if (line == expected) return 1;
        if (line == kNg) resend = true;
        line.clear();
        if (resend) break;
      }
      if (!resend) SleepMs(kReplyPollMs);
    }
    // Only an "NG" line leads to another send; a timeout ends the exchange at once.
    if (!resend) return 0;  // no answer within the wait
  }
  return 0;
}

int CSensorVK7D::SetDebugMode(bool on) {
  std::lock_guard<std::mutex> lock(gDebugModeLock);
  // No command is sent when the cached mode already matches.
  if (gDebugMode == (on ? 1 : 0)) return 1;
  const int ok = on ? Exchange("a -e 6366794\r\n", "Welcome Debug Mode!\r\n", 1)
                    : Exchange("d -n\r\n", "Good Bye!\r\n", 1);
  gDebugMode = ok != 0 ? (on ? 1 : 0) : -1;
  return ok;
}

int CSensorVK7D::WriteHeadRegister(uint8_t address, uint8_t value) {
  if (SetDebugMode(true) == 0) return 0;
  return Exchange(Format("q -w x%02x x%02x\n", address, value),
                  Format("Fpga Write   : 0x%02X : 0x%02X\r\n", address, value), 1);
}

int CSensorVK7D::Handshake() {
  for (int attempt = 0; attempt < kWakeTries; ++attempt) {
    uint8_t echo = 0;
    // The head must echo the 4 written to the wake register; each failure uses one of the 10 wake
    // attempts.
    if (WriteFpga(kRegWake, 4) == 0) continue;
    SleepMs(kWakePauseMs);
    if (ReadFpga(kRegWake, &echo) == 0 || echo != 4) continue;
    // A failed identification ends the handshake without further wake attempts.
    if (Exchange("n\r\n", "ORVANE-VK7D-CL\r\n", 10) == 0) return 0;
    bool wide = false;
    for (int tries = 0; tries < kWakeTries && !wide; ++tries) {
      uint8_t width = 0;
      WriteFpga(kRegTransferWidth, 2);
      SleepMs(kWakePauseMs);
      wide = ReadFpga(kRegTransferWidth, &width) != 0 && width == 2;
    }
    if (!wide || Exchange("x -c\r\n", kOk, 3) == 0) return 0;
    identified_ = true;
    return 1;
  }
  return 0;
}

int CSensorVK7D::SetReadoutOption(int32_t value) {
  // The chain stops at the first failed write, and modeWord changes only after all three writes
  // succeed.
  const bool ok = WriteHeadRegister(0x30, value == 1 ? 1 : 0) != 0 &&
                  WriteHeadRegister(0x3C, 0) != 0 && WriteHeadRegister(0x3C, 1) != 0;
  if (!ok) return 0;
  modeWord = value;
  return 1;
}

int CSensorVK7D::GetReadoutOption(int32_t* value) {
  if (value == nullptr) return 0;
  *value = modeWord;
  return 1;
}

int CSensorVK7D::SetExposureCounts(uint32_t counts) {
  // Counts above the maximum are lowered to it rather than refused.
  counts = std::min(counts, static_cast<uint32_t>(params_.exposureCounts.max));
  if (Exchange(Format("i -v %d\n", counts), kOk, 1) == 0) return 0;
  params_.exposureCounts.current = static_cast<int32_t>(counts);
  return 1;
}

int CSensorVK7D::SetGain(int32_t value) {
  value = std::clamp(value, 0, params_.gain.max);
  if (Exchange(Format("g -v %d\n", static_cast<unsigned>(value)), kOk, 1) == 0) return 0;
  params_.gain.current = value;
  return 1;
}

}  // namespace orvane::sensors
