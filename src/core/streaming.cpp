// The streaming engine: frame geometry, the transfer thread with its ring of
// four frame buffers, single capture, copy-out and the transfer, trigger and
// pixel-depth modes.
#include "core/streaming.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "core/camera_core.h"
#include "core/model_table.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/thread.h"
#include "sensors/sensor_base.h"
#include "transport/kes_cy3_cam.h"

namespace orvane::core {

using platform::GetTickCount;
using platform::Sleep;

namespace {

constexpr int kMarginPixels = 128;
constexpr size_t kBufferGranule = 8192;
constexpr uint8_t kImageEndpoint = 0x81;
constexpr uint8_t kFrameCounterRegister = 8;
constexpr uint8_t kTransferWidthRegister = 60;
constexpr uint8_t kStreamPathRegister = 0x68;
constexpr uint8_t kTriggerRegister = 36;
constexpr uint16_t kPipeResetFirmware = 0x10FF;
constexpr int kGiveUpFailures = 5;
constexpr int kSingleAttempts = 11;
constexpr uint32_t kRetryWindowMs = 9999;
constexpr uint32_t kSingleFrameTimeoutMs = 3000;
constexpr uint32_t kAbortRepeatMs = 50;

bool IsConverter(int productId) { return productId == kProductConverter; }

// Writes a 16-bit value into a low/high register pair, low byte first.
void WritePair(COrvaneV3U2Base&, transport::CKesCy3Cam& c, uint8_t lowReg, int value) {
  c.WriteFpgaRegister(lowReg, static_cast<uint8_t>(value & 0xFF));
  c.WriteFpgaRegister(static_cast<uint8_t>(lowReg + 1), static_cast<uint8_t>((value >> 8) & 0xFF));
}

struct Offsets {
  int o72;
  int o76;
};

// The frame offsets of the models that compute them from the window.
Offsets ComputeOffsets(const ModelTraits& t, const sensors::SensorParameters& p,
                       transport::CKesCy3Cam& c) {
  const int sub = p.readoutMode;
  const int attr = p.readoutAttribute[0];
  const int attr2 = p.readoutAttribute[1];
  switch (t.offsetRule) {
    case OffsetRule::None:
    case OffsetRule::Fixed:
      return {t.offset72, t.offset76};
    case OffsetRule::FirmwareByReg17: {
      uint8_t r17 = 0;
      c.ReadFpgaRegister(17, &r17);
      return r17 < 19 ? Offsets{0, 0} : Offsets{31, 12};
    }
    case OffsetRule::BySubsample11or12:
      return {sub == 1 ? 11 : 12, 0};
    case OffsetRule::BySubsample36or68:
      return {sub != 0 ? 36 : 68, 0};
    case OffsetRule::RightMargin:
      if (sub == 1) return {11, 0};
      return {12, p.maxWidth - p.windowX - p.windowWidth};
    case OffsetRule::ReadoutAttribute:
      if (sub == 0) return {p.windowY + (attr == 1 ? 41 : 40), p.windowX + 64};
      return {p.windowY + 14, p.windowX + 32};
    case OffsetRule::LargeFormat: {
      const int a = attr2 != 0 ? 104 : 8;
      if (sub == 0) return {p.windowHeight == p.maxHeight ? 25 : 21, a};
      if (sub == 1) return {23, attr2 != 0 ? 52 : 4};
      return {21, a};
    }
    case OffsetRule::FullSizeAware: {
      if (sub != 0) return {attr == 1 ? 11 : 15, 4};
      const bool fullSize = p.windowWidth == p.maxWidth && p.windowHeight == p.maxHeight;
      const int o72 = fullSize ? (attr == 1 ? 11 : 19) : 11;
      return {o72, p.windowWidth == p.maxWidth ? 8 : 0};
    }
  }
  return {0, 0};
}

// One frame header, read exactly as the controller's ReadFrameHeader reads
// it (arm, up to 30 timed reads with a stream-path reset between them), but
// giving up between attempts once `running` is cleared: a stop must not sit
// out the whole cycle (about 3 s) while no frame or trigger comes.
int ReadHeaderWhileRunning(transport::CKesCy3Cam& c, transport::FrameDescriptor* desc,
                           const std::atomic<bool>& running) {
  const bool openedHere = !c.IsStreamOpen();
  if (openedHere && !c.OpenStream()) return 0;
  platform::DeviceHandle* stream = c.StreamHandle();
  std::array<uint8_t, transport::kFrameHeaderSize> header{};
  int ok = 0;
  if (c.ArmStream(stream)) {
    for (int attempt = 0; attempt < transport::kFrameHeaderAttempts; ++attempt) {
      uint32_t count = 0;
      if (c.PipeTransferTimed(stream, header.data(), transport::kFrameHeaderSize,
                              transport::kEndpointImage, &count,
                              transport::kFrameHeaderTimeoutMs) &&
          count == transport::kFrameHeaderSize) {
        std::memcpy(desc->header, header.data(), header.size());
        desc->tag = desc->HeaderTag();
        ok = 1;
        break;
      }
      if (!running.load()) break;
      // Restart the camera's stream path and ask again.
      c.WriteFpgaRegister(transport::kStreamResetRegister, 1);
      c.WriteFpgaRegister(transport::kStreamResetRegister, 0);
      Sleep(transport::kFrameHeaderRetryPauseMs);
      if (!running.load() || !c.ArmStream(stream)) break;
    }
  }
  if (!ok && openedHere) c.CloseStream();
  return ok;
}

}  // namespace

size_t FrameBufferBytes(int width, int height, int productId) {
  const size_t raw = static_cast<size_t>(std::max(width, 0) + kMarginPixels) *
                     static_cast<size_t>(std::max(height, 0) + kMarginPixels) * 2;
  const size_t rounded = (raw + kBufferGranule - 1) / kBufferGranule * kBufferGranule;
  return IsConverter(productId) ? rounded * 3 : rounded;
}

size_t FrameBytes(int width, int height, int pixelDepth, int productId) {
  return static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)) *
         (pixelDepth != 0 ? 2 : 1) * (IsConverter(productId) ? 3 : 1);
}

void CopyRows(const uint8_t* src, uint8_t* out, const CopyPlan& plan) {
  const size_t rowBytes = static_cast<size_t>(plan.rowBytes);
  for (int row = 0; row < plan.height; ++row) {
    int from;
    if (plan.repeatSecondLastRow) {
      from = std::max(plan.height - 2 - std::max(row - 1, 0), 0);
    } else {
      from = plan.reverseRows ? plan.height - 1 - row : row;
    }
    const uint8_t* s = src + static_cast<size_t>(from) * rowBytes;
    uint8_t* d = out + static_cast<size_t>(row) * rowBytes;
    if (!plan.reversePixels) {
      std::memcpy(d, s, rowBytes);
    } else if (plan.pixelBytes == 2) {
      // 16-bit pixels keep their byte order; only their order in the row flips.
      const size_t n = rowBytes / 2;
      for (size_t i = 0; i < n; ++i) {
        d[2 * i] = s[2 * (n - 1 - i)];
        d[2 * i + 1] = s[2 * (n - 1 - i) + 1];
      }
    } else {
      std::reverse_copy(s, s + rowBytes, d);
    }
  }
}

// ---- Helpers --------------------------------------------------------------

int COrvaneV3U2Base::FirmwareWord() const {
  return deviceInfo_[24] | (deviceInfo_[25] << 8);
}

void COrvaneV3U2Base::PulseStreamReset() {
  std::lock_guard<std::mutex> lock(sensorLock_);
  if (sensor_) sensor_->PulseStreamReset();
}

void COrvaneV3U2Base::OpenFrameEvent() {
  if (!frameEventOpen_.load()) {
    frameEvent_.Reset();
    frameEventOpen_.store(true);
  }
}

void COrvaneV3U2Base::JoinTransferThread() {
  if (thread_.joinable()) thread_.join();
}

void COrvaneV3U2Base::QuiesceTransferThread() {
  if (running_.load()) {
    StopStream();
  } else {
    JoinTransferThread();  // a thread that ended by itself
  }
}

void COrvaneV3U2Base::FreeBuffers() {
  frameBuffer_.clear();
  frameBuffer_.shrink_to_fit();
  bufferCapacity_.store(0);
  for (RingSlot& slot : ring_) {
    std::lock_guard<std::mutex> lock(slot.lock);
    slot.data.clear();
    slot.data.shrink_to_fit();
  }
  frameSize_.store(0);
}

void COrvaneV3U2Base::StoreFrameInRing(int slot) {
  RingSlot& s = ring_[static_cast<size_t>(slot)];
  std::lock_guard<std::mutex> lock(s.lock);
  const size_t n = std::min({static_cast<size_t>(frameSize_.load()), s.data.size(), frameBuffer_.size()});
  std::memcpy(s.data.data(), frameBuffer_.data(), n);
}

// ---- Frame geometry ---------------------------------------------------------

int COrvaneV3U2Base::ConfigureFrame() {
  ControlLock lock(controlLock_);
  // The transfer thread writes into the frame buffer: never free it under it.
  QuiesceTransferThread();
  frameBuffer_.clear();
  frameBuffer_.shrink_to_fit();
  bufferCapacity_.store(0);
  if (!sensor_) return 0;

  const int productId = productId_.load();
  const auto& p = sensor_->Parameters();
  const int width = p.windowWidth;
  const int height = p.windowHeight;
  const size_t bytes = FrameBufferBytes(width, height, productId);
  const int depth = pixelDepth_.load();
  {
    std::scoped_lock all(ring_[0].lock, ring_[1].lock, ring_[2].lock, ring_[3].lock);
    try {
      frameBuffer_.assign(bytes, 0);
      for (RingSlot& slot : ring_) {
        slot.data.clear();
        slot.data.shrink_to_fit();
        slot.data.assign(bytes, 0);
      }
    } catch (const std::bad_alloc&) {
      frameBuffer_.clear();
      for (RingSlot& slot : ring_) slot.data.clear();
      frameSize_.store(0);
      return 0;
    }
    bufferCapacity_.store(bytes);
    frameSize_.store(static_cast<int>(FrameBytes(width, height, depth, productId)));
    ringWidth_ = width;
    ringHeight_ = height;
    ringPixelBytes_ = depth != 0 ? 2 : 1;
  }
  bufferAllocations_.fetch_add(1);
  if (productId == kProductAuxStream) return 0;

  WriteFrameRegisters();
  reconfigure_.store(false);
  return 1;
}

void COrvaneV3U2Base::WriteFrameRegisters() {
  if (!controller_ || !sensor_) return;
  transport::CKesCy3Cam& c = *controller_;
  const ModelTraits& t = TraitsFor(productId_.load());
  const auto& p = sensor_->Parameters();
  if (t.wideWindowRegisters) {
    WritePair(*this, c, 156, p.windowWidth);
    WritePair(*this, c, 154, p.windowHeight);
  } else {
    WritePair(*this, c, 68, p.windowWidth);
    WritePair(*this, c, 64, p.windowHeight);
  }
  for (const RegisterWrite& w : t.frameWritesBefore) {
    c.WriteFpgaRegister(w.reg, w.value);
    if (w.pauseAfterMs) Sleep(w.pauseAfterMs);
  }
  if (t.offsetRule != OffsetRule::None) {
    const Offsets o = ComputeOffsets(t, p, c);
    WritePair(*this, c, 72, o.o72);
    WritePair(*this, c, 76, o.o76);
  }
  for (const RegisterWrite& w : t.frameWritesAfter) {
    c.WriteFpgaRegister(w.reg, w.value);
    if (w.pauseAfterMs) Sleep(w.pauseAfterMs);
  }
  if (t.framePauseMs) Sleep(t.framePauseMs);
  if (t.frameStreamReset) PulseStreamReset();
}

// ---- Start and stop -----------------------------------------------------------

int COrvaneV3U2Base::StartStream(int mode) {
  ControlLock lock(controlLock_);
  if (!controller_) return 0;
  if (running_.load()) StopStream();
  OpenFrameEvent();
  if (!SetTransferMode(mode)) return 0;
  if (reconfigure_.load()) ConfigureFrame();
  // An old thread that ended by itself (single frame, trigger, give-up).
  JoinTransferThread();
  // A new stream starts clean: no give-up, no wake and no failure left over
  // from an earlier one, and nothing counted as new until a frame arrives.
  transferError_.store(false);
  frameEvent_.Reset();
  readIndex_.store(writeIndex_.load());
  failedFrames_.store(0);
  threadEndEvent_.Reset();
  running_.store(true);
  if (!platform::StartThread(thread_, [this] { TransferThreadMain(); },
                             platform::ThreadPriority::TimeCritical, "orvane-xfer")) {
    running_.store(false);
    return 0;
  }
  if (sensor_) sensor_->StartMonitor();
  return 1;
}

int COrvaneV3U2Base::StopStream() {
  ControlLock lock(controlLock_);
  if (sensor_) sensor_->StopMonitor();
  if (running_.exchange(false)) {
    // Release the thread at once: aborting the image pipe hands a pending
    // header or payload read back, and the thread checks the run flag before
    // it asks again. The abort reaches only a read already queued, so it is
    // repeated while the thread may sit between two reads; every read has a
    // time-out and a vanished device fails them at once, so this ends.
    do {
      if (controller_) controller_->AbortStream();
    } while (!threadEndEvent_.Wait(kAbortRepeatMs));
  }
  JoinTransferThread();
  if (frameEventOpen_.exchange(false)) frameEvent_.Set();  // release a waiter
  // Without an opened camera there is no stream path of ours to reset: the
  // controller's default selection may be a camera another session uses.
  if (sensor_) ResetStreamPath();
  Sleep(5);
  transferMode_.store(0);
  return 1;
}

int COrvaneV3U2Base::ResetStreamPath() {
  if (!controller_) return 0;
  const int productId = productId_.load();
  if (productId == kProductAuxStream) {
    controller_->ResetPort();
  } else {
    const ModelTraits& t = TraitsFor(productId);
    if (FirmwareWord() > kPipeResetFirmware) controller_->ResetPipe(kImageEndpoint);
    if (!t.skipStreamResetPulse) PulseStreamReset();
    WriteFpga(kStreamPathRegister, 2);
    if (t.resetPathPauseMs) Sleep(t.resetPathPauseMs);
  }
  controller_->VendorCommandC0();
  return 1;
}

int COrvaneV3U2Base::SetTransferMode(int mode) {
  ControlLock lock(controlLock_);
  if (!controller_) return 0;
  if (mode != transferMode_.load()) {
    StopStream();
    OpenFrameEvent();
    if (mode == kTransferTriggered) {
      readIndex_.store(writeIndex_.load());
      SyncFrameTag();
    }
  }
  transferMode_.store(mode);
  return 1;
}

int COrvaneV3U2Base::SyncFrameTag() {
  uint8_t counter = 0;
  if (!ReadFpga(kFrameCounterRegister, &counter)) return 0;
  lastFrameTag_.store(counter);
  return 1;
}

// ---- Transfer thread -------------------------------------------------------------

void COrvaneV3U2Base::TransferThreadMain() {
  if (productId_.load() == kProductAuxStream) {
    AuxTransferLoop();
  } else {
    TransferLoop();
  }
}

void COrvaneV3U2Base::FinishTransferThread() {
  threadEndEvent_.Set();
  if (transferError_.load()) frameEvent_.Set();
  running_.store(false);
}

bool COrvaneV3U2Base::BeginTransfer(transport::FrameDescriptor* desc) {
  if (!controller_ || frameBuffer_.empty()) {
    threadEndEvent_.Set();
    running_.store(false);
    return false;
  }
  desc->buffer = frameBuffer_.data();
  desc->capacity = static_cast<uint32_t>(frameBuffer_.size());
  transferError_.store(false);
  return true;
}

int COrvaneV3U2Base::TransferLoop() {
  transport::FrameDescriptor desc;
  if (!BeginTransfer(&desc)) return 0;
  transport::CKesCy3Cam& c = *controller_;
  const int productId = productId_.load();
  const ModelTraits& traits = TraitsFor(productId);

  if (c.OpenStream()) {
    int failures = 0;
    while (running_.load()) {
      if (exposurePending_.exchange(false, std::memory_order_acq_rel)) {
        const auto units = static_cast<int32_t>(pendingExposure_.load(std::memory_order_relaxed));
        if (LockedSensor s = LockSensor(); s.sensor) s.sensor->SetExposureTime(units);
      }
      const int mode = transferMode_.load();
      bool ok = true;
      if (mode == kTransferTriggered) {
        uint8_t counter = 0;
        ok = c.ReadFpgaRegister(kFrameCounterRegister, &counter) != 0;
        if (ok && counter == lastFrameTag_.load()) {
          Sleep(1);
          continue;
        }
        if (ok) lastFrameTag_.store(counter);
      }
      if (ok) ok = ReadHeaderWhileRunning(c, &desc, running_);
      if (ok) {
        if (mode == kTransferTriggerWait) {
          lastFrameTag_.store(static_cast<int>(desc.tag));
          break;
        }
        if (mode == kTransferContinuous || mode == kTransferSingle) {
          lastFrameTag_.store(static_cast<int>(desc.tag));
        }
        // A payload of another size than the frame is no frame of this
        // stream: the ring copy would mix it with the previous frame's bytes.
        ok = c.ReadFrameData(&desc, frameTimeout_.load()) != 0 &&
             desc.PayloadLength() == static_cast<uint32_t>(frameSize_.load());
      }
      if (ok) {
        transferError_.store(false);
        failures = 0;
        const int slot = writeIndex_.load();
        StoreFrameInRing(slot);
        writeIndex_.store((slot + 1) % kRingSlots);
        if (mode == kTransferSingle || mode == kTransferTriggered) {
          // This thread ends with this frame. A waiter that starts the next
          // one at once must find the stream ended rather than stop it: the
          // stop resets the stream path and takes the frame counter again,
          // which loses a trigger that came in between.
          running_.store(false);
          frameEvent_.Set();
          break;
        }
        frameEvent_.Set();
        continue;
      }
      c.CloseStream();
      // A read aborted by StopStream is no failed frame: leave without recovery.
      if (!running_.load()) break;
      ++failures;
      failedFrames_.fetch_add(1);
      if ((productId == kProductGiveUpOnFirstTriggerFailure && mode == kTransferTriggered) ||
          failures >= kGiveUpFailures) {
        platform::DebugLog("core", "transfer gave up after %d failed frames", failures);
        transferError_.store(true);
        frameEvent_.Set();
        break;
      }
      if (traits.resetPipeOnRecovery) c.ResetPipe(kImageEndpoint);
      PulseStreamReset();
      c.OpenStream();
    }
  }
  c.CloseStream();
  FinishTransferThread();
  return 0;
}

int COrvaneV3U2Base::AuxTransferLoop() {
  transport::FrameDescriptor desc;
  if (!BeginTransfer(&desc)) return 0;
  transport::CKesCy3Cam& c = *controller_;
  desc.auxLength = static_cast<uint32_t>(frameSize_.load());
  c.VendorCommandC0();
  uint32_t lastSuccess = GetTickCount();
  if (c.OpenStream()) {
    int attempts = 0;
    while (running_.load()) {
      if (c.ReadAuxPipe(&desc)) {
        lastSuccess = GetTickCount();
        transferError_.store(false);
        const int slot = writeIndex_.load();
        StoreFrameInRing(slot);
        writeIndex_.store((slot + 1) % kRingSlots);
        frameEvent_.Set();
        if (transferMode_.load() == kTransferSingle) break;
        attempts = 0;
        continue;
      }
      if (!running_.load()) break;  // aborted by StopStream
      ++attempts;
      failedFrames_.fetch_add(1);
      if (GetTickCount() - lastSuccess > kRetryWindowMs || attempts >= kSingleAttempts) {
        transferError_.store(true);
        break;
      }
      c.ResetPort();
      c.VendorCommandC0();
      c.ResetPipe(kImageEndpoint);
    }
  }
  c.CloseStream();
  // A waiter sees a give-up here at its next WaitFrame.
  threadEndEvent_.Set();
  running_.store(false);
  return 0;
}

// ---- Single capture ------------------------------------------------------------

int COrvaneV3U2Base::CaptureSingle() {
  ControlLock lock(controlLock_);
  if (!controller_) return 2;
  // The frame buffer belongs to a running transfer thread.
  QuiesceTransferThread();
  if (reconfigure_.load()) ConfigureFrame();
  if (frameBuffer_.empty()) return 2;

  transport::CKesCy3Cam& c = *controller_;
  const bool aux = productId_.load() == kProductAuxStream;
  transport::FrameDescriptor desc;
  desc.buffer = frameBuffer_.data();
  desc.capacity = static_cast<uint32_t>(frameBuffer_.size());
  desc.auxLength = static_cast<uint32_t>(frameSize_.load());
  if (aux) c.VendorCommandC0();
  transferError_.store(false);
  const uint32_t start = GetTickCount();
  if (c.OpenStream()) {
    int attempts = 0;
    for (;;) {
      const bool ok =
          aux ? c.ReadAuxPipe(&desc) != 0
              : (c.ReadFrameHeader(&desc) && c.ReadFrameData(&desc, kSingleFrameTimeoutMs) &&
                 desc.PayloadLength() == static_cast<uint32_t>(frameSize_.load()));
      if (ok) {
        StoreFrameInRing(0);
        transferError_.store(false);
        break;
      }
      ++attempts;
      if (GetTickCount() - start > kRetryWindowMs || attempts >= kSingleAttempts) {
        transferError_.store(true);
        break;
      }
      if (aux) c.ResetPort();
    }
  } else {
    // No stream, no frame: say so instead of leaving the error flag clear.
    transferError_.store(true);
  }
  c.CloseStream();
  threadEndEvent_.Set();
  running_.store(false);
  return 0;
}

// ---- Waiting and copying out ------------------------------------------------------

int COrvaneV3U2Base::SetFrameTimeout(uint32_t ms) {
  frameTimeout_.store(ms);
  return 1;
}

int COrvaneV3U2Base::WaitFrame(uint32_t ms) {
  const uint32_t start = GetTickCount();
  for (;;) {
    if (transferError_.load()) return kWaitTransferError;
    if (!frameEventOpen_.load()) return kWaitNoFrame;
    const uint32_t elapsed = GetTickCount() - start;
    if (elapsed >= ms || !frameEvent_.Wait(ms - elapsed)) return kWaitNoFrame;
    if (transferError_.load()) return kWaitTransferError;
    if (writeIndex_.load() != readIndex_.load()) return kWaitNewFrame;
    // A wake without a new frame (the frame was already taken) waits on for
    // the rest of the time; a stop closes the event and ends the wait above.
  }
}

int COrvaneV3U2Base::TakeFailedFrames() { return failedFrames_.exchange(0); }

int COrvaneV3U2Base::CopyFromSlot(int slot, uint8_t* buffer, size_t length, int orientation) {
  RingSlot& s = ring_[static_cast<size_t>(slot)];
  std::lock_guard<std::mutex> lock(s.lock);
  const size_t frameSize = static_cast<size_t>(frameSize_.load());
  if (!buffer || length < frameSize) return 0;
  if (frameSize == 0 || s.data.size() < frameSize || ringHeight_ <= 0) return 1;

  CopyPlan plan;
  {
    // The mirror mode and layout belong to the driver's record, which
    // application threads change.
    std::lock_guard<std::mutex> sensorLock(sensorLock_);
    if (productId_.load() == kProductRowLayout) {
      // The driver keeps its readout mode (0-8) in its mode word; mode 8
      // reads the sensor bottom up.
      const int mode = sensor_ ? sensor_->GetModeWord() : 0;
      plan.reverseRows = mode > 7;
      plan.repeatSecondLastRow = mode <= 7;
    } else {
      // The mirror mode is the sensor's vertical mirror setting taken as a
      // mode: 2 and 4 flip pixels in a row, 3 and 4 flip the row order
      // relative to the requested orientation.
      const int m = sensor_ ? sensor_->Parameters().mirrorV : 0;
      plan.reversePixels = m == 2 || m == 4;
      plan.reverseRows = (orientation != 0) == (m == 3 || m == 4);
    }
  }
  plan.width = ringWidth_;
  plan.height = ringHeight_;
  plan.pixelBytes = ringPixelBytes_;
  plan.rowBytes = static_cast<int>(frameSize / static_cast<size_t>(ringHeight_));
  CopyRows(s.data.data(), buffer, plan);
  return 1;
}

int COrvaneV3U2Base::CopyFrame(uint8_t* buffer, size_t length, int fromSnapshot, int orientation) {
  const int slot = fromSnapshot ? 0 : (writeIndex_.load() + kRingSlots - 1) % kRingSlots;
  return CopyFromSlot(slot, buffer, length, orientation);
}

int COrvaneV3U2Base::CopyLatestFrame(uint8_t* buffer, size_t length, int orientation) {
  // Take the index once, so a frame that lands during the copy stays unread.
  const int write = writeIndex_.load();
  CopyFromSlot((write + kRingSlots - 1) % kRingSlots, buffer, length, orientation);
  readIndex_.store(write);
  return 0;
}

int COrvaneV3U2Base::CopySnapshot(uint8_t* buffer, size_t length, int orientation) {
  if (!buffer) return -2;
  CopyFromSlot(0, buffer, length, orientation);
  return 0;
}

// ---- Trigger and pixel depth --------------------------------------------------------

int COrvaneV3U2Base::SetTriggerMode(int mode, int force) {
  ControlLock lock(controlLock_);
  if (!sensor_) return 0;
  if (!force && mode == triggerMode_.load()) return 1;
  StopStream();
  OpenFrameEvent();
  int stored = mode;
  switch (TraitsFor(productId_.load()).trigger) {
    case TriggerKind::FpgaMasked:
      stored = mode & 0x83;
      WriteFpga(kTriggerRegister, static_cast<uint8_t>(stored));
      break;
    case TriggerKind::FpgaWithRestart:
      WriteFpga(kTriggerRegister, mode != 0 ? 1 : 0);
      sensor_->SetReadoutOption(mode);
      if (mode != 0) {
        lastFrameTag_.store(0);
        if (StartStream(kTransferTriggerWait)) {
          Sleep(10);
          if (threadEndEvent_.Wait(5000)) {
            Sleep(10);
            StartStream(kTransferTriggered);
          }
        }
      }
      break;
    case TriggerKind::FpgaRegister48:
      sensor_->SetReadoutOption(1);
      WriteFpga(48, 0);
      if (mode != 0) {
        WriteFpga(48, 1);
      } else {
        sensor_->SetReadoutOption(0);
      }
      break;
    case TriggerKind::FirmwareDependent:
      if (sensor_->GetFirmwareVersion() <= 0x110) {
        sensor_->SetReadoutOption(mode);
        if (mode == 1) SyncFrameTag();
      } else if (mode == 1) {
        const int started = StartStream(kTransferTriggered);
        sensor_->SetReadoutOption(1);
        if (started && WaitFrame(60000) == kWaitNewFrame) SyncFrameTag();
      } else if (mode == 0) {
        sensor_->SetReadoutOption(0);
      }
      break;
    case TriggerKind::ReadoutOption:
      sensor_->SetReadoutOption(mode);
      if (mode == 1) SyncFrameTag();
      break;
  }
  triggerMode_.store(stored);
  return 1;
}

int COrvaneV3U2Base::SetPixelDepth(int mode) {
  ControlLock lock(controlLock_);
  if (!controller_) return 0;
  const int productId = productId_.load();
  const ModelTraits& t = TraitsFor(productId);
  const bool aux = productId == kProductAuxStream;
  if (t.bitDepthThroughSensor && sensor_) sensor_->SetBitDepth(mode);
  if (t.depthRegister != 0) {
    if (mode > t.maxDepthMode) return 0;
    const uint8_t value = t.depthRegisterIsMode ? static_cast<uint8_t>(mode) : (mode == 1 ? 2 : 1);
    if (WriteFpga(t.depthRegister, value)) {
      pixelDepth_.store(mode != 0 ? 1 : 0);
      return ConfigureFrame();
    }
  }
  if (mode == 1 || productId == kProductTextHead) {
    const int ok = aux ? controller_->VendorWrite3C(1) : WriteFpga(kTransferWidthRegister, 2);
    if (!ok) return 0;
    if (pixelDepth_.load() == 1) return 1;
    pixelDepth_.store(1);
    return ConfigureFrame();
  }
  const int ok = aux ? controller_->VendorWrite3C(0) : WriteFpga(kTransferWidthRegister, 1);
  if (!ok) return 0;
  if (pixelDepth_.load() == mode) return 1;
  pixelDepth_.store(mode);
  return ConfigureFrame();
}

}  // namespace orvane::core
