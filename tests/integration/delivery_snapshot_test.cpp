// Snapshots, capture mode and GetImage against a virtual camera: the bytes
// the application receives are the camera's scene in the row order and
// mirroring the image class fixes.
#include <gtest/gtest.h>

#include <orvane/orvane.h>

#include <vector>

#include "delivery_support.h"
#include "fixture.h"

namespace orvane::test {
namespace {

using namespace delivery;

class DeliverySnapshotTest : public CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    cam_ = Attach();
    ASSERT_NE(cam_, nullptr);
    session_ = std::make_unique<Session>();
    ASSERT_NE(session_->get(), 0u);
    // Errors drains the session's queued error codes, so calling it here discards those left by
    // opening. Later calls return only the codes of the test's own calls, as the {5} then {5, 5}
    // checks below rely on.
    session_->Errors();
  }
  void TearDown() override {
    session_.reset();
    CameraTest::TearDown();
  }
  OrvaneHandle h() const { return session_->get(); }

  emu::VirtualCamera* cam_ = nullptr;
  std::unique_ptr<Session> session_;
};

struct SnapshotCase {
  int bits;
  bool mirrorH;
  bool mirrorV;
  bool topDown;
};

TEST_F(DeliverySnapshotTest, SnapshotEqualsTheSceneForEveryDepthMirrorAndRowOrder) {
  std::vector<SnapshotCase> cases;
  // Two depths, four mirror combinations taken from the two low bits of mirror, and two row orders
  // make 16 cases.
  for (int bits : {8, 16}) {
    for (int mirror = 0; mirror < 4; ++mirror) {
      for (bool topDown : {false, true}) cases.push_back({bits, (mirror & 1) != 0, (mirror & 2) != 0, topDown});
    }
  }
  for (const SnapshotCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, mirrorH " << c.mirrorH << ", mirrorV "
                                    << c.mirrorV << ", topDown " << c.topDown);
    ASSERT_EQ(Orvane_SetColorMode(h(), c.bits), 1);
    ASSERT_EQ(Orvane_SetMirrorH(h(), c.mirrorH), 1);
    ASSERT_EQ(Orvane_SetMirrorV(h(), c.mirrorV), 1);
    // Filled with 0xA5 so that any byte the snapshot leaves unwritten makes the comparison fail.
    std::vector<uint8_t> buffer(static_cast<size_t>(ImageBytes(c.bits)), 0xA5);
    ASSERT_EQ(Orvane_SnapShot(h(), buffer.data(), static_cast<int>(buffer.size()), c.topDown), 1);
    ASSERT_GT(cam_->FrameCounter(), 0u);
    // FrameCounter minus one is the newest frame the camera made, the one this snapshot must hold.
    const auto frame = SceneFrame(*cam_, cam_->FrameCounter() - 1);
    // The scene frame must hold exactly width times height pixels at bits/8 bytes each before
    // Expected reorders and mirrors it.
    ASSERT_EQ(frame.size(), static_cast<size_t>(kWidth * kHeight * c.bits / 8));
    EXPECT_TRUE(buffer == Expected(frame, c.bits, c.mirrorH, c.mirrorV, c.topDown));
    // Errors drains here too, so each case checks only its own calls.
    EXPECT_TRUE(session_->Errors().empty());
  }
}

TEST_F(DeliverySnapshotTest, NullBufferSnapshotFeedsGetImage) {
  ASSERT_EQ(Orvane_SetColorMode(h(), 16), 1);
  std::vector<uint8_t> image(static_cast<size_t>(ImageBytes(16)));
  // GetImage before any frame was taken fails and queues 5.
  EXPECT_EQ(Orvane_GetImage(h(), image.data(), static_cast<int>(image.size()), 1), 0);
  EXPECT_EQ(session_->Errors(), std::vector<int>{5});  // nothing taken yet

  // A snapshot with a null buffer and size 0 still succeeds and keeps the frame for GetImage.
  ASSERT_EQ(Orvane_SnapShot(h(), nullptr, 0, 1), 1);
  ASSERT_EQ(Orvane_GetImage(h(), image.data(), static_cast<int>(image.size()), 0), 1);
  const auto frame = SceneFrame(*cam_, cam_->FrameCounter() - 1);
  // GetImage was called with 0, so the expected bytes are built with topDown false.
  EXPECT_TRUE(image == Expected(frame, 16, false, false, false));
  // A null destination and a size one byte short both fail, each queuing one 5.
  EXPECT_EQ(Orvane_GetImage(h(), nullptr, static_cast<int>(image.size()), 0), 0);
  EXPECT_EQ(Orvane_GetImage(h(), image.data(), static_cast<int>(image.size()) - 1, 0), 0);
  EXPECT_EQ(session_->Errors(), (std::vector<int>{5, 5}));
}

TEST_F(DeliverySnapshotTest, BufferOneByteShortFailsWithFiveAndLeavesTheSessionUsable) {
  ASSERT_EQ(Orvane_SetColorMode(h(), 8), 1);
  std::vector<uint8_t> buffer(static_cast<size_t>(ImageBytes(8)), 0x5A);
  // A copy of the 0x5A fill shows that the failed call wrote nothing.
  const std::vector<uint8_t> untouched = buffer;
  EXPECT_EQ(Orvane_SnapShot(h(), buffer.data(), static_cast<int>(buffer.size()) - 1, 1), 0);
  EXPECT_EQ(session_->Errors(), std::vector<int>{5});
  EXPECT_TRUE(buffer == untouched);

  // The next snapshot with the full size works, so the failure left the session usable.
  ASSERT_EQ(Orvane_SnapShot(h(), buffer.data(), static_cast<int>(buffer.size()), 1), 1);
  EXPECT_TRUE(buffer == Expected(SceneFrame(*cam_, cam_->FrameCounter() - 1), 8, false, false, true));
}

TEST_F(DeliverySnapshotTest, CaptureModePreparesOnceAndSnapshotsStillDeliver) {
  ASSERT_EQ(Orvane_SetColorMode(h(), 8), 1);
  EXPECT_EQ(Orvane_Capture(h()), 1);
  // Capture answers 1 again when capture mode is already running.
  EXPECT_EQ(Orvane_Capture(h()), 1);
  // The log is cleared after the preparation, so only writes made during the snapshots are checked
  // below.
  cam_->ClearLog();
  std::vector<uint8_t> buffer(static_cast<size_t>(ImageBytes(8)));
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Orvane_SnapShot(h(), buffer.data(), static_cast<int>(buffer.size()), 0), 1);
    EXPECT_TRUE(buffer == Expected(SceneFrame(*cam_, cam_->FrameCounter() - 1), 8, false, false, false));
  }
  // In capture mode the camera is not set up again per snapshot: no pixel
  // depth write (FPGA register 0x3C) reaches it.
  for (const auto& [reg, value] : cam_->FpgaWrites()) EXPECT_NE(reg, 0x3C);
  EXPECT_TRUE(session_->Errors().empty());
}

TEST_F(DeliverySnapshotTest, SnapshotAfterUnplugFailsWithDeviceError) {
  host_->Detach(*cam_);
  // cam_ is cleared because the detached camera must not be used again.
  cam_ = nullptr;
  std::vector<uint8_t> buffer(static_cast<size_t>(ImageBytes(16)));
  EXPECT_EQ(Orvane_SnapShot(h(), buffer.data(), static_cast<int>(buffer.size()), 1), 0);
  // Exactly one error, 2, is queued for the failed snapshot.
  EXPECT_EQ(session_->Errors(), std::vector<int>{2});
}

}  // namespace
}  // namespace orvane::test
