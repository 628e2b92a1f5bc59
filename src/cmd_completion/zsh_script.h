#pragma once

#include <string>
#include <vector>

#include "cli/command_info.h"

namespace tamlo::completion {

// The zsh completion function for `commands`, for a folder of $fpath (as _tamlo-cli) or to be sourced.
std::string zshScript(const std::vector<cli::CommandInfo>& commands);

}  // namespace tamlo::completion
