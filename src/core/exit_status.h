// Every status the process ends with. Scripts branch on these numbers, so they are named once here and
// nowhere else; a command returns one of them and `main` hands it to the system.
#pragma once

#include <signal.h>

#include "core/result.h"

namespace tamlo {

// A run stopped by a signal saves its progress and then exits on its own, with the status a shell reports
// for a process that signal ended: 128 plus the signal number, the number scripts already test for.
constexpr int exitForSignal(int signal) { return 128 + signal; }

enum ExitStatus : int {
  kExitSuccess = 0,
  kExitFailure = 1,  // a runtime error: authentication, connection, a refused call, bad input
  kExitUsage = 2,    // the command was called wrongly: a flag the parser refused, an argument out of form
  kExitInterrupted = exitForSignal(SIGINT),  // a long run stopped by Ctrl+C after saving its progress
  kExitTerminated = exitForSignal(SIGTERM),  // the same after a termination request (schedulers, timeout)
  kExitHungUp = exitForSignal(SIGHUP),       // the same after its terminal or session went away
};

// The status a command ends with when it stops on `error`.
inline ExitStatus exitStatusFor(const Error& error) {
  switch (error.kind) {
    case ErrorKind::Usage: return kExitUsage;
    case ErrorKind::Runtime: break;
  }
  return kExitFailure;
}

}  // namespace tamlo
