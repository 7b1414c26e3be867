#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <utility>

#include "platform/debug.h"

namespace orvane::platform {
namespace {

// Nice values standing in for the desktop's relative priorities. Lowering the
// nice value needs privilege (or RLIMIT_NICE); without it the request is
// refused and the thread keeps its priority.
int NiceFor(ThreadPriority priority) {
  switch (priority) {
    case ThreadPriority::AboveNormal:
      return -5;
    case ThreadPriority::Highest:
      return -10;
    case ThreadPriority::TimeCritical:
      return -20;
    case ThreadPriority::Normal:
      break;
  }
  return 0;
}

// Linux applies setpriority to a single thread when given its thread id.
bool SetThreadNice(int nice) {
  return ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice) == 0;
}

bool TryRealtime() {
  // The highest real-time priority this process may use: first FIFO, then
  // round-robin (some systems grant only one of them through RLIMIT_RTPRIO).
  for (const int policy : {SCHED_FIFO, SCHED_RR}) {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(policy);
    if (param.sched_priority < 0) continue;
    if (pthread_setschedparam(pthread_self(), policy, &param) == 0) return true;
    // Limited by RLIMIT_RTPRIO: try the highest value the limit allows.
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0 &&
        limit.rlim_cur < static_cast<rlim_t>(param.sched_priority)) {
      param.sched_priority = static_cast<int>(limit.rlim_cur);
      if (pthread_setschedparam(pthread_self(), policy, &param) == 0) return true;
    }
  }
  return false;
}

}  // namespace

bool SetCurrentThreadPriority(ThreadPriority priority) {
  if (priority == ThreadPriority::TimeCritical) {
    if (TryRealtime()) return true;
    return SetThreadNice(NiceFor(priority));
  }
  // Leave a real-time policy the thread may have had before.
  int policy = SCHED_OTHER;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 && policy != SCHED_OTHER) {
    sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
  }
  return SetThreadNice(NiceFor(priority));
}

bool StartThread(std::thread& thread, std::function<void()> body, ThreadPriority priority,
                 const char* name) {
  // Never overwrite a joinable thread: assigning to it would terminate the
  // process.
  if (!body || thread.joinable()) return false;
  std::string threadName = name != nullptr ? std::string(name).substr(0, 15) : std::string();
  try {
    std::thread started([body = std::move(body), priority, threadName = std::move(threadName)] {
      if (priority != ThreadPriority::Normal && !SetCurrentThreadPriority(priority)) {
        DebugLog("platform", "thread priority %d refused, running at the default",
                 static_cast<int>(priority));
      }
      if (!threadName.empty()) pthread_setname_np(pthread_self(), threadName.c_str());
      // An escaping exception would terminate the whole application; the
      // thread ends instead and leaves a trace for whoever debugs it.
      try {
        body();
      } catch (const std::exception& e) {
        DebugLog("platform", "thread ended by exception: %s", e.what());
      } catch (...) {
        DebugLog("platform", "thread ended by an unknown exception");
      }
    });
    thread = std::move(started);
  } catch (const std::exception& e) {
    DebugLog("platform", "thread creation failed: %s", e.what());
    return false;
  }
  return true;
}

}  // namespace orvane::platform
