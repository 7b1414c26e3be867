// The process-wide registry of handles and the call frame of the exports.
//
// Orvane_Initialize files a new session under a fresh 32-bit handle; every
// other export looks its handle up here and calls the session. An unknown
// handle makes the export return its neutral value without recording
// anything, because there is no session to hold an error history.
//
// Thread safety: every operation takes the registry lock; it is held for the
// search and the node update only, never while a session operation runs.
// A look-up hands out a SessionRef that keeps the session alive for the
// duration of the call: Release first marks the entry as going away (new
// look-ups of that handle fail from then on), waits until no call is using
// the session any more, and only then unlinks the entry and destroys the
// session, outside the lock. So no call can ever reach a destroyed session,
// and a slow call on one handle never holds up calls on another.
#pragma once

#include <orvane/platform.h>

#include <condition_variable>
#include <cstdint>
#include <memory>

#include "platform/sync.h"
#include "sdk/ring.h"

namespace orvane::sdk {

class COrvane;

// One registry entry.
struct CSDKDATA {
  uint32_t handle = 0;
  std::unique_ptr<COrvane> session;  // owned; null once the session has been destroyed
  int32_t activeCalls = 0;           // calls holding a SessionRef to this entry
  bool releasing = false;            // Release has begun; look-ups fail
};

class CSdkChain;

// The session of one call; empty when the handle is unknown or going away.
class SessionRef {
 public:
  SessionRef() = default;
  ~SessionRef();
  SessionRef(SessionRef&& other) noexcept;
  SessionRef& operator=(SessionRef&&) = delete;
  SessionRef(const SessionRef&) = delete;
  SessionRef& operator=(const SessionRef&) = delete;

  explicit operator bool() const { return session_ != nullptr; }
  COrvane* get() const { return session_; }
  COrvane* operator->() const { return session_; }
  COrvane& operator*() const { return *session_; }

 private:
  friend class CSdkChain;
  SessionRef(CSdkChain* chain, CTRing<CSDKDATA>::Node* node, COrvane* session)
      : chain_(chain), node_(node), session_(session) {}

  CSdkChain* chain_ = nullptr;
  CTRing<CSDKDATA>::Node* node_ = nullptr;
  COrvane* session_ = nullptr;
};

class CSdkChain : public CTRing<CSDKDATA> {
 public:
  CSdkChain() = default;
  // Frees the nodes only: sessions still registered when the library goes
  // away are deliberately not destroyed, since their threads and the
  // platform objects they use may already be gone at that point.
  ~CSdkChain();

  // The registry of this process.
  static CSdkChain& Instance();

  // Makes a handle, constructs a session and files it. The handle is never
  // 0 and never equal to a handle already filed. 0 when the session could
  // not be made.
  uint32_t CreateSession();

  // The session of `handle` for one call; empty when unknown.
  SessionRef Lookup(uint32_t handle);

  // Destroys the session of `handle` once no call uses it any more and
  // removes the entry. 1 when the handle was known, 0 otherwise (also for a
  // second Release racing the first).
  int Release(uint32_t handle);

  // Number of entries (for tests).
  int32_t Count();

 private:
  friend class SessionRef;
  void EndCall(Node* node);

  platform::CriticalSection lock_;
  std::condition_variable_any idle_;  // an entry's activeCalls dropped to 0
};

// The call frame of every export: looks the handle up and runs `op` on its
// session, or returns `neutral` for an unknown handle. Nothing thrown inside
// a session operation leaves the library: it ends as the neutral value.
template <class R, class Op>
R CallSession(uint32_t handle, R neutral, Op&& op) noexcept {
  try {
    SessionRef session = CSdkChain::Instance().Lookup(handle);
    if (!session) return neutral;
    return op(*session);
  } catch (...) {
    return neutral;
  }
}

}  // namespace orvane::sdk
