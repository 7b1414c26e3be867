// The AVI recorder behind Orvane_Record(W): an uncompressed AVI of 24-bit
// frames (blue, green, red, rows bottom of the picture first, each row
// padded to 4 bytes), written by this library byte for byte. Headers go out
// at once for a nominal 30 frames per second; a recorder thread appends every
// frame the session announces; at the end the indexes are written and the
// frame counts and measured rate are patched into the headers.
//
// Files of any length: the layout is OpenDML (AVI 2.0). The first RIFF "AVI "
// stays below the segment limit (under 1 GiB) and carries an "idx1" of its
// own frames for players that know only AVI 1.0; further frames go to
// "RIFF AVIX" segments. Each segment's "movi" list ends with a standard
// index "ix00", the stream header holds the super index "indx" of those, and
// "dmlh" in "LIST odml" holds the total frame count (the main header's count
// is that of the first segment, as the format wants; the stream header's
// length is the total).
//
// The recording is written to a temporary file beside the target and
// renamed over it when finished: until then an existing file of that name
// stays as it was, and a failed recording (no space, a write error) never
// replaces it.
//
// The header rate is measured over the frames actually written, from the
// second frame on (the first may have waited in the ring before recording
// began): (N - 2) frame intervals over the time between frame 2 and frame N.
//
// The recording ends on the first announced frame that arrives later than
// the duration after the first recorded frame (that frame is still written),
// early through Stop() or destruction (both finish the file the same way),
// or at the first failed write (the file is then dropped).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "storage/image_view.h"

namespace orvane::storage {

// What the recorder needs from the session.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // Calls `use` with the session's current output image while holding the
  // lock that keeps it unchanged (the session's frame lock), then releases
  // it. Returns false (without calling `use`) when there is no output image.
  // Called on the recorder thread and, once, on the thread calling Start.
  virtual bool WithOutputImage(const std::function<void(const ImageView&)>& use) = 0;
};

// Error codes of Start, as the session records them.
inline constexpr int kRecordOk = 0;
inline constexpr int kRecordErrorNoImage = 1;  // the source has no output image
inline constexpr int kRecordErrorFile = 12;    // file cannot be created or written
inline constexpr int kRecordErrorThread = 3;   // recorder thread cannot be started

// Millisecond tick; wraps like platform::GetTickCount. Injectable for tests.
using TickSource = std::function<uint32_t()>;

// Largest RIFF segment: the first one stays readable by AVI 1.0 players.
inline constexpr uint64_t kDefaultAviSegmentBytes = (uint64_t{1} << 30) - (uint64_t{1} << 20);
// Segments one file can index (at the default size about 250 GiB); a
// recording that fills them all is finished there.
inline constexpr uint32_t kMaxAviSegments = 256;

class AviRecorder {
 public:
  // `segmentBytes` bounds each RIFF segment (tests make multi-segment files
  // of a few megabytes); at least one frame goes into every segment.
  explicit AviRecorder(TickSource tick = {},  // default: platform::GetTickCount
                       uint64_t segmentBytes = kDefaultAviSegmentBytes);
  ~AviRecorder();                              // finishes an open recording
  AviRecorder(const AviRecorder&) = delete;
  AviRecorder& operator=(const AviRecorder&) = delete;

  // Finishes any previous recording, takes the output image's size from
  // `source`, writes the headers to a temporary file for `path` and starts
  // the recorder thread. On kRecordErrorFile, LastFileError() names the
  // cause.
  // `source` must outlive the recording (until Stop, the end, or
  // destruction). Returns kRecordOk or an error code.
  int Start(const std::string& path, uint32_t durationMs, RecordSource& source);

  // The delivery path calls this after each converted frame (the new-frame
  // flag). Frames announced faster than the thread takes them are skipped:
  // only the latest output image is written. Never blocks on file I/O.
  void NotifyNewFrame();

  // Ends the recording now and finishes the file (index, counts, rate);
  // waits for the recorder thread. Safe when idle, from several threads at
  // once, and from any thread but the recorder thread itself (not from
  // inside RecordSource::WithOutputImage). Never call Start or Stop while
  // holding the lock WithOutputImage takes: the recorder thread may be
  // waiting for it, and Stop waits for the thread.
  void Stop();

  bool IsRecording() const { return recording_.load(); }
  // Frames written in the current (or last) recording.
  uint32_t FramesWritten() const;
  // Waits up to `timeoutMs` until at least `count` frames are written or
  // the recording has ended; true when `count` frames were reached.
  bool WaitForFrames(uint32_t count, uint32_t timeoutMs);
  // Waits up to `timeoutMs` for the recording to be finished.
  bool WaitFinished(uint32_t timeoutMs);

 private:
  struct File;
  void Run();
  void JoinThread();

  void StopLocked();

  TickSource tick_;
  uint64_t segmentBytes_;
  std::mutex controlMutex_;  // serialises Start and Stop (thread start and join)
  RecordSource* source_ = nullptr;
  std::unique_ptr<File> file_;
  std::thread thread_;
  std::atomic<bool> recording_{false};

  mutable std::mutex mutex_;  // guards the fields below
  std::condition_variable cv_;
  bool newFrame_ = false;
  uint32_t newFrameTick_ = 0;  // when the newest announced frame arrived
  bool stopRequested_ = false;
  uint32_t framesWritten_ = 0;
  platform::Event done_{platform::EventMode::ManualReset, true};
};

}  // namespace orvane::storage
