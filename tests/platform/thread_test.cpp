/*
 * Tests StartThread, which takes a std::thread by reference, a body, and an optional priority and
 * name, and returns whether it started. The cases check several things: the thread sees its name,
 * shortened as the expected values show, and a requested priority never keeps it from running.
 * StartThread must not replace a thread that is still joinable. An exception from the body ends
 * only that thread, and an empty body is refused.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "platform/sync.h"

namespace orvane::platform {
namespace {

// The buffer is zero-initialised, so if pthread_getname_np fails the result is an empty string and
// the name check fails.
std::string CurrentThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

struct NameCase {
  const char* given;
  const char* expected;
};

class StartThreadNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(StartThreadNameTest, ThreadRunsWithItsName) {
  std::string seen;
  std::thread t;
  ASSERT_TRUE(StartThread(t, [&] { seen = CurrentThreadName(); }, ThreadPriority::Normal,
                          GetParam().given));
  t.join();
  EXPECT_EQ(seen, GetParam().expected);
}

// Linux limits thread names to 16 bytes including the terminator, so the long name is expected to
// keep only its first 15 characters.
INSTANTIATE_TEST_SUITE_P(Names, StartThreadNameTest,
                         ::testing::Values(NameCase{"transfer", "transfer"},
                                           NameCase{"a-very-long-thread-name", "a-very-long-thr"}));

// Raising priority needs privileges the test may not have; the thread must
// start and run anyway.
class StartThreadPriorityTest : public ::testing::TestWithParam<ThreadPriority> {};

TEST_P(StartThreadPriorityTest, RunsWhetherOrNotPriorityIsGranted) {
  std::atomic<bool> ran{false};
  std::thread t;
  ASSERT_TRUE(StartThread(t, [&] { ran = true; }, GetParam(), "prio"));
  t.join();
  EXPECT_TRUE(ran);
}

INSTANTIATE_TEST_SUITE_P(Priorities, StartThreadPriorityTest,
                         ::testing::Values(ThreadPriority::Normal, ThreadPriority::AboveNormal,
                                           ThreadPriority::Highest,
                                           ThreadPriority::TimeCritical));

TEST(StartThreadTest, RefusesToReplaceARunningThreadAndDoesNotRunTheBody) {
  Event release(EventMode::ManualReset);
  std::thread running;
  // The body blocks on release, so the thread is surely still running when the second start is
  // tried.
  ASSERT_TRUE(StartThread(running, [&] { release.Wait(5000); }));
  const auto id = running.get_id();
  std::atomic<bool> secondRan{false};
  EXPECT_FALSE(StartThread(running, [&] { secondRan = true; }));
  // An unchanged id shows that the first thread was kept, not swapped out.
  EXPECT_EQ(running.get_id(), id);
  release.Set();
  running.join();
  EXPECT_FALSE(secondRan);
}

TEST(StartThreadTest, ExceptionInBodyEndsOnlyTheThread) {
  std::atomic<bool> reached{false};
  std::thread t;
  ASSERT_TRUE(StartThread(t, [&] {
    reached = true;
    throw std::runtime_error("boom");
  }));
  // Reaching join shows the exception was caught inside the thread.
  t.join();  // an escaping exception would have terminated the process here
  EXPECT_TRUE(reached);
}

TEST(StartThreadTest, EmptyBodyIsRefused) {
  std::thread t;
  EXPECT_FALSE(StartThread(t, {}));
  EXPECT_FALSE(t.joinable());
}

}  // namespace
}  // namespace orvane::platform
