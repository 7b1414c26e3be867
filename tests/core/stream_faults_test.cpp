// The streaming engine under camera faults: stopped streams leave nothing
// behind for the next one, stalled reads are released even when the camera
// refuses pipe aborts, and the abort names the pipe that is pending.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "core_test_support.h"

namespace orvane::core::test {
namespace {

constexpr uint32_t kAbortIoctl = 0x220044;

class StreamFaults : public CoreOnCamera {};

// A stop must come back although the pending read is never answered; a
// hang fails the test instead of blocking the suite.
bool StopsWithin(COrvaneV3U2Base& core, int seconds) {
  auto stopped = std::async(std::launch::async, [&core] { return core.StopStream(); });
  return stopped.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready &&
         stopped.get() == 1;
}

bool PendingReadOn(emu::VirtualCamera& cam, uint8_t endpoint, uint32_t outLength) {
  return cam
      .WaitForRequest(
          [&](const emu::LoggedRequest& r) {
            return r.ioctl == kDirectPipeIoctl && r.endpoint == endpoint &&
                   (outLength == 0 || r.outLength == outLength);
          },
          5000)
      .has_value();
}

struct StallCase {
  const char* name;
  uint16_t productId;
  uint8_t endpoint;    // the pipe the stalled payload is read from
  uint32_t readBytes;  // size of that read (0: any)
  bool refuseAborts;
};

TEST_F(StreamFaults, AStalledPayloadIsReleasedByStopOnItsOwnPipe) {
  const StallCase cases[] = {
      {"image pipe", 0x3170, 0x81, 320 * 256, false},
      {"image pipe, aborts refused", 0x3170, 0x81, 320 * 256, true},
      {"second in-pipe", 0x3042, 0x83, 0, false},  // whole frames, no header
      {"second in-pipe, aborts refused", 0x3042, 0x83, 0, true},
  };
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.name);
    emu::VirtualCamera& cam = OpenCamera({.productId = c.productId});
    ASSERT_EQ(core_->SetPixelDepth(0), 1);
    cam.StallFrames(1000);
    if (c.refuseAborts) cam.InjectFault({kAbortIoctl, -1, 1000, platform::kErrorGenFailure});
    ASSERT_EQ(core_->StartStream(kTransferContinuous), 1);
    ASSERT_TRUE(PendingReadOn(cam, c.endpoint, c.readBytes));
    ASSERT_TRUE(StopsWithin(*core_, 10));
    EXPECT_FALSE(core_->IsStreaming());
    // Every abort named the pipe that was pending.
    const auto log = cam.Log();
    std::vector<uint8_t> aborted;
    for (const auto& r : log)
      if (r.ioctl == kAbortIoctl) aborted.push_back(r.endpoint);
    ASSERT_FALSE(aborted.empty());
    for (uint8_t endpoint : aborted) EXPECT_EQ(endpoint, c.endpoint);

    // Once the camera behaves, the same core streams again.
    cam.ClearFaults();
    ASSERT_EQ(core_->StartStream(kTransferContinuous), 1);
    EXPECT_EQ(core_->WaitFrame(5000), kWaitNewFrame);
    EXPECT_EQ(core_->StopStream(), 1);
    core_.reset();
    host_->Detach(cam);
  }
}

// A new stream starts clean: a give-up or a wake left by the previous stream
// is never taken for the new stream's outcome, and nothing counts as a new
// frame before the camera sent one.
TEST_F(StreamFaults, ANewStreamDoesNotInheritTheLastStreamsWakeOrGiveUp) {
  emu::VirtualCamera& cam = OpenCamera();
  ASSERT_EQ(core_->SetPixelDepth(0), 1);

  // A stream that gave up: every header read refused.
  cam.InjectFault({kDirectPipeIoctl, -1, 100000, platform::kErrorGenFailure});
  ASSERT_EQ(core_->StartStream(kTransferContinuous), 1);
  ASSERT_TRUE(WaitUntil([&] { return core_->HasTransferError(); }, 20000));
  EXPECT_GE(core_->TakeFailedFrames(), 4);
  EXPECT_EQ(core_->StopStream(), 1);
  cam.ClearFaults();
  ASSERT_EQ(core_->StartStream(kTransferSingle), 1);
  EXPECT_EQ(core_->WaitFrame(5000), kWaitNewFrame);
  EXPECT_EQ(core_->TakeFailedFrames(), 0);
  EXPECT_EQ(core_->StopStream(), 1);

  // A stream stopped with its frame event set, then one whose frame never
  // comes: its wait ends without a frame.
  ASSERT_EQ(core_->StartStream(kTransferContinuous), 1);
  ASSERT_EQ(core_->WaitFrame(5000), kWaitNewFrame);
  EXPECT_EQ(core_->StopStream(), 1);
  cam.StallFrames(1000);
  ASSERT_EQ(core_->StartStream(kTransferSingle), 1);
  EXPECT_EQ(core_->WaitFrame(300), kWaitNoFrame);
  EXPECT_EQ(core_->StopStream(), 1);
}

// A stop wakes a waiter, which then answers "no frame" instead of waiting on.
TEST_F(StreamFaults, StopReleasesAWaiter) {
  emu::VirtualCamera& cam = OpenCamera();
  ASSERT_EQ(core_->SetPixelDepth(0), 1);
  cam.StallFrames(1000);
  ASSERT_EQ(core_->StartStream(kTransferContinuous), 1);
  auto waited = std::async(std::launch::async, [this] { return core_->WaitFrame(60000); });
  ASSERT_TRUE(cam.WaitForRequest(
      [](const emu::LoggedRequest& r) { return r.ioctl == kDirectPipeIoctl; }, 5000));
  ASSERT_TRUE(StopsWithin(*core_, 10));
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(waited.get(), kWaitNoFrame);
}

// A core that never opened a camera sends nothing when its stream is
// stopped: its controller's default selection may be another session's
// camera.
TEST_F(StreamFaults, StopWithoutAnOpenedCameraSendsNothing) {
  emu::VirtualCamera& cam = Attach();
  MakeCore(0x3170);
  cam.ClearLog();
  EXPECT_EQ(core_->StopStream(), 1);
  EXPECT_TRUE(cam.Log().empty());
}

}  // namespace
}  // namespace orvane::core::test
