#include "sdk/acquisition.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/camera_core.h"
#include "core/model_table.h"
#include "imaging/frame_pipeline.h"
#include "imaging/pixel_routines.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/thread.h"
#include "sdk/session.h"

namespace orvane::sdk {

namespace {

using Lock = std::lock_guard<platform::CriticalSection>;

constexpr uint32_t kPreviewFrameWaitMs = 3000;
constexpr uint32_t kTriggerFrameWaitMs = 60000;
constexpr uint32_t kTriggerTimeoutMs = 6000;
constexpr uint32_t kPausedPollMs = 10;
// Longest stretch a worker waits without looking at its run flag.
constexpr uint32_t kWaitSliceMs = 50;
constexpr uint32_t kFpsIntervalMs = 1000;
constexpr uint32_t kPresenceCheckMs = 1000;

// Notice codes of the 0x8002 message (lParam, wParam 0).
constexpr intptr_t kNoticeBufferTooSmall = 5;
constexpr intptr_t kNoticeReadFailed = 8;
constexpr intptr_t kNoticeStreamLost = 13;

// Raw images of 16-bit samples belong to colour modes 1, 4 and 5; the
// others take 8-bit samples.
bool IsSixteenBitMode(int colorMode) { return colorMode == 1 || colorMode == 4 || colorMode == 5; }

// Subsampling shrinks the images by this factor (codes the window check
// refuses in this build included, so the rule stays in one place).
int SubSampleDivisor(int code) {
  switch (code) {
    case 1: case 17: return 2;
    case 2: case 18: return 4;
    case 3: case 19: return 8;
    default: return 1;
  }
}

// Images made for a colour mode: the raw image, the 24-bit image (every mode
// but 1), the mode's own colour image and the work copy of the output.
struct ModeImages {
  bool raw8;
  bool raw16;
  bool rgb24;
  int colourBits;  // 32, 48, 64 or 0
};
constexpr ModeImages kModeImages[imaging::kColorModeCount] = {
    {true, false, true, 0},  {false, true, false, 0}, {true, false, true, 0},
    {true, false, true, 32}, {false, true, true, 48}, {false, true, true, 64},
};

// The camera's gain and exposure for the automatic iris.
class CoreIris final : public imaging::IrisControl {
 public:
  explicit CoreIris(core::COrvaneV3U2Base& core) : core_(core) {}
  bool GetGain(int& gain) override {
    gain = core_.GetGain();
    return true;
  }
  bool GetGainLimits(int& minimum, int& maximum) override {
    minimum = core_.GetGainMin();
    maximum = core_.GetGainMax();
    return true;
  }
  bool SetGain(int gain) override { return core_.SetGain(gain) != 0; }
  bool GetExposure(int& exposure) override {
    exposure = core_.GetExposureTime();
    return true;
  }
  bool GetExposureLimits(int& minimum, int& maximum) override {
    minimum = core_.GetExposureTimeMin();
    maximum = core_.GetExposureTimeMax();
    return true;
  }
  bool SetExposure(int exposure) override {
    return core_.SetExposure(static_cast<uint32_t>(exposure)) != 0;
  }
  bool GetRealExposure(double& seconds) override {
    return core_.IsRealExposureSupported() && core_.GetRealExposure(&seconds);
  }

 private:
  core::COrvaneV3U2Base& core_;
};

void PostNotice(OrvaneHwnd window, uintptr_t wParam, intptr_t lParam) {
  if (window != nullptr) OrvanePlatform_PostMessage(window, kFrameMessage, wParam, lParam);
}

}  // namespace

bool CAcquisition::DevicePresent() const {
  return s_.core->IsInstancePresent(s_.core->GetOpenedInstance()) != 0;
}

bool CAcquisition::ReopenReplugged() {
  // The table is read again (a replugged camera has a new path) and the
  // camera opened afresh: its registers are back at their power-on values.
  // Only a camera the session selected is opened again.
  if (s_.settingsLoaded == 0) return false;
  core::COrvaneV3U2Base& core = *s_.core;
  const int instance = core.GetOpenedInstance();
  core.EnumDevices(kProductId);
  return core.IsInstancePresent(instance) && core.OpenDevice(instance);
}

// ---- Preparation ------------------------------------------------------------------

int CAcquisition::Prepare() {
  core::COrvaneV3U2Base& core = *s_.core;
  if (!DevicePresent() && !ReopenReplugged()) {
    s_.errors.PushError(kErrNoDevice);
    return 0;
  }
  if (!WindowCheck(s_.geometry, s_.subSample)) {
    s_.errors.PushError(kErrCaptureWindow);
    return 0;
  }
  const int divisor = SubSampleDivisor(s_.subSample);
  const int width = s_.geometry.EH / divisor;
  const int height = s_.geometry.EV / divisor;
  const int colorMode = s_.colorMode;
  if (colorMode < 0 || colorMode >= imaging::kColorModeCount) {
    s_.errors.PushError(kErrMemory);
    return 0;
  }

  {
    Lock frame(s_.frameLock);
    // A colour mode set since the last start takes effect now.
    s_.activeColorMode = colorMode;
    const ModeImages& want = kModeImages[colorMode];
    bool made = true;
    if (want.raw8) made = made && s_.raw8Image && s_.raw8Image->Create(width, height, 8);
    if (want.raw16) made = made && s_.raw16Image && s_.raw16Image->Create(width, height, 16);
    if (want.rgb24) made = made && s_.rgb24Image && s_.rgb24Image->Create(width, height, 24);
    if (want.colourBits == 32) made = made && s_.rgb32Image && s_.rgb32Image->Create(width, height, 32);
    if (want.colourBits == 48) made = made && s_.rgb48Image && s_.rgb48Image->Create(width, height, 48);
    if (want.colourBits == 64) made = made && s_.rgb64Image && s_.rgb64Image->Create(width, height, 64);
    // The converter box sends three samples per pixel, in the raw depth.
    if (kProductId == core::kProductConverter) {
      made = made && s_.threeSampleFrame &&
             s_.threeSampleFrame->Create(width, height, want.raw16 ? 48 : 24);
    } else if (s_.threeSampleFrame) {
      s_.threeSampleFrame->Reset();
    }
    imaging::CDibImage* output = s_.OutputImage();
    made = made && output != nullptr && s_.workImage && s_.workImage->CopyFormat(*output);
    if (!made) {
      s_.errors.PushError(kErrMemory);
      return 0;
    }
  }

  core.SetPixelDepth(IsSixteenBitMode(colorMode) ? 1 : 0);
  if (!core.SetCaptureWindow(s_.geometry.EHS, s_.geometry.EVS, s_.geometry.EH, s_.geometry.EV,
                             s_.subSample)) {
    s_.errors.PushError(kErrCaptureWindow);
    return 0;
  }

  CameraCache& cache = s_.cache;
  core.SetMirrorV(cache.mirrorV);
  core.SetMirrorH(cache.mirrorH);
  core.SetTriggerMode(0, 1);
  core.SetGain(cache.globalGain);
  core.SetColorGainGreen1(cache.colorGainGreen1);
  core.SetColorGainRed(cache.colorGainRed);
  core.SetColorGainBlue(cache.colorGainBlue);
  core.SetColorGainGreen2(cache.colorGainGreen2);
  if (core.IsRealExposureSupported()) {
    core.SetExposureSeconds(cache.realExposure);
  } else {
    core.SetExposure(static_cast<uint32_t>(cache.exposure));
  }
  cache.realExposureCache = cache.exposure * 100;
  // The sensor's own restart sequence (only some drivers have one).
  core.RestartSequence();
  if (core.DriverSwitchGet() != -1) {  // the camera has gain modes
    core.DriverSwitchSet(0);
    core.DriverSwitchSet(cache.gainMode);
  }
  if (core.IsBlackLevelSupported()) core.SetBlackLevel(cache.blackLevel);
  // Last, the sensor's controller pulse (again only some drivers need it).
  core.ControllerPulse();
  return 1;
}

// ---- Frame steps (frameLock held) -----------------------------------------------

bool CAcquisition::ReadFrame() {
  imaging::CDibImage* raw = s_.RawImage();
  if (raw == nullptr || raw->Empty()) return false;
  const int bits = raw->BitsPerPixel();
  const size_t pixels = static_cast<size_t>(raw->Width()) * static_cast<size_t>(raw->Height());
  const size_t frameSize = static_cast<size_t>(std::max(0, s_.core->GetFrameSize()));
  if (kProductId == core::kProductConverter) return ReadThreeSampleFrame(*raw, frameSize);
  // The core hands over packed rows. Orientation 1: the first row the camera
  // sent lands in memory row 0; the conversion decides the final row order.
  if (frameSize == pixels * static_cast<size_t>(raw->BytesPerPixel())) {
    s_.core->CopyLatestFrame(raw->Bits(), raw->SizeBytes(), 1);
    imaging::RepackRows(*raw, bits);
    return true;
  }
  // A camera that only sends 16-bit samples keeps them whatever depth was
  // asked for; an 8-bit raw image takes the upper 8 of their significant bits.
  static_assert(kRawSignificantBits == 10, "the narrowing below keeps bits 2-9");
  if (bits == 8 && frameSize == pixels * 2) {
    s_.wideFrame.resize(frameSize);
    s_.core->CopyLatestFrame(s_.wideFrame.data(), frameSize, 1);
    const imaging::RoutineRect whole{0, 0, raw->Width(), raw->Height()};
    imaging::Convert16To8Shift2(raw->Bits(), s_.wideFrame.data(), whole, 0, 0, 1, 2, raw->Stride(),
                                raw->Width() * 2, nullptr);
    return true;
  }
  // A frame of another size (the window or depth changed under the stream)
  // is not taken.
  return false;
}

bool CAcquisition::ReadThreeSampleFrame(imaging::CDibImage& raw, size_t frameSize) {
  imaging::CDibImage& frame = *s_.threeSampleFrame;
  const int bits = frame.BitsPerPixel();
  const bool wide = raw.BitsPerPixel() == 16;
  if (frame.Width() != raw.Width() || frame.Height() != raw.Height() || bits != (wide ? 48 : 24) ||
      frameSize != static_cast<size_t>(raw.Width()) * static_cast<size_t>(raw.Height()) *
                       static_cast<size_t>(frame.BytesPerPixel())) {
    return false;
  }
  s_.core->CopyLatestFrame(frame.Bits(), frame.SizeBytes(), 1);
  imaging::RepackRows(frame, bits);
  // The raw image, which the grey modes deliver and the automatic iris
  // reads, holds the luminance.
  imaging::ApplyPixelRoutine(raw, wide ? imaging::Luminance48To16 : imaging::Luminance24To8, frame,
                             nullptr, 0, 0, nullptr);
  return true;
}

void CAcquisition::Convert() {
  const FilterValues& f = s_.filters;
  const CameraCache& c = s_.cache;
  imaging::FrameSettings settings;
  settings.colorMode = s_.activeColorMode;
  settings.autoIrisMode = c.autoIrisMode;
  settings.mirrorH = c.mirrorH != 0;
  settings.mirrorV = c.mirrorV != 0;
  settings.sensorMirrorsH = s_.core->IsMirrorHInHardware() != 0;
  settings.sensorFrameTopDown = s_.core->IsFrameTopDown() != 0;
  settings.maskFilter = f.maskFilter != 0;
  settings.dotFilter = f.dotFilter != 0;
  settings.configuredWidth = s_.geometry.EH;
  settings.configuredHeight = s_.geometry.EV;
  settings.originX = s_.geometry.EHS;
  settings.originY = s_.geometry.EVS;
  settings.greyMode = f.grayMode;
  const int gains[4] = {f.grayGainR, f.grayGainG1, f.grayGainG2, f.grayGainB};
  const int offsets[4] = {f.grayOffsetR, f.grayOffsetG1, f.grayOffsetG2, f.grayOffsetB};
  std::copy(std::begin(gains), std::end(gains), settings.greyGain);
  std::copy(std::begin(offsets), std::end(offsets), settings.greyOffset);
  settings.greyAutoOneShot = f.grayAutoOneShot;
  settings.bayerMode = f.bayerMode;
  settings.bayerGainRed = f.bayerGainRed;
  settings.bayerGainGreen = f.bayerGainGreen;
  settings.bayerGainBlue = f.bayerGainBlue;
  settings.bayerAutoWhiteBalance = f.bayerGainAuto != 0;
  settings.hue = f.hue;
  settings.saturation = f.saturation;
  settings.gamma = f.gamma;
  settings.contrast = f.contrast;
  settings.sharpness = f.sharpness;
  settings.brightness = f.brightness;

  CoreIris iris(*s_.core);
  imaging::LockRef<platform::CriticalSection> maskLock(s_.maskLock);
  const imaging::FrameUpdates updates =
      imaging::ConvertFrame(settings, s_.Images(), c.autoIrisMode != 0 ? &iris : nullptr, maskLock);

  // Values the conversion changed become the session's values.
  CameraCache& cache = s_.cache;
  if (updates.gainChanged) {
    cache.globalGain = cache.colorGainGreen1 = cache.colorGainRed = cache.colorGainBlue =
        cache.colorGainGreen2 = updates.gain;
  }
  if (updates.exposureChanged) cache.exposure = updates.exposure;
  if (updates.realExposureValid) cache.realExposure = updates.realExposure;
  FilterValues& fv = s_.filters;
  if (updates.greyGainsChanged) {
    fv.grayGainR = settings.greyGain[imaging::kGreyR];
    fv.grayGainG1 = settings.greyGain[imaging::kGreyG1];
    fv.grayGainG2 = settings.greyGain[imaging::kGreyG2];
    fv.grayGainB = settings.greyGain[imaging::kGreyB];
  }
  fv.grayAutoOneShot = settings.greyAutoOneShot;
  if (updates.bayerGainsChanged) {
    fv.bayerGainRed = settings.bayerGainRed;
    fv.bayerGainGreen = settings.bayerGainGreen;
    fv.bayerGainBlue = settings.bayerGainBlue;
  }
}

bool CAcquisition::CopyOut(void* buffer, int size, int topDown, OrvaneHwnd noticeWindow) {
  const imaging::CDibImage* image = s_.OutputImage();
  if (image == nullptr || image->Empty() || buffer == nullptr || size < 0 ||
      static_cast<size_t>(size) < image->SizeBytes()) {
    PostNotice(noticeWindow, 0, kNoticeBufferTooSmall);
    s_.errors.PushError(kErrMemory);
    return false;
  }
  const int height = image->Height();
  const size_t stride = static_cast<size_t>(image->Stride());
  auto* out = static_cast<uint8_t*>(buffer);
  if (topDown != 0) {
    std::memcpy(out, image->Bits(), image->SizeBytes());
  } else {
    for (int row = 0; row < height; ++row) {
      std::memcpy(out + static_cast<size_t>(row) * stride, image->Row(height - 1 - row), stride);
    }
  }
  return true;
}

void CAcquisition::FillFrameInfo(int32_t fps10) {
  // The application reads the record when a frame notice arrives, while the
  // worker goes on with the next frame; a field is therefore written only
  // when its value changes, so a steady stream leaves the record untouched
  // (the measured rate changes at most once a second).
  auto update = [](auto& field, auto value) {
    if (field != value) field = value;
  };
  const imaging::CDibImage* raw = s_.RawImage();
  update(s_.frameInfo.reserved, int32_t{0});
  update(s_.frameInfo.width, raw ? raw->Width() : 0);
  update(s_.frameInfo.height, raw ? raw->Height() : 0);
  update(s_.frameInfo.bitsPerPixel, imaging::ColorModeBits(s_.activeColorMode));
  update(s_.frameInfo.fps10, fps10);
  update(s_.frameInfo.padding, int32_t{0});
  update(s_.frameInfo.buffer, s_.userBuffer);
}

// ---- Worker plumbing ----------------------------------------------------------------

int CAcquisition::WaitFrameWhileRunning(uint32_t ms) {
  const uint32_t start = platform::GetTickCount();
  for (;;) {
    if (s_.worker.runFlag.load() == 0) return core::kWaitNoFrame;
    const uint32_t elapsed = platform::GetTickCount() - start;
    if (elapsed >= ms) return core::kWaitNoFrame;
    const uint32_t slice = std::min(kWaitSliceMs, ms - elapsed);
    const uint32_t sliceStart = platform::GetTickCount();
    const int result = s_.core->WaitFrame(slice);
    if (result != core::kWaitNoFrame) return result;
    // A stream stopped under the worker answers at once; do not spin on it.
    if (!s_.core->IsStreaming() && platform::GetTickCount() - sliceStart < slice) {
      PauseWhileRunning(std::min(kPausedPollMs, slice));
    }
  }
}

void CAcquisition::PauseWhileRunning(uint32_t ms) {
  const uint32_t start = platform::GetTickCount();
  for (;;) {
    if (s_.worker.runFlag.load() == 0) return;
    const uint32_t elapsed = platform::GetTickCount() - start;
    if (elapsed >= ms) return;
    platform::Sleep(std::min(kPausedPollMs, ms - elapsed));
  }
}

bool CAcquisition::StartWorker(void (CAcquisition::*body)()) {
  WorkerRecord& w = s_.worker;
  if (w.thread.joinable()) StopWorker(false);  // never two workers
  w.done.Reset();
  w.runFlag = 1;
  COrvane* session = &s_;
  const bool started = platform::StartThread(
      w.thread,
      [session, body] {
        CAcquisition acquisition(*session);
        (acquisition.*body)();
        session->worker.done.Set();
      },
      platform::ThreadPriority::Normal, "orvane-deliver");
  if (!started) w.runFlag = 0;
  return started;
}

void CAcquisition::StopWorker(bool streaming) {
  WorkerRecord& w = s_.worker;
  w.runFlag = 0;
  // Stopping the stream releases a worker waiting for a frame.
  if (streaming) s_.core->StopStream();
  if (w.thread.joinable()) {
    w.done.Wait();  // bounded: every wait of the worker looks at the run flag
    w.thread.join();
    // The worker may have started a stream again just before it saw the flag.
    s_.core->StopStream();
  }
}

void CAcquisition::StopRecording() {
  s_.recordingThread.recording = 0;
  if (s_.recorder) s_.recorder->Stop();
}

// ---- Workers ---------------------------------------------------------------------

void CAcquisition::RunPreviewWorker() {
  WorkerRecord& w = s_.worker;
  {
    Lock frame(s_.frameLock);
    s_.frameCount = 0;
    s_.fpsTimeBase = platform::GetTickCount();
  }
  while (w.runFlag.load() != 0) {
    PauseWhileRunning(static_cast<uint32_t>(std::max(0, s_.waitTime.load())));
    if (w.runFlag.load() != 1) {
      // Paused by the camera dialog: look again shortly instead of spinning.
      PauseWhileRunning(kPausedPollMs);
      continue;
    }

    const int result = WaitFrameWhileRunning(kPreviewFrameWaitMs);
    if (result == core::kWaitTransferError) {
      EndWorkerStreamLost();
      break;
    }
    ReportFailedFrames();
    if (result != core::kWaitNewFrame) continue;

    OrvaneHwnd window = nullptr;
    bool announce = false;
    {
      Lock frame(s_.frameLock);
      window = s_.callbackWindow;
      if (!ReadFrame()) {
        PostNotice(window, 0, kNoticeReadFailed);
        s_.errors.PushError(kErrNoFrame);
        continue;
      }
      ++s_.frameCount;
      const uint32_t now = platform::GetTickCount();
      const uint32_t elapsed = now - s_.fpsTimeBase;
      if (elapsed > kFpsIntervalMs) {
        s_.fps10 = static_cast<int32_t>(static_cast<int64_t>(s_.frameCount) * 10000 / elapsed);
        s_.frameCount = 0;
        s_.fpsTimeBase = now;
      }
      FillFrameInfo(s_.fps10);
      Convert();
      s_.recordingThread.newFrame = 1;
      s_.imageReady = 1;
      if (s_.recorder && s_.recorder->IsRecording()) s_.recorder->NotifyNewFrame();
      s_.DrawPreview();
      announce = true;
      if (s_.userBuffer != nullptr && s_.userBufferSize != 0) {
        announce = CopyOut(s_.userBuffer, s_.userBufferSize, s_.userTopDown, window);
      }
    }
    if (announce && w.runFlag.load() == 1) {
      PostNotice(window, reinterpret_cast<uintptr_t>(&s_.frameInfo), 0);
    }
  }
}

void CAcquisition::ReportFailedFrames() {
  if (s_.core->TakeFailedFrames() == 0) return;
  // A camera that is gone ends the stream with its own notice; one that is
  // there but whose frames stall or break off is reported as it happens.
  if (!DevicePresent()) return;
  OrvaneHwnd window = nullptr;
  {
    Lock frame(s_.frameLock);
    window = s_.callbackWindow;
  }
  s_.errors.PushError(kErrNoFrame);
  PostNotice(window, 0, kNoticeReadFailed);
}

void CAcquisition::EndWorkerStreamLost() {
  s_.worker.runFlag = 0;
  OrvaneHwnd window = nullptr;
  {
    Lock frame(s_.frameLock);
    window = s_.callbackWindow;
  }
  // Recorded before the notice, so an application reacting to the notice
  // finds the code in the history.
  s_.errors.PushError(kErrStreamLost);
  PostNotice(window, 0, kNoticeStreamLost);
}

void CAcquisition::RunTriggerWorker() {
  WorkerRecord& w = s_.worker;
  // Give the camera one exposure (plus a margin) before taking its counter.
  const int exposureUnits = std::max(0, s_.core->GetExposureTime());
  PauseWhileRunning(static_cast<uint32_t>(exposureUnits / 10 + 100));
  s_.core->SyncFrameTag();

  while (w.runFlag.load() != 0) {
    if (w.runFlag.load() != 1) {
      PauseWhileRunning(kPausedPollMs);
      continue;
    }
    if (!s_.core->StartStream(core::kTransferTriggered)) break;
    // A triggered stream waits for the camera's counter and does not notice
    // an unplug by itself, so the long wait looks at the device now and then.
    int result = core::kWaitNoFrame;
    for (uint32_t waited = 0; waited < kTriggerFrameWaitMs && result == core::kWaitNoFrame &&
                              w.runFlag.load() != 0;
         waited += kPresenceCheckMs) {
      result = WaitFrameWhileRunning(kPresenceCheckMs);
      if (result == core::kWaitNoFrame && !DevicePresent()) result = core::kWaitTransferError;
    }
    if (w.runFlag.load() == 0) break;
    if (result == core::kWaitTransferError) {
      // The stream gave up (the camera is gone, or its frames failed as
      // often in a row as a preview stream tolerates): end like the preview
      // worker.
      EndWorkerStreamLost();
      break;
    }
    ReportFailedFrames();
    if (result != core::kWaitNewFrame) continue;
    if (s_.triggerSkip.exchange(0) != 0) continue;
    Lock frame(s_.frameLock);
    const OrvaneHwnd window = s_.callbackWindow;
    if (!ReadFrame()) {
      PostNotice(window, 0, kNoticeReadFailed);
      s_.errors.PushError(kErrNoFrame);
      continue;
    }
    FillFrameInfo(0);
    Convert();
    s_.imageReady = 1;
    if (s_.userBuffer != nullptr && s_.userBufferSize != 0 &&
        !CopyOut(s_.userBuffer, s_.userBufferSize, s_.userTopDown, window)) {
      continue;
    }
    PostNotice(window, reinterpret_cast<uintptr_t>(&s_.frameInfo), 0);
    s_.DrawPreview();
  }
}

// ---- Exports -----------------------------------------------------------------------

void CAcquisition::SetCallbackTarget(OrvaneHwnd window, void* buffer, int size, int topDown) {
  Lock frame(s_.frameLock);
  s_.callbackWindow = window;
  s_.userBuffer = buffer;
  s_.userBufferSize = size;
  s_.userTopDown = topDown;
}

CAcquisition::ModeEntry CAcquisition::EnterMode(int target) {
  if (!s_.RequireCamera()) return ModeEntry::kFailed;
  const int mode = s_.mode.load();
  if (mode == target) return ModeEntry::kAlreadyIn;
  if (mode != kModeIdle) {
    s_.errors.PushError(kErrNoCamera);
    return ModeEntry::kFailed;
  }
  return Prepare() ? ModeEntry::kPrepared : ModeEntry::kFailed;
}

int CAcquisition::StartPreview() {
  Lock mode(s_.modeLock);
  if (const ModeEntry entry = EnterMode(kModePreview); entry != ModeEntry::kPrepared) {
    return entry == ModeEntry::kAlreadyIn ? 1 : 0;
  }
  if (!s_.core->StartStream(core::kTransferContinuous)) {
    StopPreview();
    s_.errors.PushError(kErrCameraRefused);
    return 0;
  }
  s_.mode = kModePreview;
  if (!StartWorker(&CAcquisition::RunPreviewWorker)) {
    StopPreview();
    s_.errors.PushError(kErrThread);
    return 0;
  }
  return 1;
}

int CAcquisition::Preview() { return CallBackPreview(nullptr, nullptr, 0, 0); }

int CAcquisition::CallBackPreview(OrvaneHwnd window, void* buffer, int size, int topDown) {
  Lock mode(s_.modeLock);
  SetCallbackTarget(window, buffer, size, topDown);
  if (!s_.OpenPreviewWindow()) return 0;
  if (!StartPreview()) {
    Close();
    s_.errors.PushError(kErrNoFrame);
    return 0;
  }
  return 1;
}

int CAcquisition::StopPreview() {
  if (!s_.RequireCamera()) return 0;
  Lock lock(s_.modeLock);
  const bool active = s_.mode.exchange(kModeIdle) != kModeIdle;
  StopWorker(active);
  // The window keeps the last frame: it is on the screen when the stop returns.
  if (active) s_.FinishPreviewDrawing();
  StopRecording();
  return 1;
}

int CAcquisition::Capture() {
  Lock mode(s_.modeLock);
  if (const ModeEntry entry = EnterMode(kModeCapture); entry != ModeEntry::kPrepared) {
    return entry == ModeEntry::kAlreadyIn ? 1 : 0;
  }
  s_.mode = kModeCapture;
  return 1;
}

int CAcquisition::SnapShot(void* buffer, int size, int topDown) {
  if (!s_.RequireCamera()) return 0;
  // Snapshots of several threads take their turns: each one starts, waits
  // for and stops its own single-frame stream.
  Lock modeChange(s_.modeLock);
  const int mode = s_.mode.load();
  if (mode == kModePreview || mode == kModeTrigger) {
    s_.errors.PushError(kErrNoCamera);
    return 0;
  }
  if (mode == kModeIdle && !Prepare()) return 0;

  core::COrvaneV3U2Base& core = *s_.core;
  bool ok = false;
  // The wait for the frame runs without frameLock, so that calls from other
  // application threads (filter values, the recorder's source) are not held
  // up for the whole snapshot time-out.
  const bool arrived = core.StartStream(core::kTransferSingle) &&
                       core.WaitFrame(s_.snapshotTimeout) == core::kWaitNewFrame;
  {
    Lock frame(s_.frameLock);
    if (!arrived || !ReadFrame()) {
      s_.errors.PushError(kErrNoFrame);
    } else {
      Convert();
      ok = buffer == nullptr || size == 0 || CopyOut(buffer, size, topDown, s_.callbackWindow);
    }
  }
  core.StopStream();
  if (ok) s_.imageReady = 1;
  return ok ? 1 : 0;
}

int CAcquisition::Trigger(OrvaneHwnd window, void* buffer, int size, int topDown) {
  if (!s_.RequireCamera()) return 0;
  Lock modeChange(s_.modeLock);
  const int mode = s_.mode.load();
  if (mode == kModePreview || mode == kModeCapture) {
    s_.errors.PushError(kErrNoCamera);
    return 0;
  }
  // A second start replaces the running worker instead of running beside it.
  if (mode == kModeTrigger) StopPreview();

  SetCallbackTarget(window, buffer, size, topDown);
  if (!s_.OpenPreviewWindow()) return 0;
  if (!Prepare()) {
    Close();
    return 0;
  }
  s_.mode = kModeTrigger;
  s_.snapshotTimeout = kTriggerTimeoutMs;
  s_.core->SetFrameTimeout(kTriggerTimeoutMs);
  s_.core->SetTriggerMode(1, 0);
  s_.triggerSkip = 0;
  if (!StartWorker(&CAcquisition::RunTriggerWorker)) {
    Close();
    s_.errors.PushError(kErrThread);
    return 0;
  }
  return 1;
}

int CAcquisition::GetImage(void* buffer, int size, int topDown) {
  if (!s_.RequireCamera()) return 0;
  Lock frame(s_.frameLock);
  const imaging::CDibImage* image = s_.OutputImage();
  if (image == nullptr) {
    s_.errors.PushError(kErrNoCamera);
    return 0;
  }
  // Blank images made for a start hold no frame of the camera yet.
  if (image->Empty() || s_.imageReady.load() == 0 || buffer == nullptr) {
    s_.errors.PushError(kErrMemory);
    return 0;
  }
  // No frame notice goes with this copy, so no notice window either.
  return CopyOut(buffer, size, topDown, nullptr) ? 1 : 0;
}

int CAcquisition::Close() {
  Lock mode(s_.modeLock);
  s_.ClosePreviewWindow();
  if (s_.HasCamera()) {
    StopPreview();
    s_.core->StopStream();
  }
  s_.imageReady = 0;
  s_.windowClassName.clear();
  return 1;
}

int CAcquisition::StartRecording(const char* fileName, int durationMs, int showWindow) {
  if (!s_.RequireCamera()) return 0;
  Lock mode(s_.modeLock);
  if (showWindow != 0 && !s_.OpenPreviewWindow()) return 0;
  if (s_.mode.load() != kModePreview && !StartPreview()) {
    s_.errors.PushError(kErrConversion);
    Close();
    return 0;
  }
  {
    Lock frame(s_.frameLock);  // the preview worker reads the pointer
    if (!s_.recorder) s_.recorder = std::make_unique<storage::AviRecorder>();
  }
  const uint32_t duration = static_cast<uint32_t>(std::max(0, durationMs));
  const int code = s_.recorder->Start(fileName, duration, s_.recordSource);
  if (code != storage::kRecordOk) {
    Close();
    s_.errors.PushError(code == storage::kRecordErrorThread ? kErrThread : kErrConversion);
    return 0;
  }
  s_.recordingThread.newFrame = 0;
  s_.recordingThread.recording = 1;
  return 1;
}

}  // namespace orvane::sdk
