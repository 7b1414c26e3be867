#include "storage/avi_recorder.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/thread.h"
#include "storage/file_util.h"

namespace orvane::storage {
namespace {

// File offsets of the fields patched at the end.
constexpr long kRiffSizeOffset = 4;
constexpr long kMicroSecPerFrameOffset = 32;
constexpr long kTotalFramesOffset = 48;
constexpr long kScaleOffset = 128;
constexpr long kLengthOffset = 140;
constexpr long kMoviSizeOffset = 224;
constexpr std::size_t kHeaderBytes = 232;  // up to and including "movi"

constexpr uint32_t kNominalRate = 3000;  // 30.00 frames per second, in hundredths
constexpr uint32_t kKeyFrameFlag = 16;

void PutTag(uint8_t* p, const char (&tag)[5]) { std::memcpy(p, tag, 4); }

struct IndexEntry {
  uint32_t offset;
};

}  // namespace

// Recording state; touched only by Start (before the thread runs) and by the
// recorder thread.
struct AviRecorder::File {
  UniqueFile file;
  int width = 0;
  int height = 0;
  int bits = 0;
  uint32_t duration = 0;
  uint32_t rowBytes = 0;    // 3 x width padded to 4
  uint32_t frameBytes = 0;  // S
  uint32_t riffCounter = 0;
  uint32_t moviCounter = 0;
  uint32_t frameCount = 0;
  bool started = false;
  uint32_t start = 0;
  uint32_t lastTick = 0;
  std::vector<uint32_t> index;  // chunk offsets from the "movi" tag
  std::vector<uint8_t> frame;   // one converted frame, S bytes
  uint8_t grey[256][3] = {};    // palette of 8-bit images as blue, green, red

  bool Write(const void* data, std::size_t size) {
    if (!WriteAll(file.get(), data, size)) {
      platform::DebugLog("storage", "avi: write of %zu bytes failed", size);
      return false;
    }
    return true;
  }

  bool Patch(long offset, uint32_t value) {
    uint8_t b[4];
    PutLe32(b, value);
    return std::fseek(file.get(), offset, SEEK_SET) == 0 && Write(b, 4);
  }

  bool WriteHeaders() {
    uint8_t h[kHeaderBytes] = {};
    const uint32_t d = frameBytes + 8;
    PutTag(h + 0, "RIFF");
    PutTag(h + 8, "AVI ");
    PutTag(h + 12, "LIST");
    PutLe32(h + 16, 200);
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
    PutLe32(h + 92, 124);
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
    PutTag(h + 220, "LIST");
    PutTag(h + 228, "movi");
    riffCounter = kHeaderBytes - 8;
    moviCounter = 4;
    return Write(h, sizeof h) && std::fflush(file.get()) == 0;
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

  void AppendFrame() {
    uint8_t head[8];
    PutTag(head, "00db");
    PutLe32(head + 4, frameBytes);
    index.push_back(moviCounter);
    // A failed write is logged; the counters stay those of a complete file.
    if (Write(head, 8)) Write(frame.data(), frame.size());
    moviCounter += 8 + frameBytes;
    riffCounter += 8 + frameBytes;
    ++frameCount;
  }

  // Measured rate in hundredths of a frame per second; never 0.
  uint32_t MeasuredRate() const {
    const uint32_t elapsed = lastTick - start;
    if (frameCount == 0 || elapsed == 0) return kNominalRate;
    const uint64_t r = static_cast<uint64_t>(frameCount) * 100000u / elapsed;
    return r == 0 ? 1 : static_cast<uint32_t>(std::min<uint64_t>(r, UINT32_MAX));
  }

  void Finish() {
    if (!file) return;
    std::fseek(file.get(), 0, SEEK_END);
    std::vector<uint8_t> idx(8 + 16 * index.size());
    PutTag(idx.data(), "idx1");
    PutLe32(idx.data() + 4, static_cast<uint32_t>(16 * index.size()));
    for (std::size_t i = 0; i < index.size(); ++i) {
      uint8_t* e = idx.data() + 8 + 16 * i;
      PutTag(e, "00db");
      PutLe32(e + 4, kKeyFrameFlag);
      PutLe32(e + 8, index[i]);
      PutLe32(e + 12, frameBytes);
    }
    Write(idx.data(), idx.size());
    riffCounter += static_cast<uint32_t>(idx.size());
    const uint32_t rate = MeasuredRate();
    Patch(kRiffSizeOffset, riffCounter);
    Patch(kMoviSizeOffset, moviCounter);
    Patch(kTotalFramesOffset, frameCount);
    Patch(kLengthOffset, frameCount);
    Patch(kMicroSecPerFrameOffset, 100000000u / rate);
    Patch(kScaleOffset, 1000000000u / rate);
    if (!CloseChecked(file)) platform::DebugLog("storage", "avi: closing the file failed");
  }
};

AviRecorder::AviRecorder(TickSource tick) : tick_(tick ? std::move(tick) : TickSource(platform::GetTickCount)) {}

AviRecorder::~AviRecorder() { Stop(); }

int AviRecorder::Start(const std::string& path, uint32_t durationMs, RecordSource& source) {
  std::lock_guard<std::mutex> control(controlMutex_);
  StopLocked();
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
  rec->file = OpenForWrite(path);
  if (!rec->file || !rec->WriteHeaders()) return kRecordErrorFile;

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
    file_.reset();  // the headers stay; the file is closed
    source_ = nullptr;
    return kRecordErrorThread;
  }
  return kRecordOk;
}

void AviRecorder::NotifyNewFrame() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    newFrame_ = true;
  }
  cv_.notify_all();
}

void AviRecorder::Run() {
  File& rec = *file_;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return newFrame_ || stopRequested_; });
      if (stopRequested_) break;
      newFrame_ = false;
    }
    const uint32_t t = tick_();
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
      rec.AppendFrame();
      rec.lastTick = t;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        framesWritten_ = rec.frameCount;
      }
      cv_.notify_all();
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
