/*
 * Implements the handle registry. CreateSession builds a session outside the lock and files it
 * under a new handle, and Lookup hands out a counted SessionRef whose destructor calls EndCall to
 * drop the count. Release sets the entry's releasing flag, waits on idle_ until the count reaches
 * zero, then unlinks the node and destroys the session after leaving the lock. Every Seek moves
 * the shared ring cursor, so each operation that seeks holds lock_.
 */
#include "sdk/sdk_chain.h"

#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/clock.h"
#include "sdk/session.h"

namespace orvane::sdk {

SessionRef::~SessionRef() {
  if (chain_ != nullptr) chain_->EndCall(node_);
}

// Clearing the source leaves exactly one object to call EndCall for this look-up.
SessionRef::SessionRef(SessionRef&& other) noexcept
    : chain_(other.chain_), node_(other.node_), session_(other.session_) {
  other.chain_ = nullptr;
  other.node_ = nullptr;
  other.session_ = nullptr;
}

CSdkChain::~CSdkChain() {
  std::lock_guard<platform::CriticalSection> guard(lock_);
  while (Node* node = Current()) {
    // release() comes before RemoveCurrent so that freeing the node does not run the session's
    // destructor.
    static_cast<void>(node->data.session.release());
    RemoveCurrent();
  }
}

CSdkChain& CSdkChain::Instance() {
  static CSdkChain chain;
  return chain;
}

uint32_t CSdkChain::CreateSession() {
  std::unique_ptr<COrvane> session;
  try {
    session = std::make_unique<COrvane>();
  } catch (...) {
    return 0;
  }
  std::lock_guard<platform::CriticalSection> guard(lock_);
  // Tick + pseudo-random number + count, as 32-bit values with wrap-around.
  // 0 and handles already filed are skipped, so a handle always names
  // exactly one session.
  uint32_t handle = platform::GetTickCount() + static_cast<uint32_t>(std::rand()) +
                    static_cast<uint32_t>(count());
  while (handle == 0 || Seek(handle)) ++handle;
  // With tick 1000, rand 5 and two entries, the first candidate is 1007; were 1007 already filed,
  // 1008 would be tried next.
  CSDKDATA entry;
  entry.handle = handle;
  entry.session = std::move(session);
  try {
    Insert(std::move(entry));
  } catch (...) {
    return 0;
  }
  return handle;
}

SessionRef CSdkChain::Lookup(uint32_t handle) {
  std::lock_guard<platform::CriticalSection> guard(lock_);
  if (!Seek(handle)) return {};
  Node* node = Current();
  if (node->data.releasing || !node->data.session) return {};
  ++node->data.activeCalls;
  return SessionRef(this, node, node->data.session.get());
}

void CSdkChain::EndCall(Node* node) {
  std::lock_guard<platform::CriticalSection> guard(lock_);
  // Only the last call ending on an entry being released wakes the waiters; Release re-checks
  // activeCalls in its wait predicate.
  if (--node->data.activeCalls == 0 && node->data.releasing) idle_.notify_all();
}

int CSdkChain::Release(uint32_t handle) {
  std::unique_ptr<COrvane> doomed;
  {
    std::unique_lock<platform::CriticalSection> lock(lock_);
    if (!Seek(handle)) return 0;
    Node* node = Current();
    if (node->data.releasing) return 0;
    node->data.releasing = true;
    idle_.wait(lock, [node] { return node->data.activeCalls == 0; });
    doomed = std::move(node->data.session);
    // Other look-ups may have moved the cursor while we waited.
    Remove(handle);
  }
  doomed.reset();  // stops the session's threads and saves its settings
  return 1;
}

int32_t CSdkChain::Count() {
  std::lock_guard<platform::CriticalSection> guard(lock_);
  return count();
}

}  // namespace orvane::sdk
