#pragma once

#include <string>
#include <vector>

#include "cli/command_info.h"

namespace tamlo::completion {

// The bash completion script for `commands`: a function driven by COMP_WORDS and COMP_CWORD, and the
// `complete` line that binds it to tamlo-cli.
std::string bashScript(const std::vector<cli::CommandInfo>& commands);

}  // namespace tamlo::completion
