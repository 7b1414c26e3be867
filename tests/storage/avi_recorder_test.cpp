#include "storage/avi_recorder.h"

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "support/test_env.h"
#include "test_image.h"

namespace orvane::storage {
namespace {

using test::Le16;
using test::Le32;
using test::ReadFile;
using test::TestImage;

constexpr uint32_t kWait = 5000;

// Stands in for the session: one output image behind a lock.
class FakeSource : public RecordSource {
 public:
  explicit FakeSource(int w, int h, int bits) : image_(w, h, bits) {}
  bool WithOutputImage(const std::function<void(const ImageView&)>& use) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!present_) return false;
    use(image_.view);
    return true;
  }
  TestImage& image() { return image_; }
  bool present_ = true;

 private:
  std::mutex mutex_;
  TestImage image_;
};

class AviRecorderTest : public ::testing::Test {
 protected:
  AviRecorder recorder_{[this] { return now_.load(); }};
  std::atomic<uint32_t> now_{0};
  std::string dir_ = orvane::test::MakeTempDir("avi");

  // Announces one frame at time `t` and waits until it is written (or the
  // recording ended).
  void Frame(uint32_t t, uint32_t expectedCount) {
    now_ = t;
    recorder_.NotifyNewFrame();
    ASSERT_TRUE(recorder_.WaitForFrames(expectedCount, kWait));
  }
};

// Checks the RIFF structure of a finished file and returns N.
uint32_t CheckStructure(const std::vector<uint8_t>& f, uint32_t w, uint32_t h, uint32_t s) {
  const auto tag = [&](std::size_t off) { return std::string(f.begin() + off, f.begin() + off + 4); };
  EXPECT_EQ(tag(0), "RIFF");
  EXPECT_EQ(Le32(f, 4), f.size() - 8);
  EXPECT_EQ(tag(8), "AVI ");
  EXPECT_EQ(tag(12), "LIST");
  EXPECT_EQ(Le32(f, 16), 200u);
  EXPECT_EQ(tag(24), "avih");
  EXPECT_EQ(Le32(f, 36), (s + 8) * (s + 8));
  EXPECT_EQ(Le32(f, 44), 0x00010010u);
  EXPECT_EQ(Le32(f, 56), 1u);
  EXPECT_EQ(Le32(f, 60), s + 8);
  EXPECT_EQ(Le32(f, 64), w);
  EXPECT_EQ(Le32(f, 68), h);
  EXPECT_EQ(tag(88), "LIST");
  EXPECT_EQ(Le32(f, 92), 124u);
  EXPECT_EQ(tag(108), "vids");
  EXPECT_EQ(tag(112), "DIB ");
  EXPECT_EQ(Le32(f, 132), 10000000u);
  EXPECT_EQ(Le32(f, 144), s + 8);
  EXPECT_EQ(tag(172), "strf");
  EXPECT_EQ(Le32(f, 180), 40u);
  EXPECT_EQ(Le32(f, 184), w);
  EXPECT_EQ(Le32(f, 188), h);
  EXPECT_EQ(Le16(f, 194), 24);
  EXPECT_EQ(tag(220), "LIST");
  EXPECT_EQ(tag(228), "movi");
  const uint32_t n = Le32(f, 48);
  EXPECT_EQ(Le32(f, 140), n);
  EXPECT_EQ(Le32(f, 224), 4 + n * (8 + s));
  const std::size_t idx = 232 + static_cast<std::size_t>(n) * (8 + s);
  EXPECT_EQ(f.size(), idx + 8 + 16 * n);
  if (f.size() != idx + 8 + 16 * n) return n;
  EXPECT_EQ(tag(idx), "idx1");
  EXPECT_EQ(Le32(f, idx + 4), 16 * n);
  for (uint32_t i = 0; i < n; ++i) {
    const std::size_t e = idx + 8 + 16 * i;
    EXPECT_EQ(tag(e), "00db");
    EXPECT_EQ(Le32(f, e + 4), 16u);
    EXPECT_EQ(Le32(f, e + 8), 4 + i * (8 + s));
    EXPECT_EQ(Le32(f, e + 12), s);
    EXPECT_EQ(tag(228 + Le32(f, e + 8)), "00db");  // the offset really points at the chunk
    EXPECT_EQ(Le32(f, 232 + i * (8 + s) + 4), s);
  }
  return n;
}

TEST_F(AviRecorderTest, TenFramesOverOneSecondGiveRateTenAndDurationCountsFromFirstFrame) {
  FakeSource source(320, 256, 8);
  const std::string path = dir_ + "/a.avi";
  now_ = 50;
  ASSERT_EQ(recorder_.Start(path, 950, source), kRecordOk);
  {
    // Placeholders while recording.
    const auto f = ReadFile(path);
    ASSERT_EQ(f.size(), 232u);
    EXPECT_EQ(Le32(f, 4), 0u);
    EXPECT_EQ(Le32(f, 32), 33333u);
    EXPECT_EQ(Le32(f, 48), 0u);
    EXPECT_EQ(Le32(f, 128), 333333u);
    EXPECT_EQ(Le32(f, 224), 0u);
  }
  // The first frame comes long after Start: the duration starts there.
  for (uint32_t i = 0; i < 9; ++i) Frame(100000 + 100 * i, i + 1);
  EXPECT_TRUE(recorder_.IsRecording());
  Frame(101000, 10);  // 1000 ms after the first frame: written, then finished
  ASSERT_TRUE(recorder_.WaitFinished(kWait));
  EXPECT_FALSE(recorder_.IsRecording());

  const auto f = ReadFile(path);
  ASSERT_EQ(CheckStructure(f, 320, 256, 245760), 10u);
  EXPECT_EQ(Le32(f, 32), 100000u);
  EXPECT_EQ(Le32(f, 128), 1000000u);
  const std::size_t idx = 232 + 10 * (8 + 245760);
  EXPECT_EQ(Le32(f, idx + 8 + 8), 4u);
  EXPECT_EQ(Le32(f, idx + 8 + 16 + 8), 245772u);
  // Bottom of the picture first, grey through the palette.
  const uint8_t* data = f.data() + 240;
  const uint8_t bottomLeft = source.image().At(0, 255)[0];
  EXPECT_EQ(data[0], bottomLeft);
  EXPECT_EQ(data[2], bottomLeft);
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
  ASSERT_EQ(CheckStructure(f, 320, 256, 245760), 3u);
  EXPECT_EQ(Le32(f, 32), 33333u);  // the nominal 30 frames per second is kept
  EXPECT_EQ(Le32(f, 128), 333333u);
}

TEST_F(AviRecorderTest, StopWithoutFramesAndDestructionBothLeaveCompleteFiles) {
  FakeSource source(16, 8, 24);
  ASSERT_EQ(recorder_.Start(dir_ + "/empty.avi", 1000, source), kRecordOk);
  recorder_.Stop();
  EXPECT_EQ(CheckStructure(ReadFile(dir_ + "/empty.avi"), 16, 8, 16 * 8 * 3), 0u);
  {
    AviRecorder other([this] { return now_.load(); });
    ASSERT_EQ(other.Start(dir_ + "/d.avi", 1000, source), kRecordOk);
    other.NotifyNewFrame();
    ASSERT_TRUE(other.WaitForFrames(1, kWait));
  }
  EXPECT_EQ(CheckStructure(ReadFile(dir_ + "/d.avi"), 16, 8, 16 * 8 * 3), 1u);
}

TEST_F(AviRecorderTest, NewRecordingFinishesThePreviousOne) {
  FakeSource source(16, 8, 8);
  ASSERT_EQ(recorder_.Start(dir_ + "/1.avi", 1000, source), kRecordOk);
  Frame(10, 1);
  ASSERT_EQ(recorder_.Start(dir_ + "/2.avi", 1000, source), kRecordOk);
  EXPECT_EQ(CheckStructure(ReadFile(dir_ + "/1.avi"), 16, 8, 16 * 8 * 3), 1u);
  recorder_.Stop();
}

TEST_F(AviRecorderTest, RowsArePaddedAndEveryDepthConvertsTo24Bits) {
  // Expected blue, green, red of the chunk's first pixel: the picture's
  // bottom-left pixel (memory row h - 1).
  for (int bits : {8, 16, 24, 32, 48, 64}) {
    SCOPED_TRACE(bits);
    FakeSource source(322, 3, bits);
    const std::string path = dir_ + "/d" + std::to_string(bits) + ".avi";
    ASSERT_EQ(recorder_.Start(path, 1000, source), kRecordOk);
    Frame(1, 1);
    recorder_.Stop();
    const auto f = ReadFile(path);
    constexpr uint32_t kStride = 968;  // 3 x 322 = 966, padded
    ASSERT_EQ(CheckStructure(f, 322, 3, kStride * 3), 1u);
    for (int x : {0, 321}) {
      for (int row = 0; row < 3; ++row) {
        const uint8_t* p = source.image().At(x, 2 - row);
        uint8_t want[3];
        switch (bits) {
          case 8: want[0] = want[1] = want[2] = p[0]; break;
          case 16: want[0] = want[1] = want[2] = static_cast<uint8_t>((p[0] | (p[1] << 8)) >> 2); break;
          case 24: case 32: want[0] = p[0]; want[1] = p[1]; want[2] = p[2]; break;
          default: want[0] = p[1]; want[1] = p[3]; want[2] = p[5]; break;
        }
        const uint8_t* got = f.data() + 240 + row * kStride + 3 * x;
        EXPECT_EQ(std::vector<uint8_t>(got, got + 3), std::vector<uint8_t>(want, want + 3)) << x << "," << row;
      }
    }
  }
}

TEST_F(AviRecorderTest, StartFailures) {
  FakeSource source(16, 8, 8);
  EXPECT_EQ(recorder_.Start(dir_ + "/no/such/dir/x.avi", 1000, source), kRecordErrorFile);
  source.present_ = false;
  EXPECT_EQ(recorder_.Start(dir_ + "/x.avi", 1000, source), kRecordErrorNoImage);
  EXPECT_FALSE(recorder_.IsRecording());
}

}  // namespace
}  // namespace orvane::storage
