// Helpers of the delivery tests: the pictures a session must deliver, frame
// notices, and conditions waited for with a bound.
#pragma once

#include <orvane/orvane.h>
#include <orvane/platform.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "emu/scene.h"
#include "emu/virtual_camera.h"

namespace orvane::test::delivery {

inline constexpr int kWidth = 320;
inline constexpr int kHeight = 256;

inline int Stride(int bits) { return (kWidth * bits / 8 + 3) & ~3; }
inline int ImageBytes(int bits) { return Stride(bits) * kHeight; }

// The application's buffer for a camera frame as the session must deliver
// it: the conversion leaves memory row 0 holding the last row the camera
// sent unless the vertical mirror is on, reverses each row for the
// horizontal mirror, and the copy keeps memory order when topDown is set.
inline std::vector<uint8_t> Expected(const std::vector<uint8_t>& payload, int bits, bool mirrorH,
                                     bool mirrorV, bool topDown) {
  const int pixelBytes = bits / 8;
  const int rowBytes = kWidth * pixelBytes;
  std::vector<uint8_t> out(static_cast<size_t>(ImageBytes(bits)), 0);
  for (int memoryRow = 0; memoryRow < kHeight; ++memoryRow) {
    const int cameraRow = mirrorV ? memoryRow : kHeight - 1 - memoryRow;
    const int bufferRow = topDown ? memoryRow : kHeight - 1 - memoryRow;
    const uint8_t* src = payload.data() + static_cast<size_t>(cameraRow) * rowBytes;
    uint8_t* dst = out.data() + static_cast<size_t>(bufferRow) * Stride(bits);
    for (int x = 0; x < kWidth; ++x) {
      const int from = mirrorH ? kWidth - 1 - x : x;
      std::memcpy(dst + x * pixelBytes, src + from * pixelBytes, pixelBytes);
    }
  }
  return out;
}

// The scene frame `number` of the camera as it is set up now.
inline std::vector<uint8_t> SceneFrame(const emu::VirtualCamera& cam, uint32_t number) {
  return emu::RenderFrame(cam.CurrentScene(), number);
}

// Polls `done` until it holds or `timeoutMs` passes; true when it held.
inline bool WaitUntil(const std::function<bool()>& done, uint32_t timeoutMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The next 0x8002 notice at `window` within `timeoutMs` (other messages are
// skipped); false on time-out.
inline bool NextFrameNotice(OrvaneHwnd window, OrvaneMessage& out, uint32_t timeoutMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!OrvanePlatform_GetMessage(window, &out, static_cast<uint32_t>(left.count()))) return false;
    if (out.message == ORVANE_WM_FRAME) return true;
  }
}

// Every 0x8002 notice queued at `window`, oldest first.
inline std::vector<OrvaneMessage> DrainFrameNotices(OrvaneHwnd window) {
  std::vector<OrvaneMessage> notices;
  OrvaneMessage msg{};
  while (OrvanePlatform_PeekMessage(window, &msg, 1)) {
    if (msg.message == ORVANE_WM_FRAME) notices.push_back(msg);
  }
  return notices;
}

// A control request that reads FPGA register `reg` (its number goes out as
// a one-byte I2C write to the FPGA).
inline bool IsFpgaRead(const emu::LoggedRequest& r, uint8_t reg) {
  return r.ioctl == 0x220020 && r.request == 0x30 && r.index == 0x40 && r.value == 1 &&
         !r.data.empty() && r.data[0] == reg;
}

}  // namespace orvane::test::delivery
