// The streaming engine against a virtual camera: frames, modes, triggers,
// failures and unplug.
#include <future>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "emu/scene.h"

namespace orvane::core::test {
namespace {

using Streaming = CoreOnCamera;

// Frame geometry of the default virtual camera as these tests assume it; frame sizes below are
// width × height × bytes per pixel, e.g. 320 × 256 × 2 = 163840 at depth 1.
constexpr int kWidth = 320;
constexpr int kHeight = 256;

// The frame number whose rendering equals `frame`, or -1.
int MatchingSceneFrame(emu::VirtualCamera& cam, const std::vector<uint8_t>& frame) {
  // The scene is read once, then each frame number from 0 up to one past the camera's counter is
  // rendered and compared byte for byte, so the search is linear in the number of frames produced.
  const emu::SceneParams scene = cam.CurrentScene();
  const uint32_t produced = cam.FrameCounter();
  for (uint32_t n = 0; n <= produced + 1; ++n) {
    if (emu::RenderFrame(scene, n) == frame) return static_cast<int>(n);
  }
  return -1;
}

// Parameterised by pixel depth: 0 gives one byte per pixel and any other value two, as the size
// check in the test computes.
class SceneFrames : public CoreOnCamera, public ::testing::WithParamInterface<int> {};

TEST_P(SceneFrames, SingleFrameModeDeliversOneSceneFrameThenEnds) {
  const int depth = GetParam();
  emu::VirtualCamera& cam = OpenCamera();
  ASSERT_EQ(core_->SetPixelDepth(depth), 1);
  ASSERT_EQ(core_->StartStream(kTransferSingle), 1);  // sets up the frame first
  // E.g. depth 1 gives 320 × 256 × 2 = 163840 bytes and depth 0 gives 81920.
  const size_t bytes = static_cast<size_t>(kWidth * kHeight * (depth ? 2 : 1));
  ASSERT_EQ(core_->GetFrameSize(), static_cast<int>(bytes));
  EXPECT_EQ(core_->GetBufferCapacity(), 344064u);
  ASSERT_EQ(core_->WaitFrame(5000), kWaitNewFrame);
  // Single-frame mode ends the stream by itself after one frame; polling waits for that end
  // instead of assuming it has already happened.
  ASSERT_TRUE(WaitUntil([&] { return !core_->IsStreaming(); }));
  EXPECT_EQ(cam.FramesServed(), 1u);

  // Prefilled with 0xEE so that bytes the copy leaves untouched show up as a mismatch against
  // every rendered frame.
  std::vector<uint8_t> frame(bytes, 0xEE);
  // CopyLatestFrame answers 0 after this copy, while CopyFrame answers 1 on success, as the
  // orientation test expects.
  EXPECT_EQ(core_->CopyLatestFrame(frame.data(), frame.size(), 1), 0);  // top-down
  EXPECT_GE(MatchingSceneFrame(cam, frame), 0);
  // The only frame was taken by the first wait, so a second short wait must report no new frame.
  EXPECT_EQ(core_->WaitFrame(50), kWaitNoFrame);
  EXPECT_FALSE(core_->HasTransferError());
}

INSTANTIATE_TEST_SUITE_P(Depths, SceneFrames, ::testing::Values(0, 1));

// Before any frame arrives, the write index is 0 and the read index is 3; copying the latest frame
// then reads slot 3, which is still all zero, and moves the read index to 0.
TEST_F(Streaming, LatestFrameBeforeAnyFrameIsSlotThree) {
  OpenCamera();
  ASSERT_EQ(core_->SetPixelDepth(0), 1);
  ASSERT_EQ(core_->ConfigureFrame(), 1);
  EXPECT_EQ(core_->GetRingWriteIndex(), 0);
  EXPECT_EQ(core_->GetRingReadIndex(), 3);
  std::vector<uint8_t> frame(kWidth * kHeight, 0xAB);
  EXPECT_EQ(core_->CopyLatestFrame(frame.data(), frame.size(), 0), 0);
  EXPECT_EQ(frame, std::vector<uint8_t>(frame.size(), 0));  // the untouched slot 3
  EXPECT_EQ(core_->GetRingReadIndex(), 0);
}

// Short buffers are refused rather than truncated: one byte less than a depth-0 frame, or a null
// buffer, makes CopyFrame answer 0, and CopySnapshot answers -2 for a null target.
TEST_F(Streaming, CopyRefusesShortBuffers) {
  OpenCamera();
  ASSERT_EQ(core_->ConfigureFrame(), 1);
  std::vector<uint8_t> frame(kWidth * kHeight - 1);
  EXPECT_EQ(core_->CopyFrame(frame.data(), frame.size(), 0, 0), 0);
  EXPECT_EQ(core_->CopyFrame(nullptr, kWidth * kHeight, 0, 0), 0);
  EXPECT_EQ(core_->CopySnapshot(nullptr, 0, 0), -2);
}

// The orientation and mirror mode passed to the core, and the expected result relative to the
// stored frame: rows reversed (bottomUp), pixels within a row reversed, or neither.
struct OrientationCase {
  int orientation;
  int mirrorMode;
  bool bottomUp;
  bool pixelsReversed;
};

class Orientation : public CoreOnCamera, public ::testing::WithParamInterface<OrientationCase> {};

TEST_P(Orientation, RowsAndPixelsFollowOrientationAndMirrorMode) {
  const OrientationCase c = GetParam();
  OpenCamera();
  ASSERT_EQ(core_->SetPixelDepth(1), 1);
  ASSERT_EQ(core_->StartStream(kTransferSingle), 1);
  ASSERT_EQ(core_->WaitFrame(5000), kWaitNewFrame);
  const size_t rowBytes = kWidth * 2;
  std::vector<uint8_t> plain(rowBytes * kHeight), out(rowBytes * kHeight);
  // Mirror mode 1 with orientation 1 serves as the reference copy that every other combination is
  // compared with.
  core_->SetMirrorV(1);
  ASSERT_EQ(core_->CopyFrame(plain.data(), plain.size(), 0, 1), 1);  // top-down, as stored
  core_->SetMirrorV(c.mirrorMode);
  ASSERT_EQ(core_->CopyFrame(out.data(), out.size(), 0, c.orientation), 1);

  // Only the first, an inner and the last rows and columns are sampled; each 16-bit pixel is
  // compared as its two bytes at offset x*2 within a 640-byte row.
  for (int row : {0, 7, kHeight - 1}) {
    // E.g. with bottomUp, output row 0 must equal stored row 255; with pixelsReversed, output x 5
    // must equal stored x 314.
    const int src = c.bottomUp ? kHeight - 1 - row : row;
    for (int x : {0, 5, kWidth - 1}) {
      const int sx = c.pixelsReversed ? kWidth - 1 - x : x;
      const uint8_t* o = &out[row * rowBytes + x * 2];
      const uint8_t* p = &plain[src * rowBytes + sx * 2];
      EXPECT_EQ(o[0], p[0]) << "row " << row << " x " << x;
      EXPECT_EQ(o[1], p[1]) << "row " << row << " x " << x;
    }
  }
}

// Orientation 0 with mirror 1, and orientation 1 with mirror 3, flip rows; mirror 2 with
// orientation 1 and mirror 4 with orientation 0 reverse pixels; orientation 1 with mirror 1 keeps
// the stored order.
INSTANTIATE_TEST_SUITE_P(Modes, Orientation,
                         ::testing::Values(OrientationCase{0, 1, true, false},
                                           OrientationCase{1, 3, true, false},
                                           OrientationCase{1, 1, false, false},
                                           OrientationCase{1, 2, false, true},
                                           OrientationCase{0, 4, false, true}),
                         [](const ::testing::TestParamInfo<OrientationCase>& info) {
                           // Builds each case name from its two inputs, e.g. Orientation1Mirror2;
                           // gtest rejects duplicate names, so each pair must stay unique.
                           return "Orientation" + std::to_string(info.param.orientation) + "Mirror" +
                                  std::to_string(info.param.mirrorMode);
                         });

// SetTriggerMode stores a masked value: 0x85 reads back as 0x81, and that value is what goes to
// FPGA register 36.
TEST_F(Streaming, TriggerModeMaskWritesRegister36) {
  emu::VirtualCamera& cam = OpenCamera();
  cam.ClearLog();
  EXPECT_EQ(core_->SetTriggerMode(0x85, 0), 1);
  EXPECT_EQ(core_->GetTriggerMode(), 0x81);
  const auto writes = cam.FpgaWrites();
  // Searches all logged FPGA writes for the pair (36, 0x81), so other registers written in the
  // same call do not affect the check.
  EXPECT_NE(std::find(writes.begin(), writes.end(), std::make_pair<uint8_t, uint8_t>(36, 0x81)), writes.end());
  cam.ClearLog();
  EXPECT_EQ(core_->SetTriggerMode(0x81, 0), 1);  // unchanged and not forced: nothing sent
  EXPECT_TRUE(cam.FpgaWrites().empty());
}

// In trigger mode 1 the camera serves a frame only after FireTrigger; each round expects one new
// frame and then 300 ms without one, so three triggers mean exactly three frames served.
TEST_F(Streaming, OneFramePerFiredTrigger) {
  emu::VirtualCamera& cam = OpenCamera();
  ASSERT_EQ(core_->SetPixelDepth(0), 1);
  ASSERT_EQ(core_->SetTriggerMode(1, 0), 1);
  ASSERT_EQ(core_->StartStream(kTransferContinuous), 1);
  std::vector<uint8_t> frame(kWidth * kHeight);
  for (int i = 0; i < 3; ++i) {
    cam.FireTrigger();
    ASSERT_EQ(core_->WaitFrame(5000), kWaitNewFrame) << "trigger " << i;
    core_->CopyLatestFrame(frame.data(), frame.size(), 1);
    EXPECT_EQ(core_->WaitFrame(300), kWaitNoFrame) << "a frame without a trigger";
  }
  EXPECT_EQ(core_->StopStream(), 1);
  EXPECT_EQ(cam.FramesServed(), 3u);
}

// Arm requests (0xC2): one per frame-header attempt of the transfer thread.
size_t ArmRequestsAfter(emu::VirtualCamera& cam, uint64_t sequence) {
  // Counts control requests with request code 0xC2 whose sequence is strictly above `sequence` in
  // a snapshot of the log; a log mark therefore counts only requests sent after it.
  const auto log = cam.Log();
  return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const emu::LoggedRequest& r) {
    return r.sequence > sequence && r.ioctl == kControlIoctl && r.request == 0xC2;
  }));
}

TEST_F(Streaming, StopWithoutTriggerEndsTheHeaderCycleAtOnce) {
  emu::VirtualCamera& cam = OpenCamera();
  ASSERT_EQ(core_->SetPixelDepth(0), 1);
  ASSERT_EQ(core_->SetTriggerMode(1, 0), 1);
  cam.ClearLog();
  ASSERT_EQ(core_->StartStream(kTransferContinuous), 1);
  // The thread is in its header cycle: armed at least twice, no frame comes.
  ASSERT_TRUE(WaitUntil([&] { return ArmRequestsAfter(cam, 0) >= 2 || cam.Log().empty(); }));
  ASSERT_GE(ArmRequestsAfter(cam, 0), 2u);
  const auto before = cam.Log();
  // The last sequence logged before the stop marks where post-stop arm requests begin;
  // before.back() relies on the arm requests already being in the log.
  const uint64_t mark = before.back().sequence;
  EXPECT_EQ(core_->StopStream(), 1);
  EXPECT_FALSE(core_->IsStreaming());
  // Without the abort the thread would go on through its 30 attempts.
  EXPECT_LE(ArmRequestsAfter(cam, mark), 1u);
  // Stopping is not a failure: no transfer error is reported, and since no trigger fired, no frame
  // was served.
  EXPECT_FALSE(core_->HasTransferError());
  EXPECT_EQ(cam.FramesServed(), 0u);
}

TEST_F(Streaming, StopDuringLongPayloadWaitReturnsWithoutRecovery) {
  emu::VirtualCamera& cam = OpenCamera();
  ASSERT_EQ(core_->SetPixelDepth(0), 1);
  // A 60 s frame timeout keeps the payload read waiting far longer than the test runs, so only the
  // stop can end it.
  core_->SetFrameTimeout(60000);
  cam.StallFrames(1);  // header comes, payload never does
  cam.ClearLog();
  ASSERT_EQ(core_->StartStream(kTransferContinuous), 1);
  // The payload read is queued once the header has gone out.
  const auto payloadRead = cam.WaitForRequest(
      [](const emu::LoggedRequest& r) { return r.ioctl == kDirectPipeIoctl && r.outLength > 4096; },
      5000);
  ASSERT_TRUE(payloadRead);
  EXPECT_EQ(core_->StopStream(), 1);
  // An aborted read is no failed frame: no recovery (pipe reset, re-arm)
  // follows it, only the stop's own pipe reset.
  const auto log = cam.Log();
  // Exactly one pipe reset after the payload read is expected, the stop's own; a recovery would
  // add another reset plus arm requests.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [&](const emu::LoggedRequest& r) {
              return r.sequence > payloadRead->sequence && r.ioctl == kPipeResetIoctl;
            }),
            1);
  EXPECT_EQ(ArmRequestsAfter(cam, payloadRead->sequence), 0u);
  EXPECT_FALSE(core_->HasTransferError());
}

// Setting the same depth twice writes register 60 with value 2 both times, but allocates the
// buffer only once; the frame size becomes 320 × 256 × 2.
TEST_F(Streaming, PixelDepthTwiceReallocatesOnce) {
  emu::VirtualCamera& cam = OpenCamera();
  cam.ClearLog();
  const int before = core_->GetBufferAllocations();
  EXPECT_EQ(core_->SetPixelDepth(1), 1);
  EXPECT_EQ(core_->SetPixelDepth(1), 1);
  EXPECT_EQ(core_->GetBufferAllocations(), before + 1);
  const auto writes = cam.FpgaWrites();
  EXPECT_EQ(std::count(writes.begin(), writes.end(), std::make_pair<uint8_t, uint8_t>(60, 2)), 2);
  EXPECT_EQ(core_->GetFrameSize(), 163840);
}

class FailedFrames : public CoreOnCamera, public ::testing::WithParamInterface<int> {};

// With a 100 ms frame timeout, four stalled frames are still followed by a delivered frame, while
// five end the stream with a transfer error.
TEST_P(FailedFrames, FiveInARowGiveUpFourDoNot) {
  const int stalls = GetParam();
  emu::VirtualCamera& cam = OpenCamera();
  ASSERT_EQ(core_->SetPixelDepth(0), 1);
  core_->SetFrameTimeout(100);
  cam.StallFrames(static_cast<uint32_t>(stalls));
  ASSERT_EQ(core_->StartStream(kTransferSingle), 1);
  const int result = core_->WaitFrame(10000);
  ASSERT_TRUE(WaitUntil([&] { return !core_->IsStreaming(); }, 10000));
  if (stalls >= 5) {
    EXPECT_EQ(result, kWaitTransferError);
    EXPECT_TRUE(core_->HasTransferError());
    // The transfer error persists after the stream ends: even a 10 ms wait reports it instead of
    // reporting no frame.
    EXPECT_EQ(core_->WaitFrame(10), kWaitTransferError);
  } else {
    EXPECT_EQ(result, kWaitNewFrame);
    EXPECT_FALSE(core_->HasTransferError());
  }
}

INSTANTIATE_TEST_SUITE_P(Stalls, FailedFrames, ::testing::Values(4, 5));

// Detaching the camera ends the transfer thread without a stop; StopStream then runs on another
// thread under a 10 s limit, so a hang fails the test instead of blocking it.
TEST_F(Streaming, UnplugEndsTheThreadAndStopReturns) {
  emu::VirtualCamera& cam = OpenCamera();
  ASSERT_EQ(core_->SetPixelDepth(0), 1);
  ASSERT_EQ(core_->StartStream(kTransferContinuous), 1);
  ASSERT_EQ(core_->WaitFrame(5000), kWaitNewFrame);
  host_->Detach(cam);
  EXPECT_TRUE(WaitUntil([&] { return !core_->IsStreaming(); }, 10000));
  auto stopped = std::async(std::launch::async, [&] { return core_->StopStream(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(stopped.get(), 1);
}

}  // namespace
}  // namespace orvane::core::test
