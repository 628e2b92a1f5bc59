#pragma once

#include <string>
#include <vector>

#include "core/io.h"

namespace tamlo::mcp {

// `tamlo-cli mcp`: serves the agent protocol on standard input and output until input ends.
int runMcp(const std::vector<std::string>& args, Io io);

}  // namespace tamlo::mcp
