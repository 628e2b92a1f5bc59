#include "resumable/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <system_error>

#include "core/exit_status.h"
#include "core/read_file.h"

namespace tamlo::resumable {

namespace {

// The wake-up byte is the signal's number; no stopping signal is numbered 0, which asks the watcher to stop.
constexpr char kStopByte = 0;

// One pipe for the life of the process, never closed: a handler already running on another thread
// while a guard is uninstalled could otherwise write into a descriptor number that was reused meanwhile.
struct WakePipe {
  int readFd = -1;
  int writeFd = -1;
};

// Read by the signal handler, so a plain lock-free atomic rather than anything that could block.
std::atomic<int> gWakeWriteFd{-1};
std::atomic<bool> gInstalled{false};
// Asks the watcher to stop. The stop byte wakes it at once; this flag, looked at every kStopCheck, ends it
// even when that byte could not be written (a failed write must not leave the run waiting forever).
std::atomic<bool> gStopWatcher{false};
constexpr int kStopCheckMs = 100;

extern "C" void wakeOnInterrupt(int signal) {
  const int savedErrno = errno;
  const int fd = gWakeWriteFd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    // A full pipe already holds a pending wake-up, so a lost byte loses nothing.
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

Result<WakePipe> wakePipe() {
  static std::mutex mutex;
  static WakePipe pipe;
  std::lock_guard lock(mutex);
  if (pipe.readFd < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return makeError("pipe: " + errnoText(errno));
    pipe = WakePipe{fds[0], fds[1]};
    gWakeWriteFd.store(fds[1]);
  }
  return pipe;
}

// Bytes left from an earlier guard (a signal that raced with its uninstall, or its stop byte) must not
// wake this one.
void drain(int fd) {
  char buf[256];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

void writeByte(int fd, char byte) {
  for (;;) {
    if (::write(fd, &byte, 1) == 1) return;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, -1);
  }
}

[[noreturn]] void finishInterrupted(const std::function<void()>& onInterrupt, int signal) {
  try {
    onInterrupt();
  } catch (...) {
    // The process ends with the interrupt status whatever the callback ran into.
  }
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
  ::_exit(exitForSignal(signal));
}

// Returns when told to stop; an interrupt never returns.
void watch(int readFd, const std::function<void()>& onInterrupt) {
  for (;;) {
    pollfd p{readFd, POLLIN, 0};
    if (::poll(&p, 1, kStopCheckMs) <= 0) {
      if (gStopWatcher.load()) return;
      continue;
    }
    char buf[64];
    const ssize_t n = ::read(readFd, buf, sizeof buf);
    if (n <= 0 && gStopWatcher.load()) return;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == kStopByte) return;
      finishInterrupted(onInterrupt, static_cast<unsigned char>(buf[i]));
    }
  }
}

}  // namespace

Result<std::unique_ptr<InterruptGuard>> InterruptGuard::install(std::function<void()> onInterrupt) {
  if (gInstalled.exchange(true)) return makeError("interrupt handler already installed");
  Result<WakePipe> pipe = wakePipe();
  if (!pipe) {
    gInstalled = false;
    return propagate(pipe.failure());
  }
  drain(pipe->readFd);
  gStopWatcher = false;

  // From here on the guard's destructor undoes whatever part of the installation was done.
  std::unique_ptr<InterruptGuard> guard(new InterruptGuard());
  try {
    guard->watcher_ = std::thread(watch, pipe->readFd, std::move(onInterrupt));
  } catch (const std::system_error& e) {
    return makeError(std::string("start interrupt watcher: ") + e.what());
  }

  struct sigaction action {};
  action.sa_handler = wakeOnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kStopSignals.size(); ++i) {
    const int signal = kStopSignals[i];
    struct sigaction& previous = guard->previous_[i];
    if (::sigaction(signal, nullptr, &previous) != 0) return makeError("sigaction: " + errnoText(errno));
    // A hang-up ignored at start is a run under nohup, which must outlive its terminal. Ctrl+C and
    // termination are caught even when ignored at start: the run must stay stoppable and resumable.
    if (signal == SIGHUP && previous.sa_handler == SIG_IGN) continue;
    if (::sigaction(signal, &action, nullptr) != 0) return makeError("sigaction: " + errnoText(errno));
    guard->installed_[i] = true;
  }
  return guard;
}

InterruptGuard::~InterruptGuard() {
  for (size_t i = 0; i < kStopSignals.size(); ++i) {
    if (installed_[i]) ::sigaction(kStopSignals[i], &previous_[i], nullptr);
  }
  if (watcher_.joinable()) {
    gStopWatcher = true;
    writeByte(gWakeWriteFd.load(), kStopByte);
    watcher_.join();
  }
  gInstalled = false;
}

}  // namespace tamlo::resumable
