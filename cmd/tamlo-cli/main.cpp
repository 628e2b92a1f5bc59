#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "core/exit_status.h"
#include "core/fd_output.h"
#include "shell/dispatch.h"
#include "text/no_color.h"

namespace {

// A standard descriptor that was closed at start would be handed to the first file the program opens, and
// output meant for the terminal would land in a progress or configuration file. Each closed one is taken
// by /dev/null opened read-only: reading it gives end of file, and writing to it fails (EBADF) as writing
// to the closed descriptor would have, so the failure is still reported.
void holdStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  holdStandardDescriptors();
  // Past the file-size limit (ulimit -f) a write should fail with EFBIG and go down the error path that
  // keeps files whole, instead of the signal killing the process in the middle of a line.
  ::signal(SIGXFSZ, SIG_IGN);
  // One heap for every thread: the gRPC threads of a short-lived process would otherwise each fault in
  // an arena of their own, for the few allocations they make.
  mallopt(M_ARENA_MAX, 1);
  // Output is written in large pieces by the commands themselves; C stdio is not mixed with it.
  std::ios::sync_with_stdio(false);
  tamlo::FdOutputBuffer stdoutBuffer(STDOUT_FILENO);
  std::streambuf* const previous = std::cout.rdbuf(&stdoutBuffer);
  // Lives to the end: main leaves through _exit, and the interrupt path writes from its own thread.
  tamlo::EscapeStripBuffer plainStderr(std::cerr.rdbuf());
  if (tamlo::noColorRequested()) std::cerr.rdbuf(&plainStderr);

  std::vector<std::string> args(argv + 1, argv + argc);
  int status = tamlo::shell::runMain(args, tamlo::processIo());
  // A run that failed has said why; one that succeeded must still have delivered its output.
  if (tamlo::Status written = tamlo::flushChecked(std::cout); !written && status == tamlo::kExitSuccess) {
    std::cerr << "error: " + written.error() + "\n";
    status = tamlo::kExitFailure;
  }
  std::cout.rdbuf(previous);
  std::cerr.flush();
  std::fflush(nullptr);
  // The commands have closed their files and channels when their scopes ended; what remains are the
  // libraries' process-wide objects, whose destructors would only tidy memory the kernel takes back
  // anyway, at the cost of a few milliseconds of every run.
  ::_exit(status);
}
