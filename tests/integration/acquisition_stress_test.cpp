// Several application threads drive two handles on two virtual cameras for a
// few seconds while the cameras stall, truncate, refuse aborts and are
// replugged. Nothing may crash or hang, every snapshot that succeeds is a
// frame of the camera's scene, and both sessions work once the faults end.
#include <gtest/gtest.h>
#include <orvane/orvane.h>
#include <orvane/platform.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "delivery_support.h"
#include "fixture.h"

namespace orvane::test {
namespace {

using namespace delivery;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kAbortIoctl = 0x220044;
constexpr auto kStressTime = std::chrono::milliseconds(2000);
constexpr auto kStressTimeWhenSlow = std::chrono::seconds(10);
// Far above the longest bound of any call (a snapshot's frame wait).
constexpr auto kHangLimit = std::chrono::seconds(30);
// Frames a shot is compared with, newest first: every frame of its span, up
// to the frames of the hang limit at the capped rate below. A shot slowed
// down by a loaded machine spans many frames and must still be recognised.
constexpr uint32_t kCandidateFrames = 6000;

class AcquisitionStressTest : public CameraTest {
 protected:
  // The stress time, longer on a machine so slow that no checked snapshot
  // has succeeded yet (the check of snapshots would otherwise be empty).
  bool Running() const {
    const auto now = Clock::now();
    return now < end_ || (goodShots_.load() == 0 && now < end_ + kStressTimeWhenSlow);
  }

  // Runs `body` on its own thread until the stress time is over.
  void Spawn(const std::function<void()>& body) {
    threads_.push_back(std::async(std::launch::async, [this, body] {
      while (Running()) body();
    }));
  }

  Clock::time_point end_;
  std::atomic<int> goodShots_{0};
  std::vector<std::future<void>> threads_;
};

// A successful snapshot taken while the camera's counter went from `before`
// to `after` must be one of the frames made in that span, rendered with one
// of the scene settings the camera had meanwhile.
bool IsSceneFrameBetween(const std::vector<emu::SceneParams>& scenes,
                         const std::vector<uint8_t>& buffer, uint32_t before, uint32_t after) {
  const uint32_t first = after > before + kCandidateFrames ? after - kCandidateFrames : before;
  for (const emu::SceneParams& scene : scenes) {
    for (uint32_t f = after; f-- > first;) {
      if (buffer == Expected(emu::RenderFrame(scene, f), 8, false, false, true)) return true;
    }
  }
  return false;
}

TEST_F(AcquisitionStressTest, TwoHandlesUnderFaultsNeverCrashHangOrDeliverFalseFrames) {
  emu::VirtualCamera* cam0 = Attach();
  emu::VirtualCamera* cam1 = Attach();
  ASSERT_TRUE(cam0 && cam1);
  // A frame rate the snapshot check can keep up with, also when slowed down.
  for (emu::VirtualCamera* cam : {cam0, cam1}) {
    cam->SetFast(false);
    cam->SetFrameRateCap(200);
  }
  Window callback(OrvanePlatform_CreateMessageWindow());
  Session a;
  ASSERT_EQ(Orvane_SetDeviceNumber(a, 0), 1);
  ASSERT_EQ(NoPreviewWindow(a), 1);
  ASSERT_EQ(Orvane_SetColorMode(a, 8), 1);
  std::atomic<OrvaneHandle> b{Orvane_Initialize(nullptr)};
  ASSERT_EQ(Orvane_SetDeviceNumber(b, 1), 1);
  ASSERT_EQ(NoPreviewWindow(b), 1);

  std::atomic<int> replugs{0};  // odd while a replug of cam0 is under way
  std::atomic<int>& goodShots = goodShots_;
  std::atomic<int> falseShots{0};
  end_ = Clock::now() + kStressTime;

  // Handle a: starts and stops racing with snapshots and setters.
  Spawn([&] {
    Orvane_CallBackPreview(a, callback.get(), nullptr, 0, 0);
    Orvane_Trigger(a, callback.get(), nullptr, 0, 0);
    Orvane_Capture(a);
  });
  Spawn([&] {
    Orvane_StopPreview(a);
    std::this_thread::yield();
    Orvane_Close(a);
  });
  Spawn([&] {
    std::vector<uint8_t> buffer(static_cast<size_t>(ImageBytes(8)));
    const int replugsBefore = replugs.load();
    const emu::SceneParams sceneBefore = cam0->CurrentScene();
    const uint32_t before = cam0->FrameCounter();
    const int shot = Orvane_SnapShot(a, buffer.data(), static_cast<int>(buffer.size()), 1);
    const uint32_t after = cam0->FrameCounter();
    const emu::SceneParams sceneAfter = cam0->CurrentScene();
    // A replug resets the camera's registers and counter: such a shot has
    // no span to be checked against.
    if (shot != 1 || replugsBefore % 2 != 0 || replugs.load() != replugsBefore) return;
    // Another thread may be sending the camera its settings at the same
    // time, so the scene before and after the shot both count.
    if (IsSceneFrameBetween({sceneBefore, sceneAfter}, buffer, before, after)) {
      ++goodShots;
    } else {
      ++falseShots;
    }
  });
  Spawn([&] {
    Orvane_SetWaitTime(a, 0);
    Orvane_SetColorMode(a, 8);
    Orvane_GetColorMode(a);
    Orvane_GetLastError(a);
    Orvane_SetWaitTime(a, 5);
    std::this_thread::yield();
  });
  // Handle b: acquisition, and a release and new session on the same camera.
  Spawn([&] {
    Orvane_CallBackPreview(b, nullptr, nullptr, 0, 0);
    Orvane_SnapShot(b, nullptr, 0, 0);
    Orvane_StopPreview(b);
    Orvane_SnapShot(b, nullptr, 0, 0);
  });
  Spawn([&] {
    const OrvaneHandle old = b.exchange(Orvane_Initialize(nullptr));
    Orvane_Release(old);
    Orvane_SetDeviceNumber(b, 1);
    NoPreviewWindow(b);
    Orvane_SetDeviceNumber(b, 1);
  });
  // The cameras' faults. A stalled or truncated frame costs the call waiting
  // for it a whole frame time-out, so there are only a few, early, on the
  // second camera; the first one refuses aborts and is replugged.
  cam1->StallFrames(1);
  Spawn([&] {
    cam1->TruncateFrames(1, 1000);
    cam0->InjectFault({kAbortIoctl, -1, 20, platform::kErrorGenFailure});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ++replugs;
    host_->Replug(*cam0);
    ++replugs;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });

  for (auto& t : threads_) ASSERT_EQ(t.wait_for(kHangLimit), std::future_status::ready);
  EXPECT_EQ(falseShots.load(), 0);

  // The faults are gone: both handles take frames of their cameras again.
  for (emu::VirtualCamera* cam : {cam0, cam1}) cam->ClearFaults();
  ASSERT_EQ(Orvane_StopPreview(a), 1);
  std::vector<uint8_t> buffer(static_cast<size_t>(ImageBytes(8)));
  const uint32_t before = cam0->FrameCounter();
  ASSERT_EQ(Orvane_SnapShot(a, buffer.data(), static_cast<int>(buffer.size()), 1), 1);
  EXPECT_TRUE(IsSceneFrameBetween({cam0->CurrentScene()}, buffer, before, cam0->FrameCounter()));
  ASSERT_EQ(Orvane_StopPreview(b), 1);
  ASSERT_EQ(Orvane_SetColorMode(b, 8), 1);
  const uint32_t before1 = cam1->FrameCounter();
  ASSERT_EQ(Orvane_SnapShot(b, buffer.data(), static_cast<int>(buffer.size()), 1), 1);
  EXPECT_TRUE(IsSceneFrameBetween({cam1->CurrentScene()}, buffer, before1, cam1->FrameCounter()));
  EXPECT_EQ(Orvane_Release(b), 1);
  EXPECT_GT(goodShots.load(), 0);
}

}  // namespace
}  // namespace orvane::test
