// Shared helpers of the integration tests: virtual cameras, message windows
// and the registry file, all private to the test process.
#pragma once

#include <gtest/gtest.h>

#include <orvane/orvane.h>
#include <orvane/platform.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "emu/virtual_camera.h"
#include "platform/registry.h"
#include "support/test_env.h"

namespace orvane::test {

struct WindowDeleter {
  void operator()(OrvaneWindow* w) const { OrvanePlatform_DestroyWindow(w); }
};
using Window = std::unique_ptr<OrvaneWindow, WindowDeleter>;

// Releases the handle when the test ends, also on a failed assertion.
class Session {
 public:
  explicit Session(OrvaneHwnd notify = nullptr) : handle_(Orvane_Initialize(notify)) {}
  ~Session() { Release(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  OrvaneHandle get() const { return handle_; }
  operator OrvaneHandle() const { return handle_; }
  int Release() {
    const int r = handle_ ? Orvane_Release(handle_) : 0;
    handle_ = 0;
    return r;
  }
  // Drains the error history, newest first.
  std::vector<int> Errors() const {
    std::vector<int> codes;
    for (int c; (c = Orvane_GetLastError(handle_)) != 0;) codes.push_back(c);
    return codes;
  }

 private:
  OrvaneHandle handle_;
};

// Every error notice waiting at `window`, oldest first.
inline std::vector<intptr_t> ErrorNotices(OrvaneHwnd window) {
  std::vector<intptr_t> codes;
  OrvaneMessage msg{};
  while (OrvanePlatform_PeekMessage(window, &msg, 1)) {
    if (msg.message == ORVANE_WM_ERROR) codes.push_back(msg.lParam);
  }
  return codes;
}

inline std::string ReadRegistryFile() {
  std::ifstream in(platform::RegistryFilePath());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lines of one key section of the .reg file ("" when missing).
inline std::string RegistrySection(const std::string& key) {
  const std::string text = ReadRegistryFile();
  const std::string head = "[HKEY_CURRENT_USER\\" + key + "]";
  const auto start = text.find(head);
  if (start == std::string::npos) return "";
  const auto end = text.find("\n[", start + head.size());
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Acquisition without a preview window: the tests run without a display,
// and a session opens its window by default.
inline int NoPreviewWindow(OrvaneHandle h) {
  return Orvane_SetPreviewWindow(h, nullptr, 0, 0, 0, 0);
}

inline constexpr char kRoot[] = "Software\\Kestro\\OrvaneVK7A3T2Sdk";

// A test with a private device host and a clean registry.
class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    std::filesystem::remove(platform::RegistryFilePath(), ec);
    host_ = std::make_unique<emu::DeviceHost>();
  }
  void TearDown() override { host_.reset(); }

  emu::VirtualCamera* Attach(uint16_t productId = 0x3170) {
    emu::CameraConfig config;
    config.productId = productId;
    return host_->Attach(config);
  }

  std::unique_ptr<emu::DeviceHost> host_;
};

}  // namespace orvane::test
