// CAcquisition: the acquisition modes of a session and the hand-over of its
// frames to the application.
//
// A session is idle, in preview (a worker thread converts every frame the
// camera streams), in capture (frames are taken on demand by SnapShot) or in
// trigger mode (a worker thread takes one frame per external trigger). Each
// delivered frame is read from the camera core into the raw image of the
// colour mode, converted (imaging::ConvertFrame) into the output image,
// announced to the recorder, copied into the application's buffer and
// announced with message 0x8002 carrying the address of the session's
// frameInfo record. Errors go to the session's history; the workers also
// post 0x8002 notices with wParam 0 and the code in lParam (5 buffer too
// small, 8 frame not read, 13 stream lost).
//
// The object holds no state of its own: everything lives in the session's
// fields (mode, worker record, frameInfo, images...), so it is made on the
// stack for each call and for each worker thread.
//
// Threads and locks
// -----------------
// * The operations run on any application thread. Mode changes (starts,
//   stops, snapshots, close, recording start) are serialised by the
//   session's modeLock, so one thread at a time starts, stops and joins the
//   worker; the workers never take modeLock.
// * At most one worker (preview or trigger) exists per session; starting
//   trigger mode again stops the running worker before the new one starts.
// * frameLock is held by every path that touches the images, frameInfo, the
//   callback target or the application's buffer; it is released on every
//   exit (RAII only). maskLock is taken inside it by the conversion.
// * The run flag, the mode, imageReady and the new-frame flag are atomics.
// * Every wait of a worker is cut into short slices that look at the run
//   flag, so a stop returns in bounded time even when the camera has been
//   unplugged or a trigger never comes.
#pragma once

#include <orvane/platform.h>

#include <cstddef>
#include <cstdint>

#include "imaging/dib_image.h"

namespace orvane::sdk {

class COrvane;

class CAcquisition {
 public:
  explicit CAcquisition(COrvane& session) : s_(session) {}
  CAcquisition(const CAcquisition&) = delete;
  CAcquisition& operator=(const CAcquisition&) = delete;

  // Results 1 / 0 as the exports return them; every failure is recorded.
  int Preview();
  int CallBackPreview(OrvaneHwnd window, void* buffer, int size, int topDown);
  int StartPreview();
  int StopPreview();  // 1 also when idle; 0 only without a camera core
  int Capture();
  int SnapShot(void* buffer, int size, int topDown);
  int Trigger(OrvaneHwnd window, void* buffer, int size, int topDown);
  int GetImage(void* buffer, int size, int topDown);
  int Close();  // always 1
  // Starts preview when needed, then the recorder on the output image.
  int StartRecording(const char* fileName, int durationMs, int showWindow);

  // Bodies of the worker threads (run on the worker only).
  void RunPreviewWorker();
  void RunTriggerWorker();

 private:
  bool DevicePresent() const;
  // Finds the opened camera again after a replug and opens it; false when
  // it is not there.
  bool ReopenReplugged();
  // Camera and images ready for the colour mode; 0 with the error recorded.
  int Prepare();
  // The opening of the preview and capture starts: the camera is open and the
  // session idle (then prepared) or already in `target`.
  enum class ModeEntry { kFailed, kAlreadyIn, kPrepared };
  ModeEntry EnterMode(int target);
  // Stores the callback target (under frameLock: a running worker reads it).
  void SetCallbackTarget(OrvaneHwnd window, void* buffer, int size, int topDown);
  // Steps on the delivering thread, frameLock held by the caller.
  bool ReadFrame();
  // The converter box's frame of three samples per pixel into the session's
  // three-sample image, its luminance into `raw`; false (nothing read) when
  // the frame is not exactly that size.
  bool ReadThreeSampleFrame(imaging::CDibImage& raw, size_t frameSize);
  void Convert();
  bool CopyOut(void* buffer, int size, int topDown, OrvaneHwnd noticeWindow);
  void FillFrameInfo(int32_t fps10);
  // Waits up to `ms` for a new frame while the run flag stays set; the
  // core's answer (1 stream lost, 2 nothing, 3 new frame).
  int WaitFrameWhileRunning(uint32_t ms);
  // Sleeps up to `ms`, returning early once the run flag is cleared.
  void PauseWhileRunning(uint32_t ms);
  // Ends the running worker once the stream is lost: clears the run flag,
  // records error 13 and posts its notice (on the worker only).
  void EndWorkerStreamLost();
  // Records error 8 and posts its notice when the stream failed frames
  // since the last look while the camera is still there (on the worker only).
  void ReportFailedFrames();
  bool StartWorker(void (CAcquisition::*body)());
  // Clears the run flag, stops the stream (when one was started) and joins
  // the worker.
  void StopWorker(bool streaming);
  void StopRecording();

  COrvane& s_;
};

}  // namespace orvane::sdk
