// Shared set-up for the transport tests: a host of virtual cameras in this
// test process's private device directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "emu/virtual_camera.h"
#include "platform/clock.h"
#include "transport/kes_cy3_cam.h"

namespace orvane::transport::test {

inline emu::CameraConfig Model(uint16_t productId, int port = -1) {
  emu::CameraConfig config;
  config.productId = productId;
  config.port = port;
  return config;
}

// Waits up to timeoutMs for `condition`, looking again every millisecond.
inline bool WaitUntil(const std::function<bool()>& condition, uint32_t timeoutMs = 2000) {
  const uint32_t start = platform::GetTickCount();
  while (!condition()) {
    if (platform::GetTickCount() - start > timeoutMs) return false;
    platform::Sleep(1);
  }
  return true;
}

// Control requests (endpoint 0) a camera logged, in order.
inline std::vector<emu::LoggedRequest> ControlRequests(const emu::VirtualCamera& camera) {
  std::vector<emu::LoggedRequest> out;
  for (const emu::LoggedRequest& r : camera.Log()) {
    if (r.ioctl == kIoctlControlTransfer) out.push_back(r);
  }
  return out;
}

inline std::vector<emu::LoggedRequest> RequestsOf(const emu::VirtualCamera& camera,
                                                  uint32_t ioctl) {
  std::vector<emu::LoggedRequest> out;
  for (const emu::LoggedRequest& r : camera.Log()) {
    if (r.ioctl == ioctl) out.push_back(r);
  }
  return out;
}

// One camera of the target model, scanned and selected.
class OneCameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    camera_ = host_.Attach(Model(0x3170));
    ASSERT_NE(camera_, nullptr);
    controller_ = std::make_unique<CKesCy3Cam>();
    ASSERT_EQ(controller_->ScanDevices(), 1);
    ASSERT_EQ(controller_->SelectDevice(0), 1);
    camera_->ClearLog();
  }

  emu::DeviceHost host_;
  emu::VirtualCamera* camera_ = nullptr;
  std::unique_ptr<CKesCy3Cam> controller_;
};

}  // namespace orvane::transport::test
