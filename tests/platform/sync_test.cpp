#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"

namespace orvane::platform {
namespace {

// Polls `done` until it holds or about two seconds have passed.
template <typename Pred>
bool WaitUntil(Pred done) {
  for (int i = 0; i < 2000 && !done(); ++i) Sleep(1);
  return done();
}

TEST(EventTest, AutoResetReleasesOneWaitAndClearsItself) {
  Event event(EventMode::AutoReset);
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  EXPECT_TRUE(event.IsSignalled());
  EXPECT_TRUE(event.IsSignalled());  // looking does not consume it
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.IsSignalled());
  EXPECT_FALSE(event.Wait(10));
}

TEST(EventTest, ManualResetStaysSignalledUntilReset) {
  Event event(EventMode::ManualReset, true);
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.Wait(kInfinite));
  event.Reset();
  EXPECT_FALSE(event.Wait(0));
}

TEST(EventTest, ManualResetReleasesEveryWaiter) {
  Event event(EventMode::ManualReset);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait(5000)) ++released;
    });
  }
  event.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 4);
}

TEST(EventTest, AutoResetWakesBlockedWaitersOneSetEach) {
  Event event(EventMode::AutoReset);
  std::atomic<int> released{0};
  std::thread a([&] { released += event.Wait(5000) ? 1 : 0; });
  std::thread b([&] { released += event.Wait(5000) ? 1 : 0; });
  event.Set();
  ASSERT_TRUE(WaitUntil([&] { return released.load() == 1 || !event.IsSignalled(); }));
  event.Set();
  a.join();
  b.join();
  EXPECT_EQ(released.load(), 2);
  EXPECT_FALSE(event.IsSignalled());
}

// The waiter frees the event as soon as its wait returns, as completion
// signals are used; the setter must be done with the event by then.
TEST(EventTest, WaiterMayDestroyTheEventRightAfterWaking) {
  for (int i = 0; i < 200; ++i) {
    auto event = std::make_unique<Event>(i % 2 ? EventMode::ManualReset : EventMode::AutoReset);
    std::thread setter([e = event.get()] { e->Set(); });
    ASSERT_TRUE(event->Wait(5000));
    event.reset();
    setter.join();
  }
}

TEST(CriticalSectionTest, OwnerReentersAndOthersWaitForFullRelease) {
  CriticalSection cs;
  cs.lock();
  {
    CriticalSectionLock again(cs);  // re-entry on the owning thread
    bool otherGot = true;
    std::thread([&] { otherGot = cs.try_lock(); }).join();
    EXPECT_FALSE(otherGot);
  }
  bool stillHeld = true;
  std::thread([&] { stillHeld = !cs.try_lock(); }).join();
  EXPECT_TRUE(stillHeld);  // one level is still held
  cs.unlock();
  bool got = false;
  std::thread([&] {
    got = cs.try_lock();
    if (got) cs.unlock();
  }).join();
  EXPECT_TRUE(got);
}

TEST(ClockTest, TickAdvancesAtLeastBySleptTime) {
  const uint32_t before = GetTickCount();
  Sleep(20);
  const uint32_t elapsed = GetTickCount() - before;  // modulo 2^32, as callers do
  EXPECT_GE(elapsed, 20u);
  EXPECT_LT(elapsed, 60000u);
}

}  // namespace
}  // namespace orvane::platform
