// Thread start with a best-effort scheduling priority.
#pragma once

#include <functional>
#include <thread>

namespace orvane::platform {

enum class ThreadPriority { Normal, AboveNormal, Highest, TimeCritical };

// Raises (or sets) the calling thread's priority. Best effort: returns false
// when the system refuses, and the thread runs on at its current priority.
bool SetCurrentThreadPriority(ThreadPriority priority);

// Starts `body` on a new thread that first applies `priority` (best effort)
// and, when given, names itself `name` (at most 15 characters are kept).
// Returns false, leaving `thread` untouched, when the thread cannot be created.
bool StartThread(std::thread& thread, std::function<void()> body,
                 ThreadPriority priority = ThreadPriority::Normal, const char* name = nullptr);

}  // namespace orvane::platform
