/*
 * Holds the process's replacement dialog view in a static function object; a mutex guards setting
 * it and handing out copies.
 */
#include "ui/dialog_runner.h"

#include <mutex>

namespace orvane::ui {

namespace {

std::mutex& RunnerLock() {
  static std::mutex lock;
  return lock;
}

DialogRunner& Runner() {
  static DialogRunner runner;
  return runner;
}

}  // namespace

void SetDialogRunner(DialogRunner runner) {
  std::lock_guard<std::mutex> guard(RunnerLock());
  Runner() = std::move(runner);
}

DialogRunner CurrentDialogRunner() {
  std::lock_guard<std::mutex> guard(RunnerLock());
  return Runner();
}

}  // namespace orvane::ui
