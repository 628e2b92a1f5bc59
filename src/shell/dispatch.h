// The process entry: picks the command from the first argument and returns the exit status.
#pragma once

#include <string>
#include <vector>

#include "core/io.h"

namespace tamlo::shell {

// `args` are the process arguments after the program path.
int runMain(const std::vector<std::string>& args, Io io);

}  // namespace tamlo::shell
