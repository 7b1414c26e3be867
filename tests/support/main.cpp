// Test entry point shared by every test executable.
//
// Each process gets its own configuration directory (the registry store) and
// device directory (the virtual cameras), so parallel test processes are
// isolated from each other and from the user's real settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_env.h"

namespace orvane::test {
void InitScratchDir();
void RemoveScratchDir();
}  // namespace orvane::test

int main(int argc, char** argv) {
  orvane::test::InitScratchDir();
  const std::string base = orvane::test::ScratchDir();
  std::filesystem::create_directories(base + "/config");
  std::filesystem::create_directories(base + "/usb");
  setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
  setenv("ORVANE_USB_DIR", (base + "/usb").c_str(), 1);
  ::testing::InitGoogleMock(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  orvane::test::RemoveScratchDir();
  return rc;
}
