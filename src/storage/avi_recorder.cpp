#include "storage/avi_recorder.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/thread.h"
#include "storage/file_util.h"

namespace orvane::storage {
namespace {

// Layout of the headers (byte offsets in the file).
constexpr uint32_t kSuperIndexEntries = kMaxAviSegments;
constexpr uint32_t kSuperIndexBytes = 24 + 16 * kSuperIndexEntries;  // "indx" payload
constexpr uint32_t kDmlhBytes = 248;
constexpr uint32_t kStrlListBytes = 4 + (8 + 64) + (8 + 40) + (8 + kSuperIndexBytes);
constexpr uint32_t kOdmlListBytes = 4 + 8 + kDmlhBytes;
constexpr uint32_t kHdrlListBytes = 4 + (8 + 56) + (8 + kStrlListBytes) + (8 + kOdmlListBytes);

constexpr long kRiffSizeOffset = 4;
constexpr long kMicroSecPerFrameOffset = 32;
constexpr long kTotalFramesOffset = 48;
constexpr long kScaleOffset = 128;
constexpr long kLengthOffset = 140;
constexpr long kSuperIndexOffset = 220;                                 // "indx"
constexpr long kOdmlOffset = kSuperIndexOffset + 8 + kSuperIndexBytes;  // "LIST" of "odml"
constexpr long kDmlhFramesOffset = kOdmlOffset + 20;
constexpr long kMoviListOffset = 20 + kHdrlListBytes;       // "LIST" of the first "movi"
constexpr std::size_t kHeaderBytes = kMoviListOffset + 12;  // up to and including "movi"
static_assert(kMoviListOffset == kOdmlOffset + 8 + kOdmlListBytes);

constexpr uint32_t kNominalRate = 3000;  // 30.00 frames per second, in hundredths
constexpr uint32_t kKeyFrameFlag = 16;
constexpr uint32_t kStdIndexHeaderBytes = 24;  // "ix00" payload before its entries

void PutTag(uint8_t* p, const char (&tag)[5]) { std::memcpy(p, tag, 4); }

// One finished standard index, as the super index lists it.
struct SegmentIndex {
  uint64_t offset;  // of its "ix00" chunk
  uint32_t bytes;   // the chunk with its 8-byte header
  uint32_t frames;
};

}  // namespace

// Recording state; touched only by Start (before the thread runs) and by the
// recorder thread.
struct AviRecorder::File {
  platform::AtomicFile out;
  uint64_t segmentLimit = 0;
  int width = 0;
  int height = 0;
  int bits = 0;
  uint32_t duration = 0;
  uint32_t rowBytes = 0;    // 3 x width padded to 4
  uint32_t frameBytes = 0;  // S
  uint32_t frameCount = 0;
  uint32_t firstSegmentFrames = 0;
  bool started = false;
  bool failed = false;
  uint32_t start = 0;
  uint32_t secondTick = 0;  // arrival of frame 2
  uint32_t lastTick = 0;    // arrival of the newest frame

  uint64_t end = 0;              // bytes written so far
  uint64_t segmentStart = 0;     // "RIFF" of the open segment
  uint64_t moviTag = 0;          // "movi" of the open segment
  std::vector<uint64_t> chunks;  // "00db" positions of the open segment
  std::vector<SegmentIndex> segments;
  std::vector<uint8_t> frame;  // one converted frame, S bytes
  uint8_t grey[256][3] = {};   // palette of 8-bit images as blue, green, red

  std::FILE* f() const { return out.stream(); }

  bool Write(const void* data, std::size_t size) {
    if (failed) return false;
    if (!WriteAll(f(), data, size)) {
      out.Fail(errno);
      failed = true;
      platform::DebugLog("storage", "avi: write of %zu bytes failed", size);
      return false;
    }
    end += size;
    return true;
  }

  bool Patch(uint64_t offset, const void* data, std::size_t size) {
    if (failed) return false;
    if (::fseeko(f(), static_cast<off_t>(offset), SEEK_SET) != 0 || !WriteAll(f(), data, size) ||
        ::fseeko(f(), static_cast<off_t>(end), SEEK_SET) != 0) {
      out.Fail(errno);
      failed = true;
      return false;
    }
    return true;
  }

  bool Patch32(uint64_t offset, uint32_t value) {
    uint8_t b[4];
    PutLe32(b, value);
    return Patch(offset, b, 4);
  }

  bool WriteHeaders() {
    std::vector<uint8_t> buffer(kHeaderBytes, 0);
    uint8_t* h = buffer.data();
    const uint32_t d = frameBytes + 8;
    PutTag(h + 0, "RIFF");
    PutTag(h + 8, "AVI ");
    PutTag(h + 12, "LIST");
    PutLe32(h + 16, kHdrlListBytes);
    PutTag(h + 20, "hdrl");
    PutTag(h + 24, "avih");
    PutLe32(h + 28, 56);
    PutLe32(h + 32, 1000000 / 30);
    PutLe32(h + 36, d * d);  // as players have always found it: D x D modulo 2^32
    PutLe32(h + 44, 0x00010010);
    PutLe32(h + 56, 1);
    PutLe32(h + 60, d);
    PutLe32(h + 64, static_cast<uint32_t>(width));
    PutLe32(h + 68, static_cast<uint32_t>(height));
    PutTag(h + 88, "LIST");
    PutLe32(h + 92, kStrlListBytes);
    PutTag(h + 96, "strl");
    PutTag(h + 100, "strh");
    PutLe32(h + 104, 64);
    PutTag(h + 108, "vids");
    PutTag(h + 112, "DIB ");
    PutLe32(h + 128, 10000000 / 30);
    PutLe32(h + 132, 10000000);
    PutLe32(h + 144, d);
    PutTag(h + 172, "strf");
    PutLe32(h + 176, 40);
    PutLe32(h + 180, 40);
    PutLe32(h + 184, static_cast<uint32_t>(width));
    PutLe32(h + 188, static_cast<uint32_t>(height));
    PutLe16(h + 192, 1);
    PutLe16(h + 194, 24);
    uint8_t* indx = h + kSuperIndexOffset;
    PutTag(indx, "indx");
    PutLe32(indx + 4, kSuperIndexBytes);
    PutLe16(indx + 8, 4);  // longs per entry
    indx[10] = 0;          // sub-type
    indx[11] = 0;          // an index of indexes
    PutTag(indx + 16, "00db");
    uint8_t* odml = h + kOdmlOffset;
    PutTag(odml, "LIST");
    PutLe32(odml + 4, kOdmlListBytes);
    PutTag(odml + 8, "odml");
    PutTag(odml + 12, "dmlh");
    PutLe32(odml + 16, kDmlhBytes);
    PutTag(h + kMoviListOffset, "LIST");
    PutTag(h + kMoviListOffset + 8, "movi");
    segmentStart = 0;
    moviTag = kMoviListOffset + 8;
    return Write(h, buffer.size()) && std::fflush(f()) == 0;
  }

  // Output image -> 24-bit frame, bottom of the picture first, rows padded.
  void Convert(const ImageView& img) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* src = img.Row(height - 1 - y);
      uint8_t* dst = frame.data() + static_cast<std::size_t>(rowBytes) * y;
      switch (bits) {
        case 8:
          for (int x = 0; x < width; ++x) std::memcpy(dst + 3 * x, grey[src[x]], 3);
          break;
        case 16:  // 10 significant bits shown as 8
          for (int x = 0; x < width; ++x) {
            const uint16_t s = static_cast<uint16_t>(src[2 * x] | (src[2 * x + 1] << 8));
            dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = static_cast<uint8_t>(s >> 2);
          }
          break;
        case 24:
          std::memcpy(dst, src, static_cast<std::size_t>(width) * 3);
          break;
        case 32:
          for (int x = 0; x < width; ++x) std::memcpy(dst + 3 * x, src + 4 * x, 3);
          break;
        default: {  // 48, 64: high byte of blue, green, red
          const int bpp = bits / 8;
          for (int x = 0; x < width; ++x) {
            dst[3 * x + 0] = src[bpp * x + 1];
            dst[3 * x + 1] = src[bpp * x + 3];
            dst[3 * x + 2] = src[bpp * x + 5];
          }
          break;
        }
      }
    }
  }

  bool FirstSegment() const { return segments.empty(); }

  // Bytes the open segment holds once its indexes are written, with `more`
  // further frames.
  uint64_t SegmentBytesWith(uint64_t more) const {
    const uint64_t n = chunks.size() + more;
    uint64_t bytes =
        end - segmentStart + more * (8 + uint64_t{frameBytes}) + 8 + kStdIndexHeaderBytes + 8 * n;
    if (FirstSegment()) bytes += 8 + 16 * n;  // idx1
    return bytes;
  }

  // Writes the open segment's standard index (and, for the first, "idx1")
  // and patches its sizes.
  bool CloseSegment() {
    const uint64_t ixPos = end;
    const uint32_t n = static_cast<uint32_t>(chunks.size());
    std::vector<uint8_t> ix(8 + kStdIndexHeaderBytes + 8 * std::size_t{n}, 0);
    PutTag(ix.data(), "ix00");
    PutLe32(ix.data() + 4, static_cast<uint32_t>(ix.size() - 8));
    PutLe16(ix.data() + 8, 2);  // longs per entry
    ix[10] = 0;                 // sub-type
    ix[11] = 1;                 // an index of chunks
    PutLe32(ix.data() + 12, n);
    PutTag(ix.data() + 16, "00db");
    PutLe64(ix.data() + 20, moviTag);
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t* e = ix.data() + 8 + kStdIndexHeaderBytes + 8 * i;
      PutLe32(e, static_cast<uint32_t>(chunks[i] + 8 - moviTag));  // the chunk's data
      PutLe32(e + 4, frameBytes);                                  // high bit clear: a key frame
    }
    if (!Write(ix.data(), ix.size())) return false;
    const uint64_t moviEnd = end;
    if (FirstSegment()) {
      std::vector<uint8_t> idx(8 + 16 * std::size_t{n});
      PutTag(idx.data(), "idx1");
      PutLe32(idx.data() + 4, 16 * n);
      for (uint32_t i = 0; i < n; ++i) {
        uint8_t* e = idx.data() + 8 + 16 * i;
        PutTag(e, "00db");
        PutLe32(e + 4, kKeyFrameFlag);
        PutLe32(e + 8, static_cast<uint32_t>(chunks[i] - moviTag));
        PutLe32(e + 12, frameBytes);
      }
      if (!Write(idx.data(), idx.size())) return false;
      firstSegmentFrames = n;
    }
    segments.push_back({ixPos, static_cast<uint32_t>(ix.size()), n});
    chunks.clear();
    return Patch32(segmentStart + 4, static_cast<uint32_t>(end - segmentStart - 8)) &&
           Patch32(moviTag - 4, static_cast<uint32_t>(moviEnd - moviTag));
  }

  bool OpenSegment() {
    uint8_t h[24];
    segmentStart = end;
    PutTag(h, "RIFF");
    PutLe32(h + 4, 0);
    PutTag(h + 8, "AVIX");
    PutTag(h + 12, "LIST");
    PutLe32(h + 16, 0);
    PutTag(h + 20, "movi");
    moviTag = end + 20;
    return Write(h, sizeof h);
  }

  // False when the frame could not be written (the recording then ends).
  bool AppendFrame() {
    if (!chunks.empty() && SegmentBytesWith(1) > segmentLimit) {
      // The last segment the super index can hold takes every further frame
      // it can; then the recording is full.
      if (segments.size() + 1 >= kSuperIndexEntries) return false;
      if (!CloseSegment() || !OpenSegment()) return false;
    }
    uint8_t head[8];
    PutTag(head, "00db");
    PutLe32(head + 4, frameBytes);
    chunks.push_back(end);
    if (!Write(head, 8) || !Write(frame.data(), frame.size())) return false;
    ++frameCount;
    return true;
  }

  // Measured rate in hundredths of a frame per second; never 0.
  uint32_t MeasuredRate() const {
    uint64_t intervals = 0;
    uint32_t elapsed = 0;
    if (frameCount >= 3) {
      intervals = frameCount - 2;
      elapsed = lastTick - secondTick;
    } else if (frameCount == 2) {
      intervals = 1;
      elapsed = lastTick - start;
    }
    if (intervals == 0 || elapsed == 0) return kNominalRate;
    const uint64_t r = intervals * 100000u / elapsed;
    return r == 0 ? 1 : static_cast<uint32_t>(std::min<uint64_t>(r, UINT32_MAX));
  }

  // Finishes and renames the file; false when the recording is dropped.
  bool Finish() {
    if (out.stream() == nullptr) return false;
    if (!failed) CloseSegment();
    const uint32_t rate = MeasuredRate();
    Patch32(kMicroSecPerFrameOffset, 100000000u / rate);
    Patch32(kTotalFramesOffset, firstSegmentFrames);
    Patch32(kScaleOffset, 1000000000u / rate);
    Patch32(kLengthOffset, frameCount);
    Patch32(kDmlhFramesOffset, frameCount);
    std::vector<uint8_t> entries(16 * segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
      PutLe64(entries.data() + 16 * i, segments[i].offset);
      PutLe32(entries.data() + 16 * i + 8, segments[i].bytes);
      PutLe32(entries.data() + 16 * i + 12, segments[i].frames);
    }
    Patch32(kSuperIndexOffset + 12, static_cast<uint32_t>(segments.size()));
    if (!entries.empty()) Patch(kSuperIndexOffset + 8 + 24, entries.data(), entries.size());
    if (failed || !out.Commit()) {
      out.Abandon();
      platform::DebugLog("storage", "avi: recording dropped: %s", std::strerror(out.error()));
      return false;
    }
    return true;
  }
};

AviRecorder::AviRecorder(TickSource tick, uint64_t segmentBytes)
    : tick_(tick ? std::move(tick) : TickSource(platform::GetTickCount)),
      segmentBytes_(segmentBytes) {}

AviRecorder::~AviRecorder() { Stop(); }

int AviRecorder::Start(const std::string& path, uint32_t durationMs, RecordSource& source) {
  std::lock_guard<std::mutex> control(controlMutex_);
  StopLocked();
  ClearFileError();
  auto rec = std::make_unique<File>();
  bool have = source.WithOutputImage([&](const ImageView& img) {
    if (!img.Valid()) return;
    rec->width = img.width;
    rec->height = img.height;
    rec->bits = img.bitsPerPixel;
    for (int i = 0; i < 256; ++i) {
      const uint8_t* e = img.palette != nullptr ? img.palette + 4 * i : nullptr;
      rec->grey[i][0] = e ? e[0] : static_cast<uint8_t>(i);
      rec->grey[i][1] = e ? e[1] : static_cast<uint8_t>(i);
      rec->grey[i][2] = e ? e[2] : static_cast<uint8_t>(i);
    }
  });
  if (!have || rec->width == 0) return kRecordErrorNoImage;
  rec->duration = durationMs;
  rec->rowBytes = static_cast<uint32_t>(PaddedStride(rec->width, 24));
  rec->frameBytes = rec->rowBytes * static_cast<uint32_t>(rec->height);
  rec->frame.assign(rec->frameBytes, 0);
  rec->segmentLimit = segmentBytes_;
  if (!rec->out.Open(path) || !rec->WriteHeaders()) {
    if (rec->out.error() == 0) rec->out.Fail(errno);
    NoteFileError(rec->out.error());
    return kRecordErrorFile;
  }

  file_ = std::move(rec);
  source_ = &source;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    newFrame_ = false;
    stopRequested_ = false;
    framesWritten_ = 0;
  }
  done_.Reset();
  recording_ = true;
  if (!platform::StartThread(thread_, [this] { Run(); }, platform::ThreadPriority::Normal, "orvane-record")) {
    recording_ = false;
    done_.Set();
    file_.reset();  // nothing was recorded: the temporary file goes
    source_ = nullptr;
    return kRecordErrorThread;
  }
  return kRecordOk;
}

void AviRecorder::NotifyNewFrame() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    newFrame_ = true;
    newFrameTick_ = tick_();
  }
  cv_.notify_all();
}

void AviRecorder::Run() {
  File& rec = *file_;
  for (;;) {
    uint32_t t = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return newFrame_ || stopRequested_; });
      if (stopRequested_) break;
      newFrame_ = false;
      t = newFrameTick_;
    }
    if (!rec.started) {
      // The duration counts from the first recorded frame.
      rec.started = true;
      rec.start = t;
    }
    bool converted = false;
    source_->WithOutputImage([&](const ImageView& img) {
      // An image whose format changed under the recording is skipped rather
      // than misread.
      if (!img.Valid() || img.width != rec.width || img.height != rec.height || img.bitsPerPixel != rec.bits) return;
      rec.Convert(img);
      converted = true;
    });
    if (converted) {
      const bool written = rec.AppendFrame();
      if (written) {
        if (rec.frameCount == 2) rec.secondTick = t;
        rec.lastTick = t;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        framesWritten_ = rec.frameCount;
      }
      cv_.notify_all();
      if (!written) break;
    }
    if (t - rec.start > rec.duration) break;
  }
  rec.Finish();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    recording_ = false;
  }
  done_.Set();
  cv_.notify_all();
}

void AviRecorder::Stop() {
  std::lock_guard<std::mutex> control(controlMutex_);
  StopLocked();
}

void AviRecorder::StopLocked() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested_ = true;
  }
  cv_.notify_all();
  JoinThread();
  file_.reset();
  source_ = nullptr;
}

void AviRecorder::JoinThread() {
  if (thread_.joinable()) thread_.join();
}

uint32_t AviRecorder::FramesWritten() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return framesWritten_;
}

bool AviRecorder::WaitForFrames(uint32_t count, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
               [&] { return framesWritten_ >= count || !recording_.load(); });
  return framesWritten_ >= count;
}

bool AviRecorder::WaitFinished(uint32_t timeoutMs) { return done_.Wait(timeoutMs); }

}  // namespace orvane::storage
