/*
 * Drives one camera chosen from the shared device table: it opens handles on the selected entry,
 * sends vendor control requests (I2C, registers, EEPROM, info blocks), runs pipe transfers and
 * reads frames. Control requests each open and close their own non-overlapped handle, while frame
 * reads share one overlapped stream handle kept in stream_ and guarded by streamMutex_.
 * registerLock_ keeps each I2C write-then-read pair together, and pendingEndpoint_ tells
 * AbortStream which pipe to abort. SelectDevice must succeed before any request, PrepareDevice
 * must allocate transferBuffer_ before any pipe transfer, and ReadFrameHeader fills the descriptor
 * whose payload length ReadFrameData then reads.
 */
#include "transport/kes_cy3_cam.h"

#include <cstring>
#include <new>

#include "platform/clock.h"
#include "platform/debug.h"

namespace orvane::transport {
namespace {

constexpr char kLogStream[] = "usb-stream";

// Builds the value byte by byte, so unaligned header offsets read the same on any alignment; bytes
// 10 00 01 00 give 0x00010010.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Bytes 34 12 give 0x1234.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

// Byte 16 of the frame header holds the payload length; ReadFrameData sizes its reads by it.
uint32_t FrameDescriptor::PayloadLength() const { return Le32(header + 16); }
uint32_t FrameDescriptor::HeaderTag() const { return Le32(header + 32); }

CKesCy3Cam::CKesCy3Cam() : CKesCy3Cam(kDefaultInterfaceGuid) {}

// Index 0 is not used as is: OpenSelectedHandle still requires deviceSelected_, which only
// SelectDevice sets.
CKesCy3Cam::CKesCy3Cam(const platform::Guid& interfaceGuid) {
  selectedIndex_ = 0;
  SetInterfaceGuid(interfaceGuid);
}

// Closes the stream and frees the transfer buffer.
CKesCy3Cam::~CKesCy3Cam() { Release(); }

// ---- Stream handle ------------------------------------------------------------

bool CKesCy3Cam::IsStreamOpen() const {
  // Only a snapshot: another thread may open or close the stream right after the lock is dropped.
  std::lock_guard<std::mutex> lock(streamMutex_);
  return stream_ != nullptr;
}

// The pointer stays owned by stream_ and is usable only until the stream is closed.
platform::DeviceHandle* CKesCy3Cam::StreamHandle() const {
  std::lock_guard<std::mutex> lock(streamMutex_);
  return stream_.get();
}

// Idempotent: an open stream answers 1. The stream is opened overlapped, and opening fails before
// a device has been selected.
int CKesCy3Cam::OpenStream() {
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (stream_) return 1;
  return OpenSelectedHandle(1, &stream_);
}

int CKesCy3Cam::CloseStream() {
  DeviceHandlePtr closing;
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    // stream_ is null from here on, so other threads see the stream as closed before the handle is
    // destroyed. The method answers 1 even when nothing was open.
    closing = std::move(stream_);
  }
  // Destroyed outside the lock: closing waits for whatever is still pending.
  return 1;
}

void CKesCy3Cam::Release() {
  CloseStream();
  // Afterwards every pipe transfer returns 0 until PrepareDevice allocates the buffer again.
  transferBuffer_.reset();
}

int CKesCy3Cam::AbortStream() {
  std::lock_guard<std::mutex> lock(streamMutex_);
  // The lock is held through the abort, so the stream cannot be closed in the middle of it; the
  // method always answers 1.
  if (!stream_) return 1;
  // The pipe the pending read addressed; a camera that refuses the abort
  // gets its requests cancelled on the handle, which the channel hands back
  // within its grace period whatever the device does.
  if (!SendAbortPipe(stream_.get(), pendingEndpoint_.load())) stream_->CancelIo();
  return 1;
}

void CKesCy3Cam::ReleaseTimedOut(platform::DeviceHandle* handle, platform::Overlapped* overlapped,
                                 uint8_t endpoint) {
  // Abort the pipe the transfer addressed and give the driver a moment; ask
  // once more; then cancel on the handle. The transfer writes into the
  // caller's buffer, so it is always waited for until it is handed back,
  // and the cancellation bounds that wait.
  for (int attempt = 0; attempt < kAbortAttempts; ++attempt) {
    // The abort's own result is not consulted: success is judged only by the transfer's event
    // being signalled.
    SendAbortPipe(handle, endpoint);
    if (overlapped->event().Wait(kAbortGraceMs)) return;
  }
  platform::DebugLog(kLogStream, "pipe 0x%02x not handed back after abort, cancelling", endpoint);
  handle->CancelIo();
  uint32_t count = 0;
  // Waits without limit until the cancelled transfer is handed back; the byte count is discarded.
  handle->GetOverlappedResult(overlapped, &count, true);
}

int CKesCy3Cam::SelectDevice(int tableIndex) {
  // The stream is closed first, so a handle on the previous device is never reused. A failed probe
  // leaves the previous selection in place, but the stream stays closed.
  CloseStream();
  if (!ProbeDevice(tableIndex)) return 0;
  selectedIndex_ = tableIndex;
  deviceSelected_.store(true);
  return 1;
}

int CKesCy3Cam::OpenSelectedHandle(int overlapped, DeviceHandlePtr* holder) {
  // Until a device has been selected, the table index names no camera of
  // this controller: it may be one another session is using.
  if (!deviceSelected_.load()) return 0;
  return OpenDeviceHandle(selectedIndex_, overlapped, holder);
}

// ---- Vendor requests --------------------------------------------------------

int CKesCy3Cam::VendorRequestOn(platform::DeviceHandle* handle, uint8_t requestType,
                                uint8_t request, uint16_t value, uint16_t index,
                                const uint8_t* out, uint32_t outCount, ControlAnswer* answer) {
  // At most 64 bytes go out, and a non-zero count needs a source.
  if (!handle || outCount > kControlDataSize || (outCount > 0 && !out)) return 0;
  auto block = std::make_unique<ControlBlock>();
  block->header.requestType = requestType;
  block->header.request = request;
  block->header.value = value;
  block->header.index = index;
  // wLength carries the whole block size (102), not the data size.
  block->header.length = kControlBlockSize;
  block->header.timeout = kControlTimeoutSeconds;
  block->header.endpoint = kEndpointControl;
  block->header.dataOffset = kTransferHeaderSize;
  block->header.dataLength = kControlDataSize;
  // The rest of the 64-byte data area stays zero from the block's initialiser.
  if (outCount > 0) std::memcpy(block->data, out, outCount);
  uint32_t count = 0;
  if (!SendControlRequest(handle, block.get(), &count)) return 0;
  if (answer) {
    answer->byteCount = count;
    // The answer is clipped to 64: a driver count of 102 gives 64, 40 gives 2 and 20 (shorter than
    // the header) gives 20.
    const uint32_t length = AnswerLength(count);
    answer->length = length < kControlDataSize ? length : kControlDataSize;
    // All 64 bytes are copied; answer->length says how many of them are valid.
    std::memcpy(answer->data, block->data, kControlDataSize);
  }
  return 1;
}

// Opens a fresh non-overlapped handle for each request, so stream_ is never touched; the method
// returns 0 until a device is selected.
int CKesCy3Cam::VendorRequest(uint8_t requestType, uint8_t request, uint16_t value,
                              uint16_t index, const uint8_t* out, uint32_t outCount,
                              ControlAnswer* answer) {
  DeviceHandlePtr handle;
  if (!OpenSelectedHandle(0, &handle)) return 0;
  const int ok =
      VendorRequestOn(handle.get(), requestType, request, value, index, out, outCount, answer);
  // The handle is closed whether or not the request succeeded.
  CloseDeviceHandle(&handle);
  return ok;
}

int CKesCy3Cam::I2cWrite(uint8_t address, const uint8_t* data, uint32_t count,
                         uint32_t /*timeoutMs*/) {
  if (count > kI2cMaxBytes) return 0;
  // The byte count travels in wValue and the device address in wIndex.
  return VendorRequest(kTypeVendorOut, kReqI2cWrite, static_cast<uint16_t>(count), address, data,
                       count);
}

int CKesCy3Cam::I2cRead(uint8_t address, uint8_t* data, uint32_t count, uint32_t /*timeoutMs*/) {
  if (count > kI2cMaxBytes || (count > 0 && !data)) return 0;
  ControlAnswer answer;
  // Sets bit 0, the I2C read flag; callers that pass an address with the flag already set get the
  // same value.
  if (!VendorRequest(kTypeVendorIn, kReqI2cRead, static_cast<uint16_t>(count), address | 0x01,
                     nullptr, 0, &answer))
    return 0;
  // A short answer is a failed read: success would hand back stale bytes.
  if (answer.length < count) return 0;
  if (count > 0) std::memcpy(data, answer.data, count);
  return 1;
}

int CKesCy3Cam::WriteIndirectRegister(uint16_t address, uint32_t value, uint32_t /*timeoutMs*/) {
  const uint8_t data[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                           static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  // Bit 15 of the address goes in wValue and the low 15 bits in wIndex: 0x8123 gives value 1 and
  // index 0x0123. The data is little-endian.
  return VendorRequest(kTypeVendorOut, kReqWriteIndirect, static_cast<uint16_t>(address >> 15),
                       static_cast<uint16_t>(address & 0x7FFF), data, sizeof data);
}

int CKesCy3Cam::ReadIndirectRegister(uint16_t address, uint32_t* value, uint32_t /*timeoutMs*/) {
  if (!value) return 0;
  ControlAnswer answer;
  if (!VendorRequest(kTypeVendorIn, kReqReadIndirect, 0, address, nullptr, 0, &answer)) return 0;
  *value = 0;
  // Only a full 64-byte answer yields a value (its low 16 bits); a shorter answer still returns 1,
  // with *value set to 0.
  if (answer.length >= kControlDataSize) *value = Le16(answer.data);
  return 1;
}

int CKesCy3Cam::WriteRegister16(uint16_t address, uint16_t value, uint32_t /*timeoutMs*/) {
  // Big-endian on the wire: address 0x3012 and value 0x00FF go out as 30 12 00 FF.
  const uint8_t data[4] = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                           static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return VendorRequest(kTypeVendorOut, kReqWriteRegister16, 0, 0, data, sizeof data);
}

int CKesCy3Cam::ReadRegister16(uint16_t address, uint16_t* value, uint32_t /*timeoutMs*/) {
  if (!value) return 0;
  ControlAnswer answer;
  // Address in wValue. At least two answer bytes are required, read little-endian.
  if (!VendorRequest(kTypeVendorIn, kReqReadRegister16, address, 0, nullptr, 0, &answer) ||
      answer.length < 2)
    return 0;
  *value = Le16(answer.data);
  return 1;
}

int CKesCy3Cam::WriteFpgaRegister(uint8_t reg, uint8_t value, uint32_t timeoutMs) {
  // FPGA write format: register, a zero byte, value.
  const uint8_t data[3] = {reg, 0x00, value};
  platform::CriticalSectionLock lock(registerLock_);
  return I2cWrite(kI2cFpga, data, sizeof data, timeoutMs);
}

int CKesCy3Cam::ReadFpgaRegister(uint8_t reg, uint8_t* value, uint32_t timeoutMs) {
  if (!value) return 0;
  uint8_t answer[2] = {};
  // Holding the lock across the pointer write and the read keeps any other register access from
  // moving the pointer in between.
  platform::CriticalSectionLock lock(registerLock_);
  // The register file answers two bytes; the value is the second.
  const int ok = I2cWrite(kI2cFpga, &reg, 1, timeoutMs) &&
                 I2cRead(kI2cFpga | 0x01, answer, sizeof answer, timeoutMs);
  if (ok) *value = answer[1];
  return ok;
}

int CKesCy3Cam::WriteAuxRegister(uint8_t reg, uint8_t value, uint32_t timeoutMs) {
  const uint8_t data[2] = {reg, value};
  platform::CriticalSectionLock lock(registerLock_);
  // The aux device takes a two-byte form: register, value.
  return I2cWrite(kI2cAux, data, sizeof data, timeoutMs);
}

int CKesCy3Cam::ReadAuxRegister(uint8_t reg, uint8_t* value, uint32_t timeoutMs) {
  if (!value) return 0;
  platform::CriticalSectionLock lock(registerLock_);
  return I2cWrite(kI2cAux, &reg, 1, timeoutMs) && I2cRead(kI2cAux | 0x01, value, 1, timeoutMs);
}

int CKesCy3Cam::ReadFpgaVersion(uint16_t* version) {
  uint8_t low = 0;
  uint8_t high = 0;
  // Read results are not checked: a failed read contributes 0, and the method returns 1
  // regardless; low 0x05 and high 0x02 give 0x0205.
  ReadFpgaRegister(0x10, &low);
  ReadFpgaRegister(0x11, &high);
  if (version) *version = static_cast<uint16_t>(low | high << 8);
  return 1;
}

int CKesCy3Cam::WriteSromByte(uint16_t address, uint8_t value) {
  // The 16-bit EEPROM address goes high byte first, followed by the value.
  const uint8_t data[3] = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                           value};
  platform::CriticalSectionLock lock(registerLock_);
  const int ok = I2cWrite(kI2cEeprom, data, sizeof data);
  // The EEPROM is busy with its write cycle for this long.
  platform::Sleep(kSromWritePauseMs);
  return ok;
}

int CKesCy3Cam::ReadSromByte(uint16_t address, uint8_t* value) {
  if (!value) return 0;
  const uint8_t data[2] = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
  platform::CriticalSectionLock lock(registerLock_);
  // The two address bytes set the EEPROM's read pointer; after the pause, one byte is read from
  // there.
  if (!I2cWrite(kI2cEeprom, data, sizeof data)) return 0;
  platform::Sleep(kSromReadPauseMs);
  return I2cRead(kI2cEeprom | 0x01, value, 1);
}

int CKesCy3Cam::VendorCommandCC() {
  return VendorRequest(kTypeVendorOutEndpoint, kReqCommandCC, 0, 0, nullptr, 0);
}

int CKesCy3Cam::VendorCommandC0() {
  return VendorRequest(kTypeVendorOut, kReqCommandC0, 0, 0, nullptr, 0);
}

int CKesCy3Cam::VendorWrite3C(uint8_t value) {
  return VendorRequest(kTypeVendorOut, kReqWrite3C, 0, 0, &value, 1);
}

int CKesCy3Cam::VendorRead3D(uint8_t* value) {
  if (!value) return 0;
  ControlAnswer answer;
  // An empty answer counts as failure.
  if (!VendorRequest(kTypeVendorIn, kReqRead3D, 0, 0, nullptr, 0, &answer) || answer.length == 0)
    return 0;
  *value = answer.data[0];
  return 1;
}

int CKesCy3Cam::ReadInfoBlock(uint8_t request, uint8_t* info64) {
  if (!info64) return 0;
  ControlAnswer answer;
  // Only a complete block counts; anything shorter would be half old data.
  if (!VendorRequest(kTypeVendorIn, request, 0, 0, nullptr, 0, &answer) ||
      answer.byteCount != kControlBlockSize)
    return 0;
  std::memcpy(info64, answer.data, kControlDataSize);
  return 1;
}

int CKesCy3Cam::ReadDeviceInfo(uint8_t* info64) { return ReadInfoBlock(kReqDeviceInfo, info64); }
int CKesCy3Cam::ReadDeviceInfoB(uint8_t* info64) { return ReadInfoBlock(kReqDeviceInfoB, info64); }

int CKesCy3Cam::ReadReadyState(uint8_t* ready) {
  if (!ready) return 0;
  ControlAnswer answer;
  // Same full-block rule as the info blocks; only the first data byte is kept.
  if (!VendorRequest(kTypeVendorIn, kReqReadyState, 0, 0, nullptr, 0, &answer) ||
      answer.byteCount != kControlBlockSize)
    return 0;
  *ready = answer.data[0];
  return 1;
}

int CKesCy3Cam::ArmStream(platform::DeviceHandle* handle) {
  // A handle passed in is used without streamMutex_. With null, the stream is armed under the
  // lock, and the method answers 0 if no stream is open.
  if (handle) return VendorRequestOn(handle, kTypeVendorOutEndpoint, kReqArmStream, 0, 0, nullptr, 0);
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (!stream_) return 0;
  return VendorRequestOn(stream_.get(), kTypeVendorOutEndpoint, kReqArmStream, 0, 0, nullptr, 0);
}

// ---- Device preparation -------------------------------------------------------

int CKesCy3Cam::PrepareDevice() {
  // Allocated once; a later call keeps the existing buffer of 38 bytes plus 64 MiB.
  if (!transferBuffer_) {
    try {
      // Left uninitialised: each buffered transfer clears only what it uses.
      transferBuffer_ = std::make_unique_for_overwrite<uint8_t[]>(kTransferBufferSize);
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  // The reset's result is ignored: the method answers 1 even when no device is selected.
  ResetPort();
  return 1;
}

int CKesCy3Cam::ResetPort() {
  DeviceHandlePtr handle;
  // The short-lived handle is closed when it goes out of scope.
  if (!OpenSelectedHandle(0, &handle)) return 0;
  return SendResetPort(handle.get());
}

int CKesCy3Cam::ResetPipe(uint8_t endpoint) {
  DeviceHandlePtr handle;
  if (!OpenSelectedHandle(0, &handle)) return 0;
  return SendResetPipe(handle.get(), endpoint);
}

int CKesCy3Cam::GetBusSpeed(uint32_t* speedCode) {
  DeviceHandlePtr handle;
  if (!speedCode || !OpenSelectedHandle(0, &handle)) return 0;
  return SendSpeedQuery(handle.get(), speedCode);
}

// ---- Pipe transfers -----------------------------------------------------------

int CKesCy3Cam::PipeTransferBuffered(platform::DeviceHandle* handle, void* data, uint32_t n,
                                     uint8_t endpoint, uint32_t* bytes) {
  // Cleared first, so every failure path leaves a count of 0.
  if (bytes) *bytes = 0;
  if (n > kMaxTransferBytes || !handle || !transferBuffer_ || (n > 0 && !data)) return 0;
  uint8_t* buffer = transferBuffer_.get();
  // The transfer uses the header plus n bytes: n = 512 gives 550.
  const uint32_t total = kTransferHeaderSize + n;
  std::memset(buffer, 0, total);
  // Only endpoint and data fields are set; timeout stays 0, as for every pipe request.
  TransferHeader header;
  header.endpoint = endpoint;
  header.dataOffset = kTransferHeaderSize;
  header.dataLength = n;
  std::memcpy(buffer, &header, sizeof header);

  platform::Overlapped overlapped;
  overlapped.SetIssuerWaits(true);
  uint32_t count = 0;
  // The same buffer serves as input and output: the driver writes its answer over the request.
  uint32_t error = handle->IoControlAsync(kIoctlBufferedTransfer, buffer, total, buffer, total,
                                          &overlapped);
  // An immediate success still needs GetOverlappedResult to learn the byte count.
  if (error == platform::kErrorSuccess) {
    error = handle->GetOverlappedResult(&overlapped, &count, false);
  } else if (error == platform::kErrorIoPending) {
    if (handle->WaitOverlapped(&overlapped, kBufferedTransferTimeoutMs)) {
      error = handle->GetOverlappedResult(&overlapped, &count, false);
    } else {
      platform::DebugLog(kLogStream, "buffered transfer on 0x%02x timed out, aborting", endpoint);
      // The transfer still owns the buffer: wait until it is handed back.
      ReleaseTimedOut(handle, &overlapped, endpoint);
      error = platform::kErrorOperationAborted;
    }
  }
  // Errors other than pending, and failed completions, also end here.
  if (error != platform::kErrorSuccess) return 0;
  if (bytes) *bytes = count;
  const uint32_t answer = AnswerLength(count);
  // Data is copied only when the answer fits n and is non-zero: count 550 with n = 512 copies 512
  // bytes. Count 600 copies nothing, yet the call returns 1 with *bytes = 600.
  if (answer <= n && answer > 0) std::memcpy(data, buffer + kTransferHeaderSize, answer);
  return 1;
}

int CKesCy3Cam::RunDirectTransfer(platform::DeviceHandle* handle, void* data, uint32_t n,
                                  uint8_t endpoint, uint32_t* bytes, uint32_t timeoutMs,
                                  bool arm) {
  if (bytes) *bytes = 0;
  // Needs PrepareDevice to have run even though data goes straight into the caller's buffer.
  if (n > kMaxTransferBytes || !handle || !transferBuffer_ || (n > 0 && !data)) return 0;
  if (arm) ArmStream(handle);
  // Recorded before the start so that AbortStream on another thread aborts this pipe.
  pendingEndpoint_.store(endpoint);
  std::unique_ptr<DirectTransfer> transfer = StartDirectTransfer(handle, endpoint, data, n);
  if (!transfer) return 0;
  uint32_t count = 0;
  int ok = 0;
  // ok becomes 1 only through FinishDirectTransfer, which requires both status words to be 0.
  if (WaitDirectTransfer(handle, transfer.get(), timeoutMs)) {
    ok = FinishDirectTransfer(handle, transfer.get(), &count);
  } else if (transfer->startError == platform::kErrorIoPending) {
    // Timed out: abort until the transfer is handed back, because it writes
    // into the caller's buffer.
    ReleaseTimedOut(handle, &transfer->overlapped, endpoint);
    // Whatever count the released transfer reports is passed on in *bytes, though the call returns
    // 0.
    handle->GetOverlappedResult(&transfer->overlapped, &count, false);
  }
  if (bytes) *bytes = count;
  return ok;
}

int CKesCy3Cam::PipeTransferArmed(platform::DeviceHandle* handle, void* data, uint32_t n,
                                  uint8_t endpoint, uint32_t* bytes) {
  // Arms the stream on this handle first and uses the armed timeout.
  return RunDirectTransfer(handle, data, n, endpoint, bytes, kArmedTransferTimeoutMs, true);
}

int CKesCy3Cam::PipeTransferTimed(platform::DeviceHandle* handle, void* data, uint32_t n,
                                  uint8_t endpoint, uint32_t* bytes, uint32_t timeoutMs) {
  return RunDirectTransfer(handle, data, n, endpoint, bytes, timeoutMs, false);
}

// ---- Frame reads --------------------------------------------------------------

int CKesCy3Cam::ReadFrameHeader(FrameDescriptor* frame) {
  if (!frame) return 0;
  // A stream opened here is closed on failure only; after success it stays open, so a following
  // ReadFrameData finds it open and leaves it open.
  const bool openedHere = !IsStreamOpen();
  if (openedHere && !OpenStream()) return 0;
  platform::DeviceHandle* stream = StreamHandle();
  std::memset(statusBlock_, 0, sizeof statusBlock_);
  if (!ArmStream(stream)) {
    if (openedHere) CloseStream();
    return 0;
  }
  for (int attempt = 0; attempt < kFrameHeaderAttempts; ++attempt) {
    uint32_t count = 0;
    if (PipeTransferTimed(stream, statusBlock_, kFrameHeaderSize, kEndpointImage, &count,
                          kFrameHeaderTimeoutMs) &&
        count == kFrameHeaderSize) {
      std::memcpy(frame->header, statusBlock_, kFrameHeaderSize);
      frame->tag = frame->HeaderTag();
      return 1;
    }
    // Restart the camera's stream path and ask again.
    WriteFpgaRegister(kStreamResetRegister, 1);
    WriteFpgaRegister(kStreamResetRegister, 0);
    platform::Sleep(kFrameHeaderRetryPauseMs);
    // If re-arming fails, the remaining attempts are skipped.
    if (!ArmStream(stream)) break;
  }
  platform::DebugLog(kLogStream, "no frame header");
  if (openedHere) CloseStream();
  return 0;
}

int CKesCy3Cam::ReadFrameData(FrameDescriptor* frame, uint32_t timeoutMs) {
  if (!frame) return 0;
  const bool openedHere = !IsStreamOpen();
  if (openedHere && !OpenStream()) return 0;
  platform::DeviceHandle* stream = StreamHandle();
  const uint32_t length = frame->PayloadLength();
  // The payload must fit the caller's capacity, and a non-zero payload needs a buffer.
  int ok = length <= frame->capacity && (length == 0 || frame->buffer != nullptr);
  uint32_t received = 0;
  for (uint32_t offset = 0; ok && offset < length; offset += kFramePieceSize) {
    // Pieces of at most kFramePieceSize: a payload of 2.5 pieces is read as two full pieces and a
    // half.
    const uint32_t piece = length - offset < kFramePieceSize ? length - offset : kFramePieceSize;
    uint32_t count = 0;
    ok = PipeTransferTimed(stream, frame->buffer + offset, piece, kEndpointImage, &count,
                           timeoutMs);
    // Counts from a failed piece are added too; the loop stops after the first failure.
    received += count;
  }
  // Every piece is asked for whatever came before, but a frame with bytes
  // missing is not a frame: its tail would be the previous frame's.
  if (received != length) ok = 0;
  if (openedHere) CloseStream();
  return ok;
}

int CKesCy3Cam::ReadAuxPipe(FrameDescriptor* frame) {
  // The aux payload lands at the start of the frame buffer and must fit its capacity.
  if (!frame || frame->auxLength > frame->capacity || (frame->auxLength > 0 && !frame->buffer))
    return 0;
  const bool openedHere = !IsStreamOpen();
  if (openedHere && !OpenStream()) return 0;
  uint32_t count = 0;
  // An armed transfer on the aux pipe, which succeeds only if exactly auxLength bytes arrive.
  const int ok = PipeTransferArmed(StreamHandle(), frame->buffer, frame->auxLength, kEndpointAux,
                                   &count) &&
                 count == frame->auxLength;
  if (openedHere) CloseStream();
  return ok;
}

}  // namespace orvane::transport
