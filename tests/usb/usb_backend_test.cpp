// The libusb backend end to end under umockdev: the SDK, the transport and
// the device channel run unchanged over libusb, whose usbdevfs requests a
// virtual camera answers (usb_camera_bridge.h). Assertions look at what the
// camera received (its request log) and what the SDK delivered.
#include <gtest/gtest.h>
#include <orvane/orvane.h>
#include <orvane/platform.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "emu/scene.h"
#include "platform/device_channel.h"
#include "support/test_env.h"
#include "usb_camera_bridge.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// The family's interface class as a string, in the braces form that ends each device path built by
// UsbPath.
constexpr char kFamilyGuid[] = "{6d3a1f20-4c8b-4e71-9a52-0b7c3e914d68}";
// The same class as a Guid value, the form the enumeration call takes.
const platform::Guid kFamily{
    0x6D3A1F20, 0x4C8B, 0x4E71, {0x9A, 0x52, 0x0B, 0x7C, 0x3E, 0x91, 0x4D, 0x68}};
constexpr int kWidth = 320;
constexpr int kHeight = 256;

// Lets a unique_ptr destroy a platform message window through the platform's own call.
struct WindowDeleter {
  void operator()(OrvaneWindow* w) const { OrvanePlatform_DestroyWindow(w); }
};
using Window = std::unique_ptr<OrvaneWindow, WindowDeleter>;

std::string UsbPath(uint16_t vendor, uint16_t product, int bus, const char* ports) {
  char p[160];
  std::snprintf(p, sizeof p, "\\\\?\\usb#vid_%04x&pid_%04x#bus%03d-port%s#%s", vendor, product, bus,
                ports, kFamilyGuid);
  return p;
}

// The next message of `kind` at `window` within timeoutMs; others are dropped.
bool NextMessage(OrvaneHwnd window, uint32_t kind, OrvaneMessage* out, uint32_t timeoutMs) {
  // One deadline for the whole wait, so messages of other kinds that arrive do not extend it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Each wait is given only the time left; a wait that ends without a message ends the search.
    if (!OrvanePlatform_GetMessage(window, out, static_cast<uint32_t>(left.count()))) return false;
    if (out->message == kind) return true;
  }
}

class UsbTest : public ::testing::Test {
 protected:
  // The test bed needs the umockdev preload, so outside umockdev-wrapper every test of this
  // fixture and its subclasses is skipped.
  void SetUp() override {
    if (!UsbTestbed::Available()) GTEST_SKIP() << "not running under umockdev-wrapper";
    testbed_ = std::make_unique<UsbTestbed>();
    host_ = std::make_unique<emu::DeviceHost>();
  }
  // Bridges are built on references to the host and the test bed, so they go first, then the host,
  // then the test bed.
  void TearDown() override {
    bridges_.clear();
    host_.reset();
    testbed_.reset();
  }

  // A bridge that failed stays in bridges_ so TearDown still destroys it in order; the caller only
  // gets nullptr.
  UsbCameraBridge* Plug(emu::CameraConfig config = {}, UsbDescription d = {}) {
    bridges_.push_back(std::make_unique<UsbCameraBridge>(*testbed_, *host_, config, d));
    return bridges_.back()->ok() ? bridges_.back().get() : nullptr;
  }

  std::unique_ptr<UsbTestbed> testbed_;
  std::unique_ptr<emu::DeviceHost> host_;
  std::vector<std::unique_ptr<UsbCameraBridge>> bridges_;
};

// ---- Enumeration ------------------------------------------------------------

TEST_F(UsbTest, EnumerationListsFamilyCamerasWithTheirVendorInterface) {
  struct Case {
    const char* what;
    UsbDescription d;
    bool listed;
  };
  auto desc = [](uint16_t product, uint8_t cls, std::vector<uint8_t> eps, uint8_t port,
                 uint8_t devnum) {
    UsbDescription d;
    d.productId = product;
    d.interfaceClass = cls;
    d.endpoints = std::move(eps);
    d.bus = 1;
    d.port = port;
    d.devnum = devnum;
    return d;
  };
  // Every case is added, but only the two family members with a vendor-specific interface and
  // endpoint 0x81 are expected in the listing below.
  const Case cases[] = {
      {"target model", desc(0x3170, 0xFF, {0x81}, 4, 10), true},
      {"family member with the second pipe", desc(0x3042, 0xFF, {0x81, 0x83}, 2, 11), true},
      {"not of the family", desc(0x1234, 0xFF, {0x81}, 3, 12), false},
      {"no vendor-specific interface", desc(0x3170, 0x08, {0x81}, 5, 13), false},
      {"no image endpoint", desc(0x3170, 0xFF, {0x82}, 6, 14), false},
  };
  for (const auto& c : cases) ASSERT_FALSE(testbed_->AddDescribedDevice(c.d).empty()) << c.what;

  // Bus and port order.
  const std::vector<std::string> expected = {UsbPath(0x2E1A, 0x3042, 1, "2"),
                                             UsbPath(0x2E1A, 0x3170, 1, "4")};
  EXPECT_EQ(platform::EnumerateDeviceInterfaces(kFamily), expected);
  // Only under the family's interface class.
  EXPECT_TRUE(platform::EnumerateDeviceInterfaces(kBridgeInterfaceClass).empty());
}

TEST_F(UsbTest, VendorFilterFromTheEnvironment) {
  UsbDescription d;
  d.bus = 1;
  d.port = 2;
  d.devnum = 9;
  ASSERT_FALSE(testbed_->AddDescribedDevice(d).empty());
  struct Case {
    const char* vendor;
    size_t listed;
  };
  // A matching vendor and "any" both list the camera, another vendor hides it.
  for (const Case c : {Case{"2e1a", 1}, Case{"04b4", 0}, Case{"any", 1}}) {
    setenv("ORVANE_USB_VENDOR", c.vendor, 1);
    EXPECT_EQ(platform::EnumerateDeviceInterfaces(kFamily).size(), c.listed) << c.vendor;
  }
  // Cleared so that later tests enumerate without a filter; an EXPECT failure above does not skip
  // this line.
  unsetenv("ORVANE_USB_VENDOR");
}

// ---- Requests on a handle ----------------------------------------------------

class UsbHandleTest : public UsbTest {
 protected:
  void SetUp() override {
    UsbTest::SetUp();
    // GTEST_SKIP in the base SetUp only returns from that function, so this fixture has to stop
    // here itself.
    if (IsSkipped()) return;
    bridge_ = Plug();
    ASSERT_NE(bridge_, nullptr);
    cam_ = &bridge_->camera();
    const auto paths = platform::EnumerateDeviceInterfaces(kFamily);
    // The default description puts the camera on bus 2, port 1.
    ASSERT_EQ(paths, std::vector<std::string>{UsbPath(0x2E1A, 0x3170, 2, "1")});
    // Started at 99 so that the check below shows Open really wrote 0.
    uint32_t error = 99;
    handle_ = platform::DeviceHandle::Open(paths[0], true, &error);
    ASSERT_NE(handle_, nullptr) << error;
    EXPECT_EQ(error, 0u);
    // Opening the device sends requests of its own; the log is emptied so each test sees only its
    // requests.
    cam_->ClearLog();
  }
  void TearDown() override {
    // The handle is closed before the base tears the bridge and the test bed down.
    handle_.reset();
    UsbTest::TearDown();
  }

  // A 102-byte control block as the transport builds it.
  static std::vector<uint8_t> Block(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                                    std::vector<uint8_t> data = {}) {
    std::vector<uint8_t> b(102, 0);
    b[0] = type;
    b[1] = request;
    // Value and index go in little-endian: value 3, index 0x40 give bytes 03 00 40 00.
    b[2] = value & 0xFF;
    b[3] = value >> 8;
    b[4] = index & 0xFF;
    b[5] = index >> 8;
    b[6] = 102;
    b[8] = 3;
    // The data offset (38) and length (64) are the fields the buffered-read test checks at 30 and
    // 34.
    b[30] = 38;
    b[34] = 64;
    // Data lands at offset 38; with 102 bytes in all, at most 64 bytes of data fit.
    std::copy(data.begin(), data.end(), b.begin() + 38);
    return b;
  }

  UsbCameraBridge* bridge_ = nullptr;
  emu::VirtualCamera* cam_ = nullptr;
  std::unique_ptr<platform::DeviceHandle> handle_;
};

TEST_F(UsbHandleTest, ControlRequestsReachTheCameraWithTheirFields) {
  // FPGA register 0x24 written to 5, then read back: an I2C write of
  // (register, 0, value) and a write of the register number followed by a read.
  auto write = Block(0x40, 0x30, 3, 0x40, {0x24, 0x00, 0x05});
  uint32_t bytes = 0;
  // The block is both input and output, so the reply comes back in the same 102 bytes.
  ASSERT_EQ(handle_->IoControl(0x220020, write.data(), 102, write.data(), 102, &bytes), 0u);
  EXPECT_EQ(bytes, 102u);
  EXPECT_EQ(cam_->FpgaRegister(0x24), 5);

  // The register number is written first; the read that follows returns that register.
  auto select = Block(0x40, 0x30, 1, 0x40, {0x24});
  ASSERT_EQ(handle_->IoControl(0x220020, select.data(), 102, select.data(), 102, &bytes), 0u);
  auto read = Block(0xC0, 0x31, 2, 0x41);
  ASSERT_EQ(handle_->IoControl(0x220020, read.data(), 102, read.data(), 102, &bytes), 0u);
  EXPECT_EQ(bytes, 102u);
  EXPECT_EQ(read[38 + 1], 5);  // the value is the second byte
  // Both four-byte status words of the reply are zero after a successful request.
  EXPECT_EQ(read[14] | read[15] | read[16] | read[17], 0);
  EXPECT_EQ(read[18] | read[19] | read[20] | read[21], 0);

  // Three entries: the write, the register select and the read, in that order.
  const auto log = cam_->Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].ioctl, 0x220020u);
  EXPECT_EQ(log[0].requestType, 0x40);
  EXPECT_EQ(log[0].request, 0x30);
  EXPECT_EQ(log[0].value, 3);
  EXPECT_EQ(log[0].index, 0x40);
  ASSERT_GE(log[0].data.size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(log[0].data.begin(), log[0].data.begin() + 3),
            (std::vector<uint8_t>{0x24, 0x00, 0x05}));
  EXPECT_EQ(log[2].requestType, 0xC0);
  EXPECT_EQ(log[2].request, 0x31);
}

// Only the two resets reach the camera; the speed query is answered without a request, and an
// unknown code returns 87 without reaching the camera, as the log size of two shows.
TEST_F(UsbHandleTest, ResetsAndSpeedQuery) {
  uint8_t endpoint = 0x81;
  uint32_t bytes = 0;
  EXPECT_EQ(handle_->IoControl(0x22002C, &endpoint, 1, nullptr, 0, &bytes), 0u);
  EXPECT_EQ(handle_->IoControl(0x220030, nullptr, 0, nullptr, 0, &bytes), 0u);
  uint32_t in = 0, speed = 0;
  EXPECT_EQ(handle_->IoControl(0x22004C, &in, 4, &speed, 4, &bytes), 0u);
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(speed, 4u);  // SuperSpeed
  EXPECT_EQ(handle_->IoControl(0x220099, nullptr, 0, nullptr, 0, &bytes), 87u);

  const auto log = cam_->Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].ioctl, 0x22002Cu);
  EXPECT_EQ(log[0].endpoint, 0x81);
  EXPECT_EQ(log[1].ioctl, 0x220030u);
  EXPECT_EQ(bridge_->Stats().clearHalts, 1u);
  EXPECT_EQ(bridge_->Stats().resets, 1u);
}

TEST_F(UsbHandleTest, StalledBulkReadIsHandedBackByThePipeAbort) {
  // The stream is not armed, so the camera sends nothing: the read stalls.
  uint8_t header[38] = {};
  // Byte 13 of the transfer header names the endpoint to read, here the image pipe 0x81.
  header[13] = 0x81;
  std::vector<uint8_t> data(64, 0xEE);
  platform::Overlapped ov;
  ASSERT_EQ(handle_->IoControlAsync(0x22004B, header, 38, data.data(), 64, &ov),
            platform::kErrorIoPending);
  // Waiting until the camera has logged the read makes sure the transfer is really outstanding
  // before the abort is sent.
  ASSERT_TRUE(
      cam_->WaitForRequest([](const emu::LoggedRequest& r) { return r.ioctl == 0x22004B; }, 5000));
  uint32_t bytes = 0;
  // With wait set to false the call only reports; the read is still open.
  EXPECT_EQ(handle_->GetOverlappedResult(&ov, &bytes, false), platform::kErrorIoIncomplete);

  // The abort returns only once the read has been handed back.
  uint8_t endpoint = 0x81;
  // The abort names the same endpoint as the stalled read.
  EXPECT_EQ(handle_->IoControl(0x220044, &endpoint, 1, nullptr, 0, &bytes), 0u);
  EXPECT_EQ(handle_->GetOverlappedResult(&ov, &bytes, false), platform::kErrorOperationAborted);
  EXPECT_TRUE(ov.event().IsSignalled());
  EXPECT_EQ(bridge_->Stats().bulkDiscarded, 1u);
  // The header's status words say so too.
  EXPECT_NE(header[14] | header[15] | header[16] | header[17], 0);
}

TEST_F(UsbHandleTest, DirectReadFillsTheCallersBufferAndStatusWords) {
  // Arm the stream (vendor request 0xC2), then read the 64-byte frame header
  // and the first rows of the payload straight into our buffers.
  auto arm = Block(0x42, 0xC2, 0, 0);
  uint32_t bytes = 0;
  ASSERT_EQ(handle_->IoControl(0x220020, arm.data(), 102, arm.data(), 102, &bytes), 0u);
  uint8_t header[38] = {};
  header[13] = 0x81;
  header[14] = 0x55;  // stale words must be overwritten
  std::vector<uint8_t> frameHeader(64);
  platform::Overlapped ov;
  const uint32_t start = handle_->IoControlAsync(0x22004B, header, 38, frameHeader.data(), 64, &ov);
  // A read may finish at once (0) or stay pending; both are accepted and the event is waited on
  // either way.
  ASSERT_TRUE(start == 0 || start == platform::kErrorIoPending) << start;
  ASSERT_TRUE(ov.event().Wait(5000));
  ASSERT_EQ(handle_->GetOverlappedResult(&ov, &bytes, false), 0u);
  EXPECT_EQ(bytes, 64u);
  EXPECT_EQ(header[14], 0);
  // The payload length is the 24-bit little-endian value at bytes 16 to 18 of the frame header:
  // 320 x 256 gives 81920.
  const uint32_t payload = frameHeader[16] | frameHeader[17] << 8 | frameHeader[18] << 16;
  EXPECT_EQ(payload, static_cast<uint32_t>(kWidth * kHeight));  // 8-bit frames at power-on

  std::vector<uint8_t> rows(payload);
  uint8_t header2[38] = {};
  header2[13] = 0x81;
  // A blocking read of exactly the payload size; the frame number at bytes 36 and 37 of the header
  // picks the frame the scene should produce.
  ASSERT_EQ(handle_->IoControl(0x22004B, header2, 38, rows.data(), payload, &bytes), 0u);
  EXPECT_EQ(bytes, payload);
  const uint32_t number = frameHeader[36] | frameHeader[37] << 8;
  EXPECT_TRUE(rows == emu::RenderFrame(cam_->CurrentScene(), number));
}

TEST_F(UsbHandleTest, BufferedReadFillsTheTransferBufferBehindItsHeader) {
  auto arm = Block(0x42, 0xC2, 0, 0);
  uint32_t bytes = 0;
  ASSERT_EQ(handle_->IoControl(0x220020, arm.data(), 102, arm.data(), 102, &bytes), 0u);
  // Transfer header and data share one buffer: 38 header bytes, then room for the 64-byte frame
  // header.
  std::vector<uint8_t> buffer(38 + 64, 0);
  buffer[13] = 0x81;
  buffer[30] = 38;
  buffer[34] = 64;
  platform::Overlapped ov;
  const uint32_t start =
      handle_->IoControlAsync(0x220024, buffer.data(), 102, buffer.data(), 102, &ov);
  ASSERT_TRUE(start == 0 || start == platform::kErrorIoPending) << start;
  ASSERT_TRUE(ov.event().Wait(5000));
  ASSERT_EQ(handle_->GetOverlappedResult(&ov, &bytes, false), 0u);
  // The byte count covers the header as well as the data, 38 + 64.
  EXPECT_EQ(bytes, 38u + 64u);
  EXPECT_EQ(buffer[30], 38);  // data offset
  EXPECT_EQ(buffer[34], 64);  // data length
  EXPECT_EQ(buffer[14] | buffer[18], 0);
  // The frame header's first word, "FCAM", right behind the transfer header.
  EXPECT_EQ(std::string(buffer.begin() + 38, buffer.begin() + 42), "FCAM");
}

TEST_F(UsbHandleTest, UnplugFailsPendingAndLaterRequestsAsDeviceGone) {
  uint8_t header[38] = {};
  header[13] = 0x81;
  std::vector<uint8_t> data(64);
  platform::Overlapped ov;
  ASSERT_EQ(handle_->IoControlAsync(0x22004B, header, 38, data.data(), 64, &ov),
            platform::kErrorIoPending);
  ASSERT_TRUE(
      cam_->WaitForRequest([](const emu::LoggedRequest& r) { return r.ioctl == 0x22004B; }, 5000));
  // Unplugging while the read is outstanding must complete it, which the event wait below checks.
  bridge_->Unplug();
  ASSERT_TRUE(ov.event().Wait(5000));
  uint32_t bytes = 0;
  EXPECT_EQ(handle_->GetOverlappedResult(&ov, &bytes, false), platform::kErrorDeviceNotConnected);
  auto block = Block(0xC0, 0xC3, 0, 0);
  EXPECT_EQ(handle_->IoControl(0x220020, block.data(), 102, block.data(), 102, &bytes),
            platform::kErrorDeviceNotConnected);
  uint32_t error = 0;
  // Once unplugged, the path names no device at all, and enumeration finds nothing.
  EXPECT_EQ(platform::DeviceHandle::Open(UsbPath(0x2E1A, 0x3170, 2, "1"), false, &error), nullptr);
  EXPECT_EQ(error, platform::kErrorFileNotFound);
  EXPECT_TRUE(platform::EnumerateDeviceInterfaces(kFamily).empty());
}

// ---- The SDK through libusb ----------------------------------------------------

class UsbSdkTest : public UsbTest {
 protected:
  void SetUp() override {
    UsbTest::SetUp();
    if (IsSkipped()) return;
    bridge_ = Plug();
    ASSERT_NE(bridge_, nullptr);
    cam_ = &bridge_->camera();
    notify_.reset(OrvanePlatform_CreateMessageWindow());
    // Zero means the SDK could not start, so every test of this fixture stops here.
    h_ = Orvane_Initialize(notify_.get());
    ASSERT_NE(h_, 0u);
    // No display here: acquisition without a preview window.
    if (Orvane_SetPreviewWindow(h_, nullptr, 0, 0, 0, 0) != 1) Orvane_GetLastError(h_);
  }
  void TearDown() override {
    // The SDK is released while its notification window still exists, and that window is destroyed
    // after.
    if (h_) Orvane_Release(h_);
    notify_.reset();
    UsbTest::TearDown();
  }

  UsbCameraBridge* bridge_ = nullptr;
  emu::VirtualCamera* cam_ = nullptr;
  Window notify_;
  OrvaneHandle h_ = 0;
};

TEST_F(UsbSdkTest, TheCameraIsListedNamedAndASnapshotEqualsTheScene) {
  // Orvane_EnumDevice writes the names into this buffer, one fixed-size entry each, and returns
  // how many cameras it found.
  std::vector<char> names(ORVANE_ENUM_ENTRIES * ORVANE_ENUM_ENTRY_CHARS, '\0');
  ASSERT_EQ(Orvane_EnumDevice(h_, names.data()), 1);
  EXPECT_STREQ(names.data(), "OrvaneVK7A-USB3-T2_01");

  ASSERT_EQ(Orvane_SetColorMode(h_, 8), 1);
  // Rows are padded to a multiple of four bytes: 320 stays 320, 321 would become 324.
  const int stride = (kWidth + 3) & ~3;
  std::vector<uint8_t> buffer(static_cast<size_t>(stride * kHeight));
  ASSERT_EQ(Orvane_SnapShot(h_, buffer.data(), static_cast<int>(buffer.size()), 0), 1)
      << Orvane_GetLastError(h_);
  // The application's buffer holds the rows in camera order (a bottom-up
  // image whose memory starts with the last row, copied out bottom-up).
  const auto scene = emu::RenderFrame(cam_->CurrentScene(), cam_->FrameCounter() - 1);
  for (int row = 0; row < kHeight; ++row) {
    ASSERT_EQ(std::memcmp(buffer.data() + row * stride, scene.data() + row * kWidth, kWidth), 0)
        << "row " << row;
  }
  // It travelled as bulk reads of the image pipe: the frame header, then the payload.
  const auto log = cam_->Log();
  // At least two reads on endpoint 0x81: one for the frame header, one or more for the payload.
  EXPECT_GE(std::count_if(log.begin(), log.end(),
                          [](const emu::LoggedRequest& r) {
                            return r.ioctl == 0x22004B && r.endpoint == 0x81;
                          }),
            2);
  EXPECT_GT(bridge_->Stats().bulkSubmitted, 0u);
}

TEST_F(UsbSdkTest, AStalledFrameIsCancelledAndTheNextSnapshotWorks) {
  ASSERT_EQ(Orvane_SetColorMode(h_, 8), 1);
  std::vector<uint8_t> buffer(static_cast<size_t>(((kWidth + 3) & ~3) * kHeight));
  // The header comes, the payload never: the read is given up after its
  // time-out, which takes the bulk transfer back from libusb.
  cam_->StallFrames(1);
  // The stalled frame fails this snapshot; the check after it shows the transfer was taken back
  // rather than left with libusb.
  EXPECT_EQ(Orvane_SnapShot(h_, buffer.data(), static_cast<int>(buffer.size()), 0), 0);
  EXPECT_GE(bridge_->Stats().bulkDiscarded, 1u);
  EXPECT_EQ(Orvane_SnapShot(h_, buffer.data(), static_cast<int>(buffer.size()), 0), 1)
      << Orvane_GetLastError(h_);
}

TEST_F(UsbSdkTest, PluggingASecondCameraPostsAnArrivalNotice) {
  // A bus and port apart from the first camera's, so that the two do not share a path.
  UsbDescription second;
  second.bus = 3;
  second.port = 2;
  second.devnum = 5;
  ASSERT_NE(Plug({}, second), nullptr);
  OrvaneMessage m{};
  bool arrival = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Each try waits at most 200 ms, and messages of other kinds or other device-change events are
  // passed over until the ten seconds are gone.
  while (!arrival && std::chrono::steady_clock::now() < end)
    arrival = NextMessage(notify_.get(), ORVANE_WM_DEVICECHANGE, &m, 200) &&
              m.wParam == ORVANE_DBT_DEVICEARRIVAL;
  EXPECT_TRUE(arrival);
  std::vector<char> names(ORVANE_ENUM_ENTRIES * ORVANE_ENUM_ENTRY_CHARS, '\0');
  // Both cameras are now listed.
  EXPECT_EQ(Orvane_EnumDevice(h_, names.data()), 2);
}

TEST_F(UsbSdkTest, UnplugDuringPreviewGivesStreamLostAndARemovalNotice) {
  ASSERT_EQ(Orvane_SetColorMode(h_, 8), 1);
  Window cb(OrvanePlatform_CreateMessageWindow());
  std::vector<uint8_t> buffer(static_cast<size_t>(((kWidth + 3) & ~3) * kHeight));
  ASSERT_EQ(Orvane_CallBackPreview(h_, cb.get(), buffer.data(), static_cast<int>(buffer.size()), 1),
            1);
  OrvaneMessage m{};
  // The first frame shows the stream is running before the camera goes away.
  ASSERT_TRUE(NextMessage(cb.get(), ORVANE_WM_FRAME, &m, 5000));

  bridge_->Unplug();
  // The worker ends with one stream-lost notice (wParam 0, code 13).
  bool lost = false;
  // Frame notices keep coming until the loss; at most 100 waits of 100 ms look for the one with
  // wParam 0.
  for (int i = 0; i < 100 && !lost; ++i)
    lost = NextMessage(cb.get(), ORVANE_WM_FRAME, &m, 100) && m.wParam == 0;
  ASSERT_TRUE(lost);
  EXPECT_EQ(m.lParam, 13);
  // The notification window hears of the removal, and of error 13.
  bool removal = false, error13 = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Both notices may arrive in either order, so the loop runs until it has seen both or ten
  // seconds have passed.
  while (!(removal && error13) && std::chrono::steady_clock::now() < end) {
    if (!OrvanePlatform_GetMessage(notify_.get(), &m, 200)) continue;
    if (m.message == ORVANE_WM_DEVICECHANGE && m.wParam == ORVANE_DBT_DEVICEREMOVECOMPLETE)
      removal = true;
    if (m.message == ORVANE_WM_ERROR && m.lParam == 13) error13 = true;
  }
  EXPECT_TRUE(removal);
  EXPECT_TRUE(error13);
  // Run on another thread so that wait_for can check that Close comes back within 20 seconds after
  // the device is gone.
  auto closed = std::async(std::launch::async, [&] { return Orvane_Close(h_); });
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

// ---- The orvane tool through libusb ----------------------------------------------

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  // Little-endian; the top byte is widened to uint32_t first so that a value of 0x80 or more is
  // not shifted into an int's sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

class UsbToolTest : public UsbTest {
 protected:
  void SetUp() override {
    UsbTest::SetUp();
    if (IsSkipped()) return;
    // Paced like hardware, so that a recording stays small.
    emu::CameraConfig config;
    // Frames are limited to 30 per second instead of the emulator's fast mode.
    config.fast = false;
    config.frameRateCap = 30;
    bridge_ = Plug(config);
    ASSERT_NE(bridge_, nullptr);
  }
  // The tool inherits umockdev's preload and test bed from this process.
  RunResult Run(const std::vector<std::string>& args) {
    // Each run gets its own configuration directory so that no saved settings from elsewhere take
    // part.
    return RunTool(args, {{"XDG_CONFIG_HOME", config_}});
  }
  std::string File(const std::string& name) const { return files_ + "/" + name; }

  UsbCameraBridge* bridge_ = nullptr;
  // Both directories are made when the fixture is built, before SetUp runs.
  std::string config_ = MakeTempDir("config");
  std::string files_ = MakeTempDir("files");
};

TEST_F(UsbToolTest, ListAndInfoShowTheUsbCamera) {
  const RunResult list = Run({"list"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(list.out, "0  OrvaneVK7A-USB3-T2_01\n");

  const RunResult info = Run({"info"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("camera:              0  OrvaneVK7A-USB3-T2_01\n"), std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("sensor:              320 x 256"), std::string::npos) << info.out;
  // The FPGA version and the controller's information block were read over USB.
  const auto log = bridge_->camera().Log();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const emu::LoggedRequest& r) {
    // A 0xB0 control request that the camera answered without error shows the tool read the
    // camera's information over USB.
    return r.ioctl == 0x220020 && r.request == 0xB0 && r.error == 0;
  }));
}

TEST_F(UsbToolTest, ACameraHeldByThisProcessIsListedAsInUseByAnother) {
  uint32_t error = 0;
  // Held open by this process, the camera cannot be claimed by the tool.
  auto held = platform::DeviceHandle::Open(UsbPath(0x2E1A, 0x3170, 2, "1"), false, &error);
  ASSERT_NE(held, nullptr) << error;
  const RunResult list = Run({"list"});
  EXPECT_EQ(list.exitCode, 0) << list.err;
  // Not offered for selection, but named as busy.
  EXPECT_EQ(list.out, "-  camera at port bus002-port1  (in use by another program)\n");
  EXPECT_GE(bridge_->Stats().claimsRefused, 1u);
  held.reset();
  // Once the handle is closed the tool can claim the camera again and offers it as camera 0.
  EXPECT_EQ(Run({"list"}).out, "0  OrvaneVK7A-USB3-T2_01\n");
}

TEST_F(UsbToolTest, ACameraThisUserMayNotOpenIsListedWithTheRuleThatFixesIt) {
  // The emulated node refuses this user: read-only for its owner, or, for
  // root (who may open anything), the tool runs as an unprivileged user.
  const std::string bed = std::getenv("UMOCKDEV_DIR");
  const std::string node = bed + "/dev/bus/usb/002/003";
  std::vector<std::string> args = {ORVANE_TOOL, "list"};
  const std::string config = MakeTempDir("config-unprivileged");
  const std::string devices = MakeTempDir("usb-unprivileged");
  // Root may open any node, so the tool is started as an unprivileged user instead; the
  // directories it needs are opened to all users.
  if (getuid() == 0) {
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no setpriv to drop root rights";
    for (const auto& dir : {bed, config, devices})
      fs::permissions(dir, fs::perms::all, fs::perm_options::add);
    // The test bed's sockets (umockdev's, not the device node) stay reachable.
    for (const auto& e : fs::recursive_directory_iterator(bed))
      if (e.is_directory() || e.is_socket())
        fs::permissions(e.path(), fs::perms::all, fs::perm_options::add);
    // setpriv goes in front of the tool and its arguments, with new user and group ids and no
    // supplementary groups.
    args.insert(args.begin(),
                {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  } else {
    // Read-only even for its owner, the node cannot be opened for the read and write the tool
    // needs.
    fs::permissions(node, fs::perms::owner_read, fs::perm_options::replace);
  }
  ChildProcess child(args, {{"XDG_CONFIG_HOME", config}, {"ORVANE_USB_DIR", devices}});
  // The tool must still exit with 0; the refusal appears only in its output.
  ASSERT_EQ(child.Wait(30000), 0) << child.err();
  EXPECT_EQ(child.out(),
            "USB camera 2e1a:3170 on bus 002 port 1 cannot be opened: permission denied. "
            "Install the udev rule 60-orvane.rules (cmake --install puts it in place), reload "
            "the rules and plug the camera in again.\nno camera attached\n");
}

TEST_F(UsbToolTest, SnapAndRecordWriteTheirFiles) {
  const RunResult snap = Run({"snap", "--depth", "8", File("a.png")});
  ASSERT_EQ(snap.exitCode, 0) << snap.err;
  EXPECT_NE(snap.out.find("saved 320 x 256, 8-bit"), std::string::npos) << snap.out;
  const auto png = ReadFile(File("a.png"));
  ASSERT_GE(png.size(), 4u);
  // A PNG file starts with byte 0x89 and the letters "PNG".
  EXPECT_EQ(std::string(png.begin(), png.begin() + 4), "\x89PNG");

  const uint64_t before = bridge_->camera().FramesServed();
  const RunResult rec = Run({"record", "--duration", "1", "--depth", "8", File("a.avi")});
  ASSERT_EQ(rec.exitCode, 0) << rec.err;
  const auto avi = ReadFile(File("a.avi"));
  ASSERT_GT(avi.size(), 232u);
  EXPECT_EQ(std::string(avi.begin(), avi.begin() + 4), "RIFF");
  // A finished AVI file holds its size minus the eight bytes of the RIFF header at offset 4.
  EXPECT_EQ(U32(avi, 4), avi.size() - 8);  // finished: the size is patched in
  // In the standard AVI layout, offset 48 holds the main header's total frame count.
  const uint32_t frames = U32(avi, 48);
  EXPECT_GT(frames, 0u);
  // No frame the camera did not send.
  EXPECT_LE(frames, bridge_->camera().FramesServed() - before);
}

}  // namespace
}  // namespace orvane::test
