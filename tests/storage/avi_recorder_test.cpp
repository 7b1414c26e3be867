/*
 * Exercises the AVI recorder end to end. A FakeSource hands out one picture behind a lock, and the
 * fixture clock now_ stamps each NotifyNewFrame. Frame then blocks on WaitForFrames, so the test
 * moves in step with the recorder's writer. A file is read only after Stop, WaitFinished, a later
 * Start or the recorder's destruction has finished it. CheckStructure parses the result on its
 * own, using the fixed AVI and OpenDML offsets, and ffmpeg serves as a second reader when it is
 * installed.
 */
#include "storage/avi_recorder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "storage/file_util.h"
#include "support/test_env.h"
#include "test_image.h"

namespace orvane::storage {
namespace {

using test::Le16;
using test::Le32;
using test::ReadFile;
using test::TestImage;

// Timeout for every WaitForFrames and WaitFinished call, so a stalled writer fails the test
// instead of hanging it.
constexpr uint32_t kWait = 5000;

// Stands in for the session: one output image behind a lock.
class FakeSource : public RecordSource {
 public:
  explicit FakeSource(int w, int h, int bits) : image_(w, h, bits) {}
  // Returns false without calling use while present_ is cleared, which makes Start report
  // kRecordErrorNoImage; the lock is held while use reads, so SetFrame cannot change pixels
  // mid-frame.
  bool WithOutputImage(const std::function<void(const ImageView&)>& use) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!present_) return false;
    use(image_.view);
    return true;
  }
  // Makes the picture of frame `n` (every byte shifted by n).
  void SetFrame(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Rebuilding from a fresh pattern rather than the current pixels makes SetFrame(n) give the
    // same picture each time, which the ffmpeg test relies on to rebuild every expected frame.
    const TestImage fresh(image_.view.width, image_.view.height, image_.view.bitsPerPixel);
    for (std::size_t i = 0; i < fresh.pixels.size(); ++i) {
      // The shift wraps modulo 256, e.g. a byte 250 in frame 1 becomes 261 - 256 = 5.
      image_.pixels[i] = static_cast<uint8_t>(fresh.pixels[i] + 11 * n);
    }
  }
  TestImage& image() { return image_; }
  bool present_ = true;

 private:
  std::mutex mutex_;
  TestImage image_;
};

class AviRecorderTest : public ::testing::Test {
 protected:
  // The clock reads now_, so each frame gets whatever time Frame stored before notifying.
  AviRecorder recorder_{[this] { return now_.load(); }};
  std::atomic<uint32_t> now_{0};
  std::string dir_ = orvane::test::MakeTempDir("avi");

  // Announces one frame at time `t` and waits until it is written (or the
  // recording ended).
  void Frame(uint32_t t, uint32_t expectedCount, AviRecorder* recorder = nullptr) {
    AviRecorder& r = recorder != nullptr ? *recorder : recorder_;
    now_ = t;
    r.NotifyNewFrame();
    // expectedCount is the running total written so far, e.g. 3 for the third frame, not a count
    // for this call.
    ASSERT_TRUE(r.WaitForFrames(expectedCount, kWait));
  }
};

std::string Tag(const std::vector<uint8_t>& f, std::size_t off) {
  // An offset too close to the end yields an empty string, so a truncated file fails the
  // comparison instead of reading out of range.
  return off + 4 <= f.size() ? std::string(f.begin() + off, f.begin() + off + 4) : std::string();
}
uint64_t Le64(const std::vector<uint8_t>& f, std::size_t off) {
  return Le32(f, off) | (static_cast<uint64_t>(Le32(f, off + 4)) << 32);
}

// What a finished file holds, read by walking its chunks.
struct AviLayout {
  uint32_t frames = 0;              // stream length
  std::vector<std::size_t> chunks;  // every "00db" payload, in file order
  uint32_t segments = 0;
};

// Checks the OpenDML structure of a finished file: headers, every RIFF
// segment, every index against the chunks it names.
AviLayout CheckStructure(const std::vector<uint8_t>& f, uint32_t w, uint32_t h, uint32_t s) {
  // Header fields sit at fixed offsets for a single video stream: avih data from 32, strh fields
  // from 108, the bitmap header from 180 and the super index at 220; then each segment is walked.
  AviLayout out;
  EXPECT_EQ(Tag(f, 0), "RIFF");
  EXPECT_EQ(Tag(f, 8), "AVI ");
  EXPECT_EQ(Tag(f, 12), "LIST");
  EXPECT_EQ(Tag(f, 20), "hdrl");
  EXPECT_EQ(Tag(f, 24), "avih");
  EXPECT_EQ(Le32(f, 36), (s + 8) * (s + 8));
  EXPECT_EQ(Le32(f, 44), 0x00010010u);
  EXPECT_EQ(Le32(f, 56), 1u);
  EXPECT_EQ(Le32(f, 60), s + 8);
  EXPECT_EQ(Le32(f, 64), w);
  EXPECT_EQ(Le32(f, 68), h);
  EXPECT_EQ(Tag(f, 88), "LIST");
  EXPECT_EQ(Tag(f, 96), "strl");
  EXPECT_EQ(Tag(f, 108), "vids");
  EXPECT_EQ(Tag(f, 112), "DIB ");
  // Rate 10,000,000 over the scale at 128 gives frames per second, e.g. a scale of 1,000,000 means
  // 10.
  EXPECT_EQ(Le32(f, 132), 10000000u);
  EXPECT_EQ(Le32(f, 144), s + 8);
  EXPECT_EQ(Tag(f, 172), "strf");
  EXPECT_EQ(Le32(f, 180), 40u);
  EXPECT_EQ(Le32(f, 184), w);
  EXPECT_EQ(Le32(f, 188), h);
  EXPECT_EQ(Le16(f, 194), 24);
  EXPECT_EQ(Tag(f, 220), "indx");
  // A LIST size counts from its type tag, so hdrl ends at 20 plus its size, and the first movi
  // list must start exactly there.
  const std::size_t hdrlEnd = 20 + Le32(f, 16);
  EXPECT_EQ(88 + 8 + Le32(f, 92), 220 + 8 + Le32(f, 224)) << "strl ends with the super index";
  out.frames = Le32(f, 140);

  // The "dmlh" total, found in "LIST odml" after the stream list.
  const std::size_t odml = 220 + 8 + Le32(f, 224);
  EXPECT_EQ(Tag(f, odml), "LIST");
  EXPECT_EQ(Tag(f, odml + 8), "odml");
  EXPECT_EQ(Tag(f, odml + 12), "dmlh");
  EXPECT_EQ(Le32(f, odml + 20), out.frames);
  EXPECT_EQ(odml + 8 + Le32(f, odml + 4), hdrlEnd);

  // Walk the segments.
  std::vector<std::vector<std::size_t>> perSegment;
  std::vector<std::size_t> ixPositions;
  std::size_t pos = 0;
  while (pos < f.size()) {
    EXPECT_EQ(Tag(f, pos), "RIFF") << pos;
    // Stops at the first non-RIFF header, whose size field would send the walk to an arbitrary
    // offset.
    if (Tag(f, pos) != "RIFF") return out;
    EXPECT_EQ(Tag(f, pos + 8), out.segments == 0 ? "AVI " : "AVIX");
    const std::size_t segEnd = pos + 8 + Le32(f, pos + 4);
    EXPECT_LE(segEnd, f.size());
    // The first segment's movi follows the headers; in an AVIX segment it comes right after the
    // 12-byte RIFF header.
    std::size_t movi = out.segments == 0 ? hdrlEnd : pos + 12;
    EXPECT_EQ(Tag(f, movi), "LIST");
    EXPECT_EQ(Tag(f, movi + 8), "movi");
    const std::size_t moviTag = movi + 8;
    const std::size_t moviEnd = moviTag + Le32(f, movi + 4);
    std::vector<std::size_t> chunks;
    // Each chunk is stepped over by its 8-byte header plus its size with no pad byte, which holds
    // here because every frame size used is even.
    for (std::size_t c = moviTag + 4; c < moviEnd;) {
      if (Tag(f, c) == "00db") {
        EXPECT_EQ(Le32(f, c + 4), s);
        chunks.push_back(c);
        out.chunks.push_back(c + 8);
      } else {
        EXPECT_EQ(Tag(f, c), "ix00") << c;
        ixPositions.push_back(c);
        // The standard index names exactly this segment's chunks.
        EXPECT_EQ(Le32(f, c + 12), chunks.size());
        const uint64_t base = Le64(f, c + 20);
        EXPECT_EQ(base, moviTag);
        for (std::size_t i = 0; i < chunks.size() && i < Le32(f, c + 12); ++i) {
          // Standard index offsets are relative to the movi tag and point at chunk data, 8 bytes
          // past the 00db header; idx1 below points at the header itself.
          EXPECT_EQ(base + Le32(f, c + 32 + 8 * i), chunks[i] + 8);
          EXPECT_EQ(Le32(f, c + 36 + 8 * i), s);  // key frame: high bit clear
        }
      }
      c += 8 + Le32(f, c + 4);
    }
    if (out.segments == 0) {
      // "idx1" after the first movi list, offsets from its "movi" tag.
      EXPECT_EQ(Tag(f, moviEnd), "idx1");
      EXPECT_EQ(Le32(f, moviEnd + 4), 16 * chunks.size());
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        const std::size_t e = moviEnd + 8 + 16 * i;
        EXPECT_EQ(Tag(f, e), "00db");
        // Flags 16 marks each entry a key frame.
        EXPECT_EQ(Le32(f, e + 4), 16u);
        EXPECT_EQ(moviTag + Le32(f, e + 8), chunks[i]);
        EXPECT_EQ(Le32(f, e + 12), s);
      }
      EXPECT_EQ(Le32(f, 48), chunks.size()) << "main header counts the first segment";
      EXPECT_EQ(moviEnd + 8 + 16 * chunks.size(), segEnd);
    } else {
      EXPECT_EQ(moviEnd, segEnd);
    }
    perSegment.push_back(chunks);
    ++out.segments;
    pos = segEnd;
  }
  EXPECT_EQ(pos, f.size());
  // All segments together must hold the stream length, while the main header count at 48 covers
  // only the first segment.
  EXPECT_EQ(out.chunks.size(), out.frames);
  // The super index lists one standard index per segment.
  EXPECT_EQ(Le32(f, 232), out.segments);
  for (uint32_t i = 0; i < out.segments && i < ixPositions.size(); ++i) {
    // Each 16-byte entry from 252 holds an ix00 chunk's 64-bit file offset, its size with header,
    // and how many frames it indexes.
    EXPECT_EQ(Le64(f, 252 + 16 * i), ixPositions[i]);
    EXPECT_EQ(Le32(f, 252 + 16 * i + 8), 8 + Le32(f, ixPositions[i] + 4));
    EXPECT_EQ(Le32(f, 252 + 16 * i + 12), perSegment[i].size());
  }
  return out;
}

TEST_F(AviRecorderTest, RateIsMeasuredOverTheRecordedFramesAndDurationCountsFromTheFirst) {
  struct Case {
    const char* name;
    std::vector<uint32_t> ticks;  // arrival of each frame
    uint32_t usPerFrame, scale;
  };
  // 11 frames 100 ms apart: 10.00 frames per second, not the 11.11 that 11
  // frames over 10 intervals would claim. A first frame that had waited in
  // the ring (10 ms before the second) does not change the rate.
  std::vector<uint32_t> regular, waiting{100000};
  for (uint32_t i = 0; i < 11; ++i) regular.push_back(100000 + 100 * i);
  for (uint32_t i = 0; i < 10; ++i) waiting.push_back(100010 + 100 * i);
  // Two seconds apart: a 0.5 frames-per-second camera.
  const Case cases[] = {{"regular", regular, 100000, 1000000},
                        {"waiting", waiting, 100000, 1000000},
                        {"slow", {100000, 102000, 104000, 106000}, 2000000, 20000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSource source(320, 256, 8);
    const std::string path = dir_ + "/" + c.name + ".avi";
    // Start at tick 50 is far before the first frame at 100000, so a duration counted from Start
    // would already be over.
    now_ = 50;
    // One tick short of the last arrival, so only the final frame crosses it; for regular, 101000
    // - 100000 - 1 = 999.
    const uint32_t duration = c.ticks.back() - c.ticks.front() - 1;
    ASSERT_EQ(recorder_.Start(path, duration, source), kRecordOk);
    // The first frame comes long after Start: the duration starts there.
    for (std::size_t i = 0; i + 1 < c.ticks.size(); ++i)
      Frame(c.ticks[i], static_cast<uint32_t>(i + 1));
    EXPECT_TRUE(recorder_.IsRecording());
    EXPECT_FALSE(std::filesystem::exists(path)) << "the target appears when the file is complete";
    Frame(c.ticks.back(),
          static_cast<uint32_t>(c.ticks.size()));  // past the duration: written, then finished
    ASSERT_TRUE(recorder_.WaitFinished(kWait));
    EXPECT_FALSE(recorder_.IsRecording());
    const auto f = ReadFile(path);
    // 245760 is 320 x 256 x 3: the 8-bit source is written as 24-bit, and 960-byte rows need no
    // padding.
    const AviLayout layout = CheckStructure(f, 320, 256, 245760);
    EXPECT_EQ(layout.frames, c.ticks.size());
    // Ticks count as milliseconds: frames 2000 ticks apart give 2,000,000 microseconds per frame.
    EXPECT_EQ(Le32(f, 32), c.usPerFrame);
    EXPECT_EQ(Le32(f, 128), c.scale);
  }
}

TEST_F(AviRecorderTest, FirstChunksSitWhereTheLayoutPutsThemAndShowTheBottomRowFirst) {
  FakeSource source(320, 256, 8);
  const std::string path = dir_ + "/a.avi";
  ASSERT_EQ(recorder_.Start(path, 60000, source), kRecordOk);
  Frame(1, 1);
  Frame(2, 2);
  recorder_.Stop();
  const auto f = ReadFile(path);
  const AviLayout layout = CheckStructure(f, 320, 256, 245760);
  ASSERT_EQ(layout.chunks.size(), 2u);
  // One 8-byte header and nothing else lies between consecutive 245760-byte payloads.
  EXPECT_EQ(layout.chunks[1] - layout.chunks[0], 245768u);
  const uint8_t* data = f.data() + layout.chunks[0];
  // A gray source sets blue, green and red alike, so bytes 0 and 2 both equal the bottom-left
  // value.
  const uint8_t bottomLeft = source.image().At(0, 255)[0];
  EXPECT_EQ(data[0], bottomLeft);
  EXPECT_EQ(data[2], bottomLeft);
  // 3 x 320 x 255 starts the last stored row, the source's top row; plus 3 selects x = 1.
  EXPECT_EQ(data[3 * 320 * 255 + 3], source.image().At(1, 0)[0]);
}

TEST_F(AviRecorderTest, EarlyStopFinishesTheFileWithoutDividingByZero) {
  FakeSource source(320, 256, 8);
  const std::string path = dir_ + "/s.avi";
  ASSERT_EQ(recorder_.Start(path, 60000, source), kRecordOk);
  for (uint32_t i = 0; i < 3; ++i) Frame(7, i + 1);  // no time passes: measured rate 0
  recorder_.Stop();
  EXPECT_FALSE(recorder_.IsRecording());
  const auto f = ReadFile(path);
  EXPECT_EQ(CheckStructure(f, 320, 256, 245760).frames, 3u);
  EXPECT_EQ(Le32(f, 32), 33333u);  // the nominal 30 frames per second is kept
  EXPECT_EQ(Le32(f, 128), 333333u);
}

TEST_F(AviRecorderTest, StopWithoutFramesAndDestructionBothLeaveCompleteFiles) {
  FakeSource source(16, 8, 24);
  ASSERT_EQ(recorder_.Start(dir_ + "/empty.avi", 1000, source), kRecordOk);
  recorder_.Stop();
  // With no frames the file still has every header and index around an empty movi list; 16 x 8 x 3
  // = 384 bytes a frame.
  EXPECT_EQ(CheckStructure(ReadFile(dir_ + "/empty.avi"), 16, 8, 16 * 8 * 3).frames, 0u);
  {
    AviRecorder other([this] { return now_.load(); });
    ASSERT_EQ(other.Start(dir_ + "/d.avi", 1000, source), kRecordOk);
    other.NotifyNewFrame();
    ASSERT_TRUE(other.WaitForFrames(1, kWait));
  }
  // Leaving the scope destroyed other, which finished d.avi with its one frame.
  EXPECT_EQ(CheckStructure(ReadFile(dir_ + "/d.avi"), 16, 8, 16 * 8 * 3).frames, 1u);
}

TEST_F(AviRecorderTest, NewRecordingFinishesThePreviousOne) {
  FakeSource source(16, 8, 8);
  ASSERT_EQ(recorder_.Start(dir_ + "/1.avi", 1000, source), kRecordOk);
  Frame(10, 1);
  ASSERT_EQ(recorder_.Start(dir_ + "/2.avi", 1000, source), kRecordOk);
  // The second Start returns only after 1.avi is complete, so it can be read while 2.avi records.
  EXPECT_EQ(CheckStructure(ReadFile(dir_ + "/1.avi"), 16, 8, 16 * 8 * 3).frames, 1u);
  recorder_.Stop();
}

TEST_F(AviRecorderTest, RowsArePaddedAndEveryDepthConvertsTo24Bits) {
  // Expected blue, green, red of the chunk's first pixel: the picture's
  // bottom-left pixel (memory row h - 1).
  for (int bits : {8, 16, 24, 32, 48, 64}) {
    SCOPED_TRACE(bits);
    // Width 322 makes 966-byte rows padded by two bytes to a multiple of 4.
    FakeSource source(322, 3, bits);
    const std::string path = dir_ + "/d" + std::to_string(bits) + ".avi";
    ASSERT_EQ(recorder_.Start(path, 1000, source), kRecordOk);
    Frame(1, 1);
    recorder_.Stop();
    const auto f = ReadFile(path);
    constexpr uint32_t kStride = 968;  // 3 x 322 = 966, padded
    const AviLayout layout = CheckStructure(f, 322, 3, kStride * 3);
    ASSERT_EQ(layout.frames, 1u);
    for (int x : {0, 321}) {
      for (int row = 0; row < 3; ++row) {
        // File row `row` holds memory row 2 - row, since rows are stored bottom-up.
        const uint8_t* p = source.image().At(x, 2 - row);
        uint8_t want[3];
        switch (bits) {
          case 8: want[0] = want[1] = want[2] = p[0]; break;
          // Little-endian 16-bit samples keep bits 2 to 9, e.g. bytes 0x34, 0x12 give 0x1234 >> 2
          // = 0x48D, stored as 0x8D.
          case 16: want[0] = want[1] = want[2] = static_cast<uint8_t>((p[0] | (p[1] << 8)) >> 2); break;
          case 24: case 32: want[0] = p[0]; want[1] = p[1]; want[2] = p[2]; break;
          // 48 and 64 bits take the high byte of each of the first three little-endian 16-bit
          // channels.
          default: want[0] = p[1]; want[1] = p[3]; want[2] = p[5]; break;
        }
        const uint8_t* got = f.data() + layout.chunks[0] + row * kStride + 3 * x;
        EXPECT_EQ(std::vector<uint8_t>(got, got + 3), std::vector<uint8_t>(want, want + 3)) << x << "," << row;
      }
    }
  }
}

TEST_F(AviRecorderTest, StartFailures) {
  FakeSource source(16, 8, 8);
  // A missing folder fails in Start itself, with the cause in LastFileError.
  EXPECT_EQ(recorder_.Start(dir_ + "/no/such/dir/x.avi", 1000, source), kRecordErrorFile);
  EXPECT_EQ(LastFileError(), ENOENT);
  source.present_ = false;
  EXPECT_EQ(recorder_.Start(dir_ + "/x.avi", 1000, source), kRecordErrorNoImage);
  EXPECT_FALSE(recorder_.IsRecording());
}

// ---- Independent reader: ffmpeg -----------------------------------------------

bool HaveFfmpeg() {
  return std::system("ffmpeg -version >/dev/null 2>&1 && ffprobe -version >/dev/null 2>&1") == 0;
}

std::string RunOutput(const std::string& command) {
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

TEST_F(AviRecorderTest, MultiSegmentFileDecodesFrameByFrameInFfmpeg) {
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // 320 x 256 x 3 bytes a frame, at most 4 frames a segment: 19 frames make
  // five segments (the last one partial) in under 5 MB.
  AviRecorder recorder([this] { return now_.load(); }, 1u << 20);
  FakeSource source(320, 256, 24);
  const std::string path = dir_ + "/long.avi";
  ASSERT_EQ(recorder.Start(path, 60000, source), kRecordOk);
  constexpr int kFrames = 19;
  for (int i = 0; i < kFrames; ++i) {
    source.SetFrame(i);
    Frame(1000 + 40 * static_cast<uint32_t>(i), static_cast<uint32_t>(i + 1), &recorder);
  }
  recorder.Stop();
  const auto f = ReadFile(path);
  const AviLayout layout = CheckStructure(f, 320, 256, 245760);
  EXPECT_EQ(layout.frames, static_cast<uint32_t>(kFrames));
  EXPECT_EQ(layout.segments, 5u);
  EXPECT_LT(Le32(f, 4), 1u << 20);

  const std::string count = RunOutput(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=nb_read_frames,avg_frame_rate -of csv=p=0 '" +
      path + "'");
  EXPECT_EQ(count, "25/1," + std::to_string(kFrames) + "\n");  // 40 ms apart
  // Decoded top row first, blue-green-red: the source's own memory order.
  const std::string decoded =
      RunOutput("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt bgr24 -");
  // bgr24 output has no row padding at 320 pixels, so frame i starts at i x 245760.
  ASSERT_EQ(decoded.size(), static_cast<std::size_t>(kFrames) * 245760);
  for (int i = 0; i < kFrames; ++i) {
    source.SetFrame(i);
    ASSERT_EQ(0, std::memcmp(decoded.data() + static_cast<std::size_t>(i) * 245760,
                             source.image().pixels.data(), 245760))
        << "frame " << i;
  }
}

// ---- Failures keep the previous file -----------------------------------------

TEST_F(AviRecorderTest, ARecordingThatRunsOutOfSpaceLeavesThePreviousFile) {
  const std::string path = dir_ + "/keep.avi";
  test::WriteFile(path, std::vector<uint8_t>(1000, 0x42));
  // In a child: a file size limit of 1 MB stands in for a full disk.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ignoring SIGXFSZ makes a write past the limit fail with EFBIG instead of ending the child.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // Exit codes: 2 if Start failed, 3 if the recording did not end by itself, 0 if the failed
    // write ended it.
    int rc = 2;
    {
      FakeSource source(320, 256, 24);
      std::atomic<uint32_t> now{0};
      AviRecorder recorder([&] { return now.load(); });
      if (recorder.Start(path, 60000, source) == kRecordOk) {
        // At 245768 bytes a chunk the limit is crossed within about four frames; the loop stops
        // once the recorder gives up.
        for (uint32_t i = 1; i <= 10 && recorder.IsRecording(); ++i) {
          now = i;
          recorder.NotifyNewFrame();
          recorder.WaitForFrames(i, kWait);
        }
        // The failed write ended the recording.
        rc = recorder.WaitFinished(kWait) && !recorder.IsRecording() ? 0 : 3;
      }
    }  // the recorder joins its thread before the child ends
    ::_exit(rc);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(path), std::vector<uint8_t>(1000, 0x42));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator{}),
            1)
      << "no temporary file left";
}

}  // namespace
}  // namespace orvane::storage
