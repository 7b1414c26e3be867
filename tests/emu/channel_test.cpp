// The device channel against the virtual camera host, exercised the way the
// transport uses it.
#include <gtest/gtest.h>
#include <orvane/platform.h>
#include <sys/wait.h>
#include <unistd.h>

#include "channel_helpers.h"
#include "emu/camera_model.h"
#include "emu/virtual_camera.h"
#include "platform/clock.h"

namespace orvane::emu::test {
namespace {

using platform::DeviceHandle;
using platform::Overlapped;

// Fixture with one DeviceHost per test, so every camera attached in a test is detached along with
// the fixture and never leaks into the next test.
class ChannelTest : public ::testing::Test {
 protected:
  DeviceHost host;

  // Attaches a camera with the given settings and returns a reference to it. A failed attach is
  // recorded as a test failure, but the null pointer is still dereferenced.
  VirtualCamera& Attach(CameraConfig config = {}) {
    VirtualCamera* cam = host.Attach(config);
    EXPECT_NE(cam, nullptr);
    return *cam;
  }
  // Opens the camera's device path the way the transport does (the second argument is true here)
  // and records any open error as a failure. The handle is returned even when null, so callers
  // still check it.
  static std::unique_ptr<DeviceHandle> Open(const VirtualCamera& cam) {
    uint32_t error = 0;
    auto h = DeviceHandle::Open(cam.DevicePath(), true, &error);
    EXPECT_EQ(error, platform::kErrorSuccess);
    return h;
  }
};

// Two default cameras and one with its own vendor, product and interface class; enumeration by
// class must keep them apart.
TEST_F(ChannelTest, EnumerationGivesWindowsStylePathsFilteredByClass) {
  Attach();
  Attach();
  CameraConfig other;
  other.productId = 0x3042;
  other.vendorId = 0x1234;
  other.interfaceClass = *platform::Guid::Parse("{00000000-1111-2222-3333-444455556666}");
  Attach(other);

  // Only the two default cameras share kDefaultInterfaceClass, so the third must be absent from
  // this list.
  const auto paths = platform::EnumerateDeviceInterfaces(kDefaultInterfaceClass);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_NE(paths[0], paths[1]);
  for (const auto& p : paths) {
    // The prefix is 12 characters long, so the 4-digit vendor id starts at offset 12. The product
    // id starts at 21, after a 5-character separator.
    EXPECT_EQ(p.substr(0, 12), "\\\\?\\usb#vid_");
    EXPECT_EQ(p.substr(12, 4), "2e1a");
    EXPECT_EQ(p.substr(21, 4), "3170");
    EXPECT_NE(p.find("#{6d3a1f20-4c8b-4e71-9a52-0b7c3e914d68}"), std::string::npos);
  }
  const auto others = platform::EnumerateDeviceInterfaces(other.interfaceClass);
  ASSERT_EQ(others.size(), 1u);
  // The vendor and product ids set in the config appear at the same offsets, showing the path is
  // built from the config.
  EXPECT_EQ(others[0].substr(12, 4), "1234");
  EXPECT_EQ(others[0].substr(21, 4), "3042");
}

TEST_F(ChannelTest, ReplugOnAnotherPortGivesAnotherPath) {
  VirtualCamera& cam = Attach();
  const std::string before = cam.DevicePath();
  // Replug keeps the same VirtualCamera object but gives it a new path, which is read again
  // through DevicePath.
  ASSERT_TRUE(host.Replug(cam));
  const std::string after = cam.DevicePath();
  EXPECT_NE(before, after);
  EXPECT_EQ(platform::EnumerateDeviceInterfaces(kDefaultInterfaceClass),
            std::vector<std::string>{after});
  uint32_t error = 0;
  // The old path no longer resolves at all: open fails with file-not-found, not sharing violation.
  EXPECT_EQ(DeviceHandle::Open(before, false, &error), nullptr);
  EXPECT_EQ(error, platform::kErrorFileNotFound);
  EXPECT_NE(DeviceHandle::Open(after, false, &error), nullptr);
}

TEST_F(ChannelTest, SecondProcessIsRefusedWhileFirstHoldsTheCamera) {
  VirtualCamera& cam = Attach();
  // The first handle stays open in this process for the whole test, which is what makes the
  // child's open collide.
  auto held = Open(cam);
  ASSERT_NE(held, nullptr);
  // Same process: more handles are fine.
  EXPECT_NE(Open(cam), nullptr);

  const std::string path = cam.DevicePath();
  // The child's verdict comes through a pipe, not its exit status, which a
  // sanitizer may take over.
  int fds[2];
  // fds[0] is the read end kept by the parent, and fds[1] is the write end used by the child.
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    uint32_t error = 0;
    auto h = DeviceHandle::Open(path, false, &error);
    // Counts as refused only if the open failed and reported a sharing violation. A failure for
    // any other reason writes 0.
    const uint8_t refused = h == nullptr && error == platform::kErrorSharingViolation ? 1 : 0;
    [[maybe_unused]] ssize_t n = write(fds[1], &refused, 1);
    // _exit skips the atexit handlers and static destructors that the child inherited from the
    // test process.
    _exit(0);
  }
  // Closing the parent's write end lets the read below return 0 instead of blocking if the child
  // exits without writing.
  close(fds[1]);
  uint8_t refused = 0;
  EXPECT_EQ(read(fds[0], &refused, 1), 1);
  close(fds[0]);
  EXPECT_EQ(refused, 1);
  int status = 0;
  // Reaps the child so no zombie process outlives the test. Its status is not inspected.
  ASSERT_EQ(waitpid(child, &status, 0), child);
}

TEST_F(ChannelTest, RefusedOpensLookLikeAnotherProgram) {
  VirtualCamera& cam = Attach();
  // While refusal is on, opens fail with the same sharing-violation code as when another process
  // holds the camera.
  cam.RefuseOpens(true);
  uint32_t error = 0;
  EXPECT_EQ(DeviceHandle::Open(cam.DevicePath(), false, &error), nullptr);
  EXPECT_EQ(error, platform::kErrorSharingViolation);
  cam.RefuseOpens(false);
  EXPECT_NE(Open(cam), nullptr);
}

TEST_F(ChannelTest, FpgaRegisterRoundTripAnswersValueSecond) {
  VirtualCamera& cam = Attach();
  const std::string path = cam.DevicePath();
  // FpgaWrite returns the error code of the request, so 0 means success.
  ASSERT_EQ(FpgaWrite(path, 0x92, 0x55), 0u);
  EXPECT_EQ(cam.FpgaRegister(0x92), 0x55);
  // The register value comes back in byte 1 of the answer. Checking that byte 0 differs guards
  // against a reply that only echoes the value first.
  const auto answer = FpgaRead(path, 0x92);
  EXPECT_EQ(answer[1], 0x55);
  EXPECT_NE(answer[0], 0x55);
  // With the default config the ready register 0x16 reads 1 at once.
  // ReadyStateFollowsTheStartUpDelay shows it reading 0 while a delay is pending.
  EXPECT_EQ(FpgaRead(path, 0x16)[1], 1);  // ready without a start-up delay
}

// One vendor control request, with bRequestType, bRequest, wValue and wIndex, the bytes sent with
// it, and the error it must end with. A value of 0 means success.
struct VendorCase {
  const char* name;
  uint8_t type, request;
  uint16_t value, index;
  std::vector<uint8_t> out;
  uint32_t error;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const VendorCase& c, std::ostream* os) { *os << c.name; }

class VendorRequestTest : public ChannelTest, public ::testing::WithParamInterface<VendorCase> {};

// Every vendor request moves a 102-byte block whatever it asks for. The log records length 102
// even for requests that fail.
TEST_P(VendorRequestTest, AnswersWithTheWholeBlock) {
  const VendorCase& c = GetParam();
  VirtualCamera& cam = Attach();
  const auto r = Control(cam.DevicePath(), c.type, c.request, c.value, c.index, c.out);
  EXPECT_EQ(r.error, c.error);
  if (c.error == 0) {
    // The transferred byte count is only meaningful on success. Failing cases check just the error
    // code.
    EXPECT_EQ(r.bytes, 102u);
  }
  const auto logged = cam.Log();
  // Each Control call must leave exactly one log entry, so the helper does not add extra requests
  // of its own.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].ioctl, kControl);
  EXPECT_EQ(logged[0].requestType, c.type);
  EXPECT_EQ(logged[0].request, c.request);
  EXPECT_EQ(logged[0].value, c.value);
  EXPECT_EQ(logged[0].index, c.index);
  EXPECT_EQ(logged[0].length, 102);
  EXPECT_EQ(logged[0].error, c.error);
}

// Test names come from VendorCase::name, so each name must be unique and a valid identifier. The
// error cases all end with code 31: a read longer than 64 bytes, an absent device at 0x70, request
// 0x30 sent with the read type 0xC0, and unknown request 0x77.
INSTANTIATE_TEST_SUITE_P(
    AllCodes, VendorRequestTest,
    ::testing::Values(VendorCase{"I2cWrite", 0x40, 0x30, 2, 0x5A, {3, 4}, 0},
                      VendorCase{"I2cRead", 0xC0, 0x31, 1, 0x5B, {}, 0},
                      VendorCase{"I2cReadTooLong", 0xC0, 0x31, 65, 0x41, {}, 31},
                      VendorCase{"I2cNoDevice", 0x40, 0x30, 1, 0x70, {0}, 31},
                      VendorCase{"Indirect32Write", 0x40, 0xD0, 1, 0x0123, {1, 2, 3, 4}, 0},
                      VendorCase{"Indirect32Read", 0xC0, 0xD1, 0, 0x8123, {}, 0},
                      VendorCase{"Register16Write", 0x40, 0x3E, 0, 0, {0x30, 0x12, 0x04, 0x56}, 0},
                      VendorCase{"Register16Read", 0xC0, 0x3F, 0x3012, 0, {}, 0},
                      VendorCase{"Write3C", 0x40, 0x3C, 0, 0, {1}, 0},
                      VendorCase{"Read3D", 0xC0, 0x3D, 0, 0, {}, 0},
                      VendorCase{"InfoB0", 0xC0, 0xB0, 0, 0, {}, 0},
                      VendorCase{"InfoB1", 0xC0, 0xB1, 0, 0, {}, 0},
                      VendorCase{"Ready", 0xC0, 0xC3, 0, 0, {}, 0},
                      VendorCase{"CommandC0", 0x40, 0xC0, 0, 0, {}, 0},
                      VendorCase{"Arm", 0x42, 0xC2, 0, 0, {}, 0},
                      VendorCase{"CommandCC", 0x42, 0xCC, 0, 0, {}, 0},
                      VendorCase{"WrongType", 0xC0, 0x30, 1, 0x40, {}, 31},
                      VendorCase{"Unknown", 0xC0, 0x77, 0, 0, {}, 31}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChannelTest, RegisterWindowsAndInformationBlocksHoldWhatWasWritten) {
  VirtualCamera& cam = Attach();
  const std::string path = cam.DevicePath();
  // Address 0x8123 travels as wValue 1 (bit 15) and wIndex 0x0123.
  ASSERT_EQ(Control(path, 0x40, 0xD0, 1, 0x0123, {0x78, 0x56, 0x34, 0x12}).error, 0u);
  // The four data bytes are taken little-endian: 78 56 34 12 gives 0x12345678.
  EXPECT_EQ(cam.IndirectRegister(0x8123), 0x12345678u);
  auto r = Control(path, 0xC0, 0xD1, 0, 0x8123);
  // Reading 0x8123 back returns the low 16 bits little-endian in bytes 0 and 1, so 0x5678 here.
  EXPECT_EQ(r.data[0] | r.data[1] << 8, 0x5678);

  // The 16-bit register write carries the address first as 0x30 0x12 (0x3012), then the value as
  // 0x04 0x56 (0x0456), both high byte first.
  ASSERT_EQ(Control(path, 0x40, 0x3E, 0, 0, {0x30, 0x12, 0x04, 0x56}).error, 0u);
  EXPECT_EQ(cam.Register16(0x3012), 0x0456);
  // The read names the register in wValue, and the value comes back low byte first.
  r = Control(path, 0xC0, 0x3F, 0x3012, 0);
  EXPECT_EQ(r.data[0] | r.data[1] << 8, 0x0456);

  ASSERT_EQ(Control(path, 0x40, 0x3C, 0, 0, {7}).error, 0u);
  EXPECT_EQ(Control(path, 0xC0, 0x3D, 0, 0).data[0], 7);

  // Only the little-endian word at bytes 24 and 25 of the 0xB0 information block is checked here,
  // and it must be above 0x10FF.
  r = Control(path, 0xC0, 0xB0, 0, 0);
  EXPECT_GT(r.data[24] | r.data[25] << 8, 0x10FF);

  // The 0x3020 chip identification at sensor address 0x20.
  ASSERT_EQ(Control(path, 0x40, 0x30, 2, 0x20, {0, 0}).error, 0u);
  // Reads use the write address plus one, as 0x5A/0x5B and 0xA2/0xA3 also show. wValue is the byte
  // count on both sides.
  r = Control(path, 0xC0, 0x31, 2, 0x21);
  EXPECT_EQ(r.data[0], 0x2E);
  EXPECT_EQ(r.data[1], 0x01);
}

TEST_F(ChannelTest, EepromWritesNeedTheirWriteTime) {
  VirtualCamera& cam = Attach();
  const std::string path = cam.DevicePath();
  // The EEPROM is seeded from the config, so byte 0x1080 starts out as romId.
  EXPECT_EQ(cam.EepromByte(0x1080), cam.config().romId);
  // Three bytes: address 0x10 0x80 followed by the data byte 0x5C. wValue 3 matches that length.
  ASSERT_EQ(Control(path, 0x40, 0x30, 3, 0xA2, {0x10, 0x80, 0x5C}).error, 0u);
  // The write's arrival tick comes from the camera's own log, so the timing check below uses the
  // same clock as the entries it is compared with.
  const uint32_t writeTick = cam.Log().back().tickMs;
  EXPECT_EQ(cam.EepromByte(0x1080), 0x5C);
  // While the write cycle runs the chip does not acknowledge. Whether the
  // next request still falls into the cycle depends on how fast it came, so
  // the camera's own arrival times decide what it must have answered.
  cam.ClearLog();
  // This address set may land inside the write cycle. Its result is deliberately not asserted here
  // and is judged from the log below.
  Control(path, 0x40, 0x30, 2, 0xA2, {0x10, 0x80});
  platform::Sleep(14);
  // By 14 ms later the repeated address set must be acknowledged.
  ASSERT_EQ(Control(path, 0x40, 0x30, 2, 0xA2, {0x10, 0x80}).error, 0u);
  platform::Sleep(10);
  EXPECT_EQ(Control(path, 0xC0, 0x31, 1, 0xA3).data[0], 0x5C);
  const auto log = cam.Log();
  ASSERT_GE(log.size(), 2u);
  const uint32_t writeDone = writeTick + emu::kEepromWriteMs;
  // The signed difference survives tick wraparound. For example, an arrival at tick 2 with
  // writeDone at 0xFFFFFFFE gives +4, which is not early.
  const bool early = static_cast<int32_t>(log[0].tickMs - writeDone) < 0;
  EXPECT_EQ(log[0].error, early ? platform::kErrorGenFailure : platform::kErrorSuccess);
  // log[1] is the repeated address set. The read that follows is log[2] and is not examined here.
  EXPECT_EQ(log[1].error, platform::kErrorSuccess);
}

TEST_F(ChannelTest, ReadyStateFollowsTheStartUpDelay) {
  CameraConfig config;
  // A delay of one minute keeps the camera not ready for the whole test, until SetReadyDelay
  // clears it.
  config.readyDelayMs = 60000;
  VirtualCamera& cam = Attach(config);
  EXPECT_EQ(Control(cam.DevicePath(), 0xC0, 0xC3, 0, 0).data[0], 0);
  EXPECT_EQ(FpgaRead(cam.DevicePath(), 0x16)[1], 0);
  // Changing the delay takes effect at once: the next query already answers ready.
  cam.SetReadyDelay(0);
  EXPECT_EQ(Control(cam.DevicePath(), 0xC0, 0xC3, 0, 0).data[0], 1);
  EXPECT_EQ(FpgaRead(cam.DevicePath(), 0x16)[1], 1);
}

TEST_F(ChannelTest, SpeedQueryAndResetsAnswer) {
  VirtualCamera& cam = Attach();
  auto h = Open(cam);
  uint8_t speed[4] = {};
  uint32_t bytes = 0;
  // The same 4-byte buffer serves as input and output. The answer is a little-endian 32-bit value,
  // which must be 4 here.
  ASSERT_EQ(h->IoControl(kSpeed, speed, 4, speed, 4, &bytes), 0u);
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(Le32(speed), 4u);
  // The pipe reset names its endpoint in a single input byte.
  uint8_t ep = 0x81;
  EXPECT_EQ(h->IoControl(kPipeReset, &ep, 1, nullptr, 0, &bytes), 0u);
  EXPECT_EQ(h->IoControl(kPortReset, nullptr, 0, nullptr, 0, &bytes), 0u);
  // An I/O-control code the camera does not know fails with invalid-parameter rather than being
  // ignored.
  EXPECT_EQ(h->IoControl(0x220099, nullptr, 0, nullptr, 0, &bytes),
            platform::kErrorInvalidParameter);
}

TEST_F(ChannelTest, HeaderAndPayloadArriveAfterArming) {
  VirtualCamera& cam = Attach();
  const std::string path = cam.DevicePath();
  ASSERT_EQ(FpgaWrite(path, 0x3C, 2), 0u);  // 16-bit transfer
  auto h = Open(cam);

  // A read started before arming stays pending, and the 50 ms wait must time out.
  PipeRead early(*h, 64);
  ASSERT_EQ(early.started, platform::kErrorIoPending);
  EXPECT_FALSE(early.ov.event().Wait(50));  // nothing before arming
  EXPECT_EQ(Abort(*h), 0u);
  uint32_t bytes = 0;
  // Waiting on the aborted read returns operation-aborted instead of hanging.
  EXPECT_EQ(h->GetOverlappedResult(&early.ov, &bytes, true), platform::kErrorOperationAborted);

  // Vendor request 0xC2 with type 0x42 arms the camera (the "Arm" case above).
  ASSERT_EQ(Control(path, 0x42, 0xC2, 0, 0).error, 0u);
  PipeRead header(*h, 64);
  ASSERT_EQ(header.ov.event().Wait(3000), true);
  ASSERT_EQ(h->GetOverlappedResult(&header.ov, &bytes, false), 0u);
  EXPECT_EQ(bytes, 64u);
  // Header bytes 16 to 19 hold the payload length little-endian: 320 × 256 × 2 = 163840 for 16-bit
  // pixels.
  const uint32_t length = Le32(&header.buffer[16]);
  EXPECT_EQ(length, 320u * 256u * 2u);
  const uint32_t frame = Le32(&header.buffer[36]);
  // Bytes 32 to 35 hold only the low byte of the frame number stored at 36 to 39. For example,
  // frame 0x1234 gives 0x34.
  EXPECT_EQ(Le32(&header.buffer[32]), frame & 0xFF);

  // 0x80000 bytes is far more than 163840, so the read must stop at the frame's end and report
  // exactly its length.
  PipeRead payload(*h, 0x80000);  // one 512 KiB request takes the rest of the frame
  ASSERT_TRUE(payload.ov.event().Wait(3000));
  ASSERT_EQ(h->GetOverlappedResult(&payload.ov, &bytes, false), 0u);
  ASSERT_EQ(bytes, length);
  EXPECT_EQ(payload.Status(), 0u);
  EXPECT_EQ(payload.UsbStatus(), 0u);
  // Trims the unused tail of the 512 KiB buffer so the comparison covers only the frame bytes.
  payload.buffer.resize(bytes);
  EXPECT_EQ(payload.buffer, RenderFrame(cam.CurrentScene(), frame));
  EXPECT_EQ(cam.FramesServed(), 1u);
}

TEST_F(ChannelTest, PayloadReadsInSmallPiecesReassembleTheFrame) {
  VirtualCamera& cam = Attach();
  const std::string path = cam.DevicePath();
  auto h = Open(cam);
  ASSERT_EQ(Control(path, 0x42, 0xC2, 0, 0).error, 0u);
  PipeRead header(*h, 64);
  ASSERT_TRUE(header.ov.event().Wait(3000));
  const uint32_t length = Le32(&header.buffer[16]);
  // Without the 16-bit setting a frame is 320 × 256 = 81920 bytes.
  ASSERT_EQ(length, 320u * 256u);  // 8-bit after power-on
  std::vector<uint8_t> got;
  uint32_t bytes = 0;
  // With 30000-byte pieces this takes three reads, 30000 + 30000 + 21920, and the last one comes
  // back short.
  while (got.size() < length) {
    PipeRead piece(*h, 30000);
    ASSERT_TRUE(piece.ov.event().Wait(3000));
    ASSERT_EQ(h->GetOverlappedResult(&piece.ov, &bytes, false), 0u);
    got.insert(got.end(), piece.buffer.begin(), piece.buffer.begin() + bytes);
  }
  EXPECT_EQ(got, RenderFrame(cam.CurrentScene(), Le32(&header.buffer[36])));
}

TEST_F(ChannelTest, BufferedTransferCarriesHeaderAndData) {
  VirtualCamera& cam = Attach();
  auto h = Open(cam);
  ASSERT_EQ(Control(cam.DevicePath(), 0x42, 0xC2, 0, 0).error, 0u);
  // 38 bytes in front for the request, then room for the 64-byte header. Byte 13 names endpoint
  // 0x81, and the same buffer carries both input and output.
  std::vector<uint8_t> buf(38 + 64);
  buf[13] = 0x81;
  Overlapped ov;
  ASSERT_EQ(h->IoControlAsync(kBuffered, buf.data(), static_cast<uint32_t>(buf.size()), buf.data(),
                              static_cast<uint32_t>(buf.size()), &ov),
            platform::kErrorIoPending);
  uint32_t bytes = 0;
  ASSERT_EQ(h->GetOverlappedResult(&ov, &bytes, true), 0u);
  EXPECT_EQ(bytes, 38u + 64u);
  // The header follows the 38 leading bytes, so its length field sits at 38 + 16. The frame is
  // 8-bit, so the length is 81920.
  EXPECT_EQ(Le32(&buf[38 + 16]), 320u * 256u);
}

TEST_F(ChannelTest, TimedOutReadIsAbortedAndHandedBack) {
  VirtualCamera& cam = Attach();
  auto h = Open(cam);
  PipeRead read(*h, 64);  // never armed: nothing comes
  ASSERT_EQ(read.started, platform::kErrorIoPending);
  uint32_t bytes = 0;
  EXPECT_FALSE(read.ov.event().Wait(100));
  // Asking without waiting on a still-pending read gives io-incomplete, not a failure of the read.
  EXPECT_EQ(h->GetOverlappedResult(&read.ov, &bytes, false), platform::kErrorIoIncomplete);
  // The abort goes on a handle of its own, as the controller sends it.
  auto other = Open(cam);
  ASSERT_EQ(Abort(*other), 0u);
  ASSERT_TRUE(read.ov.event().Wait(3000));
  EXPECT_EQ(h->GetOverlappedResult(&read.ov, &bytes, false), platform::kErrorOperationAborted);
  // An aborted read hands back no bytes.
  EXPECT_EQ(bytes, 0u);
  // Timeout 0 works because the abort entry is already in the log. It shows that Abort targets
  // endpoint 0x81.
  ASSERT_TRUE(cam.WaitForRequest(
      [](const LoggedRequest& r) { return r.ioctl == kAbort && r.endpoint == 0x81; }, 0));
}

TEST_F(ChannelTest, CancelIoHandsBackAndNeverWritesLater) {
  VirtualCamera& cam = Attach();
  auto h = Open(cam);
  // Kept on the heap and never freed during the test, so the buffer stays valid while the check
  // for later writes runs.
  auto read = std::make_unique<PipeRead>(*h, 64);
  // 0xEE marks every byte, so any later write into this buffer would show in the count at the end.
  std::fill(read->buffer.begin(), read->buffer.end(), 0xEE);
  h->CancelIo();
  uint32_t bytes = 0;
  EXPECT_EQ(h->GetOverlappedResult(&read->ov, &bytes, false), platform::kErrorOperationAborted);
  // A frame made available afterwards must not land in the old buffer.
  ASSERT_EQ(Control(cam.DevicePath(), 0x42, 0xC2, 0, 0).error, 0u);
  PipeRead next(*h, 64);
  ASSERT_TRUE(next.ov.event().Wait(3000));
  // The new header completed into next's buffer, and all 64 marker bytes of the cancelled read are
  // untouched.
  EXPECT_EQ(std::count(read->buffer.begin(), read->buffer.end(), 0xEE), 64);
}

TEST_F(ChannelTest, UnplugFailsPendingAndLaterRequestsAtOnce) {
  VirtualCamera& cam = Attach();
  auto h = Open(cam);
  PipeRead read(*h, 64);
  ASSERT_EQ(read.started, platform::kErrorIoPending);
  // Detaching while a read is pending must complete that read. Requests on the still-open handle
  // then fail right away with the same device-not-connected code.
  host.Detach(cam);
  ASSERT_TRUE(read.ov.event().Wait(3000));
  uint32_t bytes = 0;
  EXPECT_EQ(h->GetOverlappedResult(&read.ov, &bytes, false), platform::kErrorDeviceNotConnected);
  uint8_t speed[4];
  EXPECT_EQ(h->IoControl(kSpeed, speed, 4, speed, 4, &bytes), platform::kErrorDeviceNotConnected);
  EXPECT_TRUE(platform::EnumerateDeviceInterfaces(kDefaultInterfaceClass).empty());
}

TEST_F(ChannelTest, LogRecordsEveryRequestInOrder) {
  VirtualCamera& cam = Attach();
  const std::string path = cam.DevicePath();
  // Return values are ignored here. Only the order and content of the log are under test.
  FpgaWrite(path, 0x24, 1);
  FpgaWrite(path, 0x92, 9);
  Control(path, 0xC0, 0xB0, 0, 0);
  auto h = Open(cam);
  uint32_t bytes;
  uint8_t ep = 0x81;
  h->IoControl(kPipeReset, &ep, 1, nullptr, 0, &bytes);
  const auto log = cam.Log();
  ASSERT_EQ(log.size(), 4u);
  // Sequence numbers start at 0 for each camera and rise by one per request, across handles.
  for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].sequence, i);
  EXPECT_EQ(FpgaWriteOf(log[0]), std::make_pair(uint8_t{0x24}, uint8_t{1}));
  EXPECT_EQ(FpgaWriteOf(log[1]), std::make_pair(uint8_t{0x92}, uint8_t{9}));
  EXPECT_EQ(log[2].request, 0xB0);
  EXPECT_EQ(log[3].ioctl, kPipeReset);
  EXPECT_EQ(log[3].endpoint, 0x81);
  // Each entry records the process that sent the request.
  EXPECT_EQ(log[0].pid, getpid());
  EXPECT_EQ(cam.FpgaWrites(), (std::vector<std::pair<uint8_t, uint8_t>>{{0x24, 1}, {0x92, 9}}));
  cam.ClearLog();
  EXPECT_TRUE(cam.Log().empty());
  // After ClearLog a match-all wait finds nothing within 20 ms, since no new request arrives.
  EXPECT_FALSE(cam.WaitForRequest([](const LoggedRequest&) { return true; }, 20).has_value());
}

TEST_F(ChannelTest, AFullLogKeepsTheNewestRequests) {
  CameraConfig config;
  // A limit of 3 entries drops the oldest once more requests arrive.
  config.logLimit = 3;
  VirtualCamera& cam = Attach(config);
  const std::string path = cam.DevicePath();
  // Five writes get sequences 0 to 4. Only 2, 3 and 4 remain, carrying values 3, 4 and 5: sequence
  // i + 2 and value i + 3.
  for (uint8_t value = 1; value <= 5; ++value) FpgaWrite(path, 0x92, value);
  const auto log = cam.Log();
  ASSERT_EQ(log.size(), 3u);
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].sequence, i + 2);
    EXPECT_EQ(FpgaWriteOf(log[i]), std::make_pair(uint8_t{0x92}, static_cast<uint8_t>(i + 3)));
  }
  // A wait still finds what arrives after entries were dropped.
  FpgaWrite(path, 0x92, 6);
  const auto found = cam.WaitForRequest(
      [](const LoggedRequest& r) {
        return FpgaWriteOf(r) == std::make_pair(uint8_t{0x92}, uint8_t{6});
      },
      1000);
  ASSERT_TRUE(found.has_value());
  // Sequence numbers keep counting past dropped entries, so the sixth write is 5.
  EXPECT_EQ(found->sequence, 5u);
}

TEST_F(ChannelTest, ArrivalAndRemovalReachARegisteredWindow) {
  // Device-change notices are delivered as window messages, so the test needs a window to receive
  // them.
  OrvaneHwnd window = OrvanePlatform_CreateMessageWindow();
  ASSERT_NE(window, nullptr);
  auto registration = platform::DeviceNotification::Register(window, kDefaultInterfaceClass);
  ASSERT_NE(registration, nullptr);
  CameraConfig otherClass;
  otherClass.interfaceClass = *platform::Guid::Parse("11111111-2222-3333-4444-555555555555");
  // The other-class camera is attached first. If it produced a notice, that notice would be the
  // first message read below.
  Attach(otherClass);  // not watched: no notice
  VirtualCamera& cam = Attach();
  OrvaneMessage msg{};
  ASSERT_EQ(OrvanePlatform_GetMessage(window, &msg, 3000), 1);
  EXPECT_EQ(msg.message, ORVANE_WM_DEVICECHANGE);
  EXPECT_EQ(msg.wParam, ORVANE_DBT_DEVICEARRIVAL);
  host.Detach(cam);
  ASSERT_EQ(OrvanePlatform_GetMessage(window, &msg, 3000), 1);
  EXPECT_EQ(msg.wParam, ORVANE_DBT_DEVICEREMOVECOMPLETE);
  // Nothing else is queued: one arrival and one removal, and nothing for the unwatched camera.
  EXPECT_EQ(OrvanePlatform_PeekMessage(window, &msg, 1), 0);
  // The registration is released before the window it targets is destroyed.
  registration.reset();
  OrvanePlatform_DestroyWindow(window);
}

}  // namespace
}  // namespace orvane::emu::test
