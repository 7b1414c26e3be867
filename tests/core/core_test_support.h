// A camera core opened on one virtual camera, and helpers to read the
// camera's request log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "core/camera_core.h"
#include "emu/virtual_camera.h"

namespace orvane::core::test {

inline constexpr uint32_t kControlIoctl = 0x220020;
inline constexpr uint32_t kPortResetIoctl = 0x220030;
inline constexpr uint32_t kPipeResetIoctl = 0x22002C;
inline constexpr uint32_t kDirectPipeIoctl = 0x22004B;

// Polls `done` until it holds or `timeoutMs` passes; true when it held.
inline bool WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// Control requests the camera received, as (request code, wIndex, first data byte).
inline bool IsFpgaRead(const emu::LoggedRequest& r, uint8_t reg) {
  // The register number goes out as a one-byte I2C write to the FPGA.
  return r.ioctl == kControlIoctl && r.request == 0x30 && r.index == 0x40 && r.value == 1 &&
         !r.data.empty() && r.data[0] == reg;
}

class CoreOnCamera : public ::testing::Test {
 protected:
  void SetUp() override { host_ = std::make_unique<emu::DeviceHost>(); }
  void TearDown() override {
    core_.reset();
    host_.reset();
  }

  emu::VirtualCamera& Attach(emu::CameraConfig config = {}) {
    emu::VirtualCamera* cam = host_->Attach(config);
    if (!cam) throw std::runtime_error("virtual camera could not be attached");
    return *cam;
  }

  // A core for `productId` with its controller, after a device scan.
  COrvaneV3U2Base& MakeCore(int productId) {
    core_ = std::make_unique<COrvaneUSB3T2SimpleSdk>();
    if (productId != -1) core_->SetProductId(productId);
    core_->CreateController();
    core_->EnumDevices(0);
    return *core_;
  }

  // Attaches a camera of `config` and opens it with a fresh core.
  emu::VirtualCamera& OpenCamera(emu::CameraConfig config = {}) {
    emu::VirtualCamera& cam = Attach(config);
    MakeCore(config.productId);
    EXPECT_EQ(core_->OpenDevice(0), 1);
    return cam;
  }

  std::unique_ptr<emu::DeviceHost> host_;
  std::unique_ptr<COrvaneV3U2Base> core_;
};

}  // namespace orvane::core::test
