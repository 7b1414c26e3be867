// Every product of the camera family through the core on its virtual
// model: the start-up reaches the camera, exposure, gain and window take
// effect, a frame is the model's scene, and the capability flags agree with
// what the operations do.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "emu/scene.h"
#include "sensors/sensor_vk7d.h"

namespace orvane::core::test {
namespace {

using Log = std::vector<emu::LoggedRequest>;

// The first start-up step each driver sends, as the camera sees it.
enum class Startup {
  ReadyFlag,        // FPGA register 0x16 read
  GainRead,         // FPGA register 0x92 read (the line-scan start-up)
  FpgaVersion,      // FPGA register 0x10 read (the common camera check)
  SerialLink,       // FPGA register 0x81 read
  GainChip,         // sensor register 0x404 = 8 on the bus (0x48)
  LineLength,       // FPGA 0xA0 = 8
  TextHead,         // FPGA 0xFF = 4, then "n\r\n" byte by byte to 0xB8
  StartupRegister,  // bus write (0x6C) of register 0x003E = 0x0000
};

// How a model's exposure is reached from the core.
enum class Exposure { None, Units, Counts };

struct FamilyCase {
  uint16_t productId;
  int maxWidth, maxHeight;
  Startup startup;
  Exposure exposure;
  bool gain;  // the gain changes the picture
  bool realExposure, blackLevel, cooling, temperature;
};

// clang-format off
const FamilyCase kFamily[] = {
  // id     max size      start-up                  exposure          gain   real   black  cool   temp
  {0x3020, 4608, 3288, Startup::FpgaVersion,     Exposure::None,   false, false, false, false, false},
  {0x3030, 2592, 1944, Startup::FpgaVersion,     Exposure::None,   false, false, false, false, false},
  {0x3040, 3856, 2764, Startup::FpgaVersion,     Exposure::None,   false, false, false, false, false},
  {0x3042, 3856, 2764, Startup::FpgaVersion,     Exposure::None,   false, false, false, false, false},
  {0x3050, 1600, 1200, Startup::FpgaVersion,     Exposure::None,   false, false, false, false, false},
  {0x3090, 2336, 1752, Startup::FpgaVersion,     Exposure::Units,  false, false, false, false, false},
  {0x30B0, 4896, 3264, Startup::FpgaVersion,     Exposure::Units,  false, false, false, false, false},
  {0x30C0, 6576, 4384, Startup::FpgaVersion,     Exposure::Units,  false, false, true,  false, false},
  {0x30F0, 3072, 2048, Startup::FpgaVersion,     Exposure::None,   false, false, false, false, false},
  {0x3100, 1920, 1200, Startup::FpgaVersion,     Exposure::None,   false, false, false, false, false},
  {0x3110, 5520, 3680, Startup::FpgaVersion,     Exposure::None,   false, false, false, false, false},
  {0x3120, 4800, 3520, Startup::FpgaVersion,     Exposure::None,   false, false, false, false, false},
  {0x3130, 1920, 1080, Startup::FpgaVersion,     Exposure::None,   false, false, false, false, false},
  {0x3140, 1280, 1024, Startup::StartupRegister, Exposure::None,   false, false, false, false, false},
  {0x3150,  640,  512, Startup::ReadyFlag,       Exposure::Units,  true,  true,  false, false, false},
  {0x3170,  320,  256, Startup::ReadyFlag,       Exposure::Units,  true,  false, false, false, false},
  {0x3180, 1280, 1024, Startup::TextHead,        Exposure::Counts, true,  false, false, false, false},
  {0x3190,  512, 32768, Startup::GainRead,       Exposure::Units,  true,  false, false, false, false},
  {0x31A0,  256, 32768, Startup::GainRead,       Exposure::Units,  true,  false, false, false, false},
  {0x31B0, 2448, 2048, Startup::SerialLink,      Exposure::None,   false, false, false, false, false},
  {0x31B4, 2448, 2048, Startup::FpgaVersion,     Exposure::None,   false, false, false, false, false},
  {0x31C0, 2048, 1536, Startup::FpgaVersion,     Exposure::None,   false, false, false, false, false},
  {0x31C4, 2048, 1536, Startup::SerialLink,      Exposure::None,   false, false, false, false, false},
  {0x31D0, 1024, 32768, Startup::GainRead,       Exposure::Units,  true,  false, false, false, false},
  {0x31E0, 2048, 2048, Startup::LineLength,      Exposure::Units,  false, true,  false, false, false},
  {0x31F0, 4168, 3062, Startup::SerialLink,      Exposure::None,   false, false, false, false, false},
  {0x3200,  640,  512, Startup::FpgaVersion,     Exposure::Units,  false, false, false, true,  true},
  {0x3210, 2048, 32768, Startup::GainRead,       Exposure::Units,  true,  false, false, false, false},
  {0x3220,  320,  256, Startup::ReadyFlag,       Exposure::Units,  true,  false, false, true,  true},
  {0x3260, 1280, 1024, Startup::FpgaVersion,     Exposure::None,   false, false, false, false, false},
  {0x3270, 1280, 1024, Startup::FpgaVersion,     Exposure::None,   false, false, false, true,  true},
  {0x3280,  640,  512, Startup::FpgaVersion,     Exposure::None,   false, false, false, false, false},
  {0x3290,  640,  512, Startup::FpgaVersion,     Exposure::None,   false, false, false, true,  true},
  {0x32A0, 2448, 2048, Startup::SerialLink,      Exposure::None,   false, false, false, false, false},
  {0x32B0, 1936, 1096, Startup::FpgaVersion,     Exposure::None,   false, false, false, false, false},
  {0x32C0, 1280, 1024, Startup::FpgaVersion,     Exposure::None,   false, false, false, false, false},
  {0x32D0, 4096, 4096, Startup::FpgaVersion,     Exposure::None,   false, false, false, false, false},
  {0x32E0, 2848, 2848, Startup::FpgaVersion,     Exposure::None,   false, false, false, false, false},
  {0x32F0, 2848, 2848, Startup::SerialLink,      Exposure::Units,  false, true,  false, false, false},
  {0x3300, 1440, 1080, Startup::GainChip,        Exposure::Units,  true,  true,  false, false, false},
  {0x3171, 4608, 3288, Startup::FpgaVersion,     Exposure::None,   false, false, false, false, false},  // any other id
};
// clang-format on

bool IsFpgaWrite(const emu::LoggedRequest& r, uint8_t reg, uint8_t value) {
  const auto w = emu::FpgaWriteOf(r);
  return w && w->first == reg && w->second == value;
}

bool IsBusWrite(const emu::LoggedRequest& r, uint8_t address, std::vector<uint8_t> bytes) {
  return r.ioctl == kControlIoctl && r.request == 0x30 && r.index == address &&
         r.value == bytes.size() && r.data.size() >= bytes.size() &&
         std::equal(bytes.begin(), bytes.end(), r.data.begin());
}

bool Contains(const Log& log, const std::function<bool(const emu::LoggedRequest&)>& pred) {
  return std::any_of(log.begin(), log.end(), pred);
}

bool StartupSeen(Startup startup, const Log& log) {
  switch (startup) {
    case Startup::ReadyFlag:
      return Contains(log, [](const auto& r) { return IsFpgaRead(r, 0x16); });
    case Startup::GainRead:
      return Contains(log, [](const auto& r) { return IsFpgaRead(r, 0x92); });
    case Startup::FpgaVersion:
      return Contains(log, [](const auto& r) { return IsFpgaRead(r, 0x10); });
    case Startup::SerialLink:
      return Contains(log, [](const auto& r) { return IsFpgaRead(r, 0x81); });
    case Startup::GainChip:
      return Contains(log, [](const auto& r) { return IsBusWrite(r, 0x48, {0x04, 0x04, 0x08}); });
    case Startup::LineLength:
      return Contains(log, [](const auto& r) { return IsFpgaWrite(r, 0xA0, 8); });
    case Startup::StartupRegister:
      return Contains(log, [](const auto& r) {
        return IsBusWrite(r, 0x6C, {0x00, 0x3E, 0x00, 0x00});
      });
    case Startup::TextHead: {
      std::string sent;
      for (const auto& r : log)
        if (const auto w = emu::FpgaWriteOf(r); w && w->first == 0xB8)
          sent.push_back(static_cast<char>(w->second));
      return Contains(log, [](const auto& r) { return IsFpgaWrite(r, 0xFF, 4); }) &&
             sent.find(std::string("n\r\n\0", 4)) != std::string::npos;
    }
  }
  return false;
}

// The frame as the core hands it out for product `productId`, from the
// frame the camera sent.
std::vector<uint8_t> AsDelivered(uint16_t productId, const std::vector<uint8_t>& sent, int height) {
  if (productId != 0x31E0 || height < 2) return sent;
  // This camera's rows come bottom up with the second-last row first.
  const size_t row = sent.size() / static_cast<size_t>(height);
  std::vector<uint8_t> out(sent.size());
  for (int i = 0; i < height; ++i) {
    const int from = i == 0 ? height - 2 : std::max(height - 1 - i, 0);
    std::memcpy(out.data() + i * row, sent.data() + from * row, row);
  }
  return out;
}

class Family : public CoreOnCamera, public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(Family, OpensOnItsModelAndDeliversItsScene) {
  const FamilyCase& c = GetParam();
  emu::CameraConfig config;
  config.productId = c.productId;
  emu::VirtualCamera& cam = OpenCamera(config);
  ASSERT_EQ(core_->GetProductId(), c.productId);
  EXPECT_TRUE(StartupSeen(c.startup, cam.Log())) << std::hex << c.productId;
  EXPECT_EQ(core_->GetMaxWidth(), c.maxWidth);
  EXPECT_EQ(core_->GetMaxHeight(), c.maxHeight);

  // A small window keeps the frame cheap on the largest sensors. The
  // converter box has no window: its frames are whole.
  const bool converter = c.productId == 0x3130;
  const bool aux = c.productId == 0x3042;
  const int kW = converter ? 1920 : 64, kH = converter ? 1080 : 32;
  if (!converter) {
    ASSERT_EQ(core_->SetCaptureWindow(0, 0, kW, kH, 0), 1) << std::hex << c.productId;
  }

  const emu::SceneParams before = cam.CurrentScene();
  if (c.exposure == Exposure::Units) core_->SetExposure(50);
  if (c.exposure == Exposure::Counts)
    core_->SetExposureCounts(static_cast<int>(before.exposureCounts) + 4000);
  if (c.gain) core_->SetGain(core_->GetGainDefault() + 40);
  ASSERT_EQ(core_->SetPixelDepth(0), 1);  // as a session does before streaming

  ASSERT_EQ(core_->StartStream(kTransferSingle), 1);
  ASSERT_EQ(core_->WaitFrame(5000), kWaitNewFrame) << std::hex << c.productId;
  ASSERT_TRUE(WaitUntil([&] { return !core_->IsStreaming(); }));
  // Some models take the exposure between frames: judged after the frame.
  emu::SceneParams scene = cam.CurrentScene();
  EXPECT_EQ(scene.exposureCounts != before.exposureCounts, c.exposure != Exposure::None)
      << std::hex << c.productId;
  EXPECT_EQ(scene.gain != before.gain, c.gain) << std::hex << c.productId;
  const size_t frameSize = static_cast<size_t>(core_->GetFrameSize());
  EXPECT_EQ(frameSize, static_cast<size_t>(kW) * kH * scene.bytesPerPixel * (converter ? 3 : 1));
  if (aux) {
    // Header-less frames are the scene's rows at the sensor's width, cut
    // at the size asked for.
    const size_t row = size_t{scene.width} * scene.bytesPerPixel;
    scene.height = static_cast<uint32_t>((frameSize + row - 1) / row);
  } else {
    EXPECT_EQ(scene.width, static_cast<uint32_t>(kW));
    EXPECT_EQ(scene.height, static_cast<uint32_t>(kH));
  }
  std::vector<uint8_t> frame(frameSize, 0xEE);
  ASSERT_EQ(core_->CopyLatestFrame(frame.data(), frame.size(), 1), 0);
  bool matched = false;
  for (uint32_t n = 0; n <= cam.FrameCounter() && !matched; ++n) {
    std::vector<uint8_t> sent = emu::RenderFrame(scene, n);
    sent.resize(frameSize);
    matched = AsDelivered(c.productId, sent, kH) == frame;
  }
  EXPECT_TRUE(matched) << std::hex << c.productId;
}

TEST_P(Family, CapabilityFlagsAgreeWithTheOperations) {
  const FamilyCase& c = GetParam();
  emu::CameraConfig config;
  config.productId = c.productId;
  OpenCamera(config);
  // A feature reported supported works; one reported unsupported is never
  // reached by the session, but a real exposure must not pretend either way.
  EXPECT_EQ(core_->IsRealExposureSupported(), c.realExposure) << std::hex << c.productId;
  EXPECT_EQ(core_->SetExposureSeconds(0.004), c.realExposure ? 1 : 0) << std::hex << c.productId;
  EXPECT_EQ(core_->IsBlackLevelSupported(), c.blackLevel) << std::hex << c.productId;
  if (c.blackLevel) {
    EXPECT_EQ(core_->SetBlackLevel(12), 1) << std::hex << c.productId;
  }
  EXPECT_EQ(core_->IsCoolingSupported(), c.cooling) << std::hex << c.productId;
  if (c.cooling) {
    EXPECT_EQ(core_->SetPeltier(1), 1) << std::hex << c.productId;
  }
  EXPECT_EQ(core_->IsTemperatureSupported(), c.temperature) << std::hex << c.productId;
  if (!c.temperature) return;
  // A temperature may come from a monitor that samples while streaming.
  ASSERT_EQ(core_->StartStream(kTransferContinuous), 1);
  double celsius = -1000;
  EXPECT_TRUE(WaitUntil([&] { return core_->GetTemperature(&celsius) == 1; }, 3000))
      << std::hex << c.productId;
  EXPECT_GT(celsius, -60.0);
  EXPECT_LT(celsius, 80.0);
  core_->StopStream();
}

// The text bytes the camera received on the head's transmit register.
std::string TextSent(const Log& log) {
  std::string sent;
  for (const auto& r : log)
    if (const auto w = emu::FpgaWriteOf(r); w && w->first == 0xB8 && r.error == 0)
      sent.push_back(static_cast<char>(w->second));
  return sent;
}

TEST_F(CoreOnCamera, TextHeadTakesGainExposureAndRegistersAsCommands) {
  sensors::CSensorVK7D::ForgetDebugMode();
  emu::CameraConfig config;
  config.productId = 0x3180;
  emu::VirtualCamera& cam = OpenCamera(config);
  cam.ClearLog();
  ASSERT_EQ(core_->SetGain(100), 1);
  ASSERT_EQ(core_->SetExposureCounts(5000), 1);
  ASSERT_EQ(core_->SetTriggerMode(1, 1), 1);
  EXPECT_EQ(TextSent(cam.Log()), std::string("g -v 100\n\0i -v 5000\n\0a -e 6366794\r\n\0"
                                             "q -w x30 x01\n\0q -w x3c x00\n\0q -w x3c x01\n\0",
                                             78));
  // Gain 100 of unity 128, and 5000 counts at 72 per microsecond.
  EXPECT_EQ(cam.CurrentScene().gain, 50u);
  EXPECT_EQ(cam.CurrentScene().exposureCounts, 434u);  // 69.4 us x 6.25

  // The raw text exports reach the head too.
  ASSERT_EQ(core_->SendText("n\r\n", 3), 1);
  char reply[64] = {};
  EXPECT_EQ(core_->ReceiveText(reply, sizeof reply), 16);
  EXPECT_STREQ(reply, "ORVANE-VK7D-CL\r\n");
}

TEST_F(CoreOnCamera, RowLayoutCameraReadsBottomUpInMode8AndCorrectsThroughItsMode) {
  emu::CameraConfig config;
  config.productId = 0x31E0;
  config.romId = 8;  // the camera's stored correction mode
  emu::VirtualCamera& cam = OpenCamera(config);
  ASSERT_EQ(core_->IsInternalCorrectionSupported(), 1);
  EXPECT_EQ(core_->GetInternalCorrection(), 1);  // mode 1 at power-on
  ASSERT_EQ(core_->SetInternalCorrection(0), 1);
  EXPECT_EQ(cam.FpgaRegister(0x90), 0);
  EXPECT_EQ(core_->GetInternalCorrection(), 0);
  ASSERT_EQ(core_->SetInternalCorrection(1), 1);
  EXPECT_EQ(cam.FpgaRegister(0x90), 8);
  EXPECT_EQ(core_->GetInternalCorrection(), 1);

  constexpr int kW = 32, kH = 8;
  ASSERT_EQ(core_->SetCaptureWindow(0, 0, kW, kH, 0), 1);
  ASSERT_EQ(core_->SetPixelDepth(0), 1);
  ASSERT_EQ(core_->StartStream(kTransferSingle), 1);
  ASSERT_EQ(core_->WaitFrame(5000), kWaitNewFrame);
  ASSERT_TRUE(WaitUntil([&] { return !core_->IsStreaming(); }));
  std::vector<uint8_t> frame(kW * kH);
  ASSERT_EQ(core_->CopyLatestFrame(frame.data(), frame.size(), 1), 0);
  bool matched = false;
  for (uint32_t n = 0; n <= cam.FrameCounter() && !matched; ++n) {
    const std::vector<uint8_t> sent = emu::RenderFrame(cam.CurrentScene(), n);
    std::vector<uint8_t> reversed(sent.size());
    for (int row = 0; row < kH; ++row)
      std::memcpy(&reversed[row * kW], &sent[(kH - 1 - row) * kW], kW);
    matched = reversed == frame;
  }
  EXPECT_TRUE(matched);
}

INSTANTIATE_TEST_SUITE_P(Products, Family, ::testing::ValuesIn(kFamily),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) {
                           char name[16];
                           std::snprintf(name, sizeof name, "x%04X", info.param.productId);
                           return std::string(name);
                         });

}  // namespace
}  // namespace orvane::core::test
