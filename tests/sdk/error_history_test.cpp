/*
 * Exercises ErrorHistory, a bounded newest-first store of error codes that can also post each
 * pushed code as a message to a notify window or, without one, to the calling thread's queue. The
 * tests drain that queue through the platform layer and compare the posted codes with what Pop
 * later returns, and NotifyOnly posts a code without storing it.
 */
#include <gtest/gtest.h>

#include <orvane/platform.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "sdk/error_history.h"

namespace orvane::sdk {
namespace {

struct WindowDeleter {
  void operator()(OrvaneWindow* w) const { OrvanePlatform_DestroyWindow(w); }
};
using Window = std::unique_ptr<OrvaneWindow, WindowDeleter>;

// Peeks until no message is left, checks that each is an error notice with wParam 0 and collects
// its lParam code; with a null window it reads the thread's own queue.
std::vector<intptr_t> DrainErrorNotices(OrvaneHwnd window) {
  std::vector<intptr_t> codes;
  OrvaneMessage msg{};
  while (OrvanePlatform_PeekMessage(window, &msg, 1)) {
    EXPECT_EQ(msg.message, kErrorMessage);
    EXPECT_EQ(msg.wParam, 0u);
    codes.push_back(msg.lParam);
  }
  return codes;
}

TEST(ErrorHistoryTest, PopsNewestFirstAndEmptyGivesZero) {
  ErrorHistory history;
  EXPECT_EQ(history.Pop(), 0);
  for (int code : {9, 7, 5}) history.PushError(code);
  EXPECT_EQ(history.Pop(), 5);
  EXPECT_EQ(history.Pop(), 7);
  EXPECT_EQ(history.Pop(), 9);
  EXPECT_EQ(history.Pop(), 0);
  EXPECT_EQ(history.Pop(), 0);
}

TEST(ErrorHistoryTest, KeepsOnlyTheLastTwenty) {
  ErrorHistory history;
  // Pushing 101 to 125 overflows the twenty slots, so 101 to 105 are dropped and the pops run from
  // 125 down to 106.
  for (int i = 1; i <= 25; ++i) history.PushError(100 + i);
  for (int i = 25; i >= 6; --i) EXPECT_EQ(history.Pop(), 100 + i);
  EXPECT_EQ(history.Pop(), 0);
}

TEST(ErrorHistoryTest, PushPostsToNotifyWindowAndNotifyOnlyIsNotRecorded) {
  Window window(OrvanePlatform_CreateMessageWindow());
  ASSERT_NE(window, nullptr);
  ErrorHistory history;
  history.SetNotifyWindow(window.get());
  history.PushError(9);
  history.NotifyOnly(11);
  history.PushError(0);  // a success record is posted like any code
  EXPECT_EQ(DrainErrorNotices(window.get()), (std::vector<intptr_t>{9, 11, 0}));
  // The pushed 0 comes back first while 9 is still stored below it, so a 0 from Pop does not by
  // itself mean the history is empty.
  EXPECT_EQ(history.Pop(), 0);
  EXPECT_EQ(history.Pop(), 9);
  EXPECT_EQ(history.Pop(), 0);  // 11 was only posted
}

TEST(ErrorHistoryTest, WithoutWindowPushesPostNothingButNoticesReachThreadQueue) {
  // Empties any notices earlier tests left on the thread queue, so the checks below see only this
  // test's notices.
  DrainErrorNotices(nullptr);
  ErrorHistory history;
  history.PushError(4);
  EXPECT_TRUE(DrainErrorNotices(nullptr).empty());
  history.NotifyOnly(11);
  EXPECT_EQ(DrainErrorNotices(nullptr), (std::vector<intptr_t>{11}));
  EXPECT_EQ(history.Pop(), 4);
}

TEST(ErrorHistoryTest, ConcurrentPushAndPopLoseNoSlotOrder) {
  ErrorHistory history;
  std::atomic<bool> stop{false};
  std::thread pusher([&] {
    for (int i = 0; i < 20000; ++i) history.PushError(3);
    stop = true;
  });
  int popped = 0;
  while (!stop.load()) {
    const int code = history.Pop();
    ASSERT_TRUE(code == 0 || code == 3) << code;
    popped += code == 3;
  }
  pusher.join();
  // Whatever interleaving happened, the history ends holding only 3s,
  // contiguous from the newest entry.
  int remaining = 0;
  for (int code; (code = history.Pop()) != 0;) {
    EXPECT_EQ(code, 3);
    ++remaining;
  }
  EXPECT_LE(remaining, kHistoryLength);
  EXPECT_GT(popped + remaining, 0);
}

}  // namespace
}  // namespace orvane::sdk
