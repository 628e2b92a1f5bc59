#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "shell/dispatch.h"

int main(int argc, char** argv) {
  // One heap for every thread: the gRPC threads of a short-lived process would otherwise each fault in
  // an arena of their own, for the few allocations they make.
  mallopt(M_ARENA_MAX, 1);
  // Output is written in large pieces by the commands themselves; C stdio is not mixed with it.
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  const int status = tamlo::shell::runMain(args, tamlo::processIo());
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // The commands have closed their files and channels when their scopes ended; what remains are the
  // libraries' process-wide objects, whose destructors would only tidy memory the kernel takes back
  // anyway, at the cost of a few milliseconds of every run.
  ::_exit(status);
}
