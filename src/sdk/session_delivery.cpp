// Acquisition delivery: the hook points of the acquisition modes.
//
// Every acquisition export of the session lands here. The delivery
// component (CAcquisition, owned by the session) plugs in by replacing the
// bodies below with calls into it; until then each mode fails cleanly with
// error 1 and result 0, and stopping or closing succeeds because nothing can
// be running.
//
// What the delivery component finds in the session (session.h):
//   images       raw8Image ... rgb64Image, workImage, previewImage; Images(),
//                RawImage(), OutputImage() for the current colorMode
//   locks        frameLock (images, conversion, copy-out, frameInfo),
//                maskLock (inside frameLock, taken by the conversion)
//   settings     colorMode, subSample, waitTime, geometry, filters, cache
//   hand-over    callbackWindow, userBuffer, userBufferSize, userTopDown,
//                frameInfo, imageReady, fps10, frameCount, fpsTimeBase
//   modes        mode, snapshotTimeout, triggerSkip, worker (run flag,
//                thread, done event)
//   recording    recordingThread (flags), recorder (call
//                recorder->NotifyNewFrame() after each converted frame and
//                recorder->Stop() when preview stops), recordSource
//   errors       errors.PushError(code), errors.NotifyOnly(code)
#include "sdk/session.h"

namespace orvane::sdk {

namespace {
int NotAvailable(ErrorHistory& errors) {
  errors.PushError(kErrNoCamera);
  return 0;
}
}  // namespace

int COrvane::Preview() { return NotAvailable(errors); }

int COrvane::CallBackPreview(OrvaneHwnd, void*, int, int) { return NotAvailable(errors); }

int COrvane::StartPreview() { return NotAvailable(errors); }

int COrvane::StopPreview() {
  if (!HasCamera()) return NotAvailable(errors);
  if (recorder) recorder->Stop();
  recordingThread.recording = 0;
  mode = kModeIdle;
  return 1;
}

int COrvane::Capture() { return NotAvailable(errors); }

int COrvane::SnapShot(void*, int, int) { return NotAvailable(errors); }

int COrvane::Trigger(OrvaneHwnd, void*, int, int) { return NotAvailable(errors); }

int COrvane::GetImage(void*, int, int) { return NotAvailable(errors); }

int COrvane::Close() {
  if (HasCamera()) StopPreview();
  imageReady = 0;
  return 1;
}

// Recording needs a running preview; once preview runs, the recorder takes
// the output image of every converted frame.
int COrvane::StartRecording(const char* fileName, int durationMs, int /*showWindow*/) {
  if (!HasCamera()) return NotAvailable(errors);
  if (mode != kModePreview && !StartPreview()) {
    errors.PushError(kErrConversion);
    return 0;
  }
  if (!recorder) recorder = std::make_unique<storage::AviRecorder>();
  const int code = recorder->Start(fileName, static_cast<uint32_t>(durationMs < 0 ? 0 : durationMs),
                                   recordSource);
  if (code != storage::kRecordOk) {
    errors.PushError(code);
    return 0;
  }
  recordingThread.recording = 1;
  return 1;
}

}  // namespace orvane::sdk
