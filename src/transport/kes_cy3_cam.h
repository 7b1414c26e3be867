// The camera's USB controller: register access through vendor requests on
// endpoint 0 and the image stream on the bulk pipes.
//
// Every register access is one control request on a handle opened for that
// request alone, so register operations may come from any thread. The pipe
// operations belong to the streaming engine's transfer thread (or the
// caller's thread for a single capture); AbortStream may be called from any
// thread to make a pending pipe read give up.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/device_channel.h"
#include "platform/sync.h"
#include "transport/controller_base.h"
#include "transport/fx3_api.h"

namespace orvane::transport {

// What the streaming engine hands to the frame reads.
struct FrameDescriptor {
  uint8_t header[64] = {};  // the packet that precedes a frame, as received
  uint32_t tag = 0;         // copy of the header's word at offset 32
  uint8_t* buffer = nullptr;  // destination of the payload
  uint32_t capacity = 0;      // bytes at `buffer`
  uint32_t auxLength = 0;     // byte count for ReadAuxPipe

  // The header's word at offset 16: payload bytes that follow.
  uint32_t PayloadLength() const;
  // The header's word at offset 32.
  uint32_t HeaderTag() const;
};

inline constexpr uint32_t kFrameHeaderSize = 64;
inline constexpr uint32_t kFramePieceSize = 0x80000;  // 512 KiB per pipe request
inline constexpr int kFrameHeaderAttempts = 30;
inline constexpr uint32_t kFrameHeaderTimeoutMs = 100;
inline constexpr uint32_t kFrameHeaderRetryPauseMs = 10;
inline constexpr uint32_t kArmedTransferTimeoutMs = 5000;
// Pipe aborts sent for a timed-out transfer before it is cancelled on its handle.
inline constexpr int kAbortAttempts = 2;
inline constexpr uint32_t kSromWritePauseMs = 14;
inline constexpr uint32_t kSromReadPauseMs = 10;
inline constexpr uint8_t kStreamResetRegister = 0x6C;

// Vendor request codes.
inline constexpr uint8_t kReqI2cWrite = 0x30;
inline constexpr uint8_t kReqI2cRead = 0x31;
inline constexpr uint8_t kReqWrite3C = 0x3C;
inline constexpr uint8_t kReqRead3D = 0x3D;
inline constexpr uint8_t kReqWriteRegister16 = 0x3E;
inline constexpr uint8_t kReqReadRegister16 = 0x3F;
inline constexpr uint8_t kReqDeviceInfo = 0xB0;
inline constexpr uint8_t kReqDeviceInfoB = 0xB1;
inline constexpr uint8_t kReqCommandC0 = 0xC0;
inline constexpr uint8_t kReqArmStream = 0xC2;
inline constexpr uint8_t kReqReadyState = 0xC3;
inline constexpr uint8_t kReqCommandCC = 0xCC;
inline constexpr uint8_t kReqWriteIndirect = 0xD0;
inline constexpr uint8_t kReqReadIndirect = 0xD1;

// bmRequestType values.
inline constexpr uint8_t kTypeVendorOut = 0x40;          // host to device, to the device
inline constexpr uint8_t kTypeVendorIn = 0xC0;           // device to host, from the device
inline constexpr uint8_t kTypeVendorOutEndpoint = 0x42;  // host to device, to an endpoint

// Fixed I2C devices (8-bit write addresses; the read form has bit 0 set).
inline constexpr uint8_t kI2cFpga = 0x40;
inline constexpr uint8_t kI2cAux = 0x5A;
inline constexpr uint8_t kI2cEeprom = 0xA2;
inline constexpr uint32_t kI2cMaxBytes = 64;

class CKesCy3Cam : public CFx3Api, public CControllerBase {
 public:
  // Uses the default interface class.
  CKesCy3Cam();
  explicit CKesCy3Cam(const platform::Guid& interfaceGuid);
  ~CKesCy3Cam() override;

  // ---- CControllerBase ----
  int Reserved() override { return 0; }
  void Release() override;                       // CloseStream, free the transfer buffer
  int SelectDevice(int tableIndex) override;     // closes the stream in any case
  int ReadFpgaVersion(uint16_t* version) override;
  int I2cWrite(uint8_t address, const uint8_t* data, uint32_t count,
               uint32_t timeoutMs = kRegisterTimeoutMs) override;
  int I2cRead(uint8_t address, uint8_t* data, uint32_t count,
              uint32_t timeoutMs = kRegisterTimeoutMs) override;
  int WriteIndirectRegister(uint16_t address, uint32_t value,
                            uint32_t timeoutMs = kRegisterTimeoutMs) override;
  int ReadIndirectRegister(uint16_t address, uint32_t* value,
                           uint32_t timeoutMs = kRegisterTimeoutMs) override;
  int WriteRegister16(uint16_t address, uint16_t value,
                      uint32_t timeoutMs = kRegisterTimeoutMs) override;
  int ReadRegister16(uint16_t address, uint16_t* value,
                     uint32_t timeoutMs = kRegisterTimeoutMs) override;
  int WriteFpgaRegister(uint8_t reg, uint8_t value,
                        uint32_t timeoutMs = kRegisterTimeoutMs) override;
  int ReadFpgaRegister(uint8_t reg, uint8_t* value,
                       uint32_t timeoutMs = kRegisterTimeoutMs) override;
  int WriteAuxRegister(uint8_t reg, uint8_t value,
                       uint32_t timeoutMs = kRegisterTimeoutMs) override;
  int ReadAuxRegister(uint8_t reg, uint8_t* value,
                      uint32_t timeoutMs = kRegisterTimeoutMs) override;
  int AbortStream() override;  // always 1

  // ---- Own operations, in slot order ----
  virtual int OpenStream();
  virtual int ReadFrameHeader(FrameDescriptor* frame);
  virtual int ReadFrameData(FrameDescriptor* frame, uint32_t timeoutMs);
  virtual int ReadAuxPipe(FrameDescriptor* frame);
  virtual int CloseStream();  // always 1
  virtual int WriteSromByte(uint16_t address, uint8_t value);
  virtual int ReadSromByte(uint16_t address, uint8_t* value);
  virtual int VendorCommandCC();
  virtual int VendorWrite3C(uint8_t value);
  virtual int VendorRead3D(uint8_t* value);
  virtual int PipeTransferBuffered(platform::DeviceHandle* handle, void* data, uint32_t n,
                                   uint8_t endpoint, uint32_t* bytes);
  virtual int PipeTransferArmed(platform::DeviceHandle* handle, void* data, uint32_t n,
                                uint8_t endpoint, uint32_t* bytes);
  virtual int PipeTransferTimed(platform::DeviceHandle* handle, void* data, uint32_t n,
                                uint8_t endpoint, uint32_t* bytes, uint32_t timeoutMs);

  // ---- Device preparation and commands used by the camera core ----
  // Allocates the transfer buffer when missing, then resets the port.
  // Fails only when the allocation fails.
  int PrepareDevice();
  int ResetPort();
  int ResetPipe(uint8_t endpoint = kEndpointImage);
  int GetBusSpeed(uint32_t* speedCode);
  int ReadDeviceInfo(uint8_t* info64);
  int ReadDeviceInfoB(uint8_t* info64);
  int ReadReadyState(uint8_t* ready);
  int VendorCommandC0();
  // Arms the stream on `handle`, or on the stream handle when null.
  int ArmStream(platform::DeviceHandle* handle = nullptr);

  bool IsStreamOpen() const;
  // The overlapped stream handle, null while closed. Valid until CloseStream.
  platform::DeviceHandle* StreamHandle() const;
  bool HasTransferBuffer() const { return transferBuffer_ != nullptr; }

 private:
  // What a vendor request answered: the driver's byte count, the answer
  // length (count minus the header, at most 64) and the data area.
  struct ControlAnswer {
    uint32_t byteCount = 0;
    uint32_t length = 0;
    uint8_t data[kControlDataSize] = {};
  };
  // One vendor request on a handle opened for it alone. `out` (outCount
  // bytes) goes to the start of the data area.
  int VendorRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                    const uint8_t* out, uint32_t outCount, ControlAnswer* answer = nullptr);
  int VendorRequestOn(platform::DeviceHandle* handle, uint8_t requestType, uint8_t request,
                      uint16_t value, uint16_t index, const uint8_t* out, uint32_t outCount,
                      ControlAnswer* answer = nullptr);
  int ReadInfoBlock(uint8_t request, uint8_t* info64);
  // Opens a handle on the selected device; fails while none is selected.
  int OpenSelectedHandle(int overlapped, DeviceHandlePtr* holder);
  int RunDirectTransfer(platform::DeviceHandle* handle, void* data, uint32_t n, uint8_t endpoint,
                        uint32_t* bytes, uint32_t timeoutMs, bool arm);
  // Makes a timed-out transfer come back: pipe aborts on its endpoint, then
  // a cancellation on the handle. Returns once it has been handed back.
  void ReleaseTimedOut(platform::DeviceHandle* handle, platform::Overlapped* overlapped,
                       uint8_t endpoint);

  mutable std::mutex streamMutex_;  // guards the stream handle pointer
  DeviceHandlePtr stream_;
  std::atomic<bool> deviceSelected_{false};  // SelectDevice has succeeded once
  // Endpoint of the latest pipe read, the one AbortStream releases.
  std::atomic<uint8_t> pendingEndpoint_{kEndpointImage};
  std::unique_ptr<uint8_t[]> transferBuffer_;  // 38 + 64 MiB, contents not initialised
  uint8_t statusBlock_[64] = {};
  platform::CriticalSection registerLock_;
};

}  // namespace orvane::transport
