// The device channel under load: requests from several threads at once on
// shared and private handles, completion blocks and buffers freed the moment
// their request is seen complete, cancellation and unplugging while requests
// are pending. Built with ThreadSanitizer or AddressSanitizer these tests
// catch any completion block, event or buffer the channel touches after its
// owner was allowed to let it go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "emu/virtual_camera.h"
#include "platform/device_channel.h"
#include "transport/fx3_api.h"
#include "transport/kes_cy3_cam.h"

namespace orvane::transport::test {
namespace {

using platform::DeviceHandle;
using platform::kErrorDeviceNotConnected;
using platform::kErrorIoPending;
using platform::kErrorOperationAborted;
using platform::kErrorSuccess;
using platform::Overlapped;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kRounds = 150;
#else
constexpr int kRounds = 500;
#endif
constexpr int kThreads = 4;
constexpr int kPendingReads = 16;
// Far beyond any answer of a virtual camera; only reached when the channel
// lost a completion.
constexpr uint32_t kLostMs = 10000;
// What the camera answers a speed query with: every byte distinct, so that a
// torn or misdirected answer shows.
constexpr uint32_t kSpeedCode = 0xA5C30104;
// Output size of the synchronous reads, to find them in the camera's log.
constexpr uint32_t kSyncReadSize = 77;

// A direct pipe read's input: a transfer header naming the image pipe.
std::unique_ptr<TransferHeader> ImageReadHeader() {
  auto header = std::make_unique<TransferHeader>();
  header->endpoint = kEndpointImage;
  return header;
}

// An overlapped request with its block and buffers on the heap, so that the
// sanitizers see every access after they are freed.
struct AsyncRead {
  std::unique_ptr<Overlapped> overlapped = std::make_unique<Overlapped>();
  std::unique_ptr<TransferHeader> header = ImageReadHeader();
  std::vector<uint8_t> data = std::vector<uint8_t>(kFrameHeaderSize);
  uint32_t started = 0;

  void Start(DeviceHandle& handle) {
    started = handle.IoControlAsync(kIoctlDirectTransfer, header.get(), kTransferHeaderSize,
                                    data.data(), static_cast<uint32_t>(data.size()),
                                    overlapped.get());
  }
};

class ChannelStressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emu::CameraConfig config;
    config.busSpeed = kSpeedCode;
    camera_ = host_.Attach(config);
    ASSERT_NE(camera_, nullptr);
  }

  std::unique_ptr<DeviceHandle> Open() {
    uint32_t error = 0;
    auto handle = DeviceHandle::Open(camera_->DevicePath(), true, &error);
    EXPECT_NE(handle, nullptr) << error;
    return handle;
  }

  size_t Logged(uint32_t ioctl) const {
    size_t n = 0;
    for (const emu::LoggedRequest& r : camera_->Log()) n += r.ioctl == ioctl;
    return n;
  }

  // Blocks until the camera has received a synchronous read.
  bool SyncReadArrived() {
    return camera_
        ->WaitForRequest(
            [](const emu::LoggedRequest& r) {
              return r.ioctl == kIoctlDirectTransfer && r.outLength == kSyncReadSize;
            },
            kLostMs)
        .has_value();
  }

  emu::DeviceHost host_;
  emu::VirtualCamera* camera_ = nullptr;
};

// The answer of a synchronous speed query; 0 when it failed.
uint32_t SyncSpeed(DeviceHandle& handle) {
  uint32_t in = 0;
  uint32_t out = 0;
  uint32_t bytes = 0;
  const uint32_t error = handle.IoControl(kIoctlGetSpeed, &in, sizeof in, &out, sizeof out, &bytes);
  return error == kErrorSuccess && bytes == sizeof out ? out : 0;
}

// An overlapped speed query whose block and buffers are freed the moment the
// request is seen complete: through its event, or through a waiting result
// query. 0 when it failed.
uint32_t AsyncSpeed(DeviceHandle& handle, bool throughEvent) {
  auto overlapped = std::make_unique<Overlapped>();
  auto in = std::make_unique<uint32_t>(0);
  auto out = std::make_unique<uint32_t>(0);
  uint32_t error = handle.IoControlAsync(kIoctlGetSpeed, in.get(), sizeof *in, out.get(),
                                         sizeof *out, overlapped.get());
  uint32_t bytes = 0;
  if (error == kErrorIoPending && throughEvent) {
    if (!overlapped->event().Wait(kLostMs)) return 0;
    overlapped.reset();  // the reported hazard: the block goes as soon as it is signalled
    return *out;
  }
  if (error == kErrorIoPending) error = handle.GetOverlappedResult(overlapped.get(), &bytes, true);
  overlapped.reset();
  return error == kErrorSuccess && bytes == sizeof *out ? *out : 0;
}

TEST_F(ChannelStressTest, BlocksFreedTheMomentTheyCompleteOnSharedAndOwnHandles) {
  auto shared = Open();
  ASSERT_NE(shared, nullptr);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Half the threads share one handle, the others have their own.
      std::unique_ptr<DeviceHandle> own = t % 2 ? Open() : nullptr;
      DeviceHandle* handle = own ? own.get() : shared.get();
      if (!handle) {
        wrong += kRounds;
        return;
      }
      for (int i = 0; i < kRounds; ++i) {
        wrong += SyncSpeed(*handle) != kSpeedCode;
        wrong += AsyncSpeed(*handle, true) != kSpeedCode;
        wrong += AsyncSpeed(*handle, false) != kSpeedCode;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(Logged(kIoctlGetSpeed), size_t{3} * kThreads * kRounds);
}

TEST_F(ChannelStressTest, CancelHandsEveryRequestBackBeforeItReturns) {
  auto handle = Open();
  ASSERT_NE(handle, nullptr);
  // The stream is never armed: image reads stay pending until taken back.
  for (int round = 0; round < kRounds / 10; ++round) {
    std::vector<AsyncRead> reads(kPendingReads);
    for (AsyncRead& r : reads) {
      r.Start(*handle);
      ASSERT_EQ(r.started, kErrorIoPending);
    }
    uint32_t syncError = kErrorSuccess;
    std::thread blocked([&] {
      auto header = ImageReadHeader();
      std::vector<uint8_t> data(kSyncReadSize);
      uint32_t bytes = 0;
      syncError = handle->IoControl(kIoctlDirectTransfer, header.get(), kTransferHeaderSize,
                                    data.data(), kSyncReadSize, &bytes);
    });
    const bool arrived = SyncReadArrived();
    handle->CancelIo();
    for (AsyncRead& r : reads) {
      uint32_t bytes = 1;
      EXPECT_TRUE(r.overlapped->event().IsSignalled());
      EXPECT_EQ(handle->GetOverlappedResult(r.overlapped.get(), &bytes, false),
                kErrorOperationAborted);
      EXPECT_EQ(bytes, 0u);
    }
    blocked.join();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(syncError, kErrorOperationAborted);
    camera_->ClearLog();
  }
}

TEST_F(ChannelStressTest, APendingBlockDestroyedIsTakenBackBeforeItsBuffersGo) {
  auto handle = Open();
  ASSERT_NE(handle, nullptr);
  for (int round = 0; round < kRounds / 10; ++round) {
    std::vector<AsyncRead> reads(kPendingReads);
    for (AsyncRead& r : reads) r.Start(*handle);
    // Each destructor cancels its own request and waits for it; the buffers
    // are freed right after.
    reads.clear();
  }
  // Arming now would serve any read the camera still held into freed memory;
  // instead the next read is the first to get the frame header.
  ControlBlock arm;
  arm.header.requestType = kTypeVendorOutEndpoint;
  arm.header.request = kReqArmStream;
  arm.header.length = kControlBlockSize;
  arm.header.timeout = kControlTimeoutSeconds;
  arm.header.dataOffset = kTransferHeaderSize;
  arm.header.dataLength = kControlDataSize;
  uint32_t bytes = 0;
  ASSERT_EQ(handle->IoControl(kIoctlControlTransfer, &arm, kControlBlockSize, &arm,
                              kControlBlockSize, &bytes),
            kErrorSuccess);
  AsyncRead read;
  read.Start(*handle);
  ASSERT_TRUE(read.started == kErrorIoPending || read.started == kErrorSuccess);
  ASSERT_EQ(handle->GetOverlappedResult(read.overlapped.get(), &bytes, true), kErrorSuccess);
  EXPECT_EQ(bytes, kFrameHeaderSize);
  EXPECT_EQ(SyncSpeed(*handle), kSpeedCode);
}

TEST_F(ChannelStressTest, CancelWhileOtherThreadsKeepIssuing) {
  auto handle = Open();
  ASSERT_NE(handle, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<int> answered{0};
  std::vector<std::thread> issuers;
  for (int t = 0; t < 2; ++t) {
    issuers.emplace_back([&, t] {
      while (!stop) {
        wrong += (t ? AsyncSpeed(*handle, true) : SyncSpeed(*handle)) != kSpeedCode;
        ++answered;
      }
    });
  }
  for (int i = 0; i < kRounds / 5; ++i) {
    AsyncRead read;
    read.Start(*handle);
    handle->CancelIo();
    uint32_t bytes = 0;
    EXPECT_EQ(handle->GetOverlappedResult(read.overlapped.get(), &bytes, false),
              kErrorOperationAborted);
  }
  // The issuers get a few more answers in, whatever the scheduling.
  const int enough = answered + 2 * kThreads;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLostMs);
  while (answered < enough && std::chrono::steady_clock::now() < limit)
    std::this_thread::yield();
  EXPECT_GE(answered.load(), enough);
  stop = true;
  for (auto& thread : issuers) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ChannelStressTest, UnplugFailsPendingAndLaterRequestsOnEveryThread) {
  std::vector<std::unique_ptr<DeviceHandle>> handles;
  for (int t = 0; t < kThreads; ++t) {
    handles.push_back(Open());
    ASSERT_NE(handles.back(), nullptr);
  }
  // Every thread leaves reads pending, then blocks in a synchronous one.
  std::vector<std::vector<AsyncRead>> reads(kThreads);
  std::vector<uint32_t> syncErrors(kThreads, kErrorSuccess);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    reads[t].resize(kPendingReads);
    for (AsyncRead& r : reads[t]) r.Start(*handles[t]);
    threads.emplace_back([&, t] {
      auto header = ImageReadHeader();
      std::vector<uint8_t> data(kSyncReadSize);
      uint32_t bytes = 0;
      syncErrors[t] = handles[t]->IoControl(kIoctlDirectTransfer, header.get(),
                                            kTransferHeaderSize, data.data(), kSyncReadSize,
                                            &bytes);
    });
  }
  const bool allArrived = camera_
                              ->WaitForRequest(
                                  [&](const emu::LoggedRequest& r) {
                                    return r.sequence + 1 >= static_cast<uint64_t>(kThreads) *
                                                                 (kPendingReads + 1);
                                  },
                                  kLostMs)
                              .has_value();
  host_.Detach(*camera_);
  camera_ = nullptr;
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(allArrived);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(syncErrors[t], kErrorDeviceNotConnected) << t;
    for (AsyncRead& r : reads[t]) {
      ASSERT_TRUE(r.overlapped->event().Wait(kLostMs));
      uint32_t bytes = 1;
      EXPECT_EQ(handles[t]->GetOverlappedResult(r.overlapped.get(), &bytes, false),
                kErrorDeviceNotConnected);
      EXPECT_EQ(bytes, 0u);
    }
    reads[t].clear();
    // Refused at once from now on, synchronous or not.
    uint32_t in = 0;
    uint32_t out = 0;
    uint32_t bytes = 1;
    EXPECT_EQ(handles[t]->IoControl(kIoctlGetSpeed, &in, sizeof in, &out, sizeof out, &bytes),
              kErrorDeviceNotConnected);
    EXPECT_EQ(bytes, 0u);
    AsyncRead late;
    late.Start(*handles[t]);
    EXPECT_EQ(late.started, kErrorDeviceNotConnected);
  }
}

}  // namespace
}  // namespace orvane::transport::test
