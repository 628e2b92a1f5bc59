// Ctrl+C during a long run must save progress before the process ends. A signal handler may do almost
// nothing safely, so it only writes one byte to a pipe; a watcher thread waits on that pipe and does the
// real work (take the progress lock, save, print), then ends the process with status 130.
#pragma once

#include <signal.h>

#include <functional>
#include <memory>
#include <thread>

#include "core/result.h"

namespace tamlo::folder {

// While an InterruptGuard lives, the first SIGINT runs `onInterrupt` once on the watcher thread, then
// flushes the standard streams and ends the process with status 130 without running static destructors
// (other threads are still running and must not see the program torn down under them). Interrupts that
// arrive while `onInterrupt` runs are ignored. Destroying the guard after a normal finish restores the
// SIGINT disposition found at install and stops the watcher; if the watcher is already handling an
// interrupt, the destructor waits for it, that is, for the process to end. One guard at a time.
class InterruptGuard {
 public:
  static Result<std::unique_ptr<InterruptGuard>> install(std::function<void()> onInterrupt);
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  InterruptGuard() = default;

  std::thread watcher_;
  struct sigaction previous_ {};
  bool handlerInstalled_ = false;
};

}  // namespace tamlo::folder
