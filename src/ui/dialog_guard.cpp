/*
 * One atomic flag per dialog kind marks an open dialog; TryOpen claims it and the owning guard
 * clears it when destroyed.
 */
#include "ui/dialog_guard.h"

#include <atomic>

namespace orvane::ui {

namespace {

std::atomic<bool>& OpenFlag(DialogKind kind) {
  static std::atomic<bool> flags[3];
  return flags[static_cast<int>(kind)];
}

}  // namespace

std::optional<DialogGuard> DialogGuard::TryOpen(DialogKind kind) {
  if (OpenFlag(kind).exchange(true)) return std::nullopt;
  return DialogGuard(kind);
}

DialogGuard::DialogGuard(DialogGuard&& other) noexcept : kind_(other.kind_) {
  // The moved-from guard no longer clears the flag.
  other.owner_ = false;
}

DialogGuard::~DialogGuard() {
  if (owner_) OpenFlag(kind_).store(false);
}

}  // namespace orvane::ui
