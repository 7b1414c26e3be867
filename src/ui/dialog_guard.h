// One dialog of each kind open at a time in the process: a second request
// while one is open is refused at once instead of opening a nested dialog.
#pragma once

#include <optional>

#include "ui/dialog_model.h"

namespace orvane::ui {

class DialogGuard {
 public:
  // The guard of a newly opened dialog of `kind`, or nothing when one is
  // open already.
  static std::optional<DialogGuard> TryOpen(DialogKind kind);
  ~DialogGuard();
  DialogGuard(DialogGuard&& other) noexcept;
  DialogGuard& operator=(DialogGuard&&) = delete;
  DialogGuard(const DialogGuard&) = delete;
  DialogGuard& operator=(const DialogGuard&) = delete;

 private:
  explicit DialogGuard(DialogKind kind) : kind_(kind) {}
  DialogKind kind_;
  bool owner_ = true;
};

}  // namespace orvane::ui
