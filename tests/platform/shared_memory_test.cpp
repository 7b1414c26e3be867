/*
 * Tests SharedMemory and NamedLock with real processes created by fork. Segments are opened by
 * name in one of two ways: OpenOrCreate can report through an optional flag whether it made the
 * segment, and OpenExisting is expected to return nullptr when no segment of that name exists. The
 * tests expect a segment to last only while some holder keeps it mapped, counting holders in other
 * processes. They expect it to read back as zeros when it is created again, and to refuse mappings
 * larger than the segment. Each test derives its names from its own test name.
 */
#include "platform/shared_memory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::platform {
namespace {

constexpr size_t kSize = 8584;  // the device table's segment size

// Scans every byte up to size() and returns false at the first nonzero one; a zero-length mapping
// counts as all zero.
bool AllZero(const SharedMemory& m) {
  const auto* p = static_cast<const uint8_t*>(m.data());
  for (size_t i = 0; i < m.size(); ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// A unique name per test, so tests of one process never meet each other.
std::string TestName() {
  return std::string("seg-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

TEST(SharedMemoryTest, LivesWhileHeldAndStartsFromZerosAfterTheLastHolder) {
  const std::string name = TestName();
  // Checked first, so a segment left over from an earlier run fails the test here instead of
  // passing for a fresh one.
  EXPECT_EQ(SharedMemory::OpenExisting(name, kSize), nullptr);

  bool created = false;
  auto first = SharedMemory::OpenOrCreate(name, kSize, &created);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(created);
  EXPECT_EQ(first->size(), kSize);
  EXPECT_TRUE(AllZero(*first));
  // Writes five bytes with no terminator; later holders compare exactly these five bytes with
  // memcmp.
  std::memcpy(first->data(), "table", 5);

  auto second = SharedMemory::OpenOrCreate(name, kSize, &created);
  ASSERT_NE(second, nullptr);
  // The second open reuses the segment, so created is set back to false and the bytes written
  // through the first mapping are visible.
  EXPECT_FALSE(created);
  EXPECT_EQ(std::memcmp(second->data(), "table", 5), 0);
  first.reset();  // one holder left: contents stay
  auto third = SharedMemory::OpenExisting(name, kSize);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(std::memcmp(third->data(), "table", 5), 0);

  second.reset();
  third.reset();
  // With all three holders released, the name must no longer resolve; a lingering segment would
  // let OpenExisting succeed here.
  EXPECT_EQ(SharedMemory::OpenExisting(name, kSize), nullptr);
  auto again = SharedMemory::OpenOrCreate(name, kSize, &created);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(created);
  EXPECT_TRUE(AllZero(*again));
}

TEST(SharedMemoryTest, HolderKilledBySigkillLeavesNoSegmentBehind) {
  const std::string name = TestName();
  // The pipe holds the parent until the child has created and written the segment, so the parent's
  // OpenExisting does not race the child.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    auto segment = SharedMemory::OpenOrCreate(name, kSize);
    if (segment) std::memcpy(segment->data(), "alive", 5);
    const char ok = segment ? 'y' : 'n';
    // _exit skips gtest teardown and destructors in the forked child; exit code 2 marks a failed
    // pipe write.
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    for (;;) pause();  // holds the segment until killed
  }
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 'y');
  {
    // Scoped so the parent's own mapping is gone before the kill; otherwise the parent would still
    // hold the segment and it would survive.
    auto seen = SharedMemory::OpenExisting(name, kSize);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(std::memcmp(seen->data(), "alive", 5), 0);
  }
  // SIGKILL runs no destructors in the child, so the segment must go away without SharedMemory's
  // destructor running in that holder.
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);

  EXPECT_EQ(SharedMemory::OpenExisting(name, kSize), nullptr);
  bool created = false;
  auto fresh = SharedMemory::OpenOrCreate(name, kSize, &created);
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(created);
  EXPECT_TRUE(AllZero(*fresh));
}

TEST(SharedMemoryTest, RefusesToMapMoreThanTheSegmentHas) {
  const std::string name = TestName();
  auto small = SharedMemory::OpenOrCreate(name, 64);
  ASSERT_NE(small, nullptr);
  // A 64-byte segment is expected to refuse 4096-byte mappings from either open, accept a smaller
  // size such as 32, and refuse size 0.
  EXPECT_EQ(SharedMemory::OpenExisting(name, 4096), nullptr);
  EXPECT_EQ(SharedMemory::OpenOrCreate(name, 4096), nullptr);
  EXPECT_NE(SharedMemory::OpenExisting(name, 32), nullptr);
  EXPECT_EQ(SharedMemory::OpenOrCreate(name, 0), nullptr);
}

TEST(SharedMemoryTest, NamesWithSlashesStayInsideTheNamespace) {
  // The test only requires that this name, with its slashes, dots and space, can be created and
  // then reopened under the same name.
  auto odd = SharedMemory::OpenOrCreate("../V3U2/Mem Map", 128);
  ASSERT_NE(odd, nullptr);
  EXPECT_NE(SharedMemory::OpenExisting("../V3U2/Mem Map", 128), nullptr);
}

// Read-modify-write of a shared counter by two processes with two threads
// each, all through named locks: no increment may be lost.
TEST(NamedLockTest, SerialisesThreadsAndProcesses) {
  const std::string name = TestName();
  // Two children with two threads each give four workers, so the expected total is 4 × 2000 =
  // 8000.
  constexpr int kIncrements = 2000;
  auto segment = SharedMemory::OpenOrCreate(name, sizeof(uint64_t));
  ASSERT_NE(segment, nullptr);
  // volatile keeps each load and store of the counter a real memory access, so an increment lost
  // to a race shows in the final count.
  auto* counter = static_cast<volatile uint64_t*>(segment->data());

  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child opens the segment and the lock by the shared name; exit code 1 makes the
      // parent's exit-status check fail.
      auto mine = SharedMemory::OpenExisting(name, sizeof(uint64_t));
      NamedLock lock(name);
      if (!mine || !lock.valid()) _exit(1);
      auto* c = static_cast<volatile uint64_t*>(mine->data());
      auto work = [&] {
        for (int i = 0; i < kIncrements; ++i) {
          // NamedLock goes through std::lock_guard, so it must provide lock and unlock; the
          // separate load and store below lose increments if exclusion ever has a gap.
          std::lock_guard<NamedLock> guard(lock);
          const uint64_t v = *c;
          *c = v + 1;
        }
      };
      std::thread other(work);
      work();
      other.join();
      _exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Read through the parent's own mapping, which the children updated through theirs.
  EXPECT_EQ(*counter, 4u * kIncrements);
}

TEST(NamedLockTest, HolderThatDiesReleasesTheLock) {
  const std::string name = TestName();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    NamedLock lock(name);
    lock.lock();
    _exit(0);  // exits holding it
  }
  int status = 0;
  // The child is reaped first, so the lock is tried only after its holder has died.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  NamedLock lock(name);
  ASSERT_TRUE(lock.valid());
  // try_lock must succeed at once, showing that the dead holder's lock was given up.
  EXPECT_TRUE(lock.try_lock());
  NamedLock second(name);
  EXPECT_FALSE(second.try_lock());  // and it excludes others again
  lock.unlock();
  EXPECT_TRUE(second.try_lock());
  second.unlock();
}

}  // namespace
}  // namespace orvane::platform
