#pragma once

#include <string>
#include <vector>

#include "cli/command_info.h"

namespace tamlo::completion {

// The fish completions for `commands`: one `complete` line per command word and per flag.
std::string fishScript(const std::vector<cli::CommandInfo>& commands);

}  // namespace tamlo::completion
