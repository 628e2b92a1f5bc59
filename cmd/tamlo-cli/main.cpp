#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "shell/dispatch.h"

int main(int argc, char** argv) {
  // Output is written in large pieces by the commands themselves; C stdio is not mixed with it.
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  const int status = tamlo::shell::runMain(args, tamlo::processIo());
  std::cout.flush();
  std::cerr.flush();
  return status;
}
