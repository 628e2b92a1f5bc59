// Ctrl+C during a long run, or the termination and hang-up signals that schedulers, service managers and
// `timeout` send before they kill, must save progress before the process ends. A signal handler may do
// almost nothing safely, so it only writes one byte to a pipe; a watcher thread waits on that pipe and does
// the real work (take the progress lock, save, print), then ends the process with 128 + the signal number.
#pragma once

#include <signal.h>

#include <array>
#include <functional>
#include <memory>
#include <thread>

#include "core/result.h"

namespace tamlo::resumable {

// While an InterruptGuard lives, the first SIGINT, SIGTERM or SIGHUP runs `onInterrupt` once on the watcher
// thread, then flushes the standard streams and ends the process with 128 + the signal number (130, 143,
// 129) without running static destructors (other threads are still running and must not see the program
// torn down under them). Signals that arrive while `onInterrupt` runs are ignored. A SIGHUP ignored at
// install (nohup) stays ignored. Destroying the guard after a normal finish restores the dispositions
// found at install and stops the watcher; if the watcher is already handling a signal, the destructor
// waits for it, that is, for the process to end. One guard at a time.
class InterruptGuard {
 public:
  static Result<std::unique_ptr<InterruptGuard>> install(std::function<void()> onInterrupt);
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  InterruptGuard() = default;

  static constexpr std::array<int, 3> kStopSignals = {SIGINT, SIGTERM, SIGHUP};

  std::thread watcher_;
  // For each of kStopSignals: the disposition found at install, and whether ours replaced it.
  std::array<struct sigaction, kStopSignals.size()> previous_{};
  std::array<bool, kStopSignals.size()> installed_{};
};

}  // namespace tamlo::resumable
