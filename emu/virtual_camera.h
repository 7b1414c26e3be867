// In-process control of virtual cameras.
//
// A DeviceHost publishes virtual cameras in a device directory; the SDK
// finds and opens them through the platform's device channel exactly as it
// would a real camera. Tests, tools and demos drive the cameras through this
// API: hot-plug, triggers, frame timing, fault injection, direct register
// access and the ordered log of every request a camera received.
//
// Threads: every member of VirtualCamera and DeviceHost is thread-safe.
// A VirtualCamera reference stays valid until Detach or the host's
// destruction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "emu/scene.h"
#include "platform/device_channel.h"

namespace orvane::emu {

// Vendor id the virtual cameras announce unless told otherwise.
inline constexpr uint16_t kDefaultVendorId = 0x2E1A;
// Interface class the virtual cameras publish by default (the SDK's default).
inline constexpr platform::Guid kDefaultInterfaceClass{
    0x6D3A1F20, 0x4C8B, 0x4E71, {0x9A, 0x52, 0x0B, 0x7C, 0x3E, 0x91, 0x4D, 0x68}};

struct CameraConfig {
  uint16_t vendorId = kDefaultVendorId;
  uint16_t productId = 0x3170;
  int port = -1;  // virtual port; -1 picks the lowest free one
  platform::Guid interfaceClass = kDefaultInterfaceClass;
  uint32_t readyDelayMs = 0;  // register 0x16 and request 0xC3 report ready after this
  // Fast mode serves a frame as soon as a reader asks for one; otherwise the
  // free-running frame period is max(exposure, minimum readout), optionally
  // capped by frameRateCap.
  bool fast = true;
  double frameRateCap = 0;            // frames per second, 0 = no cap
  uint16_t firmwareVersion = 0x1203;  // word at offset 24 of information block 0xB0
  uint16_t fpgaVersion = 0x0107;      // FPGA registers 0x10 (low) and 0x11 (high)
  uint32_t busSpeed = 4;              // speed query answer; 4 = SuperSpeed
  uint8_t romId = 0x01;               // EEPROM byte at 0x1080
  uint32_t noiseAmplitude = 0;        // scene noise, in 10-bit steps
  uint32_t noiseSeed = 1;
  std::string serial = "VC0001";  // text in information block 0xB1
  // Requests the log keeps, the newest: a camera streaming for hours must
  // not grow without end.
  size_t logLimit = 1 << 16;
};

// One request as the camera received it.
struct LoggedRequest {
  uint64_t sequence = 0;    // 0, 1, 2 ... per camera, in arrival order
  uint32_t ioctl = 0;       // I/O-control code (0x220020 control, 0x22004B direct read, ...)
  uint8_t requestType = 0;  // setup fields of the 38-byte header (0 when no header)
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
  uint8_t endpoint = 0;       // header offset 13, or the 1-byte input of a pipe reset / abort
  std::vector<uint8_t> data;  // control: the 64-byte data area; other: input after the header
  uint32_t outLength = 0;     // output capacity the client gave
  uint32_t tickMs = 0;        // platform tick at arrival
  int32_t pid = 0;            // process that sent it
  uint32_t error = 0;         // outcome; kErrorIoPending for a pipe read still queued when logged
};

// An FPGA register write (I2C 0x40, bytes: register, 0, value) seen in a
// logged request, or nothing when the request is something else.
std::optional<std::pair<uint8_t, uint8_t>> FpgaWriteOf(const LoggedRequest& r);

// Faults a camera can be told to produce.
struct RequestFault {
  uint32_t ioctl = 0;  // 0 matches any code
  int request = -1;    // vendor request code of a control transfer, -1 any
  uint32_t count = 1;  // how many matching requests fail
  uint32_t error = platform::kErrorGenFailure;
};

class CameraModel;  // the emulated controller, bus devices and sensor

class VirtualCamera {
 public:
  ~VirtualCamera();
  VirtualCamera(const VirtualCamera&) = delete;
  VirtualCamera& operator=(const VirtualCamera&) = delete;

  const CameraConfig& config() const;
  int port() const;
  // The device-interface path the enumerator reports for this camera.
  std::string DevicePath() const;

  // Triggers and timing.
  void FireTrigger();                           // one frame in trigger mode (register 0x24)
  void SetTriggerGenerator(uint32_t periodMs);  // 0 stops the generator
  void SetFrameRateCap(double fps);             // 0 = free-running
  void SetFast(bool fast);
  void SetReadyDelay(uint32_t ms);  // counted from now

  // Faults.
  void InjectFault(const RequestFault& fault);
  void DropFrames(uint32_t n);   // the next n frames are counted but never sent
  void StallFrames(uint32_t n);  // header sent, payload never comes
  void TruncateFrames(uint32_t n, uint32_t keepBytes);  // payload ends after keepBytes
  void SetTransferStatus(uint32_t n, uint32_t status, uint32_t usbStatus);  // next n pipe reads
  void RefuseOpens(bool refuse);  // as if another program held the camera
  // Cancelled pipe reads stay queued instead of being handed back, as a host
  // that has stopped answering (pipe aborts still end them).
  void IgnoreCancels(bool ignore);
  void ClearFaults();

  // Request log.
  std::vector<LoggedRequest> Log() const;
  void ClearLog();
  // Waits up to timeoutMs for a logged request (already logged ones count)
  // matching pred; nothing on time-out.
  std::optional<LoggedRequest> WaitForRequest(const std::function<bool(const LoggedRequest&)>& pred,
                                              uint32_t timeoutMs);
  // Register writes to the FPGA (I2C 0x40) in order, as (register, value).
  std::vector<std::pair<uint8_t, uint8_t>> FpgaWrites() const;

  // Direct access for tests (no request is logged).
  uint8_t FpgaRegister(uint8_t reg) const;
  void SetFpgaRegister(uint8_t reg, uint8_t value);
  uint8_t EepromByte(uint16_t address) const;
  void SetEepromByte(uint16_t address, uint8_t value);
  uint8_t AuxRegister(uint8_t reg) const;
  uint32_t IndirectRegister(uint16_t address) const;
  uint16_t Register16(uint16_t address) const;

  // Scene parameters the next frame would be made with (geometry, depth,
  // exposure, gain from the registers).
  SceneParams CurrentScene() const;
  uint64_t FramesServed() const;  // frames whose payload was completely sent
  uint32_t FrameCounter() const;  // frames the sensor produced (register 8 is its low byte)
  uint32_t OpenConnections() const;  // processes with a handle open on the camera

 private:
  friend class DeviceHost;
  struct Impl;
  explicit VirtualCamera(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class DeviceHost {
 public:
  // Creates the directory when missing.
  explicit DeviceHost(std::string dir = platform::DeviceDirectory());
  // Detaches every camera and removes its socket.
  ~DeviceHost();
  DeviceHost(const DeviceHost&) = delete;
  DeviceHost& operator=(const DeviceHost&) = delete;

  const std::string& directory() const;

  // Plugs a camera in; throws nothing: on failure (socket cannot be bound)
  // returns nullptr.
  VirtualCamera* Attach(const CameraConfig& config);
  // Unplugs and destroys the camera: every pending and later request of its
  // handles fails with kErrorDeviceNotConnected.
  void Detach(VirtualCamera& camera);
  // Unplugs and plugs in again on another port (-1: next free), which gives
  // another device path; registers return to power-on values, the log stays.
  bool Replug(VirtualCamera& camera, int newPort = -1);
  std::vector<VirtualCamera*> Cameras() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::emu
