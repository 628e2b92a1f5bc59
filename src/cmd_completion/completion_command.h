// `tamlo-cli completion bash|zsh|fish`: prints the completion script of one shell.
#pragma once

#include <string>
#include <vector>

#include "cli/command_info.h"
#include "core/io.h"

namespace tamlo::completion {

// `commands` are every command of the program, from which the script is generated. Returns the exit status.
int runCompletion(const std::vector<std::string>& args, const std::vector<cli::CommandInfo>& commands, Io io);

}  // namespace tamlo::completion
