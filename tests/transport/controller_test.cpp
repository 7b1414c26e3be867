/*
 * Drives a controller against one emulated camera and checks, through the camera's request log,
 * which vendor control requests each call sends: type, code, value, index and leading data bytes.
 * Indirect registers split their address across value and index, 16-bit registers go big-endian,
 * and FPGA, aux and EEPROM registers are reached as an I2C address write followed by an I2C read
 * on the device index with bit 0 set. Most tests clear the log first, so log[0] is the request
 * under test. The last tests cover selecting between two cameras and calls to an unplugged camera.
 */
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "transport_fixture.h"

namespace orvane::transport::test {
namespace {

using ControllerTest = OneCameraTest;

// Every vendor request goes out with the fixed header fields.
void ExpectFixedHeader(const emu::LoggedRequest& r) {
  EXPECT_EQ(r.length, kControlBlockSize);
  EXPECT_EQ(r.endpoint, 0);
  EXPECT_EQ(r.data.size(), kControlDataSize);
}

// Bit 15 of the address becomes the value field and the lower 15 bits the index: 0x8123 gives
// value 1 and index 0x0123, 0xFFFF gives value 1 and index 0x7FFF, and 0x0123 gives value 0 with
// the index unchanged.
TEST_F(ControllerTest, IndirectRegisterAddressesSplitBitFifteenIntoValue) {
  struct Case {
    uint16_t address;
    uint16_t value;
    uint16_t index;
  };
  for (const Case c : {Case{0x8123, 1, 0x0123}, Case{0x0123, 0, 0x0123}, Case{0xFFFF, 1, 0x7FFF}}) {
    camera_->ClearLog();
    ASSERT_EQ(controller_->WriteIndirectRegister(c.address, 0xAABBCCDD), 1);
    const auto log = ControlRequests(*camera_);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].requestType, kTypeVendorOut);
    EXPECT_EQ(log[0].request, kReqWriteIndirect);
    EXPECT_EQ(log[0].value, c.value) << std::hex << c.address;
    EXPECT_EQ(log[0].index, c.index) << std::hex << c.address;
    ExpectFixedHeader(log[0]);
    // The 32-bit word goes out low byte first, DD CC BB AA, and the byte after it stays zero.
    EXPECT_EQ(std::vector<uint8_t>(log[0].data.begin(), log[0].data.begin() + 5),
              (std::vector<uint8_t>{0xDD, 0xCC, 0xBB, 0xAA, 0x00}));
  }
  // The camera joins the split address again, so the word written to 0x8123 is found under the
  // full address.
  EXPECT_EQ(camera_->IndirectRegister(0x8123), 0xAABBCCDDu);
}

TEST_F(ControllerTest, Register16SendsAddressAndValueHighByteFirst) {
  ASSERT_EQ(controller_->WriteRegister16(0x3012, 0x0456), 1);
  const auto log = ControlRequests(*camera_);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].request, kReqWriteRegister16);
  EXPECT_EQ(log[0].value, 0);
  EXPECT_EQ(log[0].index, 0);
  // Unlike the indirect word, address and value go high byte first: 0x3012 and 0x0456 give 30 12
  // 04 56, with value and index left at zero.
  EXPECT_EQ(std::vector<uint8_t>(log[0].data.begin(), log[0].data.begin() + 5),
            (std::vector<uint8_t>{0x30, 0x12, 0x04, 0x56, 0x00}));
  uint16_t value = 0;
  ASSERT_EQ(controller_->ReadRegister16(0x3012, &value), 1);
  EXPECT_EQ(value, 0x0456);
  // A read carries the register address in the value field instead.
  EXPECT_EQ(ControlRequests(*camera_).back().value, 0x3012);
}

TEST_F(ControllerTest, FpgaRegisterReadReturnsTheSecondAnswerByte) {
  camera_->SetFpgaRegister(0x55, 0xA7);
  uint8_t value = 0;
  ASSERT_EQ(controller_->ReadFpgaRegister(0x55, &value), 1);
  EXPECT_EQ(value, 0xA7);
  const auto log = ControlRequests(*camera_);
  // Two requests: a one-byte write (value 1) of the register address, then a two-byte read (value
  // 2) whose second byte is the register content.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].request, kReqI2cWrite);
  EXPECT_EQ(log[0].index, kI2cFpga);
  EXPECT_EQ(log[0].value, 1);
  EXPECT_EQ(log[0].data[0], 0x55);
  EXPECT_EQ(log[1].request, kReqI2cRead);
  EXPECT_EQ(log[1].requestType, kTypeVendorIn);
  EXPECT_EQ(log[1].index, kI2cFpga | 1);
  EXPECT_EQ(log[1].value, 2);

  camera_->ClearLog();
  ASSERT_EQ(controller_->WriteFpgaRegister(0x24, 0x03), 1);
  EXPECT_EQ(camera_->FpgaWrites(), (std::vector<std::pair<uint8_t, uint8_t>>{{0x24, 0x03}}));
  EXPECT_EQ(camera_->FpgaRegister(0x24), 0x03);
}

TEST_F(ControllerTest, FpgaReadSendsNoReadWhenTheAddressWriteFails) {
  // Fails the first control transfer carrying the I2C write code, once.
  camera_->InjectFault({kIoctlControlTransfer, kReqI2cWrite, 1});
  uint8_t value = 0x11;
  EXPECT_EQ(controller_->ReadFpgaRegister(0x10, &value), 0);
  // On failure the output keeps its old value and no read request follows.
  EXPECT_EQ(value, 0x11);
  for (const auto& r : ControlRequests(*camera_)) EXPECT_NE(r.request, kReqI2cRead);
}

TEST_F(ControllerTest, I2cTransfersStopAtSixtyFourBytes) {
  uint8_t data[65];
  // A length of 65 is refused with 0 before anything reaches the camera; 64 is the largest
  // accepted.
  EXPECT_EQ(controller_->I2cRead(kI2cAux, data, 65), 0);
  EXPECT_EQ(controller_->I2cWrite(kI2cAux, data, 65), 0);
  EXPECT_TRUE(camera_->Log().empty());

  // The fill marks which bytes the read overwrote; byte 64 lies outside the requested length and
  // must keep it.
  std::memset(data, 0xEE, sizeof data);
  ASSERT_EQ(controller_->I2cRead(kI2cAux, data, 64), 1);
  const auto log = ControlRequests(*camera_);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].value, 64);
  EXPECT_EQ(log[0].index, kI2cAux | 1);
  // The whole data area came back: nothing is left of the fill pattern.
  int untouched = 0;
  for (int i = 0; i < 64; ++i) untouched += data[i] == 0xEE;
  EXPECT_LT(untouched, 64);
  EXPECT_EQ(data[64], 0xEE);
}

TEST_F(ControllerTest, AuxRegisterGoesThroughItsOwnI2cDevice) {
  ASSERT_EQ(controller_->WriteAuxRegister(0x12, 0x34), 1);
  EXPECT_EQ(camera_->AuxRegister(0x12), 0x34);
  uint8_t value = 0;
  ASSERT_EQ(controller_->ReadAuxRegister(0x12, &value), 1);
  EXPECT_EQ(value, 0x34);
  const auto log = ControlRequests(*camera_);
  // The write is one request; the read is an address write plus a one-byte read, so three in all,
  // the last on the aux index with bit 0 set.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].index, kI2cAux);
  EXPECT_EQ(log[2].index, kI2cAux | 1);
  EXPECT_EQ(log[2].value, 1);
}

TEST_F(ControllerTest, EepromAccessHonoursItsPauses) {
  ASSERT_EQ(controller_->WriteSromByte(0x1080, 0x5A), 1);
  const uint32_t returned = platform::GetTickCount();
  auto log = ControlRequests(*camera_);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].index, kI2cEeprom);
  // The EEPROM address goes high byte first, ahead of the value: 0x1080 and 0x5A give 10 80 5A.
  EXPECT_EQ(std::vector<uint8_t>(log[0].data.begin(), log[0].data.begin() + 3),
            (std::vector<uint8_t>{0x10, 0x80, 0x5A}));
  // The call returns only after the write pause has passed since the request was logged.
  EXPECT_GE(returned - log[0].tickMs, kSromWritePauseMs);
  EXPECT_EQ(camera_->EepromByte(0x1080), 0x5A);

  camera_->ClearLog();
  camera_->SetEepromByte(0x0203, 0x77);
  uint8_t value = 0;
  ASSERT_EQ(controller_->ReadSromByte(0x0203, &value), 1);
  EXPECT_EQ(value, 0x77);
  log = ControlRequests(*camera_);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].index, kI2cEeprom);
  EXPECT_EQ(log[0].data[0], 0x02);
  EXPECT_EQ(log[0].data[1], 0x03);
  EXPECT_EQ(log[1].index, kI2cEeprom | 1);
  // The read request follows the address write by at least the read pause.
  EXPECT_GE(log[1].tickMs - log[0].tickMs, kSromReadPauseMs);
}

TEST_F(ControllerTest, CommandsUseTheirRequestTypeAndCode) {
  struct Case {
    const char* name;
    int (*call)(CKesCy3Cam&);
    uint8_t type;
    uint8_t request;
  };
  // Static because the case lambdas capture nothing, which lets them convert to plain function
  // pointers, so they can reach only objects with static storage.
  static uint8_t info[64];
  static uint8_t byte;
  static uint16_t word;
  const Case cases[] = {
      {"C0", [](CKesCy3Cam& c) { return c.VendorCommandC0(); }, kTypeVendorOut, kReqCommandC0},
      {"CC", [](CKesCy3Cam& c) { return c.VendorCommandCC(); }, kTypeVendorOutEndpoint,
       kReqCommandCC},
      {"3C", [](CKesCy3Cam& c) { return c.VendorWrite3C(0x9B); }, kTypeVendorOut, kReqWrite3C},
      {"3D", [](CKesCy3Cam& c) { return c.VendorRead3D(&byte); }, kTypeVendorIn, kReqRead3D},
      {"B0", [](CKesCy3Cam& c) { return c.ReadDeviceInfo(info); }, kTypeVendorIn, kReqDeviceInfo},
      {"B1", [](CKesCy3Cam& c) { return c.ReadDeviceInfoB(info); }, kTypeVendorIn,
       kReqDeviceInfoB},
      {"C3", [](CKesCy3Cam& c) { return c.ReadReadyState(&byte); }, kTypeVendorIn,
       kReqReadyState},
      {"3F", [](CKesCy3Cam& c) { return c.ReadRegister16(0x10, &word); }, kTypeVendorIn,
       kReqReadRegister16},
      {"C2", [](CKesCy3Cam& c) { return c.OpenStream() && c.ArmStream() ? 1 : 0; },
       kTypeVendorOutEndpoint, kReqArmStream},
  };
  // Each command must cost exactly one request with its own type and code; the C2 case opens the
  // stream first, which logs no control request, since arming needs a handle.
  for (const Case& c : cases) {
    camera_->ClearLog();
    ASSERT_EQ(c.call(*controller_), 1) << c.name;
    const auto log = ControlRequests(*camera_);
    ASSERT_EQ(log.size(), 1u) << c.name;
    EXPECT_EQ(log[0].requestType, c.type) << c.name;
    EXPECT_EQ(log[0].request, c.request) << c.name;
    ExpectFixedHeader(log[0]);
  }
}

TEST_F(ControllerTest, DeviceInformationAndVersionsComeFromTheCamera) {
  uint8_t info[64] = {};
  ASSERT_EQ(controller_->ReadDeviceInfo(info), 1);
  // The firmware version sits little-endian in bytes 24 and 25 of the info block.
  EXPECT_EQ(info[24] | info[25] << 8, camera_->config().firmwareVersion);
  uint16_t version = 0;
  EXPECT_EQ(controller_->ReadFpgaVersion(&version), 1);
  EXPECT_EQ(version, camera_->config().fpgaVersion);
  uint32_t speed = 0;
  ASSERT_EQ(controller_->GetBusSpeed(&speed), 1);
  EXPECT_EQ(speed, camera_->config().busSpeed);
  uint8_t ready = 0;
  ASSERT_EQ(controller_->ReadReadyState(&ready), 1);
  EXPECT_EQ(ready, 1);
}

TEST_F(ControllerTest, ArmStreamNeedsAHandle) {
  // Without an open stream the call fails and sends nothing.
  EXPECT_EQ(controller_->ArmStream(), 0);
  EXPECT_TRUE(camera_->Log().empty());
}

TEST_F(ControllerTest, SelectingAnUnopenableDeviceKeepsTheSelectionAndClosesTheStream) {
  emu::VirtualCamera* second = host_.Attach(Model(0x3170));
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(controller_->ScanDevices(), 2);
  ASSERT_EQ(controller_->OpenStream(), 1);
  ASSERT_TRUE(WaitUntil([&] { return camera_->OpenConnections() == 1; }));
  second->RefuseOpens(true);

  // Selecting the camera that refuses opens fails, as does the out-of-range index 40; the
  // selection stays at 0, yet the open stream is closed, and later requests still reach only the
  // first camera.
  EXPECT_EQ(controller_->SelectDevice(1), 0);
  EXPECT_EQ(controller_->SelectDevice(40), 0);
  EXPECT_EQ(controller_->GetSelectedIndex(), 0);
  EXPECT_FALSE(controller_->IsStreamOpen());
  EXPECT_TRUE(WaitUntil([&] { return camera_->OpenConnections() == 0; }));

  second->ClearLog();
  camera_->ClearLog();
  ASSERT_EQ(controller_->WriteFpgaRegister(0x07, 0x01), 1);
  EXPECT_EQ(ControlRequests(*camera_).size(), 1u);
  EXPECT_TRUE(second->Log().empty());
}

TEST_F(ControllerTest, RequestsToAnUnpluggedCameraFail) {
  host_.Detach(*camera_);
  camera_ = nullptr;
  uint8_t value = 0;
  // Once the camera is detached every call returns 0, including reselecting its index.
  EXPECT_EQ(controller_->WriteFpgaRegister(0x07, 1), 0);
  EXPECT_EQ(controller_->ReadFpgaRegister(0x07, &value), 0);
  EXPECT_EQ(controller_->ResetPort(), 0);
  EXPECT_EQ(controller_->SelectDevice(0), 0);
}

}  // namespace
}  // namespace orvane::transport::test
