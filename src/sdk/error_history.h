// The error history of a session and its notices to the application.
//
// Failures inside a session are recorded as small codes (0..14) in a history
// of the last 20, newest first, which Orvane_GetLastError consumes one code
// per call. Each recorded code is also posted at once as message 0x8003
// (wParam 0, lParam the code) to the notice window given at initialisation.
//
// Thread safety: every operation may be called from any thread. The history
// has a lock of its own (taken only for the array update, never while
// posting), so worker threads can record while the application reads. The
// order of codes recorded by two threads at the same moment is not defined.
#pragma once

#include <orvane/platform.h>

#include <array>
#include <cstdint>
#include <mutex>

namespace orvane::sdk {

// Codes of the history (and lParam of the notice).
enum ErrorCode : int32_t {
  kErrSuccess = 0,          // recorded by a few operations as a success record
  kErrNoCamera = 1,         // no camera, or the request does not fit the acquisition mode
  kErrNoDevice = 2,         // device not present or not openable
  kErrThread = 3,           // worker thread or its event could not be made
  kErrWindow = 4,           // window or size preset not available
  kErrMemory = 5,           // memory or buffer
  kErrCameraRefused = 6,    // the camera refused a command
  kErrCaptureWindow = 7,    // capture window invalid
  kErrNoFrame = 8,          // frame not obtained
  kErrParameter = 9,        // invalid parameter
  kErrUnsupported = 11,     // not supported by this camera or build
  kErrConversion = 12,      // text conversion, file or size mismatch
  kErrStreamLost = 13,      // frame stream lost
  kErrMaskFile = 14,        // mask file
};

inline constexpr uint32_t kErrorMessage = 0x8003;  // WM_APP + 3
inline constexpr int kHistoryLength = 20;

class ErrorHistory {
 public:
  ErrorHistory() = default;
  ErrorHistory(const ErrorHistory&) = delete;
  ErrorHistory& operator=(const ErrorHistory&) = delete;

  // The window that receives notices; set once by the session's
  // initialisation, before any other thread can see the session.
  void SetNotifyWindow(OrvaneHwnd window) { notifyWindow_ = window; }
  OrvaneHwnd NotifyWindow() const { return notifyWindow_; }

  // Records `code` as the newest entry (the oldest of 20 is dropped) and
  // posts the notice when a notice window exists.
  void PushError(int32_t code);

  // Posts the notice without recording it. The window is deliberately not
  // tested: without a notice window the post goes to the calling thread's
  // own queue, which is where such notices have always ended up.
  void NotifyOnly(int32_t code) const;

  // Takes the newest code out of the history; 0 when it is empty.
  int32_t Pop();

 private:
  mutable std::mutex lock_;
  std::array<int32_t, kHistoryLength> history_{};  // [0] newest; 0 marks an empty slot
  OrvaneHwnd notifyWindow_ = nullptr;
};

}  // namespace orvane::sdk
