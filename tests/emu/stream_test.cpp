// Frame timing, triggers and injected faults of the virtual camera, seen
// through the device channel.
#include <gtest/gtest.h>

#include <chrono>

#include "channel_helpers.h"
#include "emu/virtual_camera.h"

namespace orvane::emu::test {
namespace {

using platform::DeviceHandle;

// Each test gets its own DeviceHost with one camera attached using the default configuration, plus
// an overlapped handle to it. Register writes, injected faults and timing changes made by one test
// therefore don't reach the next.
class StreamTest : public ::testing::Test {
 protected:
  // The camera must be attached before its path can be read and the handle opened. A failed ASSERT
  // here skips the test body.
  void SetUp() override {
    cam = host.Attach({});
    ASSERT_NE(cam, nullptr);
    path = cam->DevicePath();
    handle = DeviceHandle::Open(path, true);
    ASSERT_NE(handle, nullptr);
  }
  // Sends vendor request 0xC2 (type 0x42) and expects no error. The tests arm once before each
  // frame they expect to read.
  void Arm() { ASSERT_EQ(Control(path, 0x42, 0xC2, 0, 0).error, 0u); }

  // Reads one 64-byte header; nothing when none comes within timeoutMs
  // (the read is then aborted and handed back).
  std::optional<std::vector<uint8_t>> ReadHeader(uint32_t timeoutMs) {
    PipeRead r(*handle, 64);
    // On a time-out the read is aborted and then waited on with blocking set to true. That way the
    // pending read has completed before r, whose buffer and overlapped structure it uses, is
    // destroyed.
    if (!r.ov.event().Wait(timeoutMs)) {
      Abort(*handle);
      uint32_t bytes;
      handle->GetOverlappedResult(&r.ov, &bytes, true);
      return std::nullopt;
    }
    uint32_t bytes = 0;
    // Anything other than success with exactly 64 bytes is reported as no header.
    if (handle->GetOverlappedResult(&r.ov, &bytes, false) != 0 || bytes != 64) return std::nullopt;
    return r.buffer;
  }

  // Members are destroyed in reverse order, so handle is closed before host goes away.
  DeviceHost host;
  VirtualCamera* cam = nullptr;
  std::string path;
  std::unique_ptr<DeviceHandle> handle;
};

TEST_F(StreamTest, TriggerModeSendsFramesOnlyOnTriggersAndCountsThemInRegister8) {
  // Writing 1 to FPGA register 0x24 makes armed reads wait for a trigger. Element 1 of FpgaRead's
  // reply is the register value.
  ASSERT_EQ(FpgaWrite(path, 0x24, 1), 0u);
  const uint8_t before = FpgaRead(path, 8)[1];
  Arm();
  EXPECT_FALSE(ReadHeader(50).has_value());
  cam->FireTrigger();
  // The counter moves with the trigger, before anything is read.
  EXPECT_EQ(FpgaRead(path, 8)[1], static_cast<uint8_t>(before + 1));
  // The earlier read was aborted, so the test arms again before reading the frame the trigger
  // produced.
  Arm();
  const auto header = ReadHeader(3000);
  ASSERT_TRUE(header.has_value());
  // The word at byte 32 of the header carries the counter value from before the trigger.
  EXPECT_EQ(Le32(header->data() + 32), static_cast<uint8_t>(before));
}

TEST_F(StreamTest, TriggerGeneratorProducesFramesPeriodically) {
  ASSERT_EQ(FpgaWrite(path, 0x24, 1), 0u);
  cam->SetTriggerGenerator(5);
  Arm();
  EXPECT_TRUE(ReadHeader(3000).has_value());
  Arm();
  EXPECT_TRUE(ReadHeader(3000).has_value());
  // The generator is set back to 0 before the fixture is torn down.
  cam->SetTriggerGenerator(0);
}

TEST_F(StreamTest, FreeRunningPeriodFollowsTheFrameRateCap) {
  // Turning fast mode off makes the camera keep real frame timing, so the cap of one frame a
  // second shows as no second header within 100 ms.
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
  // Register 0x6C is pulsed high and then low. After that the earlier Arm no longer yields a
  // frame, and a fresh Arm is needed.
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
  // The counter includes the dropped frame as well as the one that was sent, hence 2.
  EXPECT_EQ(cam->FrameCounter(), 2u);
}

TEST_F(StreamTest, StalledFrameSendsHeaderButNoPayload) {
  cam->StallFrames(1);
  Arm();
  ASSERT_TRUE(ReadHeader(3000).has_value());
  PipeRead payload(*handle, 0x80000);
  // The header arrived, but the 0x80000-byte payload read stays pending. Only the abort completes
  // it, and it then reports kErrorOperationAborted.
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
  // 320 x 256 is the default camera's frame size. The header states the full size even though only
  // 1000 payload bytes follow.
  EXPECT_EQ(Le32(header->data() + 16), 320u * 256u);  // the header still announces the whole frame
  PipeRead payload(*handle, 0x80000);
  ASSERT_TRUE(payload.ov.event().Wait(3000));
  uint32_t bytes = 0;
  EXPECT_EQ(handle->GetOverlappedResult(&payload.ov, &bytes, false), 0u);
  EXPECT_EQ(bytes, 1000u);
  // The short frame completes the read but is not counted as served.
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
  // The injected status words appear in the transfer header of a read that itself succeeds with 64
  // bytes.
  EXPECT_EQ(r.Status(), 0xC0000001u);
  EXPECT_EQ(r.UsbStatus(), 0x0000000Au);
}

TEST_F(StreamTest, InjectedFailuresHitOnlyTheirCodeAndCount) {
  // The fault names request code 0xB0 and a count of 2. The two calls that follow fail, the third
  // passes, and code 0xB1 is never affected.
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
  // All five register writes come before arming, so the frame shape is taken from them: 160 * 120
  // * 2 = 38400 bytes, stated at header byte 16.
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
  // Product 0x3042 is read straight from endpoint 0x83 without an Arm, and the 4096 bytes carry no
  // 64-byte header.
  PipeRead r(*h, 4096, 0x83);
  ASSERT_TRUE(r.ov.event().Wait(3000));
  uint32_t bytes = 0;
  EXPECT_EQ(h->GetOverlappedResult(&r.ov, &bytes, false), 0u);
  EXPECT_EQ(bytes, 4096u);
  EXPECT_EQ(cam->FramesServed(), 1u);
}

}  // namespace
}  // namespace orvane::emu::test

namespace orvane::emu::test {
namespace {

TEST_F(StreamTest, CameraStillStartingSendsNoFrame) {
  // While the ready delay runs, an armed read gets nothing and no frame is served. Setting the
  // delay to 0 lets the next arm deliver.
  cam->SetReadyDelay(60000);
  Arm();
  EXPECT_FALSE(ReadHeader(50).has_value());
  EXPECT_EQ(cam->FramesServed(), 0u);
  cam->SetReadyDelay(0);
  Arm();
  EXPECT_TRUE(ReadHeader(3000).has_value());
}

TEST_F(StreamTest, FrameCounterRunsWithTheClockWhileNothingIsRead) {
  cam->SetFast(false);  // free-running at the 10 ms exposure
  const uint8_t first = FpgaRead(path, 8)[1];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  bool moved = false;
  // Busy-polls register 8 for up to three seconds. With nothing read, FramesServed must still be 0
  // while the counter moves.
  while (!moved && std::chrono::steady_clock::now() < deadline)
    moved = FpgaRead(path, 8)[1] != first;
  EXPECT_TRUE(moved);
  EXPECT_EQ(cam->FramesServed(), 0u);
}

TEST(FamilyModelTest, EveryProductHasItsSensorsGeometryAndColour) {
  struct {
    uint16_t productId;
    uint32_t width, height;
    int32_t bayerMode;
    uint32_t samples;
  } const cases[] = {
      {0x3020, 4608, 3288, 0, 1},  {0x3030, 2592, 1944, 0, 1},  {0x3040, 3840, 2752, 0, 1},
      {0x3042, 640, 480, 0, 1},    {0x3050, 1600, 1200, -1, 1}, {0x3090, 2336, 1752, -1, 1},
      {0x30B0, 4896, 3264, -1, 1}, {0x30C0, 6576, 4384, -1, 1}, {0x30F0, 3072, 2048, -1, 1},
      {0x3100, 1920, 1200, -1, 1}, {0x3110, 5520, 3680, -1, 1}, {0x3120, 4672, 3504, -1, 1},
      {0x3130, 1920, 1080, -1, 3}, {0x3140, 1280, 1024, -1, 1}, {0x3150, 640, 512, -1, 1},
      {0x3170, 320, 256, -1, 1},   {0x3180, 1280, 1024, -1, 1}, {0x3190, 512, 512, -1, 1},
      {0x31A0, 256, 256, -1, 1},   {0x31B0, 2448, 2048, -1, 1}, {0x31B4, 2448, 2048, -1, 1},
      {0x31C0, 2048, 1536, -1, 1}, {0x31C4, 2048, 1536, -1, 1}, {0x31D0, 1024, 1024, -1, 1},
      {0x31E0, 2048, 2048, -1, 1}, {0x31F0, 4160, 3056, -1, 1}, {0x3200, 640, 512, -1, 1},
      {0x3210, 2048, 2048, -1, 1}, {0x3220, 320, 256, -1, 1},   {0x3260, 1280, 1024, -1, 1},
      {0x3270, 1280, 1024, -1, 1}, {0x3280, 640, 512, -1, 1},   {0x3290, 640, 512, -1, 1},
      {0x32A0, 2448, 2048, -1, 1}, {0x32B0, 1936, 1096, -1, 1}, {0x32C0, 1280, 1024, -1, 1},
      {0x32D0, 2048, 2048, -1, 1}, {0x32E0, 2848, 2848, -1, 1}, {0x32F0, 2848, 2848, -1, 1},
      {0x3300, 1440, 1080, -1, 1}, {0x1234, 640, 480, 0, 1},
  };
  // One host serves every case. Each camera is detached before the next product is attached.
  DeviceHost host;
  for (const auto& c : cases) {
    CameraConfig config;
    config.productId = c.productId;
    VirtualCamera* cam = host.Attach(config);
    ASSERT_NE(cam, nullptr);
    const SceneParams scene = cam->CurrentScene();
    EXPECT_EQ(scene.width, c.width) << std::hex << c.productId;
    EXPECT_EQ(scene.height, c.height) << std::hex << c.productId;
    EXPECT_EQ(scene.bayerMode, c.bayerMode) << std::hex << c.productId;
    EXPECT_EQ(scene.samplesPerPixel, c.samples) << std::hex << c.productId;
    host.Detach(*cam);
  }
}

TEST(FamilyModelTest, StartUpFactsOfTheModels) {
  DeviceHost host;
  CameraConfig config;
  config.fpgaVersion = 0x0203;
  config.romId = 5;
  for (uint16_t productId : {0x31F0, 0x31E0, 0x3200, 0x3220, 0x3170}) {
    config.productId = productId;
    VirtualCamera* cam = host.Attach(config);
    ASSERT_NE(cam, nullptr);
    // fpgaVersion 0x0203 shows up as its low byte in register 0x10 and its high byte in register
    // 0x11. romId shows up in EEPROM byte 0x1080.
    EXPECT_EQ(cam->FpgaRegister(0x10), 0x03);
    EXPECT_EQ(cam->FpgaRegister(0x11), 0x02);
    EXPECT_EQ(cam->EepromByte(0x1080), 5);
    // The serial link of the IMX226 camera is up.
    EXPECT_EQ((cam->FpgaRegister(0x81) & 2) != 0, productId == 0x31F0) << std::hex << productId;
    // The cooled cameras have a temperature word in FPGA 4 and 5.
    const uint16_t word = cam->FpgaRegister(4) | cam->FpgaRegister(5) << 8;
    // The word is little-endian, low byte in register 4. Only 0x3200 and 0x3220 report a nonzero
    // value.
    EXPECT_EQ(word, productId == 0x3200   ? 0x0800
                    : productId == 0x3220 ? 0x01FA
                                          : 0)
        << std::hex << productId;
    host.Detach(*cam);
  }
}

TEST(FamilyModelTest, LineLengthCameraReportsWhatItRuns) {
  DeviceHost host;
  CameraConfig config;
  config.productId = 0x31E0;
  VirtualCamera* cam = host.Attach(config);
  ASSERT_NE(cam, nullptr);
  const std::string path = cam->DevicePath();
  // 560 clocks programmed and applied, then reported.
  ASSERT_EQ(FpgaWrite(path, 0xE6, 0x30), 0u);
  ASSERT_EQ(FpgaWrite(path, 0xE7, 0x02), 0u);
  ASSERT_EQ(FpgaWrite(path, 0xA0, 4), 0u);
  ASSERT_EQ(FpgaWrite(path, 0xA0, 8), 0u);
  EXPECT_EQ(FpgaRead(path, 0x20)[1] & 1, 0);
  EXPECT_EQ(FpgaRead(path, 0x66)[1], 0x30);
  EXPECT_EQ(FpgaRead(path, 0x67)[1], 0x02);
  // 100 counts of 560 clocks at 50 MHz: 1.12 ms, in the scene's 6.25 per microsecond.
  ASSERT_EQ(FpgaWrite(path, 0xE2, 100), 0u);
  for (uint8_t reg : {0xE3, 0xE4, 0xE5}) ASSERT_EQ(FpgaWrite(path, reg, 0), 0u);
  EXPECT_EQ(cam->CurrentScene().exposureCounts, 7000u);
}

}  // namespace
}  // namespace orvane::emu::test
