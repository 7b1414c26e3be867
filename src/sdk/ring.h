// CTRing: a small ring of nodes with a moving cursor.
//
// The registry of handles is a handful of entries that are looked up on
// every exported call, usually many times in a row with the same handle; a
// ring whose cursor stays on the last node found answers those with one
// comparison and no allocation. Elements are stored by value in their node;
// T must have a 32-bit `handle` member, the search key.
//
// Invariants: count() equals the number of nodes; the cursor is null exactly
// when the ring is empty; the nodes form one closed cycle through `next`,
// and `prev` is its reverse.
//
// Not thread-safe: the owner serialises every operation (CSdkChain does so
// with its lock).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace orvane::sdk {

template <class T>
class CTRing {
 public:
  struct Node {
    T data;
    Node* prev = nullptr;
    Node* next = nullptr;
  };

  CTRing() = default;
  // Not virtual: a ring is never deleted through a base pointer.
  ~CTRing() { Clear(); }
  CTRing(const CTRing&) = delete;
  CTRing& operator=(const CTRing&) = delete;

  // Places a new node holding `element` immediately before the cursor and
  // makes it the cursor.
  virtual void Insert(T element) {
    auto owned = std::make_unique<Node>();
    Node* node = owned.get();
    node->data = std::move(element);
    if (cursor_ == nullptr) {
      node->prev = node;
      node->next = node;
    } else {
      node->next = cursor_;
      node->prev = cursor_->prev;
      cursor_->prev->next = node;
      cursor_->prev = node;
    }
    nodes_.push_back(std::move(owned));
    cursor_ = node;
  }

  // Searches forward from the cursor. Found: true, the cursor on the found
  // node. Not found: false, the cursor on the node before where the search
  // began. The end of a full turn is recognised by the handle of the node
  // that precedes the starting point, so equal handles end a turn early; the
  // registry never files two nodes with the same handle.
  bool Seek(uint32_t handle) {
    if (cursor_ == nullptr) return false;
    const uint32_t last = cursor_->prev->data.handle;
    for (;;) {
      if (cursor_->data.handle == handle) return true;
      if (cursor_->data.handle == last) return false;
      cursor_ = cursor_->next;
    }
  }

  // Unlinks and frees the cursor node; the cursor moves to its successor
  // (null when the ring becomes empty). False when the ring is empty.
  bool RemoveCurrent() {
    if (cursor_ == nullptr) return false;
    Node* node = cursor_;
    if (node->next == node) {
      cursor_ = nullptr;
    } else {
      node->prev->next = node->next;
      node->next->prev = node->prev;
      cursor_ = node->next;
    }
    auto it = std::find_if(nodes_.begin(), nodes_.end(),
                           [node](const std::unique_ptr<Node>& n) { return n.get() == node; });
    if (it != nodes_.end()) nodes_.erase(it);
    return true;
  }

  bool Remove(uint32_t handle) { return Seek(handle) && RemoveCurrent(); }

  void Clear() {
    while (RemoveCurrent()) {
    }
  }

  Node* Current() const { return cursor_; }
  int32_t count() const { return static_cast<int32_t>(nodes_.size()); }

 private:
  Node* cursor_ = nullptr;
  // Owns the nodes; the ring links are navigation only.
  std::vector<std::unique_ptr<Node>> nodes_;
};

}  // namespace orvane::sdk
