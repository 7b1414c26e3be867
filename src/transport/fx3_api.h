// Driver access: the device table shared by every process that uses the SDK,
// the device handles, and the request formats of the camera's USB driver.
//
// CFx3Api finds attached cameras, gives each an instance number per vendor
// and product id pair, and keeps the result in a 32-entry table that every
// process sees through the shared segment "V3U2-MemMap". It also issues the
// driver requests (control transfers, pipe transfers, resets, speed query)
// that the controller class (kes_cy3_cam.h) is built on.
//
// Threads: the table operations may be called from any thread; the process
// copy of the table is guarded by a process lock and read-modify-write of the
// shared segment happens under a named lock. Requests on a device handle may
// run on any thread; concurrent requests on one handle are the caller's
// business.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/device_channel.h"

namespace orvane::platform {
class SharedMemory;
class NamedLock;
}  // namespace orvane::platform

namespace orvane::transport {

inline constexpr int kMaxDevices = 32;
inline constexpr size_t kDevicePathSize = 260;  // 259 characters and the terminator
inline constexpr char kSharedSegmentName[] = "V3U2-MemMap";
// Serialises read-modify-write of the segment between processes.
inline constexpr char kSharedLockName[] = "V3U2-MemMap.lock";

// The interface class the camera driver publishes when the caller names none:
// {6D3A1F20-4C8B-4E71-9A52-0B7C3E914D68}.
inline const platform::Guid kDefaultInterfaceGuid{
    0x6D3A1F20, 0x4C8B, 0x4E71, {0x9A, 0x52, 0x0B, 0x7C, 0x3E, 0x91, 0x4D, 0x68}};

static_assert(std::endian::native == std::endian::little,
              "the table and request layouts below are little-endian byte images");

#pragma pack(push, 1)
// One record of the device table. A non-zero product id marks it as in use.
struct DeviceEntry {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  int32_t instance = -1;
  char devicePath[kDevicePathSize] = {};
};

// Byte image of the shared segment.
struct SharedDeviceTable {
  int32_t userCount;
  DeviceEntry entries[kMaxDevices];
  int32_t entryCount;
};
#pragma pack(pop)

static_assert(sizeof(DeviceEntry) == 268);
static_assert(offsetof(DeviceEntry, productId) == 2);
static_assert(offsetof(DeviceEntry, instance) == 4);
static_assert(offsetof(DeviceEntry, devicePath) == 8);
static_assert(sizeof(SharedDeviceTable) == 8584);
static_assert(offsetof(SharedDeviceTable, entries) == 4);
static_assert(offsetof(SharedDeviceTable, entryCount) == 8580);

// ---- Driver request formats ------------------------------------------------

// I/O-control codes (device type 0x22, any access).
inline constexpr uint32_t kIoctlControlTransfer = 0x220020;   // buffered, synchronous
inline constexpr uint32_t kIoctlBufferedTransfer = 0x220024;  // buffered, overlapped 3000 ms
inline constexpr uint32_t kIoctlResetPipe = 0x22002C;         // 1 byte: endpoint
inline constexpr uint32_t kIoctlResetPort = 0x220030;         // no data
inline constexpr uint32_t kIoctlAbortPipe = 0x220044;         // 1 byte: endpoint
inline constexpr uint32_t kIoctlDirectTransfer = 0x22004B;    // header in, caller's buffer out
inline constexpr uint32_t kIoctlGetSpeed = 0x22004C;          // 4 bytes in and out

inline constexpr uint8_t kEndpointControl = 0x00;
inline constexpr uint8_t kEndpointImage = 0x81;  // bulk in: frame headers and payloads
inline constexpr uint8_t kEndpointAux = 0x83;    // second in pipe

inline constexpr uint32_t kTransferHeaderSize = 38;
inline constexpr uint32_t kControlDataSize = 64;
inline constexpr uint32_t kControlBlockSize = kTransferHeaderSize + kControlDataSize;  // 102
inline constexpr uint32_t kControlTimeoutSeconds = 3;
inline constexpr uint32_t kMaxTransferBytes = 0x4000000;  // 64 MiB
inline constexpr uint32_t kTransferBufferSize = kTransferHeaderSize + kMaxTransferBytes;

inline constexpr uint32_t kBufferedTransferTimeoutMs = 3000;
inline constexpr uint32_t kAbortGraceMs = 50;

#pragma pack(push, 1)
// The header every driver transfer request starts with.
struct TransferHeader {
  uint8_t requestType = 0;  // bmRequestType
  uint8_t request = 0;      // vendor request code
  uint16_t value = 0;       // wValue
  uint16_t index = 0;       // wIndex
  uint16_t length = 0;      // wLength: 102 for every control transfer
  uint32_t timeout = 0;     // seconds; 3 for control transfers, 0 for pipes
  uint8_t reserved0 = 0;
  uint8_t endpoint = 0;     // 0, 0x81 or 0x83
  uint32_t status = 0;      // written by the driver, 0 = success
  uint32_t usbStatus = 0;   // written by the driver, 0 = success
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint32_t dataOffset = 0;  // 38 in buffered requests, 0 in the direct one
  uint32_t dataLength = 0;  // 64 for control transfers, n for buffered pipes
};

// A control request: header and a 64-byte data area.
struct ControlBlock {
  TransferHeader header;
  uint8_t data[kControlDataSize] = {};
};
#pragma pack(pop)

static_assert(sizeof(TransferHeader) == kTransferHeaderSize);
static_assert(offsetof(TransferHeader, request) == 1);
static_assert(offsetof(TransferHeader, value) == 2);
static_assert(offsetof(TransferHeader, index) == 4);
static_assert(offsetof(TransferHeader, length) == 6);
static_assert(offsetof(TransferHeader, timeout) == 8);
static_assert(offsetof(TransferHeader, endpoint) == 13);
static_assert(offsetof(TransferHeader, status) == 14);
static_assert(offsetof(TransferHeader, usbStatus) == 18);
static_assert(offsetof(TransferHeader, dataOffset) == 30);
static_assert(offsetof(TransferHeader, dataLength) == 34);
static_assert(sizeof(ControlBlock) == kControlBlockSize);
static_assert(offsetof(ControlBlock, data) == 38);

// Answer bytes of a transfer: the driver's count minus the header, a count
// shorter than the header taken as it is.
inline uint32_t AnswerLength(uint32_t byteCount) {
  return byteCount >= kTransferHeaderSize ? byteCount - kTransferHeaderSize : byteCount;
}

using DeviceHandlePtr = std::unique_ptr<platform::DeviceHandle>;

// One direct (zero-copy) pipe transfer in flight: its header, which the
// driver fills with the status words, and its completion block. Must stay
// alive until the transfer has been handed back.
struct DirectTransfer {
  TransferHeader header;
  platform::Overlapped overlapped;
  uint32_t startError = 0;  // the code the driver answered when the request was issued
};

// Model name template by product id ("%02d" takes the instance number);
// nullptr for products without a name here (the target model among them).
const char* DeviceNameTemplate(uint16_t productId);

class CFx3Api {
 public:
  // Attaches to the shared segment (see the .cpp for the lifetime rule).
  CFx3Api();
  virtual ~CFx3Api();
  CFx3Api(const CFx3Api&) = delete;
  CFx3Api& operator=(const CFx3Api&) = delete;

  // ---- Device table ----
  // Appends newly attached cameras; returns the entry count afterwards.
  int ScanDevices();
  // Opens the entry's device path (overlapped when `overlapped` != 0) into
  // *holder; 1 on success. On failure *holder is cleared.
  int OpenDeviceHandle(int tableIndex, int overlapped, DeviceHandlePtr* holder);
  // 1 when the entry's device can be opened right now.
  int ProbeDevice(int tableIndex);
  // Closes and clears *holder; 0 when it was already empty.
  int CloseDeviceHandle(DeviceHandlePtr* holder);

  // ---- Enumeration as the camera core offers it ----
  // Scans; with product id 0 the entry count, else how many entries of that
  // product can be opened.
  int EnumDevices(uint32_t productId);
  // 1 when an entry of this product and instance can be opened.
  int IsInstancePresent(int productId, int instance);
  // Writes the model name of an openable entry into buffer (size bytes,
  // always terminated); 0 for products without a name template.
  int GetDeviceName(int tableIndex, char* buffer, size_t size);
  int GetEntryVendorId(int tableIndex) const;   // 0 beyond the table
  int GetEntryProductId(int tableIndex) const;  // 0 beyond the table
  int GetEntryInstance(int tableIndex) const;   // -1 beyond the table
  static int GetMaxDevices() { return kMaxDevices; }
  // Snapshot of the process copy of the table.
  int GetEntryCount() const;
  DeviceEntry GetEntry(int tableIndex) const;

  int GetSelectedIndex() const { return selectedIndex_; }
  const platform::Guid& InterfaceGuid() const { return guid_; }
  void SetInterfaceGuid(const platform::Guid& guid) { guid_ = guid; }
  // Windows error code of the last direct transfer that was refused at once.
  uint32_t LastError() const { return lastError_; }
  // False when the shared segment could be neither opened nor created; the
  // object then works on its process copy alone.
  bool IsShared() const { return segment_ != nullptr; }

  // ---- Requests on a device handle (each fails when the handle is null) ----
  // Sends a control request block; *bytes receives the driver's count.
  int SendControlRequest(platform::DeviceHandle* handle, ControlBlock* block, uint32_t* bytes);
  // Starts a direct transfer of n bytes from `endpoint` into `data`.
  std::unique_ptr<DirectTransfer> StartDirectTransfer(platform::DeviceHandle* handle,
                                                      uint8_t endpoint, void* data, uint32_t n);
  // 1 when the transfer ended within timeoutMs (kInfinite: no limit). The
  // waiting thread takes the answer itself (see Overlapped::SetIssuerWaits).
  int WaitDirectTransfer(platform::DeviceHandle* handle, DirectTransfer* transfer,
                         uint32_t timeoutMs);
  // 1 when the transfer ended and both status words are 0; *bytes gets the count.
  int FinishDirectTransfer(platform::DeviceHandle* handle, DirectTransfer* transfer,
                           uint32_t* bytes);
  int SendResetPipe(platform::DeviceHandle* handle, uint8_t endpoint);
  int SendResetPort(platform::DeviceHandle* handle);
  // Aborts the pipe of `endpoint` and waits until the driver has handed back
  // what it aborted.
  int SendAbortPipe(platform::DeviceHandle* handle, uint8_t endpoint = kEndpointImage);
  int SendSpeedQuery(platform::DeviceHandle* handle, uint32_t* speedCode);

 protected:
  int selectedIndex_ = 0;

 private:
  // One request issued and waited for; the channel takes back a request the
  // device leaves unanswered for too long.
  uint32_t Transact(platform::DeviceHandle* handle, uint32_t code, void* in, uint32_t inLength,
                    void* out, uint32_t outLength, uint32_t* bytes);

  void LoadFromSegmentLocked();
  void StoreToSegmentLocked();

  std::unique_ptr<platform::SharedMemory> segment_;
  std::unique_ptr<platform::NamedLock> segmentLock_;
  platform::Guid guid_{};
  uint32_t lastError_ = 0;
};

}  // namespace orvane::transport
