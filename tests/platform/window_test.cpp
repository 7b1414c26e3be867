/*
 * Tests the C message-window API, in which each window owns a queue. Messages are posted to that
 * queue, read in order with GetMessage or PeekMessage, and signalled through an event descriptor
 * that can be polled. WindowTest creates one window per test and destroys it in TearDown. Other
 * tests check that every call rejects destroyed, made-up and stack-address handles. They check
 * that destroying a window wakes blocked readers and holds up against racing posters. They also
 * check that wrapped native windows report their id, and that a null window means a per-thread
 * queue freed with its thread.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <orvane/platform.h>
#include <poll.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A zero timeout makes poll only check the current state, so this reports whether the fd is
// readable right now, without blocking.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = OrvanePlatform_CreateMessageWindow();
    ASSERT_NE(window_, nullptr);
  }
  // Runs even when a test fails partway, so each window is destroyed.
  void TearDown() override { OrvanePlatform_DestroyWindow(window_); }
  OrvaneHwnd window_ = nullptr;
};

TEST_F(WindowTest, MessagesComeOutInOrderWithTheirFields) {
  ASSERT_EQ(OrvanePlatform_PostMessage(window_, ORVANE_WM_ERROR, 0, 9), 1);
  ASSERT_EQ(OrvanePlatform_PostMessage(window_, ORVANE_WM_FRAME, 7, -5), 1);
  OrvaneMessage msg{};
  // The last argument is a timeout, and 0 returns at once; the oldest message, the error posted
  // first, comes out first.
  ASSERT_EQ(OrvanePlatform_GetMessage(window_, &msg, 0), 1);
  EXPECT_EQ(msg.window, window_);
  EXPECT_EQ(msg.message, ORVANE_WM_ERROR);
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_EQ(msg.lParam, 9);
  ASSERT_EQ(OrvanePlatform_GetMessage(window_, &msg, 0), 1);
  EXPECT_EQ(msg.message, ORVANE_WM_FRAME);
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(msg.lParam, -5);
  EXPECT_EQ(OrvanePlatform_GetMessage(window_, &msg, 10), 0);  // empty: times out
}

TEST_F(WindowTest, PeekLeavesOrTakesTheOldestMessage) {
  OrvaneMessage msg{};
  // The last argument decides whether Peek removes the message: 0 leaves it queued and 1 takes it,
  // as the two reads of message 1 below show.
  EXPECT_EQ(OrvanePlatform_PeekMessage(window_, &msg, 1), 0);
  OrvanePlatform_PostMessage(window_, 1, 0, 0);
  OrvanePlatform_PostMessage(window_, 2, 0, 0);
  ASSERT_EQ(OrvanePlatform_PeekMessage(window_, &msg, 0), 1);
  EXPECT_EQ(msg.message, 1u);
  ASSERT_EQ(OrvanePlatform_PeekMessage(window_, &msg, 1), 1);
  EXPECT_EQ(msg.message, 1u);
  ASSERT_EQ(OrvanePlatform_PeekMessage(window_, &msg, 1), 1);
  EXPECT_EQ(msg.message, 2u);
  EXPECT_EQ(OrvanePlatform_PeekMessage(window_, &msg, 1), 0);
}

TEST_F(WindowTest, EventFdIsReadableExactlyWhileMessagesWait) {
  const int fd = OrvanePlatform_GetEventFd(window_);
  ASSERT_GE(fd, 0);
  // The descriptor stays readable while any message is queued, not once per post, and clears only
  // when the queue is empty.
  EXPECT_FALSE(Readable(fd));
  OrvanePlatform_PostMessage(window_, 1, 0, 0);
  OrvanePlatform_PostMessage(window_, 2, 0, 0);
  EXPECT_TRUE(Readable(fd));
  OrvaneMessage msg{};
  OrvanePlatform_GetMessage(window_, &msg, 0);
  EXPECT_TRUE(Readable(fd));  // one is still queued
  OrvanePlatform_PeekMessage(window_, &msg, 0);
  EXPECT_TRUE(Readable(fd));  // looking does not consume
  OrvanePlatform_PeekMessage(window_, &msg, 1);
  EXPECT_FALSE(Readable(fd));
  OrvanePlatform_PostMessage(window_, 3, 0, 0);
  EXPECT_TRUE(Readable(fd));
}

TEST_F(WindowTest, BlockingGetIsWokenByAPostFromAnotherThread) {
  OrvaneMessage msg{};
  int got = 0;
  // The reader waits with no timeout, so the test hangs unless the post wakes it; posting before
  // the reader starts to wait also works, since the message is then already queued.
  std::thread reader([&] { got = OrvanePlatform_GetMessage(window_, &msg, ORVANE_INFINITE); });
  ASSERT_EQ(OrvanePlatform_PostMessage(window_, 0x8002, 1, 2), 1);
  reader.join();
  EXPECT_EQ(got, 1);
  EXPECT_EQ(msg.message, 0x8002u);
}

TEST_F(WindowTest, FullQueueRefusesPostsUntilReadAgain) {
  int accepted = 0;
  while (accepted < 20000 && OrvanePlatform_PostMessage(window_, 1, 0, accepted) == 1) ++accepted;
  // The loop stops at 20000, so a queue holding more than 10000 would show up as a higher count
  // rather than an endless loop.
  EXPECT_EQ(accepted, 10000);
  OrvaneMessage msg{};
  ASSERT_EQ(OrvanePlatform_GetMessage(window_, &msg, 0), 1);
  EXPECT_EQ(msg.lParam, 0);  // nothing was dropped from the front
  // Reading one message frees one slot: the next post succeeds and the one after is refused.
  EXPECT_EQ(OrvanePlatform_PostMessage(window_, 1, 0, 0), 1);
  EXPECT_EQ(OrvanePlatform_PostMessage(window_, 1, 0, 0), 0);
}

TEST(WindowHandleTest, DeadAndForgedHandlesFailCleanly) {
  OrvaneHwnd window = OrvanePlatform_CreateMessageWindow();
  ASSERT_NE(window, nullptr);
  OrvanePlatform_PostMessage(window, 1, 0, 0);
  OrvanePlatform_DestroyWindow(window);
  // A made-up value and the address of a local variable serve as handles that no create call
  // returned.
  OrvaneHwnd forged = reinterpret_cast<OrvaneHwnd>(static_cast<uintptr_t>(0x1234));
  OrvaneHwnd stackAddress = reinterpret_cast<OrvaneHwnd>(&window);
  // The destroyed handle is checked too, so a freed window must not be reachable through its old
  // pointer.
  for (OrvaneHwnd bad : {window, forged, stackAddress}) {
    OrvaneMessage msg{};
    EXPECT_EQ(OrvanePlatform_IsWindow(bad), 0);
    EXPECT_EQ(OrvanePlatform_PostMessage(bad, 1, 0, 0), 0);
    EXPECT_EQ(OrvanePlatform_GetMessage(bad, &msg, 0), 0);
    EXPECT_EQ(OrvanePlatform_PeekMessage(bad, &msg, 1), 0);
    EXPECT_EQ(OrvanePlatform_GetEventFd(bad), -1);
    EXPECT_EQ(OrvanePlatform_GetNativeWindow(bad), 0ul);
    OrvanePlatform_DestroyWindow(bad);  // harmless
  }
  // A new window never takes over the old handle.
  OrvaneHwnd next = OrvanePlatform_CreateMessageWindow();
  EXPECT_NE(next, window);
  EXPECT_EQ(OrvanePlatform_IsWindow(window), 0);
  OrvanePlatform_DestroyWindow(next);
}

TEST(WindowHandleTest, DestroyWakesABlockedReaderWithFailure) {
  OrvaneHwnd window = OrvanePlatform_CreateMessageWindow();
  std::atomic<int> result{-1};
  std::thread reader([&] {
    OrvaneMessage msg{};
    result = OrvanePlatform_GetMessage(window, &msg, 10000);
  });
  // Destroying before or after the reader starts to wait must both end it.
  OrvanePlatform_DestroyWindow(window);
  reader.join();
  // 0 marks failure, and the reader must end even if DestroyWindow ran before it began waiting.
  EXPECT_EQ(result.load(), 0);
}

TEST(WindowHandleTest, PostersRacingADestroyNeverTouchFreedMemory) {
  OrvaneHwnd window = OrvanePlatform_CreateMessageWindow();
  std::atomic<bool> destroyed{false};
  std::atomic<int> lateSuccesses{0};
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([&] {
      for (int n = 0; n < 2000; ++n) {
        // destroyed is read before the post, so a success here means the post began after
        // DestroyWindow had returned.
        const bool wasDestroyed = destroyed.load();
        if (OrvanePlatform_PostMessage(window, 1, 0, n) == 1 && wasDestroyed) ++lateSuccesses;
        OrvaneMessage msg{};
        // Taking a message each round keeps the queue from filling, so a refused post can only
        // come from the destroy.
        OrvanePlatform_PeekMessage(window, &msg, 1);
      }
    });
  }
  OrvanePlatform_DestroyWindow(window);
  // Set only after DestroyWindow returns, so no post that saw true could have raced the destroy.
  destroyed = true;
  for (auto& t : posters) t.join();
  EXPECT_EQ(lateSuccesses.load(), 0);
  EXPECT_EQ(OrvanePlatform_IsWindow(window), 0);
}

TEST(WindowHandleTest, WrappedWindowKeepsItsNativeId) {
  // A wrapped nonzero native id is expected to come back unchanged and to accept posts; a plain
  // message window reports 0.
  OrvaneHwnd wrapped = OrvanePlatform_WrapNativeWindow(0x4a00007ul);
  OrvaneHwnd plain = OrvanePlatform_CreateMessageWindow();
  ASSERT_NE(wrapped, nullptr);
  EXPECT_EQ(OrvanePlatform_GetNativeWindow(wrapped), 0x4a00007ul);
  EXPECT_EQ(OrvanePlatform_GetNativeWindow(plain), 0ul);
  EXPECT_EQ(OrvanePlatform_PostMessage(wrapped, 5, 0, 0), 1);
  EXPECT_EQ(OrvanePlatform_WrapNativeWindow(0), nullptr);  // X11 None
  OrvanePlatform_DestroyWindow(wrapped);
  OrvanePlatform_DestroyWindow(plain);
}

TEST(ThreadQueueTest, NullWindowIsTheCallingThreadsOwnQueue) {
  // With a null window the post goes to the calling thread's own queue, so the peek on another
  // thread finds nothing.
  ASSERT_EQ(OrvanePlatform_PostMessage(nullptr, ORVANE_WM_ERROR, 0, 11), 1);
  int otherSaw = -1;
  std::thread([&] {
    OrvaneMessage msg{};
    otherSaw = OrvanePlatform_PeekMessage(nullptr, &msg, 1);
  }).join();
  EXPECT_EQ(otherSaw, 0);
  const int fd = OrvanePlatform_GetEventFd(nullptr);
  EXPECT_TRUE(Readable(fd));
  OrvaneMessage msg{};
  ASSERT_EQ(OrvanePlatform_GetMessage(nullptr, &msg, 0), 1);
  // Messages taken from the thread queue carry a null window field.
  EXPECT_EQ(msg.window, nullptr);
  EXPECT_EQ(msg.lParam, 11);
  EXPECT_FALSE(Readable(fd));
}

TEST(ThreadQueueTest, QueueIsFreedWhenItsThreadEnds) {
  int fd = -1;
  std::thread([&] {
    OrvanePlatform_PostMessage(nullptr, 1, 0, 0);
    // The fd is saved inside the thread so it can be checked after the thread has ended.
    fd = OrvanePlatform_GetEventFd(nullptr);
  }).join();
  ASSERT_GE(fd, 0);
  // fcntl on a closed descriptor returns -1, showing that the queue's eventfd was released when
  // its thread ended.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // its eventfd is closed
}

}  // namespace
