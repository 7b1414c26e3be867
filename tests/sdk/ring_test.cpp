#include <gtest/gtest.h>

#include <vector>

#include "sdk/ring.h"

namespace orvane::sdk {
namespace {

struct Item {
  uint32_t handle = 0;
};

// Handles in ring order starting at the cursor; checks the links both ways.
std::vector<uint32_t> Walk(const CTRing<Item>& ring) {
  std::vector<uint32_t> out;
  auto* start = ring.Current();
  if (start == nullptr) return out;
  auto* node = start;
  do {
    EXPECT_EQ(node->next->prev, node);
    out.push_back(node->data.handle);
    node = node->next;
  } while (node != start && out.size() <= 64);
  return out;
}

TEST(RingTest, InsertPlacesBeforeCursorAndBecomesCursor) {
  CTRing<Item> ring;
  ring.Insert({1});
  ring.Insert({2});
  ring.Insert({3});
  EXPECT_EQ(ring.count(), 3);
  // Each insert lands before the previous cursor: 3 -> 2 -> 1 -> back to 3.
  EXPECT_EQ(Walk(ring), (std::vector<uint32_t>{3, 2, 1}));
}

TEST(RingTest, SeekLeavesCursorOnFoundNodeOrBeforeStart) {
  CTRing<Item> ring;
  for (uint32_t h : {10u, 20u, 30u, 40u}) ring.Insert({h});
  // Order from the cursor: 40 30 20 10.
  ASSERT_TRUE(ring.Seek(20));
  EXPECT_EQ(ring.Current()->data.handle, 20u);
  ASSERT_TRUE(ring.Seek(20));  // found again at once
  EXPECT_EQ(ring.Current()->data.handle, 20u);

  // A failed search from 20 makes a full turn and rests on the node before 20.
  EXPECT_FALSE(ring.Seek(99));
  EXPECT_EQ(ring.Current()->data.handle, 30u);
  // Every handle is still found from wherever the cursor stands.
  for (uint32_t h : {10u, 40u, 30u, 20u, 10u}) {
    EXPECT_TRUE(ring.Seek(h));
    EXPECT_EQ(ring.Current()->data.handle, h);
  }
}

TEST(RingTest, RemoveMovesCursorToSuccessorAndEmptiesCleanly) {
  CTRing<Item> ring;
  EXPECT_FALSE(ring.RemoveCurrent());
  EXPECT_FALSE(ring.Seek(1));
  for (uint32_t h : {1u, 2u, 3u}) ring.Insert({h});  // 3 2 1
  ASSERT_TRUE(ring.Remove(2));
  EXPECT_EQ(ring.Current()->data.handle, 1u);
  EXPECT_EQ(Walk(ring), (std::vector<uint32_t>{1, 3}));
  EXPECT_FALSE(ring.Remove(2));
  EXPECT_EQ(ring.count(), 2);

  ring.Clear();
  EXPECT_EQ(ring.count(), 0);
  EXPECT_EQ(ring.Current(), nullptr);
  // An emptied ring starts afresh.
  ring.Insert({7});
  EXPECT_EQ(Walk(ring), (std::vector<uint32_t>{7}));
  EXPECT_EQ(ring.Current()->next, ring.Current());
  EXPECT_EQ(ring.Current()->prev, ring.Current());
}

}  // namespace
}  // namespace orvane::sdk
