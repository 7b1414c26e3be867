/*
 * Exercises the lifetime of a session handle: errors kept per handle and posted as window notices,
 * separate settings for two handles, handles that become unknown after release, and release racing
 * calls from other threads without a crash.
 */
#include <gtest/gtest.h>

#include <orvane/orvane.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fixture.h"

namespace orvane::test {
namespace {

using LifecycleTest = CameraTest;

TEST_F(LifecycleTest, ErrorsAreRecordedNewestFirstAndPostedToTheNotifyWindow) {
  Window window(OrvanePlatform_CreateMessageWindow());
  ASSERT_NE(window, nullptr);
  Session s(window.get());
  ASSERT_NE(s.get(), 0u);
  // Clearing the notices and history left by initialisation lets the expectations see only the
  // errors this test causes.
  ErrorNotices(window.get());  // whatever initialisation posted
  while (Orvane_GetLastError(s) != 0) {
  }

  EXPECT_EQ(Orvane_SetColorMode(s, 24), 0);                // 9
  EXPECT_EQ(Orvane_SetCaptureWindowEx(s, 320, 0, 320, 256, 10, 256), 0);  // 7
  OrvaneCameraInfo info{};
  info.size = 35;
  EXPECT_EQ(Orvane_GetCameraInfo(s, &info), 0);            // 5
  EXPECT_EQ(Orvane_Fps(s, nullptr), 0);                    // 11, notice only
  // Notices arrive oldest first and include 11; the recorded history comes back newest first and
  // has no 11.
  EXPECT_EQ(ErrorNotices(window.get()), (std::vector<intptr_t>{9, 7, 5, 11}));
  EXPECT_EQ(s.Errors(), (std::vector<int>{5, 7, 9}));
}

TEST_F(LifecycleTest, NullNotifyWindowStillRecordsAndNoticesGoToTheCallersQueue) {
  ErrorNotices(nullptr);
  Session s;
  ASSERT_NE(s.get(), 0u);
  while (Orvane_GetLastError(s) != 0) {
  }
  EXPECT_EQ(Orvane_SetBrightness(s, 256), 0);
  EXPECT_TRUE(ErrorNotices(nullptr).empty());
  EXPECT_EQ(Orvane_SetHalfClock(s, 1), 0);
  // With no notify window the brightness error 9 is recorded but not posted, while 11 reaches the
  // calling thread's own queue.
  EXPECT_EQ(ErrorNotices(nullptr), (std::vector<intptr_t>{11}));
  EXPECT_EQ(s.Errors(), (std::vector<int>{9}));
}

TEST_F(LifecycleTest, TwoSessionsAlternateAndReleaseRestartsTheRegistry) {
  Session a;
  Session b;
  ASSERT_NE(a.get(), 0u);
  ASSERT_NE(b.get(), 0u);
  ASSERT_NE(a.get(), b.get());
  // Even i goes to b and odd i to a, so b ends with 104 and a with 105.
  for (int i = 0; i < 6; ++i) {
    const OrvaneHandle h = (i % 2) ? a.get() : b.get();
    EXPECT_EQ(Orvane_SetWaitTime(h, 100 + i), 1);
  }
  EXPECT_EQ(Orvane_GetWaitTime(a), 105);
  EXPECT_EQ(Orvane_GetWaitTime(b), 104);

  const OrvaneHandle old = a.get();
  // Session::Release zeroes its handle, so a's destructor will not release again; releasing the
  // same value directly then returns 0.
  EXPECT_EQ(a.Release(), 1);
  EXPECT_EQ(Orvane_Release(old), 0);
  EXPECT_EQ(Orvane_GetWaitTime(old), -1);
  EXPECT_EQ(Orvane_GetWaitTime(b), 104);
  EXPECT_EQ(b.Release(), 1);

  Session c;
  EXPECT_NE(c.get(), 0u);
  EXPECT_EQ(Orvane_SetWaitTime(c, 3), 1);
  EXPECT_EQ(Orvane_GetWaitTime(c), 3);
}

TEST_F(LifecycleTest, ReleaseWhileOtherThreadsCallNeverCrashes) {
  for (int round = 0; round < 5; ++round) {
    const OrvaneHandle h = Orvane_Initialize(nullptr);
    ASSERT_NE(h, 0u);
    std::atomic<bool> go{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
      // Threads wait on go so their calls overlap the release; h is read by reference and lives
      // until the threads are joined.
      callers.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 300; ++i) {
          if (Orvane_SetGamma(h, 150) == 0) {
            // Released: from now on every call sees an unknown handle.
            EXPECT_EQ(Orvane_GetWaitTime(h), -1);
            break;
          }
          Orvane_GetGamma(h, nullptr);
        }
      });
    }
    go = true;
    EXPECT_EQ(Orvane_Release(h), 1);
    for (auto& c : callers) c.join();
    EXPECT_EQ(Orvane_GetWaitTime(h), -1);
  }
}

TEST_F(LifecycleTest, UnsupportedSharedEntries) {
  Session s;
  while (Orvane_GetLastError(s) != 0) {
  }
  int value = 5;
  EXPECT_EQ(Orvane_GetVideoFormat(s, &value), 0);
  EXPECT_EQ(value, 0);
  value = 5;
  EXPECT_EQ(Orvane_GetSamplingRate(s, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(Orvane_SendText(s, "x", 1), 0);
  EXPECT_EQ(Orvane_GetConfigFilter(s), -1);
  EXPECT_EQ(Orvane_GetStatus(s, nullptr), 0);
  int ok = 1;
  EXPECT_EQ(Orvane_GetTemperature(s, &ok), -1);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(Orvane_SetChannelGain(s, 5, 10), 0);  // outside 1..4: nothing recorded
  EXPECT_EQ(Orvane_SetChannelGain(s, 1, 10), 0);  // 9
  // Newest first: the channel-1 error 9, then three 11s from the earlier unsupported calls.
  EXPECT_EQ(s.Errors(), (std::vector<int>{9, 11, 11, 11}));
}

}  // namespace
}  // namespace orvane::test
