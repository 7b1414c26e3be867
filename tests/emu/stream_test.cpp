// Frame timing, triggers and injected faults of the virtual camera, seen
// through the device channel.
#include <gtest/gtest.h>

#include "channel_helpers.h"
#include "emu/virtual_camera.h"

namespace orvane::emu::test {
namespace {

using platform::DeviceHandle;

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cam = host.Attach({});
    ASSERT_NE(cam, nullptr);
    path = cam->DevicePath();
    handle = DeviceHandle::Open(path, true);
    ASSERT_NE(handle, nullptr);
  }
  void Arm() { ASSERT_EQ(Control(path, 0x42, 0xC2, 0, 0).error, 0u); }

  // Reads one 64-byte header; nothing when none comes within timeoutMs
  // (the read is then aborted and handed back).
  std::optional<std::vector<uint8_t>> ReadHeader(uint32_t timeoutMs) {
    PipeRead r(*handle, 64);
    if (!r.ov.event().Wait(timeoutMs)) {
      Abort(*handle);
      uint32_t bytes;
      handle->GetOverlappedResult(&r.ov, &bytes, true);
      return std::nullopt;
    }
    uint32_t bytes = 0;
    if (handle->GetOverlappedResult(&r.ov, &bytes, false) != 0 || bytes != 64) return std::nullopt;
    return r.buffer;
  }

  DeviceHost host;
  VirtualCamera* cam = nullptr;
  std::string path;
  std::unique_ptr<DeviceHandle> handle;
};

TEST_F(StreamTest, TriggerModeSendsFramesOnlyOnTriggersAndCountsThemInRegister8) {
  ASSERT_EQ(FpgaWrite(path, 0x24, 1), 0u);
  const uint8_t before = FpgaRead(path, 8)[1];
  Arm();
  EXPECT_FALSE(ReadHeader(50).has_value());
  cam->FireTrigger();
  // The counter moves with the trigger, before anything is read.
  EXPECT_EQ(FpgaRead(path, 8)[1], static_cast<uint8_t>(before + 1));
  Arm();
  const auto header = ReadHeader(3000);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(Le32(header->data() + 32), static_cast<uint8_t>(before));
}

TEST_F(StreamTest, TriggerGeneratorProducesFramesPeriodically) {
  ASSERT_EQ(FpgaWrite(path, 0x24, 1), 0u);
  cam->SetTriggerGenerator(5);
  Arm();
  EXPECT_TRUE(ReadHeader(3000).has_value());
  Arm();
  EXPECT_TRUE(ReadHeader(3000).has_value());
  cam->SetTriggerGenerator(0);
}

TEST_F(StreamTest, FreeRunningPeriodFollowsTheFrameRateCap) {
  cam->SetFast(false);
  cam->SetFrameRateCap(1);  // one frame a second
  Arm();
  // The first frame is due at once; the next only after a second.
  ASSERT_TRUE(ReadHeader(3000).has_value());
  Arm();
  EXPECT_FALSE(ReadHeader(100).has_value());
}

TEST_F(StreamTest, StreamResetPulseDisarms) {
  Arm();
  ASSERT_EQ(FpgaWrite(path, 0x6C, 1), 0u);
  ASSERT_EQ(FpgaWrite(path, 0x6C, 0), 0u);
  EXPECT_FALSE(ReadHeader(50).has_value());
  Arm();
  EXPECT_TRUE(ReadHeader(3000).has_value());
}

TEST_F(StreamTest, DroppedFramesAreCountedButNeverSent) {
  ASSERT_EQ(FpgaWrite(path, 0x24, 1), 0u);
  cam->DropFrames(1);
  cam->FireTrigger();
  Arm();
  EXPECT_FALSE(ReadHeader(50).has_value());
  cam->FireTrigger();
  EXPECT_TRUE(ReadHeader(3000).has_value());
  EXPECT_EQ(cam->FrameCounter(), 2u);
}

TEST_F(StreamTest, StalledFrameSendsHeaderButNoPayload) {
  cam->StallFrames(1);
  Arm();
  ASSERT_TRUE(ReadHeader(3000).has_value());
  PipeRead payload(*handle, 0x80000);
  EXPECT_FALSE(payload.ov.event().Wait(50));
  ASSERT_EQ(Abort(*handle), 0u);
  uint32_t bytes = 0;
  EXPECT_EQ(handle->GetOverlappedResult(&payload.ov, &bytes, true),
            platform::kErrorOperationAborted);
}

TEST_F(StreamTest, TruncatedFrameEndsShort) {
  cam->TruncateFrames(1, 1000);
  Arm();
  const auto header = ReadHeader(3000);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(Le32(header->data() + 16), 320u * 256u);  // the header still announces the whole frame
  PipeRead payload(*handle, 0x80000);
  ASSERT_TRUE(payload.ov.event().Wait(3000));
  uint32_t bytes = 0;
  EXPECT_EQ(handle->GetOverlappedResult(&payload.ov, &bytes, false), 0u);
  EXPECT_EQ(bytes, 1000u);
  EXPECT_EQ(cam->FramesServed(), 0u);
}

TEST_F(StreamTest, StatusWordsReachTheTransferHeader) {
  cam->SetTransferStatus(1, 0xC0000001, 0x0000000A);
  Arm();
  PipeRead r(*handle, 64);
  ASSERT_TRUE(r.ov.event().Wait(3000));
  uint32_t bytes = 0;
  EXPECT_EQ(handle->GetOverlappedResult(&r.ov, &bytes, false), 0u);
  EXPECT_EQ(bytes, 64u);
  EXPECT_EQ(r.Status(), 0xC0000001u);
  EXPECT_EQ(r.UsbStatus(), 0x0000000Au);
}

TEST_F(StreamTest, InjectedFailuresHitOnlyTheirCodeAndCount) {
  cam->InjectFault({0x220020, 0xB0, 2, platform::kErrorGenFailure});
  EXPECT_EQ(Control(path, 0xC0, 0xB1, 0, 0).error, 0u);  // another code passes
  EXPECT_EQ(Control(path, 0xC0, 0xB0, 0, 0).error, platform::kErrorGenFailure);
  EXPECT_EQ(Control(path, 0xC0, 0xB0, 0, 0).error, platform::kErrorGenFailure);
  EXPECT_EQ(Control(path, 0xC0, 0xB0, 0, 0).error, 0u);
}

TEST_F(StreamTest, WindowRegistersAndDepthShapeThePayload) {
  // 160 x 120, 16-bit: the frame geometry comes from registers 68/69 and 64/65.
  for (auto [reg, value] :
       std::vector<std::pair<uint8_t, uint8_t>>{{68, 160}, {69, 0}, {64, 120}, {65, 0}, {0x3C, 2}})
    ASSERT_EQ(FpgaWrite(path, reg, value), 0u);
  Arm();
  const auto header = ReadHeader(3000);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(Le32(header->data() + 16), 160u * 120u * 2u);
}

TEST(AuxModelTest, HeaderlessFramesOnEndpoint83) {
  DeviceHost host;
  CameraConfig config;
  config.productId = 0x3042;
  VirtualCamera* cam = host.Attach(config);
  ASSERT_NE(cam, nullptr);
  auto h = DeviceHandle::Open(cam->DevicePath(), true);
  ASSERT_NE(h, nullptr);
  PipeRead r(*h, 4096, 0x83);
  ASSERT_TRUE(r.ov.event().Wait(3000));
  uint32_t bytes = 0;
  EXPECT_EQ(h->GetOverlappedResult(&r.ov, &bytes, false), 0u);
  EXPECT_EQ(bytes, 4096u);
  EXPECT_EQ(cam->FramesServed(), 1u);
}

}  // namespace
}  // namespace orvane::emu::test
