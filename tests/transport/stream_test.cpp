/*
 * Tests frame streaming on one camera after the device is prepared and the stream opened. A frame
 * is a header read from the image pipe, then a payload whose length the header carries in bytes 16
 * to 19, read in pieces of at most 0x80000 bytes. A missing header is retried after a stream-reset
 * pulse on an FPGA register, for at most 30 reads, and a timed-out transfer is aborted on the
 * image pipe. Further tests check that non-zero status words fail a transfer, that oversized or
 * unprepared transfers fail before any request, and that unplugging ends a pending read.
 */
#include <future>
#include <vector>

#include "transport_fixture.h"

namespace orvane::transport::test {
namespace {

class StreamTest : public OneCameraTest {
 protected:
  void SetUp() override {
    OneCameraTest::SetUp();
    // PrepareDevice comes first: without it transfers fail, as the test after Release shows.
    ASSERT_EQ(controller_->PrepareDevice(), 1);
    ASSERT_EQ(controller_->OpenStream(), 1);
    // Clearing the log leaves each test only its own requests.
    camera_->ClearLog();
  }

  // Output capacities of the direct pipe reads the camera received.
  std::vector<uint32_t> DirectReads() const {
    std::vector<uint32_t> sizes;
    // Collects the output capacity of each direct pipe read the camera received.
    for (const auto& r : RequestsOf(*camera_, kIoctlDirectTransfer)) sizes.push_back(r.outLength);
    return sizes;
  }

  // Builds a descriptor whose header announces length little-endian in bytes 16 to 19, so
  // ReadFrameData can run without a real header: 0x80001 is stored as 01 00 08 00.
  static FrameDescriptor Announcing(uint32_t length, std::vector<uint8_t>& buffer) {
    FrameDescriptor frame;
    frame.header[16] = static_cast<uint8_t>(length);
    frame.header[17] = static_cast<uint8_t>(length >> 8);
    frame.header[18] = static_cast<uint8_t>(length >> 16);
    frame.header[19] = static_cast<uint8_t>(length >> 24);
    frame.buffer = buffer.data();
    frame.capacity = static_cast<uint32_t>(buffer.size());
    return frame;
  }
};

TEST_F(StreamTest, AFrameIsAHeaderAndItsPayload) {
  std::vector<uint8_t> buffer(320 * 256 * 2);
  FrameDescriptor frame;
  frame.buffer = buffer.data();
  frame.capacity = static_cast<uint32_t>(buffer.size());
  ASSERT_EQ(controller_->ReadFrameHeader(&frame), 1);
  EXPECT_EQ(frame.tag, frame.HeaderTag());
  const uint32_t length = frame.PayloadLength();
  ASSERT_GT(length, 0u);
  ASSERT_EQ(controller_->ReadFrameData(&frame, 3000), 1);
  // The buffer holds 163840 bytes and a longer payload would fail, so after the header the payload
  // comes in one piece.
  EXPECT_EQ(DirectReads(), (std::vector<uint32_t>{kFrameHeaderSize, length}));
  const auto control = ControlRequests(*camera_);
  ASSERT_FALSE(control.empty());
  // Reading the header arms the stream first.
  EXPECT_EQ(control.front().request, kReqArmStream);
  for (const auto& r : RequestsOf(*camera_, kIoctlDirectTransfer)) EXPECT_EQ(r.endpoint, 0x81);
}

TEST_F(StreamTest, PayloadsAreReadInPiecesOfHalfAMebibyte) {
  struct Case {
    uint32_t length;
    std::vector<uint32_t> reads;
  };
  // 0x100000 splits into two pieces of 0x80000, 0x80001 into 0x80000 and 1, and 0x7FFFF stays
  // whole.
  const Case cases[] = {
      {0x100000, {0x80000, 0x80000}},
      {0x80001, {0x80000, 1}},
      {0x7FFFF, {0x7FFFF}},
  };
  std::vector<uint8_t> buffer(0x100000);
  ASSERT_EQ(controller_->ArmStream(), 1);
  for (const Case& c : cases) {
    camera_->ClearLog();
    FrameDescriptor frame = Announcing(c.length, buffer);
    // Only the piece sizes matter here, so the result is ignored.
    controller_->ReadFrameData(&frame, 200);
    EXPECT_EQ(DirectReads(), c.reads) << std::hex << c.length;
  }
}

TEST_F(StreamTest, APayloadLargerThanTheBufferFailsBeforeAnyRequest) {
  std::vector<uint8_t> buffer(1000);
  FrameDescriptor frame = Announcing(1001, buffer);
  // 1001 bytes exceed the 1000-byte buffer, so the call fails before any request.
  EXPECT_EQ(controller_->ReadFrameData(&frame, 3000), 0);
  EXPECT_TRUE(camera_->Log().empty());
}

TEST_F(StreamTest, AMissingHeaderIsRetriedAfterAStreamResetPulse) {
  struct Case {
    uint32_t failures;
    int result;
    size_t pulses;
  };
  // Three failed reads are followed by a fourth that succeeds, with one reset pulse per failure;
  // with 30 failures the call gives up after 30 reads and 30 pulses.
  for (const Case c : {Case{3, 1, 3}, Case{30, 0, 30}}) {
    camera_->ClearLog();
    camera_->InjectFault({kIoctlDirectTransfer, -1, c.failures});
    FrameDescriptor frame;
    EXPECT_EQ(controller_->ReadFrameHeader(&frame), c.result) << c.failures;
    EXPECT_EQ(DirectReads().size(), c.result ? c.failures + 1 : 30u) << c.failures;
    std::vector<std::pair<uint8_t, uint8_t>> pulses;
    for (size_t i = 0; i < c.pulses; ++i) {
      pulses.push_back({kStreamResetRegister, 1});
      pulses.push_back({kStreamResetRegister, 0});
    }
    EXPECT_EQ(camera_->FpgaWrites(), pulses) << c.failures;
    // Dropping leftover faults keeps them out of the next case.
    camera_->ClearFaults();
  }
}

TEST_F(StreamTest, AHeaderThatDoesNotArriveInTimeIsAbortedOnTheImagePipe) {
  camera_->SetFpgaRegister(0x24, 0x01);  // frames only on a trigger
  // The helper waits for the abort and only then fires the trigger, so the header read can succeed
  // only after it has timed out, aborted and pulsed the reset.
  auto trigger = std::async(std::launch::async, [this] {
    const bool aborted = camera_->WaitForRequest(
        [](const emu::LoggedRequest& r) { return r.ioctl == kIoctlAbortPipe; }, 5000).has_value();
    camera_->FireTrigger();
    return aborted;
  });
  FrameDescriptor frame;
  EXPECT_EQ(controller_->ReadFrameHeader(&frame), 1);
  ASSERT_TRUE(trigger.get());
  const auto aborts = RequestsOf(*camera_, kIoctlAbortPipe);
  ASSERT_FALSE(aborts.empty());
  EXPECT_EQ(aborts[0].endpoint, kEndpointImage);
  const auto pulses = camera_->FpgaWrites();
  ASSERT_GE(pulses.size(), 2u);
  EXPECT_EQ(pulses[0], std::make_pair(kStreamResetRegister, uint8_t{1}));
  EXPECT_EQ(pulses[1], std::make_pair(kStreamResetRegister, uint8_t{0}));
}

TEST_F(StreamTest, ATransferWithANonZeroStatusWordFailsAlthoughItsBytesArrived) {
  struct Case {
    uint32_t status;
    uint32_t usbStatus;
  };
  // A non-zero transfer status or USB status fails the call, though all 64 bytes are counted.
  for (const Case c : {Case{5, 0}, Case{0, 7}}) {
    camera_->SetTransferStatus(1, c.status, c.usbStatus);
    ASSERT_EQ(controller_->ArmStream(), 1);
    uint8_t header[64];
    uint32_t bytes = 0;
    EXPECT_EQ(controller_->PipeTransferTimed(controller_->StreamHandle(), header, sizeof header,
                                             kEndpointImage, &bytes, 3000),
              0);
    EXPECT_EQ(bytes, sizeof header);
  }
}

TEST_F(StreamTest, TransfersNeedTheTransferBufferAndARealSize) {
  controller_->Release();
  ASSERT_EQ(controller_->OpenStream(), 1);
  uint8_t data[64];
  uint32_t bytes = 1;
  // With only the stream open, the transfer fails and resets the byte count from 1 to 0.
  EXPECT_EQ(controller_->PipeTransferTimed(controller_->StreamHandle(), data, 64, 0x81, &bytes, 100), 0);
  EXPECT_EQ(bytes, 0u);
  ASSERT_EQ(controller_->PrepareDevice(), 1);
  // One byte over the maximum is refused by both transfer kinds before any request.
  EXPECT_EQ(controller_->PipeTransferTimed(controller_->StreamHandle(), data, kMaxTransferBytes + 1,
                                           0x81, &bytes, 100),
            0);
  EXPECT_EQ(controller_->PipeTransferBuffered(controller_->StreamHandle(), data,
                                              kMaxTransferBytes + 1, 0x81, &bytes),
            0);
  EXPECT_TRUE(RequestsOf(*camera_, kIoctlDirectTransfer).empty());
  EXPECT_TRUE(RequestsOf(*camera_, kIoctlBufferedTransfer).empty());
}

TEST_F(StreamTest, ABufferedTransferThatTimesOutIsAbortedOnTheImagePipe) {
  // Not armed: the camera sends nothing.
  uint8_t data[64];
  uint32_t bytes = 0;
  EXPECT_EQ(controller_->PipeTransferBuffered(controller_->StreamHandle(), data, sizeof data,
                                              kEndpointImage, &bytes),
            0);
  const auto buffered = RequestsOf(*camera_, kIoctlBufferedTransfer);
  // The unarmed camera sends nothing, so the single buffered request times out and is followed by
  // an abort.
  ASSERT_EQ(buffered.size(), 1u);
  EXPECT_EQ(buffered[0].endpoint, kEndpointImage);
  const auto aborts = RequestsOf(*camera_, kIoctlAbortPipe);
  ASSERT_FALSE(aborts.empty());
  EXPECT_EQ(aborts[0].endpoint, kEndpointImage);
}

TEST_F(StreamTest, UnpluggingDuringAReadFailsItAndNothingHangs) {
  camera_->SetFpgaRegister(0x24, 0x01);  // no frame until a trigger that never comes
  ASSERT_EQ(controller_->ArmStream(), 1);
  std::vector<uint8_t> buffer(0x100000);
  FrameDescriptor frame = Announcing(0x100000, buffer);
  // The read runs on its own thread with a 60-second timeout; once its direct transfer is pending,
  // the camera is detached.
  auto read = std::async(std::launch::async, [&] { return controller_->ReadFrameData(&frame, 60000); });
  ASSERT_TRUE(camera_->WaitForRequest(
      [](const emu::LoggedRequest& r) { return r.ioctl == kIoctlDirectTransfer; }, 5000));
  host_.Detach(*camera_);
  camera_ = nullptr;
  // The read must end with 0 within 10 seconds, and later calls fail as well.
  ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(read.get(), 0);
  EXPECT_EQ(controller_->ReadFrameHeader(&frame), 0);
  EXPECT_EQ(controller_->ArmStream(), 0);
}

}  // namespace
}  // namespace orvane::transport::test
