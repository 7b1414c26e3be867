// Acquisition delivery: the acquisition exports of the session.
//
// Every acquisition export of the session lands here and is carried out by
// CAcquisition (sdk/acquisition.h), which works on the session's own fields:
//   images       raw8Image ... rgb64Image, workImage, previewImage; Images(),
//                RawImage(), OutputImage() for the current colorMode
//   locks        frameLock (images, conversion, copy-out, frameInfo),
//                maskLock (inside frameLock, taken by the conversion)
//   settings     colorMode, subSample, waitTime, geometry, filters, cache
//   hand-over    callbackWindow, userBuffer, userBufferSize, userTopDown,
//                frameInfo, imageReady, fps10, frameCount, fpsTimeBase
//   modes        mode, snapshotTimeout, triggerSkip, worker (run flag,
//                thread, done event)
//   recording    recordingThread (flags), recorder, recordSource
//   errors       errors.PushError(code)
#include "sdk/acquisition.h"
#include "sdk/session.h"

namespace orvane::sdk {

int COrvane::Preview() { return CAcquisition(*this).Preview(); }

int COrvane::CallBackPreview(OrvaneHwnd window, void* buffer, int size, int topDown) {
  return CAcquisition(*this).CallBackPreview(window, buffer, size, topDown);
}

int COrvane::StartPreview() { return CAcquisition(*this).StartPreview(); }

int COrvane::StopPreview() { return CAcquisition(*this).StopPreview(); }

int COrvane::Capture() { return CAcquisition(*this).Capture(); }

int COrvane::SnapShot(void* buffer, int size, int topDown) {
  return CAcquisition(*this).SnapShot(buffer, size, topDown);
}

int COrvane::Trigger(OrvaneHwnd window, void* buffer, int size, int topDown) {
  return CAcquisition(*this).Trigger(window, buffer, size, topDown);
}

int COrvane::GetImage(void* buffer, int size, int topDown) {
  return CAcquisition(*this).GetImage(buffer, size, topDown);
}

int COrvane::Close() { return CAcquisition(*this).Close(); }

int COrvane::StartRecording(const char* fileName, int durationMs, int showWindow) {
  return CAcquisition(*this).StartRecording(fileName, durationMs, showWindow);
}

}  // namespace orvane::sdk
