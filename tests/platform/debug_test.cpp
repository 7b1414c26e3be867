/*
 * Tests the debug switches driven by the ORVANE_DEBUG environment variable. DebugEnabled is
 * checked against a table of settings and categories. DebugLog is checked through captured stderr,
 * where it writes one "orvane[category]: " line per enabled call. OutputDebugString writes its
 * text unchanged when the variable names "platform" and nothing when the variable is unset. Each
 * test sets the variable through ScopedDebugSetting before it logs, because every call reads the
 * current setting.
 */
#include "platform/debug.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace orvane::platform {
namespace {

// Sets ORVANE_DEBUG for one test and restores "unset" afterwards.
class ScopedDebugSetting {
 public:
  explicit ScopedDebugSetting(const char* value) {
    if (value != nullptr) {
      setenv("ORVANE_DEBUG", value, 1);
    } else {
      unsetenv("ORVANE_DEBUG");
    }
  }
  // Always unsets rather than restoring any earlier value, so each test leaves the variable absent
  // for the next one.
  ~ScopedDebugSetting() { unsetenv("ORVANE_DEBUG"); }
};

struct EnabledCase {
  const char* setting;  // nullptr: variable not set
  const char* category;
  bool enabled;
};

class DebugEnabledTest : public ::testing::TestWithParam<EnabledCase> {};

TEST_P(DebugEnabledTest, FollowsTheVariable) {
  ScopedDebugSetting setting(GetParam().setting);
  EXPECT_EQ(DebugEnabled(GetParam().category), GetParam().enabled);
}

// "0" and an empty value disable every category. Entries are comma-separated with surrounding
// spaces trimmed. A category must match a whole entry, in both directions, as "usb" against
// "usb-stream" and "cor" against "core" show.
INSTANTIATE_TEST_SUITE_P(
    Settings, DebugEnabledTest,
    ::testing::Values(EnabledCase{nullptr, "core", false}, EnabledCase{"", "core", false},
                      EnabledCase{"0", "core", false}, EnabledCase{"1", "storage", true},
                      EnabledCase{"all", "emu", true}, EnabledCase{"core,sensor", "sensor", true},
                      EnabledCase{"core,sensor", "session", false},
                      EnabledCase{" usb-stream , core", "usb-stream", true},
                      EnabledCase{"usb-stream", "usb", false},  // no prefix matching
                      EnabledCase{"core", "cor", false}));

TEST(DebugLogTest, WritesOneTaggedLineWhenEnabled) {
  ScopedDebugSetting setting("core");
  ::testing::internal::CaptureStderr();
  DebugLog("core", "frame %d of %s", 42, "stream");
  DebugLog("sensor", "not shown");
  // The expected text has a single newline here: a message that already ends in one gets no second
  // one.
  DebugLog("core", "ends with newline\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "orvane[core]: frame 42 of stream\norvane[core]: ends with newline\n");
}

TEST(DebugLogTest, SilentWhenUnset) {
  ScopedDebugSetting setting(nullptr);
  ::testing::internal::CaptureStderr();
  DebugLog("core", "hidden");
  OutputDebugString("hidden too\r\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(DebugLogTest, OutputDebugStringWritesTextAsItIs) {
  ScopedDebugSetting setting("platform");
  ::testing::internal::CaptureStderr();
  OutputDebugString("raw text\r\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "raw text\r\n");
}

}  // namespace
}  // namespace orvane::platform
