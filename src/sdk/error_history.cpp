#include "sdk/error_history.h"

#include <algorithm>

namespace orvane::sdk {

void ErrorHistory::PushError(int32_t code) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    std::copy_backward(history_.begin(), history_.end() - 1, history_.end());
    history_[0] = code;
  }
  // Posting never blocks; a window that is gone or full only loses the
  // notice, the code stays in the history.
  if (notifyWindow_ != nullptr) {
    OrvanePlatform_PostMessage(notifyWindow_, kErrorMessage, 0, code);
  }
}

void ErrorHistory::NotifyOnly(int32_t code) const {
  OrvanePlatform_PostMessage(notifyWindow_, kErrorMessage, 0, code);
}

int32_t ErrorHistory::Pop() {
  std::lock_guard<std::mutex> guard(lock_);
  const int32_t newest = history_[0];
  std::copy(history_.begin() + 1, history_.end(), history_.begin());
  history_[kHistoryLength - 1] = 0;
  return newest;
}

}  // namespace orvane::sdk
