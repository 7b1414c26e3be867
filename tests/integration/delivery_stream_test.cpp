// Callback preview, trigger mode, mode conflicts, unplugging and recording
// against a virtual camera, seen through the frame notices the application
// receives and the camera's request log.
#include <gtest/gtest.h>

#include <orvane/orvane.h>
#include <orvane/platform.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "delivery_support.h"
#include "fixture.h"

namespace orvane::test {
namespace {

using namespace delivery;

class DeliveryStreamTest : public CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    cam_ = Attach();
    ASSERT_NE(cam_, nullptr);
    notify_.reset(OrvanePlatform_CreateMessageWindow());
    callback_.reset(OrvanePlatform_CreateMessageWindow());
    ASSERT_NE(notify_, nullptr);
    ASSERT_NE(callback_, nullptr);
    session_ = std::make_unique<Session>(notify_.get());
    ASSERT_NE(session_->get(), 0u);
    // These tests run without a display: acquisition without a preview window.
    ASSERT_EQ(Orvane_SetPreviewWindow(h(), nullptr, 0, 0, 0, 0), 1);
    session_->Errors();
    ErrorNotices(notify_.get());
  }
  void TearDown() override {
    session_.reset();
    CameraTest::TearDown();
  }
  OrvaneHandle h() const { return session_->get(); }
  OrvaneHwnd cb() const { return callback_.get(); }

  emu::VirtualCamera* cam_ = nullptr;
  Window notify_;
  Window callback_;
  std::unique_ptr<Session> session_;
};

// Trigger mode takes the camera's frame counter (FPGA register 8) twice
// after switching the camera to triggers (register 0x24 = 1): once in the
// worker, once when the triggered stream starts; a third read is the
// stream polling for a trigger. Triggers fired from then on are counted.
bool WaitUntilTriggerArmed(emu::VirtualCamera& cam) {
  auto last = cam.WaitForRequest(
      [](const emu::LoggedRequest& r) {
        const auto write = emu::FpgaWriteOf(r);
        return write && write->first == 0x24 && write->second == 1;
      },
      5000);
  for (int read = 0; read < 3 && last; ++read) {
    const uint64_t after = last->sequence;
    last = cam.WaitForRequest(
        [after](const emu::LoggedRequest& r) { return r.sequence > after && IsFpgaRead(r, 8); }, 5000);
  }
  return last.has_value();
}

const OrvaneFrameInfo& InfoOf(const OrvaneMessage& m) {
  return *reinterpret_cast<const OrvaneFrameInfo*>(m.wParam);
}

TEST_F(DeliveryStreamTest, CallbackPreviewAnnouncesEachDeliveredFrameOnce) {
  for (int bits : {8, 16}) {
    SCOPED_TRACE(bits);
    ASSERT_EQ(Orvane_SetColorMode(h(), bits), 1);
    std::vector<uint8_t> buffer(static_cast<size_t>(ImageBytes(bits)));
    const uint64_t servedBefore = cam_->FramesServed();
    ASSERT_EQ(Orvane_CallBackPreview(h(), cb(), buffer.data(), static_cast<int>(buffer.size()), 1), 1);
    for (int i = 0; i < 5; ++i) {
      OrvaneMessage m{};
      ASSERT_TRUE(NextFrameNotice(cb(), m));
      ASSERT_NE(m.wParam, 0u);
      EXPECT_EQ(m.lParam, 0);
      const OrvaneFrameInfo& info = InfoOf(m);
      EXPECT_EQ(info.reserved, 0);
      EXPECT_EQ(info.width, kWidth);
      EXPECT_EQ(info.height, kHeight);
      EXPECT_EQ(info.bitsPerPixel, bits);
      EXPECT_EQ(info.buffer, buffer.data());
    }
    ASSERT_EQ(Orvane_StopPreview(h()), 1);
    const size_t notices = 5 + DrainFrameNotices(cb()).size();
    EXPECT_LE(notices, cam_->FramesServed() - servedBefore);  // never two notices for one frame

    // The buffer holds the last delivered frame, the same one GetImage gives.
    std::vector<uint8_t> image(buffer.size());
    ASSERT_EQ(Orvane_GetImage(h(), image.data(), static_cast<int>(image.size()), 1), 1);
    EXPECT_TRUE(image == buffer);
    bool isSceneFrame = false;
    for (uint32_t f = 0; f < cam_->FrameCounter() && !isSceneFrame; ++f) {
      isSceneFrame = buffer == Expected(SceneFrame(*cam_, f), bits, false, false, true);
    }
    EXPECT_TRUE(isSceneFrame);
  }
  EXPECT_TRUE(session_->Errors().empty());
}

TEST_F(DeliveryStreamTest, FrameRateFieldIsMeasuredAndBoundedByTheCamerasRate) {
  constexpr double kCameraFps = 25;
  cam_->SetFast(false);
  cam_->SetFrameRateCap(kCameraFps);
  ASSERT_EQ(Orvane_SetColorMode(h(), 8), 1);
  ASSERT_EQ(Orvane_SetWaitTime(h(), 0), 1);
  ASSERT_EQ(Orvane_CallBackPreview(h(), cb(), nullptr, 0, 0), 1);
  OrvaneMessage m{};
  ASSERT_TRUE(NextFrameNotice(cb(), m));
  EXPECT_EQ(InfoOf(m).buffer, nullptr);
  // 40 frames at no more than 25 per second span more than the one-second
  // measuring interval.
  int frames = 1;
  ASSERT_TRUE(WaitUntil(
      [&] {
        OrvaneMessage n{};
        if (NextFrameNotice(cb(), n, 100) && n.wParam != 0) ++frames;
        return frames >= 40;
      },
      10000));
  // The record is read once the worker has stopped: it belongs to the
  // session and the next frame may update it.
  EXPECT_EQ(Orvane_StopPreview(h()), 1);
  const int32_t fps10 = InfoOf(m).fps10;
  // Measured over more than a second: at most the camera's rate, plus the
  // two frames by which the interval's ends can straddle the frame phase.
  EXPECT_GT(fps10, 0);
  EXPECT_LE(fps10, static_cast<int32_t>(kCameraFps * 10) + 20);
}

TEST_F(DeliveryStreamTest, TooSmallBufferGivesNoticeFiveAndAcquisitionGoesOn) {
  ASSERT_EQ(Orvane_SetColorMode(h(), 16), 1);
  std::vector<uint8_t> buffer(static_cast<size_t>(ImageBytes(16)) - 1, 0x77);
  ASSERT_EQ(Orvane_CallBackPreview(h(), cb(), buffer.data(), static_cast<int>(buffer.size()), 1), 1);
  for (int i = 0; i < 3; ++i) {
    OrvaneMessage m{};
    ASSERT_TRUE(NextFrameNotice(cb(), m));
    EXPECT_EQ(m.wParam, 0u);  // no frame notice, only the buffer notice
    EXPECT_EQ(m.lParam, 5);
  }
  ASSERT_EQ(Orvane_StopPreview(h()), 1);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0x77; }));
  const auto errors = session_->Errors();
  ASSERT_GE(errors.size(), 3u);
  EXPECT_TRUE(std::all_of(errors.begin(), errors.end(), [](int e) { return e == 5; }));
  // Conversion went on: the image is there for GetImage.
  std::vector<uint8_t> image(static_cast<size_t>(ImageBytes(16)));
  EXPECT_EQ(Orvane_GetImage(h(), image.data(), static_cast<int>(image.size()), 1), 1);
}

TEST_F(DeliveryStreamTest, TriggerModeDeliversExactlyOneFramePerTrigger) {
  ASSERT_EQ(Orvane_SetColorMode(h(), 8), 1);
  std::vector<uint8_t> buffer(static_cast<size_t>(ImageBytes(8)));
  cam_->ClearLog();
  ASSERT_EQ(Orvane_Trigger(h(), cb(), buffer.data(), static_cast<int>(buffer.size()), 1), 1);
  ASSERT_TRUE(WaitUntilTriggerArmed(*cam_));
  const uint64_t servedBefore = cam_->FramesServed();
  constexpr int kTriggers = 3;
  for (int i = 0; i < kTriggers; ++i) {
    cam_->FireTrigger();
    OrvaneMessage m{};
    ASSERT_TRUE(NextFrameNotice(cb(), m));
    ASSERT_NE(m.wParam, 0u);
    EXPECT_EQ(InfoOf(m).fps10, 0);
    EXPECT_EQ(InfoOf(m).width, kWidth);
    EXPECT_TRUE(buffer == Expected(SceneFrame(*cam_, cam_->FrameCounter() - 1), 8, false, false, true));
  }
  ASSERT_EQ(Orvane_StopPreview(h()), 1);
  EXPECT_TRUE(DrainFrameNotices(cb()).empty());
  EXPECT_EQ(cam_->FramesServed() - servedBefore, static_cast<uint64_t>(kTriggers));
  EXPECT_TRUE(session_->Errors().empty());
}

TEST_F(DeliveryStreamTest, TriggerWhileTriggerRunsRestartsWithOneWorker) {
  ASSERT_EQ(Orvane_SetColorMode(h(), 8), 1);
  ASSERT_EQ(Orvane_Trigger(h(), cb(), nullptr, 0, 0), 1);
  cam_->ClearLog();
  ASSERT_EQ(Orvane_Trigger(h(), cb(), nullptr, 0, 0), 1);
  ASSERT_TRUE(WaitUntilTriggerArmed(*cam_));
  cam_->FireTrigger();
  OrvaneMessage m{};
  ASSERT_TRUE(NextFrameNotice(cb(), m));
  ASSERT_EQ(Orvane_StopPreview(h()), 1);
  EXPECT_TRUE(DrainFrameNotices(cb()).empty());
  EXPECT_TRUE(session_->Errors().empty());
}

// One acquisition mode running, another requested: refused with error 1.
struct ConflictCase {
  const char* name;
  std::function<int(OrvaneHandle, OrvaneHwnd)> start;
  std::function<int(OrvaneHandle, OrvaneHwnd)> request;
};

TEST_F(DeliveryStreamTest, ModeConflictsAnswerErrorOne) {
  const auto capture = [](OrvaneHandle s, OrvaneHwnd) { return Orvane_Capture(s); };
  const auto preview = [](OrvaneHandle s, OrvaneHwnd) { return Orvane_StartPreview(s); };
  const auto trigger = [](OrvaneHandle s, OrvaneHwnd w) { return Orvane_Trigger(s, w, nullptr, 0, 0); };
  const auto snapshot = [](OrvaneHandle s, OrvaneHwnd) { return Orvane_SnapShot(s, nullptr, 0, 0); };
  const std::vector<ConflictCase> cases = {
      {"preview after capture", capture, preview},   {"trigger after capture", capture, trigger},
      {"capture in preview", preview, capture},      {"snapshot in preview", preview, snapshot},
      {"trigger in preview", preview, trigger},      {"capture in trigger", trigger, capture},
      {"snapshot in trigger", trigger, snapshot},    {"preview in trigger", trigger, preview},
  };
  for (const ConflictCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.start(h(), cb()), 1);
    EXPECT_EQ(c.request(h(), cb()), 0);
    EXPECT_EQ(session_->Errors(), std::vector<int>{1});
    EXPECT_EQ(c.start(h(), cb()), 1);  // the running mode answers its own start with 1
    EXPECT_EQ(Orvane_StopPreview(h()), 1);
    session_->Errors();
  }
}

TEST_F(DeliveryStreamTest, StopPreviewOnAnIdleSessionSucceedsWithoutTouchingTheCamera) {
  cam_->ClearLog();
  EXPECT_EQ(Orvane_StopPreview(h()), 1);
  EXPECT_EQ(Orvane_StopPreview(h()), 1);
  EXPECT_TRUE(session_->Errors().empty());
  EXPECT_TRUE(cam_->Log().empty());
}

TEST_F(DeliveryStreamTest, UnplugDuringPreviewGivesOneStreamLostNoticeAndCloseReturns) {
  ASSERT_EQ(Orvane_SetColorMode(h(), 8), 1);
  std::vector<uint8_t> buffer(static_cast<size_t>(ImageBytes(8)));
  ASSERT_EQ(Orvane_CallBackPreview(h(), cb(), buffer.data(), static_cast<int>(buffer.size()), 1), 1);
  OrvaneMessage m{};
  ASSERT_TRUE(NextFrameNotice(cb(), m));
  host_->Detach(*cam_);
  cam_ = nullptr;

  OrvaneMessage lost{};
  ASSERT_TRUE(WaitUntil([&] { return NextFrameNotice(cb(), lost, 100) && lost.wParam == 0; }, 10000));
  EXPECT_EQ(lost.lParam, 13);

  // Close joins the ended worker; bounded here so that a hang fails the test.
  auto closed = std::async(std::launch::async, [&] { return Orvane_Close(h()); });
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(closed.get(), 1);
  const auto rest = DrainFrameNotices(cb());
  EXPECT_TRUE(std::none_of(rest.begin(), rest.end(), [](const OrvaneMessage& n) { return n.lParam == 13; }));
  const auto notices = ErrorNotices(notify_.get());
  EXPECT_EQ(std::count(notices.begin(), notices.end(), 13), 1);
  const auto errors = session_->Errors();
  EXPECT_EQ(std::count(errors.begin(), errors.end(), 13), 1);
}

TEST_F(DeliveryStreamTest, UnplugInTriggerModeEndsTheWorkerAndStopReturns) {
  ASSERT_EQ(Orvane_SetColorMode(h(), 8), 1);
  ASSERT_EQ(Orvane_Trigger(h(), cb(), nullptr, 0, 0), 1);
  ASSERT_TRUE(WaitUntilTriggerArmed(*cam_));
  cam_->FireTrigger();
  OrvaneMessage m{};
  ASSERT_TRUE(NextFrameNotice(cb(), m));
  host_->Detach(*cam_);
  cam_ = nullptr;
  OrvaneMessage lost{};
  ASSERT_TRUE(WaitUntil([&] { return NextFrameNotice(cb(), lost, 100) && lost.wParam == 0; }, 10000));
  EXPECT_EQ(lost.lParam, 13);

  auto stopped = std::async(std::launch::async, [&] { return Orvane_StopPreview(h()); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(stopped.get(), 1);
  EXPECT_EQ(Orvane_Trigger(h(), cb(), nullptr, 0, 0), 0);  // the camera is gone
  EXPECT_EQ(session_->Errors(), (std::vector<int>{2, 13}));
  EXPECT_TRUE(DrainFrameNotices(cb()).empty());  // one notice 13, nothing after it
}

TEST_F(DeliveryStreamTest, RecordStartsPreviewAndFinishesTheFileAfterItsDuration) {
  const std::string path = MakeTempDir("delivery_record") + "/clip.avi";
  ASSERT_EQ(Orvane_SetColorMode(h(), 8), 1);
  ASSERT_EQ(Orvane_Record(h(), path.c_str(), 100, 0), 1);
  // The total frame count at offset 48 is written when the file is finished.
  uint32_t frames = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::ifstream in(path, std::ios::binary);
        in.seekg(48);
        return in.read(reinterpret_cast<char*>(&frames), 4) && frames != 0;
      },
      10000));
  EXPECT_GE(frames, 2u);
  EXPECT_EQ(Orvane_StartPreview(h()), 1);  // preview mode was started by the recording
  EXPECT_EQ(Orvane_StopPreview(h()), 1);

  EXPECT_EQ(Orvane_Capture(h()), 1);
  EXPECT_EQ(Orvane_Record(h(), path.c_str(), 100, 0), 0);
  EXPECT_EQ(session_->Errors(), (std::vector<int>{12, 1}));
}

}  // namespace
}  // namespace orvane::test
