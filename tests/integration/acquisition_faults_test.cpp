// Acquisition from several application threads and under camera faults:
// calls never hang or abort, results of 1 are real frames of the camera's
// scene, failures are reported, and the session works once the fault is
// gone. Faults come from the virtual camera; what reached the camera is
// read from its request log.
#include <gtest/gtest.h>
#include <orvane/orvane.h>
#include <orvane/platform.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "delivery_support.h"
#include "fixture.h"

namespace orvane::test {
namespace {

using namespace delivery;

constexpr uint32_t kAbortIoctl = 0x220044;
constexpr uint32_t kDirectReadIoctl = 0x22004B;
// A hang fails the test instead of blocking the suite; far above any bound
// the calls have.
constexpr auto kHangLimit = std::chrono::seconds(20);

// Runs `call` on its own thread; false when it did not return in time.
bool Returns(const std::function<int()>& call, int* result = nullptr) {
  auto done = std::async(std::launch::async, call);
  if (done.wait_for(kHangLimit) != std::future_status::ready) return false;
  const int r = done.get();
  if (result) *result = r;
  return true;
}

// True when `buffer` (8-bit, top-down) is one of the last `span` frames the
// camera made.
bool IsRecentSceneFrame(const emu::VirtualCamera& cam, const std::vector<uint8_t>& buffer, int bits,
                        uint32_t span = 32) {
  const uint32_t last = cam.FrameCounter();
  for (uint32_t back = 1; back <= span && back <= last; ++back) {
    if (buffer == Expected(SceneFrame(cam, last - back), bits, false, false, true)) return true;
  }
  return false;
}

bool PayloadReadPending(emu::VirtualCamera& cam) {
  return cam
      .WaitForRequest(
          [](const emu::LoggedRequest& r) {
            return r.ioctl == kDirectReadIoctl && r.endpoint == 0x81 && r.outLength > 64;
          },
          5000)
      .has_value();
}

class AcquisitionFaultTest : public CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    cam_ = Attach();
    ASSERT_NE(cam_, nullptr);
    notify_.reset(OrvanePlatform_CreateMessageWindow());
    callback_.reset(OrvanePlatform_CreateMessageWindow());
    ASSERT_TRUE(notify_ && callback_);
    OpenSession();
  }
  void TearDown() override {
    session_.reset();
    CameraTest::TearDown();
  }
  void OpenSession() {
    session_ = std::make_unique<Session>(notify_.get());
    ASSERT_NE(session_->get(), 0u);
    ASSERT_EQ(NoPreviewWindow(session_->get()), 1);
    session_->Errors();
  }
  OrvaneHandle h() const { return session_->get(); }
  OrvaneHwnd cb() const { return callback_.get(); }

  // A snapshot into an 8-bit buffer that must succeed and be a scene frame.
  void ExpectGoodSnapshot() {
    ASSERT_EQ(Orvane_SetColorMode(h(), 8), 1);
    std::vector<uint8_t> buffer(static_cast<size_t>(ImageBytes(8)));
    int result = 0;
    ASSERT_TRUE(Returns(
        [&] { return Orvane_SnapShot(h(), buffer.data(), static_cast<int>(buffer.size()), 1); },
        &result));
    ASSERT_EQ(result, 1);
    EXPECT_TRUE(IsRecentSceneFrame(*cam_, buffer, 8));
  }

  // The next notice at the callback window with wParam 0 (an error notice);
  // -1 when none came.
  intptr_t NextErrorNotice(uint32_t timeoutMs) {
    intptr_t code = -1;
    WaitUntil(
        [&] {
          OrvaneMessage m{};
          if (NextFrameNotice(cb(), m, 50) && m.wParam == 0) code = m.lParam;
          return code != -1;
        },
        timeoutMs);
    return code;
  }

  emu::VirtualCamera* cam_ = nullptr;
  Window notify_;
  Window callback_;
  std::unique_ptr<Session> session_;
};

// Starts and stops racing on one session: every call returns, the process
// survives, and the session delivers afterwards.
TEST_F(AcquisitionFaultTest, ModeChangesFromTwoThreadsNeverAbortOrHang) {
  ASSERT_EQ(Orvane_SetColorMode(h(), 8), 1);
  std::atomic<bool> hung{false};
  auto starter = std::async(std::launch::async, [&] {
    for (int i = 0; i < 12 && !hung; ++i) {
      if (!Returns([&] { return Orvane_CallBackPreview(h(), cb(), nullptr, 0, 0); }) ||
          !Returns([&] { return Orvane_Trigger(h(), cb(), nullptr, 0, 0); }))
        hung = true;
    }
  });
  auto stopper = std::async(std::launch::async, [&] {
    for (int i = 0; i < 24 && !hung; ++i) {
      if (!Returns([&] { return Orvane_StopPreview(h()); }) ||
          !Returns([&] { return Orvane_Close(h()); }))
        hung = true;
    }
  });
  starter.get();
  stopper.get();
  EXPECT_FALSE(hung);
  int stopped = 0;
  ASSERT_TRUE(Returns([&] { return Orvane_StopPreview(h()); }, &stopped));
  EXPECT_EQ(stopped, 1);
  ExpectGoodSnapshot();
}

TEST_F(AcquisitionFaultTest, SnapshotsOfTwoThreadsAllSucceed) {
  ASSERT_EQ(Orvane_SetColorMode(h(), 8), 1);
  ASSERT_EQ(Orvane_Capture(h()), 1);
  auto shooter = [&] {
    int good = 0;
    std::vector<uint8_t> buffer(static_cast<size_t>(ImageBytes(8)));
    for (int i = 0; i < 15; ++i) {
      if (Orvane_SnapShot(h(), buffer.data(), static_cast<int>(buffer.size()), 1) == 1 &&
          IsRecentSceneFrame(*cam_, buffer, 8))
        ++good;
    }
    return good;
  };
  auto first = std::async(std::launch::async, shooter);
  auto second = std::async(std::launch::async, shooter);
  EXPECT_EQ(first.get(), 15);
  EXPECT_EQ(second.get(), 15);
  EXPECT_TRUE(session_->Errors().empty());
}

TEST_F(AcquisitionFaultTest, AColourModeSetDuringPreviewTakesEffectAtTheNextStart) {
  ASSERT_EQ(Orvane_SetColorMode(h(), 8), 1);
  ASSERT_EQ(Orvane_CallBackPreview(h(), cb(), nullptr, 0, 0), 1);
  OrvaneMessage m{};
  ASSERT_TRUE(NextFrameNotice(cb(), m));
  ASSERT_EQ(Orvane_SetColorMode(h(), 16), 1);
  EXPECT_EQ(Orvane_GetColorMode(h()), 16);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(NextFrameNotice(cb(), m));
    ASSERT_NE(m.wParam, 0u);
    EXPECT_EQ(reinterpret_cast<const OrvaneFrameInfo*>(m.wParam)->bitsPerPixel, 8);
  }
  ASSERT_EQ(Orvane_StopPreview(h()), 1);
  DrainFrameNotices(cb());
  ASSERT_EQ(Orvane_CallBackPreview(h(), cb(), nullptr, 0, 0), 1);
  ASSERT_TRUE(NextFrameNotice(cb(), m));
  ASSERT_NE(m.wParam, 0u);
  EXPECT_EQ(reinterpret_cast<const OrvaneFrameInfo*>(m.wParam)->bitsPerPixel, 16);
  ASSERT_EQ(Orvane_StopPreview(h()), 1);
  EXPECT_TRUE(session_->Errors().empty());
}

// A camera that stalls its payload and refuses every pipe abort: each way
// of ending acquisition still returns, and the camera works afterwards.
TEST_F(AcquisitionFaultTest, EndingAcquisitionReturnsDespiteStalledPayloadsAndRefusedAborts) {
  struct Case {
    const char* name;
    bool capture;  // capture mode (the call is a snapshot) instead of preview
    std::function<int()> end;
    int result;
  };
  const Case cases[] = {
      {"StopPreview", false, [this] { return Orvane_StopPreview(h()); }, 1},
      {"Close", false, [this] { return Orvane_Close(h()); }, 1},
      {"Release", false, [this] { return session_->Release(); }, 1},
      {"SnapShot", true, [this] { return Orvane_SnapShot(h(), nullptr, 0, 0); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (session_->get() == 0) OpenSession();
    cam_->ClearLog();
    cam_->StallFrames(100000);
    cam_->InjectFault({kAbortIoctl, -1, 100000, platform::kErrorGenFailure});
    if (c.capture) {
      ASSERT_EQ(Orvane_Capture(h()), 1);
      auto shot = std::async(std::launch::async, [&] { return c.end(); });
      ASSERT_TRUE(PayloadReadPending(*cam_));
      ASSERT_EQ(shot.wait_for(kHangLimit), std::future_status::ready);
      EXPECT_EQ(shot.get(), c.result);
      EXPECT_EQ(session_->Errors(), std::vector<int>{8});
    } else {
      ASSERT_EQ(Orvane_CallBackPreview(h(), cb(), nullptr, 0, 0), 1);
      ASSERT_TRUE(PayloadReadPending(*cam_));
      int result = -1;
      ASSERT_TRUE(Returns([&] { return c.end(); }, &result));
      EXPECT_EQ(result, c.result);
    }
    const auto log = cam_->Log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const emu::LoggedRequest& r) {
      return r.ioctl == kAbortIoctl && r.error != 0;
    }));
    cam_->ClearFaults();
    if (session_->get() == 0) OpenSession();
    ASSERT_EQ(Orvane_StopPreview(h()), 1);
    ExpectGoodSnapshot();
    DrainFrameNotices(cb());
  }
}

// A replug ends preview with the stream-lost notice; the next snapshot and
// the next preview find the camera again and start clean.
TEST_F(AcquisitionFaultTest, AReplugLeavesNoLostStreamStateForTheNextAcquisition) {
  ASSERT_EQ(Orvane_SetColorMode(h(), 8), 1);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Orvane_CallBackPreview(h(), cb(), nullptr, 0, 0), 1);
    OrvaneMessage m{};
    ASSERT_TRUE(NextFrameNotice(cb(), m));
    ASSERT_TRUE(host_->Replug(*cam_));
    EXPECT_EQ(NextErrorNotice(10000), 13);
    ASSERT_EQ(Orvane_StopPreview(h()), 1);
    session_->Errors();
    DrainFrameNotices(cb());

    ExpectGoodSnapshot();
    ASSERT_EQ(Orvane_CallBackPreview(h(), cb(), nullptr, 0, 0), 1);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(NextFrameNotice(cb(), m));
      EXPECT_NE(m.wParam, 0u) << "notice " << m.lParam;
    }
    ASSERT_EQ(Orvane_StopPreview(h()), 1);
    DrainFrameNotices(cb());
    EXPECT_TRUE(session_->Errors().empty());
  }
}

// Trigger mode whose frames keep failing ends like preview: notice and
// error 13; once the camera behaves it takes triggered frames again.
TEST_F(AcquisitionFaultTest, TriggerModeReportsAStreamWhoseReadsKeepFailing) {
  ASSERT_EQ(Orvane_SetColorMode(h(), 8), 1);
  ASSERT_EQ(Orvane_Trigger(h(), cb(), nullptr, 0, 0), 1);
  cam_->InjectFault({kDirectReadIoctl, -1, 1000000, platform::kErrorGenFailure});
  cam_->SetTriggerGenerator(5);
  EXPECT_EQ(NextErrorNotice(20000), 13);
  const auto errors = session_->Errors();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), 13), 1);
  ASSERT_TRUE(Returns([&] { return Orvane_StopPreview(h()); }));

  cam_->ClearFaults();
  DrainFrameNotices(cb());
  ASSERT_EQ(Orvane_Trigger(h(), cb(), nullptr, 0, 0), 1);
  OrvaneMessage m{};
  ASSERT_TRUE(NextFrameNotice(cb(), m, 10000));
  EXPECT_NE(m.wParam, 0u);
  cam_->SetTriggerGenerator(0);
  ASSERT_EQ(Orvane_StopPreview(h()), 1);
}

// A camera that sends no frame: nothing is converted, announced or saved.
TEST_F(AcquisitionFaultTest, NothingIsDeliveredOrSavedWhenTheCameraSendsNoFrame) {
  const std::string dir = MakeTempDir("acq_faults");
  ASSERT_EQ(Orvane_SetColorMode(h(), 8), 1);
  cam_->StallFrames(100000);
  std::vector<uint8_t> buffer(static_cast<size_t>(ImageBytes(8)), 0xA5);
  ASSERT_EQ(Orvane_CallBackPreview(h(), cb(), buffer.data(), static_cast<int>(buffer.size()), 1),
            1);
  ASSERT_TRUE(PayloadReadPending(*cam_));
  ASSERT_EQ(Orvane_StopPreview(h()), 1);
  for (const OrvaneMessage& m : DrainFrameNotices(cb())) EXPECT_EQ(m.wParam, 0u);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xA5; }));
  session_->Errors();

  const std::string file = dir + "/none.bmp";
  EXPECT_EQ(Orvane_SaveImage(h(), file.c_str(), ORVANE_FORMAT_BMP), 0);
  EXPECT_EQ(session_->Errors(), std::vector<int>{1}) << testing::PrintToString(session_->Errors());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(Orvane_GetImage(h(), buffer.data(), static_cast<int>(buffer.size()), 1), 0);
}

// Failed frames of a camera that is still there are reported as they
// happen (error and notice 8); the stream goes on.
TEST_F(AcquisitionFaultTest, FailedFramesOfAPreviewAreReported) {
  ASSERT_EQ(Orvane_SetColorMode(h(), 8), 1);
  ASSERT_EQ(Orvane_CallBackPreview(h(), cb(), nullptr, 0, 0), 1);
  OrvaneMessage m{};
  ASSERT_TRUE(NextFrameNotice(cb(), m));
  // Every header attempt of one frame refused.
  cam_->InjectFault({kDirectReadIoctl, -1, 30, platform::kErrorGenFailure});
  EXPECT_EQ(NextErrorNotice(10000), 8);
  ASSERT_TRUE(WaitUntil([&] { return NextFrameNotice(cb(), m, 100) && m.wParam != 0; }, 10000));
  ASSERT_EQ(Orvane_StopPreview(h()), 1);
  const auto errors = session_->Errors();
  EXPECT_GE(std::count(errors.begin(), errors.end(), 8), 1);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), 13), 0);
}

// A snapshot right after a stopped preview waits for its own frame.
TEST_F(AcquisitionFaultTest, SnapshotAfterAStoppedPreviewAlwaysSucceeds) {
  for (int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    ASSERT_EQ(Orvane_SetColorMode(h(), bits), 1);
    std::vector<uint8_t> buffer(static_cast<size_t>(ImageBytes(bits)));
    for (int i = 0; i < 15; ++i) {
      ASSERT_EQ(Orvane_CallBackPreview(h(), cb(), nullptr, 0, 0), 1);
      OrvaneMessage m{};
      ASSERT_TRUE(NextFrameNotice(cb(), m));
      ASSERT_EQ(Orvane_StopPreview(h()), 1);
      ASSERT_EQ(Orvane_SnapShot(h(), buffer.data(), static_cast<int>(buffer.size()), 1), 1) << i;
      EXPECT_TRUE(IsRecentSceneFrame(*cam_, buffer, bits)) << i;
    }
    DrainFrameNotices(cb());
  }
  EXPECT_TRUE(session_->Errors().empty());
}

class TwoCameraTest : public CameraTest {};

// A camera replugged at another port is listed and selectable again while
// sessions live.
TEST_F(TwoCameraTest, ACameraReplugedElsewhereIsListedAndSelectableWhileSessionsLive) {
  emu::VirtualCamera* cam = Attach();
  ASSERT_NE(cam, nullptr);
  Session first;
  ASSERT_EQ(Orvane_SetDeviceNumber(first, 0), 1);
  for (int replug = 0; replug < 2; ++replug) {
    SCOPED_TRACE(replug);
    ASSERT_TRUE(host_->Replug(*cam));
    char names[10 * 256] = {};
    EXPECT_EQ(Orvane_EnumDevice(first, names), 1);
    EXPECT_STREQ(names, "OrvaneVK7A-USB3-T2_01");
    Session second;
    EXPECT_EQ(Orvane_SetDeviceNumber(second, 0), 1);
    EXPECT_TRUE(second.Errors().empty());
    EXPECT_EQ(Orvane_SetDeviceNumber(first, 0), 1);
  }
}

// Selecting a camera on one handle never sends a request to the camera a
// second handle is streaming.
TEST_F(TwoCameraTest, SelectingACameraOnASecondHandleLeavesTheOthersCameraAlone) {
  emu::VirtualCamera* cam0 = Attach();
  emu::VirtualCamera* cam1 = Attach();
  ASSERT_TRUE(cam0 && cam1);
  Window callback(OrvanePlatform_CreateMessageWindow());
  Session streaming;
  ASSERT_EQ(Orvane_SetDeviceNumber(streaming, 0), 1);
  ASSERT_EQ(NoPreviewWindow(streaming), 1);
  ASSERT_EQ(Orvane_CallBackPreview(streaming, callback.get(), nullptr, 0, 0), 1);
  OrvaneMessage m{};
  ASSERT_TRUE(NextFrameNotice(callback.get(), m));
  cam0->ClearLog();
  cam1->ClearLog();

  Session selecting;
  ASSERT_EQ(Orvane_SetDeviceNumber(selecting, 1), 1);
  EXPECT_FALSE(cam1->Log().empty());
  for (const emu::LoggedRequest& r : cam0->Log()) {
    const auto write = emu::FpgaWriteOf(r);
    EXPECT_FALSE(write && write->first == 0x68) << "stream path reset";
    EXPECT_FALSE(r.ioctl == 0x220020 && r.request == 0xC0) << "command C0";
  }
  DrainFrameNotices(callback.get());
  ASSERT_TRUE(NextFrameNotice(callback.get(), m));
  EXPECT_NE(m.wParam, 0u);
  EXPECT_EQ(Orvane_StopPreview(streaming), 1);
}

}  // namespace
}  // namespace orvane::test
