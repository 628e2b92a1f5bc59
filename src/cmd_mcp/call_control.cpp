/*
 * Guards a call's cancel flag, cancel hook and progress with one mutex. cancel sets the flag once,
 * aborts the HTTP request and runs the installed hook while holding the lock. CancelHook installs
 * a hook, or runs it at once when the call is already cancelled, and clears it when destroyed.
 */
#include "cmd_mcp/call_control.h"

namespace tamlo::mcp {

bool CallControl::cancelled() const {
  std::lock_guard lock(mu_);
  return cancelled_;
}

void CallControl::cancel() {
  std::lock_guard lock(mu_);
  // A repeated cancel returns here, so the HTTP abort and the hook run at most once.
  if (cancelled_) return;
  cancelled_ = true;
  http_.cancel();
  if (hook_) hook_();
}

void CallControl::setProgress(double done, std::optional<double> total) {
  std::lock_guard lock(mu_);
  done_ = done;
  total_ = total;
}

std::pair<double, std::optional<double>> CallControl::progress() const {
  std::lock_guard lock(mu_);
  return {done_, total_};
}

CancelHook::CancelHook(CallControl& control, std::function<void()> onCancel) : control_(control) {
  std::lock_guard lock(control_.mu_);
  if (control_.cancelled_) {
    onCancel();
    return;
  }
  control_.hook_ = std::move(onCancel);
}

CancelHook::~CancelHook() {
  std::lock_guard lock(control_.mu_);
  // cancel runs the hook while holding mu_, so taking mu_ here makes the destructor wait for a
  // hook that is running.
  control_.hook_ = nullptr;
}

}  // namespace tamlo::mcp
