#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "sdk/sdk_chain.h"
#include "sdk/session.h"

namespace orvane::sdk {
namespace {

// Waits up to timeoutMs for pred; the waiting yields, it does not sleep
// for a fixed time.
template <class Pred>
bool WaitFor(Pred pred, int timeoutMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(SdkChainTest, HandlesAreNonZeroUniqueAndNameTheirOwnSession) {
  CSdkChain chain;
  std::vector<uint32_t> handles;
  std::set<COrvane*> sessions;
  for (int i = 0; i < 32; ++i) {
    const uint32_t h = chain.CreateSession();
    ASSERT_NE(h, 0u);
    handles.push_back(h);
  }
  EXPECT_EQ(std::set<uint32_t>(handles.begin(), handles.end()).size(), handles.size());
  EXPECT_EQ(chain.Count(), 32);
  // Alternating look-ups reach a distinct session each, whatever the cursor.
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < handles.size(); i += (round ? 3 : 1)) {
      SessionRef ref = chain.Lookup(handles[i]);
      ASSERT_TRUE(ref);
      sessions.insert(ref.get());
    }
  }
  EXPECT_EQ(sessions.size(), handles.size());
  for (uint32_t h : handles) EXPECT_EQ(chain.Release(h), 1);
  EXPECT_EQ(chain.Count(), 0);
}

TEST(SdkChainTest, ReleaseTwiceAndUnknownHandles) {
  CSdkChain chain;
  EXPECT_FALSE(chain.Lookup(12345));
  EXPECT_EQ(chain.Release(12345), 0);
  const uint32_t a = chain.CreateSession();
  const uint32_t b = chain.CreateSession();
  EXPECT_EQ(chain.Release(a), 1);
  EXPECT_EQ(chain.Release(a), 0);
  EXPECT_FALSE(chain.Lookup(a));
  EXPECT_TRUE(chain.Lookup(b));
  EXPECT_EQ(chain.Release(b), 1);
  EXPECT_EQ(chain.Count(), 0);
  EXPECT_EQ(chain.Current(), nullptr);
  // The emptied registry starts afresh.
  const uint32_t c = chain.CreateSession();
  EXPECT_TRUE(chain.Lookup(c));
  EXPECT_EQ(chain.Release(c), 1);
}

TEST(SdkChainTest, ReleaseWaitsForRunningCallAndBlocksNewOnes) {
  CSdkChain chain;
  const uint32_t h = chain.CreateSession();
  const uint32_t other = chain.CreateSession();
  std::atomic<int> released{-1};
  std::thread releaser;
  {
    SessionRef running = chain.Lookup(h);
    ASSERT_TRUE(running);
    releaser = std::thread([&] { released = chain.Release(h); });
    // Once release has begun, new calls on the handle fail at once...
    ASSERT_TRUE(WaitFor([&] { return !chain.Lookup(h); }));
    // ...calls on other handles go on, and the running call still has a
    // live session: release cannot finish while it holds its reference.
    EXPECT_TRUE(chain.Lookup(other));
    EXPECT_EQ(released.load(), -1);
    EXPECT_EQ(running->SetWaitTime(5), 1);
    EXPECT_EQ(running->GetWaitTime(), 5);
    // A second release racing the first reports failure.
    EXPECT_EQ(chain.Release(h), 0);
  }
  releaser.join();
  EXPECT_EQ(released.load(), 1);
  EXPECT_EQ(chain.Count(), 1);
  EXPECT_EQ(chain.Release(other), 1);
}

TEST(SdkChainTest, ManyThreadsCallingWhileAnotherReleases) {
  CSdkChain chain;
  for (int round = 0; round < 20; ++round) {
    const uint32_t h = chain.CreateSession();
    std::atomic<bool> go{false};
    std::atomic<int> calls{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
      callers.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 200; ++i) {
          SessionRef s = chain.Lookup(h);
          if (!s) {
            EXPECT_FALSE(chain.Lookup(h));  // once gone, it stays gone
            break;
          }
          s->SetWaitTime(i);
          s->Errors().PushError(9);
          ++calls;
        }
      });
    }
    go = true;
    EXPECT_EQ(chain.Release(h), 1);
    for (auto& c : callers) c.join();
    EXPECT_FALSE(chain.Lookup(h));
  }
  EXPECT_EQ(chain.Count(), 0);
}

}  // namespace
}  // namespace orvane::sdk
